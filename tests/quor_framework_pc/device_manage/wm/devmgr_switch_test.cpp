// The working-mode switch through the simulated module: both directions for a
// user on the physical SIM and on an own eSIM profile, the record of the
// user's MBB state, eSIM profile control, the logical channel, and a failure
// at each step of each variant (undone, so that the module is wholly on one
// side), with the next attempt succeeding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr_wm_fixture.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_uim.h"
#include "xrv_qmi_wds.h"

namespace {

using devmgr_test::DevmgrWmTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using devmgr_test::Seen;
using Strings = std::vector<std::string>;
namespace t = devmgr_test;

class SwitchTest : public DevmgrWmTest {
 protected:
  int32_t to_iot() { return xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1); }
  int32_t to_mbb(uint32_t full = 1) { return xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 3, full); }
  // A user on the physical SIM with the host up, in MBBIOT_CONNECTING_MODE.
  void sim_user_above_os() {
    sim_user();
    host_up();
    state(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE);
  }
  // The same, afresh inside one test: a new modem, the stand-ins, NV and the
  // filter as at the start.
  void fresh_module() {
    rec().reset();
    rec().locked([] { return rec().lock_model = true; });
    filter_->reset();
    xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(0);
    xrv_ulvex_devmgr_set_iot_switch_flag(0);
    context_defaults();
    sim_user_above_os();
  }
};

TEST_F(SwitchTest, PhysicalSimUserGoesToIotAndBack) {
  sim_user_above_os();
  ASSERT_EQ(to_iot(), 0);
  Seen s = seen();
  expect_iot_side(s);
  EXPECT_EQ(s.filter, 1);
  EXPECT_EQ(s.nv_flag, 1);
  EXPECT_EQ(s.switch_flag, 1);
  // The record of the user's MBB state.
  EXPECT_EQ(ctx()->user_sim_info.sim_slot, 0u);
  EXPECT_EQ(ctx()->user_sim_info.sim_state, 7);
  EXPECT_EQ(ctx()->user_sim_info.profile_state, 2);
  EXPECT_STREQ(ctx()->user_sim_info.sim_iccid, "");
  EXPECT_STREQ(ctx()->mbb_attach_apn.apn_name, "user.apn");
  EXPECT_EQ(ctx()->last_reg_state, 1u);
  EXPECT_EQ(rec().with("acquire"), (Strings{"acquire 2"}));
  EXPECT_EQ(rec().with("release"), (Strings{"release 2"}));
  ASSERT_TRUE(eventually([] { return t::DevmgrWmTest::read_registered(); }));

  ASSERT_EQ(to_mbb(), 0);
  s = seen();
  expect_user_sim_side(s);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(s.switch_flag, 0);
  // The SIM asked its PIN again after the slot switch back, and got it.
  EXPECT_TRUE(modem_->state().slots[0].pin_verified);
  EXPECT_TRUE(rec().with("recovery").empty());
  // The return disabled the provisioning profile and registered again.
  EXPECT_EQ(rec().with("disable"), (Strings{std::string("disable ") + t::kProv}));
  EXPECT_TRUE(xrv_test::diag_contains("iot2mbbsim_switch mbb sim attach request"));
}

TEST_F(SwitchTest, EsimUserGoesToIotAndBackToItsOwnProfile) {
  esim_user();
  host_up();
  state(MBBIOT_POLLING_MODE, DEVMGR_MBB_WORKING_MODE);
  ASSERT_EQ(to_iot(), 0);
  Seen s = seen();
  EXPECT_EQ(s.slot, 1);
  EXPECT_EQ(s.profile, t::kProv);
  EXPECT_EQ(s.attach, "iot.attach");
  EXPECT_EQ(ctx()->user_sim_info.sim_slot, 1u);
  EXPECT_STREQ(ctx()->user_sim_info.sim_iccid, t::kUserEsim);
  EXPECT_EQ(ctx()->user_sim_info.profile_state, 1);

  ASSERT_EQ(to_mbb(), 0);
  s = seen();
  EXPECT_EQ(s.slot, 1);
  EXPECT_EQ(s.profile, t::kUserEsim);
  EXPECT_EQ(s.attach, "user.apn");
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(s.switch_flag, 0);
  // The IoT attach APN was taken out before the user's profile came back.
  Strings order = rec().with("enable");
  EXPECT_EQ(order, (Strings{std::string("enable ") + t::kProv, std::string("enable ") + t::kUserEsim}));
  EXPECT_TRUE(xrv_test::diag_contains("iot2mbbesim_switch delete iot attach apn"));
}

