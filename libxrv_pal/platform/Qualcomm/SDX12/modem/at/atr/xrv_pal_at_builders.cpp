// Requests for the daemon's managers: the builders that the set handlers call for
// the operations they share, the two forwarding read handlers, and the three
// AT+QXRVLDEV operations that show and change the device manager's NV record
// before they tell the device manager.
#include <cstdio>
#include <cstring>
#include <vector>

#include "xrv_pal_at_devmgr_nv.h"
#include "xrv_pal_at_requests.h"
#include "xrv_pal_at_frame.h"
#include "xrv_pal_at_util.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"

namespace {

using xrv_at::DevmgrRecord;
using xrv_at::kDevmgrNv;

uint16_t param_count(const char* params) { return params ? ATCmdParams_GetTotalNumParams(params) : 0; }

// A mandatory number at index; a refusal is logged with what is wrong with it.
bool number_at(const ATCmdParams* list, uint16_t index, uint32_t* out, const char* who) {
  if (list && ATCmdParams_GetUINT32(list, index, 1, out) == 1) return true;
  xrv_at::log_param_refused(who, list, index, xrv_at::number_at(0));
  return false;
}

// A request of the family with no payload, when the form has exactly n parameters.
uint32_t forward_bare(xrv_pal_at_cmd_msg_cb_t* cb, const char* params, uint16_t n, uint32_t id, uint32_t oper,
                      const char* who) {
  if (param_count(params) != n) {
    XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", who);
    return XRV_AT_NOT_ANSWERED;
  }
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  req.head.at_cmd_id = id;
  req.head.oper = oper;
  return xrv_pal_at_forward(cb, &req, xrv_at_req_family_size(id));
}

// A request with the two numbers after the operation at first and second
// (fields of req), when the form has exactly three parameters.
uint32_t forward_pair(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list, const char* params, at_req_cmd* req,
                      uint32_t* first, uint32_t* second, uint32_t id, uint32_t oper, const char* who) {
  if (param_count(params) != 3) {
    XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", who);
    return XRV_AT_NOT_ANSWERED;
  }
  if (!number_at(list, 1, first, who) || !number_at(list, 2, second, who)) return XRV_AT_NOT_ANSWERED;
  req->head.at_cmd_id = id;
  req->head.oper = oper;
  return xrv_pal_at_forward(cb, req, xrv_at_req_family_size(id));
}

// AT+QXRVLDEV=1/6/10,<a>,<b>: two numbers at the device manager's two places.
uint32_t forward_dev_pair(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list, const char* params, uint32_t oper,
                          const char* who) {
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  return forward_pair(cb, list, params, &req, &req.dev.value1, &req.dev.value2, XRV_AT_CMD_ID_DEV, oper, who);
}

// AT+QXRVLBS=5/13,<n>.
uint32_t forward_bs_number(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list, const char* params, uint32_t oper,
                           const char* who) {
  if (param_count(params) != 2) {
    XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", who);
    return XRV_AT_NOT_ANSWERED;
  }
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  if (!number_at(list, 1, &req.bs.value, who)) return XRV_AT_NOT_ANSWERED;
  req.head.at_cmd_id = XRV_AT_CMD_ID_BS;
  req.head.oper = oper;
  return xrv_pal_at_forward(cb, &req, XRV_AT_REQ_SIZE_BS);
}

// One AT+QXRVLDEV operation on a field of NV 112: its query answer, the number
// of parameters of its set form, the range of its first parameter (the item of
// the switch times, the class; a time is held to its own range by the change),
// and the change (false: the value is refused, logged with why, and nothing is
// written).
struct DevNvOp {
  uint32_t oper;
  uint16_t set_count;
  uint32_t first_lo;
  uint32_t first_hi;
  const char* who;
  void (*show)(const devmgr_nv_modem& rec, char* text, size_t size);
  bool (*change)(devmgr_nv_modem* rec, uint32_t value1, uint32_t value2);
};

void show_switch_times(const devmgr_nv_modem& rec, char* text, size_t size) {
  const devmgr_timer_duration& d = rec.durations;
  std::snprintf(text, size,
                "+QXRVLDEV: \n enter_primary_time: %u\n enter_polling_time: %u\n exit_iot_time: %u\n"
                " stay_airplane_mode_time: %u\n handle_pending_cmd_time: %u\n",
                static_cast<unsigned>(d.enter_primary_time), static_cast<unsigned>(d.enter_polling_time),
                static_cast<unsigned>(d.exit_iot_time), static_cast<unsigned>(d.stay_apm_time),
                static_cast<unsigned>(d.handle_pending_time));
}

// A host time outside its range is refused with its field and range logged: 0
// would leave its timer disarmed, and a larger one be stored cut (the 16-bit
// fields) or not fit the timer's milliseconds.
bool time_accepted(uint32_t item, uint32_t seconds) {
  const devmgr_host_time_range r = devmgr_host_time_range_of(item);
  if (!r.name) return false;
  if (seconds >= r.lo && seconds <= r.hi) return true;
  XRV_LOGE(XRV_AT_TAG, "set %s %u refused: out of range (%u to %u s)", r.name, static_cast<unsigned>(seconds),
           static_cast<unsigned>(r.lo), static_cast<unsigned>(r.hi));
  return false;
}

// The item is within 1-5 here: run_dev_nv_op holds the first parameter to the
// op's range before any change sees it.
bool change_switch_time(devmgr_nv_modem* rec, uint32_t item, uint32_t time) {
  devmgr_timer_duration& d = rec->durations;
  if (!time_accepted(item, time)) return false;
  const uint16_t short_time = static_cast<uint16_t>(time);
  switch (item) {
    case 1:
      d.enter_primary_time = short_time;
      return true;
    case 2:
      d.enter_polling_time = short_time;
      return true;
    case 3:
      d.exit_iot_time = short_time;
      return true;
    case 4:
      d.stay_apm_time = time;
      return true;
    case 5:
      d.handle_pending_time = time;
      return true;
    default:
      return false;
  }
}

void show_exception_time(const devmgr_nv_modem& rec, char* text, size_t size) {
  std::snprintf(text, size, "+QXRVLDEV: \n exception handling time: %u", static_cast<unsigned>(rec.exc_handling_time));
}

bool change_exception_time(devmgr_nv_modem* rec, uint32_t time, uint32_t) {
  if (!time_accepted(0, time)) return false;
  rec->exc_handling_time = time;
  return true;
}

void show_profile_class(const devmgr_nv_modem& rec, char* text, size_t size) {
  std::snprintf(text, size, "+QXRVLDEV: \n profile class: %u", static_cast<unsigned>(rec.iot_profile_id));
}

// The device manager takes the classes 0 and 1 only: the op's range refuses
// another before the change, so no class is cut to fit the record's byte.
bool change_profile_class(devmgr_nv_modem* rec, uint32_t profile_class, uint32_t) {
  rec->iot_profile_id = static_cast<uint8_t>(profile_class);
  return true;
}

// The switch times are items 1 to 5 (devmgr_host_time_range_of).
const DevNvOp kSwitchTimes = {
    3, 3, 1, 5, "xrv_ulvex_device_manager_set_devmode_switch_time_req", show_switch_times, change_switch_time};
const DevNvOp kExceptionTime = {4,
                                2,
                                0,
                                UINT32_MAX,
                                "xrv_ulvex_device_manager_set_workmode_exception_timer_time_req",
                                show_exception_time,
                                change_exception_time};
const DevNvOp kProfileClass = {
    5, 2, 0, 1, "xrv_ulvex_device_manager_set_profile_type_req", show_profile_class, change_profile_class};

uint32_t run_dev_nv_op(const DevNvOp& op, xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list, const char* params) {
  const uint16_t count = param_count(params);
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  {
    // Another editor of the record (the device manager, the POC command) waits
    // from this read to this write.
    XrvNvmUpdateGuard lock(kDevmgrNv);
    DevmgrRecord rec;
    if (!rec.read()) {
      XRV_LOGE(XRV_AT_TAG, "%s: devmgr NV read failed", op.who);
      xrv_at::answer_error(XRV_AT_DEVMGR_NV_READ_FAILED);
      return XRV_AT_ANSWERED;
    }
    if (count == 1) {
      std::vector<char> text(256, '\0');
      op.show(*rec, text.data(), text.size());
      xrv_at::answer_info(text.data());
      return XRV_AT_ANSWERED;
    }
    if (count != op.set_count) {
      XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", op.who);
      return XRV_AT_NOT_ANSWERED;
    }
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    if (!number_at(list, 1, &value1, op.who) || (op.set_count == 3 && !number_at(list, 2, &value2, op.who))) {
      return XRV_AT_NOT_ANSWERED;
    }
    if (value1 < op.first_lo || value1 > op.first_hi) {
      XRV_LOGE(XRV_AT_TAG, "%s: parameter 1 refused: %u outside %u-%u", op.who, static_cast<unsigned>(value1),
               static_cast<unsigned>(op.first_lo), static_cast<unsigned>(op.first_hi));
      return XRV_AT_NOT_ANSWERED;
    }
    if (!op.change(rec.get(), value1, value2)) {
      XRV_LOGE(XRV_AT_TAG, "%s: value refused", op.who);
      return XRV_AT_NOT_ANSWERED;
    }
    if (!rec.current(op.who)) return XRV_AT_NOT_ANSWERED;
    const xrv_record::Outcome stored = rec.write(op.who);
    if (stored == xrv_record::Outcome::kRefused) return XRV_AT_NOT_ANSWERED;
    if (stored != xrv_record::Outcome::kStored) {
      XRV_LOGE(XRV_AT_TAG, "%s: devmgr NV write failed", op.who);
      xrv_at::answer_error(XRV_AT_DEVMGR_NV_WRITE_FAILED);
      return XRV_AT_ANSWERED;
    }
    req.dev.value1 = value1;
    req.dev.value2 = value2;
  }
  req.head.at_cmd_id = XRV_AT_CMD_ID_DEV;
  req.head.oper = op.oper;
  return xrv_pal_at_forward(cb, &req, XRV_AT_REQ_SIZE_DEV);
}

}  // namespace

