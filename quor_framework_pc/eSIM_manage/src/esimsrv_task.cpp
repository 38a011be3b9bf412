// The service's start-up, its thread "esim_mgr" with the queue "esimsrv_mq",
// the dispatch of the four messages, and bootstrap's setter.
#include "esimsrv_task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "esimsrv_internal.h"
#include "esimsrv_links.h"
#include "esimsrv_nvram.h"
#include "korlpa.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_queue_post.h"

namespace {

// Set on the service thread, so that its posts to its own queue never wait.
thread_local bool t_service_thread = false;

// The PC teardown's handshake with the thread (the module never ends it).
struct ThreadControl {
  std::mutex lock;
  std::condition_variable ended;
  bool running = false;
  XrvStopSignal stop;
  // Timer callbacks under way, and whether the teardown turns new ones away:
  // the timer's expiry thread may still be posting when the timer is deleted.
  int timer_callbacks = 0;
  bool timer_closed = false;
};

ThreadControl& control() {
  static ThreadControl* c = new ThreadControl;
  return *c;
}

uint32_t get_failure_pause_ms() {
  esimsrv_settings s;
  xrv_ulvex_esimsrv_settings_get(&s);
  return s.get_failure_pause_ms;
}

// ---- start-up steps ----

int32_t step_nv() { return xrv_ulvex_esimsrv_nvram_init(); }
int32_t step_cert() { return xrv_ulvex_esimsrv_cacert_init(); }
int32_t step_url() { return xrv_ulvex_esimsrv_url_init(); }

int32_t step_queue() {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  return xrv_pal_mq_create(ESIMSRV_QUEUE_DEPTH, sizeof(esimsrv_msg), c->queue_name, &c->queue);
}

int32_t step_links() { return xrv_ulvex_links_complete(ESIMSRV_TAG, "esimsrv_links", esimsrv_links_get()); }

int32_t step_thread() {
  xrv_pal_thread_t* thread = nullptr;
  xrv_pal_thread_attr attr = {0, ESIMSRV_THREAD_STACK};
  {
    std::lock_guard<std::mutex> g(control().lock);
    control().stop.clear();
    control().running = true;
  }
  int32_t rc = xrv_pal_thread_create(&thread, ESIMSRV_THREAD_NAME, &attr, xrv_ulvex_esimsrv_thread_callback, nullptr);
  if (rc != 0) {
    std::lock_guard<std::mutex> g(control().lock);
    control().running = false;
    return rc;
  }
  // The thread runs detached; its handle is of no further use.
  xrv_pal_free(thread->thread_id);
  xrv_pal_free(thread);
  return 0;
}

int32_t step_ready() {
  xrv_ulvex_esimsrv_state_set(ESIMSRV_STATE_READY);
  return 0;
}

// The library's outcome does not stop the start-up.
int32_t step_lpa() {
  xrv_ulvex_esimsrv_lpa_Initialize();
  lpaCoreSetLogLevelString("DEB");
  xrv_ulvex_esim_lpa_set_deviceinfo();
  return 0;
}

int32_t step_timer() {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  return xrv_pal_timer_create(xrv_ulvex_esimsrv_timer_callback, nullptr, c->timer_name, &c->timer);
}

struct StartupStep {
  int32_t (*run)();
  const char* failure;  // null: the step cannot fail
};

const StartupStep kStartup[] = {
    {step_links, "neighbour table incomplete"},
    {step_nv, "esim nv init fail"},
    {step_cert, "cert init fail"},
    {step_url, "url init fail"},
    {step_queue, "create esim_queue fail"},
    {step_thread, "create esim_thread fail"},
    {step_ready, nullptr},
    {step_lpa, nullptr},
    {step_timer, "create esim_timer fail"},
};

// ---- dispatch ----

void handle_next_oper() {
  ESIM_LOGD("enter next action msg");
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  esimsrv_oper_args a;
  std::memset(&a, 0, sizeof a);
  {
    // Taken and cleared in one step: a second message 2 without a new
    // operation finds none and replays nothing.
    EsimLockGuard g(c->oper_lock);
    a.oper = c->next_oper;
    std::memcpy(a.activation_code, c->activation_code, sizeof a.activation_code);
    std::memcpy(a.iccid, c->oper_iccid, sizeof a.iccid);
    std::memcpy(a.token, c->pending_token, sizeof a.token);
    c->next_oper = ESIMSRV_OPER_NONE;
  }
  xrv_ulvex_esimsrv_next_oper_process(a.oper, &a);
  std::memset(a.token, 0, sizeof a.token);
}

}  // namespace

