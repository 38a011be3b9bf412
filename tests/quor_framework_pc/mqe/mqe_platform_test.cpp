// The engine over TLS with mutual certificates against the local platform's real
// broker: the happy paths a real broker checks, keep-alive, loss and refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "mqe_test_util.h"
#include "mqtts_tls.h"
#include "xrv_local_platform.h"

using mqe_test::Recorder;

namespace {

// The client identifier, the second level of each topic and the key the tests use to ask the
// platform for connections and messages, so all three must stay the same string.
const char kImei[] = "866123456789012";
const char kUser[] = "xrv-device";
const char kPassword[] = "xrv-device-secret";

// Taken from the steady clock, so a change of the wall clock neither shortens nor stretches a
// deadline.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When the keep-alive interval last began, in now_ms() time. connect() sets it, the hook sets it
// after each whole packet written, and run_until() sets it when it runs the housekeeping.
std::atomic<int64_t> g_keep_restarted{0};

// Nothing here reads the socket in the background: the test thread does it inside run_until(), so
// a test has to wait through that method to see what the broker answered. The callbacks leave
// their results in rec_, which the predicates look at.
class RealBroker : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Writing to a connection the broker has already closed then returns an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    xrv_test::make_dirs(root_.at("/data/ulvex"));
    xrv_test::make_dirs(root_.at("/data/quor_mbedtls"));
    xrv::sim::LocalPlatformOptions opts;
    opts.root = root_.path();
    platform_.reset(new xrv::sim::LocalPlatform(opts));
    platform_->set_client_cert_mode("require");
    // The platform writes the device's CA, certificate and key where the override
    // files live; the start-up takes them from there.
    xrv_ulvex_mbedtls_nvm_init();
    xrv_ulvex_mbedtls_load_cert();
    ASSERT_STREQ(XRV_ULVEX_TLS_OVERRIDE_CA, xrv_ulvex_mbedtls_get_ctx()->cfg.ca_path);
    ASSERT_STREQ(XRV_ULVEX_TLS_OVERRIDE_CLIKEY, xrv_ulvex_mbedtls_get_ctx()->cfg.key_path);
    mqe_client_hooks hooks = mqe_hooks_alone();
    hooks.keep_timer_restart = [] { g_keep_restarted = now_ms(); };
    ASSERT_EQ(0, mqe_client_hooks_set(&hooks));
    mqe_ = mqe_new(kImei, true, &rec_);
    rec_.install(mqe_);
    // Has to be set before connect(), which goes to the platform's TLS port.
    mqe_->tls = true;
  }
  // The instance goes first, while the TLS context and the broker it may still be connected to
  // exist. The platform goes before the root directory that holds its files.
  void TearDown() override {
    mqe_destroy(mqe_);
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
    mqe_client_hooks_set(nullptr);
    platform_.reset();
    RootedTest::TearDown();
  }
  // A result of 0 does not mean the broker accepted the client: its CONNACK is read later, in
  // run_until(). The interval starts anew here so that idle time before the call does not count
  // towards the keep-alive.
  int connect(const char* password, int keepalive = 60) {
    mqe_username_pw_set(mqe_, kUser, password);
    g_keep_restarted = now_ms();
    return mqe_connect_bind(mqe_, "localhost", platform_->mqtts().port, keepalive, nullptr);
  }
  // Plays the socket thread and the client's keep timer (the keep-alive after the
  // last whole packet written runs the housekeeping).
  bool run_until(const std::function<bool()>& pred, int timeout_ms) {
    // The predicate is tested before the deadline, so a condition that already holds succeeds
    // without touching the socket. The deadline is looked at once per pass, and a pass may wait 20
    // ms in poll().
    int64_t deadline = now_ms() + timeout_ms;
    while (!pred()) {
      if (now_ms() > deadline) return false;
      int fd = mqe_->sock;
      if (fd >= 0) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0) mqe_loop_read(mqe_, 1);
        // Packets queued from inside a callback are not written there; this sends them once the
        // read has returned.
        if (mqe_want_write(mqe_)) _mqe_packet_write(mqe_);
      } else {
        // Without a connection there is nothing to poll, but a predicate may still wait for the
        // platform, so the loop sleeps rather than spins.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // As the client does, the keep-alive is not checked while the connect
      // waits for its CONNACK (a slow handshake on a loaded machine is no loss).
      if (mqe_->sock >= 0 && !rec_.connects.empty() && now_ms() - g_keep_restarted >= mqe_->keepalive * 1000) {
        // Set before the housekeeping, so that a run that writes nothing is followed by a whole
        // interval too. If a ping is written, the hook sets it again.
        g_keep_restarted = now_ms();
        if (mqe_loop_misc(mqe_) == MQE_RC_SUCCESS && mqe_->ping_t != 0) ++pings_;
      }
    }
    return true;
  }
  // The count is tested first, so connects[0] is read only once it exists. It is the result of the
  // first connection, so a test that reconnects waits for a count of 2 instead.
  bool connected() {
    return run_until([&] { return rec_.count(rec_.connects) > 0; }, 10000) && rec_.connects[0] == 0;
  }
  std::string topic(const char* leaf) { return std::string("device/") + kImei + "/" + leaf; }

  std::unique_ptr<xrv::sim::LocalPlatform> platform_;
  mqe_instance* mqe_ = nullptr;
  Recorder rec_;
  // Housekeeping runs that succeeded and left a ping outstanding.
  int pings_ = 0;
};

