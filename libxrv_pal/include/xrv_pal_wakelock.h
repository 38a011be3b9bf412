// Kernel wake locks: while one is held the module does not suspend.
#ifndef XRV_PAL_WAKELOCK_H
#define XRV_PAL_WAKELOCK_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_WAKE_LOCK_FILE "/sys/power/wake_lock"
#define XRV_PAL_WAKE_UNLOCK_FILE "/sys/power/wake_unlock"

// Take or release the kernel lock of that name: 0 or -1. The kernel does not
// count: a name taken twice is released by one release.
XRV_PAL_API int xrv_pal_acquire_wake_lock(const char* name);
XRV_PAL_API int xrv_pal_release_wake_lock(const char* name);
// Writes the name to one of the two control files. Internal.
XRV_PAL_API int xrv_pal_write_wake_lock_file(const char* path, const char* name);

// A lock shared by overlapping holders of this process: the first hold takes
// the kernel lock, the last drop releases it. 0 or -1, as the kernel write gave.
XRV_PAL_API int xrv_pal_wake_lock_hold(const char* name);
XRV_PAL_API int xrv_pal_wake_lock_drop(const char* name);
// How many holders of this process share the name now.
XRV_PAL_API uint32_t xrv_pal_wake_lock_holders(const char* name);

#ifdef __cplusplus
}

#endif

#endif
