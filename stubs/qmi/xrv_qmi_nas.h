// Network access service (NAS): registration, system and signal information.
#ifndef XRV_QMI_NAS_H
#define XRV_QMI_NAS_H

#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01 0x0003
#define QMI_NAS_INITIATE_ATTACH_REQ_MSG_V01 0x0023
#define QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 0x0024
// Shares 0x0024 with the request above, so the number alone does not tell an answer from an
// indication; the message type given to qmi_client_message_decode does.
#define QMI_NAS_SERVING_SYSTEM_IND_MSG_V01 0x0024
#define QMI_NAS_GET_SYS_INFO_REQ_MSG_V01 0x004D
#define QMI_NAS_GET_SIG_INFO_REQ_MSG_V01 0x004F

// Registration states.
#define NAS_NOT_REGISTERED_V01 0
#define NAS_REGISTERED_V01 1
#define NAS_NOT_REGISTERED_SEARCHING_V01 2
#define NAS_REGISTRATION_DENIED_V01 3
// Unknown is 4 here, not 0: a zero-filled record reads as not registered, whereas in the PS attach
// states below 0 does mean unknown.
#define NAS_REGISTRATION_UNKNOWN_V01 4
// PS attach states.
#define NAS_PS_ATTACH_UNKNOWN_V01 0
#define NAS_PS_ATTACHED_V01 1
#define NAS_PS_DETACHED_V01 2
// Roaming indicator: 0 is roaming, 1 is home.
#define NAS_ROAMING_IND_ON_V01 0
// As 0 is the roaming value, a zero-filled record looks like roaming; roaming_indicator means
// something only when roaming_indicator_valid is set.
#define NAS_ROAMING_IND_OFF_V01 1

typedef struct {
  // A valid byte says whether the member after it counts, so subscribing takes 1 in both bytes.
  uint8_t reg_serving_system_events_valid;
  uint8_t reg_serving_system_events;
} nas_indication_register_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} nas_indication_register_resp_msg_v01;

typedef struct {
  uint8_t ps_attach_action_valid;
  // Sits at offset 4, after three padding bytes. Records travel as raw bytes, so padding is part
  // of the message and both ends must be built with the same layout.
  uint32_t ps_attach_action;  // 1 attach, 2 detach
} nas_initiate_attach_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} nas_initiate_attach_resp_msg_v01;

typedef struct {
  char no_members;
} nas_get_serving_system_req_msg_v01;

typedef struct {
  uint32_t registration_state;  // NAS_*REGISTER*_V01
  uint32_t cs_attach_state;
  uint32_t ps_attach_state;  // NAS_PS_*_V01
  uint32_t selected_network;
  // Number of radio_if entries in use, at most 8; a reader must not go by the array size.
  uint8_t radio_if_len;
  uint8_t radio_if[8];
} nas_serving_system_type_v01;

typedef struct {
  uint16_t mobile_country_code;
  uint16_t mobile_network_code;
} nas_plmn_type_v01;

typedef struct {
  uint16_t mnc;
  // MNC 1 is written 001 with this at 1 and 01 with 0; the number alone cannot tell the two
  // networks apart.
  uint8_t mnc_includes_pcs_digit;  // 1: the MNC has three digits
} nas_mnc_pcs_digit_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  nas_serving_system_type_v01 serving_system;
  uint8_t roaming_indicator_valid;
  uint8_t roaming_indicator;
  uint8_t current_plmn_valid;
  nas_plmn_type_v01 current_plmn;
  uint8_t cell_id_valid;
  uint32_t cell_id;
  uint8_t lac_valid;
  uint16_t lac;
  uint8_t mnc_includes_pcs_digit_valid;
  nas_mnc_pcs_digit_type_v01 mnc_includes_pcs_digit;
} nas_get_serving_system_resp_msg_v01;

// The serving-system indication carries the same members as the answer.
typedef struct {
  // With no resp in front, members lie 8 bytes earlier than in the answer, so a buffer of one
  // cannot be cast to the other; copy member by member.
  nas_serving_system_type_v01 serving_system;
  uint8_t roaming_indicator_valid;
  uint8_t roaming_indicator;
  uint8_t current_plmn_valid;
  nas_plmn_type_v01 current_plmn;
  uint8_t cell_id_valid;
  uint32_t cell_id;
  uint8_t lac_valid;
  uint16_t lac;
  uint8_t mnc_includes_pcs_digit_valid;
  nas_mnc_pcs_digit_type_v01 mnc_includes_pcs_digit;
} nas_serving_system_ind_msg_v01;

typedef struct {
  char no_members;
} nas_get_sys_info_req_msg_v01;

typedef struct {
  uint8_t lac_valid;
  uint16_t lac;
  uint8_t cell_id_valid;
  uint32_t cell_id;
} nas_gw_sys_info_v01;

typedef struct {
  uint8_t tac_valid;
  uint16_t tac;
  uint8_t cell_id_valid;
  uint32_t cell_id;
} nas_lte_sys_info_v01;

typedef struct {
  qmi_response_type_v01 resp;
  // Valid bytes come in two levels: first the one for the technology, then those inside its record
  // for the area code and the cell id.
  uint8_t gsm_sys_info_valid;
  nas_gw_sys_info_v01 gsm_sys_info;
  uint8_t wcdma_sys_info_valid;
  nas_gw_sys_info_v01 wcdma_sys_info;
  uint8_t lte_sys_info_valid;
  nas_lte_sys_info_v01 lte_sys_info;
  uint8_t nr5g_sys_info_valid;
  // Reuses the LTE record, so the 5G area code is found in tac too.
  nas_lte_sys_info_v01 nr5g_sys_info;
} nas_get_sys_info_resp_msg_v01;

typedef struct {
  char no_members;
} nas_get_sig_info_req_msg_v01;

typedef struct {
  int8_t rssi;
  int16_t ecio;
} nas_rssi_ecio_type_v01;

typedef struct {
  int8_t rssi;
  int8_t rsrq;
  // Wider than rssi because int8_t ends at -128, while LTE RSRP goes down to about -140 dBm.
  int16_t rsrp;
  int16_t snr;
} nas_lte_sig_info_type_v01;

typedef struct {
  float rssi;
  float rscp;
  float ecio;
  float sinr;
} nas_tdscdma_sig_info_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t cdma_sig_info_valid;
  nas_rssi_ecio_type_v01 cdma_sig_info;
  uint8_t gsm_sig_info_valid;
  int8_t gsm_sig_info;
  uint8_t wcdma_sig_info_valid;
  nas_rssi_ecio_type_v01 wcdma_sig_info;
  uint8_t lte_sig_info_valid;
  nas_lte_sig_info_type_v01 lte_sig_info;
  uint8_t tdscdma_sig_info_valid;
  nas_tdscdma_sig_info_type_v01 tdscdma_sig_info;
} nas_get_sig_info_resp_msg_v01;

#ifdef __cplusplus
}
#endif

#endif
