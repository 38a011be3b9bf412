// Timer costs: how late a 10 ms timer's callback runs, and how much CPU a
// process spends with ten armed timers while none of them is due.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "xrv_pal_log.h"
#include "xrv_pal_timer.h"
#include "xrv_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Expiry {
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  Clock::time_point at;

  static void callback(void* arg) {
    auto* e = static_cast<Expiry*>(arg);
    std::lock_guard<std::mutex> lk(e->m);
    e->at = Clock::now();
    e->fired = true;
    e->cv.notify_all();
  }
};

double process_cpu_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Each iteration arms a one-shot 10 ms timer and measures, as its time, how
// long after the 10 ms the callback started.
void BM_TimerExpiryLatency10ms(benchmark::State& state) {
  xrv_test::TempRoot root;
  xrv_pal_log_set_level(XRV_PAL_LOG_ERROR);
  Expiry e;
  xrv_pal_timer_t* t = nullptr;
  if (xrv_pal_timer_create(Expiry::callback, &e, "bench", &t) != 0) {
    state.SkipWithError("timer creation failed");
    return;
  }
  std::vector<double> lates;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lk(e.m);
    e.fired = false;
    auto armed = Clock::now();
    xrv_pal_timer_start(t, 10, 0);
    e.cv.wait(lk, [&] { return e.fired; });
    double late = std::chrono::duration<double>(e.at - armed).count() - 0.010;
    lates.push_back(late);
    state.SetIterationTime(late);
  }
  std::sort(lates.begin(), lates.end());
  if (!lates.empty()) {
    state.counters["median_late_us"] = lates[lates.size() / 2] * 1e6;
    state.counters["p90_late_us"] = lates[lates.size() * 9 / 10] * 1e6;
    state.counters["worst_late_us"] = lates.back() * 1e6;
  }
  xrv_pal_timer_delete(&t);
  xrv_diag_sink_clear();
}
BENCHMARK(BM_TimerExpiryLatency10ms)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// A measured run: ten timers armed (ten minutes away, or periodic every
// second), then the process sleeps for a few seconds; the counters give the
// process CPU time spent in that window.
void idle_with_ten_timers(benchmark::State& state, uint32_t ms, uint32_t periodic) {
  xrv_test::TempRoot root;
  xrv_pal_log_set_level(XRV_PAL_LOG_ERROR);
  Expiry e[10];
  xrv_pal_timer_t* t[10] = {};
  for (int i = 0; i < 10; ++i) {
    if (xrv_pal_timer_create(Expiry::callback, &e[i], "idle", &t[i]) != 0 ||
        xrv_pal_timer_start(t[i], ms, periodic) != 0) {
      state.SkipWithError("timer setup failed");
      return;
    }
  }
  const double window = 3.0;
  double cpu = 0;
  for (auto _ : state) {
    double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    cpu = process_cpu_seconds() - before;
  }
  state.counters["cpu_us_in_3s"] = cpu * 1e6;
  state.counters["cpu_percent"] = cpu / window * 100.0;
  for (auto& h : t) xrv_pal_timer_delete(&h);
  xrv_diag_sink_clear();
}

void BM_IdleCpuTenArmedTimers(benchmark::State& state) { idle_with_ten_timers(state, 600000, 0); }
// The same window with ten timers created but not armed: what the process
// spends anyway.
void BM_IdleCpuTenStoppedTimers(benchmark::State& state) { idle_with_ten_timers(state, 0, 0); }
void BM_IdleCpuTenPeriodicTimers1s(benchmark::State& state) { idle_with_ten_timers(state, 1000, 1); }
BENCHMARK(BM_IdleCpuTenStoppedTimers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleCpuTenArmedTimers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleCpuTenPeriodicTimers1s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
