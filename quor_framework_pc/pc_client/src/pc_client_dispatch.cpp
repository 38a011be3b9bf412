// The client's message dispatch: one table over the ids 0-28. Each row names what
// its case needs and the case itself; the frame checks the parameters, runs the
// case, frees what the poster attached and looks at the client error record.
#include <string.h>

#include <cstring>

#include "pc_client.h"
#include "pc_client_callbacks.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "pc_client_fault_flags.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sysctl.h"
#include "xrv_pal_time.h"

#include <malloc.h>

namespace {

// The device manager's event that ends the IoT window a platform command kept open.
constexpr uint32_t kDevmgrAnyCard = 255;
constexpr uint32_t kEventWorkingModeSwitch = 7;
constexpr uint32_t kCauseWmDqnCmdEnd = 82;

// Single bits, so a row can ask for several parameters at once: P1 | P2 is 3, and params_present
// tests each bit on its own. A further parameter would need the value 8.
constexpr uint8_t P1 = 1, P2 = 2, P3 = 4;

// How a message's parameters are released.
enum FreeKind {
  kFreePlain,     // each present parameter freed
  kFreeWipe,      // param1 holds secrets: wiped, then freed
  kFreeTextCell,  // param1 is a pc_client_urc_cell: its text, then the cell
};

// One row per message id. The frame does everything but the work itself from these fields, so a
// handler neither checks its declared parameters for null nor frees them. A handler that reads a
// parameter its row doesn't list in needs has to check it itself.
struct MsgRow {
  const char* name;
  int type_log_level;     // level of the "msg type" line; -1: none
  const char* type_text;  // null: "msg type: <name>"
  uint8_t needs;          // parameters the case needs (P1, P2, P3)
  FreeKind free_kind;
  void (*handle)(pc_client_msg* msg, pc_client_info* info);
};

const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

// ---- connection, bootstrap and platform connection ----

void on_pdn_connect(pc_client_msg* msg, pc_client_info*) {
  if (xrv_ulvex_pc_client_cntmgr_establish_process(static_cast<const reg_info*>(msg->param1)) != 0)
    XRV_LOGE(PC_CLIENT_TAG, "establish PDN connection req error");
}

// The cloud connection is closed first and the data call released second. If the disconnect fails,
// the function returns early and the data call is left up.
void on_pdn_release(pc_client_msg*, pc_client_info*) {
  if (xrv_ulvex_pc_client_dqn_disconnect_process() != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "disconnect dqn connection req error");
    // Only marks the error as pending. The frame's check at the end of this same message reports
    // it to recovery and the critical log, and then clears the record.
    xrv_ulvex_pc_client_error_code_set(1, XRV_ULVEX_PC_CLIENT_ERR_GENERAL);
    return;
  }
  if (xrv_ulvex_pc_client_cntmgr_release_process() != 0) XRV_LOGE(PC_CLIENT_TAG, "release PDN connection req error");
}

void on_bootstrap(pc_client_msg*, pc_client_info*) {
  if (xrv_ulvex_pc_client_dqn_bootstrap_process() != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "bootstrap dqn req error");
    xrv_ulvex_pc_client_error_code_set(1, XRV_ULVEX_PC_CLIENT_ERR_GENERAL);
  }
  // The host's fault injection: one operating-system error after the request,
  // whatever the request's own result; the flag acts once.
  if (xrv_ulvex_pc_client_recovery_test_flag_take(3) == 1) {
    // Reached even when the bootstrap request above succeeded. The error record has room for one
    // error, so if the request failed too, the same code is written twice and still reported once.
    XRV_LOGE(PC_CLIENT_TAG, "recovery_erro->fail_for_pc_client_os_error:%d", 1);
    xrv_ulvex_pc_client_error_code_set(1, XRV_ULVEX_PC_CLIENT_ERR_GENERAL);
  }
}

void on_dqn_connect(pc_client_msg* msg, pc_client_info*) {
  if (xrv_ulvex_pc_client_dqn_bootstrap_answer_process(static_cast<xrv_in_use_server_info*>(msg->param1)) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "connect dqn req error");
  }
}

void on_dqn_disconnect(pc_client_msg*, pc_client_info* info) {
  // A wake-up still waiting for its connection is dropped before the disconnect starts, and it
  // stays dropped even if the disconnect then fails.
  info->sms_ctx.wakeup_flag.store(0);
  if (xrv_ulvex_pc_client_dqn_disconnect_process() != 0) XRV_LOGE(PC_CLIENT_TAG, "disconnect dqn req error");
}

