// AT+QXRVLCNT's operations, called as the service core's dispatch calls them with
// the front end's request records: the exact answer of each, and what operation 0
// asks of the manager.
#include "cntmgr_at_answers.h"
#include "cntmgr_fixture.h"
#include "xrv_pal_nv.h"

namespace {

using cntmgr_test::at_answers;
using cntmgr_test::AtAnswer;

// "OK", "OK:<text>" or "ERROR".
std::string shown(const AtAnswer& a) {
  // A refusal shows as the bare word, so any text sent along with it is dropped here.
  if (!a.ok) return "ERROR";
  // An empty text still gives "OK:", so it can be told from an answer with no text at all.
  return a.has_text ? "OK:" + a.text : "OK";
}

class AtTest : public cntmgr_test::CntmgrTest {
 protected:
  // The base SetUp sets a 40 ms retry pause and marks the time as synchronised, so the settings
  // here must follow it to take effect. The zeroed time record is what lets the first time read
  // answer 1970-01-01.
  void SetUp() override {
    CntmgrTest::SetUp();
    xrv_ulvex_cntmgr_set_retry_period_ms(0);  // the module's 5000 ms
    xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
    pc_client_utc_time* rec = xrv_ulvex_cntmgr_get_utc_time_record();
    rec->txTm = 0;
    rec->sys_time = 0;
    cntmgr_test::clear_at_answers();
    start_modem();
  }
  void TearDown() override {
    xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
    cntmgr_test::stop_recording_at_answers();
    CntmgrTest::TearDown();
  }
  // Runs one request through the family's operation table; the one answer it gave.
  std::string run(uint32_t oper, uint32_t value = 0, const std::string& text = "") {
    at_req_cmd req;
    std::memset(&req, 0, sizeof req);
    req.head.at_cmd_id = XRV_AT_CMD_ID_CNT;
    req.head.oper = oper;
    req.cnt.value = value;
    std::memcpy(req.cnt.text, text.data(), std::min(text.size(), sizeof req.cnt.text));
    // The handler takes two records. Giving it two objects with equal content lets the owner check
    // below tell which of them the answer was sent for.
    at_req_cmd copy = req;
    // Drops the answers of earlier runs, so that the count below is this request's alone.
    cntmgr_test::clear_at_answers();
    last_result_ = xrv_ulvex_cntmgr_at_handle(&req, &copy);
    std::vector<AtAnswer> got = at_answers();
    EXPECT_EQ(1u, got.size()) << "one answer per request";
    // An empty string equals none of the expected answers, so the caller's comparison fails as
    // well instead of indexing a missing entry.
    if (got.size() != 1) return "";
    EXPECT_EQ(&req, got[0].request) << "answered as the request's owner";
    return shown(got[0]);
  }
  // The return code of the latest run(). The answer says only ERROR, while this code tells one
  // refusal from another. Direct calls to the module do not update it.
  int32_t last_result_ = 0;
};

// Each state is forced through set_state, with no call behind it, because operation 1 only reports
// the stored state.
TEST_F(AtTest, StateAnswerNamesEachState) {
  const std::pair<int32_t, const char*> states[] = {{CNTMGR_INITIAL, "OK:CNTMGR status: CNTMGR_INITIAL"},
                                                    {CNTMGR_DISCONNECTING, "OK:CNTMGR status: CNTMGR_DISCONNECTING"},
                                                    {CNTMGR_DISCONNECTED, "OK:CNTMGR status: CNTMGR_DISCONNECTED"},
                                                    {CNTMGR_CONNECTING, "OK:CNTMGR status: CNTMGR_CONNECTING"},
                                                    {CNTMGR_CONNECTED, "OK:CNTMGR status: CNTMGR_CONNECTED"}};
  for (const auto& s : states) {
    set_state(s.first);
    EXPECT_EQ(s.second, run(1));
    EXPECT_EQ(0, last_result_);
  }
}

TEST_F(AtTest, EstablishAsksForTheApnWithEitherFamily) {
  set_state(CNTMGR_DISCONNECTED);
  EXPECT_EQ("OK", run(0, 1, "iot.example"));
  EXPECT_EQ(0, last_result_);
  EXPECT_EQ(CNTMGR_CONNECTING, state());
  // The request behind param1 must stay allocated while its fields are read, so the variant of
  // drain that does not free it is used.
  std::vector<cntmgr_msg> q = drain_keeping_requests();
  ASSERT_EQ(1u, q.size());
  ASSERT_EQ(static_cast<uint32_t>(CONNECT_REQ), q[0].msg_id);
  auto* req = reinterpret_cast<cntmgr_connection_req*>(q[0].param1);
  EXPECT_EQ(3u, req->reserved[0]);
  EXPECT_EQ(5u, req->reserved[1]);
  EXPECT_STREQ("iot.example", req->profile.apn_name);
  EXPECT_EQ(static_cast<uint32_t>(XRV_PAL_PDP_IPV4V6), req->profile.pdp_type);
  EXPECT_EQ(0u, req->profile.apn_type);
  EXPECT_EQ(0u, req->profile.auth_type);
  EXPECT_STREQ("", req->profile.username);
  EXPECT_STREQ("", req->profile.password);
  EXPECT_EQ(nullptr, req->establish_cb);
  EXPECT_EQ(nullptr, req->deact_ind_cb);
  // The manager dials it and the call comes up (an IPv4v6 call).
  cntmgr::handle_message(q[0]);
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  EXPECT_EQ("OK:CNTMGR status: CNTMGR_CONNECTED", run(1));
}

// Values 1 and 3 go through the same two checks. Without registration both fail with
// NOT_REGISTERED although the state would allow a connect; once registered, both fail with GIVE_UP
// because an attempt is already under way.
TEST_F(AtTest, EstablishRefusals) {
  modem_->set_registration(2, 0, false);
  set_state(CNTMGR_DISCONNECTED);
  EXPECT_EQ("ERROR", run(0, 1, "internet"));
  EXPECT_EQ(XRV_ULVEX_CNTMGR_ERR_NOT_REGISTERED, last_result_);
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ("ERROR", run(0, 3, "internet"));
  EXPECT_EQ(XRV_ULVEX_CNTMGR_ERR_NOT_REGISTERED, last_result_);
  modem_->set_registration(1, 1, true);  // roaming counts as registered
  set_state(CNTMGR_CONNECTING);
  EXPECT_EQ("ERROR", run(0, 1, "internet"));
  EXPECT_EQ(XRV_ULVEX_CNTMGR_ERR_GIVE_UP, last_result_);
  EXPECT_EQ("ERROR", run(0, 3, "internet"));
  EXPECT_EQ(XRV_ULVEX_CNTMGR_ERR_GIVE_UP, last_result_);
  // None of the four refusals may leave a message behind, or the manager would act on a request
  // that was answered with ERROR.
  EXPECT_TRUE(drain().empty());
}

TEST_F(AtTest, OtherValuesOfTheConnectOperationAnswerError) {
  // The operation knows 1 (connect), 2 (release) and 3 (redial). 0 and 4 lie just outside that
  // range, and the largest value would show a signed or narrowed comparison.
  for (uint32_t v : {0u, 4u, 9u, 0xFFFFFFFFu}) {
    EXPECT_EQ("ERROR", run(0, v, "internet")) << v;
  }
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(CNTMGR_INITIAL, state());
}

TEST_F(AtTest, ReleaseIsAnsweredOnceAccepted) {
  set_state(CNTMGR_DISCONNECTED);
  // With no call up, the release callback runs at once with status 1 and nothing is queued. A
  // leftover message would be taken by connect_call's run_next in place of the connect.
  EXPECT_EQ("OK", run(0, 2));
  EXPECT_TRUE(xrv_test::diag_contains("xrv_ulvex_pc_client_conmgr_release_con_cb: status 1"));
  connect_call();
  EXPECT_EQ("OK", run(0, 2));
  // OK is given while the state is still DISCONNECTING: the answer means the release was accepted,
  // and the call goes down only when run_next handles the message.
  EXPECT_EQ(CNTMGR_DISCONNECTING, state());
  ASSERT_TRUE(run_next());
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  xrv_pal_mq_t* queue = ctx_->queue;
  // The forced state makes the release try to queue its message; in DISCONNECTED it would succeed
  // without touching the queue.
  set_state(CNTMGR_CONNECTED);
  ctx_->queue = nullptr;  // the release cannot be queued
  EXPECT_EQ("ERROR", run(0, 2));
  EXPECT_EQ(XRV_ULVEX_CNTMGR_ERR_GIVE_UP, last_result_);
  // TearDown drains and deletes the queue through this pointer, so it has to be put back. The
  // checks above are EXPECTs, which let the test reach this line even when they fail.
  ctx_->queue = queue;
}

// The release has to come first, or the new connect would meet the old call still up. Neither
// message is handled here; only their order and the new APN are checked.
TEST_F(AtTest, RedialOfAConnectedCallQueuesReleaseThenConnect) {
  connect_call();
  EXPECT_EQ("OK", run(0, 3, "other.apn"));
  std::vector<cntmgr_msg> q = drain_keeping_requests();
  ASSERT_EQ(2u, q.size());
  EXPECT_EQ(static_cast<uint32_t>(DISCONNECT_REQ), q[0].msg_id);
  EXPECT_EQ(static_cast<uint32_t>(CONNECT_REQ), q[1].msg_id);
  EXPECT_STREQ("other.apn", reinterpret_cast<cntmgr_connection_req*>(q[1].param1)->profile.apn_name);
  // Of the two messages only the connect carries an allocated request, and since the manager never
  // gets it, the test frees it.
  xrv_pal_free(reinterpret_cast<void*>(q[1].param1));
}

TEST_F(AtTest, LongApnTextIsBounded) {
  set_state(CNTMGR_DISCONNECTED);
  at_req_cmd req;
  // The fill covers the whole record, so the header and value are set after it. run() is not used
  // because it zeroes the record, and a zero byte behind the text could hide a read past the
  // field.
  std::memset(&req, 'a', sizeof req);  // no terminator anywhere in the text
  req.head.at_cmd_id = XRV_AT_CMD_ID_CNT;
  req.head.oper = 0;
  req.cnt.value = 1;
  ASSERT_EQ(0, xrv_ulvex_cntmgr_external_at_send_req(&req, &req));
  std::vector<cntmgr_msg> q = drain_keeping_requests();
  ASSERT_EQ(1u, q.size());
  auto* made = reinterpret_cast<cntmgr_connection_req*>(q[0].param1);
  // Every byte of the full text arrives, and the comparison also needs a terminator in apn_name,
  // which therefore has to hold at least one byte more than the request's text.
  EXPECT_EQ(std::string(sizeof req.cnt.text, 'a'), made->profile.apn_name);
  xrv_pal_free(made);
}

TEST_F(AtTest, ConnectionAnswerInAnyState) {
  // Before any call the answer still has all its lines, with zero addresses, and is not an error.
  EXPECT_EQ(
      "OK:\nid: 0\napn_name: \npdp type: 0\ninterface id: 0\nipv4 addr: 0.0.0.0\nipv6 addr: "
      "0000:0000:0000:0000:0000:0000:0000:0000\n",
      run(2));
  // Starts the modem again with known addresses. The IPv6 one is answered in full, eight groups of
  // four digits, so 2001:db8::7 comes back with its zeros written out.
  start_modem("[data]\nipv4 = 10.1.2.3\nipv6 = 2001:db8::7\n");
  connect_call("internet", XRV_PAL_PDP_IPV4V6);
  const std::string up =
      "OK:\nid: 1\napn_name: internet\npdp type: 1\ninterface id: 0\nipv4 addr: 10.1.2.3\nipv6 addr: "
      "2001:0db8:0000:0000:0000:0000:0000:0007\n";
  EXPECT_EQ(up, run(2));
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(xrv_ulvex_pc_client_conmgr_release_con_cb));
  ASSERT_TRUE(run_next());
  EXPECT_EQ(up, run(2)) << "a released call's record stays";
}

