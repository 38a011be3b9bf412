// The data call on the simulated modem. With no connect delay the time of
// xrv_pal_data_conn_sync (and the release) is the library's own overhead: profile
// list, per-family requests, the semaphore hand-over from the indication thread,
// the interface probe, the seam commands and the resolver rewrite. With a
// 200 ms connect delay the wall time holds the wait while the calling thread's
// CPU time stays that of the zero-delay run: the wait sleeps, it does not poll.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "xrv_pal_data_call.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

namespace {

void data_call(benchmark::State& state, uint32_t connect_delay_ms, uint32_t pdp_type) {
  xrv_test::TempRoot root;
  xrv_seam_host_set_root(root.path().c_str());
  root.write_file("/etc/resolv.conf", "nameserver 192.168.1.1\n");
  xrv_pal_qmi_host_reset_clients();
  xrv_sim::Scenario sc;
  sc.load_text("[data]\nconnect_delay_ms = " + std::to_string(connect_delay_ms) + "\n");
  auto modem = std::make_unique<xrv_sim::Modem>(sc);
  if (!modem->start()) {
    state.SkipWithError("modem did not start");
    return;
  }
  apn_profile p{};
  std::snprintf(p.apn_name, sizeof p.apn_name, "internet");
  p.pdp_type = pdp_type;
  for (auto _ : state) {
    xrv_pal_data_conn_info info;
    if (xrv_pal_data_conn_sync(&p, &info) != 0) {
      state.SkipWithError("call failed");
      break;
    }
    state.PauseTiming();
    xrv_pal_data_conn_release(&info);
    xrv_seam_host_records_clear();
    xrv_diag_sink_clear();
    state.ResumeTiming();
  }
  xrv_pal_qmi_host_reset_clients();
  modem->stop();
}

void BM_DataConnSyncIpv4NoDelay(benchmark::State& s) { data_call(s, 0, XRV_PAL_PDP_IPV4); }
void BM_DataConnSyncDualStackNoDelay(benchmark::State& s) { data_call(s, 0, XRV_PAL_PDP_IPV4V6); }
void BM_DataConnSyncIpv4Delay200ms(benchmark::State& s) { data_call(s, 200, XRV_PAL_PDP_IPV4); }

BENCHMARK(BM_DataConnSyncIpv4NoDelay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataConnSyncDualStackNoDelay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataConnSyncIpv4Delay200ms)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
