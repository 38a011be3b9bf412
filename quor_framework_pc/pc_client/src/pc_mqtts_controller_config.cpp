// Platform messaging: the platform's configuration messages. config/set, from the
// message to its answer: the change of the cloud configuration (NV 128), the
// client's context and the services that follow it, and the answer. config/get
// publishes the record whole. Both run on the MQTT socket thread.
#include <stdio.h>
#include <string.h>

#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_internal.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_location_srv.h"
#include "xrv_ulvex_text.h"

using namespace pc_mqtts;

namespace {

// Change marks: which follow-ups a message asks for.
enum : uint32_t {
  kMarkPeriod = 1u << 0,
  kMarkLocation = 1u << 1,
  kMarkLogging = 1u << 2,
  kMarkSwitchTimes = 1u << 3,
  kMarkReconnect = 1u << 4,
  kMarkEcHeartbeat = 1u << 5,
  kMarkTraffic = 1u << 6,
  kMarkReport = 1u << 7,
};

// The message's values are held to NV 128's rules (pc_client_cfg_fields.h): a
// message with one value outside its field's rule is refused whole. Refusals
// read "set <label> <value> refused: <why>", with the message's own label.
constexpr xrv_field::Voice kSetVoice = {XRV_ULVEX_DQN_TAG, "set ", xrv_field::Style::kSetting};

const pc_client::CfgField& row_of(size_t row) { return pc_client::kCfgFields[row]; }

// The optional integers of the message and the row of NV 128 each goes to, in
// message order.
struct IntField {
  const char* label;
  bool mqtt_Config_item::*has;
  int64_t mqtt_Config_item::*value;  // decoded wide: checked as received, never cut first
  size_t row;
  uint32_t marks;
};

#define CFG_INT(label, name, field, marks) \
  { label, &mqtt_Config_item::has_##name, &mqtt_Config_item::name, PC_CLIENT_CFG_ROW(field), marks }

// mode and offline_time are handled on their own (compare, unit).
constexpr IntField kIntFields[] = {
    CFG_INT("acrpt", acrpt, AcRpt, kMarkPeriod),
    CFG_INT("ac_sleep", ac_sleep, AcSleep, 0),
    CFG_INT("dc_rpt", dc_rpt, DcRpt, kMarkPeriod),
    CFG_INT("dc_sleep", dc_sleep, DcSleep, 0),
    CFG_INT("gnss", gnss, Gnss, kMarkLocation),
    CFG_INT("heart", heart, Heart, kMarkReconnect),
    CFG_INT("gfType", gfType, Gtype, kMarkLocation),
    CFG_INT("tmin", tmin, tmin, 0),
    CFG_INT("tmax", tmax, tmax, 0),
    CFG_INT("islog", islog, Islog, kMarkLogging),
    CFG_INT("logRpt", logRpt, LogRpt, kMarkLogging),
    CFG_INT("offLog", offLog, OffLog, kMarkLogging),
    CFG_INT("logNum", logNum, LogNum, kMarkLogging),
    CFG_INT("mbbcfg1", mbbcfg1, Mbbcfg1, kMarkSwitchTimes),
    CFG_INT("mbbcfg2", mbbcfg2, Mbbcfg2, kMarkSwitchTimes),
    CFG_INT("mbbcfg3", mbbcfg3, Mbbcfg3, kMarkSwitchTimes),
    CFG_INT("apmcfg1", apmcfg1, Apmcfg1, kMarkSwitchTimes),
    CFG_INT("apmcfg2", apmcfg2, Apmcfg2, kMarkSwitchTimes),
    CFG_INT("eccfg", eccfg, Eccfg, kMarkEcHeartbeat),
    CFG_INT("agps1", agps1, agps1, 0),
    CFG_INT("agps2", agps2, agps2, 0),
    CFG_INT("agpscfg", agpscfg, agpscfg, 0),
    CFG_INT("nts", nts, Nts, kMarkTraffic),
    CFG_INT("rpt", rpt, Rpt, kMarkReport),
    CFG_INT("work_time", work_time, workTime, 0),
};

constexpr size_t kModeRow = PC_CLIENT_CFG_ROW(Mode);
// Minutes on the wire, seconds in the record and in the offline timer: the value
// in seconds is held to the record's rule.
constexpr size_t kOfflineRow = PC_CLIENT_CFG_ROW(offline_time);
constexpr int64_t kOfflineSecondsPerUnit = 60;
constexpr xrv_field::Rule kOfflineMinutes =
    xrv_field::in_units(pc_client::kCfgFields[kOfflineRow].rule, kOfflineSecondsPerUnit, " min");

struct DoubleField {
  const char* label;
  bool mqtt_Config_item::*has;
  double mqtt_Config_item::*value;
  size_t row;
};

#define CFG_DBL(name, field) \
  { #name, &mqtt_Config_item::has_##name, &mqtt_Config_item::name, PC_CLIENT_CFG_ROW(field) }

constexpr DoubleField kDoubleFields[] = {
    CFG_DBL(lng, Lng),   CFG_DBL(lat, Lat),   CFG_DBL(radius, Radius), CFG_DBL(lLng, lLng),
    CFG_DBL(lLat, lLat), CFG_DBL(rLng, rLng), CFG_DBL(rLat, rLat),
};

// The texts decoded into heap states, and their rows. The service addresses and
// credentials (delivered) also come with the bootstrap's settings.
struct TextField {
  const char* label;
  pb_callback_t mqtt_Config_item::*field;
  size_t row;
  uint32_t marks;
  bool secret;
  bool delivered;
};

// In message order.
constexpr TextField kTextFields[] = {
    {"locate", &mqtt_Config_item::locate, PC_CLIENT_CFG_ROW(Locate), kMarkLocation, false, false},
    {"version", &mqtt_Config_item::version, PC_CLIENT_CFG_ROW(Version), 0, false, false},
    {"token", &mqtt_Config_item::token, PC_CLIENT_CFG_ROW(Token), kMarkLocation, true, true},
    {"url", &mqtt_Config_item::url, PC_CLIENT_CFG_ROW(Url), 0, false, true},
    {"logurl", &mqtt_Config_item::logurl, PC_CLIENT_CFG_ROW(LogUrl), kMarkLogging, false, true},
    {"company", &mqtt_Config_item::company, PC_CLIENT_CFG_ROW(Company), kMarkLogging, false, true},
};
constexpr size_t kTextCount = sizeof kTextFields / sizeof kTextFields[0];
constexpr size_t kIntCount = sizeof kIntFields / sizeof kIntFields[0];
static_assert(kTextCount <= 32 && kIntCount <= 32, "one bit of the outcome for each");

struct ConfigMsg {
  mqtt_Config_item msg;
  str_info_state txid;  // whole, so that a long one is seen as it came
  str_info_state texts[kTextCount];

  ConfigMsg() {
    memset(&msg, 0, sizeof msg);
    memset(&txid, 0, sizeof txid);
    memset(texts, 0, sizeof texts);
    xrv_pb_set_text_state(&msg.txid, &txid);
    for (size_t i = 0; i < kTextCount; ++i) xrv_pb_set_text_state(&(msg.*kTextFields[i].field), &texts[i]);
  }
  ~ConfigMsg() {
    free_str_info_state(&txid);
    for (auto& s : texts) free_str_info_state(&s);
  }
  ConfigMsg(const ConfigMsg&) = delete;
  ConfigMsg& operator=(const ConfigMsg&) = delete;
};

void set_traffic_period(int32_t period) {
  links().cntmgr_set_traffic_period_ms(xrv_ulvex_pc_client_dqn_traffic_period_ms(period));
}

// What location and logging take of the record: a URL, token or company code only
// when this message carried it. The record's own are defaults and placeholders;
// handed on unasked they would replace the bootstrap's and every locate and log
// upload would fail until the next bootstrap. An empty text leaves theirs in place.
CfgCopy services_view(const mpcclient_nv& cfg, uint32_t carried) {
  CfgCopy view = cfg_alloc();
  if (!view) return view;
  *view = cfg;
  for (size_t i = 0; i < kTextCount; ++i) {
    if (kTextFields[i].delivered && !(carried & (1u << i))) {
      const pc_client::CfgField& f = row_of(kTextFields[i].row);
      memset(reinterpret_cast<char*>(view.get()) + f.offset, 0, f.size);
    }
  }
  return view;
}

void follow_ups(uint32_t marks, const mpcclient_nv& cfg, uint32_t carried) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (marks & kMarkTraffic) {
    if (cfg.Nts == 1) {
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "nts is open");
      links().cntmgr_start_iot_traffic_stat();
    } else {
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "nts is close");
      links().cntmgr_stop_iot_traffic_stat();
      links().cntmgr_clear_iot_traffic_recorder();
    }
  }
  // The report timer is armed or stopped in the same hold of the context lock
  // that stored the periods and read the EC's power state: a real-time report
  // being made on the client thread meanwhile arms its next one in a hold of its
  // own, so that the one of the two that comes last arms with the new period.
  if (marks & kMarkReport) {
    int32_t period;
    bool ac;
    int32_t rc;
    {
      pc_client::InfoGuard hold;
      info->rpt_cfg = pc_client_rpt_cfg{cfg.AcRpt, cfg.AcSleep, cfg.DcRpt, cfg.DcSleep};
      info->work_mode = cfg.Mode;
      ac = info->ec_power_status.charging_sta != 0;
      period = ac ? cfg.AcRpt : cfg.DcRpt;
      rc = cfg.Rpt == 1 ? timer_start_s(info->real_rep_timer, period) : timer_stop(info->real_rep_timer);
    }
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s mode, use %sRpt: %d", ac ? "AC" : "DC", ac ? "ac" : "dc", period);
    if (rc != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "%s",
               cfg.Rpt == 1 ? "fatal error!, start report real info timer failed"
                            : "stop report real info timer failed");
    }
  }
  if (marks & kMarkPeriod) {
    int32_t period;
    bool rearm;
    int32_t rc = 0;
    {
      pc_client::InfoGuard hold;
      period = info->ec_power_status.charging_sta != 0 ? info->rpt_cfg.AcRpt : info->rpt_cfg.DcRpt;
      rearm = info->work_mode == XRV_ULVEX_DQN_MODE_WORKING && cfg.Rpt == 1;
      if (rearm) {
        timer_stop(info->real_rep_timer);
        rc = timer_start_s(info->real_rep_timer, period);
      }
    }
    set_traffic_period(period);
    if (rearm && rc != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start report real info timer failed");
  }
  CfgCopy view;
  if (marks & (kMarkLocation | kMarkLogging)) {
    view = services_view(cfg, carried);
    if (!view) XRV_LOGE(XRV_ULVEX_DQN_TAG, "malloc dqn cfg failed, location and logging settings not handed on");
  }
  if ((marks & kMarkLocation) && view) {
    xrv_ulvex_pc_client_locate_srv_cfg_set(view.get());
  }
  if (marks & kMarkSwitchTimes) {
    if (links().devmgr_set_wm_switch_time(static_cast<uint16_t>(cfg.Mbbcfg3), static_cast<uint16_t>(cfg.Mbbcfg1),
                                          static_cast<uint16_t>(cfg.Mbbcfg2), static_cast<uint32_t>(cfg.Apmcfg1),
                                          static_cast<uint32_t>(cfg.Apmcfg2)) != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "set dev mgr failed");
    }
  }
  if (marks & kMarkReconnect) {
    info->cfg_change_reconnect.store(1);
    if (timer_start_ms(info->kep_online_timer, xrv_ulvex_pc_client_dqn_get_delays().later_ms) != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start short_con_kep_online_timer failed when dqn modify work mode");
    }
  }
  if (marks & kMarkEcHeartbeat) {
    // Within its range the period in seconds fits the heartbeat's milliseconds.
    uint32_t period = static_cast<uint32_t>(cfg.Eccfg) * 60u;
    if (links().ecmgr_heartbeat_set(&period) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "set eccfg failed");
  }
  if ((marks & kMarkLogging) && view) {
    xrv_ulvex_pc_client_logger_srv_cfg_set(view.get());
  }
  if (view) explicit_bzero(view->Token, sizeof view->Token);
}

