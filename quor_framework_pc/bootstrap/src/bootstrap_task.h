// The bootstrap manager's task: its context, the queue "bootstrap_msg_queue",
// the thread "xrv_ulvex_bootstrap_thread", the "retry timer" and the "refresh
// timer", the request process, the retries and the refresh.
#ifndef BOOTSTRAP_TASK_H
#define BOOTSTRAP_TASK_H

#include <stddef.h>
#include <stdint.h>

#include "bootstrap.h"
#include "bootstrap_nv_records.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_mutex.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_queue_post.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOOTSTRAP_TAG "BOOTSTRAP"
#define BOOTSTRAP_THREAD_NAME "xrv_ulvex_bootstrap_thread"
#define BOOTSTRAP_QUEUE_NAME "bootstrap_msg_queue"
#define BOOTSTRAP_QUEUE_SIZE 20
#define BOOTSTRAP_WAKE_LOCK "bootstrap"
#define BOOTSTRAP_IMEI_SIZE 17
// The retries 30 seconds apart before the long interval.
#define BOOTSTRAP_SHORT_RETRIES 3

enum {
  BOOTSTRAP_MSG_QUERY = 0,    // param: the result callback
  BOOTSTRAP_MSG_REFRESH = 1,  // the refresh timer expired
  BOOTSTRAP_MSG_RETRY = 2,    // the retry timer expired
  BOOTSTRAP_MSG_NEW_MCC = 3,  // param: heap MCC text, freed by the thread
};

typedef struct bootstrap_msg {
  uint32_t msg_id;
  void* param;
  uint32_t reserved[2];
} bootstrap_msg;

// The manager's context, one for the life of the process.
typedef struct bootstrap_global_ver {
  int32_t retry_count;  // consecutive failed exchanges of the request process
  xrv_pal_mq_t* queue;
  xrv_pal_timer_t* retry_timer;
  xrv_pal_timer_t* refresh_timer;
  xrv_pal_thread_t* thread;
  bootstrap_result_cb result_cb;  // the last query's callback
  // The function the last exchange reported its record to (NULL: none), so
  // that the request process does not report the same record to it again.
  bootstrap_result_cb exchange_reported_to;
  xrv_in_use_server_info in_use;  // the record handed to the callbacks
  char imei[BOOTSTRAP_IMEI_SIZE];
  // Working copies, under bootstrap_cache_mutex.
  bootstrap_list_nv list;
  bootstrap_fw_version_nv settings;
  // The bootstraps forced (by the client after a refused connection, for the
  // platform or an SMS, and by the host), and how many of them had been asked
  // when the last stored exchange began: while they differ, the settings held
  // were taken before a force.
  uint32_t forces_asked;
  uint32_t forces_served;
  char bootstrap_server_url[BOOTSTRAP_SERVER_URL_SIZE];
  xrv_pal_mutex_t* bootstrap_cache_mutex;
} bootstrap_global_ver;

bootstrap_global_ver* xrv_ulvex_bootstrap_get_ctx(void);
int32_t xrv_ulvex_bootstrap_queue_init(void);
int32_t xrv_ulvex_bootstrap_timer_init(void);
void bootstrap_refresh_timer_cb(void* arg);
void bootstrap_retry_timer_cb(void* arg);
void xrv_ulvex_bootstrap_task_process(void* arg);
// Handles one message as the thread does (wake lock included).
void bootstrap_task_handle(const bootstrap_msg* msg);
int32_t xrv_ulvex_bootstrap_start_req_process(void);
// The request process for a query or a retry: one that could not make its request
// (no registration read, no data call) reports -1 to the registered callback.
void bootstrap_request_for_client(void);
int32_t xrv_ulvex_bootstrap_retry_by_mcc(void);
int32_t xrv_ulvex_bootstrap_refresh_start(void);

// Arms the refresh timer for the time left until cache_time: disarmed when none
// is left, at most the longest delay a timer takes.
void bootstrap_arm_refresh_until(int64_t cache_time);
// Milliseconds from a number of seconds, clamped to the timer's range (0 stays 0).
uint32_t bootstrap_seconds_to_ms(int64_t seconds);

// Posts a message with a blocking put. 0, or -1 (the caller keeps param).
int32_t bootstrap_post(uint32_t msg_id, void* param);

// The cache lock over the working copies (recursive); taken by RAII in C++.
void bootstrap_cache_lock(void);
void bootstrap_cache_unlock(void);

#ifdef __cplusplus
}

static_assert(sizeof(bootstrap_msg) == (sizeof(void*) == 4 ? 16 : 24), "queue message: id, pointer, two words");

// Holds bootstrap_cache_mutex for a scope; no post waits for room under it.
class BootstrapCacheGuard {
 public:
  BootstrapCacheGuard() {
    bootstrap_cache_lock();
    xrv_ulvex_queue_lock_taken();
  }
  ~BootstrapCacheGuard() {
    xrv_ulvex_queue_lock_released();
    bootstrap_cache_unlock();
  }
  BootstrapCacheGuard(const BootstrapCacheGuard&) = delete;
  BootstrapCacheGuard& operator=(const BootstrapCacheGuard&) = delete;
};
#endif

#endif  // BOOTSTRAP_TASK_H