void on_connect_result(pc_client_msg* msg, pc_client_info*) {
  // The result is read by value here because the frame frees param1 as soon as the handler
  // returns.
  xrv_ulvex_pc_client_dqn_connect_result_process(*static_cast<int32_t*>(msg->param1));
}

// ---- reports ----

void on_basic_info(pc_client_msg*, pc_client_info* info) {
  // Zeroed before the call and terminated after it, so the buffer is a valid string whatever the
  // platform call wrote, even if it wrote nothing. At most 21 characters are kept.
  char iccid[22];
  std::memset(iccid, 0, sizeof iccid);
  xrv_pal_get_iccid(iccid);
  iccid[sizeof iccid - 1] = '\0';
  // Skips the report only when one has succeeded before and the card is the same, so a SIM change
  // leads to a new report. The comparison may run to the 24 bytes of the stored field although the
  // local buffer has 22, because it stops at the terminator, which is at index 21 at the latest.
  if (info->basic_info_reported && std::strncmp(info->reported_iccid, iccid, sizeof info->reported_iccid) == 0) return;
  XRV_LOGD(PC_CLIENT_TAG, "[pc_client]: report basic info timer start, new iccid: %s", iccid);
  // Clearing the whole field first leaves its last two bytes zero, since the copy below fills only
  // 22 of the 24.
  std::memset(info->reported_iccid, 0, sizeof info->reported_iccid);
  std::memcpy(info->reported_iccid, iccid, sizeof iccid);
  if (xrv_ulvex_pc_client_dqn_rep_basic_info_process(nullptr) == 0) {
    info->basic_info_reported = 1;
  } else {
    XRV_LOGE(PC_CLIENT_TAG, " report modem info failed, need logging");
  }
}

void on_real_info(pc_client_msg*, pc_client_info* info) {
  const pc_client_links& l = links();
  // Stamped at the start, so the time is that of the attempt, whether or not the report below
  // succeeds.
  info->last_real_rep_time = xrv_pal_get_sys_time();
  XRV_LOGD(PC_CLIENT_TAG, "last report %u", static_cast<unsigned>(info->last_real_rep_time));
  int32_t period;
  int32_t mode;
  int charging;
  int battery;
  bool armed = false;
  // The EC link is asked outside the context lock: its own lock is never taken
  // while the context's is held.
  ecmgr_power_status status;
  // If the EC link gives no answer, the power status kept from an earlier report is left in place
  // and the choice of period below is made from that.
  const bool refreshed = l.ecmgr_power_status_get(&status) == 0;
  {
    // The next report is armed in the same hold that read its period: a period
    // the platform's configuration sets meanwhile (on the socket thread, under
    // this lock) then either comes before and is read here, or comes after and
    // re-arms the timer itself; it is never overwritten by the period read
    // before it. What the report says of it is logged after the hold.
    pc_client::InfoGuard hold;
    if (refreshed) info->ec_power_status = status;
    charging = info->ec_power_status.charging_sta;
    battery = info->ec_power_status.battery_sta;
    // Charging state 0 selects the battery period, and any other value the mains one. With DcRpt
    // 300 and AcRpt 60, state 0 arms the next report in 300 s and state 1 in 60 s.
    period = charging == 0 ? info->rpt_cfg.DcRpt : info->rpt_cfg.AcRpt;
    // Mode, period and power state are copied out under the lock so that the logging and the calls
    // after the hold work on one consistent set, even if another thread changes the context
    // meanwhile.
    mode = info->work_mode;
    if ((mode == XRV_ULVEX_DQN_MODE_WORKING || mode == XRV_ULVEX_DQN_MODE_ONDEMAND) && period > 0) {
      // The timer fires once per arming, so periodic reports go on only because each run arms the
      // next one. In modes other than these two nothing is armed here and the cycle ends with this
      // report.
      armed = xrv_ulvex_pc_client_timer_start_s(&info->real_rep_timer, period) == 0;
    }
  }
  XRV_LOGI(PC_CLIENT_TAG, "POWER: %d, BATTERY: %d", charging, battery);
  if (charging == 0) {
    XRV_LOGI(PC_CLIENT_TAG, "DC mode, use dcRpt: %d", period);
  } else {
    XRV_LOGI(PC_CLIENT_TAG, " AC mode, use acRpt: %d", period);
  }
  if (mode == XRV_ULVEX_DQN_MODE_WORKING || mode == XRV_ULVEX_DQN_MODE_ONDEMAND) {
    // A period that arms nothing: the timer's own refusal says so, and touches no timer.
    if (period <= 0) xrv_ulvex_pc_client_timer_start_s(&info->real_rep_timer, period);
    // Called after the hold has ended and with the same period the report timer was given,
    // including when that period is 0 or less.
    xrv_ulvex_pc_client_locate_trigger(period);
    if (!armed) XRV_LOGE(PC_CLIENT_TAG, "fatal error!, start report real info timer failed");
  }
  // Sent in every mode. The next report is already armed by now, so a failure here costs this one
  // report and doesn't stop the cycle.
  if (xrv_ulvex_pc_client_dqn_rep_real_info_process(nullptr) != 0)
    XRV_LOGE(PC_CLIENT_TAG, "fatal error!, report realtime info failed");
}

