// The client's frame without a broker: result mapping, request checks, the dispatcher
// and timer dispatch, state guards, test statuses, and a client thread that posts to
// its own full queue.
#include <cstring>
#include <thread>

#include "mqtts_client_fixture.h"
#include "xrv_test_support.h"

using mqtts_test::ClientTest;
using mqtts_test::Event;
using mqtts_test::make_conparam;
using mqtts_test::rec;
using mqtts_test::wait_state;

namespace {

struct MappingCase {
  int error;
  int32_t code;
};

TEST(MqttsConnectResult, ErrorsOfTheConnectProcessMapToConnCodes) {
  const MappingCase cases[] = {
      {2011, 8},  {2000, 9},  {2001, 10}, {2002, 11}, {2012, 12},
      {2007, -1}, {2008, -1}, {2010, -1}, {0, -1},    {12345, -1},
  };
  for (const MappingCase& c : cases) {
    EXPECT_EQ(c.code, xrv_ulvex_mqtts_connect_result_code(c.error)) << c.error;
  }
}

TEST_F(ClientTest, NullRequestsAreRefusedWithoutPosting) {
  EXPECT_EQ(2007, xrv_ulvex_mqtts_connect_req(nullptr));
  EXPECT_EQ(2007, xrv_ulvex_mqtts_subscribe_req(nullptr));
  EXPECT_EQ(2007, xrv_ulvex_mqtts_publish_req(nullptr));
  pubparam pp;
  std::memset(&pp, 0, sizeof pp);
  pp.payload_len = 5;  // but no payload
  EXPECT_EQ(2007, xrv_ulvex_mqtts_publish_req(&pp));
  EXPECT_EQ(2007, xrv_ulvex_mqtts_connect_process(nullptr));
  EXPECT_EQ(2007, xrv_ulvex_mqtts_subcribe_process(nullptr));
  EXPECT_EQ(2007, xrv_ulvex_mqtts_unsubcribe_process(nullptr));
  EXPECT_EQ(2007, xrv_ulvex_mqtts_publish_process(nullptr));
}

TEST_F(ClientTest, DispatcherDropsUnknownIdsAndBadTimerMessages) {
  mqtts_client_msg msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_id = 9;
  xrv_ulvex_mqtts_client_queue_process(&msg);
  EXPECT_TRUE(xrv_test::diag_contains("msg id: 9"));

  uint32_t close_id = XRV_ULVEX_MQTTS_TIMER_CLOSE;
  msg.msg_id = XRV_ULVEX_MQTTS_CLIENT_TIMER_MSG;
  msg.param1 = &close_id;
  xrv_ulvex_mqtts_client_queue_process(&msg);
  EXPECT_TRUE(xrv_test::diag_contains("invalid timer id"));

  msg.param1 = nullptr;
  xrv_ulvex_mqtts_client_queue_process(&msg);
  EXPECT_TRUE(xrv_test::diag_contains("fatal error!, invalid msg->param1 is NULL"));
  xrv_ulvex_mqtts_client_queue_process(nullptr);
  EXPECT_TRUE(xrv_test::diag_contains("invalid msg is NULL"));
  EXPECT_TRUE(rec().events().empty());
}

TEST_F(ClientTest, TimerTableHasItsNamesAndIds) {
  const mq_client_info* info = xrv_ulvex_mqtts_get_client_info();
  struct Row {
    const char* name;
    uint32_t id;
  };
  const Row rows[MQTTS_TIMER_COUNT] = {{"keep_timer", 1}, {"conn_timer", 2},  {"pub_timer", 4},
                                       {"sub_timer", 3},  {"unsub_timer", 5}, {"close_timer", 6}};
  for (int i = 0; i < MQTTS_TIMER_COUNT; ++i) {
    EXPECT_STREQ(rows[i].name, info->timers[i].name);
    EXPECT_EQ(rows[i].id, info->timers[i].id);
    EXPECT_NE(nullptr, info->timers[i].handle);
  }
  EXPECT_EQ(20u, info->queue_size);
  EXPECT_STREQ("sem_socket_thread", info->socket_sem_name);
}

// Failures of the connect process reach the request's conn_cb with their codes.
TEST_F(ClientTest, ConnectFailuresReachConnCbWithTheirCodes) {
  struct Case {
    const char* host;
    uint16_t port;
    int32_t code;
  };
  const xrv_test::HeldPort closed;  // refuses every connection while the test runs
  const Case cases[] = {
      {"127.0.0.1", closed.port(), 10},   // nothing listens
      {"no-such-host.invalid", 1883, 9},  // the name does not resolve
  };
  for (const Case& c : cases) {
    rec().clear();
    conparam cp = make_conparam(c.host, c.port, false);
    ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
    ASSERT_TRUE(rec().wait_count("conn", 1, 20000)) << c.host;
    EXPECT_EQ(c.code, rec().of("conn")[0].result) << c.host;
    EXPECT_EQ(MQTT_IDLE, xrv_ulvex_mqtts_get_state());
    EXPECT_EQ(nullptr, xrv_ulvex_mqtts_get_client_info()->mqe);
    // Reported on the client thread.
    EXPECT_TRUE(pthread_equal(mqtts_test::client_thread_id(), rec().of("conn")[0].thread));
  }
}

TEST_F(ClientTest, RequestsWithoutAConnectionAreRefusedOnce) {
  // A failed connect leaves its callbacks as those of the context.
  const xrv_test::HeldPort closed;  // refuses every connection while the test runs
  conparam refused = make_conparam("127.0.0.1", closed.port(), false);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&refused));
  ASSERT_TRUE(rec().wait_count("conn", 1));

  subparam sp;
  std::memset(&sp, 0, sizeof sp);
  std::snprintf(sp.topic, sizeof sp.topic, "device/x/#");
  pubparam pp;
  std::memset(&pp, 0, sizeof pp);
  std::snprintf(pp.topic, sizeof pp.topic, "device/x/up");
  pp.payload = const_cast<char*>("hi");
  pp.payload_len = 2;
  ASSERT_EQ(0, xrv_ulvex_mqtts_subscribe_req(&sp));
  ASSERT_EQ(0, xrv_ulvex_mqtts_publish_req(&pp));
  ASSERT_EQ(0, xrv_ulvex_mqtts_disconnect_req());
  ASSERT_TRUE(rec().wait_count("dis", 1));
  ASSERT_EQ(1u, rec().of("sub").size());
  EXPECT_EQ(-1, rec().of("sub")[0].result);
  ASSERT_EQ(1u, rec().of("pub").size());
  EXPECT_EQ(-1, rec().of("pub")[0].result);
  EXPECT_EQ(0, rec().of("dis")[0].result);
  EXPECT_TRUE(xrv_test::diag_contains("invalid mqtt status"));
}

