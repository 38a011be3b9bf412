// The three checks that decide whether a host command may act: the feature main
// switch, the access lock of the mode commands and the diagnosis gate of the
// managers' test and configuration commands.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "xrv_pal_at_util.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

extern "C" {
// Remembers that factory mode was seen by xrv_auth_flag_check. None of the checks here clears it,
// so access stays open after the mode changes.
uint8_t ulvex_auth_flag = 0;
}

namespace {

constexpr uint8_t kFactoryMode = 0;
constexpr uint8_t kDiagnosisDisabled = 0;
const char* const kNeedDiagMode = "need enter diag mode first";

}  // namespace

extern "C" uint32_t xrv_ulvex_get_main_switch_flag(void) {
  const std::string path = xrv_at::system_path(XRV_ULVEX_MAIN_SWITCH_FILE);
  if (path.empty()) return 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    XRV_LOGI(XRV_AT_TAG, "main switch file cannot be opened, switch off");
    return 0;
  }
  char c = 0;
  ssize_t n;
  do {
    // A read interrupted by a signal is repeated, so that it is not mistaken for a switch that is
    // off.
    n = read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  // Only the first byte counts: "1" followed by a newline is on, while an empty file, a read error
  // or another character is off.
  return n == 1 && c == '1' ? 1u : 0u;
}

extern "C" uint32_t xrv_auth_flag_check(void) {
  uint8_t modes[xrv_at::kServiceModeNvSize];
  if (!xrv_at::read_service_modes(modes)) {
    XRV_LOGE(XRV_AT_TAG, "service mode NV cannot be read, access locked");
    return 0;
  }
  if (modes[xrv_at::kServiceModeByte] == kFactoryMode) {
    ulvex_auth_flag = 1;
    return 1;
  }
  return ulvex_auth_flag ? 1u : 0u;
}

// Either an enabled diagnosis mode or factory mode lets the command pass. A return of 0 means the
// host has already been answered, so callers must not answer again.
extern "C" uint32_t xrv_ulvex_is_diag_mode(void) {
  uint8_t modes[xrv_at::kServiceModeNvSize];
  if (!xrv_at::read_service_modes(modes)) {
    XRV_LOGE(XRV_AT_TAG, "read service diagnosis mode nv failed");
    xrv_at::answer_error();
    return 0;
  }
  if (modes[xrv_at::kDiagnosisModeByte] != kDiagnosisDisabled) return 1;
  if (modes[xrv_at::kServiceModeByte] == kFactoryMode) return 1;
  XRV_LOGE(XRV_AT_TAG, "diagnosis mode off outside factory mode, command refused");
  xrv_at::answer_error(kNeedDiagMode);
  return 0;
}

extern "C" uint32_t xrv_ulvex_check_diag_mode(void) { return xrv_ulvex_is_diag_mode(); }