void on_ec_upload(pc_client_msg* msg, pc_client_info*) {
  // The poster passes the length as a 16-bit integer in its own heap block, so param2 must point
  // to an int16_t; a wider integer there would be read only in part.
  int16_t length = *static_cast<const int16_t*>(msg->param2);
  if (xrv_ulvex_pc_client_upload_ec_data_process(static_cast<const uint8_t*>(msg->param1), length) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "upload ec data fail");
  }
}

void on_single_report(pc_client_msg* msg, pc_client_info*) {
  if (xrv_ulvex_pc_client_dqn_single_report_process(static_cast<const char*>(msg->param1),
                                                    static_cast<const uint8_t*>(msg->param2)) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "single report error");
  }
}

void on_location_report(pc_client_msg* msg, pc_client_info*) {
  if (xrv_ulvex_pc_client_dqn_report_loacation_info_process(static_cast<const loc_info*>(msg->param1)) != 0)
    XRV_LOGE(PC_CLIENT_TAG, "report location info fail");
}

void on_action_result(pc_client_msg* msg, pc_client_info*) {
  // A first parameter other than 0 means nothing is reported, and the message ends here with its
  // parameters freed by the frame.
  if (*static_cast<const int32_t*>(msg->param1) != 0) return;
  const auto* ctx = static_cast<const ec_act_ctx*>(msg->param3);
  // The command id, at most 20 characters whatever the poster left after them.
  char cid[sizeof ctx->cid] = {0};
  // The copy is bounded to one less than the array, and the array starts zeroed, so cid is
  // terminated even when the poster filled every byte of its own field.
  std::memcpy(cid, ctx->cid, strnlen(ctx->cid, sizeof cid - 1));
  xrv_ulvex_pc_client_dqn_rep_act_result_process(0, *static_cast<const int32_t*>(msg->param2),
                                                 static_cast<int32_t>(ctx->txid), cid);
}

void on_ec_urc(pc_client_msg* msg, pc_client_info*) {
  auto* cell = static_cast<pc_client_urc_cell*>(msg->param1);
  // The row's P1 check covers only the cell itself. Its text pointer is a second allocation and
  // has to be checked here.
  if (!cell->text) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error!, invalid urc text is NULL");
    return;
  }
  links().at_send_urc(cell->text);
}

// ---- POC, DPD, recovery, device manager ----

void on_activate(pc_client_msg*, pc_client_info*) { xrv_ulvex_pc_client_devmgr_poc_activate_process(); }

void on_deactivate(pc_client_msg*, pc_client_info*) { xrv_ulvex_pc_client_devmgr_poc_deactivate_process(); }

// Serves messages 2 and 17. The stored download flag is reset first because the flow reads it back
// from storage and stops when it says the check is done. A failed reset is only logged, and the
// flow then decides on whatever value is still stored.
void on_profile_check(pc_client_msg*, pc_client_info*) {
  int32_t rc = xrv_ulvex_pc_client_download_flag_nvm_write(0);
  if (rc != 0) XRV_LOGE(PC_CLIENT_TAG, "clear download flag failed: %d", rc);
  xrv_ulvex_pc_client_profile_valid_check_flow();
}

// Unlike on_profile_check, this leaves the download flag alone, so a check already recorded as
// done is not repeated.
void on_check_flow(pc_client_msg*, pc_client_info*) { xrv_ulvex_pc_client_profile_valid_check_flow(); }

