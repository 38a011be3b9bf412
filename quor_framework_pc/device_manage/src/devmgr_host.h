// PC build only: returning the device manager to its state at process start, so
// that tests of one program do not meet each other's threads, queues, timers or
// settings. Nothing on the module tears the device manager down.
#ifndef DEVMGR_HOST_H
#define DEVMGR_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

// Ends both threads (after their current message), deletes the queues (with the
// data of queued messages) and the timers, and resets every setting, counter,
// flag, callback, the context and the filter link's state. 0, or -1 when a
// thread did not end within 10 seconds.
int xrv_ulvex_devmgr_host_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif  // DEVMGR_HOST_H
