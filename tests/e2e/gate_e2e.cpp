// Values that enter stored settings, sent the way the notebook and the platform
// send them to the running system: a host command through the module's AT
// service and a configuration message through the broker. Each value outside its
// field's rule is refused (ERROR, or an answer that says the message failed), the
// log names the field and why, and what is stored stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

bool ends_ok(const std::string& reply) { return reply.find("\r\nOK\r\n") != std::string::npos; }

bool is_error(const std::string& reply) {
  return reply.find("ERROR") != std::string::npos && reply.find("\r\nOK\r\n") == std::string::npos;
}

// The device's configuration as it answers config/get. The broker drops a
// request that finds the device unsubscribed: that is a failure of the test's
// timing, said at once, never an answer waited for in vain.
Message stored_config(E2eRun& run) {
  const uint64_t since = run.published_mark();
  if (xrv::sim::dqn_config_get(run.platform(), run.imei()).receivers == 0) {
    ADD_FAILURE() << "config/get reached no subscription of the device";
    return Message();
  }
  auto got =
      wait_messages(run, "config/get/result", since, 1, kStepMs, [](const Message& m) { return m.has("heart"); });
  return got.empty() ? Message() : got.front();
}

// The answer to a config/set with txid (its text as the platform sends it).
Message set_config(E2eRun& run, const std::string& txid, const std::string& fields) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"" + txid + "\"," + fields + "}");
  auto got = wait_messages(run, "config/set/result", since, 1, kStepMs,
                           [&](const Message& m) { return m.text("txid") == txid; });
  return got.empty() ? Message() : got.front();
}

