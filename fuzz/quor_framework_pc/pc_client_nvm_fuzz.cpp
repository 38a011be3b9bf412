// Any bytes as the stored cloud configuration: the start-up check, the read and the
// host's configuration dump. No text is ever read past its field: each line of the
// dump shows at most its field's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "pc_client_at.h"
#include "pc_client_fuzz_root.h"
#include "pc_client_nvm.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

namespace {

std::string g_file;

// The dump's lines in order, with the width of the text fields (0: a number).
struct Line {
  const char* label;
  size_t width;
};
const Line kLines[] = {
    {"Mode: ", 0},
    {"AcRpt: ", 0},
    {"AcSleep: ", 0},
    {"DcRpt: ", 0},
    {"DcSleep: ", 0},
    {"Gnss: ", 0},
    {"Heart: ", 0},
    {"Locate: ", 12},
    {"Gtype: ", 0},
    {"Lng: ", 0},
    {"Lat: ", 0},
    {"Radius: ", 0},
    {"lLng: ", 0},
    {"lLat: ", 0},
    {"rLng: ", 0},
    {"rLat: ", 0},
    {"tmin: ", 0},
    {"tmax: ", 0},
    {"Version: ", 11},
    {"Token: ", 6},
    {"Url: ", 256},
    {"Islog: ", 0},
    {"LogRpt: ", 0},
    {"OffLog: ", 0},
    {"LogNum: ", 0},
    {"LogUrl: ", 256},
    {"Company: ", 101},
    {"Mbbcfg1: ", 0},
    {"Mbbcfg2: ", 0},
    {"Mbbcfg3: ", 0},
    {"Apmcfg1: ", 0},
    {"Apmcfg2: ", 0},
    {"Eccfg :", 0},
    {"Sleep_online_period: ", 0},
    {"Mqtt_clean_session: ", 0},
    {"Will_topic: ", 101},
    {"Will_payload: ", 101},
    {"Will_qos: ", 0},
    {"Will_retain: ", 0},
    {"Pc_vendor: ", 31},
    {"Rpt: ", 0},
    {"Nts: ", 0},
    {"agps1: ", 0},
    {"agps2: ", 0},
    {"agpscfg: ", 0},
    {"offline time:", 0},
    {"workTime: ", 0},
};

// Checks the dump line by line: each line starts with its label and a text shows
// at most its field's bytes. The record holds no line break (the caller replaced
// them), so a line ends where its value ends; the dump may be cut at its end.
void check_dump(const std::string& dump) {
  if (dump.empty() || dump[0] != '\n') __builtin_trap();
  size_t pos = 1;
  for (const Line& l : kLines) {
    if (pos >= dump.size()) return;  // cut here
    size_t end = dump.find('\n', pos);
    std::string line = dump.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t label = std::strlen(l.label);
    if (line.compare(0, std::min(label, line.size()), l.label, std::min(label, line.size())) != 0) __builtin_trap();
    if (l.width && line.size() > label + l.width) __builtin_trap();
    if (end == std::string::npos) return;
    pos = end + 1;
  }
  if (pos != dump.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  pc_client_fuzz::make_root();
  // The record is never rewritten: a replacement by defaults takes its failure path.
  xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_WRITE, -1);
  g_file = xrv_seam::path("/data/ulvex/ulvex_dqn_cfg_nv");
  std::string d = xrv_seam::path("/data/ulvex");
  mkdir(d.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  int fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  close(fd);
  xrv_ulvex_pc_client_dqn_config_nvm_init();
  auto* cfg = static_cast<mpcclient_nv*>(std::malloc(sizeof(mpcclient_nv)));
  std::memset(cfg, 0, sizeof *cfg);
  if (xrv_ulvex_pc_client_dqn_config_nvm_read(cfg) == 0) {
    auto* bytes = reinterpret_cast<uint8_t*>(cfg);
    for (size_t i = 0; i < sizeof *cfg; ++i) {
      if (bytes[i] == '\n') bytes[i] = 'x';
    }
    char out[XRV_ULVEX_SPC_ANSWER_MAX];
    uint32_t n = xrv_ulvex_pc_client_dqn_config_dump(cfg, out, sizeof out);
    if (n >= sizeof out || std::strlen(out) != n) __builtin_trap();
    check_dump(std::string(out, n));
  }
  std::free(cfg);
  return 0;
}
