// The manager's state table: each event from each state it can meet, the state it
// leaves and the callbacks it makes; and the requests' own rules (what is queued,
// what is refused, how a release wins over what was asked before it).
#include <functional>

#include "cntmgr_fixture.h"

namespace {

using cntmgr_test::callbacks;
using cntmgr_test::CntmgrTest;
using cntmgr_test::make_req;
using cntmgr_test::on_release;

// Adds to the fixture what a table row needs: a clean start, a way into the starting state and a
// posted connect request. The helpers are public because the rows' lambdas call them through a
// StateTableTest reference, and protected access from the test's own derived class would not allow
// that.
class StateTableTest : public CntmgrTest {
 public:
  // A fresh manager and modem for the next row.
  void fresh(bool registered) {
    quiet();
    start_modem(registered ? "" : "[network]\nregistration = 2\n");
    set_state(CNTMGR_INITIAL);
    {
      std::lock_guard<std::mutex> g(cntmgr::state_mutex());
      // Rows change these figures: two leave retry_count at the maximum and one sets the period to
      // 60000 ms. Without this reset, a row's outcome would depend on the row before it.
      ctx_->retry_count = 0;
      ctx_->retry_max = XRV_ULVEX_CNTMGR_RETRY_MAX;
      ctx_->retry_period_ms = 40;
      // With the record zeroed, a row that starts through set_state() has no call to give back.
      // The row "release of the empty record fails" needs exactly this for its "release 0".
      std::memset(&ctx_->conn_info, 0, sizeof ctx_->conn_info);
    }
    // Cleared last, so that callbacks recorded while the new modem was being set up do not count
    // towards the row.
    callbacks().clear();
  }
  // Puts the manager in state s the way it gets there (a real call for CONNECTED).
  void reach(int32_t s) {
    // The release and network-end rows act on a session in the modem, so setting the state alone
    // would leave them nothing to end. The connect's own callback is cleared because a row lists
    // just what its event causes.
    if (s == CNTMGR_CONNECTED) {
      connect_call();
      callbacks().clear();
      return;
    }
    set_state(s);
  }
  void post_establish() {
    // This local request is gone before run_next() handles the message. That works because the
    // call copies it, which ConnectRequestIsCopiedAndResetsTheRetryFigures checks.
    cntmgr_connection_req r = make_req();
    EXPECT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  }
};

// One line of the table. Rows are filled by position, so a new field must go at the end or be
// added to each row. In calls, the digit after "release" or "establish" is the reported result: 1
// for success, 0 for failure.
struct Row {
  const char* event;
  int32_t from;
  bool registered;
  // Returns void because the ASSERT macros need that. A failed ASSERT in here leaves the lambda
  // alone, so the loop still compares the row's state and callbacks afterwards.
  std::function<void(StateTableTest&)> act;
  int32_t to;
  std::vector<std::string> calls;  // callbacks, in order
  bool retry_armed;
};

// For each row the loop builds a fresh manager, brings it to the starting state, runs the event
// and compares state, callbacks and retry timer. Rows that drain the queue show the state a
// request sets by itself; rows that call run_next() show the state after the message was handled.
TEST_F(StateTableTest, EveryEventFromEveryState) {
  auto establish_refused = [](StateTableTest& t) {
    cntmgr_connection_req r = make_req();
    EXPECT_EQ(-1, xrv_ulvex_cntmgr_establish_connection_req(&r));
    EXPECT_TRUE(t.drain().empty()) << "nothing queued";
  };
  // The message is drained and not run, so the CONNECTING expected by these rows is set by the
  // request itself, before a dial begins.
  auto establish_posted = [](StateTableTest& t) {
    t.post_establish();
    std::vector<cntmgr_msg> q = t.drain();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(static_cast<uint32_t>(CONNECT_REQ), q[0].msg_id);
  };
  // Used from DISCONNECTED and CONNECTING, where the answer comes within the call. No message is
  // run, so "release 1" must already be recorded when the row is compared.
  auto release = [](StateTableTest&) { EXPECT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release)); };
  auto release_posted = [](StateTableTest& t) {
    EXPECT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
    // Checked between the post and run_next(), which proves that the answer comes from handling
    // the message and not from the request.
    EXPECT_TRUE(callbacks().all().empty()) << "answered later";
    ASSERT_TRUE(t.run_next());
  };
  // CONNECT_REQ taken by the manager: its attempt runs to its end.
  auto connect_msg = [](StateTableTest& t) {
    t.post_establish();
    ASSERT_TRUE(t.run_next());
  };
  // The retry count starts at 0, so this failure leaves a retry: the row stays in CONNECTING with
  // the timer armed and no establish callback is made yet.
  auto connect_msg_failing = [](StateTableTest& t) {
    t.fail_starts();
    t.post_establish();
    ASSERT_TRUE(t.run_next());
  };
  // Posts the message directly, as no request function is involved in a reconnect. The retry
  // figures and callbacks are therefore the ones already in the context.
  auto reconnect_msg = [](StateTableTest& t) {
    ASSERT_EQ(0, xrv_ulvex_cntmgr_send_queue_message(RECONNECT_REQ));
    ASSERT_TRUE(t.run_next());
  };
  auto reconnect_failing_last = [](StateTableTest& t) {
    t.fail_starts();
    {
      std::lock_guard<std::mutex> g(cntmgr::state_mutex());
      // Starting at the maximum makes the next failure the last one. The event has to be a
      // RECONNECT_REQ, since a connect request would set the count back to 0 and the failure would
      // arm a retry.
      t.ctx_->retry_count = XRV_ULVEX_CNTMGR_RETRY_MAX;
    }
    ASSERT_EQ(0, xrv_ulvex_cntmgr_send_queue_message(RECONNECT_REQ));
    ASSERT_TRUE(t.run_next());
  };
  // No start is made to fail here; the row's modem is unregistered, and that alone must use up the
  // last retry and report "establish 0".
  auto unregistered_last = [](StateTableTest& t) {
    {
      std::lock_guard<std::mutex> g(cntmgr::state_mutex());
      t.ctx_->retry_count = XRV_ULVEX_CNTMGR_RETRY_MAX;
    }
    ASSERT_EQ(0, xrv_ulvex_cntmgr_send_queue_message(RECONNECT_REQ));
    ASSERT_TRUE(t.run_next());
  };
  auto release_refused = [](StateTableTest& t) {
    // The modem refuses to stop the session. The request still returns 0, because that covers the
    // posting; the failure shows later as "release 0", with the state left at DISCONNECTING.
    t.modem().set_fault(XRV_QMI_SVC_WDS, QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01, t.refusal());
    EXPECT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
    ASSERT_TRUE(t.run_next());
  };
  auto network_end_held = [](StateTableTest& t) {
    // This step separates the row from the early end below. Once the call counts as held, its loss
    // is final: DISCONNECTED and no retry. Without it, the same drop leads to a redial.
    cntmgr_test::pass_hold();
    t.modem().drop_data_session(4);
    ASSERT_TRUE(cntmgr_test::wait_until([] { return !callbacks().all().empty(); }, 5000));
  };
  auto network_end_early = [](StateTableTest& t) {
    {
      // The retry it arms stays armed while the row is checked.
      std::lock_guard<std::mutex> g(cntmgr::state_mutex());
      t.ctx_->retry_period_ms = 60000;
    }
    t.modem().drop_data_session(4);
    ASSERT_TRUE(cntmgr_test::wait_until([] { return !callbacks().all().empty(); }, 5000));
    // Waiting for the callback is not enough here. The move to CONNECTING and the arming of the
    // retry come with a further message, which has to be run before the row is compared.
    ASSERT_TRUE(t.run_next(5000)) << "the chain's step is the manager thread's";
  };

  const int32_t I = CNTMGR_INITIAL, DG = CNTMGR_DISCONNECTING, D = CNTMGR_DISCONNECTED, CG = CNTMGR_CONNECTING,
                C = CNTMGR_CONNECTED;
  // The release rows differ by state. DISCONNECTED and CONNECTING answer "release 1" at once,
  // while INITIAL and DISCONNECTING go through the queue and report "release 0" when there is no
  // call. Establish is refused from CONNECTING and CONNECTED and accepted from the other three.
  const std::vector<Row> rows = {
      {"establish request posted", I, true, establish_posted, CG, {}, false},
      {"establish request posted", DG, true, establish_posted, CG, {}, false},
      {"establish request posted", D, true, establish_posted, CG, {}, false},
      {"establish request refused", CG, true, establish_refused, CG, {}, false},
      {"establish request refused", C, true, establish_refused, C, {}, false},
      {"release request, nothing up", D, true, release, D, {"release 1"}, false},
      {"release request while dialling", CG, true, release, D, {"release 1"}, false},
      {"release of the empty record fails", I, true, release_posted, DG, {"release 0"}, false},
      {"release request posted, nothing up", DG, true, release_posted, DG, {"release 0"}, false},
      {"DISCONNECT_REQ, released", C, true, release_posted, D, {"release 1"}, false},
      {"CONNECT_REQ registered, attempt succeeded", D, true, connect_msg, C, {"establish 1"}, false},
      {"CONNECT_REQ registered, attempt failed, retry left", D, true, connect_msg_failing, CG, {}, true},
      {"CONNECT_REQ not registered counts as a failed attempt", D, false, connect_msg, CG, {}, true},
      {"RECONNECT_REQ registered, attempt succeeded", CG, true, reconnect_msg, C, {"establish 1"}, false},
      {"RECONNECT_REQ not registered, retry left", CG, false, reconnect_msg, CG, {}, true},
      {"RECONNECT_REQ not registered, no retry left", CG, false, unregistered_last, D, {"establish 0"}, false},
      {"attempt failed, no retry left", CG, true, reconnect_failing_last, D, {"establish 0"}, false},
      {"DISCONNECT_REQ, release failed", C, true, release_refused, DG, {"release 0"}, false},
      {"network ends the manager's call that held", C, true, network_end_held, D, {"deact 1 3"}, false},
      {"network ends the manager's call before it held", C, true, network_end_early, CG, {"deact 1 3"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.event) + " from " + xrv_ulvex_cntmgr_state_name(row.from));
    fresh(row.registered);
    reach(row.from);
    // An ASSERT, because a row that did not reach its starting state says nothing about the event.
    // It ends the whole test, so the rows after it are not run.
    ASSERT_EQ(row.from, state());
    // A reconnect keeps the callbacks of the last connect request.
    {
      // Set after reach(), since rows that begin with set_state() made no connect request that
      // could have stored them.
      std::lock_guard<std::mutex> g(cntmgr::state_mutex());
      ctx_->establish_cb = cntmgr_test::on_establish;
      ctx_->deact_ind_cb = cntmgr_test::on_deact;
    }
    row.act(*this);
    EXPECT_EQ(row.to, state());
    EXPECT_EQ(row.calls, callbacks().texts());
    EXPECT_EQ(row.retry_armed, retry_armed());
  }
}

}  // namespace

