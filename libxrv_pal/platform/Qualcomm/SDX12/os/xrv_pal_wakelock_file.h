// Inside the library: the wake lock files.
#ifndef XRV_PAL_WAKELOCK_FILE_H
#define XRV_PAL_WAKELOCK_FILE_H

#include "xrv_pal_wakelock.h"

// Makes the control file ready for a write: nothing on the module; on a PC the
// kernel attribute is a plain file under the run root, made at need.
void xrv_pal_wake_lock_file_ready(const char* path);

#endif
