// The client against the local platform's broker, driven through the request
// functions only.
#include <time.h>

#include <cstring>
#include <thread>

#include "mqtts_client_fixture.h"
#include "xrv_pal_sem.h"
#include "xrv_diag.h"
#include "xrv_pal_mem.h"
#include "xrv_test_support.h"

using mqtts_test::BrokerTest;
using mqtts_test::device_topic;
using mqtts_test::Event;
using mqtts_test::kImei;
using mqtts_test::kPassword;
using mqtts_test::kUser;
using mqtts_test::make_conparam;
using mqtts_test::publish;
using mqtts_test::rec;
using mqtts_test::subscribe;
using mqtts_test::wait_state;

namespace {

const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const uint8_t kIv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The device hears its own publications back through "device/<imei>/#": those
// echoes are left out where only the platform's messages count.
std::vector<Event> from_platform(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.what != "msg" || e.topic == device_topic("action")) out.push_back(e);
  }
  return out;
}

std::vector<Event> platform_messages() {
  std::vector<Event> out;
  for (const Event& e : from_platform(rec().events())) {
    if (e.what == "msg") out.push_back(e);
  }
  return out;
}

bool wait_platform_messages(size_t n) {
  return rec().wait([&](const std::vector<Event>& ev) {
    size_t c = 0;
    for (const Event& e : from_platform(ev)) c += e.what == "msg";
    return c >= n;
  });
}

std::vector<std::string> kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : from_platform(events)) out.push_back(e.what + ":" + std::to_string(e.result));
  return out;
}

bool wait_published(xrv::sim::LocalPlatform* p, const std::string& topic, size_t n, int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    size_t c = 0;
    for (const auto& m : p->published(kImei)) c += m.topic == topic;
    if (c >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(BrokerTest, ConnectSubscribePublishBothWaysInOrder) {
  ASSERT_TRUE(connect_tls());
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  auto conns = p_->connections(kImei);
  ASSERT_FALSE(conns.empty());
  EXPECT_EQ("tls", conns.back().transport);
  EXPECT_EQ(kUser, conns.back().username);
  EXPECT_EQ(kPassword, conns.back().password);
  EXPECT_EQ(60, conns.back().keepalive);

  ASSERT_EQ(0, subscribe(device_topic("#"), 1));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  auto subs = p_->subscriptions(kImei);
  ASSERT_EQ(1u, subs.size());
  EXPECT_EQ(device_topic("#"), subs[0].topic);
  EXPECT_EQ(1, subs[0].granted);

  ASSERT_EQ(0, publish(device_topic("up0"), "qos zero", 0));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  ASSERT_EQ(0, publish(device_topic("up1"), "qos one", 1));
  ASSERT_TRUE(rec().wait_count("pub", 2));
  ASSERT_TRUE(wait_published(p_, device_topic("up1"), 1));
  for (const auto& m : p_->published(kImei)) {
    if (m.topic == device_topic("up0")) {
      EXPECT_EQ("qos zero", m.payload);
    } else if (m.topic == device_topic("up1")) {
      EXPECT_EQ("qos one", m.payload);
    }
  }

  p_->publish(device_topic("action"), "down zero", 0);
  ASSERT_TRUE(wait_platform_messages(1));
  p_->publish(device_topic("action"), "down one", 1);
  ASSERT_TRUE(wait_platform_messages(2));
  auto msgs = platform_messages();
  EXPECT_EQ(device_topic("action"), msgs[0].topic);
  EXPECT_EQ("down zero", msgs[0].payload);
  EXPECT_EQ("down one", msgs[1].payload);
  // Messages arrive on the socket thread.
  EXPECT_TRUE(pthread_equal(mqtts_test::socket_thread_id(), msgs[1].thread));

  EXPECT_EQ((std::vector<std::string>{"conn:0", "sub:0", "pub:0", "pub:0", "msg:0", "msg:0"}), kinds(rec().events()));

  ASSERT_EQ(0, xrv_ulvex_mqtts_disconnect_req());
  ASSERT_TRUE(rec().wait_count("dis", 1));
  EXPECT_EQ(0, rec().of("dis")[0].result);
  EXPECT_TRUE(wait_state({MQTT_IDLE}));
  EXPECT_TRUE(rec().of("abn").empty());
}

// Waits for a socket that keep failing do not make the socket thread spin:
// each is said once, the pause before the next doubles, and once they succeed
// again the thread reads the next connection.
TEST_F(BrokerTest, FailedSocketWaitsArePausedAndTheThreadReadsAgain) {
  const xrv_test::FailedReads r = xrv_test::fail_reads(
      XRV_SEAM_FAULT_SEM_WAIT, xrv_test::sem_system_name(xrv_ulvex_mqtts_get_client_info()->socket_sem_name),
      "Wait sim sem failed, ret=-1, continue wait", 4,
      // A post without a socket: the thread looks, then waits again.
      [] { ASSERT_EQ(0, xrv_pal_sem_post(xrv_ulvex_mqtts_get_client_info()->socket_sem)); });
  xrv_test::expect_backed_off(r, 100, 4);
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 1));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  EXPECT_EQ(0, rec().of("sub")[0].result);
}

