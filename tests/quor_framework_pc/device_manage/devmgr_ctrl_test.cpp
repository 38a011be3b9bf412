// The controls: durations, mode fields, the ready notification, error reports,
// the SIM reset request, the callback table, POC requests and the SMS callback.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_sms.h"
#include "xrv_qmi_client.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_uim.h"
#include "xrv_qmi_wms.h"
#include "xrv_sim_host.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

std::vector<reg_info> g_told;
void on_state(reg_info* info) { g_told.push_back(*info); }
std::vector<uint32_t> g_poc_results;
void on_poc(uint32_t result) { g_poc_results.push_back(result); }
std::vector<sms_store_state> g_sms;
void on_sms(sms_store_state* rec) {
  g_sms.push_back(*rec);
  xrv_pal_free(rec);
}

class DevmgrCtrlTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    g_told.clear();
    g_poc_results.clear();
    g_sms.clear();
    ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
    xrv_ulvex_devmgr_global_value_init();
    devmgr_set(ctx()->poc_activate_status, 2);
  }
  void TearDown() override {
    xrv_seam_host_nv_fail_clear();
    DevmgrTest::TearDown();
  }
  devmgr_nv_modem stored() {
    devmgr_nv_modem r;
    EXPECT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&r), sizeof r), 0);
    return r;
  }
};

TEST_F(DevmgrCtrlTest, DurationsInMinutesAreStoredAndWrittenOnlyOnChange) {
  // Nothing to change: no write (an armed failure stays unused).
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_set_wm_switch_time(0, 0, 0, 0, 0), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_set_wm_switch_time(0, 15, 2, 1440, 10), 0);  // the stored values
  EXPECT_FALSE(xrv_test::diag_contains("timer_duation write nv fail"));
  xrv_seam_host_nv_fail_clear();

  EXPECT_EQ(xrv_ulvex_devmgr_set_wm_switch_time(2, 0, 3, 0, 20), 0);
  EXPECT_EQ(ctx()->enter_primary_time, 120);
  EXPECT_EQ(ctx()->enter_polling_time, 900);
  EXPECT_EQ(ctx()->exit_iot_time, 180);
  EXPECT_EQ(ctx()->handle_pending_time, 1200u);
  devmgr_nv_modem r = stored();
  EXPECT_EQ(r.durations.enter_primary_time, 120);
  EXPECT_EQ(r.durations.exit_iot_time, 180);
  EXPECT_EQ(r.durations.handle_pending_time, 1200u);

  // A failed write keeps the new values in memory and still returns 0.
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_set_wm_switch_time(0, 0, 0, 2880, 0), 0);
  EXPECT_EQ(ctx()->stay_apm_time, 172800u);
  EXPECT_TRUE(xrv_test::diag_contains("timer_duation write nv fail"));
}

TEST_F(DevmgrCtrlTest, SecondsBeyondSixteenBitsAreHeldAtTheMaximumAndComparedSo) {
  EXPECT_EQ(xrv_ulvex_devmgr_set_wm_switch_time(1440, 1092, 1093, 0, 0), 0);
  EXPECT_EQ(ctx()->enter_primary_time, 65535);
  EXPECT_EQ(ctx()->enter_polling_time, 65520);
  EXPECT_EQ(ctx()->exit_iot_time, 65535);
  EXPECT_EQ(stored().durations.enter_primary_time, 65535);
  // The same minutes again compare equal to what is held: no write.
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_set_wm_switch_time(1440, 1092, 2000, 0, 0), 0);
  EXPECT_FALSE(xrv_test::diag_contains("timer_duation write nv fail"));
}

