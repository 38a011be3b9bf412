// The client's host operations: AT+QXRVLSPC, AT+QXRVLSER and AT+QXRVLDIAG.
#include "pc_client_at.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_fault_flags.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "xrv_ulvex_at_answer.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_sysctl.h"
#include "xrv_ulvex_nv_record.h"
#include "xrv_ulvex_text.h"

namespace {

// Text built into a fixed area, cut where it is full.
class Text {
 public:
  Text(char* out, size_t size) : out_(out), size_(size) {
    if (size_ > 0) out_[0] = '\0';
  }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (used_ + 1 >= size_) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(out_ + used_, size_ - used_, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    used_ += static_cast<size_t>(n) < size_ - used_ ? static_cast<size_t>(n) : size_ - used_ - 1;
  }
  size_t length() const { return used_; }

 private:
  char* out_;
  size_t size_;
  size_t used_ = 0;
};

// A text field of a stored record, never read past its end.
#define FIELD(f) static_cast<int>(strnlen((f), sizeof(f))), (f)

const char* mask(const char* field, size_t size) { return strnlen(field, size) > 0 ? "******" : ""; }

// ---- queries and sets of the cloud configuration ----

using Format = void (*)(const mpcclient_nv& c, Text& t);

// What one set operation changes: up to two numbers of the request (value, then
// value2), each into its row of NV 128, or the vendor text into its row. Rows are
// named by field, so an operation on a field NV 128's table lacks does not build.
using SetOp = pc_client::SpcSet;

// How the host's sets log a refusal: "set <field> <value> refused: <why>".
constexpr xrv_field::Voice kSetVoice = {PC_CLIENT_TAG, "set ", xrv_field::Style::kSetting};

const pc_client::CfgField& row_of(size_t row) { return pc_client::kCfgFields[row]; }

int32_t query(const at_req_cmd* request, Format format) {
  pc_client::CfgRead why;
  const pc_client::CfgCopy cfg = pc_client::cfg_read(&why);
  if (!cfg) {
    XRV_LOGE(PC_CLIENT_TAG, "failed for malloc failed");
    xrv_ulvex_at_cmd_exception_response(request);
    return why == pc_client::CfgRead::kNoMemory ? XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY : XRV_ULVEX_PC_CLIENT_ERR_NV;
  }
  char text[XRV_ULVEX_SPC_ANSWER_MAX];
  Text t(text, sizeof text);
  format(*cfg, t);
  xrv_ulvex_at_cmd_success_response(request, text);
  return 0;
}

uint32_t number_of(const at_req_cmd& r, size_t i) { return i == 0 ? r.spc.value : r.spc.value2; }

// The host's values are held to NV 128's rules, the ones the platform's
// configuration messages are held to: a number that would stop the service it
// drives (a period of 0, a negative time stored from a large unsigned one) or a
// text that would be cut is refused, each logged with its field and limit and
// kept for the answer.
bool accepted(const SetOp& op, const at_req_cmd& r, pc_client::CfgRefusals& refusals) {
  bool ok = true;
  for (size_t i = 0; i < op.count; ++i) {
    if (!refusals.number(kSetVoice, row_of(op.rows[i]).rule, number_of(r, i))) ok = false;
  }
  if (op.vendor && !refusals.text(kSetVoice, row_of(op.rows[0]).rule, r.spc.pc_vendor,
                                  strnlen(r.spc.pc_vendor, sizeof r.spc.pc_vendor))) {
    ok = false;
  }
  return ok;
}

void change(const SetOp& op, mpcclient_nv& c, const at_req_cmd& r) {
  for (size_t i = 0; i < op.count; ++i) xrv_field::put_number(&c, row_of(op.rows[i]).field(), number_of(r, i));
  if (op.vendor) {
    xrv_field::put_text(&c, row_of(op.rows[0]).field(), r.spc.pc_vendor,
                        strnlen(r.spc.pc_vendor, sizeof r.spc.pc_vendor));
  }
}

// A refused value leaves the record untouched, and the ERROR says which field
// and why; an accepted one is written through NV 128's door (one
// read-change-write under its update lock, so that a configuration message
// stored meanwhile by the platform connection is not lost, and never into a
// record the client's start has not checked or would replace).
int32_t set(const at_req_cmd* request, const at_req_cmd* copy, const SetOp& op) {
  pc_client::CfgRefusals refusals;
  if (!accepted(op, *copy, refusals)) {
    XRV_LOGE(PC_CLIENT_TAG, "host setting refused, nothing changed");
    xrv_ulvex_at_cmd_refusal_response(request, refusals.words);
    return XRV_ULVEX_SPC_REFUSED;
  }
  xrv_record::Refusal why;
  const xrv_record::Outcome o = xrv_record::update(
      pc_client::cfg_door(), "host setting",
      [&](mpcclient_nv& c) {
        mpcclient_nv after = c;
        change(op, after, *copy);
        if (!refusals.orders(kSetVoice, after)) return false;
        c = after;
        return true;
      },
      &why);
  if (o == xrv_record::Outcome::kRefused && !refusals.any()) {
    // The writer refused the record as the change would leave it: a field
    // stored before, which its table no longer takes.
    XRV_LOGE(PC_CLIENT_TAG, "dqn config record refused: %s", why.reason);
    refusals.record(why);
  }
  int32_t rc = 0;
  switch (o) {
    case xrv_record::Outcome::kStored:
      break;
    case xrv_record::Outcome::kNoMemory:
      rc = XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY;
      break;
    case xrv_record::Outcome::kReadFailed:
      rc = XRV_ULVEX_PC_CLIENT_ERR_NV;
      break;
    case xrv_record::Outcome::kWriteFailed:
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG,
                   "fatal error! write dqn NV failed");
      rc = XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
      break;
    default:
      rc = XRV_ULVEX_SPC_REFUSED;
      break;
  }
  if (rc == 0) {
    xrv_ulvex_at_cmd_success_response(request, nullptr);
  } else {
    xrv_ulvex_at_cmd_refusal_response(request, refusals.words);
  }
  return rc;
}

