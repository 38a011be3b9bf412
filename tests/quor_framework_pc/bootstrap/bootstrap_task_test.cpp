// The bootstrap task with its thread, queue and timers: queries from the
// cache or the service, one report per exchange, the retry series, the
// refresh, the host's added MCC, and host commands racing the thread.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "bootstrap_fixture.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_timer.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_stub.h"

namespace bs_test {
namespace {

using xrv::sim::HttpScript;

// Ends as soon as pred holds; the bound only stops a case that will never see it.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 120000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class TaskTest : public PlatformTest {
 protected:
  void SetUp() override {
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
    PlatformTest::SetUp();
    xrv_sim::Scenario scenario;
    ASSERT_TRUE(scenario.load_text(std::string("[identity]\nimei = ") + kImei + "\n[network]\nmcc = 460\n"));
    modem_.reset(new xrv_sim::Modem(scenario));
    ASSERT_TRUE(modem_->start());
    static bool started = false;
    if (!started) {
      ASSERT_EQ(0, xrv_ulvex_bootstrap_external_init());
      started = true;
      init_here_ = true;
    }
    ctx_ = xrv_ulvex_bootstrap_get_ctx();
    ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
    // The thread lives as long as the program: what an earlier case left of its
    // own state (the retry series, the registered callback, the record in use)
    // goes, once it has handled every message of that case.
    settle();
    ctx_->retry_count = 0;
    ctx_->result_cb = nullptr;
    ctx_->exchange_reported_to = nullptr;
    BootstrapCacheGuard lock;
    std::memset(&ctx_->in_use, 0, sizeof ctx_->in_use);
  }
  void TearDown() override {
    settle();
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    PlatformTest::TearDown();
  }

  // Stops both timers and lets the thread handle what they posted: an expiry
  // already in its callback posts after a stop, so each callback ends before the
  // marker goes in behind its message. What the thread armed again meanwhile is
  // stopped once it is idle; a message an expiry posted in between is handled by
  // the next set-up's drain, before the state of a case goes, and the defaults
  // in force there arm nothing that expires this soon.
  void settle() {
    xrv_test::settle_timer(ctx_->retry_timer);
    xrv_test::settle_timer(ctx_->refresh_timer);
    drain();
    xrv_test::settle_timer(ctx_->retry_timer);
    xrv_test::settle_timer(ctx_->refresh_timer);
  }

  // Waits until the thread has handled every message posted so far. What the
  // thread wrote before is then seen here: its log line of the marker and the
  // reading of it pass through the log's lock.
  void drain() {
    static std::atomic<uint32_t> next{1000};
    uint32_t id = next++;
    ASSERT_EQ(0, bootstrap_post(id, nullptr));
    ASSERT_TRUE(
        wait_until([&] { return xrv_test::diag_contains("[bootstrap]: unknown message id " + std::to_string(id)); }));
  }

  size_t requests() { return p_->http_requests("/bootstrap/v2").size(); }

  void set_settings(const std::function<void(bootstrap_settings&)>& change) {
    bootstrap_settings s;
    xrv_ulvex_bootstrap_settings_get(&s);
    change(s);
    ASSERT_EQ(0, xrv_ulvex_bootstrap_settings_set(&s));
  }

  HttpScript failing(int times) {
    HttpScript s;
    s.path = "/bootstrap/v2";
    s.status = 500;
    s.times = times;
    return s;
  }

