// Shared inside the engine only.
#ifndef MQE_INTERNAL_H
#define MQE_INTERNAL_H

#include "mqe.h"

#define MQE_TAG "MQTT"

mqe_client_hooks mqe_hooks_get();

// Restarts the MQTT client's keep timer after a whole packet was written.
void mqe_keep_timer_restart();

// Takes back an outgoing record whose publish failed: it leaves the list and the
// window (without letting a waiting message in) and is freed.
void mqe_message_out_withdraw(mqe_instance* mqe, mqe_message_rec* rec);

// Holds the engine mutex for a scope.
class MqeLock {
 public:
  explicit MqeLock(mqe_instance* mqe) : m_(&mqe->lock) { pthread_mutex_lock(m_); }
  ~MqeLock() { pthread_mutex_unlock(m_); }
  MqeLock(const MqeLock&) = delete;
  MqeLock& operator=(const MqeLock&) = delete;

 private:
  pthread_mutex_t* m_;
};

// Runs a callback of the MQTT client with callback_running set around it.
#define MQE_CALLBACK(mqe, field, ...)                  \
  do {                                                 \
    if ((mqe)->field) {                                \
      (mqe)->callback_running = true;                  \
      (mqe)->field((mqe), (mqe)->user_data, __VA_ARGS__); \
      (mqe)->callback_running = false;                 \
    }                                                  \
  } while (0)

#endif