// What a config/set message asks and how it ended: the answer due, the change
// of the record and what the change asks of the context and the follow-ups.
struct SetOutcome {
  int32_t answer;                                   // 1: an answer is due
  int32_t result;                                   // 0 success, 1 failure
  int32_t reason;                                   // only logged
  int32_t write;                                    // 1: the changed record is to be stored
  char txid_text[XRV_ULVEX_DQN_TXID_RECEIVED_LEN];  // the transaction id the answer echoes
  // What the change asks of the follow-ups: the change marks, the texts the
  // message carried (one bit each, in message order), the integers it set (one
  // bit each, in message order) and whether the mode changed.
  uint32_t marks;
  uint32_t carried;
  uint32_t ints;
  int32_t mode_changed;
  // Why a message failed, as the answer's reason and detail carry it: the
  // fields refused ("," between) and the device's words on each ("; " between).
  char refused[128];
  char detail[2048];
};

SetOutcome outcome_of(int32_t answer, int32_t result, int32_t reason, int32_t write) {
  SetOutcome o;
  memset(&o, 0, sizeof o);
  o.answer = answer;
  o.result = result;
  o.reason = reason;
  o.write = write;
  snprintf(o.txid_text, sizeof o.txid_text, "0");
  return o;
}

// The refusals of a message into its outcome, for the answer.
void set_refusals(SetOutcome* outcome, const pc_client::CfgRefusals& refusals) {
  xrv_ulvex_copy_text(outcome->refused, refusals.fields);
  xrv_ulvex_copy_text(outcome->detail, refusals.words);
}