TEST_F(RealBroker, ConnectSubscribeAndPublishEveryQosBothWays) {
  ASSERT_EQ(0, connect(kPassword));
  ASSERT_TRUE(connected());
  auto conns = platform_->connections(kImei);
  ASSERT_FALSE(conns.empty());
  EXPECT_EQ("tls", conns.back().transport);
  EXPECT_FALSE(conns.back().client_cert.empty()) << "mutual TLS";
  EXPECT_EQ(4, conns.back().protocol_version);
  EXPECT_EQ(kUser, conns.back().username);

  int sub_mid = 0;
  ASSERT_EQ(0, mqe_subscribe(mqe_, &sub_mid, topic("down/#").c_str(), 2));
  ASSERT_TRUE(run_until([&] { return rec_.subacks.size() == 1; }, 5000));
  // With QoS 2 granted, the broker can pass on the messages below at the QoS they were published
  // with.
  EXPECT_EQ((std::vector<int>{2}), rec_.subacks[0].second);

  for (int qos = 0; qos <= 2; ++qos) {
    std::string payload = "up" + std::to_string(qos);
    ASSERT_EQ(0, mqe_publish(mqe_, nullptr, topic("up").c_str(), 3, payload.c_str(), qos, false));
  }
  ASSERT_TRUE(run_until([&] { return rec_.count(rec_.publishes) == 3; }, 5000));
  // The callback for QoS 0 needs no answer from the broker, so the arrival of the three messages
  // is waited for separately.
  ASSERT_TRUE(run_until([&] { return platform_->published(kImei).size() == 3; }, 5000));
  auto got = platform_->published(kImei);
  for (int qos = 0; qos <= 2; ++qos) {
    EXPECT_EQ(qos, got[static_cast<size_t>(qos)].qos);
    EXPECT_EQ("up" + std::to_string(qos), got[static_cast<size_t>(qos)].payload);
    EXPECT_TRUE(got[static_cast<size_t>(qos)].allowed);
  }
  EXPECT_EQ(0, mqe_->out_count);

  for (int qos = 0; qos <= 2; ++qos) platform_->publish(topic("down/x"), "down" + std::to_string(qos), qos);
  ASSERT_TRUE(run_until([&] { return rec_.message_count() == 3; }, 5000));
  // Each payload is matched with the QoS of its own message, not with its position, since a QoS 2
  // message is held until its PUBREL and may be delivered late.
  for (const mqe_test::Message& m : rec_.messages) {
    EXPECT_EQ(topic("down/x"), m.topic);
    EXPECT_EQ("down" + std::to_string(m.qos), m.payload);
  }
  EXPECT_EQ(0, mqe_->in_count);

  ASSERT_EQ(0, mqe_disconnect(mqe_));
  EXPECT_EQ(std::vector<int>{0}, rec_.disconnects);
  ASSERT_TRUE(run_until([&] { return platform_->connections(kImei).back().closed; }, 5000));
}

TEST_F(RealBroker, KeepAlivePingsAreAnsweredOverTwoIntervals) {
  ASSERT_EQ(0, connect(kPassword, 8));
  ASSERT_TRUE(connected());
  // Pings fall due after about 8 and 16 seconds of silence, so 30 seconds leave room for a slow
  // machine. Requiring ping_t to be 0 makes sure the last one was answered as well.
  ASSERT_TRUE(run_until([&] { return pings_ >= 2 && mqe_->ping_t == 0; }, 30000)) << pings_;
  EXPECT_TRUE(rec_.disconnects.empty());
  EXPECT_FALSE(platform_->connections(kImei).back().closed);
  EXPECT_GE(platform_->connections(kImei).back().pings, 2);
}