TEST_F(BrokerTest, PayloadSecurityEncryptsPasswordAndPayloadsBothWays) {
  const std::string sealed_password = mqtts_test::seal(kPassword, kKey, sizeof kKey, kIv);
  // The broker knows this device by the encrypted form only.
  p_->set_device(kImei, kUser, sealed_password);
  conparam cp = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  cp.payload_security = 1;
  std::memcpy(cp.key, kKey, sizeof kKey);
  cp.key_len = sizeof kKey;
  std::memcpy(cp.iv, kIv, sizeof kIv);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 1, 15000));
  ASSERT_EQ(0, rec().of("conn")[0].result);
  EXPECT_EQ(sealed_password, p_->connections(kImei).back().password);

  ASSERT_EQ(0, subscribe(device_topic("#"), 1));
  ASSERT_TRUE(rec().wait_count("sub", 1));

  ASSERT_EQ(0, publish(device_topic("up"), "{\"result\":100}", 1));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  ASSERT_TRUE(wait_published(p_, device_topic("up"), 1));
  for (const auto& m : p_->published(kImei)) {
    if (m.topic != device_topic("up")) continue;
    EXPECT_NE("{\"result\":100}", m.payload);
    EXPECT_EQ("{\"result\":100}", mqtts_test::open_sealed(m.payload, kKey, sizeof kKey, kIv));
  }

  p_->publish(device_topic("action"), mqtts_test::seal("{\"type\":0}", kKey, sizeof kKey, kIv), 1);
  ASSERT_TRUE(wait_platform_messages(1));
  EXPECT_EQ("{\"type\":0}", platform_messages()[0].payload);

  // Not sealed with our key: dropped, never handed on.
  p_->publish(device_topic("action"), "plain text", 1);
  p_->publish(device_topic("action"), mqtts_test::seal("last", kKey, sizeof kKey, kIv), 1);
  ASSERT_TRUE(wait_platform_messages(2));
  EXPECT_EQ("last", platform_messages()[1].payload);
  EXPECT_EQ(2u, platform_messages().size());
  EXPECT_TRUE(xrv_test::diag_contains("aes decrypt fail"));
}

TEST_F(BrokerTest, RefusedCredentialsReportTheConnackCodeAndGoIdle) {
  p_->set_device(kImei, kUser, "another-secret");
  conparam cp = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 1, 15000));
  EXPECT_EQ(4, rec().of("conn")[0].result);
  EXPECT_TRUE(wait_state({MQTT_IDLE}));
  EXPECT_FALSE(xrv_pal_timer_isRunning(xrv_ulvex_mqtts_get_client_info()->timers[MQTTS_TIMER_SLOT_CONN].handle));
  // The next connect, with the right password, replaces the refused connection.
  p_->set_device(kImei, kUser, kPassword);
  rec().clear();
  ASSERT_TRUE(connect_tls());
}

TEST_F(BrokerTest, TlsToAPlainPortFailsTheHandshake) {
  conparam cp = make_conparam(p_->mqtt().host, p_->mqtt().port, true);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 1, 20000));
  EXPECT_EQ(11, rec().of("conn")[0].result);
  EXPECT_EQ(MQTT_IDLE, xrv_ulvex_mqtts_get_state());
}