// Every line of the switch, its profile control and its record of the user's
// MBB state carries the error code 0 in its head: both users' round trips, an
// invalid mode and an invalid profile action, each of their parts seen once.
TEST_F(SwitchTest, SwitchLinesCarryTheErrorCodeZeroHead) {
  sim_user_above_os();
  ASSERT_EQ(to_iot(), 0);
  ASSERT_TRUE(eventually([] { return t::DevmgrWmTest::read_registered(); }));
  ASSERT_EQ(to_mbb(), 0);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 4, 1), -1);
  EXPECT_EQ(xrv_ulvex_devmgr_manage_profile(2, t::kProv), -1);
  fresh_module();
  esim_user();
  state(MBBIOT_POLLING_MODE, DEVMGR_MBB_WORKING_MODE);
  ASSERT_EQ(to_iot(), 0);
  ASSERT_EQ(to_mbb(), 0);
  const char* const texts[] = {
      "mode_switch mode=1 \n",
      "current: last_reg_state=1,last_sim_slot=0,last_sim_state=7,last_radio_state=1 \n",
      "last_mbb_esim_profile_state=2,, last_sim_iccid=\"\" \n",
      "apn=user.apn, auth_type=0 \n",
      "action: 1(0:disable, 1:enable), current iccid is: \"",
      "mode_switch mbb2iot switch success \n",
      "mode_switch mode=3 \n",
      "iot2mbbsim_switch pre esim ready,then detach \n",
      "action: 0(0:disable, 1:enable), current iccid is: \"",
      "iot2mbbsim_switch SIM_SLOT_1 status=",
      "iot2mbbsim_switch unlock mbb sim pin \n",
      "get cur register state: ",
      "iot2mbbsim_switch mbb sim attach request \n",
      "mode_switch iot2mbb switch success \n",
      "mode_switch invalid switch mode \n",
      "action: 2(0:disable, 1:enable), current iccid is: \"",
      "profile action error, 2 \n",
      "iot2mbbesim_switch delete iot attach apn \n",
      "iot2mbbesim_switch enable mbb sim2 esim \n",
      "iot2mbbesim_switch SIM_SLOT_2 status=7 \n",
      "iot2mbbesim_switch mbb esim attach request \n",
  };
  const Strings lines = xrv_test::diag_lines();
  for (const char* text : texts) {
    size_t found = 0;
    for (const std::string& l : lines) {
      if (l.find(text) == std::string::npos) continue;
      ++found;
      EXPECT_EQ(0u, l.find("[  DEVMGR] Error Code: 0, [")) << l;
    }
    EXPECT_GT(found, 0u) << "no line \"" << text << "\"";
  }
}

TEST_F(SwitchTest, TestProfileClassSetsNoAttachApn) {
  sim_user_above_os();
  devmgr_set(ctx()->iot_profile_id, 0);
  ASSERT_EQ(to_iot(), 0);
  Seen s = seen();
  EXPECT_EQ(s.profile, t::kTest);
  EXPECT_EQ(s.attach, "user.apn");  // the class-0 profile keeps the modem's attach APN
  ASSERT_EQ(to_mbb(), 0);
  EXPECT_EQ(rec().with("disable"), (Strings{std::string("disable ") + t::kTest}));
  expect_user_sim_side(seen());
}

TEST_F(SwitchTest, BelowOsTheFilterIsNotAskedAndNothingIsRecorded) {
  sim_user();
  below_os();
  state(IOT_CONNECTING_MODE, DEVMGR_NONE_WORKING_MODE);
  devmgr_set(ctx()->user_sim_info.sim_state, 3);
  ASSERT_EQ(to_iot(), 0);
  EXPECT_TRUE(filter_->requests().empty());
  EXPECT_TRUE(xrv_test::diag_contains("below os not need record mbb user info"));
  EXPECT_EQ(ctx()->user_sim_info.sim_state, 3);  // not recorded
  // No lock in IOT_CONNECTING_MODE: the release after the switch fails harmlessly.
  EXPECT_TRUE(rec().with("acquire").empty());
  EXPECT_TRUE(xrv_test::diag_contains("release  logical channel mutex error"));
  expect_iot_side(seen());
}

TEST_F(SwitchTest, InvalidModesTouchNeitherLockNorFlag) {
  sim_user();
  for (uint32_t mode : {0u, 4u, 100u}) {
    EXPECT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), mode, 1), -1);
  }
  EXPECT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(nullptr, 1, 1), -1);
  EXPECT_TRUE(rec().with("acquire").empty());
  EXPECT_EQ(xrv_ulvex_devmgr_get_iot_switch_flag(), 0);
  devmgr_set(ctx()->user_sim_info.sim_slot, 2);
  EXPECT_EQ(to_mbb(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("mode_switch invalid last sim slot"));
  EXPECT_TRUE(rec().with("acquire").empty());
}

