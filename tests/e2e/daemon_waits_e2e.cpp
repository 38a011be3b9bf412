// The waits a stamped daemon log announces, which the scenarios' limits follow
// (E2eRun::wait_daemon, the flood's way back): read from lines as the daemon
// writes them, each from its stamp until when the daemon said it would act.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_daemon_waits.h"
#include "e2e_harness.h"
#include "mqtts_client_internal.h"

namespace xrv_e2e {
namespace {

struct Expected {
  const char* what;
  double from_ms;
  double until_ms;
};

TEST(DaemonWaitsE2e, EachAnnouncedWaitIsReadWithItsLengthFromItsStamp) {
  const std::string log =
      "1000.5 [2026-12-17 08:48:01] [CONNECT_MGR] Error Code: 0, [on_connect:103]-[connection_manage]: get data call "
      "parameter, data dall retry max count is 3, retry period is 250[ms] \n"
      "1010.0 [2026-12-17 08:48:01] [CONNECT_MGR] Error Code: 0, [establish:80]-[connection_manage]: enter "
      "xrv_ulvex_cntmgr_start_establish_connection, data call apn_name: iot.xrv \n"
      "1090.0 [2026-12-17 08:48:01] [CONNECT_MGR] Error Code: 0, [establish:106]-[connection_manage]: data call fail \n"
      "1100.0 [2026-12-17 08:48:01] [CONNECT_MGR] [on_fail:187]-[connection_manage]: data call fail, retry count 2 \n"
      "a line of the child without a stamp\n"
      "1500.0 [2026-12-17 08:48:01] [BOOTSTRAP] [curl:140]-[bootstrap]: request to https://127.0.0.1:1/bootstrap/v2 "
      "for mcc 460\n"
      "1900.0 [2026-12-17 08:48:01] [BOOTSTRAP] [curl:147]-[bootstrap]: request failed: timeout\n"
      "2000.0 [2026-12-17 08:48:02] [BOOTSTRAP] [retry:308]-[bootstrap]: retry 1 in 1500 ms\n"
      "2800.0 [2026-12-17 08:48:02] [    MQTT] [xrv_ulvex_mqtts_connect_process:236]-host url: 127.0.0.1, port: "
      "8883, keepalive: 30, ssl enable: 1 \n"
      "3000.0 [2026-12-17 08:48:03] [    MQTT] [xrv_ulvex_mqtts_connect_process:254]-send mqtt connect success!! \n"
      "3400.0 [2026-12-17 08:48:03] [    MQTT] [cb:27]-connect result: Connection Refused: not authorised. \n"
      "3500.0 [2026-12-17 08:48:03] [DQN_VORNAS] [log_decision:122]-attempt ended at waiting for CONNACK "
      "(refused): forced bootstrap \n"
      "5000.0 [2026-12-17 08:48:05] [    MQTT] [xrv_ulvex_mqtts_connect_process:254]-send mqtt connect success!! \n"
      "9000.0 [2026-12-17 08:48:09] [DQN_VORNAS] [connection_end:275]-connection ended before its CONNACK \n"
      "9000.5 [2026-12-17 08:48:09] [DQN_VORNAS] [log_decision:122]-attempt ended at waiting for CONNACK (lost): "
      "back-off \n"
      "9001.0 [2026-12-17 08:48:09] [DQN_VORNAS] [backoff_wait:160]-DQN mqtt retry, counter:4, retry time:40   \n"
      "60000.0 [2026-12-17 08:49:00] [DQN_VORNAS] [log_decision:122]-attempt ended at established (lost): "
      "reconnect at once \n"
      "61000.0 [2026-12-17 08:49:01] [    MQTT] [xrv_ulvex_mqtts_connect_process:254]-send mqtt connect success!! \n"
      "62000.0 [2026-12-17 08:49:02] [BOOTSTRAP] [curl:140]-[bootstrap]: request to https://127.0.0.1:1/bootstrap/v2 "
      "for mcc 460\n";
  const Expected expected[] = {
      {"data call answer awaited", 1010.0, 1090.0},
      {"data-call retry 2", 1100.0, 1100.0 + 2 * 250},
      {"bootstrap answer awaited", 1500.0, 1900.0},
      {"bootstrap retry", 2000.0, 3500.0},
      {"connection and handshake", 2800.0, 3000.0},
      {"CONNACK awaited", 3000.0, 3400.0},
      {"forced bootstrap", 3500.0, 3500.0 + kDaemonRebootstrapMs},
      {"CONNACK awaited", 5000.0, 9000.0},
      {"back-off 40 s", 9001.0, 49001.0},
      {"reconnect", 60000.0, 60000.0 + kDaemonReconnectMs},
      // No answer yet: until the time-out.
      {"CONNACK awaited", 61000.0, 61000.0 + XRV_ULVEX_MQTTS_REQ_TIMEOUT_MS},
      {"bootstrap answer awaited", 62000.0, 62000.0 + kDaemonBootstrapTotalMs},
  };
  const std::vector<DaemonWait> waits = announced_waits(log);
  ASSERT_EQ(sizeof expected / sizeof expected[0], waits.size()) << waits_text(waits, 0);
  for (size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].what, waits[i].what);
    EXPECT_DOUBLE_EQ(expected[i].from_ms, waits[i].from_ms);
    EXPECT_DOUBLE_EQ(expected[i].until_ms, waits[i].until_ms);
  }
  // How long at least one lasted, between two moments: overlaps count once.
  // The dial, the data-call retry and the bootstrap answer after it, the
  // bootstrap retry with the handshake and the CONNACK inside it.
  EXPECT_DOUBLE_EQ((1090.0 - 1010) + (1900 - 1100) + (3500 - 2000), waited_ms(waits, 1000.0, 3500.0));
  // Listed from a moment on: only those that end after it.
  const std::string listed = waits_text(waits, 50000.0);
  EXPECT_EQ(std::string::npos, listed.find("back-off")) << listed;
  EXPECT_NE(std::string::npos, listed.find("reconnect")) << listed;
}

// A wait for the daemon lasts past a back-off the daemon announced, however
// short the allowance after it; with nothing more announced it ends that
// allowance after the announced wait, its condition still false.
TEST(DaemonWaitsE2e, AWaitForTheDaemonLastsAsLongAsTheWaitsItAnnounced) {
  E2eRun run;
  run.write_file("/diag.log", std::to_string(static_cast<long long>(wall_ms())) +
                                  " [DQN_VORNAS] [backoff_wait:160]-DQN mqtt retry, counter:1, retry time:3   \n");
  const auto start = std::chrono::steady_clock::now();
  auto after = [&](int ms) { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms); };
  std::string waits;
  EXPECT_TRUE(run.wait_daemon([&] { return after(2000); }, 300, &waits)) << "it gave up before the back-off ended";
  EXPECT_FALSE(run.wait_daemon([] { return false; }, 300, &waits));
  EXPECT_TRUE(after(3000)) << "it gave up before the back-off ended";
  EXPECT_NE(std::string::npos, waits.find("back-off 3 s")) << waits;
}

}  // namespace
}  // namespace xrv_e2e
