// Platform messaging: the platform's configuration messages. config/set changes the
// cloud configuration (NV 128) and the services that follow it; config/get
// publishes it whole. Both run on the MQTT socket thread.
#include <stdio.h>
#include <string.h>

#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_internal.h"
#include "xrv_ulvex_location_srv.h"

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

// Values that fit the field's meaning. The keep-alive goes out in 16 bits: a
// larger or negative one would wrap to hours without a ping. A GNSS acquisition
// takes at least a second and at most the location service's longest.
bool heart_fits(int32_t v) { return v >= 0 && v <= 65535; }
bool gnss_fits(int32_t v) { return v >= 1 && static_cast<uint32_t>(v) <= xrv_ulvex_location_srv_gnss_max_s(); }

// The optional integers of the message and where each goes, in message order;
// fits is null for a field that takes any value.
struct IntField {
  const char* label;
  bool mqtt_Config_item::*has;
  int32_t mqtt_Config_item::*value;
  int32_t mpcclient_nv::*stored;
  uint32_t marks;
  bool (*fits)(int32_t);
};

#define CFG_INT(label, name, field, marks) \
  { label, &mqtt_Config_item::has_##name, &mqtt_Config_item::name, &mpcclient_nv::field, marks, nullptr }
#define CFG_INT_IN(label, name, field, marks, fits) \
  { label, &mqtt_Config_item::has_##name, &mqtt_Config_item::name, &mpcclient_nv::field, marks, fits }

// mode and offline_time are handled on their own (compare, unit).
const IntField kIntFields[] = {
    CFG_INT("acrpt", acrpt, AcRpt, kMarkPeriod),
    CFG_INT("ac_sleep", ac_sleep, AcSleep, 0),
    CFG_INT("dc_rpt", dc_rpt, DcRpt, kMarkPeriod),
    CFG_INT("dc_sleep", dc_sleep, DcSleep, 0),
    CFG_INT_IN("gnss", gnss, Gnss, kMarkLocation, gnss_fits),
    CFG_INT_IN("heart", heart, Heart, kMarkReconnect, heart_fits),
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

struct DoubleField {
  const char* label;
  bool mqtt_Config_item::*has;
  double mqtt_Config_item::*value;
  double mpcclient_nv::*stored;
};

#define CFG_DBL(name, field) \
  { #name, &mqtt_Config_item::has_##name, &mqtt_Config_item::name, &mpcclient_nv::field }

const DoubleField kDoubleFields[] = {
    CFG_DBL(lng, Lng), CFG_DBL(lat, Lat), CFG_DBL(radius, Radius), CFG_DBL(lLng, lLng),
    CFG_DBL(lLat, lLat), CFG_DBL(rLng, rLng), CFG_DBL(rLat, rLat),
};

// The texts decoded into heap states, and their record fields. The service
// addresses and credentials (delivered) also come with the bootstrap's settings.
struct TextField {
  const char* label;
  pb_callback_t mqtt_Config_item::*field;
  size_t offset;  // of the record field
  size_t size;    // of the record field
  uint32_t marks;
  bool secret;
  bool delivered;
};

const TextField kTextFields[] = {
    {"locate", &mqtt_Config_item::locate, offsetof(mpcclient_nv, Locate), 11, kMarkLocation, false, false},
    {"token", &mqtt_Config_item::token, offsetof(mpcclient_nv, Token), sizeof(mpcclient_nv::Token), kMarkLocation, true,
     true},
    {"url", &mqtt_Config_item::url, offsetof(mpcclient_nv, Url), sizeof(mpcclient_nv::Url), 0, false, true},
    {"logurl", &mqtt_Config_item::logurl, offsetof(mpcclient_nv, LogUrl), sizeof(mpcclient_nv::LogUrl), kMarkLogging,
     false, true},
    {"company", &mqtt_Config_item::company, offsetof(mpcclient_nv, Company), sizeof(mpcclient_nv::Company),
     kMarkLogging, false, true},
};
constexpr size_t kTextCount = sizeof kTextFields / sizeof kTextFields[0];

struct ConfigMsg {
  mqtt_Config_item msg;
  char txid_text[16];
  xrv_pb_str_buf txid_buf{txid_text, sizeof txid_text};
  xrv_pb_str_buf version_buf{nullptr, 0};
  str_info_state texts[kTextCount];

  explicit ConfigMsg(mpcclient_nv* cfg) {
    memset(&msg, 0, sizeof msg);
    memset(txid_text, 0, sizeof txid_text);
    memset(texts, 0, sizeof texts);
    xrv_pb_set_text_buffer(&msg.txid, &txid_buf);
    version_buf.buffer = cfg->Version;
    version_buf.size = sizeof cfg->Version;
    xrv_pb_set_text_buffer(&msg.version, &version_buf);
    for (size_t i = 0; i < kTextCount; ++i) xrv_pb_set_text_state(&(msg.*kTextFields[i].field), &texts[i]);
  }
  ~ConfigMsg() {
    for (auto& s : texts) free_str_info_state(&s);
  }
  ConfigMsg(const ConfigMsg&) = delete;
  ConfigMsg& operator=(const ConfigMsg&) = delete;
};

void set_traffic_period(int32_t period) {
  if (!links().cntmgr_set_traffic_period_ms) return absent("xrv_ulvex_cntmgr_get_traffic_period", "traffic-statistics period");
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
      if (!links().cntmgr_start_iot_traffic_stat) absent("xrv_ulvex_cntmgr_start_iot_traffic_stat", "traffic statistics");
      else links().cntmgr_start_iot_traffic_stat();
    } else {
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "nts is close");
      if (!links().cntmgr_stop_iot_traffic_stat || !links().cntmgr_clear_iot_traffic_recoder) {
        absent("xrv_ulvex_cntmgr_stop_iot_traffic_stat", "traffic statistics");
      } else {
        links().cntmgr_stop_iot_traffic_stat();
        links().cntmgr_clear_iot_traffic_recoder();
      }
    }
  }
  if (marks & kMarkReport) {
    int32_t period;
    {
      xrv_ulvex_pc_client_info_lock();
      info->rpt_cfg = pc_client_rpt_cfg{cfg.AcRpt, cfg.AcSleep, cfg.DcRpt, cfg.DcSleep};
      info->work_mode = cfg.Mode;
      bool ac = info->ec_power_status.charging_sta != 0;
      period = ac ? cfg.AcRpt : cfg.DcRpt;
      xrv_ulvex_pc_client_info_unlock();
      XRV_LOGI(XRV_ULVEX_DQN_TAG, ac ? "AC mode, use acRpt: %d" : "DC mode, use dcRpt: %d", period);
    }
    if (cfg.Rpt == 1) {
      if (timer_start_s(info->real_rep_timer, period) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start report real info timer failed");
    } else if (timer_stop(info->real_rep_timer) != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "stop report real info timer failed");
    }
  }
  if (marks & kMarkPeriod) {
    int32_t period;
    int32_t mode;
    {
      xrv_ulvex_pc_client_info_lock();
      period = info->ec_power_status.charging_sta != 0 ? info->rpt_cfg.AcRpt : info->rpt_cfg.DcRpt;
      mode = info->work_mode;
      xrv_ulvex_pc_client_info_unlock();
    }
    set_traffic_period(period);
    if (mode == XRV_ULVEX_DQN_MODE_WORKING && cfg.Rpt == 1) {
      timer_stop(info->real_rep_timer);
      if (timer_start_s(info->real_rep_timer, period) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start report real info timer failed");
    }
  }
  CfgCopy view;
  if (marks & (kMarkLocation | kMarkLogging)) {
    view = services_view(cfg, carried);
    if (!view) XRV_LOGE(XRV_ULVEX_DQN_TAG, "malloc dqn cfg failed, location and logging settings not handed on");
  }
  if ((marks & kMarkLocation) && view) {
    if (!links().locate_srv_cfg_set) absent("xrv_ulvex_pc_client_locate_srv_cfg_set", "location settings");
    else links().locate_srv_cfg_set(view.get());
  }
  if (marks & kMarkSwitchTimes) {
    if (!links().devmgr_set_wm_switch_time) {
      absent("xrv_ulvex_devmgr_set_wm_switch_time", "working-mode switch times");
    } else if (links().devmgr_set_wm_switch_time(static_cast<uint16_t>(cfg.Mbbcfg3), static_cast<uint16_t>(cfg.Mbbcfg1),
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
    // Minutes to seconds in 64 bits, kept within the record's 32 bits.
    int64_t seconds = static_cast<int64_t>(cfg.Eccfg) * 60;
    uint32_t period = seconds < 0 ? 0u : seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(seconds);
    if (!links().ecmgr_heartbeat_set) absent("xrv_ulvex_ecmgr_heartbeat_set", "EC heartbeat period");
    else if (links().ecmgr_heartbeat_set(&period) != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "set eccfg failed");
  }
  if ((marks & kMarkLogging) && view) {
    if (!links().logger_srv_cfg_set) absent("xrv_ulvex_pc_client_logger_srv_cfg_set", "logging settings");
    else links().logger_srv_cfg_set(view.get());
  }
  if (view) explicit_bzero(view->Token, sizeof view->Token);
}

}  // namespace

extern "C" void xrv_ulvex_pc_client_dqn_config_set_process(const uint8_t* payload, uint32_t length, mpcclient_nv* cfg) {
  if (!cfg) return;
  pc_mqtts_set_outcome outcome = xrv_ulvex_pc_client_dqn_config_set_apply(payload, length, cfg);
  xrv_ulvex_pc_client_dqn_config_set_report(&outcome);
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
  // The version decodes straight into the record: keep the old one for a failure.
  char old_version[sizeof cfg->Version];
  memcpy(old_version, cfg->Version, sizeof old_version);
  ConfigMsg m(cfg);
  xrv_pb_istream in = xrv_pb_istream_from_buffer(payload, length);
  if (xrv_pb_decode(&in, &mqtt_Config_item_msg, &m.msg) != 0) {
    memcpy(cfg->Version, old_version, sizeof old_version);
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "decode config set failed");
    outcome = {1, 1, -1, 0};
    return outcome;
  }
  int32_t txid = leading_int(m.txid_text);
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
  // A value that does not fit its field is refused: the field keeps its stored
  // value and the answer says the message failed.
  bool refused = false;
  for (const IntField& f : kIntFields) {
    if (!(m.msg.*f.has)) continue;
    int32_t v = m.msg.*f.value;
    if (f.fits && !f.fits(v)) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "set %s %d refused: out of range", f.label, v);
      refused = true;
      continue;
    }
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
    // Minutes on the wire, seconds in the record; kept within 32 bits.
    int64_t seconds = static_cast<int64_t>(m.msg.offline_time) * 60;
    if (seconds > INT32_MAX) seconds = INT32_MAX;
    if (seconds < INT32_MIN) seconds = INT32_MIN;
    cfg->offline_time = static_cast<int32_t>(seconds);
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "set offline_time %d", cfg->offline_time);
  }
  bool carried[kTextCount] = {};
  for (size_t i = 0; i < kTextCount; ++i) {
    if (!m.texts[i].present) continue;
    carried[i] = true;
    const TextField& f = kTextFields[i];
    char* dst = reinterpret_cast<char*>(cfg) + f.offset;
    // What does not fit the record field is cut, never written past it.
    copy_text(dst, f.size, m.texts[i].text, SIZE_MAX, f.size - 1);
    if (f.secret) XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s ****", f.label);
    else XRV_LOGI(XRV_ULVEX_DQN_TAG, "set %s %s", f.label, dst);
    marks |= f.marks;
    free_str_info_state(&m.texts[i]);
  }
  if (m.version_buf.buffer && cfg->Version[0]) XRV_LOGI(XRV_ULVEX_DQN_TAG, "set version %s", cfg->Version);

  follow_ups(marks, *cfg, carried);

  int32_t result = refused ? 1 : 0;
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
  copy_text(locate, sizeof locate, cfg->Locate, sizeof cfg->Locate, sizeof cfg->Locate);
  copy_text(version, sizeof version, cfg->Version, sizeof cfg->Version, sizeof cfg->Version);
  copy_text(token, sizeof token, cfg->Token, sizeof cfg->Token, sizeof cfg->Token);
  copy_text(url, sizeof url, cfg->Url, sizeof cfg->Url, sizeof cfg->Url);
  copy_text(logurl, sizeof logurl, cfg->LogUrl, sizeof cfg->LogUrl, sizeof cfg->LogUrl);
  copy_text(company, sizeof company, cfg->Company, sizeof cfg->Company, sizeof cfg->Company);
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
