// The cloud configuration (NV 128) described once: every field of the record in
// the order of the host's configuration dump, with its dump label, its values in
// the two default tables, and the rule every value that enters it is held to.
//
// The rules are the ranges in which each use of a field is well defined:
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
//     settings (stored, handed on as they are) take any value; the geofence values
//     any finite one.
//   - A text has at most what its field holds and no more than the service it is
//     handed to keeps (a URL, a token or a company code cut on its way there is as
//     wrong as one cut in the record); a URL holds no space or control character
//     and no scheme but https.
//
// Doors name a field by its row (PC_CLIENT_CFG_ROW): a door that names a field
// of the record the table does not describe does not build.
#ifndef PC_CLIENT_CFG_FIELDS_H
#define PC_CLIENT_CFG_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <stdio.h>
#include <string.h>

#include <array>
#include <utility>

#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_client_nv.h"
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_record_door.h"

// Settings of the build: the platform's cell-location and log-upload services, the
// company code, and the placeholder token of the cell-location service. The
// bootstrap hands out the real ones at run time.
#ifndef XRV_ULVEX_DQN_DEFAULT_LOCATE_URL
#define XRV_ULVEX_DQN_DEFAULT_LOCATE_URL "https://dqn.example.com/api/lbs/locate"
#endif
#ifndef XRV_ULVEX_DQN_DEFAULT_LOG_URL
#define XRV_ULVEX_DQN_DEFAULT_LOG_URL "https://dqn.example.com/api/log/upload"
#endif
#ifndef XRV_ULVEX_DQN_DEFAULT_COMPANY
#define XRV_ULVEX_DQN_DEFAULT_COMPANY "quorvel"
#endif
#ifndef XRV_ULVEX_DQN_DEFAULT_TOKEN
#define XRV_ULVEX_DQN_DEFAULT_TOKEN "geo_crumb"
#endif

namespace pc_client {

enum class CfgKind : uint8_t {
  kInt,     // i32
  kFlag,    // u8, shown as a number
  kReal,    // f64, shown with six decimals; 0 in both tables
  kText,    // NUL-padded text field
  kSecret,  // a text never shown: the dump says only whether it is set
};

struct CfgField {
  const char* dump;  // the dump line's label with its separator ("Mode: ", "Eccfg :")
  CfgKind kind;
  size_t offset;
  size_t size;
  int32_t init;  // numbers of the initial (A) and the reset (B) default tables
  int32_t reset;
  const char* init_text;  // texts of tables A and B (null: empty)
  const char* reset_text;
  xrv_field::Rule rule;
  constexpr xrv_field::Field field() const {
    return {rule, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)};
  }
};

// The location service's longest GNSS acquisition, s.
int64_t cfg_gnss_longest(void);

constexpr int64_t kCfgTimerMaxS = UINT32_MAX / 1000u;     // 4294967
constexpr int64_t kCfgTimerMaxMin = kCfgTimerMaxS / 60;   // 71582
constexpr int64_t kCfgShortTimeMaxMin = UINT16_MAX / 60;  // 1092
constexpr int64_t kCfgLogLinesMax = 61;
constexpr size_t kCfgLocateMax = 10;        // the location switch text
constexpr size_t kCfgLocationUrlMax = 100;  // the URL the location service is handed
constexpr size_t kCfgLogCompanyMax = 30;    // the company code logging keeps

namespace cfg_rule {
using namespace xrv_field;
constexpr Rule any(const char* n) { return number(n, INT32_MIN, INT32_MAX); }
constexpr Rule seconds(const char* n) { return number(n, 1, kCfgTimerMaxS, " s"); }
constexpr Rule minutes_or_zero(const char* n) { return number(n, 0, kCfgTimerMaxMin, " min"); }
constexpr Rule short_minutes(const char* n) { return number(n, 0, kCfgShortTimeMaxMin, " min"); }
}  // namespace cfg_rule

#define PC_CLIENT_CFG_NUM(dump, kind, field, init, reset, rule)                                                       \
  {                                                                                                                   \
    dump, pc_client::CfgKind::kind, offsetof(mpcclient_nv, field), sizeof(mpcclient_nv::field), init, reset, nullptr, \
        nullptr, rule                                                                                                 \
  }
#define PC_CLIENT_CFG_TEXT(dump, kind, field, init, reset, rule)                                                   \
  {                                                                                                                \
    dump, pc_client::CfgKind::kind, offsetof(mpcclient_nv, field), sizeof(mpcclient_nv::field), 0, 0, init, reset, \
        rule                                                                                                       \
  }

