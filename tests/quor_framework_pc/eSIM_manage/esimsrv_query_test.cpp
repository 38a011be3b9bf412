// The status query against the local platform's status service: what the
// request carries, what each answer does, the back-off, the gate, the due
// check, and the transfer's limits (time-outs, https only).
#include <cstring>

#include <cjson/cJSON.h>

#include "esim_fixture.h"
#include "esim_platform.h"
#include "esimsrv_task.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_timer.h"

namespace esim_test {
namespace {

const char kStaticToken[] = "local-esim-token";
const std::string kProv1 = "89860000000000000011";  // enabled at start
const std::string kProv2 = "8986000000000000022";

class QueryTest : public EsimTest {
 protected:
  void SetUp() override {
    EsimTest::SetUp();
    p_ = use_platform(root_);
    ASSERT_NE(nullptr, p_);
    ready_service();
    url_ = p_->https_url("/v1/esim/status");
    ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs(kStaticToken, url_.c_str(), 2), 0);
    set_check_status(1);
    esimsrv_context* c = ctx();
    ASSERT_EQ(xrv_pal_mq_create(ESIMSRV_QUEUE_DEPTH, sizeof(esimsrv_msg), c->queue_name, &c->queue), 0);
    ASSERT_EQ(xrv_pal_timer_create(xrv_ulvex_esimsrv_timer_callback, nullptr, c->timer_name, &c->timer), 0);
    esimsrv_set_query_retry_count(1);
  }
  void TearDown() override {
    if (p_) p_->clear_http_scripts();
    EsimTest::TearDown();
  }

  void script(int status, const std::string& body = std::string(), bool has_body = false) {
    xrv::sim::HttpScript s;
    s.path = "/v1/esim/status";
    s.status = status;
    s.has_body = has_body || !body.empty();
    s.body = body;
    if (s.has_body) s.content_type = "application/json";
    p_->script_http(s);
  }
  void script(const xrv::sim::HttpScript& s) { p_->script_http(s); }
  std::vector<xrv::sim::HttpRequestRecord> requests() { return p_->http_requests("/v1/esim/status"); }

