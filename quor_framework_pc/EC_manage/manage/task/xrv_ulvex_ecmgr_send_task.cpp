// Every frame the module writes to the EC goes through one queue, "ec_send_mq",
// and one thread, "ecmgr_send". A command stays pending after its write, with one
// of ten periodic retry timers; each expiry queues a copy of the frame again, and
// after the configured number of resends the timer gives up and fails the send.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>

#include "xrv_pal_hexdump.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_queue_post.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

struct RetrySlot {
  xrv_pal_timer_t* timer;
  char name[65];
  uint8_t retry_cnt_max;
  uint16_t retry_cnt;          // expiries counted for the frame; reaches 256 without wrapping
  ecmgr_send_data retry_data;  // the pending entry's descriptor; never owns the bytes
  ecmgr_send_data* entry;
  uint32_t token;
  uint64_t armed_at_ms;
  uint32_t period_ms;
  uint32_t arming;  // counts the slot's armings
  uint16_t queued;  // resends of this arming not yet handled by the send thread
};

struct SendTask {
  xrv_pal_mq_t* mq = nullptr;
  xrv_pal_thread_t* thread = nullptr;
  ecmgr::ThreadEnd end;
  RetrySlot slots[ECMGR_RETRY_SLOTS];  // under ecmgr::pending_lock()
  // Messages the protocol refused for now, waiting for the refused timer.
  std::mutex parked_lock;
  std::deque<ecmgr_send_msg> parked;
  xrv_pal_timer_t* refused_timer = nullptr;
  XrvStopSignal ending;  // the stop message is on its way
  // A callback of a timer that the teardown could not bring to rest may still
  // post to the queue: the queue is kept then, and the next start uses it.
  std::atomic<bool> keep_queue{false};
};

SendTask& task() {
  static SendTask* t = new SendTask();  // outlives detached threads at exit
  return *t;
}

std::atomic<uint32_t> g_second_ms{1000};
std::atomic<uint32_t> g_refused_delay_ms{20};
std::atomic<uint32_t> g_refused_max{250};

const char* kind_name(uint8_t type) {
  switch (type) {
    case ECMGR_DATA_TYPE_CMD:
      return "cmd";
    case ECMGR_DATA_TYPE_EVENT:
      return "event";
    case ECMGR_DATA_TYPE_RESPONSE:
      return "respons";
    default:
      return "unknown type";
  }
}

void free_frame(uint8_t* frame) {
  if (!frame) return;
  XRV_MEM_TRACE_FREE(frame);
  xrv_pal_free(frame);
}

uint8_t* copy_frame(const uint8_t* frame, uint16_t len) {
  auto* copy = static_cast<uint8_t*>(xrv_pal_malloc(len));
  XRV_MEM_TRACE_MALLOC(copy, len);
  if (copy) std::memcpy(copy, frame, len);
  return copy;
}

void clear_slot(RetrySlot& s) {
  s.retry_cnt = 0;
  s.retry_data.data = nullptr;
  s.retry_data.len = 0;
  s.entry = nullptr;
  s.token = 0;
}

// The retry period in milliseconds; 0 when it cannot be armed (0 s, or more
// milliseconds than 32 bits hold).
uint32_t retry_period_ms(uint32_t period_s) {
  uint64_t ms = static_cast<uint64_t>(period_s) * g_second_ms.load();
  return ms == 0 || ms > UINT32_MAX ? 0 : static_cast<uint32_t>(ms);
}

void refused_timeout(void*);

// A resend has been handled (written, failed or dropped): its slot may give up.
void resend_handled(const ecmgr_send_msg* msg) {
  if (msg->send_cnt < 2 || msg->slot < 1 || msg->slot > ECMGR_RETRY_SLOTS) return;
  std::lock_guard<std::mutex> g(ecmgr::pending_lock());
  RetrySlot& s = task().slots[msg->slot - 1];
  if (s.arming == msg->arming && s.queued > 0) --s.queued;
}

