// Positioning by the cell-based location service: the request's body and
// headers as the local platform received them, the answers it accepts, and
// the safeguards of the HTTPS exchange.
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "location_fixture.h"

namespace loc_test {
namespace {

// One answer and what the parser must make of it. lat and lng are compared only when rc is 0, so
// the refused rows carry plain zeros there.
struct ParseCase {
  const char* name;
  const char* answer;
  int32_t rc;
  double lat, lng;
};

// The rows fix what the parser tolerates and where it stops. Keys match whole, so "latitude" and
// "lngx" are passed over, and they count only inside "location": the same keys at the top level
// give -1. The text of a number may be 15 characters long: 22.123456789012 is exactly that and is
// read, while one digit more makes the whole answer fail instead of being cut to a shorter number.
TEST(LbsAnswer, NumbersAfterTheirKeys) {
  const ParseCase cases[] = {
      {"spaced, one blank before the brace",
       "{\"location\": {\"lat\" : 22.543, \"lng\" : 114.057 }, \"accuracy\" : 560}", 0, 22.543, 114.057},
      {"line feed before the brace", "{\"location\": {\"lat\" : 22.543, \"lng\" : 114.057\n}}", 0, 22.543, 114.057},
      {"compact keeps every digit", "{\"location\":{\"lat\":22.54,\"lng\":114.05},\"accuracy\":560}", 0, 22.54, 114.05},
      {"colon and blank", "{\"location\": {\"lat\": 22.54, \"lng\": 114.05}}", 0, 22.54, 114.05},
      {"quoted numbers", "{\"location\": {\"lat\": \"-33.8688\", \"lng\": \"151.2093\"}}", 0, -33.8688, 151.2093},
      {"lng first", "{\"location\": {\"lng\": 2.35, \"lat\": 48.85}}", 0, 48.85, 2.35},
      {"exponent", "{\"location\": {\"lat\": 2.254e1, \"lng\": -1.1405E2}}", 0, 22.54, -114.05},
      {"other keys that begin alike", "{\"location\": {\"latitude\": 1, \"lat\": 3.5, \"lngx\": 9, \"lng\": 4.5}}", 0,
       3.5, 4.5},
      {"fifteen characters", "{\"location\": {\"lat\": 22.123456789012, \"lng\": 1}}", 0, 22.123456789012, 1},
      {"sixteen characters", "{\"location\": {\"lat\": 22.1234567890123, \"lng\": 1}}", -1, 0, 0},
      {"no location", "{\"lat\": 1, \"lng\": 2}", -1, 0, 0},
      {"no lng", "{\"location\": {\"lat\": 1}}", -1, 0, 0},
      {"no number", "{\"location\": {\"lat\": null, \"lng\": 2}}", -1, 0, 0},
      {"a sign alone", "{\"location\": {\"lat\": -, \"lng\": 2}}", -1, 0, 0},
      {"empty", "", -1, 0, 0},
  };
  for (const ParseCase& c : cases) {
    locate_data d;
    // A zeroed result for each row, so a value that matches was written by this call and not left
    // by the row before.
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(c.rc, wqp_dqn_lbs_phase_location_data(c.answer, &d)) << c.name;
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(c.lat, d.lat) << c.name;
      EXPECT_DOUBLE_EQ(c.lng, d.lng) << c.name;
    }
  }
  // A null answer and a null result are each refused with -1, even when the other argument is
  // good.
  locate_data d{};
  EXPECT_EQ(-1, wqp_dqn_lbs_phase_location_data(nullptr, &d));
  EXPECT_EQ(-1, wqp_dqn_lbs_phase_location_data("{\"location\": {\"lat\": 1, \"lng\": 2}}", nullptr));
}

TEST(LbsBody, ExactShape) {
  char body[LOCATION_LBS_BODY_SIZE];
  // The extremes show the signedness of each field: 18446744073709551615 is the largest 64-bit
  // unsigned value and would print as -1 through a signed format, while mcc and the signal
  // strength must keep their minus sign.
  ASSERT_GT(location_lbs_body(18446744073709551615ull, 65535, -1, 999, -128, body, sizeof body), 0);
  EXPECT_STREQ(
      "{\"cellTowers\": [{\"cid\": 18446744073709551615,\"lac\": 65535,\"mcc\": -1,\"mnc\": 999,\"signalStrength\": "
      "-128}]}",
      body);
  // The fixed text alone is longer than 32 bytes. On failure the buffer must hold an empty string,
  // so a caller cannot send half a JSON body.
  char small[32];
  EXPECT_EQ(-1, location_lbs_body(1, 2, 3, 4, 5, small, sizeof small));
  EXPECT_STREQ("", small);
}

// Points the running service at the simulated platform's locate path with a known token. script()
// and journal() use the same path, so a test sets the answer and reads the request at one place.
class Lbs : public LbsTest {
 protected:
  void SetUp() override {
    LbsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a world that was not set up.
    if (HasFatalFailure()) return;
    start_world();
    start_service();
    xrv_ulvex_location_srv_set_url_token(p_->https_url("/api/lbs/locate").c_str(), kToken);
  }
  // Holds the requests for the locate path only; one sent to another path does not show up here.
  std::vector<xrv::sim::HttpRequestRecord> journal() { return p_->http_requests("/api/lbs/locate"); }
  void script(int status, const std::string& body) {
    xrv::sim::HttpScript s;
    s.path = "/api/lbs/locate";
    s.status = status;
    // Set even when the body is empty, so that the "empty answer" case scripts a reply without
    // content.
    s.has_body = true;
    s.body = body;
    p_->script_http(s);
  }
};

TEST_F(Lbs, BodyAndHeadersAsTheServiceReceivedThem) {
  loc_info r = run(LOCATION_MODE_LBS, "lbs-1");
  ASSERT_EQ(LOCATION_MODE_LBS, r.locate_mode);
  // The platform's default place for a cell it does not know.
  EXPECT_DOUBLE_EQ(22.543, r.lat);
  EXPECT_DOUBLE_EQ(114.057, r.lng);
  EXPECT_EQ(0.0, r.altitude);
  EXPECT_EQ(560.0, r.radius);
  EXPECT_STREQ("lbs-1", r.cid);
  auto reqs = journal();
  // ASSERT and not EXPECT, because the lines below index reqs[0].
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("POST", reqs[0].method);
  EXPECT_EQ("ok", reqs[0].verdict);
  // The text is compared as a whole, so blanks and the order of the keys count too. The numbers
  // are those of the simulated modem's serving cell.
  EXPECT_EQ("{\"cellTowers\": [{\"cid\": 123456,\"lac\": 4660,\"mcc\": 262,\"mnc\": 2,\"signalStrength\": -71}]}",
            reqs[0].body);
  EXPECT_EQ("application/json", reqs[0].header("Content-Type"));
  // The token goes out as it was set, with no scheme word put before it.
  EXPECT_EQ(kToken, reqs[0].header("Authorization"));
  // The last result is the cell-based one, and no GNSS fix came of it.
  loc_info read = xrv_ulvex_location_srv_get_location_info();
  EXPECT_EQ(LOCATION_MODE_LBS, read.locate_mode);
  EXPECT_EQ(LOCATION_NO_VALUE, read.glat);
}

// Another cell yields another place than the default of the test above, which shows that the cell
// id sent decides the position returned.
TEST_F(Lbs, ThePositionOfTheServingCell) {
  modem_->set_serving_cell(777);
  loc_info r = run(LOCATION_MODE_LBS, "lbs-2");
  EXPECT_DOUBLE_EQ(31.2304, r.lat);
  EXPECT_DOUBLE_EQ(121.4737, r.lng);
}

// URL and token are taken as a pair. Round 0 gives a URL without a token, round 1 a token without
// a URL, and in both the half that was given must be dropped too.
TEST_F(Lbs, EitherMissingMeansBothDefaults) {
  for (int which = 0; which < 2; ++which) {
    // Without this the second round would find the first round's request as well, and the count of
    // one would fail.
    p_->reset_records();
    if (which == 0) {
      // journal() does not read this path, so a request found there proves that the given URL was
      // not used.
      xrv_ulvex_location_srv_set_url_token(p_->https_url("/elsewhere").c_str(), "");
    } else {
      xrv_ulvex_location_srv_set_url_token("", kToken);
    }
    loc_info r = run(LOCATION_MODE_LBS, "defaults");
    EXPECT_EQ(LOCATION_MODE_LBS, r.locate_mode) << which;
    auto reqs = journal();
    ASSERT_EQ(1u, reqs.size()) << "the default URL is the platform's locate path";
    EXPECT_EQ(default_authorization(), reqs[0].header("Authorization")) << which;
    EXPECT_TRUE(xrv_test::diag_contains("[location_srv]read LBS url and token failed."));
  }
  // The 7 characters taken off are "ApiKey" and its blank, so the whole header value is 68
  // characters long.
  EXPECT_EQ(61u, default_authorization().size() - 7) << "ApiKey and a 61-character key";
}

// The status is judged before the body: 401 and 500 fail although their bodies would parse. 201 is
// accepted like 200.
TEST_F(Lbs, ScriptedAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int32_t mode;
    double lat;
  };
  // The location stands at the front, so it survives the cut at 1023 characters. The closing quote
  // and brace are lost, so the parser must not insist on complete JSON.
  const std::string padded = "{\"location\": {\"lat\" : 1.5, \"lng\" : 2.5 }, \"pad\": \"" + std::string(2000, 'p') +
                             "\"}";
  const Case cases[] = {
      {"refused with a body that looks right", 401, "{\"location\": {\"lat\": 1, \"lng\": 2}}", LOCATION_MODE_NONE, 0},
      {"server error", 500, "{\"location\": {\"lat\": 1, \"lng\": 2}}", LOCATION_MODE_NONE, 0},
      {"empty answer", 200, "", LOCATION_MODE_NONE, 0},
      {"no location", 200, "{\"error\": \"unknown cell\"}", LOCATION_MODE_NONE, 0},
      {"compact", 200, "{\"location\":{\"lat\":22.54,\"lng\":114.05}}", LOCATION_MODE_LBS, 22.54},
      {"created", 201, "{\"location\": {\"lat\": -3.5, \"lng\": 7}}", LOCATION_MODE_LBS, -3.5},
      {"longer than the buffer: its first 1023 characters", 200, padded, LOCATION_MODE_LBS, 1.5},
  };
  for (const Case& c : cases) {
    script(c.status, c.body);
    loc_info r = run(LOCATION_MODE_LBS, "scripted");
    EXPECT_EQ(c.mode, r.locate_mode) << c.name;
    if (c.mode == LOCATION_MODE_LBS) {
      EXPECT_DOUBLE_EQ(c.lat, r.lat) << c.name;
    } else {
      // A failed run reports LOCATION_NO_VALUE, so a caller can tell it from a real position with
      // a zero coordinate.
      EXPECT_EQ(LOCATION_NO_VALUE, r.lat) << c.name;
      EXPECT_EQ(LOCATION_NO_VALUE, r.radius) << c.name;
    }
  }
}