// The answer of config/set with the transaction id as text (the value's "%d", or
// a refused id as received). A failure names the fields it refused in reason and
// says why in detail (either null or empty: left out).
int32_t rep_set_result(int32_t result, int32_t reason, const char* txid_text, const char* refused = nullptr,
                       const char* detail = nullptr) {
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "entering, result: %d, reason: %d", result, reason);
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "config/set/result");
  char txid[XRV_ULVEX_DQN_TXID_RECEIVED_LEN];
  xrv_ulvex_copy_text(txid, sizeof txid, txid_text ? txid_text : "0");
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  mqtt_Config_ConfigResult msg;
  memset(&msg, 0, sizeof msg);
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&msg.time, time_text);
  xrv_pb_set_text(&msg.txid, txid);
  msg.has_error = true;
  msg.error = result != 0;
  msg.has_status = true;
  msg.status = result == 1 ? mqtt_Status_CONFIG_SET_FAILED : mqtt_Status_CONFIG_SET_OK;
  // A failure names what was refused and why; a success carries neither.
  if (result != 0 && refused && *refused) xrv_pb_set_text(&msg.reason, refused);
  if (result != 0 && detail && *detail) xrv_pb_set_text(&msg.detail, detail);
  int32_t ret = xrv_ulvex_pc_client_dqn_publish(t, &mqtt_Config_ConfigResult_msg, &msg);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "report protobuf configresult result: %d", ret);
  return ret;
}

