#include "xrv_test_client_links.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bootstrap.h"
#include "device_manage.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "xrv_ulvex_location_srv.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_at_answer.h"

namespace xrv_test {

namespace {

// The table holds plain function pointers, which can carry no object, so the doubles reach the
// recorder through this one instance.
ClientLinks& L() { return ClientLinks::get(); }

// Keeps a null text apart from an empty one in the record: null becomes "(null)", an empty text
// stays "".
std::string s(const char* t) { return t ? std::string(t) : std::string("(null)"); }

// Copies the record's raw bytes, so a test can look at them after the caller's record is gone.
// Pointers inside T are copied as addresses, not as what they point to, and padding bytes come
// along too, so comparing whole vectors can differ where the fields agree. A null p gives an empty
// vector.
template <typename T>
std::vector<uint8_t> bytes_of(const T* p) {
  if (!p) return {};
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + sizeof(T));
}

// Logging and recovery.
int32_t diagnostics_manage_init() { return L().record("diagnostics_manage_init"); }
int32_t critical_log(uint32_t app, int32_t error, int32_t detail) {
  return L().record("logging_critical_log_recorder_req", {app, error, detail});
}
int32_t recovery_event(int32_t error) { return L().record("recovery_abnormal_event_recovery", {error}); }
// Absent texts keep their place between the bars: url "u", a null company and token "t" are
// recorded as "u|(null)|t".
void logging_url(const char* url, const char* company, const char* token) {
  L().record("logging_url_cpycode_token_init", {}, s(url) + "|" + s(company) + "|" + s(token));
}
// EC link.
int32_t ecmgr_init() { return L().record("ecmgr_init"); }
// Fills out only when the chosen result is 0; on a failure the caller's record stays untouched.
// The name "power.charging_sta" is no slot but a key for set_result(), through which a test picks
// the charging value; no call is recorded under it. The value is cut to eight bits, so 256 would
// arrive as 0.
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
// The text has the token before the url, the reverse of the order location_url() records.
void esimsrv_set_info(const char* token, const char* url, int32_t type) {
  L().record("esimsrv_set_info_by_bs", {type}, s(token) + "|" + s(url));
}
void esim_clean() { L().record("esimsrv_clean_provisioning_profile_nv_to_poc"); }
// Bootstrap.
int32_t bootstrap_init() { return L().record("bootstrap_external_init"); }
// The callback is stored before the call is recorded, so a hook on this name can already fetch it
// with bootstrap_cb(). Nothing here calls it: the test delivers the bootstrap result itself by
// calling what bootstrap_cb() returns.
int32_t bootstrap_query(pc_client_bootstrap_result_cb cb) {
  L().remember_bootstrap_cb(cb);
  return L().record("bootstrap_external_query_req");
}
// Connection manager.
int32_t cntmgr_init() { return L().record("connection_manage_init"); }
// Answers from connection_state_ and records nothing, so count() stays 0 for this slot and
// set_result() has no effect on it; set_connection_state() does.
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
int32_t devmgr_times(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return L().record("devmgr_set_wm_switch_time", {a, b, c, d, e});
}
int32_t devmgr_apn() { return L().record("devmgr_update_iot_esim_apn_by_bootstrap"); }
// The data pointer is recorded only as present (1) or absent (0); its contents are not kept.
int32_t devmgr_event(uint32_t sim, uint32_t event, uint32_t cause, void* data) {
  return L().record("devmgr_event_send_event_task", {sim, event, cause, data ? 1 : 0});
}
int32_t devmgr_record(devmgr_context* ctx) { return L().record("devmgr_mbb2iot_record_device_status", {ctx ? 1 : 0}); }
// Logging, further.
int32_t logging_cfg(const ulvex_logging_config* c) { return L().record("logging_set_upload_cfg", {}, {}, bytes_of(c)); }
void logging_temp_url(const char* url, const char* company) {
  L().record("logging_set_temp_url_cpycode", {}, s(url) + "|" + s(company));
}
int32_t logging_send(uint32_t id, uint32_t code) { return L().record("logging_send_req", {id, code}); }
int32_t recovery_succ() { return L().record("recovery_connect_succ_notify"); }
// EC link, further.
int32_t ecmgr_heartbeat(const uint32_t* s) { return L().record("ecmgr_heartbeat_set", {s ? *s : -1}); }
int32_t ecmgr_register(uint32_t event, ecmgr_event_cb, void*) { return L().record("ecmgr_event_register", {event}); }
// The context handed with the data is the caller's again when the send is refused;
// taken, it is freed here as the EC link's result would free it.
int32_t ecmgr_send(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb, void* arg) {
  // The payload is copied before the call is recorded and before arg may be freed, so the record
  // does not depend on how long the caller's memory lives. A null data or a zero len gives no
  // bytes, while the recorded argument is still len as passed.
  std::vector<uint8_t> b;
  if (data && len > 0) b.assign(data, data + len);
  const int32_t rc = L().record("ecmgr_trans_data_send_async", {len}, {}, b);
  // With the default result 0 the send counts as taken and arg is freed here, so it must come from
  // the platform allocator and the caller must not use it afterwards. The result callback is never
  // run.
  if (rc == 0) xrv_pal_free(arg);
  return rc;
}
// A fixed limit that set_result() cannot change; a test that needs another one has to put its own
// function in the slot.
uint16_t ecmgr_max() { return 4085; }
// eSIM, further.
void esim_success() { L().record("esimsrv_datacall_success_notify"); }
void esim_end() { L().record("esimsrv_datacall_end_notify"); }
int32_t esim_profiles() { return L().record("esimsrv_get_all_profiles_info"); }
// The profile is an empty string even when the chosen result is 0, so a caller sees success with
// no profile.
int32_t esim_profile(char* out) {
  if (out) out[0] = '\0';
  return L().record("esim_get_provisioning_profile");
}
// Bootstrap, further.
int32_t force_bs() { return L().record("bootstrap_force_bs"); }
// Read through result() and not record(): asking leaves no entry in the call list and runs no
// hook. The answer is 0 until a test sets one under this name. retry_pending(), pdp_type(),
// mqtts_state(), devmgr_working() and devmgr_device() work the same way.
int32_t force_pending() { return L().result("bootstrap_force_pending"); }
int32_t retry_pending() { return L().result("bootstrap_retry_pending"); }
// Not a double: the call goes on to the default table's own calculation, so the key is really
// computed from the imei. Nothing is recorded.
int32_t security_key(const char* imei, char* key) {
  return xrv_ulvex_pc_client_links_default()->bootstrap_security_key_calculate(imei, key);
}
// Connection manager, further.
int32_t establish_req(const cntmgr_connection_req* r) {
  return L().record("cntmgr_establish_connection_req", {}, {}, bytes_of(r));
}
// The release callback is dropped, so a test that needs the release to finish has to drive that
// step itself.
int32_t release_req(release_cb) { return L().record("cntmgr_release_connection_req"); }
int32_t redial_req(const cntmgr_connection_req* r) {
  return L().record("cntmgr_redial_connection_req", {}, {}, bytes_of(r));
}
// The time is cleared whatever the result, so with the default result 0 the caller gets success
// and an all-zero date. traffic_get() treats its query record likewise.
int32_t ntp_time(cntmgr_date_time* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return L().record("cntmgr_get_ntp_time");
}
uint32_t pdp_type() { return static_cast<uint32_t>(L().result("cntmgr_get_pdp_type")); }
void traffic_period(uint32_t ms) { L().record("cntmgr_set_traffic_period_ms", {ms}); }
int32_t traffic_start() { return L().record("cntmgr_start_iot_traffic_stat"); }
void traffic_stop() { L().record("cntmgr_stop_iot_traffic_stat"); }
void traffic_clear() { L().record("cntmgr_clear_iot_traffic_recorder"); }
int32_t traffic_get(cntmgr_traffic_query* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return L().record("cntmgr_get_iot_traffic_req");
}
// MQTT, further.
int mqtts_connect(const conparam* p) {
  // A null p is recorded as port -1 and host "(null)", which keeps it apart from a real request
  // with port 0.
  return L().record("mqtts_connect_req", {p ? static_cast<long long>(p->port) : -1}, p ? s(p->host) : "(null)");
}
int mqtts_subscribe(const subparam*) { return L().record("mqtts_subscribe_req"); }
// The topic as text, the payload as bytes.
int mqtts_publish(const pubparam* p) {
  // The recorded number is payload_len as given, while the bytes are copied only from a non-null
  // payload of positive length. A null payload with length 5 is thus recorded as 5 with no bytes.
  std::vector<uint8_t> payload;
  if (p && p->payload && p->payload_len > 0) {
    const auto* b = static_cast<const uint8_t*>(p->payload);
    payload.assign(b, b + p->payload_len);
  }
  return L().record("mqtts_publish_req", {p ? static_cast<long long>(p->payload_len) : -1}, p ? p->topic : "", payload);
}
int mqtts_disconnect() { return L().record("mqtts_disconnect_req"); }
uint32_t mqtts_state() { return static_cast<uint32_t>(L().result("mqtts_get_state")); }
// Location, further.
int32_t a_locate(const locate_request* r) {
  return L().record("location_a_locate_req", {r ? r->locate_mode : -1}, r ? s(r->cid) : "(null)");
}
void location_cfg(const locate_cfg* c) { L().record("location_set_cfg", {}, {}, bytes_of(c)); }
// Returns the same fixed values each time; a result set under this name is not used, since the
// slot returns a record and not a code.
loc_info location_info() {
  L().record("location_get_info");
  return loc_info{-1, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 0, 0, {}};
}
// Device manager, further.
const reg_info* devmgr_reg() {
  // Static, because the caller gets a pointer that has to stay valid after the return. All callers
  // share this one zeroed record.
  static const reg_info none{};
  L().record("devmgr_get_reg_info");
  return &none;
}
uint32_t devmgr_working() { return static_cast<uint32_t>(L().result("devmgr_get_working_mode")); }
uint32_t devmgr_device() { return static_cast<uint32_t>(L().result("devmgr_get_device_mode")); }
void devmgr_state_cb(devmgr_state_ind_cb_t) { L().record("devmgr_set_state_ind_cb"); }
void devmgr_not_delivered(uint32_t ready) { L().record("devmgr_ready_not_delivered", {ready}); }
void devmgr_poc_cb(devmgr_poc_process_ind_cb_t) { L().record("devmgr_set_poc_ind_cb"); }
void devmgr_sms_cb(devmgr_sms_ind_cb_t) { L().record("devmgr_set_sms_ind_cb"); }
int32_t poc_check_req() { return L().record("devmgr_poc_check_req"); }
int32_t poc_activate_req() { return L().record("devmgr_poc_activate_req"); }
int32_t poc_deactivate_req() { return L().record("devmgr_poc_deactivate_req"); }
void sync_dpd(uint8_t st, uint8_t usage) { L().record("devmgr_sync_global_dpd_info", {st, usage}); }
int32_t sim_reset() { return L().record("devmgr_sim_reset_request"); }
// SMS.
int32_t sms_read(uint32_t storage, uint32_t index, uint32_t mode, void*, uint32_t* len) {
  // The length is set to 0 whatever the result, and the message buffer is not written, so a reader
  // finds no message data.
  if (len) *len = 0;
  return L().record("sms_get_message_request", {storage, index, mode});
}
int32_t sms_delete(uint32_t storage, uint32_t index, uint32_t mode) {
  return L().record("sms_delete_by_index", {storage, index, mode});
}
int32_t sms_delete_all(uint32_t storage) { return L().record("sms_delete_all", {storage}); }
// Platform.
int32_t reboot() { return L().record("reboot_module"); }
int32_t imei(char* out) {
  if (out) out[0] = '\0';
  return L().record("get_imei");
}
// The state is written as 1 even when a test chose a failing result, so the return value alone
// tells the caller of the failure. radio_state() does the same.
int32_t register_state(uint32_t* st) {
  if (st) *st = 1;
  return L().record("get_register_state");
}
int32_t radio_state(uint32_t* st) {
  if (st) *st = 1;
  return L().record("get_radio_state");
}
int32_t set_radio(uint32_t st) { return L().record("set_radio_state", {st}); }
// This and the next three always fail, leave their output unwritten and record nothing;
// set_result() does not reach them.
int32_t cellid(uint64_t*) { return -1; }
int32_t lac(uint32_t*) { return -1; }
int32_t rssi(int32_t*) { return -1; }
int32_t dataclass(uint16_t*) { return -1; }
// Front end.
int32_t at_register(const xrv_pal_at_register_param* p) {
  return L().record("at_register", {p ? static_cast<long long>(p->id) : -1}, p ? s(p->name) : "(null)");
}
// The answer is stored before the call is recorded, so a hook on "at_resp" already finds it in
// answers(). This function has no slot in the table; install() hands it over separately.
int32_t at_resp(const at_req_cmd*, const at_result* answer) {
  L().record_answer(answer);
  return L().record("at_resp");
}
void at_send_urc(const char* text) { L().record("at_send_urc", {}, s(text)); }

// Starts from an empty table, so a slot without a line here stays null. A slot added to
// pc_client_links therefore needs both a double and an assignment here before the client may call
// it.
pc_client_links make_table() {
  pc_client_links t{};
  t.diagnostics_manage_init = diagnostics_manage_init;
  t.logging_critical_log_recorder_req = critical_log;
  t.recovery_abnormal_event_recovery = recovery_event;
  t.logging_url_cpycode_token_init = logging_url;
  t.logging_set_upload_cfg = logging_cfg;
  t.logging_set_temp_url_cpycode = logging_temp_url;
  t.logging_send_req = logging_send;
  t.recovery_connect_succ_notify = recovery_succ;
  t.ecmgr_init = ecmgr_init;
  t.ecmgr_power_status_get = ecmgr_power_status_get;
  t.ecmgr_heartbeat_set = ecmgr_heartbeat;
  t.ecmgr_event_register = ecmgr_register;
  t.ecmgr_trans_data_send_async = ecmgr_send;
  t.ecmgr_trans_data_max = ecmgr_max;
  t.esimsrv_init = esimsrv_init;
  t.esimsrv_set_info_by_bs = esimsrv_set_info;
  t.esimsrv_clean_provisioning_profile_nv_to_poc = esim_clean;
  t.esimsrv_datacall_success_notify = esim_success;
  t.esimsrv_datacall_end_notify = esim_end;
  t.esimsrv_get_all_profiles_info = esim_profiles;
  t.esim_get_provisioning_profile = esim_profile;
  t.bootstrap_external_init = bootstrap_init;
  t.bootstrap_external_query_req = bootstrap_query;
  t.bootstrap_force_bs = force_bs;
  t.bootstrap_force_pending = force_pending;
  t.bootstrap_retry_pending = retry_pending;
  t.bootstrap_security_key_calculate = security_key;
  t.connection_manage_init = cntmgr_init;
  t.cntmgr_get_connection_status = cntmgr_status;
  t.cntmgr_establish_connection_req = establish_req;
  t.cntmgr_release_connection_req = release_req;
  t.cntmgr_redial_connection_req = redial_req;
  t.cntmgr_get_ntp_time = ntp_time;
  t.cntmgr_get_pdp_type = pdp_type;
  t.cntmgr_set_traffic_period_ms = traffic_period;
  t.cntmgr_start_iot_traffic_stat = traffic_start;
  t.cntmgr_stop_iot_traffic_stat = traffic_stop;
  t.cntmgr_clear_iot_traffic_recorder = traffic_clear;
  t.cntmgr_get_iot_traffic_req = traffic_get;
  t.mqtts_client_init = mqtts_init;
  t.mqtts_connect_req = mqtts_connect;
  t.mqtts_subscribe_req = mqtts_subscribe;
  t.mqtts_publish_req = mqtts_publish;
  t.mqtts_disconnect_req = mqtts_disconnect;
  t.mqtts_get_state = mqtts_state;
  t.location_srv_init = location_init;
  t.location_srv_set_url_token = location_url;
  t.location_a_locate_req = a_locate;
  t.location_set_cfg = location_cfg;
  t.location_get_info = location_info;
  t.devmgr_init = devmgr_init;
  t.devmgr_send_error_to_logging_recovery = devmgr_error;
  t.devmgr_set_wm_switch_time = devmgr_times;
  t.devmgr_update_iot_esim_apn_by_bootstrap = devmgr_apn;
  t.devmgr_event_send_event_task = devmgr_event;
  t.devmgr_mbb2iot_record_device_status = devmgr_record;
  t.devmgr_get_reg_info = devmgr_reg;
  t.devmgr_get_working_mode = devmgr_working;
  t.devmgr_get_device_mode = devmgr_device;
  t.devmgr_set_state_ind_cb = devmgr_state_cb;
  t.devmgr_ready_not_delivered = devmgr_not_delivered;
  t.devmgr_set_poc_ind_cb = devmgr_poc_cb;
  t.devmgr_set_sms_ind_cb = devmgr_sms_cb;
  t.devmgr_poc_check_req = poc_check_req;
  t.devmgr_poc_activate_req = poc_activate_req;
  t.devmgr_poc_deactivate_req = poc_deactivate_req;
  t.devmgr_sync_global_dpd_info = sync_dpd;
  t.devmgr_sim_reset_request = sim_reset;
  t.sms_get_message_request = sms_read;
  t.sms_delete_by_index = sms_delete;
  t.sms_delete_all = sms_delete_all;
  t.reboot_module = reboot;
  t.get_imei = imei;
  t.get_register_state = register_state;
  t.get_radio_state = radio_state;
  t.set_radio_state = set_radio;
  t.get_cellid = cellid;
  t.get_lac = lac;
  t.get_rssi = rssi;
  t.get_current_dataclass = dataclass;
  t.at_register = at_register;
  t.at_send_urc = at_send_urc;
  return t;
}

}  // namespace

