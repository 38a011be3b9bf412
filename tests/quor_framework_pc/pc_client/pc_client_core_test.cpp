// The client's queue, posting, timers and error record.
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "xrv_test_client_fixture.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_queue_post.h"

namespace {

using pc_client_test::ClientTest;
using pc_client_test::wait_for;

TEST_F(ClientTest, AMessageIsFourWordsAndTravelsWhole) {
  EXPECT_EQ(4 * sizeof(void*), sizeof(pc_client_msg));
  int a, b, c;
  ASSERT_EQ(0, xrv_ulvex_pc_client_send_queue_message(11, &a, &b, &c));
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(11u, m.msg_id);
  EXPECT_EQ(&a, m.param1);
  EXPECT_EQ(&b, m.param2);
  EXPECT_EQ(&c, m.param3);
  EXPECT_FALSE(next(&m));
}

TEST_F(ClientTest, APostBeforeTheQueueExistsFailsAndQueuesNothing) {
  xrv_pal_mq_t* queue = info()->queue;
  info()->queue = nullptr;
  EXPECT_EQ(2703, xrv_ulvex_pc_client_send_queue_message(5, nullptr, nullptr, nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_try_send_queue_message(5, nullptr, nullptr, nullptr));
  info()->queue = queue;
  pc_client_msg m;
  EXPECT_FALSE(next(&m));
  EXPECT_TRUE(xrv_test::diag_contains("send msg to pc client queue failed!"));
}

// The context guard holds the lock for exactly its scope: nested holds on one
// thread count as taken (posts under them are seen as made under a lock), another
// thread waits for the lock until the outer hold ends, then gets it.
TEST_F(ClientTest, TheContextGuardHoldsTheLockForItsScopeOnly) {
  const int before = xrv_ulvex_queue_locks_held();
  auto got = std::make_shared<std::promise<void>>();
  std::future<void> got_it = got->get_future();
  std::thread other;
  {
    pc_client::InfoGuard outer;
    EXPECT_EQ(before + 1, xrv_ulvex_queue_locks_held());
    {
      pc_client::InfoGuard inner;
      EXPECT_EQ(before + 2, xrv_ulvex_queue_locks_held());
    }
    EXPECT_EQ(before + 1, xrv_ulvex_queue_locks_held());
    other = std::thread([got] {
      pc_client::InfoGuard hold;
      got->set_value();
    });
    // Held here: the other thread cannot have got it.
    EXPECT_EQ(std::future_status::timeout, got_it.wait_for(std::chrono::milliseconds(50)));
  }
  EXPECT_EQ(before, xrv_ulvex_queue_locks_held());
  const bool taken = got_it.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (taken) {
    other.join();
  } else {
    other.detach();  // still waiting for a lock never released
  }
  EXPECT_TRUE(taken);
}

// Fills the queue to the platform queue's limit (at least the 20 messages the
// queue is made for); returns how many went in.
int fill_queue(uint32_t first_id) {
  int n = 0;
  while (xrv_ulvex_pc_client_try_send_queue_message(first_id + n, nullptr, nullptr, nullptr) == 0) ++n;
  return n;
}

TEST_F(ClientTest, AFullQueueHoldsAnOutsidePosterUntilTheClientTakesOne) {
  int held = fill_queue(100);
  ASSERT_GE(held, XRV_ULVEX_PC_CLIENT_QUEUE_SIZE);
  std::atomic<bool> done{false};
  std::atomic<int32_t> rc{-1};
  std::thread poster([&] {
    rc = xrv_ulvex_pc_client_send_queue_message(500, nullptr, nullptr, nullptr);
    done = true;
  });
  // It cannot get through while the queue stays full.
  EXPECT_FALSE(wait_for([&] { return done.load(); }, 300));
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(100u, m.msg_id);
  EXPECT_TRUE(wait_for([&] { return done.load(); }));
  poster.join();
  EXPECT_EQ(0, rc.load());
  std::vector<uint32_t> ids;
  while (next(&m)) ids.push_back(m.msg_id);
  ASSERT_EQ(static_cast<size_t>(held), ids.size());
  EXPECT_EQ(101u, ids.front());
  EXPECT_EQ(500u, ids.back());
}

// The client thread's own posts: waiting on its own queue would never end, and
// they keep their place behind the messages queued before them.
TEST_F(ClientTest, TheClientThreadsOwnPostsNeverWaitAndQueueBehindOlderMessages) {
  std::vector<uint32_t> order;
  std::vector<int32_t> results;
  int held = 0;
  std::atomic<bool> done{false};
  std::thread client([&] {
    pc_client::mark_client_thread();
    for (;;) {
      const uint32_t no_wait = 0;
      pc_client_msg probe{999, nullptr, nullptr, nullptr};
      // Fill through the platform queue itself, so that the client's own list stays empty.
      if (xrv_pal_mq_put(info()->queue, &probe, sizeof probe, &no_wait) != 0) break;
      ++held;
    }
    // The queue is full: these would wait for ever on the only reader.
    results.push_back(xrv_ulvex_pc_client_send_queue_message(8, nullptr, nullptr, nullptr));
    results.push_back(xrv_ulvex_pc_client_try_send_queue_message(3, nullptr, nullptr, nullptr));
    results.push_back(static_cast<int32_t>(pc_client::backlog_size()));
    pc_client_msg m;
    while (pc_client::take_next_message(&m, false)) order.push_back(m.msg_id);
    done = true;
  });
  bool finished = wait_for([&] { return done.load(); }, 10000);
  if (!finished) client.detach();  // stuck on its own queue: nothing more to learn
  ASSERT_TRUE(finished);
  client.join();
  ASSERT_GE(held, XRV_ULVEX_PC_CLIENT_QUEUE_SIZE);
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(0, results[0]);
  EXPECT_EQ(0, results[1]);
  EXPECT_EQ(2, results[2]);  // both kept aside
  ASSERT_EQ(static_cast<size_t>(held) + 2, order.size());
  for (int i = 0; i < held; ++i) EXPECT_EQ(999u, order[static_cast<size_t>(i)]) << "message " << i;
  EXPECT_EQ(8u, order[static_cast<size_t>(held)]);
  EXPECT_EQ(3u, order[static_cast<size_t>(held) + 1]);
}

// Each timer's expiry posts its own message; start_gnss_timer runs the GNSS request.
TEST_F(ClientTest, EachTimerPostsItsMessage) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  struct Row {
    pc_client_timer pc_client_info::*member;
    const char* name;
    int expect;  // -1: the GNSS request
  };
  const Row rows[] = {
      {&pc_client_info::real_rep_timer, "real_rep_timer", 9},
      {&pc_client_info::basic_rep_timer, "basic_rep_timer", 8},
      {&pc_client_info::short_con_timer, "short_con_timer", 5},
      {&pc_client_info::re_con_timer, "re_con_timer", 5},
      {&pc_client_info::kep_online_timer, "kep_online_timer", 7},
      {&pc_client_info::notify_devmgr_timer, "notify_devmgr_timer", 14},
      {&pc_client_info::start_gnss_timer, "start_gnss_timer", -1},
      {&pc_client_info::online_timer, "online_timer", 7},
      {&pc_client_info::offline_timer, "offline_timer", 20},
      {&pc_client_info::de_dis_timer, "de_dis_timer", 23},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pc_client_timer& t = info()->*(r.member);
    EXPECT_STREQ(r.name, t.name);
    ASSERT_NE(nullptr, t.timer);
    ASSERT_EQ(0, xrv_pal_timer_start(t.timer, 1, 0));
    if (r.expect < 0) {
      // It asks the location service for a GNSS fix instead of posting.
      EXPECT_TRUE(wait_for([&] { return links().count("location_a_locate_req") == 1; }));
      continue;
    }
    pc_client_msg m;
    ASSERT_TRUE(wait_for([&] { return next(&m); }));
    EXPECT_EQ(static_cast<uint32_t>(r.expect), m.msg_id);
    EXPECT_EQ(nullptr, m.param1);
    EXPECT_EQ(nullptr, m.param2);
    EXPECT_EQ(nullptr, m.param3);
  }
}

TEST_F(ClientTest, StoppingTheConnectionTimersLeavesTheOtherFiveArmed) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  pc_client_timer* all[] = {&info()->real_rep_timer,   &info()->basic_rep_timer,  &info()->short_con_timer,
                            &info()->re_con_timer,     &info()->kep_online_timer, &info()->notify_devmgr_timer,
                            &info()->start_gnss_timer, &info()->online_timer,     &info()->offline_timer,
                            &info()->de_dis_timer};
  for (pc_client_timer* t : all) ASSERT_EQ(0, xrv_pal_timer_start(t->timer, 600000, 0));
  EXPECT_EQ(0, xrv_ulvex_pc_client_timer_stop());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i < 5 ? 0 : 1, xrv_pal_timer_isRunning(all[i]->timer)) << all[i]->name;
}

