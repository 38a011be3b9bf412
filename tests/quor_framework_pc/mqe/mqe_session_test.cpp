// Sessions against the scripted broker, which sees every packet: what a clean session
// drops and a resumed one sends again, publications made while the connection is
// down, and a second connect on an instance that is still connected.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "mqe_test_util.h"

using mqe_test::pump_until;
using mqe_test::Recorder;
using xrv_test::FakeBroker;
using xrv_test::FakeBrokerConn;
using xrv_test::mqtt_string;
using xrv_test::mqtt_u16;
using xrv_test::MqttPacket;
using xrv_test::operator+;

namespace {

// Every packet the broker received, by connection.
class Seen {
 public:
  void add(int conn, const MqttPacket& p) {
    std::lock_guard<std::mutex> l(m_);
    packets_.emplace_back(conn, p);
  }
  std::vector<MqttPacket> of(int conn) {
    std::lock_guard<std::mutex> l(m_);
    std::vector<MqttPacket> out;
    for (const auto& e : packets_) {
      if (e.first == conn) out.push_back(e.second);
    }
    return out;
  }
  std::vector<uint8_t> types(int conn) {
    std::vector<uint8_t> out;
    for (const MqttPacket& p : of(conn)) out.push_back(p.type());
    return out;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<int, MqttPacket>> packets_;
};

// The payload of a PUBLISH as text.
std::string payload_of(const MqttPacket& p) {
  size_t pos = 2 + ((p.body[0] << 8) | p.body[1]);
  if ((p.command & 0x06) != 0) pos += 2;
  return std::string(p.body.begin() + static_cast<long>(pos), p.body.end());
}

uint16_t publish_mid(const MqttPacket& p) { return p.mid_at(2 + ((p.body[0] << 8) | p.body[1])); }

class Session : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
    mqe_client_hooks_set(nullptr);
  }
  void TearDown() override {
    mqe_destroy(mqe_);
    mqe_client_hooks_set(nullptr);
    RootedTest::TearDown();
  }
  void make(bool clean_session) {
    mqe_ = mqe_new("123456789012345", clean_session, &rec_);
    ASSERT_NE(nullptr, mqe_);
    rec_.install(mqe_);
  }
  int connect_to(const FakeBroker& b) { return mqe_connect_bind(mqe_, "127.0.0.1", b.port(), 60, nullptr); }
  bool connects(size_t n) {
    return pump_until(mqe_, [&] { return rec_.count(rec_.connects) >= n; });
  }
  bool lost(size_t n) {
    return pump_until(mqe_, [&] { return rec_.count(rec_.disconnects) >= n; });
  }
  // Takes the CONNECT of the next connection and accepts it; returns the
  // connection's number.
  int accept(FakeBrokerConn& c, bool session_present = false) {
    const int n = conn_++;
    MqttPacket p;
    if (c.expect(0x10, &p)) seen_.add(n, p);
    c.send(0x20, {session_present ? uint8_t{1} : uint8_t{0}, 0});
    return n;
  }
  // The next packet of connection n, which must be of the given type.
  bool take(FakeBrokerConn& c, int n, uint8_t type, MqttPacket* out) {
    if (!c.expect(type, out)) return false;
    seen_.add(n, *out);
    return true;
  }
  // Answers the rest of connection n as a broker does, until DISCONNECT.
  void serve(FakeBrokerConn& c, int n) {
    xrv_test::watched_well_behaved_broker(c, [this, n](const MqttPacket& p) { seen_.add(n, p); });
  }
  // The second connection: made, its housekeeping run, and one new QoS 1 message
  // published to completion; returns the message's identifier (0 on failure).
  int reconnect_and_publish(const FakeBroker& b, const char* topic, const std::string& payload) {
    if (connect_to(b) != 0 || !connects(2)) return 0;
    housekeeping();
    int mid = 0;
    if (mqe_publish(mqe_, &mid, topic, static_cast<int>(payload.size()), payload.data(), 1, false) != 0) return 0;
    if (!pump_until(mqe_, [&] { return rec_.count(rec_.publishes) >= 1; })) return 0;
    return mid;
  }
  // The keep timer's run: the retry check takes up whatever the store holds.
  void housekeeping() {
    mqe_->last_retry_run = 0;
    mqe_loop_misc(mqe_);
  }

  mqe_instance* mqe_ = nullptr;
  Recorder rec_;
  Seen seen_;
  std::atomic<int> conn_{0};
};

// Outgoing: a QoS 1 PUBLISH left without PUBACK and a QoS 2 message left waiting for
// PUBCOMP. After a clean-session reconnect neither the PUBLISH nor the PUBREL goes out
// again, and their publish callbacks never run.
TEST_F(Session, ACleanSessionDoesNotSendTheEndedSessionsMessagesAgain) {
  make(true);
  FakeBroker broker([&](FakeBrokerConn& c) {
    const int n = accept(c);
    if (n == 0) {
      MqttPacket p;
      ASSERT_TRUE(take(c, n, 0x30, &p));  // QoS 1, left unacknowledged
      ASSERT_TRUE(take(c, n, 0x30, &p));  // QoS 2
      c.send(0x50, mqtt_u16(publish_mid(p)));
      ASSERT_TRUE(take(c, n, 0x60, &p));  // PUBREL, left without PUBCOMP
      c.close();
      return;
    }
    serve(c, n);
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connects(1));
  int old1 = 0, old2 = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &old1, "t/1", 4, "old1", 1, false));
  ASSERT_EQ(0, mqe_publish(mqe_, &old2, "t/2", 4, "old2", 2, false));
  ASSERT_TRUE(lost(1));

  const int fresh = reconnect_and_publish(broker, "t/1", "new");
  ASSERT_NE(0, fresh);
  housekeeping();
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  ASSERT_TRUE(broker.wait_done(2, 10000));

  const std::vector<MqttPacket> second = seen_.of(1);
  EXPECT_EQ((std::vector<uint8_t>{0x10, 0x30, 0xE0}), seen_.types(1)) << "no old PUBLISH, no old PUBREL";
  ASSERT_EQ(3u, second.size());
  EXPECT_EQ(0x02, second[0].body[7] & 0x02) << "a clean session was asked for";
  EXPECT_EQ("new", payload_of(second[1]));
  EXPECT_EQ(std::vector<int>{fresh}, rec_.publishes) << "the dropped messages are not reported as published";
  EXPECT_EQ(0, mqe_->out_count);
}

