// The AT channel: the system's client connection to the module's AT command
// service (TCP 127.0.0.1:40096). One command per call; a whole transaction runs
// under the channel's lock so that commands of different threads never interleave.
#ifndef XRV_PAL_AT_CLIENT_H
#define XRV_PAL_AT_CLIENT_H

#include "xrv_pal_api.h"

#include <netinet/in.h>
#include <stdint.h>

#include "xrv_pal_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_AT_PORT 40096
#define XRV_PAL_AT_BUF_SIZE 6144
#define XRV_PAL_AT_MAX_READS 10
#define XRV_PAL_AT_CONNECT_TRIES 30
// How long one transaction may wait for the service's final result by default.
#define XRV_PAL_AT_RECV_TIMEOUT_MS 30000u

// The channel's state, shared by the library's AT users.

// Opens the channel unless it is open. 0 when it is open, -1 when it could not
// be opened (30 attempts 100 ms apart) or its lock could not be created.
XRV_PAL_API int32_t xrv_pal_ipc_at_clinet_init(void);

// Closes the channel and deletes its lock. Must not race with xrv_pal_at_send.
XRV_PAL_API int32_t xrv_pal_at_client_close(void);

// Sends one AT command (up to and including its first CR LF) and collects the
// reply until its final result line ("OK", "ERROR", "+CME ERROR: ...") or ten
// reads. The reply is cut to reply_size - 1 bytes and zero-terminated.
// 0 when a reply was collected, whatever it says; -1 on invalid arguments, an
// unreachable service, a failed send or receive or a time-out; 3 when the first
// working buffer cannot be allocated.
XRV_PAL_API int32_t xrv_pal_at_send(const char* cmd, uint32_t cmd_len, char* reply, uint32_t reply_size,
                                    uint32_t* reply_len);

// The verdict of a collected reply: its last final result line is "OK" (1), an
// error ("ERROR", "+CME ERROR: n", "+CMS ERROR: n": -1), or there is none (0).
XRV_PAL_API int32_t xrv_pal_at_final_result(const char* reply);

// Announces a POC state to the host as a URC: 0 DEACTIVE, 1 ACTIVE, 2 CHECK.
XRV_PAL_API int32_t xrv_pal_dpd_at_process(uint32_t state);

// Hex dump of a buffer to the log.
// Nothing calls it yet; kept as the library's exported dump of a buffer's bytes.
XRV_PAL_API void print_hex(const uint8_t* data, uint32_t len);

// Receive time-out of one transaction in milliseconds (0 restores the default).
XRV_PAL_API void xrv_pal_at_set_recv_timeout_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