TEST_F(BrokerTest, ConnectTimesOutWhenTheBrokerDoesNotAnswer) {
  p_->mute_broker(true);
  conparam cp = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(wait_state({MQTT_CONNECTTING}));
  // While connecting, a second connect is busy and leaves the first alone.
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 1));
  EXPECT_EQ(8, rec().of("conn")[0].result);
  EXPECT_EQ(MQTT_CONNECTTING, xrv_ulvex_mqtts_get_state());

  ASSERT_TRUE(rec().wait_count("conn", 2, 40000));
  EXPECT_EQ(7, rec().of("conn")[1].result);
  EXPECT_EQ(MQTT_IDLE, xrv_ulvex_mqtts_get_state());
  p_->mute_broker(false);
  rec().clear();
  ASSERT_TRUE(connect_tls());
}

TEST_F(BrokerTest, ConnectWhileConnectedIsBusy) {
  ASSERT_TRUE(connect_tls());
  conparam other = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  other.conn_cb = [](int32_t r) {
    Event e;
    e.what = "conn2";
    e.result = r;
    rec().add(e);
  };
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&other));
  ASSERT_TRUE(rec().wait_count("conn2", 1));
  EXPECT_EQ(8, rec().of("conn2")[0].result);
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  EXPECT_EQ(1u, p_->connections(kImei).size());
}

TEST_F(BrokerTest, BrokerRestartEndsInAbnormalDisconnectWithoutSpinning) {
  ASSERT_TRUE(connect_tls());
  p_->restart_broker(1500);
  ASSERT_TRUE(rec().wait_count("abn", 1, 15000));
  EXPECT_EQ(0, rec().of("abn")[0].result);
  EXPECT_TRUE(rec().of("dis").empty());
  EXPECT_TRUE(wait_state({MQTT_IDLE}));
  // The lost socket is not watched any more: the socket thread rests.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint64_t before = xrv_ulvex_mqtts_socket_loop_count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LE(xrv_ulvex_mqtts_socket_loop_count() - before, 2u);
  EXPECT_EQ(1u, rec().of("abn").size());

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rec().clear();
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, publish(device_topic("again"), "back", 0));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  EXPECT_EQ(0, rec().of("pub")[0].result);
}

TEST_F(BrokerTest, AFailedPublishIsReportedOnce) {
  ASSERT_TRUE(connect_tls());
  // A wildcard is no topic to publish on: the engine refuses it.
  ASSERT_EQ(0, publish(device_topic("+"), "x", 1));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  EXPECT_EQ(-1, rec().of("pub")[0].result);
  EXPECT_FALSE(xrv_pal_timer_isRunning(xrv_ulvex_mqtts_get_client_info()->timers[MQTTS_TIMER_SLOT_PUB].handle));
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
}

// A publish made while the socket thread is inside message_cb is held by the engine and
// written by the socket thread as soon as the callback returns.
TEST_F(BrokerTest, PacketsQueuedDuringACallbackAreWrittenWhenItReturns) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 1));
  ASSERT_TRUE(rec().wait_count("sub", 1));

  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  rec().set_message_hook([&] {
    std::unique_lock<std::mutex> lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  p_->publish(device_topic("action"), "hold", 0);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  ASSERT_EQ(0, publish(device_topic("action/result"), "100", 0));
  ASSERT_TRUE(wait_state({MQTT_PUBLISH}));  // handed to the engine, held back
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(wait_published(p_, device_topic("action/result"), 1, 10));
  EXPECT_TRUE(rec().of("pub").empty());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(rec().wait_count("pub", 1));
  EXPECT_EQ(0, rec().of("pub")[0].result);
  EXPECT_TRUE(pthread_equal(mqtts_test::socket_thread_id(), rec().of("pub")[0].thread));
  EXPECT_TRUE(wait_published(p_, device_topic("action/result"), 1));
  rec().set_message_hook(nullptr);
}

// The same for a DISCONNECT: it ends the connection in order.
TEST_F(BrokerTest, DisconnectDuringACallbackEndsInOrderlyDisconnect) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 0));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  std::atomic<bool> disconnect_seen{false};
  rec().set_message_hook([&] {
    xrv_ulvex_mqtts_disconnect_req();
    disconnect_seen = wait_state({MQTT_DISCONNECT}, 5000);
  });
  p_->publish(device_topic("action"), "bye", 0);
  ASSERT_TRUE(rec().wait_count("dis", 1));
  EXPECT_TRUE(disconnect_seen);
  EXPECT_EQ(0, rec().of("dis")[0].result);
  EXPECT_TRUE(rec().of("abn").empty());
  EXPECT_TRUE(wait_state({MQTT_IDLE}));
  rec().set_message_hook(nullptr);
}