TEST_F(Lbs, AStalledServiceEndsInTime) {
  location_settings s;
  // The settings are written back as a whole, so they are read first and only the one field is
  // changed.
  xrv_ulvex_location_settings_get(&s);
  s.lbs_total_timeout_ms = 1500;
  ASSERT_EQ(0, xrv_ulvex_location_settings_set(&s));
  xrv::sim::HttpScript stall;
  stall.path = "/api/lbs/locate";
  stall.stall = true;
  p_->script_http(stall);
  // The steady clock does not jump when the system time is set, so the measured span holds.
  auto start = std::chrono::steady_clock::now();
  loc_info r = run(LOCATION_MODE_LBS, "stall");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(LOCATION_MODE_NONE, r.locate_mode);
  // The limit is 1.5 s; the wide margin up to 20 s keeps a slow machine from failing the test.
  EXPECT_LT(took, std::chrono::seconds(20)) << "bounded by the time limit, not by the server";
  EXPECT_TRUE(xrv_test::diag_contains("request failed"));
}

// The foreign file is a readable CA certificate, but not the one behind the platform's. The
// exchange must end in the TLS handshake, so no HTTP request arrives to be recorded.
TEST_F(Lbs, OnlyTheConfiguredCaVouchesForTheService) {
  std::ifstream foreign(p_->pki_file("foreign-ca.crt"), std::ios::binary);
  std::stringstream bytes;
  bytes << foreign.rdbuf();
  // The file is placed under the test's root, and the setting below names it by its path inside
  // that root.
  root_.write_file("/etc/foreign-ca.crt", bytes.str());
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  std::strcpy(s.lbs_ca_file, "/etc/foreign-ca.crt");
  ASSERT_EQ(0, xrv_ulvex_location_settings_set(&s));
  EXPECT_EQ(LOCATION_MODE_NONE, run(LOCATION_MODE_LBS, "foreign").locate_mode);
  EXPECT_TRUE(journal().empty());
}