TEST_F(AtTest, RetryFigures) {
  // The fixture zeroed the context, so even the timeout reads 0 until a connect request fills in
  // the figures.
  EXPECT_EQ("OK:\nretry count: 0\nretry period: 0\nretry max: 0\ntimeout: 0", run(3));
  set_state(CNTMGR_DISCONNECTED);
  modem_->set_registration(2, 0, false);
  cntmgr_connection_req r = cntmgr_test::make_req();
  // Called directly because operation 0 refuses while unregistered. The manager's own entry
  // accepts the request, and the attempt fails only when its message is handled.
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(run_next());  // unregistered: the first retry is scheduled
  // The timeout of 5000 comes from the period of 0 given in SetUp, which selects the module's
  // default.
  EXPECT_EQ("OK:\nretry count: 1\nretry period: 0\nretry max: 3\ntimeout: 5000", run(3));
}

// A first attempt that succeeds leaves count 0 and period 1, where the failed one in RetryFigures
// leaves count 1 and period 0.
TEST_F(AtTest, RetryFiguresOfAFreshConnectRequest) {
  set_state(CNTMGR_DISCONNECTED);
  cntmgr_connection_req r = cntmgr_test::make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(run_next());
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  EXPECT_EQ("OK:\nretry count: 0\nretry period: 1\nretry max: 3\ntimeout: 5000", run(3));
}

