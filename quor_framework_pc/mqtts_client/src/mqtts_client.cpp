// The MQTT client's frame: context, queue and dispatcher, timers, the client thread,
// the socket thread with its flush, the stop step and the start-up.
#include "mqtts_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "connection_manage.h"
#include "mqtts_client_internal.h"
#include "mqtts_tls.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_queue_post.h"

namespace {

mq_client_info g_info;

// The socket thread's hand-off record. A generation tells one connection's socket from
// the next, even when the kernel gives the next one the same number.
// The client's threads are never joined and run while the process's exit handlers
// do: what they use is made once and never destroyed.
std::mutex& g_sock_mutex = *new std::mutex;
std::condition_variable& g_sock_cv = *new std::condition_variable;
uint64_t g_sock_gen = 0;             // under g_sock_mutex
bool g_socket_in_engine = false;     // under g_sock_mutex
mqe_instance* g_sock_mqe = nullptr;  // the instance the socket thread may use; under g_sock_mutex
// The socket thread's own descriptor of the handed-over socket, until it takes it;
// under g_sock_mutex. It waits on that descriptor alone and closes it itself, so
// that it never waits on a descriptor that another thread has closed (or whose
// number a new socket has taken meanwhile).
int g_watch_fd = -1;
int g_wake_fd = -1;

std::atomic<uint32_t> g_keepalive_s{0};
std::atomic<uint64_t> g_socket_loops{0};

// Messages the client thread took off the queue early to unblock a poster: the
// oldest, handled before the queue. Its posts to itself join the back of the
// queue, or wait in order for room there (it never waits on its own queue).
thread_local bool t_is_client_thread = false;
std::deque<mqtts_client_msg>& g_early = *new std::deque<mqtts_client_msg>;  // client thread only
constexpr size_t kSelfPostLimit = 64;
XrvSelfPosts& g_self_posts = *new XrvSelfPosts(sizeof(mqtts_client_msg), kSelfPostLimit);  // client thread only
// The socket thread's number in the chain of waits: the client thread waits for
// it to leave the engine before it takes the engine away.
std::atomic<int> g_socket_thread_id{-1};

struct TimerRow {
  int slot;
  const char* name;
  uint32_t id;
};
// The timer table, in slot order.
const TimerRow kTimerTable[MQTTS_TIMER_COUNT] = {
    {MQTTS_TIMER_SLOT_KEEP, "keep_timer", XRV_ULVEX_MQTTS_TIMER_KEEP},
    {MQTTS_TIMER_SLOT_CONN, "conn_timer", XRV_ULVEX_MQTTS_TIMER_CONN},
    {MQTTS_TIMER_SLOT_PUB, "pub_timer", XRV_ULVEX_MQTTS_TIMER_PUB},
    {MQTTS_TIMER_SLOT_SUB, "sub_timer", XRV_ULVEX_MQTTS_TIMER_SUB},
    {MQTTS_TIMER_SLOT_UNSUB, "unsub_timer", XRV_ULVEX_MQTTS_TIMER_UNSUB},
    {MQTTS_TIMER_SLOT_CLOSE, "close_timer", XRV_ULVEX_MQTTS_TIMER_CLOSE},
};
// Creation order, and the line a failed creation leaves.
struct TimerCreate {
  int slot;
  const char* failure;
};
const TimerCreate kTimerCreateOrder[] = {
    {MQTTS_TIMER_SLOT_CLOSE, "fatal error,create timer failed"},
    {MQTTS_TIMER_SLOT_CONN, "fatal error,create timer failed"},
    {MQTTS_TIMER_SLOT_KEEP, "[mqtts]:fatal error,create timer failed"},
    {MQTTS_TIMER_SLOT_PUB, "[mqtts]:fatal error,create timer failed"},
    {MQTTS_TIMER_SLOT_SUB, "[mqtts]:fatal error,create timer failed"},
    {MQTTS_TIMER_SLOT_UNSUB, "[mqtts]:fatal error,create timer failed"},
};
// The timers that the stop step disarms, in its order.
const int kStopOrder[] = {MQTTS_TIMER_SLOT_CLOSE, MQTTS_TIMER_SLOT_CONN, MQTTS_TIMER_SLOT_KEEP,
                          MQTTS_TIMER_SLOT_PUB,   MQTTS_TIMER_SLOT_SUB,  MQTTS_TIMER_SLOT_UNSUB};

bool inactive_state(uint32_t state) { return state == MQTT_IDLE || state == MQTT_DISCONNECT; }

// The client's calls: until it hands them in, no fault switch is set.
const uint8_t* no_fault_flags() {
  static const uint8_t kNone[5] = {0, 0, 0, 0, 0};
  return kNone;
}
const mqtts_core_calls kNoCore = {no_fault_flags};
XrvHandedCalls<mqtts_core_calls> g_core("mqtts_core_calls", &kNoCore);

// Engine hooks.
const uint8_t* core_fault_flags() { return g_core.get()->fault_flags(); }

void keep_timer_restart_hook() {
  uint32_t ka = g_keepalive_s.load();
  // Without keep-alive there is nothing to watch: no timer, no wake-ups.
  if (ka == 0) return;
  mqtts::timer_start(MQTTS_TIMER_SLOT_KEEP, mqtts::keep_timer_ms(ka));
}

int socket_handoff_hook(int32_t fd) {
  const int watch = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch < 0) {
    XRV_LOGE(MQTTS_TAG, "no descriptor for the socket thread: errno %d", errno);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    ++g_sock_gen;
    g_info.sock_info.sockfd = fd;
    if (g_watch_fd >= 0) close(g_watch_fd);
    g_watch_fd = watch;
  }
  mqtts::wake_socket_thread();
  return xrv_pal_sem_post(g_info.socket_sem);
}

