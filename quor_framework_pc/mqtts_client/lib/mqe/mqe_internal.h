// Shared inside the engine only.
#ifndef MQE_INTERNAL_H
#define MQE_INTERNAL_H

#include <functional>

#include "mqe.h"

#define MQE_TAG "MQTT"

mqe_client_hooks mqe_hooks_get();
// The engine's own table (in force until the MQTT client installs its own).
const mqe_client_hooks& mqe_hooks_alone();

// Restarts the MQTT client's keep timer after a whole packet was written.
void mqe_keep_timer_restart();

// Closes the descriptor of an ended connection (see retired_sock); the caller
// knows that no thread reads, writes or waits on it any more.
void mqe_retired_socket_close(mqe_instance* mqe);

// Takes back an outgoing record whose publish failed: it leaves the list and the
// window (without letting a waiting message in) and is freed.
void mqe_message_out_withdraw(mqe_instance* mqe, mqe_message_rec* rec);

// Holds the engine mutex for a scope (holds nest: the mutex is recursive). The
// MQTT client's callbacks post to the managers' queues, and no post waits for room
// under a lock: a callback that the engine raises while the thread holds the
// mutex runs once the thread's outermost hold ends (mqe_after_unlock).
class MqeLock {
 public:
  explicit MqeLock(mqe_instance* mqe);
  ~MqeLock();
  MqeLock(const MqeLock&) = delete;
  MqeLock& operator=(const MqeLock&) = delete;

 private:
  pthread_mutex_t* m_;
};

// Runs fn now when the calling thread holds no engine mutex, else right after its
// outermost hold ends, in the order given.
void mqe_after_unlock(std::function<void()> fn);

// Runs a callback of the MQTT client with callback_running set around it.
#define MQE_CALLBACK(mqe, field, ...)                     \
  do {                                                    \
    if ((mqe)->field) {                                   \
      (mqe)->callback_running = true;                     \
      (mqe)->field((mqe), (mqe)->user_data, __VA_ARGS__); \
      (mqe)->callback_running = false;                    \
    }                                                     \
  } while (0)

#endif
