// The daemon's table of platform messaging's calls into other managers (see
// pc_mqtts_controller_links.h).
#include "pc_mqtts_controller_links.h"

#include <string.h>

#include <atomic>

#include "bootstrap.h"
#include "connection_manage.h"
#include "device_manage.h"
#include "esimsrv.h"
#include "diagnostics_logging.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_links.h"
#include "pc_client_fault_flags.h"
#include "pc_device_controller.h"
#include "pc_ec_controller.h"
#include "pc_location_controller.h"
#include "pc_log_recovery_controller.h"
#include "pc_sms_controller.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_location_srv.h"

namespace {

// These wrappers pass the caller's pointer straight on and return the MQTT client's answer
// unchanged, so the rules for param's lifetime and for the result codes are those of the client's
// own requests.
int mqtts_connect(const conparam* p) { return xrv_ulvex_mqtts_connect_req(p); }
int mqtts_subscribe(const subparam* p) { return xrv_ulvex_mqtts_subscribe_req(p); }
int mqtts_publish(const pubparam* p) { return xrv_ulvex_mqtts_publish_req(p); }
int mqtts_disconnect() { return xrv_ulvex_mqtts_disconnect_req(); }
uint32_t mqtts_state() { return xrv_ulvex_mqtts_get_state(); }

void logging_temp_url(const char* url, const char* company) { xrv_ulvex_logging_set_temp_URL_cpycode(url, company); }

// The connection manager hands out a pointer to its traffic period, and the value is stored
// through it. The caller gets no result, and no lock is taken here.
void cntmgr_set_traffic_period(uint32_t ms) { *xrv_ulvex_cntmgr_get_traffic_period() = ms; }

// The device manager.
int32_t devmgr_working_mode(int32_t* out) {
  // The mode comes back only through out. The return value just tells whether out was usable: -1
  // for null, before the device manager is asked, otherwise 0.
  if (!out) return -1;
  *out = static_cast<int32_t>(xrv_ulvex_devmgr_get_working_mode());
  return 0;
}
int32_t devmgr_device_mode(int32_t* out) {
  // Same contract as devmgr_working_mode: -1 and no query for a null out, 0 once the mode is
  // stored.
  if (!out) return -1;
  *out = static_cast<int32_t>(xrv_ulvex_devmgr_get_device_mode());
  return 0;
}
int32_t devmgr_wm_switch_time(uint16_t enter_primary, uint16_t enter_polling, uint16_t exit_iot, uint32_t stay_apm,
                              uint32_t handle_pending) {
  return xrv_ulvex_devmgr_set_wm_switch_time(enter_primary, enter_polling, exit_iot, stay_apm, handle_pending);
}
// The registration's MCC and MNC, at most 3 digits each.
int32_t devmgr_mcc_mnc(char* mcc, char* mnc) {
  if (!mcc || !mnc) return -1;
  const reg_info* info = xrv_ulvex_devmgr_get_reg_info();
  // Without a registration record the answer is -1 and both buffers keep what they held, so a
  // caller must not read them after a failure.
  if (!info) return -1;
  // The length stops one short of the record's field, which leaves room for the terminator even if
  // the field has none. The caller's buffers must be as large as the record's fields: "46" gives n
  // = 2 and the NUL goes to index 2.
  const size_t n = strnlen(info->mcc, sizeof info->mcc - 1);
  const size_t m = strnlen(info->mnc, sizeof info->mnc - 1);
  memcpy(mcc, info->mcc, n);
  mcc[n] = '\0';
  memcpy(mnc, info->mnc, m);
  mnc[m] = '\0';
  return 0;
}

// The location service: a single positioning whose result comes back to the
// client's assisted-locate callback with the action's command id.
int32_t location_a_locate(int32_t mode, const char* cid) {
  locate_request req;
  // Zeroing the whole request leaves cid an empty text when the caller passes null, and provides
  // the terminator that the copy below does not write.
  memset(&req, 0, sizeof req);
  req.locate_mode = mode;
  // The position arrives later through this callback. The return value of this function only tells
  // how the service answered the request.
  req.callback = xrv_ulvex_pc_client_dqn_a_locate_callback;
  if (cid) {
    // A longer command id is cut to one byte less than the field, so the last zero byte stays as
    // its end.
    size_t n = strnlen(cid, sizeof req.cid - 1);
    memcpy(req.cid, cid, n);
  }
  return xrv_ulvex_location_srv_a_locate_req(&req);
}

// The client controllers.
void locate_trigger(uint32_t seconds) {
  // The client's function takes a signed time, so larger values are capped: 3000000000 becomes
  // 2147483647 instead of turning negative in the cast.
  xrv_ulvex_pc_client_locate_trigger(seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds));
}
// The kept upload is taken out under the client context's lock and stays kept
// unless the publish is accepted. The caller read its pointer and length under
// that lock and released it: the kept data may have been replaced since (and the
// bytes it read freed), so what is kept now is what goes up.
int32_t upload_ec_data(const uint8_t*, int16_t) { return xrv_ulvex_pc_client_upload_pending_ec_data(); }