  void set_check_status(uint32_t v) {
    EsimLockGuard g(ctx()->settings_lock);
    std::memcpy(reinterpret_cast<char*>(&ctx()->check) + offsetof(ulvex_esimsrv_profile_check_ctrl_nv, status), &v,
                sizeof v);
  }
  uint32_t first_flag() {
    EsimLockGuard g(ctx()->settings_lock);
    uint32_t v;
    std::memcpy(
        &v, reinterpret_cast<const char*>(&ctx()->query) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag),
        sizeof v);
    return v;
  }
  void set_first_flag(uint32_t v) {
    EsimLockGuard g(ctx()->settings_lock);
    std::memcpy(reinterpret_cast<char*>(&ctx()->query) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag), &v,
                sizeof v);
  }
  void set_dynamic_token(const char* t) {
    EsimLockGuard g(ctx()->settings_lock);
    xrv_ulvex_copy_text(ctx()->query.dynamic_token, sizeof ctx()->query.dynamic_token, t);
  }
  std::string dynamic_token() {
    EsimLockGuard g(ctx()->settings_lock);
    return std::string(ctx()->query.dynamic_token, ::strnlen(ctx()->query.dynamic_token, ESIMSRV_TOKEN_SIZE));
  }
  // The period as the service keeps it (the host's door takes a minute at least;
  // these cases run on shortened times).
  void set_period(int64_t ms) {
    EsimLockGuard g(ctx()->settings_lock);
    std::memcpy(reinterpret_cast<char*>(&ctx()->query) + offsetof(ulvex_esimsrv_query_nvram, timeout), &ms, sizeof ms);
  }
  void set_last_query_time(int64_t t) {
    EsimLockGuard g(ctx()->values_lock);
    std::memcpy(reinterpret_cast<char*>(&ctx()->last_query) +
                    offsetof(ulvex_esimsrv_last_query_msg_nvram, last_query_time),
                &t, sizeof t);
  }
  int64_t stored_last_query_time() {
    ulvex_esimsrv_last_query_msg_nvram rec;
    std::memset(&rec, 0, sizeof rec);
    EXPECT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG, reinterpret_cast<uint8_t*>(&rec), sizeof rec), 0);
    int64_t t;
    std::memcpy(&t, reinterpret_cast<const char*>(&rec) + offsetof(ulvex_esimsrv_last_query_msg_nvram, last_query_time),
                sizeof t);
    return t;
  }
  uint32_t next_oper() {
    EsimLockGuard g(ctx()->oper_lock);
    return ctx()->next_oper;
  }
  void set_next_oper(uint32_t oper, const std::string& iccid) {
    EsimLockGuard g(ctx()->oper_lock);
    ctx()->next_oper = oper;
    xrv_ulvex_copy_text(ctx()->oper_iccid, sizeof ctx()->oper_iccid, iccid.c_str());
  }
  // The queued message ids, taken off the queue.
  std::vector<uint32_t> drain() {
    std::vector<uint32_t> ids;
    esimsrv_msg msg;
    uint32_t len = sizeof msg;
    const uint32_t no_wait = 0;
    while (xrv_pal_mq_get(ctx()->queue, &msg, &len, &no_wait) == 0) {
      if (msg.msg_id == ESIMSRV_MSG_PROFILE_CHECK_CTRL) xrv_pal_free(msg.data);
      ids.push_back(msg.msg_id);
      len = sizeof msg;
    }
    return ids;
  }
  // The operation messages queued (a back-off timer may have queued the next
  // query by then: that one is not counted).
  size_t operation_messages() {
    size_t n = 0;
    for (uint32_t id : drain()) n += id == ESIMSRV_MSG_NEXT_OPER;
    return n;
  }
  bool timer_running() { return xrv_pal_timer_isRunning(ctx()->timer) == 1; }
  // No log line holds the text.
  bool never_logged(const std::string& secret) {
    for (const auto& l : xrv_test::diag_lines()) {
      if (l.find(secret) != std::string::npos) return false;
    }
    return true;
  }
  void shorten_transfer(uint32_t total_ms) {
    esimsrv_settings s;
    xrv_ulvex_esimsrv_settings_get(&s);
    s.total_timeout_ms = total_ms;
    xrv_ulvex_esimsrv_settings_set(&s);
  }

  xrv::sim::LocalPlatform* p_ = nullptr;
  std::string url_;
};

TEST_F(QueryTest, RequestCarriesTheStaticTokenAndTheCardsValuesAndStoresTheTime) {
  ASSERT_EQ(xrv_ulvex_esimsrv_get_query_info(), 0);
  esimsrv_handle_query();
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("API-Token"), kStaticToken);
  EXPECT_EQ(reqs[0].verdict, "ok");
  EXPECT_EQ(reqs[0].status, 304);
  std::unique_ptr<cJSON, void (*)(cJSON*)> body(cJSON_Parse(reqs[0].body.c_str()), cJSON_Delete);
  ASSERT_TRUE(body) << reqs[0].body;
  EXPECT_EQ(std::string(cJSON_GetObjectItem(body.get(), "iccid")->valuestring), kProv1);
  EXPECT_EQ(std::string(cJSON_GetObjectItem(body.get(), "eid")->valuestring), card().eid());
  EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(body.get(), "mcc")));
  // Answered: the back-off starts afresh, the time is stored, the period armed.
  EXPECT_EQ(esimsrv_query_retry_count(), 0u);
  EXPECT_EQ(stored_last_query_time(), nb().now);
  EXPECT_TRUE(timer_running());
  EXPECT_TRUE(xrv_test::diag_contains("query uses the static token"));
  EXPECT_TRUE(never_logged(kStaticToken));
}

