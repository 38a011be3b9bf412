// What the device manager calls in other managers of the daemon, in one table.
//
// Each entry is the neighbour's own function (or a small adapter to it), every
// entry filled. Tests put recording doubles in their place.
#ifndef DEVMGR_NEIGHBOURS_H
#define DEVMGR_NEIGHBOURS_H

#include <stdint.h>

#include "bootstrap_apn_info.h"
#include "devmgr_util.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_ulvex_at_answer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  // Service core: the POC record and the answers that end a host command.
  int32_t (*poc_read)(devmgr_poc_state* out);
  // Stores the three fields in the POC record (read, change, write).
  int32_t (*poc_write)(const devmgr_poc_state* in);
  xrv_ulvex_at_answers at;
  // Client controllers: the POC messages of the host's POC command.
  int32_t (*post_poc_debug)(int32_t service_mode);
  int32_t (*post_poc_profile_check)(void);
  int32_t (*post_poc_profile_sync)(void);
  // Logging and recovery.
  int32_t (*critical_log)(uint32_t app_id, int32_t code, int32_t detail);
  int32_t (*recovery_event)(int32_t error);
  // eSIM service: the logical channel and the provisioning profile's ICCID (20
  // characters written into a cleared 21-byte buffer).
  int32_t (*channel_acquire)(uint8_t source);
  int32_t (*channel_release)(uint8_t source);
  int32_t (*provisioning_iccid)(char* iccid);
  // Bootstrap: the IoT APN lists of the bootstrap result in use.
  int32_t (*match_attach_apn)(const char* iccid, apn_info* out);
  int32_t (*match_internet_apn)(const char* iccid, apn_info* out);
  // SMS reception: registers the device manager's store-state callback.
  int32_t (*sms_register)(void);
  // eSIM service: the channel's owner (a source, or 255 when free); the IoT
  // profiles' ICCIDs (20 characters into a 21-byte buffer, untouched on
  // failure); 1 when an ICCID is one of the IoT profiles, else 0; enabling and
  // disabling a profile (0 when done).
  int32_t (*channel_owner)(void);
  int32_t (*get_provisioning_profile)(char* iccid);
  int32_t (*get_test_profile)(char* iccid);
  int32_t (*check_profile_iccid)(const char* iccid);
  int32_t (*enable_profile)(const char* iccid);
  int32_t (*disable_profile)(const char* iccid);
  // Service core: hands a heap copy of the whole context to the client thread
  // (its backup message) without waiting for room; 0 when posted, and the
  // client then owns the copy. On failure the copy stays the caller's.
  int32_t (*post_backup)(devmgr_context* context_copy);
} devmgr_neighbours;

// The table in force; never null.
const devmgr_neighbours* devmgr_neighbours_get(void);
// Replaces the table (null: the built-in one). The record must outlive its use.
void xrv_ulvex_devmgr_set_neighbours(const devmgr_neighbours* table);
// The built-in table.
const devmgr_neighbours* devmgr_neighbours_builtin(void);

#define DEVMGR_LOGGING_APP_ID 1u  // DEVICE_MGR in the critical log

// Owners of the logical channel as the eSIM service's lock knows them.
#define DEVMGR_CHANNEL_HOST 0u
#define DEVMGR_CHANNEL_ESIM 1u
#define DEVMGR_CHANNEL_DEVMGR 2u
#define DEVMGR_CHANNEL_FREE 255u

#ifdef __cplusplus
}
#endif

#endif  // DEVMGR_NEIGHBOURS_H
