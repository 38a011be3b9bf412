// Platform messaging: the attempt to reach the platform, from the settings to an
// established connection, and the one rule for the wait after its end. Every door
// that ends an attempt comes through here: settings that were not fetched, a
// failed connect result, a CONNACK refusal, a connect request the MQTT client did
// not take, a connection lost, and an end the device asked for. And no step of the
// road ends without a next attempt due: a step that failed, and recovery's
// reconnect, find here what is due next or make it so.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

#include "pc_bootstrap_controller.h"
#include "pc_connection_controller.h"
#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_internal.h"

using namespace pc_mqtts;

namespace {

// The watch of the current attempt, the back-off's state in the client context and
// the refusal mark are touched by the client thread (connect requests and results)
// and by the MQTT client's threads (its CONNACK and the end of the connection): one
// lock for all of them, held for the bookkeeping only, never across a log line, a
// post or a timer call.
std::mutex g_backoff_lock;

// How far the current attempt has come, as the client sees it. A connection that a
// CONNACK 0 opened counts as established only once it has held for one keep-alive
// interval, at most 60 s (60 s without a keep-alive): a broker that takes the
// CONNECT and closes the connection at once (a refused subscription, a refused
// first publication) must not make every attempt look like a success that starts
// the back-off over.
enum class Watch { kNone, kRequested, kHolding, kEstablished };
struct ConnWatch {
  Watch state;
  uint64_t since_ms;    // the CONNACK, on the clock below
  uint64_t hold_ms;     // how long it must hold
  int32_t keepalive_s;  // of the last connect request
};
ConnWatch g_watch = {Watch::kNone, 0, 0, 0};

// Whether the last connect result handled was a CONNACK refusal: the first refusal
// after anything else retries in 5 s, further ones back off. Another failure or an
// established connection clears it; a CONNACK 0 alone does not, so that refusals
// between connections that a broker closes at once keep backing off.
bool g_last_was_refusal = false;

constexpr uint32_t kHoldMaxS = 60;

uint64_t hold_ms_of(int32_t keepalive_s) {
  const uint32_t s = keepalive_s <= 0 ? kHoldMaxS : std::min<uint32_t>(static_cast<uint32_t>(keepalive_s), kHoldMaxS);
  return static_cast<uint64_t>(s) * 1000u;
}

uint64_t steady_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
std::atomic<uint64_t (*)(void)> g_clock{steady_ms};

uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// Under g_backoff_lock: a connection that has held for its hold time becomes
// established, which starts the back-off over (the delay is set to tmin when the
// configuration is at hand; without it the next step takes tmin itself, as the
// counter is 0). True when it has just become established; held: how long it had.
bool settle_locked(const mpcclient_nv* cfg, pc_client_info* info, uint64_t now, uint64_t* held) {
  if (g_watch.state != Watch::kHolding) return false;
  *held = since(now, g_watch.since_ms);
  if (*held < g_watch.hold_ms) return false;
  g_watch.state = Watch::kEstablished;
  info->mqtt_retry_counter = 0;
  if (cfg) info->mqtt_retry_time = cfg->tmin;
  g_last_was_refusal = false;
  return true;
}

void log_established(uint64_t held_ms) {
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "connection held %llu ms: established, the back-off starts over",
           static_cast<unsigned long long>(held_ms));
}

// One step of the back-off, under g_backoff_lock.
struct BackoffStep {
  int32_t delay;  // s
  int32_t counter;
  bool at_tmax;  // the pending error is due
};

BackoffStep backoff_step_locked(const mpcclient_nv& cfg, pc_client_info* info) {
  BackoffStep step = {0, 0, false};
  if (info->mqtt_retry_counter == 0) info->mqtt_retry_time = cfg.tmin;
  info->mqtt_retry_tmax = cfg.tmax;
  if (info->mqtt_retry_tmax > info->mqtt_retry_time) {
    step.delay = info->mqtt_retry_time;
    // Doubling saturates: it never wraps to a negative delay.
    info->mqtt_retry_time = info->mqtt_retry_time > INT32_MAX / 2 ? INT32_MAX : info->mqtt_retry_time * 2;
  } else {
    step.delay = info->mqtt_retry_tmax;
    step.at_tmax = true;
  }
  if (info->mqtt_retry_counter < INT32_MAX) info->mqtt_retry_counter++;
  step.counter = info->mqtt_retry_counter;
  return step;
}

// Names for the decision's log line, in the order of the enumerations.
const char* const kStageNames[] = {
    "fetching the settings", "the request", "resolving the broker", "connecting", "the TLS set-up",
    "waiting for CONNACK",   "holding",     "established"};