// Incoming: the ended session left a QoS 2 message (identifier 7) waiting for its
// PUBREL. In the new clean session the broker uses identifier 7 for a new message;
// that one is delivered, once, and the old one never.
TEST_F(Session, ACleanSessionTakesAReusedIncomingIdentifierForANewMessage) {
  make(true);
  FakeBroker broker([&](FakeBrokerConn& c) {
    const int n = accept(c);
    const std::string payload = n == 0 ? "old" : "new";
    c.send(0x34, mqtt_string("d/q2") + mqtt_u16(7) + std::vector<uint8_t>(payload.begin(), payload.end()));
    MqttPacket rec;
    ASSERT_TRUE(c.expect(0x50, &rec));
    EXPECT_EQ(7, rec.mid_at(0));
    if (n == 0) {
      c.close();
      return;
    }
    c.send(0x62, mqtt_u16(7));
    MqttPacket comp;
    ASSERT_TRUE(c.expect(0x70, &comp));
    EXPECT_EQ(7, comp.mid_at(0));
    serve(c, n);
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(lost(1));
  EXPECT_EQ(0u, rec_.message_count()) << "QoS 2 is delivered on PUBREL";

  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.message_count() >= 1 && mqe_->in_count == 0; }));
  housekeeping();
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  ASSERT_TRUE(broker.wait_done(2, 10000));
  ASSERT_EQ(1u, rec_.message_count());
  EXPECT_EQ("new", rec_.messages[0].payload);
  EXPECT_EQ(2, rec_.messages[0].qos);
}

// A resumed session keeps what the ended one left: the QoS 1 PUBLISH goes out again,
// with DUP and its identifier, and completes once.
TEST_F(Session, AResumedSessionSendsTheUnacknowledgedPublishAgain) {
  make(false);
  FakeBroker broker([&](FakeBrokerConn& c) {
    const int n = accept(c, conn_ > 0);
    if (n == 0) {
      MqttPacket p;
      ASSERT_TRUE(take(c, n, 0x30, &p));
      c.close();
      return;
    }
    serve(c, n);
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connects(1));
  int mid = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &mid, "t/1", 3, "old", 1, false));
  ASSERT_TRUE(lost(1));

  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connects(2));
  housekeeping();
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.publishes) >= 1; }));
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  ASSERT_TRUE(broker.wait_done(2, 10000));

  const std::vector<MqttPacket> second = seen_.of(1);
  EXPECT_EQ((std::vector<uint8_t>{0x10, 0x30, 0xE0}), seen_.types(1));
  ASSERT_EQ(3u, second.size());
  EXPECT_EQ(0, second[0].body[7] & 0x02) << "the session was to be resumed";
  EXPECT_EQ(0x3A, second[1].command) << "QoS 1 with DUP";
  EXPECT_EQ(mid, publish_mid(second[1]));
  EXPECT_EQ("old", payload_of(second[1]));
  EXPECT_EQ(std::vector<int>{mid}, rec_.publishes);
}

// A publication made while the connection is down is refused and not kept, even for
// a session that will be resumed: a caller that publishes again after the error sends
// the message once.
TEST_F(Session, APublishWithoutAConnectionIsRefusedAndNeverSent) {
  make(false);
  FakeBroker broker([&](FakeBrokerConn& c) {
    const int n = accept(c, conn_ > 0);
    if (n == 0) {
      c.close();
      return;
    }
    serve(c, n);
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(lost(1));
  ASSERT_EQ(-1, mqe_->sock);
  for (int qos = 0; qos <= 2; ++qos) {
    EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t/off", 7, "offline", qos, false)) << qos;
  }
  EXPECT_EQ(0, mqe_->out_count);

  const int mid = reconnect_and_publish(broker, "t/off", "again");
  ASSERT_NE(0, mid);
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  ASSERT_TRUE(broker.wait_done(2, 10000));
  EXPECT_EQ((std::vector<uint8_t>{0x10, 0x30, 0xE0}), seen_.types(1));
  ASSERT_EQ(3u, seen_.of(1).size());
  EXPECT_EQ("again", payload_of(seen_.of(1)[1]));
  EXPECT_EQ(std::vector<int>{mid}, rec_.publishes);
}

size_t open_descriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// A connect on an instance that is still connected is refused and leaves the
// connection as it was: no second connection, no descriptor left open.
TEST_F(Session, AConnectOnAConnectedInstanceIsRefused) {
  make(true);
  FakeBroker broker(xrv_test::well_behaved_broker);
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connects(1));
  const size_t fds = open_descriptors();
  const int sock = mqe_->sock;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MQE_RC_INVALID, connect_to(broker));
  EXPECT_EQ(fds, open_descriptors());
  EXPECT_EQ(sock, mqe_->sock.load());
  EXPECT_EQ(1, broker.connections());
  ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "echo/x", 2, "ok", 1, false));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.publishes) == 1 && rec_.message_count() == 1; }));
  EXPECT_TRUE(rec_.disconnects.empty());
}

}  // namespace
