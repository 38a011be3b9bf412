// The logging service: start-up, "logging_queue" and "logging_th", the gates of
// its dispatcher and the two log timers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "diagnostics_recovery.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"
#include "xrv_ulvex_queue_post.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_wakelock.h"

// Statically initialised, so that the IPC thread may take it before start-up.
pthread_mutex_t logging_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

namespace {

// The queue, the timers and the configuration in it are shared between threads and reached under
// LoggingLock. A null queue or timer means not made yet, which is what the start-up steps test
// before they create one.
logging_context g_logging_ctx;  // zero at process start

// Set once, at the entry of "logging_th", so that a post made from a handler can be told from one
// made by another thread.
thread_local bool t_on_logging_thread = false;
std::atomic<bool> g_thread_started{false};
// "logging_th" runs for the life of the process: its handle is kept, not lost.
std::atomic<xrv_pal_thread_t*> g_thread{nullptr};
// Length of a minute for the log timers; a smaller value shortens both periods alike.
std::atomic<uint32_t> g_minute_ms{60000};

// NV item 114: service mode, diagnosis mode, access lock.
constexpr uint32_t kSerModeSize = 3;
constexpr uint32_t kServiceModeIot = 2;

// Reads NV item 114 into out (zeroed first). 0, or -1 after the log line.
int read_ser_mode(uint8_t out[kSerModeSize]) {
  std::memset(out, 0, kSerModeSize);
  if (xrv_record::read(xrv_nv_records::kServiceMode, out, kSerModeSize) != 0) {
    // Zeroed again, so that after a failed read the caller gets zeros whatever the read left
    // behind: no IoT service mode and a closed diagnosis mode.
    std::memset(out, 0, kSerModeSize);
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NV_114_129, LOGGING_TAG, "read service control nvm fail");
    return -1;
  }
  return 0;
}

// ---- Dispatcher ----

struct gate_input {
  uint8_t service_mode;
  bool diag_open;
};

// GATE_PASS goes on to the next gate, GATE_DROP discards the message, and GATE_HANDLE_NOW skips
// the gates still to come and runs the handler.
enum gate_verdict { GATE_PASS, GATE_DROP, GATE_HANDLE_NOW };

using gate_fn = gate_verdict (*)(const logging_msg&, const gate_input&);

// Messages up to id 10 (saves and uploads) need the diagnosis mode.
gate_verdict diagnosis_gate(const logging_msg& m, const gate_input& in) {
  if (!in.diag_open && m.msg_id <= 10) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_DIAG_CLOSED, LOGGING_TAG, "diag closed, this message is not processed");
    return GATE_DROP;
  }
  return GATE_PASS;
}

// Recovery events act only in the IoT service mode.
gate_verdict service_mode_gate(const logging_msg& m, const gate_input& in) {
  if (in.service_mode != kServiceModeIot &&
      (m.msg_id == LOGGING_MSG_ABNORMAL_EVENT || m.msg_id == LOGGING_MSG_CONNECT_SUCCESS)) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_DIAG_CLOSED, LOGGING_TAG,
                 "Isn't IoT service mode, this message is not processed");
    return GATE_DROP;
  }
  return GATE_PASS;
}

// The device manager's own errors are recovered in any working mode.
gate_verdict device_manager_gate(const logging_msg& m, const gate_input& in) {
  // Must stand before working_mode_gate. Code 2250, for instance, is handled from here in any
  // working mode, while the next gate would drop it outside the IoT working mode because it is not
  // among kStartupErrors.
  if (in.service_mode == kServiceModeIot && m.msg_id == LOGGING_MSG_ABNORMAL_EVENT && m.code >= 2200 &&
      m.code <= 2299) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, LOGGING_TAG, "Recover device manager");
    return GATE_HANDLE_NOW;
  }
  return GATE_PASS;
}

// Start-up failures of the managers, recovered outside the IoT working mode too.
constexpr uint32_t kStartupErrors[] = {2009, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2705, 2902};

// The working mode is asked for abnormal events only; other messages pass without a call to the
// device manager.
gate_verdict working_mode_gate(const logging_msg& m, const gate_input&) {
  if (m.msg_id != LOGGING_MSG_ABNORMAL_EVENT || xrv_ulvex_diagnostics_working_mode() == DIAG_WORKING_MODE_IOT) {
    return GATE_PASS;
  }
  // An exact match, not a range: outside the IoT working mode 2705 passes and 2706 is dropped.
  if (std::find(std::begin(kStartupErrors), std::end(kStartupErrors), m.code) != std::end(kStartupErrors)) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_DIAG_CLOSED, LOGGING_TAG,
                 "Isn't IoT working mode, but init failed need to recovery");
    return GATE_PASS;
  }
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_DIAG_CLOSED, LOGGING_TAG,
               "Isn't IoT working mode, other Error id failed need not to recovery");
  return GATE_DROP;
}