TEST_F(ClientTest, ATimerStartInSecondsNeverOverflowsAndNeverArmsForNothing) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  pc_client_timer* t = &info()->real_rep_timer;
  for (int64_t s : {int64_t{0}, int64_t{-5}, int64_t{INT32_MIN}}) {
    EXPECT_EQ(-1, xrv_ulvex_pc_client_timer_start_s(t, s)) << s;
    EXPECT_EQ(0, xrv_pal_timer_isRunning(t->timer)) << s;
  }
  // 4294968 s x 1000 does not fit 32 bits: the timer's longest time is taken instead
  // of a wrapped one of a few seconds.
  for (int64_t s : {int64_t{3600}, int64_t{4294968}, int64_t{INT32_MAX}}) {
    EXPECT_EQ(0, xrv_ulvex_pc_client_timer_start_s(t, s)) << s;
    EXPECT_EQ(1, xrv_pal_timer_isRunning(t->timer)) << s;
  }
  pc_client_msg m;
  EXPECT_FALSE(wait_for([&] { return next(&m); }, 200));
  EXPECT_EQ(-1, xrv_ulvex_pc_client_timer_start_s(nullptr, 10));
}

TEST_F(ClientTest, ATimerCallbackWithoutArgumentPostsNothing) {
  xrv_ulvex_pc_client_timer_callback(nullptr);
  pc_client_msg m;
  EXPECT_FALSE(next(&m));
  EXPECT_TRUE(xrv_test::diag_contains("timer callback param is NULL"));
}