// The two default tables differ in Heart, LogUrl and Company only. The keep-alive
// is given twice on purpose: 30 s in the record a device first makes and 300 s in
// the one the platform's reset action writes; both stay as given (the platform
// sets the keep-alive it wants with config/set either way).
inline constexpr CfgField kCfgFields[] = {
    PC_CLIENT_CFG_NUM("Mode: ", kInt, Mode, XRV_ULVEX_DQN_MODE_WORKING, XRV_ULVEX_DQN_MODE_WORKING,
                      xrv_field::number("Mode", XRV_ULVEX_DQN_MODE_SLEEP, XRV_ULVEX_DQN_MODE_ONDEMAND)),
    PC_CLIENT_CFG_NUM("AcRpt: ", kInt, AcRpt, 3600, 3600, cfg_rule::seconds("AcRpt")),
    PC_CLIENT_CFG_NUM("AcSleep: ", kInt, AcSleep, 21600, 21600, cfg_rule::seconds("AcSleep")),
    PC_CLIENT_CFG_NUM("DcRpt: ", kInt, DcRpt, 3600, 3600, cfg_rule::seconds("DcRpt")),
    PC_CLIENT_CFG_NUM("DcSleep: ", kInt, DcSleep, 86400, 86400, cfg_rule::seconds("DcSleep")),
    PC_CLIENT_CFG_NUM("Gnss: ", kInt, Gnss, 300, 300,
                      xrv_field::number_upto("Gnss", 1, INT32_MAX, cfg_gnss_longest, " s")),
    PC_CLIENT_CFG_NUM("Heart: ", kInt, Heart, 30, 300, xrv_field::number("Heart", 0, XRV_MQTT_KEEPALIVE_MAX_S, " s")),
    PC_CLIENT_CFG_TEXT("Locate: ", kText, Locate, "-1", "-1", xrv_field::text("Locate", kCfgLocateMax)),
    PC_CLIENT_CFG_NUM("Gtype: ", kInt, Gtype, 0, 0, cfg_rule::any("Gtype")),
    PC_CLIENT_CFG_NUM("Lng: ", kReal, Lng, 0, 0, xrv_field::real("Lng")),
    PC_CLIENT_CFG_NUM("Lat: ", kReal, Lat, 0, 0, xrv_field::real("Lat")),
    PC_CLIENT_CFG_NUM("Radius: ", kReal, Radius, 0, 0, xrv_field::real("Radius")),
    PC_CLIENT_CFG_NUM("lLng: ", kReal, lLng, 0, 0, xrv_field::real("lLng")),
    PC_CLIENT_CFG_NUM("lLat: ", kReal, lLat, 0, 0, xrv_field::real("lLat")),
    PC_CLIENT_CFG_NUM("rLng: ", kReal, rLng, 0, 0, xrv_field::real("rLng")),
    PC_CLIENT_CFG_NUM("rLat: ", kReal, rLat, 0, 0, xrv_field::real("rLat")),
    PC_CLIENT_CFG_NUM("tmin: ", kInt, tmin, 5, 5, cfg_rule::seconds("tmin")),
    PC_CLIENT_CFG_NUM("tmax: ", kInt, tmax, 14400, 14400, cfg_rule::seconds("tmax")),
    PC_CLIENT_CFG_TEXT("Version: ", kText, Version, "0", "0",
                       xrv_field::text("Version", sizeof(mpcclient_nv::Version) - 1)),
    PC_CLIENT_CFG_TEXT("Token: ", kSecret, Token, XRV_ULVEX_DQN_DEFAULT_TOKEN, XRV_ULVEX_DQN_DEFAULT_TOKEN,
                       xrv_field::text("Token", sizeof(mpcclient_nv::Token) - 1)),
    PC_CLIENT_CFG_TEXT("Url: ", kText, Url, XRV_ULVEX_DQN_DEFAULT_LOCATE_URL, XRV_ULVEX_DQN_DEFAULT_LOCATE_URL,
                       xrv_field::url("Url", kCfgLocationUrlMax, 0, false)),
    PC_CLIENT_CFG_NUM("Islog: ", kInt, Islog, 0, 0, xrv_field::number("Islog", 0, INT32_MAX)),
    PC_CLIENT_CFG_NUM("LogRpt: ", kInt, LogRpt, 1440, 1440, cfg_rule::minutes_or_zero("LogRpt")),
    PC_CLIENT_CFG_NUM("OffLog: ", kInt, OffLog, 60, 60, cfg_rule::minutes_or_zero("OffLog")),
    PC_CLIENT_CFG_NUM("LogNum: ", kInt, LogNum, 60, 60, xrv_field::number("LogNum", 1, kCfgLogLinesMax, " lines")),
    PC_CLIENT_CFG_TEXT("LogUrl: ", kText, LogUrl, nullptr, XRV_ULVEX_DQN_DEFAULT_LOG_URL,
                       xrv_field::url("LogUrl", sizeof(mpcclient_nv::LogUrl) - 1, 0, false)),
    PC_CLIENT_CFG_TEXT("Company: ", kText, Company, nullptr, XRV_ULVEX_DQN_DEFAULT_COMPANY,
                       xrv_field::text("Company", kCfgLogCompanyMax)),
    PC_CLIENT_CFG_NUM("Mbbcfg1: ", kInt, Mbbcfg1, 15, 15, cfg_rule::short_minutes("Mbbcfg1")),
    PC_CLIENT_CFG_NUM("Mbbcfg2: ", kInt, Mbbcfg2, 2, 2, cfg_rule::short_minutes("Mbbcfg2")),
    PC_CLIENT_CFG_NUM("Mbbcfg3: ", kInt, Mbbcfg3, 2, 2, cfg_rule::short_minutes("Mbbcfg3")),
    PC_CLIENT_CFG_NUM("Apmcfg1: ", kInt, Apmcfg1, 1440, 1440, cfg_rule::minutes_or_zero("Apmcfg1")),
    PC_CLIENT_CFG_NUM("Apmcfg2: ", kInt, Apmcfg2, 10, 10, cfg_rule::minutes_or_zero("Apmcfg2")),
    PC_CLIENT_CFG_NUM("Eccfg :", kInt, Eccfg, 5, 5, cfg_rule::minutes_or_zero("Eccfg")),
    PC_CLIENT_CFG_NUM("Sleep_online_period: ", kInt, Sleep_online_period, 30, 30,
                      cfg_rule::seconds("Sleep_online_period")),
    PC_CLIENT_CFG_NUM("Mqtt_clean_session: ", kFlag, Mqtt_clean_session, 1, 1,
                      xrv_field::number("Mqtt_clean_session", 0, 1)),
    PC_CLIENT_CFG_TEXT("Will_topic: ", kText, Will_topic, nullptr, nullptr, xrv_field::text("Will_topic", 100)),
    PC_CLIENT_CFG_TEXT("Will_payload: ", kText, Will_payload, nullptr, nullptr, xrv_field::text("Will_payload", 100)),
    PC_CLIENT_CFG_NUM("Will_qos: ", kInt, Will_qos, 0, 0, xrv_field::number("Will_qos", 0, 2)),
    PC_CLIENT_CFG_NUM("Will_retain: ", kFlag, Will_retain, 0, 0, xrv_field::number("Will_retain", 0, 1)),
    PC_CLIENT_CFG_TEXT("Pc_vendor: ", kText, Pc_vendor, "pebbled", "pebbled",
                       xrv_field::text("Pc_vendor", sizeof(mpcclient_nv::Pc_vendor) - 1)),
    PC_CLIENT_CFG_NUM("Rpt: ", kInt, Rpt, 0, 0, cfg_rule::any("Rpt")),
    PC_CLIENT_CFG_NUM("Nts: ", kInt, Nts, 0, 0, cfg_rule::any("Nts")),
    PC_CLIENT_CFG_NUM("agps1: ", kInt, agps1, 6, 6, cfg_rule::any("agps1")),
    PC_CLIENT_CFG_NUM("agps2: ", kInt, agps2, 0, 0, cfg_rule::any("agps2")),
    PC_CLIENT_CFG_NUM("agpscfg: ", kInt, agpscfg, 0, 0, cfg_rule::any("agpscfg")),
    PC_CLIENT_CFG_NUM("offline time:", kInt, offline_time, 86400, 86400, cfg_rule::seconds("offline_time")),
    PC_CLIENT_CFG_NUM("workTime: ", kInt, workTime, 30, 30, cfg_rule::seconds("workTime")),
};
constexpr size_t kCfgFieldCount = sizeof kCfgFields / sizeof kCfgFields[0];

