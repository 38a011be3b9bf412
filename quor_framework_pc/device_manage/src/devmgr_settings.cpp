/*
 * Holds the device manager's timing values in process-wide atomics, so setters and getters can run
 * on different threads without a lock. Setters normally turn 0 into the default before storing,
 * which lets the getters return the stored value as it is. The exception-time unit instead keeps
 * its 0 and resolves it at each read.
 */
#include "devmgr_settings.h"

#include <atomic>

#include "xrv_pal_thread.h"

namespace {

std::atomic<uint32_t> g_event_timer_ms{DEVMGR_EVENT_TIMER_MS_DEFAULT};
std::atomic<uint32_t> g_power_on_step_ms{DEVMGR_POWER_ON_STEP_MS_DEFAULT};
std::atomic<uint32_t> g_restore_timer_ms{DEVMGR_RESTORE_TIMER_MS_DEFAULT};
std::atomic<uint32_t> g_retry_first_ms{DEVMGR_RETRY_FIRST_MS_DEFAULT};
std::atomic<uint32_t> g_attach_unit_us{DEVMGR_ATTACH_UNIT_US_DEFAULT};
std::atomic<uint32_t> g_wm_time_unit_us{DEVMGR_WM_TIME_UNIT_US_DEFAULT};
std::atomic<uint32_t> g_exc_time_unit_us{0};  // 0: the working-mode times' unit

// Indexed by devmgr_pause, so the order must follow the enum. g_pauses starts with the same
// numbers; change both together, or setting 0 would restore a value other than the initial one.
const uint32_t kPauseDefaults[DEVMGR_PAUSE_COUNT] = {3000, 1000, 1000, 10000, 10000, 1000, 1000, 500};
std::atomic<uint32_t> g_pauses[DEVMGR_PAUSE_COUNT] = {{3000}, {1000}, {1000}, {10000}, {10000}, {1000}, {1000}, {500}};

// The fallback is chosen before the single store, so a concurrent reader never sees a passing 0.
void set_or_default(std::atomic<uint32_t>& v, uint32_t value, uint32_t fallback) { v.store(value ? value : fallback); }

}  // namespace

extern "C" {

void xrv_ulvex_devmgr_set_event_timer_ms(uint32_t ms) {
  set_or_default(g_event_timer_ms, ms, DEVMGR_EVENT_TIMER_MS_DEFAULT);
}
void xrv_ulvex_devmgr_set_power_on_step_ms(uint32_t ms) {
  set_or_default(g_power_on_step_ms, ms, DEVMGR_POWER_ON_STEP_MS_DEFAULT);
}
void xrv_ulvex_devmgr_set_restore_timer_ms(uint32_t ms) {
  set_or_default(g_restore_timer_ms, ms, DEVMGR_RESTORE_TIMER_MS_DEFAULT);
}
void xrv_ulvex_devmgr_set_retry_first_ms(uint32_t ms) {
  set_or_default(g_retry_first_ms, ms, DEVMGR_RETRY_FIRST_MS_DEFAULT);
}
void xrv_ulvex_devmgr_set_attach_unit_us(uint32_t us) {
  set_or_default(g_attach_unit_us, us, DEVMGR_ATTACH_UNIT_US_DEFAULT);
}
void xrv_ulvex_devmgr_set_wm_time_unit_us(uint32_t us) {
  set_or_default(g_wm_time_unit_us, us, DEVMGR_WM_TIME_UNIT_US_DEFAULT);
}
uint32_t devmgr_wm_time_unit_us(void) { return g_wm_time_unit_us.load(); }
void xrv_ulvex_devmgr_set_exc_time_unit_us(uint32_t us) { g_exc_time_unit_us.store(us); }
uint32_t devmgr_exc_time_unit_us(void) {
  // One load serves both the test and the result; a second could return 0 if a setter ran in
  // between. With 0 here and a working-mode unit of 1000, the result is 1000.
  const uint32_t us = g_exc_time_unit_us.load();
  return us ? us : devmgr_wm_time_unit_us();
}
void xrv_ulvex_devmgr_set_pause_ms(devmgr_pause which, uint32_t ms) {
  // Checked first because the index reaches both arrays.
  if (which >= DEVMGR_PAUSE_COUNT) return;
  set_or_default(g_pauses[which], ms, kPauseDefaults[which]);
}
uint32_t devmgr_pause_ms(devmgr_pause which) { return which < DEVMGR_PAUSE_COUNT ? g_pauses[which].load() : 0; }
// The length is read once, as the sleep begins; a later set does not alter it. An out-of-range
// pause asks for 0 ms.
void devmgr_pause_sleep(devmgr_pause which) { xrv_pal_thread_msleep(devmgr_pause_ms(which)); }

uint32_t devmgr_event_timer_ms(void) { return g_event_timer_ms.load(); }
uint32_t devmgr_power_on_step_ms(void) { return g_power_on_step_ms.load(); }
uint32_t devmgr_restore_timer_ms(void) { return g_restore_timer_ms.load(); }
uint32_t devmgr_retry_first_ms(void) { return g_retry_first_ms.load(); }
uint32_t devmgr_attach_unit_us(void) { return g_attach_unit_us.load(); }

}  // extern "C"
