// The host request dispatch: registration, the 13 families, and one answer for
// every request that reaches the daemon.
#include <cstring>
#include <string>
#include <vector>

#include "test_at_cmd_handle.h"
#include "xrv_test_client_fixture.h"

namespace {

using pc_client_test::ClientTest;

at_req_cmd request(uint32_t id, uint32_t oper) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.head.at_cmd_id = id;
  r.head.oper = oper;
  return r;
}

class HostDispatchTest : public ClientTest {
 protected:
  // Dispatches one request and returns the answers it produced.
  std::vector<xrv_test::HostAnswer> dispatch(const at_req_cmd& r, uint32_t length) {
    links().clear_answers();
    xrv_ulvex_test_at_cmd_msg_callback(&r, length, 0);
    return links().answers();
  }
};

TEST_F(HostDispatchTest, RegistrationHandsTheOwnerRecordToTheFrontEnd) {
  EXPECT_EQ(0, xrv_ulvex_test_at_cmd_msg_register());
  auto calls = links().calls("at_register");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("ulvex cbb test at cmd msg callback", calls[0].text);
  EXPECT_NE(0, calls[0].args[0]);
  links().set_result("at_register", -1);
  EXPECT_EQ(-1, xrv_ulvex_test_at_cmd_msg_register());
  EXPECT_TRUE(xrv_test::diag_contains("register test at cmd callback function failed"));
  links().table().at_register = nullptr;
  EXPECT_EQ(-1, xrv_ulvex_test_at_cmd_msg_register());
}

TEST_F(HostDispatchTest, TheTableHasThirteenRowsAndTheDiagRowReadsNine) {
  const char* names[] = {"AT+QXRVLBS", "AT+QXRVLCNT", "AT+QXRVLESIM", "AT+QXRVLLCT", "AT+QXRVLDEV",
                         "AT+QXRVLSPC", "AT+QXRVLEC", "AT+QXRVLLOG", "AT+QXRVLRECO", "AT+QXRVLPOC",
                         "AT+QXRVLSER", "AT+QXRVLDIAG", "AT+QXRVLH2M"};
  for (uint32_t i = 0; i < XRV_AT_CMD_ID_COUNT; ++i) {
    EXPECT_STREQ(names[i], g_ulvex_test_at_cmd_table[i].at_name);
    EXPECT_NE(nullptr, g_ulvex_test_at_cmd_table[i].handler);
    EXPECT_EQ(i == 11 ? 9u : i, g_ulvex_test_at_cmd_table[i].id);
  }
}

// Every request that reaches the daemon gets exactly one answer: ERROR for what it
// cannot serve (an unknown family, a short record, a family whose manager is not in
// the daemon), else the family's own.
TEST_F(HostDispatchTest, EveryRequestGetsExactlyOneAnswer) {
  struct Case {
    const char* name;
    uint32_t id, oper, length;
    int32_t result;
  };
  const Case cases[] = {
      {"connection state", 1, 1, 116, 0},
      {"connection oper 9", 1, 9, 116, 1},
      {"connection short", 1, 1, 115, 1},
      {"eSIM without its manager", 2, 0, 152, 1},
      {"location test", 3, 0, 8, 1},
      {"device manager absent", 4, 2, 260, 1},
      {"SPC oper 19", 5, 19, 48, 1},
      {"SPC short", 5, 1, 47, 1},
      {"EC oper 8", 6, 8, 276, 1},
      {"EC short", 6, 0, 275, 1},
      {"logging oper 4", 7, 4, 12, 1},
      {"logging short", 7, 0, 11, 1},
      {"logging test lines, none asked", 7, 1, 12, 1},
      {"recovery settings", 8, 255, 20, 0},
      {"recovery oper 2", 8, 2, 20, 1},
      {"recovery short", 8, 255, 19, 1},
      {"POC without the device manager", 9, 2, 20, 1},
      {"SER short", 10, 1, 11, 1},
      {"DIAG", 11, 1, 12, 0},
      {"DIAG short", 11, 1, 8, 1},
      {"H2M without the filter entry", 12, 0, 18, 1},
      {"unknown family 13", 13, 0, 276, 1},
      {"unknown family 0xFFFFFFFF", 0xFFFFFFFFu, 0, 276, 1},
      {"shorter than a head", 5, 1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = dispatch(request(c.id, c.oper), c.length);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(c.result, a[0].result);
  }
}

TEST_F(HostDispatchTest, ConnectionRequestsReachTheConnectionManager) {
  // The state query answers with the manager's own state name.
  auto a = dispatch(request(XRV_AT_CMD_ID_CNT, 1), 116);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(0, a[0].result);
  EXPECT_EQ(0u, a[0].text.rfind("CNTMGR status: CNTMGR_", 0)) << a[0].text;
  // A connect request with a value the manager has no use for is its ERROR, and
  // nothing is queued for the manager's thread.
  at_req_cmd r = request(XRV_AT_CMD_ID_CNT, 0);
  r.cnt.value = 9;
  a = dispatch(r, 116);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(1, a[0].result);
  EXPECT_TRUE(xrv_test::diag_contains("connect operation value 9 invalid"));
}

// The EC link's settings come back as its settings text; an EC command code of
// the host is the EC link's to refuse.
TEST_F(HostDispatchTest, EcRequestsReachTheEcLink) {
  auto a = dispatch(request(XRV_AT_CMD_ID_EC, 0), 276);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(0, a[0].result);
  EXPECT_EQ(0u, a[0].text.rfind("i2c mode: ", 0)) << a[0].text;
  EXPECT_NE(std::string::npos, a[0].text.find("urc report switch: ")) << a[0].text;
}

TEST_F(HostDispatchTest, LoggingAndRecoveryRequestsReachTheirEntries) {
  // The recovery settings come back as the recovery service's table text.
  auto a = dispatch(request(XRV_AT_CMD_ID_RECO, 255), 20);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(0, a[0].result);
  EXPECT_EQ(0u, a[0].text.rfind("recovery_info: ", 0)) << a[0].text;
  // A test-line count outside 1-30 is the logging entry's own refusal.
  at_req_cmd r = request(XRV_AT_CMD_ID_LOG, 1);
  r.log.value = 31;
  a = dispatch(r, 12);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(1, a[0].result);
  EXPECT_TRUE(xrv_test::diag_contains("num is error!"));
}

TEST_F(HostDispatchTest, AShortSpcRequestNeverReachesTheOperations) {
  // Without an NV 128 any SPC query answers ERROR after trying to read it; a short
  // request is refused before that.
  auto a = dispatch(request(XRV_AT_CMD_ID_SPC, 1), 47);
  ASSERT_EQ(1u, a.size());
  EXPECT_TRUE(xrv_test::diag_contains("msg len invalid"));
  EXPECT_FALSE(xrv_test::diag_contains("read dqn config nvm fail"));
}

TEST_F(HostDispatchTest, PocOperationSixStartsTheCheckFlowWhateverTheAnswer) {
  auto a = dispatch(request(XRV_AT_CMD_ID_POC, 6), 20);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(1, a[0].result);  // the device manager's entry is not in the daemon
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START), m.msg_id);
  EXPECT_FALSE(next(&m));
  dispatch(request(XRV_AT_CMD_ID_POC, 5), 20);
  EXPECT_FALSE(next(&m));
}

