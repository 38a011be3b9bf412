// Platform messaging's calls into other managers, as one table of functions.
//
// Each slot holds the neighbour's own function (or a small adapter to it), every
// slot filled. The daemon's table is built in pc_mqtts_controller_links.cpp;
// tests install recording doubles with `xrv_ulvex_pc_mqtts_links_set`. What a
// neighbour hands back comes in the neighbour's own record, from its public
// header.
#ifndef PC_MQTTS_CONTROLLER_LINKS_H
#define PC_MQTTS_CONTROLLER_LINKS_H

#include <stdint.h>

#include "connection_manage.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pc_mqtts_links {
  // MQTT client.
  int (*mqtts_connect_req)(const conparam* param);
  int (*mqtts_subscribe_req)(const subparam* param);
  int (*mqtts_publish_req)(const pubparam* param);
  int (*mqtts_disconnect_req)(void);
  uint32_t (*mqtts_get_state)(void);

  // Connection manager.
  int32_t (*cntmgr_get_connection_status)(void);
  uint32_t (*cntmgr_get_pdp_type)(void);                  // 1: IPv6-only data call
  int32_t (*cntmgr_get_ntp_time)(cntmgr_date_time* out);  // 0 only with network time
  void (*cntmgr_set_traffic_period_ms)(uint32_t ms);
  int32_t (*cntmgr_start_iot_traffic_stat)(void);
  void (*cntmgr_stop_iot_traffic_stat)(void);
  void (*cntmgr_clear_iot_traffic_recoder)(void);
  int32_t (*cntmgr_get_iot_traffic_req)(cntmgr_traffic_query* out);

  // Bootstrap.
  int32_t (*bootstrap_force_bs)(void);
  // 1 while a forced bootstrap waits for its exchange: settings answered now were
  // taken before the force.
  int32_t (*bootstrap_force_pending)(void);

  // EC link.
  int32_t (*ecmgr_power_status_get)(ecmgr_power_status* out);
  int32_t (*ecmgr_heartbeat_set)(const uint32_t* period_s);

  // Device manager.
  int32_t (*devmgr_get_working_mode)(int32_t* out);
  int32_t (*devmgr_get_device_mode)(int32_t* out);
  int32_t (*devmgr_set_wm_switch_time)(uint16_t enter_primary, uint16_t enter_polling, uint16_t exit_iot,
                                       uint32_t stay_apm, uint32_t handle_pending);
  // The registration's MCC and MNC texts (4 bytes each, NUL-terminated).
  int32_t (*devmgr_get_mcc_mnc)(char* mcc, char* mnc);

  // Location service.
  // A single positioning (mode 0 LBS, 1 GNSS) whose result goes to the client's
  // assisted-locate callback with cid (at most 20 characters) as caller data; 0 taken.
  int32_t (*location_a_locate_req)(int32_t mode, const char* cid);
  // The last results; 65535.0 marks a value that is not there.
  loc_info (*location_get_info)(void);

  // Logging and recovery.
  void (*logging_set_temp_url_cpycode)(const char* url, const char* company);
  int32_t (*logging_send_req)(uint32_t msg_id, uint32_t code);
  int32_t (*recovery_connect_succ_notify)(void);

  // eSIM service: the provisioning profile's ICCID into a 32-byte buffer; 0 or error.
  int32_t (*esim_get_provisioning_profile)(char* out);

  // Client controllers.
  int32_t (*check_is_ondemand_mode)(void);
  void (*locate_trigger)(uint32_t seconds);
  void (*locate_srv_cfg_set)(const mpcclient_nv* cfg);
  void (*logger_srv_cfg_set)(const mpcclient_nv* cfg);
  int32_t (*reset_devmgr_timer)(void);
  int32_t (*receive_ec_data_process)(const char* hex, int16_t length, int32_t txid, const char* cid);
  int32_t (*upload_ec_data_process)(const uint8_t* data, int16_t length);
  // The 5-byte recovery test flags; byte 4 set keeps the cached settings after a
  // CONNACK refusal (4, 5 or 6). Null when they cannot be had.
  const uint8_t* (*get_recovery_test_flags)(void);
} pc_mqtts_links;

const pc_mqtts_links* xrv_ulvex_pc_mqtts_links(void);
void xrv_ulvex_pc_mqtts_links_set(const pc_mqtts_links* links);  // null: the daemon's
const pc_mqtts_links* xrv_ulvex_pc_mqtts_links_default(void);

#ifdef __cplusplus
}
#endif

#endif  // PC_MQTTS_CONTROLLER_LINKS_H
