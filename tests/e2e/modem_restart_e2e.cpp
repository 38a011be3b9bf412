// A subsystem restart of the module's modem while the device is on the
// platform: its QMI service ends and serves again. The device must hear the
// modem again afterwards, each kind of what the modem tells it, and be back on
// the platform after each.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

// A wake-up text as the platform's SMS gateway sends it, signed with the
// device's bootstrap key.
std::string wake_text(const std::string& imei) {
  const std::string sign = md5_hex("code=01&time=20261214&key=" + bootstrap_key(imei));
  return "{\"code\":\"01\",\"time\":\"20261214\",\"sign\":\"" + sign + "\"}";
}

bool offline(E2eRun& run) {
  for (const auto& c : run.platform().connections(run.imei())) {
    if (!c.closed) return false;
  }
  return run.data_address().empty();
}

// Whether the daemon's log after from holds a line with both texts.
bool logged(E2eRun& run, size_t from, const std::string& a, const std::string& b) {
  std::istringstream in(run.daemon_log_from(from));
  for (std::string line; std::getline(in, line);) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
  }
  return false;
}

void modem(E2eRun& run, const std::string& command) {
  const size_t mark = run.console("modem " + command);
  ASSERT_EQ("modem: OK", run.wait_console("modem: ", mark, kStepMs)) << command;
}

// The modem's service restarts: the library makes every registration again
// and reads the registration and the data call afresh; the call the modem no
// longer has is released and dialled again, and the device is back on the
// platform. Then a registration change reaches the device manager (the call is
// released, and dialled again once the network is back), a network's end of
// the call reaches the connection manager, and, after another restart while the
// device is offline in on-demand mode, a signed wake-up text reaches the client
// and brings the device to the platform.
TEST(ModemRestartE2e, AfterARestartTheModemIsHeardAgainAndTheDeviceIsBackOnThePlatform) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // 1. The restart.
  JournalMarks m = run.marks();
  size_t from = run.daemon_log_size();
  modem(run, "restart 1000");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (const char* service : {"NAS client", "UIM client", "WMS client"}) {
    EXPECT_TRUE(wait_until([&] { return logged(run, from, service, "registrations made again: "); }, kRoadMs))
        << service << ": its registrations were not made again";
  }
  EXPECT_TRUE(run.wait_log("reg state after the NAS service's restart: 1", kRoadMs, from))
      << "the registration was not read afresh";
  EXPECT_TRUE(run.wait_log("data session ended with it", kRoadMs, from)) << "the data call was not read afresh";
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "not back on the platform after the restart";

  // 2. A registration change: the network is lost, the call released; then back.
  from = run.daemon_log_size();
  modem(run, "reg 0 0 0");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_TRUE(run.wait_log("register state indication: 2", kStepMs, from)) << "the device manager heard nothing";
  EXPECT_TRUE(wait_until([&] { return run.data_address().empty(); }, kRoadMs)) << "the call was not released";
  m = run.marks();
  modem(run, "reg 1 1 0");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "not back on the platform once the network was";

  // 3. The network ends the call.
  from = run.daemon_log_size();
  m = run.marks();
  modem(run, "drop 4");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_TRUE(run.wait_log("enter xrv_ulvex_cntmgr_connection_deact_callback", kStepMs, from))
      << "the connection manager heard nothing of the call's end";
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "not back on the platform after the call's end";

  // 4. On-demand mode: offline; the modem restarts again; a signed wake-up
  //    text brings the device to the platform.
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"71\",\"mode\":2,\"work_time\":3}");
  ASSERT_FALSE(wait_messages(run, "config/set/result", since, 1, kStepMs).empty());
  ASSERT_TRUE(wait_until([&] { return offline(run); }, kRoadMs)) << "the module stayed online";
  from = run.daemon_log_size();
  modem(run, "restart 500");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(wait_until([&] { return logged(run, from, "WMS client", "registrations made again: "); }, kRoadMs))
      << "the SMS registration was not made again";
  m = run.marks();
  from = run.daemon_log_size();
  const size_t mark = run.console("modem sms text uim " + wake_text(run.imei()));
  ASSERT_FALSE(run.wait_console("modem: OK", mark, kStepMs).empty());
  EXPECT_TRUE(run.wait_log("sms store state: 1", kStepMs, from)) << "the wake-up text was not heard";
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs, true)) << "the wake-up text did not bring the device online";
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
