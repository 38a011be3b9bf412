// Publications and an orderly disconnect asked for close together, against the local
// platform's broker. Whatever the order in which the two threads of the client get
// to them, each publication either goes out before the DISCONNECT (pub_cb 0, and the
// broker has it) or is refused (pub_cb -1, and the broker never sees it); none is
// taken and then lost without a word, and the connection ends in order.
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "mqtts_client_fixture.h"

using mqtts_test::BrokerTest;
using mqtts_test::client_settled;
using mqtts_test::device_topic;
using mqtts_test::Event;
using mqtts_test::kImei;
using mqtts_test::publish;
using mqtts_test::rec;
using mqtts_test::subscribe;
using mqtts_test::wait_state;

namespace {

// The payloads starting with tag that the broker received from the device.
std::set<std::string> delivered(xrv::sim::LocalPlatform* p, const std::string& tag) {
  std::set<std::string> out;
  for (const auto& m : p->published(kImei)) {
    if (m.payload.compare(0, tag.size(), tag) == 0) out.insert(m.payload);
  }
  return out;
}

// Waits until done() holds; false after 15 s.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// After a round: every publication asked for (`asked`) has its one answer, those
// answered 0 reached the broker and the others did not, and the connection ended
// in order, once.
void expect_every_publication_accounted_for(xrv::sim::LocalPlatform* p, const std::string& tag, size_t asked) {
  ASSERT_TRUE(rec().wait_count("dis", 1, 15000)) << "the disconnect never ended";
  ASSERT_TRUE(wait_state({MQTT_IDLE}));
  EXPECT_TRUE(rec().wait_count("pub", asked, 15000))
      << "a publication was taken and never written nor reported failed (" << rec().of("pub").size() << " of " << asked
      << " answered)";
  client_settled();
  const std::vector<Event> pubs = rec().of("pub");
  EXPECT_EQ(asked, pubs.size());
  size_t sent = 0;
  for (const Event& e : pubs) {
    EXPECT_TRUE(e.result == 0 || e.result == -1) << e.result;
    sent += e.result == 0;
  }
  // The broker may record the last ones a little after the device has gone.
  for (int i = 0; i < 200 && delivered(p, tag).size() < sent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(sent, delivered(p, tag).size()) << "publications reported sent and those the broker has differ";
  EXPECT_EQ(1u, rec().of("dis").size());
  EXPECT_TRUE(rec().of("abn").empty());
}

}  // namespace

// Two publications are held back while the socket thread runs message_cb and written
// together by its flush; the first one's publish callback asks for a disconnect,
// which the engine holds back behind that callback. The second one's callback must
// not make the connection look established again: a publication asked for then would
// be queued behind the DISCONNECT, never written and never reported.
TEST_F(BrokerTest, APublicationAfterTheDisconnectWasAskedForIsRefusedNotLost) {
  const std::string result = device_topic("action/result");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    rec().clear();
    ASSERT_TRUE(connect_tls());
    ASSERT_EQ(0, subscribe(device_topic("#"), 0));
    ASSERT_TRUE(rec().wait_count("sub", 1));
    const std::string tag = "held-" + std::to_string(round) + "-";
    std::atomic<bool> held{false}, disconnecting{false}, late_asked{false}, second_done{false};
    std::atomic<int> callbacks{0};
    std::atomic<uint32_t> state_in_second{MQTT_IDLE};
    rec().set_message_hook([&] {
      rec().set_message_hook(nullptr);
      held = publish(result, tag + "a1", 0) == 0 && publish(result, tag + "a2", 0) == 0;
      client_settled();  // both are with the engine, held back
    });
    rec().set_publish_hook([&] {
      const int n = ++callbacks;
      if (n == 1) {
        disconnecting = xrv_ulvex_mqtts_disconnect_req() == 0 && wait_state({MQTT_DISCONNECT}, 5000);
      } else if (n == 2) {
        state_in_second = xrv_ulvex_mqtts_get_state();
        late_asked = publish(result, tag + "b", 0) == 0;
        client_settled();  // the client thread has dealt with it
        second_done = true;
      }
    });
    p_->publish(device_topic("action"), "go", 0);
    ASSERT_TRUE(eventually([&] { return second_done.load(); })) << "no second publish callback";
    ASSERT_TRUE(held);
    ASSERT_TRUE(disconnecting);
    ASSERT_TRUE(late_asked);
    EXPECT_EQ(static_cast<uint32_t>(MQTT_DISCONNECT), state_in_second.load())
        << "the second publish callback made the closing connection look established";
    expect_every_publication_accounted_for(p_, tag, 3);
    // Asked for before the disconnect, both went out before it; the last one did not.
    EXPECT_EQ((std::set<std::string>{tag + "a1", tag + "a2"}), delivered(p_, tag));
    if (HasFailure()) return;
  }
}

