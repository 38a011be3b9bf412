// The road from module power-up below OS to the platform, a platform action to
// the EC and back, and the cloud configuration, seen from outside: the host
// seam's journal (what the daemon did to the module's controls, the routes and
// the clock), the module's data interface and its EC, and the platform's
// journals of HTTPS requests, MQTT connections, subscriptions and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

// The real-time report's fields against the module's registration and data call.
void expect_report_of_the_module(E2eRun& run, const Message& r, const std::string& cid) {
  EXPECT_EQ("", r.error);
  EXPECT_EQ(cid, r.text("cid")) << r.fields_json;
  EXPECT_FALSE(r.text("txid").empty()) << r.fields_json;
  EXPECT_FALSE(r.text("time").empty()) << r.fields_json;
  EXPECT_EQ(460, static_cast<int>(r.number("mcc"))) << r.fields_json;
  EXPECT_EQ(1, static_cast<int>(r.number("mnc"))) << r.fields_json;
  EXPECT_EQ(-70, static_cast<int>(r.number("rssi"))) << r.fields_json;
  EXPECT_EQ(run.data_address(), r.text("ip")) << r.fields_json;
}

TEST(RoadE2e, PowerUpBelowOsReachesThePlatform) {
  // The periodic real-time report on (a new module has it off): its first
  // report follows the connect.
  // The root is the one run-sim starts from: the client seed's records alone.
  RunOptions options;
  options.seed_args = {"--reports"};
  options.service_mode = -1;
  E2eRun run(options);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // Every step of the road, watched together so that their order shows.
  RoadWatch road(run);
  add_power_up_road(road, run);
  road.wait(kRoadMs);
  road.expect_in_order();
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Recovery heard of the connect: in the IoT service mode the notice passes the
  // logging manager's gates and reaches the recovery engine.
  EXPECT_TRUE(
      wait_until([&] { return run.daemon_log().find("event id: 13, message: 0") != std::string::npos; }, kStepMs))
      << "the connect success did not reach recovery";
  EXPECT_EQ(std::string::npos, run.daemon_log().find("Isn't IoT service mode"));
  // The data call's network time set the clock.
  EXPECT_GE(journal_line(run, "clock: "), 0) << run.seam_journal();

  // The CONNECT: the IMEI as client id, the bootstrap's user name and password, over TLS.
  auto conns = run.platform().connections(run.imei());
  ASSERT_FALSE(conns.empty());
  const auto& c = conns.front();
  EXPECT_EQ("tls", c.transport);
  EXPECT_EQ(run.imei(), c.client_id);
  EXPECT_EQ(4, c.protocol_version);  // MQTT 3.1.1
  EXPECT_EQ("e2e-device", c.username);
  EXPECT_EQ(run.secrets().value("MQTT password"), c.password);
  EXPECT_EQ(0, c.return_code);

  // The bootstrap request named the device and the network's country.
  auto bs = run.platform().http_requests("/bootstrap/v2");
  ASSERT_FALSE(bs.empty());
  EXPECT_NE(std::string::npos, bs.front().query.find("sn=" + run.imei())) << bs.front().query;
  EXPECT_EQ("ok", bs.front().verdict);
  // The eSIM status query waited for the bootstrap's settings: never refused.
  expect_esim_status_asked_with_the_bootstraps_token(run);

  // The basic information, field by field against the module's identity and SIM:
  // the IoT profile the module switched to is the SIM in use.
  auto info = messages(run, "info");
  ASSERT_FALSE(info.empty());
  const Message& i = info.front();
  EXPECT_EQ("", i.error);
  EXPECT_EQ(run.imei(), i.text("imei")) << i.fields_json;
  EXPECT_EQ(run.iot_iccid(), i.text("iccid")) << i.fields_json;
  EXPECT_EQ(run.eid(), i.text("eid")) << i.fields_json;
  EXPECT_EQ(run.iot_iccid(), i.text("provisioning_profile")) << i.fields_json;
  // The firmware version as far as its first "_".
  EXPECT_EQ(run.firmware().substr(0, run.firmware().find('_')), i.text("firmware_version")) << i.fields_json;
  EXPECT_EQ("SDX12-LTE", i.text("model")) << i.fields_json;

  // The first real-time report, on its own after the connect (no command id),
  // and only one: the next waits for the report period of an hour.
  auto first = wait_messages(run, "report", 0, 1, kStepMs);
  ASSERT_FALSE(first.empty()) << "no real-time report after the connect";
  expect_report_of_the_module(run, first.front(), "");
  EXPECT_GT(first.front().seq, info.front().seq) << "the report came before the basic information";

  // A real-time report asked for by the platform carries the command's id.
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("61", 6, "rt-report", "1"));
  expect_result(wait_result(run, since, "61", 6), "rt-report", true);
  auto reports = wait_messages(run, "report", since, 1, kStepMs);
  ASSERT_FALSE(reports.empty());
  expect_report_of_the_module(run, reports.front(), "rt-report");
  EXPECT_EQ(1u, messages(run, "report", 0).size() - messages(run, "report", since).size())
      << "periodic reports before the period was over";

  run.expect_no_secret_leaks();
}

