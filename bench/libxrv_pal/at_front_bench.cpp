// Host command round trips per second through "ipc thread": a datagram in, the
// answer datagram out. Lines the front end answers itself and lines handed to
// the daemon (a callback that answers at once), each against the bare IPC round
// trip (a handler that only sends an answer back), given as vs_bare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "xrv_pal_at_cmd.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_test_support.h"

namespace {

constexpr uint32_t kBareMsgId = 50;

void bare_handler(uint32_t, const uint8_t*, uint32_t, void*) {
  const uint32_t ok = 0;
  xrv_pal_ipc_send_msg(XRV_PAL_AT_CLIENT_PATH, &ok, sizeof ok, XRV_PAL_IPC_SEND_DGRAM);
}

void daemon_cb(const at_req_cmd* request, uint32_t, uint32_t) {
  const at_result r{0, nullptr, 0};
  xrv_pal_at_resp(request, &r);
}

// One IPC server and one answer socket for the whole program, under a temporary root.
struct Rig {
  xrv_test::TempRoot root;
  int answers = -1;
  int out = -1;
  sockaddr_un server{};
  double bare_rate = 0;

  Rig() {
    xrv_test::make_dirs(root.at("/data/ulvex"));
    const uint8_t modes[3] = {2, 1, 0};
    xrv_pal_nvm_write(114, modes, 3);
    // The device manager's record, with an attach APN, for AT+QXRVLDEV.
    uint8_t devmgr[564] = {0};
    std::memcpy(devmgr, "1.0", 3);
    std::memcpy(devmgr + 93, "iot.apn", 7);
    xrv_pal_nvm_write(112, devmgr, sizeof devmgr);
    xrv_pal_log_set_level(XRV_PAL_LOG_ERROR);
    xrv_pal_ipc_server_init();
    xrv_pal_ipc_msg_register_cmd(kBareMsgId, bare_handler, nullptr);
    xrv_pal_at_register_param p{"bench owner", 1, 0, daemon_cb};
    xrv_pal_at_register(&p);
    while (access(root.at(XRV_PAL_IPC_SERVER_PATH).c_str(), F_OK) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", root.at(XRV_PAL_AT_CLIENT_PATH).c_str());
    answers = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(answers, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{5, 0};
    setsockopt(answers, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    server.sun_family = AF_UNIX;
    std::snprintf(server.sun_path, sizeof server.sun_path, "%s", root.at(XRV_PAL_IPC_SERVER_PATH).c_str());
    out = socket(AF_UNIX, SOCK_DGRAM, 0);
    connect(out, reinterpret_cast<sockaddr*>(&server), sizeof server);
  }

  static std::string datagram(uint32_t id, const std::string& line) {
    std::string d(4, '\0');
    std::memcpy(&d[0], &id, 4);
    return d + line + std::string(1, '\0');
  }

  bool round_trip(const std::string& d) {
    char buf[8200];
    if (send(out, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size())) return false;
    return recv(answers, buf, sizeof buf, 0) >= 4;
  }
};

Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

// Round trips of one line, timed by the wall clock; returns their rate.
double trips(benchmark::State& state, uint32_t id, const char* line) {
  Rig& r = rig();
  const std::string d = Rig::datagram(id, line);
  const auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    if (!r.round_trip(d)) {
      state.SkipWithError("no answer");
      break;
    }
    ++n;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  return s > 0 ? static_cast<double>(n) / s : 0;
}

void BM_BareIpcRoundTrip(benchmark::State& state) { rig().bare_rate = trips(state, kBareMsgId, "AT+QXRVLEN=?"); }

void compared(benchmark::State& state, const char* line) {
  const double rate = trips(state, XRV_PAL_IPC_MSG_AT_COMMAND, line);
  const double bare = rig().bare_rate;
  state.counters["vs_bare"] = bare > 0 ? rate / bare : 0;
}

void BM_AnsweredByFrontEnd(benchmark::State& state) { compared(state, "AT+QXRVLEN=?"); }
void BM_AnsweredFromNv114(benchmark::State& state) { compared(state, "AT+QXRVLSER?"); }
void BM_ForwardedToTheDaemon(benchmark::State& state) { compared(state, "AT+QXRVLPOC?"); }
void BM_ForwardedAfterTheDiagnosisGate(benchmark::State& state) { compared(state, "AT+QXRVLRECO?"); }
// The daemon-bound commands: parsed by their table and handed on, answered from
// the device manager's record, or written to it before they are handed on.
void BM_ParsedAndForwarded(benchmark::State& state) { compared(state, "AT+QXRVLCNT=0,1,\"internet\""); }
void BM_ApnAnsweredFromNv112(benchmark::State& state) { compared(state, "AT+QXRVLDEV=11"); }
void BM_ApnWrittenToNv112AndForwarded(benchmark::State& state) {
  compared(state, "AT+QXRVLDEV=11,\"iot.apn\",1,3,3,2,\"user\",\"secret\"");
}
void BM_SwitchAnsweredFromNv241(benchmark::State& state) { compared(state, "AT+QXRVLLOG=4"); }

// The bare round trip runs first: the others are given as its share.
BENCHMARK(BM_BareIpcRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AnsweredByFrontEnd)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AnsweredFromNv114)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ForwardedToTheDaemon)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ForwardedAfterTheDiagnosisGate)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ParsedAndForwarded)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ApnAnsweredFromNv112)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ApnWrittenToNv112AndForwarded)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SwitchAnsweredFromNv241)->UseRealTime()->MinTime(1.0);

}  // namespace