TEST_F(HostDispatchTest, AnswersCarryTheirTextWithItsTerminator) {
  at_req_cmd r = request(XRV_AT_CMD_ID_SPC, 0);
  links().clear_answers();
  xrv_ulvex_at_cmd_success_response(&r, nullptr);
  xrv_ulvex_at_cmd_success_response(&r, "abc");
  xrv_ulvex_at_cmd_exception_response(&r);
  auto a = links().answers();
  ASSERT_EQ(3u, a.size());
  EXPECT_EQ(0, a[0].result);
  EXPECT_FALSE(a[0].has_text);
  EXPECT_EQ(0u, a[0].len);
  EXPECT_EQ(0, a[1].result);
  EXPECT_EQ("abc", a[1].text);
  EXPECT_EQ(4u, a[1].len);
  EXPECT_EQ(1, a[2].result);
  EXPECT_FALSE(a[2].has_text);
  links().set_result("at_resp", -1);
  EXPECT_EQ(-1, xrv_ulvex_at_cmd_exception_response(&r));
  EXPECT_TRUE(xrv_test::diag_contains("xrv_pal_at_resp faield"));
}

TEST_F(HostDispatchTest, WithoutTheFrontEndAnswersAreLoggedNotSent) {
  links().table().at_resp = nullptr;
  at_req_cmd r = request(XRV_AT_CMD_ID_DIAG, 1);
  xrv_ulvex_test_at_cmd_msg_callback(&r, 12, 0);
  EXPECT_TRUE(links().answers().empty());
  EXPECT_TRUE(xrv_test::diag_contains("xrv_pal_at_resp is not part of this daemon"));
}

}  // namespace

namespace {

using pc_client_test::ClientTest;

class BootstrapRowTest : public ClientTest {};

// The bootstrap family runs exactly one of the bootstrap's operations per oper, and
// that operation answers.
TEST_F(BootstrapRowTest, EachOperRunsOneOperationAndGetsOneAnswer) {
  for (uint32_t oper : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 255u, 4u, 15u, 0u}) {
    SCOPED_TRACE(oper);
    at_req_cmd r;
    std::memset(&r, 0, sizeof r);
    r.head.at_cmd_id = XRV_AT_CMD_ID_BS;
    r.head.oper = oper;
    links().clear_answers();
    xrv_diag_sink_clear();
    xrv_ulvex_test_at_cmd_msg_callback(&r, XRV_AT_REQ_SIZE_BS, 0);
    auto a = links().answers();
    ASSERT_EQ(1u, a.size());
    bool known = oper >= 5 && (oper <= 14 || oper == 255);
    EXPECT_EQ(known, !xrv_test::diag_contains("oper code invalid"));
    if (!known) {
      EXPECT_EQ(1, a[0].result);
    }
  }
}

TEST_F(BootstrapRowTest, RetryIntervalAndStoredEntriesComeFromTheirOwnOperations) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.head.at_cmd_id = XRV_AT_CMD_ID_BS;
  r.head.oper = 13;
  r.bs.value = 0;  // outside 1-7200: the retry operation refuses it
  links().clear_answers();
  xrv_ulvex_test_at_cmd_msg_callback(&r, XRV_AT_REQ_SIZE_BS, 0);
  ASSERT_EQ(1u, links().answers().size());
  EXPECT_EQ(1, links().answers()[0].result);
  r.head.oper = 255;  // the stored entries as text
  links().clear_answers();
  xrv_ulvex_test_at_cmd_msg_callback(&r, XRV_AT_REQ_SIZE_BS, 0);
  ASSERT_EQ(1u, links().answers().size());
  EXPECT_EQ(0, links().answers()[0].result);
  EXPECT_TRUE(links().answers()[0].has_text);
  links().clear_answers();
  xrv_ulvex_test_at_cmd_msg_callback(&r, XRV_AT_REQ_SIZE_BS - 1, 0);
  ASSERT_EQ(1u, links().answers().size());
  EXPECT_EQ(1, links().answers()[0].result);
}

}  // namespace
