// Roads through the working-mode machine with the whole device manager running
// (its start-up, both threads, the indications of the simulated modem, the host
// filter's lines through the exported entry), with a short time unit: a second
// of the working-mode times is 20 ms here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devmgr_wm_fixture.h"
#include "xrv_pal_wakelock.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_uim.h"
#include "xrv_sim_mbim_connect.h"

namespace {

using devmgr_test::DevmgrWmTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using devmgr_test::Seen;
using Strings = std::vector<std::string>;
namespace t = devmgr_test;

constexpr int kLong = 20000;  // generous limit of every wait

class RoadTest : public DevmgrWmTest {
 protected:
  void SetUp() override {
    DevmgrWmTest::SetUp();
    xrv_ulvex_devmgr_set_wm_time_unit_us(20000);
    xrv_ulvex_devmgr_set_event_timer_ms(10);
    xrv_ulvex_devmgr_set_power_on_step_ms(5);
    xrv_ulvex_devmgr_set_attach_unit_us(1000);
    xrv_ulvex_devmgr_set_exc_time_unit_us(0);
  }
  void TearDown() override {
    xrv_ulvex_devmgr_set_exc_time_unit_us(0);
    DevmgrWmTest::TearDown();
  }
  // NV item 112 as an earlier run left it: short times, a long switch guard.
  void stored(uint8_t iot_mode_flag = 0, uint8_t profile_class = 1, uint32_t exc = 600, uint16_t polling = 10) {
    devmgr_nv_modem nv;
    devmgr_nvm_modem_default(&nv);
    nv.exc_handling_time = exc;
    nv.durations.enter_primary_time = 5;
    nv.durations.enter_polling_time = polling;
    nv.durations.exit_iot_time = 5;
    nv.durations.stay_apm_time = 5;
    nv.durations.handle_pending_time = 5;
    nv.iot_mode_flag = iot_mode_flag;
    nv.iot_profile_id = profile_class;
    nv.user_sim_info.radio_state = 1;
    std::snprintf(nv.iot_attach_apn.apn_name, sizeof nv.iot_attach_apn.apn_name, "iot.attach");
    nv.iot_attach_apn.pdp_type = 3;
    std::snprintf(nv.user_sim_info.sim_password, sizeof nv.user_sim_info.sim_password, "%s", t::kPin);
    ASSERT_EQ(xrv_pal_nvm_write(DEVMGR_NVM_MODEM_ID, reinterpret_cast<const uint8_t*>(&nv), sizeof nv), 0);
  }
  // The host up (USB enumerated) or below OS at power-on.
  void host_at_boot(bool up) {
    if (up) root_.write_file(XRV_PAL_UDC_STATE_FILE, "configured");
  }
  // Start-up of the whole device manager, as the daemon makes it.
  void boot() {
    ASSERT_EQ(xrv_ulvex_devmgr_host_shutdown(), 0);
    xrv_ulvex_devmgr_set_neighbours(t::recording_neighbours());
    xrv_ulvex_devmgr_set_state_ind_cb(t::state_ind);
    for (int p = 0; p < DEVMGR_PAUSE_COUNT; ++p) xrv_ulvex_devmgr_set_pause_ms(static_cast<devmgr_pause>(p), 2);
    xrv_ulvex_mbim_filter_set_waits(5, 400);
    xrv_ulvex_devmgr_set_wm_time_unit_us(20000);
    xrv_ulvex_devmgr_set_event_timer_ms(10);
    xrv_ulvex_devmgr_set_power_on_step_ms(5);
    xrv_ulvex_devmgr_set_attach_unit_us(1000);
    xrv_ulvex_devmgr_set_wait_register_time(2);
    xrv_ulvex_devmgr_set_retry_first_ms(20);
    ASSERT_EQ(xrv_ulvex_devmgr_init(), 0);
  }
  bool until(const std::function<bool()>& pred) { return eventually(pred, kLong); }
  bool in(uint32_t mode, uint32_t wm) {
    return until([&] { return devmgr_get(ctx()->device_mode) == mode && devmgr_get(ctx()->working_mode) == wm; });
  }
  static size_t lines(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : xrv_test::diag_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
  // A host filter line, as the front end's bridge hands it over.
  static std::string filter_line(const std::string& line) {
    char reply[65] = {0};
    xrv_ulvex_mbim_filter_cmd_msg_callback(line.c_str(), static_cast<uint32_t>(line.size()), reply, 64);
    return reply;
  }
  static void host_connects(uint32_t status, const std::string& apn) {
    xrv_sim::MbimConnectRecord rec;
    rec.apn = apn;
    rec.password = "host-secret";
    rec.pdp_type = 3;
    std::string payload = xrv_sim::mbim_connect_payload(status, rec);
    xrv_ulvex_devmgr_mbim_connect_status_ind_cb(status, payload.data() + 4, nullptr);
  }
  // Up to the boot checks' registration report, which meets the host's MBIM
  // device still closed (BIOS stage).
  bool booted_above_os() {
    return in(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE) && until([] { return lines(": row M3") == 1; });
  }
  bool told_ends_with(int ready) {
    return until([&] {
      auto v = t::told_now();
      return !v.empty() && v.back() == ready;
    });
  }
};

// ---- below OS ----

TEST_F(RoadTest, BelowOsPhysicalSimUserToIotWithRegistrationLossAndAttachRecovery) {
  stored();
  sim_user();
  boot();
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));  // once the IoT profile registered
  Seen s = seen();
  expect_iot_side(s);
  EXPECT_EQ(s.nv_flag, 1);
  EXPECT_TRUE(filter_->requests().empty());  // below OS the filter is not asked
  EXPECT_EQ(xrv_test::recorded("control").empty(), false);