// ---- half-way failures ----

// One failing step of the switch to IoT, for a physical SIM user above OS.
struct InFault {
  const char* name;
  std::function<void()> arm;
  std::vector<std::string> errors;  // reported to recovery
};

TEST_F(SwitchTest, AFailedSwitchToIotIsUndoneAndTheNextAttemptSucceeds) {
  const InFault faults[] = {
      {"fault injection", [this] { devmgr_set(ctx()->test_flags[DEVMGR_TEST_SIM_SWITCH_FAIL], 1); }, {"recovery 2202"}},
      {"filter time-out", [this] { filter_->set_next(t::FilterModel::Confirm::kSilent, 1); }, {"recovery 2202"}},
      {"filter busy", [this] { filter_->set_next(t::FilterModel::Confirm::kBusy, 1); }, {}},
      {"slot refused",
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01, f);
       },
       {"recovery 2202"}},
      {"slot switch taken but never confirmed",
       [this] { ASSERT_EQ(modem_->command("slotswitch stuck"), "OK"); },
       {"recovery 2202"}},
      {"no provisioning profile", [] { rec().locked([] { return rec().prov_rc = 2307; }); }, {}},
      {"enable refused twice", [] { rec().locked([] { return rec().enable_failures = 2; }); }, {"recovery 2204"}},
      {"radio refused",
       [this] {
         modem_->set_operating_mode(DMS_OP_MODE_LOW_POWER_V01);
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, f);
       },
       {}},
      {"attach APN refused",
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, f);
       },
       {}},
  };
  for (const InFault& f : faults) {
    SCOPED_TRACE(f.name);
    fresh_module();
    f.arm();
    EXPECT_EQ(to_iot(), -1);
    Seen s = seen();
    // Wholly on the user's side: the lock free, the flag as before, NV not IoT.
    EXPECT_EQ(s.slot, 0);
    EXPECT_EQ(s.profile, "");
    EXPECT_TRUE(s.radio);
    EXPECT_EQ(s.attach, "user.apn");
    EXPECT_NE(s.filter, 1);
    EXPECT_EQ(s.owner, 255);
    EXPECT_EQ(s.switch_flag, 0);
    EXPECT_NE(s.nv_flag, 1);
    EXPECT_EQ(t::DevmgrWmTest::errors(), f.errors);
    // The modem asks the SIM's PIN again only if the slot moved; the SIM is usable.
    EXPECT_EQ(xrv_pal_get_sim_status(0), XRV_PAL_SIM_STATUS_READY);
    devmgr_set(ctx()->test_flags[DEVMGR_TEST_SIM_SWITCH_FAIL], 0);
    modem_->clear_faults();
    ASSERT_EQ(modem_->command("slotswitch normal"), "OK");
    rec().locked([] { return rec().prov_rc = 0; });
    // The next attempt succeeds.
    ASSERT_EQ(to_iot(), 0);
    expect_iot_side(seen());
  }
}

