// The set handlers of the daemon-bound host commands and of the access lock,
// called as the dispatcher calls them with parameter texts of up to 511
// characters, a recording owner in place of the daemon and the NV records in a
// root of their own. Every input gets exactly one answer, and a request handed on
// is of the command's family and exactly as long as its record.
// Input: byte 0 picks the command, byte 1 the modes of NV 114, faults of NV 112
// and 241 and how the owner answers; the rest is the parameter text.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "at_fuzz_owner.h"
#include "fuzz_support.h"
#include "xrv_diag.h"
#include "xrv_fuzz_check.h"
#include "xrv_pal_at_cmd.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_qmi_client.h"
#include "xrv_qmi_stub.h"

namespace {

struct Command {
  const char* name;
  uint32_t family;  // the family of every request it hands on; none for the lock
};

const Command kCommands[] = {
    {"AT+QXRVLSPC=", XRV_AT_CMD_ID_SPC},   {"AT+QXRVLBS=", XRV_AT_CMD_ID_BS},      {"AT+QXRVLDEV=", XRV_AT_CMD_ID_DEV},
    {"AT+QXRVLESIM=", XRV_AT_CMD_ID_ESIM}, {"AT+QXRVLCNT=", XRV_AT_CMD_ID_CNT},    {"AT+QXRVLLOG=", XRV_AT_CMD_ID_LOG},
    {"AT+QXRVLRECO=", XRV_AT_CMD_ID_RECO}, {"AT+QXAUTHCMD=", XRV_AT_CMD_ID_COUNT},
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

uint32_t g_family = 0;
uint8_t g_owner_mode = 0;

void owner_cb(const at_req_cmd* request, uint32_t length, uint32_t reserved) {
  xrv_fuzz::check(reserved == 0);
  xrv_fuzz::check(request->head.at_cmd_id == g_family);
  xrv_fuzz::check(length == xrv_at_req_family_size(g_family));
  at_result r{0, nullptr, 0};
  switch (g_owner_mode % 3) {
    case 0:
      break;
    case 1:
      r.result = 1;
      break;
    case 2:
      return;  // silent: the front end answers
  }
  xrv_pal_at_resp(request, &r);
}

struct Setup : xrv_fuzz::AtFuzzOwner {
  Setup() : AtFuzzOwner("xrv_fuzz_at_host", owner_cb) {
    // No modem: the access lock's IMEI read fails at once.
    xrv_qmi_stub_set_service_available(XRV_QMI_SVC_DMS, 0);
    uint8_t image[564];
    for (size_t i = 0; i < sizeof image; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    xrv_pal_nvm_write(112, image, sizeof image);
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 >= XRV_AT_PARAMS_MAX) return 0;
  Setup& s = setup();
  xrv_fuzz::LogRound log;
  xrv_seam_host_records_clear();
  const Command& c = kCommands[data[0] % kCommandCount];
  g_family = c.family;
  const uint8_t pick = data[1];
  g_owner_mode = static_cast<uint8_t>(pick >> 5);
  const uint8_t modes[3] = {static_cast<uint8_t>((pick & 1) ? 2 : 0), static_cast<uint8_t>((pick >> 1) & 1), 0};
  uint8_t now[3] = {0xFF, 0xFF, 0xFF};
  xrv_pal_nvm_read(114, now, 3);
  if (std::memcmp(now, modes, 3) != 0) xrv_pal_nvm_write(114, modes, 3);
  switch ((pick >> 2) & 7) {
    case 1:
      xrv_seam_host_nv_fail(114, XRV_SEAM_NV_READ, 1);
      break;
    case 2:
      xrv_seam_host_nv_fail(112, XRV_SEAM_NV_READ, 1);
      break;
    case 3:
      xrv_seam_host_nv_fail(112, XRV_SEAM_NV_WRITE, 1);
      break;
    case 4:
      xrv_seam_host_nv_fail(241, XRV_SEAM_NV_READ, 1);
      break;
    case 5:
      xrv_seam_host_nv_fail(241, XRV_SEAM_NV_WRITE, 1);
      break;
    default:
      break;
  }
  // The line as the host types it; the dispatcher hands the set handler the
  // text after "=" (up to its first NUL) in a zeroed 512-byte buffer.
  std::vector<char> params = xrv_fuzz::text(data + 2, size - 2);
  std::string line = c.name;
  line += params.data();
  s.drain();
  xrv_pal_at_dispatch_command(&s.owner, line.c_str());
  xrv_fuzz::check(s.drain() == 1);
  xrv_seam_host_nv_fail_clear();
  // The NV writes' backup commands are journalled: keep the journal small.
  static unsigned runs = 0;
  if (++runs % 4096 == 0) {
    const std::string journal = std::string(xrv_seam_host_root()) + "/seam/journal.log";
    unlink(journal.c_str());
  }
  return 0;
}
