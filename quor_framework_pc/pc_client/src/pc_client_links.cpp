// The daemon's table of the calls that leave the client (see pc_client_links.h).
#include "pc_client_links.h"

#include <atomic>

#include "bootstrap.h"
#include "connection_manage.h"
#include "device_manage.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "mqtts_client.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_sms.h"
#include "xrv_pal_sysctl.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_location_srv.h"

// The adapters' lines are the client's.
#define PC_CLIENT_LINKS_TAG "DQN_VORNAS"

namespace {

// The signal strength last read; INT64_MIN: none yet.
std::atomic<int64_t> g_last_rssi{INT64_MIN};

// The device manager's errors are unsigned numbers.
int32_t devmgr_report_error(int32_t error) {
  // The slot carries a signed error, so this adapter exists to change the type. The conversion
  // keeps the bits: -1 would arrive as 4294967295. The device manager's own result goes back to
  // the caller.
  return xrv_ulvex_devmgr_send_error_to_logging_recovery(static_cast<uint32_t>(error));
}

// The eSIM service's settings from the bootstrap; a refusal leaves its own as they were.
void esimsrv_info_by_bs(const char* token, const char* url, int32_t type) {
  // The slot returns nothing, so a non-zero result ends here as a log line and the caller cannot
  // tell a refusal from success.
  if (xrv_ulvex_esimsrv_set_info_by_bs(token, url, static_cast<uint32_t>(type)) != 0) {
    XRV_LOGE(PC_CLIENT_LINKS_TAG, "eSIM status service settings from the bootstrap refused");
  }
}

// The client's error numbers and details are never negative.
int32_t critical_log(uint32_t app_id, int32_t error, int32_t detail) {
  // Only the detail changes type on the way; the application id and the error pass as they are.
  return xrv_uvlex_logging_critical_log_recoder_req(app_id, error, static_cast<uint32_t>(detail));
}

// The same sign conversion as for the device manager's errors, with recovery's result passed back.
int32_t abnormal_event(int32_t error) {
  return xrv_uvlex_recovery_abnormal_event_recovery(static_cast<uint32_t>(error));
}

// The upload destination from the bootstrap's settings; a refused one (too long)
// leaves the stored destination as it was.
void logger_url_token(const char* url, const char* company, const char* token) {
  // As with the eSIM settings, the slot is void and the log line is the one trace of a refusal.
  if (xrv_ulvex_logging_URL_cpycode_token_init(url, company, token) != 0) {
    XRV_LOGE(PC_CLIENT_LINKS_TAG, "logging upload destination from the bootstrap refused");
  }
}

void logging_temp_url(const char* url, const char* company) { xrv_ulvex_logging_set_temp_URL_cpycode(url, company); }

// The connection manager gives out a pointer to its period instead of a setter, so the adapter
// writes through it. The pointer has to be valid at the time of the call, and the value is stored
// as given, 0 included.
void cntmgr_set_traffic_period(uint32_t ms) { *xrv_ulvex_cntmgr_get_traffic_period() = ms; }

// A slot needs a function of exactly its own type. A forwarding function lets the compiler convert
// arguments and result where the neighbour's declaration differs, which assigning its address
// directly would not.
int mqtts_connect(const conparam* p) { return xrv_ulvex_mqtts_connect_req(p); }
int mqtts_subscribe(const subparam* p) { return xrv_ulvex_mqtts_subscribe_req(p); }
int mqtts_disconnect() { return xrv_ulvex_mqtts_disconnect_req(); }

// The platform reads below are plain forwards: the caller's pointer goes straight through and the
// platform's result comes back. None of them tests for null here, and only get_rssi does more than
// forward.
int32_t get_imei(char* imei) { return xrv_pal_get_imei(imei); }
int32_t get_register_state(uint32_t* state) { return xrv_pal_get_register_state(state); }
int32_t get_radio_state(uint32_t* state) { return xrv_pal_get_radio_state(state); }
int32_t set_radio_state(uint32_t state) { return xrv_pal_set_radio_state(state); }
int32_t get_cellid(uint64_t* cell) { return xrv_pal_get_cellid(cell); }
int32_t get_lac(uint32_t* lac) { return xrv_pal_get_lac(lac); }
// The client's reads of the signal all come here: the value of each that
// succeeds is kept for logging's lines, which never ask the modem themselves.
int32_t get_rssi(int32_t* rssi) {
  const int32_t rc = xrv_pal_get_rssi(rssi);
  // A failed read leaves the older value in place: after -70 and then a failure, the kept value is
  // still -70. The null test protects this dereference if the platform returns 0 for a null
  // pointer.
  if (rc == 0 && rssi) g_last_rssi.store(*rssi);
  return rc;
}
int32_t get_dataclass(uint16_t* cls) { return xrv_pal_get_current_dataclass(cls); }

// Builds the daemon's table once. The braces start each slot as null, so a slot added to the
// struct but not assigned here would compile and then crash on its first call; add both together.
pc_client_links make_default() {
  pc_client_links l{};
  // A neighbour whose signature matches its slot is assigned directly. The names without the xrv_
  // prefix are the adapters above.
  l.diagnostics_manage_init = xrv_ulvex_diagnostics_manage_init;
  l.logging_critical_log_recorder_req = critical_log;
  l.recovery_abnormal_event_recovery = abnormal_event;
  l.logging_url_cpycode_token_init = logger_url_token;
  l.logging_set_upload_cfg = xrv_ulvex_logging_set_upload_cfg;
  l.logging_set_temp_url_cpycode = logging_temp_url;
  l.logging_send_req = xrv_uvlex_send_req_to_logging;
  l.recovery_connect_succ_notify = xrv_ulvex_recovery_dqn_connect_succ_nofity;

  l.ecmgr_init = xrv_ulvex_ecmgr_init;
  l.ecmgr_power_status_get = xrv_ulvex_ecmgr_power_status_get;
  l.ecmgr_heartbeat_set = xrv_ulvex_ecmgr_heartbeat_set;
  l.ecmgr_event_register = xrv_ulvex_ecmgr_event_register;
  l.ecmgr_trans_data_send_async = xrv_ulvex_ecmgr_trans_data_send_async;
  l.ecmgr_trans_data_max = xrv_ulvex_ecmgr_trans_data_max;

  l.esimsrv_init = xrv_ulvex_esimsrv_init;
  l.esimsrv_set_info_by_bs = esimsrv_info_by_bs;
  l.esimsrv_clean_provisioning_profile_nv_to_poc = xrv_ulvex_esimsrv_external_clean_provisionning_profile_nv_to_poc;
  l.esimsrv_datacall_success_notify = xrv_ulvex_esimsrv_external_datacall_success_notify;
  l.esimsrv_datacall_end_notify = xrv_ulvex_esimsrv_external_datacall_end_notify;
  l.esimsrv_get_all_profiles_info = xrv_ulvex_esimsrv_get_all_profiles_info;
  l.esim_get_provisioning_profile = xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc;

  l.bootstrap_external_init = xrv_ulvex_bootstrap_external_init;
  l.bootstrap_external_query_req = xrv_ulvex_bootstrap_external_query_req;
  l.bootstrap_force_bs = xrv_ulvex_bootstrap_external_pc_client_forece_bs;
  l.bootstrap_force_pending = xrv_ulvex_bootstrap_external_pc_client_force_pending;
  l.bootstrap_retry_pending = xrv_ulvex_bootstrap_external_retry_pending;
  l.bootstrap_security_key_calculate = xrv_ulvex_bootstrap_security_key_calculate;

  l.connection_manage_init = xrv_ulvex_connection_manage_init;
  l.cntmgr_get_connection_status = xrv_ulvex_cntmgr_get_connection_status;
  l.cntmgr_establish_connection_req = xrv_ulvex_cntmgr_establish_connection_req;
  l.cntmgr_release_connection_req = xrv_ulvex_cntmgr_release_connection_req;
  l.cntmgr_redial_connection_req = xrv_ulvex_cntmgr_redial_connection_req;
  l.cntmgr_get_ntp_time = xrv_ulvex_cntmgr_get_ntp_time;
  l.cntmgr_get_pdp_type = xrv_ulvex_cntmgr_get_pdp_type;
  // This slot needs the adapter because the neighbour offers a pointer to the period, not a
  // function that takes one.
  l.cntmgr_set_traffic_period_ms = cntmgr_set_traffic_period;
  l.cntmgr_start_iot_traffic_stat = xrv_ulvex_cntmgr_start_iot_traffic_stat;
  l.cntmgr_stop_iot_traffic_stat = xrv_ulvex_cntmgr_stop_iot_traffic_stat;
  l.cntmgr_clear_iot_traffic_recorder = xrv_ulvex_cntmgr_clear_iot_traffic_recoder;
  l.cntmgr_get_iot_traffic_req = xrv_ulvex_cntmgr_get_iot_traffic_req;

  l.mqtts_client_init = xrv_ulvex_mqtts_client_init;
  // Connect, subscribe and disconnect go through the forwards above, while init, publish and the
  // state query are the MQTT client's own functions.
  l.mqtts_connect_req = mqtts_connect;
  l.mqtts_subscribe_req = mqtts_subscribe;
  l.mqtts_publish_req = xrv_ulvex_mqtts_publish_req;
  l.mqtts_disconnect_req = mqtts_disconnect;
  l.mqtts_get_state = xrv_ulvex_mqtts_get_state;

  l.location_srv_init = xrv_ulvex_location_srv_init;
  l.location_srv_set_url_token = xrv_ulvex_location_srv_set_url_token;
  l.location_a_locate_req = xrv_ulvex_location_srv_a_locate_req;
  l.location_set_cfg = xrv_ulvex_location_srv_set_cfg;
  l.location_get_info = xrv_ulvex_location_srv_get_location_info;

  l.devmgr_init = xrv_ulvex_devmgr_init;
  l.devmgr_send_error_to_logging_recovery = devmgr_report_error;
  l.devmgr_set_wm_switch_time = xrv_ulvex_devmgr_set_wm_switch_time;
  l.devmgr_update_iot_esim_apn_by_bootstrap = xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap;
  l.devmgr_event_send_event_task = xrv_ulvex_devmgr_event_send_event_task;
  l.devmgr_mbb2iot_record_device_status = xrv_ulvex_devmgr_mbb2iot_record_device_status;
  l.devmgr_get_reg_info = xrv_ulvex_devmgr_get_reg_info;
  l.devmgr_get_working_mode = xrv_ulvex_devmgr_get_working_mode;
  l.devmgr_get_device_mode = xrv_ulvex_devmgr_get_device_mode;
  l.devmgr_set_state_ind_cb = xrv_ulvex_devmgr_set_state_ind_cb;
  l.devmgr_ready_not_delivered = xrv_ulvex_devmgr_ready_not_delivered;
  l.devmgr_set_poc_ind_cb = xrv_ulvex_devmgr_set_poc_ind_cb;
  l.devmgr_set_sms_ind_cb = xrv_ulvex_devmgr_set_sms_ind_cb;
  l.devmgr_poc_check_req = xrv_ulvex_devmgr_poc_check_req;
  l.devmgr_poc_activate_req = xrv_ulvex_devmgr_poc_activate_req;
  l.devmgr_poc_deactivate_req = xrv_ulvex_devmgr_poc_deactivate_req;
  l.devmgr_sync_global_dpd_info = xrv_ulvex_devmgr_sync_global_dpd_info;
  l.devmgr_sim_reset_request = xrv_ulvex_devmgr_sim_reset_request;

  l.sms_get_message_request = xrv_pal_sms_get_message_request;
  l.sms_delete_by_index = xrv_pal_sms_delete_by_index;
  l.sms_delete_all = xrv_pal_sms_delete_all;

  l.reboot_module = xrv_pal_rebootModule;
  l.get_imei = get_imei;
  l.get_register_state = get_register_state;
  l.get_radio_state = get_radio_state;
  l.set_radio_state = set_radio_state;
  l.get_cellid = get_cellid;
  l.get_lac = get_lac;
  // This has to be the adapter. With the platform's function here the calls would still work, but
  // the kept signal value would never be set and xrv_ulvex_pc_client_last_rssi would go on
  // answering -1.
  l.get_rssi = get_rssi;
  l.get_current_dataclass = get_dataclass;

  l.at_register = xrv_pal_at_register;
  l.at_send_urc = xrv_pal_at_send_urc;
  return l;
}

// Filled by a function that runs at start-up, while g_links below holds its address from the
// outset. A static initialiser in another source file could therefore meet empty slots, so use the
// table only once main has begun.
const pc_client_links g_default = make_default();
std::atomic<const pc_client_links*> g_links{&g_default};

}  // namespace

