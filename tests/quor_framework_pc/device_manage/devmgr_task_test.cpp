// The business queue's put, the four timers and their expiries, attach
// recovery, and the device manager's start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "mbim_filter_devmgr_internal.h"
#include "xrv_pal_at_client.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_qmi_client.h"
#include "xrv_qmi_uim.h"
#include "xrv_sim_at_service.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

class DevmgrTaskTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
    ASSERT_EQ(xrv_ulvex_devmgr_init_timer(), 0);
  }
  // Waits until n business messages are queued, then takes them.
  Strings wait_business(size_t n, int ms = 60000) {
    Strings got;
    eventually(
        [&] {
          for (const auto& s : business()) got.push_back(s);
          return got.size() >= n;
        },
        ms);
    return got;
  }
};

TEST_F(DevmgrTaskTest, DeactivatedPocDropsEveryMessageAndReportsSuccess) {
  devmgr_set(ctx()->poc_activate_status, 0);
  devmgr_event_msg msg = {2, EVENT_MBB_CONNECTED, EVENT_CAUSE_MBB_CONNECTED, xrv_pal_calloc(1, sizeof(apn_profile))};
  EXPECT_EQ(xrv_ulvex_devmgr_send_to_queue(&msg), 0);
  EXPECT_EQ(msg.data, nullptr);  // released by the put
  EXPECT_EQ(xrv_ulvex_devmgr_event_send(2, EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ, nullptr), 0);
  EXPECT_TRUE(business().empty());
  EXPECT_TRUE(xrv_test::diag_contains("[POC]status deacitvate, will not send event."));
}

TEST_F(DevmgrTaskTest, InvalidConnectionBecomesIotStateChangeOnlyInIotModesOneToFive) {
  for (uint32_t wm = 0; wm <= 3; ++wm) {
    for (uint32_t dm = 0; dm <= 8; ++dm) {
      SCOPED_TRACE("working mode " + std::to_string(wm) + ", device mode " + std::to_string(dm));
      devmgr_set(ctx()->working_mode, wm);
      devmgr_set(ctx()->device_mode, dm);
      devmgr_event_msg msg = {0, EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_NETWORK_ATTACH_DROP, nullptr};
      ASSERT_EQ(xrv_ulvex_devmgr_send_to_queue(&msg), 0);
      bool rewritten = wm == 1 && dm >= 1 && dm <= 5;
      EXPECT_EQ(business(), Strings{rewritten ? "0/9/56" : "0/5/56"});
      EXPECT_EQ(msg.event, rewritten ? 9u : 5u);  // in the caller's record
    }
  }
  devmgr_event_msg other = {0, EVENT_APM_ENTRY, 57, nullptr};
  ASSERT_EQ(xrv_ulvex_devmgr_send_to_queue(&other), 0);
  EXPECT_EQ(business(), Strings{"0/2/57"});
}

TEST_F(DevmgrTaskTest, FailedPostReleasesTheDataAndFails) {
  xrv_pal_mq_t* queue = devmgr_runtime().queue.exchange(nullptr);
  devmgr_event_msg msg = {2, EVENT_MBB_CONNECTED, EVENT_CAUSE_MBB_CONNECTED, xrv_pal_calloc(1, sizeof(apn_profile))};
  EXPECT_EQ(xrv_ulvex_devmgr_send_to_queue(&msg), -1);
  EXPECT_EQ(msg.data, nullptr);
  EXPECT_TRUE(xrv_test::diag_contains("device manager send queue fail"));
  devmgr_runtime().queue.store(queue);
}

// Each id of the working-mode timer posts its event and cause for card 2.
TEST_F(DevmgrTaskTest, WorkingModeTimerIdsPostTheirEventAndCause) {
  const Strings expected = {"",       "2/7/70", "2/7/71", "2/7/72", "2/7/73",
                            "2/8/83", "2/7/74", "2/7/75", "2/7/76", "2/7/77"};
  for (uint32_t id = 1; id <= 9; ++id) {
    SCOPED_TRACE("timer id " + std::to_string(id));
    EXPECT_EQ(xrv_ulvex_devmgr_set_and_start_timer(id, 5), 0);
    EXPECT_EQ(wait_business(1), Strings{expected[id]});
  }
}