extern "C" {

int32_t xrv_ulvex_esimsrv_init(void) {
  ESIM_LOGD("entering esimsrv init");
  for (const auto& step : kStartup) {
    if (step.run() != 0 && step.failure) {
      ESIM_LOGE(ESIMSRV_ERR_START, "%s", step.failure);
      return -1;
    }
  }
  return 0;
}

void xrv_ulvex_esimsrv_thread_callback(void*) {
  t_service_thread = true;
  ESIM_LOGD("entering thread_callback~~~~~");
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  xrv_ulvex_queue_reader_set(c->queue);
  // A queue that fails keeps failing: pause, longer each time, instead of spinning.
  XrvReadBackoff backoff(get_failure_pause_ms());
  for (;;) {
    esimsrv_msg msg;
    std::memset(&msg, 0, sizeof msg);
    uint32_t len = sizeof msg;
    const int rc = xrv_pal_mq_get(c->queue, &msg, &len, nullptr);
    if (control().stop.raised()) break;
    if (rc != 0) {
      const uint32_t pause = backoff.failed();
      ESIM_LOGE(-1, "get msg from esimsrv mq failed: %d, next read in %u ms", rc, static_cast<unsigned>(pause));
      xrv_pal_pause_unless(pause, control().stop);
      continue;
    }
    backoff.served();
    ESIM_LOGD("get msg from esimsrv mq success, msg id:%u", msg.msg_id);
    xrv_pal_acquire_wake_lock(ESIMSRV_WAKE_LOCK);
    xrv_ulvex_esimsrv_thread_process(&msg);
    xrv_pal_release_wake_lock(ESIMSRV_WAKE_LOCK);
  }
  std::lock_guard<std::mutex> g(control().lock);
  control().running = false;
  control().ended.notify_all();
}

void xrv_ulvex_esimsrv_thread_process(esimsrv_msg* message) {
  if (!message) return;
  switch (message->msg_id) {
    case ESIMSRV_MSG_DATACALL_UP:
      ESIM_LOGD("enter queue of notify msg");
      esimsrv_handle_datacall_up();
      break;
    case ESIMSRV_MSG_QUERY_STATUS:
      ESIM_LOGD("enter query status msg");
      esimsrv_handle_query();
      break;
    case ESIMSRV_MSG_NEXT_OPER:
      handle_next_oper();
      break;
    case ESIMSRV_MSG_PROFILE_CHECK_CTRL:
      ESIM_LOGD("enter profile check ctrl status msg");
      esimsrv_handle_profile_check(static_cast<const uint32_t*>(message->data));
      xrv_pal_free(message->data);
      message->data = nullptr;
      break;
    default:
      break;
  }
}

namespace {

int32_t store_bs_settings(const char* static_token, const char* url, uint32_t oem_type) {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  EsimLockGuard g(c->settings_lock);
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "enter function of setting info by bs");
  if (!static_token || !url) {
    ESIM_LOGE(-1, "static_token or url is null!");
    return -1;
  }
  if (!*url || !*static_token || (oem_type != 1 && oem_type != 2)) {
    ESIM_LOGE(-1, "url lenth is 0, not need to save bs info");
    return -1;
  }
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "url: %s, oem_type: %u", url, oem_type);
  // The new settings are made beside the ones in use and taken only once their
  // records hold: a URL or token the records refuse (longer than its field, a
  // control character) is neither cut nor used, and the old ones stay.
  NVM_esimsrv_url new_url = c->url;
  ulvex_esimsrv_query_nvram new_query = c->query;
  const bool url_changed = std::strncmp(url, c->url.query_url, sizeof c->url.query_url) != 0;
  if (url_changed) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "url not equal, need use static token to query");
    const uint32_t zero = 0;
    std::memcpy(reinterpret_cast<char*>(&new_query) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag), &zero,
                sizeof zero);
  }
  std::memcpy(reinterpret_cast<char*>(&new_url) + offsetof(NVM_esimsrv_url, oem_type), &oem_type, sizeof oem_type);
  const bool url_fits = std::strlen(url) < sizeof new_url.query_url;
  const bool token_fits = std::strlen(static_token) < sizeof new_query.static_token;
  if (url_fits) xrv_ulvex_copy_text(new_url.query_url, sizeof new_url.query_url, url);
  if (token_fits) xrv_ulvex_copy_text(new_query.static_token, sizeof new_query.static_token, static_token);
  xrv_record::Refusal why;
  if (!url_fits || !token_fits || !xrv_record::check(esimsrv_query_record(), &new_query, sizeof new_query, &why) ||
      !xrv_record::check(esimsrv_url_record(), &new_url, sizeof new_url, &why)) {
    ESIM_LOGE(-1, "bootstrap's status service settings refused: %s",
              url_fits && token_fits ? why.reason
              : url_fits             ? "static token too long"
                                     : "url too long");
    explicit_bzero(&new_query, sizeof new_query);
    return -1;
  }
  const bool token_changed = std::strncmp(new_query.static_token, c->query.static_token, sizeof c->query.static_token);
  // The token mode a new URL clears serves from now on, stored with the next
  // write of the record.
  c->query = new_query;
  explicit_bzero(&new_query, sizeof new_query);
  if (token_changed && xrv_ulvex_esimsrv_nvram_write(&c->query, ESIMSRV_NV_QUERY) != 0) {
    ESIM_LOGE(-1, "write nv fail");
    return -1;
  }
  c->url = new_url;
  if (xrv_ulvex_esimsrv_set_query_url(&c->url) != 0) {
    ESIM_LOGE(-1, "set query url info fail");
    return -1;
  }
  return 0;
}

}  // namespace