// The sync runs first and the POC record is read after it, so the decision below rests on the
// status stored at that point. The record is zeroed before the read so that no field is left
// undefined.
void on_profile_sync(pc_client_msg*, pc_client_info*) {
  xrv_ulvex_pc_client_esim_mgr_poc_sync_process();
  poc_mode_nv poc;
  std::memset(&poc, 0, sizeof poc);
  if (xrv_ulvex_pc_client_poc_nvm_read(&poc) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "[pc_client]: read poc nvm failed");
    return;
  }
  // The provisioning profile's stored data is cleaned only while the POC is deactivating or
  // deactivated. In any other state the sync alone is done.
  if (poc.activate_status != XRV_ULVEX_POC_DEACTIVATING && poc.activate_status != XRV_ULVEX_POC_DEACTIVATED) return;
  links().esimsrv_clean_provisioning_profile_nv_to_poc();
  XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: clean provisionning_profile nv iccid");
}

void on_poc_debug(pc_client_msg* msg, pc_client_info*) {
  xrv_ulvex_pc_client_poc_debug_at_pocess(*static_cast<const int32_t*>(msg->param1));
}

void on_dpd_reboot(pc_client_msg*, pc_client_info*) { xrv_pal_rebootModule(); }

void on_reco_mbb(pc_client_msg*, pc_client_info*) {
  if (xrv_ulvex_pc_client_reco_after_dpd_fail() != 0)
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, PC_CLIENT_TAG, "reco MBB failed!");
}

void on_recovery(pc_client_msg* msg, pc_client_info*) {
  xrv_ulvex_pc_client_recovery_process(*static_cast<const uint8_t*>(msg->param1));
}

void on_notify_devmgr(pc_client_msg*, pc_client_info*) {
  if (links().devmgr_event_send_event_task(kDevmgrAnyCard, kEventWorkingModeSwitch, kCauseWmDqnCmdEnd, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "devicemgr event send event task failed");
  }
}

// The snapshot remains the message's property during the call. The frame wipes and frees it
// afterwards, whether or not the recording succeeded.
void on_backup_nv(pc_client_msg* msg, pc_client_info*) {
  if (links().devmgr_mbb2iot_record_device_status(static_cast<devmgr_context*>(msg->param1)) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "record_device_status update user info failed");
  }
}

// ---- on-demand ----

void wake_up(int32_t cause) { xrv_ulvex_pc_client_ondemand_wakeup_process(static_cast<uint32_t>(cause)); }

// Timer and EC wake-ups share one process and differ only in the cause number handed to it, 2 here
// and 3 for the EC. Neither message carries a parameter.
void on_timer_wakeup(pc_client_msg*, pc_client_info*) { wake_up(2); }
void on_ec_wakeup(pc_client_msg*, pc_client_info*) { wake_up(3); }

void on_sms(pc_client_msg* msg, pc_client_info*) {
  xrv_ulvex_pc_client_process_sms_notify(static_cast<const sms_store_state*>(msg->param1));
}

void on_delay_disconnect(pc_client_msg*, pc_client_info*) {
  if (xrv_ulvex_pc_client_dqn_ondemand_pdn_release_process() != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "ondemand_pdn_release_process failed");
  } else {
    XRV_LOGD(PC_CLIENT_TAG, "ondemand_pdn_release_process success");
  }
}

// Short names that keep the table's rows readable. NONE is negative because log_type takes any
// level below 0 as no line at all.
constexpr int L3 = XRV_PAL_LOG_INFO, L4 = XRV_PAL_LOG_DEBUG, NONE = -1;