TEST_F(QueryTest, EachStatusSetsTheFlagTheOperationAndTheRetryCount) {
  struct Case {
    int status;
    uint32_t flag_after;
    uint32_t retry_after;
  } cases[] = {{401, 0, 0}, {304, 1, 0}, {404, 1, 0}, {500, 1, 2}, {302, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    set_first_flag(1);
    set_dynamic_token(kStaticToken);
    set_next_oper(ESIMSRV_OPER_SWITCH, kProv2);
    esimsrv_set_query_retry_count(1);
    script(c.status);
    esimsrv_handle_query();
    EXPECT_EQ(first_flag(), c.flag_after);
    EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
    EXPECT_EQ(esimsrv_query_retry_count(), c.retry_after);
    EXPECT_TRUE(timer_running());
    // Nothing was set by the answer: no operation message.
    EXPECT_EQ(operation_messages(), 0u);
  }
  EXPECT_TRUE(xrv_test::diag_contains("query esim profile status failed, need to retry"));
}

TEST_F(QueryTest, OnlyAnAnsweredQueryActsOnTheBody) {
  // A 401 or 500 carrying a token does not store it nor set an operation.
  for (int status : {401, 500}) {
    set_first_flag(0);
    script(status, R"({"operation":"apitoken","token":"not-this-one"})");
    esimsrv_handle_query();
    EXPECT_EQ(dynamic_token(), "");
    EXPECT_EQ(first_flag(), 0u);
    EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
  }
  EXPECT_EQ(operation_messages(), 0u);
}

TEST_F(QueryTest, ApiTokenAnswerMakesTheNextQueryUseTheDynamicToken) {
  const char kDynamic[] = "dyn-token-7f3a9c21";
  script(200, std::string(R"({"operation":"apitoken","token":")") + kDynamic + "\"}");
  esimsrv_handle_query();
  EXPECT_EQ(dynamic_token(), kDynamic);
  EXPECT_EQ(first_flag(), 1u);
  EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_TOKEN_REFRESH));
  EXPECT_EQ(drain(), std::vector<uint32_t>{ESIMSRV_MSG_NEXT_OPER});
  ulvex_esimsrv_query_nvram rec;
  ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&rec), sizeof rec), 0);
  EXPECT_EQ(std::string(rec.dynamic_token), kDynamic);
  // The platform took the new token: the next query carries it and is accepted.
  esimsrv_handle_query();
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("API-Token"), kDynamic);
  EXPECT_EQ(reqs[1].verdict, "ok");
  EXPECT_TRUE(xrv_test::diag_contains("query uses the dynamic token"));
  EXPECT_TRUE(never_logged(kDynamic));
  EXPECT_TRUE(never_logged(kStaticToken));
  // A 401 goes back to the static token.
  script(401);
  esimsrv_handle_query();
  esimsrv_handle_query();
  EXPECT_EQ(requests().back().header("API-Token"), kStaticToken);
}

// The status service's arguments are held to the rows the host's are: a token
// or an activation code longer than its field, or with a control character, is
// refused whole, never cut to fit and sent; the token in use and the record stay.
TEST_F(QueryTest, AnAnswersTokenOrCodeItsRowRefusesIsNotTaken) {
  const char kDynamic[] = "dyn-token-7f3a9c21";
  script(200, std::string(R"({"operation":"apitoken","token":")") + kDynamic + "\"}");
  esimsrv_handle_query();
  ASSERT_EQ(dynamic_token(), kDynamic);
  drain();
  const uint32_t oper_before = next_oper();
  ulvex_esimsrv_query_nvram before;
  ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&before), sizeof before), 0);
  struct Case {
    std::string answer;
    const char* logged;
  };
  const Case cases[] = {
      {R"({"operation":"apitoken","token":")" + std::string(600, 't') + "\"}",
       "answer's dynamic token longer than 60 characters"},
      {R"({"operation":"apitoken","token":"tok\r\nX-Injected: yes"})",
       "answer's dynamic token holds a control character (0x0D)"},
      {R"({"operation":"apitoken","token":"tok en"})", "answer's dynamic token holds a space"},
      {R"({"operation":"download","activationCode":"LPA:1$smdp.example$)" + std::string(600, 'm') + "\"}",
       "answer's activation code longer than 100 characters"},
      {R"({"operation":"download","activationCode":"LPA:1$smdp.example$M\u001b[2J"})",
       "answer's activation code holds a control character (0x1B)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    xrv_diag_sink_clear();
    script(200, c.answer);
    esimsrv_handle_query();
    EXPECT_TRUE(xrv_test::diag_contains(c.logged));
    EXPECT_TRUE(xrv_test::diag_contains("answer's operation refused, nothing to do"));
    EXPECT_EQ(next_oper(), oper_before) << "no operation set";
    EXPECT_EQ(dynamic_token(), kDynamic);
    EXPECT_EQ(drain(), std::vector<uint32_t>{});
    ulvex_esimsrv_query_nvram after;
    ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&after), sizeof after), 0);
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 176 unchanged";
  }
  // The next query still carries the token taken before.
  script(304);
  esimsrv_handle_query();
  EXPECT_EQ(requests().back().header("API-Token"), kDynamic);
}

