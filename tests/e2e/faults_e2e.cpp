// Fault runs: each breaks one peer or one record of a system that reached the
// platform (or is about to), and ends with the system back at the platform with
// nothing lost: the daemon still the same process unless the fault killed it,
// the stored configuration as the platform left it, actions answered again.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

bool all_closed(E2eRun& run) {
  for (const auto& c : run.platform().connections(run.imei())) {
    if (!c.closed) return false;
  }
  return true;
}

// Sets a value the platform can read back, so that "nothing lost" can be shown.
void set_marker(E2eRun& run, int gnss) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"900\",\"gnss\":" + std::to_string(gnss) + "}");
  ASSERT_FALSE(wait_messages(run, "config/set/result", since, 1, kStepMs).empty());
}

void expect_marker(E2eRun& run, int gnss) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_get(run.platform(), run.imei());
  auto got = wait_messages(run, "config/get/result", since, 1, kRoadMs);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(gnss, static_cast<int>(got.front().number("gnss"))) << got.front().fields_json;
}

TEST(FaultsE2e, BrokerKilledMidSessionAndRestarted) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  set_marker(run, 211);
  const pid_t pid = run.daemon_pid();

  // The broker goes: the device's connection ends with it, and the device's
  // MQTT client notices (its log goes on) while the broker is away.
  const size_t log_at_stop = run.daemon_log_size();
  run.platform().stop_broker();
  ASSERT_TRUE(wait_until([&] { return all_closed(run); }, kStepMs));
  const JournalMarks down = run.marks();
  ASSERT_TRUE(run.wait_log("[    MQTT]", kStepMs, log_at_stop));
  run.platform().start_broker();

  EXPECT_TRUE(back_at_platform(run, down, kRoadMs)) << "not back at the platform after the broker came back";
  expect_round_trip(run, "21");
  expect_marker(run, 211);
  EXPECT_EQ(pid, run.daemon_pid());
  EXPECT_EQ(1, run.daemon_starts());
  run.expect_no_secret_leaks();
}

TEST(FaultsE2e, BootstrapServiceDownThenSlowThenAnswering) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // 1. Down: the service fails every request; a restarted daemon reaches the
  //    platform with the settings it cached.
  xrv::sim::HttpScript down;
  down.path = "/bootstrap/v2";
  down.status = 503;
  down.times = 0;
  run.platform().script_http(down);
  run.kill_daemon();
  JournalMarks m = run.marks();
  run.restart_daemon();
  RoadWatch road(run);
  add_restart_road(road, run, m);
  ASSERT_TRUE(road.wait(kRoadMs)) << "the cache did not carry the device to the platform";
  for (const auto& q : run.platform().http_requests("/bootstrap/v2", m.http)) {
    EXPECT_NE(200, q.status) << "the service was down";
  }

  // 2. Down when a fresh bootstrap is forced (the platform's reset): the device
  //    retries; the service then answers slowly, and the device takes the answer.
  m = run.marks();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("17", 17, "reset"));
  expect_result(wait_result(run, m.published, "17", 17), "reset", true);
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& q : run.platform().http_requests("/bootstrap/v2", m.http)) {
          if (q.status == 503) return true;
        }
        return false;
      },
      kRoadMs))
      << "no bootstrap request reached the failing service";
  run.platform().clear_http_scripts();
  xrv::sim::HttpScript slow;
  slow.path = "/bootstrap/v2";
  slow.delay_ms = 3000;
  slow.times = 0;
  run.platform().script_http(slow);
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& q : run.platform().http_requests("/bootstrap/v2", m.http)) {
          if (q.status == 200 && q.scripted) return true;
        }
        return false;
      },
      kRoadMs))
      << "the slow answer was not taken";
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs));

  // 3. Answering again at full speed: the system is at the platform.
  run.platform().clear_http_scripts();
  expect_round_trip(run, "22");
  EXPECT_TRUE(run.daemon_running());
  run.expect_no_secret_leaks();
}