namespace {

using cntmgr_test::callbacks;
using cntmgr_test::make_req;
using cntmgr_test::on_release;

// Starts a modem before each test. Posted messages stay in the queue until a test calls run_next()
// or drain(), so a test can look at the state between a request and its handling, or slip a second
// request in between.
class RequestTest : public cntmgr_test::CntmgrTest {
 protected:
  void SetUp() override {
    CntmgrTest::SetUp();
    start_modem();
  }
};

// A refusal leaves no trace: no message and no change of state. The connect and redial requests
// would otherwise have moved INITIAL to CONNECTING.
TEST_F(RequestTest, NullArgumentsAreRefused) {
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_establish_connection_req(nullptr));
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_release_connection_req(nullptr));
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_redial_connection_req(nullptr));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(CNTMGR_INITIAL, state());
}

// Both requests change the state before they post, to CONNECTING or DISCONNECTING. If the post
// fails, no message will ever move it on, so the request must put the old state back.
TEST_F(RequestTest, FailedPostPutsThePreviousStateBack) {
  set_state(CNTMGR_DISCONNECTED);
  xrv_pal_mq_t* queue = ctx_->queue;
  ctx_->queue = nullptr;  // every post fails
  cntmgr_connection_req r = make_req();
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_establish_connection_req(&r));
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  set_state(CNTMGR_CONNECTED);
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  // The real queue is put back for the fixture's clean-up. The checks above are EXPECTs, so a
  // failed one cannot skip this line.
  ctx_->queue = queue;
  // A caller whose post failed learns it from the -1; its callback is not called as well.
  EXPECT_TRUE(callbacks().all().empty());
}

