// The switches of a user on an own eSIM profile through the eSIM service itself:
// its logical-channel lock, its profile tables read from the card and its
// enable and disable requests through the LPA to the simulated eUICC, which the
// modem's second slot follows.
#include <gtest/gtest.h>

#include <string>

#include "devmgr_wm_fixture.h"
#include "esimsrv_internal.h"
#include "esimsrv_host.h"
#include "esimsrv_nvram.h"
#include "korlpa.h"
#include "xrv_qmi_uim.h"

namespace {

namespace t = devmgr_test;

constexpr const char kUserProfile[] = "89049032000000000999";
constexpr const char kProvProfile[] = "89049032000000000101";

// The user's operational profile enabled, a provisioning profile beside it.
std::string card_scenario() {
  return "[slot0]\nactive = 0\n[slot1]\nactive = 1\n"
         "[euicc]\nprofiles = 2\n"
         "1.iccid = 89049032000000000999\n1.class = 2\n1.state = enabled\n1.name = user\n"
         "2.iccid = 89049032000000000101\n2.class = 1\n2.state = disabled\n2.name = prov\n"
         "[registration]\nper_card = 1\ndelay_ms = 20\n"
         "[profiles]\ncount = 1\n1.apn = user.apn\n1.pdp_type = 0\nattach = 1\n"
         "[pdc]\nstart_delay_ms = 5\nrefresh_delay_ms = 5\n";
}

// The user on the physical SIM, the eUICC holding only the provisioning profile.
std::string sim_user_card_scenario() {
  return "[slot0]\nactive = 1\niccid = 89860012345678901234\n[slot1]\nactive = 0\n"
         "[euicc]\nprofiles = 1\n"
         "1.iccid = 89049032000000000101\n1.class = 1\n1.state = disabled\n1.name = prov\n"
         "[registration]\nper_card = 1\ndelay_ms = 20\n"
         "[profiles]\ncount = 1\n1.apn = user.apn\n1.pdp_type = 0\nattach = 1\n"
         "[pdc]\nstart_delay_ms = 5\nrefresh_delay_ms = 5\n";
}

xrv_sim::Modem* g_modem = nullptr;

// The provisioning profile's look-up, after which the modem cannot tell the
// active slot's ICCID once (its next slot status request fails).
int32_t provisioning_then_unreadable_iccid(char* iccid) {
  const int32_t rc = devmgr_neighbours_builtin()->get_provisioning_profile(iccid);
  xrv_sim::Fault f;
  f.kind = xrv_sim::Fault::kResult;
  f.result = QMI_RESULT_FAILURE_V01;
  f.error = QMI_ERR_INTERNAL_V01;
  f.count = 1;
  g_modem->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, f);
  return rc;
}

class EsimPathTest : public t::DevmgrWmTest {
 protected:
  void SetUp() override {
    DevmgrWmTest::SetUp();
    xrv_ulvex_esimsrv_host_shutdown();
    xrv_lpa_host_reset();
    // The channel notices the eSIM service sends to the host.
    at_->add_handler("AT+QXRVLA2D=6,", [](const std::string&) { return std::string("\r\nOK\r\n"); });
    // The eSIM rows of the device manager's table are the service's own.
    table_ = *t::recording_neighbours();
    const devmgr_neighbours* real = devmgr_neighbours_builtin();
    table_.channel_acquire = real->channel_acquire;
    table_.channel_release = real->channel_release;
    table_.channel_owner = real->channel_owner;
    table_.provisioning_iccid = real->provisioning_iccid;
    table_.get_provisioning_profile = real->get_provisioning_profile;
    table_.get_test_profile = real->get_test_profile;
    table_.check_profile_iccid = real->check_profile_iccid;
    table_.enable_profile = real->enable_profile;
    table_.disable_profile = real->disable_profile;
    xrv_ulvex_devmgr_set_neighbours(&table_);
  }
  void TearDown() override {
    xrv_ulvex_esimsrv_host_shutdown();
    xrv_lpa_host_reset();
    DevmgrWmTest::TearDown();
  }
  // The module with the card, and the eSIM service ready with its tables read
  // from the card.
  void start(const std::string& scenario = card_scenario(), const char* enabled_profile = kUserProfile) {
    module(scenario, enabled_profile);
    ASSERT_NE(lpaInitialize("./"), 0);
    ASSERT_EQ(xrv_ulvex_esimsrv_nvram_init(), 0);
    xrv_ulvex_esimsrv_state_set(ESIMSRV_STATE_READY);
    ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
    char iccid[21] = {0};
    ASSERT_EQ(xrv_ulvex_esimsrv_external_get_provisioning_profile(iccid), 0);
    ASSERT_STREQ(iccid, kProvProfile);
    host_up();
    state(MBBIOT_POLLING_MODE, DEVMGR_MBB_WORKING_MODE);
  }
  std::string enabled() { return modem_->euicc().enabled_iccid(); }
  std::string slot_iccid() { return modem_->state().slots[1].iccid; }