void fmt_ac(const mpcclient_nv& c, Text& t) { t.add("\nAcRpt: %d\nAcSleep: %d\n", c.AcRpt, c.AcSleep); }
void fmt_dc(const mpcclient_nv& c, Text& t) { t.add("\nDcRpt: %d\nDcSleep: %d\n", c.DcRpt, c.DcSleep); }
void fmt_time(const mpcclient_nv& c, Text& t) { t.add("\ntmin: %d\ntmax: %d\n", c.tmin, c.tmax); }
void fmt_heart(const mpcclient_nv& c, Text& t) { t.add("\nHeart: %d\n", c.Heart); }
void fmt_period(const mpcclient_nv& c, Text& t) { t.add("\nSleep_online_period: %d\n", c.Sleep_online_period); }
void fmt_vendor(const mpcclient_nv& c, Text& t) { t.add("\nPc_vendor: %.*s\n", FIELD(c.Pc_vendor)); }

// The whole record, one line per field in the order of the field table.
void fmt_dump(const mpcclient_nv& c, Text& t) {
  t.add("\n");
  size_t count = 0;
  const pc_client::CfgField* fields = pc_client::cfg_fields(&count);
  const char* base = reinterpret_cast<const char*>(&c);
  for (size_t i = 0; i < count; ++i) {
    const pc_client::CfgField& f = fields[i];
    const char* at = base + f.offset;
    switch (f.kind) {
      case pc_client::CfgKind::kInt: {
        int32_t v;
        std::memcpy(&v, at, sizeof v);
        t.add("%s%d\n", f.dump, v);
        break;
      }
      case pc_client::CfgKind::kFlag:
        t.add("%s%d\n", f.dump, static_cast<uint8_t>(*at));
        break;
      case pc_client::CfgKind::kReal: {
        double v;
        std::memcpy(&v, at, sizeof v);
        t.add("%s%f\n", f.dump, v);
        break;
      }
      case pc_client::CfgKind::kText:
        t.add("%s%.*s\n", f.dump, static_cast<int>(strnlen(at, f.size)), at);
        break;
      case pc_client::CfgKind::kSecret:
        t.add("%s%s\n", f.dump, mask(at, f.size));
        break;
    }
  }
}