extern "C" {

uint32_t xrv_ulvex_device_manager_send_event_id_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                    const char* params) {
  return forward_dev_pair(cb, list, params, 1, __func__);
}

uint32_t xrv_ulvex_device_manager_query_devmgr_info_req(xrv_pal_at_cmd_msg_cb_t* cb, const char* params) {
  return forward_bare(cb, params, 1, XRV_AT_CMD_ID_DEV, 2, __func__);
}

uint32_t xrv_ulvex_device_manager_set_devmode_switch_time_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                              const char* params) {
  return run_dev_nv_op(kSwitchTimes, cb, list, params);
}

uint32_t xrv_ulvex_device_manager_set_workmode_exception_timer_time_req(xrv_pal_at_cmd_msg_cb_t* cb,
                                                                        const ATCmdParams* list, const char* params) {
  return run_dev_nv_op(kExceptionTime, cb, list, params);
}

uint32_t xrv_ulvex_device_manager_set_profile_type_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                       const char* params) {
  return run_dev_nv_op(kProfileClass, cb, list, params);
}

uint32_t xrv_ulvex_device_manager_set_attach_cfg_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                     const char* params) {
  return forward_dev_pair(cb, list, params, 6, __func__);
}

uint32_t xrv_ulvex_device_manager_set_devmgr_code_unit_test_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                                const char* params) {
  return forward_dev_pair(cb, list, params, 10, __func__);
}

