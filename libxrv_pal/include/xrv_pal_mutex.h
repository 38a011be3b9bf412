// Recursive mutexes.
#ifndef XRV_PAL_MUTEX_H
#define XRV_PAL_MUTEX_H

#include "xrv_pal_api.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  pthread_mutex_t* mutex;
  pthread_mutexattr_t attr;
  int held;  // locks taken and not yet released, across all owners
} xrv_pal_mutex_t;

// The second argument has no effect; callers pass null.
XRV_PAL_API int xrv_pal_mutex_create(xrv_pal_mutex_t** mutex, void* unused);
XRV_PAL_API int xrv_pal_mutex_lock(xrv_pal_mutex_t* mutex);
XRV_PAL_API int xrv_pal_mutex_trylock(xrv_pal_mutex_t* mutex);
XRV_PAL_API int xrv_pal_mutex_unlock(xrv_pal_mutex_t* mutex);
XRV_PAL_API int xrv_pal_mutex_delete(xrv_pal_mutex_t** mutex);

#ifdef __cplusplus
}

// Holds a platform mutex for a scope.
class XrvPalMutexGuard {
 public:
  explicit XrvPalMutexGuard(xrv_pal_mutex_t* m) : m_(m) { xrv_pal_mutex_lock(m_); }
  ~XrvPalMutexGuard() { xrv_pal_mutex_unlock(m_); }
  XrvPalMutexGuard(const XrvPalMutexGuard&) = delete;
  XrvPalMutexGuard& operator=(const XrvPalMutexGuard&) = delete;

 private:
  xrv_pal_mutex_t* m_;
};
#endif

#endif