constexpr SetOp kSets[] = {
    {2, {PC_CLIENT_CFG_ROW(AcRpt), PC_CLIENT_CFG_ROW(AcSleep)}, 2, false},
    {4, {PC_CLIENT_CFG_ROW(DcRpt), PC_CLIENT_CFG_ROW(DcSleep)}, 2, false},
    {6, {PC_CLIENT_CFG_ROW(tmin), PC_CLIENT_CFG_ROW(tmax)}, 2, false},
    {8, {PC_CLIENT_CFG_ROW(Heart), 0}, 1, false},
    {11, {PC_CLIENT_CFG_ROW(Sleep_online_period), 0}, 1, false},
    {13, {PC_CLIENT_CFG_ROW(Pc_vendor), 0}, 0, true},
    {15, {PC_CLIENT_CFG_ROW(offline_time), 0}, 1, false},
    {16, {PC_CLIENT_CFG_ROW(workTime), 0}, 1, false},
};

// ---- the operations ----

int32_t op_dump(const at_req_cmd* q, at_req_cmd*) { return query(q, fmt_dump); }
int32_t op_get_ac(const at_req_cmd* q, at_req_cmd*) { return query(q, fmt_ac); }
// Every set operation: its row of kSets.
int32_t op_set(const at_req_cmd* q, at_req_cmd* c) {
  for (const SetOp& op : kSets) {
    if (op.oper == c->head.oper) return set(q, c, op);
  }
  xrv_ulvex_at_cmd_exception_response(q);
  return -1;
}
int32_t op_get_dc(const at_req_cmd* q, at_req_cmd*) { return query(q, fmt_dc); }
int32_t op_get_time(const at_req_cmd* q, at_req_cmd*) { return query(q, fmt_time); }
int32_t op_get_heart(const at_req_cmd* q, at_req_cmd*) { return query(q, fmt_heart); }
int32_t op_get_period(const at_req_cmd* q, at_req_cmd*) { return query(q, fmt_period); }
int32_t op_get_vendor(const at_req_cmd* q, at_req_cmd*) { return query(q, fmt_vendor); }

int32_t op_mqtt_cfg(const at_req_cmd* q, at_req_cmd*) {
  // A snapshot of the MQTT client's copy of its connect record, taken without a
  // lock; every text is read within its field.
  const conparam& cp = *xrv_ulvex_mqtts_get_connect_record();
  char state[17];
  xrv_ulvex_pc_client_get_mqtt_status(state);
  char text[XRV_ULVEX_SPC_ANSWER_MAX];
  Text t(text, sizeof text);
  t.add(
      "\ndqn host url: %.*s\ndqn port: %d\nmqtt usrname: %.*s\nmqtt password: %s\nmqtt clean session: %d\n"
      "will topic: %.*s\nmqtt status: %s\nssl enable: %d\n",
      FIELD(cp.host), static_cast<int>(cp.port), FIELD(cp.username), mask(cp.password, sizeof cp.password),
      cp.clean_session, FIELD(cp.will_topic), state, cp.tls);
  xrv_ulvex_at_cmd_success_response(q, text);
  return 0;
}

// Sets one of the five recovery test flags; types above 4 are refused.
int32_t op_recovery_test(const at_req_cmd* q, at_req_cmd* c) {
  uint32_t value = c->spc.value;
  XRV_LOGI(PC_CLIENT_TAG, "set recovery type: %d", static_cast<int>(value));
  if (xrv_ulvex_pc_client_recovery_test_flag_set(value) != 0) {
    XRV_LOGI(PC_CLIENT_TAG, " Not support this operation");
    xrv_ulvex_at_cmd_exception_response(q);
    return -1;
  }
  xrv_ulvex_at_cmd_success_response(q, nullptr);
  return 0;
}

int32_t op_dpd_status(const at_req_cmd* q, at_req_cmd*) {
  poc_mode_nv poc;
  std::memset(&poc, 0, sizeof poc);
  if (xrv_ulvex_pc_client_poc_nvm_read(&poc) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,read POC nvm fail");
    xrv_ulvex_at_cmd_exception_response(q);
    return -1;
  }
  char name[22];
  xrv_ulvex_pc_client_get_dpd_status(poc.activate_status, poc.error_code, name);
  char text[64];
  std::snprintf(text, sizeof text, "+QXRVLSPC: \ndpd_status: %s\n", name);
  xrv_ulvex_at_cmd_success_response(q, text);
  return 0;
}

int32_t op_mqtt_status_test(const at_req_cmd* q, at_req_cmd* c) {
  uint32_t status = c->spc.mqtt_status;
  if (status > MQTT_DISCONNECT) {
    XRV_LOGD(PC_CLIENT_TAG, "invaild status");
    xrv_ulvex_at_cmd_exception_response(q);
    return 7;
  }
  xrv_ulvex_mqtts_client_set_test_status(status);
  xrv_ulvex_at_cmd_success_response(q, nullptr);
  return 0;
}

