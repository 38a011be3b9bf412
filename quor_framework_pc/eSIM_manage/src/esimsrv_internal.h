// Inside the eSIM service: the state flag, the runner's operations and their
// argument record, the operations of AT+QXRVLESIM behind
// xrv_ulvex_esimsrv_at_operation, the logical channel's announcement, the
// profile operations the service runs itself and the profile tables' edits.
// Only the service's own files, its tests and fuzz targets include it; the
// rest of the daemon sees esimsrv.h.
#ifndef ESIMSRV_INTERNAL_H
#define ESIMSRV_INTERNAL_H

#include <stdint.h>

#include "esimsrv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ESIMSRV_ACTIVATION_CODE_SIZE 101
#define ESIMSRV_TOKEN_SIZE 61
#define ESIMSRV_EID_SIZE 33
#define ESIMSRV_MCC_SIZE 4

// The state flag: 0 not started, 1 ready, 3 download, 4 enable, 5 delete,
// 7 disable running.
enum {
  ESIMSRV_STATE_NOT_STARTED = 0,
  ESIMSRV_STATE_READY = 1,
  ESIMSRV_STATE_DOWNLOAD = 3,
  ESIMSRV_STATE_ENABLE = 4,
  ESIMSRV_STATE_DELETE = 5,
  ESIMSRV_STATE_DISABLE = 7,
};

// The next operation of the runner.
enum {
  ESIMSRV_OPER_NONE = 0,
  ESIMSRV_OPER_DOWNLOAD = 1,
  ESIMSRV_OPER_SWITCH = 2,
  ESIMSRV_OPER_DELETE = 3,
  ESIMSRV_OPER_TOKEN_REFRESH = 4,
  ESIMSRV_OPER_DISABLE = 5,
};

// An operation and its argument, as the runner receives them.
typedef struct {
  uint32_t oper;
  char activation_code[ESIMSRV_ACTIVATION_CODE_SIZE];
  char iccid[ESIMSRV_ICCID_SIZE];
  char token[ESIMSRV_TOKEN_SIZE];
} esimsrv_oper_args;

// The state flag (atomic).
void xrv_ulvex_esimsrv_state_set(uint32_t value);
int32_t xrv_ulvex_esimsrv_state_get(void);

// ---- the host's AT+QXRVLESIM operations ----
// Each returns 0, or -1 on failure (also when its message could not be queued);
// the dispatch answers ERROR for any non-zero result, OK (with the answer text
// of operations 0, 8 and 9 when not empty) otherwise.

int32_t xrv_ulvex_esimsrv_external_get_last_query_msg_at(char* answer);  // 160 bytes
int32_t xrv_ulvex_esimsrv_external_query_status_at(const char* iccid, const char* eid, const char* mcc);
int32_t xrv_ulvex_esimsrv_external_download_profile_at(const char* activation_code);
int32_t xrv_ulvex_esimsrv_external_switch_profile_at(const char* iccid);
int32_t xrv_ulvex_esimsrv_external_refresh_token_at(const char* token);
int32_t xrv_ulvex_esimsrv_external_disable_profile_at(const char* iccid);
int32_t xrv_ulvex_esimsrv_external_delete_profile_at(const char* iccid);
int32_t xrv_ulvex_esimsrv_external_modify_timeout_at(uint64_t period_ms);
int32_t xrv_ulvex_esimsrv_external_ctrl_period_profile_check_status_at(char* answer, uint32_t size, uint32_t status);
// "+QXRVLESIM: <provisioning ICCID>\r\n" into the 160-byte answer (empty ICCID
// while the POC is not activated): 0, or -1 (POC record or ICCID unreadable).
int32_t xrv_ulvex_esimsrv_external_get_proflie_iccid_at(char* answer);

// ---- the UICC logical channel ----

// Stores the owner as it stands (start-up and tests; takes and releases go
// through the atomic take and release of esimsrv.h).
void xrv_ulvex_esimsrv_logical_channel_owner_set(uint8_t owner);
// Sends "AT+QXRVLA2D=6,<state>" over the AT channel: 0 when the answer holds
// "OK" or "ok", -1 otherwise.
int32_t xrv_ulvex_esimsrv_send_logical_channel_mutex_indicate_message(int32_t state);

// ---- profile operations ----

// Deletes a profile (the caller holds the channel): 0, 2307 (null), 2311, or the
// error class of the library's code (1, 2, 3 or -1; a failure without a code
// is -1).
int32_t xrv_ulvex_esimsrv_delete_profile_req(const char* iccid);
// Downloads a profile by activation code, taking the channel as source 1 for
// the download and the profile re-read: 0, 2307 (null), 2311, -1 (channel held
// by another source, or a failure without a code) or the code's error class.
int32_t xrv_ulvex_esimsrv_download_profile_req(const char* activation_code);
// Stores a dynamic token for the status query and writes its record: 0, or
// 2307 for a null token. The token is never logged.
int32_t xrv_ulvex_esimsrv_refresh_token_req(const char* token);
// Hands the library the ES9+ certificate file of the next download.
void xrv_ulvex_esimsrv_set_download_cert_path(const char* path);
// The class of an LPA error code: 0, 1, 2, 3 or -1 for codes not listed.
int32_t xrv_ulvex_esimsrv_lpa_err_class(uint32_t code);
// Runs one operation on the calling thread (the service thread's message 2).
void xrv_ulvex_esimsrv_next_oper_process(uint32_t next_oper, const esimsrv_oper_args* args);

// ---- profile tables ----

// Moves an ICCID to provisioning slot 0 / removes it from the provisioning
// table; the caller writes the record afterwards. An empty ICCID changes nothing.
void xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0(const char* iccid);
void xrv_ulvex_esimsrv_delete_profile_from_list(const char* iccid);

#ifdef __cplusplus
}
#endif

#endif  // ESIMSRV_INTERNAL_H
