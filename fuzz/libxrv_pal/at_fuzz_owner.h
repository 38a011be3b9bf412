// The daemon's side of the host command fuzz targets: a run root of its own with
// the system's directories, the AT answer socket bound there (so that every
// answer can be counted), and an owner record with the target's callback.
#ifndef XRV_AT_FUZZ_OWNER_H
#define XRV_AT_FUZZ_OWNER_H

#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "fuzz_support.h"
#include "xrv_fuzz_check.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_seam.h"

namespace xrv_fuzz {

struct AtFuzzOwner {
  int answers = -1;
  at_info owner{};
  AtFuzzOwner(const char* root_name, xrv_pal_at_cmd_msg_cb_t cb) {
    const std::string root = run_root(root_name);
    for (const char* d : {"/data", "/data/ulvex", "/etc", "/seam"}) mkdir((root + d).c_str(), 0755);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    xrv_seam_path(XRV_PAL_AT_CLIENT_PATH, addr.sun_path, sizeof addr.sun_path);
    answers = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    check(bind(answers, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    int big = 1 << 20;
    setsockopt(answers, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    owner.cb = cb;
    std::snprintf(owner.name, sizeof owner.name, "fuzz owner");
  }
  // The answers that arrived since the last call.
  int drain() {
    char buf[8200];
    int n = 0;
    while (recv(answers, buf, sizeof buf, 0) >= 0) ++n;
    return n;
  }
};

}  // namespace xrv_fuzz

#endif
