#include "xrv_pal_wakelock.h"
#include "xrv_pal_wakelock_file.h"

// The kernel provides both attributes.
void xrv_pal_wake_lock_file_ready(const char*) {}