TEST_F(RequestTest, ConnectRequestIsCopiedAndResetsTheRetryFigures) {
  set_state(CNTMGR_DISCONNECTED);
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    // Values a connect request must replace: the count goes from 2 to 0 and then to 1 with the
    // failed attempt, and the maximum from 9 to 3.
    ctx_->retry_count = 2;
    ctx_->retry_max = 9;
  }
  cntmgr_connection_req r = make_req("first.apn");
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  // If the message kept a pointer to r, the attempt below would store "changed.apn".
  std::snprintf(r.profile.apn_name, sizeof r.profile.apn_name, "changed.apn");  // after the request returned
  fail_starts();
  ASSERT_TRUE(run_next());
  cntmgr::RetryFigures f = cntmgr::retry_figures();
  EXPECT_EQ(1u, f.retry_count) << "reset to 0, then the failed attempt's retry";
  EXPECT_EQ(3u, f.retry_max);
  EXPECT_EQ(0u, f.first_attempt);
  EXPECT_STREQ("first.apn", ctx_->profile.apn_name);
  // A reconnect keeps both.
  ASSERT_EQ(0, xrv_ulvex_cntmgr_send_queue_message(RECONNECT_REQ));
  // Stops the retry armed by the failed attempt, so that its expiry does not add a second
  // reconnect. The count of 2 below then comes from the one posted by hand.
  xrv_pal_timer_stop(ctx_->retry_timer);
  ASSERT_TRUE(run_next());
  f = cntmgr::retry_figures();
  EXPECT_EQ(2u, f.retry_count);
  EXPECT_EQ(3u, f.retry_max);
}

