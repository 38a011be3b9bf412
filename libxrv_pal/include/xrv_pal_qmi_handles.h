// The library's QMI clients of the modem's services, for a program that sends
// QMI requests of its own beside the library's. The handles are the vendor
// QMI client library's: a program including this header builds against that
// library's headers too (on a PC, the stand-in's).
#ifndef XRV_PAL_QMI_HANDLES_H
#define XRV_PAL_QMI_HANDLES_H

#include <stdint.h>

#include "xrv_pal_api.h"
#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each client is created on first use; a getter gives 0 when it cannot be created.
XRV_PAL_API int xrv_pal_qmi_device_client_init(void);
XRV_PAL_API qmi_client_type xrv_pal_qmi_get_dms_client(void);
// Nothing calls it yet (the NAS requests take the client directly); kept beside the other getters.
XRV_PAL_API qmi_client_type xrv_pal_qmi_get_nas_client(void);
// The process's UIM client.
XRV_PAL_API qmi_client_type xrv_pal_qmi_get_uim_client(void);
// The two WDS clients: 0 for IPv4 data sessions (and the profile functions), 1
// for IPv6. Nothing calls init yet (the getter creates on first use); kept to
// create a client ahead of use.
XRV_PAL_API int32_t xrv_pal_qmi_wds_client_init(uint32_t index);
XRV_PAL_API qmi_client_type xrv_pal_qmi_get_wds_client(uint32_t index);

// Connect states of a data session.
#define XRV_PAL_CONNECT_STATE_DISCONNECTED 0
#define XRV_PAL_CONNECT_STATE_AUTHENTICATING 1
#define XRV_PAL_CONNECT_STATE_CONNECTED 2
#define XRV_PAL_CONNECT_STATE_SUSPENDED 3

// 0 when the transport code rc and the response's result are both 0; -1
// otherwise, after logging why. name is the request message's name.
XRV_PAL_API int xrv_pal_qmi_check_response(const char* name, int rc, int result, int error);

// The connect state of a WDS packet-service connection status.
XRV_PAL_API int xrv_pal_qmi_wds_convert_connect_state(uint32_t status);

#ifdef __cplusplus
}
#endif

#endif
