#include "devmgr_settings.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_event_timer_ms{DEVMGR_EVENT_TIMER_MS_DEFAULT};
std::atomic<uint32_t> g_power_on_step_ms{DEVMGR_POWER_ON_STEP_MS_DEFAULT};
std::atomic<uint32_t> g_restore_timer_ms{DEVMGR_RESTORE_TIMER_MS_DEFAULT};
std::atomic<uint32_t> g_attach_unit_us{DEVMGR_ATTACH_UNIT_US_DEFAULT};
std::atomic<uint32_t> g_filter_ready_step_ms{DEVMGR_FILTER_READY_STEP_MS_DEFAULT};
std::atomic<uint32_t> g_filter_confirm_ms{DEVMGR_FILTER_CONFIRM_MS_DEFAULT};

void set_or_default(std::atomic<uint32_t>& v, uint32_t value, uint32_t fallback) {
  v.store(value ? value : fallback);
}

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
void xrv_ulvex_devmgr_set_attach_unit_us(uint32_t us) {
  set_or_default(g_attach_unit_us, us, DEVMGR_ATTACH_UNIT_US_DEFAULT);
}
void xrv_ulvex_mbim_filter_set_waits(uint32_t ready_step_ms, uint32_t confirm_ms) {
  set_or_default(g_filter_ready_step_ms, ready_step_ms, DEVMGR_FILTER_READY_STEP_MS_DEFAULT);
  set_or_default(g_filter_confirm_ms, confirm_ms, DEVMGR_FILTER_CONFIRM_MS_DEFAULT);
}

uint32_t devmgr_event_timer_ms(void) { return g_event_timer_ms.load(); }
uint32_t devmgr_power_on_step_ms(void) { return g_power_on_step_ms.load(); }
uint32_t devmgr_restore_timer_ms(void) { return g_restore_timer_ms.load(); }
uint32_t devmgr_attach_unit_us(void) { return g_attach_unit_us.load(); }
uint32_t devmgr_filter_ready_step_ms(void) { return g_filter_ready_step_ms.load(); }
uint32_t devmgr_filter_confirm_ms(void) { return g_filter_confirm_ms.load(); }

}  // extern "C"
