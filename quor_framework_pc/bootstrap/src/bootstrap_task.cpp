// The bootstrap manager's task: start-up, the thread and its messages, the
// request process, the retry series and the refresh.
#include "bootstrap_task.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "bootstrap_exchange.h"
#include "bootstrap_links.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_pdp_utils.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_queue_post.h"

// The queue hands messages over through the kernel, which the thread sanitizer
// cannot see: it is told of the hand-over here.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define BOOTSTRAP_TSAN_RELEASE(p) __tsan_release(p)
#define BOOTSTRAP_TSAN_ACQUIRE(p) __tsan_acquire(p)
#else
#define BOOTSTRAP_TSAN_RELEASE(p) ((void)0)
#define BOOTSTRAP_TSAN_ACQUIRE(p) ((void)0)
#endif

namespace {

bootstrap_global_ver g_ctx;

// A retry of the request process is due: armed and not yet handled (its timer
// runs, or its expiry waits in the queue). The client reads it on its own thread.
std::atomic<bool> g_retry_due{false};

// Used only when the platform cannot give its mutex (no memory at start).
std::recursive_mutex& fallback_lock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

xrv_pal_mutex_t* cache_mutex() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (xrv_pal_mutex_create(&g_ctx.bootstrap_cache_mutex, nullptr) != 0) {
      g_ctx.bootstrap_cache_mutex = nullptr;
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: cache mutex create failed");
    }
  });
  return g_ctx.bootstrap_cache_mutex;
}

void report(bootstrap_result_cb cb, int32_t result) {
  if (cb) cb(result, &g_ctx.in_use);
}

// The record in use becomes slot 0 of the working list.
void take_slot0_in_use() {
  BootstrapCacheGuard lock;
  g_ctx.in_use = g_ctx.list.info_list[0].info;
}

int64_t network_now() { return bootstrap_links_get()->network_time(); }

int32_t connection_state() { return bootstrap_links_get()->connection_state(); }

bootstrap_settings current_settings() {
  bootstrap_settings s;
  xrv_ulvex_bootstrap_settings_get(&s);
  return s;
}

}  // namespace

