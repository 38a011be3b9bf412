// Queue round trip between two threads: one thread puts a 16-byte message and
// waits for the answer on a second queue; the other gets it and puts it back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "xrv_pal_log.h"
#include "xrv_pal_mq.h"
#include "xrv_test_support.h"

namespace {

struct Msg16 {
  uint32_t id;
  uint32_t param[3];
};
static_assert(sizeof(Msg16) == 16, "a 16-byte record");

void round_trip(benchmark::State& state, uint32_t log_level) {
  xrv_test::TempRoot root;
  uint32_t saved_level = xrv_pal_log_get_level();
  xrv_pal_log_set_level(log_level);
  xrv_pal_mq_t* to_worker = nullptr;
  xrv_pal_mq_t* back = nullptr;
  if (xrv_pal_mq_create(20, sizeof(Msg16), "bench_to", &to_worker) != 0 ||
      xrv_pal_mq_create(20, sizeof(Msg16), "bench_back", &back) != 0) {
    state.SkipWithError("queue creation failed");
    return;
  }
  std::thread worker([&] {
    for (;;) {
      Msg16 m{};
      uint32_t size = sizeof m;
      if (xrv_pal_mq_get(to_worker, &m, &size, nullptr) != 0) return;
      if (m.id == UINT32_MAX) return;
      xrv_pal_mq_put(back, &m, sizeof m, nullptr);
    }
  });
  uint32_t n = 0;
  for (auto _ : state) {
    Msg16 m = {n++, {1, 2, 3}};
    xrv_pal_mq_put(to_worker, &m, sizeof m, nullptr);
    uint32_t size = sizeof m;
    xrv_pal_mq_get(back, &m, &size, nullptr);
    benchmark::DoNotOptimize(m);
  }
  Msg16 stop = {UINT32_MAX, {0, 0, 0}};
  xrv_pal_mq_put(to_worker, &stop, sizeof stop, nullptr);
  worker.join();
  xrv_pal_mq_delete(&to_worker);
  xrv_pal_mq_delete(&back);
  xrv_diag_sink_clear();
  xrv_pal_log_set_level(saved_level);
}

// Only failures logged: the cost of the queues themselves.
void BM_MqRoundTrip(benchmark::State& state) { round_trip(state, XRV_PAL_LOG_ERROR); }
// With the success and allocation lines at level 3 and below, as a default
// build logs them.
void BM_MqRoundTripLogged(benchmark::State& state) { round_trip(state, XRV_PAL_LOG_TRACE); }

BENCHMARK(BM_MqRoundTrip)->UseRealTime();
BENCHMARK(BM_MqRoundTripLogged)->UseRealTime()->Iterations(20000);

}  // namespace