  // The network drops the IoT profile: not ready, attach recovery resets the
  // eSIM until it registers again.
  uint32_t resets = modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01);
  modem_->set_card_registration_state(t::kProv, 2);
  modem_->set_registration(2, 0, false);
  ASSERT_TRUE(told_ends_with(0));
  ASSERT_TRUE(
      until([&] { return modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01) > resets; }));
  modem_->set_card_registration_state(t::kProv, 1);
  ASSERT_TRUE(told_ends_with(1));
  EXPECT_TRUE(until([] { return xrv_ulvex_devmgr_get_attach_recovery_count() == 0; }));
  EXPECT_EQ(devmgr_get(ctx()->device_mode), uint32_t{IOT_CONNECTING_MODE});
}

TEST_F(RoadTest, BelowOsEsimUserOnTheTestProfile) {
  stored(0, 0);
  esim_user();
  boot();
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  Seen s = seen();
  EXPECT_EQ(s.slot, 1);
  EXPECT_EQ(s.profile, t::kTest);
  EXPECT_EQ(s.attach, "user.apn");  // the test profile keeps the attach APN
  EXPECT_EQ(rec().with("enable"), (Strings{std::string("enable ") + t::kTest}));
}

TEST_F(RoadTest, BelowOsIotApmCycleAndExit) {
  stored();
  sim_user();
  boot();
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  // The user's airplane mode, as the EC hands it over.
  ASSERT_EQ(
      xrv_ulvex_devmgr_event_send_event_task(DEVMGR_CARD_CURRENT, EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ, nullptr),
      0);
  ASSERT_TRUE(until([] { return lines("row C5") == 1; }));
  EXPECT_EQ(ctx()->user_sim_info.radio_state, 0);
  // Radio off for stay_apm_time, then an IoT window of handle_pending_time, over and over.
  ASSERT_TRUE(until([] { return lines(": row A2") >= 2 && lines(": row A8") >= 2; }));
  ASSERT_TRUE(in(IOT_APM_MODE, DEVMGR_IOT_APM_WORKING_MODE));
  ASSERT_EQ(
      xrv_ulvex_devmgr_event_send_event_task(DEVMGR_CARD_CURRENT, EVENT_APM_EXIT, EVENT_CAUSE_APM_EXIT_REQ, nullptr),
      0);
  // Taken while the radio is off (in a window it waits for the window's end).
  ASSERT_TRUE(until([] { return lines(": row A5") == 1; }));
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(until([&] { return seen().radio; }));
  EXPECT_EQ(errors(), Strings{});
}

// ---- above OS ----

