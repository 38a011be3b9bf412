// The connection manager's task: context, start-up, queue, timers, the manager
// thread and its messages, and the establish, release and redial requests.
#include "connection_manage.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "cntmgr_internal.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_queue_post.h"

namespace {

// state is read through load() without a lock. Its changes, and the writes to the profile and the
// callbacks, happen under g_state_mutex. The queue and timer handles are set in start-up before
// the manager thread exists.
cntmgr_context g_ctx;
std::mutex g_state_mutex;
// Counts the release requests. Each message carries the value of its time, and a dial whose value
// is no longer current is dropped: a connect posted at 4 is ignored once a release has made this
// 5. Start-up does not reset it.
uint32_t g_generation = 0;        // under g_state_mutex
uint32_t g_retry_generation = 0;  // the generation the armed retry timer belongs to; under g_state_mutex
std::atomic<uint32_t> g_retry_period_setting{XRV_ULVEX_CNTMGR_RETRY_PERIOD_MS};

// Indexed by state minus CNTMGR_INITIAL, so the order here must follow the state values without a
// gap.
const char* const kStateNames[] = {"CNTMGR_INITIAL", "CNTMGR_DISCONNECTING", "CNTMGR_DISCONNECTED", "CNTMGR_CONNECTING",
                                   "CNTMGR_CONNECTED"};

// The caller holds g_state_mutex. Handles are only set to null, not destroyed, so this belongs
// before the queue, timers and thread are created.
void reset_context() {
  g_ctx.state = 0;
  std::memset(&g_ctx.profile, 0, sizeof g_ctx.profile);
  std::memset(&g_ctx.conn_info, 0, sizeof g_ctx.conn_info);
  g_ctx.thread = nullptr;
  g_ctx.queue = nullptr;
  g_ctx.retry_timer = nullptr;
  g_ctx.retry_period_ms = 0;
  g_ctx.first_attempt = 0;
  g_ctx.retry_count = 0;
  g_ctx.retry_max = 0;
  g_ctx.traffic_timer = nullptr;
  g_ctx.establish_cb = nullptr;
  g_ctx.release_cb = nullptr;
  g_ctx.deact_ind_cb = nullptr;
}

// Posts one message; the post waits while the queue is full, unless that wait
// would never end. 0 or the post's result.
int post(uint32_t msg_id, uintptr_t param1, uint32_t gen) {
  cntmgr_msg msg{};
  msg.msg_id = msg_id;
  // Carries a pointer as an integer: the heap copy of the request for CONNECT_REQ, the callback
  // for DISCONNECT_REQ, otherwise 0.
  msg.param1 = param1;
  msg.generation = gen;
  return xrv_ulvex_queue_put(g_ctx.queue, &msg, sizeof msg, msg_id, "the connection manager's request");
}

// The wake lock "connection" around one message.
class WakeLock {
 public:
  WakeLock() { xrv_pal_acquire_wake_lock(XRV_ULVEX_CNTMGR_WAKE_LOCK); }
  ~WakeLock() { xrv_pal_release_wake_lock(XRV_ULVEX_CNTMGR_WAKE_LOCK); }
  // A copy would release the wake lock a second time, so copying is ruled out.
  WakeLock(const WakeLock&) = delete;
  WakeLock& operator=(const WakeLock&) = delete;
};

// The request copy comes from xrv_pal_malloc, so it has to go back through xrv_pal_free and not
// through delete.
struct PalFree {
  void operator()(void* p) const { xrv_pal_free(p); }
};

// CONNECT_REQ: take the request's profile and callbacks, then attempt.
void on_connect(const cntmgr_msg& msg) {
  // Ownership passes from the message to this handler here, so every early return below frees the
  // request.
  std::unique_ptr<cntmgr_connection_req, PalFree> req(reinterpret_cast<cntmgr_connection_req*>(msg.param1));
  if (!req) {
    CNTMGR_LOGE("fatal error!, invalid CONNECT_REQ msg->param1 is NULL");
    return;
  }
  bool already_up = false;
  xrv_pal_data_conn_info up_info{};
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    if (msg.generation != g_generation) {
      CNTMGR_LOGI("connect request dropped: a release came after it");
      return;
    }
    // A second dial would lose the call that is up (its record is the only way to
    // release it): the request is answered with that call instead.
    already_up = g_ctx.state.load() == CNTMGR_CONNECTED;
    // Copied under the mutex because the callback runs after it is let go. A callback may call the
    // request functions, which take this same non-recursive mutex and would deadlock. The pointer
    // it gets is to a local and ends with this handler.
    if (already_up) up_info = g_ctx.conn_info;
  }
  if (already_up) {
    CNTMGR_LOGI("data call already up, connect request answered with it");
    if (req->establish_cb) req->establish_cb(1, &up_info);
    return;
  }
  uint32_t retry_max;
  uint32_t retry_period;
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    g_ctx.retry_max = XRV_ULVEX_CNTMGR_RETRY_MAX;
    // Taken from the setting for each request that goes on to dial, so a changed period applies
    // from the next connect request.
    g_ctx.retry_period_ms = g_retry_period_setting.load();
    g_ctx.first_attempt = 1;
    retry_max = g_ctx.retry_max;
    retry_period = g_ctx.retry_period_ms;
  }
  CNTMGR_LOGI("get data call parameter, data dall retry max count is %u, retry period is %u[ms]", retry_max,
              retry_period);
  // Called with the mutex free, because it locks g_state_mutex itself to store the profile.
  xrv_ulvex_connection_manage_get_apn_profile(&req->profile);
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    g_ctx.establish_cb = req->establish_cb;
    g_ctx.deact_ind_cb = req->deact_ind_cb;
    g_ctx.retry_count = 0;
  }
  // The context now holds the profile and both callbacks, so the copy need not live through the
  // attempt.
  req.reset();
  cntmgr::attempt(msg.generation, false);
}

