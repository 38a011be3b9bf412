// AT+QXRVLEN, AT+QXRVLSER and AT+QXRVLDIAG: the feature main switch, the service
// mode and the diagnosis mode. Changes pass the access lock; a changed mode is
// written to NV 114 and then handed to the daemon, which answers the host. A
// mode the daemon does not take is put back, so that an ERROR leaves NV 114 as
// it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "xrv_pal_at_util.h"
#include "xrv_pal_at_requests.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"
#include "xrv_pal_seam.h"

namespace {

// The beginning of the three set forms: the access lock, then exactly one
// number. false: refused (the dispatcher answers ERROR).
bool take_one_number(const char* cmd, const char* params, uint32_t* value) {
  if (!xrv_auth_flag_check()) {
    XRV_LOGE(XRV_AT_TAG, "%s: access locked", cmd);
    return false;
  }
  if (ATParseUtil_ParseAndVerifyNoParams(params)) {
    XRV_LOGE(XRV_AT_TAG, "%s: no parameter", cmd);
    return false;
  }
  xrv_at::ParamList list;
  if (!list.parse(params) || list.count() != 1 || !list.number(0, value)) {
    XRV_LOGE(XRV_AT_TAG, "%s: one number expected", cmd);
    return false;
  }
  return true;
}

// One of the two modes of NV 114.
struct ModeCommand {
  const char* cmd;
  size_t byte;
  uint32_t at_cmd_id;
  uint32_t max;  // the largest mode: 2 IoT service mode, 1 diagnosis enabled
  const char* unchanged_log;
};

const ModeCommand kServiceMode = {"AT+QXRVLSER", xrv_at::kServiceModeByte, XRV_AT_CMD_ID_SER, 2,
                                  "No need to set service mode"};
const ModeCommand kDiagnosisMode = {"AT+QXRVLDIAG", xrv_at::kDiagnosisModeByte, XRV_AT_CMD_ID_DIAG, 1,
                                    "No need to set diagnosis mode"};

// NV 114 through the record writer: false when it was not stored (logged).
bool store_modes(const ModeCommand& m, const uint8_t* record) {
  xrv_record::Refusal why;
  const xrv_record::Outcome o =
      xrv_record::write(xrv_nv_records::kServiceMode, record, xrv_at::kServiceModeNvSize, &why);
  if (o == xrv_record::Outcome::kRefused) {
    XRV_LOGE(XRV_AT_TAG, "%s: %s refused, nothing stored", m.cmd, why.reason);
  } else if (o != xrv_record::Outcome::kStored) {
    XRV_LOGE(XRV_AT_TAG, "%s: write service diagnosis mode nv failed", m.cmd);
  }
  return o == xrv_record::Outcome::kStored;
}

// Puts the mode back after the daemon did not take the new one, unless another
// writer has changed the byte since.
void put_back(const ModeCommand& m, uint8_t value, uint8_t before) {
  XrvNvmUpdateGuard lock(xrv_at::kServiceModeNv);
  uint8_t record[xrv_at::kServiceModeNvSize];
  if (!xrv_at::read_service_modes(record) || record[m.byte] != value) return;
  record[m.byte] = before;
  if (!store_modes(m, record)) return;
  XRV_LOGW(XRV_AT_TAG, "%s: mode not taken, %u kept", m.cmd, static_cast<unsigned>(before));
}

uint32_t set_mode(const ModeCommand& m, at_info* owner, const char* params) {
  uint32_t value = 0;
  if (!owner || !take_one_number(m.cmd, params, &value)) return XRV_AT_NOT_ANSWERED;
  // Checked before anything is stored: a mode the system has no meaning for
  // would stay in NV 114 after its ERROR.
  if (value > m.max) {
    XRV_LOGE(XRV_AT_TAG, "%s: mode out of range", m.cmd);
    return XRV_AT_NOT_ANSWERED;
  }
  uint8_t before = 0;
  {
    // The EC's mode requests rewrite the record from the daemon's threads.
    XrvNvmUpdateGuard lock(xrv_at::kServiceModeNv);
    uint8_t record[xrv_at::kServiceModeNvSize];
    if (!xrv_at::read_service_modes(record)) {
      XRV_LOGE(XRV_AT_TAG, "%s: read service diagnosis mode nv failed", m.cmd);
      return XRV_AT_NOT_ANSWERED;
    }
    if (record[m.byte] == value) {
      XRV_LOGI(XRV_AT_TAG, "%s", m.unchanged_log);
      xrv_at::answer_ok();
      return XRV_AT_ANSWERED;
    }
    before = record[m.byte];
    record[m.byte] = static_cast<uint8_t>(value);
    if (!store_modes(m, record)) return XRV_AT_NOT_ANSWERED;
  }
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  req.head.at_cmd_id = m.at_cmd_id;
  req.head.oper = 1;
  req.ser.value = value;  // the service and diagnosis records share their layout
  // The daemon answers the host within the call.
  const uint32_t result = xrv_pal_at_forward(&owner->cb, &req, xrv_at_req_family_size(m.at_cmd_id));
  if (result != XRV_AT_DAEMON_ANSWERED || !xrv_at::line_answered_ok()) {
    put_back(m, static_cast<uint8_t>(value), before);
  }
  return result;
}

uint32_t read_mode(const char* cmd, size_t byte) {
  uint8_t record[xrv_at::kServiceModeNvSize];
  if (!xrv_at::read_service_modes(record)) {
    XRV_LOGE(XRV_AT_TAG, "%s: read service diagnosis mode nv failed", cmd);
    return XRV_AT_NOT_ANSWERED;
  }
  char text[32];
  std::snprintf(text, sizeof text, "+%s: %d", cmd + 3, static_cast<int>(record[byte]));
  xrv_at::answer_info(text);
  return XRV_AT_ANSWERED;
}

}  // namespace

