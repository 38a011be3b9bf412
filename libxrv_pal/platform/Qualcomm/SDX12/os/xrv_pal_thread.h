// Named, detached worker threads.
#ifndef XRV_PAL_THREAD_H
#define XRV_PAL_THREAD_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_THREAD_NAME_MAX 128
#define XRV_PAL_THREAD_STACK_MIN 16384

typedef struct {
  uint32_t priority;    // applied only under a real-time scheduling policy
  uint32_t stack_size;  // bytes, at least 16384 (a sanitizer build gives the thread 4 times as much)
} xrv_pal_thread_attr;

typedef void (*xrv_pal_thread_entry_t)(void* arg);

typedef struct {
  pthread_t* thread_id;
  void* stackaddr;
  xrv_pal_thread_entry_t callback;
  void* arg;
} xrv_pal_thread_t;

int xrv_pal_thread_create(xrv_pal_thread_t** thread, const char* name, const xrv_pal_thread_attr* attr,
                          xrv_pal_thread_entry_t entry, void* arg);
int xrv_pal_thread_delete(xrv_pal_thread_t** thread);
int xrv_pal_thread_msleep(uint32_t ms);
int xrv_pal_thread_suspend(xrv_pal_thread_t* thread);
int xrv_pal_thread_resume(xrv_pal_thread_t* thread);
uint64_t xrv_pal_thread_id(xrv_pal_thread_t* thread);

#ifdef __cplusplus
}
#endif

#endif