// A DISCONNECT asked for while the socket thread runs the publish callback of
// its own flush (the publish held back during message_cb) waits for that thread;
// when it next finds the socket readable (the device's own echo, another
// message) it writes it and the connection ends in order, instead of parking
// the socket with the connection left closing and every connect refused.
TEST_F(BrokerTest, DisconnectDuringTheCallbackOfAFlushEndsInOrderlyDisconnect) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 0));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  std::atomic<bool> held{false}, disconnect_held{false};
  rec().set_message_hook([&] {
    rec().set_message_hook(nullptr);
    held = publish(device_topic("action/result"), "100", 0) == 0 && wait_state({MQTT_PUBLISH}, 5000);
  });
  rec().set_publish_hook([&] {
    rec().set_publish_hook(nullptr);
    disconnect_held = xrv_ulvex_mqtts_disconnect_req() == 0 && wait_state({MQTT_DISCONNECT}, 5000);
  });
  p_->publish(device_topic("action"), "go", 0);
  ASSERT_TRUE(rec().wait_count("pub", 1));
  ASSERT_TRUE(held);
  ASSERT_TRUE(disconnect_held);
  p_->publish(device_topic("action"), "more", 0);
  EXPECT_TRUE(rec().wait_count("dis", 1)) << "the DISCONNECT stayed queued";
  EXPECT_TRUE(wait_state({MQTT_IDLE}));
  EXPECT_TRUE(rec().of("abn").empty());
}

// With test status 6 the state shows a disconnect while the connection stays open:
// what the broker sends then is not read, and the socket thread does not spin on it.
TEST_F(BrokerTest, UnreadInputWhileDisconnectingDoesNotSpin) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 0));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  xrv_ulvex_mqtts_client_set_test_status(6);
  ASSERT_EQ(0, xrv_ulvex_mqtts_disconnect_req());
  ASSERT_TRUE(wait_state({MQTT_DISCONNECT}));
  xrv_ulvex_mqtts_client_set_test_status(0);
  p_->publish(device_topic("action"), "unread", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint64_t before = xrv_ulvex_mqtts_socket_loop_count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(xrv_ulvex_mqtts_socket_loop_count() - before, 2u);
  EXPECT_TRUE(rec().of("msg").empty());
  // A real disconnect still ends it in order.
  ASSERT_EQ(0, xrv_ulvex_mqtts_disconnect_req());
  ASSERT_TRUE(rec().wait_count("dis", 1));
  EXPECT_TRUE(wait_state({MQTT_IDLE}));
}

// A requester that answers a refusal with a new connect at once, from conn_cb on the
// socket thread: the new connection replaces the refused one while the socket thread
// may still be finishing the old one's read.
conparam g_retry;
void refuse_then_retry(int32_t r) {
  Event e;
  e.what = "conn";
  e.result = r;
  rec().add(e);
  if (r == 4) xrv_ulvex_mqtts_connect_req(&g_retry);
}

TEST_F(BrokerTest, ReconnectFromTheRefusalCallbackReplacesTheConnection) {
  g_retry = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  conparam bad = g_retry;
  std::snprintf(bad.password, sizeof bad.password, "wrong");
  bad.conn_cb = refuse_then_retry;
  g_retry.conn_cb = refuse_then_retry;
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&bad));
  ASSERT_TRUE(rec().wait_count("conn", 2, 60000));
  EXPECT_EQ(4, rec().of("conn")[0].result);
  EXPECT_EQ(0, rec().of("conn")[1].result);
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  ASSERT_EQ(0, publish(device_topic("up"), "after retry", 1));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  EXPECT_EQ(0, rec().of("pub")[0].result);
}

// Nothing posts an unsubscribe but the queue takes it all the same.
TEST_F(BrokerTest, UnsubscribeMessageIsAcknowledged) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 0));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  unsubparam* up = static_cast<unsubparam*>(xrv_pal_calloc(1, sizeof(unsubparam)));
  std::snprintf(up->topic, sizeof up->topic, "%s", device_topic("#").c_str());
  ASSERT_EQ(0, xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_UNSUB_MSG, up));
  ASSERT_TRUE(rec().wait_count("unsub", 1));
  EXPECT_EQ(0, rec().of("unsub")[0].result);
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  EXPECT_FALSE(xrv_pal_timer_isRunning(xrv_ulvex_mqtts_get_client_info()->timers[MQTTS_TIMER_SLOT_UNSUB].handle));
  // No longer subscribed: the platform's message does not arrive.
  p_->publish(device_topic("action"), "not for us", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(rec().of("msg").empty());
}

