// Steps taken again when the modem read that they needed failed.
#include "devmgr_retry.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "devmgr_internal.h"
#include "devmgr_runtime.h"
#include "devmgr_settings.h"
#include "xrv_pal_log.h"
#include "xrv_pal_timer.h"

namespace {

std::atomic<uint32_t> g_pending{0};
// The cause of the registration change taken again (the newest one's).
std::atomic<uint32_t> g_reg_change_cause{0};
// The ready state to tell the client again (the newest one's).
std::atomic<uint32_t> g_ready_state{0};
// The pause of the next arming (0: the first pause); held with the arming that uses it.
std::mutex g_pause_lock;
uint32_t g_next_ms = 0;

const char* step_name(uint32_t step) {
  switch (step) {
    case DEVMGR_RETRY_READY:
      return "telling the client ready";
    case DEVMGR_RETRY_REG_CHANGE:
      return "the registration change";
    case DEVMGR_RETRY_BELOW_OS:
      return "the below os check";
    case DEVMGR_RETRY_DPD:
      return "the dpd check";
    case DEVMGR_RETRY_SIM:
      return "the sim check";
    case DEVMGR_RETRY_INDICATIONS:
      return "the indication registration";
    default:
      return "a step";
  }
}

// Arms the timer for the pause, unless it runs already: the attempt already due
// takes every step pending then. The pause of the next arming doubles, up to
// the longest. The pause armed, or 0 when none was.
uint32_t arm() {
  std::lock_guard<std::mutex> g(g_pause_lock);
  xrv_pal_timer_t* timer = devmgr_runtime().retry_timer.load();
  if (timer && xrv_pal_timer_isRunning(timer)) return 0;
  const uint32_t first = devmgr_retry_first_ms();
  const uint32_t longest = std::max(first, DEVMGR_RETRY_LONGEST_MS);
  const uint32_t ms = g_next_ms ? g_next_ms : first;
  g_next_ms = ms >= longest / 2 ? longest : ms * 2;
  if (devmgr_arm_timer(devmgr_runtime().retry_timer, ms, "device_manage retry timer start failed") != 0) return 0;
  return ms;
}

}  // namespace

void devmgr_retry_due(devmgr_retry_step step, uint32_t cause, const char* failure) {
  if (step == DEVMGR_RETRY_REG_CHANGE) g_reg_change_cause.store(cause);
  if (step == DEVMGR_RETRY_READY) g_ready_state.store(cause);
  g_pending.fetch_or(step);
  const uint32_t ms = arm();
  if (ms) {
    XRV_LOGW(DEVMGR_TAG, "%s: %s, tried again in %u ms", step_name(step), failure, ms);
  } else {
    XRV_LOGW(DEVMGR_TAG, "%s: %s, tried again with the attempt already due", step_name(step), failure);
  }
}

void devmgr_retry_done(devmgr_retry_step step) {
  if ((g_pending.fetch_and(~static_cast<uint32_t>(step)) & ~static_cast<uint32_t>(step)) != 0) return;
  std::lock_guard<std::mutex> g(g_pause_lock);
  g_next_ms = 0;
}

void devmgr_retry_drop(devmgr_retry_step step) { g_pending.fetch_and(~static_cast<uint32_t>(step)); }

namespace {

// A boot-up check taken again, while the device mode is still the one of the
// start: once the mode is decided the check has nothing left to decide.
void take_again_at_start(devmgr_context* ctx, devmgr_retry_step step, void (*check)()) {
  devmgr_retry_drop(step);
  if (devmgr_get(ctx->device_mode) == DEFAULT_MODE) {
    XRV_LOGI(DEVMGR_TAG, "%s: taken again", step_name(step));
    check();
  } else {
    XRV_LOGI(DEVMGR_TAG, "%s: the device mode was decided meanwhile, not taken again", step_name(step));
  }
}

}  // namespace

void devmgr_retry_run() {
  const uint32_t steps = g_pending.load();
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  // The activation stopped the boot-up checks before the others ran: they
  // are all taken again, as at power-on.
  if (steps & DEVMGR_RETRY_DPD) take_again_at_start(ctx, DEVMGR_RETRY_DPD, xrv_ulvex_devmgr_event_early_check);
  if (steps & DEVMGR_RETRY_SIM) {
    // A SIM status indication since then told the state instead (it drops the step).
    devmgr_retry_drop(DEVMGR_RETRY_SIM);
    XRV_LOGI(DEVMGR_TAG, "%s: taken again", step_name(DEVMGR_RETRY_SIM));
    xrv_ulvex_devmgr_sim_status_early_check();
  }
  if (steps & DEVMGR_RETRY_INDICATIONS) {
    devmgr_retry_drop(DEVMGR_RETRY_INDICATIONS);
    XRV_LOGI(DEVMGR_TAG, "%s: taken again", step_name(DEVMGR_RETRY_INDICATIONS));
    devmgr_indications_register_again();
  }
  if (steps & DEVMGR_RETRY_BELOW_OS) {
    take_again_at_start(ctx, DEVMGR_RETRY_BELOW_OS, [] { xrv_ulvex_devmgr_below_os_status_early_check(); });
  }
  if (steps & DEVMGR_RETRY_REG_CHANGE) {
    devmgr_retry_drop(DEVMGR_RETRY_REG_CHANGE);
    if (devmgr_get(ctx->working_mode) == DEVMGR_IOT_WORKING_MODE) {
      XRV_LOGI(DEVMGR_TAG, "%s: taken again", step_name(DEVMGR_RETRY_REG_CHANGE));
      // Handled right after this message, as if the registration report came now.
      if (devmgr_post_self(DEVMGR_CARD_CURRENT, EVENT_IOT_DEVICE_STATE_CHANGE, g_reg_change_cause.load()) != 0) {
        devmgr_retry_due(DEVMGR_RETRY_REG_CHANGE, g_reg_change_cause.load(), "its post failed");
      }
    } else {
      XRV_LOGI(DEVMGR_TAG, "%s: the iot side was left meanwhile, not taken again", step_name(DEVMGR_RETRY_REG_CHANGE));
    }
  }
  if (steps & DEVMGR_RETRY_READY) {
    const uint32_t ready = g_ready_state.load();
    XRV_LOGI(DEVMGR_TAG, "%s: taken again, ready state %u", step_name(DEVMGR_RETRY_READY), ready);
    xrv_ulvex_devmgr_notify_pc_client(ready);
  }
}

void devmgr_retry_timeout_callback(void*) {
  if (g_pending.load() == 0) return;
  devmgr_event_msg msg = {DEVMGR_CARD_CURRENT, kDevmgrRetryEvent, 0, nullptr};
  if (devmgr_post_from_timer(&msg, "the retry timer's expiry") == 0) return;
  // The steps stay pending: the next attempt is due after the next pause.
  const uint32_t ms = arm();
  XRV_LOGE(DEVMGR_TAG, "device manager send queue fail, steps taken again in %u ms", ms);
}

void devmgr_retry_reset() {
  g_pending.store(0);
  g_reg_change_cause.store(0);
  g_ready_state.store(0);
  std::lock_guard<std::mutex> g(g_pause_lock);
  g_next_ms = 0;
}