// The error record: reported once after the message during which it was set, with
// the last code set; anything but if_error 1 is cleared unreported.
TEST_F(ClientTest, TwoErrorsInOneMessageGiveOneReportWithTheLaterCode) {
  links().on_call("devmgr_event_send_event_task", [] {
    xrv_ulvex_pc_client_error_code_set(1, 2702);
    xrv_ulvex_pc_client_error_code_set(1, 2003);
  });
  process(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR);
  auto reco = links().calls("recovery_abnormal_event_recovery");
  auto crit = links().calls("logging_critical_log_recorder_req");
  ASSERT_EQ(1u, reco.size());
  ASSERT_EQ(1u, crit.size());
  EXPECT_EQ(std::vector<long long>{2003}, reco[0].args);
  EXPECT_EQ((std::vector<long long>{6, 2003, 0}), crit[0].args);
  EXPECT_EQ(0, xrv_ulvex_pc_client_get_error_record()->if_error);
  // The next message reports nothing.
  links().on_call("devmgr_event_send_event_task", nullptr);
  process(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR);
  EXPECT_EQ(1u, links().count("recovery_abnormal_event_recovery"));
}

TEST_F(ClientTest, AnErrorSetOnAnotherThreadIsReportedAfterTheNextMessage) {
  std::thread other([] { xrv_ulvex_pc_client_error_code_set(1, 2702); });
  other.join();
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
  process(40);  // any message, an unknown one included
  EXPECT_EQ(1u, links().count("recovery_abnormal_event_recovery"));
  EXPECT_EQ(1u, links().count("logging_critical_log_recorder_req"));
}

TEST_F(ClientTest, AnErrorFlagOtherThanOneIsClearedUnreported) {
  xrv_ulvex_pc_client_error_code_set(2, 2702);
  process(XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY);
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
  EXPECT_EQ(0u, links().count("logging_critical_log_recorder_req"));
  EXPECT_EQ(0, xrv_ulvex_pc_client_get_error_record()->if_error);
}

TEST_F(ClientTest, AFailedReportDoesNotStopTheOther) {
  links().set_result("recovery_abnormal_event_recovery", 1);
  xrv_ulvex_pc_client_error_code_set(1, 2013);
  process(XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY);
  EXPECT_EQ(1u, links().count("logging_critical_log_recorder_req"));
  EXPECT_TRUE(xrv_test::diag_contains("[pc_client]: send msg to recovery failed"));
}

}  // namespace