int aes_material_source(xrv_ulvex_aes_material* out) {
  const conparam& cp = g_info.conparam;
  if (cp.key_len == 0 || cp.key_len > sizeof cp.key) return -1;
  out->key = cp.key;
  out->key_len = cp.key_len;
  out->iv = cp.iv;
  return 0;
}

// The socket thread takes the instance only while the state lets it (reading needs an
// established or starting connection; a flush may also write a pending DISCONNECT).
mqe_instance* socket_enter(bool for_flush) {
  std::lock_guard<std::mutex> lock(g_sock_mutex);
  uint32_t st = g_info.state;
  bool usable = for_flush ? st != MQTT_IDLE : !inactive_state(st);
  if (!usable || !g_sock_mqe) return nullptr;
  g_socket_in_engine = true;
  return g_sock_mqe;
}

void socket_leave() {
  {
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    g_socket_in_engine = false;
  }
  g_sock_cv.notify_all();
}

// Whether the flush step writes in this state. A pending DISCONNECT is written in
// MQTT_DISCONNECT too: it is what ends that state.
bool flush_state(uint32_t st) { return st != MQTT_IDLE && st != MQTT_CONNECTTING; }

// The flush step on an instance the caller may use.
void write_check(mqe_instance* mqe) {
  uint32_t st = g_info.state;
  if (!flush_state(st)) {
    XRV_LOGD(MQTTS_TAG, "mqtt state not right,state: %d, not check keepalive", st);
    return;
  }
  if (!mqe || !mqe_want_write(mqe)) return;
  const int rc = _mqe_packet_write(mqe);
  XRV_LOGI(MQTTS_TAG, "mqtt want write!! result: %d", rc);
  // The engine has reported a failed write already; this only makes sure.
  if (rc != MQE_RC_SUCCESS) mqe_connection_end(mqe, rc, "mqtt disconnect callback caller");
}

void drain_wake_fd() {
  uint64_t value;
  while (read(g_wake_fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
  }
}

// Takes one message off the queue into the backlog without waiting; true when one came.
bool take_one_early() {
  mqtts_client_msg msg;
  std::memset(&msg, 0, sizeof msg);
  uint32_t size = sizeof msg;
  const uint32_t no_wait = 0;
  if (xrv_pal_mq_get(g_info.queue, &msg, &size, &no_wait) != 0) return false;
  g_early.push_back(msg);
  return true;
}

int create_timer(int slot) {
  mqtts_client_timer& t = g_info.timers[slot];
  return xrv_pal_timer_create(xrv_ulvex_mqtts_client_timer_callback, &t.id, t.name, &t.handle);
}

}  // namespace

