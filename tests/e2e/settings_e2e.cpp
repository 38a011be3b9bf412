// The platform's settings against the services that hold credentials: a change
// of other fields keeps the bootstrap's URLs and tokens in force, a value that
// does not fit its field refuses the whole message, and the eSIM status service
// is asked with the bootstrap's token from the first query on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

// The first request to path after since, waited for; an empty record when none came.
xrv::sim::HttpRequestRecord first_request(E2eRun& run, const std::string& path, uint64_t since) {
  std::vector<xrv::sim::HttpRequestRecord> got;
  wait_until([&] { return !(got = run.platform().http_requests(path, since)).empty(); }, kRoadMs);
  return got.empty() ? xrv::sim::HttpRequestRecord() : got.front();
}

// The device's configuration as it answers config/get.
Message stored_config(E2eRun& run) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_get(run.platform(), run.imei());
  auto got =
      wait_messages(run, "config/get/result", since, 1, kStepMs, [](const Message& m) { return m.has("heart"); });
  return got.empty() ? Message() : got.front();
}

// The answer to a config/set with txid.
Message set_config(E2eRun& run, const std::string& txid, const std::string& fields) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"" + txid + "\"," + fields + "}");
  auto got = wait_messages(run, "config/set/result", since, 1, kStepMs,
                           [&](const Message& m) { return m.text("txid") == txid; });
  return got.empty() ? Message() : got.front();
}

