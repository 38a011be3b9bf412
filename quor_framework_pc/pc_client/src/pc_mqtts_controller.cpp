// Platform messaging: shared helpers, settings, and the connection set-up (connect
// request, connect result with its back-off, disconnect, MQTT acknowledgements).
#include "pc_mqtts_controller.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

#include "pc_client_fault_flags.h"
#include "pc_ec_controller.h"
#include "pc_mqtts_controller_internal.h"
#include "pc_sms_controller.h"
#include "xrv_pal_codeTrans.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_time.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_server_info_fields.h"
#include "xrv_ulvex_text.h"

namespace pc_mqtts {

int32_t timer_start_ms(pc_client_timer& t, uint32_t ms) {
  if (!t.timer || ms == 0) return -1;
  return xrv_pal_timer_start(t.timer, ms, 0);
}

int32_t timer_start_s(pc_client_timer& t, int64_t seconds) { return xrv_ulvex_pc_client_timer_start_s(&t, seconds); }

int32_t timer_stop(pc_client_timer& t) { return t.timer ? xrv_pal_timer_stop(t.timer) : -1; }

bool timer_running(pc_client_timer& t) { return t.timer && xrv_pal_timer_isRunning(t.timer) == 1; }

bool on_ac_power() {
  pc_client::InfoGuard hold;
  return xrv_ulvex_pc_client_get_info()->ec_power_status.charging_sta != 0;
}

void refresh_power_status() {
  ecmgr_power_status status;
  memset(&status, 0, sizeof status);
  if (links().ecmgr_power_status_get(&status) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "get ec power status failed");
    return;
  }
  pc_client::InfoGuard hold;
  xrv_ulvex_pc_client_get_info()->ec_power_status = status;
}

