// Platform messaging: the platform's inbound messages, each handed on by its topic
// (configuration to pc_mqtts_controller_config.cpp, actions here), and the
// actions and their answers. Runs on the MQTT socket thread, except the answer
// to EC data, which the client thread sends.
#include <stdio.h>
#include <string.h>

#include "diagnostics_logging.h"
#include "pc_device_controller.h"
#include "pc_ec_controller.h"
#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_internal.h"
#include "xrv_ulvex_text.h"

using namespace pc_mqtts;

namespace {

// A decoded action: heap texts for the ids and the parameters, so that each is
// seen whole, as it came; the command id the action is carried out and
// answered with, once it is taken.
struct Action {
  mqtt_Command_item msg;
  char cid[XRV_ULVEX_DQN_CID_LEN];
  str_info_state cid_received{};
  str_info_state txid{};
  str_info_state param1{};
  str_info_state param2{};

  Action() {
    memset(&msg, 0, sizeof msg);
    memset(cid, 0, sizeof cid);
    xrv_pb_set_text_state(&msg.txid, &txid);
    xrv_pb_set_text_state(&msg.cid, &cid_received);
    xrv_pb_set_text_state(&msg.param1, &param1);
    xrv_pb_set_text_state(&msg.param2, &param2);
  }
  ~Action() {
    free_str_info_state(&cid_received);
    free_str_info_state(&txid);
    free_str_info_state(&param1);
    free_str_info_state(&param2);
  }
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;
};

const char* text_of(const str_info_state& s) { return s.present ? s.text : nullptr; }

// The value of a text that is a whole number in decimal digits and nothing else
// (no sign, blank or trailer), at most max; false otherwise.
bool whole_number(const char* text, int32_t max, int32_t* value) {
  if (!text || !*text) return false;
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > max) return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

// Type 0: data for the EC. A hand-over that cannot happen is answered at once.
int32_t act_trans(const Action& a, int32_t txid) {
  const char* p1 = text_of(a.param1);
  const char* p2 = text_of(a.param2);
  if (!p1 || !p2) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "trans data without %s", p1 ? "data" : "length");
    return XRV_ULVEX_DQN_ACT_BAD_REQUEST;
  }
  // "4xyz" is not a length of 4: only a whole number is one.
  int32_t declared = 0;
  if (!whole_number(p1, INT16_MAX, &declared)) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "trans data length %s is not a whole number up to %d", XrvLogText<40>(p1).c_str(),
             INT16_MAX);
    return XRV_ULVEX_DQN_ACT_BAD_REQUEST;
  }
  size_t actual = strlen(p2);
  // The declared length says how much of the data goes to the EC (length/2 bytes):
  // positive, even, within 16 bits and within the data; a shorter one is served.
  if (declared <= 0 || (declared % 2) != 0 || static_cast<size_t>(declared) > actual) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "trans data length %d does not match the data (%d)", declared,
             static_cast<int>(actual));
    return XRV_ULVEX_DQN_ACT_BAD_REQUEST;
  }
  if (xrv_ulvex_pc_client_receive_ec_data_process(p2, static_cast<int16_t>(declared), txid, a.cid) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "excute trans failed.");
    return XRV_ULVEX_DQN_ACT_FAILED;
  }
  return 0;  // the EC's answer is published later
}

// Type 6: one report now.
int32_t act_report(const Action& a) {
  const char* p1 = text_of(a.param1);
  uint8_t kind;
  if (p1 && strcmp(p1, "0") == 0) {
    kind = 0;
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "Report basic info.");
  } else if (p1 && strcmp(p1, "1") == 0) {
    kind = 1;
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "Report real-time info.");
  } else {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "wrong param!");
    return XRV_ULVEX_DQN_ACT_BAD_REQUEST;
  }
  size_t cid_len = strnlen(a.cid, sizeof a.cid);
  auto* cid = static_cast<char*>(xrv_pal_malloc(static_cast<uint32_t>(cid_len + 1)));
  auto* type = static_cast<uint8_t*>(xrv_pal_malloc(1));
  if (!cid || !type) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "malloc report param failed");
    xrv_pal_free(cid);
    xrv_pal_free(type);
    return XRV_ULVEX_DQN_ACT_FAILED;
  }
  memcpy(cid, a.cid, cid_len);
  cid[cid_len] = '\0';
  *type = kind;
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_SINGLE_REPORT_REQ, cid, type, nullptr) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "send pc client queue fail!");
    xrv_pal_free(cid);
    xrv_pal_free(type);
    return XRV_ULVEX_DQN_ACT_FAILED;
  }
  return XRV_ULVEX_DQN_ACT_DONE;
}