const char* const kReasonNames[] = {"busy", "failed", "timed out", "refused", "lost", "ended by the device"};
const char* const kWaitNames[] = {"nothing armed", "reconnect at once", "back-off", "forced bootstrap"};
static_assert(sizeof kStageNames / sizeof kStageNames[0] == static_cast<size_t>(AttemptStage::kEstablished) + 1,
              "a name per stage");
static_assert(sizeof kReasonNames / sizeof kReasonNames[0] == static_cast<size_t>(EndReason::kOwnEnd) + 1,
              "a name per reason");
static_assert(sizeof kWaitNames / sizeof kWaitNames[0] == static_cast<size_t>(WaitKind::kRebootstrap) + 1,
              "a name per wait");

void log_decision(const AttemptEnd& end, const Wait& w) {
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "attempt ended at %s (%s): %s", kStageNames[static_cast<int>(end.stage)],
           kReasonNames[static_cast<int>(end.reason)], kWaitNames[static_cast<int>(w.kind)]);
}

// The pending error of a failed attempt once the back-off is at tmax, by where it
// failed.
int32_t error_of(const AttemptEnd& end) {
  if (end.reason == EndReason::kTimedOut) return 2013;
  if (end.reason != EndReason::kFailed) return 2003;
  switch (end.stage) {
    case AttemptStage::kResolving:
      return XRV_ULVEX_MQTTS_ERR_DNS;
    case AttemptStage::kConnecting:
      return XRV_ULVEX_MQTTS_ERR_TCP;
    case AttemptStage::kTls:
      return XRV_ULVEX_MQTTS_ERR_TLS;
    default:
      return 2003;
  }
}

// The broker refused the credentials (4 bad user name or password, 5 not
// authorised, the answer of a standard broker to a changed password) or asked for
// a new bootstrap (6): the cached settings are spent.
bool is_refusal(int32_t result) { return result == 4 || result == 5 || result == 6; }

// The back-off's next step: re_con_timer for the delay; at tmax the client's
// pending error, once for the step, and, for an attempt made with settings in
// hand, a forced bootstrap: settings that failed every attempt up to the longest
// wait (a cached broker address that no longer answers, say) are not tried again
// for the rest of their cache time.
void backoff_wait(const mpcclient_nv& cfg, pc_client_info* info, const Wait& w) {
  bool established;
  uint64_t held = 0;
  BackoffStep step;
  {
    std::lock_guard<std::mutex> g(g_backoff_lock);
    established = settle_locked(&cfg, info, g_clock.load()(), &held);
    step = backoff_step_locked(cfg, info);
  }
  if (established) log_established(held);
  if (step.at_tmax) xrv_ulvex_pc_client_error_code_set(1, w.error);
  if (step.at_tmax && w.refetch_at_tmax) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "back-off at its longest wait: the next attempt fetches fresh settings");
    force_bootstrap();
  }
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "DQN mqtt retry, counter:%d, retry time:%d  ", step.counter, step.delay);
  if (timer_start_s(info->re_con_timer, step.delay) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "start re_con_timer failed");
}

}  // namespace