// A short keep-alive: the keep timer pings the broker and the connection lives on,
// with the socket thread woken only by the answers.
TEST_F(BrokerTest, KeepAliveKeepsAnIdleConnection) {
  // The client pings the keep-alive after its last packet written; a broker waits 1.5
  // times the keep-alive, so 15 s leaves a margin of 7.5 s on a busy machine (or
  // under a sanitizer).
  ASSERT_TRUE(connect_tls(15));
  uint64_t before = xrv_ulvex_mqtts_socket_loop_count();
  auto pings = [&] {
    auto conns = p_->connections(kImei);
    return conns.empty() ? 0 : conns.back().pings;
  };
  // Two pings, the second past the time the broker would have cut a connection
  // whose first ping it did not count: waited for (a loaded machine makes each
  // a little late), unless the connection is lost first.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((pings() < 2 || xrv_ulvex_mqtts_socket_loop_count() == before) && rec().of("abn").empty() &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  EXPECT_TRUE(rec().of("abn").empty());
  uint64_t passes = xrv_ulvex_mqtts_socket_loop_count() - before;
  // The socket thread wakes for the PINGRESPs alone: one per ping the broker
  // counted (read after the passes), and at most one more.
  EXPECT_GE(passes, 1u);
  EXPECT_LE(passes, static_cast<uint64_t>(pings()) + 1u);
  EXPECT_EQ(1u, p_->connections(kImei).size());
  EXPECT_FALSE(p_->connections(kImei).back().closed);
  EXPECT_GE(p_->connections(kImei).back().pings, 2);
}

// A subscriber that only receives, a QoS 0 message every quarter of the keep-alive
// for five keep-alive times: it writes nothing but its pings, and they reach the
// broker before the broker's one and a half keep-alive times run out.
TEST_F(BrokerTest, AConnectionThatOnlyReceivesStaysByItsPings) {
  const uint32_t keepalive = 6;
  ASSERT_TRUE(connect_tls(keepalive));
  ASSERT_EQ(0, subscribe(device_topic("#"), 0));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5 * keepalive);
  while (std::chrono::steady_clock::now() < end && rec().of("abn").empty()) {
    p_->publish(device_topic("action"), "tick " + std::to_string(sent), 0);
    ++sent;
    // The pace of the traffic, not a wait for a result.
    std::this_thread::sleep_for(std::chrono::milliseconds(keepalive * 1000 / 4));
  }
  EXPECT_TRUE(wait_platform_messages(sent));
  // The pings go on while the connection lives: wait for the fourth one (a loaded
  // machine makes each a little late) rather than count them at a fixed time.
  auto pings = [&] {
    auto conns = p_->connections(kImei);
    return conns.empty() ? 0 : conns.back().pings;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pings() < 4 && rec().of("abn").empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(pings(), 4) << "about one ping per keep-alive";
  EXPECT_TRUE(rec().of("abn").empty());
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  auto conn = p_->connections(kImei).back();
  EXPECT_FALSE(conn.closed);
  EXPECT_FALSE(conn.keepalive_expired);
}

// The will comes from the platform's configuration. One the broker would have to
// refuse is left out, with a logged error, and the device connects all the same.
TEST_F(BrokerTest, AWillTheBrokerMustRefuseIsLeftOutAndTheDeviceConnects) {
  struct Case {
    const char* what;
    std::string topic;
    uint32_t qos;
  };
  const Case cases[] = {
      {"qos 3", device_topic("will"), 3},
      {"malformed topic", device_topic("will\xED\xA0\x80"), 1},
      {"wildcard topic", device_topic("#"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec().clear();
    xrv_diag_sink_clear();
    conparam cp = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
    std::snprintf(cp.will_topic, sizeof cp.will_topic, "%s", c.topic.c_str());
    std::snprintf(cp.will_payload, sizeof cp.will_payload, "gone");
    cp.will_qos = c.qos;
    ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
    ASSERT_TRUE(rec().wait_count("conn", 1, 15000));
    EXPECT_EQ(0, rec().of("conn")[0].result);
    EXPECT_FALSE(p_->connections(kImei).back().has_will);
    EXPECT_TRUE(xrv_test::diag_contains("connecting without a will"));
    mqtts_test::back_to_idle();
  }
  // A will the broker can take goes out as it was given.
  conparam cp = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  std::snprintf(cp.will_topic, sizeof cp.will_topic, "%s", device_topic("will").c_str());
  std::snprintf(cp.will_payload, sizeof cp.will_payload, "gone");
  cp.will_qos = 2;
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 1, 15000));
  EXPECT_EQ(0, rec().of("conn")[0].result);
  auto conn = p_->connections(kImei).back();
  ASSERT_TRUE(conn.has_will);
  EXPECT_EQ(device_topic("will"), conn.will.topic);
  EXPECT_EQ("gone", conn.will.payload);
  EXPECT_EQ(2, conn.will.qos);
}

