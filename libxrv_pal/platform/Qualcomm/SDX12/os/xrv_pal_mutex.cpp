/*
 * Gives callers a recursive pthread mutex behind a heap-allocated handle. Create builds the
 * handle, lock and trylock raise its held count, unlock lowers it, and delete refuses while the
 * count is above zero. The count is changed atomically because delete may read it without owning
 * the mutex.
 */
#include "xrv_pal_mutex.h"

#include <cerrno>
#include <cstring>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

#define MUTEX_TAG "MUTEX"

extern "C" int xrv_pal_mutex_create(xrv_pal_mutex_t** mutex, void*) {
  if (!mutex) {
    XRV_LOGE(MUTEX_TAG, "The input parameters is incorrect");
    return 7;
  }
  // The zeroed block also starts held at 0, which delete relies on.
  auto* info = static_cast<xrv_pal_mutex_t*>(xrv_pal_calloc(1, sizeof(xrv_pal_mutex_t)));
  XRV_MEM_TRACE_MALLOC(info, sizeof(xrv_pal_mutex_t));
  if (!info) {
    XRV_LOGE(MUTEX_TAG, "malloc mutex_info failed!");
    return 206;
  }
  info->mutex = static_cast<pthread_mutex_t*>(xrv_pal_malloc(sizeof(pthread_mutex_t)));
  XRV_MEM_TRACE_MALLOC(info->mutex, sizeof(pthread_mutex_t));
  if (!info->mutex) {
    XRV_MEM_TRACE_FREE(info);
    xrv_pal_free(info);
    XRV_LOGE(MUTEX_TAG, "malloc mutex failed!");
    return 206;
  }
  std::memset(info->mutex, 0, sizeof(pthread_mutex_t));
  pthread_mutexattr_init(&info->attr);
  // The owner may lock again without deadlock: two locks bring held to 2, and the mutex is free
  // for others only after two unlocks.
  pthread_mutexattr_settype(&info->attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(info->mutex, &info->attr);
  // Everything built so far is undone here, and *mutex is written only on success, so a failed
  // create leaves the caller's pointer as it was.
  if (rc != 0) {
    XRV_MEM_TRACE_FREE(info->mutex);
    xrv_pal_free(info->mutex);
    pthread_mutexattr_destroy(&info->attr);
    XRV_MEM_TRACE_FREE(info);
    xrv_pal_free(info);
    XRV_LOGE(MUTEX_TAG, "mutex create failed cause: %d %s", rc, std::strerror(rc));
    return 2;
  }
  *mutex = info;
  return 0;
}

extern "C" int xrv_pal_mutex_lock(xrv_pal_mutex_t* mutex) {
  if (!mutex || !mutex->mutex) {
    XRV_LOGE(MUTEX_TAG, "The input parameter is incorrect");
    return 7;
  }
  XRV_LOGD(MUTEX_TAG, "Lock %p", static_cast<void*>(mutex->mutex));
  int rc = pthread_mutex_lock(mutex->mutex);
  if (rc == 0) {
    __atomic_add_fetch(&mutex->held, 1, __ATOMIC_RELAXED);
    return 0;
  }
  XRV_LOGE(MUTEX_TAG, "Lock %p failed cause: %d %s", static_cast<void*>(mutex->mutex), rc, std::strerror(rc));
  return -1;
}

extern "C" int xrv_pal_mutex_trylock(xrv_pal_mutex_t* mutex) {
  if (!mutex || !mutex->mutex) {
    XRV_LOGE(MUTEX_TAG, "The input parameter is incorrect");
    return 7;
  }
  XRV_LOGD(MUTEX_TAG, "TryLock %p", static_cast<void*>(mutex->mutex));
  int rc = pthread_mutex_trylock(mutex->mutex);
  if (rc == 0) {
    __atomic_add_fetch(&mutex->held, 1, __ATOMIC_RELAXED);
    return 0;
  }
  XRV_LOGE(MUTEX_TAG, "TryLock %p failed cause %d %s", static_cast<void*>(mutex->mutex), rc, std::strerror(rc));
  // 203 means that another thread holds the mutex; the owner's own trylock succeeds, as the mutex
  // is recursive.
  return rc == EBUSY ? 203 : -1;
}

extern "C" int xrv_pal_mutex_unlock(xrv_pal_mutex_t* mutex) {
  if (!mutex || !mutex->mutex) {
    XRV_LOGE(MUTEX_TAG, "The input parameter is incorrect");
    return 7;
  }
  XRV_LOGD(MUTEX_TAG, "UnLock %p", static_cast<void*>(mutex->mutex));
  // Counted down before the release, while this thread still owns the mutex.
  __atomic_sub_fetch(&mutex->held, 1, __ATOMIC_RELAXED);
  int rc = pthread_mutex_unlock(mutex->mutex);
  // A refused unlock, such as EPERM for a thread that is not the owner, leaves the mutex held, so
  // the count is put back.
  if (rc != 0) __atomic_add_fetch(&mutex->held, 1, __ATOMIC_RELAXED);
  if (rc == 0) return 0;
  XRV_LOGE(MUTEX_TAG, "UnLock %p failed cause: %d %s", static_cast<void*>(mutex->mutex), rc, std::strerror(rc));
  return -1;
}

// Frees the handle, so no other thread may still be using it or be about to. When delete gives -1,
// the handle and *mutex stay as they were and the call can be repeated after the unlock.
extern "C" int xrv_pal_mutex_delete(xrv_pal_mutex_t** mutex) {
  if (!mutex || !*mutex || !(*mutex)->mutex) {
    XRV_LOGE(MUTEX_TAG, "The input parameter is incorrect");
    return 7;
  }
  xrv_pal_mutex_t* info = *mutex;
  XRV_LOGI(MUTEX_TAG, "Delete %p", static_cast<void*>(info->mutex));
  // A held mutex must stay: destroying it would strand its owner.
  if (__atomic_load_n(&info->held, __ATOMIC_RELAXED) > 0 || pthread_mutex_destroy(info->mutex) != 0) {
    XRV_LOGE(MUTEX_TAG, "Delete %p failed!", static_cast<void*>(info->mutex));
    return -1;
  }
  pthread_mutexattr_destroy(&info->attr);
  XRV_MEM_TRACE_FREE(info->mutex);
  xrv_pal_free(info->mutex);
  XRV_MEM_TRACE_FREE(info);
  xrv_pal_free(info);
  *mutex = nullptr;
  return 0;
}