// Type 14: one positioning now; in sleep mode the connection stays up for the fix.
int32_t act_locate(const Action& a, const mpcclient_nv& cfg) {
  const char* p1 = text_of(a.param1);
  int32_t result = XRV_ULVEX_DQN_ACT_DONE;
  if (!p1) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "locate without mode");
    result = XRV_ULVEX_DQN_ACT_BAD_REQUEST;
  } else if (strcmp(p1, "0") == 0 || strcmp(p1, "1") == 0) {
    int32_t mode = p1[0] - '0';
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "%s", mode == 0 ? "open LBS location mode." : "open GNSS location mode.");
    if (locate_once(mode, a.cid) != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "%s", mode == 0 ? "excute LBS a location failed." : "excute GNSS a location failed.");
      result = XRV_ULVEX_DQN_ACT_FAILED;
    }
  } else {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "open a location failed for param: %s.", XrvLogText<40>(p1).c_str());
    result = XRV_ULVEX_DQN_ACT_NOT_SUPPORTED;
  }
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (cfg.Mode == XRV_ULVEX_DQN_MODE_SLEEP) {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "a locate req in sleep mode, need to restart timer");
    if (timer_running(info->kep_online_timer)) {
      if (timer_stop(info->kep_online_timer) != 0)
        XRV_LOGE(XRV_ULVEX_DQN_TAG, "stop short_con_kep_online_timer failed");
      int64_t seconds = static_cast<int64_t>(cfg.Sleep_online_period) + cfg.Gnss;
      if (timer_start_s(info->kep_online_timer, seconds) != 0) {
        XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start short_con_kep_online_timer failed");
      }
    } else {
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "short_con_kep_online_timer not running");
    }
  } else {
    XRV_LOGI(XRV_ULVEX_DQN_TAG, "a locate req in working mode, do nothing");
  }
  return result;
}

// Type 17: cloud settings back to their defaults and a fresh bootstrap. The
// defaults are stored first: a reset the device could not store changes
// nothing (the bootstrap cache, the switch times and the connection stay as
// they are) and is answered as failed.
int32_t act_reset() {
  if (xrv_ulvex_pc_client_reset_dqn_config_nvm() != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "reset dqn nv to default failed");
    return XRV_ULVEX_DQN_ACT_FAILED;
  }
  bool failed = false;
  if (links().bootstrap_force_bs() != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "reset bootstrap to default failed");
    failed = true;
  }
  if (xrv_ulvex_pc_client_dqn_reset_devmgr_timer() != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "reset devmgr time to default failed");
    failed = true;
  }
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  info->reset_need_bootstrap.store(1);
  if (timer_start_ms(info->kep_online_timer, xrv_ulvex_pc_client_dqn_get_delays().later_ms) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start short_con_kep_online_timer failed");
    failed = true;
  }
  return failed ? XRV_ULVEX_DQN_ACT_FAILED : XRV_ULVEX_DQN_ACT_DONE;
}

// Type 18: upload the log now, to the destination the parameters name (held to
// the logging configuration's rules for it; none: the logging service's default).
int32_t act_log_upload(const Action& a) {
  const xrv_field::Voice voice = {XRV_ULVEX_DQN_TAG, "action ", xrv_field::Style::kSetting};
  const xrv_field::Field& url_field = logging_fields::kTempUrl;
  const xrv_field::Field& company_field = logging_fields::kTempCompany;
  if ((a.param1.present && !xrv_field::accept_text(voice, url_field.rule, a.param1.text, a.param1.length)) ||
      (a.param2.present && !xrv_field::accept_text(voice, company_field.rule, a.param2.text, a.param2.length))) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "log upload url or company code refused");
    return XRV_ULVEX_DQN_ACT_BAD_REQUEST;
  }
  const char* p1 = text_of(a.param1);
  const char* p2 = text_of(a.param2);
  char url[sizeof(ulvex_logging_config::temp_URL)];
  char company[sizeof(ulvex_logging_config::temp_Company_code)];
  xrv_ulvex_copy_text(url, sizeof url, p1, url_field.rule.hi);
  xrv_ulvex_copy_text(company, sizeof company, p2, company_field.rule.hi);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "logging_url: %s", url);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "logging_company_code: %s", company);
  links().logging_set_temp_url_cpycode(url, company);
  if (links().logging_send_req(4, 0) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "send log upload req failed");
    return XRV_ULVEX_DQN_ACT_FAILED;
  }
  return XRV_ULVEX_DQN_ACT_DONE;
}