TEST_F(SwitchTest, AFailedReturnIsUndoneTheIotPeriodGoesOnAndTheNextReturnSucceeds) {
  struct OutFault {
    const char* name;
    std::function<void()> arm;
    std::vector<std::string> errors;
    bool pin_cleared;
  };
  const OutFault faults[] = {
      {"fault injection",
       [this] { devmgr_set(ctx()->test_flags[DEVMGR_TEST_SIM_SWITCH_FAIL], 1); },
       {"recovery 2202"},
       false},
      {"disable refused twice",
       [] { rec().locked([] { return rec().disable_failures = 2; }); },
       {"recovery 2205"},
       false},
      {"slot refused twice",
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 2;
         modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01, f);
       },
       {"recovery 2202"},
       false},
      {"slot switch taken but never confirmed",
       [this] { ASSERT_EQ(modem_->command("slotswitch stuck"), "OK"); },
       {"recovery 2202"},
       false},
      {"PIN refused",
       [this] {
         DevmgrContextGuard g(devmgr_context_lock());
         std::snprintf(ctx()->user_sim_info.sim_password, 17, "9999");
       },
       {},
       true},
      {"radio refused",
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, f);
         devmgr_set(ctx()->user_sim_info.radio_state, 0);
       },
       {"recovery 2208"},
       false},
      {"attach APN refused",
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, f);
       },
       {},
       false},
      {"filter time-out", [this] { filter_->set_next(t::FilterModel::Confirm::kSilent, 1); }, {"recovery 2202"}, false},
  };
  for (const OutFault& f : faults) {
    SCOPED_TRACE(f.name);
    fresh_module();
    ASSERT_EQ(to_iot(), 0);
    devmgr_set(ctx()->user_sim_info.radio_state, 1);
    rec().locked([] {
      rec().calls.clear();
      return 0;
    });
    f.arm();
    EXPECT_EQ(to_mbb(), -1);
    Seen s = seen();
    // Wholly in IoT again, record and flag kept.
    EXPECT_EQ(s.slot, 1);
    EXPECT_EQ(s.profile, t::kProv);
    EXPECT_TRUE(s.radio);
    EXPECT_EQ(s.attach, "iot.attach");
    EXPECT_EQ(s.filter, 1);
    EXPECT_EQ(s.owner, 255);
    EXPECT_EQ(s.switch_flag, 1);
    EXPECT_EQ(ctx()->user_sim_info.sim_slot, 0u);
    EXPECT_EQ(t::DevmgrWmTest::errors(), f.errors);
    EXPECT_EQ(ctx()->user_sim_info.sim_password[0] == '\0', f.pin_cleared);
    devmgr_set(ctx()->test_flags[DEVMGR_TEST_SIM_SWITCH_FAIL], 0);
    devmgr_set(ctx()->user_sim_info.radio_state, 1);
    modem_->clear_faults();
    ASSERT_EQ(modem_->command("slotswitch normal"), "OK");
    uint32_t retries = modem_->state().slots[0].pin_retries;
    ASSERT_EQ(to_mbb(), 0);
    s = seen();
    EXPECT_EQ(s.slot, 0);
    EXPECT_EQ(s.profile, "");
    EXPECT_EQ(s.attach, "user.apn");
    EXPECT_EQ(s.filter, 0);
    EXPECT_EQ(s.switch_flag, 0);
    // A refused PIN is never tried again: the SIM is left for the host to unlock.
    EXPECT_EQ(modem_->state().slots[0].pin_retries, retries);
    EXPECT_EQ(xrv_pal_get_sim_status(0), f.pin_cleared ? XRV_PAL_SIM_STATUS_PIN1_REQUIRED : XRV_PAL_SIM_STATUS_READY);
  }
}

// The return of a user on the physical SIM whose own eSIM profile was enabled
// on the eUICC: the modem takes the slot switch back to the SIM but never
// carries it out. The call gives 0 after its wait, yet the module is still on
// the eUICC with the user's eSIM profile: the return has failed (2202, without
// a second wait for the modem), is undone into IoT, and the record keeps the
// user on the physical SIM for the return that follows.
TEST_F(SwitchTest, AReturnWhoseSlotSwitchIsNeverConfirmedFailsAndStaysInIot) {
  module(t::sim_user_scenario(), t::kUserEsim);
  host_up();
  state(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE);
  ASSERT_EQ(to_iot(), 0);
  ASSERT_EQ(ctx()->user_sim_info.profile_state, 1);
  ASSERT_STREQ(ctx()->user_sim_info.sim_iccid, t::kUserEsim);
  ASSERT_EQ(modem_->command("slotswitch stuck"), "OK");
  EXPECT_EQ(to_mbb(), -1);
  Seen s = seen();
  EXPECT_EQ(s.slot, 1);
  EXPECT_EQ(s.profile, t::kProv);
  EXPECT_EQ(s.attach, "iot.attach");
  EXPECT_EQ(s.filter, 1);
  EXPECT_EQ(s.switch_flag, 1);
  EXPECT_EQ(s.owner, 255);
  EXPECT_EQ(t::DevmgrWmTest::errors(), (Strings{"recovery 2202"}));
  size_t unconfirmed = 0;
  for (const auto& l : xrv_test::diag_lines())
    unconfirmed += l.find("switch_sim_slot to 0 not confirmed") != std::string::npos;
  EXPECT_EQ(unconfirmed, 1u);
  EXPECT_FALSE(xrv_test::diag_contains("iot2mbbsim_switch switch_sim_slot sim1 failed, sleep 1s"));
  EXPECT_FALSE(xrv_test::diag_contains("mode_switch iot2mbb switch success"));
  EXPECT_EQ(ctx()->user_sim_info.sim_slot, 0u);
  // The modem switches again: the return goes through, back on the SIM.
  ASSERT_EQ(modem_->command("slotswitch normal"), "OK");
  ASSERT_EQ(to_mbb(), 0);
  s = seen();
  EXPECT_EQ(s.slot, 0);
  EXPECT_EQ(s.profile, t::kUserEsim);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(s.switch_flag, 0);
}

