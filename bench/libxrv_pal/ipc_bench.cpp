// IPC datagrams per second through "ipc thread" to a registered handler.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "xrv_pal_ipc.h"
#include "xrv_pal_log.h"
#include "xrv_test_support.h"

namespace {

std::atomic<uint64_t> g_handled{0};

void count_cb(uint32_t, const uint8_t*, uint32_t, void*) { g_handled.fetch_add(1, std::memory_order_relaxed); }

// One server for the whole program, under a temporary root.
struct Server {
  xrv_test::TempRoot root;
  std::string file;
  Server() {
    xrv_test::make_dirs(root.at("/data"));
    file = root.at(XRV_PAL_IPC_SERVER_PATH);
    xrv_pal_ipc_server_init();
    xrv_pal_ipc_msg_register_cmd(XRV_PAL_IPC_MSG_AT_COMMAND, count_cb, nullptr);
    while (access(file.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

Server& server() {
  static Server* s = new Server;
  return *s;
}

std::string at_datagram(size_t payload) {
  std::string d(4 + payload, 'A');
  uint32_t id = XRV_PAL_IPC_MSG_AT_COMMAND;
  std::memcpy(&d[0], &id, 4);
  return d;
}

void wait_handled(uint64_t target) {
  while (g_handled.load(std::memory_order_relaxed) < target) std::this_thread::yield();
}

void set_log_level(const benchmark::State& state) { xrv_pal_log_set_level(static_cast<uint32_t>(state.range(1))); }

// Through the library's send routine: one socket per message, as its callers do.
void BM_IpcSendMsgToHandler(benchmark::State& state) {
  server();
  set_log_level(state);
  const std::string d = at_datagram(static_cast<size_t>(state.range(0)));
  const uint64_t start = g_handled.load();
  for (auto _ : state) {
    xrv_pal_ipc_send_msg(XRV_PAL_IPC_SERVER_PATH, d.data(), static_cast<uint32_t>(d.size()), XRV_PAL_IPC_SEND_DGRAM);
  }
  wait_handled(start + state.iterations());
  state.SetItemsProcessed(state.iterations());
  xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
}

// From one long-lived client socket: the server's own capacity.
void BM_IpcServerDispatch(benchmark::State& state) {
  Server& s = server();
  set_log_level(state);
  const std::string d = at_datagram(static_cast<size_t>(state.range(0)));
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", s.file.c_str());
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const uint64_t start = g_handled.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(send(fd, d.data(), d.size(), 0));
  }
  wait_handled(start + state.iterations());
  state.SetItemsProcessed(state.iterations());
  close(fd);
  xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
}

// Payload 16 and 1020 bytes; log level 5 (every line, the default) and 1
// (errors only, so the per-message receive line is not formatted).
BENCHMARK(BM_IpcSendMsgToHandler)->ArgsProduct({{16, 1020}, {XRV_PAL_LOG_TRACE, XRV_PAL_LOG_ERROR}})->UseRealTime();
BENCHMARK(BM_IpcServerDispatch)->ArgsProduct({{16, 1020}, {XRV_PAL_LOG_TRACE, XRV_PAL_LOG_ERROR}})->UseRealTime();

}  // namespace
