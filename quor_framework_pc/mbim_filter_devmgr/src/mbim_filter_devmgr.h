// The device manager's end of the conversation with the host's MBIM filter
// driver. Host-to-daemon messages arrive as internal lines "AT+QXRVLA2D=<op>,<value>"
// through the exported entry below (on the platform library's IPC thread); the
// daemon's own lines (its ready state, a switch request) go out through the AT
// channel, whose service hands them to the front end, which relays them to the
// driver.
#ifndef MBIM_FILTER_DEVMGR_H
#define MBIM_FILTER_DEVMGR_H

#include <stdint.h>

#include "xrv_pal_sem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MBIM_FILTER_LINE_PREFIX "AT+QXRVLA2D="
#define MBIM_FILTER_SEM_NAME "ulvex_filter_sem"
#define MBIM_FILTER_AT_REPLY_SIZE 128u

// The readiness checks of the driver at start-up and the waits around them.
#define MBIM_FILTER_READY_STEP_MS_DEFAULT 1000u
#define MBIM_FILTER_READY_CHECKS 6u
#define MBIM_FILTER_CONFIRM_MS_DEFAULT 6000u

// Ready states.
#define MBIM_FILTER_STATE_UNKNOWN 255
#define MBIM_FILTER_DEVMGR_STARTING 2
#define MBIM_FILTER_READY 1

// The entry the platform library calls for every filter line: line and its
// length (only the first length characters are read), and the caller's zeroed
// reply buffer with the number of characters it may take. The reply is at most
// 20 characters; nothing is written when reply is null.
void xrv_ulvex_mbim_filter_cmd_msg_callback(const char* line, uint32_t length, char* reply,
                                            uint32_t reply_capacity);

// Asks the driver to switch its filter: mode 1 to IoT, 0 to MBB. 0 when switched
// or not needed (below OS, MBIM closed); -1 when the driver is not ready, the
// line is not taken, the confirmation does not come or the driver is busy.
// Blocks the calling thread (never the IPC thread) for up to about 12 seconds.
int32_t xrv_ulvex_mbim_filter_switch(uint32_t mode);
// The pause between two readiness checks and the wait for a switch confirmation,
// in milliseconds; 0 restores the default. Tests shorten them.
void xrv_ulvex_mbim_filter_set_waits(uint32_t ready_step_ms, uint32_t confirm_ms);

// Start-up: the confirmation semaphore and the ready-state exchange. 0 or -1.
int32_t xrv_ulvex_mbim_filter_init(void);
int32_t xrv_ulvex_mbim_filter_create_sem(void);
// Sends the device manager's ready state ("AT+QXRVLA2D=4,<state>") and reads the
// driver's: 0 not ready, 1 ready, 255 no handshake yet. 0 or -1.
int32_t xrv_ulvex_mbim_filter_ready_state_sync(int32_t* filter_state);

void xrv_ulvex_mbim_filter_set_devmgr_ready_state(int32_t state);
int32_t xrv_ulvex_mbim_filter_get_devmgr_ready_state(void);
void xrv_ulvex_mbim_filter_set_filter_ready_state(int32_t state);
int32_t xrv_ulvex_mbim_filter_get_filter_ready_state(void);
void xrv_ulvex_mbim_filter_set_busy_flag(int32_t flag);
int32_t xrv_ulvex_mbim_filter_get_busy_flag(void);

// The parser: 0 with the operation and value, -1 when the line holds no
// "AT+QXRVLA2D=" or no comma after it within length.
int32_t xrv_ulvex_mbim_filter_parse_params(const char* line, uint32_t length, uint32_t* operation,
                                           uint32_t* value);
// A decimal number over at most n characters: spaces skipped, the first other
// character ends it; n = 0 gives 0.
uint32_t xrv_ulvex_mbim_filter_str_to_uint(const char* text, uint32_t n);

// The per-operation handlers; each writes its reply into reply (capacity bytes).
void xrv_ulvex_mbim_filter_handshake_response(char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_switch_confirm_response(uint32_t value, char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_working_mode_response(char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_event_id_response(uint32_t value, char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_error_response(char* reply, uint32_t capacity);

#ifdef __cplusplus
}

// The link's confirmation semaphore, which the device manager's reset on the PC
// drains of stale confirmations; null until the link has created it.
xrv_pal_sem_t* mbim_filter_confirmation_sem();
#endif

#endif  // MBIM_FILTER_DEVMGR_H
