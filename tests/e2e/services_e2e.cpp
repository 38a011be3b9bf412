// The services behind the platform connection: the eSIM status service that
// steers the module's profiles, and logging and recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

bool ends_ok(const std::string& reply) { return reply.find("\r\nOK\r\n") != std::string::npos; }

// The eUICC's profiles as the module's console lists them:
// "<iccid>/<class>/<enabled|disabled>/<name>" each.
std::string euicc_profiles(E2eRun& run) {
  size_t mark = run.console("modem euicc show");
  return run.wait_console("modem: ", mark, kStepMs);
}

// The counts and operation levels of the critical lines of one error id in a
// text of the critical-event store, in their order: each line carries
// "<id> ID00 - BOM'<count> <level> ...'".
struct RecoveryLine {
  int count;
  int level;
};

std::vector<RecoveryLine> recovery_lines(const std::string& store, const std::string& id) {
  std::vector<RecoveryLine> lines;
  const std::string key = " " + id + " ID00 - BOM'";
  for (size_t p = store.find(key); p != std::string::npos; p = store.find(key, p + 1)) {
    int count = 0, level = 0;
    if (std::sscanf(store.c_str() + p + key.size(), "%d %d", &count, &level) == 2) lines.push_back({count, level});
  }
  return lines;
}

std::vector<int> recovery_levels(const std::string& store, const std::string& id) {
  std::vector<int> levels;
  for (const RecoveryLine& l : recovery_lines(store, id)) levels.push_back(l.level);
  return levels;
}

TEST(ServicesE2e, EsimStatusServiceInstructsADownloadAndEnable) {
  const std::string new_iccid = "89860000000000000025";
  RunOptions o;
  o.before_start = [&](E2eRun& run) {
    // The SM-DP+ holds one profile for the module.
    run.platform().control("POST", "/smdp/profiles",
                           "{\"matchingId\":\"E2E-MATCH-1\",\"iccid\":\"" + new_iccid +
                               "\",\"profileClass\":2,\"name\":\"downloaded\"}");
  };
  E2eRun run(o);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string smdp = "127.0.0.1:" + std::to_string(run.platform().https().port);
  EXPECT_EQ(std::string::npos, euicc_profiles(run).find(new_iccid));

  // 1. The status service answers the next query with a download.
  xrv::sim::HttpScript download;
  download.path = "/v1/esim/status";
  download.status = 200;
  download.has_body = true;
  download.body = "{\"operation\":\"download\",\"activationCode\":\"LPA:1$" + smdp + "$E2E-MATCH-1\"}";
  download.content_type = "application/json";
  run.platform().script_http(download);
  uint64_t since = 0;
  for (const auto& q : run.platform().http_requests("/v1/esim/status")) since = std::max(since, q.seq);
  const std::string query = "AT+QXRVLESIM=1,\"" + run.eid() + "\",\"" + run.iot_iccid() + "\",\"460\"";
  EXPECT_TRUE(ends_ok(run.host_at(query)));
  ASSERT_TRUE(
      wait_until([&] { return euicc_profiles(run).find(new_iccid + "/2/disabled") != std::string::npos; }, kRoadMs))
      << "the profile was not downloaded: " << euicc_profiles(run);
  // The query carried the card's identity with the service's token.
  auto queries = run.platform().http_requests("/v1/esim/status", since);
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ("ok", queries.front().verdict);
  EXPECT_NE(std::string::npos, queries.front().body.find(run.eid())) << queries.front().body;

  // 2. The next answer switches to it: the profile becomes the active one.
  for (const auto& q : run.platform().http_requests("/v1/esim/status")) since = std::max(since, q.seq);
  xrv::sim::HttpScript sw;
  sw.path = "/v1/esim/status";
  sw.status = 200;
  sw.has_body = true;
  sw.body = "{\"operation\":\"switch\",\"iccid\":\"" + new_iccid + "\"}";
  sw.content_type = "application/json";
  run.platform().script_http(sw);
  EXPECT_TRUE(ends_ok(run.host_at(query)));
  EXPECT_TRUE(
      wait_until([&] { return euicc_profiles(run).find(new_iccid + "/2/enabled") != std::string::npos; }, kRoadMs))
      << euicc_profiles(run);

  // 3. The status is reported: the module tells the host and the service the
  //    profile now in use.
  EXPECT_TRUE(wait_until([&] { return run.host_at("AT+QXESIMICCID?").find(new_iccid) != std::string::npos; }, kRoadMs));
  for (const auto& q : run.platform().http_requests("/v1/esim/status")) since = std::max(since, q.seq);
  EXPECT_TRUE(ends_ok(run.host_at("AT+QXRVLESIM=1,\"" + run.eid() + "\",\"" + new_iccid + "\",\"460\"")));
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& q : run.platform().http_requests("/v1/esim/status", since)) {
          if (q.body.find(new_iccid) != std::string::npos) return true;
        }
        return false;
      },
      kRoadMs))
      << "no status query reported the new profile";
  run.expect_no_secret_leaks();
}