// DISCONNECT_REQ: release the call and tell the requester.
void on_disconnect(const cntmgr_msg& msg) {
  // There is no generation check here, unlike the dialling handlers: a queued disconnect is
  // carried out even if another release has come since.
  auto cb = reinterpret_cast<release_cb>(msg.param1);
  if (!cb) {
    CNTMGR_LOGE("fatal error!, DISCONNECT_REQ msg->param1 is NULL");
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    g_ctx.release_cb = cb;
  }
  if (xrv_ulvex_cntmgr_start_release_connection() == 0) {
    {
      std::lock_guard<std::mutex> g(g_state_mutex);
      // The state is set before the callback runs. If the callback asks for a new connection, that
      // request's CNTMGR_CONNECTING must not be overwritten by this change.
      cntmgr::set_state_locked(CNTMGR_DISCONNECTED, "release done");
    }
    cb(DATA_CALL_DISCONNECTED);
    CNTMGR_LOGI("release connection success, callback DATA_CALL_DISCONNECTED");
  } else {
    cb(DATA_CALL_CONNECTED);
    CNTMGR_LOGI("release connection fail, callback DATA_CALL_CONNECTED");
  }
}

// RECONNECT_REQ: the next attempt of the chain, with what the context keeps.
void on_reconnect(const cntmgr_msg& msg) {
  CNTMGR_LOGI("data call re-connect req");
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    // The timer may have expired just before a release. Its message then carries the older
    // generation and ends here.
    if (msg.generation != g_generation) {
      CNTMGR_LOGI("re-connect dropped: a release came after it");
      return;
    }
    if (g_ctx.state.load() == CNTMGR_CONNECTED) {
      CNTMGR_LOGI("data call already up, re-connect not needed");
      return;
    }
  }
  cntmgr::attempt(msg.generation, true);
}

// CALL_ENDED_EARLY: the network ended the call before it had held; the chain's
// next step, as after a failed attempt, unless a release came after it.
void on_call_ended_early(const cntmgr_msg& msg) {
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    // Both conditions are needed: the generation shows that no release came since, and the state
    // shows that the chain is still trying to connect.
    if (msg.generation != g_generation || g_ctx.state.load() != CNTMGR_CONNECTING) {
      CNTMGR_LOGI("early end of a released call: no retry");
      return;
    }
  }
  cntmgr::retry_or_give_up(msg.generation);
}

struct MessageRow {
  uint32_t id;
  void (*handle)(const cntmgr_msg&);
};
// handle_message searches this table by id, so a new message needs a row here or it is only logged
// as unknown.
const MessageRow kMessageTable[] = {
    {CONNECT_REQ, on_connect},
    {DISCONNECT_REQ, on_disconnect},
    {RECONNECT_REQ, on_reconnect},
    {CALL_ENDED_EARLY, on_call_ended_early},
};

}  // namespace

