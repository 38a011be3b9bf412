// The host's operating system and the module's working modes, seen from
// outside: while the notebook runs with its MBIM device open, the module lends
// its link to the IoT side between the host's MBB periods, having written down
// the user's SIM and attach APN first; when the host's user takes the mobile
// broadband back, the platform connection goes first, then the data call, and
// the user's SIM and attach APN come back; when the host goes down again, the
// module returns to the platform on its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"
#include "devmgr_nvm.h"

namespace xrv_e2e {
namespace {

// What the modem answered a module console command ("OK", "OK <value>", "ERROR ...").
std::string modem_line(E2eRun& run, const std::string& command) {
  const size_t mark = run.console("modem " + command);
  const std::string line = run.wait_console("modem: ", mark, kStepMs);
  const size_t p = line.find("modem: ");
  return p == std::string::npos ? std::string() : line.substr(p + 7);
}

// The answer of a module console query ("modem get slot" -> "0").
std::string modem_answer(E2eRun& run, const std::string& command) {
  const std::string line = modem_line(run, command);
  return line.rfind("OK ", 0) == 0 ? line.substr(3) : std::string();
}

// The modem's active SIM slot: "0" the removable SIM, "1" the eUICC.
std::string active_slot(E2eRun& run) { return modem_answer(run, "get slot"); }

// The APN of the modem's LTE attach profile.
std::string attach_apn(E2eRun& run) {
  const std::string a = modem_answer(run, "get attach");  // "<profile> <apn>"
  const size_t sp = a.find(' ');
  return sp == std::string::npos ? std::string() : a.substr(sp + 1);
}

// Whether the eUICC profile with this ICCID is enabled: "euicc show" lists
// "<iccid>/<class>/<enabled|disabled>[/<name>]" per profile.
bool profile_enabled(E2eRun& run, const std::string& iccid) {
  std::istringstream in(modem_answer(run, "euicc show"));
  std::string entry;
  while (in >> entry) {
    if (entry.rfind(iccid + "/", 0) == 0) return entry.find("/enabled") != std::string::npos;
  }
  return false;
}

// The working-mode switch requests the host's filter driver received:
// "+QXRVLH2M: 1,2,<mode>" texts, in order.
std::vector<std::string> filter_requests(E2eRun& run) {
  const size_t mark = run.console("filter show");
  run.console("status");  // its answer closes the listing
  run.wait_console("power ", mark, kStepMs);
  std::vector<std::string> out;
  for (const auto& l : run.console_lines(mark)) {
    if (l.rfind("filter: saw ", 0) == 0 && l.find("1,2,") != std::string::npos) out.push_back(l);
  }
  return out;
}

// The device manager's record (NV 112) as the daemon left it in the root.
bool modem_record(E2eRun& run, devmgr_nv_modem* out) {
  const std::string raw = run.read_file("/data/ulvex/ulvex_devmgr_modem");
  if (raw.size() < sizeof *out) return false;
  std::memcpy(out, raw.data(), sizeof *out);
  return true;
}
std::string recorded_iccid(const devmgr_nv_modem& r) {
  const char* p = r.user_sim_info.sim_iccid;
  return std::string(p, strnlen(p, sizeof r.user_sim_info.sim_iccid));
}
int iot_flag(E2eRun& run) {
  devmgr_nv_modem r;
  return modem_record(run, &r) ? r.iot_mode_flag : -1;
}

bool all_closed(E2eRun& run) {
  auto conns = run.platform().connections(run.imei());
  for (const auto& c : conns) {
    if (!c.closed) return false;
  }
  return !conns.empty();
}

// The host's filter driver handshakes and agrees to switches; its MBIM service
// opens the device (sent again until the daemon has heard it: its indications
// are registered just after the boot-up checks) and passes on the user's SIM
// PIN, which the daemon keeps for the way back (one of the run's secrets).
void host_opens_its_mbim_device(E2eRun& run) {
  size_t mark = run.console("filter auto enabled");
  ASSERT_FALSE(run.wait_console("filter: answers", mark, kStepMs).empty());
  mark = run.console("filter handshake");
  ASSERT_FALSE(run.wait_console("filter: ", mark, kStepMs).empty());
  const size_t log_from = run.daemon_log_size();
  ASSERT_TRUE(wait_until(
      [&] {
        run.console("mbim open 1");
        return run.wait_log("mbim open status indication: 1", 2000, log_from);
      },
      kStepMs, 10))
      << "the daemon never heard the host's MBIM device open";
  const std::string pin = run.secrets().make("SIM PIN", 8);
  const size_t pin_from = run.daemon_log_size();
  run.console("mbim pin 1 " + pin);
  ASSERT_TRUE(run.wait_log("mbim sim pin status indication: pin_status 1", kStepMs, pin_from))
      << "the daemon never heard the host's SIM PIN";
}

// After the MBB period the module lends its link to the IoT side: the filter
// asked to switch to IoT, the IoT profile on the eUICC, the road to the platform
// after m.
void lends_its_link_to_iot(E2eRun& run, const JournalMarks& m) {
  RoadParts parts;
  parts.below_os = false;
  RoadWatch to_iot(run);
  to_iot.step("the host's filter asked to switch to IoT", [&] {
    for (const auto& r : filter_requests(run)) {
      if (r.find("1,2,1") != std::string::npos) return true;
    }
    return false;
  });
  add_power_up_road(to_iot, run, m, parts);
  ASSERT_TRUE(to_iot.wait(kRoadMs)) << "the module did not reach the platform while the host runs";
  to_iot.expect_in_order();
}

// The reboots the module was asked for so far.
int reboots(E2eRun& run) {
  int n = 0;
  for (int at = journal_line(run, "system: reboot", -1); at >= 0; at = journal_line(run, "system: reboot", at)) ++n;
  return n;
}

TEST(HostModesE2e, TheHostTakesItsBroadbandBackAndBelowOsTheModuleReturnsToThePlatform) {
  // The notebook runs; the user is on the removable SIM with the attach APN
  // "internet". Working-mode minutes: the primary period 3 (the host's MBIM
  // device opens well within it), the MBB polling period 3, an IoT period of 30
  // (ended by the host here, not by its timer).
  RunOptions o;
  o.host_power = "on";
  o.seed_args = {"--wm-minutes", "3,3,30,2,1"};
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(run.wait_log("early_check reg_state", kStepMs)) << "the device manager's boot-up checks did not run";
  EXPECT_NE(std::string::npos, run.log_find("early_check os type = 0")) << "the host was not found up";
  EXPECT_EQ("0", active_slot(run));
  EXPECT_EQ("internet", attach_apn(run));

  // 1. The host's filter driver and MBIM service take the device.
  host_opens_its_mbim_device(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // 2. After the MBB period the module lends its link to the IoT side; the
  //    user's state was written down before.
  JournalMarks m = run.marks();
  lends_its_link_to_iot(run, m);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ("1", active_slot(run));
  EXPECT_NE("internet", attach_apn(run)) << "the IoT attach APN was not set";
  devmgr_nv_modem rec;
  ASSERT_TRUE(modem_record(run, &rec));
  EXPECT_EQ(1, rec.iot_mode_flag);
  EXPECT_EQ(0, rec.user_sim_info.sim_slot) << "the user's slot before the switch";
  EXPECT_EQ(7, rec.user_sim_info.sim_state) << "the user's SIM was ready";
  // The user's own eUICC profile gave way to the IoT profile and was noted, to
  // be enabled again on the way back.
  EXPECT_EQ(1, rec.user_sim_info.profile_state);
  EXPECT_EQ(run.euicc_iccid(), recorded_iccid(rec));
  EXPECT_TRUE(profile_enabled(run, run.iot_iccid()));
  EXPECT_FALSE(profile_enabled(run, run.euicc_iccid()));

  // 3. The host's user takes the mobile broadband back (an end-user operation
  //    through the filter driver): the client closes the platform connection
  //    and only then releases the data call; the filter is asked back to MBB;
  //    the user's SIM, eUICC profile and attach APN come back and the IoT flag
  //    is cleared.
  const size_t requests_before = filter_requests(run).size();
  m = run.marks();
  const size_t log_before = run.daemon_log_size();
  size_t mark = run.console("filter event 1");
  ASSERT_FALSE(run.wait_console("filter: ", mark, kStepMs).empty());
  ASSERT_TRUE(wait_until([&] { return all_closed(run) && run.data_address().empty(); }, kRoadMs))
      << "the IoT link was not given up";
  const size_t disconnect = run.log_find("Disconnect DQN connection", log_before);
  const size_t release = run.log_find("CNTMGR_DISCONNECTING by release request", log_before);
  ASSERT_NE(std::string::npos, disconnect) << "the client did not close the platform connection";
  ASSERT_NE(std::string::npos, release) << "the client did not release the data call";
  EXPECT_LT(disconnect, release) << "the data call was released before the platform connection was closed";
  EXPECT_TRUE(wait_until([&] { return active_slot(run) == "0"; }, kRoadMs, 500)) << "the user's SIM did not come back";
  EXPECT_TRUE(wait_until([&] { return attach_apn(run) == "internet"; }, kStepMs, 500))
      << "the user's attach APN did not come back: " << attach_apn(run);
  EXPECT_TRUE(wait_until([&] { return iot_flag(run) == 0; }, kStepMs, 500)) << "the IoT flag stayed set";
  EXPECT_TRUE(profile_enabled(run, run.euicc_iccid())) << "the user's eUICC profile was not enabled again";
  EXPECT_FALSE(profile_enabled(run, run.iot_iccid())) << "the IoT profile stayed enabled";
  auto requests = filter_requests(run);
  ASSERT_GT(requests.size(), requests_before) << "the filter was not asked back to MBB";
  EXPECT_NE(std::string::npos, requests.back().find("1,2,0")) << requests.back();
  EXPECT_FALSE(connected_since(run, m.connections)) << "the client stayed on the platform in MBB mode";

  // 4. The host goes down: its MBIM device closes and its USB goes. After the
  //    primary period the module is back on the IoT side and at the platform;
  //    with no host to answer, the filter is not asked and the user's record
  //    written while the host ran stays as it was.
  const size_t requests_down = filter_requests(run).size();
  m = run.marks();
  run.console("mbim open 0");
  run.console("power off");
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs)) << "no way back to the platform with the host down";
  EXPECT_EQ("1", active_slot(run));
  EXPECT_EQ(requests_down, filter_requests(run).size()) << "a switch request went to a host that is down";
  ASSERT_TRUE(modem_record(run, &rec));
  EXPECT_EQ(1, rec.iot_mode_flag);
  EXPECT_EQ(0, rec.user_sim_info.sim_slot);
  EXPECT_EQ(run.euicc_iccid(), recorded_iccid(rec));
  // No switch of the run outlasted its guard, and the module never rebooted
  // under the user (a reboot after the way back loses the host's MBIM device
  // and lends the link to the IoT side again).
  EXPECT_EQ(std::string::npos, run.log_find("working mode switch timeout")) << "a switch outlasted its guard";
  EXPECT_EQ(-1, journal_line(run, "system: reboot", -1)) << run.seam_journal();
  EXPECT_EQ(1, run.daemon_starts());
  run.expect_no_secret_leaks();
}

// The modem takes the slot switch of the way back to the user's SIM and never
// carries it out, until it is well again. The way back fails inside its guard
// (no switch exception time-out) with 2202, for which recovery restarts the
// module; after the restart the first way back fails alike and is undone: the
// module stays on the IoT side, with its data call and at the platform, never
// left on the eUICC with the IoT profile off. Once the modem switches again,
// the user's next take-back brings the user's SIM back and leaves the platform.
TEST(HostModesE2e, AStuckSlotSwitchOnTheWayBackKeepsTheModuleInIotUntilTheModemSwitchesAgain) {
  RunOptions o;
  o.host_power = "on";
  o.seed_args = {"--wm-minutes", "3,3,30,2,1"};
  // Recovery's minute at a second: its wait after the restart outlasts the
  // run, so that a second reboot could only come from a fault of the run.
  o.daemon_env = {"XRV_E2E_MINUTE_MS=1000"};
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(run.wait_log("early_check reg_state", kStepMs)) << "the device manager's boot-up checks did not run";
  host_opens_its_mbim_device(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  lends_its_link_to_iot(run, run.marks());
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ("1", active_slot(run));

  // 1. The modem stops carrying out slot switches; the user takes the mobile
  //    broadband back. The way back fails once its one wait for the modem has
  //    run (2202), before its guard.
  ASSERT_EQ("OK", modem_line(run, "slotswitch stuck"));
  JournalMarks m = run.marks();
  size_t log_before = run.daemon_log_size();
  size_t mark = run.console("filter event 1");
  ASSERT_FALSE(run.wait_console("filter: ", mark, kStepMs).empty());
  ASSERT_TRUE(run.wait_log("mode_switch iot2mbbsim_switch failed", kRoadMs, log_before)) << "the way back did not fail";
  EXPECT_NE(std::string::npos, run.log_find("devmgr error code: 2202", log_before)) << "the failure was not reported";

  // 2. Recovery restarts the module for it. The restart's first way back
  //    fails alike and is undone: on the eUICC with the IoT profile, the IoT
  //    flag kept, the data call up and the device at the platform.
  ASSERT_TRUE(wait_until([&] { return run.daemon_starts() == 2; }, kRoadMs)) << run.seam_journal();
  ASSERT_TRUE(run.wait_log("working mode switch to DEVMGR_MBB_WORKING_MODE error!", kRoadMs, log_before))
      << "the restart's way back did not fail";
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs)) << "the module did not go on in IoT at the platform";
  EXPECT_FALSE(run.data_address().empty()) << "no data call in IoT";
  EXPECT_EQ("1", active_slot(run));
  EXPECT_TRUE(profile_enabled(run, run.iot_iccid())) << "the IoT profile was left off";
  EXPECT_FALSE(profile_enabled(run, run.euicc_iccid()));
  EXPECT_EQ(1, iot_flag(run));