// The dispatch table, by id.
const MsgRow kRows[XRV_ULVEX_CLIENT_MSG_COUNT] = {
    {"XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ", L3, nullptr, 0, kFreePlain, on_activate},
    {"XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ", L3, nullptr, 0, kFreePlain, on_deactivate},
    {"XRV_ULVEX_CLIENT_IOT_PROFILE_CHECK", L3, nullptr, 0, kFreePlain, on_profile_check},
    {"XRV_ULVEX_CLIENT_PDN_CONNECT_REQ", L3, nullptr, P1, kFreePlain, on_pdn_connect},
    {"XRV_ULVEX_CLIENT_PDN_RELEASE_REQ", L3, nullptr, 0, kFreePlain, on_pdn_release},
    {"XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ", L3, nullptr, 0, kFreePlain, on_bootstrap},
    {"XRV_ULVEX_CLIENT_DQN_CONNECT_REQ", L3, nullptr, P1, kFreeWipe, on_dqn_connect},
    {"XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ", L3, "msg type: dqn disconnect req", 0, kFreePlain, on_dqn_disconnect},
    {"XRV_ULVEX_CLIENT_BASIC_INFO_RPT", NONE, nullptr, 0, kFreePlain, on_basic_info},
    {"XRV_ULVEX_CLIENT_REAL_INFO_RPT", NONE, nullptr, 0, kFreePlain, on_real_info},
    {"XRV_ULVEX_CLIENT_EC_DATA_UPLOAD_REQ", NONE, nullptr, P1 | P2, kFreePlain, on_ec_upload},
    {"XRV_ULVEX_CLIENT_SINGLE_REPORT_REQ", NONE, nullptr, P1 | P2, kFreePlain, on_single_report},
    {"XRV_ULVEX_CLIENT_LOCATION_INFO_RPT", NONE, nullptr, P1, kFreePlain, on_location_report},
    {"XRV_ULVEX_CLIENT_RECOVERY_REQ", L4, "msg type: recovery req", P1, kFreePlain, on_recovery},
    {"XRV_ULVEX_CLIENT_NOTIFY_DEVMGR", L4, "msg type: notify devmgr", 0, kFreePlain, on_notify_devmgr},
    {"XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT", NONE, nullptr, P1, kFreePlain, on_connect_result},
    {"XRV_ULVEX_CLIENT_POC_DEBUG_AT", L4, "msg type: poc debug at", P1, kFreePlain, on_poc_debug},
    {"XRV_ULVEX_CLIENT_POC_PROFILE_CHECK_AT", L4, "msg type: poc profile check at", 0, kFreePlain, on_profile_check},
    {"XRV_ULVEX_CLIENT_POC_PROFILE_SYNC_AT", L4, "msg type: poc profile sync at", 0, kFreePlain, on_profile_sync},
    {"XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ", L3, nullptr, 0, kFreePlain, on_dpd_reboot},
    {"XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY", L4, "msg type: ondemand timer notify", 0, kFreePlain, on_timer_wakeup},
    {"XRV_ULVEX_CLIENT_ONDEMAND_SMS_NOTIFY", L4, "msg type: ondemand sms notify", P1, kFreePlain, on_sms},
    {"XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY", L4, "msg type: ondemand ec notify", 0, kFreePlain, on_ec_wakeup},
    {"XRV_ULVEX_CLIENT_ONDEMAND_DELAY_DISCONNECT", L4, "msg type: ondemand delay disconnect", 0, kFreePlain,
     on_delay_disconnect},
    {"XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START", L4, "msg type: poc check flow start", 0, kFreePlain, on_check_flow},
    {"XRV_ULVEX_CLIENT_RECO_MBB_AFTER_DPD_FAIL", L4, "msg type: reco mbb after dpd fail", 0, kFreePlain, on_reco_mbb},
    {"XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT", NONE, nullptr, P1 | P2 | P3, kFreePlain, on_action_result},
    {"XRV_ULVEX_CLIENT_EC_DATA_URC_RPT", L4, nullptr, P1, kFreeTextCell, on_ec_urc},
    {"XRV_ULVEX_CLIENT_BACKUP_NV", L4, nullptr, P1, kFreeWipe, on_backup_nv},
};

// Goes through all the required parameters and logs one line however many are missing. A false
// result skips the handler only; the parameters that are present are still freed by the frame.
bool params_present(const pc_client_msg* msg, uint8_t needs) {
  bool ok = true;
  if ((needs & P1) && !msg->param1) ok = false;
  if ((needs & P2) && !msg->param2) ok = false;
  if ((needs & P3) && !msg->param3) ok = false;
  if (!ok) XRV_LOGE(PC_CLIENT_TAG, "fatal error!, invalid msg->param1 is NULL");
  return ok;
}

void log_type(const MsgRow& row) {
  // Must come before the casts below: a level of -1 turned into uint32_t would be 4294967295.
  if (row.type_log_level < 0) return;
  if (row.type_text) {
    XRV_LOG(static_cast<uint32_t>(row.type_log_level), PC_CLIENT_TAG, "%s", row.type_text);
  } else {
    XRV_LOG(static_cast<uint32_t>(row.type_log_level), PC_CLIENT_TAG, "msg type: %s", row.name);
  }
}

// Wipes the block's full usable size, which can be larger than the record, so the type needn't be
// known. explicit_bzero is used because a plain memset just before a free may be optimised away.
// The pointer must be the start of a heap block.
void free_wiped(void* p) {
  // The record (a server-info copy, a device-manager snapshot) holds credentials,
  // the SIM PIN or APN passwords: nothing of it stays in freed memory.
  explicit_bzero(p, malloc_usable_size(p));
  xrv_pal_free(p);
}

}  // namespace

