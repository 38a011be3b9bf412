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

// Registers the daemon as the owner of the host requests; once, after the IPC
// server started. 0, or -1 when the registration failed.
int32_t xrv_ulvex_test_at_cmd_msg_register(void);

// The two answers that end a host command: success with an information text (or a
// plain OK for a null text), and ERROR. 0 when the answer was handed on.
int32_t xrv_ulvex_at_cmd_success_response(const at_req_cmd* request, const char* text);
int32_t xrv_ulvex_at_cmd_exception_response(const at_req_cmd* request);

#ifdef __cplusplus
}
#endif

#endif  // TEST_AT_CMD_HANDLE_H
