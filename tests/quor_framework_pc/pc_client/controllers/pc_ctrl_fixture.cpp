/*
 * Recording doubles stand in for the calls the client's controllers make into other managers, and
 * a gtest base class puts them in place. Most doubles log their call under a fixed name in one
 * shared CtrlLinks object and return the result a test scripted for that name, or 0; state getters
 * just read fields that the test sets. The constructor fills a function table once, and install()
 * resets the state and lays that table over the client fixture's. SetUp therefore runs the client
 * fixture first, then install(), then the NV records' initialisation. Doubles may run on several
 * threads, so the call log and results are guarded by a recursive mutex.
 */
#include "pc_ctrl_fixture.h"

#include <cstring>

#include <algorithm>
#include <cstdio>

#include "pc_client_nvm.h"
#include "pc_client_fault_flags.h"
#include "pc_log_recovery_controller.h"
#include "pc_sms_controller.h"
#include "xrv_pal_nv.h"

namespace pc_ctrl_test {
namespace {

CtrlLinks& L() { return CtrlLinks::get(); }

// Copies the raw bytes, so the log stays valid after the caller's request is gone. Pointers inside
// the request are copied as pointers, not followed.
std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Only logs the request: cntmgr_state does not move, so a test sets the new state and calls the
// client's establish callback itself.
int32_t d_establish(const cntmgr_connection_req* req) {
  return L().record("cntmgr_establish", {}, bytes_of(req, sizeof *req));
}
int32_t d_release(release_cb cb) {
  int32_t rc = L().record("cntmgr_release");
  // The callback runs on the caller's thread before the release returns, and a scripted failure
  // suppresses it. record() has already let go of the lock here.
  if (cb && rc == 0) cb(1);
  return rc;
}
int32_t d_redial(const cntmgr_connection_req* req) {
  return L().record("cntmgr_redial", {}, bytes_of(req, sizeof *req));
}
int32_t d_cntmgr_state() { return L().cntmgr_state.load(); }
uint32_t d_mqtt_state() { return L().mqtt_state.load(); }
// Hands out the live record, not a copy, so a test's change to devmgr_reg shows at once to a
// holder of the pointer.
const reg_info* d_get_reg() { return &L().devmgr_reg; }
uint32_t d_working() { return L().working_mode.load(); }
uint32_t d_device() { return L().device_mode.load(); }
void d_set_state_cb(devmgr_state_ind_cb_t cb) {
  L().state_cb = cb;
  L().record("devmgr_set_state_ind_cb");
}
void d_not_delivered(uint32_t ready) { L().record("devmgr_ready_not_delivered", {ready}); }
void d_set_poc_cb(devmgr_poc_process_ind_cb_t cb) {
  L().poc_cb = cb;
  L().record("devmgr_set_poc_ind_cb");
}
void d_set_sms_cb(devmgr_sms_ind_cb_t cb) {
  L().sms_cb = cb;
  L().record("devmgr_set_sms_ind_cb");
}
int32_t d_poc_check() { return L().record("devmgr_poc_check_req"); }
int32_t d_poc_activate() { return L().record("devmgr_poc_activate_req"); }
int32_t d_poc_deactivate() { return L().record("devmgr_poc_deactivate_req"); }
void d_sync_dpd(uint8_t st, uint8_t usage) { L().record("devmgr_sync_global_dpd_info", {st, usage}); }
int32_t d_sim_reset() { return L().record("devmgr_sim_reset_request"); }
int32_t d_wm_times(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return L().record("devmgr_set_wm_switch_time", {a, b, c, d, e});
}
int32_t d_event(uint32_t sim, uint32_t ev, uint32_t cause, void*) {
  return L().record("devmgr_event_send_event_task", {sim, ev, cause});
}
void d_esim_notify() { L().record("esimsrv_datacall_success_notify"); }
void d_esim_end_notify() { L().record("esimsrv_datacall_end_notify"); }
int32_t d_esim_profiles() { return L().record("esimsrv_get_all_profiles_info"); }
int32_t d_force_bs() { return L().record("bootstrap_force_bs"); }
int32_t d_sms_read(uint32_t storage, uint32_t index, uint32_t mode, void* text, uint32_t* len) {
  int32_t rc = L().record("sms_get_message_request", {storage, index, mode});
  if (rc == 0) {
    // At most 160 bytes are copied, with no terminator; the reader has to go by *len. A text of
    // 200 characters gives 160 bytes and *len 160, and a failed read leaves both outputs
    // untouched.
    size_t n = std::min<size_t>(L().sms_text.size(), 160);
    std::memcpy(text, L().sms_text.data(), n);
    *len = static_cast<uint32_t>(n);
  }
  return rc;
}
int32_t d_sms_delete(uint32_t storage, uint32_t index, uint32_t mode) {
  return L().record("sms_delete_by_index", {storage, index, mode});
}
int32_t d_sms_delete_all(uint32_t storage) { return L().record("sms_delete_all", {storage}); }
int32_t d_reboot() { return L().record("reboot_module"); }
int32_t d_imei(char* imei) {
  // Fifteen digits and the terminator fill the 16 bytes exactly. The buffer is written even when
  // the scripted result is a failure.
  std::snprintf(imei, 16, "%s", L().imei.c_str());
  return L().record("get_imei");
}
int32_t d_register_state(uint32_t* s) {
  // Uses result() and not record(): a test can make this query fail, but count() stays 0 for it.
  int32_t rc = L().result("get_register_state");
  if (rc == 0) *s = L().register_state.load();
  return rc;
}
int32_t d_get_radio(uint32_t* s) {
  *s = L().radio_state.load();
  return 0;
}
int32_t d_set_radio(uint32_t s) {
  int32_t rc = L().record("set_radio_state", {s});
  // Any value other than 1 reads back as 0, so setting 4 leaves the radio state 0. A scripted
  // failure keeps the old state.
  if (rc == 0) L().radio_state.store(s == 1 ? 1 : 0);
  return rc;
}

int32_t d_ntp(cntmgr_date_time* out) {
  std::memset(out, 0, sizeof *out);
  out->calendar = xrv_ulvex_date_time{2026, 12, 14, 9, 5, 7};
  return L().ntp_rc.load();
}
int d_publish(const pubparam* p) {
  {
    // The payload is stored before the call is logged, so a test that waits for the count finds
    // the publish already there. A publish with a scripted failure is stored as well.
    std::lock_guard<std::recursive_mutex> hold(L().lock());
    const auto* b = static_cast<const uint8_t*>(p->payload);
    L().publishes.push_back({p->topic, std::vector<uint8_t>(b, b + p->payload_len), p->qos});
  }
  return L().record("mqtts_publish_req");
}
int32_t d_register(uint32_t event, ecmgr_event_cb cb, void* arg) {
  std::lock_guard<std::recursive_mutex> hold(L().lock());
  // The argument is copied as text, so it must be a non-null, terminated string.
  L().registrations.push_back({event, cb, static_cast<const char*>(arg)});
  return 0;
}
int32_t d_trans_data_send(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg) {
  int32_t rc = L().record("ecmgr_trans_data_send_async", {len});
  // A refused message is logged but not kept. An accepted one keeps its callback and argument
  // uncalled, for the test to deliver the outcome when it wants.
  if (rc != 0) return rc;
  std::lock_guard<std::recursive_mutex> hold(L().lock());
  L().ec_messages.push_back(CtrlLinks::EcMessage{std::vector<uint8_t>(data, data + len), cb, arg});
  return 0;
}
uint16_t d_trans_data_max() { return L().ec_data_max.load(); }
int32_t d_locate(const locate_request* req) {
  // Held across record(), which takes the same lock again; that works only because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> hold(L().lock());
  L().locate_requests.push_back(*req);
  return L().record("location_a_locate_req");
}
// Kept in locate_cfgs alone, so count() knows nothing of this call.
void d_set_cfg(const locate_cfg* cfg) {
  std::lock_guard<std::recursive_mutex> hold(L().lock());
  L().locate_cfgs.push_back(*cfg);
}
loc_info d_get_location() { return L().location; }
int32_t d_cellid(uint64_t* c) {
  *c = 0x1234567;
  return 0;
}
int32_t d_lac(uint32_t* l) {
  *l = 0x2a;
  return 0;
}
int32_t d_rssi(int32_t*) { return -1; }  // leaves the preset
int32_t d_dataclass(uint16_t*) { return -1; }
uint32_t d_pdp() { return L().pdp_type; }
int32_t d_logging_cfg(const ulvex_logging_config* cfg) {
  std::lock_guard<std::recursive_mutex> hold(L().lock());
  L().logging_cfgs.push_back(*cfg);
  return 0;
}

}  // namespace

CtrlLinks& CtrlLinks::get() {
  // Allocated and never deleted, so no destructor runs at exit while a late thread might still
  // call a double.
  static CtrlLinks* l = new CtrlLinks;
  return *l;
}

// The doubles find the object through get(), whose static is still being initialised here, so none
// of them may be called from this constructor.
CtrlLinks::CtrlLinks() {
  pc_client_links& t = table_;
  t.cntmgr_establish_connection_req = d_establish;
  t.cntmgr_release_connection_req = d_release;
  t.cntmgr_redial_connection_req = d_redial;
  t.cntmgr_get_connection_status = d_cntmgr_state;
  t.mqtts_get_state = d_mqtt_state;
  t.devmgr_get_reg_info = d_get_reg;
  t.devmgr_get_working_mode = d_working;
  t.devmgr_get_device_mode = d_device;
  t.devmgr_set_state_ind_cb = d_set_state_cb;
  t.devmgr_ready_not_delivered = d_not_delivered;
  t.devmgr_set_poc_ind_cb = d_set_poc_cb;
  t.devmgr_set_sms_ind_cb = d_set_sms_cb;
  t.devmgr_poc_check_req = d_poc_check;
  t.devmgr_poc_activate_req = d_poc_activate;
  t.devmgr_poc_deactivate_req = d_poc_deactivate;
  t.devmgr_sync_global_dpd_info = d_sync_dpd;
  t.devmgr_sim_reset_request = d_sim_reset;
  t.devmgr_set_wm_switch_time = d_wm_times;
  t.devmgr_event_send_event_task = d_event;
  t.esimsrv_datacall_success_notify = d_esim_notify;
  t.esimsrv_datacall_end_notify = d_esim_end_notify;
  t.esimsrv_get_all_profiles_info = d_esim_profiles;
  t.bootstrap_force_bs = d_force_bs;
  // The default function is used as it is: its calls are not logged and cannot be given a result.
  t.bootstrap_security_key_calculate = xrv_ulvex_pc_client_links_default()->bootstrap_security_key_calculate;
  t.sms_get_message_request = d_sms_read;
  t.sms_delete_by_index = d_sms_delete;
  t.sms_delete_all = d_sms_delete_all;
  t.reboot_module = d_reboot;
  t.get_imei = d_imei;
  t.get_register_state = d_register_state;
  t.get_radio_state = d_get_radio;
  t.set_radio_state = d_set_radio;
  t.cntmgr_get_ntp_time = d_ntp;
  t.mqtts_publish_req = d_publish;
  t.ecmgr_event_register = d_register;
  t.ecmgr_trans_data_send_async = d_trans_data_send;
  t.ecmgr_trans_data_max = d_trans_data_max;
  t.location_a_locate_req = d_locate;
  t.location_set_cfg = d_set_cfg;
  t.location_get_info = d_get_location;
  t.get_cellid = d_cellid;
  t.get_lac = d_lac;
  t.get_rssi = d_rssi;
  t.get_current_dataclass = d_dataclass;
  t.cntmgr_get_pdp_type = d_pdp;
  t.logging_set_upload_cfg = d_logging_cfg;
  pristine_ = table_;
}

// The object outlives each test, so what the previous one logged, scripted or registered is
// dropped here. The lists are cleared without the lock, so no thread of an earlier test may still
// be calling the doubles.
void CtrlLinks::install() {
  clear();
  table_ = pristine_;
  cntmgr_state = CNTMGR_DISCONNECTED;
  mqtt_state = MQTT_IDLE;
  working_mode = 1;
  device_mode = 1;
  register_state = 1;
  radio_state = 1;
  ec_data_max = 4085;
  ntp_rc = 0;
  registrations.clear();
  ec_messages.clear();
  publishes.clear();
  locate_requests.clear();
  locate_cfgs.clear();
  std::memset(&location, 0, sizeof location);
  pdp_type = 0;
  logging_cfgs.clear();
  devmgr_reg = make_reg(0);
  sms_text.clear();
  state_cb = nullptr;
  poc_cb = nullptr;
  sms_cb = nullptr;
  xrv_test::ClientLinks::get().overlay(table_);
}

// The client fixture's doubles come back with its next install.
void CtrlLinks::uninstall() {}

// The result holds for all later calls of that name until it is changed or clear() drops it. The
// name must match the one the double uses; a misspelt name has no effect.
void CtrlLinks::set_result(const std::string& name, int32_t rc) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  results_[name] = rc;
}