TEST_F(DevmgrCtrlTest, StatusUpdateTakesEachValueOnlyInItsRange) {
  devmgr_context* c = ctx();
  xrv_wqp_ulvex_devmgr_update_status_info(c, 3, 7, 1);
  EXPECT_EQ(c->device_mode, 3u);
  EXPECT_EQ(c->last_device_mode, 0u);
  EXPECT_EQ(c->last_event, 7u);
  EXPECT_EQ(c->working_mode, 1u);
  xrv_wqp_ulvex_devmgr_update_status_info(c, 8, 14, 3);  // mode 8: mode kept, the rest taken
  EXPECT_EQ(c->device_mode, 3u);
  EXPECT_EQ(c->last_event, 14u);
  EXPECT_EQ(c->working_mode, 3u);
  xrv_wqp_ulvex_devmgr_update_status_info(c, 9, 2, 0);  // mode 9: nothing at all
  EXPECT_EQ(c->last_event, 14u);
  EXPECT_EQ(c->working_mode, 3u);
  xrv_wqp_ulvex_devmgr_update_status_info(c, 0, 0, 4);  // DEFAULT_MODE is never entered
  EXPECT_EQ(c->device_mode, 3u);
  EXPECT_EQ(c->last_event, 14u);
  EXPECT_EQ(c->working_mode, 3u);
  xrv_wqp_ulvex_devmgr_update_status_info(c, 6, 15, 2);
  EXPECT_EQ(c->device_mode, 6u);
  EXPECT_EQ(c->last_device_mode, 3u);
  EXPECT_EQ(c->last_event, 14u);
  EXPECT_EQ(c->working_mode, 2u);
  xrv_wqp_ulvex_devmgr_update_status_info(nullptr, 1, 1, 1);
  EXPECT_TRUE(xrv_test::diag_contains("devmgr_p is null"));
  EXPECT_TRUE(xrv_test::diag_contains("device_mode:9 is invalid"));
}

TEST_F(DevmgrCtrlTest, ReadyStateIsToldOncePerStateWithTheApnOfTheWorkingMode) {
  start_modem();
  xrv_ulvex_devmgr_set_state_ind_cb(on_state);
  xrv_ulvex_devmgr_set_state_ind_cb(nullptr);  // ignored
  std::strcpy(ctx()->mbb_apn.apn_name, "mbb.host");
  std::strcpy(ctx()->mbb_apn.password, "mbbsecret");
  std::strcpy(ctx()->iot_internet_apn.apn_name, "internet.iot");

  xrv_ulvex_devmgr_notify_pc_client(0);  // before any ready: already told
  EXPECT_TRUE(g_told.empty());

  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  xrv_ulvex_devmgr_notify_pc_client(1);
  xrv_ulvex_devmgr_notify_pc_client(1);
  ASSERT_EQ(g_told.size(), 1u);
  EXPECT_EQ(g_told[0].ready, 1u);
  EXPECT_EQ(g_told[0].working_mode, 1u);
  EXPECT_STREQ(g_told[0].mcc, "460");
  EXPECT_STREQ(g_told[0].apn.apn_name, "internet.iot");
  EXPECT_TRUE(xrv_test::diag_contains("The PC client has been informed, no need to repeat the notification!"));

  xrv_ulvex_devmgr_notify_pc_client(0);
  ASSERT_EQ(g_told.size(), 2u);
  EXPECT_EQ(g_told[1].ready, 0u);
  EXPECT_EQ(g_told[1].working_mode, 1u);
  EXPECT_STREQ(g_told[1].apn.apn_name, "");

  // User SIM only: the MBB APN in IoT too; and in MBB mode.
  devmgr_set(ctx()->poc_usage_type, 2);
  xrv_ulvex_devmgr_notify_pc_client(1);
  ASSERT_EQ(g_told.size(), 3u);
  EXPECT_STREQ(g_told[2].apn.apn_name, "mbb.host");
  EXPECT_STREQ(g_told[2].apn.password, "mbbsecret");
  EXPECT_EQ(xrv_ulvex_devmgr_get_reg_info(), xrv_ulvex_devmgr_get_reg_info());
  EXPECT_FALSE(xrv_test::diag_contains("mbbsecret"));
}

TEST_F(DevmgrCtrlTest, ReadyRefusedWhileUnregisteredOrInANoneModeIsTriedAgain) {
  start_modem("[network]\nregistration = 2\n");
  xrv_ulvex_devmgr_set_state_ind_cb(on_state);
  devmgr_set(ctx()->working_mode, DEVMGR_MBB_WORKING_MODE);
  xrv_ulvex_devmgr_notify_pc_client(1);
  EXPECT_TRUE(g_told.empty());
  EXPECT_TRUE(xrv_test::diag_contains("[notify] register state error! reg_state is: 2"));
  EXPECT_EQ(xrv_ulvex_devmgr_get_reg_info()->ready, 0u);

  modem_->set_registration(1, 1, false);
  devmgr_set(ctx()->working_mode, DEVMGR_IOT_APM_WORKING_MODE);
  xrv_ulvex_devmgr_notify_pc_client(1);
  EXPECT_TRUE(g_told.empty());
  EXPECT_TRUE(xrv_test::diag_contains("[notify] Work mode error: 2! No notice required pc client"));

  devmgr_set(ctx()->working_mode, DEVMGR_MBB_WORKING_MODE);
  xrv_ulvex_devmgr_notify_pc_client(1);
  ASSERT_EQ(g_told.size(), 1u);
  EXPECT_EQ(g_told[0].working_mode, 3u);
  reg_info scratch;
  EXPECT_EQ(xrv_ulvex_devmgr_assemble_reg_info(&scratch, 2), -1);
}

