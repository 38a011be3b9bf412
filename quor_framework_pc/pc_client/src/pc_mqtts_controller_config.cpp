// Platform messaging: the platform's configuration messages. config/set changes the
// cloud configuration (NV 128) and the services that follow it; config/get
// publishes it whole. Both run on the MQTT socket thread.
#include <stdio.h>
#include <string.h>

#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_internal.h"
#include "xrv_pal_at_req_cmd.h"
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

// The values each numeric field may take: the range in which every use of the
// field is well defined. Outside it the whole message is refused.
//   - A period in seconds arms a client timer for period x 1000 ms in 32 bits: 1 to
//     4294967 s; a timer refuses 0 and a negative period, which would stop the
//     service it drives for good (reports, sleep-mode and back-off reconnects,
//     on-demand online and offline times).
//   - A period in minutes becomes seconds and then milliseconds in 32 bits: at most
//     71582 min. 0 only where it means something: the EC heartbeat and the log
//     timers stop, a device-manager time stays unchanged.
//   - The device manager keeps its first three times in seconds in 16 bits: at most
//     1092 min.
//   - The keep-alive goes out in 16 bits; 0 is MQTT's "no keep-alive".
//   - A GNSS acquisition takes at least a second and at most the location
//     service's longest.
//   - The log keeps 1 to 61 lines (its pool's capacity); the log switch goes out
//     unsigned, so it must not be negative.
//   - The work mode is one of sleep, working and on-demand.
//   - The switches compared with 1 (nts, rpt), the geofence shape and the A-GPS
//     settings (stored, handed on as they are) take any value.
struct Range {
  int32_t lo;
  int32_t hi;
  const char* unit;  // for the refusal's log line
};

constexpr int32_t kTimerMaxS = static_cast<int32_t>(UINT32_MAX / 1000u);  // 4294967
constexpr int32_t kTimerMaxMin = kTimerMaxS / 60;                         // 71582
constexpr int32_t kShortTimeMaxMin = UINT16_MAX / 60;                     // 1092
constexpr int32_t kLogLinesMax = 61;

Range any_value() { return {INT32_MIN, INT32_MAX, ""}; }
Range mode_range() { return {XRV_ULVEX_DQN_MODE_SLEEP, XRV_ULVEX_DQN_MODE_ONDEMAND, ""}; }
Range timer_seconds() { return {1, kTimerMaxS, " s"}; }
Range timer_minutes() { return {1, kTimerMaxMin, " min"}; }
Range minutes_or_zero() { return {0, kTimerMaxMin, " min"}; }
Range short_time_minutes() { return {0, kShortTimeMaxMin, " min"}; }
Range keep_alive() { return {0, XRV_MQTT_KEEPALIVE_MAX_S, " s"}; }
Range gnss_seconds() {
  uint32_t longest = xrv_ulvex_location_srv_gnss_max_s();
  return {1, longest > INT32_MAX ? INT32_MAX : static_cast<int32_t>(longest), " s"};
}
Range log_switch() { return {0, INT32_MAX, ""}; }
Range log_lines() { return {1, kLogLinesMax, " lines"}; }

// Checks one present value; a refusal is logged with the value and the range. The
// value is taken wider than the record's: a host's unsigned number above the
// signed range is refused as what it is, never as the negative it would be stored as.
bool accepted(const char* label, int64_t v, Range (*range)()) {
  Range r = range();
  if (v >= r.lo && v <= r.hi) return true;
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "set %s %lld refused: out of range (%d to %d%s)", label, static_cast<long long>(v), r.lo,
           r.hi, r.unit);
  return false;
}

// The optional integers of the message and where each goes, in message order.
struct IntField {
  const char* label;
  bool mqtt_Config_item::*has;
  int32_t mqtt_Config_item::*value;
  int32_t mpcclient_nv::*stored;
  uint32_t marks;
  Range (*range)();
};