// A disconnect asked for from the publish callback of an answer that the socket
// thread's flush wrote: the engine holds the DISCONNECT back behind that callback,
// and the broker sends nothing more (the device does not hear its answers back).
// The socket thread writes it once the callback returns, not when its select next
// times out, 30 seconds on: until then every answer would be refused.
TEST_F(BrokerTest, ADisconnectAskedForInThePublishCallbackOfAFlushGoesOutAtOnce) {
  ASSERT_TRUE(connect_tls());
  ASSERT_EQ(0, subscribe(device_topic("action"), 0));
  ASSERT_TRUE(rec().wait_count("sub", 1));
  std::atomic<bool> held{false}, disconnecting{false};
  rec().set_message_hook([&] {
    rec().set_message_hook(nullptr);
    held = publish(device_topic("action/result"), "answer", 0) == 0;
    client_settled();  // with the engine, held back
  });
  rec().set_publish_hook([&] {
    rec().set_publish_hook(nullptr);
    disconnecting = xrv_ulvex_mqtts_disconnect_req() == 0 && wait_state({MQTT_DISCONNECT}, 5000);
  });
  p_->publish(device_topic("action"), "go", 0);
  ASSERT_TRUE(rec().wait_count("pub", 1));
  ASSERT_TRUE(held);
  ASSERT_TRUE(disconnecting);
  EXPECT_TRUE(rec().wait_count("dis", 1, 15000)) << "the DISCONNECT waited for the select to time out";
  EXPECT_TRUE(wait_state({MQTT_IDLE}));
  EXPECT_EQ(0, rec().of("pub")[0].result);
  EXPECT_TRUE(rec().of("abn").empty());
}

// Actions from the platform answered from message_cb, as the device answers them,
// with the disconnect asked for while the answers are on their way: at a different
// action each round, from message_cb in even rounds and from the publish callback of
// an answer (a requester that disconnects once its answer is out) in odd ones. The
// requester's callbacks take a moment, as a loaded machine makes them.
TEST_F(BrokerTest, AnswersRacingAnOrderlyDisconnectAreEachSentOrRefused) {
  const std::string result = device_topic("action/result");
  constexpr int kActions = 8;
  for (int round = 0; round < 32; ++round) {
    SCOPED_TRACE(round);
    rec().clear();
    ASSERT_TRUE(connect_tls());
    // The actions only: the device does not hear its answers back.
    ASSERT_EQ(0, subscribe(device_topic("action"), 0));
    ASSERT_TRUE(rec().wait_count("sub", 1));
    const std::string tag = "race-" + std::to_string(round) + "-";
    const int disconnect_at = (round / 2) % kActions;
    const bool from_publish = round % 2 == 1;
    std::atomic<int> actions{0}, answers{0}, asked{0};
    rec().set_message_hook([&] {
      const int n = actions++;
      // Two answers an action (a result and a report), so that a flush writes several.
      for (const char* part : {"-r", "-s"}) {
        if (publish(result, tag + std::to_string(n) + part, 0) == 0) ++asked;
      }
      if (!from_publish && n == disconnect_at) xrv_ulvex_mqtts_disconnect_req();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    rec().set_publish_hook([&] {
      const int n = answers++;
      if (from_publish && n == disconnect_at) xrv_ulvex_mqtts_disconnect_req();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < kActions; ++i) p_->publish(device_topic("action"), "act", 0);
    ASSERT_TRUE(rec().wait_count("dis", 1, 15000));
    rec().set_message_hook(nullptr);
    expect_every_publication_accounted_for(p_, tag, static_cast<size_t>(asked.load()));
    if (HasFailure()) return;
  }
}
