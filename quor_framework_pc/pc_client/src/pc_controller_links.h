// The client controllers' calls into other managers, as one table of functions.
//
// Each slot holds the neighbour's own function (or a small adapter to it), every
// slot filled.
//
// The daemon's table is built in pc_controller_links.cpp. Tests replace it with
// one of recording doubles (`xrv_ulvex_pc_ctrl_links_set`).
#ifndef PC_CONTROLLER_LINKS_H
#define PC_CONTROLLER_LINKS_H

#include <stdint.h>

#include "connection_manage.h"
#include "device_manage.h"
#include "diagnostics_logging.h"
#include "mqtts_client.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pc_ctrl_links {
  // Connection manager.
  int32_t (*cntmgr_establish_connection_req)(const cntmgr_connection_req* req);
  int32_t (*cntmgr_release_connection_req)(release_cb cb);
  int32_t (*cntmgr_redial_connection_req)(const cntmgr_connection_req* req);
  int32_t (*cntmgr_get_connection_status)(void);

  int32_t (*cntmgr_get_ntp_time)(cntmgr_date_time* out);  // 0 only with network time

  // MQTT client.
  uint32_t (*mqtts_get_state)(void);
  int (*mqtts_publish_req)(const pubparam* param);

  // EC link.
  int32_t (*ecmgr_event_register)(uint32_t event, ecmgr_event_cb cb, void* arg);
  int32_t (*ecmgr_trans_data_send_async)(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg);
  uint16_t (*ecmgr_trans_data_max)(void);

  // Platform messaging: restarts the on-demand work timer while it runs.
  void (*mqtt_reset_online_work_timer)(void);

  // Device manager.
  const reg_info* (*devmgr_get_reg_info)(void);
  uint32_t (*devmgr_get_working_mode)(void);
  uint32_t (*devmgr_get_device_mode)(void);
  void (*devmgr_set_state_ind_cb)(devmgr_state_ind_cb_t cb);
  void (*devmgr_set_poc_ind_cb)(devmgr_poc_process_ind_cb_t cb);
  void (*devmgr_set_sms_ind_cb)(devmgr_sms_ind_cb_t cb);
  int32_t (*devmgr_poc_check_req)(void);
  int32_t (*devmgr_poc_activate_req)(void);
  int32_t (*devmgr_poc_deactivate_req)(void);
  void (*devmgr_sync_global_dpd_info)(uint8_t activate_status, uint8_t usage_type);
  int32_t (*devmgr_sim_reset_request)(void);
  int32_t (*devmgr_set_wm_switch_time)(uint32_t enter_primary, uint32_t enter_polling, uint32_t exit_iot,
                                       uint32_t stay_apm, uint32_t handle_pending);
  int32_t (*devmgr_event_send_event_task)(uint32_t sim_id, uint32_t event, uint32_t cause, void* data);

  // Location service.
  int32_t (*location_a_locate_req)(const locate_request* req);
  void (*location_set_cfg)(const locate_cfg* cfg);
  loc_info (*location_get_info)(void);

  // Logging.
  int32_t (*logging_set_upload_cfg)(const ulvex_logging_config* cfg);

  // eSIM service.
  void (*esimsrv_datacall_success_notify)(void);
  void (*esimsrv_datacall_end_notify)(void);
  int32_t (*esimsrv_get_all_profiles_info)(void);

  // Bootstrap.
  int32_t (*bootstrap_force_bs)(void);
  int32_t (*bootstrap_security_key_calculate)(const char* imei, char* key);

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
  uint32_t (*cntmgr_get_pdp_type)(void);  // 1: IPv6-only data call
} pc_ctrl_links;

// The table in use; never null.
const pc_ctrl_links* xrv_ulvex_pc_ctrl_links(void);
// Replaces the table (null restores the daemon's own). For tests.
void xrv_ulvex_pc_ctrl_links_set(const pc_ctrl_links* links);
// The daemon's own table.
const pc_ctrl_links* xrv_ulvex_pc_ctrl_links_default(void);

#ifdef __cplusplus
}
#endif

#endif  // PC_CONTROLLER_LINKS_H
