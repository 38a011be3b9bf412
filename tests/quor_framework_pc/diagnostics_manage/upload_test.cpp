// The log upload against the local platform's /api/log/upload, judged from the
// platform's request journal.
#include <strings.h>

#include <fstream>
#include <sstream>

#include "diag_fixture.h"
#include "xrv_local_platform.h"

namespace diag_test {
namespace {

using xrv::sim::HttpRequestRecord;
using xrv::sim::HttpScript;
using xrv::sim::LocalPlatform;

constexpr const char* kPath = "/api/log/upload";
constexpr const char* kToken = "ApiKey local-logger-token";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UploadTest : public DiagTest {
 protected:
  static void SetUpTestSuite() {
    platform_root_ = new xrv_test::TempRoot();
    xrv::sim::LocalPlatformOptions o;
    o.root = platform_root_->path() + "/platform";
    platform_ = new LocalPlatform(o);
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
    delete platform_root_;
    platform_root_ = nullptr;
  }

  void SetUp() override {
    DiagTest::SetUp();
    ASSERT_TRUE(platform_ && platform_->running());
    platform_->reset_records();
    root_.write_file("/etc/aws-ca_logging.pem", read_all(platform_->ca_file()));
    url_ = platform_->https_url(kPath);
    ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init(url_.c_str(), "ACME", kToken));
    switch_on(1);
  }

  static void switch_on(uint32_t on) {
    ulvex_logging_config cfg{};
    xrv_ulvex_logging_config_snapshot(&cfg);
    cfg.logging_func_switch = on;
    cfg.LogURL[0] = cfg.Company_code[0] = cfg.token[0] = '\0';
    ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  }

  static std::vector<HttpRequestRecord> requests() { return platform_->http_requests(kPath); }

  static void script(int status) {
    HttpScript s;
    s.path = kPath;
    s.status = status;
    platform_->script_http(s);
  }

