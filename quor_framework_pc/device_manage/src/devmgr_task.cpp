// The business side of the device manager: the queue "devmgr_queue" and its put,
// the thread "device_manage", its timers with their expiry callbacks, and
// the start-up of the whole device manager.
#include <cstring>
#include <limits>
#include <mutex>

#include "devmgr_internal.h"
#include "devmgr_names.h"
#include "devmgr_nvm.h"
#include "devmgr_retry.h"
#include "devmgr_runtime.h"
#include "devmgr_settings.h"
#include "mbim_filter_devmgr.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_wakelock.h"
#include "devmgr_neighbours.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_queue_post.h"

namespace {

constexpr uint32_t kQueueCount = 64;
constexpr uint32_t kTaskStack = 102400;
constexpr const char* kTaskWakeLock = "devmgr_task";

// The business thread's own posts that found the queue full: they wait here, in
// order, and move to the back of the queue as the thread's reads make room.
// The working-mode timer's expiries are posted the same way, never waiting.
thread_local bool t_business_thread = false;
constexpr size_t kSelfPostLimit = 64;
std::mutex g_self_lock;
XrvSelfPosts g_self_posts(sizeof(devmgr_event_msg), kSelfPostLimit);

// The working-mode timer's arming: counted up, under g_self_lock, each time the
// timer is replaced or deleted. Its callback's argument carries the timer id in
// its low byte and the arming it was created for above it (24 bits, which a
// 32-bit pointer holds beside the id); an expiry whose arming is no longer the
// current one belongs to a step the state machine has left and posts nothing.
uint32_t g_wm_arming = 0;
constexpr uint32_t kWmArmingMask = 0xFFFFFFu;

void* wm_timer_arg(uint32_t timer_id, uint32_t arming) {
  return reinterpret_cast<void*>((uintptr_t{arming & kWmArmingMask} << 8) | uintptr_t{timer_id & 0xFFu});
}

// Under g_self_lock: whether an expiry's arming is still the working-mode
// timer's current one. The expiry that asks posts itself in the same hold.
bool wm_arming_current_locked(uint32_t arming) { return arming == g_wm_arming; }

// Starts a new arming of the working-mode timer: from here on no expiry of the
// timer it replaces is posted. Its number.
uint32_t next_wm_arming() {
  std::lock_guard<std::mutex> g(g_self_lock);
  g_wm_arming = (g_wm_arming + 1) & kWmArmingMask;
  return g_wm_arming;
}

std::atomic<int32_t> g_attach_count{0};
std::atomic<int32_t> g_attach_max{10};
std::atomic<int32_t> g_wait_register_time{10};

// Working-mode timer ids and what their expiry posts.
struct TimerRow {
  uint32_t event;
  uint32_t cause;
};
const TimerRow kTimerRows[] = {
    {0, 0},  // id 0: the timer as created at start-up, before any id was set
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_IOT_CONNECTING_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_IOT_APM_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_IOT_APM_SMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED},
    {EVENT_APM_WAITING, EVENT_CAUSE_MBB_APM_WAITING_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBB_APM_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBB_APM_SMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_POLLING_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_POLLING_SMODE_TIMER_EXPIRED},
};
constexpr uint32_t kTimerIdCount = sizeof kTimerRows / sizeof kTimerRows[0];

int32_t stop_if_running(xrv_pal_timer_t* timer, const char* failure_line) {
  if (!xrv_pal_timer_isRunning(timer)) return 0;
  if (xrv_pal_timer_stop(timer) != 0) {
    XRV_LOGE(DEVMGR_TAG, "%s", failure_line);
    return -1;
  }
  return 0;
}

void report_error(uint32_t error) {
  if (xrv_ulvex_devmgr_send_error_to_logging_recovery(error) != 0) {
    XRV_LOGE(DEVMGR_TAG, "Send devmgr error code to log mgr and recovery failed.");
  }
}