// The table is filled at construction, so table() has its doubles even before the first install().
ClientLinks::ClientLinks() : table_(make_table()) {}

ClientLinks& ClientLinks::get() {
  static ClientLinks* links = new ClientLinks;  // outlives detached threads at exit
  return *links;
}

// Everything a previous test left goes: calls, answers, results, hooks, the bootstrap callback and
// slots changed by overlay() or table(). The connection state goes back to 1. The lock is released
// before the two setters are called, so no code outside this class runs under it.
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

// Walks the table as an array of function pointers, so that it needs no list of slot names and
// covers slots added later. If only the mqtts_connect_req slot of slots is filled, that one is
// replaced and the others keep their present function.
void ClientLinks::overlay(const pc_client_links& slots) {
  using Slot = void (*)(void);
  // The walk holds only while each member is a function pointer. The check catches a total size
  // that is no multiple of one pointer, but not a member of another kind with the same size.
  static_assert(sizeof(pc_client_links) % sizeof(Slot) == 0, "a table of function pointers only");
  constexpr size_t kSlots = sizeof(pc_client_links) / sizeof(Slot);
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (size_t i = 0; i < kSlots; ++i) {
    Slot one;
    // The slots have different function types, so their bytes are copied out instead of being read
    // through a cast pointer. With 8-byte pointers, slot 2 is bytes 16 to 23.
    std::memcpy(&one, reinterpret_cast<const char*>(&slots) + i * sizeof(Slot), sizeof one);
    if (one) std::memcpy(reinterpret_cast<char*>(&table_) + i * sizeof(Slot), &one, sizeof one);
  }
}