// The gates, in the order they apply.
const gate_fn kGates[] = {diagnosis_gate, service_mode_gate, device_manager_gate, working_mode_gate};

struct handler_row {
  uint32_t msg_id;
  void (*run)(uint32_t code);
};

// The lambdas give the handlers one signature. Two rows use the number sent with the message: the
// abnormal event as its error code, the log test as its count of lines.
const handler_row kHandlers[] = {
    {LOGGING_MSG_FULL_SAVE, [](uint32_t) { xrv_ulvex_logging_full_save_event_process(); }},
    {LOGGING_MSG_SIGNAL_SAVE, [](uint32_t) { xrv_ulvex_logging_signal_save_event_process(); }},
    {LOGGING_MSG_FULL_UPLOAD, [](uint32_t) { xrv_ulvex_logging_full_upload_event_process(); }},
    {LOGGING_MSG_DISABLE_UPLOAD, [](uint32_t) { xrv_ulvex_logging_disable_upload_event_process(); }},
    {LOGGING_MSG_SIGNAL_UPLOAD, [](uint32_t) { xrv_ulvex_logging_signal_upload_event_process(); }},
    {LOGGING_MSG_ABNORMAL_EVENT, [](uint32_t code) { xrv_ulvex_recovery_abnormal_recovery_event_process(code); }},
    {LOGGING_MSG_CONNECT_SUCCESS, [](uint32_t) { xrv_ulvex_recovery_connect_success_event_process(); }},
    {LOGGING_MSG_CRITICAL_LOG_TEST, [](uint32_t n) { xrv_uvlex_send_critical_log_to_logmgr_test(n); }},
    {LOGGING_MSG_CLEAR_CONFIG, [](uint32_t) { xrv_ulvex_recovery_clear_config(); }},
};

void run_handler(const logging_msg& m) {
  XRV_LOGD(LOGGING_TAG, "event id: %u, message: %u", (unsigned)m.msg_id, (unsigned)m.code);
  for (const handler_row& row : kHandlers) {
    if (row.msg_id == m.msg_id) {
      row.run(m.code);
      return;
    }
  }
  XRV_LOGD(LOGGING_TAG, "Unknow message id");
}

// ---- Timers ----

xrv_pal_timer_t* save_timer() {
  LoggingLock lock;
  return g_logging_ctx.save_timer;
}

xrv_pal_timer_t* upload_timer() {
  LoggingLock lock;
  return g_logging_ctx.upload_timer;
}

uint32_t save_period() {
  LoggingLock lock;
  return g_logging_ctx.config.save_log_timer;
}

uint32_t upload_period() {
  LoggingLock lock;
  return g_logging_ctx.config.update_log_timer;
}

// One expiry arms the next: the timers are never periodic.
void arm_once(xrv_pal_timer_t* timer, uint32_t minutes) {
  // A timer whose creation failed stays null, and start-up goes on without it. Stopping before
  // starting makes the full period count from now, even if the timer was still running.
  if (!timer) return;
  xrv_pal_timer_stop(timer);
  xrv_pal_timer_start(timer, xrv_ulvex_diagnostics_minutes_to_ms(minutes), 0);
}

// A service mode that cannot be read counts as closed too. In both cases the timer is left as it
// is, neither stopped nor restarted.
int32_t restart_if_diagnosis_open(xrv_pal_timer_t* timer, uint32_t minutes) {
  if (xrv_ulvex_logging_read_DIAG_status() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_DIAG_CLOSED, LOGGING_TAG, "diag func is closed");
    return LOGGING_ERR_DIAG_CLOSED;
  }
  arm_once(timer, minutes);
  return 0;
}

int create_timer(xrv_pal_timer_cb_t cb, char* name, const char* text, xrv_pal_timer_t** slot) {
  {
    LoggingLock lock;
    if (*slot) return 0;  // made by an earlier start
    // strncpy adds no terminator to a text of 19 characters or more; the byte after them has to be
    // zero still from process start.
    std::strncpy(name, text, 19);
  }
  xrv_pal_timer_t* t = nullptr;
  int rc = xrv_pal_timer_create(cb, nullptr, text, &t);
  if (rc != 0) return rc;
  // The slot is filled only after a successful creation, so a failed one leaves it null and a
  // later start tries again.
  LoggingLock lock;
  *slot = t;
  return 0;
}

// ---- Start-up ----

}  // namespace

// Test, creation and store happen under one lock, so two callers cannot make two queues; a
// repeated start keeps the first.
extern "C" int32_t xrv_ulvex_logging_queue_init(void) {
  LoggingLock lock;
  if (g_logging_ctx.queue) return 0;
  std::strncpy(g_logging_ctx.queue_name, LOGGING_QUEUE_NAME, sizeof g_logging_ctx.queue_name - 1);
  xrv_pal_mq_t* q = nullptr;
  if (xrv_pal_mq_create(LOGGING_QUEUE_DEPTH, sizeof(logging_msg), g_logging_ctx.queue_name, &q) != 0) return -1;
  g_logging_ctx.queue = q;
  return 0;
}