  // 3. The modem switches again; the host takes the device again and the user
  //    takes the mobile broadband back: the platform connection and the data
  //    call go, the user's SIM and eUICC profile come back.
  ASSERT_EQ("OK", modem_line(run, "slotswitch normal"));
  ASSERT_TRUE(run.wait_log("early_check reg_state", kStepMs, log_before));
  host_opens_its_mbim_device(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  m = run.marks();
  log_before = run.daemon_log_size();
  mark = run.console("filter event 1");
  ASSERT_FALSE(run.wait_console("filter: ", mark, kStepMs).empty());
  ASSERT_TRUE(run.wait_log("mode_switch iot2mbb switch success", kRoadMs, log_before)) << "the way back did not end";
  EXPECT_EQ("0", active_slot(run));
  EXPECT_TRUE(wait_until([&] { return all_closed(run) && run.data_address().empty(); }, kStepMs))
      << "the IoT link was not given up";
  EXPECT_FALSE(connected_since(run, m.connections)) << "the client stayed on the platform in MBB mode";
  EXPECT_TRUE(profile_enabled(run, run.euicc_iccid())) << "the user's eUICC profile was not enabled again";
  EXPECT_FALSE(profile_enabled(run, run.iot_iccid()));
  // The flag is stored once the switch has ended, after its line.
  EXPECT_TRUE(wait_until([&] { return iot_flag(run) == 0; }, kStepMs, 500)) << "the IoT flag stayed set";

  // No switch outlasted its guard; the one reboot is recovery's answer to the
  // first 2202.
  EXPECT_EQ(std::string::npos, run.log_find("working mode switch timeout")) << "a switch outlasted its guard";
  EXPECT_EQ(1, reboots(run)) << run.seam_journal();
  EXPECT_EQ(2, run.daemon_starts());
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