// The return's slot switch is asked again only after a refused request. One the
// modem took and never carried out has had its whole wait for the modem: a
// second wait would outlast the mode-switch guard, so the return fails at once
// (2202) and is undone.
TEST_F(SwitchTest, OnlyARefusedSlotSwitchOfTheReturnIsAskedAgain) {
  struct Row {
    const char* name;
    bool refused_first;
    bool stuck;
    uint32_t requests;  // slot switch requests the modem received
    int32_t result;
  };
  const Row rows[] = {
      {"refused once", true, false, 2, DEVMGR_SWITCH_DONE},
      {"refused, then taken and never carried out", true, true, 2, DEVMGR_SWITCH_FAILED},
      {"taken and never carried out", false, true, 1, DEVMGR_SWITCH_FAILED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fresh_module();
    ASSERT_EQ(to_iot(), 0);
    rec().locked([] {
      rec().calls.clear();
      return 0;
    });
    const uint32_t before = modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01);
    if (r.refused_first) {
      xrv_sim::Fault f = refused();
      f.count = 1;
      modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01, f);
    }
    if (r.stuck) {
      ASSERT_EQ(modem_->command("slotswitch stuck"), "OK");
    }
    EXPECT_EQ(to_mbb(), r.result);
    EXPECT_EQ(modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01) - before, r.requests);
    Seen s = seen();
    if (r.result == DEVMGR_SWITCH_DONE) {
      expect_user_sim_side(s);
      EXPECT_TRUE(t::DevmgrWmTest::errors().empty());
    } else {
      expect_iot_side(s);
      EXPECT_EQ(s.filter, 1);
      EXPECT_EQ(t::DevmgrWmTest::errors(), (Strings{"recovery 2202"}));
    }
    modem_->clear_faults();
    ASSERT_EQ(modem_->command("slotswitch normal"), "OK");
  }
}

// The user's SIM not registering after the return is no failure: the wait for
// it ends after its polls and the module is wholly back on the user's side.
TEST_F(SwitchTest, ReturnWithoutRegistrationEndsItsWaitOnTheUsersSide) {
  sim_user_above_os();
  ASSERT_EQ(to_iot(), 0);
  devmgr_set(ctx()->last_reg_state, 1u);
  modem_->set_card_registration_state(t::kUserSim, 2);  // searching, never registered
  xrv_ulvex_devmgr_set_wait_register_time(3);
  ASSERT_EQ(to_mbb(), 0);
  Seen s = seen();
  expect_user_sim_side(s);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(s.switch_flag, 0);
  EXPECT_TRUE(rec().with("recovery").empty());
  size_t polls = 0;
  for (const auto& l : xrv_test::diag_lines()) polls += l.find("get cur register state: ") != std::string::npos;
  EXPECT_EQ(polls, 3u);
}

// The same for a user on an own eSIM profile: the user's profile is enabled
// again after a failed switch to IoT, the IoT profile after a failed return.
TEST_F(SwitchTest, EsimVariantsUndoTheirHalfWayFailures) {
  struct Fault {
    const char* name;
    bool to_iot;  // the failing direction
    std::function<void()> arm;
    Strings errors;
  };
  const Fault faults[] = {
      {"to IoT: filter busy", true, [this] { filter_->set_next(t::FilterModel::Confirm::kBusy, 1); }, {}},
      {"to IoT: no provisioning profile", true, [] { rec().locked([] { return rec().prov_rc = 2307; }); }, {}},
      {"to IoT: enable refused twice",
       true,
       [] { rec().locked([] { return rec().enable_failures = 2; }); },
       {"recovery 2204"}},
      {"to IoT: radio refused",
       true,
       [this] {
         modem_->set_operating_mode(DMS_OP_MODE_LOW_POWER_V01);
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, f);
       },
       {}},
      {"to IoT: attach APN refused",
       true,
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, f);
       },
       {}},
      {"back: clearing the IoT APN refused",
       false,
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, f);
       },
       {}},
      {"back: user profile refused twice",
       false,
       [] { rec().locked([] { return rec().enable_failures = 2; }); },
       {"recovery 2204"}},
      {"back: radio refused",
       false,
       [this] {
         xrv_sim::Fault f = refused();
         f.count = 1;
         modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, f);
         devmgr_set(ctx()->user_sim_info.radio_state, 0);
       },
       {"recovery 2208"}},
      {"back: filter silent",
       false,
       [this] { filter_->set_next(t::FilterModel::Confirm::kSilent, 1); },
       {"recovery 2202"}},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    rec().reset();
    rec().locked([] { return rec().lock_model = true; });
    filter_->reset();
    xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(0);
    xrv_ulvex_devmgr_set_iot_switch_flag(0);
    context_defaults();
    esim_user();
    host_up();
    state(MBBIOT_POLLING_MODE, DEVMGR_MBB_WORKING_MODE);
    if (!f.to_iot) {
      ASSERT_EQ(to_iot(), 0);
      rec().locked([] {
        rec().calls.clear();
        return 0;
      });
    }
    f.arm();
    EXPECT_EQ(f.to_iot ? to_iot() : to_mbb(), -1);
    Seen s = seen();
    EXPECT_EQ(s.slot, 1);
    EXPECT_EQ(s.profile, f.to_iot ? t::kUserEsim : t::kProv);
    EXPECT_TRUE(s.radio);
    EXPECT_EQ(s.attach, f.to_iot ? "user.apn" : "iot.attach");
    EXPECT_EQ(s.filter, f.to_iot ? (f.name == std::string("to IoT: filter busy") ? -1 : 0) : 1);
    EXPECT_EQ(s.owner, 255);
    EXPECT_EQ(s.switch_flag, f.to_iot ? 0 : 1);
    EXPECT_EQ(t::DevmgrWmTest::errors(), f.errors);
    modem_->clear_faults();
    devmgr_set(ctx()->user_sim_info.radio_state, 1);
    rec().locked([] { return rec().prov_rc = 0; });
    // The next attempt in the same direction succeeds.
    ASSERT_EQ(f.to_iot ? to_iot() : to_mbb(), 0);
    s = seen();
    EXPECT_EQ(s.profile, f.to_iot ? t::kProv : t::kUserEsim);
    EXPECT_EQ(s.attach, f.to_iot ? "iot.attach" : "user.apn");
  }
}