namespace pc_mqtts {

Wait wait_after(const AttemptEnd& end, bool first_refusal) {
  switch (end.reason) {
    case EndReason::kBusy:
      return {WaitKind::kNone, 0, false};
    case EndReason::kOwnEnd:
      return {WaitKind::kAtOnce, 0, false};
    case EndReason::kLost:
      if (end.stage == AttemptStage::kEstablished) return {WaitKind::kAtOnce, 0, false};
      break;
    case EndReason::kRefused:
      if (first_refusal) return {WaitKind::kRebootstrap, 0, false};
      break;
    case EndReason::kFailed:
    case EndReason::kTimedOut:
      break;
  }
  return {WaitKind::kBackOff, error_of(end), end.stage != AttemptStage::kSettings};
}

AttemptEnd end_of_result(int32_t result) {
  switch (result) {
    case XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS:
      return {AttemptStage::kSettings, EndReason::kFailed};
    case XRV_ULVEX_MQTTS_CONN_BUSY:
      return {AttemptStage::kRequested, EndReason::kBusy};
    case XRV_ULVEX_MQTTS_CONN_DNS:
      return {AttemptStage::kResolving, EndReason::kFailed};
    case XRV_ULVEX_MQTTS_CONN_TCP:
      return {AttemptStage::kConnecting, EndReason::kFailed};
    case XRV_ULVEX_MQTTS_CONN_TLS:
    case XRV_ULVEX_MQTTS_CONN_TLS_SETUP:
      return {AttemptStage::kTls, EndReason::kFailed};
    case XRV_ULVEX_MQTTS_CONN_TIMEOUT:
      return {AttemptStage::kAwaitingConnack, EndReason::kTimedOut};
    default:
      break;
  }
  if (is_refusal(result)) return {AttemptStage::kAwaitingConnack, EndReason::kRefused};
  // Any other CONNACK code refuses the CONNECT; a negative result is a request the
  // MQTT client could not start.
  if (result > 0) return {AttemptStage::kAwaitingConnack, EndReason::kFailed};
  return {AttemptStage::kRequested, EndReason::kFailed};
}

void attempt_requested(int32_t keepalive_s) {
  std::lock_guard<std::mutex> g(g_backoff_lock);
  // The CONNACK of this request starts the connection's hold time. A request while
  // a connection stands is answered busy and leaves that connection's watch alone.
  g_watch.keepalive_s = keepalive_s;
  if (g_watch.state == Watch::kNone) g_watch.state = Watch::kRequested;
}

void attempt_accepted() {
  // Taken on the MQTT client's thread, before it can report the end of this
  // connection: the client thread handles the CONNACK later, maybe after that end.
  std::lock_guard<std::mutex> g(g_backoff_lock);
  g_watch.state = Watch::kHolding;
  g_watch.since_ms = g_clock.load()();
  g_watch.hold_ms = hold_ms_of(g_watch.keepalive_s);
}

Wait attempt_end(const AttemptEnd& end, const mpcclient_nv& cfg, pc_client_info* info) {
  bool established;
  bool first_refusal = false;
  uint64_t held = 0;
  {
    std::lock_guard<std::mutex> g(g_backoff_lock);
    established = settle_locked(&cfg, info, g_clock.load()(), &held);
    // A busy answer belongs to a request that was never made: the attempt under
    // way goes on.
    if (end.reason != EndReason::kBusy) {
      first_refusal = end.reason == EndReason::kRefused && !g_last_was_refusal;
      g_last_was_refusal = end.reason == EndReason::kRefused;
      if (g_watch.state == Watch::kRequested) g_watch.state = Watch::kNone;
    }
  }
  if (established) log_established(held);
  const Wait w = wait_after(end, first_refusal);
  log_decision(end, w);
  return w;
}

Wait connection_end(EndReason reason, const mpcclient_nv* cfg) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  bool established;
  uint64_t held = 0;
  Watch was;
  uint64_t hold;
  {
    std::lock_guard<std::mutex> g(g_backoff_lock);
    const uint64_t now = g_clock.load()();
    established = settle_locked(cfg, info, now, &held);
    was = g_watch.state;
    if (was == Watch::kHolding) held = since(now, g_watch.since_ms);
    hold = g_watch.hold_ms;
    g_watch.state = Watch::kNone;
  }
  if (established) log_established(held);
  // The MQTT client tells of a connection only once its socket is handed over, so
  // one that ends without a CONNACK 0 seen ended while it waited for its CONNACK.
  AttemptStage stage = AttemptStage::kAwaitingConnack;
  if (was == Watch::kHolding) stage = AttemptStage::kHolding;
  if (was == Watch::kEstablished) stage = AttemptStage::kEstablished;
  // Only a loss is an early end: the device's own end of a connection (a settings
  // change, the end of its online time) says nothing about the broker.
  if (reason == EndReason::kLost && stage == AttemptStage::kHolding) {
    XRV_LOGW(XRV_ULVEX_DQN_TAG, "connection ended %llu ms after its CONNACK, before it held for %llu ms",
             static_cast<unsigned long long>(held), static_cast<unsigned long long>(hold));
  } else if (reason == EndReason::kLost && stage == AttemptStage::kAwaitingConnack) {
    XRV_LOGW(XRV_ULVEX_DQN_TAG, "connection ended before its CONNACK");
  }
  const AttemptEnd end = {stage, reason};
  const Wait w = wait_after(end, false);
  log_decision(end, w);
  return w;
}

void reconnect_soon(pc_client_info* info) {
  if (timer_start_ms(info->re_con_timer, xrv_ulvex_pc_client_dqn_get_delays().reconnect_ms) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "start re_con_timer failed");
  }
}

void arm_rebootstrap(pc_client_info* info) {
  if (timer_start_ms(info->re_con_timer, xrv_ulvex_pc_client_dqn_get_delays().rebootstrap_ms) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "start re_con_timer failed");
  }
}