// A JSON text ends at its NUL once decoded: "tok\u0000\r\nX-Injected: 1" would
// be taken as "tok", and an ICCID with "\u0000zz" after its digits as the
// digits. An answer that holds one is refused whole: no token, no operation,
// nothing stored.
TEST_F(QueryTest, AnAnswerWhoseTextHoldsANulIsRefusedWhole) {
  set_provisioning({kProv2, kProv1});
  const ulvex_esimsrv_save_switch_iccid tables = stored_tables();
  ulvex_esimsrv_query_nvram before;
  ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&before), sizeof before), 0);
  const std::string cases[] = {
      R"({"operation":"apitoken","token":"tok\u0000\r\nX-Injected: 1"})",
      R"({"operation":"switch","iccid":"8986000000000000011\u0000zz"})",
      R"({"operation":"delete","iccid":"8986000000000000011\u0000"})",
      R"({"operation":"download","activationCode":"LPA:1$smdp.example$M\u0000X"})",
  };
  for (const std::string& answer : cases) {
    SCOPED_TRACE(answer);
    xrv_diag_sink_clear();
    script(200, answer);
    esimsrv_handle_query();
    EXPECT_TRUE(xrv_test::diag_contains("answer refused: a text holds a NUL character"));
    EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
    EXPECT_EQ(dynamic_token(), "");
    EXPECT_EQ(first_flag(), 0u);
    EXPECT_EQ(drain(), std::vector<uint32_t>{});
    ulvex_esimsrv_query_nvram after;
    ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&after), sizeof after), 0);
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 176 unchanged";
    const ulvex_esimsrv_save_switch_iccid now = stored_tables();
    EXPECT_EQ(0, std::memcmp(&tables, &now, sizeof tables)) << "the provisioning table unchanged";
  }
  // The same answers without the NUL are taken.
  script(200, R"({"operation":"switch","iccid":"8986000000000000011"})");
  esimsrv_handle_query();
  EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_SWITCH));
}

// A token the device could not store is not used at all: the query goes on
// with the token it has, the mode stays, and no refresh is asked of the card.
TEST_F(QueryTest, AnApiTokenTheDeviceCouldNotStoreChangesNothing) {
  const char kDynamic[] = "dyn-token-7f3a9c21";
  ulvex_esimsrv_query_nvram before;
  ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&before), sizeof before), 0);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_ESIMSRV_QUERY, XRV_SEAM_NV_WRITE, 1));
  script(200, std::string(R"({"operation":"apitoken","token":")") + kDynamic + "\"}");
  esimsrv_handle_query();
  EXPECT_TRUE(xrv_test::diag_contains("write nvram fail! the answer's token is not used"));
  EXPECT_EQ(dynamic_token(), "");
  EXPECT_EQ(first_flag(), 0u);
  EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
  EXPECT_EQ(drain(), std::vector<uint32_t>{});
  ulvex_esimsrv_query_nvram after;
  ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&after), sizeof after), 0);
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  // The next query carries the static token as before.
  script(304);
  esimsrv_handle_query();
  EXPECT_EQ(requests().back().header("API-Token"), kStaticToken);
}