// ---- the record of the user's MBB state ----

TEST_F(SwitchTest, RecordSkipsBelowOsClosedMbimIotProfilesAndSecondAttempts) {
  sim_user();
  devmgr_set(ctx()->user_sim_info.sim_state, 5);
  xrv_ulvex_devmgr_set_os_type(1);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(nullptr), 0);
  xrv_ulvex_devmgr_set_os_type(0);
  xrv_ulvex_devmgr_set_mbim_open_status(0);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(ctx()), 0);
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  xrv_ulvex_devmgr_set_iot_switch_flag(1);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(ctx()), 0);
  EXPECT_EQ(ctx()->user_sim_info.sim_state, 5);
  xrv_ulvex_devmgr_set_iot_switch_flag(0);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(ctx()), 0);
  EXPECT_EQ(ctx()->user_sim_info.sim_state, 7);
  // A radio state the modem cannot give fails the record.
  modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_OPERATING_MODE_REQ_V01, refused());
  EXPECT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(ctx()), -1);
  modem_->clear_faults();
  // The attach APN query fails last: what came before is in the context.
  modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01, refused());
  devmgr_set(ctx()->user_sim_info.sim_state, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(ctx()), -1);
  EXPECT_EQ(ctx()->user_sim_info.sim_state, 7);
}

TEST_F(SwitchTest, RecordOnTheEsimKeepsTheUsersProfileAndStoresThePinItKnows) {
  esim_user();
  host_up();
  ASSERT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(ctx()), 0);
  EXPECT_EQ(ctx()->user_sim_info.profile_state, 1);
  devmgr_nv_modem nv{};
  ASSERT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&nv), sizeof nv), 0);
  EXPECT_EQ(nv.user_sim_info.sim_slot, 1);
  EXPECT_EQ(std::string(nv.user_sim_info.sim_iccid, 20), t::kUserEsim);
  EXPECT_EQ(std::string(nv.user_sim_info.sim_password), t::kPin);
  // A copy (the client's backup) is filled, the live context is not.
  devmgr_context copy = *ctx();
  std::memset(copy.user_sim_info.sim_iccid, 0, sizeof copy.user_sim_info.sim_iccid);
  rec().locked([] { return rec().enabled = ""; });
  modem_->set_euicc_profile("");
  ASSERT_TRUE(eventually([] { return xrv_pal_get_sim_status(1) == XRV_PAL_SIM_STATUS_NO_PROFILE; }));
  ASSERT_EQ(xrv_ulvex_devmgr_mbb2iot_record_device_status(&copy), 0);
  EXPECT_EQ(copy.user_sim_info.profile_state, 0);
  EXPECT_EQ(ctx()->user_sim_info.profile_state, 1);
  EXPECT_FALSE(xrv_test::diag_contains(t::kPin));
}

// ---- profile control ----

