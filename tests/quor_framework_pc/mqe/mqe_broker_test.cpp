// The engine against the scripted broker over TCP: connection set-up and its
// failures, refusals, losses, malformed input, split frames and QoS games.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mqe_internal.h"
#include "mqe_test_util.h"
#include "xrv_ulvex_queue_post.h"

using mqe_test::pump_until;
using mqe_test::Recorder;
using xrv_test::FakeBroker;
using xrv_test::FakeBrokerConn;
using xrv_test::mqtt_packet;
using xrv_test::mqtt_string;
using xrv_test::mqtt_u16;
using xrv_test::MqttPacket;
using xrv_test::operator+;

namespace {

class BrokerTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
    mqe_client_hooks_set(nullptr);
    mqe_ = mqe_new("123456789012345", true, &rec_);
    ASSERT_NE(nullptr, mqe_);
    rec_.install(mqe_);
  }
  void TearDown() override {
    mqe_destroy(mqe_);
    mqe_client_hooks_set(nullptr);
    RootedTest::TearDown();
  }
  int connect_to(const FakeBroker& b, int keepalive = 60) {
    return mqe_connect_bind(mqe_, "127.0.0.1", b.port(), keepalive, nullptr);
  }
  bool connected() {
    return pump_until(mqe_, [&] { return rec_.count(rec_.connects) > 0; });
  }
  mqe_instance* mqe_ = nullptr;
  Recorder rec_;
};

void accept_connect(FakeBrokerConn& c) {
  MqttPacket p;
  ASSERT_TRUE(c.expect(0x10, &p));
  c.send(0x20, {0, 0});
}

class ConnackRefusal : public BrokerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConnackRefusal, IsReportedAndLeavesTheConnectionNewAndOpen) {
  const int code = GetParam();
  std::atomic<bool> release{false};
  FakeBroker broker([&](FakeBrokerConn& c) {
    ASSERT_TRUE(c.expect(0x10));
    c.send(0x20, {0, static_cast<uint8_t>(code)});
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connected());
  EXPECT_EQ(std::vector<int>{code}, rec_.connects);
  EXPECT_EQ(static_cast<uint32_t>(MQE_STATE_NEW), mqe_->state.load());
  EXPECT_NE(-1, mqe_->sock);
  EXPECT_TRUE(rec_.disconnects.empty());
  release = true;
}

INSTANTIATE_TEST_SUITE_P(Codes, ConnackRefusal, ::testing::Values(1, 2, 3, 4, 5, 6),
                         [](const ::testing::TestParamInfo<int>& i) { return "code_" + std::to_string(i.param); });

TEST_F(BrokerTest, FullExchangeWithAWellBehavedBroker) {
  FakeBroker broker(xrv_test::well_behaved_broker);
  ASSERT_EQ(0, mqe_username_pw_set(mqe_, "user", "pw"));
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connected());
  EXPECT_EQ(std::vector<int>{0}, rec_.connects);
  EXPECT_EQ(static_cast<uint32_t>(MQE_STATE_CONNECTED), mqe_->state.load());
  int sub_mid = 0;
  ASSERT_EQ(0, mqe_subscribe(mqe_, &sub_mid, "echo/#", 2));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.subacks.size() == 1; }));
  EXPECT_EQ(sub_mid, rec_.subacks[0].first);
  EXPECT_EQ(std::vector<int>{2}, rec_.subacks[0].second);
  for (int qos = 0; qos <= 2; ++qos) {
    std::string payload = "q" + std::to_string(qos);
    ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "echo/x", 2, payload.c_str(), qos, false));
  }
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.message_count() == 3 && rec_.count(rec_.publishes) == 3; }));
  for (int qos = 0; qos <= 2; ++qos) {
    EXPECT_EQ(qos, rec_.messages[static_cast<size_t>(qos)].qos);
    EXPECT_EQ("q" + std::to_string(qos), rec_.messages[static_cast<size_t>(qos)].payload);
  }
  EXPECT_EQ(0, mqe_->out_count);
  EXPECT_EQ(0, mqe_->in_count);
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  EXPECT_EQ(std::vector<int>{0}, rec_.disconnects);
  EXPECT_TRUE(broker.wait_done(1, 5000));
}

