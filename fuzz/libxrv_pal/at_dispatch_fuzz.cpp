// Host command lines through the front end's dispatcher, with a recording owner
// in place of the daemon: every line gets exactly one answer, and every request
// handed on is as long as its family's record. The first input byte picks the
// modes in NV 114 and how the owner answers; the rest is the line. The eSIM
// ICCID query is left out: it talks to the modem.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "at_fuzz_owner.h"
#include "fuzz_support.h"
#include "xrv_diag.h"
#include "xrv_pal_at_cmd.h"
#include "xrv_pal_at_mbim_filter.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_fuzz_check.h"

namespace {

uint8_t g_owner_mode = 0;

void owner_cb(const at_req_cmd* request, uint32_t length, uint32_t reserved) {
  xrv_fuzz::check(reserved == 0);
  xrv_fuzz::check(length <= sizeof(at_req_cmd));
  xrv_fuzz::check(length == xrv_at_req_family_size(request->head.at_cmd_id));
  at_result r{0, nullptr, 0};
  switch (g_owner_mode % 5) {
    case 0:
      break;
    case 1:
      r.text = "+TEXT: 1";
      r.len = 9;
      break;
    case 2:
      r.result = 1;
      break;
    case 3:
      return;  // silent: the front end answers
    case 4:
      xrv_pal_at_resp(request, &r);
      r.result = 1;
      break;  // twice: the second is dropped
  }
  xrv_pal_at_resp(request, &r);
}

struct Setup : xrv_fuzz::AtFuzzOwner {
  Setup() : AtFuzzOwner("xrv_fuzz_at", owner_cb) {}
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Setup& s = setup();
  xrv_fuzz::LogRound log;
  xrv_diag_sink_clear();
  xrv_seam_host_records_clear();
  const uint8_t pick = data[0];
  g_owner_mode = static_cast<uint8_t>(pick >> 4);
  const uint8_t modes[3] = {static_cast<uint8_t>(pick & 3), static_cast<uint8_t>((pick >> 2) & 1), 0};
  if ((pick & 3) == 3) {
    xrv_seam_host_nv_fail(114, XRV_SEAM_NV_READ, 1);
  } else {
    // Writes are synced and journalled: only a change is written.
    uint8_t now[3] = {0xFF, 0xFF, 0xFF};
    xrv_pal_nvm_read(114, now, 3);
    if (std::memcmp(now, modes, 3) != 0) xrv_pal_nvm_write(114, modes, 3);
  }
  ulvex_auth_flag = static_cast<uint8_t>((pick >> 3) & 1);
  std::vector<char> line = xrv_fuzz::text(data + 1, size - 1);
  if (strncasecmp(line.data(), "AT+QXESIMICCID", 14) == 0) return 0;
  s.drain();
  xrv_pal_at_dispatch_command(&s.owner, line.data());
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
