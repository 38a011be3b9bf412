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
#define DEVMGR_WM_TIME_UNIT_US_DEFAULT 1000000u
#define DEVMGR_RETRY_FIRST_MS_DEFAULT 1000u  // a step whose modem read failed: its first pause
#define DEVMGR_RETRY_LONGEST_MS 60000u       // the longest pause the doubling reaches

void xrv_ulvex_devmgr_set_event_timer_ms(uint32_t ms);
void xrv_ulvex_devmgr_set_power_on_step_ms(uint32_t ms);
void xrv_ulvex_devmgr_set_restore_timer_ms(uint32_t ms);
// The first pause before a step whose modem read failed is taken again.
void xrv_ulvex_devmgr_set_retry_first_ms(uint32_t ms);
// Microseconds that stand for one second of the attach-recovery periods.
void xrv_ulvex_devmgr_set_attach_unit_us(uint32_t us);
// Microseconds that stand for one second of the working-mode times and of the
// mode-switch exception time.
void xrv_ulvex_devmgr_set_wm_time_unit_us(uint32_t us);
uint32_t devmgr_wm_time_unit_us(void);
// Microseconds that stand for one second of the mode-switch exception time
// alone; 0 (the default) takes the working-mode times' unit. A run that shortens
// the working-mode times but not the switch's own waits (the modem's answers,
// the SIM and the host's filter) keeps the guard in whole seconds with it, so
// that a switch which is merely slow is not reported as a failed one.
void xrv_ulvex_devmgr_set_exc_time_unit_us(uint32_t us);
uint32_t devmgr_exc_time_unit_us(void);

// The pauses and waits of the working-mode machine and its switches, in
// milliseconds; setting 0 restores the default.
typedef enum {
  DEVMGR_PAUSE_APM_RADIO_OFF = 0,  // 3000: before the radio goes off at the end of an IoT window
  DEVMGR_PAUSE_RADIO_RETRY,        // 1000: before a second radio request
  DEVMGR_PAUSE_PROFILE_RETRY,      // 1000: before a second eSIM profile request
  DEVMGR_PAUSE_CHANNEL_WAIT,       // 10000: while the eSIM service holds the logical channel
  DEVMGR_PAUSE_CHANNEL_RETRY,      // 10000: the next attempt after a busy logical channel
  DEVMGR_PAUSE_REGISTER_POLL,      // 1000: between two registration reads on the way back
  DEVMGR_PAUSE_SLOT_SWITCH,        // 1000: before a slot switch back and before its retry
  DEVMGR_PAUSE_SLOT_SETTLE,        // 500: after a slot switch back
  DEVMGR_PAUSE_COUNT,
} devmgr_pause;

void xrv_ulvex_devmgr_set_pause_ms(devmgr_pause which, uint32_t ms);
uint32_t devmgr_pause_ms(devmgr_pause which);
// Sleeps for the pause on the calling thread.
void devmgr_pause_sleep(devmgr_pause which);

uint32_t devmgr_event_timer_ms(void);
uint32_t devmgr_power_on_step_ms(void);
uint32_t devmgr_restore_timer_ms(void);
uint32_t devmgr_retry_first_ms(void);
uint32_t devmgr_attach_unit_us(void);

#ifdef __cplusplus
}
#endif

#endif  // DEVMGR_SETTINGS_H
