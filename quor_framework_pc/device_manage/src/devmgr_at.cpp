// The device manager's host commands: AT+QXRVLDEV (state, event injection,
// durations, test flags, IoT APNs) and AT+QXRVLPOC (the POC agent's results and
// the POC state). Each request is answered exactly once.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_neighbours.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_devmgr.h"
#include "xrv_ulvex_field_rule.h"

namespace {

constexpr size_t kStateTextSize = 128;
constexpr uint32_t kPocRecordId = 115;  // the client's POC record

// The one answer of a request: success with an optional text, or ERROR. A
// request left without an explicit answer gets ERROR when this goes.
class Answer {
 public:
  explicit Answer(const at_req_cmd* request) : request_(request) {}
  ~Answer() {
    if (!sent_) error();
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  int32_t ok(const char* text = nullptr) {
    if (sent_) return result_;
    sent_ = true;
    result_ = 0;
    devmgr_neighbours_get()->at.success(request_, text);
    return 0;
  }
  int32_t error() {
    if (sent_) return result_;
    sent_ = true;
    result_ = -1;
    devmgr_neighbours_get()->at.exception(request_);
    return -1;
  }

 private:
  const at_req_cmd* request_;
  bool sent_ = false;
  int32_t result_ = -1;
};

// ---- AT+QXRVLDEV ----

int32_t dev_state_text(Answer& answer) {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  char text[kStateTextSize];
  // The numbers come from injected values too: the text is cut to its buffer.
  std::snprintf(text, sizeof text,
                "+QXRVLDEV: \n sim slot: %d\n current device mode: %d\n last mode: %d\n working mode: %d \n last "
                "event: %d\n last event cause: %d",
                static_cast<int>(devmgr_get(ctx->user_sim_info.sim_slot)),
                static_cast<int>(devmgr_get(ctx->device_mode)), static_cast<int>(devmgr_get(ctx->last_device_mode)),
                static_cast<int>(devmgr_get(ctx->working_mode)), static_cast<int>(devmgr_get(ctx->last_event)),
                static_cast<int>(devmgr_get(ctx->last_event_cause)));
  XRV_LOGI(DEVMGR_TAG, " +QXRVLDEV: : %s", text);
  return answer.ok(text);
}

// The host's times and settings are held to what the device manager can run
// with: a time of 0 would arm no timer (the working-mode timer never firing, the
// mode-switch guard never reporting), a device mode outside the table would make
// the state machine drop every event, a count or time above the signed range
// would be kept negative. The times' ranges are NV 112's (xrv_pal_nv_devmgr.h),
// shared with the library's front end, which stores them before it hands the
// command on. A refusal is logged with the field and its range.
constexpr xrv_field::Voice kVoice = {DEVMGR_TAG, "set ", xrv_field::Style::kSetting};

namespace rules {
constexpr xrv_field::Rule kDeviceMode = xrv_field::number("device_mode", 0, DEVMGR_DEVICE_MODE_COUNT - 1);
constexpr int64_t kProfileClasses[] = {0, 1};
constexpr xrv_field::Rule kProfileClass = xrv_field::one_of("profile class", kProfileClasses);
constexpr xrv_field::Rule kAttachRecoveryMax = xrv_field::number("attach_recovery_max_count", 0, INT32_MAX);
constexpr xrv_field::Rule kWaitRegister = xrv_field::number("wait_register_time", 0, INT32_MAX, " s");
}  // namespace rules

// The rule of one of NV 112's host times: item 0 the exception time, 1 to 5 the
// working-mode durations.
xrv_field::Rule time_rule(uint32_t item) {
  const devmgr_host_time_range r = devmgr_host_time_range_of(item);
  return xrv_field::number(r.name ? r.name : "time", r.lo, r.hi, " s");
}

bool time_accepted(uint32_t item, uint32_t seconds) {
  return xrv_field::accept_number(kVoice, time_rule(item), seconds);
}

int32_t dev_set_duration(Answer& answer, uint32_t which, uint32_t seconds) {
  if (which < 1 || which > 5) {
    XRV_LOGE(DEVMGR_TAG, "cfg_value1 is error, %u", which);
    return answer.error();
  }
  if (!time_accepted(which, seconds)) return answer.error();
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  // Within their range the first three fit their 16-bit fields.
  const uint16_t short_value = static_cast<uint16_t>(seconds);
  switch (which) {
    case 1:
      devmgr_set(ctx->enter_primary_time, short_value);
      break;
    case 2:
      devmgr_set(ctx->enter_polling_time, short_value);
      break;
    case 3:
      devmgr_set(ctx->exit_iot_time, short_value);
      break;
    case 4:
      devmgr_set(ctx->stay_apm_time, seconds);
      break;
    default:
      devmgr_set(ctx->handle_pending_time, seconds);
      break;
  }
  return answer.ok();
}

int32_t dev_set_apn(Answer& answer, uint32_t oper, const apn_profile& from_host) {
  apn_profile in;
  std::memcpy(&in, &from_host, sizeof in);
  apn_profile apn;
  std::memset(&apn, 0, sizeof apn);
  std::memcpy(apn.apn_name, in.apn_name, strnlen(in.apn_name, 100));
  std::memcpy(apn.username, in.username, strnlen(in.username, 64));
  std::memcpy(apn.password, in.password, strnlen(in.password, 64));
  apn.apn_type = in.apn_type;
  apn.pdp_type = in.pdp_type;
  apn.roam_pdp_type = in.roam_pdp_type;
  apn.auth_type = in.auth_type;
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  devmgr_context_set_apn(oper == 11 ? &ctx->iot_attach_apn : &ctx->iot_internet_apn, &apn);
  XRV_LOGI(DEVMGR_TAG, "oper %u: apn: %s, type: %u, pdp: %u, roam pdp: %u, auth: %u, user: %s", oper, apn.apn_name,
           apn.apn_type, apn.pdp_type, apn.roam_pdp_type, apn.auth_type, apn.username);
  std::memset(&in, 0, sizeof in);
  std::memset(&apn, 0, sizeof apn);
  return answer.ok();
}

// ---- AT+QXRVLPOC ----

// The POC result of (what the agent did, its outcome); -1 for any other pair.
int32_t poc_result(uint32_t value1, uint32_t value2) {
  static const int8_t kResults[3][5] = {
      {3, 4, -1, -1, -1},  // deactivation: failed, succeeded
      {0, 1, 2, -1, -1},   // activation: failed, always available, user SIM only
      {6, 5, 7, 8, 9},     // check: deactivate, activate, always available, user SIM only, nothing
  };
  if (value1 > 2 || value2 > 4) return -1;
  return kResults[value1][value2];
}

int32_t poc_read(devmgr_poc_state* poc) {
  if (devmgr_neighbours_get()->poc_read(poc) != 0) {
    XRV_LOGE(DEVMGR_TAG, "fatal error,read POC nvm fail");
    return -1;
  }
  return 0;
}

int32_t poc_query(Answer& answer) {
  devmgr_poc_state poc{};
  if (poc_read(&poc) != 0) return answer.error();
  char iccid[21];
  std::memset(iccid, 0, sizeof iccid);
  char text[160];
  if (devmgr_neighbours_get()->provisioning_iccid(iccid) == 0) {
    iccid[20] = '\0';
    std::snprintf(text, sizeof text,
                  "+QXRVLPOC: \npoc_activate_status: %d\npoc_usage_type: %d\npoc_error_code: %d\nprov_iccid: %s\n",
                  poc.activate_status, poc.usage_type, poc.error_code, iccid);
  } else {
    std::snprintf(text, sizeof text, "+QXRVLPOC: \npoc_activate_status: %d\npoc_usage_type: %d\npoc_error_code: %d\n",
                  poc.activate_status, poc.usage_type, poc.error_code);
  }
  return answer.ok(text);
}

// The record change of AT+QXRVLPOC=3: false when the command is refused. *before
// gets the record as it was, *after as written.
bool poc_set_record(uint32_t value1, uint32_t value2, uint32_t value3, devmgr_poc_state* before,
                    devmgr_poc_state* after) {
  const devmgr_neighbours* n = devmgr_neighbours_get();
  // The POC record is read, checked and written back as one change.
  XrvNvmUpdateGuard guard(kPocRecordId);
  devmgr_poc_state poc{};
  if (poc_read(&poc) != 0) return false;
  if ((poc.activate_status == 3 && value1 == 1) || (poc.activate_status == 1 && value1 == 3)) {
    XRV_LOGE(DEVMGR_TAG, "processing, need wait");
    return false;
  }
  if (value1 == 2) return true;
  *before = poc;
  poc.activate_status = static_cast<uint8_t>(value1);
  poc.usage_type = static_cast<uint8_t>(value2);
  poc.error_code = static_cast<int8_t>(value3);
  if (n->poc_write(&poc) != 0) {
    XRV_LOGE(DEVMGR_TAG, "fatal error,write POC nvm fail");
    return false;
  }
  *after = poc;
  return true;
}

// Puts the record back as it was before a change whose flow was not queued,
// unless it changed again meanwhile.
void poc_put_back(const devmgr_poc_state& before, const devmgr_poc_state& after) {
  const devmgr_neighbours* n = devmgr_neighbours_get();
  XrvNvmUpdateGuard guard(kPocRecordId);
  devmgr_poc_state now{};
  if (poc_read(&now) != 0) return;
  if (now.activate_status != after.activate_status || now.usage_type != after.usage_type ||
      now.error_code != after.error_code) {
    XRV_LOGW(DEVMGR_TAG, "poc status changed again meanwhile, not put back");
    return;
  }
  if (n->poc_write(&before) != 0) XRV_LOGE(DEVMGR_TAG, "fatal error,write POC nvm fail");
}

int32_t poc_set(Answer& answer, uint32_t value1, uint32_t value2, uint32_t value3) {
  XRV_LOGI(DEVMGR_TAG, "set poc_activate_status: %u, poc_usage_type: %u, poc_error_code: %d", value1, value2,
           static_cast<int>(value3));
  const devmgr_neighbours* n = devmgr_neighbours_get();
  devmgr_poc_state before{}, after{};
  if (!poc_set_record(value1, value2, value3, &before, &after)) return answer.error();
  // The client's message follows the change, with the record's lock released:
  // the client thread takes that lock for the message it may be handling now.
  if (value1 == 2) return n->post_poc_profile_check() == 0 ? answer.ok() : answer.error();
  int32_t posted = 0;
  if (value1 == 3) posted = n->post_poc_debug(1);
  if (value1 == 1) posted = n->post_poc_debug(2);
  if (posted != 0) {
    // The new status stays only with its flow queued: a host answered ERROR
    // finds the record as it was.
    XRV_LOGE(DEVMGR_TAG, "poc debug flow not queued, poc status put back");
    poc_put_back(before, after);
    return answer.error();
  }
  return answer.ok();
}

int32_t poc_agent_ready(Answer& answer) {
  devmgr_poc_state poc{};
  if (poc_read(&poc) != 0) return answer.error();
  if (poc.activate_status != 1 && poc.activate_status != 3) return answer.ok("+QXRVLPOC: 6,2\n");
  if (xrv_ulvex_devmgr_get_device_mode() != ULVEX_DPD_PROCESS_MODE) return answer.ok("+QXRVLPOC: 6,0\n");
  answer.ok("+QXRVLPOC: 6,1\n");
  xrv_ulvex_devmgr_poc_agent_ready_process();
  return 0;
}

// The record a handler reads: the dispatcher's copy, else the request itself;
// null (answered ERROR) when there is neither.
const at_req_cmd* request_record(const at_req_cmd* request, const at_req_cmd* copy, Answer& answer) {
  const at_req_cmd* rec = copy ? copy : request;
  if (!rec) {
    XRV_LOGE(DEVMGR_TAG, "at_req_cmd is NULL");
    answer.error();
  }
  return rec;
}

}  // namespace

extern "C" {

int32_t xrv_ulvex_devmgr_at_qxrvldev_cb(const at_req_cmd* request, const at_req_cmd* copy) {
  Answer answer(request);
  const at_req_cmd* rec = request_record(request, copy, answer);
  if (!rec) return -1;
  uint32_t oper = rec->head.oper;
  uint32_t value1 = rec->dev.value1;
  uint32_t value2 = rec->dev.value2;
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  XRV_LOGI(DEVMGR_TAG, "AT+QXRVLDEV oper: %u, value1: %u, value2: %u", oper, value1, value2);
  switch (oper) {
    case 0:
      if (!xrv_field::accept_number(kVoice, rules::kDeviceMode, value1)) return answer.error();
      xrv_ulvex_devmgr_set_device_mode(value1);
      return answer.ok();
    case 1:
      if (xrv_ulvex_devmgr_event_send_event_task(DEVMGR_CARD_CURRENT, value1, value2, nullptr) != 0) {
        return answer.error();
      }
      return answer.ok();
    case 2:
      return dev_state_text(answer);
    case 3:
      return dev_set_duration(answer, value1, value2);
    case 4:
      if (!time_accepted(0, value1)) return answer.error();
      xrv_ulvex_devmgr_set_exc_handling_time(value1);
      return answer.ok();
    case 5:
      if (!xrv_field::check_number(rules::kProfileClass, value1).holds()) {
        XRV_LOGE(DEVMGR_TAG, "set profile class id error, %u", value1);
        return answer.error();
      }
      xrv_ulvex_devmgr_set_iot_profile_id(static_cast<uint8_t>(value1));
      return answer.ok();
    case 6:
      if (value1 == 1) {
        if (!xrv_field::accept_number(kVoice, rules::kAttachRecoveryMax, value2)) return answer.error();
        xrv_ulvex_devmgr_set_attach_recovery_max_count(static_cast<int32_t>(value2));
      } else if (value1 == 2) {
        if (!xrv_field::accept_number(kVoice, rules::kWaitRegister, value2)) return answer.error();
        xrv_ulvex_devmgr_set_wait_register_time(static_cast<int32_t>(value2));
      } else {
        return answer.error();
      }
      return answer.ok();
    case 10:
      if (value1 < 1 || value1 > DEVMGR_TEST_FLAG_COUNT) {
        XRV_LOGE(DEVMGR_TAG, "cfg_value1 is error, %u", value1);
        return answer.error();
      }
      devmgr_set(ctx->test_flags[value1 - 1], static_cast<uint8_t>(value2));
      return answer.ok();
    case 11:
    case 12:
      return dev_set_apn(answer, oper, rec->dev_apn.apn);
    default:
      XRV_LOGE(DEVMGR_TAG, "at_req_cmd->head.oper is error, %u", oper);
      return answer.error();
  }
}

int32_t xrv_ulvex_devmgr_at_qxrvlpoc_cb(const at_req_cmd* request, const at_req_cmd* copy) {
  Answer answer(request);
  const at_req_cmd* rec = request_record(request, copy, answer);
  if (!rec) return -1;
  uint32_t oper = rec->head.oper;
  uint32_t value1 = rec->poc.value1;
  uint32_t value2 = rec->poc.value2;
  uint32_t value3 = rec->poc.value3;
  switch (oper) {
    case 1: {
      int32_t result = poc_result(value1, value2);
      if (result < 0) {
        XRV_LOGE(DEVMGR_TAG, "wrong param");
        return answer.error();
      }
      // Without the client (not started, or its start stopped before it put its
      // callback in place) the result would be answered OK and dropped.
      if (!xrv_ulvex_devmgr_poc_ind_installed()) {
        XRV_LOGE(DEVMGR_TAG, "poc result refused, no client takes it");
        return answer.error();
      }
      // The client's handling of a result may reboot the module: the host is
      // answered first.
      answer.ok();
      xrv_ulvex_devmgr_poc_process_dqn_agent_msg(static_cast<uint32_t>(result));
      return 0;
    }
    case 2:
      return poc_query(answer);
    case 3:
      return poc_set(answer, value1, value2, value3);
    case 4:
      return devmgr_neighbours_get()->post_poc_profile_sync() == 0 ? answer.ok() : answer.error();
    case 6:
      return poc_agent_ready(answer);
    case 9:
      return answer.ok("Oem Type: 2\n");
    default:
      XRV_LOGE(DEVMGR_TAG, "wrong param");
      return answer.error();
  }
}

}  // extern "C"
