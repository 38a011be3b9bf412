// The connection manager's APN record, handed to the data call and the profile
// functions (and kept by the device manager in NV). The library only reads it,
// and only during the call it is passed to.
#ifndef XRV_PAL_APN_PROFILE_H
#define XRV_PAL_APN_PROFILE_H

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

#ifdef __cplusplus
}
static_assert(sizeof(apn_profile) == 252, "apn_profile is stored and exchanged as 252 bytes");
#endif

#endif
