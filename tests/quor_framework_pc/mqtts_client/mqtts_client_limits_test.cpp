// The client at the edges of a connection: messages larger than the engine takes in,
// the same end seen by both threads, and a broker that stops reading.
#include <cstring>
#include <thread>

#include "mqtts_client_fixture.h"
#include "xrv_diag.h"
#include "xrv_fake_broker.h"
#include "xrv_test_support.h"

using mqtts_test::BrokerTest;
using mqtts_test::client_settled;
using mqtts_test::ClientTest;
using mqtts_test::device_topic;
using mqtts_test::Event;
using mqtts_test::kImei;
using mqtts_test::make_conparam;
using mqtts_test::publish;
using mqtts_test::rec;
using mqtts_test::subscribe;
using mqtts_test::wait_state;
using xrv_test::FakeBroker;
using xrv_test::FakeBrokerConn;
using xrv_test::MqttPacket;
using xrv_test::operator+;

namespace {

size_t diag_count(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : xrv_test::diag_lines()) n += line.find(needle) != std::string::npos;
  return n;
}

bool wait_diag_count(const std::string& needle, size_t n, int timeout_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (diag_count(needle) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A message over the engine's limit on the device's topics, live and retained (a
// broker hands retained messages to a new wildcard subscription): each is read past
// and dropped, and the connection goes on with the next message.
TEST_F(BrokerTest, MessagesOverTheLimitAreDroppedAndTheConnectionStays) {
  const std::string big(MQE_MAX_INCOMING_PACKET + 100, 'b');
  const std::string retained = device_topic("retained");
  // The broker keeps a retained message for every later test: it goes whatever happens.
  struct ClearRetained {
    xrv::sim::LocalPlatform* p;
    std::string topic;
    ~ClearRetained() { p->publish(topic, "", 0, true); }
  } clear{p_, retained};
  p_->publish(retained, big, 1, true);

  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 1));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  EXPECT_TRUE(wait_diag_count("read past and dropped", 1)) << "the retained message";
  p_->publish(device_topic("action"), big, 1);
  p_->publish(device_topic("action"), "after", 1);
  ASSERT_TRUE(rec().wait(
      [](const std::vector<Event>& ev) {
        for (const Event& e : ev) {
          if (e.what == "msg" && e.payload == "after") return true;
        }
        return false;
      },
      30000));
  EXPECT_EQ(2u, diag_count("read past and dropped"));
  for (const Event& e : rec().of("msg")) EXPECT_LT(e.payload.size(), big.size());
  EXPECT_TRUE(rec().of("abn").empty());
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  auto conns = p_->connections(kImei);
  ASSERT_EQ(1u, conns.size());
  EXPECT_FALSE(conns.back().closed);
  // The broker was acknowledged: it does not send either message again.
  ASSERT_EQ(0, publish(device_topic("up"), "still here", 1));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  EXPECT_EQ(0, rec().of("pub")[0].result);
}

// A broker that hands out a burst of messages with its CONNACK and, like a standard
// broker, closes the connection as soon as the DISCONNECT is in: the socket thread
// is reading when the client thread's DISCONNECT ends the connection. (The burst
// fits the sockets' buffers, so that the broker never waits on a client that has
// stopped reading.)
void burst_until_disconnect(FakeBrokerConn& c) {
  if (!c.expect(0x10)) return;
  std::vector<uint8_t> burst = xrv_test::mqtt_packet(0x20, {0, 0});
  const std::vector<uint8_t> tick = xrv_test::mqtt_packet(0x30, xrv_test::mqtt_string(device_topic("action")) +
                                                                    std::vector<uint8_t>{'t', 'i', 'c', 'k'});
  for (int i = 0; i < 300; ++i) burst = burst + tick;
  if (!c.write(burst)) return;
  MqttPacket p;
  while (c.read_packet(&p, 10000) && p.type() != 0xE0) {
  }
  c.close();
}

// A standard broker answers wrong credentials with CONNACK 5 and closes the
// connection at once: the refusal and the end arrive together, often in one read.
// The requester hears the refusal, which forces its next bootstrap, and never a
// lost connection, which would retry from the cache with the refused password.
void refuse_and_close(FakeBrokerConn& c) {
  if (!c.expect(0x10)) return;
  if (!c.write(xrv_test::mqtt_packet(0x20, {0, 5}))) return;
  c.close();
}

TEST_F(ClientTest, ARefusalFollowedAtOnceByTheEndIsAReportedRefusal) {
  FakeBroker broker(refuse_and_close);
  conparam cp = make_conparam("127.0.0.1", broker.port(), false);
  const int kRounds = 30;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
    ASSERT_TRUE(rec().wait_count("conn", static_cast<size_t>(i + 1), 15000));
    ASSERT_EQ(5, rec().of("conn").back().result);
    ASSERT_TRUE(wait_state({MQTT_IDLE}));
  }
  // The next connect replaces the last refused instance only once the socket
  // thread has left it: a loss reported for any of them would be in by now.
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", kRounds + 1, 15000));
  client_settled();
  EXPECT_TRUE(rec().of("abn").empty());
  EXPECT_TRUE(rec().of("dis").empty());
}

