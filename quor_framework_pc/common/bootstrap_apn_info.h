// The IoT APN record that the bootstrap's APN lookups fill and that the device
// manager keeps in its own NV record: 235 bytes, packed, the same layout in memory
// and in NV.
#ifndef BOOTSTRAP_APN_INFO_H
#define BOOTSTRAP_APN_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

static_assert(sizeof(apn_info) == 235, "APN record is 235 bytes, packed");
static_assert(offsetof(apn_info, apn_type) == 101, "apn_type at 101");
static_assert(offsetof(apn_info, pdp_type) == 102, "pdp_type at 102");
static_assert(offsetof(apn_info, roam_pdp_type) == 103, "roam_pdp_type at 103");
static_assert(offsetof(apn_info, auth_type) == 104, "auth_type at 104");
static_assert(offsetof(apn_info, username) == 105, "username at 105");
static_assert(offsetof(apn_info, password) == 170, "password at 170");
#endif

#endif  // BOOTSTRAP_APN_INFO_H