using Operation = int32_t (*)(const at_req_cmd* request, at_req_cmd* copy);

// AT+QXRVLSPC operations by oper.
const Operation kOperations[XRV_ULVEX_SPC_OPER_COUNT] = {
    op_dump,              // 0  xrv_ulvex_pc_client_dqn_get_config_info
    op_get_ac,            // 1  xrv_ulvex_pc_client_dqn_get_ac_info
    op_set,               // 2  xrv_ulvex_pc_client_dqn_set_ac_info
    op_get_dc,            // 3  xrv_ulvex_pc_client_dqn_get_dc_info
    op_set,               // 4  xrv_ulvex_pc_client_dqn_set_dc_info
    op_get_time,          // 5  xrv_ulvex_pc_client_dqn_get_time_info
    op_set,               // 6  xrv_ulvex_pc_client_dqn_set_time_info
    op_get_heart,         // 7  xrv_ulvex_pc_client_dqn_get_heart_info
    op_set,               // 8  xrv_ulvex_pc_client_dqn_set_heart_info
    op_mqtt_cfg,          // 9  xrv_ulvex_pc_client_dqn_get_mqtt_cfg_info
    op_get_period,        // 10 xrv_ulvex_pc_client_dqn_get_period_info
    op_set,               // 11 xrv_ulvex_pc_client_dqn_set_period_info
    op_get_vendor,        // 12 xrv_ulvex_pc_client_dqn_get_pc_vendor_info
    op_set,               // 13 xrv_ulvex_pc_client_dqn_set_pc_vendor_info
    op_recovery_test,     // 14 xrv_ulvex_pc_client_dqn_set_recovery_type_test
    op_set,               // 15 xrv_ulvex_pc_client_dqn_set_ondemand_offline_time_info
    op_set,               // 16 xrv_ulvex_pc_client_dqn_set_worktime_info
    op_dpd_status,        // 17 xrv_ulvex_pc_client_dqn_get_dpd_status
    op_mqtt_status_test,  // 18 xrv_ulvex_pc_client_dqn_set_mqtt_status_test
};

}  // namespace

const pc_client::SpcSet* pc_client::spc_sets(size_t* count) {
  *count = sizeof kSets / sizeof kSets[0];
  return kSets;
}

extern "C" int32_t xrv_ulvex_pc_client_at_handle(const at_req_cmd* request, at_req_cmd* copy) {
  if (!request || !copy) {
    XRV_LOGE(PC_CLIENT_TAG, "invalid at request");
    xrv_ulvex_at_cmd_exception_response(request);
    return 7;
  }
  uint32_t oper = copy->head.oper;
  if (oper >= XRV_ULVEX_SPC_OPER_COUNT) {
    XRV_LOGE(PC_CLIENT_TAG, "%s %d oper code invalid", __func__, __LINE__);
    xrv_ulvex_at_cmd_exception_response(request);
    return -1;
  }
  return kOperations[oper](request, copy);
}

extern "C" uint32_t xrv_ulvex_pc_client_dqn_config_dump(const mpcclient_nv* cfg, char* out, uint32_t size) {
  if (!cfg || !out || size == 0) return 0;
  Text t(out, size);
  fmt_dump(*cfg, t);
  return static_cast<uint32_t>(t.length());
}

extern "C" void xrv_ulvex_pc_client_get_dpd_status(uint8_t activate_status, uint8_t error_code, char* out) {
  if (!out) return;
  const char* name;
  switch (activate_status) {
    case XRV_ULVEX_POC_DEACTIVATED:
      name = "DPD_DEACTIVATED";
      break;
    case XRV_ULVEX_POC_ACTIVATING:
      name = error_code ? "DPD_ACTIVATE_FAILED" : "DPD_ACTIVATING";
      break;
    case XRV_ULVEX_POC_ACTIVATED:
      name = "DPD_ACTIVATED";
      break;
    case XRV_ULVEX_POC_DEACTIVATING:
      name = error_code ? "DPD_DEACTIVATE_FAILED" : "DPD_DEACTIVATING";
      break;
    default:
      name = "NULL";
      break;
  }
  std::snprintf(out, 22, "%s", name);
}