namespace mqtts {

mq_client_info& info() { return g_info; }

void set_if_established(uint32_t to) {
  uint32_t cur = g_info.state;
  while (connected_state(cur) && !g_info.state.compare_exchange_weak(cur, to)) {
  }
}

void timer_start(int slot, uint32_t ms) { xrv_pal_timer_start(g_info.timers[slot].handle, ms, 0); }
void timer_stop(int slot) { xrv_pal_timer_stop(g_info.timers[slot].handle); }
void set_keepalive(uint32_t seconds) { g_keepalive_s = seconds; }

uint64_t socket_generation() {
  std::lock_guard<std::mutex> lock(g_sock_mutex);
  return g_sock_gen;
}

void wake_socket_thread() {
  if (g_wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t r = write(g_wake_fd, &one, sizeof one);
  (void)r;  // a counter at its limit already wakes the thread
}

void publish_instance(mqe_instance* mqe) {
  std::lock_guard<std::mutex> lock(g_sock_mutex);
  g_sock_mqe = mqe;
  g_info.mqe = mqe;
}

void wait_socket_thread_out() {
  std::unique_lock<std::mutex> lock(g_sock_mutex);
  g_sock_mqe = nullptr;
  if (!g_socket_in_engine) return;
  // Seen by the socket thread's posts: waiting for room in a queue whose reader
  // waits for this thread would never end, while this thread keeps emptying its
  // own queue.
  xrv_ulvex_queue_wait_thread_begin(g_socket_thread_id.load(), g_info.queue);
  while (g_socket_in_engine) {
    if (g_sock_cv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout && g_socket_in_engine) {
      // The socket thread may be waiting for room in our queue: make some.
      lock.unlock();
      take_one_early();
      lock.lock();
    }
  }
  xrv_ulvex_queue_wait_thread_end();
}

void clear_socket() {
  {
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    g_info.sock_info.sockfd = -1;
    // Handed over but never taken: the socket thread will not want it.
    if (g_watch_fd >= 0) {
      close(g_watch_fd);
      g_watch_fd = -1;
    }
  }
  wake_socket_thread();
}

void report(mqtts_result_cb conparam::*slot, int32_t result) {
  mqtts_result_cb cb = g_info.conparam.*slot;
  if (cb) cb(result);
}

}  // namespace mqtts

extern "C" mq_client_info* xrv_ulvex_mqtts_get_client_info(void) { return &g_info; }

extern "C" const conparam* xrv_ulvex_mqtts_get_connect_record(void) { return &g_info.conparam; }

extern "C" int32_t xrv_ulvex_mqtts_set_core_calls(const mqtts_core_calls* calls) {
  return g_core.set(MQTTS_TAG, calls);
}

extern "C" uint32_t xrv_ulvex_mqtts_get_state(void) { return g_info.state; }

extern "C" int xrv_ulvex_mqtts_state_connected(uint32_t state) {
  return state == MQTT_CONNECTTED || state == MQTT_PUBLISH || state == MQTT_SUBSCRIBE || state == MQTT_UNSUBSCRIBE;
}

extern "C" uint64_t xrv_ulvex_mqtts_socket_loop_count(void) { return g_socket_loops; }

extern "C" int xrv_ulvex_mqtts_socket_thread_in_engine(void) {
  std::lock_guard<std::mutex> lock(g_sock_mutex);
  return g_socket_in_engine ? 1 : 0;
}

extern "C" void xrv_ulvex_mqtts_client_info_reset(void) {
  g_info.mqe = nullptr;
  g_info.queue_size = 0;
  g_info.msg_size = 0;
  g_info.queue = nullptr;
  g_info.client_thread = nullptr;
  g_info.socket_thread = nullptr;
  std::memset(g_info.timers, 0, sizeof g_info.timers);
  std::memset(&g_info.conparam, 0, sizeof g_info.conparam);
  g_info.sock_info.sockfd = -1;
}

extern "C" int xrv_ulvex_mqtts_client_queue_init(void) {
  g_info.queue_size = XRV_ULVEX_MQTTS_QUEUE_SIZE;
  g_info.msg_size = sizeof(mqtts_client_msg);
  if (xrv_pal_mq_create(g_info.queue_size, g_info.msg_size, "mqtts_client queue", &g_info.queue) != 0) {
    XRV_LOGE(MQTTS_TAG, "fatal error,create queue failed");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  return 0;
}

extern "C" int xrv_ulvex_mqtts_client_timer_init(void) {
  for (const TimerRow& row : kTimerTable) {
    mqtts_client_timer& t = g_info.timers[row.slot];
    t.handle = nullptr;
    std::snprintf(t.name, sizeof t.name, "%s", row.name);
    t.id = row.id;
  }
  for (const TimerCreate& c : kTimerCreateOrder) {
    if (create_timer(c.slot) != 0) {
      XRV_LOGE(MQTTS_TAG, "%s", c.failure);
      return XRV_ULVEX_MQTTS_ERR_INVALID;
    }
  }
  return 0;
}

extern "C" int xrv_ulvex_mqtts_client_init(void) {
  xrv_ulvex_mqtts_client_info_reset();
  const xrv_pal_thread_attr attr = {0, XRV_ULVEX_MQTTS_STACK_SIZE};

  if (xrv_ulvex_mqtts_client_queue_init() != 0) {
    XRV_LOGE(MQTTS_TAG, "create queue fail");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  if (xrv_ulvex_mqtts_client_timer_init() != 0) {
    XRV_LOGE(MQTTS_TAG, "create timer fail");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }

  xrv_ulvex_mbedtls_nvm_init();
  xrv_ulvex_mbedtls_load_cert();
  xrv_ulvex_mbedtls_aes_set_material_source(aes_material_source);

  // What the engine needs of the client: the keep timer, the socket hand-off, the
  // host's fault-injection flags and the address family of the broker's host
  // over the data call.
  const mqe_client_hooks hooks = {keep_timer_restart_hook, socket_handoff_hook, core_fault_flags,
                                  xrv_ulvex_cntmgr_ip_type_for_host};
  if (mqe_client_hooks_set(&hooks) != 0) return XRV_ULVEX_MQTTS_ERR_INVALID;

  // The socket hand-off's semaphore and wake-up exist before the client thread,
  // which hands sockets over through them, starts.
  g_info.socket_sem = nullptr;
  std::snprintf(g_info.socket_sem_name, sizeof g_info.socket_sem_name, "%s", "sem_socket_thread");
  int ret = xrv_pal_sem_init(&g_info.socket_sem, g_info.socket_sem_name, 1, 0);
  if (ret != 0) {
    XRV_LOGE(MQTTS_TAG, "sim sem init, ret=%d.", ret);
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  // A post left over from an earlier run of the process would hand over a socket
  // that does not exist.
  const uint32_t no_wait = 0;
  while (xrv_pal_sem_wait(g_info.socket_sem, &no_wait) == 0) {
  }

  g_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_wake_fd < 0) {
    XRV_LOGE(MQTTS_TAG, "mqtt_select thread create failed");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }

  XRV_LOGI(MQTTS_TAG, "create mqtts client process task");
  if (xrv_pal_thread_create(&g_info.client_thread, "ULVEX MQTTS thread", &attr, xrv_ulvex_mqtts_client_thread_entry,
                            nullptr) != 0) {
    XRV_LOGE(MQTTS_TAG, "create thread failed");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }

  if (xrv_pal_thread_create(&g_info.socket_thread, "ULVEX_SOCKET", &attr, xrv_ulvex_mqtts_select_process_func,
                            nullptr) != 0) {
    XRV_LOGE(MQTTS_TAG, "mqtt_select thread create failed");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  return 0;
}

extern "C" int xrv_ulvex_mqtts_send_queue_message(uint32_t msg_id, void* param1) {
  mqtts_client_msg* msg = static_cast<mqtts_client_msg*>(xrv_pal_calloc(1, sizeof(mqtts_client_msg)));
  if (!msg) {
    XRV_LOGE(MQTTS_TAG, "1 get memory failed!");
    return XRV_ULVEX_MQTTS_ERR_NO_MEMORY;
  }
  msg->msg_id = msg_id;
  msg->param1 = param1;
  int result = 0;
  if (t_is_client_thread) {
    if (g_self_posts.put(g_info.queue, msg, msg_id, "a message of the MQTT client to itself") != 0) {
      result = XRV_ULVEX_MQTTS_ERR_POST;
    }
  } else if (xrv_ulvex_queue_put(g_info.queue, msg, sizeof *msg, msg_id, "the MQTT request") != 0) {
    XRV_LOGE(MQTTS_TAG, "send msg to mqtt queue failed!");
    result = XRV_ULVEX_MQTTS_ERR_POST;
  }
  xrv_pal_free(msg);
  return result;
}

extern "C" void xrv_ulvex_mqtts_client_timer_callback(void* arg) {
  if (!arg) {
    XRV_LOGE(MQTTS_TAG, "mqtts timer param is NULL, return");
    return;
  }
  if (xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_TIMER_MSG, arg) != 0) {
    XRV_LOGE(MQTTS_TAG, "send msg to mqtt queue failed!");
  }
}

extern "C" void xrv_ulvex_mqtts_timeout_process(uint32_t* id) {
  if (!id) {
    XRV_LOGE(MQTTS_TAG, "invalid msg is NULL");
    return;
  }
  struct Row {
    uint32_t id;
    void (*handler)(void);
  };
  static const Row kRows[] = {
      {XRV_ULVEX_MQTTS_TIMER_KEEP, xrv_ulvex_mqtts_keepalive_timeout_process},
      {XRV_ULVEX_MQTTS_TIMER_CONN, xrv_ulvex_mqtts_connect_timeout_process},
      {XRV_ULVEX_MQTTS_TIMER_SUB, xrv_ulvex_mqtts_sub_timeout_process},
      {XRV_ULVEX_MQTTS_TIMER_PUB, xrv_ulvex_mqtts_pub_timeout_process},
      {XRV_ULVEX_MQTTS_TIMER_UNSUB, xrv_ulvex_mqtts_unsub_timeout_process},
  };
  for (const Row& row : kRows) {
    if (row.id == *id) {
      row.handler();
      return;
    }
  }
  XRV_LOGE(MQTTS_TAG, "invalid timer id");
}

extern "C" void xrv_ulvex_mqtts_stop_lib(void) {
  mqtts::clear_socket();
  for (int slot : kStopOrder) mqtts::timer_stop(slot);
}

extern "C" void xrv_ulvex_mqtts_client_write_check(void) {
  mqe_instance* mqe = socket_enter(true);
  if (!mqe) {
    XRV_LOGD(MQTTS_TAG, "mqtt state not right,state: %d, not check keepalive", g_info.state.load());
    return;
  }
  write_check(mqe);
  socket_leave();
}

namespace {

void dispatch_connect(mqtts_client_msg* msg) {
  conparam* param = static_cast<conparam*>(msg->param1);
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "fatal error!, invalid msg->param1");
    return;
  }
  int rc = xrv_ulvex_mqtts_connect_process(param);
  if (rc == 0) {
    XRV_LOGI(MQTTS_TAG, "Try mqtt connect done.");
  } else {
    if (rc == XRV_ULVEX_MQTTS_ERR_BUSY) {
      XRV_LOGE(MQTTS_TAG, "fail to connect mqtt with busy status.");
    } else {
      XRV_LOGE(MQTTS_TAG, "fail to connect mqtt with other reason:%d", rc);
    }
    // The requester of this request hears of it, whatever connection is current.
    if (param->conn_cb) param->conn_cb(xrv_ulvex_mqtts_connect_result_code(rc));
  }
  xrv_pal_free(param);
}

void dispatch_subscribe(mqtts_client_msg* msg) {
  subparam* param = static_cast<subparam*>(msg->param1);
  if (!param) {
    XRV_LOGE(MQTTS_TAG, " fatal error!, invalid msg->param1");
    return;
  }
  XRV_LOGI(MQTTS_TAG, "subcribe topipc:%s", param->topic);
  if (xrv_ulvex_mqtts_subcribe_process(param) != 0) {
    XRV_LOGE(MQTTS_TAG, "sub req process failed, need to report to caller");
    mqtts::report(&conparam::sub_cb, -1);
  }
  xrv_pal_free(param);
}

void dispatch_unsubscribe(mqtts_client_msg* msg) {
  unsubparam* param = static_cast<unsubparam*>(msg->param1);
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "fatal error!invalid msg->param1");
    return;
  }
  if (xrv_ulvex_mqtts_unsubcribe_process(param) != 0) {
    XRV_LOGE(MQTTS_TAG, "unsub req process failed, need to report to caller");
    mqtts::report(&conparam::unsub_cb, -1);
  }
  xrv_pal_free(param);
}