TEST_F(RoadTest, HostUpLendsTheLinkAndTheEndUserTakesItBack) {
  stored();
  sim_user();
  host_at_boot(true);
  boot();
  ASSERT_TRUE(booted_above_os());
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_devmgr_ready_state(), 1);
  // The host's MBIM device is open and its filter driver handshook.
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  EXPECT_EQ(filter_line("AT+QXRVLA2D=0,1\r\n"), "+QXRVLA2D: 1\r\nOK\r\n");
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  EXPECT_EQ(filter_->mode(), 1);
  expect_iot_side(seen());
  // The user operates the host's mobile broadband.
  EXPECT_EQ(filter_line("AT+QXRVLA2D=3,1\r\n"), "\r\nOK\r\n");
  ASSERT_TRUE(until([&] { return devmgr_get(ctx()->working_mode) == DEVMGR_MBB_WORKING_MODE; }));
  ASSERT_TRUE(told_ends_with(0));
  ASSERT_TRUE(until([&] { return seen().filter == 0; }));
  expect_user_sim_side(seen());
  EXPECT_EQ(seen().nv_flag, 0);
  // The user's SIM registering again is a registration change while the host's
  // MBIM device is open (polling follows); either way the link is lent again.
  ASSERT_TRUE(until([&] { return devmgr_get(ctx()->working_mode) == DEVMGR_IOT_WORKING_MODE; }));
}

TEST_F(RoadTest, HostConnectionThenPollingAlternatesMbbAndIot) {
  stored();
  // A SIM without a PIN: the slot switch back makes no PIN event of its own.
  module(
      "[slot0]\nactive = 1\niccid = 89860012345678901234\n[slot1]\nactive = 0\napps = 0\n"
      "[registration]\nper_card = 1\ndelay_ms = 20\n"
      "[profiles]\ncount = 1\n1.apn = user.apn\nattach = 1\n[pdc]\nstart_delay_ms = 5\nrefresh_delay_ms = 5\n");
  host_at_boot(true);
  boot();
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE));
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  filter_line("AT+QXRVLA2D=0,1\r\n");
  host_connects(1, "host.apn");
  ASSERT_TRUE(in(MBB_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  EXPECT_STREQ(ctx()->mbb_apn.apn_name, "host.apn");
  host_connects(0, "host.apn");
  ASSERT_TRUE(until([] { return lines("row S2") == 1; }));
  // MBB periods and IoT periods alternate; each IoT period tells ready 1, each return 0.
  ASSERT_TRUE(until([] { return lines(": row P6") >= 2 && lines(": row Q3") >= 2; }));
  EXPECT_EQ(devmgr_get(ctx()->device_mode), uint32_t{MBBIOT_POLLING_MODE});
  std::vector<int> told = t::told_now();
  for (size_t i = 1; i < told.size(); ++i) EXPECT_NE(told[i], told[i - 1]) << "told once per change";
  EXPECT_FALSE(xrv_test::diag_contains("host-secret"));
  EXPECT_EQ(errors(), Strings{});
}

TEST_F(RoadTest, AirplaneModeAboveOsWaitsThenOpensIotWindows) {
  // No IoT period of the polling mode before the airplane mode arrives.
  stored(0, 1, 600, 60000);
  module(
      "[slot0]\nactive = 1\niccid = 89860012345678901234\n[slot1]\nactive = 0\napps = 0\n"
      "[registration]\nper_card = 1\ndelay_ms = 20\n"
      "[profiles]\ncount = 1\n1.apn = user.apn\nattach = 1\n[pdc]\nstart_delay_ms = 5\nrefresh_delay_ms = 5\n");
  host_at_boot(true);
  boot();
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE));
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  filter_line("AT+QXRVLA2D=0,1\r\n");
  host_connects(1, "host.apn");
  host_connects(0, "host.apn");
  ASSERT_TRUE(until([] { return lines("row S2") == 1; }));
  // The host's airplane mode in the MBB period: the wake lock is held through
  // the waiting period, then the IoT windows open after each MBB phase.
  ASSERT_TRUE(in(MBBIOT_POLLING_MODE, DEVMGR_MBB_WORKING_MODE));
  EXPECT_EQ(filter_line("AT+QXRVLA2D=3,3\r\n"), "\r\nOK\r\n");
  ASSERT_TRUE(until([] { return lines("row P1") == 1; }));
  ASSERT_TRUE(until([] { return lines(": row M3") == 1; }));
  ASSERT_TRUE(until([] { return lines(": row M6") >= 2 && lines(": row I4") >= 2; }));
  Strings control = xrv_test::recorded("control");
  auto at = [&](const std::string& e) { return std::find(control.begin(), control.end(), e) - control.begin(); };
  EXPECT_LT(at("/sys/power/wake_lock apm_event"), at("/sys/power/wake_unlock apm_event"));
  // The windows run with the user's radio off outside them.
  EXPECT_EQ(ctx()->user_sim_info.radio_state, 0);
  ASSERT_TRUE(until([&] { return devmgr_get(ctx()->working_mode) == DEVMGR_MBB_WORKING_MODE && !seen().radio; }));
  // Leaving airplane mode: in the MBB phase at once, during a window when it closes.
  EXPECT_EQ(filter_line("AT+QXRVLA2D=3,4\r\n"), "\r\nOK\r\n");
  ASSERT_TRUE(until([] { return lines(": row M2") == 1; }));
  // The exit's move is read from the daemon's record of its moves: the mode
  // itself may have moved on when it is read (the user's attach, dropped while
  // the radio was off, takes the module on to the polling mode).
  EXPECT_TRUE(until([] { return lines("MBB_APM_MODE_4/wm3 -> MBBIOT_CONNECTING_MODE_3/wm3 by APM_EXIT_4") == 1; }))
      << "device mode " << devmgr_get(ctx()->device_mode);
  EXPECT_EQ(errors(), Strings{});
}

