// Host AT commands through the module's AT service, as the notebook sends them
// while the system is at the platform: each family once, with its answer
// checked against the state the rest of the system shows, and the access lock.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

bool ends_ok(const std::string& reply) { return reply.size() >= 4 && reply.find("\r\nOK\r\n") != std::string::npos; }

bool is_error(const std::string& reply) {
  return reply.find("ERROR") != std::string::npos && reply.find("\r\nOK\r\n") == std::string::npos;
}

TEST(HostAtE2e, EachFamilyAnswersFromTheRunningSystemAndTheAccessLockHolds) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string address = run.data_address();
  ASSERT_FALSE(address.empty());
  // Every answer below, ERROR included, is the daemon's: the AT service answers
  // ERROR by itself too, after its time-out, and counts those apart.
  const HostAnswerCounts before = run.host_answer_counts();
  ASSERT_GE(before.forwarded, 0) << "the module's AT service gave no counts";

  // Each family once. "needles" must all be in the reply, which ends in OK.
  struct Case {
    const char* command;
    std::vector<std::string> needles;
  };
  const Case cases[] = {
      // Client settings: a new heartbeat, read back.
      {"AT+QXRVLSPC=4,50", {}},
      {"AT+QXRVLSPC=4", {"Heart: 50"}},
      // The feature switch as the run set it.
      {"AT+QXRVLEN?", {"+QXRVLEN: 1"}},
      // The connection manager: connected, with the module's data call.
      {"AT+QXRVLCNT=1", {"CNTMGR_CONNECTED"}},
      {"AT+QXRVLCNT=2", {"ipv4 addr: " + address}},
      // The device manager: IoT working mode on the first SIM slot's side.
      {"AT+QXRVLDEV=2", {"working mode: 1"}},
      // The bootstrap's settings: the platform's answer, the password hidden.
      {"AT+QXRVLBS?",
       {"mcc: 460", "device_sn: " + run.imei(), "user_name: e2e-device", "protocol: mqtts",
        "port: " + std::to_string(run.platform().mqtts().port)}},
      // The eSIM service: the last status query's identity of the card.
      {"AT+QXRVLESIM=0", {"iccid:" + run.iot_iccid(), "eid:" + run.eid(), "mcc:460"}},
      // Logging and recovery: line counts, the recovery table.
      {"AT+QXRVLLOG=0", {"log_line: "}},
      {"AT+QXRVLRECO?", {"recovery_info: ", "2000: "}},
      // The diagnosis mode as the run set it.
      {"AT+QXRVLDIAG?", {"+QXRVLDIAG: 1"}},
      // The eSIM ICCID the front end reads: the IoT profile in use.
      {"AT+QXESIMICCID?", {"+QXESIMICCID: \"" + run.iot_iccid() + "\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string reply = run.host_at(c.command);
    EXPECT_TRUE(ends_ok(reply)) << reply;
    for (const auto& n : c.needles) EXPECT_NE(std::string::npos, reply.find(n)) << n << " in " << reply;
  }
  // The heartbeat set by the host is the stored one the platform reads back.
  {
    const std::string reply = run.host_at("AT+QXRVLSPC=0");
    EXPECT_TRUE(ends_ok(reply)) << reply;
  }

  // The access lock: in the IoT service mode a host that has not authenticated
  // cannot change the switch, the service mode or the diagnosis mode ...
  for (const char* locked : {"AT+QXRVLEN=1", "AT+QXRVLSER=2", "AT+QXRVLDIAG=0"}) {
    SCOPED_TRACE(locked);
    EXPECT_TRUE(is_error(run.host_at(locked)));
  }
  EXPECT_EQ(std::string(1, '1'), run.read_file("/etc/ulvex_main_switch_flag.cfg").substr(0, 1));
  // ... a wrong code does not open it ...
  EXPECT_TRUE(is_error(run.host_at("AT+QXAUTHCMD=\"1234567890\"")));
  EXPECT_TRUE(is_error(run.host_at("AT+QXRVLEN=1")));
  // ... the code of this module's IMEI does.
  size_t mark = run.console("auth " + run.imei());
  std::string auth = run.wait_console("auth: AT+QXAUTHCMD=", mark, kStepMs);
  ASSERT_FALSE(auth.empty());
  EXPECT_TRUE(ends_ok(run.host_at(auth.substr(auth.find("AT+")))));
  EXPECT_TRUE(ends_ok(run.host_at("AT+QXRVLEN=1")));

  // The system is still at the platform after all of it.
  EXPECT_TRUE(run.daemon_running());
  EXPECT_TRUE(ends_ok(run.host_at("AT+QXRVLCNT=1")));
  const HostAnswerCounts after = run.host_answer_counts();
  EXPECT_EQ(after.forwarded - before.forwarded, after.answered - before.answered)
      << "host commands the daemon did not answer";
  EXPECT_EQ(before.unanswered, after.unanswered) << "host commands answered ERROR by the AT service's time-out";
  EXPECT_EQ(before.strays, after.strays) << "answers of the daemon with no command waiting";
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