// The POC gate and the IoT rewrite of every business message: false when the
// message is dropped (its data freed).
bool devmgr_business_gate(devmgr_event_msg* msg) {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  if (devmgr_get(ctx->poc_activate_status) == 0) {
    XRV_LOGI(DEVMGR_TAG, "[POC]status deacitvate, will not send event.");
    devmgr_wipe_free(msg->data, kDevmgrBusinessDataSize);
    msg->data = nullptr;
    return false;
  }
  uint32_t working_mode = devmgr_get(ctx->working_mode);
  uint32_t device_mode = devmgr_get(ctx->device_mode);
  if (msg->event == EVENT_INVALID_MBB_CONNECTION && working_mode == DEVMGR_IOT_WORKING_MODE &&
      device_mode >= IOT_CONNECTING_MODE && device_mode <= MBBIOT_POLLING_MODE) {
    msg->event = EVENT_IOT_DEVICE_STATE_CHANGE;
    DevmgrNames names(device_mode, msg->event, msg->event_cause);
    XRV_LOGI(DEVMGR_TAG, "iot working mode, mode %s: event changed to %s, cause %s", names.mode, names.event,
             names.cause);
  }
  return true;
}

// Posts a working-mode timer's expiry, as every business message is posted
// (the POC gate first) but without waiting: behind the business thread's own
// posts that wait for room, or straight to the queue. The check that the timer
// is still the one armed and the post are one hold of the lock its replacement
// takes, so that a callback already running when the timer is replaced posts
// nothing afterwards. An expiry found current passes a checkpoint right after
// the check and another once posted, both in that hold, where a test holds it
// to see that a replacement of the timer waits for the post. 0 posted (or
// dropped by the POC gate), 1 not posted as the timer was replaced, -1 failed.
int32_t post_wm_expiry(devmgr_event_msg* msg, uint32_t arming) {
  if (!devmgr_business_gate(msg)) return 0;
  DevmgrPosting posting;
  xrv_pal_mq_t* queue = devmgr_runtime().queue.load();
  std::lock_guard<std::mutex> g(g_self_lock);
  if (!wm_arming_current_locked(arming)) return 1;
  xrv_seam_checkpoint("devmgr.wm_arming_checked");
  if (!queue) return -1;
  const int rc = g_self_posts.put(queue, msg, msg->event, "the working-mode timer's expiry");
  xrv_seam_checkpoint("devmgr.wm_expiry_posted");
  return rc == 0 ? 0 : -1;
}

}  // namespace

int32_t devmgr_post_from_timer(devmgr_event_msg* msg, const char* what) {
  if (!devmgr_business_gate(msg)) return 0;
  DevmgrPosting posting;
  xrv_pal_mq_t* queue = devmgr_runtime().queue.load();
  if (!queue) return -1;
  std::lock_guard<std::mutex> g(g_self_lock);
  return g_self_posts.put(queue, msg, msg->event, what) == 0 ? 0 : -1;
}

int32_t devmgr_post_self(uint32_t card, uint32_t event, uint32_t cause) {
  return xrv_ulvex_devmgr_event_send(card, event, cause, nullptr);
}

bool devmgr_take_self_post(devmgr_event_msg* out) {
  std::lock_guard<std::mutex> g(g_self_lock);
  return g_self_posts.take(out);
}

void devmgr_wipe_free(void* data, size_t size) {
  if (!data) return;
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
  xrv_pal_free(data);
}

DevmgrRuntime& devmgr_runtime() {
  static DevmgrRuntime* runtime = new DevmgrRuntime;  // outlives the detached threads at exit
  return *runtime;
}

int32_t devmgr_create_timer(std::atomic<xrv_pal_timer_t*>& slot, xrv_pal_timer_cb_t cb, void* arg, const char* name,
                            const char* failure_line) {
  xrv_pal_timer_t* timer = nullptr;
  if (xrv_pal_timer_create(cb, arg, name, &timer) != 0 || !timer) {
    XRV_LOGE(DEVMGR_TAG, "%s", failure_line);
    return -1;
  }
  slot.store(timer);
  return 0;
}

int32_t devmgr_arm_timer(const std::atomic<xrv_pal_timer_t*>& slot, uint32_t ms, const char* failure_line) {
  xrv_pal_timer_t* timer = slot.load();
  if (!timer || xrv_pal_timer_start(timer, ms ? ms : 1, 0) != 0) {
    XRV_LOGE(DEVMGR_TAG, "%s", failure_line);
    return -1;
  }
  return 0;
}