namespace pc_client {

void free_message_params(pc_client_msg* msg) {
  // The id is checked before it indexes the table. An id of 29 or more has no row, so its
  // parameters are freed as plain blocks and nothing nested inside them is released.
  FreeKind kind = msg->msg_id < XRV_ULVEX_CLIENT_MSG_COUNT ? kRows[msg->msg_id].free_kind : kFreePlain;
  if (msg->param1) {
    if (kind == kFreeWipe) {
      free_wiped(msg->param1);
    } else if (kind == kFreeTextCell) {
      auto* cell = static_cast<pc_client_urc_cell*>(msg->param1);
      // The text is freed before the cell, since the cell holds the only pointer to it here. A
      // cell without text is valid and is freed alone.
      if (cell->text) xrv_pal_free(cell->text);
      xrv_pal_free(cell);
    } else {
      xrv_pal_free(msg->param1);
    }
    // Clearing each slot after its free makes a second call on the same message harmless.
    msg->param1 = nullptr;
  }
  if (msg->param2) {
    xrv_pal_free(msg->param2);
    msg->param2 = nullptr;
  }
  if (msg->param3) {
    xrv_pal_free(msg->param3);
    msg->param3 = nullptr;
  }
}

}  // namespace pc_client

// The order is handler, then freeing, then the error check. Handlers run one after another on the
// client thread, and what they are given lives only until they return, so data needed later has to
// be copied. A null message ends the call before the error check.
extern "C" void xrv_ulvex_pc_client_queue_process(pc_client_msg* msg) {
  XRV_LOGI(PC_CLIENT_TAG, "PC client task process");
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  if (!msg) {
    XRV_LOGE(PC_CLIENT_TAG, "invalid msg is NULL");
    return;
  }
  XRV_LOGI(PC_CLIENT_TAG, "msg id: %d", static_cast<int>(msg->msg_id));
  if (msg->msg_id < XRV_ULVEX_CLIENT_MSG_COUNT) {
    // The row is found by position, not by its name, so the table's order must match the ids: id 6
    // takes the seventh row, which runs on_dqn_connect and wipes param1. A row inserted in the
    // middle would shift every later id to the wrong handler.
    const MsgRow& row = kRows[msg->msg_id];
    log_type(row);
    if (params_present(msg, row.needs)) row.handle(msg, info);
  }
  // Whatever a message carried is the client's once it was queued, an unknown id's
  // too.
  pc_client::free_message_params(msg);
  // Runs for an unknown id and for a message with a missing parameter too, so an error that was
  // already pending is reported then as well.
  xrv_ulvex_check_logging_error_code(xrv_ulvex_pc_client_get_error_record());
}

// ---- operations of this file's messages ----

extern "C" void xrv_ulvex_pc_client_profile_valid_check_flow(void) {
  ser_mode_nv ser;
  std::memset(&ser, 0, sizeof ser);
  if (xrv_record::read(xrv_nv_records::kServiceMode, &ser) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "read service control nvm fail");
    return;
  }
  uint32_t dl_flag = 0;
  if (xrv_ulvex_pc_client_download_flag_nvm_read(&dl_flag) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "read download flag failed, no POC check");
    return;
  }
  XRV_LOGI(PC_CLIENT_TAG, "Check POC CHECK flow will be started. service_mode_nv: %d, dl_flag: %d",
           ser.ulvex_service_mode, static_cast<int>(dl_flag));
  // The check goes ahead only in IoT service mode and while the download flag isn't done. This is
  // what lets several messages start the flow without repeating a finished check.
  if (ser.ulvex_service_mode != XRV_ULVEX_IOT_SERVICE_MODE || dl_flag == XRV_ULVEX_DL_FLAG_DONE) return;
  XRV_LOGI(PC_CLIENT_TAG, "Need to CHECK!");
  if (xrv_ulvex_pc_client_devmgr_poc_check_process() != 0) XRV_LOGE(PC_CLIENT_TAG, "POC check request failed");
}

extern "C" int32_t xrv_ulvex_pc_client_reco_after_dpd_fail(void) {
  XRV_LOGI(PC_CLIENT_TAG, "reset SIM start");
  // Keeps the low byte of the platform's slot number, since the reset call is given an 8-bit slot.
  uint8_t slot = static_cast<uint8_t>(xrv_pal_get_current_sim_slot() & 0xFF);
  if (xrv_pal_resetSIM(slot) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "reset sim %d failed!", slot);
    return -1;
  }
  return 0;
}