// What a callback saw of the engine's mutex: free to another thread, and the
// counted locks its own thread held.
struct CallbackSeen {
  const char* callback;
  bool engine_free;
  int counted_locks;
};
std::vector<CallbackSeen>& callbacks_seen() {
  static std::vector<CallbackSeen> seen;
  return seen;
}
void look_at_engine(mqe_instance* mqe, const char* callback) {
  // Another thread, as the MQTT client's other thread would, tries the mutex.
  bool free_elsewhere = false;
  std::thread other([&] {
    if (pthread_mutex_trylock(&mqe->lock) == 0) {
      free_elsewhere = true;
      pthread_mutex_unlock(&mqe->lock);
    }
  });
  other.join();
  callbacks_seen().push_back(CallbackSeen{callback, free_elsewhere, xrv_ulvex_queue_locks_held()});
}

// The MQTT client's callbacks post to the managers' queues, and its other thread
// takes the engine's mutex before it reads its own queue again: a callback that
// the writing of a packet raises (a QoS 0 publish written, the DISCONNECT
// written) runs with that mutex free, whichever holds of it the writer had.
TEST_F(BrokerTest, CallbacksRaisedByWritingRunWithTheEngineFree) {
  FakeBroker broker(xrv_test::well_behaved_broker);
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connected());
  callbacks_seen().clear();
  mqe_publish_callback_set(mqe_, [](mqe_instance* m, void*, int) { look_at_engine(m, "publish"); });
  mqe_disconnect_callback_set(mqe_, [](mqe_instance* m, void*, int) { look_at_engine(m, "disconnect"); });
  {
    // A writer holding the engine already, as a publish request does.
    MqeLock outer(mqe_);
    ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "echo/x", 2, "q0", 0, false));
    EXPECT_TRUE(callbacks_seen().empty()) << "a callback ran under the writer's hold";
  }
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  const auto& seen = callbacks_seen();
  ASSERT_EQ(2u, seen.size());
  for (const CallbackSeen& s : seen) {
    SCOPED_TRACE(s.callback);
    EXPECT_TRUE(s.engine_free);
    EXPECT_EQ(0, s.counted_locks);
  }
  EXPECT_STREQ("publish", seen[0].callback);
  EXPECT_STREQ("disconnect", seen[1].callback);
  EXPECT_TRUE(broker.wait_done(1, 5000));
}

TEST_F(BrokerTest, EarlyCloseIsConnectionLost) {
  FakeBroker broker([](FakeBrokerConn& c) {
    c.expect(0x10);
    c.close();
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.disconnects) > 0; }));
  EXPECT_EQ(std::vector<int>{MQE_RC_CONNECTION_LOST}, rec_.disconnects);
  EXPECT_TRUE(rec_.connects.empty());
}

TEST_F(BrokerTest, SplitFramesAreReassembled) {
  FakeBroker broker([](FakeBrokerConn& c) {
    ASSERT_TRUE(c.expect(0x10));
    std::vector<uint8_t> bytes = mqtt_packet(0x20, {0, 0}) + mqtt_packet(0x32, mqtt_string("split/t") + mqtt_u16(3) +
                                                                                   std::vector<uint8_t>(300, 'z'));
    size_t cuts[] = {1, 2, 4, 7, 12, 200, bytes.size()};
    size_t from = 0;
    for (size_t to : cuts) {
      c.write(std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)));
      from = to;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    MqttPacket ack;
    ASSERT_TRUE(c.expect(0x40, &ack));
    EXPECT_EQ(3, ack.mid_at(0));
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.message_count() == 1; }));
  EXPECT_EQ(std::vector<int>{0}, rec_.connects);
  EXPECT_EQ(300, rec_.messages[0].payload_len);
  EXPECT_TRUE(broker.wait_done(1, 5000));
  EXPECT_TRUE(rec_.disconnects.empty());
}