  std::unique_ptr<xrv_sim::Modem> modem_;
  bootstrap_global_ver* ctx_ = nullptr;
  bool init_here_ = false;
};

TEST_F(TaskTest, StartUpReadsTheImeiAndRefusesANullCallback) {
  if (init_here_) {
    BootstrapCacheGuard lock;
    EXPECT_STREQ(kImei, ctx_->imei);
  }
  EXPECT_NE(nullptr, ctx_->queue);
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_external_query_req(nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: callback pointer is NULL, bootstrap_start_req  error"));
}

TEST_F(TaskTest, FreshCacheEntryAnswersWithoutARequest) {
  const int64_t cache_time = now_seconds() + 3600;
  bootstrap_list_nv list;
  bootstrap_list_default(&list);
  list.info_list[0] = make_entry("208", cache_time);
  list.info_list[2] = make_entry("460", cache_time, "cached.example");
  bootstrap_fw_version_nv settings;
  bootstrap_settings_default(&settings);
  settings.bootstrap_flag = 1;
  seed_nv(list, settings);

  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return !r.empty(); }));
  drain();
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(0, reports[0].result);
  EXPECT_STREQ("cached.example", reports[0].info.host);
  EXPECT_NE(std::this_thread::get_id(), reports[0].thread);  // on the bootstrap thread
  EXPECT_EQ(0u, requests());
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->refresh_timer));
  BootstrapCacheGuard lock;
  EXPECT_STREQ("460", ctx_->list.info_list[0].mcc);  // moved to the front
}

TEST_F(TaskTest, ExchangeForAQueryReportsOnce) {
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return !r.empty(); }));
  drain();
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("client", reports[0].who);
  EXPECT_EQ(0, reports[0].result);
  EXPECT_EQ(1u, requests());
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->refresh_timer));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(ctx_->retry_timer));
}

TEST_F(TaskTest, AnotherRegisteredCallbackHearsTheResultToo) {
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(other_result));
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return r.size() >= 2; }));
  drain();
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("client", reports[0].who);
  EXPECT_EQ("other", reports[1].who);
  EXPECT_EQ(0, std::memcmp(&reports[0].info, &reports[1].info, sizeof reports[0].info));
}

TEST_F(TaskTest, RefreshAtHalfTheValidity) {
  // The network time stands still while the test runs: the refresh is armed for
  // half the validity whatever the exchange took, and the clock is moved only
  // while the thread has nothing to do.
  const int64_t start = now_seconds();
  Doubles::get().fixed_now = start;
  HttpScript two_hours;
  two_hours.path = "/bootstrap/v2";
  two_hours.has_body = true;
  two_hours.body = answer_json(start + 7200, "short.example");
  two_hours.content_type = "application/json";
  p_->script_http(two_hours);

  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return !r.empty(); }));
  drain();
  EXPECT_STREQ("short.example", Doubles::get().reports()[0].info.host);
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: refresh in 3600000 ms"));
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->refresh_timer));

  // Half the validity has passed when the refresh timer expires (here at once):
  // the refresh fetches again, now the platform's own answer.
  Doubles::get().fixed_now = start + 3600;
  ASSERT_EQ(0, xrv_pal_timer_start(ctx_->refresh_timer, 1, 0));
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return r.size() >= 2; }));
  drain();
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ(p_->mqtts().host, std::string(reports[1].info.host));
  EXPECT_EQ(2u, requests());
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->refresh_timer));
  EXPECT_GT(reports[1].info.cache_time, start + 40000);
}

TEST_F(TaskTest, RetrySeriesReportsFailureOnceAfterTheFourth) {
  seed_settings(0, 1);
  set_settings([](bootstrap_settings& s) { s.retry_short_ms = 100; });
  p_->script_http(failing(0));
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  // Failures 1 to 4, then 30-second (here 100 ms) retries, then last_retry_time.
  ASSERT_TRUE(wait_until([&] { return requests() >= 6; }));
  p_->clear_http_scripts();
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return r.size() >= 2; }));
  drain();
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ(-1, reports[0].result);
  EXPECT_EQ(0, reports[1].result);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: retry " + std::to_string(n) + " in 100 ms")) << n;
  }
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: retry 4 in 1000 ms"));
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: retry 5 in 1000 ms"));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(ctx_->retry_timer));
}

TEST_F(TaskTest, ZeroRetryTimeCountsAsTwoHours) {
  // A settings record stored without its interval reads 0.
  std::string shortened("1.1\0\0\0\0\0\0\0\0\0", 12);
  write_nv_file(root_, kNv97, shortened);
  ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
  set_settings([](bootstrap_settings& s) { s.retry_short_ms = 50; });
  p_->script_http(failing(0));
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  ASSERT_TRUE(wait_until([&] { return xrv_test::diag_contains("[bootstrap]: retry 4 in 7200000 ms"); }));
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->retry_timer));
}

