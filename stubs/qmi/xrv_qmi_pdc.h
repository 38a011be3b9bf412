// Persistent device configuration service (PDC): MBN refresh events.
#ifndef XRV_QMI_PDC_H
#define XRV_QMI_PDC_H

#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_PDC_INDICATION_REGISTER_REQ_V01 0x0020
// Message numbers count per service: 0x002F is the card status request in UIM.
#define QMI_PDC_REFRESH_IND_V01 0x002F

#define PDC_EVENT_REFRESH_START_V01 0
// Start is 0, so a zero-filled record looks like a starting refresh.
#define PDC_EVENT_REFRESH_COMPLETE_V01 1

typedef struct {
  uint8_t reg_config_change_valid;
  uint8_t reg_config_change;
  uint8_t reg_refresh_valid;
  uint8_t reg_refresh;
} pdc_indication_register_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} pdc_indication_register_resp_msg_v01;

typedef struct {
  uint32_t refresh_event;  // PDC_EVENT_REFRESH_*
  // When 0, slot_id says nothing about which slot is refreshing.
  uint8_t slot_id_valid;
  uint32_t slot_id;
} pdc_refresh_ind_msg_v01;

#ifdef __cplusplus
}
#endif

#endif