  devmgr_neighbours table_;
};

TEST_F(EsimPathTest, ToIotAndBackThroughTheCard) {
  start();
  ASSERT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1), 0);
  EXPECT_EQ(enabled(), kProvProfile);
  EXPECT_EQ(slot_iccid(), kProvProfile);
  EXPECT_EQ(attach_apn(modem_->state()), "iot.attach");
  EXPECT_STREQ(ctx()->user_sim_info.sim_iccid, kUserProfile);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), DEVMGR_CHANNEL_FREE);
  EXPECT_EQ(filter_->mode(), 1);

  ASSERT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 3, 1), 0);
  EXPECT_EQ(enabled(), kUserProfile);
  EXPECT_EQ(slot_iccid(), kUserProfile);
  EXPECT_EQ(attach_apn(modem_->state()), "user.apn");
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), DEVMGR_CHANNEL_FREE);
  EXPECT_EQ(filter_->mode(), 0);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// The card refuses the provisioning profile twice: the switch reports it, the
// user's profile stays enabled, and the next attempt goes through.
TEST_F(EsimPathTest, CardRefusingTheEnableLeavesTheUsersProfile) {
  start();
  xrv_sim::LpaFault f;
  f.code = 0x8001;
  f.count = 2;
  modem_->euicc().set_lpa_fault("enable", f);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1), -1);
  EXPECT_EQ(enabled(), kUserProfile);
  EXPECT_EQ(attach_apn(modem_->state()), "user.apn");
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), DEVMGR_CHANNEL_FREE);
  EXPECT_EQ(errors(), std::vector<std::string>{"recovery 2204"});
  EXPECT_EQ(xrv_ulvex_devmgr_get_iot_switch_flag(), 0);

  ASSERT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1), 0);
  EXPECT_EQ(enabled(), kProvProfile);
}

// The eSIM service holding the channel: the switch to IoT is refused and
// retried by the timer; the return waits once for it.
TEST_F(EsimPathTest, ChannelHeldByTheEsimService) {
  start();
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM), 0);
  EXPECT_NE(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1), 0);
  EXPECT_EQ(enabled(), kUserProfile);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_ESIM);
  ASSERT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1), 0);
  EXPECT_EQ(enabled(), kProvProfile);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), DEVMGR_CHANNEL_FREE);
}

// A return to MBB that cannot read which profile the eUICC has enabled can
// neither skip the disable of the provisioning profile nor know it done: the
// return fails (2203) and is undone, the module stays wholly in IoT on the
// provisioning profile, and the next return disables it.
TEST_F(EsimPathTest, ReturnThatCannotReadTheEnabledProfileFailsAndStaysInIot) {
  start(sim_user_card_scenario(), "");
  ASSERT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1), 0);
  ASSERT_EQ(enabled(), kProvProfile);
  ASSERT_EQ(seen().slot, 1);
  g_modem = modem_.get();
  table_.get_provisioning_profile = provisioning_then_unreadable_iccid;
  EXPECT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 3, 1), -1);
  EXPECT_TRUE(xrv_test::diag_contains("iot2mbbsim_switch enabled profile iccid read failed"));
  EXPECT_EQ(errors(), std::vector<std::string>{"recovery 2203"});
  EXPECT_EQ(enabled(), kProvProfile);
  EXPECT_EQ(seen().slot, 1);
  EXPECT_EQ(filter_->mode(), 1);
  EXPECT_EQ(xrv_ulvex_devmgr_get_iot_switch_flag(), 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), DEVMGR_CHANNEL_FREE);

  table_.get_provisioning_profile = devmgr_neighbours_builtin()->get_provisioning_profile;
  ASSERT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 3, 1), 0);
  EXPECT_EQ(enabled(), "");
  EXPECT_EQ(seen().slot, 0);
  EXPECT_EQ(filter_->mode(), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_get_iot_switch_flag(), 0);
}

}  // namespace
