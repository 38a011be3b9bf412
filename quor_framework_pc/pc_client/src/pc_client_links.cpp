// The daemon's table of the service core's calls into the other managers (see
// pc_client_links.h).
#include "pc_client_links.h"

#include <string.h>

#include <atomic>

#include "bootstrap.h"
#include "connection_manage.h"
#include "device_manage.h"
#include "esimsrv.h"
#include "diagnostics_logging.h"
#include "mqtts_client.h"
#include "pc_client_internal.h"
#include "pc_connection_controller.h"
#include "pc_device_controller.h"
#include "pc_ec_controller.h"
#include "pc_location_controller.h"
#include "pc_log_recovery_controller.h"
#include "pc_mqtts_controller.h"
#include "pc_sms_controller.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_location_srv.h"

namespace {

int32_t mqtts_client_init() { return xrv_ulvex_mqtts_client_init(); }

// The device manager's errors are unsigned numbers.
int32_t devmgr_report_error(int32_t error) {
  return xrv_ulvex_devmgr_send_error_to_logging_recovery(static_cast<uint32_t>(error));
}

// The eSIM service's settings from the bootstrap; a refusal leaves its own as they were.
void esimsrv_info_by_bs(const char* token, const char* url, int32_t type) {
  if (xrv_ulvex_esimsrv_set_info_by_bs(token, url, static_cast<uint32_t>(type)) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "eSIM status service settings from the bootstrap refused");
  }
}

int32_t upload_ec_data(const uint8_t* data, int32_t length) {
  return xrv_ulvex_pc_client_upload_ec_data_process(data, static_cast<int16_t>(length));
}
void ondemand_wakeup(int32_t cause) { xrv_ulvex_pc_client_ondemand_wakeup_process(static_cast<uint32_t>(cause)); }

// The client's error numbers and details are never negative.
int32_t critical_log(uint32_t app_id, int32_t error, int32_t detail) {
  return xrv_uvlex_logging_critical_log_recoder_req(app_id, error, static_cast<uint32_t>(detail));
}

int32_t abnormal_event(int32_t error) {
  return xrv_uvlex_recovery_abnormal_event_recovery(static_cast<uint32_t>(error));
}

// The upload destination from the bootstrap's settings; a refused one (too long)
// leaves the stored destination as it was.
void logger_url_token(const char* url, const char* company, const char* token) {
  if (xrv_ulvex_logging_URL_cpycode_token_init(url, company, token) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "logging upload destination from the bootstrap refused");
  }
}

// The action context after its txid: the command id, at most 20 characters.
int32_t dqn_rep_act_result(int32_t type, int32_t result, uint32_t txid, const uint8_t* context_rest) {
  char cid[21] = {0};
  if (context_rest) {
    const char* text = reinterpret_cast<const char*>(context_rest);
    size_t n = strnlen(text, 20);
    memcpy(cid, text, n);
  }
  return xrv_ulvex_pc_client_dqn_rep_act_result_process(static_cast<uint32_t>(type), result, static_cast<int32_t>(txid),
                                                        cid);
}

int32_t dqn_single_report(const char* cid, const uint8_t* kind) {
  return xrv_ulvex_pc_client_dqn_single_report_process(cid, kind);
}