int32_t send_timer_start_locked(ecmgr_send_data* entry, uint32_t period_ms, uint8_t count) {
  SendTask& t = task();
  RetrySlot* slot = nullptr;
  for (RetrySlot& s : t.slots) {
    if (s.timer && !s.retry_data.data) {
      slot = &s;
      break;
    }
  }
  if (!slot) {
    ECMGR_LOGE("All timer is running.");
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  slot->retry_cnt_max = count;
  slot->retry_data = *entry;
  slot->entry = entry;
  slot->retry_cnt = 0;
  slot->period_ms = period_ms;
  slot->armed_at_ms = ecmgr::now_ms();
  ++slot->arming;
  slot->queued = 0;
  int rc = period_ms ? xrv_pal_timer_start(slot->timer, period_ms, 1) : -1;
  ECMGR_LOGD("%s start %s.", slot->name, rc == 0 ? "success" : "failed");
  if (rc != 0) {
    slot->retry_cnt_max = 0;
    clear_slot(*slot);
    return -1;
  }
  return 0;
}

// A command written for the first time: its pending entry (its own copy of the
// frame) gets a retry timer, or, when that is not possible, leaves the list and
// the send fails. The written buffer is released in every case.
void first_command_written(ecmgr_send_msg* msg, ecmgr_send_data* entry) {
  ecmgr_retry_cfg cfg = {2, 1};
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_RETRY, &cfg, sizeof cfg);
  const uint8_t count = static_cast<uint8_t>(cfg.count & 0xFF);
  ECMGR_LOGD("cmd send_cnt: %d, retry_cnt_max: %d", msg->send_cnt, count);
  free_frame(msg->data.data);
  if (!entry) {
    xrv_ulvex_ecmgr_critical_event(XRV_ULVEX_ECMGR_ERR_OS);
    xrv_ulvex_ecmgr_msg_record_fail(msg->token);
    return;
  }
  bool failed = false;
  {
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    // An answer may have taken the entry already; then it completes the send.
    if (!ecmgr::data_open_locked(entry)) return;
    if (send_timer_start_locked(entry, retry_period_ms(cfg.period_s), count) != 0) {
      ecmgr::data_remove_locked(entry, true, nullptr);
      failed = true;
    }
  }
  if (failed) {
    xrv_ulvex_ecmgr_critical_event(XRV_ULVEX_ECMGR_ERR_OS);
    xrv_ulvex_ecmgr_msg_record_fail(msg->token);
  }
}

// Takes back a first command's entry (and its copy) when its write did not
// happen; nothing when an answer has taken it meanwhile.
void unsave(ecmgr_send_data* entry) {
  if (!entry) return;
  std::lock_guard<std::mutex> g(ecmgr::pending_lock());
  if (ecmgr::data_open_locked(entry)) ecmgr::data_remove_locked(entry, true, nullptr);
}

// A refusal (2403) parks the message for a short while instead of putting it
// straight back: the send thread never spins, and holds no wake lock meanwhile.
void park(ecmgr_send_msg* msg) {
  SendTask& t = task();
  if (++msg->refused > g_refused_max.load()) {
    ECMGR_LOGE("write refused %d times, frame dropped", static_cast<int>(msg->refused - 1));
    free_frame(msg->data.data);
    xrv_ulvex_ecmgr_critical_event(XRV_ULVEX_ECMGR_ERR_WRITE_REFUSED);
    if (msg->send_cnt == 1) xrv_ulvex_ecmgr_msg_record_fail(msg->token);
    resend_handled(msg);
    // A response that never goes out releases its frame all the same.
    if (msg->data.data_type == ECMGR_DATA_TYPE_RESPONSE) xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
    return;
  }
  std::lock_guard<std::mutex> g(t.parked_lock);
  t.parked.push_back(*msg);
  if (t.refused_timer && !xrv_pal_timer_isRunning(t.refused_timer)) {
    xrv_pal_timer_start(t.refused_timer, g_refused_delay_ms.load(), 0);
  }
}

