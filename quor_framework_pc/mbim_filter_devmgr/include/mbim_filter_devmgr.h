// The device manager's end of the conversation with the host's MBIM filter
// driver. Host-to-daemon messages arrive as internal lines "AT+QXRVLA2D=<op>,<value>"
// through the exported entry below (on the platform library's IPC thread); the
// daemon's own lines (its ready state, a switch request) go out through the AT
// channel, whose service hands them to the front end, which relays them to the
// driver.
//
// The device manager starts the link and drives it; what the link asks of the
// device manager in turn (a host event, a query, a report) goes through a table
// the device manager hands in, so that the link sits below it.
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

// The driver's host events (operation 3) that become device events; 5 and 6
// take and give back the logical channel instead.
#define MBIM_FILTER_EVENT_MODE_SWITCH 1u
#define MBIM_FILTER_EVENT_DRIVER_REMOVED 2u
#define MBIM_FILTER_EVENT_APM_ENTRY 3u
#define MBIM_FILTER_EVENT_APM_EXIT 4u
#define MBIM_FILTER_EVENT_USER_INFO 7u

// What the link asks of the device manager. The device manager hands it in when
// the daemon starts (the client's hand-in, before any manager is started and
// before the platform can deliver a filter line); until then each call answers
// as the device manager does before its start (mode 0, below-OS 0, MBIM closed)
// and nothing is handed on (-1).
typedef struct mbim_filter_devmgr_calls {
  // The working mode as the driver is told it: 1 IoT, 0 any other, -1 when the
  // device manager has no valid mode.
  int32_t (*iot_mode)(void);
  // The stage the module booted in (1 below OS) and whether the host has MBIM
  // open (1).
  uint32_t (*os_type)(void);
  uint8_t (*mbim_open_status)(void);
  // A host event (MBIM_FILTER_EVENT_*) to the device manager's event queue: 0
  // queued, -1 not.
  int32_t (*host_event)(uint32_t event_id);
  // A critical event of the device manager, an abnormal event for recovery, and
  // the logical channel taken or given back for the host (source): 0 when done.
  int32_t (*critical_log)(int32_t code);
  int32_t (*abnormal_event)(int32_t error);
  int32_t (*channel_acquire)(uint8_t source);
  int32_t (*channel_release)(uint8_t source);
} mbim_filter_devmgr_calls;
// 0, or -1 (logged, nothing changed) for a record with an empty slot; NULL
// takes the link's own back. The record is kept by pointer.
int32_t xrv_ulvex_mbim_filter_set_devmgr_calls(const mbim_filter_devmgr_calls* calls);

#ifdef __cplusplus
}
#endif

#endif  // MBIM_FILTER_DEVMGR_H