namespace cntmgr {

std::mutex& state_mutex() { return g_state_mutex; }

// The caller holds g_state_mutex. The exchange returns the old state, so setting the state it
// already has logs nothing.
void set_state_locked(int32_t to, const char* by) {
  int32_t from = g_ctx.state.exchange(to);
  if (from != to) {
    CNTMGR_LOGI("state %s -> %s by %s", xrv_ulvex_cntmgr_state_name(from), xrv_ulvex_cntmgr_state_name(to), by);
  }
}
uint32_t generation_locked() { return g_generation; }
uint32_t retry_period_setting() { return g_retry_period_setting.load(); }

// A failed query is reported as state 0. reg_state may be null when the caller only wants the
// answer.
bool registered(uint32_t* reg_state) {
  uint32_t st = 0;
  if (xrv_pal_get_register_state(&st) != 0) st = 0;
  if (reg_state) *reg_state = st;
  return st == XRV_PAL_REG_STATE_HOME || st == XRV_PAL_REG_STATE_ROAMING;
}

// Runs on the manager thread, one message at a time, so two handlers never overlap. They still
// share the context with requesters and the timer, hence their locking.
void handle_message(const cntmgr_msg& msg) {
  for (const MessageRow& row : kMessageTable) {
    if (row.id == msg.msg_id) {
      row.handle(msg);
      return;
    }
  }
  CNTMGR_LOGW("unknown message id %u ignored", msg.msg_id);
}

// An attempt that cannot run while unregistered counts as a failed one: the
// requester then hears the outcome after the retries, never nothing.
void attempt(uint32_t gen, bool reconnect) {
  uint32_t reg = 0;
  if (!registered(&reg)) {
    CNTMGR_LOGW("register state: %u, can not start data call", reg);
    retry_or_give_up(gen);
    return;
  }
  if (reconnect) {
    std::lock_guard<std::mutex> g(g_state_mutex);
    // Checked again although on_reconnect did so, because the mutex was free during the
    // registration query. A release in that gap has set CNTMGR_DISCONNECTED, which the next line
    // would otherwise turn back into CNTMGR_CONNECTING.
    if (gen != g_generation) return;
    set_state_locked(CNTMGR_CONNECTING, "re-connect");
  }
  establish(gen);
}

// Sends no parameter, so it does not suit CONNECT_REQ or DISCONNECT_REQ, whose handlers refuse a
// zero param1. The caller chooses the generation, so a message can belong to an older chain.
int post_message(uint32_t msg_id, uint32_t gen) {
  if (post(msg_id, 0, gen) != 0) {
    CNTMGR_LOGE("send message %u to connection manage queue failed", msg_id);
    return -1;
  }
  return 0;
}

int arm_retry_locked(uint32_t gen, uint32_t ms) {
  // The caller holds g_state_mutex. The generation is recorded before the timer starts, and the
  // expiry reads it under the same mutex, so it cannot pick up the previous chain's value.
  g_retry_generation = gen;
  return xrv_pal_timer_start(g_ctx.retry_timer, ms, 0);
}

xrv_pal_data_conn_info conn_info_snapshot() {
  std::lock_guard<std::mutex> g(g_state_mutex);
  return g_ctx.conn_info;
}

RetryFigures retry_figures() {
  RetryFigures f;
  bool settled;
  uint64_t held = 0;
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    // A call that has held shows the chain started over, as it is.
    settled = settle_locked(&held);
    // All four figures are copied in one hold of the mutex, so they belong to the same moment.
    f = RetryFigures{g_ctx.retry_count, g_ctx.first_attempt, g_ctx.retry_max, g_ctx.retry_period_ms};
  }
  if (settled) log_held(held);
  return f;
}

}  // namespace cntmgr