void report(const SetOutcome& outcome) {
  if (!outcome.answer) return;
  if (rep_set_result(outcome.result, outcome.reason, outcome.txid_text, outcome.refused, outcome.detail) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error! report set result failed");
  }
}

// Every value of the message against its rule: a message with one value outside
// changes nothing at all (no field stored, no follow-up, no change mark), so the
// platform never holds a half-applied configuration it was told failed. Each
// refused value is logged with its reason and kept for the answer.
bool message_accepted(const ConfigMsg& m, const mpcclient_nv& cfg, pc_client::CfgRefusals& refusals) {
  bool ok = true;
  if (m.msg.has_mode && !refusals.number(kSetVoice, row_of(kModeRow).rule, m.msg.mode, "mode")) ok = false;
  for (const IntField& f : kIntFields) {
    if ((m.msg.*f.has) && !refusals.number(kSetVoice, row_of(f.row).rule, m.msg.*f.value, f.label)) ok = false;
  }
  for (const DoubleField& f : kDoubleFields) {
    if ((m.msg.*f.has) && !refusals.real(kSetVoice, row_of(f.row).rule, m.msg.*f.value, f.label)) ok = false;
  }
  if (m.msg.has_offline_time && !refusals.number(kSetVoice, kOfflineMinutes, m.msg.offline_time, "offline_time")) {
    ok = false;
  }
  for (size_t i = 0; i < kTextCount; ++i) {
    const str_info_state& t = m.texts[i];
    if (t.present &&
        !refusals.text(kSetVoice, row_of(kTextFields[i].row).rule, t.text, t.length, kTextFields[i].label)) {
      ok = false;
    }
  }
  if (!ok) return false;
  // The record's pairs, as the message would leave it (a message with tmax
  // alone is held to the tmin stored).
  CfgCopy after = cfg_alloc();
  if (!after) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "malloc dqn cfg failed, config set not checked");
    return false;
  }
  *after = cfg;
  for (const IntField& f : kIntFields) {
    if (m.msg.*f.has) xrv_field::put_number(after.get(), row_of(f.row).field(), m.msg.*f.value);
  }
  if (m.msg.has_offline_time) {
    xrv_field::put_number(after.get(), row_of(kOfflineRow).field(), m.msg.offline_time * kOfflineSecondsPerUnit);
  }
  ok = refusals.orders(kSetVoice, *after);
  explicit_bzero(after->Token, sizeof after->Token);
  return ok;
}