TEST_F(TaskTest, QueryWhileARetryWaitsStartsAFreshSeries) {
  set_settings([](bootstrap_settings& s) { s.retry_short_ms = 600000; });
  p_->script_http(failing(0));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
    drain();
  }
  EXPECT_EQ(3u, requests());
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: retry 1 in 600000 ms"));
  EXPECT_FALSE(xrv_test::diag_contains("[bootstrap]: retry 2 in"));
  EXPECT_TRUE(Doubles::get().reports().empty());
}

// The byte count of the last exchange's status line ("[bootstrap]: status
// 200, 912 bytes"), or -1 when the status was not 200.
long last_answer_bytes() {
  const std::string head = "[bootstrap]: status ";
  long bytes = -1;
  for (const std::string& l : xrv_test::diag_lines()) {
    size_t at = l.find(head);
    if (at == std::string::npos) continue;
    long status = 0;
    long n = 0;
    bytes = std::sscanf(l.c_str() + at + head.size(), "%ld, %ld bytes", &status, &n) == 2 && status == 200 ? n : -1;
  }
  return bytes;
}

size_t lines_with(const std::string& text) {
  size_t n = 0;
  for (const std::string& l : xrv_test::diag_lines()) n += l.find(text) != std::string::npos;
  return n;
}

// An answer counts only when its transfer completed. A service that sends a
// whole, valid answer and then holds the connection open past the time-out, or
// drips its answer until the time-out cuts it, fails the exchange: the stored
// settings stay as they were, nothing is reported, the answer is not parsed,
// and the retry series takes over.
//
// What the device received before the cut is read from its status line. On a
// machine slower than the time-out (the handshake alone outlasting it) less has
// come than the case needs; the case then runs again with a time-out twice as
// long, until the answer, or a part of it, came before the cut.
TEST_F(TaskTest, AnswerOfATransferCutByTheTimeOutIsNotUsed) {
  set_settings([](bootstrap_settings& s) { s.retry_short_ms = 600000; });
  // The settings in use for 460 have run out: a query asks the service.
  const bootstrap_list_nv list = seed_entry(make_entry("460", now_seconds() - 10, "old.example"), 1);
  const std::string nv96 = read_nv_file(root_, kNv96);
  const std::string nv97 = read_nv_file(root_, kNv97);
  xrv_in_use_server_info in_use_before;
  {
    BootstrapCacheGuard lock;
    in_use_before = ctx_->in_use;
  }

  const std::string whole = answer_json(now_seconds() + 86400, "held.example");
  const long whole_bytes = static_cast<long>(whole.size());
  // Longer than any time-out below: the rest never comes in time.
  const int kHeld = 60000;
  struct {
    const char* name;
    std::string body;
    int chunk_size;
    // What must have come before the cut.
    bool (*came)(long bytes, long whole_bytes);
  } cases[] = {
      // The whole answer at once, then a last byte the time-out comes before.
      {"whole answer, connection held open", whole + " ", static_cast<int>(whole.size()),
       [](long bytes, long all) { return bytes == all; }},
      // A few bytes, the rest far slower than the time-out allows.
      {"drip-fed answer", whole, 64, [](long bytes, long all) { return bytes > 0 && bytes < all; }},
  };
  size_t exchanges = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool came = false;
    for (uint32_t timeout_ms = 1500; !came && timeout_ms <= 48000; timeout_ms *= 2) {
      SCOPED_TRACE("time-out " + std::to_string(timeout_ms) + " ms");
      set_settings([&](bootstrap_settings& s) { s.total_timeout_ms = timeout_ms; });
      HttpScript script;
      script.path = "/bootstrap/v2";
      script.has_body = true;
      script.body = c.body;
      script.content_type = "application/json";
      script.chunked = true;
      script.chunk_size = c.chunk_size;
      script.chunk_delay_ms = kHeld;
      p_->script_http(script);
      ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
      ++exchanges;
      // The failure path: the first retry of a fresh series is armed (a query
      // while a retry waits starts a fresh series); an answer taken ends the
      // wait as well, for the checks below to name.
      ASSERT_TRUE(wait_until(
          [&] { return lines_with("[bootstrap]: retry ") >= exchanges || !Doubles::get().reports().empty(); },
          static_cast<int>(timeout_ms) + 120000));
      drain();
      EXPECT_EQ(exchanges, lines_with("[bootstrap]: retry 1 in 600000 ms"));
      came = c.came(last_answer_bytes(), whole_bytes);
      EXPECT_EQ(exchanges, requests());
      EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->retry_timer));
      EXPECT_TRUE(Doubles::get().reports().empty());
      EXPECT_TRUE(Doubles::get().profile_checks().empty());
      EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96));
      EXPECT_TRUE(nv97 == read_nv_file(root_, kNv97));
      BootstrapCacheGuard lock;
      EXPECT_EQ(0, std::memcmp(&list, &ctx_->list, sizeof list));
      EXPECT_EQ(0, std::memcmp(&in_use_before, &ctx_->in_use, sizeof in_use_before));
    }
    EXPECT_TRUE(came) << "the answer never came before the cut";
  }
  EXPECT_EQ(exchanges, lines_with("[bootstrap]: request failed: Timeout was reached"));
  EXPECT_FALSE(xrv_test::diag_contains("[bootstrap]: answer for mcc 460 refused"));
  EXPECT_FALSE(xrv_test::diag_contains("[bootstrap]: settings of mcc 460 stored"));
}

