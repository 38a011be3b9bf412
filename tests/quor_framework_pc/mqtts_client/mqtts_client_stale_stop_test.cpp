// A connection lost while a connect request already waits in the client's queue: the
// stop that the loss posts is handled after the next connection's CONNECT has gone
// out. That newer connection must still be watched and its CONNACK time-out stay armed:
// its CONNACK is read, or its connect ends in a reported time-out, so that its
// requester goes on (its back-off) rather than waiting for good.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mqtts_client_fixture.h"

using mqtts_test::BrokerTest;
using mqtts_test::kImei;
using mqtts_test::make_conparam;
using mqtts_test::rec;
using mqtts_test::wait_state;

namespace {

// Holds the client thread inside the conn_cb of a refused connect request until
// released, so that what the test posts meanwhile queues up behind it.
struct Hold {
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
  bool released = false;
};
Hold g_hold;

void hold_client_thread(int32_t) {
  std::unique_lock<std::mutex> lock(g_hold.mutex);
  g_hold.held = true;
  g_hold.cv.notify_all();
  // Bounded, so that a failing test does not keep the client thread for ever.
  g_hold.cv.wait_for(lock, std::chrono::seconds(20), [] { return g_hold.released; });
}

void release_client_thread() {
  std::lock_guard<std::mutex> lock(g_hold.mutex);
  g_hold.released = true;
  g_hold.cv.notify_all();
}

struct Case {
  const char* name;
  bool broker_silent;  // the broker leaves the newer connection's CONNECT unanswered
};

class StaleStopTest : public BrokerTest, public ::testing::WithParamInterface<Case> {
 protected:
  void TearDown() override {
    release_client_thread();
    if (p_) p_->mute_broker(false);
    BrokerTest::TearDown();
  }
};

TEST_P(StaleStopTest, TheStopOfALostConnectionLeavesTheNextOneWatched) {
  const Case& c = GetParam();
  {
    std::lock_guard<std::mutex> lock(g_hold.mutex);
    g_hold.held = false;
    g_hold.released = false;
  }
  ASSERT_TRUE(connect_tls());
  rec().clear();

  // Refused as busy while connected: its conn_cb holds the client thread.
  conparam holder = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  holder.conn_cb = hold_client_thread;
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&holder));
  {
    std::unique_lock<std::mutex> lock(g_hold.mutex);
    ASSERT_TRUE(g_hold.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_hold.held; }));
  }

  // The next connect waits in the queue; then the connection is lost, and the stop
  // it posts queues up behind that connect.
  conparam next = make_conparam(p_->mqtts().host, p_->mqtts().port, true);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&next));
  ASSERT_EQ(1, p_->drop_connections(kImei));
  ASSERT_TRUE(rec().wait_count("abn", 1, 15000));
  ASSERT_TRUE(wait_state({MQTT_IDLE}));
  p_->mute_broker(c.broker_silent);
  release_client_thread();

  if (c.broker_silent) {
    // Well past the 30 s CONNACK time-out.
    ASSERT_TRUE(rec().wait_count("conn", 1, 45000)) << "the newer connect never ended: no CONNACK time-out";
    EXPECT_EQ(XRV_ULVEX_MQTTS_CONN_TIMEOUT, rec().of("conn")[0].result);
    EXPECT_TRUE(wait_state({MQTT_IDLE}));
  } else {
    ASSERT_TRUE(rec().wait_count("conn", 1, 15000)) << "the newer connection's CONNACK was never read";
    EXPECT_EQ(0, rec().of("conn")[0].result);
    EXPECT_TRUE(wait_state({MQTT_CONNECTTED}));
  }
  EXPECT_EQ(1u, rec().of("abn").size());
}

INSTANTIATE_TEST_SUITE_P(Broker, StaleStopTest, ::testing::Values(Case{"Answers", false}, Case{"Silent", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