int32_t run_action(int32_t type, const Action& a, int32_t txid, const mpcclient_nv& cfg) {
  switch (type) {
    case XRV_ULVEX_DQN_ACT_CMD_TRANS:
      return act_trans(a, txid);
    case XRV_ULVEX_DQN_ACT_CMD_TRIGE_NOTIFY:
      return act_report(a);
    case XRV_ULVEX_DQN_ACT_CMD_WAKE_UP:
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "action wake up.");
      return XRV_ULVEX_DQN_ACT_NOT_SUPPORTED;
    case XRV_ULVEX_DQN_ACT_CMD_START_UP:
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "action start up.");
      return XRV_ULVEX_DQN_ACT_NOT_SUPPORTED;
    case XRV_ULVEX_DQN_ACT_CMD_UNLOCK:
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "action unlock.");
      return XRV_ULVEX_DQN_ACT_NOT_SUPPORTED;
    case XRV_ULVEX_DQN_ACT_CMD_LOCATE:
      return act_locate(a, cfg);
    case XRV_ULVEX_DQN_ACT_CMD_RESET:
      return act_reset();
    case XRV_ULVEX_DQN_ACT_CMD_LOG_UPLOAD:
      return act_log_upload(a);
    case XRV_ULVEX_DQN_ACT_CMD_NTS_QUERY:
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "nts query.");
      return XRV_ULVEX_DQN_ACT_DONE;
    case XRV_ULVEX_DQN_ACT_CMD_UPGRADE:
      XRV_LOGI(XRV_ULVEX_DQN_TAG, "action upgrade failed, we not support fota now");
      return XRV_ULVEX_DQN_ACT_NOT_SUPPORTED;
    default:
      return XRV_ULVEX_DQN_ACT_NOT_SUPPORTED;
  }
}

constexpr xrv_field::Rule kActionType = xrv_field::number("type", INT32_MIN, INT32_MAX);
constexpr xrv_field::Voice kActionVoice = {XRV_ULVEX_DQN_TAG, "action ", xrv_field::Style::kSetting};

void handle_action(const uint8_t* payload, uint32_t length, const mpcclient_nv& cfg) {
  Action a;
  xrv_pb_istream in = xrv_pb_istream_from_buffer(payload, length);
  const bool decoded = xrv_pb_decode(&in, &mqtt_Command_item_msg, &a.msg) == 0;
  // The command id the answer echoes: one the device cannot echo safely is
  // refused, and the answer carries none.
  const bool cid_taken = take_cid(a.cid_received, a.cid);
  if (!decoded) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "decode action failed");
    xrv_ulvex_pc_client_dqn_rep_act_result_process(XRV_ULVEX_DQN_ACT_UNDECODABLE, XRV_ULVEX_DQN_ACT_BAD_REQUEST, 0,
                                                   a.cid);
    return;
  }
  // The type as received, held to 32 bits before it is ever one: 2^32 + 22 is
  // no notice to the device manager.
  const bool type_taken = !a.msg.has_type || xrv_field::accept_number(kActionVoice, kActionType, a.msg.type);
  int32_t type = a.msg.has_type && type_taken ? static_cast<int32_t>(a.msg.type) : -1;
  int32_t txid = 0;
  const bool txid_taken = take_txid(a.txid, &txid);
  if (!txid_taken || !type_taken || !cid_taken) {
    // Carried out under another number, its answer could never be matched: the
    // action is refused and answered with the id as it came, where the device
    // can echo it.
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "action type %d refused, nothing carried out", type);
    char received[XRV_ULVEX_DQN_TXID_RECEIVED_LEN];
    if (txid_taken) {
      snprintf(received, sizeof received, "%d", txid);
    } else {
      txid_echo(a.txid, received);
    }
    rep_act_result(static_cast<uint32_t>(type), XRV_ULVEX_DQN_ACT_BAD_REQUEST, received, a.cid);
    return;
  }
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "action type: %d, txid: %d, cid: %s", type, txid, XrvLogText<96>(a.cid).c_str());
  int32_t result = run_action(type, a, txid, cfg);
  if (a.msg.has_cmd_continue && a.msg.cmd_continue == 0) {
    pc_client_info* info = xrv_ulvex_pc_client_get_info();
    if (timer_start_ms(info->notify_devmgr_timer, xrv_ulvex_pc_client_dqn_get_delays().later_ms) != 0) {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "fatal error!, start notify_devmgr_timer failed");
    }
  }
  // Type 0 handed to the EC is answered once the EC has answered.
  if (type == XRV_ULVEX_DQN_ACT_CMD_TRANS && result == 0) return;
  xrv_ulvex_pc_client_dqn_rep_act_result_process(static_cast<uint32_t>(type), result, txid, a.cid);
}

