// Inside the library: the indication callbacks its QMI clients are created
// with, and the SIM helpers only the library's own modem services call.
#ifndef XRV_PAL_QMI_CALLBACKS_H
#define XRV_PAL_QMI_CALLBACKS_H

#include <stdint.h>

#include "xrv_pal_qmi_handles.h"
#include "xrv_pal_sim_ind.h"

#ifdef __cplusplus
extern "C" {
#endif

// The UIM indication callback of the SIM handling's client.
void xrv_pal_uim_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf, unsigned int ind_len,
                            void* cb_data);
// The WDS indication callback of both data-call clients.
void xrv_pal_wds_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf, unsigned int ind_len,
                            void* cb_data);
// The restart readers of the clients' rows: the service of the client whose
// handle is given serves it anew after its end, its registrations made again.
// Each reads afresh what the client's indications would have said meanwhile and
// reports it as they would have. 0 when done, -1 to be tried again.
int xrv_pal_nas_service_restarted(qmi_client_type handle);
int xrv_pal_wds_service_restarted(qmi_client_type handle);
// The IMSI digits (buffer of XRV_PAL_IMSI_BUF_SIZE bytes). 0 or -1.
int32_t xrv_qmi_uim_get_imsi(char* imsi);
uint32_t xrv_pal_qmi_ext_dssa_slot_info_from_uicc_slot_state(const xrv_pal_dssa_slot_entry* entry);

#ifdef __cplusplus
}
#endif

#endif
