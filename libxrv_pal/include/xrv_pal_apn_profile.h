// The APN records that cross between the library and the daemon. apn_profile:
// the connection manager's APN record, handed to the data call and the profile
// functions (and kept by the device manager in NV); the library only reads it,
// and only during the call it is passed to.
#ifndef XRV_PAL_APN_PROFILE_H
#define XRV_PAL_APN_PROFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_APN_NAME_BUF 104
#define XRV_PAL_APN_USER_BUF 65
#define XRV_PAL_APN_PASSWORD_BUF 65

// PDP types of the record.
#define XRV_PAL_PDP_IPV4 1
#define XRV_PAL_PDP_IPV6 2
#define XRV_PAL_PDP_IPV4V6 3
// Authentication types of the record; anything else is none.
#define XRV_PAL_AUTH_NONE 0
#define XRV_PAL_AUTH_PAP 1
#define XRV_PAL_AUTH_CHAP 2

typedef struct {
  char apn_name[XRV_PAL_APN_NAME_BUF];  // compared without regard to letter case
  uint32_t apn_type;
  uint32_t pdp_type;                        // XRV_PAL_PDP_*
  uint32_t roam_pdp_type;                   // XRV_PAL_PDP_*
  uint32_t auth_type;                       // XRV_PAL_AUTH_*
  char username[XRV_PAL_APN_USER_BUF];      // up to 64 characters
  char password[XRV_PAL_APN_PASSWORD_BUF];  // up to 64 characters
} apn_profile;

// The IoT APN record that the bootstrap's APN lookups fill and that the device
// manager keeps in its NV record (where the host's commands also write it):
// 235 bytes, packed, the same layout in memory and in NV.
typedef struct apn_info {
  char apn_name[101];     // NUL-terminated
  uint8_t apn_type;       // 1 in every record the lookups fill
  uint8_t pdp_type;       // 1 IPv4, 2 IPv6, 3 IPv4 and IPv6, 0 not given
  uint8_t roam_pdp_type;  // PDP type when roaming; 0 from the lookups
  uint8_t auth_type;      // 1 PAP, 2 CHAP, 0 none
  char username[65];      // NUL-terminated
  char password[65];      // NUL-terminated
} __attribute__((packed)) apn_info;

#ifdef __cplusplus
}
static_assert(sizeof(apn_profile) == 252, "apn_profile is stored and exchanged as 252 bytes");
static_assert(sizeof(apn_info) == 235, "APN record is 235 bytes, packed");
static_assert(offsetof(apn_info, apn_type) == 101, "apn_type at 101");
static_assert(offsetof(apn_info, pdp_type) == 102, "pdp_type at 102");
static_assert(offsetof(apn_info, roam_pdp_type) == 103, "roam_pdp_type at 103");
static_assert(offsetof(apn_info, auth_type) == 104, "auth_type at 104");
static_assert(offsetof(apn_info, username) == 105, "username at 105");
static_assert(offsetof(apn_info, password) == 170, "password at 170");
#endif

#endif