void refused_timeout(void*) {
  SendTask& t = task();
  std::deque<ecmgr_send_msg> again;
  {
    std::lock_guard<std::mutex> g(t.parked_lock);
    again.swap(t.parked);
  }
  for (ecmgr_send_msg& m : again) {
    if (xrv_ulvex_ecmgr_send_to_ec(&m) != 0) {
      free_frame(m.data.data);
      if (m.send_cnt == 1) xrv_ulvex_ecmgr_msg_record_fail(m.token);
      resend_handled(&m);
    }
  }
}

void send_result_handle(ecmgr_send_msg* msg, int32_t result, ecmgr_send_data* entry) {
  ECMGR_LOGI("send ec data(%s) %s", kind_name(msg->data.data_type), result == 0 ? "success!^_^" : "failed!~_~");
  if (result == 0) {
    switch (msg->data.data_type) {
      case ECMGR_DATA_TYPE_CMD:
        if (msg->send_cnt == 1) {
          first_command_written(msg, entry);
        } else {
          ECMGR_LOGD("retry_data sending successful!");
          free_frame(msg->data.data);
        }
        break;
      case ECMGR_DATA_TYPE_EVENT:
      case ECMGR_DATA_TYPE_RESPONSE:
        free_frame(msg->data.data);
        break;
      default:
        ECMGR_LOGE("unexpected data_type!!!");
        free_frame(msg->data.data);
        break;
    }
    return;
  }
  if (msg->send_cnt == 1) {
    // Neither kept nor retried; the sender learns it from its result.
    unsave(entry);
    free_frame(msg->data.data);
    xrv_ulvex_ecmgr_critical_event(result);
    xrv_ulvex_ecmgr_msg_record_fail(msg->token);
  } else {
    ECMGR_LOGE("retry_data sending failure!!!");
    xrv_ulvex_ecmgr_critical_event(result);
    free_frame(msg->data.data);
  }
}

// A resend carries its own copy of the frame; one whose frame was answered or
// given up meanwhile is not written. The check and the write are one step
// against the taking of an answer (answer_gate): an answer taken after the
// check waits until the write has returned. A resend found pending passes a
// checkpoint right after its check and another once written, both before the
// gate opens, where a test holds it while the answer comes.
void send_resend(ecmgr_data_opts* opts, ecmgr_send_msg* msg) {
  bool pending;
  int32_t rc = 0;
  {
    std::lock_guard<std::mutex> gate(ecmgr::answer_gate());
    {
      std::lock_guard<std::mutex> g(ecmgr::pending_lock());
      pending = ecmgr::data_pending_bytes_locked(msg->data.data, msg->data.len);
    }
    if (pending) {
      xrv_seam_checkpoint("ecmgr.resend_checked");
      xrv_pal_hex_print("[EC]send", msg->data.data, msg->data.len);
      rc = opts->write(msg->data.data_type, msg->data.data, msg->data.len);
      xrv_seam_checkpoint("ecmgr.resend_written");
    }
  }
  if (!pending) {
    ECMGR_LOGD("resend of a frame no longer pending dropped");
    free_frame(msg->data.data);
    resend_handled(msg);
    return;
  }
  if (rc == XRV_ULVEX_ECMGR_ERR_WRITE_REFUSED) {
    park(msg);
    return;
  }
  send_result_handle(msg, rc, nullptr);
  resend_handled(msg);
}

