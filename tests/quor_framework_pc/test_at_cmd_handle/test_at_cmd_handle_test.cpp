// The host request dispatch: registration, the 13 families, and one answer for
// every request that reaches the daemon.
#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "diagnostics_recovery.h"
#include "mbim_filter_devmgr_internal.h"
#include "test_at_cmd_handle_internal.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_test_client_fixture.h"
#include "xrv_ulvex_at_answer.h"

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
  void SetUp() override {
    ClientTest::SetUp();
    // The recovery engine's tables as its start loads them: the recovery
    // settings are answered from them (before that the query is refused).
    ASSERT_EQ(0, xrv_ulvex_recovery_config_init());
  }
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
}

// Each family's requests reach that family's own handler: a request one byte
// short of its family's record is refused by the handler of that family alone,
// which names itself in its log line.
TEST_F(HostDispatchTest, EachFamilyReachesItsOwnHandler) {
  struct Row {
    uint32_t id;
    const char* handler;  // its refusal's log line names it
  };
  const Row rows[] = {
      {XRV_AT_CMD_ID_BS, "xrv_ulvex_bootstrap_at_cmd_callback"},
      {XRV_AT_CMD_ID_CNT, "xrv_ulvex_connect_manager_at_cmd_callback"},
      {XRV_AT_CMD_ID_ESIM, "xrv_ulvex_esim_manager_at_cmd_callback"},
      {XRV_AT_CMD_ID_LCT, "location test requests are not served"},
      {XRV_AT_CMD_ID_DEV, "xrv_ulvex_device_manager_at_cmd_callback"},
      {XRV_AT_CMD_ID_SPC, "xrv_ulvex_pc_client_at_cmd_callback"},
      {XRV_AT_CMD_ID_EC, "xrv_ulvex_ec_manager_at_cmd_callback"},
      {XRV_AT_CMD_ID_LOG, "xrv_ulvex_logging_manager_at_cmd_callback"},
      {XRV_AT_CMD_ID_RECO, "xrv_ulvex_recovery_manager_at_cmd_callback"},
      {XRV_AT_CMD_ID_POC, "xrv_ulvex_poc_process_at_cmd_callback"},
      {XRV_AT_CMD_ID_SER, "xrv_ulvex_service_mode_at_cmd_callback"},
      {XRV_AT_CMD_ID_DIAG, "xrv_ulvex_diagnosis_mode_at_cmd_callback"},
      {XRV_AT_CMD_ID_H2M, "xrv_ulvex_test_h2m_at_cmd_callback"},
  };
  ASSERT_EQ(static_cast<size_t>(XRV_AT_CMD_ID_COUNT), sizeof rows / sizeof rows[0]);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.handler);
    const uint32_t length = row.id == XRV_AT_CMD_ID_LCT || row.id == XRV_AT_CMD_ID_H2M
                                ? static_cast<uint32_t>(sizeof(at_req_head))
                                : xrv_at_req_family_size(row.id) - 1;
    xrv_diag_sink_clear();
    auto a = dispatch(request(row.id, 0), length);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(1, a[0].result);
    for (const Row& other : rows) {
      EXPECT_EQ(&other == &row, xrv_test::diag_contains(other.handler)) << other.handler;
    }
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
      {"eSIM short", 2, 0, 151, 1},
      {"location test", 3, 0, 8, 1},
      {"device manager short", 4, 2, 259, 1},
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
      {"POC short", 9, 2, 19, 1},
      {"SER short", 10, 1, 11, 1},
      {"DIAG", 11, 1, 12, 0},
      {"DIAG short", 11, 1, 8, 1},
      {"H2M without a filter line", 12, 0, 18, 1},
      {"H2M head only", 12, 0, 8, 1},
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

// A filter request carries an internal filter line after its head; the device
// manager's filter entry carries it out and its reply is the one answer.
TEST_F(HostDispatchTest, FilterLinesReachTheFilterEntryAndItsReplyIsTheAnswer) {
  auto filter = [this](const std::string& line, uint32_t text_len) {
    at_req_cmd r = request(XRV_AT_CMD_ID_H2M, 0);
    char* text = reinterpret_cast<char*>(&r) + sizeof(at_req_head);
    std::memcpy(text, line.data(), std::min(line.size(), sizeof r - sizeof(at_req_head)));
    return dispatch(r, static_cast<uint32_t>(sizeof(at_req_head) + text_len));
  };
  const int32_t devmgr_state = xrv_ulvex_mbim_filter_get_devmgr_ready_state();
  xrv_ulvex_mbim_filter_set_filter_ready_state(MBIM_FILTER_STATE_UNKNOWN);

  // The host's ready handshake: the device manager's state comes back as the
  // information text, and the entry now counts the host's driver as ready.
  auto a = filter("AT+QXRVLA2D=0,1\r\n", 18);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(0, a[0].result);
  EXPECT_EQ("+QXRVLA2D: " + std::to_string(devmgr_state), a[0].text);
  EXPECT_EQ(MBIM_FILTER_READY, xrv_ulvex_mbim_filter_get_filter_ready_state());

  // A switch confirmation is answered with a plain OK once it released the
  // waiting switch request's semaphore.
  ASSERT_EQ(0, xrv_ulvex_mbim_filter_create_sem());
  a = filter("AT+QXRVLA2D=1,1\r\n", 18);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(0, a[0].result);
  EXPECT_FALSE(a[0].has_text);

  // The entry's refusals are ERROR: an operation it does not have, a text without
  // a filter line, and a line cut by the request's length (the entry reads only
  // what the request holds).
  const std::pair<const char*, uint32_t> refused[] = {
      {"AT+QXRVLA2D=9,0\r\n", 18}, {"AT+QXRVLH2M=0,1,0\r\n", 20}, {"AT+QXRVLA2D=0,1\r\n", 13}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.first, c.second));
    a = filter(c.first, c.second);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(1, a[0].result);
  }
  xrv_ulvex_mbim_filter_set_filter_ready_state(MBIM_FILTER_STATE_UNKNOWN);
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

// The EC link's settings come back as its settings text, once its start has
// loaded them; before that the EC link refuses the query (one answer, ERROR).
TEST_F(HostDispatchTest, EcRequestsReachTheEcLink) {
  auto a = dispatch(request(XRV_AT_CMD_ID_EC, 0), 276);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(1, a[0].result);
  EXPECT_TRUE(xrv_test::diag_contains("ec link not started, cfg query refused"));
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  a = dispatch(request(XRV_AT_CMD_ID_EC, 0), 276);
  xrv_ulvex_ecmgr_config_clear();
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(0, a[0].result);
  EXPECT_EQ(0u, a[0].text.rfind("i2c mode: master, ", 0)) << a[0].text;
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