int32_t xrv_ulvex_esimsrv_set_info_by_bs(const char* static_token, const char* url, uint32_t oem_type) {
  const int32_t rc = store_bs_settings(static_token, url, oem_type);
  // The bootstrap has answered for this data call, whatever its settings hold: a
  // query that waited for them goes now (posted outside the settings lock).
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  c->bs_settings_seen.store(true);
  if (c->query_waits_for_bs.exchange(false)) {
    ESIM_LOGD("bootstrap settings here, the waiting status query goes");
    esimsrv_post(ESIMSRV_MSG_DATACALL_UP, nullptr);
  }
  return rc;
}

}  // extern "C"

int32_t esimsrv_post(uint32_t msg_id, void* data) {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  esimsrv_msg msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_id = msg_id;
  msg.data = data;
  // The service thread alone empties the queue: it never waits on it.
  const uint32_t no_wait = 0;
  if (!c->queue ||
      (t_service_thread ? xrv_pal_mq_put(c->queue, &msg, sizeof msg, &no_wait)
                        : xrv_ulvex_queue_put(c->queue, &msg, sizeof msg, msg_id, "the eSIM request")) != 0) {
    ESIM_LOGE(-1, "put msg to esimsrv mq fial");
    return -1;
  }
  return 0;
}

bool esimsrv_timer_callback_enter(void) {
  std::lock_guard<std::mutex> g(control().lock);
  if (control().timer_closed) return false;
  ++control().timer_callbacks;
  return true;
}

void esimsrv_timer_callback_leave(void) {
  std::lock_guard<std::mutex> g(control().lock);
  --control().timer_callbacks;
  control().ended.notify_all();
}

// ---- PC teardown ----

void esimsrv_host_stop_thread(void) {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  bool running;
  {
    std::lock_guard<std::mutex> g(control().lock);
    running = control().running;
  }
  if (running) {
    control().stop.raise();
    esimsrv_msg wake;
    std::memset(&wake, 0, sizeof wake);
    wake.msg_id = 255;
    const uint32_t no_wait = 0;
    xrv_pal_mq_put(c->queue, &wake, sizeof wake, &no_wait);
    std::unique_lock<std::mutex> g(control().lock);
    // A full queue took no wake-up: the thread still sees the stop after the
    // message it handles; the queue's deletion below ends a waiting get.
    if (!control().ended.wait_for(g, std::chrono::seconds(2), [] { return !control().running; })) {
      g.unlock();
      xrv_ulvex_queue_reader_clear(c->queue);
      xrv_pal_mq_delete(&c->queue);
      g.lock();
      control().ended.wait_for(g, std::chrono::seconds(60), [] { return !control().running; });
    }
  }
  if (c->timer) xrv_pal_timer_delete(&c->timer);
  {
    // No timer callback posts to the queue once it is deleted.
    std::unique_lock<std::mutex> g(control().lock);
    control().timer_closed = true;
    control().ended.wait_for(g, std::chrono::seconds(60), [] { return control().timer_callbacks == 0; });
  }
  if (c->queue) {
    // Drain what is left, freeing the period-check values hung on messages.
    esimsrv_msg msg;
    uint32_t len = sizeof msg;
    const uint32_t no_wait = 0;
    while (xrv_pal_mq_get(c->queue, &msg, &len, &no_wait) == 0) {
      if (msg.msg_id == ESIMSRV_MSG_PROFILE_CHECK_CTRL) xrv_pal_free(msg.data);
      len = sizeof msg;
    }
    xrv_ulvex_queue_reader_clear(c->queue);
    xrv_pal_mq_delete(&c->queue);
  }
  control().stop.clear();
  // The next start waits for the bootstrap's settings as a fresh daemon does.
  c->bs_settings_seen.store(false);
  c->query_waits_for_bs.store(false);
  std::lock_guard<std::mutex> g(control().lock);
  control().timer_closed = false;
}
