// The connection manager without its thread: its queue and timers exist, and the
// test takes each message off the queue and hands it to the manager's handler
// itself, so that every step runs when the test says. The data call runs against
// a simulated modem in the test's root.
#ifndef CNTMGR_FIXTURE_H
#define CNTMGR_FIXTURE_H

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cntmgr_internal.h"
#include "cntmgr_test_callbacks.h"
#include "connection_manage.h"
#include "xrv_pal_mem.h"
#include "xrv_qmi_wds.h"
#include "xrv_test_pal_modem.h"

namespace cntmgr_test {

class CntmgrTest : public xrv_test::PalModemTest {
 public:
  void SetUp() override {
    PalModemTest::SetUp();
    xrv_pal_data_call_limits l = {2000, 2000, 3, 20};
    xrv_pal_data_call_set_limits(&l);
    root_.write_file("/etc/resolv.conf", "");
    xrv_ulvex_cntmgr_set_retry_period_ms(40);
    xrv_ulvex_cntmgr_set_ntp_sync_flag(1);  // no NTP exchange unless a test asks for one
    xrv_ulvex_cntmgr_set_call_hold_ms(0);
    install_clock();
    ctx_ = xrv_ulvex_cntmgr_get_context();
    if (!ctx_->queue) {
      ASSERT_EQ(0, xrv_ulvex_connection_manage_queue_init());
    }
    if (!ctx_->retry_timer) {
      ASSERT_EQ(0, xrv_ulvex_connection_manage_timer_init());
    }
    quiet();
    set_state(CNTMGR_INITIAL);
    {
      std::lock_guard<std::mutex> g(cntmgr::state_mutex());
      std::memset(&ctx_->conn_info, 0, sizeof ctx_->conn_info);
      std::memset(&ctx_->profile, 0, sizeof ctx_->profile);
      ctx_->retry_count = ctx_->retry_max = ctx_->retry_period_ms = 0;
      ctx_->first_attempt = 0;
      ctx_->establish_cb = nullptr;
      ctx_->deact_ind_cb = nullptr;
      ctx_->release_cb = nullptr;
    }
    ASSERT_EQ(0, xrv_pal_data_connection_deactivated_regisetr(xrv_ulvex_cntmgr_connection_deact_callback, nullptr));
    callbacks().clear();
  }
  void TearDown() override {
    quiet();
    // A call-end indication under way posts too: releasing the modem's clients
    // lets one that runs end first and takes no further one.
    xrv_pal_qmi_host_reset_clients();
    // No thread waits on the queue here: it goes with the test (the next one makes it again).
    xrv_pal_mq_delete(&ctx_->queue);
    xrv_pal_data_call_set_limits(nullptr);
    xrv_ulvex_cntmgr_set_retry_period_ms(0);
    xrv_ulvex_cntmgr_set_traffic_first_save_ms(0);
    xrv_ulvex_cntmgr_set_clock(nullptr);
    *xrv_ulvex_cntmgr_get_traffic_period() = XRV_ULVEX_CNTMGR_TRAFFIC_PERIOD_MS;
    PalModemTest::TearDown();
  }
  // Nothing armed, nothing queued, not counting.
  // A retry expiry already in its callback still posts after a stop, and a
  // traffic one still counts: each ends before the queue is drained.
  void quiet() {
    xrv_test::settle_timer(ctx_->retry_timer);
    xrv_test::settle_timer(ctx_->traffic_timer);
    xrv_ulvex_cntmgr_clear_temp_traffic_info();
    drain();
  }
  void set_state(int32_t s) {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    ctx_->state = s;
  }
  int32_t state() const { return xrv_ulvex_cntmgr_get_connection_status(); }
  // Takes every queued message off the queue (freeing the requests they carry).
  std::vector<cntmgr_msg> drain() {
    std::vector<cntmgr_msg> out;
    cntmgr_msg m;
    while (take(&m)) {
      out.push_back(m);
      if (m.msg_id == CONNECT_REQ) xrv_pal_free(reinterpret_cast<void*>(m.param1));
    }
    return out;
  }
  // The same, leaving the requests to the test (which frees them).
  std::vector<cntmgr_msg> drain_keeping_requests() {
    std::vector<cntmgr_msg> out;
    cntmgr_msg m;
    while (take(&m)) out.push_back(m);
    return out;
  }
  bool take(cntmgr_msg* m) {
    uint32_t none = 0;
    uint32_t len = sizeof *m;
    return xrv_pal_mq_get(ctx_->queue, m, &len, &none) == 0;
  }
  // Hands the next queued message to the manager, waiting up to ms for one.
  bool run_next(int ms = 0) {
    cntmgr_msg m;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!take(&m)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cntmgr::handle_message(m);
    return true;
  }
  // A call up through the manager: the establish request and its message.
  void connect_call(const char* apn = "internet", uint32_t pdp = XRV_PAL_PDP_IPV4) {
    cntmgr_connection_req r = make_req(apn, pdp);
    ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
    ASSERT_TRUE(run_next());
    ASSERT_EQ(CNTMGR_CONNECTED, state());
  }
  // A connect request whose call the modem brings up 600 ms after its start,
  // taken by a manager thread of its own (the caller joins it); back once the
  // modem has seen the start.
  void start_slow_call(std::thread* manager) {
    start_modem("[data]\nconnect_delay_ms = 600\n");
    set_state(CNTMGR_DISCONNECTED);
    cntmgr_connection_req r = make_req();
    ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
    *manager = std::thread([this] { run_next(); });
    ASSERT_TRUE(cntmgr_test::wait_until([this] { return starts() == 1; }));
  }
  bool retry_armed() const { return xrv_pal_timer_isRunning(ctx_->retry_timer) == 1; }
  uint32_t starts() const { return modem_->request_count(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01); }
  // Every data-call start of the modem fails.
  void fail_starts() { modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, refused()); }
  size_t live_sessions() const { return modem_->state().sessions.size(); }
  xrv_sim::Modem& modem() { return *modem_; }
  static xrv_sim::Fault refusal() { return refused(); }
  cntmgr_context* ctx_ = nullptr;
};

}  // namespace cntmgr_test

#endif
