// The platform indications registered for real and raised by the simulated
// modem and the simulated MBIM service. The program starts the IPC server once,
// in its one test, before any registration: the IPC handler table that the
// server's start clears would otherwise drop earlier registrations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_sim.h"
#include "xrv_qmi_uim.h"
#include "xrv_sim_mbim_connect.h"
#include "xrv_sim_mbim_service.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

class DevmgrIndicationsTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
    start_modem();
    ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
    ASSERT_EQ(xrv_pal_ipc_server_init(), 0);
    ASSERT_TRUE(xrv_test::wait_diag("ipc server listening on"));
  }
  void TearDown() override {
    for (auto& m : seen_) xrv_pal_free(m.data);
    DevmgrTest::TearDown();
  }
  // Waits until a message "sim_id/event/cause" has come through a queue and
  // takes it; other messages meanwhile are kept for later waits (indications
  // of the modem may come in any order with the ones a step waits for).
  bool take(xrv_pal_mq_t* queue, const std::string& text, devmgr_event_msg* out = nullptr) {
    return eventually([&] {
      for (const auto& m : devmgr_test::drain(queue)) seen_.push_back(m);
      for (auto it = seen_.begin(); it != seen_.end(); ++it) {
        if (devmgr_test::str(*it) != text) continue;
        if (out) {
          *out = *it;
        } else {
          xrv_pal_free(it->data);
        }
        seen_.erase(it);
        return true;
      }
      return false;
    });
  }
  bool event(const std::string& text, devmgr_event_msg* out = nullptr) {
    return take(devmgr_runtime().event_queue.load(), text, out);
  }
  bool business_msg(const std::string& text, devmgr_event_msg* out = nullptr) {
    return take(devmgr_runtime().queue.load(), text, out);
  }
  std::vector<devmgr_event_msg> seen_;
};

// The indications registered for real, raised by the simulated modem and the
// simulated MBIM service.
TEST_F(DevmgrIndicationsTest, RegisteredIndicationsArriveAndEveryStepIsTried) {
  xrv_sim::MbimService mbim;
  ASSERT_TRUE(mbim.start());
  EXPECT_EQ(xrv_ulvex_devmgr_event_indication_register(), 0);
  ASSERT_TRUE(eventually([&] { return mbim.sync_count() == 1; }));

  // The SIM pulled out: its status and the hot-plug indication.
  modem_->unplug_sim(0);
  ASSERT_TRUE(event("0/3/31"));
  ASSERT_TRUE(event("2/10/91"));
  ASSERT_TRUE(event("2/7/79"));
  modem_->plug_sim(0);
  modem_->set_registration(2, 0, false);
  ASSERT_TRUE(event("2/5/56"));

  ASSERT_TRUE(mbim.send_open_status(0));
  ASSERT_TRUE(event("2/3/23"));
  EXPECT_EQ(xrv_ulvex_devmgr_get_mbim_open_status(), 0);

  // Open: the registration check runs at once, straight to the business queue.
  modem_->set_registration(1, 1, false);
  ASSERT_TRUE(event("2/5/57"));
  ASSERT_TRUE(eventually([] { return xrv_pal_get_sim_status(0) == XRV_PAL_SIM_STATUS_READY; }));
  ASSERT_TRUE(mbim.send_open_status(1));
  ASSERT_TRUE(business_msg("0/5/57"));
  EXPECT_EQ(xrv_ulvex_devmgr_get_mbim_open_status(), 1);

  ASSERT_TRUE(mbim.send_slot_mapping(1, 0));
  ASSERT_TRUE(business_msg("0/10/90"));

  ASSERT_TRUE(mbim.send_simpin_status(1, "13579"));
  // The PIN is written on the IPC thread: read under the context lock.
  ASSERT_TRUE(eventually([&] {
    DevmgrContextGuard guard(devmgr_context_lock());
    return std::string(ctx()->user_sim_info.sim_password) == "13579";
  }));
  ASSERT_TRUE(event("2/10/90"));

  xrv_sim::MbimConnectRecord record{"internet.host", "hostuser", "hostsecret", 1, 3};
  ASSERT_TRUE(xrv_sim::send_mbim_connect(mbim, 1, record));
  devmgr_event_msg connected{};
  ASSERT_TRUE(event("2/6/65", &connected));
  ASSERT_NE(connected.data, nullptr);
  EXPECT_EQ(std::memcmp(connected.data, xrv_sim::mbim_connect_payload(1, record).data() + 4, 236), 0);
  xrv_ulvex_devmgr_event_proccess(&connected);  // the event thread's part
  devmgr_event_msg forwarded{};
  ASSERT_TRUE(business_msg("0/6/65", &forwarded));
  ASSERT_NE(forwarded.data, nullptr);
  EXPECT_STREQ(static_cast<apn_profile*>(forwarded.data)->apn_name, "internet.host");
  xrv_pal_free(forwarded.data);

  ASSERT_TRUE(xrv_sim::send_mbim_connect(mbim, 0, record));
  ASSERT_TRUE(event("2/5/58"));
  EXPECT_FALSE(xrv_test::diag_contains("13579"));
  EXPECT_FALSE(xrv_test::diag_contains("hostsecret"));
  mbim.stop();

  // ---- every step is tried ----
  // No MBIM service listens: the status synchronisation fails, the SMS
  // registration after it is still made.
  rec().reset();
  EXPECT_EQ(xrv_ulvex_devmgr_event_indication_register(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("xrv_pal_mbim_status_sync_cmd_send failed"));
  EXPECT_EQ(rec().with("sms register"), Strings{"sms register"});
  // With every service there and SMS missing, the result is still a failure.
  rec().sms_register_rc = -1;
  xrv_sim::MbimService again;
  ASSERT_TRUE(again.start());
  EXPECT_EQ(xrv_ulvex_devmgr_event_indication_register(), -1);
  EXPECT_TRUE(eventually([&] { return again.sync_count() == 1; }));
  again.stop();
}

// A registration of the modem's indications that the modem refused at start
// is due again on the retry timer, whose expiry reaches the state machine's
// queue; taken there, it makes the registration, and the SIM pulled out later
// is heard of.
TEST_F(DevmgrIndicationsTest, RegistrationRefusedByTheModemIsMadeAgainOnTheRetryTimer) {
  ASSERT_EQ(xrv_ulvex_devmgr_init_timer(), 0);
  xrv_ulvex_devmgr_set_retry_first_ms(20);
  modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, refused());
  EXPECT_EQ(xrv_ulvex_devmgr_event_indication_register(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("mbbusim_plug_status_indication_register failed"));
  modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, xrv_sim::Fault());
  devmgr_event_msg retry{};
  ASSERT_TRUE(business_msg("2/65535/0", &retry));
  xrv_ulvex_devmgr_business_state_machine(&retry);
  EXPECT_TRUE(xrv_test::diag_contains("the indication registration: taken again"));

  modem_->unplug_sim(0);
  EXPECT_TRUE(event("2/7/79"));
}

}  // namespace