#undef PC_CLIENT_CFG_NUM
#undef PC_CLIENT_CFG_TEXT

constexpr bool cfg_rules_fit() {
  for (const CfgField& f : kCfgFields) {
    if (!xrv_field::fits(f.field())) return false;
  }
  return true;
}
static_assert(cfg_rules_fit(), "every rule of NV 128 fits its field");

// The row of the field at offset; not a constant for a field the table lacks.
constexpr size_t cfg_row(size_t offset) {
  for (size_t i = 0; i < kCfgFieldCount; ++i) {
    if (kCfgFields[i].offset == offset) return i;
  }
  return xrv_field::field_not_in_table();
}
#define PC_CLIENT_CFG_ROW(member) XRV_FIELD_CONSTANT(pc_client::cfg_row(offsetof(mpcclient_nv, member)))

// The pairs of the record whose first is never above its second: the back-off
// starts at tmin and doubles up to tmax; with tmin above tmax every step would
// count as one at tmax (and lead to the recovery that follows it). The other
// pairs of the record are no least and largest of one thing (AcRpt and AcSleep
// are periods of two modes, the switch times three steps of their own).
inline constexpr xrv_field::Order kCfgOrders[] = {
    {PC_CLIENT_CFG_ROW(tmin), PC_CLIENT_CFG_ROW(tmax)},
};

