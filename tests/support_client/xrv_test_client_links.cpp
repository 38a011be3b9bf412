#include "xrv_test_client_links.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bootstrap.h"
#include "device_manage.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "mqtts_client.h"
#include "xrv_ulvex_location_srv.h"
#include "xrv_ulvex_at_answer.h"

namespace xrv_test {

namespace {

ClientLinks& L() { return ClientLinks::get(); }

std::string s(const char* t) { return t ? std::string(t) : std::string("(null)"); }

template <typename T>
std::vector<uint8_t> bytes_of(const T* p) {
  if (!p) return {};
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + sizeof(T));
}

// Logging and recovery.
int32_t diagnostics_manage_init() { return L().record("diagnostics_manage_init"); }
int32_t critical_log(uint32_t app, int32_t error, int32_t detail) {
  return L().record("logging_critical_log_recoder_req", {app, error, detail});
}
int32_t recovery_event(int32_t error) { return L().record("recovery_abnormal_event_recovery", {error}); }
void logging_url(const char* url, const char* company, const char* token) {
  L().record("logging_url_cpycode_token_init", {}, s(url) + "|" + s(company) + "|" + s(token));
}
// EC link.
int32_t ecmgr_init() { return L().record("ecmgr_init"); }
int32_t ecmgr_power_status_get(ecmgr_power_status* out) {
  int32_t rc = L().record("ecmgr_power_status_get");
  if (rc == 0 && out) {
    int32_t charging = L().result("power.charging_sta");
    std::memset(out, 0, sizeof *out);
    out->charging_sta = static_cast<uint8_t>(charging);
    out->battery_sta = 77;
  }
  return rc;
}
// eSIM.
int32_t esimsrv_init() { return L().record("esimsrv_init"); }
void esimsrv_set_info(const char* token, const char* url, int32_t type) {
  L().record("esimsrv_set_info_by_bs", {type}, s(token) + "|" + s(url));
}
void esim_clean() { L().record("esimsrv_clean_provisionning_profile_nv_to_poc"); }
// Bootstrap.
int32_t bootstrap_init() { return L().record("bootstrap_external_init"); }
int32_t bootstrap_query(pc_client_bootstrap_result_cb cb) {
  L().remember_bootstrap_cb(cb);
  return L().record("bootstrap_external_query_req");
}
// Connection manager.
int32_t cntmgr_init() { return L().record("connection_manage_init"); }
int32_t cntmgr_status() { return L().connection_state(); }
// MQTT.
int32_t mqtts_init() { return L().record("mqtts_client_init"); }
// Location.
int32_t location_init() { return L().record("location_srv_init"); }
void location_url(const char* url, const char* token) {
  L().record("location_srv_set_url_token", {}, s(url) + "|" + s(token));
}
// Device manager.
int32_t devmgr_init() { return L().record("devmgr_init"); }
int32_t devmgr_error(int32_t error) { return L().record("devmgr_send_error_to_logging_recovery", {error}); }
void devmgr_callbacks() { L().record("devmgr_install_client_callbacks"); }
int32_t devmgr_times(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return L().record("devmgr_set_wm_switch_time", {a, b, c, d, e});
}
int32_t devmgr_apn() { return L().record("devmgr_update_iot_esim_apn_by_bootstrap"); }
int32_t devmgr_event(uint32_t sim, uint32_t event, uint32_t cause, void* data) {
  return L().record("devmgr_event_send_event_task", {sim, event, cause, data ? 1 : 0});
}
int32_t devmgr_record(devmgr_context* ctx) { return L().record("devmgr_mbb2iot_record_device_status", {ctx ? 1 : 0}); }
// Client controllers.
void register_init(uint8_t oem) { L().record("register_init", {oem}); }
int32_t poc_bootup() { return L().record("poc_bootup_process"); }
void locate_cfg(const mpcclient_nv* c) { L().record("locate_srv_cfg_set", {}, {}, bytes_of(c)); }
void logger_cfg(const mpcclient_nv* c) { L().record("logger_srv_cfg_set", {}, {}, bytes_of(c)); }
int32_t establish(const reg_info* reg) { return L().record("cntmgr_establish_process", {reg ? 1 : 0}); }
int32_t release() { return L().record("cntmgr_release_process"); }
int32_t poc_activate() { return L().record("devmgr_poc_activate_process"); }
int32_t poc_deactivate() { return L().record("devmgr_poc_deactivate_process"); }
int32_t poc_check() { return L().record("devmgr_poc_check_process"); }
int32_t poc_sync() { return L().record("esim_mgr_poc_sync_process"); }
void poc_debug(int32_t mode) { L().record("poc_debug_at_pocess", {mode}); }
void recovery_process(uint8_t op) { L().record("recovery_process", {op}); }
void locate_trigger(int32_t p) { L().record("locate_trigger", {p}); }
int32_t location_report(const loc_info* loc) { return L().record("report_loacation_info_process", {loc ? 1 : 0}); }
int32_t upload_ec(const uint8_t* data, int32_t length) {
  std::vector<uint8_t> b;
  if (data && length > 0) b.assign(data, data + length);
  return L().record("upload_ec_data_process", {length}, {}, b);
}
void wakeup(int32_t cause) { L().record("ondemand_wakeup_process", {cause}); }
void gnss_timer(void* arg) { L().record("gnss_timer_callback", {arg ? 1 : 0}); }
void sms(const sms_store_state* ind) { L().record("process_sms_notify", {ind ? 1 : 0}); }
// Platform messaging.
int32_t dqn_connect(xrv_in_use_server_info* info) {
  return L().record("dqn_connect_process", {info ? 1 : 0}, {}, bytes_of(info));
}
void dqn_connect_result(int32_t rc) { L().record("dqn_connect_result_process", {rc}); }
int32_t dqn_disconnect() { return L().record("dqn_disconnect_process"); }
int32_t dqn_pdn_release() { return L().record("dqn_ondemand_pdn_release_process"); }
int32_t rep_basic(const char* id) { return L().record("dqn_rep_basic_info_process", {id ? 1 : 0}, s(id)); }
int32_t rep_real(const char* id) { return L().record("dqn_rep_real_info_process", {id ? 1 : 0}, s(id)); }
int32_t single_report(const char* id, const uint8_t* type) {
  return L().record("dqn_single_report_process", {type ? *type : -1}, s(id));
}
int32_t act_result(int32_t type, int32_t result, uint32_t txid, const uint8_t* rest) {
  return L().record("dqn_rep_act_result_process", {type, result, txid, rest ? 1 : 0});
}
// Front end.
int32_t at_register(const xrv_pal_at_register_param* p) {
  return L().record("at_register", {p ? static_cast<long long>(p->id) : -1}, p ? s(p->name) : "(null)");
}
int32_t at_resp(const at_req_cmd*, const at_result* answer) {
  L().record_answer(answer);
  return L().record("at_resp");
}
void at_send_urc(const char* text) { L().record("at_send_urc", {}, s(text)); }

pc_client_links make_table() {
  pc_client_links t{};
  t.diagnostics_manage_init = diagnostics_manage_init;
  t.logging_critical_log_recoder_req = critical_log;
  t.recovery_abnormal_event_recovery = recovery_event;
  t.logging_url_cpycode_token_init = logging_url;
  t.ecmgr_init = ecmgr_init;
  t.ecmgr_power_status_get = ecmgr_power_status_get;
  t.esimsrv_init = esimsrv_init;
  t.esimsrv_set_info_by_bs = esimsrv_set_info;
  t.esimsrv_clean_provisionning_profile_nv_to_poc = esim_clean;
  t.bootstrap_external_init = bootstrap_init;
  t.bootstrap_external_query_req = bootstrap_query;
  t.connection_manage_init = cntmgr_init;
  t.cntmgr_get_connection_status = cntmgr_status;
  t.mqtts_client_init = mqtts_init;
  t.location_srv_init = location_init;
  t.location_srv_set_url_token = location_url;
  t.devmgr_init = devmgr_init;
  t.devmgr_send_error_to_logging_recovery = devmgr_error;
  t.devmgr_install_client_callbacks = devmgr_callbacks;
  t.devmgr_set_wm_switch_time = devmgr_times;
  t.devmgr_update_iot_esim_apn_by_bootstrap = devmgr_apn;
  t.devmgr_event_send_event_task = devmgr_event;
  t.devmgr_mbb2iot_record_device_status = devmgr_record;
  t.register_init = register_init;
  t.poc_bootup_process = poc_bootup;
  t.locate_srv_cfg_set = locate_cfg;
  t.logger_srv_cfg_set = logger_cfg;
  t.cntmgr_establish_process = establish;
  t.cntmgr_release_process = release;
  t.devmgr_poc_activate_process = poc_activate;
  t.devmgr_poc_deactivate_process = poc_deactivate;
  t.devmgr_poc_check_process = poc_check;
  t.esim_mgr_poc_sync_process = poc_sync;
  t.poc_debug_at_pocess = poc_debug;
  t.recovery_process = recovery_process;
  t.locate_trigger = locate_trigger;
  t.report_loacation_info_process = location_report;
  t.upload_ec_data_process = upload_ec;
  t.ondemand_wakeup_process = wakeup;
  t.gnss_timer_callback = gnss_timer;
  t.process_sms_notify = sms;
  t.dqn_connect_process = dqn_connect;
  t.dqn_connect_result_process = dqn_connect_result;
  t.dqn_disconnect_process = dqn_disconnect;
  t.dqn_ondemand_pdn_release_process = dqn_pdn_release;
  t.dqn_rep_basic_info_process = rep_basic;
  t.dqn_rep_real_info_process = rep_real;
  t.dqn_single_report_process = single_report;
  t.dqn_rep_act_result_process = act_result;
  t.at_register = at_register;
  t.at_send_urc = at_send_urc;
  return t;
}

}  // namespace

