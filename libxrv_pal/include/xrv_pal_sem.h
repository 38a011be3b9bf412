// Named counting semaphores: they hand a result from one thread to another
// (a modem answer to the waiting data call, the EC interrupt to its reader...).
#ifndef XRV_PAL_SEM_H
#define XRV_PAL_SEM_H

#include "xrv_pal_api.h"

#include <semaphore.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_SEM_NAME_MAX 64   // characters of the caller's name
#define XRV_PAL_SEM_NAME_BUF 128  // bytes of the full object name
#define XRV_PAL_SEM_NAME_FORMAT "/QUOR_Openwrt_%s.sem"

typedef struct {
  sem_t* sem_id;     // the opened named semaphore
  char* start_addr;  // its full name, XRV_PAL_SEM_NAME_BUF bytes
} xrv_pal_sem_t;

// 0 and the handle in *sem; 5 (null argument), 7 (init_value above max_value),
// 22 (name longer than 64 characters) or -1. The first handle of a name in this
// process starts from init_value; a further one shares the object and its value.
XRV_PAL_API int xrv_pal_sem_init(xrv_pal_sem_t** sem, const char* name, uint32_t max_value, uint32_t init_value);
// 0; 103 when the value would overflow; 5 for a null handle; -1 otherwise.
XRV_PAL_API int xrv_pal_sem_post(xrv_pal_sem_t* sem);
// timeout_ms null: wait without limit; pointing to 0: try once; to n: wait at most
// n ms on the monotonic clock. 0 when taken, 17 on time-out, 5 for a null handle,
// -1 otherwise (a try that found the semaphore taken too).
XRV_PAL_API int xrv_pal_sem_wait(xrv_pal_sem_t* sem, const uint32_t* timeout_ms);
// 0 and *sem set to null; 7 for a null handle, 106 for a handle without
// semaphore or name.
XRV_PAL_API int xrv_pal_sem_deinit(xrv_pal_sem_t** sem);

// The absolute deadline ms milliseconds after now, nanoseconds carried into
// seconds. Internal.
XRV_PAL_API void xrv_pal_sem_deadline(const struct timespec* now, uint32_t ms, struct timespec* deadline);

#ifdef __cplusplus
}
#endif

#endif