// What the device itself publishes under its prefix: the subscription
// "device/<id>/#" brings each of these back.
const char* const kOwnTopics[] = {
    "info", "report", "passthrough", "action/result", "config/set/result", "config/get/result"};

bool own_topic(const char* topic_text) {
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  for (const char* suffix : kOwnTopics) {
    topic(t, suffix);
    if (strcmp(topic_text, t) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" void xrv_ulvex_pc_client_dqn_message_callback(const char* topic_text, void* payload, uint32_t length) {
  // An empty payload may come without a buffer (a config/get carries none).
  if (!topic_text || (!payload && length != 0)) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "invalid topic or payload, return");
    return;
  }
  // The payload is never logged: a configuration message may carry a token.
  XRV_LOGD(XRV_ULVEX_DQN_TAG, "message topic: %s, length: %u", XrvLogText<128>(topic_text).c_str(), length);
  char set_topic[XRV_ULVEX_DQN_TOPIC_LEN];
  char get_topic[XRV_ULVEX_DQN_TOPIC_LEN];
  char act_topic[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(set_topic, "config/set");
  topic(get_topic, "config/get");
  topic(act_topic, "action");
  const auto* bytes = static_cast<const uint8_t*>(payload);
  if (strcmp(topic_text, set_topic) == 0) {
    xrv_ulvex_pc_client_dqn_config_set_process(bytes, length);
    return;
  }
  int32_t err = 0;
  CfgCopy cfg = cfg_read_logged(&err);
  if (!cfg) return;
  if (strcmp(topic_text, get_topic) == 0) {
    int32_t ret = xrv_ulvex_pc_client_dqn_config_get_process(0);
    if (ret != 0) XRV_LOGE(XRV_ULVEX_DQN_TAG, "config get process failed: %d", ret);
  } else if (strcmp(topic_text, act_topic) == 0) {
    handle_action(bytes, length, *cfg);
  } else if (own_topic(topic_text)) {
    XRV_LOGD(XRV_ULVEX_DQN_TAG, "own publication echoed, dropped: %s", XrvLogText<128>(topic_text).c_str());
  } else {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "unhandled topic: %s", XrvLogText<128>(topic_text).c_str());
  }
}

// The ids every message is answered with. A transaction id is taken only as a
// whole number; the command id, and a refused transaction id, go back as they
// came, which the device does only with text it can echo safely: no control
// character, no NUL and nothing that is not UTF-8 (their length is the
// answer's to keep: a longer id goes back cut to its field, at a character's end).
constexpr xrv_field::Rule kTxidRule = xrv_field::decimal("txid", 0, INT32_MAX);
constexpr xrv_field::Rule kTxidEcho = xrv_field::utf8(xrv_field::text("txid", INT32_MAX));
constexpr xrv_field::Rule kCidRule = xrv_field::utf8(xrv_field::text("cid", INT32_MAX));
constexpr xrv_field::Voice kTxidVoice = {XRV_ULVEX_DQN_TAG, "", xrv_field::Style::kSetting};
constexpr xrv_field::Voice kCidVoice = {XRV_ULVEX_DQN_TAG, "action ", xrv_field::Style::kSetting};

namespace {

// The first characters of an id that fit size - 1 bytes, never part of one.
void echo_cut(char* out, size_t size, const str_info_state& text) {
  size_t n = text.length < size - 1 ? text.length : size - 1;
  while (n > 0 && n < text.length && (static_cast<unsigned char>(text.text[n]) & 0xc0u) == 0x80u) --n;
  memcpy(out, text.text, n);
  out[n] = '\0';
}

}  // namespace

std::string pc_mqtts::txid_refusal(const str_info_state& text) {
  char why[160];
  xrv_field::describe(kTxidRule, xrv_field::check_text(kTxidRule, text.text, text.length), kTxidVoice.style, why,
                      sizeof why);
  return why;
}

void pc_mqtts::txid_echo(const str_info_state& text, char out[XRV_ULVEX_DQN_TXID_RECEIVED_LEN]) {
  if (!text.present || !text.text || !xrv_field::check_text(kTxidEcho, text.text, text.length).holds()) {
    // Nothing the device could send back as it came: answered as an id that
    // could not be read at all.
    snprintf(out, XRV_ULVEX_DQN_TXID_RECEIVED_LEN, "0");
    return;
  }
  echo_cut(out, XRV_ULVEX_DQN_TXID_RECEIVED_LEN, text);
}

