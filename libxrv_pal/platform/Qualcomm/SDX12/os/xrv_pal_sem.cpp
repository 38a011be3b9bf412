#include "xrv_pal_sem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>

#include "xrv_pal_log.h"
#include "xrv_pal_read_failure.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"

#define SEM_TAG "SEM"

// The timed wait runs on the monotonic clock (sem_clockwait), which the thread
// sanitizer does not know; it is told of the hand-over from the post itself.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
#define XRV_SEM_TSAN_ACQUIRE(p) __tsan_acquire(p)
#else
#define XRV_SEM_TSAN_ACQUIRE(p) ((void)0)
#endif

namespace {

// The names this process has open, with the number of its handles on each.
// The first handle of a name removes any object left under it (by an earlier
// run, or an earlier wait that was never removed) and creates a fresh one, so a
// stale post can never satisfy a new wait; later handles share that object.
struct OpenName {
  sem_t* sem;
  int handles;
};

struct SemNames {
  std::mutex lock;
  std::map<std::string, OpenName> open;
};

SemNames& sem_names() {
  static SemNames* names = new SemNames;  // outlives detached threads at exit
  return *names;
}

sem_t* open_shared(const char* full_name, uint32_t init_value) {
  SemNames& names = sem_names();
  std::lock_guard<std::mutex> g(names.lock);
  auto it = names.open.find(full_name);
  if (it != names.open.end()) {
    ++it->second.handles;
    return it->second.sem;
  }
  sem_unlink(full_name);
  sem_t* s = sem_open(full_name, O_CREAT | O_EXCL | O_RDWR, 0600, init_value);
  if (s == SEM_FAILED) return nullptr;
  names.open[full_name] = OpenName{s, 1};
  return s;
}

void close_shared(const char* full_name, sem_t* s) {
  SemNames& names = sem_names();
  std::lock_guard<std::mutex> g(names.lock);
  auto it = names.open.find(full_name);
  if (it != names.open.end() && it->second.sem == s) {
    if (--it->second.handles > 0) return;
    names.open.erase(it);
  }
  sem_close(s);
  sem_unlink(full_name);
}

void free_handle(xrv_pal_sem_t* info) {
  if (info->start_addr) {
    XRV_MEM_TRACE_FREE(info->start_addr);
    xrv_pal_free(info->start_addr);
  }
  XRV_MEM_TRACE_FREE(info);
  xrv_pal_free(info);
}

}  // namespace

extern "C" void xrv_pal_sem_deadline(const struct timespec* now, uint32_t ms, struct timespec* deadline) {
  deadline->tv_sec = now->tv_sec + static_cast<time_t>(ms / 1000);
  long nsec = now->tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
  deadline->tv_sec += nsec / 1000000000L;
  deadline->tv_nsec = nsec % 1000000000L;
}

extern "C" int xrv_pal_sem_init(xrv_pal_sem_t** sem, const char* name, uint32_t max_value, uint32_t init_value) {
  if (!sem || !name) {
    XRV_LOGE(SEM_TAG, "The input parameters is incorrect");
    return 5;
  }
  if (std::strlen(name) > XRV_PAL_SEM_NAME_MAX) {
    XRV_LOGE(SEM_TAG, "the input name len is too long");
    return 22;
  }
  if (max_value < init_value) {
    XRV_LOGE(SEM_TAG, "the input max_value len is less than init_value");
    return 7;
  }
  auto* info = static_cast<xrv_pal_sem_t*>(xrv_pal_calloc(1, sizeof(xrv_pal_sem_t)));
  XRV_MEM_TRACE_MALLOC(info, sizeof(xrv_pal_sem_t));
  if (!info) {
    XRV_LOGE(SEM_TAG, "malloc sem_info failed!");
    return -1;
  }
  info->start_addr = static_cast<char*>(xrv_pal_calloc(1, XRV_PAL_SEM_NAME_BUF));
  XRV_MEM_TRACE_MALLOC(info->start_addr, XRV_PAL_SEM_NAME_BUF);
  if (!info->start_addr) {
    free_handle(info);
    XRV_LOGE(SEM_TAG, "malloc openwrt_sem_domain failed!");
    return -1;
  }
  char system_name[XRV_PAL_SEM_NAME_BUF];
  std::snprintf(system_name, sizeof system_name, XRV_PAL_SEM_NAME_FORMAT, name);
  if (xrv_seam_ipc_name(system_name, info->start_addr, XRV_PAL_SEM_NAME_BUF) != 0 ||
      !(info->sem_id = open_shared(info->start_addr, init_value))) {
    free_handle(info);
    XRV_LOGE(SEM_TAG, "The sem_open failed");
    return -1;
  }
  XRV_LOGI(SEM_TAG, "sem: %s create success", name);
  *sem = info;
  return 0;
}

