// Module controls: host presence (USB enumeration), reboot, W_DISABLE, the GPIO
// group and USB off, the body-SAR index, random bytes and the dual-IPC mode.
#ifndef XRV_PAL_SYSCTL_H
#define XRV_PAL_SYSCTL_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_UDC_STATE_FILE "/sys/devices/platform/8a00000.ssusb/8a00000.dwc3/udc/8a00000.dwc3/state"
#define XRV_PAL_USB_MODE_FILE "/sys/devices/platform/8a00000.ssusb/mode"
#define XRV_PAL_WDIS_CTL "/dev/quor_wdis_ctl"
#define XRV_PAL_ULVEX_CTL "/dev/quor_ulvex_ctl"

#define XRV_PAL_SIM_ID_NONE 0xFFu

// Power-cycles the SIM of index sim_id (0 removable SIM, 1 eUICC): 0 when the
// power-down and the power-up both succeeded, -1 when either failed, 804 for
// 0xFF (no SIM id).
XRV_PAL_API int32_t xrv_pal_resetSIM(uint32_t sim_id);
// 0 when the reboot command returned 0, else 805.
XRV_PAL_API int32_t xrv_pal_rebootModule(void);
// 0 host running (USB enumerated), 1 below OS.
XRV_PAL_API int32_t xrv_pal_below_os_status_check(void);
// Always 4.
XRV_PAL_API int32_t xrv_pal_get_dual_ipc_mode(void);
// 0, or -1 when the node is missing or refuses the write.
XRV_PAL_API int32_t xrv_pal_disable_w_disable(void);
XRV_PAL_API int32_t xrv_pal_disable_gpio_group(void);
// 0 when USB was switched off, -1 when the mode file could not be written.
XRV_PAL_API int32_t xrv_pal_disable_usb(void);
// Below OS only: 0 the modem took the index; -1 host running or the modem
// refused it; 1114 the AT channel failed.
XRV_PAL_API int32_t xrv_pal_sar_index_switch(int32_t index);
// 0 buffer filled; 7 no buffer or count 0; 25 the random device failed.
XRV_PAL_API int32_t xrv_pal_rng_generate(uint8_t* buf, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
