// PC build only: what tests use to give each case a fresh eSIM service.
#ifndef ESIMSRV_HOST_H
#define ESIMSRV_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

// Ends the service thread, deletes the queue (with what it holds) and the timer,
// and puts everything back as it was when the program loaded: record images
// zeroed, state flag 0, no next operation, the channel free, the built-in links
// and settings. The module build has no such teardown.
void xrv_ulvex_esimsrv_host_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif  // ESIMSRV_HOST_H
