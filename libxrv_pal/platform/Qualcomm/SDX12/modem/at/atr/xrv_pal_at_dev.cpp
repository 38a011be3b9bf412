// AT+QXRVLDEV: the host's test and configuration command for the daemon's device
// manager. Most operations go to the device manager as they are; the switch
// times, the exception time, the profile class and the two IoT APN records are
// shown from the device manager's NV record here, and their new values are
// written to that record before the device manager is told.
#include <cstdio>
#include <vector>

#include "xrv_pal_at_devmgr_nv.h"
#include "xrv_pal_at_requests.h"
#include "xrv_pal_at_frame.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"

namespace {

using xrv_at::DevmgrRecord;
using xrv_at::kDevmgrNv;
using xrv_at::kNoField;
using xrv_at::number_at;
using xrv_at::OpRow;
using xrv_at::ParamList;

uint32_t dev_event(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_device_manager_send_event_id_req(&owner->cb, list.get(), params);
}
uint32_t dev_status(at_info* owner, const ParamList&, const char* params) {
  return xrv_ulvex_device_manager_query_devmgr_info_req(&owner->cb, params);
}
uint32_t dev_switch_time(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_device_manager_set_devmode_switch_time_req(&owner->cb, list.get(), params);
}
uint32_t dev_exception_time(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_device_manager_set_workmode_exception_timer_time_req(&owner->cb, list.get(), params);
}
uint32_t dev_profile_class(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_device_manager_set_profile_type_req(&owner->cb, list.get(), params);
}
uint32_t dev_attach_cfg(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_device_manager_set_attach_cfg_req(&owner->cb, list.get(), params);
}
uint32_t dev_test_flag(at_info* owner, const ParamList& list, const char* params) {
  return xrv_ulvex_device_manager_set_devmgr_code_unit_test_req(&owner->cb, list.get(), params);
}

// ---- Operations 11 and 12: the IoT attach and internet APN records ----

struct ApnOp {
  uint32_t oper;
  apn_info devmgr_nv_modem::*record;
  const char* title;  // the answer's first line
  const char* who;
};

const ApnOp kAttachApn = {11, &devmgr_nv_modem::iot_attach_apn, "attach",
                          "xrv_ulvex_device_manager_query_attach_apn_info_req"};
const ApnOp kInternetApn = {12, &devmgr_nv_modem::iot_internet_apn, "internet",
                            "xrv_ulvex_device_manager_query_internet_apn_info_req"};

constexpr uint16_t kApnSetCount = 8;
constexpr uint32_t kApnTypeMax = 0xFF;  // each type is one byte in NV

// The longest answer: the fixed text, a 100-character APN name and a 64-character
// user name as stored, four three-digit numbers and the mask.
constexpr size_t kApnAnswerSize = 384;
constexpr size_t kApnAnswerFixed = 126;
static_assert(kApnAnswerFixed + 100 + 64 + 4 * 3 + 6 < kApnAnswerSize, "an APN answer fits its text");

const char* const kPasswordMask = "******";

// A text field of the stored record: at most its size - 1 characters, whatever
// the bytes after them.
template <size_t N>
int field_len(const char (&field)[N]) {
  return static_cast<int>(strnlen(field, N - 1));
}

void show_apn(const ApnOp& op, const apn_info& rec, char* text, size_t size) {
  const bool has_password = rec.password[0] != '\0';
  std::snprintf(text, size,
                "+QXRVLDEV: %s apn info:\n APN_NAME: \"%.*s\"\n APN_TYPE: %u\n PDP_TYPE: %u\n ROAM_PDP_TYPE: %u\n"
                " AUTH_TYPE: %u \n USERNAME: \"%.*s\"\n PASSWORD: \"%s\"",
                op.title, field_len(rec.apn_name), rec.apn_name, static_cast<unsigned>(rec.apn_type),
                static_cast<unsigned>(rec.pdp_type), static_cast<unsigned>(rec.roam_pdp_type),
                static_cast<unsigned>(rec.auth_type), field_len(rec.username), rec.username,
                has_password ? kPasswordMask : "");
}

// The eight-parameter form's values, read before anything is written; the
// request carries them as the device manager's APN record. A type above 255
// would be stored cut while the device manager keeps it whole: refused.
bool read_apn(const ApnOp& op, const ParamList& list, at_req_cmd_dev_apn* req) {
  const bool ok = xrv_at::take_apn(list, kApnTypeMax, &req->apn);
  if (!ok) XRV_LOGE(XRV_AT_TAG, "%s: params value invalid", op.who);
  return ok;
}

uint32_t run_apn(const ApnOp& op, at_info* owner, const ParamList& list) {
  using namespace xrv_at;
  WipedRequest r;
  {
    // The device manager and the POC command rewrite the same record: they wait
    // from this read to this write.
    XrvNvmUpdateGuard lock(kDevmgrNv);
    DevmgrRecord image;
    if (!image.read()) {
      XRV_LOGE(XRV_AT_TAG, "%s: devmgr NV read failed", op.who);
      answer_error(XRV_AT_DEVMGR_NV_READ_FAILED);
      return XRV_AT_ANSWERED;
    }
    apn_info& rec = image.get()->*op.record;
    if (list.count() == 1) {
      // On the heap, as the record: "ipc thread" has a small stack.
      std::vector<char> text(kApnAnswerSize, '\0');
      show_apn(op, rec, text.data(), text.size());
      answer_info(text.data());
      return XRV_AT_ANSWERED;
    }
    if (list.count() != kApnSetCount) {
      XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", op.who);
      return XRV_AT_NOT_ANSWERED;
    }
    if (!read_apn(op, list, &r.req.dev_apn) || !image.current(op.who)) return XRV_AT_NOT_ANSWERED;
    put_apn(r.req.dev_apn.apn, &rec);
    const xrv_record::Outcome stored = image.write(op.who);
    if (stored == xrv_record::Outcome::kRefused) return XRV_AT_NOT_ANSWERED;
    if (stored != xrv_record::Outcome::kStored) {
      XRV_LOGE(XRV_AT_TAG, "%s: devmgr NV write failed", op.who);
      answer_error(XRV_AT_DEVMGR_NV_WRITE_FAILED);
      return XRV_AT_ANSWERED;
    }
  }
  r.req.head.at_cmd_id = XRV_AT_CMD_ID_DEV;
  r.req.head.oper = op.oper;
  return xrv_pal_at_forward(&owner->cb, &r.req, XRV_AT_REQ_SIZE_DEV);
}

uint32_t dev_attach_apn(at_info* owner, const ParamList& list, const char*) { return run_apn(kAttachApn, owner, list); }
uint32_t dev_internet_apn(at_info* owner, const ParamList& list, const char*) {
  return run_apn(kInternetApn, owner, list);
}

constexpr uint16_t kDevValue1 = 8;

constexpr OpRow kDevRows[] = {
    {0, 2, 0, {number_at(kDevValue1), kNoField, kNoField}, nullptr, "xrv_ulvex_device_manager_set_device_mode_req"},
    {1, 0, 1, {kNoField, kNoField, kNoField}, dev_event, "xrv_ulvex_device_manager_send_event_id_req"},
    {2, 0, 2, {kNoField, kNoField, kNoField}, dev_status, "xrv_ulvex_device_manager_query_devmgr_info_req"},
    {3, 0, 3, {kNoField, kNoField, kNoField}, dev_switch_time, "xrv_ulvex_device_manager_set_devmode_switch_time_req"},
    {4,
     0,
     4,
     {kNoField, kNoField, kNoField},
     dev_exception_time,
     "xrv_ulvex_device_manager_set_workmode_exception_timer_time_req"},
    {5, 0, 5, {kNoField, kNoField, kNoField}, dev_profile_class, "xrv_ulvex_device_manager_set_profile_type_req"},
    {6, 0, 6, {kNoField, kNoField, kNoField}, dev_attach_cfg, "xrv_ulvex_device_manager_set_attach_cfg_req"},
    {10,
     0,
     10,
     {kNoField, kNoField, kNoField},
     dev_test_flag,
     "xrv_ulvex_device_manager_set_devmgr_code_unit_test_req"},
    {11, 0, 11, {kNoField, kNoField, kNoField}, dev_attach_apn, "xrv_ulvex_device_manager_query_attach_apn_info_req"},
    {12,
     0,
     12,
     {kNoField, kNoField, kNoField},
     dev_internet_apn,
     "xrv_ulvex_device_manager_query_internet_apn_info_req"},
};
static_assert(xrv_at::rows_fit(kDevRows, XRV_AT_REQ_SIZE_DEV), "device manager fields lie inside the record");

const xrv_at::Family kDev = {"AT+QXRVLDEV", XRV_AT_CMD_ID_DEV, XRV_AT_REQ_SIZE_DEV, kDevRows,
                             sizeof kDevRows / sizeof kDevRows[0]};

}  // namespace

extern "C" uint32_t quorvel_HandleCmd_QXRVLDEV_set(at_info* owner, const char* params) {
  return xrv_at::run_daemon_command(kDev, owner, params);
}
