// The inbound IPC channel from the module's other services, and the routine that
// writes messages to their sockets.
//
// The modem's AT service forwards the host's vendor AT lines, and the module's
// MBIM service reports the host's MBIM status, each as one datagram on a Unix
// socket. The thread "ipc thread" receives them and calls every handler
// registered for the datagram's message id, in registration order.
#ifndef XRV_PAL_IPC_H
#define XRV_PAL_IPC_H

#include "xrv_pal_api.h"

#include <stdint.h>

#include "xrv_pal_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_IPC_SERVER_PATH "/data/xrv_pal_ipc_server.sock"
#define XRV_PAL_IPC_MSG_MAX 1024      // a longer datagram is cut to this size
#define XRV_PAL_IPC_PAYLOAD_MAX 1020  // XRV_PAL_IPC_MSG_MAX less the message id
#define XRV_PAL_IPC_CMD_SLOTS 16

// Message ids in use.
enum {
  XRV_PAL_IPC_MSG_MBIM_CONNECT_STATUS = 0,
  XRV_PAL_IPC_MSG_MBIM_SIMPIN_STATUS = 1,
  XRV_PAL_IPC_MSG_MBIM_SIM_SLOT_MAPPING = 2,
  XRV_PAL_IPC_MSG_MBIM_OPEN_STATUS = 3,
  XRV_PAL_IPC_MSG_AT_COMMAND = 4,
};

// Send modes of xrv_pal_ipc_send_msg.
enum {
  XRV_PAL_IPC_SEND_DGRAM = 0,
  XRV_PAL_IPC_SEND_STREAM = 1,
};

// One datagram, little-endian as the module is.
typedef struct {
  uint32_t msg_id;
  uint8_t payload[XRV_PAL_IPC_PAYLOAD_MAX];
} xrv_pal_ipc_msg;

// A handler. payload is valid only during the call and is followed by a zero
// byte, so that text handlers may read it as a string; payload_len does not
// count that byte.
typedef void (*xrv_pal_ipc_cmd_cb_t)(uint32_t msg_id, const uint8_t* payload, uint32_t payload_len, void* user);

typedef struct {
  uint32_t msg_id;
  xrv_pal_ipc_cmd_cb_t cb;  // null while the slot is free
  void* user;
} xrv_pal_ipc_cmd_entry;

// The handle of "ipc thread", set by xrv_pal_ipc_server_init.
XRV_PAL_API extern xrv_pal_thread_t* g_ipc_server_thread;

// Empties the handler table and starts "ipc thread". 0 when the thread was
// created, -1 otherwise. Called once at start-up, before any registration. A
// further call first ends the server an earlier call started (and frees its
// handle), so that one "ipc thread" alone reads the socket; called from a
// handler, on "ipc thread" itself, it changes nothing and returns -1.
XRV_PAL_API int xrv_pal_ipc_server_init(void);

// Entry of "ipc thread" (argument null). Returns only when the socket path does
// not fit a Unix socket address; other set-up failures are retried.
XRV_PAL_API void xrv_pal_ipc_server_thread_entry(void* arg);

// Adds a handler for msg_id in the first free slot. 0, or -1 when all slots are
// taken. Registering one id twice runs both handlers.
XRV_PAL_API int xrv_pal_ipc_msg_register_cmd(uint32_t msg_id, xrv_pal_ipc_cmd_cb_t cb, void* user);

// Sends data to the Unix socket at path (a system path): one datagram when mode
// is XRV_PAL_IPC_SEND_DGRAM, else over one stream connection of its own.
// 0 on success, -1 on any failure.
XRV_PAL_API int xrv_pal_ipc_send_msg(const char* path, const void* data, uint32_t len, uint32_t mode);

#ifdef __cplusplus
}

static_assert(sizeof(xrv_pal_ipc_msg) == XRV_PAL_IPC_MSG_MAX, "IPC datagram layout");
#endif

#endif