// The periodic check switched by the host takes effect once stored: a switch
// NV 180 could not keep leaves the check as it ran, its timer too.
TEST_F(QueryTest, APeriodCheckSwitchTheDeviceCouldNotStoreChangesNothing) {
  ASSERT_EQ(0, xrv_pal_timer_start(ctx()->timer, 600000, 0));
  ASSERT_TRUE(timer_running());
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_ESIMSRV_PROFILE_CHECK_CTRL, XRV_SEAM_NV_WRITE, 1));
  const uint32_t off = 0;
  esimsrv_handle_profile_check(&off);
  EXPECT_TRUE(xrv_test::diag_contains("write nvram fail!"));
  EXPECT_TRUE(timer_running()) << "the check was stopped though the switch was not stored";
  {
    EsimLockGuard g(ctx()->settings_lock);
    uint32_t status;
    std::memcpy(&status,
                reinterpret_cast<const char*>(&ctx()->check) + offsetof(ulvex_esimsrv_profile_check_ctrl_nv, status),
                sizeof status);
    EXPECT_EQ(1u, status);
  }
  // Stored, it takes effect.
  esimsrv_handle_profile_check(&off);
  EXPECT_FALSE(timer_running());
}

TEST_F(QueryTest, AChunkedAnswerIsActedOnWhole) {
  xrv::sim::HttpScript s;
  s.path = "/v1/esim/status";
  s.status = 200;
  s.has_body = true;
  s.body = std::string(R"({"operation":"switch",   "iccid":")") + kProv2 + R"(", "note":")" + std::string(300, 'x') +
           "\"}";
  s.content_type = "application/json";
  s.chunked = true;
  s.chunk_size = 7;
  s.chunk_delay_ms = 1;
  script(s);
  esimsrv_handle_query();
  EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_SWITCH));
  {
    EsimLockGuard g(ctx()->oper_lock);
    EXPECT_EQ(std::string(ctx()->oper_iccid), kProv2);
  }
  EXPECT_EQ(provisioning()[0], kProv2);
  EXPECT_EQ(std::string(stored_tables().provisioning_iccid[0]), kProv2);
  EXPECT_EQ(drain(), std::vector<uint32_t>{ESIMSRV_MSG_NEXT_OPER});
}

TEST_F(QueryTest, AnswersThatNameNoOperationSetNone) {
  const std::string bodies[] = {
      "<html><body>Service temporarily moved</body></html>",
      R"({"operation":"reboot","iccid":"89860000000000000011"})",
      R"({"operation":"switch"})",
      R"({"operation":"delete","iccid":""})",
      R"({"operation":"download"})",
      "",
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b);
    script(200, b, true);
    esimsrv_handle_query();
    EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
    EXPECT_EQ(esimsrv_query_retry_count(), 0u);
  }
  EXPECT_EQ(drain(), std::vector<uint32_t>{});
}