#define CFG_INT(label, name, field, marks, range) \
  { label, &mqtt_Config_item::has_##name, &mqtt_Config_item::name, &mpcclient_nv::field, marks, range }

// mode and offline_time are handled on their own (compare, unit).
const IntField kIntFields[] = {
    CFG_INT("acrpt", acrpt, AcRpt, kMarkPeriod, timer_seconds),
    CFG_INT("ac_sleep", ac_sleep, AcSleep, 0, timer_seconds),
    CFG_INT("dc_rpt", dc_rpt, DcRpt, kMarkPeriod, timer_seconds),
    CFG_INT("dc_sleep", dc_sleep, DcSleep, 0, timer_seconds),
    CFG_INT("gnss", gnss, Gnss, kMarkLocation, gnss_seconds),
    CFG_INT("heart", heart, Heart, kMarkReconnect, keep_alive),
    CFG_INT("gfType", gfType, Gtype, kMarkLocation, any_value),
    CFG_INT("tmin", tmin, tmin, 0, timer_seconds),
    CFG_INT("tmax", tmax, tmax, 0, timer_seconds),
    CFG_INT("islog", islog, Islog, kMarkLogging, log_switch),
    CFG_INT("logRpt", logRpt, LogRpt, kMarkLogging, minutes_or_zero),
    CFG_INT("offLog", offLog, OffLog, kMarkLogging, minutes_or_zero),
    CFG_INT("logNum", logNum, LogNum, kMarkLogging, log_lines),
    CFG_INT("mbbcfg1", mbbcfg1, Mbbcfg1, kMarkSwitchTimes, short_time_minutes),
    CFG_INT("mbbcfg2", mbbcfg2, Mbbcfg2, kMarkSwitchTimes, short_time_minutes),
    CFG_INT("mbbcfg3", mbbcfg3, Mbbcfg3, kMarkSwitchTimes, short_time_minutes),
    CFG_INT("apmcfg1", apmcfg1, Apmcfg1, kMarkSwitchTimes, minutes_or_zero),
    CFG_INT("apmcfg2", apmcfg2, Apmcfg2, kMarkSwitchTimes, minutes_or_zero),
    CFG_INT("eccfg", eccfg, Eccfg, kMarkEcHeartbeat, minutes_or_zero),
    CFG_INT("agps1", agps1, agps1, 0, any_value),
    CFG_INT("agps2", agps2, agps2, 0, any_value),
    CFG_INT("agpscfg", agpscfg, agpscfg, 0, any_value),
    CFG_INT("nts", nts, Nts, kMarkTraffic, any_value),
    CFG_INT("rpt", rpt, Rpt, kMarkReport, any_value),
    CFG_INT("work_time", work_time, workTime, 0, timer_seconds),
};

// Record fields whose stored value kIntFields does not check: the on-demand offline
// time, which the message carries in minutes, and the sleep-mode online time, which
// it does not carry. The host sets both in seconds; each arms a client timer.
struct RecordRange {
  int32_t mpcclient_nv::*stored;
  Range (*range)();
};

const RecordRange kRecordRanges[] = {
    {&mpcclient_nv::offline_time, timer_seconds},
    {&mpcclient_nv::Sleep_online_period, timer_seconds},
};

struct DoubleField {
  const char* label;
  bool mqtt_Config_item::*has;
  double mqtt_Config_item::*value;
  double mpcclient_nv::*stored;
};

#define CFG_DBL(name, field) \
  { #name, &mqtt_Config_item::has_##name, &mqtt_Config_item::name, &mpcclient_nv::field }

const DoubleField kDoubleFields[] = {
    CFG_DBL(lng, Lng),   CFG_DBL(lat, Lat),   CFG_DBL(radius, Radius), CFG_DBL(lLng, lLng),
    CFG_DBL(lLat, lLat), CFG_DBL(rLng, rLng), CFG_DBL(rLat, rLat),
};

// The most characters a text may have: what its record field holds, and no more
// than the service it is handed to keeps, since a text cut on its way there (a
// URL, a token, a company code) is as wrong as one cut in the record. Longer, the
// whole message is refused.
constexpr size_t kLocateMax = 10;        // the location switch text
constexpr size_t kLocationUrlMax = 100;  // the URL the location service is handed
constexpr size_t kLogCompanyMax = 30;    // the company code logging keeps

// The texts decoded into heap states, and their record fields. The service
// addresses and credentials (delivered) also come with the bootstrap's settings.
struct TextField {
  const char* label;
  pb_callback_t mqtt_Config_item::*field;
  size_t offset;  // of the record field
  size_t size;    // of the record field
  size_t max;     // characters taken
  uint32_t marks;
  bool secret;
  bool delivered;
};

// In message order.
const TextField kTextFields[] = {
    {"locate", &mqtt_Config_item::locate, offsetof(mpcclient_nv, Locate), sizeof(mpcclient_nv::Locate), kLocateMax,
     kMarkLocation, false, false},
    {"version", &mqtt_Config_item::version, offsetof(mpcclient_nv, Version), sizeof(mpcclient_nv::Version),
     sizeof(mpcclient_nv::Version) - 1, 0, false, false},
    {"token", &mqtt_Config_item::token, offsetof(mpcclient_nv, Token), sizeof(mpcclient_nv::Token),
     sizeof(mpcclient_nv::Token) - 1, kMarkLocation, true, true},
    {"url", &mqtt_Config_item::url, offsetof(mpcclient_nv, Url), sizeof(mpcclient_nv::Url), kLocationUrlMax, 0, false,
     true},
    {"logurl", &mqtt_Config_item::logurl, offsetof(mpcclient_nv, LogUrl), sizeof(mpcclient_nv::LogUrl),
     sizeof(mpcclient_nv::LogUrl) - 1, kMarkLogging, false, true},
    {"company", &mqtt_Config_item::company, offsetof(mpcclient_nv, Company), sizeof(mpcclient_nv::Company),
     kLogCompanyMax, kMarkLogging, false, true},
};
static_assert(kLocateMax < sizeof(mpcclient_nv::Locate) && kLocationUrlMax < sizeof(mpcclient_nv::Url) &&
                  kLogCompanyMax < sizeof(mpcclient_nv::Company),
              "every text taken fits its record field");
constexpr size_t kTextCount = sizeof kTextFields / sizeof kTextFields[0];

struct ConfigMsg {
  mqtt_Config_item msg;
  char txid_text[16];
  xrv_pb_str_buf txid_buf{txid_text, sizeof txid_text};
  str_info_state texts[kTextCount];

  ConfigMsg() {
    memset(&msg, 0, sizeof msg);
    memset(txid_text, 0, sizeof txid_text);
    memset(texts, 0, sizeof texts);
    xrv_pb_set_text_buffer(&msg.txid, &txid_buf);
    for (size_t i = 0; i < kTextCount; ++i) xrv_pb_set_text_state(&(msg.*kTextFields[i].field), &texts[i]);
  }
  ~ConfigMsg() {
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
CfgCopy services_view(const mpcclient_nv& cfg, const bool carried[]) {
  CfgCopy view = cfg_alloc();
  if (!view) return view;
  *view = cfg;
  for (size_t i = 0; i < kTextCount; ++i) {
    if (kTextFields[i].delivered && !carried[i]) {
      memset(reinterpret_cast<char*>(view.get()) + kTextFields[i].offset, 0, kTextFields[i].size);
    }
  }
  return view;
}

void follow_ups(uint32_t marks, const mpcclient_nv& cfg, const bool carried[]) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (marks & kMarkTraffic) {
    if (cfg.Nts == 1) {
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "nts is open");
      links().cntmgr_start_iot_traffic_stat();
    } else {
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "nts is close");
      links().cntmgr_stop_iot_traffic_stat();
      links().cntmgr_clear_iot_traffic_recoder();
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
      xrv_ulvex_pc_client_info_lock();
      info->rpt_cfg = pc_client_rpt_cfg{cfg.AcRpt, cfg.AcSleep, cfg.DcRpt, cfg.DcSleep};
      info->work_mode = cfg.Mode;
      ac = info->ec_power_status.charging_sta != 0;
      period = ac ? cfg.AcRpt : cfg.DcRpt;
      rc = cfg.Rpt == 1 ? timer_start_s(info->real_rep_timer, period) : timer_stop(info->real_rep_timer);
      xrv_ulvex_pc_client_info_unlock();
    }
    XRV_LOGI(XRV_ULVEX_DQN_TAG, ac ? "AC mode, use acRpt: %d" : "DC mode, use dcRpt: %d", period);
    if (rc != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, cfg.Rpt == 1 ? "fatal error!, start report real info timer failed"
                                               : "stop report real info timer failed");
    }
  }
  if (marks & kMarkPeriod) {
    int32_t period;
    bool rearm;
    int32_t rc = 0;
    {
      xrv_ulvex_pc_client_info_lock();
      period = info->ec_power_status.charging_sta != 0 ? info->rpt_cfg.AcRpt : info->rpt_cfg.DcRpt;
      rearm = info->work_mode == XRV_ULVEX_DQN_MODE_WORKING && cfg.Rpt == 1;
      if (rearm) {
        timer_stop(info->real_rep_timer);
        rc = timer_start_s(info->real_rep_timer, period);
      }
      xrv_ulvex_pc_client_info_unlock();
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
    links().locate_srv_cfg_set(view.get());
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
    links().logger_srv_cfg_set(view.get());
  }
  if (view) explicit_bzero(view->Token, sizeof view->Token);
}

}  // namespace