void dispatch_publish(mqtts_client_msg* msg) {
  pubparam* param = static_cast<pubparam*>(msg->param1);
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "fatal error!,invalid msg->param1");
    return;
  }
  XRV_LOGI(MQTTS_TAG, "topic:%s", param->topic);
  if (xrv_ulvex_mqtts_publish_process(param) != 0) {
    XRV_LOGE(MQTTS_TAG, "pub req process failed, need to report to caller");
    mqtts::report(&conparam::pub_cb, -1);
  }
  xrv_pal_free(param->payload);
  xrv_pal_free(param);
}

void dispatch_disconnect(mqtts_client_msg*) {
  if (xrv_ulvex_mqtts_disconnect_process() != 0) {
    XRV_LOGE(MQTTS_TAG, "process disconnect failed, report to caller");
    mqtts::report(&conparam::dis_cb, 0);
  }
}

// The timers of requests made on a connection; none of them is running for a newer one
// while a stop for an older one waits in the queue, since requests are taken only on
// an established connection and are queued behind that stop.
const int kRequestTimers[] = {MQTTS_TIMER_SLOT_PUB, MQTTS_TIMER_SLOT_SUB, MQTTS_TIMER_SLOT_UNSUB};

// A stop belongs to the connection whose end posted it. A connect queued ahead of it
// may have put that connection away and sent the next one's CONNECT meanwhile:
// stopping then would leave the new socket unwatched and its CONNACK time-out
// disarmed, the connect waiting for good. Of an older connection only the request
// timers are left to stop.
void dispatch_stoplib(mqtts_client_msg* msg) {
  const uintptr_t meant_for = reinterpret_cast<uintptr_t>(msg->param1);
  const uintptr_t current = static_cast<uintptr_t>(mqtts::socket_generation());
  if (meant_for != current) {
    XRV_LOGI(MQTTS_TAG, "stop of connection %lu ignored: connection %lu is current",
             static_cast<unsigned long>(meant_for), static_cast<unsigned long>(current));
    for (int slot : kRequestTimers) mqtts::timer_stop(slot);
    return;
  }
  xrv_ulvex_mqtts_stop_lib();
}

