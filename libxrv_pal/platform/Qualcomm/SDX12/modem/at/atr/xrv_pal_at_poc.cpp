// AT+QXRVLPOC=...: POC state notifications to the host, POC requests for the
// daemon's device manager, and the IoT APN records of the device manager's NV
// record, chosen by the number of parameters and the first one.
#include <cstring>

#include "xrv_pal_at_client.h"
#include "xrv_pal_at_devmgr_nv.h"
#include "xrv_pal_at_frame.h"
#include "xrv_pal_at_util.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mbim.h"
#include "xrv_pal_nv.h"

namespace {

const char* const kCmd = "AT+QXRVLPOC";

// The one-parameter forms.
struct PocSingle {
  uint32_t value1;
  const char* notification;  // sent to the host, or null
  uint32_t oper;             // else the POC request
};

const PocSingle kSingles[] = {
    {0, "+QXRVLPOC: DEACTIVE", 0},
    {1, "+QXRVLPOC: ACTIVE", 0},
    {2, "+QXRVLPOC: CHECK", 0},
    {3, nullptr, 4},
    {6, nullptr, 6},
    {9, nullptr, 9},
};

// The host's APN values, wiped when done (they hold the password).
struct WipedApn {
  apn_profile apn;
  WipedApn() { std::memset(&apn, 0, sizeof apn); }
  ~WipedApn() { xrv_at::wipe(&apn, sizeof apn); }
  WipedApn(const WipedApn&) = delete;
  WipedApn& operator=(const WipedApn&) = delete;
};

uint32_t forward_poc(at_info* owner, uint32_t oper, uint32_t v1, uint32_t v2, uint32_t v3) {
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  req.head.at_cmd_id = XRV_AT_CMD_ID_POC;
  req.head.oper = oper;
  req.poc.value1 = v1;
  req.poc.value2 = v2;
  req.poc.value3 = v3;
  return xrv_pal_at_forward(&owner->cb, &req, XRV_AT_REQ_SIZE_POC);
}

uint32_t single(at_info* owner, uint32_t value1) {
  for (const PocSingle& s : kSingles) {
    if (s.value1 != value1) continue;
    if (!s.notification) return forward_poc(owner, s.oper, 0, 0, 0);
    if (xrv_pal_ulvex_mbim_notify_urc(s.notification) != 0) {
      XRV_LOGE(XRV_AT_TAG, "%s: POC notification not sent", kCmd);
      return XRV_AT_NOT_ANSWERED;
    }
    xrv_at::answer_ok();
    return XRV_AT_ANSWERED;
  }
  XRV_LOGE(XRV_AT_TAG, "%s: no such one-parameter form", kCmd);
  return XRV_AT_NOT_ANSWERED;
}

// The eight-parameter form: an IoT APN record of NV 112.
uint32_t write_apn(const xrv_at::ParamList& list, uint32_t value1) {
  using namespace xrv_at;
  if (value1 != 4 && value1 != 5) {
    XRV_LOGE(XRV_AT_TAG, "%s: no APN record %u", kCmd, value1);
    return XRV_AT_NOT_ANSWERED;
  }
  WipedApn host;
  // Each type is stored as its low byte.
  if (!take_apn(list, UINT32_MAX, &host.apn)) {
    XRV_LOGE(XRV_AT_TAG, "%s: APN parameter invalid", kCmd);
    return XRV_AT_NOT_ANSWERED;
  }
  XrvNvmUpdateGuard lock(kDevmgrNv);
  DevmgrRecord image;
  if (!image.read()) {
    XRV_LOGE(XRV_AT_TAG, "%s: devmgr NV read failed", kCmd);
    return XRV_AT_NOT_ANSWERED;
  }
  if (!image.current(kCmd)) return XRV_AT_NOT_ANSWERED;
  put_apn(host.apn, value1 == 4 ? &image.get()->iot_attach_apn : &image.get()->iot_internet_apn);
  const xrv_record::Outcome stored = image.write(kCmd);
  if (stored == xrv_record::Outcome::kRefused) return XRV_AT_NOT_ANSWERED;
  if (stored != xrv_record::Outcome::kStored) {
    XRV_LOGE(XRV_AT_TAG, "%s: devmgr NV write failed", kCmd);
    return XRV_AT_NOT_ANSWERED;
  }
  answer_ok();
  return XRV_AT_ANSWERED;
}

}  // namespace

extern "C" uint32_t quorvel_HandleCmd_QXRVLPOC_set(at_info* owner, const char* params) {
  if (!owner || ATParseUtil_ParseAndVerifyNoParams(params)) {
    XRV_LOGE(XRV_AT_TAG, "%s without parameters", kCmd);
    return XRV_AT_NOT_ANSWERED;
  }
  xrv_at::ParamList list;
  if (!list.parse(params)) {
    XRV_LOGE(XRV_AT_TAG, "%s parameters do not parse", kCmd);
    return XRV_AT_NOT_ANSWERED;
  }
  // The parameter text can carry an APN password: only its count is logged.
  XRV_LOGI(XRV_AT_TAG, "%s set form, %u parameters", kCmd, static_cast<unsigned>(list.count()));
  uint32_t value1 = 0;
  if (!list.number(0, &value1)) {
    XRV_LOGE(XRV_AT_TAG, "%s: first parameter not a number", kCmd);
    return XRV_AT_NOT_ANSWERED;
  }
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  switch (list.count()) {
    case 1:
      return single(owner, value1);
    case 2:
      if (!list.number(1, &value2)) break;
      return forward_poc(owner, 1, value1, value2, 0);
    case 3:
      if (!list.number(1, &value2) || !list.number(2, &value3)) break;
      return forward_poc(owner, 3, value1, value2, value3);
    case 8:
      return write_apn(list, value1);
    default:
      XRV_LOGE(XRV_AT_TAG, "%s: %u parameters not served", kCmd, static_cast<unsigned>(list.count()));
      return XRV_AT_NOT_ANSWERED;
  }
  XRV_LOGE(XRV_AT_TAG, "%s: parameter not a number", kCmd);
  return XRV_AT_NOT_ANSWERED;
}