extern "C" const char* xrv_ulvex_pc_client_mqtt_status_name(uint32_t state) {
  static const char* const kNames[] = {"MQTT_IDLE",      "MQTT_CONNECTTED",  "MQTT_CONNECTTING", "MQTT_PUBLISH",
                                       "MQTT_SUBSCRIBE", "MQTT_UNSUBSCRIBE", "MQTT_DISCONNECT"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "MQTT_NULL";
}

extern "C" void xrv_ulvex_pc_client_get_mqtt_status(char* out) {
  if (!out) return;
  std::snprintf(out, 17, "%s", xrv_ulvex_pc_client_mqtt_status_name(xrv_ulvex_mqtts_get_state()));
}

// ---- service and diagnosis mode ----

extern "C" int32_t xrv_ulvex_pc_client_qxrvlser_handle(const at_req_cmd* request, at_req_cmd* copy) {
  if (!request || !copy) {
    xrv_ulvex_at_cmd_exception_response(request);
    return 7;
  }
  // Both records change together, each through its door; their update locks are
  // always taken in the order of their ids, whoever takes both.
  XrvNvmUpdateGuard poc_guard(XRV_ULVEX_POC_NV_ID);
  XrvNvmUpdateGuard mode_guard(XRV_ULVEX_MODE_CTRL_NV_ID);
  const uint32_t value = copy->ser.value;
  poc_mode_nv poc_as_read;
  std::memset(&poc_as_read, 0, sizeof poc_as_read);
  xrv_record::Outcome poc_outcome = xrv_record::Outcome::kRefused;
  const xrv_record::Outcome mode_outcome =
      xrv_record::update(pc_client::mode_control_door(), "service mode change", [&](mode_ctrl_nv& mode) {
        // The POC record is stored first; NV 129 follows only once it is.
        poc_outcome = xrv_record::update(pc_client::poc_door(), "service mode change", [&](poc_mode_nv& poc) {
          poc_as_read = poc;
          if (value == XRV_ULVEX_IOT_SERVICE_MODE) {
            XRV_LOGD(PC_CLIENT_TAG, "at set IOT service mode");
            std::memset(mode.enable, 1, sizeof mode.enable);
            poc.activate_status = XRV_ULVEX_POC_ACTIVATED;
            if (poc.usage_type == 0) poc.usage_type = 1;
            poc.error_code = 0;
          } else if (value == XRV_ULVEX_FACTORY_MODE || value == XRV_ULVEX_DEFAULT_MODE) {
            XRV_LOGD(PC_CLIENT_TAG, "receive default mode or factory mode");
            std::memset(mode.enable, 0, sizeof mode.enable);
            poc.activate_status = XRV_ULVEX_POC_DEACTIVATED;
            poc.usage_type = 0;
            poc.error_code = 0;
          }
          return true;
        });
        return xrv_record::stored(poc_outcome);
      });
  if (!xrv_record::stored(mode_outcome)) {
    if (mode_outcome == xrv_record::Outcome::kReadFailed) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "fatal error,read mode nvm fail");
    }
    if (poc_outcome == xrv_record::Outcome::kReadFailed) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "fatal error,read poc nvm fail");
    }
    if (poc_outcome == xrv_record::Outcome::kWriteFailed) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "fatal error,write poc nvm fail");
    }
    if (mode_outcome == xrv_record::Outcome::kWriteFailed) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG,
                   "fatal error,write mode nvm fail");
      // The two records must agree at the next start: NV 115 goes back to what it held.
      const xrv_record::Outcome back =
          xrv_record::update(pc_client::poc_door(), "service mode undo", [&](poc_mode_nv& p) {
            p = poc_as_read;
            return true;
          });
      if (!xrv_record::stored(back))
        XRV_LOGE(PC_CLIENT_TAG, "poc nvm could not be restored after the mode nvm write failed");
    }
    xrv_ulvex_at_cmd_exception_response(request);
    const bool refused = mode_outcome == xrv_record::Outcome::kOtherVersion ||
                         poc_outcome == xrv_record::Outcome::kOtherVersion;
    return refused ? XRV_ULVEX_SPC_REFUSED : XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  xrv_ulvex_at_cmd_success_response(request, nullptr);
  xrv_pal_rebootModule();
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_qxrvldiag_handle(const at_req_cmd* request) {
  XRV_LOGI(PC_CLIENT_TAG, "at set diagnosis mode");
  xrv_ulvex_at_cmd_success_response(request, nullptr);
  return 0;
}
