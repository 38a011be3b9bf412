// The modem's configuration refresh (MBN refresh) after a SIM or slot change:
// the PDC client and its refresh indications, the refresh status, and the wait
// for the completion that the device manager makes before it sets the attach APN.
#ifndef XRV_PAL_MBN_H
#define XRV_PAL_MBN_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Refresh status.
#define XRV_PAL_MBN_REFRESH_CLEARED 0
#define XRV_PAL_MBN_REFRESH_STARTED 1
#define XRV_PAL_MBN_REFRESH_COMPLETE 2

#define XRV_PAL_MBN_REFRESH_WAIT_MS 10000u

// Registers for refresh indications. 0 registered (also when already
// registered); -1 no PDC service, no client, or the registration refused (the
// next call tries again).
XRV_PAL_API int xrv_pal_qmi_pdc_event_register(void);
// Forgets any refresh seen so far. 0.
XRV_PAL_API int xrv_pal_clear_mbn_refresh_status(void);
// Returns at once when a refresh has completed since the last clear; otherwise
// waits for the completion, at most the wait limit. 0, or the semaphore's error.
XRV_PAL_API int xrv_pal_wait_mbn_refresh_sem(void);

// The current refresh status.
XRV_PAL_API int32_t xrv_pal_get_mbn_refresh_status(void);
// The wait's limit in milliseconds; 0 restores XRV_PAL_MBN_REFRESH_WAIT_MS.
XRV_PAL_API void xrv_pal_mbn_set_wait_limit_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
