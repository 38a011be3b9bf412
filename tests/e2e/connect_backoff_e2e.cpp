// Attempts to reach the platform that never get an established connection: a
// listener that closes each connection on its CONNECT, a bootstrap answer that
// sends plain MQTT to the TLS port, and a client key of the device that cannot be
// read. Each failed attempt waits the back-off's next step, tmin doubling up to
// tmax, and none of them gets the module rebooted; an unreadable credential fails
// the attempt before any connection is made.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

// The cloud configuration's back-off as the seeded device has it (s).
constexpr int kTmin = 5, kTmax = 14400;
constexpr int kWindowS = 120;

// The most attempts a back-off from tmin doubling up to tmax allows within
// window_s seconds from a first attempt: each later one waits its step first.
size_t attempts_allowed(int window_s, int tmin, int tmax) {
  size_t n = 1;
  long waited = 0;
  long delay = tmin;
  while (waited + delay <= window_s) {
    waited += delay;
    ++n;
    delay = delay * 2 < tmax ? delay * 2 : tmax;
  }
  return n;
}

using ConnectionTest = std::function<bool(const xrv::sim::MqttConnection&)>;

// Connections of any client since a mark that the test picks.
size_t connections(E2eRun& run, uint64_t since, const ConnectionTest& picked) {
  size_t n = 0;
  for (const auto& c : run.platform().connections("", since)) {
    if (picked(c)) ++n;
  }
  return n;
}

// Counts the failed attempts over the window from the first one, which comes
// within a road's time, and checks them against the back-off, with its waits in
// the log; no recovery reboot, no restart of the daemon.
void expect_attempts_back_off(E2eRun& run, uint64_t since, size_t log_from, const ConnectionTest& failed) {
  ASSERT_TRUE(wait_until([&] { return connections(run, since, failed) >= 1; }, kRoadMs)) << "no attempt";
  const auto first = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(first + std::chrono::seconds(kWindowS));
  const size_t attempts = connections(run, since, failed);
  EXPECT_LE(attempts, attempts_allowed(kWindowS, kTmin, kTmax)) << "attempts in " << kWindowS << " s";
  EXPECT_GE(attempts, 3u) << "the device stopped trying";
  const std::string log = run.daemon_log_from(log_from);
  for (int d = kTmin; d <= 4 * kTmin; d *= 2) {
    EXPECT_NE(std::string::npos, log.find("retry time:" + std::to_string(d) + " ")) << "no wait of " << d << " s";
  }
  EXPECT_EQ(-1, journal_line(run, "system: reboot", -1)) << run.seam_journal();
  EXPECT_EQ(1, run.daemon_starts());
}

// A listener that completes the TLS handshake and closes the connection on the
// CONNECT: each attempt ends while it waits for its CONNACK, and the device asks
// again only as the back-off allows; once the broker answers, the device is back
// at its next try.
TEST(ConnectBackoffE2e, AListenerClosingEachConnectionOnItsConnectIsAskedAgainAsTheBackOffAllows) {
  RunOptions o;
  o.before_start = [](E2eRun& run) { run.platform().close_on_connect(true); };
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const ConnectionTest closed_on_connect = [&](const xrv::sim::MqttConnection& c) {
    return c.client_id == run.imei() && c.state == "closed-on-connect";
  };
  expect_attempts_back_off(run, 0, 0, closed_on_connect);
  const std::string log = run.daemon_log();
  EXPECT_NE(std::string::npos, log.find("connection ended before its CONNACK"));
  EXPECT_NE(std::string::npos, log.find("attempt ended at waiting for CONNACK (lost): back-off"));

  const JournalMarks m = run.marks();
  run.platform().close_on_connect(false);
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs)) << "not back once the broker answered";
  run.expect_no_secret_leaks();
}

// A bootstrap answer that names plain MQTT for the broker's TLS port: the TLS
// listener refuses each connection, and the device asks again only as the
// back-off allows.
TEST(ConnectBackoffE2e, PlainMqttToTheTlsPortIsAskedAgainAsTheBackOffAllows) {
  RunOptions o;
  o.bootstrap_access_json = "\"protocol\":\"mqtt\"";
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const ConnectionTest refused = [](const xrv::sim::MqttConnection& c) {
    return c.transport == "tls" && c.state == "tls-refused";
  };
  expect_attempts_back_off(run, 0, 0, refused);
  EXPECT_EQ(0u, connections(run, 0, [&](const xrv::sim::MqttConnection& c) { return c.client_id == run.imei(); }))
      << "a CONNECT reached the broker";
  run.expect_no_secret_leaks();
}

// The device's client key cannot be read: the attempt fails before any
// connection (the broker sees none), the result and the log name the failure and
// the file, the attempts back off, and with the key back the device is back at
// its next try.
TEST(ConnectBackoffE2e, AnUnreadableClientKeyFailsTheAttemptBeforeAnyConnection) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string key = run.read_file("/etc/client.key");
  ASSERT_FALSE(key.empty());
  run.write_file("/etc/client.key", "");

  const JournalMarks m = run.marks();
  const size_t log_from = run.daemon_log_size();
  run.platform().drop_connections(run.imei());
  const std::string failed = "mqtt tls not set up, client key failed: no handshake tried (file /etc/client.key)";
  ASSERT_TRUE(wait_until([&] { return run.daemon_log_from(log_from).find(failed) != std::string::npos; }, kRoadMs))
      << run.daemon_log_from(log_from);
  // The attempt after the back-off's first wait fails the same way.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string log = run.daemon_log_from(log_from);
        const size_t at = log.find(failed);
        return at != std::string::npos && log.find(failed, at + 1) != std::string::npos;
      },
      kRoadMs));
  const std::string log = run.daemon_log_from(log_from);
  EXPECT_EQ(0u, connections(run, m.connections, [](const xrv::sim::MqttConnection&) { return true; }))
      << "the broker saw a connection";
  EXPECT_NE(std::string::npos, log.find("dqn connect result: 12")) << log;
  EXPECT_EQ(std::string::npos, log.find("dqn connect result: 11")) << log;
  EXPECT_EQ(std::string::npos, log.find("mqtt tls handshake failed")) << log;
  EXPECT_NE(std::string::npos, log.find("attempt ended at the TLS set-up (failed): back-off")) << log;
  EXPECT_NE(std::string::npos, log.find("retry time:" + std::to_string(kTmin) + " ")) << log;

  const JournalMarks back = run.marks();
  run.write_file("/etc/client.key", key);
  EXPECT_TRUE(back_at_platform(run, back, kRoadMs)) << "not back with the key readable again";
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