// A ready whose registration the modem does not answer is no refusal: it is
// told once the modem answers (the retry's messages are served here as the
// state machine's thread would).
TEST_F(DevmgrCtrlTest, ReadyWhoseRegistrationReadFailsIsToldOnceItReads) {
  start_modem();
  make_queues();
  ASSERT_EQ(xrv_ulvex_devmgr_init_timer(), 0);
  xrv_ulvex_devmgr_set_retry_first_ms(5);
  xrv_ulvex_devmgr_set_state_ind_cb(on_state);
  devmgr_set(ctx()->poc_activate_status, 2);
  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  xrv_sim::Fault f = refused();
  f.count = 3;
  modem_->set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, f);
  xrv_ulvex_devmgr_notify_pc_client(1);
  EXPECT_TRUE(g_told.empty());
  EXPECT_TRUE(xrv_test::diag_contains("[notify] assemble reg info fail!"));
  const bool told = devmgr_test::eventually(
      [] {
        for (devmgr_event_msg& m : devmgr_test::drain(devmgr_runtime().queue.load()))
          xrv_ulvex_devmgr_business_state_machine(&m);
        return !g_told.empty();
      },
      20000);
  ASSERT_TRUE(told);
  ASSERT_EQ(g_told.size(), 1u);
  EXPECT_EQ(g_told[0].ready, 1u);
  EXPECT_STREQ(g_told[0].mcc, "460");
  size_t retries = 0;
  for (const auto& l : xrv_test::diag_lines()) {
    retries += l.find("telling the client ready: the modem read failed, tried again") != std::string::npos;
  }
  EXPECT_GE(retries, 2u);
}

// The client takes a ready state by queueing a message; when its queue is
// gone or full it hands the notice back. The device manager counts that state
// as not told and tells it again on its retry timer, once the client takes it;
// meanwhile a repeated request of the state the client still holds tells
// nothing.
int g_hand_back = 0;  // notices the state callback hands back before it takes one
void on_state_handing_back(reg_info* info) {
  if (g_hand_back > 0) {
    --g_hand_back;
    xrv_ulvex_devmgr_ready_not_delivered(info->ready);
    return;
  }
  g_told.push_back(*info);
}

TEST_F(DevmgrCtrlTest, AReadyStateTheClientCouldNotTakeIsToldAgain) {
  start_modem();
  make_queues();
  ASSERT_EQ(xrv_ulvex_devmgr_init_timer(), 0);
  xrv_ulvex_devmgr_set_retry_first_ms(5);
  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  std::strcpy(ctx()->iot_internet_apn.apn_name, "internet.iot");
  auto serve_retries_until_told = [](size_t n) {
    return devmgr_test::eventually(
        [n] {
          for (devmgr_event_msg& m : devmgr_test::drain(devmgr_runtime().queue.load()))
            xrv_ulvex_devmgr_business_state_machine(&m);
          return g_told.size() >= n;
        },
        20000);
  };
  struct Case {
    uint32_t ready;
    uint32_t other;  // the state the client holds meanwhile
  };
  for (const Case c : {Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(c.ready);
    xrv_ulvex_devmgr_set_state_ind_cb(on_state);
    xrv_ulvex_devmgr_notify_pc_client(c.other);  // the client holds the other state (0 is held from the start)
    g_told.clear();
    xrv_ulvex_devmgr_set_state_ind_cb(on_state_handing_back);
    g_hand_back = 2;
    xrv_ulvex_devmgr_notify_pc_client(c.ready);
    EXPECT_TRUE(g_told.empty());
    // While it is not told, the record reads not ready: nothing dials on it.
    EXPECT_EQ(xrv_ulvex_devmgr_get_reg_info()->ready, 0u);
    xrv_ulvex_devmgr_notify_pc_client(c.other);
    EXPECT_TRUE(g_told.empty()) << "the client was told what it holds";
    // The request was dropped by the repeated one: asked for once more.
    xrv_ulvex_devmgr_notify_pc_client(c.ready);
    ASSERT_TRUE(serve_retries_until_told(1));
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].ready, c.ready);
    EXPECT_EQ(g_hand_back, 0);
    EXPECT_EQ(xrv_ulvex_devmgr_get_reg_info()->ready, c.ready);
    if (c.ready == 1) {
      EXPECT_STREQ(g_told[0].apn.apn_name, "internet.iot");
    }
    // Told now: a repeated request tells nothing.
    xrv_ulvex_devmgr_notify_pc_client(c.ready);
    EXPECT_EQ(g_told.size(), 1u);
  }
  EXPECT_TRUE(xrv_test::diag_contains("telling the client ready: the client could not take it, tried again"));
}

