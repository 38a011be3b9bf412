// AT+QXRVLEC: the host's command for the daemon's EC link. The front end checks
// the count, kinds and lengths of the parameters and hands the operation to the
// daemon, which answers it.
#include <cstring>

#include "xrv_pal_at_frame.h"
#include "xrv_pal_at_util.h"
#include "xrv_pal_log.h"

namespace {

// Where a parameter after the operation goes.
enum EcField : uint8_t {
  kNone,
  kValue1Number,
  kValue2Number,
  kValue1Text,  // the EC command code, at most 4 characters
  kValue2Text,  // the data, at most 256 characters
};

struct EcOp {
  const char* builder;  // the step's name, for the log
  uint16_t count;       // parameters, the operation included
  EcField fields[2];
};

constexpr uint32_t kCodeSize = 5;    // 4 characters and the NUL
constexpr uint32_t kDataSize = 257;  // 256 characters and the NUL

const EcOp kEcOps[] = {
    /* 0 */ {"xrv_ulvex_ec_manager_query_ec_nv_cfg_req", 1, {kNone, kNone}},
    /* 1 */ {"xrv_ulvex_ec_manager_set_i2c_addr_speed_req", 3, {kValue1Number, kValue2Number}},
    /* 2 */ {"xrv_ulvex_ec_manager_set_i2c_retry_params_req", 3, {kValue1Number, kValue2Number}},
    /* 3 */ {"xrv_ulvex_ec_manager_set_heartbeat_period_req", 2, {kValue1Number, kNone}},
    /* 4 */ {"xrv_ulvex_ec_manager_send_data2hostec_req", 3, {kValue1Number, kValue2Text}},
    /* 5 */ {"xrv_ulvex_ec_manager_read_hostec_data_req", 1, {kNone, kNone}},
    /* 6 */ {"xrv_ulvex_ec_manager_read_hostec_cmd_req", 2, {kValue1Text, kNone}},
    /* 7 */ {"xrv_ulvex_ec_manager_urc_rpt_cmd_req", 2, {kValue1Number, kNone}},
};
constexpr uint32_t kEcOpCount = sizeof kEcOps / sizeof kEcOps[0];

bool take(const xrv_at::ParamList& params, uint16_t index, EcField field, at_req_cmd_ec* req) {
  switch (field) {
    case kValue1Number:
      return params.number(index, &req->value1);
    case kValue2Number:
      return params.number(index, &req->value2);
    case kValue1Text:
      return params.text(index, kCodeSize, req->value1_text);
    case kValue2Text:
      return params.text(index, kDataSize, req->value2_text);
    case kNone:
      break;
  }
  return true;
}

// What a field expects, for the words of a refusal.
xrv_at::Field expected(EcField field) {
  switch (field) {
    case kValue1Text:
      return xrv_at::text_at(0, kCodeSize);
    case kValue2Text:
      return xrv_at::text_at(0, kDataSize);
    default:
      return xrv_at::number_at(0);
  }
}

}  // namespace

extern "C" uint32_t quorvel_HandleCmd_QXRVLEC_set(at_info* owner, const char* params) {
  if (!owner || ATParseUtil_ParseAndVerifyNoParams(params)) {
    XRV_LOGE(XRV_AT_TAG, "AT+QXRVLEC without parameters");
    return XRV_AT_NOT_ANSWERED;
  }
  xrv_at::ParamList list;
  if (!list.parse(params)) {
    XRV_LOGE(XRV_AT_TAG, "AT+QXRVLEC parameters do not parse");
    return XRV_AT_NOT_ANSWERED;
  }
  uint32_t op = 0;
  if (!list.number(0, &op) || op >= kEcOpCount) {
    XRV_LOGE(XRV_AT_TAG, "AT+QXRVLEC operation invalid");
    return XRV_AT_NOT_ANSWERED;
  }
  const EcOp& row = kEcOps[op];
  if (list.count() != row.count) {
    XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", row.builder);
    return XRV_AT_NOT_ANSWERED;
  }
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  for (uint16_t i = 0; i + 1u < row.count; ++i) {
    const uint16_t index = static_cast<uint16_t>(i + 1);
    if (!take(list, index, row.fields[i], &req.ec)) {
      xrv_at::log_param_refused(row.builder, list.get(), index, expected(row.fields[i]));
      return XRV_AT_NOT_ANSWERED;
    }
  }
  req.head.at_cmd_id = XRV_AT_CMD_ID_EC;
  req.head.oper = op;
  return xrv_pal_at_forward(&owner->cb, &req, XRV_AT_REQ_SIZE_EC);
}