TEST(SettingsE2e, AChangeOfOtherFieldsKeepsTheBootstrapsCredentials) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // 1. The first eSIM status query waited for the bootstrap's settings: it was
  //    asked with the bootstrap's token and not refused.
  expect_esim_status_asked_with_the_bootstraps_token(run);

  // 2. A critical event gives the log something to upload; its re-connection
  //    passes through the bootstrap again.
  JournalMarks m = run.marks();
  EXPECT_NE(std::string::npos, run.host_at("AT+QXRVLRECO=0,1,0").find("\r\nOK\r\n"));
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "no re-connection after the critical event";
  ASSERT_TRUE(wait_until(
      [&] { return run.read_file("/data/ulvex/ulvex_logging_message").find("2000") != std::string::npos; }, kRoadMs))
      << "the critical event was not stored";

  // 3. Log and location settings change, without URL or token: both services
  //    keep the bootstrap's.
  Message set = set_config(run, "501", "\"islog\":1,\"gnss\":200");
  ASSERT_FALSE(set.fields_json.empty()) << "no answer";
  EXPECT_EQ(0, static_cast<int>(set.number("error"))) << set.fields_json;

  // The log upload the platform asks for reaches the service with the bootstrap's token.
  m = run.marks();
  xrv::sim::dqn_action(run.platform(), run.imei(),
                       action("502", 18, "log-now", run.platform().https_url("/api/log/upload"), "XRVLOCAL"));
  expect_result(wait_result(run, m.published, "502", 18), "log-now", true);
  auto up = first_request(run, "/api/log/upload", m.http);
  ASSERT_NE(0u, up.seq) << "no log upload";
  EXPECT_EQ("ok", up.verdict);
  EXPECT_EQ("ApiKey " + run.secrets().value("log upload token"), up.header("Api-Authorization"));

  // A cell-based locate goes to the bootstrap's locate URL with its token, and the
  // position comes back to the platform.
  m = run.marks();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("503", 14, "lbs-now", "0"));
  expect_result(wait_result(run, m.published, "503", 14), "lbs-now", true);
  auto loc = first_request(run, "/api/lbs/locate", m.http);
  ASSERT_NE(0u, loc.seq) << "no locate request at the bootstrap's URL";
  EXPECT_EQ("ok", loc.verdict);
  EXPECT_EQ("ApiKey " + run.secrets().value("locate token"), loc.header("Authorization"));
  auto reports = wait_messages(run, "report", m.published, 1, kRoadMs,
                               [](const Message& m) { return m.text("cid") == "lbs-now"; });
  ASSERT_FALSE(reports.empty()) << "no position reported";
  EXPECT_TRUE(reports.front().has("lat")) << reports.front().fields_json;

  // 4. A message with a value outside its field's range is refused whole: the
  //    answer says it failed, the daemon's log names the value, and nothing of
  //    the message is stored, the valid values beside it included.
  Message before = stored_config(run);
  ASSERT_FALSE(before.fields_json.empty());
  EXPECT_EQ(200, static_cast<int>(before.number("gnss")));
  const struct {
    const char* fields;
    const char* logged;
  } refusals[] = {
      {"\"heart\":-5,\"gnss\":-1", "set heart -5 refused: out of range"},
      {"\"heart\":70000,\"acrpt\":1800", "set heart 70000 refused: out of range"},
      {"\"tmin\":0,\"dc_rpt\":900", "set tmin 0 refused: out of range"},
      {"\"tmax\":-1,\"work_time\":60", "set tmax -1 refused: out of range"},
      {"\"ac_sleep\":0,\"agps2\":4", "set ac_sleep 0 refused: out of range"},
      {"\"eccfg\":-1,\"gnss\":100", "set eccfg -1 refused: out of range"},
      {"\"eccfg\":71583,\"islog\":0", "set eccfg 71583 refused: out of range"},
      {"\"apmcfg1\":-1,\"logNum\":20", "set apmcfg1 -1 refused: out of range"},
      {"\"offline_time\":0,\"dc_sleep\":600", "set offline_time 0 refused: out of range"},
      // A text that its field or its service would cut.
      {"\"version\":\"v2345678901\",\"gnss\":100", "set version refused: 11 characters (at most 10)"},
      {"\"company\":\"ACME-0123456789-0123456789-0123\",\"islog\":0",
       "set company refused: 31 characters (at most 30)"},
      // A text with a line break would add a header of the sender's choosing to
      // the request it goes into: no text takes a control character.
      {"\"token\":\"tok\\r\\nX-Injected: lbs\",\"gnss\":100", "set token refused: holds a control character (0x0D)"},
      {"\"company\":\"ACME\\r\\nX-Injected: yes\",\"islog\":0",
       "set company refused: holds a control character (0x0D)"},
      // A URL's port is 1 to 65535.
      {"\"url\":\"https://lbs.example:99999/api/lbs/locate\",\"gnss\":100",
       "set url refused: port 99999 outside 1-65535"},
      {"\"logurl\":\"https://log.example:0/api/log/upload\",\"islog\":0", "set logurl refused: port 0 outside 1-65535"},
  };
  int txid = 510;
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.fields);
    const size_t log_mark = run.daemon_log_size();
    Message refused = set_config(run, std::to_string(++txid), r.fields);
    ASSERT_FALSE(refused.fields_json.empty()) << "no answer";
    EXPECT_EQ(1, static_cast<int>(refused.number("error"))) << refused.fields_json;
    EXPECT_EQ(2, static_cast<int>(refused.number("status"))) << refused.fields_json;
    EXPECT_TRUE(run.wait_log(r.logged, kStepMs, log_mark)) << r.logged;
  }
  Message after = stored_config(run);
  ASSERT_FALSE(after.fields_json.empty());
  for (const char* field : {"heart", "gnss", "acrpt", "dc_rpt", "tmin", "tmax", "work_time", "ac_sleep", "agps2",
                            "eccfg", "islog", "apmcfg1", "logNum", "offline_time", "dc_sleep"}) {
    EXPECT_EQ(before.number(field), after.number(field)) << field << ": " << after.fields_json;
  }
  for (const char* field : {"version", "company", "token", "url", "logurl"}) {
    EXPECT_EQ(before.text(field), after.text(field)) << field << ": " << after.fields_json;
  }

  // 5. A log upload to a destination no row takes is refused as a bad request,
  //    and nothing is uploaded: a company code with a line break, a URL whose
  //    port is outside 1-65535.
  const std::string port_url = "https://127.0.0.1:99999/api/log/upload";
  const struct {
    const char* txid;
    std::string url;
    const char* company;
    const char* logged;
  } uploads[] = {
      {"540", run.platform().https_url("/api/log/upload"), "XRV\\r\\nX-Injected: yes",
       "action logging_company_code refused: holds a control character (0x0D)"},
      {"541", port_url, "XRVLOCAL", "action logging_url refused: port 99999 outside 1-65535"},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.logged);
    m = run.marks();
    const size_t log_mark = run.daemon_log_size();
    xrv::sim::dqn_action(run.platform(), run.imei(), action(u.txid, 18, "log-refused", u.url, u.company));
    expect_result(wait_result(run, m.published, u.txid, 18), "log-refused", false);
    EXPECT_TRUE(run.wait_log(u.logged, kStepMs, log_mark)) << u.logged;
    EXPECT_TRUE(run.platform().http_requests("/api/log/upload", m.http).empty()) << "nothing uploaded";
  }
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