// The change of a copy of the record (NV 128 as read under its update lock):
// the outcome says whether the copy is to be stored and what the change asks
// of the context and the follow-ups once it is.
SetOutcome apply(const uint8_t* payload, uint32_t length, mpcclient_nv* cfg) {
  SetOutcome outcome = outcome_of(0, 0, 0, 0);
  ConfigMsg m;
  xrv_pb_istream in = xrv_pb_istream_from_buffer(payload, length);
  if (xrv_pb_decode(&in, &mqtt_Config_item_msg, &m.msg) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "decode config set failed");
    outcome = outcome_of(1, 1, -1, 0);
    snprintf(outcome.detail, sizeof outcome.detail, "the message does not decode");
    return outcome;
  }
  // A transaction id that is not a whole number in range is refused with the
  // message: the answer echoes it as received, never as another number.
  pc_client::CfgRefusals refusals;
  int32_t txid = 0;
  const bool txid_taken = take_txid(m.txid, &txid);
  if (!txid_taken) refusals.add("txid", txid_refusal(m.txid).c_str());
  const bool accepted = message_accepted(m, *cfg, refusals);
  if (!txid_taken || !accepted) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "config set refused, nothing changed");
    outcome = outcome_of(1, 1, -1, 0);
    set_refusals(&outcome, refusals);
    if (txid_taken) {
      snprintf(outcome.txid_text, sizeof outcome.txid_text, "%d", txid);
    } else {
      txid_echo(m.txid, outcome.txid_text);
    }
    return outcome;
  }

  // The copy alone changes here: the client's context and the services follow
  // once the record is stored (context_and_follow_ups).
  outcome = outcome_of(1, 0, 0, 1);
  if (m.msg.has_mode) {
    const int32_t mode = static_cast<int32_t>(m.msg.mode);  // held to its row above
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set mode %d", mode);
    if (mode != cfg->Mode) {
      xrv_field::put_number(cfg, row_of(kModeRow).field(), mode);
      outcome.mode_changed = 1;
      outcome.marks |= kMarkReconnect;
    }
  }
  for (size_t i = 0; i < kIntCount; ++i) {
    const IntField& f = kIntFields[i];
    if (!(m.msg.*f.has)) continue;
    // Held to its row's range above: within 32 bits.
    const int32_t v = static_cast<int32_t>(m.msg.*f.value);
    xrv_field::put_number(cfg, row_of(f.row).field(), v);
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s %d", f.label, v);
    outcome.marks |= f.marks;
    outcome.ints |= 1u << i;
  }
  for (const DoubleField& f : kDoubleFields) {
    if (!(m.msg.*f.has)) continue;
    xrv_field::put_real(cfg, row_of(f.row).field(), m.msg.*f.value);
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s %f", f.label, m.msg.*f.value);
    outcome.marks |= kMarkLocation;
  }
  if (m.msg.has_offline_time) {
    xrv_field::put_number(cfg, row_of(kOfflineRow).field(),
                          static_cast<int64_t>(m.msg.offline_time) * kOfflineSecondsPerUnit);
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set offline_time %d", cfg->offline_time);
  }
  for (size_t i = 0; i < kTextCount; ++i) {
    if (!m.texts[i].present) continue;
    outcome.carried |= 1u << i;
    const TextField& f = kTextFields[i];
    const pc_client::CfgField& row = row_of(f.row);
    // Checked above: the whole text fits its field.
    xrv_field::put_text(cfg, row.field(), m.texts[i].text, m.texts[i].length);
    if (f.secret) XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s ****", f.label);
    else XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s %s", f.label, reinterpret_cast<const char*>(cfg) + row.offset);
    outcome.marks |= f.marks;
    free_str_info_state(&m.texts[i]);
  }
  snprintf(outcome.txid_text, sizeof outcome.txid_text, "%d", txid);
  return outcome;
}