void dispatch_timer(mqtts_client_msg* msg) {
  if (!msg->param1) {
    XRV_LOGE(MQTTS_TAG, "fatal error!, invalid msg->param1 is NULL");
    return;
  }
  xrv_ulvex_mqtts_timeout_process(static_cast<uint32_t*>(msg->param1));
}

// Reading belongs to the socket thread alone: a request to read hands it the work.
void dispatch_socket(mqtts_client_msg*) {
  if (!inactive_state(g_info.state)) {
    mqtts::wake_socket_thread();
    XRV_LOGI(MQTTS_TAG, "process socket data done.");
  } else {
    XRV_LOGI(MQTTS_TAG, "recievd mqtt packet mq_client_info->mqe is NULL");
  }
}

using Dispatch = void (*)(mqtts_client_msg*);
const Dispatch kDispatch[] = {
    dispatch_connect,      // XRV_ULVEX_MQTTS_CLIENT_CONNECT_MSG
    dispatch_subscribe,    // XRV_ULVEX_MQTTS_CLIENT_SUB_MSG
    dispatch_unsubscribe,  // XRV_ULVEX_MQTTS_CLIENT_UNSUB_MSG
    dispatch_publish,      // XRV_ULVEX_MQTTS_CLIENT_PUB_MSG
    dispatch_disconnect,   // XRV_ULVEX_MQTTS_CLIENT_DISCONNECT_MSG
    dispatch_stoplib,      // XRV_ULVEX_MQTTS_CLIENT_STOPLIB_MSG
    dispatch_timer,        // XRV_ULVEX_MQTTS_CLIENT_TIMER_MSG
    dispatch_socket,       // XRV_ULVEX_MQTTS_CLIENT_SOCK_MSG
};

}  // namespace

