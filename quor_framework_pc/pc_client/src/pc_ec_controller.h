// The client's EC callbacks: the registration tables of both OEM types, the
// queries and notifications the EC raises, its mode requests, and the data relay
// between the EC and the platform in both directions.
#ifndef PC_EC_CONTROLLER_H
#define PC_EC_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "xrv_ulvex_ecmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// The owner text every registration passes as arg.
#define XRV_ULVEX_PC_CLIENT_EC_OWNER "pc_client"
// The longest EC payload one event carries (the EC link says how much one
// message to the EC takes).
#define XRV_ULVEX_PC_CLIENT_EC_DATA_MAX 4096u
// The largest encoded passthrough message.
#define XRV_ULVEX_PC_CLIENT_PASSTHROUGH_MAX 9216u

// The answer to the EC's location query: the EC link's location record.
typedef ecmgr_loc_resp loc_resp;

// One registration row.
typedef struct {
  uint32_t event;
  ecmgr_event_cb cb;
} pc_client_ec_reg_row;

// The tables, in registration order; count through the out parameter.
const pc_client_ec_reg_row* xrv_ulvex_pc_client_ec_reg_table(uint8_t oem, uint32_t* count);

// ---- queries and notifications ----
int32_t xrv_ulvex_pc_client_ec_data_urc_rpt(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_zq_profile_check_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_ec_get_dqn_connection_state(uint32_t* state);
int32_t xrv_ulvex_pc_client_zq_mqtt_conn_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_oob_ser_conn_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_zq_diag_mode_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_zq_mod_ctrl_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_location_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_ec_get_module_wm(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(void* evt_data, ecmgr_result* result, void* arg);

// ---- the brix requests the client does not serve: the result stays failure ----
int32_t xrv_ulvex_pc_client_ec_noop_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_acquire_location_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_modem_control_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_server_config_set_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_server_config_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_transport_config_set_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_transport_config_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_device_certificate_set_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_device_certificate_get_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_server_connection_set_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_manager_oob_data_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_dev_cer_auth_sign_cb(void* evt_data, ecmgr_result* result, void* arg);

// ---- mode requests ----
int32_t xrv_ulvex_pc_client_zq_mod_ctrl_set_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_zq_diag_mode_set_cb(void* evt_data, ecmgr_result* result, void* arg);
int32_t xrv_ulvex_pc_client_radio_set(void* evt_data, ecmgr_result* result, void* arg);

// ---- data relay ----
int32_t xrv_ulvex_pc_client_zq_trans_to_cloud_cb(void* evt_data, ecmgr_result* result, void* arg);
// Stages a copy of the bytes for the platform: message 10 with its own copy when
// connected (*status 0), else kept as the one pending upload (*status 2, message 22
// in on-demand mode). 0, or 2703 when nothing could be queued or kept.
int32_t xrv_ulvex_pc_client_ec_upload_data_notify(const uint8_t* data, int16_t len, uint8_t* status);
// Publishes the pending upload after a platform connect: 0 when there was none or
// it was accepted (then it is gone); else it stays pending and the result is
// returned.
int32_t xrv_ulvex_pc_client_upload_pending_ec_data(void);
// Counts each keeping of upload data (read under the client context's lock): a
// caller that uploaded the kept data with the lock released tells by it whether
// newer data was kept meanwhile.
uint32_t xrv_ulvex_pc_client_ec_kept_count(void);
// Platform data for the EC (MQTT socket thread): hex_len hexadecimal characters
// of hex. 0 queued to the EC link, else 2703 (nothing sent).
int32_t xrv_ulvex_pc_client_receive_ec_data_process(const char* hex, int16_t hex_len, int32_t txid, const char* cid);
void xrv_ulvex_pc_client_ec_result_callback(ecmgr_result* result, void* arg);

#ifdef __cplusplus
}
static_assert(sizeof(loc_resp) == 28, "the location answer is 28 bytes");
#endif

#endif  // PC_EC_CONTROLLER_H