TEST_F(RequestTest, ReleaseWhileQueuedDropsTheConnectRequest) {
  set_state(CNTMGR_DISCONNECTED);
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  // The release answers at once but does not take the connect message off the queue. The message
  // has to be recognised as outdated when it is run.
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  ASSERT_TRUE(run_next());  // the connect message, of the generation before the release
  EXPECT_EQ(0u, starts()) << "a released request does not dial";
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts());
}

TEST_F(RequestTest, ReleaseDuringAPauseEndsTheChain) {
  set_state(CNTMGR_DISCONNECTED);
  fail_starts();
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(run_next());
  ASSERT_TRUE(retry_armed());
  // The timer's expiry has posted its reconnect just before the release.
  xrv_ulvex_cntmgr_data_call_timer_callback(nullptr);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_FALSE(retry_armed());
  ASSERT_TRUE(run_next());
  // The one start is the failed first attempt. Stopping the timer cannot withdraw the reconnect
  // already queued, so that message must be dropped when it is handled.
  EXPECT_EQ(1u, starts());
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts());
}

TEST_F(RequestTest, CallThatComesUpAfterItsReleaseIsReleasedAtOnce) {
  std::thread manager;
  // The attempt runs in its own thread and is still dialling when the release is made, the one
  // moment the single-threaded tests cannot reach.
  start_slow_call(&manager);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts()) << "answered at once";
  // The attempt goes on to its end after the release was answered. If its call were kept, a
  // session would stay up that no requester knows of.
  manager.join();
  EXPECT_TRUE(cntmgr_test::wait_until([this] { return live_sessions() == 0; }, 5000)) << "no call left up";
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts()) << "no late establish callback";
}

TEST_F(RequestTest, RedialReleasesThenDialsAndIsRefusedWhileDialling) {
  connect_call();
  callbacks().clear();
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_redial_connection_req(&r));
  EXPECT_EQ(CNTMGR_CONNECTING, state());
  // The first redial already set CONNECTING, so the second is refused and posts nothing. The queue
  // below therefore holds two messages, not four.
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_redial_connection_req(&r));
  std::vector<cntmgr_msg> q = drain();
  ASSERT_EQ(2u, q.size());
  EXPECT_EQ(static_cast<uint32_t>(DISCONNECT_REQ), q[0].msg_id);
  // The release half of a redial carries the product's own callback in param1, so the test's
  // release callback is not involved.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(xrv_ulvex_pc_client_conmgr_release_con_cb), q[0].param1);
  EXPECT_EQ(static_cast<uint32_t>(CONNECT_REQ), q[1].msg_id);
  // The list covers the whole test: the first two steps come from connect_call(). The last two are
  // made by the redial request itself, before either of its messages is handled.
  EXPECT_EQ(std::vector<std::string>({"CNTMGR_INITIAL -> CNTMGR_CONNECTING", "CNTMGR_CONNECTING -> CNTMGR_CONNECTED",
                                      "CNTMGR_CONNECTED -> CNTMGR_DISCONNECTING",
                                      "CNTMGR_DISCONNECTING -> CNTMGR_CONNECTING"}),
            cntmgr_test::transitions());
}