// A subscriber that only receives, a message every quarter of the keep-alive: the
// broker hears from it only by its pings, and they come in time.
TEST_F(RealBroker, OnlyReceivingStillPingsInTime) {
  const int keepalive = 4;
  ASSERT_EQ(0, connect(kPassword, keepalive));
  ASSERT_TRUE(connected());
  ASSERT_EQ(0, mqe_subscribe(mqe_, nullptr, topic("down/#").c_str(), 0));
  ASSERT_TRUE(run_until([&] { return rec_.subacks.size() == 1; }, 5000));
  int sent = 0;
  // Five keep-alives of 4 seconds are 20000 ms; with a message every 1000 ms that is about 20
  // messages.
  const int64_t end = now_ms() + 5 * keepalive * 1000;
  while (now_ms() < end && rec_.count(rec_.disconnects) == 0) {
    platform_->publish(topic("down/tick"), "tick", 0);
    ++sent;
    const int64_t next = now_ms() + keepalive * 1000 / 4;
    // The result is not needed: the predicate ends the wait at the next tick or on a disconnect,
    // well inside the 4000 ms allowed.
    run_until([&] { return now_ms() >= next || rec_.count(rec_.disconnects) > 0; }, keepalive * 1000);
  }
  ASSERT_TRUE(run_until([&] { return rec_.message_count() == static_cast<size_t>(sent); }, 5000));
  EXPECT_TRUE(rec_.disconnects.empty());
  auto conn = platform_->connections(kImei).back();
  EXPECT_FALSE(conn.closed);
  EXPECT_FALSE(conn.keepalive_expired);
  EXPECT_GE(conn.pings, 4) << "about one ping per keep-alive";
}

// The PUBACK of a QoS 1 message never comes in: the connection ends first. The
// clean-session connection after it does not send the message again, so the platform
// has it once.
TEST_F(RealBroker, ACleanSessionReconnectDoesNotPublishTheOldMessageAgain) {
  ASSERT_EQ(0, connect(kPassword));
  ASSERT_TRUE(connected());
  ASSERT_EQ(0, mqe_publish(mqe_, nullptr, topic("up").c_str(), 3, "old", 1, false));
  _mqe_socket_close(mqe_);  // before its PUBACK is read
  ASSERT_TRUE(run_until([&] { return platform_->published(kImei).size() == 1; }, 5000));
  xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());

  ASSERT_EQ(0, connect(kPassword));
  ASSERT_TRUE(run_until([&] { return rec_.count(rec_.connects) == 2; }, 10000));
  // Makes the retry check due at once, so that the old message would go out now if the store still
  // held it.
  mqe_->last_retry_run = 0;
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  int mid = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &mid, topic("up").c_str(), 3, "new", 1, false));
  ASSERT_TRUE(run_until([&] { return rec_.count(rec_.publishes) == 1; }, 5000));
  EXPECT_EQ(std::vector<int>{mid}, rec_.publishes);
  // Waits for at least two, so that an extra copy shows up in the comparison of the payloads and
  // not as a timeout.
  ASSERT_TRUE(run_until([&] { return platform_->published(kImei).size() >= 2; }, 5000));
  std::vector<std::string> payloads;
  for (const auto& m : platform_->published(kImei)) payloads.push_back(m.payload);
  EXPECT_EQ((std::vector<std::string>{"old", "new"}), payloads);
}

TEST_F(RealBroker, ABrokerStopIsDetectedWithinTheKeepAlive) {
  ASSERT_EQ(0, connect(kPassword, 4));
  ASSERT_TRUE(connected());
  int64_t stopped = now_ms();
  platform_->stop_broker();
  ASSERT_TRUE(run_until([&] { return rec_.count(rec_.disconnects) > 0; }, 15000));
  // One interval until the ping is due and one more for its missing answer, each with 2 seconds to
  // spare: 2 * (4 + 2) * 1000 = 12000 ms. The wait above is longer, so a late detection fails here
  // with its time.
  EXPECT_LE(now_ms() - stopped, 2 * (4 + 2) * 1000);
  EXPECT_EQ(1u, rec_.disconnects.size());
  EXPECT_NE(0, rec_.disconnects[0]) << "an abnormal end";
  EXPECT_EQ(-1, mqe_->sock);
}

TEST_F(RealBroker, AWrongPasswordIsRefusedWithCode4) {
  ASSERT_EQ(0, connect("not-the-password"));
  // connected() would not do here, as it wants a result of 0. The refusal comes in the CONNACK,
  // after connect() has already returned 0.
  ASSERT_TRUE(run_until([&] { return rec_.count(rec_.connects) > 0; }, 10000));
  EXPECT_EQ(std::vector<int>{4}, rec_.connects);
  EXPECT_STREQ("Connection Refused: bad user name or password.", mqe_connack_string(rec_.connects[0]));
  EXPECT_EQ(static_cast<uint32_t>(MQE_STATE_NEW), mqe_->state.load());
}

}  // namespace
