// The EC link and its handlers, measured: a command's round trip through both
// threads to the simulated EC answering at once, with the process's CPU time per
// frame; the handle operation's frames per second for a register read and for
// transparent data, with the heap allocations per frame; and an idle link, which
// wakes for nothing but its heartbeat.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_nv.h"
#include "xrv_sim_ec.h"
#include "xrv_sim_ec_model.h"
#include "xrv_test_ec_link.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"
#include "xrv_ulvex_ecmgr_internal.h"

// Heap allocations of the process, counted while counting is on.
std::atomic<bool> g_count{false};
std::atomic<uint64_t> g_allocs{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  if (g_count.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}

namespace {

double cpu_seconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Context switches of this process's thread of that name.
long switches(const std::string& name) {
  long total = 0;
  for (const std::string& dir : xrv_test::thread_dirs(name)) {
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
  }
  return total;
}

// A link against the simulated EC in a root of its own.
struct Link {
  xrv_test::TempRoot root;
  std::unique_ptr<xrv_sim::EcEndpoint> bus;
  std::unique_ptr<xrv_sim::EcModel> ec;
  explicit Link(uint32_t hb_enable, uint32_t hb_period_s, uint32_t second_ms) {
    xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
    const uint32_t base = 0x4C000000u + (static_cast<uint32_t>(getpid()) << 2);
    setenv("XRV_NLPORT_EC_IRQ", std::to_string(base).c_str(), 1);
    setenv("XRV_NLPORT_EC_SIM", std::to_string(base + 1).c_str(), 1);
    xrv_seam_host_set_root(root.path().c_str());
    uint8_t hb[16] = {'1', '.', '0'};
    std::memcpy(hb + 8, &hb_enable, 4);
    std::memcpy(hb + 12, &hb_period_s, 4);
    xrv_pal_nvm_write(XRV_PAL_NVM_ID_EC_HB, hb, sizeof hb);
    bus.reset(new xrv_sim::EcEndpoint());
    bus->start();
    ec.reset(new xrv_sim::EcModel(*bus));
    ec->start();
    xrv_seam_host_set_oem(1);
    xrv_ulvex_ecmgr_second_ms_set(second_ms);
    xrv_ulvex_ecmgr_init();
  }
  ~Link() {
    xrv_ulvex_ecmgr_deinit();
    ec->stop();
    bus->stop();
  }
};

struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  static void cb(ecmgr_result*, void* arg) {
    auto* w = static_cast<Waiter*>(arg);
    std::lock_guard<std::mutex> g(w->m);
    ++w->done;
    w->cv.notify_all();
  }
};

void BM_CommandRoundTrip(benchmark::State& state) {
  Link link(0, 300, 1000);
  Waiter w;
  uint8_t data[16] = {0};
  const double cpu0 = cpu_seconds();
  int sent = 0;
  for (auto _ : state) {
    data[0] = static_cast<uint8_t>(sent);
    ecmgr_trans_buf buf = {data, sizeof data};
    xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &buf, Waiter::cb, &w);
    ++sent;
    std::unique_lock<std::mutex> g(w.m);
    w.cv.wait(g, [&] { return w.done == sent; });
  }
  // The module's side and the simulated EC's run in this one process.
  state.counters["cpu_us_per_round_trip"] = (cpu_seconds() - cpu0) * 1e6 / sent;
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->MinTime(2.0);

// The idle link over two seconds with a heartbeat every half second: the EC sees
// only status reads, and the receive thread stays asleep.
void BM_IdleLink(benchmark::State& state) {
  for (auto _ : state) {
    Link link(1, 5, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t frames0 = link.ec->write_count();
    const long send0 = switches("ecmgr_send");
    const long recv0 = switches("ecmgr_recive");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    size_t status_reads = 0, other = 0;
    auto w = link.ec->writes();
    for (size_t i = frames0; i < w.size(); ++i) (w[i].type == 0x00 && w[i].reg == 3 ? status_reads : other)++;
    state.counters["status_reads"] = static_cast<double>(status_reads);
    state.counters["other_frames"] = static_cast<double>(other);
    state.counters["send_thread_wakeups"] = static_cast<double>(switches("ecmgr_send") - send0);
    state.counters["recv_thread_wakeups"] = static_cast<double>(switches("ecmgr_recive") - recv0);
  }
}
BENCHMARK(BM_IdleLink)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the handle operation alone ----

int32_t answer_mode(void*, ecmgr_result* r, void*) {
  *static_cast<uint8_t*>(r->p_data) = 2;
  r->result = 0;
  return 0;
}
int32_t answer_connected(void*, ecmgr_result* r, void*) {
  *static_cast<uint32_t*>(r->p_data) = 1;
  r->result = 0;
  return 0;
}
int32_t answer_data(void*, ecmgr_result* r, void*) {
  r->result = 0;
  return 0;
}

struct Handlers {
  xrv_test::TempRoot root;
  Handlers(uint8_t oem) {
    xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
    xrv_seam_host_set_root(root.path().c_str());
    xrv_seam_host_set_oem(oem);
    xrv_ulvex_ecmgr_config_init(oem);
    xrv_ulvex_ecmgr_event_register(ECMGR_EVENT_MODEM_MODE_GET, answer_mode, nullptr);
    xrv_ulvex_ecmgr_event_register(ECMGR_EVENT_TRANS_DATA, answer_data, nullptr);
    xrv_ulvex_ecmgr_event_register(ECMGR_EVENT_SERVER_CONN_GET, answer_connected, nullptr);
  }
  ~Handlers() { xrv_ulvex_ecmgr_deinit(); }
};

void handle_frames(benchmark::State& state, const xrv_sim::ecwire::Bytes& frame, bool brix) {
  uint64_t frames = 0;
  g_allocs = 0;
  g_count = true;
  for (auto _ : state) {
    uint8_t kind;
    void* out = nullptr;
    uint16_t len = 0;
    if (brix) {
      xrv_ulvex_ecmgr_data_handle_method2(frame.data(), static_cast<uint16_t>(frame.size()), &kind, &out, &len);
    } else {
      xrv_ulvex_ecmgr_data_handle_method(frame.data(), static_cast<uint16_t>(frame.size()), &kind, &out, &len);
    }
    xrv_pal_free(out);
    ++frames;
  }
  g_count = false;
  state.counters["allocs_per_frame"] = static_cast<double>(g_allocs.load()) / static_cast<double>(frames);
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}

void BM_HandleRegisterRead(benchmark::State& state) {
  Handlers h(1);
  handle_frames(state, xrv_sim::ecwire::tqe_frame(0x39, 0x30, 0x3060, {}), false);
}
BENCHMARK(BM_HandleRegisterRead);

void BM_HandleTransparentData(benchmark::State& state) {
  Handlers h(1);
  xrv_sim::ecwire::Bytes body = {64, 0};
  body.resize(66, 0x5A);
  handle_frames(state, xrv_sim::ecwire::tqe_frame(0x39, 0x70, 0x7000, body), false);
}
BENCHMARK(BM_HandleTransparentData);

void BM_HandleBrixRead(benchmark::State& state) {
  Handlers h(2);
  handle_frames(state, xrv_sim::ecwire::brix_frame(1, 0xE0, {}, true), true);
}
BENCHMARK(BM_HandleBrixRead);

}  // namespace