void reconnect_after(const mpcclient_nv& cfg, pc_client_info* info, const Wait& w) {
  switch (w.kind) {
    case WaitKind::kNone:
      return;
    case WaitKind::kAtOnce:
      return reconnect_soon(info);
    case WaitKind::kBackOff:
      return backoff_wait(cfg, info, w);
    case WaitKind::kRebootstrap:
      return arm_rebootstrap(info);
  }
}

CfgCopy cfg_or_defaults(const char* why) {
  int32_t err = 0;
  CfgCopy cfg = cfg_read_logged(&err);
  if (cfg) return cfg;
  cfg = cfg_alloc();
  if (!cfg) return cfg;
  xrv_ulvex_pc_client_dqn_config_init_defaults(cfg.get());
  XRV_LOGW(XRV_ULVEX_DQN_TAG, "%s: the configuration's defaults stand in for the unreadable record", why);
  return cfg;
}

const char* next_attempt_due(pc_client_info* info) {
  const pc_client_links& l = links();
  if (l.mqtts_get_state() != MQTT_IDLE) return "the platform connection, made or being made";
  if (timer_running(info->re_con_timer)) return "re_con_timer's attempt";
  if (timer_running(info->short_con_timer)) return "the sleep mode's next connection (short_con_timer)";
  if (timer_running(info->offline_timer)) return "the on-demand wake-up (offline_timer)";
  if (info->ec_mqtt_off.load() == 1) return "nothing: the EC switched the cloud connection off";
  if (xrv_ulvex_pc_client_dqn_settings_awaited() == 1) return "the settings asked of the bootstrap";
  if (l.bootstrap_retry_pending() == 1) return "the bootstrap's retry";
  const int32_t call = l.cntmgr_get_connection_status();
  if (call == CNTMGR_CONNECTING) return "the data call being dialled";
  if (call != CNTMGR_CONNECTED) {
    const reg_info* ready = l.devmgr_get_reg_info();
    if (!ready || ready->ready != 1) return "the device manager's ready report";
  }
  return nullptr;
}

void road_step_failed(AttemptStage stage, const char* what) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (const char* due = next_attempt_due(info)) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s failed; due next: %s", what, due);
    return;
  }
  if (links().cntmgr_get_connection_status() != CNTMGR_CONNECTED) {
    // The device manager reports ready and nothing dials: the call is asked for,
    // and its return starts the road again.
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s failed without a data call: the data call is asked for", what);
    if (xrv_ulvex_pc_client_post_connect_if_ready() != 0) reconnect_soon(info);
    return;
  }
  CfgCopy cfg = cfg_or_defaults(what);
  if (!cfg) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "%s failed, no memory for the configuration: re_con_timer asks again", what);
    reconnect_soon(info);
    return;
  }
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s failed", what);
  attempt_failed({stage, EndReason::kFailed}, *cfg, info);
}

}  // namespace pc_mqtts

extern "C" void xrv_ulvex_pc_client_dqn_settings_failed(void) {
  auto* value = static_cast<int32_t*>(xrv_pal_malloc(sizeof(int32_t)));
  if (value) {
    *value = XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS;
    if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT, value, nullptr, nullptr) == 0) {
      return;
    }
    xrv_pal_free(value);
  }
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "settings failure not queued, re_con_timer asks again");
  reconnect_soon(xrv_ulvex_pc_client_get_info());
}

extern "C" void xrv_ulvex_pc_client_dqn_road_resume(const char* who) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (const char* due = next_attempt_due(info)) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s: due next: %s", who, due);
    return;
  }
  if (links().cntmgr_get_connection_status() == CNTMGR_CONNECTED) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s: the road had stopped, it goes on from the bootstrap", who);
    reconnect_soon(info);
    return;
  }
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s: the road had stopped, the data call is asked for", who);
  if (xrv_ulvex_pc_client_post_connect_if_ready() != 0) reconnect_soon(info);
}

extern "C" void xrv_ulvex_pc_client_dqn_set_clock(uint64_t (*now_ms)(void)) {
  g_clock.store(now_ms ? now_ms : steady_ms);
}

extern "C" void xrv_ulvex_pc_client_dqn_connect_state_reset(void) {
  xrv_ulvex_pc_client_dqn_settings_awaited_clear();
  std::lock_guard<std::mutex> g(g_backoff_lock);
  g_last_was_refusal = false;
  g_watch = ConnWatch{Watch::kNone, 0, 0, 0};
}