int32_t CtrlLinks::result(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = results_.find(name);
  return it == results_.end() ? 0 : it->second;
}

// Logs the call even when its scripted result is a failure, so a count includes refused attempts.
int32_t CtrlLinks::record(const std::string& name, std::vector<long long> args, std::vector<uint8_t> bytes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  calls_.push_back(Call{name, std::move(args), std::move(bytes)});
  return result(name);
}

// Returns copies in call order, which the test can read while other threads go on recording.
std::vector<Call> CtrlLinks::calls(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

size_t CtrlLinks::count(const std::string& name) { return calls(name).size(); }

// Drops the scripted results along with the log, so results must be set after it. Publishes, EC
// messages and callbacks stay until the next install().
void CtrlLinks::clear() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  calls_.clear();
  results_.clear();
}

reg_info make_reg(uint32_t ready, const char* apn) {
  reg_info r;
  // Zeroes the whole record, since tests compare it with memcmp. It also leaves zeros behind the
  // MCC and MNC digits, which are copied without a terminator.
  std::memset(&r, 0, sizeof r);
  r.ready = ready;
  r.working_mode = 1;
  std::memcpy(r.mcc, "460", 3);
  std::memcpy(r.mnc, "01", 2);
  std::snprintf(r.apn.apn_name, sizeof r.apn.apn_name, "%s", apn);
  return r;
}