// (A PUBLISH that large is read past instead: see the limits tests.)
TEST_F(BrokerTest, HugeRemainingLengthEndsTheConnectionWithAProtocolError) {
  FakeBroker broker([](FakeBrokerConn& c) {
    accept_connect(c);
    c.write({0x90, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01});
    EXPECT_TRUE(c.wait_closed(5000));
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.disconnects) > 0; }));
  EXPECT_EQ(std::vector<int>{MQE_RC_PROTOCOL}, rec_.disconnects);
  EXPECT_TRUE(broker.wait_done(1, 5000));
}

TEST_F(BrokerTest, MalformedPacketEndsTheConnection) {
  FakeBroker broker([](FakeBrokerConn& c) {
    accept_connect(c);
    c.write({0xF0, 0x00});
    EXPECT_TRUE(c.wait_closed(5000));
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.disconnects) > 0; }));
  EXPECT_EQ(std::vector<int>{MQE_RC_PROTOCOL}, rec_.disconnects);
  // The broker side sees the close before the test ends and tears it down.
  EXPECT_TRUE(broker.wait_done(1, 5000));
}

TEST_F(BrokerTest, NoPingrespClosesOnceWithinTheKeepTimer) {
  FakeBroker broker([](FakeBrokerConn& c) {
    accept_connect(c);
    EXPECT_TRUE(c.expect(0xC0));  // and never answered
    EXPECT_TRUE(c.wait_closed(5000));
  });
  ASSERT_EQ(0, connect_to(broker, 4));
  ASSERT_TRUE(connected());
  mqe_->last_packet_in = mqe_time() - 4;
  mqe_->packet_out_due = mqe_time();
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  ASSERT_NE(0, mqe_->ping_t.load());
  mqe_->ping_t = mqe_->ping_t - 6;
  mqe_->last_packet_in = mqe_->last_packet_in - 6;
  mqe_->packet_out_due = mqe_time() - 2;
  EXPECT_EQ(MQE_RC_CONNECTION_LOST, mqe_loop_misc(mqe_));
  EXPECT_EQ(std::vector<int>{1}, rec_.disconnects);
  EXPECT_TRUE(broker.wait_done(1, 5000));
}

TEST_F(BrokerTest, Qos2GamesDeliverOnce) {
  std::atomic<bool> released_twice{false};
  FakeBroker broker([&](FakeBrokerConn& c) {
    accept_connect(c);
    std::vector<uint8_t> body = mqtt_string("g") + mqtt_u16(7) + std::vector<uint8_t>{'1'};
    c.send(0x34, body);
    ASSERT_TRUE(c.expect(0x50));
    c.send(0x3C, body);  // again, with dup
    ASSERT_TRUE(c.expect(0x50));
    c.send(0x62, mqtt_u16(7));
    MqttPacket comp;
    ASSERT_TRUE(c.expect(0x70, &comp));
    EXPECT_EQ(7, comp.mid_at(0));
    c.send(0x62, mqtt_u16(7));
    ASSERT_TRUE(c.expect(0x70));
    released_twice = true;
    // Our own QoS 2 publication: PUBREC for another id first, then the right one.
    MqttPacket pub;
    ASSERT_TRUE(c.expect(0x30, &pub));
    c.send(0x50, mqtt_u16(999));
    ASSERT_TRUE(c.expect(0x60));
    uint16_t mid = pub.mid_at(2 + 1);
    c.send(0x50, mqtt_u16(mid));
    MqttPacket rel;
    ASSERT_TRUE(c.expect(0x60, &rel));
    EXPECT_EQ(mid, rel.mid_at(0));
    c.send(0x70, mqtt_u16(mid));
  });
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(pump_until(mqe_, [&] { return released_twice.load(); }));
  int mid = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &mid, "x", 1, "y", 2, false));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.publishes) == 1; }));
  EXPECT_EQ(std::vector<int>{mid}, rec_.publishes);
  EXPECT_EQ(1u, rec_.message_count());
  EXPECT_EQ(0, mqe_->in_count);
  EXPECT_EQ(0, mqe_->out_count);
  EXPECT_TRUE(broker.wait_done(1, 5000));
  EXPECT_TRUE(rec_.disconnects.empty());
}