TEST_F(AtTest, TrafficAnswers) {
  // A missing record and a switched-off one give the same answer: the four labels with no values.
  EXPECT_EQ("OK:\nrx:\ntx:\nstart time:\nend time:\n", run(4)) << "no record";
  traffic_info rec;
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.version, "1.0", 4);
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&rec), sizeof rec));
  EXPECT_EQ("OK:\nrx:\ntx:\nstart time:\nend time:\n", run(4)) << "counting switched off";
  rec.enable = 1;
  // The two counters differ so that swapped fields would show; the answer prints rx before tx.
  rec.tx = 1234;
  rec.rx = 5678;
  std::snprintf(rec.start_time, sizeof rec.start_time, "20240101000000");
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&rec), sizeof rec));
  std::string got = run(4);
  traffic_info stored;
  // The test does not fix the end time, so it is read back from the stored record after the
  // answer, and the two must agree.
  ASSERT_EQ(0,
            xrv_pal_nvm_read(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&stored), sizeof stored));
  EXPECT_EQ(std::string("OK:\nrx: 5678\ntx: 1234\nstart time:20240101000000\nend time:") + stored.end_time + "\n", got);
}

TEST_F(AtTest, SynchronisedTimeReadAndSet) {
  // Reading works without synchronisation; only setting is refused, with code 11.
  EXPECT_EQ("OK:\n Get utc time: 1970-01-01 00:00:00\n vlaue:0\n", run(5, 0));
  EXPECT_EQ("ERROR", run(5, 1, "1700000000")) << "not synchronised in this boot";
  EXPECT_EQ(11, last_result_);
  xrv_ulvex_cntmgr_set_ntp_sync_flag(1);
  EXPECT_EQ("OK:\n Set utc vlaue:1700000000\n", run(5, 1, "1700000000"));
  // 1700000000 s is 19675 whole days, which reach 2023-11-14, plus 80000 s, which is 22:13:20.
  EXPECT_EQ("OK:\n Get utc time: 2023-11-14 22:13:20\n vlaue:1700000000\n", run(5, 0));
  // Only leading digits count: "42abc" sets 42, and a text without any sets 0 and is still
  // answered OK.
  EXPECT_EQ("OK:\n Set utc vlaue:0\n", run(5, 1, "not a number"));
  EXPECT_EQ("OK:\n Set utc vlaue:42\n", run(5, 1, "42abc"));
  EXPECT_EQ("OK:", run(5, 7)) << "another value: an empty text";
}

