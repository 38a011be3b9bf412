// The connection manager with its own thread, started once per test program (its
// thread never ends), against a simulated modem in each test's root; each test
// leaves it released.
#ifndef CNTMGR_TASK_FIXTURE_H
#define CNTMGR_TASK_FIXTURE_H

#include <chrono>
#include <string>
#include <vector>

#include "cntmgr_internal.h"
#include "cntmgr_test_callbacks.h"
#include "connection_manage.h"
#include "xrv_qmi_wds.h"
#include "xrv_test_pal_modem.h"

namespace cntmgr_test {

class TaskTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    xrv_pal_data_call_limits l = {3000, 3000, 3, 20};
    xrv_pal_data_call_set_limits(&l);
    root_.write_file("/etc/resolv.conf", "");
    xrv_ulvex_cntmgr_set_retry_period_ms(100);
    xrv_ulvex_cntmgr_set_ntp_sync_flag(1);  // no NTP exchange here
    install_clock();
    start_modem();
    static bool started = false;
    if (!started) {
      started = true;
      started_here_ = true;
      ASSERT_EQ(0, xrv_ulvex_connection_manage_init());
      // A message the manager ignores: its queue counts as this program's and is
      // removed at exit, also when a test posts nothing.
      ASSERT_EQ(0, xrv_ulvex_cntmgr_send_queue_message(0));
    }
    callbacks().clear();
  }
  void TearDown() override {
    modem_->clear_faults();
    // Released, whatever the test left; the answer comes at once or from the thread.
    callbacks().clear();
    if (xrv_ulvex_cntmgr_release_connection_req(on_release) == 0) {
      EXPECT_TRUE(wait_until([] {
        for (const Callback& c : callbacks().all())
          if (c.what == "release") return true;
        return false;
      }));
    }
    settle_manager();
    xrv_pal_data_call_set_limits(nullptr);
    xrv_ulvex_cntmgr_set_retry_period_ms(0);
    xrv_ulvex_cntmgr_set_clock(nullptr);
    PalModemTest::TearDown();
  }
  // The wake lock "connection" taken (lock) or released so far: the manager
  // holds it around each message it handles.
  static size_t wake_locks(bool lock = true) {
    const std::string what = lock ? "/sys/power/wake_lock connection" : "/sys/power/wake_unlock connection";
    size_t n = 0;
    for (const std::string& c : xrv_test::recorded("control")) n += c == what;
    return n;
  }
  // Waits until the manager's thread is idle: a message it ignores, posted
  // behind whatever it still has in hand, has been handled and every message's
  // wake lock released. A step left in its hands when the modem goes (the stop
  // of a call that came up after its release) would wait for an answer the
  // stopped modem never gives, and hold up the requests of the next test.
  static void settle_manager() {
    const size_t before = wake_locks();
    ASSERT_EQ(0, xrv_ulvex_cntmgr_send_queue_message(0));
    EXPECT_TRUE(wait_until([&] { return wake_locks() > before && wake_locks() == wake_locks(false); }, 60000))
        << "the connection manager's thread did not become idle";
  }
  int32_t state() const { return xrv_ulvex_cntmgr_get_connection_status(); }
  uint32_t starts() const { return modem_->request_count(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01); }
  // When the modem read each start request so far.
  std::vector<std::chrono::steady_clock::time_point> start_times() const {
    return modem_->request_times(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01);
  }
  void fail_starts() { modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, refused()); }
  size_t live_sessions() const { return modem_->state().sessions.size(); }
  // Waits for the n-th callback; the callbacks so far as texts.
  std::vector<std::string> after(size_t n, int ms = 20000) {
    EXPECT_TRUE(callbacks().wait_count(n, ms)) << "callback " << n << " did not come";
    return callbacks().texts();
  }
  // A call up through the manager's thread.
  void connect(const char* apn = "internet", uint32_t pdp = XRV_PAL_PDP_IPV4) {
    callbacks().clear();
    cntmgr_connection_req r = make_req(apn, pdp);
    ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
    ASSERT_EQ(std::vector<std::string>{"establish 1"}, after(1));
    ASSERT_EQ(CNTMGR_CONNECTED, state());
    callbacks().clear();
  }
  static size_t lines_with(const std::string& needle) {
    size_t n = 0;
    for (const std::string& l : xrv_test::diag_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
  bool started_here_ = false;
};

}  // namespace cntmgr_test

#endif