ClientLinks::ClientLinks() : table_(make_table()) {}

ClientLinks& ClientLinks::get() {
  static ClientLinks* links = new ClientLinks;  // outlives detached threads at exit
  return *links;
}

void ClientLinks::install() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    table_ = make_table();
    calls_.clear();
    answers_.clear();
    results_.clear();
    hooks_.clear();
    connection_state_ = 1;
    bootstrap_cb_ = nullptr;
  }
  xrv_ulvex_pc_client_links_set(&table_);
  xrv_ulvex_at_answer_set_send(at_resp);
}

void ClientLinks::uninstall() {
  xrv_ulvex_pc_client_links_set(nullptr);
  xrv_ulvex_at_answer_set_send(nullptr);
}

ClientCallsHandedIn::ClientCallsHandedIn() {
  if (xrv_ulvex_pc_client_hand_in_calls() != 0) ADD_FAILURE() << "a manager refused the client's calls";
}

ClientCallsHandedIn::~ClientCallsHandedIn() {
  xrv_ulvex_devmgr_set_core_calls(nullptr);
  xrv_ulvex_esimsrv_set_core_calls(nullptr);
  xrv_ulvex_bootstrap_set_core_calls(nullptr);
  xrv_ulvex_diagnostics_set_core_calls(nullptr);
  xrv_ulvex_location_srv_set_core_calls(nullptr);
  xrv_ulvex_mqtts_set_core_calls(nullptr);
}

