// What the device manager's fuzz targets share: a run root of their own, both
// device-manager queues (emptied after each input, so that no post blocks), the
// filter link's semaphore, neighbours that answer from the input and count the
// answers of host commands, and a log that runs for one input in sixteen.
#ifndef DEVMGR_FUZZ_SUPPORT_H
#define DEVMGR_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "../libxrv_pal/fuzz_support.h"
#include "devmgr_internal.h"
#include "devmgr_neighbours.h"
#include "devmgr_runtime.h"
#include "mbim_filter_devmgr_internal.h"
#include "xrv_diag.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_qmi_wire.h"

namespace devmgr_fuzz {

inline void require(bool cond) {
  if (!cond) std::abort();
}

// The neighbours' answers for one input, and the answers given to the host.
struct Knobs {
  uint8_t bits = 0;  // bit n set: call n fails
  int answers = 0;
};
inline Knobs& knobs() {
  static Knobs k;
  return k;
}
inline int32_t rc(int n) { return (knobs().bits >> n) & 1 ? -1 : 0; }

inline int32_t poc_read(devmgr_poc_state* out) {
  out->activate_status = static_cast<uint8_t>(knobs().bits & 3);
  out->usage_type = static_cast<uint8_t>((knobs().bits >> 2) & 3);
  out->error_code = static_cast<int8_t>(knobs().bits);
  return rc(4);
}
inline int32_t poc_write(const devmgr_poc_state*) { return rc(5); }
inline int32_t at_success(const at_req_cmd*, const char* text) {
  if (text) require(std::strlen(text) < 8189);
  ++knobs().answers;
  return 0;
}
inline int32_t at_exception(const at_req_cmd*) {
  ++knobs().answers;
  return 0;
}
inline int32_t post_debug(int32_t) { return rc(6); }
inline int32_t post_none() { return rc(6); }
inline int32_t critical(uint32_t, int32_t, int32_t) { return rc(7); }
inline int32_t recovery(int32_t) { return rc(7); }
inline int32_t channel(uint8_t) { return rc(1); }
inline int32_t iccid(char* out) {
  std::memcpy(out, "89049032000000000123", 20);
  return rc(2);
}
inline int32_t match(const char*, apn_info*) { return -1; }
inline int32_t sms() { return 0; }
inline int32_t owner() { return (knobs().bits & 2) ? 1 : 255; }
inline int32_t check_iccid(const char*) { return (knobs().bits >> 3) & 1; }
inline int32_t profile_op(const char*) { return rc(3); }
// The copy stays the caller's when the post fails.
inline int32_t backup(devmgr_context*) { return -1; }

inline const devmgr_neighbours* neighbours() {
  static const devmgr_neighbours table = {poc_read,   poc_write,  {at_success, at_exception},
                                          post_debug, post_none,  post_none,
                                          critical,   recovery,   channel,
                                          channel,    iccid,      match,
                                          match,      sms,        owner,
                                          iccid,      iccid,      check_iccid,
                                          profile_op, profile_op, backup};
  return &table;
}

// A modem that hangs up on every client: the device manager's modem queries
// fail at once instead of waiting for a modem that is not there.
inline void start_absent_modem() {
  char path[sizeof(sockaddr_un::sun_path)];
  require(xrv_seam_path(XRV_QMI_MODEM_SOCKET, path, sizeof path) == 0);
  std::string dir(path);
  std::string mk = "mkdir -p '" + dir.substr(0, dir.rfind('/')) + "'";
  require(std::system(mk.c_str()) == 0);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path, sizeof path);
  unlink(path);
  require(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 16) == 0);
  std::thread([fd] {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c >= 0) close(c);
    }
  }).detach();
}

inline void start() {
  xrv_fuzz::run_root("xrv_devmgr_fuzz");
  start_absent_modem();
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  xrv_ulvex_devmgr_set_neighbours(neighbours());
  // The filter link reads the device manager through the calls it hands in.
  require(xrv_ulvex_devmgr_hand_in_calls() == 0);
  require(xrv_ulvex_devmgr_create_queue() == 0);
  require(xrv_ulvex_devmgr_create_event_queue() == 0);
  require(xrv_ulvex_mbim_filter_create_sem() == 0);
}

// One input in sixteen runs with every log line (the sink is emptied first).
inline void pace_log() {
  static uint32_t n = 0;
  xrv_diag_sink_clear();
  xrv_pal_log_set_level((n++ % 16 == 0) ? XRV_PAL_LOG_TRACE : XRV_PAL_LOG_FATAL);
}

// Empties both queues (releasing queued data) and the semaphore.
inline void settle() {
  const uint32_t no_wait = 0;
  for (xrv_pal_mq_t* q : {devmgr_runtime().queue.load(), devmgr_runtime().event_queue.load()}) {
    for (;;) {
      devmgr_event_msg m;
      uint32_t len = sizeof m;
      if (xrv_pal_mq_get(q, &m, &len, &no_wait) != 0) break;
      xrv_pal_free(m.data);
    }
  }
  xrv_ulvex_mbim_filter_drop_confirmations();
}

}  // namespace devmgr_fuzz

// Each target includes this header once: the set-up above runs before the
// first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  devmgr_fuzz::start();
  return 0;
}

#endif  // DEVMGR_FUZZ_SUPPORT_H
