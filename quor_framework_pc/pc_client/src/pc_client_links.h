// The service core's calls into the other managers, as one table of functions.
//
// Each slot holds the neighbour's own function (or a small adapter to it), every
// slot filled.
//
// The daemon's table is built in pc_client_links.cpp. Tests replace it with one of
// recording doubles (`xrv_ulvex_pc_client_links_set`).
#ifndef PC_CLIENT_LINKS_H
#define PC_CLIENT_LINKS_H

#include <stdint.h>

#include "bootstrap_server_info.h"
#include "connection_manage.h"
#include "device_manage.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "xrv_pal_at_req_cmd.h"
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
  int32_t (*logging_critical_log_recoder_req)(uint32_t app_id, int32_t error, int32_t detail);
  int32_t (*recovery_abnormal_event_recovery)(int32_t error);
  void (*logging_url_cpycode_token_init)(const char* url, const char* company, const char* token);

  // EC link.
  int32_t (*ecmgr_init)(void);
  int32_t (*ecmgr_power_status_get)(ecmgr_power_status* out);

  // eSIM service.
  int32_t (*esimsrv_init)(void);
  void (*esimsrv_set_info_by_bs)(const char* token, const char* url, int32_t type);
  void (*esimsrv_clean_provisionning_profile_nv_to_poc)(void);

  // Bootstrap.
  int32_t (*bootstrap_external_init)(void);
  int32_t (*bootstrap_external_query_req)(pc_client_bootstrap_result_cb cb);

  // Connection manager.
  int32_t (*connection_manage_init)(void);
  int32_t (*cntmgr_get_connection_status)(void);

  // MQTT client.
  int32_t (*mqtts_client_init)(void);

  // Location service.
  int32_t (*location_srv_init)(void);
  void (*location_srv_set_url_token)(const char* url, const char* token);

  // Device manager.
  int32_t (*devmgr_init)(void);
  int32_t (*devmgr_send_error_to_logging_recovery)(int32_t error);
  // Installs the client's ready-state and SMS callbacks with the device manager.
  void (*devmgr_install_client_callbacks)(void);
  int32_t (*devmgr_set_wm_switch_time)(uint32_t enter_primary, uint32_t enter_polling, uint32_t exit_iot,
                                       uint32_t stay_apm, uint32_t handle_pending);
  int32_t (*devmgr_update_iot_esim_apn_by_bootstrap)(void);
  int32_t (*devmgr_event_send_event_task)(uint32_t sim_id, uint32_t event, uint32_t cause, void* data);
  int32_t (*devmgr_mbb2iot_record_device_status)(devmgr_context* context_copy);

  // Client controllers.
  void (*register_init)(uint8_t oem_type);
  int32_t (*poc_bootup_process)(void);
  void (*locate_srv_cfg_set)(const mpcclient_nv* cfg);
  void (*logger_srv_cfg_set)(const mpcclient_nv* cfg);
  int32_t (*cntmgr_establish_process)(const reg_info* info);
  int32_t (*cntmgr_release_process)(void);
  int32_t (*devmgr_poc_activate_process)(void);
  int32_t (*devmgr_poc_deactivate_process)(void);
  int32_t (*devmgr_poc_check_process)(void);
  int32_t (*esim_mgr_poc_sync_process)(void);
  void (*poc_debug_at_pocess)(int32_t service_mode);
  void (*recovery_process)(uint8_t operation);
  void (*locate_trigger)(int32_t report_period_s);
  int32_t (*report_loacation_info_process)(const loc_info* info);
  int32_t (*upload_ec_data_process)(const uint8_t* data, int32_t length);
  void (*ondemand_wakeup_process)(int32_t cause);
  void (*gnss_timer_callback)(void* arg);
  void (*process_sms_notify)(const sms_store_state* indication);

  // Platform messaging.
  int32_t (*dqn_connect_process)(xrv_in_use_server_info* info);
  void (*dqn_connect_result_process)(int32_t result);
  int32_t (*dqn_disconnect_process)(void);
  int32_t (*dqn_ondemand_pdn_release_process)(void);
  int32_t (*dqn_rep_basic_info_process)(const char* command_id);
  int32_t (*dqn_rep_real_info_process)(const char* command_id);
  int32_t (*dqn_single_report_process)(const char* command_id, const uint8_t* report_type);
  int32_t (*dqn_rep_act_result_process)(int32_t action_type, int32_t act_result, uint32_t txid,
                                        const uint8_t* context_rest);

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

#ifdef __cplusplus
}
#endif

#endif  // PC_CLIENT_LINKS_H