// Leaves the recorded calls and answers in place, so they can still be read after it; the next
// install() clears them.
void ClientLinks::uninstall() {
  xrv_ulvex_pc_client_links_set(nullptr);
  xrv_ulvex_at_answer_set_send(nullptr);
}

// A constructor cannot use the fatal assertions, which return a value-less result from the
// function, so a refusal is reported as a non-fatal failure and the test goes on.
ClientCallsHandedIn::ClientCallsHandedIn() {
  if (xrv_ulvex_pc_client_hand_in_calls() != 0) ADD_FAILURE() << "a manager refused the client's calls";
}

// Runs after a refused hand-in too, so the managers that had already taken the calls are reset as
// well.
ClientCallsHandedIn::~ClientCallsHandedIn() {
  xrv_ulvex_devmgr_set_core_calls(nullptr);
  xrv_ulvex_esimsrv_set_core_calls(nullptr);
  xrv_ulvex_bootstrap_set_core_calls(nullptr);
  xrv_ulvex_diagnostics_set_core_calls(nullptr);
  xrv_ulvex_location_srv_set_core_calls(nullptr);
  xrv_ulvex_mqtts_set_core_calls(nullptr);
}

// The result stays for every later call of that name until it is set again or install() clears it;
// it is not used up by one call.
void ClientLinks::set_result(const std::string& name, int32_t rc) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  results_[name] = rc;
}