TEST_F(RoadTest, RestartLeftInIotOnSlotTwoReturnsToMbbFirst) {
  stored(1);
  sim_user();
  // An earlier run left the module on the provisioning profile in slot 2.
  ASSERT_EQ(xrv_ulvex_devmgr_manage_profile(1, t::kProv), 0);
  ASSERT_EQ(xrv_pal_sim_slot_switch(1), 0);
  host_at_boot(true);
  boot();
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE));
  ASSERT_TRUE(
      until([] { return xrv_test::diag_contains("recover working mode to DEVMGR_MBB_WORKING_MODE success!"); }));
  Seen s = seen();
  EXPECT_EQ(s.slot, 0);
  EXPECT_EQ(s.profile, "");
  EXPECT_EQ(s.nv_flag, 0);
  EXPECT_EQ(ctx()->iot_mode_flag, 0);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_devmgr_ready_state(), 1);
}

// The modem takes the slot switch of the end user's return and never carries it
// out, then switches again. The return's one wait for the modem ends inside the
// mode-switch guard (its wait is 5 s here, the guard 7.5 s: a second wait would
// outlast it): no guard expiry, the failure (2202) undone, and the IoT period
// goes on with the client told ready again. The next end-user operation, with
// the modem switching again, brings the user's SIM back.
TEST_F(RoadTest, AStuckSlotSwitchOfTheReturnEndsInIotWithinItsGuardThenTheNextReturnGoesThrough) {
  stored(0, 1, 15);
  xrv_ulvex_devmgr_set_exc_time_unit_us(500000);
  xrv_pal_sim_ind_set_limits(5000, 400);
  sim_user();
  host_at_boot(true);
  boot();
  ASSERT_TRUE(booted_above_os());
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  EXPECT_EQ(filter_line("AT+QXRVLA2D=0,1\r\n"), "+QXRVLA2D: 1\r\nOK\r\n");
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  expect_iot_side(seen());

  // The MBB period after the return (the primary one, or the polling mode's
  // when the user's SIM registers first) lasts until the checks are made.
  devmgr_set(ctx()->enter_primary_time, 1000);
  devmgr_set(ctx()->enter_polling_time, 1000);
  ASSERT_EQ(modem_->command("slotswitch stuck"), "OK");
  const size_t told_before = t::told_now().size();
  EXPECT_EQ(filter_line("AT+QXRVLA2D=3,1\r\n"), "\r\nOK\r\n");
  ASSERT_TRUE(until([] { return lines("mode_switch iot2mbbsim_switch failed") == 1; }));
  // Told "not ready" for the return, then ready again once it was undone.
  ASSERT_TRUE(until([&] { return t::told_now().size() >= told_before + 2 && t::told_now().back() == 1; }))
      << ::testing::PrintToString(t::told_now());
  Seen s = seen();
  EXPECT_EQ(s.mode, uint32_t{MBBIOT_CONNECTING_MODE});
  EXPECT_EQ(s.wm, uint32_t{DEVMGR_IOT_WORKING_MODE});
  expect_iot_side(s);
  EXPECT_EQ(s.filter, 1);
  EXPECT_EQ(s.nv_flag, 1);
  EXPECT_FALSE(xrv_pal_timer_isRunning(devmgr_runtime().exc_timer.load())) << "the guard still runs";
  EXPECT_EQ(errors(), Strings{"recovery 2202"}) << "the guard expired, or the failure was not reported";
  EXPECT_EQ(lines("switch_sim_slot to 0 not confirmed"), 1u);

  ASSERT_EQ(modem_->command("slotswitch normal"), "OK");
  EXPECT_EQ(filter_line("AT+QXRVLA2D=3,1\r\n"), "\r\nOK\r\n");
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(0));
  ASSERT_TRUE(until([&] { return seen().filter == 0; }));
  expect_user_sim_side(seen());
  EXPECT_EQ(seen().nv_flag, 0);
  EXPECT_EQ(errors(), Strings{"recovery 2202"});
}