int32_t leading_int(const char* text) {
  if (!text) return 0;
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  int64_t value = 0;
  for (; xrv_ulvex_is_digit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

void sleep_ms(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace pc_mqtts

using namespace pc_mqtts;

namespace {

std::mutex g_settings_lock;
const pc_mqtts_delays kDefaultDelays = {2000, 1000, 5000, 5000};
pc_mqtts_delays g_delays = kDefaultDelays;
const uint8_t kNonce[12] = XRV_ULVEX_DQN_PAYLOAD_NONCE_DEFAULT;

// Reports to the platform in working mode: the report period, its traffic period,
// and real_rep_timer for what is left of it.
void working_mode_schedule(const mpcclient_nv& cfg, pc_client_info* info) {
  int32_t uptime = static_cast<int32_t>(xrv_pal_get_sys_time());
  int32_t period;
  int32_t remaining = 0;  // of the period since the last report; 0: report now
  int32_t rc;
  {
    // Armed in the same hold that stored the periods (see the configuration's
    // follow-ups): a period set meanwhile on the socket thread is not
    // overwritten by the one read here.
    pc_client::InfoGuard hold;
    const uint32_t last = info->last_real_rep_time;
    info->rpt_cfg.AcRpt = cfg.AcRpt;
    info->rpt_cfg.AcSleep = cfg.AcSleep;
    info->rpt_cfg.DcRpt = cfg.DcRpt;
    info->rpt_cfg.DcSleep = cfg.DcSleep;
    period = info->ec_power_status.charging_sta != 0 ? cfg.AcRpt : cfg.DcRpt;
    info->work_mode = cfg.Mode;
    // The age as a signed 32-bit difference, as the up-time counter wraps.
    const int32_t age = static_cast<int32_t>(static_cast<uint32_t>(uptime) - last);
    if (last != 0 && age >= 0 && age < period) remaining = period - age;
    rc = timer_start_s(info->real_rep_timer, remaining != 0 ? remaining : 1);
  }
  links().cntmgr_set_traffic_period_ms(xrv_ulvex_pc_client_dqn_traffic_period_ms(period));
  if (remaining != 0) xrv_ulvex_pc_client_locate_trigger(remaining);
  if (rc != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start report real info timer failed");
}

bool ondemand() { return xrv_ulvex_pc_client_check_is_ondemand_mode() == 1; }

void start_or_log(pc_client_timer& t, int64_t seconds) {
  if (timer_start_s(t, seconds) != 0)
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "start %s for %lld s failed", t.name, static_cast<long long>(seconds));
}

void start_report_timers(const mpcclient_nv& cfg, pc_client_info* info) {
  bool rpt = cfg.Rpt == 1;
  if (rpt) {
    if (cfg.Mode == XRV_ULVEX_DQN_MODE_WORKING) {
      working_mode_schedule(cfg, info);
    } else if (cfg.Mode == XRV_ULVEX_DQN_MODE_ONDEMAND) {
      if (ondemand()) {
        {
          pc_client::InfoGuard hold;
          info->work_mode = cfg.Mode;
          info->rpt_cfg = pc_client_rpt_cfg{cfg.AcRpt, cfg.AcSleep, cfg.DcRpt, cfg.DcSleep};
        }
        start_or_log(info->online_timer, cfg.workTime);
        start_or_log(info->real_rep_timer, 1);
      } else {
        working_mode_schedule(cfg, info);
      }
    } else if (cfg.Mode == XRV_ULVEX_DQN_MODE_SLEEP) {
      start_or_log(info->real_rep_timer, 1);
      start_or_log(info->kep_online_timer, cfg.Sleep_online_period);
    } else {
      start_or_log(info->real_rep_timer, 1);
    }
    return;
  }
  if (cfg.Mode == XRV_ULVEX_DQN_MODE_SLEEP) {
    start_or_log(info->kep_online_timer, cfg.Sleep_online_period);
  } else if (ondemand()) {
    start_or_log(info->online_timer, cfg.workTime);
  }
}

void connect_success(const mpcclient_nv& cfg, pc_client_info* info) {
  // 1. Subscribe to everything under the device's prefix.
  subparam sub;
  memset(&sub, 0, sizeof sub);
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "#");
  xrv_ulvex_copy_text(sub.topic, sizeof sub.topic, t, XRV_ULVEX_DQN_TOPIC_LEN - 1);
  if (links().mqtts_subscribe_req(&sub) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "failed to send sub req ");
  // 2. The basic-information report.
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_BASIC_INFO_RPT, nullptr, nullptr, nullptr) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "send pc client queue fail.");
  }
  // 3. The configuration version.
  char version[sizeof cfg.Version + 1];
  xrv_ulvex_copy_text(version, cfg.Version);
  if (xrv_ulvex_pc_client_dqn_report_ver_process(version) != 0)
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "report config version failed");
  // 4. EC data kept while the connection was down. The upload waits for room in
  //    the MQTT client's queue, whose threads take the context's lock in their
  //    callbacks: it runs with the lock released, and the flag is cleared only
  //    when no newer data was kept meanwhile.
  bool ec_pending;
  uint32_t kept;
  {
    pc_client::InfoGuard hold;
    ec_pending = info->ec_data_pending != 0;
    kept = xrv_ulvex_pc_client_ec_kept_count();
  }
  if (ec_pending) {
    if (xrv_ulvex_pc_client_upload_pending_ec_data() == 0) {
      pc_client::InfoGuard hold;
      if (xrv_ulvex_pc_client_ec_kept_count() == kept) info->ec_data_pending = 0;
    } else {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "send ec trans failed, need logging ");
    }
  }
  // 5. The EC's power status.
  refresh_power_status();
  // 6. Online again: the on-demand offline wait is over.
  if (timer_running(info->offline_timer) && timer_stop(info->offline_timer) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "stop offline timer failed");
  }
  // 7. The report timers, from the settings as stored now and under NV 128's
  //    update lock: the subscription is up since step 1, so the platform may
  //    have set a new configuration since the copy above was read, and the
  //    stale copy must neither undo it nor race its follow-ups. Nothing in
  //    here posts or waits for a queue.
  {
    XrvNvmUpdateGuard guard(XRV_ULVEX_DQN_CFG_NV_ID);
    int32_t err = 0;
    CfgCopy now = cfg_read_logged(&err);
    start_report_timers(now ? *now : cfg, info);
  }
  // 8. The back-off starts over only once this connection has held (see the
  //    connection watch): a broker that closes it at once must not reset it.
  // 9. Recovery.
  if (links().recovery_connect_succ_notify() != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "dqn connect success notify failed ");
  }
}

}  // namespace