void send_one(ecmgr_data_opts* opts, ecmgr_send_msg* msg) {
  if (msg->send_cnt >= 2) {
    send_resend(opts, msg);
    return;
  }
  ecmgr_send_data* entry = nullptr;
  if (msg->data.data_type == ECMGR_DATA_TYPE_CMD) {
    // Kept pending before the write, so that an answer that comes at once finds
    // it; the entry owns a copy, as the answer may release it while the write
    // still reads the buffer. A command with the same bytes as one already
    // pending is kept as well: the EC answers each write, and each sender waits
    // for an answer of its own (answers go to the oldest open entry).
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    if (uint8_t* copy = copy_frame(msg->data.data, msg->data.len)) {
      ecmgr_send_data kept = {msg->data.data_type, msg->data.len, copy};
      entry = ecmgr::data_save_locked(&kept, msg->token);
      if (!entry) free_frame(copy);
    }
  }
  xrv_pal_hex_print("[EC]send", msg->data.data, msg->data.len);
  int32_t rc = opts->write(msg->data.data_type, msg->data.data, msg->data.len);
  if (rc == XRV_ULVEX_ECMGR_ERR_WRITE_REFUSED) {
    unsave(entry);
    park(msg);
    return;
  }
  send_result_handle(msg, rc, entry);
}

// True when every timer of the task went. A resend or a refused write's retry
// already in its callback posts to the queue deleted after this: each ends
// before its timer goes, and a timer whose callback does not end in time is
// kept with its slot (the callback reaches both), and the queue with them.
bool send_timer_deinit() {
  SendTask& t = task();
  bool all_gone = true;
  for (RetrySlot& s : t.slots) {
    if (!s.timer) continue;
    if (!ecmgr::delete_timer_settled(&s.timer, s.name)) {
      all_gone = false;
      continue;
    }
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    std::memset(&s, 0, sizeof s);
  }
  if (!ecmgr::delete_timer_settled(&t.refused_timer, "ec_refused_timer")) all_gone = false;
  return all_gone;
}

// Timers an earlier teardown kept go now, once at rest: their slots are about
// to be cleared and their handles replaced. False when one still cannot go.
bool delete_kept_timers() {
  SendTask& t = task();
  bool all_gone = true;
  for (RetrySlot& s : t.slots) {
    if (s.timer && !ecmgr::delete_timer_settled(&s.timer, s.name)) all_gone = false;
  }
  if (!ecmgr::delete_timer_settled(&t.refused_timer, "ec_refused_timer")) all_gone = false;
  return all_gone;
}

int32_t send_timer_init() {
  SendTask& t = task();
  ecmgr_retry_cfg cfg = {2, 1};
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_RETRY, &cfg, sizeof cfg);
  ECMGR_LOGI("get retry cfg: cnt_max(%d), period(%ds)", static_cast<int>(cfg.count & 0xFF),
             static_cast<int>(cfg.period_s));
  if (!delete_kept_timers()) return XRV_ULVEX_ECMGR_ERR_OS;
  {
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    std::memset(t.slots, 0, sizeof t.slots);
  }
  for (int i = 0; i < ECMGR_RETRY_SLOTS; ++i) {
    RetrySlot& s = t.slots[i];
    xrv_pal_timer_t* timer = nullptr;
    char name[sizeof s.name];
    std::snprintf(name, sizeof name, "retry_timer%d", i + 1);
    int rc = xrv_pal_timer_create(xrv_ulvex_ecmgr_send_retry_timeout, &s, name, &timer);
    if (rc != 0) {
      ECMGR_LOGE("%s create failed, cause: %d", name, rc);
      return XRV_ULVEX_ECMGR_ERR_OS;
    }
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    s.retry_cnt_max = static_cast<uint8_t>(cfg.count & 0xFF);
    std::memcpy(s.name, name, sizeof name);
    s.timer = timer;
  }
  if (xrv_pal_timer_create(refused_timeout, nullptr, "ec_refused_timer", &t.refused_timer) != 0) {
    ECMGR_LOGE("%s create failed", "ec_refused_timer");
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  return 0;
}

bool is_stop(const ecmgr_send_msg& m) { return m.send_cnt == 0 && m.data.data == nullptr; }