extern "C" int xrv_pal_sem_post(xrv_pal_sem_t* sem) {
  if (!sem || !sem->sem_id) {
    XRV_LOGE(SEM_TAG, "The input parameter is incorrect");
    return 5;
  }
  if (sem_post(sem->sem_id) == 0) {
    XRV_LOGI(SEM_TAG, "post sem_id: %p success", static_cast<void*>(sem->sem_id));
    return 0;
  }
  int err = errno;
  XRV_LOGE(SEM_TAG, "post sem_id: %p failed cause: %d %s", static_cast<void*>(sem->sem_id), err, std::strerror(err));
  return err == EOVERFLOW ? 103 : -1;
}

extern "C" int xrv_pal_sem_wait(xrv_pal_sem_t* sem, const uint32_t* timeout_ms) {
  if (!sem || !sem->sem_id) {
    XRV_LOGE(SEM_TAG, "The input parameter is incorrect");
    return 5;
  }
  int rc;
  if (!timeout_ms && xrv_seam_fault(XRV_SEAM_FAULT_SEM_WAIT, sem->start_addr)) {
    errno = EINVAL;  // as a wait on a semaphore that is gone
    rc = -1;
  } else if (!timeout_ms) {
    rc = sem_wait(sem->sem_id);
  } else if (*timeout_ms == 0) {
    rc = sem_trywait(sem->sem_id);
  } else {
    // A deadline on the monotonic clock: setting the wall clock (NTP) neither
    // cuts nor stretches a wait in progress.
    struct timespec now;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &now);
    xrv_pal_sem_deadline(&now, *timeout_ms, &deadline);
    do {
      rc = sem_clockwait(sem->sem_id, CLOCK_MONOTONIC, &deadline);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) XRV_SEM_TSAN_ACQUIRE(sem->sem_id);
    if (rc != 0 && errno == ETIMEDOUT) {
      int err = errno;
      XRV_LOGE(SEM_TAG, "wait sem_id: %p timeout cause: %d %s", static_cast<void*>(sem->sem_id), err,
               std::strerror(err));
      return 17;
    }
  }
  if (rc != 0) {
    int err = errno;
    // A wait without time-out is a reader's: the first failure of a series only.
    if (timeout_ms || xrv_pal_read_failure_to_say(sem, 0)) {
      XRV_LOGE(SEM_TAG, "wait sem_id: %p failed cause: %d %s", static_cast<void*>(sem->sem_id), err,
               std::strerror(err));
    }
    return -1;
  }
  if (!timeout_ms) xrv_pal_read_served(sem);
  XRV_LOGI(SEM_TAG, "wait sem_id: %p success", static_cast<void*>(sem->sem_id));
  return 0;
}

extern "C" int xrv_pal_sem_deinit(xrv_pal_sem_t** sem) {
  if (!sem || !*sem) {
    XRV_LOGE(SEM_TAG, "The input parameter is incorrect");
    return 7;
  }
  xrv_pal_sem_t* info = *sem;
  if (!info->sem_id || !info->start_addr) {
    XRV_LOGE(SEM_TAG, "The sem_info->sem_id or start_addr is NULL");
    return 106;
  }
  close_shared(info->start_addr, info->sem_id);
  free_handle(info);
  *sem = nullptr;
  return 0;
}