pc_client_links make_default() {
  pc_client_links l{};
  l.diagnostics_manage_init = xrv_ulvex_diagnostics_manage_init;
  l.logging_critical_log_recoder_req = critical_log;
  l.recovery_abnormal_event_recovery = abnormal_event;
  l.logging_url_cpycode_token_init = logger_url_token;
  l.ecmgr_init = xrv_ulvex_ecmgr_init;
  l.ecmgr_power_status_get = xrv_ulvex_ecmgr_power_status_get;
  l.esimsrv_init = xrv_ulvex_esimsrv_init;
  l.esimsrv_set_info_by_bs = esimsrv_info_by_bs;
  l.esimsrv_clean_provisionning_profile_nv_to_poc = xrv_ulvex_esimsrv_external_clean_provisionning_profile_nv_to_poc;
  l.devmgr_init = xrv_ulvex_devmgr_init;
  l.devmgr_send_error_to_logging_recovery = devmgr_report_error;
  l.devmgr_set_wm_switch_time = xrv_ulvex_devmgr_set_wm_switch_time;
  l.devmgr_update_iot_esim_apn_by_bootstrap = xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap;
  l.devmgr_event_send_event_task = xrv_ulvex_devmgr_event_send_event_task;
  l.devmgr_mbb2iot_record_device_status = xrv_ulvex_devmgr_mbb2iot_record_device_status;
  l.bootstrap_external_init = xrv_ulvex_bootstrap_external_init;
  l.bootstrap_external_query_req = xrv_ulvex_bootstrap_external_query_req;
  l.connection_manage_init = xrv_ulvex_connection_manage_init;
  l.cntmgr_get_connection_status = xrv_ulvex_cntmgr_get_connection_status;
  l.mqtts_client_init = mqtts_client_init;
  l.location_srv_init = xrv_ulvex_location_srv_init;
  l.location_srv_set_url_token = xrv_ulvex_location_srv_set_url_token;
  l.dqn_connect_process = xrv_ulvex_pc_client_dqn_bootstrap_answer_process;
  l.dqn_connect_result_process = xrv_ulvex_pc_client_dqn_connect_result_process;
  l.dqn_disconnect_process = xrv_ulvex_pc_client_dqn_disconnect_process;
  l.dqn_ondemand_pdn_release_process = xrv_ulvex_pc_client_dqn_ondemand_pdn_release_process;
  l.dqn_rep_basic_info_process = xrv_ulvex_pc_client_dqn_rep_basic_info_process;
  l.dqn_rep_real_info_process = xrv_ulvex_pc_client_dqn_rep_real_info_process;
  l.dqn_single_report_process = dqn_single_report;
  l.dqn_rep_act_result_process = dqn_rep_act_result;
  l.at_register = xrv_pal_at_register;
  l.at_send_urc = xrv_pal_at_send_urc;
  // Client controllers.
  l.devmgr_install_client_callbacks = xrv_ulvex_pc_client_devmgr_install_callbacks;
  l.poc_bootup_process = xrv_ulvex_pc_client_poc_bootup_process;
  l.register_init = xrv_ulvex_pc_client_register_init;
  l.upload_ec_data_process = upload_ec_data;
  l.locate_srv_cfg_set = xrv_ulvex_pc_client_locate_srv_cfg_set;
  l.logger_srv_cfg_set = xrv_ulvex_pc_client_logger_srv_cfg_set;
  l.locate_trigger = xrv_ulvex_pc_client_locate_trigger;
  l.report_loacation_info_process = xrv_ulvex_pc_client_dqn_report_loacation_info_process;
  l.gnss_timer_callback = xrv_ulvex_pc_client_gnss_timer_callback;
  l.cntmgr_establish_process = xrv_ulvex_pc_client_cntmgr_establish_process;
  l.cntmgr_release_process = xrv_ulvex_pc_client_cntmgr_release_process;
  l.devmgr_poc_activate_process = xrv_ulvex_pc_client_devmgr_poc_activate_process;
  l.devmgr_poc_deactivate_process = xrv_ulvex_pc_client_devmgr_poc_deactivate_process;
  l.devmgr_poc_check_process = xrv_ulvex_pc_client_devmgr_poc_check_process;
  l.esim_mgr_poc_sync_process = xrv_ulvex_pc_client_esim_mgr_poc_sync_process;
  l.poc_debug_at_pocess = xrv_ulvex_pc_client_poc_debug_at_pocess;
  l.recovery_process = xrv_ulvex_pc_client_recovery_process;
  l.ondemand_wakeup_process = ondemand_wakeup;
  l.process_sms_notify = xrv_ulvex_pc_client_process_sms_notify;
  return l;
}

const pc_client_links g_default = make_default();
std::atomic<const pc_client_links*> g_links{&g_default};

}  // namespace

extern "C" const pc_client_links* xrv_ulvex_pc_client_links(void) { return g_links.load(std::memory_order_acquire); }

extern "C" void xrv_ulvex_pc_client_links_set(const pc_client_links* links) {
  g_links.store(links ? links : &g_default, std::memory_order_release);
}

extern "C" const pc_client_links* xrv_ulvex_pc_client_links_default(void) { return &g_default; }

extern "C" int32_t xrv_ulvex_pc_client_host_register(const xrv_pal_at_register_param* param) {
  return xrv_ulvex_pc_client_links()->at_register(param);
}