// The service's ICCID of a switch or a delete with a character that is no hex
// digit (read as 0, "89860000000000000Z11" would be the enabled profile): no
// operation, and the provisioning table keeps its order.
// An ICCID has 19 or 20 digits (a last padding F after 19): any other text
// names no profile, and is neither cut nor taken.
TEST_F(QueryTest, ASwitchOrDeleteOfATextThatIsNoIccidIsNotTaken) {
  set_provisioning({kProv2, kProv1});
  const ulvex_esimsrv_save_switch_iccid stored = stored_tables();
  for (const char* op : {"switch", "delete"}) {
    for (const char* iccid : {"89860000000000000Z11", "1", "898600000000000000111", "8986000000000000001\r"}) {
      SCOPED_TRACE(std::string(op) + " " + iccid);
      script(200, std::string(R"({"operation":")") + op + R"(","iccid":")" + iccid + R"("})");
      esimsrv_handle_query();
      EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
      EXPECT_EQ(esimsrv_query_retry_count(), 0u);
    }
  }
  EXPECT_TRUE(xrv_test::diag_contains("answer's iccid not an ICCID of 19 or 20 digits (1 characters)"));
  EXPECT_TRUE(xrv_test::diag_contains("answer's operation refused, nothing to do"));
  EXPECT_EQ(drain(), std::vector<uint32_t>{});
  const Strings slots = provisioning();
  ASSERT_GE(slots.size(), 2u);
  EXPECT_EQ(slots[0], kProv2);
  EXPECT_EQ(slots[1], kProv1);
  const ulvex_esimsrv_save_switch_iccid after = stored_tables();
  EXPECT_EQ(std::memcmp(&stored, &after, sizeof stored), 0);
}

TEST_F(QueryTest, AnAnswerOverTheBoundIsNotUsed) {
  esimsrv_settings s;
  xrv_ulvex_esimsrv_settings_get(&s);
  s.answer_max_bytes = 64;
  xrv_ulvex_esimsrv_settings_set(&s);
  script(200,
         std::string(R"({"operation":"delete","iccid":")") + kProv2 + R"(","pad":")" + std::string(100, 'p') + "\"}");
  esimsrv_handle_query();
  EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
  EXPECT_TRUE(xrv_test::diag_contains("answer longer than 64 bytes, not used"));
}

// The answer's sink, fed directly: a piece that would pass the bound is
// refused whole (ending the transfer) and what came before it is not used,
// although it is a complete answer on its own.
TEST_F(QueryTest, TheSinkRefusesAPiecePastTheBoundAndTheCutAnswerIsNotUsed) {
  std::string answer = std::string(R"({"operation":"delete","iccid":")") + kProv2 + "\"}";
  esimsrv_answer_begin(answer.size() + 4);
  EXPECT_EQ(xrv_ulvex_esimsrv_state_query_resp(&answer[0], 1, answer.size(), nullptr), answer.size());
  std::string more(8, ' ');
  EXPECT_EQ(xrv_ulvex_esimsrv_state_query_resp(&more[0], 1, more.size(), nullptr), 0u);
  EXPECT_FALSE(esimsrv_answer_act());
  EXPECT_EQ(next_oper(), static_cast<uint32_t>(ESIMSRV_OPER_NONE));
  esimsrv_answer_begin(0);
}

TEST_F(QueryTest, AStalledServiceIsAFailedQuery) {
  shorten_transfer(1500);
  xrv::sim::HttpScript s;
  s.path = "/v1/esim/status";
  s.stall = true;
  script(s);
  esimsrv_handle_query();
  EXPECT_EQ(esimsrv_query_retry_count(), 2u);
  EXPECT_TRUE(xrv_test::diag_contains("perform curl failed"));
  EXPECT_TRUE(timer_running());
}

TEST_F(QueryTest, ARedirectToPlainHttpIsNotFollowed) {
  // The token would travel in clear: the transfer fails instead.
  xrv::sim::HttpScript s;
  s.path = "/v1/esim/status";
  s.redirect = "http://127.0.0.1:" + std::to_string(p_->https().port) + "/v1/esim/status";
  script(s);
  esimsrv_handle_query();
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(esimsrv_query_retry_count(), 2u);
  EXPECT_TRUE(xrv_test::diag_contains("perform curl failed"));
  // Over https the redirect is followed (307: the same POST again).
  s.redirect = "self";
  s.redirect_status = 307;
  script(s);
  esimsrv_handle_query();
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].header("API-Token"), kStaticToken);
  EXPECT_EQ(esimsrv_query_retry_count(), 0u);
}

TEST_F(QueryTest, AServiceWithoutTheRightCertificateIsNotTrusted) {
  // oem_type 1 points at "/etc/dqn.cer", which here is not the platform's CA.
  root_.write_file("/etc/dqn.cer", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n");
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs(kStaticToken, url_.c_str(), 1), 0);
  esimsrv_handle_query();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(esimsrv_query_retry_count(), 2u);
}

TEST_F(QueryTest, FailuresBackOffByPowersOfFiveUpToThePeriod) {
  set_period(700);  // with a unit of 1 ms: 5, 25, 125, 625, then the period
  xrv::sim::HttpScript s;
  s.path = "/v1/esim/status";
  s.status = 500;
  s.times = 0;
  script(s);
  for (int i = 0; i < 6; ++i) esimsrv_handle_query();
  for (const char* line :
       {"query retry count:1, timeout:5, global_timeout:700", "query retry count:2, timeout:25, global_timeout:700",
        "query retry count:3, timeout:125, global_timeout:700",
        "query retry count:4, timeout:625, global_timeout:700"}) {
    EXPECT_TRUE(xrv_test::diag_contains(line)) << line;
  }
  EXPECT_EQ(esimsrv_query_retry_count(), 5u);  // kept while the period is used
  EXPECT_TRUE(xrv_test::diag_contains("timeout:3125, esimsrv_nvram.timeout:700"));
  EXPECT_TRUE(xrv_test::diag_contains("use nvram_timeout to start timer"));
  // An answered query starts the series afresh at one unit.
  p_->clear_http_scripts();
  esimsrv_handle_query();
  EXPECT_EQ(esimsrv_query_retry_count(), 0u);
  script(500);
  esimsrv_handle_query();
  EXPECT_TRUE(xrv_test::diag_contains("query retry count:0, timeout:1, global_timeout:700"));
  EXPECT_EQ(esimsrv_query_retry_count(), 1u);
  EXPECT_EQ(requests().size(), 8u);
}

