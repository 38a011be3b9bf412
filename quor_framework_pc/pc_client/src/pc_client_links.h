// The calls that leave the client, as one table of functions: every call the
// client makes into another manager or into the platform library goes through a
// slot here, and nothing else does (the client's own functions are called
// directly). Each slot holds the neighbour's own function or a small adapter to
// it, every slot filled; what a neighbour hands back comes in its own record.
//
// The daemon's table is built in pc_client_links.cpp. Tests replace it with one
// of recording doubles (`xrv_ulvex_pc_client_links_set`).
#ifndef PC_CLIENT_LINKS_H
#define PC_CLIENT_LINKS_H

#include <stdint.h>

#include "bootstrap_server_info.h"
#include "connection_manage.h"
#include "device_manage.h"
#include "diagnostics_logging.h"
#include "mqtts_client.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client's bootstrap result function (the bootstrap's bootstrap_result_cb):
// result 0 with settings, -1 when the bootstrap gave up.
typedef void (*pc_client_bootstrap_result_cb)(int32_t result, xrv_in_use_server_info* info);

typedef struct pc_client_links {
  // Logging and recovery.
  int32_t (*diagnostics_manage_init)(void);
  int32_t (*logging_critical_log_recorder_req)(uint32_t app_id, int32_t error, int32_t detail);
  int32_t (*recovery_abnormal_event_recovery)(int32_t error);
  void (*logging_url_cpycode_token_init)(const char* url, const char* company, const char* token);
  int32_t (*logging_set_upload_cfg)(const ulvex_logging_config* cfg);
  void (*logging_set_temp_url_cpycode)(const char* url, const char* company);
  int32_t (*logging_send_req)(uint32_t msg_id, uint32_t code);
  int32_t (*recovery_connect_succ_notify)(void);

  // EC link.
  int32_t (*ecmgr_init)(void);
  int32_t (*ecmgr_power_status_get)(ecmgr_power_status* out);
  int32_t (*ecmgr_heartbeat_set)(const uint32_t* period_s);
  int32_t (*ecmgr_event_register)(uint32_t event, ecmgr_event_cb cb, void* arg);
  int32_t (*ecmgr_trans_data_send_async)(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg);
  uint16_t (*ecmgr_trans_data_max)(void);

  // eSIM service.
  int32_t (*esimsrv_init)(void);
  void (*esimsrv_set_info_by_bs)(const char* token, const char* url, int32_t type);
  void (*esimsrv_clean_provisioning_profile_nv_to_poc)(void);
  void (*esimsrv_datacall_success_notify)(void);
  void (*esimsrv_datacall_end_notify)(void);
  int32_t (*esimsrv_get_all_profiles_info)(void);
  // The provisioning profile's ICCID into a 32-byte buffer; 0 or error.
  int32_t (*esim_get_provisioning_profile)(char* out);

  // Bootstrap.
  int32_t (*bootstrap_external_init)(void);
  int32_t (*bootstrap_external_query_req)(pc_client_bootstrap_result_cb cb);
  int32_t (*bootstrap_force_bs)(void);
  // 1 while a forced bootstrap waits for its exchange: settings answered now were
  // taken before the force.
  int32_t (*bootstrap_force_pending)(void);
  // 1 while the bootstrap's own retry of a failed exchange is due.
  int32_t (*bootstrap_retry_pending)(void);
  int32_t (*bootstrap_security_key_calculate)(const char* imei, char* key);

  // Connection manager.
  int32_t (*connection_manage_init)(void);
  int32_t (*cntmgr_get_connection_status)(void);
  int32_t (*cntmgr_establish_connection_req)(const cntmgr_connection_req* req);
  int32_t (*cntmgr_release_connection_req)(release_cb cb);
  int32_t (*cntmgr_redial_connection_req)(const cntmgr_connection_req* req);
  int32_t (*cntmgr_get_ntp_time)(cntmgr_date_time* out);  // 0 only with network time
  uint32_t (*cntmgr_get_pdp_type)(void);                  // 1: IPv6-only data call
  void (*cntmgr_set_traffic_period_ms)(uint32_t ms);
  int32_t (*cntmgr_start_iot_traffic_stat)(void);
  void (*cntmgr_stop_iot_traffic_stat)(void);
  void (*cntmgr_clear_iot_traffic_recorder)(void);
  int32_t (*cntmgr_get_iot_traffic_req)(cntmgr_traffic_query* out);

  // MQTT client.
  int32_t (*mqtts_client_init)(void);
  int (*mqtts_connect_req)(const conparam* param);
  int (*mqtts_subscribe_req)(const subparam* param);
  int (*mqtts_publish_req)(const pubparam* param);
  int (*mqtts_disconnect_req)(void);
  uint32_t (*mqtts_get_state)(void);

  // Location service.
  int32_t (*location_srv_init)(void);
  void (*location_srv_set_url_token)(const char* url, const char* token);
  int32_t (*location_a_locate_req)(const locate_request* req);
  void (*location_set_cfg)(const locate_cfg* cfg);
  // The last results; 65535.0 marks a value that is not there.
  loc_info (*location_get_info)(void);

  // Device manager.
  int32_t (*devmgr_init)(void);
  int32_t (*devmgr_send_error_to_logging_recovery)(int32_t error);
  int32_t (*devmgr_set_wm_switch_time)(uint32_t enter_primary, uint32_t enter_polling, uint32_t exit_iot,
                                       uint32_t stay_apm, uint32_t handle_pending);
  int32_t (*devmgr_update_iot_esim_apn_by_bootstrap)(void);
  int32_t (*devmgr_event_send_event_task)(uint32_t sim_id, uint32_t event, uint32_t cause, void* data);
  int32_t (*devmgr_mbb2iot_record_device_status)(devmgr_context* context_copy);
  const reg_info* (*devmgr_get_reg_info)(void);
  uint32_t (*devmgr_get_working_mode)(void);
  uint32_t (*devmgr_get_device_mode)(void);
  void (*devmgr_set_state_ind_cb)(devmgr_state_ind_cb_t cb);
  // A ready state (0 or 1) the client was told and could not take: told again.
  void (*devmgr_ready_not_delivered)(uint32_t ready);
  void (*devmgr_set_poc_ind_cb)(devmgr_poc_process_ind_cb_t cb);
  void (*devmgr_set_sms_ind_cb)(devmgr_sms_ind_cb_t cb);
  int32_t (*devmgr_poc_check_req)(void);
  int32_t (*devmgr_poc_activate_req)(void);
  int32_t (*devmgr_poc_deactivate_req)(void);
  void (*devmgr_sync_global_dpd_info)(uint8_t activate_status, uint8_t usage_type);
  int32_t (*devmgr_sim_reset_request)(void);

  // SMS reception.
  int32_t (*sms_get_message_request)(uint32_t storage, uint32_t index, uint32_t mode, void* text, uint32_t* len);
  int32_t (*sms_delete_by_index)(uint32_t storage, uint32_t index, uint32_t mode);
  int32_t (*sms_delete_all)(uint32_t storage);

  // Platform, through the seam on a PC.
  int32_t (*reboot_module)(void);
  int32_t (*get_imei)(char* imei);
  int32_t (*get_register_state)(uint32_t* state);
  int32_t (*get_radio_state)(uint32_t* state);
  int32_t (*set_radio_state)(uint32_t state);
  int32_t (*get_cellid)(uint64_t* cell);
  int32_t (*get_lac)(uint32_t* lac);
  int32_t (*get_rssi)(int32_t* rssi);
  int32_t (*get_current_dataclass)(uint16_t* cls);

  // Host command front end.
  int32_t (*at_register)(const xrv_pal_at_register_param* param);
  void (*at_send_urc)(const char* text);
} pc_client_links;

// The table in use; never null.
const pc_client_links* xrv_ulvex_pc_client_links(void);
// Replaces the table (null restores the daemon's own). For tests.
void xrv_ulvex_pc_client_links_set(const pc_client_links* links);
// The daemon's own table.
const pc_client_links* xrv_ulvex_pc_client_links_default(void);

// The signal strength (dBm) of the daemon's last read of the modem that
// succeeded: 0 with it, or -1 while none did. Every read of the client's goes
// through the daemon's get_rssi, which keeps it, so that logging's lines show it
// without asking the modem themselves.
int32_t xrv_ulvex_pc_client_last_rssi(int32_t* rssi);

#ifdef __cplusplus
}
#endif

#endif  // PC_CLIENT_LINKS_H