void ClientLinks::set_result(const std::string& name, int32_t rc) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  results_[name] = rc;
}

int32_t ClientLinks::result(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = results_.find(name);
  return it == results_.end() ? 0 : it->second;
}

std::vector<LinkCall> ClientLinks::calls() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return calls_;
}

std::vector<LinkCall> ClientLinks::calls(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::vector<LinkCall> out;
  for (const auto& c : calls_) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

size_t ClientLinks::count(const std::string& name) { return calls(name).size(); }

void ClientLinks::clear_calls() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  calls_.clear();
}

std::vector<HostAnswer> ClientLinks::answers() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return answers_;
}

void ClientLinks::clear_answers() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  answers_.clear();
}

void ClientLinks::set_connection_state(int32_t state) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  connection_state_ = state;
}

int32_t ClientLinks::connection_state() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return connection_state_;
}

pc_client_bootstrap_result_cb ClientLinks::bootstrap_cb() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return bootstrap_cb_;
}

void ClientLinks::remember_bootstrap_cb(pc_client_bootstrap_result_cb cb) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  bootstrap_cb_ = cb;
}

void ClientLinks::on_call(const std::string& name, std::function<void()> fn) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  hooks_[name] = std::move(fn);
}

int32_t ClientLinks::record(const std::string& name, std::vector<long long> args, std::string text,
                            std::vector<uint8_t> bytes) {
  std::function<void()> hook;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    calls_.push_back(LinkCall{name, std::move(args), std::move(text), std::move(bytes)});
    auto it = hooks_.find(name);
    if (it != hooks_.end()) hook = it->second;
  }
  if (hook) hook();
  return result(name);
}

void ClientLinks::record_answer(const at_result* answer) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!answer) {
    answers_.push_back(HostAnswer{-1, "", 0, false});
    return;
  }
  answers_.push_back(
      HostAnswer{answer->result, answer->text ? answer->text : "", answer->len, answer->text != nullptr});
}

}  // namespace xrv_test