// The gate drops the message without a request; the periodic check goes on, so
// a query that found no call up (the timer's, say) waits one more period, and a
// timer already running keeps its time. With the check off nothing is armed.
TEST_F(QueryTest, TheGateDropsTheMessageWithoutARequest) {
  struct Case {
    const char* what;
    int32_t connection;
    uint32_t working_mode, usage, device_mode;
  } cases[] = {{"not connected", 2, 1, 1, 1},
               {"MBB mode", 3, 0, 1, 1},
               {"POC usage not always", 3, 1, 2, 1},
               {"polling device mode", 3, 1, 1, 5}};
  set_period(86400000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nb().connection = c.connection;
    nb().working_mode = c.working_mode;
    nb().usage_type = c.usage;
    nb().device_mode = c.device_mode;
    set_check_status(1);
    xrv_pal_timer_stop(ctx()->timer);
    xrv_diag_sink_clear();
    esimsrv_handle_query();
    EXPECT_TRUE(timer_running()) << "the periodic check ended";
    EXPECT_TRUE(xrv_test::diag_contains("periodic query re-armed for 86400000 ms"));
    xrv_diag_sink_clear();
    esimsrv_handle_query();
    EXPECT_FALSE(xrv_test::diag_contains("periodic query re-armed")) << "a running timer was restarted";
    xrv_pal_timer_stop(ctx()->timer);
    set_check_status(0);
    esimsrv_handle_query();
    EXPECT_FALSE(timer_running());
  }
  EXPECT_TRUE(requests().empty());
  nb().connection = CNTMGR_CONNECTED;
  nb().working_mode = 1;
  nb().usage_type = 1;
  nb().device_mode = 1;
  set_check_status(0);
  esimsrv_handle_query();
  EXPECT_TRUE(xrv_test::diag_contains("profile check status is disable, stop to query http api"));
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(timer_running());
  // All open: the query goes out.
  set_check_status(1);
  esimsrv_handle_query();
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(QueryTest, WithoutNtpTheStoredTimeStays) {
  nb().ntp_synced = 0;
  esimsrv_handle_query();
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(stored_last_query_time(), 0);
}

TEST_F(QueryTest, DataCallUpQueriesWhenDueElseArmsTheRemainingTime) {
  const int64_t kHour = 3600;
  set_first_flag(1);
  // 10 h of 24 passed: no query, the timer gets the other 14 h.
  set_last_query_time(nb().now - 10 * kHour);
  esimsrv_handle_datacall_up();
  EXPECT_EQ(drain(), std::vector<uint32_t>{});
  EXPECT_TRUE(xrv_test::diag_contains("remaining time:50400000"));
  EXPECT_TRUE(timer_running());
  struct Case {
    const char* what;
    uint32_t flag;
    int64_t last;
    int64_t period;
    bool due;
  } cases[] = {
      {"static token", 0, nb().now - 1, 86400000, true},
      {"period over", 1, nb().now - 24 * kHour, 86400000, true},
      {"last query in the future", 1, nb().now + 60, 86400000, true},
      {"period of 2^31 ms or more", 1, nb().now - 10 * kHour, 3000000000LL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_first_flag(c.flag);
    set_last_query_time(c.last);
    set_period(c.period);
    esimsrv_handle_datacall_up();
    EXPECT_EQ(drain(), c.due ? std::vector<uint32_t>{ESIMSRV_MSG_QUERY_STATUS} : std::vector<uint32_t>{});
  }
  // The period check off: nothing at all.
  set_first_flag(0);
  set_check_status(0);
  esimsrv_handle_datacall_up();
  EXPECT_EQ(drain(), std::vector<uint32_t>{});
}

}  // namespace
}  // namespace esim_test
