// SMS reception on the simulated modem: the time from an arriving message to the
// registered callback (stand-in socket, indication thread, decoding of the
// report), and the read plus delete of one message. The read-and-delete run
// handles 1,000 messages per iteration and reports the heap in use before and
// after it (glibc's mallinfo2): the client keeps nothing from message to message.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sms.h"
#include "xrv_qmi_wms.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_sms_encode.h"
#include "xrv_test_support.h"

namespace {

struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
  xrv_pal_sms_store_state_t last{};
  static void cb(xrv_pal_sms_store_state_t s, void* user) {
    auto* a = static_cast<Arrivals*>(user);
    std::lock_guard<std::mutex> g(a->mu);
    ++a->count;
    a->last = s;
    a->cv.notify_all();
  }
  xrv_pal_sms_store_state_t wait_beyond(uint64_t n) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return count > n; });
    return last;
  }
};

struct Rig {
  xrv_test::TempRoot root;
  std::unique_ptr<xrv_sim::Modem> modem;
  Arrivals arrivals;
  bool start() {
    xrv_seam_host_set_root(root.path().c_str());
    xrv_pal_log_set_level(XRV_PAL_LOG_ERROR);  // the measure is of the work, not of the log
    xrv_pal_sms_host_reset();
    xrv_sim::Scenario sc;
    sc.load_text("[sms]\nnv_capacity = 255\n");
    modem.reset(new xrv_sim::Modem(sc));
    return modem->start() && xrv_pal_sms_store_state_indication_register(Arrivals::cb, &arrivals) == 0;
  }
  ~Rig() {
    xrv_pal_sms_host_reset();
    if (modem) modem->stop();
    xrv_diag_sink_clear();
  }
};

const std::vector<uint8_t>& wake_up_pdu() {
  static const std::vector<uint8_t> pdu = xrv_sim::sms_deliver_7bit(
      "+8613912345678", "{\"code\":\"01\",\"time\":\"1700000000\",\"sign\":\"0123456789abcdef0123456789abcdef\"}", 0);
  return pdu;
}

void BM_ArrivalToCallback(benchmark::State& state) {
  Rig rig;
  if (!rig.start()) {
    state.SkipWithError("no modem or no client");
    return;
  }
  uint64_t seen = 0;
  for (auto _ : state) {
    rig.modem->sms_arrive(WMS_STORAGE_TYPE_NV_V01, WMS_MESSAGE_MODE_GW_V01, wake_up_pdu());
    xrv_pal_sms_store_state_t s = rig.arrivals.wait_beyond(seen++);
    state.PauseTiming();
    xrv_pal_sms_delete_by_index(s.msg_storage_type, s.msg_index, s.msg_mode);
    state.ResumeTiming();
  }
}

void BM_ReadAndDelete1000(benchmark::State& state) {
  Rig rig;
  if (!rig.start()) {
    state.SkipWithError("no modem or no client");
    return;
  }
  size_t heap_start = mallinfo2().uordblks;
  size_t heap_after_first = 0;
  size_t heap_end = heap_start;
  uint64_t seen = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      state.PauseTiming();
      rig.modem->sms_arrive(WMS_STORAGE_TYPE_NV_V01, WMS_MESSAGE_MODE_GW_V01, wake_up_pdu());
      xrv_pal_sms_store_state_t s = rig.arrivals.wait_beyond(seen++);
      state.ResumeTiming();
      uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
      uint32_t len = 0;
      if (xrv_pal_sms_get_message_request(s.msg_storage_type, s.msg_index, s.msg_mode, text, &len) != 0 ||
          xrv_pal_sms_delete_by_index(s.msg_storage_type, s.msg_index, s.msg_mode) != 0) {
        state.SkipWithError("read or delete failed");
        return;
      }
    }
    heap_end = mallinfo2().uordblks;
    if (!heap_after_first) heap_after_first = heap_end;
  }
  state.counters["heap_start_bytes"] = static_cast<double>(heap_start);
  state.counters["heap_end_bytes"] = static_cast<double>(heap_end);
  // The first thousand also warm up the simulator's and the stand-in's tables;
  // every further thousand must give back all it takes.
  state.counters["heap_growth_first_1000_bytes"] = static_cast<double>(heap_after_first) -
                                                   static_cast<double>(heap_start);
  state.counters["heap_growth_after_bytes"] = static_cast<double>(heap_end) - static_cast<double>(heap_after_first);
}

BENCHMARK(BM_ArrivalToCallback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndDelete1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