extern "C" {

const char* xrv_ulvex_cntmgr_state_name(int32_t state) {
  // The range check keeps the table index within 0 to 4. Other values, including any that a caller
  // makes up, get a fixed text.
  if (state < CNTMGR_INITIAL || state > CNTMGR_CONNECTED) return "CNTMGR_UNKNOWN";
  return kStateNames[state - CNTMGR_INITIAL];
}

// Hands out the live context, not a copy. Fields other than the atomic state need state_mutex()
// when they can change.
cntmgr_context* xrv_ulvex_cntmgr_get_context(void) { return &g_ctx; }

int32_t xrv_ulvex_cntmgr_get_connection_status(void) { return g_ctx.state.load(); }

void xrv_ulvex_cntmgr_set_retry_period_ms(uint32_t ms) {
  // Zero brings back the default period.
  g_retry_period_setting = ms ? ms : XRV_ULVEX_CNTMGR_RETRY_PERIOD_MS;
}

int32_t xrv_ulvex_connection_manage_queue_init(void) {
  g_ctx.queue = nullptr;
  if (xrv_pal_mq_create(XRV_ULVEX_CNTMGR_QUEUE_SIZE, sizeof(cntmgr_msg), XRV_ULVEX_CNTMGR_QUEUE_NAME, &g_ctx.queue) !=
      0) {
    g_ctx.queue = nullptr;
    CNTMGR_LOGE("create queue failed!!!");
    return -1;
  }
  CNTMGR_LOGI("create queue success!");
  return 0;
}

// The timers are only created here. arm_retry_locked starts the retry timer and
// traffic_begin_locked the traffic timer.
int32_t xrv_ulvex_connection_manage_timer_init(void) {
  if (xrv_pal_timer_create(xrv_ulvex_cntmgr_data_call_timer_callback, nullptr, XRV_ULVEX_CNTMGR_RETRY_TIMER_NAME,
                           &g_ctx.retry_timer) != 0) {
    CNTMGR_LOGE("create data_call_timer fail!!!");
    return -1;
  }
  if (xrv_pal_timer_create(xrv_ulvex_cntmgr_traffic_statistic_timer_callback, nullptr,
                           XRV_ULVEX_CNTMGR_TRAFFIC_TIMER_NAME, &g_ctx.traffic_timer) != 0) {
    CNTMGR_LOGE("create traffic_statistic_timer fail!!!");
    return -1;
  }
  CNTMGR_LOGI("create all timer success!");
  return 0;
}

// The order matters: the context is cleared first, then the queue and timers are created, and the
// thread comes last because it reads the queue at once.
int32_t xrv_ulvex_connection_manage_init(void) {
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    reset_context();
  }
  xrv_ulvex_cntmgr_traffic_nv_check();
  if (xrv_ulvex_connection_manage_queue_init() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_CNTMGR_ERR_INIT, CNTMGR_TAG, "[connection_manage]: queue init failed!!!");
    return XRV_ULVEX_CNTMGR_ERR_INIT;
  }
  if (xrv_ulvex_connection_manage_timer_init() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_CNTMGR_ERR_INIT, CNTMGR_TAG, "[connection_manage]: timer init failed!!!");
    return XRV_ULVEX_CNTMGR_ERR_INIT;
  }
  xrv_pal_thread_attr attr{0, XRV_ULVEX_CNTMGR_STACK_SIZE};
  if (xrv_pal_thread_create(&g_ctx.thread, XRV_ULVEX_CNTMGR_THREAD_NAME, &attr,
                            xrv_ulvex_connection_manage_task_process, nullptr) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_CNTMGR_ERR_INIT, CNTMGR_TAG, "[connection_manage]: thread create failed");
    return XRV_ULVEX_CNTMGR_ERR_INIT;
  }
  std::lock_guard<std::mutex> g(g_state_mutex);
  cntmgr::set_state_locked(CNTMGR_INITIAL, "start-up");
  return 0;
}