TEST(GateE2e, ValuesOutsideTheirFieldsAreRefusedThroughEveryDoor) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // 1. Host commands through the module's AT service.
  struct HostCase {
    const char* command;
    const char* file;    // the stored record that stays, or null
    const char* query;   // a query whose answer stays, or null
    const char* logged;  // the refusal in the daemon's log
  };
  const HostCase host_cases[] = {
      // A query period that drives the status query over the cellular link has a
      // floor of a minute.
      {"AT+QXRVLESIM=7,1", "/data/ulvex/ulvex_esimsrv_query_nvram", nullptr,
       "query period 1 refused: out of range (60000 to 4294967295 ms)"},
      {"AT+QXRVLESIM=7,59999", "/data/ulvex/ulvex_esimsrv_query_nvram", nullptr,
       "query period 59999 refused: out of range (60000 to 4294967295 ms)"},
      // A bootstrap URL with a space would fail every exchange.
      {"AT+QXRVLBS=6,\"https://bad host/bootstrap/v2\"", nullptr, "AT+QXRVLBS?",
       "[bootstrap]: bootstrap url holds a space"},
      // The interval table has no column 9: refused, never answered OK.
      {"AT+QXRVLRECO=1,2,9,7", "/data/ulvex/ulvex_recovery_interval", "AT+QXRVLRECO?",
       "set interval column 9 refused: out of range (0 to 8)"},
      // A URL's port is 1 to 65535: another would fail every exchange.
      {"AT+QXRVLBS=6,\"https://x.example:99999/b\"", nullptr, "AT+QXRVLBS?",
       "[bootstrap]: bootstrap url port 99999 outside 1-65535"},
      {"AT+QXRVLBS=6,\"https://x.example:0/b\"", nullptr, "AT+QXRVLBS?",
       "[bootstrap]: bootstrap url port 0 outside 1-65535"},
      // An MCC has three digits: no exchange is asked for, nothing cached.
      {"AT+QXRVLBS=7,\"46\"", "/data/ulvex/ulvex_bootstrap_info_list_nv", nullptr,
       "[bootstrap]: mcc text shorter than 3 digits"},
      {"AT+QXRVLBS=7,\"1\"", "/data/ulvex/ulvex_bootstrap_info_list_nv", nullptr,
       "[bootstrap]: mcc text shorter than 3 digits"},
      // The EC's address is a 7-bit one: a frame carries one byte of it.
      {"AT+QXRVLEC=1,4660,400", "/data/ulvex/ulvex_ecmgr_i2c", "AT+QXRVLEC=0",
       "i2c address 4660 refused: out of range (0 to 127)"},
      // An ICCID has 19 or 20 digits.
      {"AT+QXRVLESIM=3,\"1\"", nullptr, nullptr,
       "[esimsrv_log]: iccid refused: not an ICCID of 19 or 20 digits (1 characters)"},
      // The vendor text is printable: no escape sequence, no byte beyond ASCII.
      {"AT+QXRVLSPC=7,\"\x1b[2J\"", "/data/ulvex/ulvex_dqn_cfg_nv", "AT+QXRVLSPC=7",
       "set Pc_vendor refused: holds a control character (0x1B)"},
      {"AT+QXRVLSPC=7,\"pc\xff\"", "/data/ulvex/ulvex_dqn_cfg_nv", "AT+QXRVLSPC=7",
       "set Pc_vendor refused: holds a character outside printable ASCII (0xFF)"},
      // The device manager's APN types are those of its record; the front end
      // writes the record through the same writer and table.
      {"AT+QXRVLDEV=12,\"evil.apn\",1,200,200,200,\"u\",\"p\"", "/data/ulvex/ulvex_devmgr_modem", "AT+QXRVLDEV=12",
       "pdp_type 200 outside 0-3 refused, nothing stored"},
  };
  for (const HostCase& c : host_cases) {
    SCOPED_TRACE(c.command);
    const std::string before = c.file ? run.read_file(c.file) : std::string();
    const std::string shown = c.query ? run.host_at(c.query) : std::string();
    if (c.query) {
      ASSERT_TRUE(ends_ok(shown)) << shown;
    }
    const size_t mark = run.daemon_log_size();
    const std::string reply = run.host_at(c.command);
    EXPECT_TRUE(is_error(reply)) << reply;
    EXPECT_TRUE(run.wait_log(c.logged, kStepMs, mark)) << c.logged;
    if (c.file) {
      EXPECT_FALSE(before.empty());
      EXPECT_EQ(before, run.read_file(c.file));
    }
    if (c.query) {
      EXPECT_EQ(shown, run.host_at(c.query));
    }
  }
  // The edge of the query period is taken.
  EXPECT_TRUE(ends_ok(run.host_at("AT+QXRVLESIM=7,60000")));

  // An EC record of another version (one an older build stored, which the
  // next start replaces with its default) is not written over.
  {
    std::string hb = run.read_file("/data/ulvex/ulvex_ecmgr_hb");
    ASSERT_GE(hb.size(), 3u);
    hb.replace(0, 3, "1.9");
    run.write_file("/data/ulvex/ulvex_ecmgr_hb", hb);
    const size_t mark = run.daemon_log_size();
    EXPECT_TRUE(is_error(run.host_at("AT+QXRVLEC=3,600")));
    EXPECT_TRUE(run.wait_log("ecmgr heartbeat record of another version", kStepMs, mark));
    EXPECT_EQ(hb, run.read_file("/data/ulvex/ulvex_ecmgr_hb"));
  }

  // 2. A transaction id that is not a whole number in range refuses its
  //    configuration message, and the answer echoes it as received.
  const Message before = stored_config(run);
  ASSERT_FALSE(before.fields_json.empty());
  for (const char* txid : {"4294967399", "12abc"}) {
    SCOPED_TRACE(txid);
    const size_t mark = run.daemon_log_size();
    const Message answer = set_config(run, txid, "\"heart\":45,\"tmin\":9");
    ASSERT_FALSE(answer.fields_json.empty()) << "no answer with the txid as sent";
    EXPECT_EQ(txid, answer.text("txid"));
    EXPECT_EQ(1, static_cast<int>(answer.number("error"))) << answer.fields_json;
    EXPECT_EQ(2, static_cast<int>(answer.number("status"))) << answer.fields_json;
    EXPECT_TRUE(run.wait_log("config set refused, nothing changed", kStepMs, mark));
  }
  const Message after = stored_config(run);
  ASSERT_FALSE(after.fields_json.empty());
  EXPECT_EQ(before.number("heart"), after.number("heart"));
  EXPECT_EQ(before.number("tmin"), after.number("tmin"));
  // The same change with a whole txid is taken and echoed. A new keep-alive
  // takes a new connection shortly after the answer: the stored value is asked
  // for once the device is back and subscribed, since a config/get sent while it
  // reconnects finds no receiver and is gone.
  const JournalMarks changed = run.marks();
  const Message taken = set_config(run, "2147483647", "\"heart\":45");
  EXPECT_EQ(0, static_cast<int>(taken.number("error"))) << taken.fields_json;
  ASSERT_TRUE(back_at_platform(run, changed, kRoadMs)) << "no reconnect after the keep-alive change";
  EXPECT_EQ(45, static_cast<int>(stored_config(run).number("heart")));

  EXPECT_TRUE(run.daemon_running());
  run.expect_no_secret_leaks();
}

