// What the service prepares before its first query: the CA certificate files
// of the status service and the SM-DP+, and the LPA library with its log level
// and the module's device information.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "esimsrv_cacert_data.h"
#include "esimsrv_context.h"
#include "esimsrv_links.h"
#include "esimsrv_task.h"
#include "korlpa.h"
#include "xrv_pal_seam.h"

// Build setting: the module's type allocation code, 8 decimal digits.
#ifndef XRV_ESIM_TAC
#define XRV_ESIM_TAC "86450803"
#endif

namespace {

struct CertRow {
  const char* path;
  const char* text;
  const char* exists_line;
  const char* create_fail;
  const char* write_fail;
  bool smdp;  // its success line differs
};

const CertRow kCerts[] = {
    {"/etc/tarvix.cer", kEsimsrvTarvixCert, "tarvix cacert has already exist", "create esimsrv cacert failed",
     "write esimsrv cacert failed", false},
    {"/etc/dqn.cer", kEsimsrvDqnCert, "dqn cacert has already exist", "create esimsrv cacert failed",
     "write esimsrv cacert failed", false},
    {"/etc/smdp+.cer", kEsimsrvSmdpCert, "smdp+ cacert has already exist", "create esimsrv smdp cacert failed",
     "write esimsrv smdp cacert failed", true},
};

// Writes a whole file beside its place and renames it there, so that a file of
// that name is never left partly written or empty. -1 when it could not be
// created, -2 when it could not be written whole; else the bytes written.
int write_whole(const std::string& path, const char* text) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const size_t n = std::strlen(text);
  size_t off = 0;
  while (off < n) {
    ssize_t w = ::write(fd, text + off, n - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  const bool whole = off == n && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -2;
  }
  return static_cast<int>(n);
}

}  // namespace

extern "C" int32_t xrv_ulvex_esimsrv_cacert_init(void) {
  for (const auto& c : kCerts) {
    const std::string path = xrv_seam::path(c.path);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      ESIM_LOGD("%s", c.exists_line);
      continue;
    }
    const int n = path.empty() ? -1 : write_whole(path, c.text);
    if (n == -1) {
      ESIM_LOGE(ESIMSRV_ERR_PARAM, "%s", c.create_fail);
      return -1;
    }
    if (n < 0) {
      ESIM_LOGE(ESIMSRV_ERR_PARAM, "%s", c.write_fail);
      return -1;
    }
    if (c.smdp) {
      ESIM_LOGD("write file success1, real size: %d", n);
    } else {
      ESIM_LOGD("write file success, real size: %d", n);
    }
  }
  return 0;
}

extern "C" void xrv_ulvex_esimsrv_lpa_Initialize(void) {
  if (lpaInitialize("./") != 0) {
    ESIM_LOGD("xrv_ulvex_esimsrv_lpa_Initialize success");
    return;
  }
  esimsrv_settings s;
  xrv_ulvex_esimsrv_settings_get(&s);
  std::this_thread::sleep_for(std::chrono::microseconds(s.lpa_init_retry_us));
  int32_t res = lpaInitialize("./");
  if (res == 0)
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "xrv_ulvex_esimsrv_lpa_Initialize failed,already initialized. res is %d", res);
}

// The SGP.22 DeviceInfo: tac [0] (8 digits, two to an octet, first digit in the
// high half) and the supported releases of UTRAN (11.0.0) and E-UTRAN (13.0.0).
int32_t esimsrv_device_info_text(const char* tac, char* out, size_t out_size) {
  if (!tac || std::strlen(tac) != 8 || std::strspn(tac, "0123456789") != 8) return -1;
  const int n = std::snprintf(out, out_size, "A1128004%sA10A81030B000085030D0000", tac);
  return n == 40 ? 0 : -1;
}

extern "C" int32_t xrv_ulvex_esim_lpa_set_deviceinfo(void) {
  char info[48] = {};
  if (esimsrv_device_info_text(XRV_ESIM_TAC, info, sizeof info) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "the module's type allocation code is not 8 digits");
    return -1;
  }
  int32_t res = lpaSetConfigParameter("deviceInfoTlv", 2, info);
  if (res == 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "xrv_ulvex_esim_lpa_set_deviceinfo failed,res is %d", res);
    return -1;
  }
  return 0;
}