// A restart found the module in IoT on slot 2 and the modem never carries out
// the slot switch of the first return: the return is undone, and the module
// stays in IoT, lent to the client, instead of being left on slot 2 with the
// IoT profile off and nothing armed. Once the modem switches again, the end
// user's operation brings the user's SIM back.
TEST_F(RoadTest, ARestartWhoseFirstReturnIsStuckStaysInIotUntilTheModemSwitchesAgain) {
  stored(1);
  sim_user();
  // An earlier run left the module on the provisioning profile in slot 2.
  ASSERT_EQ(xrv_ulvex_devmgr_manage_profile(1, t::kProv), 0);
  ASSERT_EQ(xrv_pal_sim_slot_switch(1), 0);
  ASSERT_EQ(modem_->command("slotswitch stuck"), "OK");
  host_at_boot(true);
  boot();
  ASSERT_TRUE(until([] { return lines("working mode switch to DEVMGR_MBB_WORKING_MODE error!") == 1; }));
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  Seen s = seen();
  expect_iot_side(s);
  EXPECT_EQ(s.nv_flag, 1);
  EXPECT_EQ(s.switch_flag, 1);
  EXPECT_EQ(ctx()->iot_mode_flag, 1);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_devmgr_ready_state(), 1);
  EXPECT_EQ(errors(), Strings{"recovery 2202"});

  ASSERT_EQ(modem_->command("slotswitch normal"), "OK");
  // The MBB period after the return lasts until the checks are made.
  devmgr_set(ctx()->enter_primary_time, 1000);
  devmgr_set(ctx()->enter_polling_time, 1000);
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  filter_line("AT+QXRVLA2D=0,1\r\n");
  EXPECT_EQ(filter_line("AT+QXRVLA2D=3,1\r\n"), "\r\nOK\r\n");
  ASSERT_TRUE(until([&] { return devmgr_get(ctx()->working_mode) == DEVMGR_MBB_WORKING_MODE; }));
  ASSERT_TRUE(told_ends_with(0));
  s = seen();
  EXPECT_EQ(s.slot, 0);
  EXPECT_EQ(s.profile, "");
  EXPECT_EQ(s.nv_flag, 0);
  EXPECT_EQ(s.switch_flag, 0);
  EXPECT_EQ(errors(), Strings{"recovery 2202"});
}

TEST_F(RoadTest, DynamicProfileDownloadSendsItsNoticesAndRebootsAtTheEnd) {
  stored();
  sim_user();
  host_at_boot(true);
  rec().locked([] { return rec().poc = {1, 1, 0}; });  // activating
  boot();
  ASSERT_TRUE(in(ULVEX_DPD_PROCESS_MODE, DEVMGR_NONE_WORKING_MODE));
  xrv_ulvex_devmgr_poc_agent_ready_process();
  ASSERT_TRUE(until([] { return xrv_test::diag_contains("QXRVLPOC: value1 is : 1"); }));
  xrv_ulvex_devmgr_set_restore_timer_ms(50);
  ASSERT_EQ(xrv_ulvex_devmgr_poc_deactivate_req(), 0);
  ASSERT_TRUE(until([] {
    Strings system = xrv_test::recorded("system");
    return std::find(system.begin(), system.end(), "reboot -f") != system.end();
  }));
  EXPECT_EQ(devmgr_get(ctx()->device_mode), uint32_t{ULVEX_DPD_PROCESS_MODE});
}

