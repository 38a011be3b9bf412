// The device manager's cost: the CPU time of one device event from its post on
// the event queue through the pre-processing and the business queue to the end
// of the state machine's frame (both threads running, the simulated modem
// answering the frame's slot query); and an NV item 112 field write against the
// same write skipped because the value is already stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "devmgr_internal.h"
#include "devmgr_host.h"
#include "devmgr_nvm.h"
#include "devmgr_settings.h"
#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

namespace {

struct Env {
  xrv_test::TempRoot root;
  std::unique_ptr<xrv_sim::Modem> modem;
  Env() {
    xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
    xrv_seam_host_set_root(root.path().c_str());
    modem.reset(new xrv_sim::Modem());
    modem->start();
    xrv_ulvex_devmgr_nvm_init();
  }
  ~Env() {
    xrv_ulvex_devmgr_host_shutdown();
    modem->stop();
  }
};

Env& env() {
  static Env e;
  return e;
}

double seconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
// CPU time of the process apart from the calling thread (the benchmark's own
// posting and waiting): the device manager's threads, the QMI library and the
// simulated modem answering the frame.
double others_cpu_seconds() { return seconds(CLOCK_PROCESS_CPUTIME_ID) - seconds(CLOCK_THREAD_CPUTIME_ID); }

// Events from the host filter (forwarded by the pre-processing to the business
// queue), each run through the frame; a last, different cause marks the end.
void BM_EventPostToFrame(benchmark::State& state) {
  env();
  xrv_ulvex_devmgr_host_shutdown();
  xrv_ulvex_devmgr_set_event_timer_ms(600000);  // no power-on step during the run
  devmgr_set(xrv_ulvex_devmgr_get_context()->poc_activate_status, 2);
  xrv_ulvex_devmgr_create_queue();
  xrv_ulvex_devmgr_create_task();
  xrv_ulvex_devmgr_event_init();
  const int kBatch = 50;
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  double cpu = 0;
  int64_t events = 0;
  for (auto _ : state) {
    devmgr_set(ctx->last_event_cause, 0);
    double c0 = others_cpu_seconds();
    for (int i = 0; i < kBatch; ++i) {
      xrv_ulvex_devmgr_event_send_event_task(255, EVENT_WORKING_MODE_SWITCH,
                                             EVENT_CAUSE_MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED, nullptr);
    }
    xrv_ulvex_devmgr_event_send_event_task(255, EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_WM_DQN_CMD_END, nullptr);
    while (devmgr_get(ctx->last_event_cause) != EVENT_CAUSE_WM_DQN_CMD_END) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    cpu += others_cpu_seconds() - c0;
    events += kBatch + 1;
  }
  state.SetItemsProcessed(events);
  state.counters["cpu_us_per_event"] = events ? cpu * 1e6 / static_cast<double>(events) : 0;
  xrv_ulvex_devmgr_host_shutdown();
}
BENCHMARK(BM_EventPostToFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// A field that changes on every call: read, change, write of 564 bytes.
void BM_NvFieldWrite(benchmark::State& state) {
  env();
  uint8_t v = 0;
  for (auto _ : state) {
    v ^= 1;
    benchmark::DoNotOptimize(xrv_ulvex_devmgr_write_user_radio_state_to_nvm(v));
  }
}
BENCHMARK(BM_NvFieldWrite)->Unit(benchmark::kMicrosecond);

// The same value again: read and compare, no write.
void BM_NvEqualWriteSkipped(benchmark::State& state) {
  env();
  xrv_ulvex_devmgr_write_user_radio_state_to_nvm(1);
  for (auto _ : state) benchmark::DoNotOptimize(xrv_ulvex_devmgr_write_user_radio_state_to_nvm(1));
}
BENCHMARK(BM_NvEqualWriteSkipped)->Unit(benchmark::kMicrosecond);

}  // namespace