// A bootstrap answer whose log upload token carries a line break (a header of
// the server's choosing in every upload) is refused whole: nothing of it is
// cached or taken, and once the service answers as it should, the upload the
// platform asks for carries the good token and no header of its own.
TEST(GateE2e, ABootstrapAnswerWithALineBreakInATokenIsRefusedAndReachesNoHeader) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The log service on, and a critical event that gives it something to upload
  // (its re-connection passes through a good exchange).
  const Message on = set_config(run, "600", "\"islog\":1");
  ASSERT_EQ(0, static_cast<int>(on.number("error"))) << on.fields_json;
  JournalMarks m = run.marks();
  EXPECT_TRUE(ends_ok(run.host_at("AT+QXRVLRECO=0,1,0")));
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "no re-connection after the critical event";
  ASSERT_TRUE(wait_until(
      [&] { return run.read_file("/data/ulvex/ulvex_logging_message").find("2000") != std::string::npos; }, kRoadMs))
      << "the critical event was not stored";

  xrv::sim::HttpScript evil;
  evil.path = "/bootstrap/v2";
  evil.has_body = true;
  evil.content_type = "application/json";
  evil.times = 0;
  evil.body =
      "{\"code\":0,\"data\":{\"cacheTime\":${now+86400},\"company\":\"XRVLOCAL\",\"model\":\"XK208T\","
      "\"access\":{\"host\":\"${mqtts.host}\",\"port\":${mqtts.port},\"protocol\":\"mqtts\","
      "\"username\":\"e2e-device\",\"password\":\"" +
      run.secrets().value("MQTT password") +
      "\"},"
      "\"logger\":{\"url\":\"${https.url}/api/log/upload\",\"token\":\"tok\\r\\nX-Injected: yes\"},"
      "\"locate\":{\"url\":\"${https.url}/api/lbs/locate\",\"token\":\"${tokens.locate}\"}}}";
  run.platform().script_http(evil);

  // The platform's reset forces a fresh exchange, which the answer above meets.
  m = run.marks();
  const size_t log_mark = run.daemon_log_size();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("601", 17, "reset"));
  expect_result(wait_result(run, m.published, "601", 17), "reset", true);
  EXPECT_TRUE(
      run.wait_log("[bootstrap]: answer refused: logger.token holds a control character (0x0D)", kRoadMs, log_mark));
  EXPECT_EQ(std::string::npos, run.read_file("/data/ulvex/ulvex_bootstrap_info_list_nv").find("X-Injected"))
      << "the refused answer was cached";

  // The service answers as it should again: the device is back at the platform.
  run.platform().clear_http_scripts();
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "not back at the platform after the good answer";

  m = run.marks();
  xrv::sim::dqn_action(run.platform(), run.imei(),
                       action("602", 18, "log-now", run.platform().https_url("/api/log/upload"), "XRVLOCAL"));
  expect_result(wait_result(run, m.published, "602", 18), "log-now", true);
  ASSERT_TRUE(wait_until([&] { return !run.platform().http_requests("/api/log/upload", m.http).empty(); }, kRoadMs))
      << "no log upload";
  for (const auto& up : run.platform().http_requests("/api/log/upload", m.http)) {
    EXPECT_EQ("ApiKey " + run.secrets().value("log upload token"), up.header("Api-Authorization"));
    EXPECT_EQ("", up.header("X-Injected"));
  }
  EXPECT_EQ(std::string::npos, run.read_file("/data/ulvex/ulvex_bootstrap_info_list_nv").find("X-Injected"));
  EXPECT_TRUE(run.daemon_running());
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