TEST(FaultsE2e, NetworkDropsTheDataCall) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  set_marker(run, 233);
  const pid_t pid = run.daemon_pid();
  const JournalMarks m = run.marks();

  size_t mark = run.console("modem drop 4");
  ASSERT_FALSE(run.wait_console("modem: ", mark, kStepMs).empty());
  // The data call comes up again (a new default route) and the device reconnects.
  EXPECT_TRUE(wait_until(
      [&] { return journal_line(run, "route add default dev rmnet_data0", m.journal_lines - 1) >= 0; }, kRoadMs))
      << run.seam_journal();
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs));
  expect_round_trip(run, "23");
  expect_marker(run, 233);
  EXPECT_EQ(pid, run.daemon_pid());
  run.expect_no_secret_leaks();
}

// Records of the client and of the device manager spoiled before the daemon
// starts: each is replaced by its defaults, with a line saying so, and the
// system reaches the platform. One case per spoiling, each a whole run of its
// own (two runs do not fit one test's time).
struct Spoiling {
  const char* name;
  bool truncate;  // else garbage of the record's own size
};

void PrintTo(const Spoiling& s, std::ostream* os) { *os << s.name; }

class SpoiledRecordsE2e : public ::testing::TestWithParam<Spoiling> {};

TEST_P(SpoiledRecordsE2e, SpoiledClientAndDeviceManagerRecordsFallBackToDefaults) {
  const Spoiling& c = GetParam();
  const char* records[] = {"/data/ulvex/ulvex_dqn_cfg_nv", "/data/ulvex/ulvex_devmgr_modem"};
  E2eRun run;
  // A first start writes every record; the daemon is then stopped and its
  // records spoiled, as a power cut in the middle of flash wear would.
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  run.kill_daemon();
  std::vector<size_t> sizes;
  for (const char* r : records) {
    std::string good = run.read_file(r);
    ASSERT_FALSE(good.empty()) << r;
    sizes.push_back(good.size());
    std::string bad = c.truncate ? good.substr(0, 5) : std::string(good.size(), '\0');
    if (!c.truncate) {
      for (size_t i = 0; i < bad.size(); ++i) bad[i] = static_cast<char>((i * 131 + 17) & 0xFF);
    }
    run.write_file(r, bad);
  }
  const JournalMarks m = run.marks();
  const size_t log_from = run.daemon_log_size();  // the log goes on over restarts
  run.restart_daemon();
  RoadWatch road(run);
  add_restart_road(road, run, m);
  EXPECT_TRUE(road.wait(kRoadMs)) << "no way to the platform with spoiled records";
  road.expect_in_order();
  // Each record is whole again, written from its defaults.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(sizes[i], run.read_file(records[i]).size()) << records[i];
  // A clear line for each replaced record, naming the sizes of a cut one.
  const std::string log = run.daemon_log_from(log_from);
  EXPECT_NE(std::string::npos, log.find("[DQN_VORNAS]")) << "no client log after the restart";
  size_t replaced = 0;
  for (size_t p = log.find("not found valid nvram"); p != std::string::npos;
       p = log.find("not found valid nvram", p + 1)) {
    ++replaced;
  }
  EXPECT_GE(replaced, 2u) << "no line tells that the spoiled records were replaced";
  if (c.truncate) {
    EXPECT_NE(std::string::npos, log.find("nv 128 holds 5 bytes, its record has 1160"));
    EXPECT_NE(std::string::npos, log.find("nv 112 holds 5 bytes, its record has 564"));
  }
  // The cloud configuration is the default one.
  expect_marker(run, 300);
  // The daemon never died: any start besides the first and the test's own
  // restart followed a reboot it asked for itself, before the restart as well
  // as after it (a reboot of the first daemon just before it was stopped is
  // followed by a start the test did not make).
  int reboots = 0;
  for (int at = journal_line(run, "system: reboot", -1); at >= 0; at = journal_line(run, "system: reboot", at)) {
    ++reboots;
  }
  EXPECT_EQ(2 + reboots, run.daemon_starts()) << run.seam_journal();
  EXPECT_TRUE(run.daemon_running());
}

