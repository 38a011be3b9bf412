// The bootstrap: the cloud, service and APN settings of the current country,
// fetched from the HTTPS bootstrap service, cached per country in NV, refreshed
// at half their validity and retried after failures. What other managers use of
// it: start-up, the settings query with its result callback, the forced
// bootstrap, the bootstrap key of the SMS wake-up check, the IoT APN lookups and
// the operations of AT+QXRVLBS.
#ifndef BOOTSTRAP_H
#define BOOTSTRAP_H

#include <stdint.h>

#include "bootstrap_apn_info.h"
#include "bootstrap_server_info.h"
#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// The result of a settings query, called on the bootstrap thread: 0 with valid
// settings of the current country; -1 once when the fourth exchange in a row has
// failed (a retry is armed), and -1 when a query or a retry could make no
// request (no registration read, no data call: nothing is armed). info is valid
// for the call only; the callee copies what it keeps.
typedef void (*bootstrap_result_cb)(int32_t result, xrv_in_use_server_info* info);

// What the bootstrap asks of the client (the service core): the result
// function each stored answer of the service is reported to, whatever query or
// refresh began its exchange (called as a bootstrap_result_cb). The client hands
// it in before it starts the bootstrap; until then a stored answer is reported
// to no one.
typedef struct bootstrap_core_calls {
  bootstrap_result_cb result;
} bootstrap_core_calls;
// 0, or -1 (logged, nothing changed) for a record with an empty slot; NULL
// takes the bootstrap's own back. The record is kept by pointer.
int32_t xrv_ulvex_bootstrap_set_core_calls(const bootstrap_core_calls* calls);

// Start-up, once, before any other function: NV records, service URL, queue,
// timers, thread "xrv_ulvex_bootstrap_thread", IMEI. 0, or -1 at the first
// failing step (nothing created before it is undone).
int32_t xrv_ulvex_bootstrap_external_init(void);
// Queues a settings query for the current country; cb becomes the registered
// result callback. -1 for a null cb, a failed put or a manager not started.
int32_t xrv_ulvex_bootstrap_external_query_req(bootstrap_result_cb cb);
// The next settings request goes to the service, not the cache (clears the flag
// in NV 97). 0, the NV store error, or -1 when NV 97 cannot be read.
int32_t xrv_ulvex_bootstrap_external_pc_client_forece_bs(void);
// 1 while a bootstrap that the client (or the host) forced has not been answered
// by an exchange begun after it (settings handed out meanwhile were taken before
// the force), else 0.
int32_t xrv_ulvex_bootstrap_external_pc_client_force_pending(void);

// 1 while a retry of a failed exchange is armed and not yet made (the bootstrap
// asks the service again by itself), else 0.
int32_t xrv_ulvex_bootstrap_external_retry_pending(void);

// The bootstrap key of an IMEI, which the SMS wake-up check uses: 16 lowercase
// hexadecimal digits written into key (a zeroed buffer of at least 17 bytes).
// 0, or -1. Never logged.
int32_t xrv_ulvex_bootstrap_security_key_calculate(const char* imei, char* key);

// The IoT APN of an ICCID from the APN entries of the most recent settings
// (cache slot 0): the attach APN (entry types "1" and "3") and the internet APN
// ("2" and "3"). 0 with out filled; -1, out untouched, when nothing matched or an
// argument is null.
int32_t xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(const char* iccid, apn_info* out);
int32_t xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix(const char* iccid, apn_info* out);

// The operations of AT+QXRVLBS, called on the IPC thread with the request being
// answered and a copy to read the parameters from. Each answers the command
// exactly once (OK, ERROR or a text) and returns 0, -1 or an NV error number.
typedef int32_t (*bootstrap_at_operation)(const at_req_cmd* request, const at_req_cmd* copy);
// The operation of an oper number (5-14, 255), or NULL for any other.
bootstrap_at_operation xrv_ulvex_bootstrap_at_operation(uint32_t oper);

#ifdef __cplusplus
}
#endif

#endif  // BOOTSTRAP_H
