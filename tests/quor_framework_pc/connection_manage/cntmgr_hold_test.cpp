// A call counts as up for the retry chain only once it has held for its hold
// time: a network end before that takes the chain's next step, as a failed
// attempt does, and only a call that held starts the chain over. The manager's
// clock moves only when a test moves it.
#include "cntmgr_fixture.h"

namespace {

using cntmgr_test::callbacks;
using cntmgr_test::CntmgrTest;
using cntmgr_test::make_req;

constexpr uint64_t kHold = XRV_ULVEX_CNTMGR_CALL_HOLD_MS;

class HoldTest : public CntmgrTest {
 public:
  void SetUp() override {
    CntmgrTest::SetUp();
    start_modem();
    set_state(CNTMGR_DISCONNECTED);
  }
  // A call up whose chain has made count retries; a retry it arms stays armed
  // while the test looks.
  void call_up_after(uint32_t count) {
    connect_call();
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    ctx_->retry_count = count;
    ctx_->retry_period_ms = 60000;
  }
  uint32_t retry_count() {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    return ctx_->retry_count;
  }
  void network_end() {
    callbacks().clear();
    modem().drop_data_session(4);
    ASSERT_TRUE(callbacks().wait_count(1, 5000)) << "the loss was not reported";
  }
  static size_t lines_with(const std::string& needle) {
    size_t n = 0;
    for (const std::string& l : xrv_test::diag_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
};

struct EndRow {
  const char* name;
  uint64_t held_ms;                // how long the call was up when the network ended it
  uint32_t count_before;           // retries the chain had made for it
  int32_t state;                   // the manager's state after the end and its step
  uint32_t count_after;            // the chain's retry count after it
  bool retry_armed;                // the manager dials again after its pause
  std::vector<std::string> calls;  // what the requester heard
};

TEST_F(HoldTest, NetworkEndsBeforeAndAfterTheHold) {
  const EndRow rows[] = {
      {"ended at once", 0, 0, CNTMGR_CONNECTING, 1, true, {"deact 1 3"}},
      {"ended just before its hold", kHold - 1, 0, CNTMGR_CONNECTING, 1, true, {"deact 1 3"}},
      {"ended before its hold, up on the second retry", kHold - 1, 2, CNTMGR_CONNECTING, 3, true, {"deact 1 3"}},
      {"ended before its hold, no retry left",
       kHold - 1,
       3,
       CNTMGR_DISCONNECTED,
       0,
       false,
       {"deact 1 3", "establish 0"}},
      {"ended once it held", kHold, 2, CNTMGR_DISCONNECTED, 0, false, {"deact 1 3"}},
      {"ended long after it held, up on the last retry", 10 * kHold, 3, CNTMGR_DISCONNECTED, 0, false, {"deact 1 3"}},
  };
  for (const EndRow& r : rows) {
    SCOPED_TRACE(r.name);
    quiet();
    set_state(CNTMGR_DISCONNECTED);
    xrv_diag_sink_clear();
    call_up_after(r.count_before);
    cntmgr_test::advance_clock(r.held_ms);
    network_end();
    const bool early = r.held_ms < kHold;
    // Told of the loss, the requester sees whether the manager dials again.
    EXPECT_EQ(early ? CNTMGR_CONNECTING : CNTMGR_DISCONNECTED, state());
    // The chain's step is the manager thread's: queued for an early end only.
    EXPECT_EQ(early, run_next(early ? 5000 : 0));
    EXPECT_EQ(r.state, state());
    EXPECT_EQ(r.count_after, retry_count());
    EXPECT_EQ(r.retry_armed, retry_armed());
    EXPECT_EQ(r.calls, callbacks().texts()) << "the requester hears of every loss";
    const bool give_up = r.calls.size() == 2;
    EXPECT_EQ(give_up ? 1u : 0u, lines_with("Retry maximum number, notify recovery"));
    EXPECT_EQ(early ? 1u : 0u, lines_with("before it held for 60000 ms"));
    EXPECT_EQ(0u, live_sessions());
  }
}

// Calls that the network ends at once, each dialled again after the chain's
// pause: one connect request makes four calls, then the chain gives up.
TEST_F(HoldTest, EarlyEndsRunTheChainToItsGiveUp) {
  connect_call();
  for (uint32_t retry = 1; retry <= XRV_ULVEX_CNTMGR_RETRY_MAX; ++retry) {
    SCOPED_TRACE(retry);
    network_end();
    ASSERT_TRUE(run_next(5000)) << "no step for the early end";
    ASSERT_EQ(CNTMGR_CONNECTING, state());
    ASSERT_EQ(retry, retry_count());
    ASSERT_TRUE(run_next(10000)) << "no reconnect after the pause";  // the retry timer's message
    ASSERT_EQ(CNTMGR_CONNECTED, state());
    EXPECT_EQ(std::vector<std::string>({"deact 1 3", "establish 1"}), callbacks().texts());
  }
  network_end();
  ASSERT_TRUE(run_next(5000)) << "no step for the early end";
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_FALSE(retry_armed());
  EXPECT_EQ(0u, retry_count());
  EXPECT_EQ(1u + XRV_ULVEX_CNTMGR_RETRY_MAX, starts());
  EXPECT_EQ(1u, lines_with("Retry maximum number, notify recovery"));
  EXPECT_EQ(std::vector<std::string>({"deact 1 3", "establish 0"}), callbacks().texts()) << "the give-up is told";
  // Nothing more is dialled: the requester decides.
  EXPECT_FALSE(run_next(300));
}

// The retry figures show the chain started over once the call has held, as the
// host reads them.
TEST_F(HoldTest, CallThatHeldShowsTheChainStartedOver) {
  call_up_after(2);
  EXPECT_EQ(2u, cntmgr::retry_figures().retry_count) << "not yet held";
  cntmgr_test::advance_clock(kHold - 1);
  EXPECT_EQ(2u, cntmgr::retry_figures().retry_count);
  cntmgr_test::advance_clock(1);
  EXPECT_EQ(0u, cntmgr::retry_figures().retry_count);
  EXPECT_EQ(1u, lines_with("data call held 60000 ms: the retry chain starts over"));
  EXPECT_EQ(0u, cntmgr::retry_figures().retry_count);
  EXPECT_EQ(1u, lines_with("the retry chain starts over")) << "said once";
}

// The network ends the call that an attempt is setting up, after its session
// started and before the attempt reports it up: the call is not up, and the
// attempt counts as a failed one.
TEST_F(HoldTest, CallEndedWhileItsAttemptRunsCountsAsAFailedAttempt) {
  std::thread manager;
  start_slow_call(&manager);
  xrv_pal_data_conn_deact_ind end{0, 1, 36};
  xrv_ulvex_cntmgr_connection_deact_callback(&end);
  manager.join();
  EXPECT_EQ(CNTMGR_CONNECTING, state());
  EXPECT_TRUE(retry_armed());
  EXPECT_EQ(1u, retry_count());
  EXPECT_TRUE(callbacks().all().empty()) << "no call reported up";
  EXPECT_TRUE(xrv_test::diag_contains("data call ended by the network before it was up, network error code: 36"));
  EXPECT_TRUE(cntmgr_test::wait_until([this] { return live_sessions() == 0; }, 5000)) << "nothing of it left up";
}

}  // namespace
