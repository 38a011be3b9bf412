// Platform messaging: the end of a connection (orderly or lost) and the on-demand
// timers. The two callbacks run on the MQTT client's threads.
#include <string.h>

#include <climits>

#include "pc_mqtts_controller.h"
#include "pc_sms_controller.h"
#include "pc_mqtts_controller_internal.h"

using namespace pc_mqtts;

namespace {

bool ondemand() { return xrv_ulvex_pc_client_check_is_ondemand_mode() == 1; }

// A negative time (a setting an older record may hold) asks for the longest lead.
void locate_trigger(int32_t seconds) { xrv_ulvex_pc_client_locate_trigger(seconds < 0 ? INT32_MAX : seconds); }

// Sleep mode: the next connection after the AC or battery sleep, GNSS ahead of it.
void sleep_then_reconnect(const mpcclient_nv& cfg, pc_client_info* info) {
  int32_t seconds = on_ac_power() ? cfg.AcSleep : cfg.DcSleep;
  if (timer_start_s(info->short_con_timer, seconds) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "start short_con_timer failed");
  locate_trigger(seconds);
}

// What a loss arms by the mode once NV 128 is read; true when the back-off took its
// step for it, which then sets the pending error itself (at tmax).
bool arm_after_loss(const mpcclient_nv& cfg, pc_client_info* info, const Wait& w) {
  xrv_ulvex_pc_client_timer_stop();
  int32_t state = links().cntmgr_get_connection_status();
  if (state != CNTMGR_CONNECTED) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "connection manager is not ready, state %d", state);
    return false;
  }
  refresh_power_status();
  if (cfg.Mode == XRV_ULVEX_DQN_MODE_SLEEP) {
    sleep_then_reconnect(cfg, info);
    return false;
  }
  if (ondemand()) {
    if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ, nullptr, nullptr, nullptr) != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "send pc client queue fail.");
    }
    if (timer_stop(info->online_timer) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "stop online_timer failed");
    else XRV_LOGI(XRV_ULVEX_DQN_TAG, "stop online_timer success");
    if (timer_start_s(info->offline_timer, cfg.offline_time) != 0)
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "start offline_timer failed");
    return false;
  }
  // A connection lost before it was established takes the back-off's next step:
  // a broker that closes every connection before or right after its CONNACK would
  // otherwise be asked again every second, each time with a new TLS handshake
  // over the cellular link. A connection that had held reconnects at once.
  reconnect_after(cfg, info, w);
  return w.kind == WaitKind::kBackOff;
}

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_dqn_bootstrap_post(const char* failed_log) {
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ, nullptr, nullptr, nullptr) == 0) {
    return 0;
  }
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "%s", failed_log);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "bootstrap not queued, re_con_timer asks again");
  reconnect_soon(xrv_ulvex_pc_client_get_info());
  return -1;
}

extern "C" void xrv_ulvex_pc_client_dqn_dis_callback(int32_t result) {
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "dqn disconnected: %d", result);
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  xrv_ulvex_pc_client_timer_stop();
  // An unreadable record does not leave the device without its next connection:
  // the defaults' mode decides.
  CfgCopy cfg = cfg_or_defaults("the end of the connection");
  // An end the client asked for takes no step of the back-off, early or not: it
  // reconnects at once where the mode reconnects.
  const Wait w = connection_end(EndReason::kOwnEnd, cfg.get());
  if (!cfg) return;
  // Each flag is read and cleared in one step, so that one set meanwhile is kept.
  if (info->reset_need_bootstrap.exchange(0) != 0) {
    xrv_ulvex_pc_client_dqn_bootstrap_post("send pc client queue fail.");
    return;
  }
  if (info->cfg_change_reconnect.exchange(0) != 0) return reconnect_after(*cfg, info, w);
  if (cfg->Mode == XRV_ULVEX_DQN_MODE_SLEEP) return sleep_then_reconnect(*cfg, info);
  if (ondemand()) {
    if (timer_start_ms(info->de_dis_timer, xrv_ulvex_pc_client_dqn_get_delays().later_ms) != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "start de_dis_timer failed");
      return;
    }
    if (timer_start_s(info->offline_timer, cfg->offline_time) != 0)
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "start offline_timer failed");
    return;
  }
  if (cfg->Mode == XRV_ULVEX_DQN_MODE_WORKING && info->ec_mqtt_off.load() == 1) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "ec switched the cloud connection off, no reconnect");
    return;
  }
  reconnect_after(*cfg, info, w);
}

extern "C" void xrv_ulvex_pc_client_dqn_abnormal_dis_notify(int32_t) {
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "dqn connection lost");
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  CfgCopy cfg = cfg_or_defaults("the loss of the connection");
  const Wait w = connection_end(EndReason::kLost, cfg.get());
  // The loss of a connection that never became established is one failed attempt,
  // whose error the back-off sets where it takes the step (once, at tmax). Every
  // other loss is recorded here, once.
  const bool stepped = cfg && arm_after_loss(*cfg, info, w);
  if (!stepped) xrv_ulvex_pc_client_error_code_set(1, 2003);
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_ondemand_pdn_release_process(void) {
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ, nullptr, nullptr, nullptr) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "send pc client queue fail.");
    return -1;
  }
  return 0;
}