void send_task_process(void*) {
  // The name shows in the system's thread list (ps, top, /proc).
  pthread_setname_np(pthread_self(), ECMGR_SEND_THREAD);
  SendTask& t = task();
  ecmgr_data_opts* opts = xrv_ulvex_ecmgr_data_opts_get();
  if (send_timer_init() != 0) {
    if (!send_timer_deinit()) t.keep_queue = true;
    xrv_ulvex_ecmgr_critical_event(XRV_ULVEX_ECMGR_ERR_OS);
    t.end.ended();
    return;
  }
  t.end.set_ready();
  xrv_ulvex_queue_reader_set(t.mq);
  // A queue that fails keeps failing as a rule: the thread pauses, longer each
  // time, and raises one critical event for the whole series of failed reads,
  // so that neither the log nor logging's records fill up with it.
  XrvReadBackoff backoff;
  for (;;) {
    ecmgr_send_msg msg;
    std::memset(&msg, 0, sizeof msg);
    uint32_t size = sizeof msg;
    int rc = xrv_pal_mq_get(t.mq, &msg, &size, nullptr);
    if (rc == 0 && is_stop(msg)) break;
    if (rc != 0 || size != sizeof msg) {
      const uint32_t pause = backoff.failed();
      ECMGR_LOGE("get queue message failed, ret: %d, next read in %u ms", rc, static_cast<unsigned>(pause));
      if (backoff.failures() == 1) xrv_ulvex_ecmgr_critical_event(XRV_ULVEX_ECMGR_ERR_OS);
      // The stop message may never be read: the thread ends without it.
      if (t.ending.raised()) break;
      xrv_pal_pause_unless(pause, t.ending);
      continue;
    }
    backoff.served();
    xrv_pal_acquire_wake_lock(ECMGR_WAKE_LOCK);
    send_one(opts, &msg);
    xrv_pal_release_wake_lock(ECMGR_WAKE_LOCK);
  }
  t.end.ended();
}

}  // namespace

namespace ecmgr {
void send_queue_keep() { task().keep_queue = true; }
}  // namespace ecmgr

extern "C" void xrv_ulvex_ecmgr_second_ms_set(uint32_t ms) { g_second_ms = ms ? ms : 1000; }
extern "C" uint32_t xrv_ulvex_ecmgr_second_ms(void) { return g_second_ms.load(); }
extern "C" void xrv_ulvex_ecmgr_refused_retry_set(uint32_t delay_ms, uint32_t max_tries) {
  g_refused_delay_ms = delay_ms ? delay_ms : 20;
  g_refused_max = max_tries ? max_tries : 250;
}

