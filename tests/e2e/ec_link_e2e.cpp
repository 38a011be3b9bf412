// The EC link of the running daemon against the simulated module's EC: the
// module's services end and start again on the same root while the daemon runs
// on, and the EC is reached again in both directions; and a host setting of the
// EC whose store fails changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"

namespace xrv_e2e {
namespace {

bool host_ok(const std::string& reply) { return reply.find("\r\nOK\r\n") != std::string::npos; }

bool host_error(const std::string& reply) {
  return reply.find("ERROR") != std::string::npos && reply.find("\r\nOK\r\n") == std::string::npos;
}

// The EC sends a command (reading the module's connection state) and waits for
// the module's reply; the console's line on it.
std::string ec_command(E2eRun& run) {
  const size_t mark = run.console("ec tqe 0x30 0x3050 - 30000");
  return run.wait_console("reply", mark, kStepMs);
}

// The module sends transparent data to the EC (AT+QXRVLEC=4), which answers
// "ok": true once the answer is read back (AT+QXRVLEC=5). The daemon's first
// write after the EC came back may meet the device of before and fail; the
// next is made on the device opened again.
bool data_answered(E2eRun& run) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (!host_ok(run.host_at("AT+QXRVLEC=4,3,\"A1B2C3\""))) continue;
    if (wait_until([&] { return run.host_at("AT+QXRVLEC=5").find("length: 2\r\nok") != std::string::npos; }, 5000,
                   200)) {
      return true;
    }
  }
  return false;
}

TEST(EcLinkE2e, TheEcAnswersAgainAfterTheModuleRestarts) {
  RunOptions options;
  options.scenario_extra = "[ec]\nanswer.data = reply:6F6B\n";
  E2eRun run(options);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(run.wait_log("PC client init done", kRoadMs));
  const std::string before = ec_command(run);
  ASSERT_EQ(0u, before.rfind("ec: reply ", 0)) << before;

  const size_t mark = run.daemon_log_size();
  run.restart_module();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The EC's own command: its interrupt reaches the daemon, whose read meets
  // the device of before, opens it again and reads the frame the EC holds.
  const std::string after = ec_command(run);
  EXPECT_EQ(0u, after.rfind("ec: reply ", 0)) << after;
  EXPECT_TRUE(run.wait_log("ec i2c device reopened", kStepMs, mark));
  // The module's own command to the EC, and the EC's answer to it.
  EXPECT_TRUE(data_answered(run)) << "no answer of the EC read back after the restart";
}

// The store of a host setting fails, as on a full disk: the command is answered
// ERROR and nothing changes, neither the stored record nor the settings the
// query shows and the heartbeat runs by.
TEST(EcLinkE2e, AHostEcSettingWhoseStoreFailsChangesNothing) {
  E2eRun run;
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(run.wait_log("PC client init done", kRoadMs));
  const std::string shown = run.host_at("AT+QXRVLEC=0");
  ASSERT_TRUE(host_ok(shown)) << shown;
  ASSERT_NE(std::string::npos, shown.find("heartbeat period: 300s,")) << shown;
  const std::string stored = run.read_file("/data/ulvex/ulvex_ecmgr_hb");
  ASSERT_FALSE(stored.empty());
  // The daemon's next write of NV item 81 fails.
  run.write_file("/seam/nv_fault", "write 81 1\n");
  const size_t mark = run.daemon_log_size();
  EXPECT_TRUE(host_error(run.host_at("AT+QXRVLEC=3,2345")));
  EXPECT_TRUE(run.wait_log("heartbeat cfg change not stored", kStepMs, mark));
  EXPECT_EQ(shown, run.host_at("AT+QXRVLEC=0"));
  EXPECT_EQ(stored, run.read_file("/data/ulvex/ulvex_ecmgr_hb"));
  // Stored, the same setting is in force.
  EXPECT_TRUE(host_ok(run.host_at("AT+QXRVLEC=3,2345")));
  EXPECT_NE(std::string::npos, run.host_at("AT+QXRVLEC=0").find("heartbeat period: 2345s,"));
}

}  // namespace
}  // namespace xrv_e2e
