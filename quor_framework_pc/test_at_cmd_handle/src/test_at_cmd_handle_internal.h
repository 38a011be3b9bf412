// The host command dispatch's own parts: the family table, the callback the
// library's front end calls and the rows' handlers. Only this room's files, its
// tests and its fuzz targets include this header; the other rooms and main.cpp
// see test_at_cmd_handle.h.
#ifndef TEST_AT_CMD_HANDLE_INTERNAL_H
#define TEST_AT_CMD_HANDLE_INTERNAL_H

#include <stdint.h>

#include "test_at_cmd_handle.h"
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

// The registered callback.
void xrv_ulvex_test_at_cmd_msg_callback(const at_req_cmd* request, uint32_t length, uint32_t reserved);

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

#endif  // TEST_AT_CMD_HANDLE_INTERNAL_H
