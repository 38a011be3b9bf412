// The frame of the business state machine, and both device-manager threads
// with real queues and timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr_names.h"
#include "devmgr_test_doubles.h"
#include "xrv_pal_mem.h"
#include "xrv_sim_host.h"
#include "xrv_sim_usb_enum.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

const char kEsimCurrent[] = "[slot0]\nactive = 0\n[slot1]\nactive = 1\napps = 1\n";

class DevmgrFrameTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    start_modem();
  }
  // One message through the frame, with a data block that must not outlive it.
  void run(uint32_t card, uint32_t event, uint32_t cause) {
    devmgr_event_msg msg = {card, event, cause, xrv_pal_calloc(1, sizeof(apn_profile))};
    xrv_ulvex_devmgr_business_state_machine(&msg);
  }
  static size_t count(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : xrv_test::diag_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
  // Messages that reached a mode's table (a row or none of them).
  static size_t handled() { return count(": row ") + count(": no row for this message"); }
  static size_t closed() { return count("process end, cur_workmode"); }
  static size_t reboots() { return xrv_test::recorded("system").size(); }
};

TEST_F(DevmgrFrameTest, CardAboveTwoChangesNothing) {
  devmgr_set(ctx()->last_event_cause, 7);
  run(3, EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_REMOVE);
  run(255, EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT, EVENT_CAUSE_DPD_REBOOT_REQ);
  EXPECT_EQ(ctx()->last_event_cause, 7u);
  EXPECT_TRUE(xrv_test::diag_contains(" sim_id:3 invalid"));
  EXPECT_EQ(handled(), 0u);
  EXPECT_EQ(closed(), 0u);
  EXPECT_EQ(reboots(), 0u);
}

TEST_F(DevmgrFrameTest, OtherSlotIsDroppedAfterItsCauseIsRecorded) {
  run(1, EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_REMOVE);
  EXPECT_EQ(ctx()->last_event_cause, 31u);
  EXPECT_TRUE(xrv_test::diag_contains("Current sim slot is sim1, do not process sim2 event!"));
  EXPECT_EQ(handled(), 0u);
  EXPECT_EQ(closed(), 0u);

  start_modem(kEsimCurrent);
  run(0, EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_MBB_DISSCONNECTED);
  EXPECT_EQ(ctx()->last_event_cause, 57u);
  EXPECT_TRUE(xrv_test::diag_contains("Current sim slot is sim2, do not process sim1 event!"));
  EXPECT_EQ(handled(), 0u);
}

TEST_F(DevmgrFrameTest, AirplaneEventsAndUserOperationsPassTheCardCheck) {
  struct Case {
    uint32_t event, cause;
  };
  const Case cases[] = {
      {EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ},
      {EVENT_APM_EXIT, EVENT_CAUSE_APM_EXIT_REQ},
      {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST},
      {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    run(1, c.event, c.cause);
    EXPECT_EQ(handled(), ++n) << c.event << "/" << c.cause;
  }
  EXPECT_EQ(closed(), n);
  // Card 2 always passes; so does any card while the slot cannot be read.
  run(2, EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_REMOVE);
  EXPECT_EQ(handled(), ++n);
  modem_->stop();
  run(1, EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_REMOVE);
  EXPECT_EQ(handled(), ++n);
}

TEST_F(DevmgrFrameTest, RebootRequestRebootsInEveryModeForEveryCard) {
  size_t n = 0;
  for (uint32_t mode = 0; mode <= 8; ++mode) {
    for (uint32_t card = 0; card <= 2; ++card) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", card " + std::to_string(card));
      devmgr_set(ctx()->device_mode, mode);
      run(card, EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT, EVENT_CAUSE_DPD_REBOOT_REQ);
      ASSERT_EQ(reboots(), ++n);
      EXPECT_EQ(xrv_test::recorded("system").back(), "reboot -f");
    }
  }
  EXPECT_EQ(handled(), 0u);
  EXPECT_EQ(closed(), 0u);
  EXPECT_TRUE(xrv_test::diag_contains("DPD deactiave and reboot request."));
  // Another cause goes to the mode's handler.
  devmgr_set(ctx()->device_mode, 7);
  run(2, EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT, EVENT_CAUSE_DPD_DEACTIVATE_REQ);
  EXPECT_EQ(reboots(), n);
  EXPECT_EQ(handled(), 1u);
}