INSTANTIATE_TEST_SUITE_P(FaultsE2e, SpoiledRecordsE2e,
                         ::testing::Values(Spoiling{"truncated", true}, Spoiling{"garbage", false}),
                         [](const ::testing::TestParamInfo<Spoiling>& info) { return std::string(info.param.name); });

// The daemon killed while it writes the cloud configuration, again and again:
// after each restart the record is whole and holds either the old or the new value.
TEST(FaultsE2e, KilledDuringNvWritesLeavesEveryRecordWhole) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  set_marker(run, 400);
  const std::string rec = "/data/ulvex/ulvex_dqn_cfg_nv";
  const size_t size = run.read_file(rec).size();
  const std::string version = run.read_file(rec).substr(0, 4);
  int old_value = 400;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int new_value = 400 + round;
    // The write is under way as the platform's message lands; the kill follows at once.
    xrv::sim::dqn_config_set(run.platform(), run.imei(),
                             "{\"txid\":\"9" + std::to_string(round) + "\",\"gnss\":" + std::to_string(new_value) +
                                 "}");
    run.kill_daemon();
    const std::string after = run.read_file(rec);
    EXPECT_EQ(size, after.size());
    EXPECT_EQ(version, after.substr(0, 4));
    const JournalMarks m = run.marks();
    run.restart_daemon();
    RoadWatch road(run);
    add_restart_road(road, run, m);
    ASSERT_TRUE(road.wait(kRoadMs)) << "no way back after the kill";
    const uint64_t since = run.published_mark();
    xrv::sim::dqn_config_get(run.platform(), run.imei());
    auto got = wait_messages(run, "config/get/result", since, 1, kRoadMs);
    ASSERT_FALSE(got.empty());
    const int value = static_cast<int>(got.front().number("gnss"));
    EXPECT_TRUE(value == old_value || value == new_value) << "gnss " << value;
    old_value = value;
  }
  run.expect_no_secret_leaks();
}

TEST(FaultsE2e, EcAnsweringCorruptFrames) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const pid_t pid = run.daemon_pid();
  // Each kind of damage: the EC link refuses the answer, retries, and fails the
  // action; no damaged answer passes as the EC's result.
  const char* damages[] = {"checksum", "length", "truncate"};
  int n = 0;
  for (const char* d : damages) {
    SCOPED_TRACE(d);
    size_t mark = run.console(std::string("ec answer data damage:") + d);
    ASSERT_FALSE(run.wait_console("ec: answer set", mark, kStepMs).empty());
    const std::string txid = std::to_string(600 + n++);
    const uint64_t since = run.published_mark();
    xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 0, "bad-ec", "4", "CAFE"));
    expect_result(wait_result(run, since, txid, 0, kRoadMs), "bad-ec", false);
  }
  // The EC answers soundly again: so does the system.
  size_t mark = run.console("ec answers");
  ASSERT_FALSE(run.wait_console("ec: answers cleared", mark, kStepMs).empty());
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("650", 0, "good-ec", "4", "CAFE"));
  expect_result(wait_result(run, since, "650", 0), "good-ec", true);
  expect_round_trip(run, "24");
  EXPECT_EQ(pid, run.daemon_pid());
}

// The module's AT service stalls: its replies come in slow pieces and the
// first ones are cut off. The system still reaches the platform, and host
// commands are answered.
TEST(FaultsE2e, AtServiceStalling) {
  RunOptions o;
  o.scenario_extra = "[at]\nsegments = 4\nsegment_delay_ms = 400\nclose_before_reply = 2\n";
  E2eRun run(o);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string reply = run.host_at("AT+QXRVLCNT=1");
  EXPECT_NE(std::string::npos, reply.find("CNTMGR_CONNECTED")) << reply;
  expect_round_trip(run, "25");
  EXPECT_TRUE(run.daemon_running());
}

}  // namespace
}  // namespace xrv_e2e