TEST(RoadE2e, PlatformActionReachesTheEcAndItsResultComesBack) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const auto conns_before = run.platform().connections(run.imei());

  // 1. Type 0: the data reaches the EC as a frame of its protocol; the EC's own
  //    result comes back as the action's result.
  const std::string data = "A1B2C3D4E5";
  uint64_t since = run.published_mark();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("101", 0, "ec-data", std::to_string(data.size()), data));
  expect_result(wait_result(run, since, "101", 0), "ec-data", true);
  auto writes = ec_writes(run);
  EXPECT_EQ(1u, count_with(writes, lower(data))) << ::testing::PrintToString(writes);
  EXPECT_EQ(0u, count_with(writes, "(bad:")) << ::testing::PrintToString(writes);

  // 2. A command that does not decode: 400, as type 255 with transaction id 0.
  since = run.published_mark();
  run.platform().publish("device/" + run.imei() + "/action", std::string("\x0a\xff\xff\xff\xff\x0f", 6));
  expect_result(wait_result(run, since, "0", 255), "", false);

  // 3. An unsupported type: 415, with its own type.
  since = run.published_mark();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("103", 23, "odd-type"));
  expect_result(wait_result(run, since, "103", 23), "odd-type", false);

  // 4. The EC silent: the EC link's retries, then the failure result.
  size_t mark = run.console("ec answer data silent");
  ASSERT_FALSE(run.wait_console("ec: answer set", mark, kStepMs).empty());
  const size_t writes_before = ec_writes(run).size();
  since = run.published_mark();
  const std::string quiet = "0F0E0D0C";
  xrv::sim::dqn_action(run.platform(), run.imei(), action("104", 0, "ec-silent", std::to_string(quiet.size()), quiet));
  expect_result(wait_result(run, since, "104", 0, kRoadMs), "ec-silent", false);
  writes = ec_writes(run);
  // The frame went out more than once: the first sending and its retries.
  EXPECT_GE(count_with(std::vector<std::string>(writes.begin() + static_cast<long>(writes_before), writes.end()),
                       lower(quiet)),
            2u)
      << ::testing::PrintToString(writes);

  // Nothing else disturbed: the same connection, and the EC answering again.
  mark = run.console("ec answers");
  ASSERT_FALSE(run.wait_console("ec: answers cleared", mark, kStepMs).empty());
  since = run.published_mark();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("105", 0, "ec-again", "4", "BEEF"));
  expect_result(wait_result(run, since, "105", 0), "ec-again", true);
  EXPECT_EQ(conns_before.size(), run.platform().connections(run.imei()).size());
  EXPECT_TRUE(run.daemon_running());
  run.expect_no_secret_leaks();
}

TEST(RoadE2e, ConfigurationSetIsStoredSurvivesARestartAndIsAnswered) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string nv_before = run.read_file("/data/ulvex/ulvex_dqn_cfg_nv");
  ASSERT_FALSE(nv_before.empty());

  // 1. The platform sets three values; the answer is "set OK" with its txid.
  JournalMarks m = run.marks();
  xrv::sim::dqn_config_set(run.platform(), run.imei(),
                           "{\"txid\":\"301\",\"heart\":45,\"gnss\":123,\"dc_sleep\":7777}");
  auto set = wait_messages(run, "config/set/result", m.published, 1, kStepMs);
  ASSERT_FALSE(set.empty());
  EXPECT_EQ("301", set.front().text("txid")) << set.front().fields_json;
  EXPECT_EQ(0, static_cast<int>(set.front().number("error"))) << set.front().fields_json;
  EXPECT_EQ(kConfigSetOk, static_cast<int>(set.front().number("status"))) << set.front().fields_json;

  // 2. The NV record changed, and a new keep-alive takes a new connection with it.
  EXPECT_TRUE(wait_until([&] { return run.read_file("/data/ulvex/ulvex_dqn_cfg_nv") != nv_before; }, kStepMs));
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& c : run.platform().connections(run.imei(), m.connections)) {
          if (c.return_code == 0 && c.keepalive == 45) return true;
        }
        return false;
      },
      kRoadMs))
      << "no CONNECT with the new keep-alive";

  // 3. The daemon restarts (killed, as a power cut would); the values hold.
  const std::string nv_after = run.read_file("/data/ulvex/ulvex_dqn_cfg_nv");
  run.kill_daemon();
  const JournalMarks restart = run.marks();
  run.restart_daemon();
  RoadWatch road(run);
  add_restart_road(road, run, restart);
  ASSERT_TRUE(road.wait(kRoadMs)) << "no way back to the platform after the restart";
  EXPECT_EQ(nv_after, run.read_file("/data/ulvex/ulvex_dqn_cfg_nv"));
  for (const auto& c : run.platform().connections(run.imei(), restart.connections)) {
    if (c.return_code == 0) {
      EXPECT_EQ(45, c.keepalive) << "the stored keep-alive after the restart";
    }
  }

  // 4. The platform reads the configuration back.
  m = run.marks();
  xrv::sim::dqn_config_get(run.platform(), run.imei());
  auto got = wait_messages(run, "config/get/result", m.published, 1, kStepMs);
  ASSERT_FALSE(got.empty());
  const Message& g = got.front();
  EXPECT_EQ(45, static_cast<int>(g.number("heart"))) << g.fields_json;
  EXPECT_EQ(123, static_cast<int>(g.number("gnss"))) << g.fields_json;
  EXPECT_EQ(7777, static_cast<int>(g.number("dc_sleep"))) << g.fields_json;
  EXPECT_EQ(1, static_cast<int>(g.number("mode"))) << g.fields_json;  // untouched: its default
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
