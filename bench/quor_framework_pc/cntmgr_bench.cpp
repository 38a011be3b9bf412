// The connection manager: what the cheap calls cost (state read, PDP type, the
// SNTP answer check, a traffic query with its NV 192 write), and two measured runs
// of a connected manager with traffic counting: its wake-ups over ten minutes at
// the module's periods (CNTMGR_MEASURE_SECONDS shortens the run), and its NV 192
// writes in one hour at the default period, run at 1/CNTMGR_MEASURE_SCALE of the
// time (default 1/100: 36 s).
//
//   build/dev/bench/cntmgr_bench --benchmark_filter='State|Pdp|Answer|Query'   (seconds)
//   build/dev/bench/cntmgr_bench --benchmark_filter=Wakeups                   (10 minutes)
//   build/dev/bench/cntmgr_bench --benchmark_filter=WritesPerHour             (36 seconds)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cntmgr_internal.h"
#include "connection_manage.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_qmi.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

namespace {

size_t count_recorded(const char* kind, const std::string& text) {
  size_t n = 0;
  for (const std::string& r : xrv_test::recorded(kind)) n += r == text;
  return n;
}
size_t nv_writes() { return count_recorded("system", "odm_upgrader backup"); }
size_t manager_messages() { return count_recorded("control", "/sys/power/wake_lock connection"); }
size_t timer_expiries() { return count_recorded("control", "/sys/power/wake_lock timer"); }

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}

// A started manager with its call up and counting running, once per process.
struct Connected {
  xrv_test::TempRoot root;
  std::unique_ptr<xrv_sim::Modem> modem;
  bool ok = false;
  Connected() {
    xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
    root.write_file("/etc/resolv.conf", "");
    xrv_pal_qmi_host_reset_clients();
    modem.reset(new xrv_sim::Modem());
    if (!modem->start() || xrv_ulvex_connection_manage_init() != 0) return;
    xrv_ulvex_cntmgr_set_ntp_sync_flag(1);  // no NTP server here
    cntmgr_connection_req req;
    std::memset(&req, 0, sizeof req);
    std::snprintf(req.profile.apn_name, sizeof req.profile.apn_name, "internet");
    req.profile.pdp_type = XRV_PAL_PDP_IPV4;
    if (xrv_ulvex_cntmgr_establish_connection_req(&req) != 0) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (xrv_ulvex_cntmgr_get_connection_status() != CNTMGR_CONNECTED) {
      if (std::chrono::steady_clock::now() > until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    traffic_info rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(rec.version, "1.0", 4);
    rec.enable = 1;
    ok = xrv_pal_nvm_write(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&rec), sizeof rec) == 0;
  }
  // Counting starts afresh (the device manager's gate is not part of this daemon
  // yet: the start's own steps after it).
  bool count(uint32_t first_save_ms, uint32_t period_ms) {
    xrv_ulvex_cntmgr_stop_iot_traffic_stat();
    xrv_ulvex_cntmgr_set_traffic_first_save_ms(first_save_ms);
    *xrv_ulvex_cntmgr_get_traffic_period() = period_ms;
    std::lock_guard<std::mutex> g(cntmgr::traffic_mutex());
    return cntmgr::traffic_begin_locked() == 0;
  }
};

Connected& connected() {
  static Connected* c = new Connected;
  return *c;
}

void BM_StateRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(xrv_ulvex_cntmgr_get_connection_status());
}
BENCHMARK(BM_StateRead);

void BM_PdpTypeQuery(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(xrv_ulvex_cntmgr_get_pdp_type());
}
BENCHMARK(BM_PdpTypeQuery);

void BM_NtpAnswerCheck(benchmark::State& state) {
  uint8_t transmit[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t answer[48] = {0x24, 1};
  std::memcpy(answer + 24, transmit, 8);
  answer[40] = 0xE9;
  for (auto _ : state) benchmark::DoNotOptimize(xrv_ulvex_cntmgr_ntp_answer_valid(answer, 48, transmit));
}
BENCHMARK(BM_NtpAnswerCheck);

// A query while not counting: read NV 192, stamp the end time, write it back.
void BM_TrafficQuery(benchmark::State& state) {
  xrv_test::TempRoot root;
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  traffic_info rec;
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.version, "1.0", 4);
  rec.enable = 1;
  xrv_pal_nvm_write(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&rec), sizeof rec);
  cntmgr_traffic_query q;
  for (auto _ : state) {
    if (xrv_ulvex_cntmgr_get_iot_traffic_req(&q) != 0) state.SkipWithError("query failed");
    xrv_seam_host_records_clear();
  }
}
BENCHMARK(BM_TrafficQuery);

void BM_ConnectedWakeups(benchmark::State& state) {
  Connected& c = connected();
  long seconds = env_number("CNTMGR_MEASURE_SECONDS", 600);
  for (auto _ : state) {
    if (!c.ok || !c.count(XRV_ULVEX_CNTMGR_TRAFFIC_FIRST_SAVE_MS, XRV_ULVEX_CNTMGR_TRAFFIC_PERIOD_MS)) {
      state.SkipWithError("no connected manager");
      break;
    }
    size_t msgs = manager_messages(), expiries = timer_expiries(), writes = nv_writes();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    state.counters["seconds"] = static_cast<double>(seconds);
    state.counters["manager_messages"] = static_cast<double>(manager_messages() - msgs);
    state.counters["timer_expiries"] = static_cast<double>(timer_expiries() - expiries);
    state.counters["nv192_writes"] = static_cast<double>(nv_writes() - writes);
  }
}
BENCHMARK(BM_ConnectedWakeups)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Nv192WritesPerHour(benchmark::State& state) {
  Connected& c = connected();
  long scale = env_number("CNTMGR_MEASURE_SCALE", 100);
  for (auto _ : state) {
    if (!c.ok || !c.count(static_cast<uint32_t>(XRV_ULVEX_CNTMGR_TRAFFIC_FIRST_SAVE_MS / scale),
                          static_cast<uint32_t>(XRV_ULVEX_CNTMGR_TRAFFIC_PERIOD_MS / scale))) {
      state.SkipWithError("no connected manager");
      break;
    }
    size_t writes = nv_writes();
    std::this_thread::sleep_for(std::chrono::milliseconds(3600 * 1000 / scale));
    state.counters["time_scale"] = static_cast<double>(scale);
    state.counters["writes_per_hour"] = static_cast<double>(nv_writes() - writes);
    xrv_ulvex_cntmgr_stop_iot_traffic_stat();
  }
}
BENCHMARK(BM_Nv192WritesPerHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