TEST_F(BrokerTest, ConnectionFailures) {
  EXPECT_EQ(MQE_RC_INVALID, mqe_connect_bind(mqe_, nullptr, 1883, 60, nullptr));
  EXPECT_EQ(MQE_RC_INVALID, mqe_connect_bind(mqe_, "127.0.0.1", 0, 60, nullptr));
  EXPECT_EQ(MQE_RC_RESOLVE_FAILED, mqe_connect_bind(mqe_, "no-such-host.invalid", 1883, 60, nullptr));
  EXPECT_EQ(-1, mqe_->sock);
  uint16_t port;
  {
    FakeBroker gone([](FakeBrokerConn&) {});
    port = gone.port();
  }
  EXPECT_EQ(MQE_RC_TCP_FAILED, mqe_connect_bind(mqe_, "127.0.0.1", port, 60, nullptr));
  EXPECT_EQ(-1, mqe_->sock);
}

uint8_t g_flags[5];
int g_handoff_fd = -1;
int g_handoff_result = 0;

// A whole table: the hand-off and the fault switches of the test, the keep timer
// and the address family as the engine's own.
mqe_client_hooks test_hooks() {
  mqe_client_hooks hooks = mqe_hooks_alone();
  hooks.socket_handoff = [](int32_t fd) {
    g_handoff_fd = fd;
    return g_handoff_result;
  };
  hooks.recovery_flags = [] { return static_cast<const uint8_t*>(g_flags); };
  return hooks;
}

TEST_F(BrokerTest, FaultSwitchesAndHandOff) {
  mqe_client_hooks hooks = test_hooks();
  ASSERT_EQ(0, mqe_client_hooks_set(&hooks));
  std::atomic<int> connects_seen{0};
  FakeBroker broker([&](FakeBrokerConn& c) {
    MqttPacket p;
    if (c.read_packet(&p, 300) && p.type() == 0x10) connects_seen++;
  });

  g_flags[0] = 1;
  g_handoff_fd = -1;
  EXPECT_EQ(MQE_RC_TCP_FAILED, connect_to(broker));
  EXPECT_EQ(-1, g_handoff_fd) << "the socket thread is not woken";
  g_flags[0] = 0;

  g_flags[1] = 1;
  EXPECT_EQ(0, connect_to(broker));
  EXPECT_EQ(mqe_->sock.load(), g_handoff_fd);
  ASSERT_TRUE(broker.wait_done(2, 5000));
  EXPECT_EQ(0, connects_seen.load()) << "no CONNECT with the time-out switch on";
  g_flags[1] = 0;
  // The connection without CONNECT stays open until its owner ends it.
  EXPECT_EQ(MQE_RC_INVALID, connect_to(broker));
  _mqe_socket_close(mqe_);

  g_handoff_result = 22;
  EXPECT_EQ(MQE_RC_TCP_FAILED, connect_to(broker));
  EXPECT_TRUE(xrv_test::diag_contains("xrv_pal_sem_post, ret=22."));
  g_handoff_result = 0;

  EXPECT_EQ(0, connect_to(broker));
  ASSERT_TRUE(broker.wait_done(4, 5000));
  EXPECT_EQ(1, connects_seen.load());
}

// The engine calls its hooks without asking: a table with an empty slot never
// comes into force, whichever slot it is, and the log names the slot.
TEST_F(BrokerTest, HookTableWithAnEmptySlotIsRefusedAndTheOneInForceStays) {
  FakeBroker broker([](FakeBrokerConn& c) {
    MqttPacket p;
    c.read_packet(&p, 300);
  });
  const mqe_client_hooks whole = test_hooks();
  ASSERT_EQ(0, mqe_client_hooks_set(&whole));
  for (int slot = 0; slot < 4; ++slot) {
    mqe_client_hooks gap = whole;
    if (slot == 0) gap.keep_timer_restart = nullptr;
    if (slot == 1) gap.socket_handoff = nullptr;
    if (slot == 2) gap.recovery_flags = nullptr;
    if (slot == 3) gap.ip_type_for = nullptr;
    EXPECT_EQ(-1, mqe_client_hooks_set(&gap)) << "slot " << slot;
    EXPECT_TRUE(
        xrv_test::diag_contains("neighbour table mqe_client_hooks: slot " + std::to_string(slot) + " of 4 is empty"));
  }
  g_handoff_fd = -1;
  EXPECT_EQ(0, connect_to(broker));
  EXPECT_EQ(mqe_->sock.load(), g_handoff_fd) << "the whole table stayed in force";
  _mqe_socket_close(mqe_);

  // Null brings back the engine's own table: the socket stays with the caller.
  ASSERT_EQ(0, mqe_client_hooks_set(nullptr));
  g_handoff_fd = -1;
  EXPECT_EQ(0, connect_to(broker));
  EXPECT_EQ(-1, g_handoff_fd);
}

