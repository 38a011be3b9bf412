// The device manager's fixed pauses and limits. Each has the system's value by
// default; tests shorten them. Setting 0 restores the default.
#ifndef DEVMGR_SETTINGS_H
#define DEVMGR_SETTINGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVMGR_EVENT_TIMER_MS_DEFAULT 1000u     // power-on event after the event thread starts
#define DEVMGR_POWER_ON_STEP_MS_DEFAULT 1000u   // one wait for the host's USB enumeration
#define DEVMGR_POWER_ON_MAX_WAITS 17u           // waits before the module counts as below OS
#define DEVMGR_RESTORE_TIMER_MS_DEFAULT 10000u  // POC MBB restore, then the reboot request
#define DEVMGR_ATTACH_UNIT_US_DEFAULT 1000000u  // one second of the attach-recovery schedule
#define DEVMGR_FILTER_READY_STEP_MS_DEFAULT 1000u
#define DEVMGR_FILTER_READY_CHECKS 6u
#define DEVMGR_FILTER_CONFIRM_MS_DEFAULT 6000u

void xrv_ulvex_devmgr_set_event_timer_ms(uint32_t ms);
void xrv_ulvex_devmgr_set_power_on_step_ms(uint32_t ms);
void xrv_ulvex_devmgr_set_restore_timer_ms(uint32_t ms);
// Microseconds that stand for one second of the attach-recovery periods.
void xrv_ulvex_devmgr_set_attach_unit_us(uint32_t us);
// The filter link's readiness step and confirmation wait.
void xrv_ulvex_mbim_filter_set_waits(uint32_t ready_step_ms, uint32_t confirm_ms);

uint32_t devmgr_event_timer_ms(void);
uint32_t devmgr_power_on_step_ms(void);
uint32_t devmgr_restore_timer_ms(void);
uint32_t devmgr_attach_unit_us(void);
uint32_t devmgr_filter_ready_step_ms(void);
uint32_t devmgr_filter_confirm_ms(void);

#ifdef __cplusplus
}
#endif

#endif  // DEVMGR_SETTINGS_H