void devmgr_worker_loop(const DevmgrWorker& worker) {
  DevmgrRuntime& rt = devmgr_runtime();
  xrv_ulvex_queue_reader_set(worker.queue());
  XrvReadBackoff backoff;
  while (!rt.quit.raised()) {
    devmgr_event_msg msg;
    std::memset(&msg, 0, sizeof msg);
    if (worker.flush_own_posts) worker.flush_own_posts();
    if (worker.get(&msg) != 0) {
      const uint32_t pause_ms = backoff.failed();
      XRV_LOGE(DEVMGR_TAG, "%s, next read in %u ms", worker.failed_read_line, static_cast<unsigned>(pause_ms));
      xrv_pal_pause_unless(pause_ms, rt.quit);
      continue;
    }
    backoff.served();
    if (rt.quit.raised()) {
      devmgr_wipe_free(msg.data, worker.data_size);
      break;
    }
    xrv_pal_acquire_wake_lock(worker.wake_lock);
    worker.handle(&msg);
    xrv_pal_release_wake_lock(worker.wake_lock);
  }
  rt.threads_running.fetch_sub(1);
}

int32_t devmgr_start_thread(const char* name, uint32_t stack_size, void (*entry)(void*)) {
  xrv_pal_thread_t* thread = nullptr;
  xrv_pal_thread_attr attr = {0, stack_size};
  devmgr_runtime().threads_running.fetch_add(1);
  if (xrv_pal_thread_create(&thread, name, &attr, entry, nullptr) != 0) {
    devmgr_runtime().threads_running.fetch_sub(1);
    return -1;
  }
  // The thread runs detached; its handle is of no further use.
  xrv_pal_free(thread->thread_id);
  xrv_pal_free(thread);
  return 0;
}