pc_mqtts_links make_default() {
  // Value-initialised, so a slot added to the struct but forgotten here is null, and calling it
  // crashes. Add each new slot to this list as well.
  pc_mqtts_links l{};
  l.mqtts_connect_req = mqtts_connect;
  l.mqtts_subscribe_req = mqtts_subscribe;
  l.mqtts_publish_req = mqtts_publish;
  l.mqtts_disconnect_req = mqtts_disconnect;
  l.mqtts_get_state = mqtts_state;
  // A neighbour's function goes into its slot directly when its type matches; the slots with
  // another shape use the adapters above.
  l.bootstrap_force_bs = xrv_ulvex_bootstrap_external_pc_client_forece_bs;
  l.bootstrap_force_pending = xrv_ulvex_bootstrap_external_pc_client_force_pending;
  l.cntmgr_get_connection_status = xrv_ulvex_cntmgr_get_connection_status;
  l.cntmgr_get_pdp_type = xrv_ulvex_cntmgr_get_pdp_type;
  l.cntmgr_get_ntp_time = xrv_ulvex_cntmgr_get_ntp_time;
  l.cntmgr_set_traffic_period_ms = cntmgr_set_traffic_period;
  l.cntmgr_start_iot_traffic_stat = xrv_ulvex_cntmgr_start_iot_traffic_stat;
  l.cntmgr_stop_iot_traffic_stat = xrv_ulvex_cntmgr_stop_iot_traffic_stat;
  l.cntmgr_clear_iot_traffic_recoder = xrv_ulvex_cntmgr_clear_iot_traffic_recoder;
  l.cntmgr_get_iot_traffic_req = xrv_ulvex_cntmgr_get_iot_traffic_req;
  l.logging_set_temp_url_cpycode = logging_temp_url;
  l.logging_send_req = xrv_uvlex_send_req_to_logging;
  l.recovery_connect_succ_notify = xrv_ulvex_recovery_dqn_connect_succ_nofity;
  l.ecmgr_power_status_get = xrv_ulvex_ecmgr_power_status_get;
  l.ecmgr_heartbeat_set = xrv_ulvex_ecmgr_heartbeat_set;
  l.location_a_locate_req = location_a_locate;
  l.devmgr_get_working_mode = devmgr_working_mode;
  l.devmgr_get_device_mode = devmgr_device_mode;
  l.devmgr_set_wm_switch_time = devmgr_wm_switch_time;
  l.devmgr_get_mcc_mnc = devmgr_mcc_mnc;
  l.esim_get_provisioning_profile = xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc;
  l.location_get_info = xrv_ulvex_location_srv_get_location_info;
  // Client controllers.
  l.check_is_ondemand_mode = xrv_ulvex_pc_client_check_is_ondemand_mode;
  l.locate_trigger = locate_trigger;
  l.locate_srv_cfg_set = xrv_ulvex_pc_client_locate_srv_cfg_set;
  l.logger_srv_cfg_set = xrv_ulvex_pc_client_logger_srv_cfg_set;
  l.reset_devmgr_timer = xrv_ulvex_pc_client_dqn_reset_devmgr_timer;
  l.receive_ec_data_process = xrv_ulvex_pc_client_receive_ec_data_process;
  l.upload_ec_data_process = upload_ec_data;
  l.get_recovery_test_flags = xrv_ulvex_pc_client_recovery_flags_snapshot;
  return l;
}

// Filled during static initialisation. Code that runs earlier, such as another file's static
// initialiser, must not count on the slots being set.
const pc_mqtts_links g_default = make_default();
// Only the pointer is swapped, never the contents of a table, so readers need no lock.
std::atomic<const pc_mqtts_links*> g_links{&g_default};

}  // namespace

// The acquire pairs with the release in the setter: whoever sees a newly installed table also sees
// the slots written before it was installed. Callers fetch the pointer anew to notice a change.
extern "C" const pc_mqtts_links* xrv_ulvex_pc_mqtts_links(void) { return g_links.load(std::memory_order_acquire); }

// The table is not copied. It stays the caller's and must outlive its installation and any reader
// that has already fetched the pointer. Null puts the daemon's own table back.
extern "C" void xrv_ulvex_pc_mqtts_links_set(const pc_mqtts_links* links) {
  g_links.store(links ? links : &g_default, std::memory_order_release);
}

// Returns the daemon's table whatever is installed, so a caller can copy it and replace single
// slots.
extern "C" const pc_mqtts_links* xrv_ulvex_pc_mqtts_links_default(void) { return &g_default; }
