// The bounds of every row of every stored record, written down here once and
// apart from the rules the records are held to: the walks make their values
// just outside a row from these, so that a rule widened by mistake (an I2C
// address taken up to 0xFFFF, a retry interval taken from 0) lets a value
// through that the walk plants and expects refused, and the walk fails. A row
// a record gains, or a row whose kind changes, has no bound here until one is
// written, and the walks fail on it too.
#ifndef RECORD_BOUNDS_H
#define RECORD_BOUNDS_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "xrv_ulvex_field_rule.h"

namespace record_bounds {

inline constexpr int64_t kValues0[] = {0};
inline constexpr int64_t kValues01[] = {0, 1};
inline constexpr int64_t kValues12[] = {1, 2};
inline constexpr int64_t kValues0123[] = {0, 1, 2, 3};
inline constexpr const char* kProtocols[] = {"mqtt", "mqtts"};

// One row: its record's item, the group of the record's table it lies in, and
// its rule as it must be (name, kind and bounds), in the order of the tables.
struct Bound {
  uint32_t nv;
  uint32_t group;
  xrv_field::Rule rule;
};

// clang-format off
inline constexpr Bound kBounds[] = {
    // NV 128, the dqn config
    {128, 0, xrv_field::number("Mode", 0, 2)},
    {128, 0, xrv_field::number("AcRpt", 1, 4294967)},
    {128, 0, xrv_field::number("AcSleep", 1, 4294967)},
    {128, 0, xrv_field::number("DcRpt", 1, 4294967)},
    {128, 0, xrv_field::number("DcSleep", 1, 4294967)},
    {128, 0, xrv_field::number("Gnss", 1, 3600)},
    {128, 0, xrv_field::number("Heart", 0, 65535)},
    {128, 0, xrv_field::text("Locate", 10)},
    {128, 0, xrv_field::number("Gtype", INT32_MIN, INT32_MAX)},
    {128, 0, xrv_field::real("Lng")},
    {128, 0, xrv_field::real("Lat")},
    {128, 0, xrv_field::real("Radius")},
    {128, 0, xrv_field::real("lLng")},
    {128, 0, xrv_field::real("lLat")},
    {128, 0, xrv_field::real("rLng")},
    {128, 0, xrv_field::real("rLat")},
    {128, 0, xrv_field::number("tmin", 1, 4294967)},
    {128, 0, xrv_field::number("tmax", 1, 4294967)},
    {128, 0, xrv_field::text("Version", 10)},
    {128, 0, xrv_field::text("Token", 100)},
    {128, 0, xrv_field::url("Url", 100, 0, false)},
    {128, 0, xrv_field::number("Islog", 0, INT32_MAX)},
    {128, 0, xrv_field::number("LogRpt", 0, 71582)},
    {128, 0, xrv_field::number("OffLog", 0, 71582)},
    {128, 0, xrv_field::number("LogNum", 1, 61)},
    {128, 0, xrv_field::url("LogUrl", 255, 0, false)},
    {128, 0, xrv_field::text("Company", 30)},
    {128, 0, xrv_field::number("Mbbcfg1", 0, 1092)},
    {128, 0, xrv_field::number("Mbbcfg2", 0, 1092)},
    {128, 0, xrv_field::number("Mbbcfg3", 0, 1092)},
    {128, 0, xrv_field::number("Apmcfg1", 0, 71582)},
    {128, 0, xrv_field::number("Apmcfg2", 0, 71582)},
    {128, 0, xrv_field::number("Eccfg", 0, 71582)},
    {128, 0, xrv_field::number("Sleep_online_period", 1, 4294967)},
    {128, 0, xrv_field::number("Mqtt_clean_session", 0, 1)},
    {128, 0, xrv_field::text("Will_topic", 100)},
    {128, 0, xrv_field::text("Will_payload", 100)},
    {128, 0, xrv_field::number("Will_qos", 0, 2)},
    {128, 0, xrv_field::number("Will_retain", 0, 1)},
    {128, 0, xrv_field::text("Pc_vendor", 30)},
    {128, 0, xrv_field::number("Rpt", INT32_MIN, INT32_MAX)},
    {128, 0, xrv_field::number("Nts", INT32_MIN, INT32_MAX)},
    {128, 0, xrv_field::number("agps1", INT32_MIN, INT32_MAX)},
    {128, 0, xrv_field::number("agps2", INT32_MIN, INT32_MAX)},
    {128, 0, xrv_field::number("agpscfg", INT32_MIN, INT32_MAX)},
    {128, 0, xrv_field::number("offline_time", 1, 4294967)},
    {128, 0, xrv_field::number("workTime", 1, 4294967)},
    // NV 114, the service diagnosis mode
    {114, 0, xrv_field::number("service mode", 0, 2)},
    {114, 0, xrv_field::number("diagnosis mode", 0, 1)},
    // NV 115, the poc
    {115, 0, xrv_field::number("activate_status", 0, 255)},
    {115, 0, xrv_field::number("usage_type", 0, 255)},
    {115, 0, xrv_field::number("error_code", 0, 255)},
    // NV 129, the mode control
    {129, 0, xrv_field::number("enable", 0, 1)},
    // NV 225, the download flag
    {225, 0, xrv_field::number("dl_flag", 0, UINT32_MAX)},
    // NV 96, the bootstrap cache list
    {96, 0, xrv_field::digits("mcc", 3, 3)},
    {96, 0, xrv_field::number("port", 1, 65535)},
    {96, 0, xrv_field::one_of("encryptType", kValues01)},
    {96, 0, xrv_field::number("cache_time", 0, UINT32_MAX)},
    {96, 0, xrv_field::text("company", 16)},
    {96, 0, xrv_field::utf8(xrv_field::text("model", 16))},
    {96, 0, xrv_field::text("sn", 20)},
    {96, 0, xrv_field::or_empty(xrv_field::word("protocol", kProtocols))},
    {96, 0, xrv_field::hex_key("encryptKey", 32, true)},
    {96, 0, xrv_field::text("username", 36)},
    {96, 0, xrv_field::text("password", 36)},
    {96, 0, xrv_field::host("host", 72)},
    {96, 0, xrv_field::url("logger_url", 150, 0, false)},
    {96, 0, xrv_field::url("locate_url", 150, 0, false)},
    {96, 0, xrv_field::url("service_url", 150, 0, false)},
    {96, 0, xrv_field::text("logger_token", 136)},
    {96, 0, xrv_field::text("locate_token", 136)},
    {96, 0, xrv_field::text("service_token", 136)},
    {96, 0, xrv_field::url("pecUrl", 150, 0, false)},
    {96, 0, xrv_field::url("mno_url", 150, 0, false)},
    {96, 0, xrv_field::text("mno_token", 136)},
    {96, 0, xrv_field::number("mno_type", INT32_MIN, INT32_MAX)},
    {96, 0, xrv_field::number("profileCheck", INT32_MIN, INT32_MAX)},
    {96, 1, xrv_field::text("apn", 170)},
    {96, 1, xrv_field::text("iccid", 25)},
    {96, 1, xrv_field::text("iccid", 25)},
    {96, 1, xrv_field::text("iccid", 25)},
    {96, 1, xrv_field::text("iccid", 25)},
    {96, 1, xrv_field::text("iccid", 25)},
    {96, 1, xrv_field::text("apn_type", 2)},
    {96, 1, xrv_field::text("verification_method", 5)},
    {96, 1, xrv_field::text("ip_type", 7)},
    {96, 1, xrv_field::text("apn name", 50)},
    {96, 1, xrv_field::text("username", 50)},
    {96, 1, xrv_field::text("password", 50)},
    // NV 97, the bootstrap settings
    {97, 0, xrv_field::one_of("bootstrap_flag", kValues01)},
    {97, 0, xrv_field::number("last_retry_time", 1, 7200)},
    // NV 98, the bootstrap url
    {98, 0, xrv_field::url("bootstrap url", 149, 0, true)},
    // NV 112, the devmgr
    {112, 0, xrv_field::number("exc_handling_time", 1, 4294967)},
    {112, 0, xrv_field::number("enter_primary_time", 1, 65535)},
    {112, 0, xrv_field::number("enter_polling_time", 1, 65535)},
    {112, 0, xrv_field::number("exit_iot_time", 1, 65535)},
    {112, 0, xrv_field::number("stay_airplane_mode_time", 1, 4294967)},
    {112, 0, xrv_field::number("handle_pending_cmd_time", 1, 4294967)},
    {112, 0, xrv_field::number("sim_slot", 0, 1)},
    {112, 0, xrv_field::number("profile_state", 0, 2)},
    {112, 0, xrv_field::or_empty(xrv_field::iccid("sim_iccid"))},
    {112, 0, xrv_field::number("sim_state", 0, 255)},
    {112, 0, xrv_field::text("sim_password", 16)},
    {112, 0, xrv_field::number("radio_state", 0, 1)},
    {112, 0, xrv_field::or_empty(xrv_field::iccid("user_ex_sim_iccid"))},
    {112, 0, xrv_field::number("iot_mode_flag", 0, 1)},
    {112, 0, xrv_field::number("profile class", 0, 1)},
    {112, 1, xrv_field::text("apn_name", 100)},
    {112, 1, xrv_field::number("apn_type", 0, 3)},
    {112, 1, xrv_field::number("pdp_type", 0, 3)},
    {112, 1, xrv_field::number("roam_pdp_type", 0, 3)},
    {112, 1, xrv_field::number("auth_type", 0, 2)},
    {112, 1, xrv_field::text("username", 64)},
    {112, 1, xrv_field::text("password", 64)},
    // NV 116, the mbb apn
    {116, 0, xrv_field::text("apn_name", 100)},
    {116, 0, xrv_field::number("apn_type", 0, 3)},
    {116, 0, xrv_field::number("pdp_type", 0, 3)},
    {116, 0, xrv_field::number("roam_pdp_type", 0, 3)},
    {116, 0, xrv_field::number("auth_type", 0, 2)},
    {116, 0, xrv_field::text("username", 64)},
    {116, 0, xrv_field::text("password", 64)},
    // NV 162, the recovery interval
    {162, 0, xrv_field::number("interval", 0, 71582)},
    // NV 163, the recovery table
    {163, 0, xrv_field::number("ErrorId", 0, UINT32_MAX)},
    {163, 0, xrv_field::number("Level1_Max_Count", 0, 255)},
    {163, 0, xrv_field::number("Level2_Max_Count", 0, 255)},
    {163, 0, xrv_field::number("Level3_Max_Count", 0, 255)},
    {163, 0, xrv_field::number("Count", 0, 65535)},
    {163, 0, xrv_field::number("CurrentOperationLevel", 0, 3)},
    // NV 164, the recovery level
    {164, 0, xrv_field::number("Level_Index", 0, 4)},
    {164, 0, xrv_field::number("Level_Count", 0, 255)},
    {164, 0, xrv_field::number("CurrentLevelStatus", 0, 2)},
    {164, 0, xrv_field::number("Reboot_Flag", 0, 1)},
    {164, 0, xrv_field::number("Abnormal_Flag", 0, 1)},
    // NV 160, the logging config
    {160, 0, xrv_field::number("logging_func_switch", 0, INT32_MAX)},
    {160, 0, xrv_field::number("update_log_timer", 0, 71582)},
    {160, 0, xrv_field::number("save_log_timer", 0, 71582)},
    {160, 0, xrv_field::number("log_num_max", 1, 61)},
    {160, 0, xrv_field::url("LogURL", 256, 0, false)},
    {160, 0, xrv_field::text("Company_code", 30)},
    {160, 0, xrv_field::text("token", 136)},
    {160, 0, xrv_field::number("temp_flag", 0, 1)},
    {160, 0, xrv_field::url("logging_url", 256, 0, false)},
    {160, 0, xrv_field::text("logging_company_code", 30)},
    // NV 161, the stored log
    {161, 0, xrv_field::lines("stored log", 6100)},
    // NV 241, the file logging
    {241, 0, xrv_field::number("file logging", 0, 255)},
    // NV 176, the esim query
    {176, 0, xrv_field::one_of("firstquery_check_flag", kValues01)},
    {176, 0, xrv_field::token("static token", 60)},
    {176, 0, xrv_field::or_empty(xrv_field::token("dynamic token", 60))},
    {176, 0, xrv_field::number("query period", 60000, UINT32_MAX)},
    // NV 177, the esim last query
    {177, 0, xrv_field::number("last_query_time", INT64_MIN, INT64_MAX)},
    {177, 0, xrv_field::or_empty(xrv_field::digits("mcc", 3, 3))},
    {177, 0, xrv_field::or_empty(xrv_field::digits("eid", 32, 32))},
    {177, 0, xrv_field::or_empty(xrv_field::iccid("iccid"))},
    // NV 178, the esim profile tables
    {178, 0, xrv_field::or_empty(xrv_field::iccid("iccid"))},
    // NV 179, the esim url
    {179, 0, xrv_field::number("oem_type", 0, UINT32_MAX)},
    {179, 0, xrv_field::url("query_url", 256, 1, false)},
    // NV 180, the esim profile check
    {180, 0, xrv_field::one_of("status", kValues01)},
    // NV 144, the cellid list
    {144, 0, xrv_field::number("cell_id", INT64_MIN, INT64_MAX)},
    {144, 1, xrv_field::real("lat")},
    {144, 1, xrv_field::real("lng")},
    {144, 1, xrv_field::real("accuracy")},
    {144, 1, xrv_field::real("altitude")},
    {144, 1, xrv_field::number("time", INT64_MIN, INT64_MAX)},
    // NV 145, the agps config
    {145, 0, xrv_field::number("agps_setting1", 0, UINT32_MAX)},
    {145, 0, xrv_field::number("agps_setting2", 0, UINT32_MAX)},
    {145, 0, xrv_field::number("agps_setting3", 0, UINT32_MAX)},
    // NV 192, the traffic info
    {192, 0, xrv_field::number("enable", 0, 1)},
    {192, 0, xrv_field::number("start_time_flag", 0, 1)},
    {192, 0, xrv_field::number("tx", 0, INT32_MAX)},
    {192, 0, xrv_field::number("rx", 0, INT32_MAX)},
    {192, 0, xrv_field::digits("start_time", 0, 32)},
    {192, 0, xrv_field::digits("end_time", 0, 32)},
    // NV 81, the ecmgr heartbeat
    {81, 0, xrv_field::number("heartbeat enable", 0, UINT32_MAX)},
    {81, 0, xrv_field::number("heartbeat period", 0, 4294967)},
    // NV 82, the ecmgr retry
    {82, 0, xrv_field::number("retry count", 0, 255)},
    {82, 0, xrv_field::number("retry period", 1, 4294967)},
    // NV 83, the ecmgr i2c
    {83, 0, xrv_field::one_of("i2c mode", kValues12)},
    {83, 0, xrv_field::one_of("speed", kValues0123)},
    {83, 0, xrv_field::number("i2c address", 0, 127)},
    {83, 0, xrv_field::one_of("address type", kValues0)},
    // NV 84, the ecmgr urc
    {84, 0, xrv_field::one_of("urc report", kValues01)},
    // NV 130, the tls config
    {130, 0, xrv_field::number("min_minor_ver", 1, 3)},
    {130, 0, xrv_field::number("max_minor_ver", 1, 3)},
    {130, 0, xrv_field::number("hs_timeout_ms", 0, UINT32_MAX)},
    {130, 0, xrv_field::number("debug_level", 0, 2)},
    {130, 0, xrv_field::number("authmode", 0, 2)},
    {130, 0, xrv_field::text("ca_path", 100)},
    {130, 0, xrv_field::text("cert_path", 100)},
    {130, 0, xrv_field::text("key_path", 100)},
};
// clang-format on

// Whether a record's row is the bound's row: the same name and kind. The
// bounds themselves are not compared: the walks plant the bound's values just
// outside and store the ones at its edges, so that a row's rule that takes
// more or less than its bound fails them.
inline bool same_row(const xrv_field::Rule& rule, const xrv_field::Rule& bound) {
  return rule.kind == bound.kind && std::string(rule.name) == bound.name;
}

// The bound of row `row` of group `group` of the record of item nv, or null.
inline const xrv_field::Rule* bound_of(uint32_t nv, uint32_t group, size_t row) {
  size_t k = 0;
  for (const Bound& b : kBounds) {
    if (b.nv != nv || b.group != group) continue;
    if (k++ == row) return &b.rule;
  }
  return nullptr;
}

// What a field can hold: numbers of its width (signed where its rule goes below
// 0), texts of its bytes (one that fills it has no room for its end).
inline xrv_field::Carrier carrier_of(const xrv_field::Field& f) {
  if (xrv_field::is_text(f.rule)) return {0, 0, f.size};
  if (f.size >= 8) return {INT64_MIN, INT64_MAX, 0};
  const int bits = static_cast<int>(f.size) * 8;
  bool is_signed = f.rule.lo < 0;
  for (size_t i = 0; f.rule.kind == xrv_field::Kind::kOneOf && i < f.rule.count; ++i) {
    if (f.rule.values[i] < 0) is_signed = true;
  }
  if (is_signed) return {-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1, 0};
  return {0, (int64_t{1} << bits) - 1, 0};
}

// Puts a value into the field at base as the field holds it.
inline void put(uint8_t* base, const xrv_field::Field& f, const xrv_field::Sample& v) {
  switch (v.type) {
    case xrv_field::Sample::kNumber:
      xrv_field::put_number(base, f, v.number);
      break;
    case xrv_field::Sample::kReal:
      xrv_field::put_real(base, f, v.real);
      break;
    default:
      std::memset(base + f.offset, 0, f.size);
      std::memcpy(base + f.offset, v.text.data(), std::min<size_t>(v.text.size(), f.size));
      break;
  }
}

}  // namespace record_bounds

#endif  // RECORD_BOUNDS_H
