// The host's commands for the daemon's client, bootstrap, eSIM, connection,
// logging and recovery managers: one table per command, read like the command's
// list of operations. Each row says which parameters an operation takes and where
// they go in the request; the common frame does the rest. The file-logging switch
// of AT+QXRVLLOG is kept in NV here and never reaches the daemon.
#include <cstdio>

#include "xrv_pal_at_frame.h"
#include "xrv_pal_at_requests.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"

namespace {

using xrv_at::fixed_at;
using xrv_at::kNoField;
using xrv_at::number_at;
using xrv_at::OpRow;
using xrv_at::ParamList;
using xrv_at::text_at;

// ---- AT+QXRVLSPC, the client (48-byte record) ----

constexpr uint16_t kSpcValue = 8;
// The vendor text starts at the same offset as kSpcValue, so a row may fill one or the other but
// not both.
constexpr uint16_t kSpcVendor = 8;
// The size includes the NUL. From offset 8 the field ends at byte 38, clear of kSpcValue2 at 40.
constexpr uint16_t kSpcVendorSize = 31;  // at most 30 characters
constexpr uint16_t kSpcValue2 = 40;
// The last number of the record: 44 plus 4 bytes makes the 48. Operation 5's set form puts its
// number here and not at offset 8, where the other one-number forms put theirs.
constexpr uint16_t kSpcMqttStatus = 44;

// The parsed list is left unnamed because the request function takes only the raw parameter text.
// A step gets neither its row's oper nor its field list, so the zeros in the rows that name a step
// are not passed on to it.
uint32_t spc_all_config(at_info* owner, const ParamList&, const char* params) {
  return xrv_ulvex_pc_client_query_all_cfg_params_req(&owner->cb, params);
}
// Unlike its two neighbours, this step hands on the parsed parameters as well as the raw text.
uint32_t spc_ac_info(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_pc_client_set_query_ac_info_req(&owner->cb, list.get(), params);
}
uint32_t spc_dpd_status(at_info* owner, const ParamList&, const char* params) {
  return xrv_ulvex_pc_client_query_dpd_status_req(&owner->cb, params);
}

// clang-format off
constexpr OpRow kSpcRows[] = {
    // op count oper fields                                              step             who
    {0, 0, 0, {kNoField, kNoField, kNoField}, spc_all_config, "xrv_ulvex_pc_client_query_all_cfg_params_req"},
    {1, 0, 0, {kNoField, kNoField, kNoField}, spc_ac_info, "xrv_ulvex_pc_client_set_query_ac_info_req"},
    {2, 1, 3, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_query_dc_info_req"},
    {2, 3, 4, {number_at(kSpcValue), number_at(kSpcValue2), kNoField}, nullptr, "xrv_ulvex_pc_client_set_dc_info_req"},
    {3, 1, 5, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_query_time_window_req"},
    {3, 3, 6, {number_at(kSpcValue), number_at(kSpcValue2), kNoField}, nullptr,
     "xrv_ulvex_pc_client_set_time_window_req"},
    {4, 1, 7, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_query_heartbeat_req"},
    {4, 2, 8, {number_at(kSpcValue, XRV_MQTT_KEEPALIVE_MAX_S), kNoField, kNoField}, nullptr,
     "xrv_ulvex_pc_client_set_heartbeat_req"},
    {5, 1, 9, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_query_mqtt_info_req"},
    {5, 2, 18, {number_at(kSpcMqttStatus), kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_set_mqtt_status_req"},
    {6, 1, 10, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_query_sleep_online_req"},
    {6, 2, 11, {number_at(kSpcValue), kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_set_sleep_online_req"},
    {7, 1, 12, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_query_pc_vendor_req"},
    {7, 2, 13, {text_at(kSpcVendor, kSpcVendorSize), kNoField, kNoField}, nullptr,
     "xrv_ulvex_pc_client_set_pc_vendor_req"},
    {8, 2, 14, {number_at(kSpcValue), kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_set_recovery_type_req"},
    {9, 2, 15, {number_at(kSpcValue), kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_set_offline_time_req"},
    {10, 2, 16, {number_at(kSpcValue), kNoField, kNoField}, nullptr, "xrv_ulvex_pc_client_set_work_time_req"},
    {11, 0, 0, {kNoField, kNoField, kNoField}, spc_dpd_status, "xrv_ulvex_pc_client_query_dpd_status_req"},
};
// clang-format on
static_assert(xrv_at::rows_fit(kSpcRows, XRV_AT_REQ_SIZE_SPC), "client fields lie inside the record");

// Operations 2 to 7 have two rows each, told apart by the parameter count, which includes the
// operation number itself. So "5" alone asks with oper 9, while "5,1" sends oper 18 with 1 at
// offset 44. The oper differs from the operation number in these rows, so a new row needs its oper
// chosen on its own. In the rows with a count of 0 a step function takes over.
const xrv_at::Family kSpc = {"AT+QXRVLSPC", XRV_AT_CMD_ID_SPC, XRV_AT_REQ_SIZE_SPC, kSpcRows,
                             sizeof kSpcRows / sizeof kSpcRows[0]};

// ---- AT+QXRVLBS, bootstrap (88-byte record) ----

constexpr uint16_t kBsValue = 8;
// The second parameter's place when a value comes first: 84 plus 4 bytes ends exactly at the
// record's 88. Operations 7 and 12 take the same kind of text as their first parameter, so there
// it goes to kBsValue instead.
constexpr uint16_t kBsMcc = 84;
constexpr uint16_t kBsMccSize = 4;    // at most 3 characters
// The longest text placed at kBsValue. It covers bytes 8 to 80, so it stops short of kBsMcc at 84
// and both can be sent in one request, as operation 9 does.
constexpr uint16_t kBsUrlSize = 73;   // at most 72
constexpr uint16_t kBsUserSize = 37;  // at most 36, user name and password
constexpr uint16_t kBsProtocolSize = 7;

// The rows of this step and of bs_retry_time have a count of 0 and no fields, so what the host
// sent reaches the request functions as the parsed list and the raw text.
uint32_t bs_force(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_bootstrap_force_bs_req(&owner->cb, list.get(), params);
}
uint32_t bs_retry_time(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_bootstrap_set_last_retry_time(&owner->cb, list.get(), params);
}

// clang-format off
constexpr OpRow kBsRows[] = {
    {5, 0, 5, {kNoField, kNoField, kNoField}, bs_force, "xrv_ulvex_bootstrap_force_bs_req"},
    {6, 2, 6, {text_at(kBsValue, kBsUrlSize), kNoField, kNoField}, nullptr, "xrv_ulvex_bootstrap_bs_url_req"},
    {7, 2, 7, {text_at(kBsValue, kBsMccSize), kNoField, kNoField}, nullptr, "xrv_ulvex_bootstrap_set_mcc_req"},
    {8, 3, 8, {number_at(kBsValue), text_at(kBsMcc, kBsMccSize), kNoField}, nullptr,
     "xrv_ulvex_bootstrap_cache_time_req"},
    {9, 3, 9, {text_at(kBsValue, kBsUrlSize), text_at(kBsMcc, kBsMccSize), kNoField}, nullptr,
     "xrv_ulvex_bootstrap_mqtt_url_req"},
    {10, 3, 10, {text_at(kBsValue, kBsUserSize), text_at(kBsMcc, kBsMccSize), kNoField}, nullptr,
     "xrv_ulvex_bootstrap_mqtt_username_req"},
    {11, 3, 11, {text_at(kBsValue, kBsUserSize), text_at(kBsMcc, kBsMccSize), kNoField}, nullptr,
     "xrv_ulvex_bootstrap_mqtt_password_req"},
    {12, 2, 12, {text_at(kBsValue, kBsMccSize), kNoField, kNoField}, nullptr, "xrv_ulvex_bootstrap_query_mcc_req"},
    {13, 0, 13, {kNoField, kNoField, kNoField}, bs_retry_time, "xrv_ulvex_bootstrap_set_last_retry_time"},
    {14, 3, 14, {text_at(kBsValue, kBsProtocolSize), text_at(kBsMcc, kBsMccSize), kNoField}, nullptr,
     "xrv_ulvex_bootstrap_set_protocal_req"},
};
// clang-format on
static_assert(xrv_at::rows_fit(kBsRows, XRV_AT_REQ_SIZE_BS), "bootstrap fields lie inside the record");

// Here the oper equals the operation number in each row, and operations below 5 have no row.
// Operation 8 puts a number at offset 8 where 9, 10, 11 and 14 put a text, so the oper alone tells
// the receiver how to read those bytes.
const xrv_at::Family kBs = {"AT+QXRVLBS", XRV_AT_CMD_ID_BS, XRV_AT_REQ_SIZE_BS, kBsRows,
                            sizeof kBsRows / sizeof kBsRows[0]};

// ---- AT+QXRVLESIM, the eSIM service (152-byte record) ----

constexpr uint16_t kEsimEid = 8;
// From offset 8 this field ends at byte 40, before kEsimValue at 44.
constexpr uint16_t kEsimEidSize = 33;  // at most 32 characters
// One offset serves the ICCID, code and token texts as well as the numbers of operations 7 and 9.
// Each row places one of them here, with the size limit that fits its kind.
constexpr uint16_t kEsimValue = 44;
constexpr uint16_t kEsimIccidSize = 21;  // at most 20
// The largest user of kEsimValue: bytes 44 to 144, which leaves kEsimMcc at 148 untouched.
constexpr uint16_t kEsimCodeSize = 101;  // at most 100
constexpr uint16_t kEsimTokenSize = 61;  // at most 60
// The last field of the record, 148 plus 4 bytes making 152. Operation 1 is the one that fills it.
constexpr uint16_t kEsimMcc = 148;
constexpr uint16_t kEsimMccSize = 4;
// The value lies outside what the host may set: "9,2" is above kEsimSwitchMax and is refused, so a
// 2 in the request can only come from "9" alone.
constexpr uint32_t kEsimAskCheckState = 2;  // op 9 alone: the periodic check's state
constexpr uint32_t kEsimSwitchMax = 1;

// clang-format off
constexpr OpRow kEsimRows[] = {
    {0, 1, 0, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_esim_manager_last_query_params_req"},
    {1, 4, 1, {text_at(kEsimEid, kEsimEidSize), text_at(kEsimValue, kEsimIccidSize), text_at(kEsimMcc, kEsimMccSize)},
     nullptr, "xrv_ulvex_esim_manager_start_state_query_req"},
    {2, 2, 2, {text_at(kEsimValue, kEsimCodeSize), kNoField, kNoField}, nullptr,
     "xrv_ulvex_esim_manager_start_download_req"},
    {3, 2, 3, {text_at(kEsimValue, kEsimIccidSize), kNoField, kNoField}, nullptr,
     "xrv_ulvex_esim_manager_switch_iccid_req"},
    {4, 2, 4, {text_at(kEsimValue, kEsimTokenSize), kNoField, kNoField}, nullptr,
     "xrv_ulvex_esim_manager_refresh_dyn_token_req"},
    {5, 2, 5, {text_at(kEsimValue, kEsimIccidSize), kNoField, kNoField}, nullptr,
     "xrv_ulvex_esim_manager_disable_iccid_req"},
    {6, 2, 6, {text_at(kEsimValue, kEsimIccidSize), kNoField, kNoField}, nullptr,
     "xrv_ulvex_esim_manager_delete_iccid_req"},
    {7, 2, 7, {number_at(kEsimValue), kNoField, kNoField}, nullptr, "xrv_ulvex_esim_manager_set_period_req"},
    {8, 1, 8, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_esim_manager_get_iccid_req"},
    {9, 1, 9, {fixed_at(kEsimValue, kEsimAskCheckState), kNoField, kNoField}, nullptr,
     "xrv_ulvex_esim_manager_ctrl_period_profile_check_status_req"},
    {9, 2, 9, {number_at(kEsimValue, kEsimSwitchMax), kNoField, kNoField}, nullptr,
     "xrv_ulvex_esim_manager_ctrl_period_profile_check_status_req"},
};
// clang-format on
static_assert(xrv_at::rows_fit(kEsimRows, XRV_AT_REQ_SIZE_ESIM), "eSIM fields lie inside the record");

// Both rows of operation 9 send oper 9, so the number at kEsimValue is what separates a question
// (2) from a switch (0 or 1). Operation 1 is the only one with three values, and it needs all of
// them: its count is 4 with the operation included.
const xrv_at::Family kEsim = {"AT+QXRVLESIM", XRV_AT_CMD_ID_ESIM, XRV_AT_REQ_SIZE_ESIM, kEsimRows,
                              sizeof kEsimRows / sizeof kEsimRows[0]};

// ---- AT+QXRVLCNT, the connection manager (116-byte record) ----

constexpr uint16_t kCntValue = 8;
// The text follows the 4-byte number at kCntValue, so the two can travel together. With its 100
// bytes it ends at byte 111 of the record's 116.
constexpr uint16_t kCntText = 12;
constexpr uint16_t kCntTextSize = 100;  // at most 99 characters

// clang-format off
constexpr OpRow kCntRows[] = {
    {0, 3, 0, {number_at(kCntValue), text_at(kCntText, kCntTextSize), kNoField}, nullptr,
     "xrv_ulvex_connect_manager_send_req"},
    {1, 1, 1, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_connect_manager_get_state_req"},
    {2, 1, 2, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_connect_manager_get_connect_info_req"},
    {3, 1, 3, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_connect_manager_get_retry_params_req"},
    {4, 1, 4, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_connect_manager_get_traffic_info_req"},
    {5, 2, 5, {number_at(kCntValue), kNoField, kNoField}, nullptr, "xrv_ulvex_connect_manager_utc_time_req"},
    {5, 3, 5, {number_at(kCntValue), text_at(kCntText, kCntTextSize), kNoField}, nullptr,
     "xrv_ulvex_connect_manager_utc_time_req"},
};
// clang-format on
static_assert(xrv_at::rows_fit(kCntRows, XRV_AT_REQ_SIZE_CNT), "connection fields lie inside the record");

// Operation 5 has two rows with the same oper because its text is optional: "5,100" fills offset 8
// alone, and a third parameter also fills offset 12. A count of 1 or 4 matches neither row.
const xrv_at::Family kCnt = {"AT+QXRVLCNT", XRV_AT_CMD_ID_CNT, XRV_AT_REQ_SIZE_CNT, kCntRows,
                             sizeof kCntRows / sizeof kCntRows[0]};

// ---- AT+QXRVLLOG, logging (12-byte record) ----

constexpr uint32_t kFileLoggingNv = 241;
// This limit keeps the later cast to uint8_t from losing bits.
constexpr uint32_t kFileLoggingMax = 0xFF;  // one byte in NV

// AT+QXRVLLOG=4[,switch]: the switch that the log facility reads when it starts.
// The running facility keeps its state; the daemon is not told.
uint32_t log_file_logging(at_info*, const ParamList& list, const char*) {
  // The name is used in the log lines only; no request of this name is sent.
  const char* who = "xrv_ulvex_logging_manager_file_logging_req";
  // Held until the function returns, so the read and the write below happen under one lock. The
  // query form takes it too.
  XrvNvmUpdateGuard lock(kFileLoggingNv);
  uint8_t on = 0;
  // The read comes before the form is known, so a failed read ends the set form as well, and
  // nothing is written then.
  if (xrv_pal_nvm_read(kFileLoggingNv, &on, 1) != 0) {
    XRV_LOGE(XRV_AT_TAG, "%s: file logging NV read failed", who);
    return XRV_AT_NOT_ANSWERED;
  }
  // The count includes the operation number, so 1 means "4" alone: a query.
  if (list.count() == 1) {
    // The fixed text is 26 characters and a byte prints as at most 3 digits, so with the NUL the
    // answer needs 30 of the 48 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "+QXRVLLOG: \nfile logging: %u", static_cast<unsigned>(on));
    xrv_at::answer_info(text);
    return XRV_AT_ANSWERED;
  }
  // The row's count is 0, so the limit on extra parameters is kept here: "4,1,1" is refused before
  // anything is stored.
  if (list.count() != 2) {
    XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", who);
    return XRV_AT_NOT_ANSWERED;
  }
  uint32_t value = 0;
  // The switch is one byte: 256 would be stored as off.
  if (!list.number(1, &value) || value > kFileLoggingMax) {
    // The offset 0 is only a filler: no request is built here, and the field serves to describe
    // the expected number and its maximum in the log.
    xrv_at::log_param_refused(who, list.get(), 1, number_at(0, kFileLoggingMax));
    return XRV_AT_NOT_ANSWERED;
  }
  // The byte that held the old value now carries the new one to the writer.
  on = static_cast<uint8_t>(value);
  // A refusal by the record writer and a failed write end alike here, with one log line and no OK.
  if (!xrv_record::stored(xrv_record::write(xrv_nv_records::kFileLogging, &on, 1))) {
    XRV_LOGE(XRV_AT_TAG, "%s: file logging NV write failed", who);
    return XRV_AT_NOT_ANSWERED;
  }
  // The OK is sent only once the value is stored, and since nothing is forwarded it is the whole
  // answer.
  xrv_at::answer_ok();
  return XRV_AT_ANSWERED;
}

// The record has room for just this number: 8 plus 4 bytes is 12.
constexpr uint16_t kLogValue = 8;

// clang-format off
constexpr OpRow kLogRows[] = {
    {0, 1, 0, {kNoField, kNoField, kNoField}, nullptr, "xrv_ulvex_logging_manager_query_log_number_req"},
    {1, 2, 1, {number_at(kLogValue), kNoField, kNoField}, nullptr, "xrv_ulvex_logging_manager_set_log_number_req"},
    {2, 2, 2, {number_at(kLogValue), kNoField, kNoField}, nullptr, "xrv_ulvex_logging_manager_set_log_mode_req"},
    {3, 2, 3, {number_at(kLogValue), kNoField, kNoField}, nullptr, "xrv_ulvex_logging_manager_set_log_count_req"},
    {4, 0, 0, {kNoField, kNoField, kNoField}, log_file_logging, "xrv_ulvex_logging_manager_file_logging_req"},
};
// clang-format on
static_assert(xrv_at::rows_fit(kLogRows, XRV_AT_REQ_SIZE_LOG), "logging fields lie inside the record");

// Operation 4 is the exception among these rows: its step answers here, so the oper 0 in its row
// is not a second use of operation 0's request.
const xrv_at::Family kLog = {"AT+QXRVLLOG", XRV_AT_CMD_ID_LOG, XRV_AT_REQ_SIZE_LOG, kLogRows,
                             sizeof kLogRows / sizeof kLogRows[0]};

// ---- AT+QXRVLRECO, recovery (20-byte record) ----

constexpr uint16_t kRecoValue1 = 8;
constexpr uint16_t kRecoValue2 = 12;
constexpr uint16_t kRecoValue3 = 16;

// clang-format off
constexpr OpRow kRecoRows[] = {
    {0, 3, 0, {number_at(kRecoValue1), number_at(kRecoValue2), kNoField}, nullptr,
     "xrv_ulvex_recovery_manager_trigger_recovery_event_req"},
    {1, 3, 1, {number_at(kRecoValue1), number_at(kRecoValue2), kNoField}, nullptr,
     "xrv_ulvex_recovery_manager_set_cfg_params_req"},
    {1, 4, 1, {number_at(kRecoValue1), number_at(kRecoValue2), number_at(kRecoValue3)}, nullptr,
     "xrv_ulvex_recovery_manager_set_cfg_params_req"},
};
// clang-format on
static_assert(xrv_at::rows_fit(kRecoRows, XRV_AT_REQ_SIZE_RECO), "recovery fields lie inside the record");

// Operation 1 takes two or three numbers under the same oper, while operation 0 takes exactly two.
// With "1,5,6,7" the request holds 5 at offset 8, 6 at 12 and 7 at 16; "1,5,6" leaves offset 16
// unfilled.
const xrv_at::Family kReco = {"AT+QXRVLRECO", XRV_AT_CMD_ID_RECO, XRV_AT_REQ_SIZE_RECO, kRecoRows,
                              sizeof kRecoRows / sizeof kRecoRows[0]};

}  // namespace

extern "C" {

uint32_t quorvel_HandleCmd_QXRVLSPC_set(at_info* owner, const char* params) {
  return xrv_at::run_daemon_command(kSpc, owner, params);
}

// For example, operation 8 with 60 and the text 310 becomes oper 8 with 60 at offset 8 and the
// text at offset 84.
uint32_t quorvel_HandleCmd_QXRVLBS_set(at_info* owner, const char* params) {
  return xrv_at::run_daemon_command(kBs, owner, params);
}

// The read form has no parameters to match against kBsRows, so it builds its request by hand, and
// must do the owner and gate checks itself before using owner->cb.
uint32_t quorvel_HandleCmd_QXRVLBS_read(at_info* owner) {
  if (!owner) return XRV_AT_NOT_ANSWERED;
  // A closed gate returns XRV_AT_ANSWERED, the value used where the host already has its answer,
  // unlike the null owner above.
  if (!xrv_at::diag_gate_open("AT+QXRVLBS")) return XRV_AT_ANSWERED;
  xrv_at::WipedRequest r;
  r.req.head.at_cmd_id = XRV_AT_CMD_ID_BS;
  r.req.head.oper = XRV_AT_REQ_OPER_ALL;
  // The size is the one kBs uses, so the read and set forms send records of equal length.
  return xrv_pal_at_forward(&owner->cb, &r.req, XRV_AT_REQ_SIZE_BS);
}

uint32_t quorvel_HandleCmd_QXRVLESIM_set(at_info* owner, const char* params) {
  return xrv_at::run_daemon_command(kEsim, owner, params);
}

uint32_t quorvel_HandleCmd_QXRVLCNT_set(at_info* owner, const char* params) {
  return xrv_at::run_daemon_command(kCnt, owner, params);
}

// Operations 0 to 3 become requests to the daemon; "4" and "4,1" end in log_file_logging.
uint32_t quorvel_HandleCmd_QXRVLLOG_set(at_info* owner, const char* params) {
  return xrv_at::run_daemon_command(kLog, owner, params);
}

uint32_t quorvel_HandleCmd_QXRVLRECO_set(at_info* owner, const char* params) {
  return xrv_at::run_daemon_command(kReco, owner, params);
}

}  // extern "C"