// The host's forced bootstrap, answered on the bootstrap thread while the
// exchange is out (after the answer came, before it is stored).
std::atomic<int> g_host_forces_answered_ok{0};
void force_from_the_host(uint32_t status) {
  Doubles::get().add_profile_check(status);
  std::vector<Answer> a = run_op(5, bs_request(5, 0u));
  if (a.size() == 1 && a[0].ok) ++g_host_forces_answered_ok;
}

// AT+QXRVLBS=5,0 while an exchange is out: the exchange was asked for before
// the force, so its answer is stored and handed on but the force stays pending,
// and the next query goes to the service instead of the cache.
TEST_F(TaskTest, HostForceWhileAnExchangeIsOutKeepsTheNextQueryOffTheCache) {
  g_host_forces_answered_ok = 0;
  p_->script_http([&] {
    HttpScript s;
    s.path = "/bootstrap/v2";
    s.has_body = true;
    s.body = answer_json(now_seconds() + 86400, p_->mqtts().host);  // with a profile check to hand on
    s.content_type = "application/json";
    return s;
  }());
  const bootstrap_links* own = bootstrap_links_get();
  bootstrap_links forcing = *own;
  forcing.profile_check_ctl = force_from_the_host;
  bootstrap_links_set(&forcing);
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  const bool reported = Doubles::get().wait_reports([](const std::vector<Report>& r) { return !r.empty(); });
  drain();
  bootstrap_links_set(own);
  ASSERT_TRUE(reported);
  EXPECT_EQ(1, g_host_forces_answered_ok.load());
  EXPECT_EQ(0, Doubles::get().reports()[0].result);
  EXPECT_EQ(1, xrv_ulvex_bootstrap_external_pc_client_force_pending());
  bootstrap_fw_version_nv stored;
  ASSERT_EQ(0, bootstrap_nv_read_settings(&stored));
  EXPECT_EQ(0u, stored.bootstrap_flag);

  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return r.size() >= 2; }));
  drain();
  EXPECT_EQ(2u, requests());
  EXPECT_FALSE(xrv_test::diag_contains("[bootstrap]: settings of mcc 460 from the cache"));
  EXPECT_EQ(0, xrv_ulvex_bootstrap_external_pc_client_force_pending());
  BootstrapCacheGuard lock;
  EXPECT_EQ(1u, ctx_->settings.bootstrap_flag);
}

TEST_F(TaskTest, RefreshWithoutDataCallIsArmedAgain) {
  Doubles::get().state = 1;  // disconnected
  ASSERT_EQ(0, bootstrap_post(BOOTSTRAP_MSG_REFRESH, nullptr));
  drain();
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: data call fail, is: 1"));
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->refresh_timer));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(ctx_->retry_timer));
  EXPECT_EQ(0u, requests());
  EXPECT_TRUE(Doubles::get().reports().empty());
}

