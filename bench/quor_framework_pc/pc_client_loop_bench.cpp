// The client thread's loop: messages per second from posting to handling, one at
// a time and in bursts that fill the queue, and the wake-ups of the idle thread.
//
// The client thread is the daemon's own (queue, loop, dispatch, error check); the
// message handled is the device manager's notification (14), whose one call out
// of the client is a counting double.
// XRV_BENCH_IDLE_S sets the idle measurement's length (default 60 s).
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

std::atomic<uint64_t> g_handled{0};
std::atomic<long> g_client_tid{0};
std::mutex g_lock;
std::condition_variable g_cv;

int32_t handled(uint32_t, uint32_t, uint32_t, void*) {
  g_handled.fetch_add(1);
  std::lock_guard<std::mutex> g(g_lock);
  g_cv.notify_all();
  return 0;
}
// The thread's first act hands the device manager the client's callbacks.
void client_thread_started(devmgr_state_ind_cb_t) { g_client_tid = static_cast<long>(syscall(SYS_gettid)); }
void quiet_sms(devmgr_sms_ind_cb_t) {}
// The stored settings the thread hands on at its start go nowhere here.
int32_t quiet_times(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void quiet_locate(const locate_cfg*) {}
int32_t quiet_logging(const ulvex_logging_config*) { return 0; }

pc_client_links g_links;

// Starts the client thread once for the whole program.
void start_client() {
  static bool started = [] {
    static xrv_test::TempRoot root;
    xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
    g_links = *xrv_ulvex_pc_client_links_default();
    g_links.devmgr_event_send_event_task = handled;
    g_links.devmgr_set_wm_switch_time = quiet_times;
    g_links.location_set_cfg = quiet_locate;
    g_links.logging_set_upload_cfg = quiet_logging;
    g_links.devmgr_set_state_ind_cb = client_thread_started;
    g_links.devmgr_set_sms_ind_cb = quiet_sms;
    xrv_ulvex_pc_client_links_set(&g_links);
    if (xrv_ulvex_pc_client_queue_init() != 0) std::abort();
    pc_client_info* info = xrv_ulvex_pc_client_get_info();
    const xrv_pal_thread_attr attr = {0, XRV_ULVEX_PC_CLIENT_THREAD_STACK};
    if (xrv_pal_thread_create(&info->thread, XRV_ULVEX_PC_CLIENT_THREAD_NAME, &attr, xrv_ulvex_pc_client_thread_entry,
                              nullptr) != 0) {
      std::abort();
    }
    while (g_client_tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }();
  (void)started;
}

void wait_handled(uint64_t target) {
  std::unique_lock<std::mutex> g(g_lock);
  g_cv.wait(g, [&] { return g_handled.load() >= target; });
}

void BM_ClientMessageRoundTrip(benchmark::State& state) {
  start_client();
  for (auto _ : state) {
    uint64_t target = g_handled.load() + 1;
    xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR, nullptr, nullptr, nullptr);
    wait_handled(target);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientMessageRoundTrip)->UseRealTime();

void BM_ClientMessageBurst(benchmark::State& state) {
  start_client();
  const int burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    uint64_t target = g_handled.load() + burst;
    for (int i = 0; i < burst; ++i) {
      xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR, nullptr, nullptr, nullptr);
    }
    wait_handled(target);
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_ClientMessageBurst)->Arg(20)->Arg(200)->UseRealTime();

long context_switches(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string key;
  long voluntary = 0, involuntary = 0;
  while (in >> key) {
    if (key == "voluntary_ctxt_switches:") in >> voluntary;
    if (key == "nonvoluntary_ctxt_switches:") in >> involuntary;
  }
  return voluntary + involuntary;
}

// How often the idle client thread runs: it blocks on its queue, so nothing
// should wake it.
void BM_ClientIdleWakeUps(benchmark::State& state) {
  start_client();
  const char* env = std::getenv("XRV_BENCH_IDLE_S");
  int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 60;
  long before = 0, after = 0;
  for (auto _ : state) {
    before = context_switches(g_client_tid.load());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    after = context_switches(g_client_tid.load());
  }
  state.counters["idle_s"] = seconds;
  state.counters["wakeups"] = static_cast<double>(after - before);
}
BENCHMARK(BM_ClientIdleWakeUps)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