uint32_t xrv_ulvex_pc_client_query_all_cfg_params_req(xrv_pal_at_cmd_msg_cb_t* cb, const char* params) {
  return forward_bare(cb, params, 1, XRV_AT_CMD_ID_SPC, 0, __func__);
}

uint32_t xrv_ulvex_pc_client_set_query_ac_info_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                   const char* params) {
  if (param_count(params) == 1) return forward_bare(cb, params, 1, XRV_AT_CMD_ID_SPC, 1, __func__);
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  return forward_pair(cb, list, params, &req, &req.spc.value, &req.spc.value2, XRV_AT_CMD_ID_SPC, 2, __func__);
}

uint32_t xrv_ulvex_pc_client_query_dpd_status_req(xrv_pal_at_cmd_msg_cb_t* cb, const char* params) {
  return forward_bare(cb, params, 1, XRV_AT_CMD_ID_SPC, 17, __func__);
}

uint32_t xrv_ulvex_bootstrap_force_bs_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list, const char* params) {
  return forward_bs_number(cb, list, params, 5, __func__);
}

uint32_t xrv_ulvex_bootstrap_set_last_retry_time(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                 const char* params) {
  return forward_bs_number(cb, list, params, 13, __func__);
}

uint32_t quorvel_HandleCmd_QXRVLPOC_read(at_info* owner) {
  if (!owner) return XRV_AT_NOT_ANSWERED;
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  req.head.at_cmd_id = XRV_AT_CMD_ID_POC;
  req.head.oper = 2;
  return xrv_pal_at_forward(&owner->cb, &req, XRV_AT_REQ_SIZE_POC);
}

uint32_t quorvel_HandleCmd_QXRVLRECO_read(at_info* owner) {
  if (!owner) return XRV_AT_NOT_ANSWERED;
  if (!xrv_ulvex_is_diag_mode()) return XRV_AT_ANSWERED;
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  req.head.at_cmd_id = XRV_AT_CMD_ID_RECO;
  req.head.oper = XRV_AT_REQ_OPER_ALL;
  return xrv_pal_at_forward(&owner->cb, &req, XRV_AT_REQ_SIZE_RECO);
}

}  // extern "C"