extern "C" {

bootstrap_global_ver* xrv_ulvex_bootstrap_get_ctx(void) { return &g_ctx; }

void bootstrap_cache_lock(void) {
  xrv_pal_mutex_t* m = cache_mutex();
  if (m) {
    xrv_pal_mutex_lock(m);
  } else {
    fallback_lock().lock();
  }
}

void bootstrap_cache_unlock(void) {
  xrv_pal_mutex_t* m = cache_mutex();
  if (m) {
    xrv_pal_mutex_unlock(m);
  } else {
    fallback_lock().unlock();
  }
}

uint32_t bootstrap_seconds_to_ms(int64_t seconds) {
  if (seconds <= 0) return 0;
  const int64_t longest = UINT32_MAX;
  if (seconds >= longest / 1000) return UINT32_MAX;
  return static_cast<uint32_t>(seconds * 1000);
}

void bootstrap_arm_refresh_until(int64_t cache_time) {
  int64_t left = cache_time - network_now();
  if (left <= 0) {
    // Nothing of the validity is left: no refresh; the next query fetches.
    xrv_pal_timer_stop(g_ctx.refresh_timer);
    XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: settings expired, refresh timer disarmed");
    return;
  }
  uint32_t ms = bootstrap_seconds_to_ms(left);
  XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: refresh in %u ms", ms);
  xrv_pal_timer_start(g_ctx.refresh_timer, ms, 0);
}

int32_t bootstrap_post(uint32_t msg_id, void* param) {
  if (!g_ctx.queue) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: bootstrap not started, message %u not posted", msg_id);
    return -1;
  }
  bootstrap_msg msg{};
  msg.msg_id = msg_id;
  msg.param = param;
  BOOTSTRAP_TSAN_RELEASE(&g_ctx.queue);
  if (xrv_ulvex_queue_put(g_ctx.queue, &msg, sizeof msg, msg_id, "the bootstrap request") != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: post of message %u failed", msg_id);
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_bootstrap_queue_init(void) {
  if (xrv_pal_mq_create(BOOTSTRAP_QUEUE_SIZE, sizeof(bootstrap_msg), BOOTSTRAP_QUEUE_NAME, &g_ctx.queue) != 0) {
    g_ctx.queue = nullptr;
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_bootstrap_timer_init(void) {
  if (xrv_pal_timer_create(bootstrap_retry_timer_cb, nullptr, "retry timer", &g_ctx.retry_timer) != 0) return -1;
  if (xrv_pal_timer_create(bootstrap_refresh_timer_cb, nullptr, "refresh timer", &g_ctx.refresh_timer) != 0) return -1;
  return 0;
}

// An expiry that cannot be queued is not lost: its timer is armed again for the
// short wait, so that a retry or a refresh stays due.
void bootstrap_refresh_timer_cb(void*) {
  if (bootstrap_post(BOOTSTRAP_MSG_REFRESH, nullptr) == 0) return;
  const uint32_t ms = current_settings().refresh_no_data_ms;
  XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: refresh not queued, asked again in %u ms", static_cast<unsigned>(ms));
  xrv_pal_timer_start(g_ctx.refresh_timer, ms, 0);
}

void bootstrap_retry_timer_cb(void*) {
  if (bootstrap_post(BOOTSTRAP_MSG_RETRY, nullptr) == 0) return;
  const uint32_t ms = current_settings().retry_short_ms;
  XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: retry not queued, asked again in %u ms", static_cast<unsigned>(ms));
  xrv_pal_timer_start(g_ctx.retry_timer, ms, 0);
}

int32_t xrv_ulvex_bootstrap_external_init(void) {
  if (xrv_ulvex_links_complete(BOOTSTRAP_TAG, "bootstrap_links", bootstrap_links_get()) != 0) return -1;
  if (xrv_ulvex_bootstrap_nvram_init() != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: nv init fail!");
    return -1;
  }
  if (xrv_ulvex_bootstrap_server_url_init() != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: bootstrap url init fail!");
    return -1;
  }
  if (xrv_ulvex_bootstrap_queue_init() != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: bootstrap queue init fail!");
    return -1;
  }
  if (xrv_ulvex_bootstrap_timer_init() != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: bootstrap timer init fail!");
    return -1;
  }
  if (xrv_pal_thread_create(&g_ctx.thread, BOOTSTRAP_THREAD_NAME, nullptr, xrv_ulvex_bootstrap_task_process, nullptr) !=
      0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: bootstrap thread init fail!");
    return -1;
  }
  char imei[XRV_PAL_IMEI_SIZE] = {};
  if (xrv_pal_get_imei(imei) != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: xrv_pal_get_imei fail");
    return -1;
  }
  BootstrapCacheGuard lock;  // the thread already runs and copies the IMEI under the lock
  std::memset(g_ctx.imei, 0, sizeof g_ctx.imei);
  std::memcpy(g_ctx.imei, imei, ::strnlen(imei, sizeof imei - 1));
  return 0;
}

int32_t xrv_ulvex_bootstrap_external_query_req(bootstrap_result_cb cb) {
  if (!cb) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: callback pointer is NULL, bootstrap_start_req  error");
    return -1;
  }
  return bootstrap_post(BOOTSTRAP_MSG_QUERY, reinterpret_cast<void*>(cb));
}

void bootstrap_task_handle(const bootstrap_msg* msg) {
  xrv_pal_acquire_wake_lock(BOOTSTRAP_WAKE_LOCK);
  switch (msg->msg_id) {
    case BOOTSTRAP_MSG_QUERY:
      g_ctx.result_cb = reinterpret_cast<bootstrap_result_cb>(msg->param);
      bootstrap_request_for_client();
      break;
    case BOOTSTRAP_MSG_REFRESH:
      xrv_ulvex_bootstrap_refresh_start();
      break;
    case BOOTSTRAP_MSG_RETRY:
      g_retry_due.store(false);
      bootstrap_request_for_client();
      break;
    case BOOTSTRAP_MSG_NEW_MCC:
      if (msg->param) {
        xrv_ulvex_bootstrap_start_req_by_mcc(static_cast<const char*>(msg->param));
      } else {
        XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: new mcc message without mcc");
      }
      xrv_pal_free(msg->param);
      break;
    default:
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: unknown message id %u", msg->msg_id);
      break;
  }
  xrv_pal_release_wake_lock(BOOTSTRAP_WAKE_LOCK);
}

void xrv_ulvex_bootstrap_task_process(void*) {
  xrv_ulvex_queue_reader_set(g_ctx.queue);
  // The thread never ends: every later post to the queue would wait for ever.
  XrvReadBackoff backoff;
  for (;;) {
    bootstrap_msg msg{};
    uint32_t size = sizeof msg;
    if (xrv_pal_mq_get(g_ctx.queue, &msg, &size, nullptr) != 0) {
      const uint32_t pause = backoff.failed();
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: get queue message failed, next read in %u ms",
               static_cast<unsigned>(pause));
      xrv_pal_thread_msleep(pause);
      continue;
    }
    backoff.served();
    BOOTSTRAP_TSAN_ACQUIRE(&g_ctx.queue);
    bootstrap_task_handle(&msg);
  }
}

void bootstrap_request_for_client(void) {
  if (xrv_ulvex_bootstrap_start_req_process() != -1) return;
  // No request could be made (no registration read, no data call) and none is
  // armed here: the client hears of the failure, and its back-off makes the next
  // attempt due.
  XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: no request made, the client is told");
  report(g_ctx.result_cb, -1);
}

int32_t xrv_ulvex_bootstrap_external_retry_pending(void) { return g_retry_due.load() ? 1 : 0; }

int32_t xrv_ulvex_bootstrap_start_req_process(void) {
  char mcc[4] = {};
  char mnc[4] = {};
  if (xrv_pal_get_register_info_str(mcc, mnc) != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap] register mccmnc get error!");
    return -1;
  }
  mcc[sizeof mcc - 1] = '\0';

  int64_t cache_time = 0;
  bool hit = false;
  {
    BootstrapCacheGuard lock;
    if (xrv_ulvex_bootstrap_need_bootstrap_request(mcc) == 0) {
      g_ctx.in_use = g_ctx.list.info_list[0].info;
      cache_time = g_ctx.in_use.cache_time;
      hit = true;
    }
  }
  if (hit) {
    XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: settings of mcc %s from the cache", mcc);
    report(g_ctx.result_cb, 0);
    bootstrap_arm_refresh_until(cache_time);
    return 0;
  }

  int32_t state = connection_state();
  if (state != CNTMGR_CONNECTED) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: data call fail, is: %d", state);
    return -1;
  }
  if (xrv_pal_timer_isRunning(g_ctx.retry_timer)) {
    // A query while a retry waits starts a fresh series.
    xrv_pal_timer_stop(g_ctx.retry_timer);
    g_ctx.retry_count = 0;
    g_retry_due.store(false);
  }

  if (xrv_ulvex_bootstrap_start_req_by_mcc(mcc) == 0) {
    g_ctx.retry_count = 0;
    take_slot0_in_use();
    // The exchange has reported this record already; its receiver hears it once.
    if (g_ctx.result_cb != g_ctx.exchange_reported_to) report(g_ctx.result_cb, 0);
    return 0;
  }
  // The retry is armed before the failure is told, so that the client finds it
  // due.
  const bool give_up = g_ctx.retry_count == BOOTSTRAP_SHORT_RETRIES;
  xrv_ulvex_bootstrap_retry_by_mcc();
  if (give_up) {
    take_slot0_in_use();
    report(g_ctx.result_cb, -1);
  }
  return 0;
}

