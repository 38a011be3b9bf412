// Timers on the boot-time alarm clock: they keep counting in suspend and wake
// the module. Each expiry runs its callback on a new thread of its own, under
// the wake lock "timer".
#ifndef XRV_PAL_TIMER_H
#define XRV_PAL_TIMER_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_TIMER_WAKE_LOCK "timer"

typedef void (*xrv_pal_timer_cb_t)(void* arg);
typedef struct xrv_pal_timer xrv_pal_timer_t;

// 0 and a stopped timer in *timer; 5 for a null callback, name or handle
// pointer; 403 when the system has no memory for the timer; -1 otherwise.
XRV_PAL_API int xrv_pal_timer_create(xrv_pal_timer_cb_t callback, void* arg, const char* name, xrv_pal_timer_t** timer);
// Arms the timer from now: once after ms, or every ms when periodic is not 0.
// 0 ms disarms it. 0, 5 for a null handle, -1 on failure.
XRV_PAL_API int xrv_pal_timer_start(xrv_pal_timer_t* timer, uint32_t ms, uint32_t periodic);
// Disarms the timer; a callback already running is not waited for. 0, 5 or -1.
XRV_PAL_API int xrv_pal_timer_stop(xrv_pal_timer_t* timer);
// 0 and *timer set to null; 5 for a null handle, -1 on failure. As a stop does,
// it drops every expiry whose callback has not begun; a callback already
// running keeps its handle until it ends, and may still reach what its
// argument points to: whoever frees that settles the timer first.
XRV_PAL_API int xrv_pal_timer_delete(xrv_pal_timer_t** timer);
// 1 while the timer is armed, and while an expiry of its current arming has not
// yet begun its callback (a stop or start drops that expiry); else 0, and 0 for
// a null handle too.
XRV_PAL_API int xrv_pal_timer_isRunning(xrv_pal_timer_t* timer);
// 1 while the timer is armed as periodic, else 0; 0 for a null handle too.
XRV_PAL_API int xrv_pal_timer_isPeriodic(xrv_pal_timer_t* timer);
// Waits, at most timeout_ms, until no expiry of the timer is on its way or in
// its callback. 0 then, when the timer is not armed either: from then on
// nothing of it runs until it is started again, so that whoever shuts its users
// down may free what the callback reaches. 1 when it is armed (its own callback
// armed it again after a stop), -1 on time-out, 5 for a null handle. Never from
// the timer's own callback; the timer must not be deleted meanwhile.
XRV_PAL_API int xrv_pal_timer_wait_callbacks(xrv_pal_timer_t* timer, uint32_t timeout_ms);
// Brings the timer to rest for whoever shuts its users down: stops it, waits at
// most timeout_ms until no callback of it runs, and stops it again when such a
// callback armed it meanwhile. 0 then: nothing of it runs until it is started
// again, and what its callback reaches may be freed (a timer that is to go is
// deleted after this). -1 on time-out or failure (logged), 5 for a null handle.
// Never from the timer's own callback, nor while another thread starts it.
XRV_PAL_API int xrv_pal_timer_settle(xrv_pal_timer_t* timer, uint32_t timeout_ms);
// One expiry: the callback under the wake lock "timer". Internal.
XRV_PAL_API void xrv_pal_timer_callbackInner(xrv_pal_timer_t* timer);

#ifdef __cplusplus
}
#endif

#endif