  static xrv_test::TempRoot* platform_root_;
  static LocalPlatform* platform_;
  std::string url_;
};

xrv_test::TempRoot* UploadTest::platform_root_ = nullptr;
LocalPlatform* UploadTest::platform_ = nullptr;

// The headers in their order and spelling, and the plain log text as the body.
TEST_F(UploadTest, HeadersAndBody) {
  write_stored(lines(2, "stored"));
  fill_pool(1, "pool");
  ASSERT_EQ(0, xrv_ulvex_logging_signal_upload_event_process());
  const auto reqs = requests();
  ASSERT_EQ(1u, reqs.size());
  const HttpRequestRecord& r = reqs[0];
  EXPECT_EQ("POST", r.method);
  EXPECT_EQ("ok", r.verdict);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(lines(2, "stored") + lines(1, "pool"), r.body);
  std::vector<std::string> ours;
  for (const auto& h : r.headers) {
    for (const char* name : {"Content-Type", "Api-Authorization", "company", "model"}) {
      if (strcasecmp(h.first.c_str(), name) == 0) ours.push_back(h.first + ": " + h.second);
    }
  }
  const std::vector<std::string> expect = {"Content-Type: text/plain", std::string("Api-Authorization: ") + kToken,
                                           "company: ACME", "model: XK208T"};
  EXPECT_EQ(expect, ours);
  // Delivered: the pool replaced the stored log.
  EXPECT_EQ(lines(1, "pool"), stored());
  EXPECT_TRUE(pool_lines().empty());
}

// 10 stored lines and 55 pool lines within 61: the last 6 stored, then all 55.
TEST_F(UploadTest, WindowDropsTheOldestStoredLines) {
  write_stored(lines(10, "stored"));
  fill_pool(55, "pool");
  ASSERT_EQ(0, xrv_ulvex_logging_signal_upload_event_process());
  ASSERT_EQ(1u, requests().size());
  EXPECT_EQ(lines(6, "stored", 4) + lines(55, "pool"), requests()[0].body);
}

TEST_F(UploadTest, StoredLinesAloneAreSentAndKept) {
  write_stored(lines(10, "stored"));
  ASSERT_EQ(0, xrv_ulvex_logging_signal_upload_event_process());
  EXPECT_EQ(lines(10, "stored"), requests().at(0).body);
  EXPECT_EQ(lines(10, "stored"), stored());
  EXPECT_TRUE(xrv_test::diag_contains("save fail"));
}

TEST_F(UploadTest, NothingToSend) {
  EXPECT_EQ(7, xrv_ulvex_logging_signal_upload_event_process());
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(xrv_test::diag_contains("temp pool is null"));
}

// The full upload sends the oldest log_num_max stored lines.
TEST_F(UploadTest, FullUploadSendsTheFirstLines) {
  write_stored(lines(61, "stored"));
  xrv_ulvex_logging_set_log_num_max(20);
  fill_pool(3, "pool");
  ASSERT_EQ(0, xrv_ulvex_logging_full_upload_event_process());
  ASSERT_EQ(1u, requests().size());
  EXPECT_EQ(lines(20, "stored"), requests()[0].body);
  EXPECT_EQ(lines(61, "stored"), stored());
  EXPECT_EQ(3u, pool_lines().size());
}

// Switched off: the timer and full uploads send nothing; the on-demand upload still does.
TEST_F(UploadTest, SwitchOff) {
  switch_on(0);
  write_stored(lines(3, "stored"));
  EXPECT_EQ(2802, xrv_ulvex_logging_signal_upload_event_process());
  EXPECT_EQ(2802, xrv_ulvex_logging_full_upload_event_process());
  EXPECT_TRUE(requests().empty());
  ASSERT_EQ(0, xrv_ulvex_logging_set_temp_URL_cpycode(url_.c_str(), "ONCE"));
  EXPECT_EQ(0, xrv_ulvex_logging_disable_upload_event_process());
  ASSERT_EQ(1u, requests().size());
  EXPECT_EQ(lines(3, "stored"), requests()[0].body);
}

// The temporary destination serves the one on-demand upload it was set for.
TEST_F(UploadTest, TemporaryDestinationOnce) {
  write_stored(lines(1, "stored"));
  const std::string temp_url = "https://localhost:" + std::to_string(platform_->https().port) + kPath;
  ASSERT_EQ(0, xrv_ulvex_logging_set_temp_URL_cpycode(temp_url.c_str(), "TEMPCO"));
  // Neither the timer nor the full upload takes it.
  ASSERT_EQ(0, xrv_ulvex_logging_full_upload_event_process());
  ASSERT_EQ(0, xrv_ulvex_logging_disable_upload_event_process());
  ASSERT_EQ(0, xrv_ulvex_logging_disable_upload_event_process());
  const auto reqs = requests();
  ASSERT_EQ(3u, reqs.size());
  EXPECT_EQ("ACME", reqs[0].header("company"));
  EXPECT_EQ("TEMPCO", reqs[1].header("company"));
  EXPECT_EQ("localhost:" + std::to_string(platform_->https().port), reqs[1].header("host"));
  EXPECT_EQ("ACME", reqs[2].header("company"));
}

// An on-demand upload that ends before its request uses the temporary
// destination up all the same.
TEST_F(UploadTest, TemporaryDestinationUsedUpByAnEmptyUpload) {
  ASSERT_EQ(0, xrv_ulvex_logging_set_temp_URL_cpycode(url_.c_str(), "TEMPCO"));
  EXPECT_EQ(7, xrv_ulvex_logging_disable_upload_event_process());
  write_stored(lines(1, "stored"));
  ASSERT_EQ(0, xrv_ulvex_logging_disable_upload_event_process());
  ASSERT_EQ(1u, requests().size());
  EXPECT_EQ("ACME", requests()[0].header("company"));
}

// Only 2xx delivers: after 500 or 401 the stored log and the pool stay.
TEST_F(UploadTest, ServerErrorsLoseNothing) {
  write_stored(lines(4, "stored"));
  fill_pool(2, "pool");
  script(500);
  EXPECT_EQ(-1, xrv_ulvex_logging_signal_upload_event_process());
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init("", "", "ApiKey wrong-token"));
  EXPECT_EQ(-1, xrv_ulvex_logging_signal_upload_event_process());
  EXPECT_EQ(-1, xrv_ulvex_logging_full_upload_event_process());
  const auto reqs = requests();
  ASSERT_EQ(3u, reqs.size());
  EXPECT_EQ(500, reqs[0].status);
  EXPECT_EQ(401, reqs[1].status);
  EXPECT_EQ(lines(4, "stored"), stored());
  EXPECT_EQ(2u, pool_lines().size());
}

// A stalled server holds the logging thread only as long as the time limit.
TEST_F(UploadTest, StallIsBounded) {
  xrv_ulvex_logging_set_upload_time_limits(2000, 1500);
  write_stored(lines(1, "stored"));
  HttpScript s;
  s.path = kPath;
  s.stall = true;
  platform_->script_http(s);
  EXPECT_EQ(-1, xrv_ulvex_logging_signal_upload_event_process());
  EXPECT_EQ(lines(1, "stored"), stored());
  platform_->clear_http_scripts();
}