bool pc_mqtts::take_cid(const str_info_state& text, char out[XRV_ULVEX_DQN_CID_LEN]) {
  memset(out, 0, XRV_ULVEX_DQN_CID_LEN);
  if (!text.present || !text.text) return true;
  if (!xrv_field::accept_text(kCidVoice, kCidRule, text.text, text.length)) return false;
  echo_cut(out, XRV_ULVEX_DQN_CID_LEN, text);
  return true;
}

bool pc_mqtts::take_txid(const str_info_state& text, int32_t* txid) {
  *txid = 0;
  // An absent id is answered 0; an empty one is no id at all, refused.
  if (!text.present) return true;
  const xrv_field::Verdict v = xrv_field::check_text(kTxidRule, text.text, text.length);
  if (!v.holds()) {
    // Logged as the rule gives it: the id's digits, never a text beyond them.
    xrv_field::accept_text(kTxidVoice, kTxidRule, text.text, text.length);
    return false;
  }
  *txid = static_cast<int32_t>(v.value);
  return true;
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_rep_act_result_process(uint32_t type, int32_t result, int32_t txid,
                                                                  const char* cid) {
  char txid_text[12];  // a whole i32 is echoed, sign included
  snprintf(txid_text, sizeof txid_text, "%d", txid);
  return rep_act_result(type, result, txid_text, cid);
}

int32_t pc_mqtts::rep_act_result(uint32_t type, int32_t result, const char* txid_received, const char* cid) {
  char txid_text[XRV_ULVEX_DQN_TXID_RECEIVED_LEN];
  xrv_ulvex_copy_text(txid_text, sizeof txid_text, txid_received ? txid_received : "0");
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "entering, txid: %s", XrvLogText<80>(txid_text).c_str());
  if (!cid) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "failed for invalid param");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "action/result");
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  char cid_text[XRV_ULVEX_DQN_CID_LEN];
  xrv_ulvex_copy_text(cid_text, sizeof cid_text, cid);

  mqtt_Command_CommandResult msg;
  memset(&msg, 0, sizeof msg);
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&msg.time, time_text);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "action_type is %d, act_result is :%d", static_cast<int32_t>(type), result);
  xrv_pb_set_text(&msg.txid, txid_text);
  msg.has_type = true;
  msg.type = static_cast<int32_t>(type);
  xrv_pb_set_text(&msg.cid, cid_text);
  msg.has_error = true;
  msg.error = result != XRV_ULVEX_DQN_ACT_DONE;
  msg.has_status = true;
  msg.status = result == XRV_ULVEX_DQN_ACT_DONE ? mqtt_Status_COMMAND_DONE : mqtt_Status_COMMAND_FAILED;

  char rx[16], tx[16];
  cntmgr_traffic_query traffic;
  memset(&traffic, 0, sizeof traffic);
  // The figures go with a traffic query carried out, not with a refused one.
  if (type == XRV_ULVEX_DQN_ACT_CMD_NTS_QUERY && result == XRV_ULVEX_DQN_ACT_DONE) {
    if (links().cntmgr_get_iot_traffic_req(&traffic) == 0) {
      traffic.start_time[sizeof traffic.start_time - 1] = '\0';
      traffic.end_time[sizeof traffic.end_time - 1] = '\0';
      snprintf(rx, sizeof rx, "%d", traffic.rx);
      snprintf(tx, sizeof tx, "%d", traffic.tx);
      const char* pairs[4][2] = {{"rx", rx}, {"tx", tx}, {"start", traffic.start_time}, {"end", traffic.end_time}};
      for (int i = 0; i < 4; ++i) {
        msg.params[i].key.funcs.encode = encode_string_from_cstr;
        msg.params[i].key.arg = const_cast<char*>(pairs[i][0]);
        msg.params[i].value.funcs.encode = encode_string_from_cstr;
        msg.params[i].value.arg = const_cast<char*>(pairs[i][1]);
      }
      msg.params_count = 4;
    } else {
      XRV_LOGE(XRV_ULVEX_DQN_TAG, "nts get iot traffic req failed");
    }
  }
  int32_t ret = xrv_ulvex_pc_client_dqn_publish(t, &mqtt_Command_CommandResult_msg, &msg);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "report protobuf command result: %d", ret);
  return ret;
}