// The context's share of a change apply made and the follow-ups it marked, with
// the record as it was stored.
void context_and_follow_ups(const SetOutcome& outcome, const mpcclient_nv& cfg) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (outcome.mode_changed) {
    {
      pc_client::InfoGuard hold;
      info->work_mode = cfg.Mode;
    }
    if (timer_running(info->online_timer)) {
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "mode change, will stop ondemand_online_timer(worktime)");
      timer_stop(info->online_timer);
    }
  }
  {
    pc_client::InfoGuard hold;
    for (size_t i = 0; i < kIntCount; ++i) {
      if (!(outcome.ints & (1u << i))) continue;
      const size_t row = kIntFields[i].row;
      if (row == PC_CLIENT_CFG_ROW(AcRpt)) info->rpt_cfg.AcRpt = cfg.AcRpt;
      if (row == PC_CLIENT_CFG_ROW(AcSleep)) info->rpt_cfg.AcSleep = cfg.AcSleep;
      if (row == PC_CLIENT_CFG_ROW(DcRpt)) info->rpt_cfg.DcRpt = cfg.DcRpt;
      if (row == PC_CLIENT_CFG_ROW(DcSleep)) info->rpt_cfg.DcSleep = cfg.DcSleep;
    }
  }
  follow_ups(outcome.marks, cfg, outcome.carried);
}

}  // namespace

// A config/set in three steps: the change of a copy of the record, then, once
// the record is stored, the change of the client's context and the follow-ups,
// then the answer to the platform. The first two run under NV 128's update lock
// (no other writer's change falls between the record and the services that
// follow it); the answer waits for room in the MQTT client's queue, which is
// never waited for under a lock, and goes once the lock is released. A record
// the writer refuses changes nothing: no context, no follow-up, the answer a
// failure.
extern "C" void xrv_ulvex_pc_client_dqn_config_set_process(const uint8_t* payload, uint32_t length) {
  SetOutcome outcome;
  memset(&outcome, 0, sizeof outcome);
  CfgCopy changed = cfg_alloc();
  if (!changed) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "malloc dqn cfg failed, config set dropped");
    return;
  }
  {
    XrvNvmUpdateGuard hold(XRV_ULVEX_DQN_CFG_NV_ID);
    xrv_record::Refusal why;
    const xrv_record::Outcome stored = xrv_record::update(
        pc_client::cfg_door(), "config set",
        [&](mpcclient_nv& cfg) {
          outcome = apply(payload, length, &cfg);
          if (outcome.write == 1) *changed = cfg;
          return outcome.write == 1;
        },
        &why);
    // Only a message that was stored changes anything: the context, the
    // services that follow the record and a reconnect follow the record as
    // stored, never a copy the device could not keep (it would start without
    // it again, and the platform was told it failed).
    if (stored == xrv_record::Outcome::kStored) {
      context_and_follow_ups(outcome, *changed);
    } else if (stored == xrv_record::Outcome::kWriteFailed) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error! write dqn NV failed, nothing changed");
      outcome.result = 1;
      outcome.reason = -1;
      snprintf(outcome.detail, sizeof outcome.detail, "not stored: the device could not write its configuration");
    } else if (stored == xrv_record::Outcome::kRefused && outcome.write == 1) {
      // The writer refused the record as the message would leave it (a field
      // an older version stored that its table no longer takes): nothing of
      // the message is stored or applied, and the answer names the field.
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "dqn config record refused: %s", why.reason);
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "config set refused, nothing changed");
      pc_client::CfgRefusals refusals;
      refusals.record(why);
      set_refusals(&outcome, refusals);
      outcome.result = 1;
      outcome.reason = -1;
    } else if (stored != xrv_record::Outcome::kStored && !outcome.answer) {
      return;  // the record could not be read: dropped, as before any change
    }
  }
  changed.reset();
  report(outcome);
}