// A redirect to the same place is followed; one to another host is not, and
// the credential does not reach it.
TEST_F(UploadTest, Redirects) {
  write_stored(lines(1, "stored"));
  HttpScript self;
  self.path = kPath;
  self.redirect = "self";
  self.redirect_status = 307;
  platform_->script_http(self);
  EXPECT_EQ(0, xrv_ulvex_logging_full_upload_event_process());
  EXPECT_EQ(2u, requests().size());

  platform_->reset_records();
  HttpScript other;
  other.path = kPath;
  other.redirect = "https://localhost:" + std::to_string(platform_->https().port) + kPath;
  platform_->script_http(other);
  EXPECT_EQ(-1, xrv_ulvex_logging_full_upload_event_process());
  const auto reqs = requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("127.0.0.1:" + std::to_string(platform_->https().port), reqs[0].header("host"));
  EXPECT_TRUE(xrv_test::diag_contains("redirect to another host not followed"));
}

// A plain http:// URL is refused: by the setter, which keeps the URL it has,
// and, in a record an older version wrote, before anything is sent.
TEST_F(UploadTest, PlainHttpRefused) {
  write_stored(lines(1, "stored"));
  const std::string http = "http://127.0.0.1:" + std::to_string(platform_->mqtt().port) + kPath;
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init(http.c_str(), "", ""));
  EXPECT_TRUE(xrv_test::diag_contains("LogURL not an https url, the old one stays"));
  ulvex_logging_config cfg{};
  xrv_ulvex_logging_config_snapshot(&cfg);
  EXPECT_EQ(url_, cfg.LogURL);
  std::snprintf(cfg.LogURL, sizeof cfg.LogURL, "%s", http.c_str());
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_LOGGING_CONFIG, reinterpret_cast<const uint8_t*>(&cfg), sizeof cfg));
  ASSERT_EQ(0, xrv_ulvex_logging_config_init());
  xrv_ulvex_logging_config_snapshot(&cfg);
  ASSERT_EQ(http, cfg.LogURL);
  EXPECT_EQ(-1, xrv_ulvex_logging_full_upload_event_process());
  EXPECT_TRUE(platform_->connections().empty());
  EXPECT_TRUE(requests().empty());
}

// A token or company code with a line break, in a record an older version
// stored (no door takes one now), never reaches the wire: the header's builder
// refuses it and nothing is sent.
TEST_F(UploadTest, AStoredTextWithALineBreakSendsNothing) {
  write_stored(lines(1, "stored"));
  struct Case {
    const char* token;
    const char* company;
    const char* refused;
  };
  const Case cases[] = {
      {"ApiKey t\r\nX-Injected: yes", "ACME",
       "header Api-Authorization refused: its value holds a control character (0x0D)"},
      {kToken, "ACME\nX-Injected: yes", "header company refused: its value holds a control character (0x0A)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    ulvex_logging_config cfg{};
    xrv_ulvex_logging_config_snapshot(&cfg);
    std::snprintf(cfg.token, sizeof cfg.token, "%s", c.token);
    std::snprintf(cfg.Company_code, sizeof cfg.Company_code, "%s", c.company);
    EXPECT_NE(0, xrv_ulvex_logging_nvram_write(&cfg)) << "the writer stores no such record";
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_LOGGING_CONFIG, reinterpret_cast<const uint8_t*>(&cfg), sizeof cfg));
    ASSERT_EQ(0, xrv_ulvex_logging_config_init());
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_ulvex_logging_full_upload_event_process());
    EXPECT_TRUE(xrv_test::diag_contains(std::string(c.refused) + ", nothing sent"));
  }
  EXPECT_TRUE(requests().empty());
}

// A server whose certificate the log service's CA file does not vouch for.
TEST_F(UploadTest, ForeignCaFails) {
  root_.write_file("/etc/aws-ca_logging.pem", read_all(platform_->pki_file("foreign-ca.crt")));
  write_stored(lines(1, "stored"));
  EXPECT_EQ(-1, xrv_ulvex_logging_full_upload_event_process());
  EXPECT_TRUE(requests().empty());
}

// A URL without a scheme is taken as https.
TEST_F(UploadTest, SchemelessUrlIsHttps) {
  const std::string bare = "127.0.0.1:" + std::to_string(platform_->https().port) + kPath;
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init(bare.c_str(), "", ""));
  write_stored(lines(1, "stored"));
  EXPECT_EQ(0, xrv_ulvex_logging_full_upload_event_process());
  EXPECT_EQ(1u, requests().size());
}

TEST_F(UploadTest, NoTokenInTheLog) {
  write_stored(lines(2, "stored"));
  fill_pool(2, "pool");
  ASSERT_EQ(0, xrv_ulvex_logging_signal_upload_event_process());
  ASSERT_EQ(1u, requests().size());
  EXPECT_FALSE(xrv_test::diag_contains("local-logger-token"));
}

}  // namespace
}  // namespace diag_test
