// The device manager's end of the conversation with the host's MBIM filter
// driver. Host-to-daemon messages arrive as internal lines "AT+QXRVLA2D=<op>,<value>"
// through the exported entry below (on the platform library's IPC thread); the
// daemon's own lines (its ready state, a switch request) go out through the AT
// channel, whose service hands them to the front end, which relays them to the
// driver.
//
// This header is what the device manager and the platform library use of the
// link; its own file and its tests share the rest through
// mbim_filter_devmgr_internal.h.
#ifndef MBIM_FILTER_DEVMGR_H
#define MBIM_FILTER_DEVMGR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ready states.
#define MBIM_FILTER_STATE_UNKNOWN 255
#define MBIM_FILTER_DEVMGR_STARTING 2
#define MBIM_FILTER_READY 1

// The entry the platform library calls for every filter line: line and its
// length (only the first length characters are read), and the caller's zeroed
// reply buffer with the number of characters it may take. The reply is at most
// 20 characters; nothing is written when reply is null.
void xrv_ulvex_mbim_filter_cmd_msg_callback(const char* line, uint32_t length, char* reply, uint32_t reply_capacity);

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

// The ready states and the busy flag as the device manager sets them (its start,
// and its reset on the PC).
void xrv_ulvex_mbim_filter_set_devmgr_ready_state(int32_t state);
void xrv_ulvex_mbim_filter_set_filter_ready_state(int32_t state);
void xrv_ulvex_mbim_filter_set_busy_flag(int32_t flag);
// Drops the confirmations the link holds and nobody waits for any more (the
// device manager's reset on the PC); nothing before the link has started.
void xrv_ulvex_mbim_filter_drop_confirmations(void);

#ifdef __cplusplus
}
#endif

#endif  // MBIM_FILTER_DEVMGR_H