TEST_F(RoadTest, UserSimOnlyLendsTheUsersOwnSim) {
  stored();
  sim_user();
  host_at_boot(true);
  rec().locked([] { return rec().poc = {2, 2, 0}; });
  boot();
  ASSERT_TRUE(booted_above_os());
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  filter_line("AT+QXRVLA2D=0,1\r\n");
  ASSERT_TRUE(in(MBBIOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  Seen s = seen();
  EXPECT_EQ(s.slot, 0);  // no SIM or profile switch
  EXPECT_EQ(s.profile, "");
  EXPECT_EQ(s.nv_flag, 0);  // no IoT flag
  EXPECT_TRUE(rec().with("enable").empty());
  filter_line("AT+QXRVLA2D=3,1\r\n");
  ASSERT_TRUE(until([] { return lines(": row I3") == 1; }));
  ASSERT_TRUE(until([&] { return seen().filter == 0; }));
  EXPECT_EQ(devmgr_get(ctx()->device_mode), uint32_t{MBBIOT_CONNECTING_MODE});
}

TEST_F(RoadTest, AGuardShorterThanTheSwitchReportsButTheSwitchCompletes) {
  stored(0, 1, 1);  // one unit (20 ms) of guard
  sim_user();
  boot();
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  EXPECT_TRUE(until([] { return !rec().with("recovery 2209").empty(); }));
  expect_iot_side(seen());
}

// The guard in a unit of its own: the working-mode times shortened, the guard's
// one second kept whole (as a run with the modem's own pace needs), and the
// switch goes through without a report.
TEST_F(RoadTest, AGuardInItsOwnUnitOutlastsTheSwitch) {
  stored(0, 1, 1);
  xrv_ulvex_devmgr_set_exc_time_unit_us(2000000);
  sim_user();
  boot();
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  expect_iot_side(seen());
  EXPECT_EQ(lines("mode switch guard for 2000 ms"), lines("mode switch guard for "))
      << "a guard of the working-mode unit";
  EXPECT_GE(lines("mode switch guard for 2000 ms"), 1u);
  EXPECT_TRUE(rec().with("recovery 2209").empty());
}

// ---- modem reads that fail for a while ----

// A registration read or a SIM slot read that the modem does not answer is no
// answer: the step that needed it is taken again once the modem answers, and
// the module ends where a good read would have taken it.

TEST_F(RoadTest, ReadyAfterTheSwitchToIotIsToldOnceTheRegistrationReadsAgain) {
  stored();
  sim_user();
  // Every registration read fails from power-up until the test lets it answer.
  modem_->set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, refused());
  boot();
  xrv_ulvex_devmgr_set_attach_unit_us(1000000);  // attach recovery (which reads it too) stays out of the way
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(until([] { return lines("[notify] assemble reg info fail!") >= 1; }));
  // The ready report has been taken again and its read failed again. (The IoT
  // profile's registration report may reach the machine before the switch
  // ends or after it, as the threads run: the ready report is taken again
  // either way.)
  ASSERT_TRUE(until([] { return lines("telling the client ready: taken again") >= 1; }));
  ASSERT_TRUE(until([] { return lines("[notify] assemble reg info fail!") >= 2; }));
  EXPECT_TRUE(t::told_now().empty());
  modem_->set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, xrv_sim::Fault());
  ASSERT_TRUE(told_ends_with(1));
  EXPECT_EQ(t::told_now(), std::vector<int>{1});
  EXPECT_EQ(devmgr_get(ctx()->device_mode), uint32_t{IOT_CONNECTING_MODE});
}

TEST_F(RoadTest, RegistrationBackIsTakenOnceItsReadSucceeds) {
  stored();
  sim_user();
  boot();
  xrv_ulvex_devmgr_set_attach_unit_us(1000000);
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  modem_->set_card_registration_state(t::kProv, 2);
  modem_->set_registration(2, 0, false);
  ASSERT_TRUE(told_ends_with(0));
  // The network takes the IoT profile back while the modem fails the next three
  // registration reads.
  xrv_sim::Fault f = refused();
  f.count = 3;
  modem_->set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, f);
  modem_->set_card_registration_state(t::kProv, 1);
  modem_->set_registration(1, 1, false);
  ASSERT_TRUE(told_ends_with(1));
  EXPECT_EQ(t::told_now(), (std::vector<int>{1, 0, 1}));
  EXPECT_GE(lines(" QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 fail"), 3u);
}