TEST_F(AtTest, UnknownOperationAndNullArguments) {
  // Operations run from 0 to 5, so 6 is the first unknown one.
  EXPECT_EQ("ERROR", run(6));
  EXPECT_EQ(-1, last_result_);
  // Removes the ERROR just recorded, so that the final check covers the null calls alone.
  cntmgr_test::clear_at_answers();
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  EXPECT_EQ(7, xrv_ulvex_cntmgr_external_at_send_req(nullptr, &req));
  EXPECT_EQ(7, xrv_ulvex_cntmgr_external_at_send_req(&req, nullptr));
  EXPECT_EQ(7, xrv_ulvex_cntmgr_external_at_get_state(nullptr));
  EXPECT_EQ(7, xrv_ulvex_cntmgr_external_at_get_connect_info(nullptr));
  EXPECT_EQ(7, xrv_ulvex_cntmgr_external_at_get_retry_params(nullptr));
  EXPECT_EQ(7, xrv_ulvex_cntmgr_external_at_get_traffic_info(nullptr));
  EXPECT_EQ(7, xrv_ulvex_cntmgr_external_at_modific_utc_time(&req, nullptr));
  EXPECT_EQ(7, xrv_ulvex_cntmgr_at_handle(nullptr, &req));
  // A null argument is reported through the return value 7 only; no answer is sent for it.
  EXPECT_TRUE(at_answers().empty());
}

}  // namespace