// A listener on the IPv6 loopback: the connections the engine makes to it.
class Ipv6Listener {
 public:
  Ipv6Listener() {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return;
    }
    port_ = ntohs(sa.sin6_port);
  }
  ~Ipv6Listener() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  // The connections waiting to be accepted now (the engine's attempt has ended).
  int taken() {
    int n = 0;
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return n;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return n;
      close(c);
      ++n;
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// An IPv6 address as the broker's host is reached over IPv6 when the data call
// has an IPv6 address (the engine's own table stands for a machine that has
// one); refused with the reason, before any socket, when the call has none.
TEST_F(BrokerTest, AnIpv6BrokerAddressIsReachedInItsOwnFamilyOrRefused) {
  Ipv6Listener v6;
  ASSERT_NE(0, v6.port()) << "no IPv6 loopback on this machine";
  EXPECT_EQ(0, mqe_connect_bind(mqe_, "::1", v6.port(), 60, nullptr));
  EXPECT_EQ(1, v6.taken());
  EXPECT_TRUE(xrv_test::diag_contains("socket connect success,ipstr ::1, port " + std::to_string(v6.port())));
  _mqe_socket_close(mqe_);

  // A call without an IPv6 address (the hook says so): refused, nothing reaches the broker.
  mqe_client_hooks hooks = test_hooks();
  hooks.ip_type_for = [](const char* host, uint32_t* ip_type, char* why, size_t why_size) -> int32_t {
    *ip_type = std::strchr(host, ':') ? 1u : 0u;
    if (*ip_type == 0) return 0;
    std::snprintf(why, why_size, "%s", "an IPv6 address, and the data call has no IPv6 address: reason");
    return -1;
  };
  ASSERT_EQ(0, mqe_client_hooks_set(&hooks));
  g_handoff_fd = -1;
  EXPECT_EQ(MQE_RC_RESOLVE_FAILED, mqe_connect_bind(mqe_, "::1", v6.port(), 60, nullptr));
  EXPECT_EQ(0, v6.taken());
  EXPECT_EQ(-1, g_handoff_fd);
  EXPECT_TRUE(xrv_test::diag_contains(
      "broker address ::1 refused: an IPv6 address, and the data call has no IPv6 address: reason"));
  EXPECT_TRUE(xrv_test::diag_contains("mqtt dns failed"));
}

TEST_F(BrokerTest, PublishFromAnotherThreadWhileTheSocketThreadReads) {
  FakeBroker broker(xrv_test::well_behaved_broker);
  ASSERT_EQ(0, connect_to(broker));
  ASSERT_TRUE(connected());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      int fd = mqe_->sock;
      if (fd < 0) break;
      struct pollfd pfd = {fd, POLLIN, 0};
      if (poll(&pfd, 1, 10) > 0) mqe_loop_read(mqe_, 1);
      if (mqe_want_write(mqe_)) _mqe_packet_write(mqe_);
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "echo/p", 1, "x", i % 3, false));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((rec_.message_count() < 200 || rec_.count(rec_.publishes) < 200) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  reader.join();
  EXPECT_EQ(200u, rec_.message_count());
  EXPECT_EQ(200u, rec_.count(rec_.publishes));
  EXPECT_TRUE(rec_.disconnects.empty());
}

}  // namespace