TEST_F(ClientTest, EachOrderlyDisconnectIsReportedOnce) {
  FakeBroker broker(burst_until_disconnect);
  conparam cp = make_conparam("127.0.0.1", broker.port(), false);
  cp.message_cb = nullptr;  // the stream is not recorded
  const int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    xrv_diag_sink_clear();
    ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
    ASSERT_TRUE(rec().wait_count("conn", static_cast<size_t>(i + 1), 15000));
    ASSERT_EQ(0, rec().of("conn").back().result);
    ASSERT_EQ(0, xrv_ulvex_mqtts_disconnect_req());
    ASSERT_TRUE(rec().wait_count("dis", static_cast<size_t>(i + 1), 15000));
    ASSERT_TRUE(wait_state({MQTT_IDLE}));
    // Nothing waited on the closed socket.
    EXPECT_FALSE(xrv_diag_sink_contains("errno 9"));
    EXPECT_FALSE(xrv_diag_sink_contains("socket closed by remote"));
  }
  // The next connect replaces the instance only once the socket thread has left it:
  // a second report of the last end would be in by now.
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", kRounds + 1, 15000));
  client_settled();
  EXPECT_EQ(static_cast<size_t>(kRounds), rec().of("dis").size());
  for (const Event& e : rec().of("dis")) EXPECT_EQ(0, e.result);
  EXPECT_TRUE(rec().of("abn").empty());
}

// A broker that takes the connection and then stops reading: the client's write
// fills the socket, makes no progress for the keep-alive (2 s) and the connection
// is lost, reported once; the client thread is free again and connects when the
// broker reads again (this broker serves one connection at a time: it takes the
// next once the stalled one is let go).
TEST_F(ClientTest, AWriteToABrokerThatStopsReadingIsALossAndTheClientConnectsAgain) {
  std::atomic<int> accepted{0};
  std::atomic<bool> release{false};
  FakeBroker broker([&](FakeBrokerConn& c) {
    if (accepted++ == 0) {
      if (!c.expect(0x10)) return;
      c.send(0x20, {0, 0});
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // reads nothing more
      return;
    }
    xrv_test::well_behaved_broker(c);
  });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }  // frees a client that would wait for ever
  } release_at_end{release};
  conparam cp = make_conparam("127.0.0.1", broker.port(), false, 2);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 1, 15000));
  ASSERT_EQ(0, rec().of("conn")[0].result);

  const std::string payload(16 * 1048576, 'p');
  ASSERT_EQ(0, publish(device_topic("up"), payload, 0));
  // A generous wait, far beyond the bound.
  ASSERT_TRUE(rec().wait_count("abn", 1, 60000)) << "the write waited for ever";
  release = true;
  ASSERT_TRUE(rec().wait_count("pub", 1, 15000));
  EXPECT_EQ(-1, rec().of("pub")[0].result);
  EXPECT_TRUE(wait_state({MQTT_IDLE}));

  // The requester connects again, as the platform connection does after a loss.
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 2, 15000));
  EXPECT_EQ(0, rec().of("conn")[1].result);
  ASSERT_EQ(0, publish(device_topic("up"), "small", 1));
  ASSERT_TRUE(rec().wait_count("pub", 2, 15000));
  EXPECT_EQ(0, rec().of("pub")[1].result);
  client_settled();
  EXPECT_EQ(1u, rec().of("abn").size());
  EXPECT_TRUE(rec().of("dis").empty());
  EXPECT_EQ(2, broker.connections());
}

}  // namespace