TEST_F(DevmgrTaskTest, TimerAsCreatedPostsNothingAndZeroSecondsStillExpires) {
  // Created at start-up with argument 0: its expiry only logs.
  ASSERT_EQ(xrv_ulvex_devmgr_start_timer(5), 0);
  ASSERT_TRUE(xrv_test::wait_diag("devicemgr timer param is NULL, return"));
  EXPECT_TRUE(business().empty());
  // A duration of 0 s (0 ms) would disarm a platform timer; it expires at once.
  ASSERT_EQ(xrv_ulvex_devmgr_set_timer_callback(4), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_start_timer(0), 0);
  EXPECT_EQ(wait_business(1), Strings{"2/7/73"});
}

TEST_F(DevmgrTaskTest, DeletedWorkingModeTimerCannotBeArmed) {
  ASSERT_EQ(xrv_ulvex_devmgr_set_and_start_timer(1, 60000), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_delete_timer(), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_start_timer(5), -1);
  EXPECT_EQ(xrv_ulvex_devmgr_delete_timer(), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(business().empty());
}

// The state machine replaces the working-mode timer for a new id, or deletes it
// when it abandons a step, without stopping it first: an expiry of the old
// arming posts nothing after that, whether it was taken but had not begun its
// callback, or its callback had already begun.
TEST_F(DevmgrTaskTest, AnExpiryOfAReplacedOrDeletedWorkingModeTimerPostsNothing) {
  const struct {
    const char* how;
    int32_t (*drop)();
  } cases[] = {
      {"replaced", [] { return xrv_ulvex_devmgr_set_timer_callback(2); }},
      {"deleted", xrv_ulvex_devmgr_delete_timer},
  };
  const struct {
    const char* point;
    const char* where;
  } points[] = {
      {"timer.expiry_taken", "taken, its callback not begun"},
      {"timer.callback_begun", "in its callback"},
  };
  for (const auto& p : points) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.how) + " while an expiry was " + p.where);
      xrv_diag_sink_clear();
      xrv_test::ExpiryHold& hold = xrv_test::hold_expiry(p.point);
      ASSERT_EQ(xrv_ulvex_devmgr_set_and_start_timer(1, 5), 0);
      ASSERT_TRUE(hold.wait_reached());
      EXPECT_EQ(c.drop(), 0);
      hold.release();
      ASSERT_TRUE(hold.wait_held_ended());
      hold.unhook();
      EXPECT_TRUE(business().empty());
      EXPECT_FALSE(xrv_test::diag_contains("working mode timer 1 expired"));
    }
  }
  // The timer armed now still posts its expiry.
  ASSERT_EQ(xrv_ulvex_devmgr_set_and_start_timer(3, 5), 0);
  EXPECT_EQ(wait_business(1), Strings{"2/7/72"});
}