TEST_F(DevmgrCtrlTest, ErrorReportGoesToTheCriticalLogAndToRecovery) {
  rec().reset();
  EXPECT_EQ(xrv_ulvex_devmgr_send_error_to_logging_recovery(2204), 0);
  EXPECT_EQ(rec().all(), (Strings{"critical 1 2204 0", "recovery 2204"}));
  rec().critical_rc = -1;
  EXPECT_EQ(xrv_ulvex_devmgr_send_error_to_logging_recovery(2205), 0);
  EXPECT_TRUE(xrv_test::diag_contains("Send critical log to log mgr failed."));
  rec().recovery_rc = -1;
  EXPECT_EQ(xrv_ulvex_devmgr_send_error_to_logging_recovery(2208), -1);
  EXPECT_TRUE(xrv_test::diag_contains("Send msg to recovery queue failed"));
}

TEST_F(DevmgrCtrlTest, SimResetOnlyForTheSecondSlotInIot) {
  start_modem("[slot0]\nactive = 0\n[slot1]\nactive = 1\napps = 1\n");
  auto resets = [this] { return modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01); };
  devmgr_set(ctx()->working_mode, DEVMGR_MBB_WORKING_MODE);
  EXPECT_EQ(xrv_ulvex_devmgr_sim_reset_request(), -1);
  EXPECT_EQ(resets(), 0u);
  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  EXPECT_EQ(xrv_ulvex_devmgr_sim_reset_request(), 0);
  EXPECT_EQ(resets(), 1u);
  EXPECT_TRUE(xrv_test::diag_contains("reset sim_slot_2 success!"));
  start_modem();  // the physical SIM current
  EXPECT_EQ(xrv_ulvex_devmgr_sim_reset_request(), -1);
  EXPECT_EQ(modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01), 0u);
  EXPECT_TRUE(xrv_test::diag_contains("current sim slot is: 0, work mode: 1, do not need reset sim_slot_2!"));
}

TEST_F(DevmgrCtrlTest, PocRequestsAndAgentReady) {
  xrv_ulvex_devmgr_set_poc_ind_cb(on_poc);
  xrv_ulvex_devmgr_poc_process_dqn_agent_msg(5);
  EXPECT_EQ(g_poc_results, std::vector<uint32_t>{5});
  EXPECT_TRUE(xrv_test::diag_contains("Notify POC result:5"));

  make_queues();
  start_modem();
  for (uint8_t status : {0, 1, 2, 3}) {
    xrv_ulvex_devmgr_sync_global_dpd_info(status, 1);
    xrv_ulvex_devmgr_poc_agent_ready_process();
  }
  // Status 0 is dropped at the queue's gate, 2 posts nothing.
  EXPECT_EQ(business(), (Strings{"0/13/84", "0/14/85"}));
  EXPECT_EQ(ctx()->poc_usage_type, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_poc_check_req(), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_poc_activate_req(), 0);
}

