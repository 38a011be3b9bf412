// Any bytes as an inbound platform message: the first byte picks the topic
// (config/set, config/get, action, one of the device's own answer topics), the rest
// is the payload. Decoding, the actions and the configuration changes run with
// neighbours that accept everything; nothing may read or write out of bounds, and
// every heap text of a decode is freed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_fuzz_root.h"
#include "pc_client_nvm.h"
#include "pc_client_fault_flags.h"
#include "pc_mqtts_controller.h"
#include "pc_client_callbacks.h"
#include "pc_client_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

int publish(const pubparam* p) {
  // The device's answers stay within the platform's limit.
  if (p->payload_len > 9216) __builtin_trap();
  return 0;
}
int connect(const conparam*) { return 0; }
int subscribe(const subparam*) { return 0; }
int disconnect() { return 0; }
uint32_t state() { return MQTT_CONNECTTED; }
int32_t connected() { return 3; }
int32_t ntp(cntmgr_date_time* t) {
  t->calendar = xrv_ulvex_date_time{2026, 12, 14, 10, 0, 0};
  return 0;
}
void period(uint32_t) {}
int32_t traffic(cntmgr_traffic_query* t) {
  t->tx = 1;
  t->rx = 2;
  std::strcpy(t->start_time, "s");
  std::strcpy(t->end_time, "e");
  return 0;
}
int32_t ok() { return 0; }
void nothing() {}
int32_t heartbeat(const uint32_t*) { return 0; }
int32_t switch_times(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t locate(const locate_request* req) {
  if (strnlen(req->cid, sizeof req->cid) > 20) __builtin_trap();
  return 0;
}
void temp_url(const char* url, const char* company) {
  if (std::strlen(url) > 256 || std::strlen(company) > 30) __builtin_trap();
}
int32_t log_req(uint32_t, uint32_t) { return 0; }
void locate_cfg_set(const locate_cfg*) {}
int32_t logging_cfg_set(const ulvex_logging_config*) { return 0; }
// Data for the EC: some bytes, within one frame, with a command id of at most 20
// characters; the context is the EC link's to free once taken.
int32_t ec_send(const uint8_t*, uint16_t len, ecmgr_msg_result_cb, void* arg) {
  const auto* ctx = static_cast<const ec_act_ctx*>(arg);
  if (len == 0 || len > 4085 || strnlen(ctx->cid, sizeof ctx->cid) > 20) __builtin_trap();
  xrv_pal_free(arg);
  return 0;
}
uint16_t ec_max() { return 4085; }

// The rest of the neighbours: nothing there to read, every request taken.
uint32_t pdp_type() { return 0; }
int32_t power(ecmgr_power_status* out) {
  *out = ecmgr_power_status{};
  return 0;
}
uint32_t mode() { return 0; }
const reg_info* no_registration() {
  static const reg_info none{};
  return &none;
}
loc_info position() {
  return loc_info{-1, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 0, 0, {}};
}
int32_t no_profile(char*) { return -1; }
pc_client_links g_links;

const char* const kTopics[] = {"config/set", "config/get", "action", "action/result"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  pc_client_fuzz::make_root();
  xrv_ulvex_pc_client_dqn_config_nvm_init();
  std::snprintf(xrv_ulvex_pc_client_get_info()->imei, XRV_ULVEX_PC_CLIENT_IMEI_LEN, "866123456789012");
  pc_client_links& l = g_links;
  l = *xrv_ulvex_pc_client_links_default();
  l.mqtts_connect_req = connect;
  l.mqtts_subscribe_req = subscribe;
  l.mqtts_publish_req = publish;
  l.mqtts_disconnect_req = disconnect;
  l.mqtts_get_state = state;
  l.cntmgr_get_connection_status = connected;
  l.cntmgr_get_ntp_time = ntp;
  l.cntmgr_set_traffic_period_ms = period;
  l.cntmgr_start_iot_traffic_stat = ok;
  l.cntmgr_stop_iot_traffic_stat = nothing;
  l.cntmgr_clear_iot_traffic_recorder = nothing;
  l.cntmgr_get_iot_traffic_req = traffic;
  l.bootstrap_force_bs = ok;
  l.bootstrap_force_pending = ok;
  l.ecmgr_heartbeat_set = heartbeat;
  l.devmgr_set_wm_switch_time = switch_times;
  l.location_a_locate_req = locate;
  l.logging_set_temp_url_cpycode = temp_url;
  l.logging_send_req = log_req;
  l.location_set_cfg = locate_cfg_set;
  l.logging_set_upload_cfg = logging_cfg_set;
  l.ecmgr_trans_data_send_async = ec_send;
  l.ecmgr_trans_data_max = ec_max;
  l.cntmgr_get_pdp_type = pdp_type;
  l.ecmgr_power_status_get = power;
  l.devmgr_get_working_mode = mode;
  l.devmgr_get_device_mode = mode;
  l.devmgr_get_reg_info = no_registration;
  l.location_get_info = position;
  l.recovery_connect_succ_notify = ok;
  l.esim_get_provisioning_profile = no_profile;
  xrv_ulvex_pc_client_links_set(&g_links);
  pc_mqtts_delays d{0, 1000, 5000, 5000};
  xrv_ulvex_pc_client_dqn_set_delays(&d);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string topic = std::string("device/866123456789012/") + kTopics[data[0] % 4];
  // The payload in a buffer of its own size, so a read past it is caught.
  std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  xrv_ulvex_pc_client_dqn_message_callback(topic.c_str(), payload.empty() ? nullptr : &payload[0],
                                           static_cast<uint32_t>(payload.size()));
  return 0;
}