int32_t xrv_ulvex_bootstrap_retry_by_mcc(void) {
  uint32_t ms;
  if (g_ctx.retry_count < BOOTSTRAP_SHORT_RETRIES) {
    ms = current_settings().retry_short_ms;
  } else {
    uint32_t seconds;
    {
      BootstrapCacheGuard lock;
      seconds = g_ctx.settings.last_retry_time;
    }
    // A record stored without this field reads 0, which would end the series.
    if (seconds == 0) seconds = BOOTSTRAP_DEFAULT_RETRY_TIME;
    ms = bootstrap_seconds_to_ms(seconds);
  }
  if (g_ctx.retry_count < INT32_MAX) ++g_ctx.retry_count;
  XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: retry %d in %u ms", g_ctx.retry_count, ms);
  g_retry_due.store(true);
  if (xrv_pal_timer_start(g_ctx.retry_timer, ms, 0) != 0) {
    // Nothing would ask again: the client's back-off is told instead.
    g_retry_due.store(false);
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: retry timer not armed, the client is told");
    report(g_ctx.result_cb, -1);
  }
  return 0;
}

int32_t xrv_ulvex_bootstrap_refresh_start(void) {
  {
    BootstrapCacheGuard lock;
    bootstrap_list_nv* stored = new (std::nothrow) bootstrap_list_nv;
    if (!stored || bootstrap_nv_read_list(stored) != 0) {
      delete stored;
      XRV_LOGE(BOOTSTRAP_TAG, "Read bootstrap_list_nv failed!");
      return -1;
    }
    g_ctx.list = *stored;
    delete stored;
  }
  if (xrv_ulvex_bootstrap_start_req_process() == -1) {
    xrv_pal_timer_start(g_ctx.refresh_timer, current_settings().refresh_no_data_ms, 0);
    return -1;
  }
  int64_t cache_time;
  {
    BootstrapCacheGuard lock;
    XrvNvmUpdateGuard nv96(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST);
    int32_t rc = bootstrap_nv_store_list(&g_ctx.list);
    if (rc != 0) {
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: store of the cache list failed: %d", rc);
      return rc;
    }
    cache_time = g_ctx.list.info_list[0].info.cache_time;
  }
  bootstrap_arm_refresh_until(cache_time);
  return 0;
}

int32_t xrv_ulvex_bootstrap_server_url_init(void) {
  char url[BOOTSTRAP_SERVER_URL_SIZE] = {};
  bootstrap_default_server_url(url, sizeof url);
  BootstrapCacheGuard lock;
  std::memcpy(g_ctx.bootstrap_server_url, url, sizeof url);
  bootstrap_url_loaded();
  return 0;
}

}  // extern "C"
