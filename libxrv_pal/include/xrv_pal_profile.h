// The modem's 3GPP data profiles and the LTE attach APN, through the wireless
// data service (WDS client 0, the IPv4 client of the data call).
#ifndef XRV_PAL_PROFILE_H
#define XRV_PAL_PROFILE_H

#include "xrv_pal_api.h"

#include <stdint.h>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_data_call.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_MAX_PROFILES 12
#define XRV_PAL_MAX_PASSWORD_LEN 64
#define XRV_PAL_PROFILE_NAME_BUF 51
#define XRV_PAL_PROFILE_APN_BUF 101
#define XRV_PAL_PROFILE_USER_BUF 65
#define XRV_PAL_PROFILE_PASSWORD_BUF 65

// PDP types as the profile list gives them.
#define XRV_PAL_LIST_PDP_IPV4 0
#define XRV_PAL_LIST_PDP_IPV6 1
#define XRV_PAL_LIST_PDP_IPV4V6 2
#define XRV_PAL_LIST_PDP_PPP 3

// One listed profile. Texts are fixed-width fields: cut to the field, the rest
// zero, no terminator when the text fills the field.
typedef struct {
  uint8_t profile_id;
  char profile_name[XRV_PAL_PROFILE_NAME_BUF];
  char apn_name[XRV_PAL_PROFILE_APN_BUF];
  uint32_t auth_type;  // the modem's mask: bit 0 PAP, bit 1 CHAP
  char username[XRV_PAL_PROFILE_USER_BUF];
  char password[XRV_PAL_PROFILE_PASSWORD_BUF];
  uint32_t pdp_type;  // XRV_PAL_LIST_PDP_*
} xrv_pal_profile_setting;

typedef struct {
  uint32_t count;  // entries filled, at most 12
  xrv_pal_profile_setting profiles[XRV_PAL_MAX_PROFILES];
} xrv_pal_profile_list;

// The LTE attach APN as the device manager keeps it.
typedef struct {
  char apn_name[100];
  char user_name[64];
  char password[64];
  int32_t reserved1;  // the caller's; never read or written here
  uint8_t pdp_type;   // 1 IPv4, 2 IPv6, 3 IPv4v6
  uint8_t roaming_pdp_type;
  uint8_t auth_type;  // 0 none, 1 PAP, 2 CHAP
  uint8_t reserved2;  // the caller's
} xrv_pal_attach_apn_info;

// Each returns 0 or -1.
XRV_PAL_API int32_t xrv_pal_qmi_wds_get_profile_list(xrv_pal_profile_list* list);
XRV_PAL_API int32_t xrv_pal_qmi_wds_create_profile(const apn_profile* profile, uint32_t* profile_index);
XRV_PAL_API int32_t xrv_pal_qmi_wds_update_profile_setting(uint32_t profile_index, const apn_profile* profile);
// family 1: IPv6 (WDS client 1); anything else IPv4 (client 0).
XRV_PAL_API int32_t xrv_pal_qmi_wds_get_runtime_setting(uint32_t profile_index, uint32_t family,
                                                        xrv_pal_data_conn_info* info);
XRV_PAL_API int32_t xrv_pal_get_attach_apn(xrv_pal_attach_apn_info* info);
XRV_PAL_API int32_t xrv_pal_set_attach_apn(xrv_pal_attach_apn_info info);

// The index of the profile for the record's APN: the first listed profile whose
// APN matches without regard to letter case, rewritten when its PDP type,
// authentication or credentials differ from the record's; else a new profile.
// Find-or-create is serialised, so two callers never create two profiles for one
// APN. 0 and the index, or -1. Internal to the library.
XRV_PAL_API int32_t xrv_pal_profile_find_or_create(const apn_profile* profile, uint32_t* profile_index);

#ifdef __cplusplus
}
static_assert(sizeof(xrv_pal_profile_setting) == 296, "profile entry");
static_assert(sizeof(xrv_pal_attach_apn_info) == 236, "attach APN record");
#endif

#endif
