// The daemon's side of the host's vendor AT commands: it owns the requests that the
// library's AT front end hands over, picks the manager's handler by the request's
// family and sees that each request is answered exactly once (the answers
// themselves are the daemon's common ones, xrv_ulvex_at_answer.h).
//
// Everything here runs on the library's "ipc thread", one request at a time.
#ifndef TEST_AT_CMD_HANDLE_H
#define TEST_AT_CMD_HANDLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers the daemon as the owner of the host requests; once, after the IPC
// server started. 0, or -1 when the registration failed.
int32_t xrv_ulvex_test_at_cmd_msg_register(void);

#ifdef __cplusplus
}
#endif

#endif  // TEST_AT_CMD_HANDLE_H