TEST_F(DevmgrCtrlTest, SmsIndicationsReachTheClientOnlyInIot) {
  sms_store_state rec_in = {2, 1, 2, 17};
  xrv_ulvex_devmgr_set_sms_ind_cb(on_sms);
  for (uint32_t wm : {0u, 2u, 3u}) {
    devmgr_set(ctx()->working_mode, wm);
    xrv_ulvex_devmgr_sms_store_state_ind_cb(rec_in, nullptr);
  }
  EXPECT_TRUE(g_sms.empty());
  EXPECT_TRUE(xrv_test::diag_contains("current work mode is not iot_wm, don't need process sms"));
  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  xrv_ulvex_devmgr_sms_store_state_ind_cb(rec_in, nullptr);
  ASSERT_EQ(g_sms.size(), 1u);
  EXPECT_EQ(std::memcmp(&g_sms[0], &rec_in, sizeof rec_in), 0);
  // Without a client the default slot releases the record (ASan sees a leak
  // otherwise).
  xrv_ulvex_devmgr_set_sms_ind_cb(xrv_ulvex_devmgr_sms_ind);
  xrv_ulvex_devmgr_sms_store_state_ind_cb(rec_in, nullptr);
  EXPECT_TRUE(xrv_test::diag_contains("devmgr sms ind"));
}

// The records the SMS client's indication thread hands over.
struct SmsSeen {
  std::mutex lock;
  std::vector<sms_store_state> records;
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return records.size();
  }
};
SmsSeen g_sms_seen;
void on_sms_seen(sms_store_state* rec) {
  std::lock_guard<std::mutex> g(g_sms_seen.lock);
  g_sms_seen.records.push_back(*rec);
  xrv_pal_free(rec);
}

// The built-in registration goes to the platform library's SMS client: a
// message the modem stores reaches the client's callback in IoT only.
TEST_F(DevmgrCtrlTest, MessagesStoredByTheModemReachTheClientInIot) {
  xrv_pal_sms_host_reset();
  xrv_sim::Modem& m = start_modem();
  ASSERT_EQ(devmgr_neighbours_builtin()->sms_register(), 0);
  xrv_ulvex_devmgr_set_sms_ind_cb(on_sms_seen);
  const std::vector<uint8_t> octets = {0x00, 0x01, 0x02};
  devmgr_set(ctx()->working_mode, DEVMGR_MBB_WORKING_MODE);
  ASSERT_TRUE(m.sms_arrive(WMS_STORAGE_TYPE_NV_V01, WMS_MESSAGE_MODE_GW_V01, octets));
  EXPECT_TRUE(devmgr_test::eventually(
      [] { return xrv_test::diag_contains("current work mode is not iot_wm, don't need process sms"); }, 20000));
  EXPECT_EQ(g_sms_seen.count(), 0u);
  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  uint32_t index = 0;
  ASSERT_TRUE(m.sms_arrive(WMS_STORAGE_TYPE_NV_V01, WMS_MESSAGE_MODE_GW_V01, octets, &index));
  ASSERT_TRUE(devmgr_test::eventually([] { return g_sms_seen.count() == 1; }, 20000));
  {
    std::lock_guard<std::mutex> g(g_sms_seen.lock);
    EXPECT_EQ(g_sms_seen.records[0].store_state, uint32_t{XRV_PAL_SMS_STORE_STATE_NEW});
    EXPECT_EQ(g_sms_seen.records[0].msg_storage_type, uint32_t{XRV_PAL_SMS_STORAGE_NV});
    EXPECT_EQ(g_sms_seen.records[0].msg_mode, uint32_t{XRV_PAL_SMS_MODE_GW});
    EXPECT_EQ(g_sms_seen.records[0].msg_index, index);
    g_sms_seen.records.clear();
  }
  xrv_ulvex_devmgr_set_sms_ind_cb(xrv_ulvex_devmgr_sms_ind);
  xrv_pal_sms_host_reset();
}

TEST_F(DevmgrCtrlTest, UsbOffShowsInTheSimulatedHost) {
  // No USB mode file (no host simulator): the step fails.
  EXPECT_EQ(xrv_ulvex_devmgr_below_os_usb_process(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("disable usb failed"));
  xrv_sim::Host host;
  ASSERT_TRUE(host.start(xrv_sim::Scenario()));
  EXPECT_EQ(xrv_ulvex_devmgr_below_os_usb_process(), 0);
  EXPECT_EQ(host.usb_mode(), "none");
  std::vector<std::string> control = xrv_test::recorded("control");
  ASSERT_FALSE(control.empty());
  EXPECT_NE(control.back().find("none"), std::string::npos);
}

}  // namespace