extern "C" {

int32_t xrv_ulvex_set_main_switch_flag(uint32_t on) {
  const std::string path = xrv_at::system_path(XRV_ULVEX_MAIN_SWITCH_FILE);
  if (path.empty()) return -1;
  // Only the first byte is the switch; the file is neither created nor cut.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    XRV_LOGE(XRV_AT_TAG, "main switch file cannot be opened");
    return -1;
  }
  const char c = on ? '1' : '0';
  ssize_t n;
  do {
    n = write(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n != 1) {
    XRV_LOGE(XRV_AT_TAG, "main switch file not written");
    return -1;
  }
  return 0;
}

uint32_t quorvel_HandleCmd_QXRVLEN_set(at_info*, const char* params) {
  uint32_t flag = 0;
  if (!take_one_number("AT+QXRVLEN", params, &flag)) return XRV_AT_NOT_ANSWERED;
  if (flag > 1) {
    XRV_LOGE(XRV_AT_TAG, "AT+QXRVLEN: flag out of range");
    return XRV_AT_NOT_ANSWERED;
  }
  if (xrv_ulvex_set_main_switch_flag(flag) != 0) return XRV_AT_NOT_ANSWERED;
  xrv_at::answer_ok();
  return XRV_AT_ANSWERED;
}

uint32_t quorvel_HandleCmd_QXRVLEN_read(at_info*) {
  xrv_at::answer_info(xrv_ulvex_get_main_switch_flag() ? "+QXRVLEN: 1" : "+QXRVLEN: 0");
  return XRV_AT_ANSWERED;
}

uint32_t quorvel_HandleCmd_QXRVLEN_test(at_info*) {
  xrv_at::answer_info("+QXRVLEN: (0,1)");
  return XRV_AT_ANSWERED;
}

uint32_t quorvel_HandleCmd_QXRVLSER_set(at_info* owner, const char* params) {
  return set_mode(kServiceMode, owner, params);
}

uint32_t quorvel_HandleCmd_QXRVLSER_read(at_info*) { return read_mode("AT+QXRVLSER", xrv_at::kServiceModeByte); }

uint32_t quorvel_HandleCmd_QXRVLSER_test(at_info*) {
  xrv_at::answer_info("+QXRVLSER: (0,1,2)");
  return XRV_AT_ANSWERED;
}

uint32_t quorvel_HandleCmd_QXRVLDIAG_set(at_info* owner, const char* params) {
  return set_mode(kDiagnosisMode, owner, params);
}

uint32_t quorvel_HandleCmd_QXRVLDIAG_read(at_info*) { return read_mode("AT+QXRVLDIAG", xrv_at::kDiagnosisModeByte); }

}  // extern "C"