void xrv_ulvex_connection_manage_task_process(void*) {
  // A failed registration is only logged, and the loop still serves requests.
  if (xrv_pal_data_connection_deactivated_regisetr(xrv_ulvex_cntmgr_connection_deact_callback, nullptr) != 0) {
    CNTMGR_LOGE("register deactivated callback function failed");
  }
  // Done before the first read. Handlers and the callbacks they run are on this thread and may
  // post to the queue that only this thread empties.
  xrv_ulvex_queue_reader_set(g_ctx.queue);
  // The thread never ends: every later post to the queue would wait for ever.
  // After a failed read of its queue it reads again after a pause: 100 ms,
  // doubling with each further failed read up to a minute.
  XrvReadBackoff backoff;
  for (;;) {
    cntmgr_msg msg{};
    // Passed by pointer to the read, so it is set afresh on each pass.
    uint32_t len = sizeof msg;
    if (xrv_pal_mq_get(g_ctx.queue, &msg, &len, nullptr) != 0) {
      const uint32_t pause = backoff.failed();
      CNTMGR_LOGE("get queue message failed, next read in %u ms", static_cast<unsigned>(pause));
      xrv_pal_thread_msleep(pause);
      continue;
    }
    backoff.served();
    // Taken after the read, so waiting for a message holds no wake lock. It is released at the end
    // of each pass.
    WakeLock lock;
    CNTMGR_LOGI("get queue message, message id is %u", msg.msg_id);
    cntmgr::handle_message(msg);
  }
}

int32_t xrv_ulvex_cntmgr_send_queue_message(uint32_t msg_id) {
  uint32_t gen;
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    // The mutex is let go before the post. A post may wait on a full queue, and the manager thread
    // needs this mutex to empty it.
    gen = g_generation;
  }
  if (post(msg_id, 0, gen) != 0) {
    CNTMGR_LOGE("send message to connection manage queue failed");
    return -1;
  }
  return 0;
}

// The retry timer's expiry: the next attempt of the chain it was armed for.
void xrv_ulvex_cntmgr_data_call_timer_callback(void*) {
  uint32_t gen;
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    // Uses the generation the timer was armed with, not the current one. If it was armed at 4 and
    // a release made it 5, the message carries 4 and on_reconnect drops it.
    gen = g_retry_generation;
  }
  if (post(RECONNECT_REQ, 0, gen) != 0) {
    CNTMGR_LOGE("send message to connection manage queue failed");
    CNTMGR_LOGE("send retry connect message fail");
  }
}

void xrv_ulvex_connection_manage_get_apn_profile(const apn_profile* profile) {
  if (!profile) {
    CNTMGR_LOGE("get apn profile error!, apn_profile pointer is NULL");
    return;
  }
  apn_profile copy;
  // Clearing first and copying at most size - 1 bytes leaves each text terminated. A longer text
  // is cut, and a source without a terminator is not read past its field.
  std::memset(&copy, 0, sizeof copy);
  std::memcpy(copy.apn_name, profile->apn_name, strnlen(profile->apn_name, sizeof copy.apn_name - 1));
  std::memcpy(copy.username, profile->username, strnlen(profile->username, sizeof copy.username - 1));
  std::memcpy(copy.password, profile->password, strnlen(profile->password, sizeof copy.password - 1));
  copy.apn_type = profile->apn_type;
  copy.pdp_type = profile->pdp_type;
  copy.roam_pdp_type = profile->roam_pdp_type;
  copy.auth_type = profile->auth_type;
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    g_ctx.profile = copy;
  }
  CNTMGR_LOGI("get apn profile successful! apn is %s, auth type is %u", copy.apn_name, copy.auth_type);
}

// Returning 0 means only that the request is queued; the outcome comes through establish_cb. The
// heap copy lets the caller drop its own request as soon as this returns.
int32_t xrv_ulvex_cntmgr_establish_connection_req(const cntmgr_connection_req* req) {
  if (!req) {
    CNTMGR_LOGE("invalid config data is NULL");
    return -1;
  }
  std::unique_ptr<cntmgr_connection_req, PalFree> copy(
      static_cast<cntmgr_connection_req*>(xrv_pal_malloc(sizeof(cntmgr_connection_req))));
  if (!copy) {
    CNTMGR_LOGE("no memory for the connect request");
    return -1;
  }
  std::memcpy(copy.get(), req, sizeof *req);
  int32_t before;
  uint32_t gen;
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    before = g_ctx.state.load();
    // CNTMGR_DISCONNECTING is let through, which the redial relies on when it asks for a
    // connection right after its release.
    if (before == CNTMGR_CONNECTING || before == CNTMGR_CONNECTED) {
      CNTMGR_LOGW("data call state: %d, establish connection request reject", before);
      return -1;
    }
    // The state changes before the message can be taken, so that the manager
    // thread's own changes come after it.
    cntmgr::set_state_locked(CNTMGR_CONNECTING, "establish request");
    // Read in the same hold of the mutex as the state change, so any later release makes this
    // request stale.
    gen = g_generation;
  }
  if (post(CONNECT_REQ, reinterpret_cast<uintptr_t>(copy.get()), gen) != 0) {
    {
      std::lock_guard<std::mutex> g(g_state_mutex);
      // Restored only if the state is still this request's own; a release may have moved it to
      // CNTMGR_DISCONNECTED during the post.
      if (g_ctx.state.load() == CNTMGR_CONNECTING) cntmgr::set_state_locked(before, "failed post");
    }
    CNTMGR_LOGE("send connect message to connection manage queue failed");
    return -1;
  }
  copy.release();  // the manager thread frees it
  return 0;
}