extern "C" void xrv_ulvex_mqtts_client_queue_process(mqtts_client_msg* msg) {
  if (!msg) {
    XRV_LOGE(MQTTS_TAG, "invalid msg is NULL");
    return;
  }
  XRV_LOGI(MQTTS_TAG, "msg id: %d", msg->msg_id);
  if (msg->msg_id >= sizeof kDispatch / sizeof kDispatch[0]) return;
  kDispatch[msg->msg_id](msg);
}

extern "C" void xrv_ulvex_mqtts_client_thread_entry(void*) {
  t_is_client_thread = true;
  xrv_ulvex_queue_reader_set(g_info.queue);
  // A queue that fails keeps failing: pause, longer each time, instead of spinning.
  XrvReadBackoff backoff;
  for (;;) {
    mqtts_client_msg msg;
    std::memset(&msg, 0, sizeof msg);
    if (!g_early.empty()) {
      msg = g_early.front();
      g_early.pop_front();
    } else {
      g_self_posts.flush(g_info.queue);
      uint32_t size = sizeof msg;
      int rc = xrv_pal_mq_get(g_info.queue, &msg, &size, nullptr);
      if (rc != 0) {
        const uint32_t pause = backoff.failed();
        XRV_LOGE(MQTTS_TAG, "get msg from mqtt queue failed: %d, next read in %u ms", rc, static_cast<unsigned>(pause));
        xrv_pal_thread_msleep(pause);
        continue;
      }
      backoff.served();
    }
    xrv_pal_acquire_wake_lock("mqtt");
    xrv_ulvex_mqtts_client_queue_process(&msg);
    xrv_pal_release_wake_lock("mqtt");
  }
}