namespace pc_mqtts {

// Every refusal forces the next bootstrap past the cache, so that the next attempt
// carries fresh credentials; the forced exchange sets the cache flag back, so a
// refusal in a row that did not force again would retry the refused ones.
void force_bootstrap() {
  const uint8_t* flags = xrv_ulvex_pc_client_recovery_flags_snapshot();
  if (flags && flags[4] == 1) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "recovery test ");
    return;
  }
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "force do bootstrap now ");
  if (links().bootstrap_force_bs() != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "force bootstrap failed");
  }
}

// An attempt that ended before any connection stood: a failed connect result, a
// CONNACK refusal, or a connect request that the MQTT client did not take.
void attempt_failed(const AttemptEnd& end, const mpcclient_nv& cfg, pc_client_info* info) {
  if (end.reason == EndReason::kBusy) XRV_LOGI(XRV_ULVEX_DQN_TAG, " mqtts client is busy, try connect fail ");
  if (end.reason == EndReason::kRefused) force_bootstrap();
  const Wait w = attempt_end(end, cfg, info);
  if (w.kind == WaitKind::kNone) return;
  // The first refusal asks for the forced bootstrap's settings whatever the data
  // call does: the forced exchange waits for the data call itself.
  if (w.kind == WaitKind::kRebootstrap) return arm_rebootstrap(info);
  // A repeated refusal waits like any other failure: a new HTTPS exchange and TLS
  // handshake every 5 s would run up the metered link. Each wait still ends in one
  // forced exchange, never more.
  int32_t state = links().cntmgr_get_connection_status();
  if (state != CNTMGR_CONNECTED) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "PDN is not connected status, should not retry mqtt connect. ");
    return;
  }
  reconnect_after(cfg, info, w);
}

}  // namespace pc_mqtts

// ---- settings ----

extern "C" void xrv_ulvex_pc_client_dqn_set_delays(const pc_mqtts_delays* delays) {
  std::lock_guard<std::mutex> g(g_settings_lock);
  g_delays = delays ? *delays : kDefaultDelays;
}

extern "C" pc_mqtts_delays xrv_ulvex_pc_client_dqn_get_delays(void) {
  std::lock_guard<std::mutex> g(g_settings_lock);
  return g_delays;
}

extern "C" void xrv_ulvex_pc_client_dqn_get_payload_nonce(uint8_t out[12]) { memcpy(out, kNonce, sizeof kNonce); }

extern "C" uint32_t xrv_ulvex_pc_client_dqn_traffic_period_ms(int32_t report_period_s) {
  if (report_period_s < 1800) return 1800000u;
  if (report_period_s < 7200) return static_cast<uint32_t>(report_period_s + 1) * 1000u;
  return 7200000u;
}

// ---- connection set-up ----