// The working-mode timer's expiry checks that its arming is still the current
// one and posts itself in one hold of the lock that the timer's replacement and
// deletion take: once an expiry has found its arming current, a replacement or
// deletion waits until that expiry is posted, so that none is posted after it.
// The expiry is held right after its check, before its post, and once posted:
// the lock must be held at both, as one hold from the check to the post.
TEST_F(DevmgrTaskTest, AReplacementOrDeletionOfTheWorkingModeTimerWaitsForAnExpiryFoundCurrent) {
  const struct {
    const char* how;
    int32_t (*drop)();
  } cases[] = {
      {"replaced", [] { return xrv_ulvex_devmgr_set_timer_callback(2); }},
      {"deleted", xrv_ulvex_devmgr_delete_timer},
  };
  const struct {
    const char* point;
    const char* where;
  } points[] = {
      {"devmgr.wm_arming_checked", "after its check, before its post"},
      {"devmgr.wm_expiry_posted", "after its post"},
  };
  for (const auto& p : points) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.how) + " while an expiry found current was held " + p.where);
      xrv_diag_sink_clear();
      xrv_test::ExpiryHold& hold = xrv_test::hold_expiry(p.point);
      ASSERT_EQ(xrv_ulvex_devmgr_set_and_start_timer(3, 5), 0);
      // The expiry has found its arming current and is held there.
      ASSERT_TRUE(hold.wait_reached());
      std::atomic<int> tid{0};
      std::atomic<bool> dropped{false};
      std::thread dropper([&] {
        tid = xrv_test::thread_id();
        EXPECT_EQ(c.drop(), 0);
        dropped = true;
      });
      ASSERT_TRUE(eventually([&] { return tid.load() != 0; }));
      xrv_test::LockWait waits(tid.load());
      // The replacement either ends or waits in a lock for the held expiry.
      const bool settled = eventually([&] { return dropped.load() || waits.seen(); }, 20000);
      const bool dropped_while_held = dropped.load();
      hold.release();
      dropper.join();
      ASSERT_TRUE(hold.wait_held_ended());
      hold.unhook();
      EXPECT_TRUE(settled) << "the timer was neither " << c.how << " nor waiting";
      EXPECT_FALSE(dropped_while_held) << "the timer was " << c.how << " while an expiry found current was held "
                                       << p.where << ": the check and the post are not one hold of the lock";
      // That expiry, found current before the timer went, is posted.
      EXPECT_EQ(wait_business(1), Strings{"2/7/72"});
      EXPECT_TRUE(xrv_test::diag_contains("working mode timer 3 expired"));
    }
  }
}