// Subscriptions the broker would have to refuse end in sub_cb(-1) here; the broker
// sees none of them and keeps the connection.
TEST_F(BrokerTest, SubscriptionsTheBrokerMustRefuseAreRefusedHere) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("#"), 3));
  ASSERT_EQ(0, subscribe("", 0));
  ASSERT_EQ(0, subscribe(device_topic("\xC0\x80"), 0));
  ASSERT_TRUE(rec().wait_count("sub", 3));
  for (const Event& e : rec().of("sub")) EXPECT_EQ(-1, e.result);
  ASSERT_EQ(0, subscribe(device_topic("#"), 2));
  ASSERT_TRUE(rec().wait_count("sub", 4));
  EXPECT_EQ(0, rec().of("sub")[3].result);
  auto subs = p_->subscriptions(kImei);
  ASSERT_EQ(1u, subs.size());
  EXPECT_EQ(2, subs[0].qos);
  EXPECT_EQ(1u, p_->connections(kImei).size());
  EXPECT_FALSE(p_->connections(kImei).back().closed);
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
}

// A publication asked for while the connection is lost is reported failed and never
// reaches the platform, also not after the next connect.
TEST_F(BrokerTest, APublishAfterALossIsReportedFailedAndNeverSent) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(1, p_->drop_connections(kImei));
  ASSERT_TRUE(rec().wait_count("abn", 1, 15000));
  ASSERT_EQ(0, publish(device_topic("lost"), "while down", 1));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  EXPECT_EQ(-1, rec().of("pub")[0].result);
  rec().clear();
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, publish(device_topic("after"), "marker", 1));
  ASSERT_TRUE(rec().wait_count("pub", 1));
  ASSERT_TRUE(wait_published(p_, device_topic("after"), 1));
  EXPECT_FALSE(wait_published(p_, device_topic("lost"), 1, 10));
}

// A connected client that has nothing to do leaves the socket thread asleep.
TEST_F(BrokerTest, IdleConnectionLeavesTheSocketThreadAsleep) {
  ASSERT_TRUE(connect_tls(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uint64_t before = xrv_ulvex_mqtts_socket_loop_count();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(before, xrv_ulvex_mqtts_socket_loop_count());
}

// Measured run (about 70 s): a connected client with keep-alive 20 s over 60 s. Run
// with --gtest_also_run_disabled_tests; it prints the socket thread's passes and CPU.
TEST_F(BrokerTest, DISABLED_IdleMinuteWithKeepAliveTwenty) {
  ASSERT_TRUE(connect_tls(20));
  clockid_t cid;
  ASSERT_EQ(0, pthread_getcpuclockid(mqtts_test::socket_thread_id(), &cid));
  timespec cpu0{}, cpu1{};
  clock_gettime(cid, &cpu0);
  uint64_t loops0 = xrv_ulvex_mqtts_socket_loop_count();
  std::this_thread::sleep_for(std::chrono::seconds(60));
  uint64_t loops = xrv_ulvex_mqtts_socket_loop_count() - loops0;
  clock_gettime(cid, &cpu1);
  double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
  std::printf("idle 60 s, keep-alive 20 s: socket thread passes %llu, cpu %.3f ms\n",
              static_cast<unsigned long long>(loops), cpu_ms);
  // A PINGRESP about every 22 s.
  EXPECT_LE(loops, 4u);
  EXPECT_GE(loops, 2u);
  EXPECT_EQ(MQTT_CONNECTTED, xrv_ulvex_mqtts_get_state());
  EXPECT_TRUE(rec().of("abn").empty());
}

}  // namespace