TEST_F(DevmgrFrameTest, UserInfoUpdateIsHandedOverInEveryModeWithoutAClosingLine) {
  for (uint32_t mode = 0; mode <= 8; ++mode) {
    devmgr_set(ctx()->device_mode, mode);
    run(2, EVENT_USER_INFO_UPDATE, EVENT_CAUSE_MBB_CONTEXT_UPDATE);
  }
  // Card 2 backs nothing up; no mode's table saw the event.
  EXPECT_TRUE(rec().with("backup").empty());
  EXPECT_EQ(handled(), 0u);
  EXPECT_EQ(closed(), 0u);
  EXPECT_EQ(ctx()->last_event_cause, 90u);
}

TEST_F(DevmgrFrameTest, EachModeHasItsRowAndModeEightOnlyOpensAndCloses) {
  for (uint32_t mode = 0; mode <= 7; ++mode) {
    devmgr_set(ctx()->device_mode, mode);
    run(2, 200, 5000);
    const std::string name = std::string(xrv_ulvex_devmgr_device_mode_name(mode)) + "_" + std::to_string(mode);
    size_t looked_up = 0;
    for (const auto& l : xrv_test::diag_lines()) {
      looked_up += l.find(name + ", ") != std::string::npos && l.find("no row for this message") != std::string::npos;
    }
    EXPECT_EQ(looked_up, 1u) << mode;
  }
  devmgr_set(ctx()->device_mode, 8);
  devmgr_set(ctx()->working_mode, 3);
  run(2, 200, 5000);
  EXPECT_EQ(handled(), 8u);
  EXPECT_TRUE(xrv_test::diag_contains("device mode: 8, event: 200, cause: 5000"));
  EXPECT_TRUE(xrv_test::diag_contains("process end, cur_workmode: 3, cur_devicemode: 8,"));
  // Nothing of the machine's state moved: no transition was claimed.
  EXPECT_EQ(ctx()->device_mode, 8u);
  EXPECT_EQ(ctx()->last_device_mode, 0u);
}

TEST_F(DevmgrFrameTest, NamesArePrintedWithTheirNumbersAndUnnamedSlotsEmpty) {
  devmgr_set(ctx()->device_mode, MBB_CONNECTING_MODE);
  run(2, EVENT_MBB_CONNECTED, EVENT_CAUSE_MBB_CONNECTED);
  EXPECT_TRUE(
      xrv_test::diag_contains("device mode: MBB_CONNECTING_MODE_6, event: MBB_CONNECTED_6, cause: MBB_CONNECTED_65"));
  run(2, EVENT_MBB_CONNECTED, 61);
  EXPECT_TRUE(xrv_test::diag_contains("cause: _61"));
  EXPECT_TRUE(xrv_test::diag_contains("process end, cur_workmode: 0, cur_devicemode: MBB_CONNECTING_MODE_6,"));
}

// ---- both threads ----

class DevmgrThreadsTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    start_modem();
    xrv_ulvex_devmgr_set_event_timer_ms(10);
    xrv_ulvex_devmgr_set_power_on_step_ms(50);
  }
};