namespace {

// Needs the queue to exist, since the thread fetches its pointer once at entry. If creation fails
// the flag stays false and a later start may try again.
int32_t logging_thread_start(void) {
  if (g_thread_started.load()) return 0;
  xrv_pal_thread_attr attr{LOGGING_THREAD_PRIORITY, LOGGING_THREAD_STACK};
  xrv_pal_thread_t* thread = nullptr;
  if (xrv_pal_thread_create(&thread, LOGGING_THREAD_NAME, &attr, xrv_ulvex_diagnostics_thread_entry, nullptr) != 0) {
    return -1;
  }
  g_thread.store(thread);
  g_thread_started.store(true);
  return 0;
}

struct init_step {
  const char* failure;  // logged as an error with code -1
  int32_t (*run)(void);
  bool ends_start_up;  // false: a failure is only logged
};

// The order matters: the NV records are created or mended before the configuration is loaded from
// them, the timers take their periods from that configuration, and the queue precedes the thread
// that reads it. The timer step may fail without ending start-up because it also reports a closed
// diagnosis mode, in which recovery is still wanted.
const init_step kInitSteps[] = {
    {"neighbour table incomplete", xrv_ulvex_diagnostics_neighbours_complete, true},
    {"logging config nv init fail", xrv_ulvex_logging_nvram_init, true},
    {"logging config init fail", xrv_ulvex_logging_config_init, true},
    {"logging timer init fail", xrv_ulvex_logging_timer_init, false},
    {"recovery init fail", xrv_ulvex_recovery_config_init, true},
    {"queue creat fail", xrv_ulvex_logging_queue_init, true},
    {"mempool init fail", xrv_ulvex_logging_mempool_init, true},
    {"logging thread create fail", logging_thread_start, true},
};

}  // namespace

// Hands out the live context, not a copy: the caller takes LoggingLock around its use of the
// shared fields.
extern "C" logging_context* xrv_ulvex_logging_get_ctx(void) { return &g_logging_ctx; }

extern "C" void xrv_ulvex_diagnostics_set_minute_ms(uint32_t ms) { g_minute_ms.store(ms ? ms : 1); }

// The product is formed in 64 bits and held at UINT32_MAX instead of wrapping to a short period.
// With the usual 60000 ms, 1440 minutes give 86400000 ms.
extern "C" uint32_t xrv_ulvex_diagnostics_minutes_to_ms(uint64_t minutes) {
  const uint64_t capped = std::min<uint64_t>(minutes, LOGGING_PERIOD_MAX_MINUTES);
  const uint64_t ms = capped * g_minute_ms.load();
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Steps already done are not undone on a failure. A second call runs them all again; the queue,
// the timers and the thread made earlier are kept, while the configuration is loaded afresh.
extern "C" int32_t xrv_ulvex_diagnostics_manage_init(void) {
  for (const init_step& step : kInitSteps) {
    if (step.run() == 0) continue;
    if (!step.ends_start_up) {
      XRV_LOGE(LOGGING_TAG, "%s", step.failure);
      continue;
    }
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "%s", step.failure);
    return -1;
  }
  return 0;
}

// A result of 0 means queued, not handled: the gates may still drop the message later. The put
// happens after the lock is released, so waiting for room does not by itself keep other threads
// from the context.
extern "C" int32_t xrv_uvlex_send_msg_to_logmgr_queue(uint32_t msg_id, uint32_t code) {
  XRV_LOGI(LOGGING_TAG, "send msg to logging queue");
  XRV_LOGI(LOGGING_TAG, "receive msg id: %u, error code: %u", (unsigned)msg_id, (unsigned)code);
  xrv_pal_mq_t* queue = nullptr;
  {
    LoggingLock lock;
    queue = g_logging_ctx.queue;
  }
  const logging_msg msg{msg_id, code};
  // "logging_th" never waits for room in its own queue: it would wait for itself.
  const uint32_t no_wait = 0;
  const int rc = !queue                ? 7
                 : t_on_logging_thread ? xrv_pal_mq_put(queue, &msg, sizeof msg, &no_wait)
                                       : xrv_ulvex_queue_put(queue, &msg, sizeof msg, msg_id, "the logging request");
  if (rc != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "queue msg send os failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_uvlex_send_req_to_logging(uint32_t msg_id, uint32_t code) {
  XRV_LOGE(LOGGING_TAG, "into send req to logging");
  if (xrv_uvlex_send_msg_to_logmgr_queue(msg_id, code) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "send req to logging failed");
    return -1;
  }
  return 0;
}

