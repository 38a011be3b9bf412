// The engine instance: creation, settings, destruction, the connection steps and the
// keep-alive housekeeping.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "mqe_internal.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_queue_post.h"

namespace {

// The calling thread's holds of engine mutexes, and the callbacks raised under them.
thread_local int t_holds = 0;
// Per thread, so queueing and running need no lock of their own: a callback runs on the thread
// that raised it.
thread_local std::vector<std::function<void()>> t_after_unlock;

// The list is swapped out before its callbacks run, because a callback may take an engine mutex
// and raise further ones. Those land in the emptied t_after_unlock and are run by the nested
// release or by the next round of this loop, while `due` is not altered under the iteration.
void run_after_unlock() {
  while (t_holds == 0 && !t_after_unlock.empty()) {
    std::vector<std::function<void()>> due;
    due.swap(t_after_unlock);
    for (auto& fn : due) fn();
  }
}

// Frees the packets together with their data. The next pointer is read before the node goes; a
// null list is fine.
void free_packet_list(mqe_packet* packet) {
  while (packet) {
    mqe_packet* next = packet->next;
    _mqe_free(packet->data);
    _mqe_free(packet);
    packet = next;
  }
}

// Releases the packet being written and every queued packet.
void drop_outgoing(mqe_instance* mqe) {
  MqeLock lock(mqe);
  if (mqe->writing_packet) {
    _mqe_free(mqe->writing_packet->data);
    _mqe_free(mqe->writing_packet);
    mqe->writing_packet = nullptr;
  }
  free_packet_list(mqe->out_queue_head);
  mqe->out_queue_head = nullptr;
  mqe->out_queue_tail = nullptr;
}

// The mutex has to be recursive because a thread already inside one MqeLock may enter another on
// the same instance; a default mutex could deadlock there.
void init_lock(pthread_mutex_t* lock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Fields the instance gets at (re)initialisation; the atomics are constructed in place.
void set_initial(mqe_instance* mqe, char* id, bool clean_session, void* user_data) {
  // The memory comes from calloc or has just been zeroed, so no constructor has run; placement new
  // starts the life of each atomic. Fields not set here keep the zero they already have.
  new (&mqe->sock) std::atomic<int32_t>(-1);
  new (&mqe->state) std::atomic<uint32_t>(MQE_STATE_NEW);
  new (&mqe->last_packet_in) std::atomic<mqe_time_t>(mqe_time());
  new (&mqe->packet_out_due) std::atomic<mqe_time_t>(mqe_time() + MQE_DEFAULT_KEEPALIVE);
  new (&mqe->ping_t) std::atomic<mqe_time_t>(0);
  new (&mqe->callback_running) std::atomic<bool>(false);
  new (&mqe->end_reported) std::atomic<bool>(false);
  new (&mqe->retired_sock) std::atomic<int32_t>(-1);
  mqe->write_timeout_ms = MQE_DEFAULT_WRITE_TIMEOUT_MS;
  mqe->protocol = MQE_PROTOCOL_V311;
  mqe->id = id;
  mqe->keepalive = MQE_DEFAULT_KEEPALIVE;
  mqe->clean_session = clean_session;
  // Without user data of its own, the caller gets the instance itself in that field.
  mqe->user_data = user_data ? user_data : mqe;
  mqe->retry_interval = MQE_DEFAULT_RETRY_INTERVAL;
  mqe->port = MQE_DEFAULT_PORT;
  mqe->inflight_max = MQE_DEFAULT_INFLIGHT_MAX;
  mqe->in_packet.length_multiplier = 1;
  init_lock(&mqe->lock);
}

}  // namespace

// t_holds counts the holds of this thread over every instance and every nesting level, not just
// this mutex.
MqeLock::MqeLock(mqe_instance* mqe) : m_(&mqe->lock) {
  pthread_mutex_lock(m_);
  ++t_holds;
  xrv_ulvex_queue_lock_taken();
}

// The count falls before the unlock, but callbacks run after it, so they start without the mutex.
// With two nested locks the inner release takes t_holds from 2 to 1 and runs nothing; the outer
// one takes it to 0 and runs what was queued.
MqeLock::~MqeLock() {
  xrv_ulvex_queue_lock_released();
  --t_holds;
  pthread_mutex_unlock(m_);
  run_after_unlock();
}

// Runs fn at once when this thread holds no engine mutex, else leaves it for the release of the
// outermost one. Whatever fn captured must stay valid until then.
void mqe_after_unlock(std::function<void()> fn) {
  if (t_holds == 0) {
    fn();
    return;
  }
  t_after_unlock.push_back(std::move(fn));
}

// Returns null for a null or refused id and when memory runs out. The instance owns its copy of
// the id. The copy is made before set_initial creates the mutex, so the failure path has just the
// bare block to free.
extern "C" mqe_instance* mqe_new(const char* id, bool clean_session, void* user_data) {
  if (!id) return nullptr;
  // The id goes into every CONNECT: one the broker must refuse makes no instance.
  if (mqe_string_check(id) != MQE_RC_SUCCESS) {
    XRV_LOGE(MQE_TAG, "client id refused: not a text a packet can carry");
    return nullptr;
  }
  mqe_instance* mqe = static_cast<mqe_instance*>(_mqe_calloc(1, sizeof(mqe_instance)));
  if (!mqe) return nullptr;
  char* copy = _mqe_strdup(id);
  if (!copy) {
    _mqe_free(mqe);
    return nullptr;
  }
  set_initial(mqe, copy, clean_session, user_data);
  return mqe;
}

// The id is checked before anything is torn down, so a refused call leaves the instance as it was.
// After success the callbacks, will, credentials and host are gone and must be set again.
extern "C" int mqe_reinitialise(mqe_instance* mqe, const char* id, bool clean_session, void* user_data) {
  if (!mqe || !id || mqe_string_check(id) != MQE_RC_SUCCESS) return MQE_RC_INVALID;
  _mqe_destroy(mqe);
  std::memset(static_cast<void*>(mqe), 0, sizeof *mqe);
  char* copy = _mqe_strdup(id);
  if (!copy) return MQE_RC_NO_MEMORY;
  set_initial(mqe, copy, clean_session, user_data);
  return MQE_RC_SUCCESS;
}

// Releases what the instance owns but not the struct, which mqe_destroy frees and mqe_reinitialise
// uses again. No other thread may still be using the instance.
extern "C" void _mqe_destroy(mqe_instance* mqe) {
  if (!mqe) return;
  int32_t sock = mqe->sock;
  XRV_LOGI(MQE_TAG, "need to close sockt: %d, invalid sock: %d", sock, -1);
  if (sock != -1) {
    XRV_LOGI(MQE_TAG, "close mqe socket");
    _mqe_socket_close(mqe);
  }
  _mqe_message_cleanup_all(mqe);
  _mqe_will_clear(mqe);
  _mqe_free(mqe->id);
  mqe->id = nullptr;
  _mqe_free(mqe->user_name);
  mqe->user_name = nullptr;
  _mqe_free(mqe->password);
  mqe->password = nullptr;
  _mqe_free(mqe->host);
  mqe->host = nullptr;
  _mqe_free(mqe->local_address);
  mqe->local_address = nullptr;
  // This takes the instance's mutex, so it must come before the mutex is destroyed.
  drop_outgoing(mqe);
  _mqe_packet_cleanup(&mqe->in_packet);
  mqe_retired_socket_close(mqe);
  pthread_mutex_destroy(&mqe->lock);
}

extern "C" void mqe_destroy(mqe_instance* mqe) {
  if (!mqe) return;
  _mqe_destroy(mqe);
  _mqe_free(mqe);
}

// Having no will, or no instance, counts as success, so callers need not check first.
extern "C" int _mqe_will_clear(mqe_instance* mqe) {
  if (!mqe || !mqe->will) return MQE_RC_SUCCESS;
  _mqe_free(mqe->will->topic);
  _mqe_free(mqe->will->payload);
  _mqe_free(mqe->will);
  mqe->will = nullptr;
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_will_set(mqe_instance* mqe, const char* topic, int payload_len, const void* payload, int qos,
                             bool retain) {
  if (!mqe || !topic) return MQE_RC_INVALID;
  // A will the broker cannot take would make every CONNECT fail.
  if (topic[0] == '\0' || qos < 0 || qos > 2) return MQE_RC_INVALID;
  // Tested before the cast to unsigned below, where -1 would turn into 4294967295 and be reported
  // as too large instead of invalid. Of the two upper limits there, 65535 is the one that decides:
  // 65535 bytes pass, 65536 do not.
  if (payload_len < 0) return MQE_RC_INVALID;
  // The will payload travels in CONNECT with a 16-bit length.
  if (static_cast<uint32_t>(payload_len) > MQE_MAX_REMAINING_LENGTH || payload_len > 65535) return MQE_RC_TOO_LARGE;
  if (payload_len > 0 && !payload) return MQE_RC_INVALID;
  if (mqe_pub_topic_check(topic) != MQE_RC_SUCCESS) return MQE_RC_INVALID;
  // The arguments have passed by now, so a refused call keeps the earlier will. Running out of
  // memory from here on leaves the instance with no will.
  _mqe_will_clear(mqe);
  mqe_message* will = static_cast<mqe_message*>(_mqe_calloc(1, sizeof(mqe_message)));
  if (!will) return MQE_RC_NO_MEMORY;
  will->topic = _mqe_strdup(topic);
  if (!will->topic) {
    _mqe_free(will);
    return MQE_RC_NO_MEMORY;
  }
  // An empty payload stays a null pointer with length 0, as calloc left it.
  if (payload_len > 0) {
    will->payload = static_cast<uint8_t*>(_mqe_malloc(static_cast<uint32_t>(payload_len)));
    if (!will->payload) {
      _mqe_free(will->topic);
      _mqe_free(will);
      return MQE_RC_NO_MEMORY;
    }
    std::memcpy(will->payload, payload, static_cast<size_t>(payload_len));
  }
  will->payload_len = payload_len;
  will->qos = qos;
  will->retain = retain;
  // Attached once complete, so a failed copy above never leaves a half-built will on the instance.
  mqe->will = will;
  return MQE_RC_SUCCESS;
}

extern "C" int mqe_will_set(mqe_instance* mqe, const char* topic, int payload_len, const void* payload, int qos,
                            bool retain) {
  if (!mqe) return MQE_RC_INVALID;
  return _mqe_will_set(mqe, topic, payload_len, payload, qos, retain);
}

extern "C" int mqe_username_pw_set(mqe_instance* mqe, const char* user_name, const char* password) {
  if (!mqe) return MQE_RC_INVALID;
  // Refused before anything changes: the user name is a packet text, the password
  // binary data behind a 16-bit length.
  if (user_name && mqe_string_check(user_name) != MQE_RC_SUCCESS) return MQE_RC_INVALID;
  // The password is measured only along with a user name, since without one it is dropped: MQTT
  // 3.1.1 allows no password without a user name.
  if (user_name && password && std::strlen(password) > MQE_MAX_STRING_LENGTH) return MQE_RC_INVALID;
  _mqe_free(mqe->user_name);
  mqe->user_name = nullptr;
  _mqe_free(mqe->password);
  mqe->password = nullptr;
  // A null user name is the way to clear both credentials.
  if (!user_name) return MQE_RC_SUCCESS;
  mqe->user_name = _mqe_strdup(user_name);
  if (!mqe->user_name) return MQE_RC_NO_MEMORY;
  if (password) {
    mqe->password = _mqe_strdup(password);
    // The user name goes too, so a failure leaves no credentials rather than half of them.
    if (!mqe->password) {
      _mqe_free(mqe->user_name);
      mqe->user_name = nullptr;
      return MQE_RC_NO_MEMORY;
    }
  }
  return MQE_RC_SUCCESS;
}

// This and the setters below ignore a null instance and take no lock. mqe_reinitialise wipes what
// they stored.
extern "C" void mqe_connect_callback_set(mqe_instance* mqe, mqe_connect_cb cb) {
  if (mqe) mqe->connect_callback = cb;
}
extern "C" void mqe_disconnect_callback_set(mqe_instance* mqe, mqe_disconnect_cb cb) {
  if (mqe) mqe->disconnect_callback = cb;
}
extern "C" void mqe_publish_callback_set(mqe_instance* mqe, mqe_publish_cb cb) {
  if (mqe) mqe->publish_callback = cb;
}
extern "C" void mqe_message_callback_set(mqe_instance* mqe, mqe_message_cb cb) {
  if (mqe) mqe->message_callback = cb;
}
extern "C" void mqe_subscribe_callback_set(mqe_instance* mqe, mqe_subscribe_cb cb) {
  if (mqe) mqe->subscribe_callback = cb;
}
extern "C" void mqe_unsubscribe_callback_set(mqe_instance* mqe, mqe_unsubscribe_cb cb) {
  if (mqe) mqe->unsubscribe_callback = cb;
}
extern "C" void mqe_log_callback_set(mqe_instance* mqe, mqe_log_cb cb) {
  if (mqe) mqe->log_callback = cb;
}

extern "C" int _mqe_connect_init(mqe_instance* mqe, const char* host, int port, int keepalive,
                                 const char* bind_address) {
  if (!mqe || !host || port <= 0) return MQE_RC_INVALID;
  // Copied before the old host is freed, so running out of memory here keeps the previous host and
  // port.
  char* host_copy = _mqe_strdup(host);
  if (!host_copy) return MQE_RC_NO_MEMORY;
  _mqe_free(mqe->host);
  mqe->host = host_copy;
  mqe->port = port;
  // A null bind address does not clear an earlier one: local_address stays and is used for the
  // next connection.
  if (bind_address) {
    char* bind_copy = _mqe_strdup(bind_address);
    if (!bind_copy) return MQE_RC_NO_MEMORY;
    _mqe_free(mqe->local_address);
    mqe->local_address = bind_copy;
  }
  // Stored in 16 bits, so it must lie within 0 to 65535 to be kept as given; 0 turns the
  // keep-alive check off.
  mqe->keepalive = static_cast<uint16_t>(keepalive);
  return MQE_RC_SUCCESS;
}

extern "C" int mqe_connect_bind(mqe_instance* mqe, const char* host, int port, int keepalive,
                                const char* bind_address) {
  // A connection that is still open stays as it is: a second one on the same instance
  // would take its place and leave its socket open for good.
  if (mqe && mqe->sock != -1) {
    XRV_LOGE(MQE_TAG, "connect refused: the instance is still connected, socket: %d", mqe->sock.load());
    return MQE_RC_INVALID;
  }
  // A null instance passes the test above and is refused here.
  int rc = _mqe_connect_init(mqe, host, port, keepalive, bind_address);
  if (rc) return rc;
  mqe->state = MQE_STATE_NEW;
  return _mqe_reconnect(mqe, true);
}

extern "C" int _mqe_reconnect(mqe_instance* mqe, bool blocking) {
  const uint8_t* flags = mqe_hooks_get().recovery_flags();
  if (!mqe || !mqe->host || mqe->port < 1) return MQE_RC_INVALID;

  // The times start afresh before the socket opens; a due time left from the old connection could
  // otherwise end the new one at once. With a keep-alive of 60 and the clock at 1000,
  // packet_out_due becomes 1060.
  mqe->state = MQE_STATE_NEW;
  mqe->last_packet_in = mqe_time();
  mqe->packet_out_due = mqe_time() + mqe->keepalive;
  mqe->ping_t = 0;
  // The caller reads the old connection no more: its descriptor can go.
  mqe_retired_socket_close(mqe);
  // Lets the end of the new connection be reported; left true, mqe_connection_end would close it
  // without calling the disconnect callback.
  mqe->end_reported = false;
  mqe->oversize = 0;
  mqe->oversize_left = 0;

  // A half-read packet and unsent ones belong to the old byte stream. On the new one the first
  // packet must be CONNECT, so both go before the socket opens.
  _mqe_packet_cleanup(&mqe->in_packet);
  drop_outgoing(mqe);
  _mqe_messages_reconnect_reset(mqe);

  int rc = _mqe_socket_connect(mqe, mqe->host, static_cast<uint16_t>(mqe->port), mqe->local_address, blocking);
  // Only a positive result stops here; zero or a negative one goes on to the CONNECT.
  if (rc > 0) return rc;

  // With this fault switched on the socket is open but CONNECT stays unsent, and success is still
  // returned, so the caller waits for an answer as in a real time-out.
  if (flags && flags[1] == 1) {
    printf("recovery_errorcode->fail_for_mqtt_connect_timeout:%d\n", flags[1]);
    return MQE_RC_SUCCESS;
  }
  // Success speaks for the sending of CONNECT; whether the broker accepts it is known only from
  // its CONNACK.
  return _mqe_send_connect(mqe, mqe->keepalive, mqe->clean_session);
}

extern "C" int mqe_disconnect(mqe_instance* mqe) {
  if (!mqe) return MQE_RC_INVALID;
  // Set before DISCONNECT is sent, because another thread may see the end as soon as it is
  // written; mqe_connection_end then reports 0 instead of an error.
  mqe->state = MQE_STATE_DISCONNECTING;
  if (mqe->sock == -1) return MQE_RC_NO_CONNECTION;
  return _mqe_send_disconnect(mqe);
}

// Returns 1 when it closed the connection (and reported the loss), else 0. A ping is
// due once nothing has been written for the keep-alive time, whatever came in: the
// broker counts only what it receives.
extern "C" int _mqe_check_keepalive(mqe_instance* mqe) {
  if (!mqe || mqe->keepalive == 0 || mqe->sock == -1) return 0;
  mqe_time_t now = mqe_time();
  if (now < mqe->packet_out_due) return 0;
  // A ping_t of 0 means no ping is waiting for its answer. With a keep-alive of 60 and a due time
  // of 1060, the call at 1060 sends a ping and moves the due time to 1120.
  if (mqe->state == MQE_STATE_CONNECTED && mqe->ping_t == 0) {
    _mqe_send_pingreq(mqe);
    mqe->last_packet_in = now;
    mqe->packet_out_due = now + mqe->keepalive;
    return 0;
  }
  // Reached when the due time passes with a ping still unanswered, or in a state other than
  // connected, such as a CONNECT that got no answer.
  mqe_connection_end(mqe, 1, "mqtt disconnect callback caller7");
  return 1;
}

extern "C" int mqe_loop_misc(mqe_instance* mqe) {
  if (!mqe) return MQE_RC_INVALID;
  if (mqe->sock == -1) return MQE_RC_NO_CONNECTION;
  // A lapse closes the connection and reports it once; nothing more is done on it.
  if (_mqe_check_keepalive(mqe)) return MQE_RC_CONNECTION_LOST;
  mqe_time_t now = mqe_time();
  // Keeps retry checks at least two ticks of mqe_time apart: after a run at 100, 101 is too early
  // and 102 runs again.
  if (mqe->last_retry_run + 1 < now) {
    _mqe_message_retry_check(mqe);
    mqe->last_retry_run = now;
  }
  // Read once into a local: if another thread cleared it between the test and the subtraction, now
  // - 0 would look like a ping long overdue.
  mqe_time_t ping_t = mqe->ping_t;
  // Catches an unanswered ping even when other writes keep pushing packet_out_due forward, which
  // _mqe_check_keepalive would not notice. The socket is tested again because it may have closed
  // since the top of this function.
  if (ping_t != 0 && now - ping_t >= mqe->keepalive && mqe->sock != -1) {
    XRV_LOGE(MQE_TAG, "ping failed, need to closed socket!! ping_t: %d, now-mqe: %d, keep_alive: %d",
             static_cast<int>(ping_t), static_cast<int>(now), mqe->keepalive);
    mqe_connection_end(mqe, 1, "mqtt disconnect callback caller5");
    return MQE_RC_CONNECTION_LOST;
  }
  return MQE_RC_SUCCESS;
}

extern "C" int mqe_connection_end(mqe_instance* mqe, int rc, const char* line) {
  if (!mqe) return 0;
  _mqe_socket_close(mqe);
  // The exchange is atomic, so of several threads arriving together exactly one gets false and
  // goes on to report.
  if (mqe->end_reported.exchange(true)) {
    XRV_LOGI(MQE_TAG, "connection end already reported, not again (%s, result %d)", line ? line : "", rc);
    return 0;
  }
  if (mqe->state == MQE_STATE_DISCONNECTING) rc = MQE_RC_SUCCESS;
  XRV_LOGI(MQE_TAG, "%s", line ? line : "mqtt disconnect callback");
  // The lambda holds the bare instance pointer, so the instance must outlive a deferred call. If
  // the caller holds an engine mutex, this function returns 1 before the callback has run.
  mqe_after_unlock([mqe, rc] { MQE_CALLBACK(mqe, disconnect_callback, rc); });
  return 1;
}