TEST_F(ClientTest, TestStatusTwoHoldsConnectingAndLaterConnectsAreBusy) {
  xrv_ulvex_mqtts_client_set_test_status(2);
  const xrv_test::HeldPort closed;  // refuses every connection while the test runs
  conparam cp = make_conparam("127.0.0.1", closed.port(), false);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(wait_state({MQTT_CONNECTTING}));
  EXPECT_FALSE(xrv_pal_timer_isRunning(xrv_ulvex_mqtts_get_client_info()->timers[MQTTS_TIMER_SLOT_CONN].handle));
  xrv_ulvex_mqtts_client_set_test_status(0);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("conn", 1));
  EXPECT_EQ(8, rec().of("conn")[0].result);
  EXPECT_EQ(MQTT_CONNECTTING, xrv_ulvex_mqtts_get_state());
  // Nothing was connected: only the state word tells of it.
  xrv_ulvex_mqtts_get_client_info()->state = MQTT_IDLE;
}

TEST_F(ClientTest, TestStatusSixShowsDisconnectAndSendsNothing) {
  xrv_ulvex_mqtts_client_set_test_status(6);
  ASSERT_EQ(0, xrv_ulvex_mqtts_disconnect_req());
  ASSERT_TRUE(wait_state({MQTT_DISCONNECT}));
  xrv_ulvex_mqtts_client_set_test_status(0);
  EXPECT_TRUE(rec().of("dis").empty());
  xrv_ulvex_mqtts_get_client_info()->state = MQTT_IDLE;
}

// Requester callbacks run on the client thread; one that posts more requests than the
// queue holds must not wait for the thread it runs on.
TEST_F(ClientTest, ClientThreadPostingToItsFullQueueDoesNotDeadlock) {
  constexpr int kPosts = 3 * XRV_ULVEX_MQTTS_QUEUE_SIZE;
  static std::atomic<int> posted_in_callback{0};
  posted_in_callback = 0;
  const xrv_test::HeldPort closed;  // refuses every connection while the test runs
  conparam cp = make_conparam("127.0.0.1", closed.port(), false);
  cp.conn_cb = [](int32_t) {
    subparam sp;
    std::memset(&sp, 0, sizeof sp);
    std::snprintf(sp.topic, sizeof sp.topic, "device/x/#");
    for (int i = 0; i < kPosts; ++i) {
      if (xrv_ulvex_mqtts_subscribe_req(&sp) == 0) ++posted_in_callback;
    }
  };
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&cp));
  ASSERT_TRUE(rec().wait_count("sub", kPosts, 20000)) << "client thread stuck after " << rec().of("sub").size();
  EXPECT_EQ(kPosts, posted_in_callback.load());
  for (const Event& e : rec().of("sub")) EXPECT_EQ(-1, e.result);
}

// Reads of its queue that keep failing do not make the client thread spin:
// each is said once, the pause before the next doubles, and once the reads
// succeed again the thread answers the request that came meanwhile.
TEST_F(ClientTest, FailedQueueReadsArePausedAndTheThreadServesAgain) {
  const xrv_test::FailedReads r =
      xrv_test::fail_queue_reads("mqtts_client queue", "get msg from mqtt queue failed: 307", 4, [] {
        mqtts_client_msg msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_id = 9;  // dropped by the dispatcher
        ASSERT_EQ(0, xrv_pal_mq_put(xrv_ulvex_mqtts_get_client_info()->queue, &msg, sizeof msg, nullptr));
      });
  xrv_test::expect_backed_off(r, 100, 4);
  const xrv_test::HeldPort closed;  // refuses every connection while the test runs
  conparam refused = make_conparam("127.0.0.1", closed.port(), false);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&refused));
  ASSERT_TRUE(rec().wait_count("conn", 1, 20000));
  EXPECT_TRUE(pthread_equal(mqtts_test::client_thread_id(), rec().of("conn")[0].thread));
}

// Other threads filling the queue meanwhile still get through.
TEST_F(ClientTest, PostsFromManyThreadsAreAllHandled) {
  const xrv_test::HeldPort closed;  // refuses every connection while the test runs
  conparam refused = make_conparam("127.0.0.1", closed.port(), false);
  ASSERT_EQ(0, xrv_ulvex_mqtts_connect_req(&refused));
  ASSERT_TRUE(rec().wait_count("conn", 1));
  constexpr int kThreads = 4;
  constexpr int kEach = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      subparam sp;
      std::memset(&sp, 0, sizeof sp);
      std::snprintf(sp.topic, sizeof sp.topic, "device/x/#");
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(0, xrv_ulvex_mqtts_subscribe_req(&sp));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(rec().wait_count("sub", kThreads * kEach, 20000));
}

}  // namespace