TEST_F(SwitchTest, ProfileControlRetriesOnceAndReports) {
  sim_user();
  rec().locked([] { return rec().enable_failures = 1; });
  EXPECT_EQ(xrv_ulvex_devmgr_manage_profile(1, t::kProv), 0);
  EXPECT_EQ(rec().with("enable").size(), 2u);
  EXPECT_TRUE(rec().with("recovery").empty());
  rec().locked([] { return rec().disable_failures = 2; });
  EXPECT_EQ(xrv_ulvex_devmgr_manage_profile(0, t::kProv), -1);
  EXPECT_EQ(rec().with("recovery"), (Strings{"recovery 2205"}));
  EXPECT_EQ(xrv_ulvex_devmgr_manage_profile(2, t::kProv), -1);
  EXPECT_TRUE(xrv_test::diag_contains("profile action error, 2"));
  EXPECT_EQ(rec().with("recovery").size(), 1u);
  // The fault switches decide in their order, whatever the action.
  const std::pair<uint32_t, const char*> switches[] = {{DEVMGR_TEST_PROFILE_GET_FAIL, "recovery 2203"},
                                                       {DEVMGR_TEST_PROFILE_ENABLE_FAIL, "recovery 2204"},
                                                       {DEVMGR_TEST_PROFILE_DISABLE_FAIL, "recovery 2205"}};
  for (const auto& sw : switches) {
    rec().locked([] {
      rec().calls.clear();
      return 0;
    });
    devmgr_set(ctx()->test_flags[sw.first], 1);
    EXPECT_EQ(xrv_ulvex_devmgr_manage_profile(0, t::kProv), -1);
    EXPECT_EQ(rec().with("recovery"), (Strings{sw.second}));
    EXPECT_TRUE(rec().with("disable").empty());
    devmgr_set(ctx()->test_flags[sw.first], 0);
  }
}

// ---- the first start's return ----

TEST_F(SwitchTest, FirstStartReturnStopsAfterTheSlotAndSkipsAnEmptyIccid) {
  sim_user();
  host_up();
  // Left in IoT by an earlier run: slot 2 on the provisioning profile.
  ASSERT_EQ(xrv_ulvex_devmgr_manage_profile(1, t::kProv), 0);
  ASSERT_EQ(xrv_pal_sim_slot_switch(1), 0);
  rec().locked([] { return rec().prov_rc = 2307; });
  devmgr_set(ctx()->user_sim_info.sim_slot, 0);
  devmgr_set(ctx()->user_sim_info.profile_state, 2);
  ASSERT_EQ(to_mbb(0), 0);
  EXPECT_EQ(seen().slot, 0);
  EXPECT_TRUE(rec().with("disable").empty());  // no ICCID known: nothing disabled
  EXPECT_TRUE(filter_->requests().empty());    // nothing after the slot
  EXPECT_FALSE(xrv_test::diag_contains("iot2mbbsim_switch SIM_SLOT_1 status"));
}

// A first start's return (a restart found the module in IoT) that fails at the
// slot never leaves the module half-way: it is brought wholly back to IoT,
// whatever this start or the earlier run had changed, and the IoT switch flag
// keeps the user's recorded state from being recorded afresh on the IoT side.
// Once the modem switches again, the first start's return goes through.
TEST_F(SwitchTest, AFirstStartReturnWhoseSlotSwitchFailsIsBroughtBackToIot) {
  struct Row {
    const char* name;
    const char* left_enabled;  // the profile an earlier run left enabled on the eUICC
    uint8_t profile_state;     // the user's recorded own eSIM profile (1) or none (2)
    const char* user_iccid;
  };
  const Row rows[] = {
      {"left in IoT: this start disables the IoT profile", t::kProv, 2, ""},
      {"left half-way back: the user's own eSIM profile enabled", t::kUserEsim, 1, t::kUserEsim},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    rec().reset();
    rec().locked([] { return rec().lock_model = true; });
    module(t::sim_user_scenario(), r.left_enabled);
    host_up();
    ASSERT_EQ(xrv_pal_sim_slot_switch(1), 0);
    devmgr_set(ctx()->user_sim_info.sim_slot, 0);
    devmgr_set(ctx()->user_sim_info.profile_state, r.profile_state);
    {
      DevmgrContextGuard g(devmgr_context_lock());
      std::snprintf(ctx()->user_sim_info.sim_iccid, sizeof ctx()->user_sim_info.sim_iccid, "%s", r.user_iccid);
    }
    xrv_ulvex_devmgr_set_iot_switch_flag(0);  // as after a restart
    ASSERT_EQ(modem_->command("slotswitch stuck"), "OK");
    EXPECT_EQ(to_mbb(0), DEVMGR_SWITCH_FAILED);
    Seen s = seen();
    expect_iot_side(s);
    EXPECT_EQ(s.switch_flag, 1);
    EXPECT_EQ(t::DevmgrWmTest::errors(), (Strings{"recovery 2202"}));
    EXPECT_EQ(ctx()->user_sim_info.sim_slot, 0u);
    EXPECT_STREQ(ctx()->user_sim_info.sim_iccid, r.user_iccid);
    // The modem switches again.
    ASSERT_EQ(modem_->command("slotswitch normal"), "OK");
    ASSERT_EQ(to_mbb(0), DEVMGR_SWITCH_DONE);
    s = seen();
    EXPECT_EQ(s.slot, 0);
    EXPECT_EQ(s.profile, r.profile_state == 1 ? r.user_iccid : "");
  }
}