// A configured CA file that cannot be read is named with the reason, and the
// request ends before any connection: no TLS failure is claimed.
TEST_F(Lbs, ACaFileThatCannotBeReadIsNamedBeforeAnyConnection) {
  // This file exists and opens, so only its size can refuse it. The absent one is not written at
  // all, which gives the other reason.
  root_.write_file("/etc/empty-ca.crt", "");
  const std::pair<const char*, const char*> cases[] = {
      {"/etc/absent-ca.crt", "CA file /etc/absent-ca.crt cannot be opened: No such file or directory"},
      {"/etc/empty-ca.crt", "CA file /etc/empty-ca.crt holds 0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Each round must find its own messages. Lines left from the first would satisfy the checks of
    // the second.
    xrv_diag_sink_clear();
    location_settings s;
    xrv_ulvex_location_settings_get(&s);
    std::snprintf(s.lbs_ca_file, sizeof s.lbs_ca_file, "%s", c.first);
    ASSERT_EQ(0, xrv_ulvex_location_settings_set(&s));
    EXPECT_EQ(LOCATION_MODE_NONE, run(LOCATION_MODE_LBS, "unreadable CA").locate_mode);
    EXPECT_TRUE(xrv_test::diag_contains(std::string(c.second) + "; no connection tried"));
    EXPECT_TRUE(xrv_test::diag_contains("set request options failed (CA file)"));
    EXPECT_FALSE(xrv_test::diag_contains("request failed:")) << "no transfer was tried";
    EXPECT_FALSE(xrv_test::diag_contains("SSL CA cert"));
  }
  EXPECT_TRUE(journal().empty());
}

TEST_F(Lbs, PlainHttpIsRefusedBeforeAnyConnection) {
  std::string url = p_->https_url("/api/lbs/locate");
  // Replaces the five characters "https" by "http"; host, port and path stay the same, so the
  // scheme is the only thing left to refuse.
  url.replace(0, 5, "http");
  xrv_ulvex_location_srv_set_url_token(url.c_str(), kToken);
  EXPECT_EQ(LOCATION_MODE_NONE, run(LOCATION_MODE_LBS, "http").locate_mode);
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(xrv_test::diag_contains("request failed"));
}

// Cell id 0 stands for no serving cell. The run ends before the request is built, and the result
// holds no value instead of zeros.
TEST_F(Lbs, NoServingCellMeansNoRequestAndNoPosition) {
  modem_->set_serving_cell(0);
  loc_info r = run(LOCATION_MODE_LBS, "cell0");
  EXPECT_EQ(LOCATION_MODE_NONE, r.locate_mode);
  EXPECT_EQ(LOCATION_NO_VALUE, r.lat) << "not a position at 0/0";
  EXPECT_TRUE(journal().empty());
}

// The first run sends the configured token, the second the built-in default key, so both secrets
// have had their chance to be logged.
TEST_F(Lbs, TheTokenNeverReachesTheLog) {
  script(200, "{\"location\": {\"lat\": 1, \"lng\": 2}}");
  run(LOCATION_MODE_LBS, "t1");
  xrv_ulvex_location_srv_set_url_token("", "");
  run(LOCATION_MODE_LBS, "t2");
  location_settings s;
  // Read only to learn the default key that the log is searched for.
  xrv_ulvex_location_settings_get(&s);
  // Both requests must have gone out, or a log without the secrets would prove nothing.
  ASSERT_EQ(2u, journal().size());
  for (const std::string& l : xrv_test::diag_lines()) {
    EXPECT_EQ(std::string::npos, l.find("local-locate-token")) << l;
    EXPECT_EQ(std::string::npos, l.find(s.lbs_default_key)) << l;
  }
  EXPECT_TRUE(xrv_test::diag_contains(p_->https_url("/api/lbs/locate"))) << "the URL is logged";
}

}  // namespace
}  // namespace loc_test
