// The daemon's side of the host's vendor AT commands: it owns the requests that the
// library's AT front end hands over, picks the manager's handler by the request's
// family and answers each request exactly once.
//
// Everything here runs on the library's "ipc thread", one request at a time.
#ifndef TEST_AT_CMD_HANDLE_H
#define TEST_AT_CMD_HANDLE_H

#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_ULVEX_TEST_AT_OWNER_NAME "ulvex cbb test at cmd msg callback"
// The owner id the front end only logs: any number but 0.
#define XRV_ULVEX_TEST_AT_OWNER_ID 0x5DC12u

// A family's handler: the front end's request, the dispatcher's heap copy (a whole
// zeroed at_req_cmd holding the request's bytes), the request's length and the
// dispatcher's third argument. Its result is only logged.
typedef int32_t (*xrv_ulvex_test_at_handler)(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                             uint32_t reserved);

typedef struct {
  const char* at_name;
  uint32_t id;  // data only; the DIAG row reads 9
  xrv_ulvex_test_at_handler handler;
} xrv_ulvex_test_at_cmd_row;

// The 13 rows, indexed by at_cmd_id.
extern const xrv_ulvex_test_at_cmd_row g_ulvex_test_at_cmd_table[XRV_AT_CMD_ID_COUNT];

// Registers the daemon as the owner of the host requests; once, after the IPC
// server started. 0, or -1 when the registration failed.
int32_t xrv_ulvex_test_at_cmd_msg_register(void);

// The registered callback.
void xrv_ulvex_test_at_cmd_msg_callback(const at_req_cmd* request, uint32_t length, uint32_t reserved);

// The two answers that end a host command: success with an information text (or a
// plain OK for a null text), and ERROR. 0 when the answer was handed on.
int32_t xrv_ulvex_at_cmd_success_response(const at_req_cmd* request, const char* text);
int32_t xrv_ulvex_at_cmd_exception_response(const at_req_cmd* request);

// The rows' handlers.
int32_t xrv_ulvex_bootstrap_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                            uint32_t reserved);
int32_t xrv_ulvex_connect_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                  uint32_t reserved);
int32_t xrv_ulvex_esim_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                               uint32_t reserved);
int32_t xrv_ulvex_test_lct_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                           uint32_t reserved);
int32_t xrv_ulvex_device_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                 uint32_t reserved);
int32_t xrv_ulvex_pc_client_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                            uint32_t reserved);
int32_t xrv_ulvex_ec_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                             uint32_t reserved);
int32_t xrv_ulvex_logging_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                  uint32_t reserved);
int32_t xrv_ulvex_recovery_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                   uint32_t reserved);
int32_t xrv_ulvex_poc_process_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                              uint32_t reserved);
int32_t xrv_ulvex_service_mode_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                               uint32_t reserved);
int32_t xrv_ulvex_diagnosis_mode_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                 uint32_t reserved);
int32_t xrv_ulvex_test_h2m_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                           uint32_t reserved);

#ifdef __cplusplus
}
#endif

#endif  // TEST_AT_CMD_HANDLE_H