extern "C" {

// ---- queue and thread ----

int32_t xrv_ulvex_devmgr_create_queue(void) {
  if (devmgr_runtime().queue.load()) return 0;
  xrv_pal_mq_t* queue = nullptr;
  if (xrv_pal_mq_create(kQueueCount, sizeof(devmgr_event_msg), "devmgr_queue", &queue) != 0 || !queue) {
    XRV_LOGE(DEVMGR_TAG, "device manager queue create failed");
    return -1;
  }
  devmgr_runtime().queue.store(queue);
  return 0;
}

int32_t xrv_ulvex_devmgr_send_to_queue(devmgr_event_msg* msg) {
  if (!msg) return -1;
  if (!devmgr_business_gate(msg)) return 0;
  DevmgrPosting posting;
  xrv_pal_mq_t* queue = devmgr_runtime().queue.load();
  int rc = XRV_ULVEX_QUEUE_NOT_QUEUED;
  if (queue && t_business_thread) {
    std::lock_guard<std::mutex> g(g_self_lock);
    rc = g_self_posts.put(queue, msg, msg->event, "a device event of the state machine to itself");
  } else if (queue) {
    rc = xrv_ulvex_queue_put(queue, msg, sizeof *msg, msg->event, "the device event");
  }
  if (rc != 0) {
    XRV_LOGE(DEVMGR_TAG, "device manager send queue fail");
    devmgr_wipe_free(msg->data, kDevmgrBusinessDataSize);
    msg->data = nullptr;
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_get_from_queue(devmgr_event_msg* out) {
  xrv_pal_mq_t* queue = devmgr_runtime().queue.load();
  if (!out || !queue) return -1;
  uint32_t len = sizeof *out;
  if (xrv_pal_mq_get(queue, out, &len, nullptr) != 0 || len == 0) return -1;
  return 0;
}

void xrv_ulvex_devmgr_task_function_cb(void*) {
  static const DevmgrWorker kBusiness = {
      xrv_ulvex_devmgr_get_from_queue,
      [](devmgr_event_msg* msg) { xrv_ulvex_devmgr_business_state_machine(msg); },
      kTaskWakeLock,
      "wqp_ulvex_devicemgr_os_get_from_queue failed",
      kDevmgrBusinessDataSize,
      [] { return devmgr_runtime().queue.load(); },
      [] {
        std::lock_guard<std::mutex> g(g_self_lock);
        g_self_posts.flush(devmgr_runtime().queue.load());
      },
  };
  t_business_thread = true;
  devmgr_worker_loop(kBusiness);
}

int32_t xrv_ulvex_devmgr_create_task(void) {
  if (devmgr_start_thread("device_manage", kTaskStack, xrv_ulvex_devmgr_task_function_cb) != 0) {
    XRV_LOGE(DEVMGR_TAG, "device_manage thread create failed");
    return -1;
  }
  return 0;
}

// ---- timers ----

int32_t xrv_ulvex_devmgr_init_timer(void) {
  struct Row {
    std::atomic<xrv_pal_timer_t*>& slot;
    xrv_pal_timer_cb_t cb;
    const char* name;
  };
  DevmgrRuntime& rt = devmgr_runtime();
  const Row rows[] = {
      {rt.wm_timer, xrv_ulvex_devmgr_timeout_callback, "working_mode_timer"},
      {rt.exc_timer, xrv_ulvex_devmgr_exc_handling_timeout_callback, "mode_switch_exc_timer"},
      {rt.attach_timer, xrv_ulvex_devmgr_attach_recovery_timeout_callback, "attach_recovery_timer"},
      {rt.poc_timer, xrv_ulvex_devmgr_restore_mbb_mode_timeout_callback, "poc_mbb_restore_timer"},
      {rt.retry_timer, devmgr_retry_timeout_callback, "devmgr_retry_timer"},
  };
  for (const Row& row : rows) {
    if (!row.slot.load() &&
        devmgr_create_timer(row.slot, row.cb, nullptr, row.name, "device_manage timer create failed") != 0) {
      return -1;
    }
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_set_timer_callback(uint32_t timer_id) {
  DevmgrRuntime& rt = devmgr_runtime();
  rt.wm_timer_id.store(timer_id);
  rt.wm_timer_ms.store(0);
  const uint32_t arming = next_wm_arming();
  xrv_pal_timer_t* old = rt.wm_timer.exchange(nullptr);
  if (old) xrv_pal_timer_delete(&old);
  return devmgr_create_timer(rt.wm_timer, xrv_ulvex_devmgr_timeout_callback, wm_timer_arg(timer_id, arming),
                             "working_mode_timer", "device_manage set_timer_callback failed");
}

int32_t xrv_ulvex_devmgr_start_timer(uint32_t ms) {
  devmgr_runtime().wm_timer_ms.store(ms);
  return devmgr_arm_timer(devmgr_runtime().wm_timer, ms, "device_manage timer start failed");
}

int32_t xrv_ulvex_devmgr_set_and_start_timer(uint32_t timer_id, uint32_t ms) {
  xrv_ulvex_devmgr_set_timer_callback(timer_id);
  xrv_ulvex_devmgr_start_timer(ms);
  return 0;
}

int32_t xrv_ulvex_devmgr_reset_timer(uint32_t timer_id, uint32_t ms) {
  return xrv_ulvex_devmgr_set_and_start_timer(timer_id, ms);
}

int32_t xrv_ulvex_devmgr_delete_timer(void) {
  devmgr_runtime().wm_timer_id.store(0);
  devmgr_runtime().wm_timer_ms.store(0);
  next_wm_arming();
  xrv_pal_timer_t* timer = devmgr_runtime().wm_timer.exchange(nullptr);
  if (!timer || xrv_pal_timer_delete(&timer) != 0) {
    XRV_LOGE(DEVMGR_TAG, "device_manage timer delete failed");
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_start_exc_handling_timer(uint32_t ms) {
  return devmgr_arm_timer(devmgr_runtime().exc_timer, ms, "device_manage exc_handling timer start failed");
}

int32_t xrv_ulvex_devmgr_stop_exc_handling_timer(void) {
  xrv_pal_timer_t* timer = devmgr_runtime().exc_timer.load();
  if (!timer) return -1;
  return stop_if_running(timer, "device_manage exc_handling timer stop failed");
}

uint32_t xrv_ulvex_devmgr_attach_recovery_period_ms(uint32_t n) {
  // 300 + 60 x 2^n seconds, in 64 bits; a period longer than a timer can hold
  // is held at the longest one.
  const uint64_t kMaxMs = std::numeric_limits<uint32_t>::max();
  if (n >= 40) return static_cast<uint32_t>(kMaxMs);
  unsigned __int128 seconds = 300u + (static_cast<unsigned __int128>(60u) << n);
  unsigned __int128 ms = seconds * devmgr_attach_unit_us() / 1000u;
  if (ms > kMaxMs) return static_cast<uint32_t>(kMaxMs);
  return ms ? static_cast<uint32_t>(ms) : 1u;
}

int32_t xrv_ulvex_devmgr_start_attach_recy_timer(void) {
  xrv_pal_timer_t* timer = devmgr_runtime().attach_timer.load();
  if (!timer) return -1;
  if (xrv_pal_timer_isRunning(timer)) {
    XRV_LOGI(DEVMGR_TAG, "g_devmgr_attach_recy_timer is running");
    return 0;
  }
  uint32_t n = static_cast<uint32_t>(g_attach_count.load());
  if (xrv_pal_timer_start(timer, xrv_ulvex_devmgr_attach_recovery_period_ms(n), 0) != 0) {
    XRV_LOGE(DEVMGR_TAG, "device_manage attach recy timer start failed");
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_stop_attach_recy_timer(void) {
  g_attach_count.store(0);
  xrv_pal_timer_t* timer = devmgr_runtime().attach_timer.load();
  if (!timer) return -1;
  return stop_if_running(timer, "device_manage attach recy timer stop failed");
}

int32_t xrv_ulvex_devmgr_stop_poc_mbb_restore_timer(void) {
  xrv_pal_timer_t* timer = devmgr_runtime().poc_timer.load();
  if (!timer) return -1;
  return stop_if_running(timer, "device_manage g_devmgr_poc_timer stop failed");
}

int32_t xrv_ulvex_devmgr_start_poc_mbb_restore_timer(void) {
  xrv_pal_timer_t* timer = devmgr_runtime().poc_timer.load();
  xrv_ulvex_devmgr_stop_poc_mbb_restore_timer();
  if (!timer || xrv_pal_timer_start(timer, devmgr_restore_timer_ms(), 0) != 0) {
    XRV_LOGE(DEVMGR_TAG, "device_manage g_devmgr_poc_timer start failed");
    return -1;
  }
  return 0;
}

void xrv_ulvex_devmgr_timeout_callback(void* arg) {
  const uintptr_t word = reinterpret_cast<uintptr_t>(arg);
  const uint32_t id = static_cast<uint32_t>(word & 0xFFu);
  const uint32_t arming = static_cast<uint32_t>(word >> 8) & kWmArmingMask;
  if (id == 0) {
    XRV_LOGI(DEVMGR_TAG, "devicemgr timer param is NULL, return");
    return;
  }
  if (id >= kTimerIdCount) {
    XRV_LOGE(DEVMGR_TAG, "timer id unknow, id is: %d", static_cast<int>(id));
    return;
  }
  // Card 2 (the current slot): a slot that cannot be read at this moment would
  // give 255, which the state machine rejects, and the expiry would be lost.
  devmgr_event_msg msg = {DEVMGR_CARD_CURRENT, kTimerRows[id].event, kTimerRows[id].cause, nullptr};
  DevmgrNames names(devmgr_get(xrv_ulvex_devmgr_get_context()->device_mode), msg.event, msg.event_cause);
  const int32_t posted = post_wm_expiry(&msg, arming);
  if (posted == 1) {
    XRV_LOGI(DEVMGR_TAG, "working mode timer %u replaced as it expired (%s, %s): nothing posted", id, names.event,
             names.cause);
    return;
  }
  XRV_LOGI(DEVMGR_TAG, "working mode timer %u expired: %s, %s", id, names.event, names.cause);
  if (posted != 0) {
    XRV_LOGE(DEVMGR_TAG, "device manager send queue fail");
    XRV_LOGE(DEVMGR_TAG, "devicemgr_event_send failed");
  }
}

void xrv_ulvex_devmgr_exc_handling_timeout_callback(void*) {
  XRV_LOGE(DEVMGR_TAG, "working mode switch timeout, switch fail,send msg to recoevry %d",
           static_cast<int>(devmgr_get(xrv_ulvex_devmgr_get_context()->device_mode)));
  report_error(2209);
}

void xrv_ulvex_devmgr_attach_recovery_timeout_callback(void*) {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  uint32_t working_mode = devmgr_get(ctx->working_mode);
  if (working_mode != DEVMGR_IOT_WORKING_MODE) {
    XRV_LOGI(DEVMGR_TAG, "attach recovery: device mode %u, working mode %u, not iot, stop",
             devmgr_get(ctx->device_mode), working_mode);
    xrv_ulvex_devmgr_stop_attach_recy_timer();
    return;
  }
  if (devmgr_get(ctx->test_flags[DEVMGR_TEST_ATTACH_RECOVERY_FAIL]) != 0) {
    XRV_LOGE(DEVMGR_TAG, "attach failed recy test, need to notify to recovery");
    xrv_ulvex_devmgr_stop_attach_recy_timer();
    report_error(2206);
    return;
  }
  int32_t n = g_attach_count.fetch_add(1) + 1;
  uint32_t reg_state = 0;
  xrv_pal_get_register_state(&reg_state);
  if (reg_state == XRV_PAL_REG_STATE_HOME || reg_state == XRV_PAL_REG_STATE_ROAMING) {
    XRV_LOGI(DEVMGR_TAG, "has already registered, not start recovery timer, reset attach recovery count");
    xrv_ulvex_devmgr_stop_attach_recy_timer();
    return;
  }
  if (n < g_attach_max.load()) {
    XRV_LOGI(DEVMGR_TAG, "attach recovery: next period %u ms, count %d",
             xrv_ulvex_devmgr_attach_recovery_period_ms(static_cast<uint32_t>(n)), n);
    xrv_ulvex_devmgr_sim_reset_request();
    if (xrv_ulvex_devmgr_start_attach_recy_timer() != 0) {
      XRV_LOGE(DEVMGR_TAG, "device_manage attach recy timer start failed");
    }
    return;
  }
  XRV_LOGE(DEVMGR_TAG, "attach failed reach max, need to notify to recovery");
  xrv_ulvex_devmgr_stop_attach_recy_timer();
  report_error(2206);
}

void xrv_ulvex_devmgr_restore_mbb_mode_timeout_callback(void*) {
  devmgr_event_msg msg = {DEVMGR_CARD_CURRENT, EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT, EVENT_CAUSE_DPD_REBOOT_REQ,
                          nullptr};
  if (xrv_ulvex_devmgr_send_to_queue(&msg) == 0) {
    XRV_LOGI(DEVMGR_TAG, "devicemgr_event_send succeed.");
  } else {
    XRV_LOGE(DEVMGR_TAG, "devicemgr_event_send failed");
  }
}

// ---- attach-recovery and wait settings ----

void xrv_ulvex_devmgr_set_attach_recovery_max_count(int32_t max) {
  XRV_LOGI(DEVMGR_TAG, "entering, set attach fail recovery max count: %d", max);
  g_attach_max.store(max);
}
int32_t xrv_ulvex_devmgr_get_attach_recovery_max_count(void) { return g_attach_max.load(); }
void xrv_ulvex_devmgr_reset_attach_recovery_count(void) { g_attach_count.store(0); }
int32_t xrv_ulvex_devmgr_get_attach_recovery_count(void) { return g_attach_count.load(); }
void xrv_ulvex_devmgr_add_attach_recovery_count(void) { g_attach_count.fetch_add(1); }
void xrv_ulvex_devmgr_set_wait_register_time(int32_t seconds) { g_wait_register_time.store(seconds); }
int32_t xrv_ulvex_devmgr_get_wait_register_time(void) { return g_wait_register_time.load(); }

// ---- start-up ----

}  // extern "C"

namespace {

// The init-failure test: the host's fault switch makes start-up fail here, once.
int32_t init_failure_test() {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  if (devmgr_get(ctx->test_flags[DEVMGR_TEST_INIT_FAIL]) == 0) return 0;
  devmgr_set(ctx->test_flags[DEVMGR_TEST_INIT_FAIL], 0);
  XRV_LOGE(DEVMGR_TAG, "devmgr recover test; init fail");
  report_error(2200);
  return -1;
}

int32_t build_context() {
  xrv_ulvex_devmgr_global_value_init();
  return 0;
}

// Start-up, in this order; the first step that fails ends it.
struct InitStep {
  int32_t (*run)();
  const char* failure_line;
};
int32_t neighbours_complete() {
  return xrv_ulvex_links_complete(DEVMGR_TAG, "devmgr_neighbours", devmgr_neighbours_get());
}

const InitStep kInitSteps[] = {
    {neighbours_complete, nullptr},
    {xrv_ulvex_devmgr_nvm_init, "xrv_ulvex_devmgr_nvm_init failed"},
    {build_context, nullptr},
    {init_failure_test, nullptr},
    {xrv_ulvex_devmgr_init_timer, "xrv_ulvex_devmgr_init_timer failed"},
    {xrv_ulvex_devmgr_create_queue, "xrv_ulvex_devmgr_create_queue failed"},
    {xrv_ulvex_devmgr_create_task, "xrv_ulvex_devmgr_create_task failed"},
    {xrv_ulvex_devmgr_event_init, "xrv_ulvex_devmgr_event_init failed"},
    {xrv_ulvex_mbim_filter_init, "[mbim filter]: sync device manager state failed"},
};

}  // namespace

extern "C" {

int32_t xrv_ulvex_devmgr_init(void) {
  XRV_LOGI(DEVMGR_TAG, "*************Device manager all init start*************");
  for (const InitStep& step : kInitSteps) {
    if (step.run() == 0) continue;
    if (step.failure_line) XRV_LOGE(DEVMGR_TAG, "%s", step.failure_line);
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "*************Device manager all init end*************");
  return 0;
}

}  // extern "C"