TEST_F(DevmgrTaskTest, ExceptionTimerReportsTwoThousandTwoHundredNineAndPostsNothing) {
  devmgr_set(ctx()->device_mode, 3);
  ASSERT_EQ(xrv_ulvex_devmgr_start_exc_handling_timer(5), 0);
  ASSERT_TRUE(rec().wait_for("recovery 2209"));
  EXPECT_EQ(rec().with("critical"), Strings{"critical 1 2209 0"});
  EXPECT_TRUE(xrv_test::diag_contains("working mode switch timeout, switch fail,send msg to recoevry 3"));
  EXPECT_TRUE(business().empty());
  // Stopping a timer that is not running is harmless.
  EXPECT_EQ(xrv_ulvex_devmgr_stop_exc_handling_timer(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_start_exc_handling_timer(60000), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_stop_exc_handling_timer(), 0);
}

TEST_F(DevmgrTaskTest, AttachRecoveryPeriodsAreComputedInSixtyFourBitsAndCapped) {
  const uint32_t seconds[] = {360, 420, 540, 780, 1260, 2220, 4140, 7980, 15660, 31020};
  for (uint32_t n = 0; n < 10; ++n) EXPECT_EQ(xrv_ulvex_devmgr_attach_recovery_period_ms(n), seconds[n] * 1000u);
  EXPECT_EQ(xrv_ulvex_devmgr_attach_recovery_period_ms(16), 3932460000u);  // still fits
  for (uint32_t n : {17u, 31u, 32u, 63u, 64u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(xrv_ulvex_devmgr_attach_recovery_period_ms(n), 0xFFFFFFFFu) << n;
  }
}

class DevmgrAttachTest : public DevmgrTaskTest {
 protected:
  void SetUp() override {
    DevmgrTaskTest::SetUp();
    // The IoT SIM in the second slot, not registered.
    start_modem("[slot0]\nactive = 0\n[slot1]\nactive = 1\napps = 1\n[network]\nregistration = 2\n");
    devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
    // 20 microseconds for each second of the schedule: the ten periods take 1.3 s.
    xrv_ulvex_devmgr_set_attach_unit_us(20);
  }
  uint32_t sim_resets() { return modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01); }
};

TEST_F(DevmgrAttachTest, NeverRegisteringResetsTheSimEachTimeThenGivesUpWithTwoThousandTwoHundredSix) {
  ASSERT_EQ(xrv_ulvex_devmgr_start_attach_recy_timer(), 0);
  ASSERT_TRUE(rec().wait_for("recovery 2206", 10000));
  EXPECT_EQ(rec().with("critical"), Strings{"critical 1 2206 0"});
  EXPECT_TRUE(xrv_test::diag_contains("attach failed reach max, need to notify to recovery"));
  EXPECT_EQ(sim_resets(), 9u);
  EXPECT_EQ(xrv_ulvex_devmgr_get_attach_recovery_count(), 0);
  for (uint32_t n = 1; n <= 9; ++n) {
    std::string line = "attach recovery: next period " + std::to_string(xrv_ulvex_devmgr_attach_recovery_period_ms(n)) +
                       " ms, count " + std::to_string(n);
    EXPECT_TRUE(xrv_test::diag_contains(line)) << line;
  }
  EXPECT_FALSE(xrv_pal_timer_isRunning(devmgr_runtime().attach_timer.load()));
}

TEST_F(DevmgrAttachTest, RegisteredExpiryStopsWithoutResetAndCountsFromZeroAgain) {
  modem_->set_registration(1, 1, false);
  xrv_ulvex_devmgr_add_attach_recovery_count();
  xrv_ulvex_devmgr_add_attach_recovery_count();
  ASSERT_EQ(xrv_ulvex_devmgr_start_attach_recy_timer(), 0);
  ASSERT_TRUE(xrv_test::wait_diag("has already registered, not start recovery timer, reset attach recovery count"));
  EXPECT_EQ(xrv_ulvex_devmgr_get_attach_recovery_count(), 0);
  EXPECT_EQ(sim_resets(), 0u);
  EXPECT_TRUE(rec().with("recovery").empty());
}

TEST_F(DevmgrAttachTest, OutsideIotOrUnderTheTestFlagTheTimerStops) {
  devmgr_set(ctx()->working_mode, DEVMGR_MBB_WORKING_MODE);
  xrv_ulvex_devmgr_add_attach_recovery_count();
  ASSERT_EQ(xrv_ulvex_devmgr_start_attach_recy_timer(), 0);
  ASSERT_TRUE(eventually([] { return xrv_ulvex_devmgr_get_attach_recovery_count() == 0; }));
  EXPECT_EQ(sim_resets(), 0u);
  EXPECT_TRUE(rec().with("recovery").empty());

  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  devmgr_set(ctx()->test_flags[DEVMGR_TEST_ATTACH_RECOVERY_FAIL], 1);
  ASSERT_EQ(xrv_ulvex_devmgr_start_attach_recy_timer(), 0);
  ASSERT_TRUE(rec().wait_for("recovery 2206"));
  EXPECT_TRUE(xrv_test::diag_contains("attach failed recy test, need to notify to recovery"));
  EXPECT_EQ(ctx()->test_flags[DEVMGR_TEST_ATTACH_RECOVERY_FAIL], 1);  // left set
  EXPECT_EQ(sim_resets(), 0u);
}

TEST_F(DevmgrAttachTest, StartingWhileRunningChangesNothing) {
  xrv_ulvex_devmgr_set_attach_unit_us(0);  // the real periods: it stays armed
  ASSERT_EQ(xrv_ulvex_devmgr_start_attach_recy_timer(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_start_attach_recy_timer(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("g_devmgr_attach_recy_timer is running"));
  xrv_ulvex_devmgr_add_attach_recovery_count();
  EXPECT_EQ(xrv_ulvex_devmgr_stop_attach_recy_timer(), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_get_attach_recovery_count(), 0);
  EXPECT_FALSE(xrv_pal_timer_isRunning(devmgr_runtime().attach_timer.load()));
}

TEST_F(DevmgrTaskTest, RestoreTimerRestartedPostsTheRebootRequestOnce) {
  xrv_ulvex_devmgr_set_restore_timer_ms(500);
  ASSERT_EQ(xrv_ulvex_devmgr_start_poc_mbb_restore_timer(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_start_poc_mbb_restore_timer(), 0);
  EXPECT_EQ(wait_business(1), Strings{"2/14/86"});
  // Had the first run not been stopped, its expiry would follow at about the
  // same moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(business().empty());
  EXPECT_TRUE(xrv_test::diag_contains("devicemgr_event_send succeed."));
}

TEST_F(DevmgrTaskTest, RestoreToMbbPostsTheEndUserSwitchThenTheRebootRequest) {
  xrv_ulvex_devmgr_set_restore_timer_ms(20);
  EXPECT_EQ(xrv_ulvex_devmgr_restore_to_mbbmode(), 0);
  EXPECT_EQ(wait_business(2), (Strings{"2/7/78", "2/14/86"}));
  EXPECT_EQ(xrv_ulvex_devmgr_poc_deactivate_req(), 0);
  EXPECT_EQ(wait_business(2), (Strings{"2/7/78", "2/14/86"}));

  // The first post failing: no timer.
  xrv_pal_mq_t* queue = devmgr_runtime().queue.exchange(nullptr);
  EXPECT_EQ(xrv_ulvex_devmgr_restore_to_mbbmode(), -1);
  EXPECT_FALSE(xrv_pal_timer_isRunning(devmgr_runtime().poc_timer.load()));
  devmgr_runtime().queue.store(queue);
}

// ---- start-up ----

class DevmgrInitTest : public DevmgrTest {
 protected:
  void TearDown() override {
    xrv_pal_at_client_close();
    DevmgrTest::TearDown();
    xrv_pal_at_set_recv_timeout_ms(0);
  }
  // The AT service answering the daemon's ready-state line with reply.
  void start_at(const std::string& reply) {
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0));
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(5000);
    at_->set_reply("AT+QXRVLA2D", reply);
  }
  std::unique_ptr<xrv_sim::AtService> at_;
};

TEST_F(DevmgrInitTest, InitFailureTestReportsOnceAndCreatesNothing) {
  ctx()->test_flags[DEVMGR_TEST_INIT_FAIL] = 1;
  EXPECT_EQ(xrv_ulvex_devmgr_init(), -1);
  EXPECT_EQ(rec().with("recovery"), Strings{"recovery 2200"});
  EXPECT_EQ(rec().with("critical"), Strings{"critical 1 2200 0"});
  EXPECT_TRUE(xrv_test::diag_contains("devmgr recover test; init fail"));
  EXPECT_EQ(ctx()->test_flags[DEVMGR_TEST_INIT_FAIL], 0);
  EXPECT_EQ(devmgr_runtime().wm_timer.load(), nullptr);
  EXPECT_EQ(devmgr_runtime().queue.load(), nullptr);
  EXPECT_EQ(devmgr_runtime().event_queue.load(), nullptr);
  EXPECT_EQ(devmgr_runtime().threads_running.load(), 0);
}

TEST_F(DevmgrInitTest, StartUpRewritesAnOutdatedRecordAndExchangesTheReadyState) {
  start_modem();
  devmgr_nv_modem old;
  devmgr_nvm_modem_default(&old);
  std::strcpy(old.version, "1.1");
  old.exc_handling_time = 99;
  ASSERT_EQ(xrv_pal_nvm_write(DEVMGR_NVM_MODEM_ID, reinterpret_cast<const uint8_t*>(&old), sizeof old), 0);
  start_at("\r\n+QXRVLA2D: 0,1\r\n\r\nOK\r\n");
  xrv_ulvex_devmgr_set_event_timer_ms(60000);  // no power-on event during this test
  EXPECT_EQ(xrv_ulvex_devmgr_init(), 0);
  EXPECT_EQ(ctx()->exc_handling_time, 20u);
  EXPECT_EQ(devmgr_runtime().threads_running.load(), 2);
  EXPECT_EQ(at_->commands(), Strings{"AT+QXRVLA2D=4,2"});
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_devmgr_ready_state(), 2);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), 1);
}

TEST_F(DevmgrInitTest, ReadyStateExchangeWithoutOkFailsStartUpWithBothThreadsRunning) {
  start_modem();
  start_at("\r\n+QXRVLA2D: 0,2\r\n\r\nERROR\r\n");
  xrv_ulvex_devmgr_set_event_timer_ms(60000);
  EXPECT_EQ(xrv_ulvex_devmgr_init(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("[mbim filter]: sync device manager state failed"));
  EXPECT_EQ(devmgr_runtime().threads_running.load(), 2);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), MBIM_FILTER_STATE_UNKNOWN);
}

}  // namespace