// The table as the record writer holds NV 128 to it, row for row.
template <size_t... I>
constexpr std::array<xrv_field::Field, sizeof...(I)> cfg_table(std::index_sequence<I...>) {
  return {{kCfgFields[I].field()...}};
}
inline constexpr std::array<xrv_field::Field, kCfgFieldCount> kCfgTable =
    cfg_table(std::make_index_sequence<kCfgFieldCount>());
inline constexpr xrv_record::Group kCfgGroups[] = {
    {kCfgTable.data(), kCfgTable.size(), 0, 1, 0, nullptr, xrv_record::kNoKey, 1, 0, nullptr, 0, 0},
};

// The refusals of one write of the record, as its answer carries them: the
// fields refused, by the names the door gives them ("," between), and the
// device's words on each, as its log gives them ("; " between). A refusal that
// does not fit whole is left out, and the words end with "; ..." then.
struct CfgRefusals {
  char fields[128];
  char words[2048];

  CfgRefusals() { fields[0] = words[0] = '\0'; }
  bool any() const { return fields[0] != '\0' || words[0] != '\0'; }

  void add(const char* field, const char* text) {
    const size_t f = strlen(fields), w = strlen(words);
    const size_t need_f = (f ? 1 : 0) + (field ? strlen(field) : 0);
    const size_t need_w = (w ? 2 : 0) + strlen(text);
    if (f + need_f >= sizeof fields || w + need_w + 5 >= sizeof words) {
      if (!full_ && w + 5 < sizeof words) snprintf(words + w, sizeof words - w, "%s...", w ? "; " : "");
      full_ = true;
      return;
    }
    if (field && *field) snprintf(fields + f, sizeof fields - f, "%s%s", f ? "," : "", field);
    snprintf(words + w, sizeof words - w, "%s%s", w ? "; " : "", text);
  }

  // A value against its rule: true when it holds; a refusal is logged under
  // voice as xrv_field::accept_* log one ("set heart 70000 refused: ...") and
  // kept with the field named as label (else the rule's name).
  bool verdict(const xrv_field::Voice& voice, const xrv_field::Rule& rule, const xrv_field::Verdict& v,
               const char* label) {
    if (v.holds()) return true;
    char text[192];
    xrv_field::describe(rule, v, voice.style, text, sizeof text, label);
    XRV_LOGE(voice.tag, "%s%s", voice.prefix ? voice.prefix : "", text);
    add(label ? label : rule.name, text);
    return false;
  }
  bool number(const xrv_field::Voice& voice, const xrv_field::Rule& rule, int64_t value, const char* label = nullptr) {
    return verdict(voice, rule, xrv_field::check_number(rule, value), label);
  }
  bool real(const xrv_field::Voice& voice, const xrv_field::Rule& rule, double value, const char* label = nullptr) {
    return verdict(voice, rule, xrv_field::check_real(rule, value), label);
  }
  bool text(const xrv_field::Voice& voice, const xrv_field::Rule& rule, const char* value, size_t length,
            const char* label = nullptr) {
    return verdict(voice, rule, xrv_field::check_text(rule, value, length), label);
  }

  // The record's pairs as a write would leave it (kCfgOrders), each refusal
  // logged and kept as the setting style gives it ("tmin 70 refused: above tmax 60").
  bool orders(const xrv_field::Voice& voice, const mpcclient_nv& after) {
    bool ok = true;
    for (const xrv_field::Order& o : kCfgOrders) {
      const xrv_field::Field low = kCfgFields[o.low].field(), high = kCfgFields[o.high].field();
      const int64_t a = xrv_field::get_number(&after, low), b = xrv_field::get_number(&after, high);
      if (a <= b) continue;
      char text[160];
      snprintf(text, sizeof text, "%s %lld refused: above %s %lld", low.rule.name, static_cast<long long>(a),
               high.rule.name, static_cast<long long>(b));
      XRV_LOGE(voice.tag, "%s%s", voice.prefix ? voice.prefix : "", text);
      add(low.rule.name, text);
      ok = false;
    }
    return ok;
  }

  // The record as the writer refused it: the field it names and why.
  void record(const xrv_record::Refusal& why) {
    char text[sizeof why.reason + 32];
    snprintf(text, sizeof text, "stored record refused: %s", why.reason);
    add(why.field, text);
  }

 private:
  bool full_ = false;
};

}  // namespace pc_client

#endif  // PC_CLIENT_CFG_FIELDS_H