// A query or a retry that can make no request (the registration unreadable, no
// data call) arms nothing of its own: it reports the failure to the registered
// callback once, so that the client's back-off makes the next attempt due.
TEST_F(TaskTest, AQueryOrRetryThatCanMakeNoRequestReportsTheFailureOnceAndArmsNothing) {
  struct Case {
    const char* name;
    bool no_registration;  // else no data call
    uint32_t msg;
  };
  const Case cases[] = {
      {"query, data call connecting", false, BOOTSTRAP_MSG_QUERY},
      {"query, registration unreadable", true, BOOTSTRAP_MSG_QUERY},
      {"retry, data call connecting", false, BOOTSTRAP_MSG_RETRY},
      {"retry, registration unreadable", true, BOOTSTRAP_MSG_RETRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doubles::get().reset();
    xrv_diag_sink_clear();
    ctx_->result_cb = client_result;
    if (c.no_registration) {
      xrv_sim::Fault f;
      f.kind = xrv_sim::Fault::kResult;
      f.result = 1;
      f.error = 3;
      modem_->set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, f);
    } else {
      Doubles::get().state = 2;  // connecting
    }
    if (c.msg == BOOTSTRAP_MSG_QUERY) {
      ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
    } else {
      ASSERT_EQ(0, bootstrap_post(BOOTSTRAP_MSG_RETRY, nullptr));
    }
    drain();
    modem_->clear_faults();
    EXPECT_EQ(0u, requests());
    const std::vector<Report> reports = Doubles::get().reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(-1, reports[0].result);
    EXPECT_EQ(0, xrv_pal_timer_isRunning(ctx_->retry_timer));
    EXPECT_EQ(0, xrv_ulvex_bootstrap_external_retry_pending());
    EXPECT_TRUE(xrv_test::diag_contains(c.no_registration ? "[bootstrap] register mccmnc get error!"
                                                          : "[bootstrap]: data call fail, is: 2"));
  }
}

// A failed exchange arms the bootstrap's own retry, which is due until its
// expiry has been handled; the fourth failure in a row tells the client, with
// the retry armed before it is told.
TEST_F(TaskTest, TheRetryOfAFailedExchangeIsDueUntilItIsMade) {
  seed_settings(0, 1);
  set_settings([](bootstrap_settings& s) { s.retry_short_ms = 60000; });
  p_->script_http(failing(0));
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  drain();
  EXPECT_EQ(1u, requests());
  EXPECT_EQ(1, xrv_ulvex_bootstrap_external_retry_pending());
  EXPECT_TRUE(Doubles::get().reports().empty());
  // Its expiry, as the timer posts it: made, failed again, due again.
  ASSERT_EQ(0, bootstrap_post(BOOTSTRAP_MSG_RETRY, nullptr));
  drain();
  EXPECT_EQ(2u, requests());
  EXPECT_EQ(1, xrv_ulvex_bootstrap_external_retry_pending());
  // A retry that finds no data call makes no request: nothing is due any more.
  Doubles::get().state = 1;
  xrv_test::settle_timer(ctx_->retry_timer);
  ASSERT_EQ(0, bootstrap_post(BOOTSTRAP_MSG_RETRY, nullptr));
  drain();
  EXPECT_EQ(2u, requests());
  EXPECT_EQ(0, xrv_ulvex_bootstrap_external_retry_pending());
  p_->clear_http_scripts();
}

TEST_F(TaskTest, UnknownMessageIsLoggedUnderTheWakeLock) {
  ASSERT_EQ(0, bootstrap_post(7, nullptr));
  drain();
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: unknown message id 7"));
  std::vector<std::string> control = xrv_test::recorded("control");
  size_t locks = 0, unlocks = 0;
  for (const std::string& c : control) {
    if (c == "/sys/power/wake_lock bootstrap") ++locks;
    if (c == "/sys/power/wake_unlock bootstrap") ++unlocks;
  }
  EXPECT_GE(locks, 2u);  // message 7 and the drain
  EXPECT_EQ(locks, unlocks);
}