extern "C" int32_t xrv_ulvex_ecmgr_send_to_ec(const ecmgr_send_msg* msg) {
  SendTask& t = task();
  int rc = t.mq ? xrv_ulvex_queue_put(t.mq, msg, sizeof *msg, msg->data.data_type, "the EC frame") : 7;
  if (rc != 0) {
    ECMGR_LOGE("send data to mq failed, ret: %d", rc);
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_send_put(const ecmgr_send_data* frame, uint32_t token) {
  if (!frame || !frame->data || frame->len == 0) return XRV_ULVEX_ECMGR_ERR_INVALID;
  ecmgr_send_msg msg;
  std::memset(&msg, 0, sizeof msg);
  msg.send_cnt = 1;
  msg.token = token;
  msg.data = *frame;
  return xrv_ulvex_ecmgr_send_to_ec(&msg);
}

extern "C" int32_t xrv_ulvex_ecmgr_send_data_put(const ecmgr_send_data* frame) {
  return xrv_ulvex_ecmgr_send_put(frame, 0);
}

extern "C" int32_t xrv_ulvex_ecmgr_send_timer_start(ecmgr_send_data* entry, uint32_t period_ms, uint8_t retry_cnt_max) {
  if (!entry) return -1;
  std::lock_guard<std::mutex> g(ecmgr::pending_lock());
  return send_timer_start_locked(entry, period_ms, retry_cnt_max);
}

extern "C" uint32_t xrv_ulvex_ecmgr_retry_slots_busy(void) {
  std::lock_guard<std::mutex> g(ecmgr::pending_lock());
  uint32_t n = 0;
  for (const RetrySlot& s : task().slots) n += s.retry_data.data ? 1 : 0;
  return n;
}

extern "C" void xrv_ulvex_ecmgr_send_retry_timeout(void* arg) {
  auto* slot = static_cast<RetrySlot*>(arg);
  ecmgr_send_msg resend;
  std::memset(&resend, 0, sizeof resend);
  uint32_t failed_token = 0;
  bool give_up = false;
  {
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    ECMGR_LOGD("%s timeout!", slot->name);
    if (!slot->retry_data.data) {
      ECMGR_LOGW("The retry data is null");
      if (slot->timer) xrv_pal_timer_stop(slot->timer);
      return;
    }
    // An expiry left over from the slot's previous frame.
    if (ecmgr::now_ms() - slot->armed_at_ms < slot->period_ms / 2) return;
    // An answer has taken the frame; the receive task stops this timer.
    if (!ecmgr::data_open_locked(slot->entry)) return;
    // The last resend goes out before the slot gives up.
    if (slot->retry_cnt >= slot->retry_cnt_max && slot->queued > 0) return;
    ++slot->retry_cnt;
    if (slot->retry_cnt <= slot->retry_cnt_max) {
      uint8_t* copy = copy_frame(slot->retry_data.data, slot->retry_data.len);
      if (!copy) {
        --slot->retry_cnt;
        return;
      }
      resend.send_cnt = static_cast<uint16_t>(slot->retry_cnt + 1);
      resend.token = slot->token;
      resend.slot = static_cast<uint32_t>(slot - task().slots) + 1;
      resend.arming = slot->arming;
      ++slot->queued;
      resend.data = slot->retry_data;
      resend.data.data = copy;
    } else {
      ECMGR_LOGW("The number of sending attempts exceeded the retry maximum: %d", slot->retry_cnt_max);
      xrv_pal_timer_stop(slot->timer);
      ecmgr::data_claim_locked(slot->entry);
      ecmgr::data_remove_locked(slot->entry, true, &failed_token);
      clear_slot(*slot);
      give_up = true;
    }
  }
  if (give_up) {
    xrv_ulvex_ecmgr_msg_record_fail(failed_token);
    return;
  }
  if (xrv_ulvex_ecmgr_send_to_ec(&resend) != 0) {
    free_frame(resend.data.data);
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    ECMGR_LOGE("retry send to ec failed, retry_cnt: %d", slot->retry_cnt);
    if (slot->arming == resend.arming && slot->queued > 0) --slot->queued;
    // A failed post does not use up an attempt.
    if (slot->entry && slot->arming == resend.arming && slot->retry_cnt < slot->retry_cnt_max) --slot->retry_cnt;
  }
}

extern "C" int32_t xrv_ulvex_ecmgr_retry_data_clear(const ecmgr_send_data* frame) {
  if (!frame) return -1;
  std::lock_guard<std::mutex> g(ecmgr::pending_lock());
  // The slot of that very entry first; a descriptor of the caller's own by its bytes.
  RetrySlot* slot = nullptr;
  for (RetrySlot& s : task().slots) {
    if (s.retry_data.data && s.entry == frame) slot = &s;
  }
  for (RetrySlot& s : task().slots) {
    if (slot || !frame->data) break;
    if (!s.retry_data.data || s.retry_data.len != frame->len) continue;
    if (std::memcmp(s.retry_data.data, frame->data, frame->len) == 0) slot = &s;
  }
  if (!slot) {
    ECMGR_LOGE("can not clear retry data!");
    return -1;
  }
  if (!xrv_pal_timer_isRunning(slot->timer)) {
    ECMGR_LOGW("%s timer is not running.", slot->name);
    return -1;
  }
  int rc = xrv_pal_timer_stop(slot->timer);
  ECMGR_LOGD("%s timer stop %s.", slot->name, rc == 0 ? "success" : "failed");
  if (rc != 0) return rc;
  clear_slot(*slot);
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_send_task_init(void) {
  SendTask& t = task();
  // A queue an earlier teardown kept is used again: a late callback's post
  // lands in it.
  if (t.mq) {
    ECMGR_LOGI("%s kept by the last teardown is used again", ECMGR_SEND_QUEUE);
  } else {
    int rc = xrv_pal_mq_create(ECMGR_SEND_QUEUE_LEN, sizeof(ecmgr_send_msg), ECMGR_SEND_QUEUE, &t.mq);
    if (rc != 0) {
      ECMGR_LOGE("ecmgr_mq create failed, ret: %d", rc);
      t.mq = nullptr;
      return rc;
    }
  }
  int rc = 0;
  xrv_pal_thread_attr attr = {ECMGR_THREAD_PRIORITY, ECMGR_THREAD_STACK};
  t.ending.clear();
  t.end.started();
  rc = xrv_pal_thread_create(&t.thread, ECMGR_SEND_THREAD, &attr, send_task_process, nullptr);
  if (rc != 0) {
    ECMGR_LOGE("%s task create failed, casue: %d", ECMGR_SEND_THREAD, rc);
    t.end.ended();
    if (!t.keep_queue.load()) {
      xrv_pal_mq_delete(&t.mq);
      t.mq = nullptr;
    }
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  // The retry timers exist once the link's start returns.
  t.end.wait_ready(10000);
  return 0;
}

// Ends the send thread by a stop message behind everything queued, then takes
// down its timers and the queue; frames still queued or parked are released and
// their sends fail.
extern "C" void xrv_ulvex_ecmgr_send_task_delete(void) {
  SendTask& t = task();
  t.ending.raise();
  if (t.mq) {
    ecmgr_send_msg stop;
    std::memset(&stop, 0, sizeof stop);
    uint32_t no_wait = 0;
    if (xrv_pal_mq_put(t.mq, &stop, sizeof stop, &no_wait) != 0) xrv_pal_mq_put(t.mq, &stop, sizeof stop, nullptr);
  }
  bool ended = t.end.wait_end(10000);
  if (ended) {
    ECMGR_LOGI("%s task delete success", ECMGR_SEND_THREAD);
  } else {
    ECMGR_LOGI("%s task delete failed, casue: %d", ECMGR_SEND_THREAD, -1);
  }
  if (ended) ecmgr::free_thread_handle(&t.thread);
  // The queue is kept when a timer callback may still post to it.
  const bool timers_gone = send_timer_deinit();
  const bool keep = t.keep_queue.exchange(false) || !timers_gone || !ended;
  std::deque<ecmgr_send_msg> left;
  {
    std::lock_guard<std::mutex> g(t.parked_lock);
    left.swap(t.parked);
  }
  if (t.mq) {
    for (;;) {
      ecmgr_send_msg m;
      uint32_t size = sizeof m;
      uint32_t no_wait = 0;
      if (xrv_pal_mq_get(t.mq, &m, &size, &no_wait) != 0) break;
      if (!is_stop(m)) left.push_back(m);
    }
    xrv_ulvex_queue_reader_clear(t.mq);
    if (keep) {
      ECMGR_LOGE("%s kept: a callback of the link's timers may still post to it", ECMGR_SEND_QUEUE);
    } else {
      xrv_pal_mq_delete(&t.mq);
      t.mq = nullptr;
    }
  }
  for (ecmgr_send_msg& m : left) {
    free_frame(m.data.data);
    if (m.send_cnt == 1) xrv_ulvex_ecmgr_msg_record_fail(m.token);
  }
}