TEST_F(DevmgrThreadsTest, PowerOnWaitsForTheHostThenChecksAndRegisters) {
  xrv_sim::Host host;
  xrv_sim::UsbEnumeration usb(host);
  // The host enumerates once the power-on step has said it waits: a slow start
  // of the threads cannot let the enumeration come first. The steps leave it
  // eight seconds.
  usb.never();
  xrv_ulvex_devmgr_set_power_on_step_ms(500);
  ASSERT_EQ(xrv_ulvex_devmgr_create_queue(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_event_init(), 0);
  ASSERT_TRUE(xrv_test::wait_diag("Need to wait usb enum in 0", 10000));
  usb.enumerate_after_ms(0);
  ASSERT_TRUE(rec().wait_for("sms register", 10000));
  EXPECT_EQ(xrv_ulvex_devmgr_get_os_type(), 0u);
  EXPECT_EQ(business(), (Strings{"0/3/22", "0/5/57"}));
}

TEST_F(DevmgrThreadsTest, HostNeverEnumeratingStartsBelowOs) {
  xrv_sim::Host host;
  xrv_sim::UsbEnumeration usb(host);
  usb.never();
  xrv_ulvex_devmgr_set_power_on_step_ms(5);
  ASSERT_EQ(xrv_ulvex_devmgr_create_queue(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_event_init(), 0);
  ASSERT_TRUE(rec().wait_for("sms register", 10000));
  EXPECT_TRUE(xrv_test::diag_contains("Need to wait usb enum in 16"));
  EXPECT_FALSE(xrv_test::diag_contains("Need to wait usb enum in 17"));
  EXPECT_EQ(xrv_ulvex_devmgr_get_os_type(), 1u);
  EXPECT_EQ(business(), (Strings{"0/1/1", "0/5/57"}));
}

TEST_F(DevmgrThreadsTest, ThreadsOutliveAFailedQueueRead) {
  xrv_ulvex_devmgr_set_event_timer_ms(600000);  // no power-on in this test
  ASSERT_EQ(xrv_ulvex_devmgr_create_queue(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_create_task(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_event_init(), 0);

  // Both queues go away under their readers, which keep trying.
  xrv_pal_mq_t* business_queue = devmgr_runtime().queue.exchange(nullptr);
  xrv_pal_mq_t* event_queue = devmgr_runtime().event_queue.exchange(nullptr);
  devmgr_test::drain(business_queue);
  // Wake both readers so that their next read finds no queue.
  devmgr_event_msg wake = {2, 200, 0, nullptr};
  xrv_pal_mq_put(business_queue, &wake, sizeof wake, nullptr);
  xrv_pal_mq_put(event_queue, &wake, sizeof wake, nullptr);
  ASSERT_TRUE(xrv_test::wait_diag("wqp_ulvex_devicemgr_os_get_from_queue failed"));
  ASSERT_TRUE(xrv_test::wait_diag("task get_from_event_queue failed"));
  // The readers back off: each failed read is logged once, and the pause before
  // the next one doubles (100, 200, 400, 800 ms ...), so the log is not flooded.
  ASSERT_TRUE(xrv_test::wait_diag("wqp_ulvex_devicemgr_os_get_from_queue failed, next read in 800 ms", 10000));
  ASSERT_TRUE(xrv_test::wait_diag("task get_from_event_queue failed, next read in 800 ms", 10000));
  for (const std::string line : {"wqp_ulvex_devicemgr_os_get_from_queue failed", "task get_from_event_queue failed"}) {
    std::vector<unsigned> pauses;  // of each failed read, in the order they were logged
    for (const auto& l : xrv_test::diag_lines()) {
      const size_t at = l.find(line + ", next read in ");
      if (at == std::string::npos || pauses.size() == 4) continue;
      pauses.push_back(static_cast<unsigned>(std::stoul(l.substr(at + line.size() + 15))));
    }
    EXPECT_EQ(pauses, (std::vector<unsigned>{100, 200, 400, 800})) << line;
  }
  devmgr_runtime().queue.store(business_queue);
  devmgr_runtime().event_queue.store(event_queue);

  // The event thread forwards again, the business thread handles again.
  ASSERT_EQ(xrv_ulvex_devmgr_event_send_event_task(255, EVENT_APM_EXIT, EVENT_CAUSE_APM_EXIT_REQ, nullptr), 0);
  ASSERT_TRUE(xrv_test::wait_diag("event: APM_EXIT_4, cause: APM_EXIT_REQ_50"));
  ASSERT_TRUE(eventually([] { return xrv_test::diag_contains("process end, cur_workmode"); }));
  EXPECT_EQ(devmgr_runtime().threads_running.load(), 2);
}

}  // namespace