TEST_F(RequestTest, RedialWithoutRegistrationLeavesTheCallUp) {
  connect_call();
  // Registration is lost after the call came up, so the redial is the first to meet it. The check
  // must come before the release, or the working call would be dropped with no way to replace it.
  modem_->set_registration(2, 0, false);
  cntmgr_connection_req r = make_req();
  EXPECT_EQ(XRV_ULVEX_CNTMGR_ERR_NOT_REGISTERED, xrv_ulvex_cntmgr_redial_connection_req(&r));
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  EXPECT_TRUE(drain().empty());
}

TEST_F(RequestTest, SecondConnectWhileTheCallIsUpDoesNotDialAgain) {
  connect_call();
  callbacks().clear();
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_redial_connection_req(&r));
  ASSERT_TRUE(run_next());  // the release
  ASSERT_EQ(CNTMGR_DISCONNECTED, state());
  // The release set DISCONNECTED, so this request is accepted although the redial's own
  // CONNECT_REQ is still queued. Two connect messages now wait one behind the other.
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));  // another requester meanwhile
  ASSERT_TRUE(run_next());
  ASSERT_EQ(CNTMGR_CONNECTED, state());
  uint32_t dialled = starts();
  // The second connect message finds the call up. It must not dial, yet its requester still gets
  // an answer, hence two "establish 1" and one live session.
  ASSERT_TRUE(run_next());
  EXPECT_EQ(dialled, starts());
  EXPECT_EQ(1u, live_sessions());
  EXPECT_EQ(std::vector<std::string>({"establish 1", "establish 1"}), callbacks().texts());
}

TEST_F(RequestTest, ConnectWithoutCallbacksShowsOnlyInTheState) {
  set_state(CNTMGR_DISCONNECTED);
  cntmgr_connection_req r = make_req("internet", XRV_PAL_PDP_IPV4, false);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(run_next());
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  cntmgr_test::pass_hold();
  modem_->drop_data_session(4);
  // With no callback to wait for, the state is the one sign that the drop was handled. The missing
  // deactivation callback is logged and not called.
  ASSERT_TRUE(cntmgr_test::wait_until([this] { return state() == CNTMGR_DISCONNECTED; }));
  EXPECT_TRUE(xrv_test::wait_diag("Deactivate event report failed, because deact_ind_cb is NULL"));
  EXPECT_TRUE(callbacks().all().empty());
}

// The messages go straight to the handler, past the queue. m is zeroed, so param1 is null in all
// three; 99 is no known message and must change nothing either.
TEST_F(RequestTest, NullMessageParametersAreDropped) {
  cntmgr_msg m{};
  m.msg_id = CONNECT_REQ;
  cntmgr::handle_message(m);
  m.msg_id = DISCONNECT_REQ;
  cntmgr::handle_message(m);
  m.msg_id = 99;
  cntmgr::handle_message(m);
  EXPECT_TRUE(xrv_test::diag_contains("fatal error!, invalid CONNECT_REQ msg->param1 is NULL"));
  EXPECT_TRUE(xrv_test::diag_contains("fatal error!, DISCONNECT_REQ msg->param1 is NULL"));
  EXPECT_EQ(CNTMGR_INITIAL, state());
  EXPECT_EQ(0u, starts());
}

TEST_F(RequestTest, StateNames) {
  const std::pair<int32_t, const char*> names[] = {{CNTMGR_INITIAL, "CNTMGR_INITIAL"},
                                                   {CNTMGR_DISCONNECTING, "CNTMGR_DISCONNECTING"},
                                                   {CNTMGR_DISCONNECTED, "CNTMGR_DISCONNECTED"},
                                                   {CNTMGR_CONNECTING, "CNTMGR_CONNECTING"},
                                                   {CNTMGR_CONNECTED, "CNTMGR_CONNECTED"},
                                                   {4, "CNTMGR_UNKNOWN"},
                                                   {-2, "CNTMGR_UNKNOWN"}};
  for (const auto& n : names) EXPECT_STREQ(n.second, xrv_ulvex_cntmgr_state_name(n.first)) << n.first;
}

}  // namespace