namespace {

// Closes the socket thread's descriptor when it stops watching.
struct WatchFd {
  int fd = -1;
  ~WatchFd() {
    if (fd >= 0) close(fd);
  }
};

// Waits for a socket to watch: one that is set and is not the one given up; takes
// the descriptor to wait on.
void wait_for_socket(uint64_t given_up, int32_t* sock, uint64_t* gen, WatchFd* watch) {
  auto current = [&]() {
    std::lock_guard<std::mutex> lock(g_sock_mutex);
    *sock = g_info.sock_info.sockfd;
    *gen = g_sock_gen;
    if (*sock < 0 || *gen == given_up || g_watch_fd < 0) return false;
    watch->fd = g_watch_fd;
    g_watch_fd = -1;
    return true;
  };
  // A wait that fails keeps failing: pause, longer each time, instead of spinning.
  XrvReadBackoff backoff;
  while (!current()) {
    int ret = xrv_pal_sem_wait(g_info.socket_sem, nullptr);
    ++g_socket_loops;
    if (ret == 0 && current()) break;
    if (ret != 0) {
      const uint32_t pause = backoff.failed();
      XRV_LOGI(MQTTS_TAG, "Wait sim sem failed, ret=%d, continue wait, next wait in %u ms", ret,
               static_cast<unsigned>(pause));
      xrv_pal_thread_msleep(pause);
      continue;
    }
    backoff.served();
    xrv_pal_thread_msleep(1000);
    XRV_LOGI(MQTTS_TAG, "Wait sim sem failed, ret=%d, continue wait", ret);
  }
}

// Whether output waits for the socket thread's flush: packets that the client
// thread queued while this thread ran the callbacks of its last flush (an answer, a
// DISCONNECT asked for from a publish callback). Nothing else writes them, so the
// next select only looks, instead of leaving them until the broker next sends
// something or the select times out.
bool output_waiting() {
  mqe_instance* mqe = socket_enter(true);
  if (!mqe) return false;
  const bool waiting = flush_state(g_info.state) && mqe->sock != -1 && mqe_want_write(mqe);
  socket_leave();
  return waiting;
}

bool same_socket(int32_t sock, uint64_t gen) {
  std::lock_guard<std::mutex> lock(g_sock_mutex);
  return g_info.sock_info.sockfd == sock && g_sock_gen == gen;
}

// Watches one socket, through the thread's own descriptor watch, until it is given
// up (return true: do not watch it again) or replaced or cleared (false).
bool watch_socket(int32_t sock, uint64_t gen, int watch) {
  // Readable while no connection may read it (a CONNACK before the connect process
  // has finished, a socket after a loss): the socket stays out of the set until the
  // client wakes this thread, so that it does not spin on the readable socket.
  bool parked = false;
  for (;;) {
    if (!same_socket(sock, gen)) return false;
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(g_wake_fd, &rd);
    if (!parked) FD_SET(watch, &rd);
    struct timeval tv = {!parked && output_waiting() ? 0 : XRV_ULVEX_MQTTS_SELECT_TIMEOUT_S, 0};
    XRV_LOGD(MQTTS_TAG, "Start select");
    int n = select((watch > g_wake_fd ? watch : g_wake_fd) + 1, &rd, nullptr, nullptr, &tv);
    int err = errno;
    ++g_socket_loops;
    uint32_t st = g_info.state;
    XRV_LOGD(MQTTS_TAG, "select result %d, mqtt state: %d", n, st);

    if (n < 0) {
      if (err == EINTR) continue;
      XRV_LOGE(MQTTS_TAG, "errno %d", err);
      mqe_instance* mqe = socket_enter(false);
      if (!mqe) {
        XRV_LOGI(MQTTS_TAG, "select closed by local");
      } else {
        XRV_LOGE(MQTTS_TAG, "socket closed by remote");
        mqe_connection_end(mqe, 17, "mqtt disconnect callback caller");
        socket_leave();
      }
      // A descriptor that select refuses is not watched again.
      return true;
    }
    if (n == 0) {
      if (!parked) xrv_ulvex_mqtts_client_write_check();
      continue;
    }
    if (FD_ISSET(g_wake_fd, &rd)) {
      drain_wake_fd();
      parked = false;
      continue;
    }
    XRV_LOGD(MQTTS_TAG, "recievd mqtt packet");
    mqe_instance* mqe = socket_enter(false);
    if (!mqe) {
      XRV_LOGI(MQTTS_TAG, "recievd mqtt packet mq_client_info->mqe is NULL");
      // A DISCONNECT queued while this thread ran a callback of its last flush
      // waits for the next write, and a closing connection makes no other: it
      // goes out now, or the connection would stay closing, refusing every
      // connect, while the socket is parked.
      xrv_ulvex_mqtts_client_write_check();
      parked = true;
      continue;
    }
    int rc = mqe_loop_read(mqe, 1);
    // The connection has ended (here or on the client thread, reported once by
    // whichever saw it first): nothing more to read on it.
    const bool ended = mqe->sock == -1;
    if (rc == MQE_RC_SUCCESS && !ended) write_check(mqe);
    socket_leave();
    if (rc != MQE_RC_SUCCESS || ended) return true;
  }
}

}  // namespace

extern "C" void xrv_ulvex_mqtts_select_process_func(void*) {
  g_socket_thread_id.store(xrv_ulvex_queue_thread_id());
  uint64_t given_up = 0;
  for (;;) {
    int32_t sock = -1;
    uint64_t gen = 0;
    WatchFd watch;
    wait_for_socket(given_up, &sock, &gen, &watch);
    XRV_LOGI(MQTTS_TAG, "Set sock to select, mq_client_info->sock_info.sockfd = %d, sock = %d!",
             g_info.sock_info.sockfd.load(), sock);
    if (watch_socket(sock, gen, watch.fd)) given_up = gen;
  }
}