bool pc_mqtts::cfg_number_accepted(int32_t mpcclient_nv::*field, const char* label, int64_t value) {
  for (const IntField& f : kIntFields) {
    if (f.stored == field) return accepted(label, value, f.range);
  }
  for (const RecordRange& r : kRecordRanges) {
    if (r.stored == field) return accepted(label, value, r.range);
  }
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "set %s refused: no range known for the field", label);
  return false;
}

bool pc_mqtts::cfg_text_accepted(const char* label, size_t length, size_t max) {
  if (length <= max) return true;
  XRV_LOGE(XRV_ULVEX_DQN_TAG, "set %s refused: %zu characters (at most %zu)", label, length, max);
  return false;
}

extern "C" void xrv_ulvex_pc_client_dqn_config_set_report(const pc_mqtts_set_outcome* outcome) {
  if (!outcome || !outcome->answer) return;
  if (xrv_ulvex_pc_client_dqn_rep_set_result_process(outcome->result, outcome->reason, outcome->txid) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error! report set result failed");
  }
}

extern "C" pc_mqtts_set_outcome xrv_ulvex_pc_client_dqn_config_set_apply(const uint8_t* payload, uint32_t length,
                                                                         mpcclient_nv* cfg) {
  pc_mqtts_set_outcome outcome = {0, 0, 0, 0};
  if (!cfg) return outcome;
  ConfigMsg m;
  xrv_pb_istream in = xrv_pb_istream_from_buffer(payload, length);
  if (xrv_pb_decode(&in, &mqtt_Config_item_msg, &m.msg) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "decode config set failed");
    outcome = {1, 1, -1, 0};
    return outcome;
  }
  int32_t txid = leading_int(m.txid_text);

  // Every numeric value against its range and every text against its length
  // first: a message with one value out of range changes nothing at all (no field
  // stored, no follow-up, no change mark), so the platform never holds a
  // half-applied configuration it was told failed. Each refused value is logged
  // with its reason.
  bool refused = false;
  if (m.msg.has_mode && !accepted("mode", m.msg.mode, mode_range)) refused = true;
  for (const IntField& f : kIntFields) {
    if ((m.msg.*f.has) && !accepted(f.label, m.msg.*f.value, f.range)) refused = true;
  }
  // Minutes on the wire, seconds in the record and in the offline timer.
  if (m.msg.has_offline_time && !accepted("offline_time", m.msg.offline_time, timer_minutes)) refused = true;
  for (size_t i = 0; i < kTextCount; ++i) {
    const str_info_state& t = m.texts[i];
    if (t.present && !pc_mqtts::cfg_text_accepted(kTextFields[i].label, t.length, kTextFields[i].max)) refused = true;
    // A NUL inside the text would keep only what precedes it.
    if (t.present && strlen(t.text) != t.length) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "set %s refused: a NUL character inside the text", kTextFields[i].label);
      refused = true;
    }
  }
  if (refused) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "config set refused, nothing changed");
    outcome = {1, 1, -1, txid};
    return outcome;
  }

  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  uint32_t marks = 0;
  if (m.msg.has_mode) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set mode %d", m.msg.mode);
    if (m.msg.mode != cfg->Mode) {
      cfg->Mode = m.msg.mode;
      xrv_ulvex_pc_client_info_lock();
      info->work_mode = m.msg.mode;
      xrv_ulvex_pc_client_info_unlock();
      if (timer_running(info->online_timer)) {
        XRV_LOGI(XRV_ULVEX_DQN_TAG, "mode change, will stop ondemand_online_timer(worktime)");
        timer_stop(info->online_timer);
      }
      marks |= kMarkReconnect;
    }
  }
  for (const IntField& f : kIntFields) {
    if (!(m.msg.*f.has)) continue;
    int32_t v = m.msg.*f.value;
    cfg->*f.stored = v;
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s %d", f.label, v);
    marks |= f.marks;
    xrv_ulvex_pc_client_info_lock();
    if (f.stored == &mpcclient_nv::AcRpt) info->rpt_cfg.AcRpt = v;
    if (f.stored == &mpcclient_nv::AcSleep) info->rpt_cfg.AcSleep = v;
    if (f.stored == &mpcclient_nv::DcRpt) info->rpt_cfg.DcRpt = v;
    if (f.stored == &mpcclient_nv::DcSleep) info->rpt_cfg.DcSleep = v;
    xrv_ulvex_pc_client_info_unlock();
  }
  for (const DoubleField& f : kDoubleFields) {
    if (!(m.msg.*f.has)) continue;
    cfg->*f.stored = m.msg.*f.value;
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s %f", f.label, m.msg.*f.value);
    marks |= kMarkLocation;
  }
  if (m.msg.has_offline_time) {
    cfg->offline_time = m.msg.offline_time * 60;
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set offline_time %d", cfg->offline_time);
  }
  bool carried[kTextCount] = {};
  for (size_t i = 0; i < kTextCount; ++i) {
    if (!m.texts[i].present) continue;
    carried[i] = true;
    const TextField& f = kTextFields[i];
    char* dst = reinterpret_cast<char*>(cfg) + f.offset;
    // Checked above: the whole text fits its field.
    xrv_ulvex_copy_text(dst, f.size, m.texts[i].text);
    if (f.secret) XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s ****", f.label);
    else XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s %s", f.label, dst);
    marks |= f.marks;
    free_str_info_state(&m.texts[i]);
  }

  follow_ups(marks, *cfg, carried);

  int32_t result = 0;
  if (xrv_ulvex_pc_client_dqn_config_nvm_write(cfg) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error! write dqn NV failed");
    result = 1;  // the platform must not believe a change was stored
  }
  outcome = {1, result, result ? -1 : 0, txid};
  return outcome;
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_rep_set_result_process(int32_t result, int32_t reason, int32_t txid) {
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "entering, result: %d, reason: %d", result, reason);
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "config/set/result");
  char txid_text[12];
  snprintf(txid_text, sizeof txid_text, "%d", txid);
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  mqtt_Config_ConfigResult msg;
  memset(&msg, 0, sizeof msg);
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&msg.time, time_text);
  xrv_pb_set_text(&msg.txid, txid_text);
  msg.has_error = true;
  msg.error = result != 0;
  msg.has_status = true;
  msg.status = result == 1 ? mqtt_Status_CONFIG_SET_FAILED : mqtt_Status_CONFIG_SET_OK;
  int32_t ret = xrv_ulvex_pc_client_dqn_publish(t, &mqtt_Config_ConfigResult_msg, &msg);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "report protobuf configresult result: %d", ret);
  return ret;
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_config_get_process(int32_t txid) {
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "config/get/result");
  char txid_text[12];
  snprintf(txid_text, sizeof txid_text, "%d", txid);
  int32_t err = 0;
  CfgCopy cfg = cfg_read(&err);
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
    msg.*f.value = cfg.get()->*f.stored;
  }
  msg.gfType = cfg->Gtype != 0 ? 1 : 0;
  for (const DoubleField& f : kDoubleFields) {
    msg.*f.has = true;
    msg.*f.value = cfg.get()->*f.stored;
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