TEST_F(RoadTest, BelowOsEntryWaitsForASimSlotThatReads) {
  stored();
  sim_user();
  // The SIM slot cannot be read at power-up.
  modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, refused());
  boot();
  ASSERT_TRUE(until([] { return lines("early_check sim_slot") >= 1; }));
  EXPECT_EQ(devmgr_get(ctx()->device_mode), uint32_t{DEFAULT_MODE});
  modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, xrv_sim::Fault());
  ASSERT_TRUE(in(IOT_CONNECTING_MODE, DEVMGR_IOT_WORKING_MODE));
  ASSERT_TRUE(told_ends_with(1));
  EXPECT_EQ(lines(" sim_id:255 invalid"), 0u);
  EXPECT_EQ(lines("event: BELOW_OS_ENTRY"), 1u);
}

// The other boot-up checks that need the SIM slot wait for it as the below-OS
// check does: the SIM check (an absent card, which no indication reports as it
// does not change) and the checks behind a POC activation under way with the
// host up. Each is told to the state machine once the slot reads, with the slot
// (in whichever device mode the other checks taken again have left it by then).
class BootCheckTest : public RoadTest {
 protected:
  // The state machine's lines on the event for slot 0.
  static size_t told_for_slot_0(const std::string& event) {
    size_t n = 0;
    for (const auto& l : xrv_test::diag_lines()) {
      n += l.find("sim_id: 0, working mode: ") != std::string::npos && l.find(event) != std::string::npos;
    }
    return n;
  }
  void boot_with_unreadable_slot_then_reads(const std::string& event) {
    modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, refused());
    boot();
    ASSERT_TRUE(until([] { return lines("the modem read failed, tried again") >= 2; }));
    EXPECT_EQ(told_for_slot_0(event), 0u);
    modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, xrv_sim::Fault());
    ASSERT_TRUE(until([&] { return told_for_slot_0(event) >= 1; }));
    EXPECT_EQ(lines(" sim_id:255 invalid"), 0u);
  }
};

TEST_F(BootCheckTest, SimCheckWaitsForASimSlotThatReads) {
  stored();
  sim_user();
  modem_->unplug_sim(0);
  ASSERT_TRUE(until([] { return xrv_pal_get_sim_status(0) == 0; }));
  boot_with_unreadable_slot_then_reads("event: INVALID_MBB_DEVICE_3, cause: SIM_REMOVE_31");
}

TEST_F(BootCheckTest, DpdCheckWaitsForASimSlotThatReads) {
  stored();
  sim_user();
  host_at_boot(true);
  rec().locked([] {
    rec().poc = devmgr_poc_state{1, 1, 0};
    return 0;
  });
  boot_with_unreadable_slot_then_reads("event: DYNAMIC_PROFILE_DOWNLOAD_ENTRY_12, cause: DPD_ACTIVATE_REQ_84");
}

// The state machine's own post finds its queue full: it does not wait (only this
// thread empties the queue) and keeps the queue's order, behind the messages
// that were there before it.
TEST_F(RoadTest, OwnPostWithAFullQueueWaitsBehindOlderMessagesWithoutBlocking) {
  stored();
  sim_user();
  below_os();
  devmgr_set(ctx()->user_sim_info.radio_state, 0);
  xrv_sim::AtFaults slow;
  slow.segments = 4;
  slow.segment_delay_ms = 150;  // the SAR step holds the thread while the queue fills
  at_->set_faults(slow);
  ASSERT_EQ(xrv_ulvex_devmgr_create_task(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_event_send(0, EVENT_BELOW_OS_ENTRY, EVENT_CAUSE_BELOW_OS_STARTUP, nullptr), 0);
  ASSERT_TRUE(until([] { return xrv_test::diag_contains("AT send req = AT+BODYSARON"); }));
  int queued = 0;
  const uint32_t no_wait = 0;
  devmgr_event_msg filler = {2, 200, 0, nullptr};
  while (xrv_pal_mq_put(devmgr_runtime().queue.load(), &filler, sizeof filler, &no_wait) == 0) ++queued;
  ASSERT_GT(queued, 10);
  at_->set_faults(xrv_sim::AtFaults());
  ASSERT_TRUE(in(IOT_APM_MODE, DEVMGR_IOT_APM_WORKING_MODE));
  ASSERT_TRUE(until([&] { return lines(": no row for this message") == static_cast<size_t>(queued); }));
  size_t apm = 0, last_filler = 0, i = 0;
  for (const auto& l : xrv_test::diag_lines()) {
    ++i;
    if (!apm && l.find(": row C5") != std::string::npos) apm = i;
    if (l.find(": no row for this message") != std::string::npos) last_filler = i;
  }
  EXPECT_GT(apm, last_filler);
}

}  // namespace
