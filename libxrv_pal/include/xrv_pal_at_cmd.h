// The host command front end: the command table, the dispatcher, the request
// builders and the handlers of the vendor commands that the library answers or
// hands to the daemon. Everything here runs on "ipc thread", one line at a time.
// The records and functions the daemon uses are in xrv_pal_at_req_cmd.h.
#ifndef XRV_PAL_AT_CMD_H
#define XRV_PAL_AT_CMD_H

#include "xrv_pal_api.h"

#include <stdint.h>

#include "xrv_pal_at_params.h"
#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handler results: the dispatcher answers ERROR for NOT_ANSWERED and sends
// nothing for any other value.
#define XRV_AT_NOT_ANSWERED 0u
#define XRV_AT_ANSWERED 1u
#define XRV_AT_DAEMON_ANSWERED 3u

// Forms of a command line.
#define XRV_AT_FORM_SET 0u
#define XRV_AT_FORM_READ 1u
#define XRV_AT_FORM_TEST 2u

#define XRV_AT_NAME_MAX 63
#define XRV_AT_PARAMS_MAX 512  // a parameter text must be shorter
#define XRV_AT_TABLE_ROWS 16

typedef uint32_t (*xrv_at_set_handler_t)(at_info* owner, const char* params);
typedef uint32_t (*xrv_at_query_handler_t)(at_info* owner);

typedef struct {
  const char* name;
  xrv_at_set_handler_t set;
  xrv_at_query_handler_t read;
  xrv_at_query_handler_t test;
} xrv_at_cmd_entry;

XRV_PAL_API extern const xrv_at_cmd_entry g_ulvex_at_table[XRV_AT_TABLE_ROWS];

// ---- Core ----

// The IPC handler of message 4 (user: the owner record).
XRV_PAL_API void xrv_pal_at_callbackInner(uint32_t msg_id, const uint8_t* line, uint32_t length, void* owner);
// Runs one line; the handler's non-zero result, else the result of the ERROR's send.
XRV_PAL_API int32_t xrv_pal_at_dispatch_command(at_info* owner, const char* line);
// XRV_AT_FORM_*, read from the character right after the command name.
XRV_PAL_API uint32_t xrv_pal_at_parse_command_type(const char* line);

// Calls the owner's callback with a request of length bytes (the family's size).
// A callback that returns without answering gets the ERROR from the dispatcher.
XRV_PAL_API uint32_t xrv_pal_at_forward(xrv_pal_at_cmd_msg_cb_t* cb, const at_req_cmd* request, uint32_t length);

// ---- Request builders (called by the set handlers after their gate and parse) ----

// Answers of the device manager's NV record (AT+QXRVLDEV) when it cannot be had.
#define XRV_AT_DEVMGR_NV_READ_FAILED "devmgr NV read failed"
#define XRV_AT_DEVMGR_NV_WRITE_FAILED "devmgr NV write failed"

// ---- Handlers of the command table built here ----

XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLPOC_read(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLPOC_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLRECO_read(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLEC_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLEN_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLEN_read(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLEN_test(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLSER_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLSER_read(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLSER_test(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLDIAG_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLDIAG_read(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLH2M_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLA2D_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXESIMICCID_read(at_info* owner);
// The daemon-bound set handlers (the common frame, xrv_pal_at_frame.h), the
// bootstrap listing and the access lock.
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLSPC_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLBS_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLBS_read(at_info* owner);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLDEV_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLESIM_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLCNT_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLLOG_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXRVLRECO_set(at_info* owner, const char* params);
XRV_PAL_API uint32_t quorvel_HandleCmd_QXAUTHCMD_set(at_info* owner, const char* params);

// ---- Feature switch ----

#define XRV_ULVEX_MAIN_SWITCH_FILE "/etc/ulvex_main_switch_flag.cfg"

#ifdef __cplusplus
}
#endif

#endif
