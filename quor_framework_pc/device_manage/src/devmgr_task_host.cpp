// PC build only: the device manager's shutdown between tests.
#include <chrono>
#include <cstring>
#include <thread>

#include "devmgr_internal.h"
#include "devmgr_channel.h"
#include "devmgr_host.h"
#include "devmgr_neighbours.h"
#include "devmgr_retry.h"
#include "devmgr_runtime.h"
#include "devmgr_settings.h"
#include "mbim_filter_devmgr.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_queue_post.h"

namespace {

void wake(xrv_pal_mq_t* queue) {
  if (!queue) return;
  devmgr_event_msg msg = {0xFFFFFFFFu, 0, 0, nullptr};
  const uint32_t no_wait = 0;
  xrv_pal_mq_put(queue, &msg, sizeof msg, &no_wait);
}

void drop_queue(std::atomic<xrv_pal_mq_t*>& slot, size_t data_size) {
  xrv_pal_mq_t* queue = slot.exchange(nullptr);
  if (!queue) return;
  // A neighbour's post that read the queue before it left the slot ends before
  // the queue goes (the timers are at rest by now).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang, not a loaded machine
  while (devmgr_runtime().posting.load() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint32_t no_wait = 0;
  for (;;) {
    devmgr_event_msg msg;
    uint32_t len = sizeof msg;
    if (xrv_pal_mq_get(queue, &msg, &len, &no_wait) != 0) break;
    devmgr_wipe_free(msg.data, data_size);
  }
  xrv_ulvex_queue_reader_clear(queue);
  xrv_pal_mq_delete(&queue);
}

// A callback already under way ends before the timer goes, so that none posts
// into the queues deleted after this.
void drop_timer(std::atomic<xrv_pal_timer_t*>& slot) {
  xrv_pal_timer_t* timer = slot.exchange(nullptr);
  if (!timer) return;
  xrv_pal_timer_settle(timer, 20000);
  xrv_pal_timer_delete(&timer);
}

}  // namespace

extern "C" int xrv_ulvex_devmgr_host_shutdown(void) {
  DevmgrRuntime& rt = devmgr_runtime();
  int result = 0;
  rt.quit.raise();
  if (rt.threads_running.load() > 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang, not a loaded machine
    // One wake per queue: its one reader ends at the next message it takes (a
    // full queue has one for it already). Wakes posted over and over would fill
    // a queue whose reader has ended, and a thread still at work that posts
    // into it would then wait for room for ever.
    xrv_pal_mq_t* woken[2] = {nullptr, nullptr};
    while (rt.threads_running.load() > 0 && std::chrono::steady_clock::now() < until) {
      xrv_pal_mq_t* queues[2] = {rt.queue.load(), rt.event_queue.load()};
      for (int q = 0; q < 2; ++q) {
        if (queues[q] == woken[q]) continue;
        wake(queues[q]);
        woken[q] = queues[q];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (rt.threads_running.load() > 0) result = -1;
  }
  drop_timer(rt.event_timer);
  drop_timer(rt.wm_timer);
  drop_timer(rt.exc_timer);
  drop_timer(rt.attach_timer);
  drop_timer(rt.poc_timer);
  drop_timer(rt.retry_timer);
  drop_queue(rt.queue, kDevmgrBusinessDataSize);
  drop_queue(rt.event_queue, kDevmgrEventDataSize);
  rt.power_on_waits.store(0);
  rt.wm_timer_id.store(0);
  rt.wm_timer_ms.store(0);
  devmgr_event_msg self;
  while (devmgr_take_self_post(&self)) devmgr_wipe_free(self.data, kDevmgrBusinessDataSize);
  devmgr_channel_reset();
  devmgr_retry_reset();
  xrv_ulvex_devmgr_set_retry_first_ms(0);
  for (int p = 0; p < DEVMGR_PAUSE_COUNT; ++p) xrv_ulvex_devmgr_set_pause_ms(static_cast<devmgr_pause>(p), 0);
  rt.quit.clear();

  xrv_ulvex_devmgr_reset_attach_recovery_count();
  xrv_ulvex_devmgr_set_attach_recovery_max_count(10);
  xrv_ulvex_devmgr_set_wait_register_time(10);
  xrv_ulvex_devmgr_set_os_type(0);
  xrv_ulvex_devmgr_set_mbim_open_status(0);
  xrv_ulvex_devmgr_set_enduser_sim_hotplug(0);
  xrv_ulvex_devmgr_set_iot_switch_flag(0);
  xrv_ulvex_devmgr_set_state_ind_cb(xrv_ulvex_devmgr_state_ind);
  xrv_ulvex_devmgr_set_poc_ind_cb(xrv_ulvex_devmgr_poc_process_ind);
  xrv_ulvex_devmgr_set_sms_ind_cb(xrv_ulvex_devmgr_sms_ind);
  {
    DevmgrContextGuard guard(devmgr_context_lock());
    std::memset(xrv_ulvex_devmgr_get_context(), 0, sizeof(devmgr_context));
    devmgr_reg_info_clear();
  }
  xrv_ulvex_mbim_filter_set_devmgr_ready_state(MBIM_FILTER_STATE_UNKNOWN);
  xrv_ulvex_mbim_filter_set_filter_ready_state(MBIM_FILTER_STATE_UNKNOWN);
  xrv_ulvex_mbim_filter_set_busy_flag(0);
  xrv_ulvex_mbim_filter_drop_confirmations();
  xrv_ulvex_devmgr_set_event_timer_ms(0);
  xrv_ulvex_devmgr_set_power_on_step_ms(0);
  xrv_ulvex_devmgr_set_restore_timer_ms(0);
  xrv_ulvex_devmgr_set_attach_unit_us(0);
  xrv_ulvex_devmgr_set_wm_time_unit_us(0);
  xrv_ulvex_mbim_filter_set_waits(0, 0);
  xrv_ulvex_devmgr_set_neighbours(nullptr);
  return result;
}