// ---- the logical channel ----

TEST_F(SwitchTest, BusyChannelIsRetriedThirteenTimesThenGivenUp) {
  sim_user();
  host_up();
  state(MBBIOT_POLLING_MODE, DEVMGR_MBB_WORKING_MODE);
  xrv_ulvex_devmgr_set_pause_ms(DEVMGR_PAUSE_CHANNEL_RETRY, 0);  // its own 10 s
  rec().locked([] { return rec().owner = DEVMGR_CHANNEL_ESIM; });
  for (int i = 1; i <= 13; ++i) {
    EXPECT_EQ(to_iot(), DEVMGR_SWITCH_CHANNEL_BUSY) << i;
    EXPECT_EQ(devmgr_runtime().wm_timer_id.load(), DEVMGR_TIMER_POLLING_P);
    EXPECT_EQ(devmgr_runtime().wm_timer_ms.load(), 10000u);
  }
  xrv_ulvex_devmgr_delete_timer();
  EXPECT_EQ(to_iot(), DEVMGR_SWITCH_FAILED);
  EXPECT_EQ(devmgr_runtime().wm_timer_id.load(), 0u);  // nothing armed at the limit
  EXPECT_TRUE(xrv_test::diag_contains("check logical channel has retry 12 cycle(120s), exit"));
  EXPECT_TRUE(rec().with("get prov").empty());  // nothing was recorded or switched
  int32_t counters[3];
  devmgr_channel_counters(counters);
  EXPECT_EQ(counters[2], 0);
  // The channel free again: the next decision switches.
  rec().locked([] { return rec().owner = 255; });
  EXPECT_EQ(to_iot(), 0);
}

TEST_F(SwitchTest, ChannelCountersFollowTheDeviceMode) {
  sim_user();
  host_up();
  rec().locked([] { return rec().owner = DEVMGR_CHANNEL_HOST; });
  state(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE);
  EXPECT_EQ(to_iot(), DEVMGR_SWITCH_CHANNEL_BUSY);
  EXPECT_EQ(devmgr_runtime().wm_timer_id.load(), DEVMGR_TIMER_MBBIOT_CONNECTING_P);
  state(MBB_APM_MODE, DEVMGR_MBB_WORKING_MODE);
  EXPECT_EQ(to_iot(), DEVMGR_SWITCH_CHANNEL_BUSY);
  EXPECT_EQ(devmgr_runtime().wm_timer_id.load(), DEVMGR_TIMER_MBB_APM_P);
  int32_t counters[3];
  devmgr_channel_counters(counters);
  EXPECT_EQ(counters[0], 0);
  EXPECT_EQ(counters[1], 1);
  EXPECT_TRUE(xrv_test::diag_contains("device mode has switch, reset retry_num to 0"));
  // The device manager holding it already: the check passes.
  rec().locked([] { return rec().owner = DEVMGR_CHANNEL_DEVMGR; });
  EXPECT_EQ(xrv_ulvex_devmgr_check_logical_channel_mutex_mtoi(ctx()), 0);
}

TEST_F(SwitchTest, ReturnWaitsOnceForTheEsimServiceAndNeverForTheHost) {
  sim_user();
  host_up();
  state(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE);
  ASSERT_EQ(to_iot(), 0);
  xrv_ulvex_devmgr_set_pause_ms(DEVMGR_PAUSE_CHANNEL_WAIT, 2000);
  // The host's path holds it: refused without the wait.
  rec().locked([] { return rec().owner = DEVMGR_CHANNEL_HOST; });
  EXPECT_EQ(to_mbb(), -1);
  EXPECT_FALSE(xrv_test::diag_contains("mutex sorce is esimsrv"));
  EXPECT_EQ(rec().with("acquire 2").size(), 2u);  // one try: the switch to IoT's and this one
  // The eSIM service holds it and lets go during the wait.
  rec().locked([] { return rec().owner = DEVMGR_CHANNEL_ESIM; });
  // It lets go once the return has met it (the second refused try of this test).
  std::thread esim([] {
    eventually(
        [] {
          size_t n = 0;
          for (const auto& l : xrv_test::diag_lines())
            n += l.find("check logical channel mutex error") != std::string::npos;
          return n >= 2;
        },
        20000);
    rec().locked([] { return rec().owner = 255; });
  });
  EXPECT_EQ(to_mbb(), 0);
  esim.join();
  EXPECT_TRUE(xrv_test::diag_contains("[logical_mutex] mutex sorce is esimsrv, sleep 10s"));
  expect_user_sim_side(seen());
}

}  // namespace