TEST(ServicesE2e, CriticalEventStoredUploadedAndRepeatedFaultsEscalate) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // 1. One abnormal event of error 2000 (the MQTT client's): stored as a
  //    critical line; its first occurrence asks for a re-connection.
  JournalMarks m = run.marks();
  EXPECT_TRUE(ends_ok(run.host_at("AT+QXRVLRECO=0,1,0")));
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "level 1 did not reconnect";
  // The critical line is saved in the critical-event store.
  EXPECT_TRUE(wait_until(
      [&] { return run.read_file("/data/ulvex/ulvex_logging_message").find("2000") != std::string::npos; }, kRoadMs))
      << "the critical event was not stored";

  // 2. The platform asks for the log now: the stored line reaches the upload
  //    service with the bootstrap's token.
  m = run.marks();
  const std::string url = run.platform().https_url("/api/log/upload");
  xrv::sim::dqn_action(run.platform(), run.imei(), action("18", 18, "log-now", url, "XRVLOCAL"));
  expect_result(wait_result(run, m.published, "18", 18), "log-now", true);
  ASSERT_TRUE(wait_until([&] { return !run.platform().http_requests("/api/log/upload", m.http).empty(); }, kRoadMs))
      << "no log upload";
  auto up = run.platform().http_requests("/api/log/upload", m.http).front();
  EXPECT_EQ("ok", up.verdict);
  EXPECT_EQ("ApiKey " + run.secrets().value("log upload token"), up.header("Api-Authorization"));
  EXPECT_NE(std::string::npos, up.body.find("2000")) << up.body;

  // 3. The fault goes on: five more events at once. Level 1 again, then SIM
  //    resets (level 2), then from the sixth the module reboots (level 3),
  //    recorded, and the daemon comes back to the platform.
  m = run.marks();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ends_ok(run.host_at("AT+QXRVLRECO=0,1,0")));
  }
  EXPECT_TRUE(wait_until([&] { return journal_line(run, "reboot", m.journal_lines - 1) >= 0; }, kRoadMs))
      << run.seam_journal();
  ASSERT_TRUE(wait_until([&] { return run.daemon_starts() >= 2 && run.daemon_running(); }, kRoadMs));
  RoadWatch back(run);
  add_restart_road(back, run, m);
  EXPECT_TRUE(back.wait(kRoadMs)) << "no way back after the recovery reboot";
  // The critical lines of the events, as the daemon built them, show the
  // escalation in order: re-connection (1), SIM reset (2), reboot (3).
  const std::string store = run.daemon_log();
  const std::vector<int> levels = recovery_levels(store, "2000");
  size_t first2 = std::find(levels.begin(), levels.end(), 2) - levels.begin();
  size_t first3 = std::find(levels.begin(), levels.end(), 3) - levels.begin();
  ASSERT_FALSE(levels.empty()) << "no critical line of error 2000";
  EXPECT_EQ(1, levels.front()) << ::testing::PrintToString(levels);
  EXPECT_LT(first2, levels.size()) << ::testing::PrintToString(levels);
  EXPECT_LT(first3, levels.size()) << ::testing::PrintToString(levels);
  EXPECT_LT(first2, first3) << ::testing::PrintToString(levels);
  // The re-connection of step 1 reached recovery as a connect success, which
  // set the counts back to 0: the first event of step 3 counts 1 again.
  const std::vector<RecoveryLine> lines = recovery_lines(store, "2000");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(1, lines[0].count);
  EXPECT_EQ(1, lines[1].count) << "the count went on across the connect success";
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