// A name without a result gives 0, so doubles succeed by default and a misspelt name goes
// unnoticed. find() is used so that asking does not add an entry.
int32_t ClientLinks::result(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = results_.find(name);
  return it == results_.end() ? 0 : it->second;
}

// Returns a copy, so a test can go through it while other threads still record. It is a snapshot
// and does not grow with later calls.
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

// Only the call list is emptied; answers, results and hooks stay, so a test can drop the calls of
// its preparation and keep its choices.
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

// Null until the client has made a bootstrap query since the last install().
pc_client_bootstrap_result_cb ClientLinks::bootstrap_cb() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return bootstrap_cb_;
}

void ClientLinks::remember_bootstrap_cb(pc_client_bootstrap_result_cb cb) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  bootstrap_cb_ = cb;
}

// One hook per name: a second one replaces the first. It runs on each call of that name until
// install() clears it; setting an empty function switches it off.
void ClientLinks::on_call(const std::string& name, std::function<void()> fn) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  hooks_[name] = std::move(fn);
}

// The call is stored first, so the hook finds its own call in calls(). The hook is copied under
// the lock but run without it, so it may wait for another thread that records. The result is read
// last: a hook that calls set_result() with -1 for its own name makes this very call return -1.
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

// Copies the text, since the answer belongs to the caller. A null answer is stored as result -1
// without text, so it still counts as one. has_text tells a null text from an empty one, both of
// which are stored as ""; len is kept as given, not measured.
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