// Reads of its queue that keep failing do not make the thread spin: each is
// said once, the pause before the next doubles, and once the reads succeed
// again the thread serves the query that waited meanwhile.
TEST_F(TaskTest, FailedQueueReadsArePausedAndTheThreadServesAgain) {
  const xrv_test::FailedReads r = xrv_test::fail_queue_reads(BOOTSTRAP_QUEUE_NAME,
                                                             "[bootstrap]: get queue message failed", 4,
                                                             [] { ASSERT_EQ(0, bootstrap_post(999, nullptr)); });
  xrv_test::expect_backed_off(r, 100, 4);
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return !r.empty(); }));
  EXPECT_EQ(0, Doubles::get().reports()[0].result);
}

TEST_F(TaskTest, NewMccMessageWithoutMccRunsNoExchange) {
  ASSERT_EQ(0, bootstrap_post(BOOTSTRAP_MSG_NEW_MCC, nullptr));
  drain();
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: new mcc message without mcc"));
  EXPECT_EQ(0u, requests());
}

// An MCC text is taken whole or not at all: one longer than five digits is
// refused before anything is posted, never cut into another country's code.
// An MCC has three digits: a text of more or fewer asks for nothing (and clears
// nothing, but for the zeros that clear the cache).
TEST_F(TaskTest, AddedMccOfOtherThanThreeDigitsIsRefused) {
  for (const char* text : {"000460", "4600000", "4601", "0000"}) {
    std::vector<Answer> a = run_op(7, bs_request(7, std::string(text)));
    ASSERT_EQ(1u, a.size()) << text;
    EXPECT_FALSE(a[0].ok) << text;
  }
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: mcc text longer than 3 digits"));
  for (const char* text : {"46", "1"}) {
    std::vector<Answer> a = run_op(7, bs_request(7, std::string(text)));
    ASSERT_EQ(1u, a.size()) << text;
    EXPECT_FALSE(a[0].ok) << text;
  }
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: mcc text shorter than 3 digits"));
  drain();
  EXPECT_EQ(0u, requests());
}

TEST_F(TaskTest, AddedMccRunsARealExchangeAfterTheAnswer) {
  std::vector<Answer> a = run_op(7, bs_request(7, std::string("262")));
  ASSERT_EQ(1u, a.size());
  EXPECT_TRUE(a[0].ok);
  ASSERT_TRUE(Doubles::get().wait_reports([](const std::vector<Report>& r) { return !r.empty(); }));
  drain();
  std::vector<xrv::sim::HttpRequestRecord> reqs = p_->http_requests("/bootstrap/v2");
  ASSERT_EQ(1u, reqs.size());
  EXPECT_NE(std::string::npos, reqs[0].query.find("&mcc=262&"));
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_EQ(1u, reports.size());  // the exchange's own report only
  EXPECT_EQ("client", reports[0].who);
  BootstrapCacheGuard lock;
  EXPECT_STREQ("262", ctx_->list.info_list[0].mcc);
}

// Host commands and APN lookups on other threads while the bootstrap thread
// runs exchanges: every reader sees whole records.
TEST_F(TaskTest, HostCommandsRaceTheBootstrapThread) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread host([&] {
    while (!stop) {
      run_op(255, bs_request(255, 0u));
      run_op(10, bs_request(10, std::string("racer"), "460"));
      run_op(12, bs_request(12, std::string("460")));
      apn_info out{};
      if (xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix("89860000000000000000", &out) == 0 &&
          std::strcmp(out.apn_name, "iot.local") != 0) {
        ++torn;
      }
    }
  });
  std::thread forcer([&] {
    while (!stop) {
      xrv_ulvex_bootstrap_external_pc_client_forece_bs();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, xrv_ulvex_bootstrap_external_query_req(client_result));
    drain();
  }
  stop = true;
  host.join();
  forcer.join();
  EXPECT_EQ(0, torn.load());
  EXPECT_GE(requests(), 1u);
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_FALSE(reports.empty());
  for (const Report& r : reports) EXPECT_EQ(0, r.result);
}

}  // namespace
}  // namespace bs_test