extern "C" int32_t xrv_ulvex_pc_client_dqn_connect_process(xrv_in_use_server_info* info) {
  conparam cp;
  memset(&cp, 0, sizeof cp);
  if (!info) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  // Every connect comes through here, whoever asked for it (the reconnect
  // timer's bootstrap, a host's bootstrap command, a data call, a settings
  // change). While the wait after the last attempt runs, the attempt is not
  // started: the timer's own bootstrap starts it when the wait is over, and the
  // wait is neither cut short nor started again.
  if (timer_running(xrv_ulvex_pc_client_get_info()->re_con_timer)) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "connect waits for the retry in force");
    return 0;
  }
  int32_t err = 0;
  CfgCopy cfg = cfg_read_logged(&err);
  if (!cfg) {
    // No connect request without the record: the attempt failed, and waits its
    // step like any other.
    road_step_failed(AttemptStage::kRequested, "the connect request (configuration unreadable)");
    return err;
  }

  xrv_ulvex_copy_text(cp.host, sizeof cp.host, info->host, std::min<size_t>(sizeof info->host, 72));
  cp.port = static_cast<uint32_t>(info->port);
  xrv_ulvex_copy_text(cp.username, sizeof cp.username, info->username, std::min<size_t>(sizeof info->username, 36));
  xrv_ulvex_copy_text(cp.password, sizeof cp.password, info->password, std::min<size_t>(sizeof info->password, 36));
  cp.clean_session = cfg->Mqtt_clean_session;
  xrv_ulvex_copy_text(cp.will_topic, sizeof cp.will_topic, cfg->Will_topic,
                      std::min<size_t>(sizeof cfg->Will_topic, 100));
  xrv_ulvex_copy_text(cp.will_payload, sizeof cp.will_payload, cfg->Will_payload,
                      std::min<size_t>(sizeof cfg->Will_payload, 100));
  cp.will_qos = static_cast<uint32_t>(cfg->Will_qos);
  cp.will_retain = cfg->Will_retain;
  cp.keepalive = static_cast<uint32_t>(cfg->Heart);
  cp.userdata = 0;
  {
    pc_client::InfoGuard hold;
    cp.ifindex = xrv_ulvex_pc_client_get_info()->data_ifindex;
  }
  cp.conn_cb = xrv_ulvex_pc_client_dqn_conn_callback;
  cp.dis_cb = xrv_ulvex_pc_client_dqn_dis_callback;
  cp.pub_cb = xrv_ulvex_pc_client_dqn_pub_callback;
  cp.sub_cb = xrv_ulvex_pc_client_dqn_sub_callback;
  cp.unsub_cb = xrv_ulvex_pc_client_dqn_unsub_callback;
  cp.message_cb = xrv_ulvex_pc_client_dqn_message_callback;
  cp.abnormal_dis_cb = xrv_ulvex_pc_client_dqn_abnormal_dis_notify;

  cp.tls = strnlen(info->protocol, sizeof info->protocol) == 5 && memcmp(info->protocol, "mqtts", 5) == 0;

  // Payload security the platform asked for and the device cannot honour (a type
  // it does not know, a key that is not 32 hexadecimal digits) is never replaced
  // by clear text: no connection is made, and fresh settings are fetched.
  if (const char* problem = server_info::security_problem(*info)) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "settings refused: %s, not connected", problem);
    cfg.reset();
    explicit_bzero(&cp, sizeof cp);
    force_bootstrap();
    arm_rebootstrap(xrv_ulvex_pc_client_get_info());
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  if (info->encryptType == server_info::kEncryptPayload) {
    uint8_t key[32];
    memset(key, 0, sizeof key);
    xrv_pal_hex2str(info->encryptKey, static_cast<uint32_t>(server_info::kKeyDigits), key, sizeof key);
    cp.key_len = 16;
    xrv_ulvex_pc_client_dqn_get_payload_nonce(cp.iv);
    memcpy(cp.key, key, 16);
    cp.payload_security = 1;
    explicit_bzero(key, sizeof key);
  }
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "connect host: %s, port: %u, user: %s, tls: %d, payload security: %d", cp.host, cp.port,
           cp.username, cp.tls, cp.payload_security);
  // Before the request: its CONNACK may come before the request call returns.
  attempt_requested(cfg->Heart);
  int ret = links().mqtts_connect_req(&cp);
  explicit_bzero(&cp, sizeof cp);
  if (ret != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "send connreq to mqtt client failed, return %d", ret);
    // No attempt is made and no result will come: the request's end is this
    // attempt's end, and it waits its step like any other failed attempt.
    attempt_failed({AttemptStage::kRequested, EndReason::kFailed}, *cfg, xrv_ulvex_pc_client_get_info());
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_bootstrap_answer_process(xrv_in_use_server_info* server) {
  // A refusal forces the next bootstrap past the cache, but an answer taken from
  // the cache before that (another request's, waiting in the queue meanwhile)
  // still carries the refused password: it is not tried. The retry that the
  // refusal armed asks for the forced exchange; one is armed when none waits.
  if (links().bootstrap_force_pending() == 1) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "settings taken before a forced bootstrap, not used");
    pc_client_info* info = xrv_ulvex_pc_client_get_info();
    if (!timer_running(info->re_con_timer)) arm_rebootstrap(info);
    return 0;
  }
  return xrv_ulvex_pc_client_dqn_connect_process(server);
}