int32_t xrv_ulvex_cntmgr_release_connection_req(release_cb cb) {
  if (!cb) {
    CNTMGR_LOGE("callback pointer is NULL, establish connection request error");
    return -1;
  }
  int32_t before;
  uint32_t gen;
  {
    std::lock_guard<std::mutex> g(g_state_mutex);
    before = g_ctx.state.load();
    // Whatever was asked before this release no longer dials.
    gen = ++g_generation;
    // These two states need no message. While connecting, the raised generation already cancels
    // queued dials, and stopping the timer prevents the next retry. The other states go through
    // the queue to on_disconnect.
    if (before == CNTMGR_DISCONNECTED || before == CNTMGR_CONNECTING) {
      if (before == CNTMGR_CONNECTING) {
        xrv_pal_timer_stop(g_ctx.retry_timer);
        cntmgr::set_state_locked(CNTMGR_DISCONNECTED, "release request");
      }
      g_ctx.release_cb = cb;
    } else {
      cntmgr::set_state_locked(CNTMGR_DISCONNECTING, "release request");
    }
  }
  if (before == CNTMGR_DISCONNECTED) {
    // Runs on the caller's thread before this function returns, with the mutex free so that the
    // callback may make new requests.
    cb(DATA_CALL_DISCONNECTED);
    CNTMGR_LOGI("already disconnected status, release connection success");
    return 0;
  }
  if (before == CNTMGR_CONNECTING) {
    cb(DATA_CALL_DISCONNECTED);
    CNTMGR_LOGI("stop dial up while connecting, release connection success");
    return 0;
  }
  if (post(DISCONNECT_REQ, reinterpret_cast<uintptr_t>(cb), gen) != 0) {
    {
      std::lock_guard<std::mutex> g(g_state_mutex);
      // Undone only if no other request has changed the state since, so that a newer one is not
      // overwritten.
      if (g_ctx.state.load() == CNTMGR_DISCONNECTING) cntmgr::set_state_locked(before, "failed post");
    }
    CNTMGR_LOGE("send disconnect message to connection manage queue failed");
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_cntmgr_redial_connection_req(const cntmgr_connection_req* req) {
  if (!req) {
    CNTMGR_LOGE("pointer is NULL, redial connection request  error");
    return -1;
  }
  uint32_t reg = 0;
  // Checked before the release, so that a call that is up is not given up when no new one could be
  // dialled.
  if (!cntmgr::registered(&reg)) {
    CNTMGR_LOGW("register state: %u, can not start data call", reg);
    return XRV_ULVEX_CNTMGR_ERR_NOT_REGISTERED;
  }
  // The release is only queued here, and the connect request is posted behind it. While a dial is
  // under way nothing is released, and the establish request is refused.
  if (g_ctx.state.load() == CNTMGR_CONNECTED &&
      xrv_ulvex_cntmgr_release_connection_req(xrv_ulvex_pc_client_conmgr_release_con_cb) != 0) {
    CNTMGR_LOGE("enter redial connection but releas connection failed");
    return -1;
  }
  if (xrv_ulvex_cntmgr_establish_connection_req(req) != 0) {
    CNTMGR_LOGE("enter redial connection but establish connection failed");
    return -1;
  }
  return 0;
}

// Gives the redial's release the callback it must have, since a null one is refused. It only logs
// the status.
void xrv_ulvex_pc_client_conmgr_release_con_cb(uint32_t status) {
  XRV_LOG_CODE(XRV_PAL_LOG_INFO, 0, CNTMGR_TAG, "xrv_ulvex_pc_client_conmgr_release_con_cb: status %u", status);
}

}  // extern "C"
