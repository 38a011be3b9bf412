// Knobs and counters of the QMI stand-in itself (not of the simulated modem),
// for tests: how often clients were created and released, whether a service
// object exists, and injected decode failures.
#ifndef XRV_QMI_STUB_H
#define XRV_QMI_STUB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Calls of qmi_client_init_instance, for one service (XRV_QMI_SVC_*) or all (0).
uint32_t xrv_qmi_stub_init_count(uint32_t service);
uint32_t xrv_qmi_stub_release_count(void);
// Attempts to connect to the modem's socket (client creation, a request that
// connects a client anew, the data endpoint query).
uint32_t xrv_qmi_stub_connect_count(void);
// Attempts of the library's reconnect thread, for clients whose service ended.
uint32_t xrv_qmi_stub_reconnect_count(void);
// A service whose object is not available: its *_get_service_object_* gives null.
void xrv_qmi_stub_set_service_available(uint32_t service, int available);
// qmi_client_message_decode of this service and message id returns rc (0 clears).
void xrv_qmi_stub_set_decode_fault(uint32_t service, uint32_t msg_id, int rc);
// Clears counters and knobs.
void xrv_qmi_stub_reset(void);

#ifdef __cplusplus
}
#endif

#endif