extern "C" void xrv_ulvex_pc_client_dqn_connect_result_process(int32_t result) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (result == XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS) {
    road_step_failed(AttemptStage::kSettings, "fetching the settings");
    return;
  }
  // A connection is taken up, and a failed attempt waits its step, whether or not
  // the record can be read.
  CfgCopy cfg = cfg_or_defaults("the connect result");
  if (!cfg) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "connect result %d: no memory for the configuration", result);
    if (result != 0) reconnect_soon(info);
    return;
  }
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "dqn connect result: %d", result);
  if (result == 0) {
    connect_success(*cfg, info);
  } else {
    attempt_failed(end_of_result(result), *cfg, info);
  }
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_disconnect_process(void) {
  if (links().mqtts_get_state() == MQTT_IDLE) return 0;
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "Disconnect DQN connection ");
  if (links().mqtts_disconnect_req() == 0) return 0;
  xrv_ulvex_pc_client_timer_stop();
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "process dqn disconnect error ");
  return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
}

namespace {

// A connect result the client thread will not see still ends in a next attempt.
// A failed attempt's is re_con_timer's attempt, as for a failure the client
// cannot weigh. A connection the client cannot take up (no subscription, no
// reports, no back-off reset) is ended, and its end brings the mode's next
// connection; were it kept, the client would never take it up. A busy answer
// belongs to an attempt still under way, whose own result comes.
void result_not_taken(int32_t result) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (result == XRV_ULVEX_MQTTS_CONN_BUSY) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "connect result %d not taken: the attempt under way gives its own", result);
    return;
  }
  if (result != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "connect result %d not taken: re_con_timer tries again", result);
    reconnect_soon(info);
    return;
  }
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "connection not taken up: it is ended, and its end brings the next");
  if (links().mqtts_disconnect_req() != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "the connection not taken up could not be ended: re_con_timer tries again");
    reconnect_soon(info);
  }
}

}  // namespace

extern "C" void xrv_ulvex_pc_client_dqn_conn_callback(int32_t result) {
  if (result == 0) attempt_accepted();
  auto* value = static_cast<int32_t*>(xrv_pal_malloc(sizeof(int32_t)));
  if (!value) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "connect result %d dropped: no memory", result);
    result_not_taken(result);
    return;
  }
  *value = result;
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT, value, nullptr, nullptr) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "send pc client queue fail.");
    xrv_pal_free(value);
    result_not_taken(result);
  }
}

extern "C" void xrv_ulvex_pc_client_dqn_pub_callback(int32_t result) {
  XRV_LOGD(XRV_ULVEX_DQN_TAG, "publish result: %d", result);
}

extern "C" void xrv_ulvex_pc_client_dqn_sub_callback(int32_t result) {
  XRV_LOGD(XRV_ULVEX_DQN_TAG, "subscribe result: %d", result);
}

extern "C" void xrv_ulvex_pc_client_dqn_unsub_callback(int32_t result) {
  XRV_LOGD(XRV_ULVEX_DQN_TAG, "unsubscribe result: %d", result);
}
