// The device manager's side of the eSIM logical-channel lock: taken before a
// switch (to IoT with a bounded retry driven by the working-mode timer, back to
// MBB with one wait while the eSIM service holds it) and given back after it.
#include <atomic>

#include "devmgr_internal.h"
#include "devmgr_actions.h"
#include "devmgr_channel.h"
#include "devmgr_neighbours.h"
#include "devmgr_settings.h"
#include "xrv_pal_log.h"

namespace {

// Failed attempts of the current decision to switch to IoT, per device mode.
std::atomic<int32_t> g_dev3_retry_num{0};
std::atomic<int32_t> g_dev4_retry_num{0};
std::atomic<int32_t> g_dev5_retry_num{0};
// The limit is tested with "greater than" before an attempt. Counts 0 to 12 therefore still allow
// one, the thirteenth failure brings the count to 13, and the call after that gives up without
// touching the channel.
constexpr int32_t kRetryLimit = 12;

void clear_counters() {
  g_dev3_retry_num.store(0);
  g_dev4_retry_num.store(0);
  g_dev5_retry_num.store(0);
}

// Ties a device mode that needs the channel to its failure counter and to the timer whose expiry
// brings the next attempt. A mode without a row takes no lock.
struct ModeRetry {
  uint32_t device_mode;
  std::atomic<int32_t>* counter;
  uint32_t timer_id;
};
const ModeRetry kModeRetries[] = {
    {MBBIOT_CONNECTING_MODE, &g_dev3_retry_num, DEVMGR_TIMER_MBBIOT_CONNECTING_P},
    {MBB_APM_MODE, &g_dev4_retry_num, DEVMGR_TIMER_MBB_APM_P},
    {MBBIOT_POLLING_MODE, &g_dev5_retry_num, DEVMGR_TIMER_POLLING_P},
};

const ModeRetry* retry_of(uint32_t device_mode) {
  for (const ModeRetry& m : kModeRetries) {
    if (m.device_mode == device_mode) return &m;
  }
  return nullptr;
}

// 0 means the lock is held under the device manager's own id, the same id the release below
// passes.
int32_t take(void) { return devmgr_neighbours_get()->channel_acquire(DEVMGR_CHANNEL_DEVMGR); }

}  // namespace

DevmgrChannelResult devmgr_channel_take_for_iot(devmgr_context* ctx) {
  XRV_LOGI(DEVMGR_TAG, "[logical_mutex] mbb to iot get logical channel mutex lock , Start+++++++++++");
  uint32_t device_mode = devmgr_get(ctx->device_mode);
  const ModeRetry* mode = retry_of(device_mode);
  // Leaving the three locking modes ends the decision, so old failures must not count against a
  // later switch.
  if (!mode) {
    clear_counters();
    XRV_LOGI(DEVMGR_TAG, "[logical_mutex] current device mode is : %d, do not need check logical channel",
             static_cast<int>(device_mode));
    return DEVMGR_CHANNEL_NOT_NEEDED;
  }
  int32_t n3 = g_dev3_retry_num.load(), n4 = g_dev4_retry_num.load(), n5 = g_dev5_retry_num.load();
  XRV_LOGI(DEVMGR_TAG, "[logical_mutex] dev3_retry_num: %d, dev4_retry_num: %d, dev5_retry_num: %d", n3, n4, n5);
  // Clearing here lets the next decision start with a full set of attempts instead of being
  // refused at once.
  if (n3 > kRetryLimit || n4 > kRetryLimit || n5 > kRetryLimit) {
    clear_counters();
    XRV_LOGI(DEVMGR_TAG, "[logical_mutex] check logical channel has retry 12 cycle(120s), exit");
    return DEVMGR_CHANNEL_GIVEN_UP;
  }
  // At most one counter is meant to be non-zero. After five failures in MBBIOT_CONNECTING_MODE, a
  // call in MBB_APM_MODE finds the 5, clears all three and counts its own failure as 1.
  for (const ModeRetry& other : kModeRetries) {
    if (&other != mode && other.counter->load() != 0) {
      clear_counters();
      XRV_LOGI(DEVMGR_TAG, "[logical_mutex] device mode has switch, reset retry_num to 0");
      break;
    }
  }
  if (take() == 0) {
    XRV_LOGI(DEVMGR_TAG, "[logical_mutex] check logical channel success, end");
    clear_counters();
    return DEVMGR_CHANNEL_TAKEN;
  }
  XRV_LOGI(DEVMGR_TAG, "[logical_mutex] logical channel mutex source :%d",
           static_cast<int>(devmgr_neighbours_get()->channel_owner()));
  // The failure is counted and the mode's callback chosen before the timer starts, so that the
  // expiry runs the handler of the mode that failed.
  mode->counter->fetch_add(1);
  xrv_ulvex_devmgr_set_timer_callback(mode->timer_id);
  xrv_ulvex_devmgr_start_timer(devmgr_pause_ms(DEVMGR_PAUSE_CHANNEL_RETRY));
  return DEVMGR_CHANNEL_BUSY;
}

void devmgr_channel_counters(int32_t out[3]) {
  out[0] = g_dev3_retry_num.load();
  out[1] = g_dev4_retry_num.load();
  out[2] = g_dev5_retry_num.load();
}

void devmgr_channel_reset(void) { clear_counters(); }

extern "C" {

// Busy and given up both become -1 here. A caller that must know whether a retry timer is already
// armed needs devmgr_channel_take_for_iot instead.
int32_t xrv_ulvex_devmgr_check_logical_channel_mutex_mtoi(devmgr_context* devmgr_p) {
  DevmgrChannelResult r = devmgr_channel_take_for_iot(devmgr_p);
  return r == DEVMGR_CHANNEL_TAKEN || r == DEVMGR_CHANNEL_NOT_NEEDED ? 0 : -1;
}

// The way back to MBB uses neither counters nor timer: it blocks the calling thread for one pause
// at most, and only when the eSIM service is the owner. With another owner it fails at once.
int32_t xrv_ulvex_devmgr_check_logical_channel_mutex_itom(void) {
  XRV_LOGI(DEVMGR_TAG, "[logical_mutex] iot to mbb check logical channel mutex lock state, start+++++++++++");
  if (take() == 0) {
    XRV_LOGI(DEVMGR_TAG, "[logical_mutex] check logical channel success, end");
    return 0;
  }
  XRV_LOGE(DEVMGR_TAG, "[logical_mutex] check logical channel mutex error");
  int32_t owner = devmgr_neighbours_get()->channel_owner();
  if (owner == static_cast<int32_t>(DEVMGR_CHANNEL_ESIM)) {
    devmgr_pause_sleep(DEVMGR_PAUSE_CHANNEL_WAIT);
    XRV_LOGI(DEVMGR_TAG, "[logical_mutex] mutex sorce is esimsrv, sleep 10s");
    if (take() == 0) return 0;
  }
  // The owner logged is the one read before the pause, not a fresh reading.
  XRV_LOGE(DEVMGR_TAG, "[logical_mutex] check logical channel mutex is lock, source: %d", static_cast<int>(owner));
  return -1;
}

int32_t xrv_ulvex_devmgr_release_logical_channel_mutex(void) {
  XRV_LOGI(DEVMGR_TAG, "[logical_mutex] releas logical channel mutex lock state, start+++++++++++");
  if (devmgr_neighbours_get()->channel_release(DEVMGR_CHANNEL_DEVMGR) != 0) {
    XRV_LOGE(DEVMGR_TAG, "release  logical channel mutex error");
    return -1;
  }
  return 0;
}

}  // extern "C"