std::vector<pc_mqtts::ConfigSetField> pc_mqtts::config_set_fields() {
  std::vector<ConfigSetField> out;
  out.push_back({"mode", 'i', kModeRow, row_of(kModeRow).rule});
  for (const IntField& f : kIntFields) out.push_back({f.label, 'i', f.row, row_of(f.row).rule});
  for (const DoubleField& f : kDoubleFields) out.push_back({f.label, 'd', f.row, row_of(f.row).rule});
  out.push_back({"offline_time", 'i', kOfflineRow, kOfflineMinutes});
  for (const TextField& f : kTextFields) out.push_back({f.label, 's', f.row, row_of(f.row).rule});
  return out;
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_rep_set_result_process(int32_t result, int32_t reason, int32_t txid) {
  char txid_text[12];
  snprintf(txid_text, sizeof txid_text, "%d", txid);
  return rep_set_result(result, reason, txid_text);
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_config_get_process(int32_t txid) {
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "config/get/result");
  char txid_text[12];
  snprintf(txid_text, sizeof txid_text, "%d", txid);
  int32_t err = 0;
  CfgCopy cfg = cfg_read_logged(&err);
  if (!cfg) return err;
  // Texts of the record, each terminated within its field.
  char locate[sizeof cfg->Locate + 1], version[sizeof cfg->Version + 1], token[sizeof cfg->Token + 1];
  char url[sizeof cfg->Url + 1], logurl[sizeof cfg->LogUrl + 1], company[sizeof cfg->Company + 1];
  xrv_ulvex_copy_text(locate, cfg->Locate);
  xrv_ulvex_copy_text(version, cfg->Version);
  xrv_ulvex_copy_text(token, cfg->Token);
  xrv_ulvex_copy_text(url, cfg->Url);
  xrv_ulvex_copy_text(logurl, cfg->LogUrl);
  xrv_ulvex_copy_text(company, cfg->Company);
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];

  mqtt_Config_item msg;
  memset(&msg, 0, sizeof msg);
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&msg.time, time_text);
  xrv_pb_set_text(&msg.txid, txid_text);
  msg.has_mode = true;
  msg.mode = cfg->Mode;
  for (const IntField& f : kIntFields) {
    msg.*f.has = true;
    msg.*f.value = static_cast<int32_t>(xrv_field::get_number(cfg.get(), row_of(f.row).field()));
  }
  msg.gfType = cfg->Gtype != 0 ? 1 : 0;
  for (const DoubleField& f : kDoubleFields) {
    const pc_client::CfgField& row = row_of(f.row);
    msg.*f.has = true;
    memcpy(&(msg.*f.value), reinterpret_cast<const char*>(cfg.get()) + row.offset, sizeof(double));
  }
  msg.has_offline_time = true;
  msg.offline_time = cfg->offline_time;  // seconds, as stored
  xrv_pb_set_text(&msg.locate, locate);
  xrv_pb_set_text(&msg.version, version);
  xrv_pb_set_text(&msg.token, token);
  xrv_pb_set_text(&msg.url, url);
  xrv_pb_set_text(&msg.logurl, logurl);
  xrv_pb_set_text(&msg.company, company);
  int32_t ret = xrv_ulvex_pc_client_dqn_publish(t, &mqtt_Config_item_msg, &msg);
  explicit_bzero(token, sizeof token);
  cfg.reset();
  if (ret == 0 || (ret != -1 && ret != 3)) sleep_ms(xrv_ulvex_pc_client_dqn_get_delays().report_wait_ms);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "report protobuf config result: %d", ret);
  return ret;
}
