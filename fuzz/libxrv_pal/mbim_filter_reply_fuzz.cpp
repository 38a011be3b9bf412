// The MBIM filter bridge's readers of the daemon's replies: the input is what
// the daemon's filter entry writes into its reply buffer, for every row that is
// relayed. Each row answers the host at most once, and exactly once when it says
// it answered.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "xrv_diag.h"
#include "xrv_fuzz_check.h"
#include "xrv_pal_at_cmd.h"
#include "xrv_pal_at_mbim_filter.h"
#include "xrv_pal_seam.h"

namespace {

const uint8_t* g_reply = nullptr;
size_t g_reply_len = 0;

int answer_socket() {
  static int fd = [] {
    mkdir((xrv_fuzz::run_root("xrv_fuzz_h2m") + "/data").c_str(), 0755);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    xrv_seam_path(XRV_PAL_AT_CLIENT_PATH, addr.sun_path, sizeof addr.sun_path);
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    xrv_fuzz::check(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    return s;
  }();
  return fd;
}

int drain() {
  char buf[8200];
  int n = 0;
  while (recv(answer_socket(), buf, sizeof buf, 0) >= 0) ++n;
  return n;
}

}  // namespace

// The daemon's filter entry of this program: it replies with the input.
extern "C" void xrv_ulvex_mbim_filter_cmd_msg_callback(const char* line, uint32_t length, char* reply,
                                                       uint32_t capacity) {
  xrv_fuzz::check(length == 18 && std::strlen(line) + 1 == length);
  xrv_fuzz::check(capacity == 64);
  for (uint32_t i = 0; i <= capacity; ++i) xrv_fuzz::check(reply[i] == 0);
  std::memcpy(reply, g_reply, g_reply_len < capacity ? g_reply_len : capacity);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  answer_socket();
  xrv_fuzz::LogRound log;
  xrv_diag_sink_clear();
  // The first byte picks the row, the rest is the daemon's reply.
  static const char* const kRows[] = {"0,0,2", "0,1,0", "1,1,0", "1,1,1", "1,1,2", "2,1,1",
                                      "2,1,2", "2,1,3", "2,1,4", "2,1,5", "2,1,6", "2,1,7"};
  const char* row = kRows[data[0] % (sizeof kRows / sizeof kRows[0])];
  g_reply = data + 1;
  g_reply_len = size - 1;
  std::vector<char> text = xrv_fuzz::text(data + 1, size - 1);
  xrv_pal_mbim_filter_reply_number(text.data(), 0);
  xrv_pal_mbim_filter_reply_number(text.data(), 1);
  xrv_pal_mbim_filter_reply_ok(text.data());
  at_info owner{};
  ulvex_cbb_state.devmgr_state = 2;  // reported, so the handshake asks the daemon
  drain();
  const uint32_t r = quorvel_HandleCmd_QXRVLH2M_set(&owner, row);
  xrv_fuzz::check(drain() == (r == XRV_AT_NOT_ANSWERED ? 0 : 1));
  return 0;
}