// The acquire pairs with the release in the setter: a thread that sees a new table also sees the
// slots written into it before it was installed.
extern "C" const pc_client_links* xrv_ulvex_pc_client_links(void) { return g_links.load(std::memory_order_acquire); }

// Only the pointer is kept, so the table has to outlive its use. A caller that fetched the
// previous pointer goes on using that one until it asks again.
extern "C" void xrv_ulvex_pc_client_links_set(const pc_client_links* links) {
  g_links.store(links ? links : &g_default, std::memory_order_release);
}

// Gives the daemon's table even while another is installed, so a replacement can start as a copy
// of it and change single slots.
extern "C" const pc_client_links* xrv_ulvex_pc_client_links_default(void) { return &g_default; }

// Only the default get_rssi updates this value; readings answered by a replacement table's own
// slot do not show up here.
extern "C" int32_t xrv_ulvex_pc_client_last_rssi(int32_t* rssi) {
  // Loaded once, so the test and the copy use the same reading. The 64-bit type keeps the "none
  // yet" marker outside the range of a 32-bit reading, so no real value can be mistaken for it.
  const int64_t last = g_last_rssi.load();
  // A null pointer gets the same -1 as a missing reading, and the caller's variable is left
  // untouched in either case.
  if (!rssi || last == INT64_MIN) return -1;
  *rssi = static_cast<int32_t>(last);
  return 0;
}
