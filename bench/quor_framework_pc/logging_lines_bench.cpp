// What a critical-event line costs the thread that reports it: the module's
// state as the device manager and the client last learnt it (slot, signal,
// registration), the IMEI from the simulated modem, two NV reads, the time, the
// line and its place in the pool. And an EC
// application-data line of 40 bytes (hexadecimal text, no modem state but the
// IMEI and the time). The pool is emptied every 60 lines, as the saves do.
// Run with the log at its default level and with the log off (fatal only).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "diagnostics_logging.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

namespace {

int32_t connected() { return 3; }
int32_t mbb_mode() { return 0; }
int32_t refuse(uint8_t) { return -1; }
int32_t slot0(uint8_t* slot) {
  *slot = 0;
  return 0;
}
int32_t registered(uint32_t* state) {
  *state = 1;
  return 0;
}
int32_t signal(int32_t* rssi) {
  *rssi = -71;
  return 0;
}
int32_t answer_ok(const at_req_cmd*, const char*) { return 0; }
int32_t answer_error(const at_req_cmd*) { return 0; }
const diagnostics_neighbour_ops kOps = {
    mbb_mode, connected, slot0, registered, signal, refuse, {answer_ok, answer_error}};

class Setting {
 public:
  explicit Setting(benchmark::State& state) {
    xrv_seam_host_set_root(root_.path().c_str());
    xrv_pal_qmi_host_reset_clients();
    xrv_sim::Scenario sc;
    sc.load_text(
        "[identity]\nimei = 123456789012345\n[network]\nrssi_lte = -71\n[slot0]\ncard = present\nactive = 1\n");
    modem_ = std::make_unique<xrv_sim::Modem>(sc);
    ok_ = modem_->start();
    const uint8_t ser[3] = {2, 1, 0};
    xrv_pal_nvm_write(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, ser, sizeof ser);
    xrv_ulvex_diagnostics_set_neighbour_ops(&kOps);
    ok_ = ok_ && xrv_ulvex_logging_nvram_init() == 0 && xrv_ulvex_logging_config_init() == 0 &&
          xrv_ulvex_logging_mempool_init() == 0;
    if (!ok_) state.SkipWithError("set-up failed");
    LoggingLock lock;
    xrv_ulvex_logging_pool_empty_locked();
    xrv_pal_log_set_level(static_cast<uint32_t>(state.range(0)));
  }
  ~Setting() {
    xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
    xrv_pal_qmi_host_reset_clients();
    modem_->stop();
    xrv_diag_sink_clear();
  }
  bool ok() const { return ok_; }
  // Empties the pool before it fills: no full save is asked for.
  static void make_room(int64_t i) {
    if (i % 60 != 59) return;
    LoggingLock lock;
    xrv_ulvex_logging_pool_empty_locked();
  }

 private:
  xrv_test::TempRoot root_;
  std::unique_ptr<xrv_sim::Modem> modem_;
  bool ok_ = false;
};

void BM_CriticalEventLine(benchmark::State& state) {
  Setting s(state);
  if (!s.ok()) return;
  int64_t i = 0;
  for (auto _ : state) {
    if (xrv_uvlex_logging_critical_log_recoder_req(CONNECT_MGR, 2102, 0) != 0) {
      state.SkipWithError("line refused");
      break;
    }
    Setting::make_room(i++);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EcApplicationDataLine(benchmark::State& state) {
  Setting s(state);
  if (!s.ok()) return;
  uint8_t frame[40];
  for (int k = 0; k < 40; ++k) frame[k] = static_cast<uint8_t>(k * 7);
  const logging_app_data data{LOGGING_APP_DATA_TYPE_FROM_EC, 0, 40, frame};
  int64_t i = 0;
  for (auto _ : state) {
    if (xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &data) != 0) {
      state.SkipWithError("line refused");
      break;
    }
    Setting::make_room(i++);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CriticalEventLine)->Arg(XRV_PAL_LOG_TRACE)->Arg(XRV_PAL_LOG_FATAL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcApplicationDataLine)->Arg(XRV_PAL_LOG_TRACE)->Arg(XRV_PAL_LOG_FATAL)->Unit(benchmark::kMicrosecond);

}  // namespace