void CtrlTest::SetUp() {
  ClientTest::SetUp();
  ctrl().install();
  xrv_ulvex_pc_client_ondemand_update_reg_info(&ctrl().devmgr_reg);
  xrv_ulvex_pc_client_recovery_test_flags_clear();
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  ASSERT_EQ(0, xrv_ulvex_pc_client_ser_diag_nvm_init());
  ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_init());
  ASSERT_EQ(0, xrv_ulvex_pc_client_mode_control_nvm_init());
  ASSERT_EQ(0, xrv_ulvex_pc_client_ulvex_flag_nvm_init());
  // Working mode makes a ready notice dial; tests of the on-demand timer store their own
  // configuration over this one.
  store_cfg(XRV_ULVEX_DQN_MODE_WORKING);
  std::snprintf(info()->imei, sizeof info()->imei, "%s", ctrl().imei.c_str());
}

void CtrlTest::TearDown() {
  ctrl().uninstall();
  reg_info zero;
  std::memset(&zero, 0, sizeof zero);
  xrv_ulvex_pc_client_ondemand_update_reg_info(&zero);
  xrv_ulvex_pc_client_recovery_test_flags_clear();
  xrv_pal_free(info()->ec_data);
  // Cleared so that later teardown does not meet a freed pointer.
  info()->ec_data = nullptr;
  ClientTest::TearDown();
}

// Takes messages without handling them. A post that was waiting for room can get in during or
// after the loop, so a test with such a thread joins it and drains again.
std::vector<uint32_t> CtrlTest::drain() {
  std::vector<uint32_t> ids;
  pc_client_msg m;
  while (next(&m)) {
    ids.push_back(m.msg_id);
    // The copy has to be made before free_message_params() releases the record. Copies add up over
    // several drains, and a null parameter yields an id without a copy.
    if (m.msg_id == XRV_ULVEX_CLIENT_PDN_CONNECT_REQ && m.param1) {
      connect_copies.push_back(*static_cast<reg_info*>(m.param1));
    }
    pc_client::free_message_params(&m);
  }
  return ids;
}

void CtrlTest::store_cfg(int32_t mode, int32_t offline_time) {
  mpcclient_nv cfg;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&cfg);
  cfg.Mode = mode;
  cfg.offline_time = offline_time;
  // Written straight to NV, past the client's own writer, which refuses some values; a test can
  // thus store extremes such as an offline time of 0x7FFFFFFF.
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_DQN_CFG_NV_ID, reinterpret_cast<const uint8_t*>(&cfg), sizeof cfg));
}

}  // namespace pc_ctrl_test