// Returns 0 for an open diagnosis mode, and -1 for a closed or unreadable one; it is not a truth
// value.
extern "C" int32_t xrv_ulvex_logging_read_DIAG_status(void) {
  uint8_t ser[kSerModeSize];
  if (read_ser_mode(ser) != 0) return -1;
  return ser[1] != 0 ? 0 : -1;
}

extern "C" int32_t xrv_ulvex_logging_update_log_timer_switch(void) {
  return restart_if_diagnosis_open(upload_timer(), upload_period());
}

extern "C" int32_t xrv_ulvex_logging_save_log_timer_switch(void) {
  return restart_if_diagnosis_open(save_timer(), save_period());
}

// With the diagnosis mode closed both timers are created but not armed; the two switch functions
// above can arm them later. A failed creation is only logged, and the other timer still runs.
extern "C" int32_t xrv_ulvex_logging_timer_init(void) {
  if (create_timer(xrv_ulvex_logging_save_log_timer_cb, g_logging_ctx.save_timer_name, LOGGING_SAVE_TIMER_NAME,
                   &g_logging_ctx.save_timer) != 0) {
    XRV_LOGE(LOGGING_TAG, "logging save timer init fail");
  }
  if (create_timer(xrv_ulvex_logging_upload_log_timer_cb, g_logging_ctx.upload_timer_name, LOGGING_UPLOAD_TIMER_NAME,
                   &g_logging_ctx.upload_timer) != 0) {
    XRV_LOGE(LOGGING_TAG, "logging upload timer init fail");
  }
  if (xrv_ulvex_logging_read_DIAG_status() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_DIAG_CLOSED, LOGGING_TAG, "diag func is closed");
    return LOGGING_ERR_DIAG_CLOSED;
  }
  arm_once(save_timer(), save_period());
  arm_once(upload_timer(), upload_period());
  return 0;
}

// Armed again before posting, so a failed post loses one save and not the cycle. The period is
// read anew at each expiry, and the save itself is left to "logging_th".
extern "C" void xrv_ulvex_logging_save_log_timer_cb(void*) {
  arm_once(save_timer(), save_period());
  xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_SIGNAL_SAVE, 0);
}

extern "C" void xrv_ulvex_logging_upload_log_timer_cb(void*) {
  arm_once(upload_timer(), upload_period());
  xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_SIGNAL_UPLOAD, 0);
}

extern "C" void xrv_ulvex_logging_unsolmsghandle(const logging_msg* msg) {
  if (!msg) {
    XRV_LOGE(LOGGING_TAG, "fatal error for msg is NULL");
    return;
  }
  // Read from NV for each message, so a changed mode counts from the next message on. After a
  // failed read, ids up to 10 and the recovery events are dropped, and other messages still reach
  // their handler.
  uint8_t ser[kSerModeSize];
  const bool read_ok = read_ser_mode(ser) == 0;
  const gate_input in{ser[0], read_ok && ser[1] != 0};
  for (gate_fn gate : kGates) {
    const gate_verdict v = gate(*msg, in);
    if (v == GATE_DROP) return;
    if (v == GATE_HANDLE_NOW) break;
  }
  run_handler(*msg);
}

extern "C" void xrv_ulvex_diagnostics_thread_entry(void*) {
  t_on_logging_thread = true;
  // The module's IMEI for every line, read once here: the start-up thread does
  // not wait on the modem for it.
  if (xrv_ulvex_logging_identity_init() != 0) XRV_LOGE(LOGGING_TAG, "get module imei fail");
  xrv_pal_mq_t* queue = nullptr;
  {
    LoggingLock lock;
    queue = g_logging_ctx.queue;
  }
  xrv_ulvex_queue_reader_set(queue);
  // A queue that fails keeps failing: pause, longer each time, instead of
  // spinning. The line goes to the log directly, never through this queue.
  XrvReadBackoff backoff;
  for (;;) {
    logging_msg msg{};
    // Reset for each read, because the call takes the size by pointer and may change it.
    uint32_t size = sizeof msg;
    if (xrv_pal_mq_get(queue, &msg, &size, nullptr) != 0) {
      const uint32_t pause = backoff.failed();
      XRV_LOGE(LOGGING_TAG, "get queue message failed, next read in %u ms", static_cast<unsigned>(pause));
      xrv_pal_thread_msleep(pause);
      continue;
    }
    backoff.served();
    // Held only while a message is handled, not while the thread waits for one or pauses after a
    // failed read.
    xrv_pal_acquire_wake_lock(LOGGING_WAKE_LOCK);
    xrv_ulvex_logging_unsolmsghandle(&msg);
    xrv_pal_release_wake_lock(LOGGING_WAKE_LOCK);
  }
}
