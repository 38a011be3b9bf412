// Every row of every device mode's table, through the simulated module: from a
// start state, one message, then the device mode, working mode, armed timer,
// ready states told, the module's side (slot, profile, radio, attach APN), the
// host filter, the IoT flag in NV and the errors reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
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

// Start conditions.
enum : uint32_t {
  kAbove = 1u << 0,         // host up, MBIM open, filter driver ready
  kBelow = 1u << 1,         // host below OS since boot
  kMbimClosed = 1u << 2,    // host up, MBIM not open yet (BIOS stage)
  kInIot = 1u << 3,         // the module switched to IoT before the message
  kUserSimOnly = 1u << 4,   // POC usage type 2
  kRadioTest = 1u << 5,     // set_radio_fail
  kUnregistered = 1u << 6,  // the modem not registered
  kUserRadioOff = 1u << 7,  // the user's radio state off
  kModemRadioOff = 1u << 8,
  kSimGone = 1u << 9,  // the physical SIM unplugged
  kEnduserFlag = 1u << 10,
  kUsimHotplug = 1u << 11,
  kIotModeFlag = 1u << 12,  // left in IoT by an earlier run
  kAttachRunning = 1u << 13,
  kChannelBusy = 1u << 14,  // the eSIM service holds the logical channel
};

// A ready state 1 asked for while the new card is not registered yet: the
// client hears it with the registration report that follows.
void refused_ready() { EXPECT_TRUE(xrv_test::diag_contains("[notify] register state error!")); }

size_t count_control(const std::string& entry) {
  size_t n = 0;
  for (const auto& e : xrv_test::recorded("control")) n += e == entry;
  return n;
}

enum Side { kSideAny, kSideUser, kSideUserOff, kSideIot, kSideIotOff };
constexpr uint32_t kSame = 99;  // the timer armed before the message
constexpr int kNoCheck = -2;

struct RowCase {
  const char* row;
  uint32_t mode, wm;
  uint32_t flags;
  uint32_t event, cause;
  // expected
  uint32_t mode_after, wm_after;
  uint32_t timer;
  std::vector<int> told;
  Side side = kSideAny;
  int filter = kNoCheck;
  int nv_flag = kNoCheck;
  Strings errors = {};
  std::function<void()> fault = nullptr;  // runs after the start state is made
  std::function<void()> check = nullptr;  // runs after the message
  int ready_before = -1;                  // -1: the opposite of the first state told ({-1}: not looked at)
  uint32_t timer_before = 0;
  bool data = false;                  // EVENT_MBB_CONNECTED with the host's APN
  const char* apn_name = "host.apn";  // the host's APN name
};

class RowsTest : public DevmgrWmTest {
 protected:
  static constexpr uint32_t kAnswerWaitMs = 60000;
  // A card put in use from now on registers only long after the message is
  // handled, so a ready 1 asked for on it is always met unregistered.
  std::function<void()> slow_registration() {
    return [this] { modem_->set_card_registration(true, 600000, 1); };
  }
  void run_cases(const std::vector<RowCase>& cases) {
    for (const RowCase& c : cases) {
      SCOPED_TRACE(std::string("row ") + c.row + " (mode " + std::to_string(c.mode) + ", wm " + std::to_string(c.wm) +
                   ", " + std::to_string(c.event) + "/" + std::to_string(c.cause) + ")");
      run_case(c);
      if (HasFatalFailure()) return;
    }
  }

  void start(const RowCase& c) {
    ASSERT_EQ(xrv_ulvex_devmgr_host_shutdown(), 0);
    rec().reset();
    xrv_ulvex_devmgr_set_neighbours(t::recording_neighbours());
    xrv_ulvex_devmgr_set_state_ind_cb(t::state_ind);
    for (int p = 0; p < DEVMGR_PAUSE_COUNT; ++p) xrv_ulvex_devmgr_set_pause_ms(static_cast<devmgr_pause>(p), 2);
    // No row leaves the host's filter or the modem's slot switch unanswered:
    // their waits end with the answer, and a loaded machine may take long to
    // bring it (a row that waited 400 ms for it once went the failure's way).
    xrv_ulvex_mbim_filter_set_waits(5, kAnswerWaitMs);
    xrv_pal_sim_ind_set_limits(kAnswerWaitMs, 400);
    xrv_ulvex_devmgr_set_wait_register_time(2);
    make_queues();
    ASSERT_EQ(xrv_ulvex_devmgr_init_timer(), 0);
    ASSERT_EQ(xrv_ulvex_mbim_filter_create_sem(), 0);
    rec().locked([] { return rec().lock_model = true; });
    filter_->reset();
    at_->clear_reply("AT+BODYSARON");
    root_.write_file(XRV_PAL_USB_MODE_FILE, "peripheral");
    xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(0);
    context_defaults();
    sim_user();
    if (c.flags & kBelow) below_os();
    if (c.flags & kAbove) host_up();
    if (c.flags & kMbimClosed) {
      xrv_ulvex_devmgr_set_os_type(0);
      xrv_ulvex_devmgr_set_mbim_open_status(0);
    }
    if (c.flags & kInIot) {
      // Switched as the machine would have: from a mode that takes the lock.
      state((c.flags & kBelow) ? IOT_CONNECTING_MODE : MBBIOT_CONNECTING_MODE, DEVMGR_MBB_WORKING_MODE);
      ASSERT_EQ(xrv_ulvex_devmgr_mbb_iot_mode_switch(ctx(), 1, 1), 0);
      xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(1);
      ASSERT_TRUE(eventually([] { return read_registered(); }));
    }
    state(c.mode, c.wm);
    if (c.flags & kUserSimOnly) devmgr_set(ctx()->poc_usage_type, 2);
    if (c.flags & kRadioTest) devmgr_set(ctx()->test_flags[DEVMGR_TEST_SET_RADIO_FAIL], 1);
    if (c.flags & kUserRadioOff) devmgr_set(ctx()->user_sim_info.radio_state, 0);
    if (c.flags & kModemRadioOff) modem_->set_operating_mode(DMS_OP_MODE_LOW_POWER_V01);
    if (c.flags & kUnregistered) {
      modem_->set_card_registration(false);
      modem_->set_registration(2, 0, false);
    }
    if (c.flags & kSimGone) modem_->unplug_sim(0);
    if (c.flags & kEnduserFlag) xrv_ulvex_devmgr_set_enduser_sim_hotplug(1);
    if (c.flags & kUsimHotplug) xrv_ulvex_devmgr_set_usim_hotplug_flag(1);
    if (c.flags & kIotModeFlag) devmgr_set(ctx()->iot_mode_flag, 1);
    if (c.flags & kAttachRunning) xrv_ulvex_devmgr_start_attach_recy_timer();
    if (c.flags & kChannelBusy) rec().locked([] { return rec().owner = DEVMGR_CHANNEL_ESIM; });
    int ready = c.ready_before >= 0 ? c.ready_before : (c.told.empty() || c.told[0] < 0 ? 0 : 1 - c.told[0]);
    devmgr_reg_info()->ready = static_cast<uint32_t>(ready);
    if (c.timer_before) xrv_ulvex_devmgr_set_and_start_timer(c.timer_before, 1000000);
    if (c.fault) c.fault();
    business();
    t::told_clear();
    rec().locked([] {
      rec().calls.clear();
      return 0;
    });
  }

  void run_case(const RowCase& c) {
    start(c);
    if (HasFatalFailure()) return;
    const DevmgrSnapshot snap = snapshot();
    void* data = nullptr;
    if (c.data) {
      auto* apn = static_cast<apn_profile*>(xrv_pal_calloc(1, sizeof(apn_profile)));
      std::snprintf(apn->apn_name, sizeof apn->apn_name, "%s", c.apn_name);
      std::snprintf(apn->password, sizeof apn->password, "secret");
      apn->pdp_type = 3;
      apn->auth_type = 2;
      data = apn;
    }
    handle(c.event, c.cause, DEVMGR_CARD_CURRENT, data);
    EXPECT_TRUE(xrv_test::diag_contains(std::string(c.row) == "-" ? std::string(": no row for this message")
                                                                  : std::string(": row ") + c.row))
        << "the row taken";
    Seen s = seen();
    EXPECT_EQ(s.mode, c.mode_after);
    EXPECT_EQ(s.wm, c.wm_after);
    uint32_t timer = c.timer == kSame ? c.timer_before : c.timer;
    EXPECT_EQ(s.timer, timer);
    if (timer && s.timer == timer && c.timer != kSame && !(c.flags & kChannelBusy)) {
      EXPECT_EQ(s.timer_ms, devmgr_act::timer_ms(snap, timer));
    }
    if (c.told != std::vector<int>{-1}) {
      EXPECT_EQ(t::told_now(), c.told);
    }
    switch (c.side) {
      case kSideUser:
      case kSideUserOff:
        EXPECT_EQ(s.slot, 0);
        EXPECT_EQ(s.profile, "");
        EXPECT_EQ(s.radio, c.side == kSideUser);
        EXPECT_EQ(s.attach, "user.apn");
        break;
      case kSideIot:
      case kSideIotOff:
        EXPECT_EQ(s.slot, 1);
        EXPECT_EQ(s.profile, t::kProv);
        EXPECT_EQ(s.radio, c.side == kSideIot);
        EXPECT_EQ(s.attach, "iot.attach");
        break;
      case kSideAny:
        break;
    }
    if (c.filter != kNoCheck) {
      EXPECT_EQ(s.filter, c.filter);
    }
    if (c.nv_flag != kNoCheck) {
      EXPECT_EQ(s.nv_flag, c.nv_flag);
    }
    EXPECT_EQ(s.owner, c.flags & kChannelBusy ? 1 : 255);
    EXPECT_EQ(errors(), c.errors);
    if (c.check) c.check();
  }

  DevmgrSnapshot snapshot() {
    DevmgrSnapshot s{};
    s.enter_primary_time = ctx()->enter_primary_time;
    s.enter_polling_time = ctx()->enter_polling_time;
    s.exit_iot_time = ctx()->exit_iot_time;
    s.stay_apm_time = ctx()->stay_apm_time;
    s.handle_pending_time = ctx()->handle_pending_time;
    return s;
  }
  static bool attach_running() { return xrv_pal_timer_isRunning(devmgr_runtime().attach_timer.load()); }
  uint32_t sim_resets() { return modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01); }
  xrv_sim::Fault once(xrv_sim::Fault f, int n = 1) {
    f.count = n;
    return f;
  }
};

TEST_F(RowsTest, DefaultMode) {
  // clang-format off
  run_cases({
      {"D1", 0, 0, kAbove, 3, 22, 0, 0, 0, {}, kSideUser, kNoCheck, kNoCheck, {},
       [] { xrv_ulvex_devmgr_set_os_type(1); },
       [] { EXPECT_TRUE(xrv_test::diag_contains("current below os stage,do not process invalid mbb device!")); }},
      {"D2", 0, 0, kAbove, 3, 22, 3, 3, 4, {}, kSideUser, kNoCheck, 0, {}, nullptr,
       [] { EXPECT_EQ(xrv_ulvex_mbim_filter_get_devmgr_ready_state(), 1); }},
      {"D2", 0, 0, kAbove | kUserRadioOff, 3, 22, 3, 3, 0, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_EQ(business(), (Strings{"2/2/11"})); }},
      // Left in IoT on slot 2 by an earlier run: the first-start return.
      {"D2", 0, 0, kAbove | kInIot | kIotModeFlag, 3, 22, 3, 3, 4, {}, kSideAny, kNoCheck, 0, {}, nullptr,
       [this] {
         EXPECT_EQ(seen().slot, 0);
         EXPECT_EQ(ctx()->iot_mode_flag, 0);
         EXPECT_TRUE(xrv_test::diag_contains("recover working mode to DEVMGR_MBB_WORKING_MODE success!"));
       }},
      // The restore fails: undone, the module stays in IoT (the IoT profile it
      // had disabled enabled again), recorded 3/1 and lent to the client, the
      // filter told the device manager is ready; no timer, the end user's
      // operation brings the return.
      {"D2", 0, 0, kAbove | kInIot | kIotModeFlag, 3, 22, 3, 1, 0, {}, kSideIot, kNoCheck, 1, {"recovery 2202"},
       [this] {
         modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01, once(refused(), 2));
         slow_registration()();
       },
       [this] {
         refused_ready();
         EXPECT_EQ(xrv_ulvex_mbim_filter_get_devmgr_ready_state(), 1);
         EXPECT_EQ(ctx()->iot_mode_flag, 1);
         EXPECT_EQ(xrv_ulvex_devmgr_get_iot_switch_flag(), 1);
       }},
      {"D3", 0, 0, kAbove, 12, 84, 7, 0, 0, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] {
         EXPECT_EQ(xrv_ulvex_mbim_filter_get_devmgr_ready_state(), 1);
         EXPECT_EQ(xrv_ulvex_devmgr_get_context()->last_event, 13u);
       }},
      {"D4", 0, 0, kBelow, 1, 1, 1, 0, 1, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [this] {
         EXPECT_EQ(at_->last_sar_index(), 0);
         EXPECT_EQ(root_.read_file(XRV_PAL_USB_MODE_FILE), "none");
       }},
      {"D4", 0, 0, kBelow | kUserRadioOff, 1, 1, 1, 0, 0, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_EQ(business(), (Strings{"2/2/11"})); }},
      // The SAR index or USB step fails: DEFAULT_MODE stays.
      {"D4", 0, 0, kBelow, 1, 1, 0, 0, 0, {}, kSideUser, kNoCheck, kNoCheck, {},
       [this] { at_->set_reply("AT+BODYSARON", "\r\nERROR\r\n"); },
       [] { EXPECT_TRUE(xrv_test::diag_contains("Sar index switch fail,do not switch to Below OS mode!")); }},
      {"D4", 0, 0, kBelow, 1, 1, 0, 0, 0, {}, kSideUser, kNoCheck, kNoCheck, {},
       [this] { ::unlink(root_.at(XRV_PAL_USB_MODE_FILE).c_str()); },
       [] { EXPECT_TRUE(xrv_test::diag_contains("dsiable usb fail,do not switch to Below OS mode!")); }},
  });
  // clang-format on
}

TEST_F(RowsTest, IotConnectingMode) {
  // clang-format off
  run_cases({
      {"C1", 1, 0, kBelow | kUserSimOnly | kModemRadioOff, 7, 70, 1, 1, 0, {}, kSideUser, -1, 0, {}, slow_registration(), refused_ready},
      // The radio cannot come on: the next expiry tries again.
      {"C1", 1, 0, kBelow | kUserSimOnly | kModemRadioOff, 7, 70, 1, 0, 1, {}, kSideUserOff, -1, kNoCheck, {},
       [this] { modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, refused()); }},
      {"C2", 1, 0, kBelow, 7, 70, 1, 1, 0, {}, kSideIot, -1, 1, {}, slow_registration(), refused_ready},
      {"C2", 1, 0, kBelow, 7, 70, 1, 0, 1, {}, kSideUser, -1, 0, {"recovery 2204"},
       [] { rec().locked([] { return rec().enable_failures = 2; }); }},
      {"C3", 1, 1, kBelow | kInIot | kUnregistered, 9, 56, 1, 1, 0, {0}, kSideIot, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_TRUE(attach_running()); }},
      {"C4", 1, 1, kBelow | kInIot | kAttachRunning, 9, 57, 1, 1, 0, {1}, kSideIot, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_FALSE(attach_running()); }},
      // APM below OS: IoT APM is IoT with the radio off.
      {"C5", 1, 1, kBelow | kInIot, 2, 11, 2, 2, 2, {0}, kSideIotOff},
      {"C5", 1, 0, kBelow, 2, 11, 2, 2, 2, {}, kSideUserOff, kNoCheck, kNoCheck, {}, nullptr, nullptr, 0},
  });
  // clang-format on
}

TEST_F(RowsTest, IotApmMode) {
  // clang-format off
  run_cases({
      // The IoT window is open.
      {"A1", 2, 1, kBelow | kInIot | kRadioTest, 7, 72, 2, 1, 3, {0}, kSideIot, kNoCheck, kNoCheck, {"recovery 2208"},
       nullptr, [this] { EXPECT_EQ(ctx()->test_flags[DEVMGR_TEST_SET_RADIO_FAIL], 0); }},
      {"A2", 2, 1, kBelow | kInIot | kUserRadioOff, 7, 72, 2, 2, 2, {0}, kSideIotOff, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_EQ(business(), Strings{}); }},
      // The user left airplane mode during the window: handled once it closed.
      {"A2", 2, 1, kBelow | kInIot, 7, 72, 2, 2, 2, {0}, kSideIotOff, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_EQ(business(), (Strings{"2/4/50"})); }},
      {"A2", 2, 1, kBelow | kInIot | kUserRadioOff, 7, 82, 2, 2, 2, {0}, kSideIotOff, kNoCheck, kNoCheck, {}, nullptr, nullptr, -1, 3},
      {"A2", 2, 1, kBelow | kInIot, 7, 72, 2, 1, 3, {0}, kSideIot, kNoCheck, kNoCheck, {"recovery 2208"},
       [this] { modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, refused()); }},
      {"A3", 2, 1, kBelow | kInIot | kUnregistered, 9, 55, 2, 1, 0, {0}, kSideIot},
      {"A4", 2, 1, kBelow | kInIot, 9, 57, 2, 1, 0, {1}, kSideIot},
      // The radio is off.
      {"A5", 2, 2, kBelow | kInIot | kModemRadioOff, 4, 50, 1, 0, 1, {0}, kSideIotOff},
      {"A6", 2, 2, kBelow | kUserSimOnly | kModemRadioOff | kUserRadioOff, 7, 71, 2, 1, 3, {}, kSideUser, -1, kNoCheck, {}, slow_registration(),
       refused_ready},
      {"A6", 2, 2, kBelow | kUserSimOnly | kModemRadioOff | kUserRadioOff, 7, 71, 2, 2, 2, {}, kSideUserOff, -1, kNoCheck, {},
       [this] { modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, refused()); }},
      {"A7", 2, 2, kBelow | kRadioTest | kModemRadioOff | kUserRadioOff, 7, 71, 2, 2, 2, {}, kSideUserOff, kNoCheck, kNoCheck,
       {"recovery 2208"}},
      {"A8", 2, 2, kBelow | kModemRadioOff | kUserRadioOff, 7, 71, 2, 1, 3, {}, kSideIot, -1, 1, {}, slow_registration(), refused_ready},
      // The IoT switch again while the module is in IoT already: the profile is not enabled twice.
      // (whether the client hears ready depends on when the card registers again)
      {"A8", 2, 2, kBelow | kInIot | kModemRadioOff | kUserRadioOff, 7, 71, 2, 1, 3, {-1}, kSideIot, -1, 1, {}, nullptr,
       [] { EXPECT_TRUE(xrv_test::diag_contains("iot profile is enabled already")); }},
      {"A8", 2, 2, kBelow | kModemRadioOff | kUserRadioOff, 7, 71, 2, 2, 2, {}, kSideUserOff, -1, 0, {},
       [] { rec().locked([] { return rec().prov_rc = 2307; }); }},
      // The switch is made (the radio was on) but the mode's radio requests fail.
      {"A8", 2, 2, kBelow | kInIot, 7, 71, 2, 2, 2, {}, kSideIot, kNoCheck, kNoCheck, {"recovery 2208"},
       [this] { modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, refused()); }},
  });
  // clang-format on
}

TEST_F(RowsTest, MbbiotConnectingModeMbbSide) {
  // clang-format off
  run_cases({
      {"M1", 3, 3, kAbove | kAttachRunning, 2, 11, 4, 3, 5, {0}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_FALSE(attach_running()); }},
      {"M2", 3, 3, kAbove, 3, 23, 3, 3, kSame, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr, nullptr, -1, 4},
      {"M3", 3, 3, kMbimClosed, 5, 56, 3, 3, kSame, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_TRUE(xrv_test::diag_contains("cur BIOS stage,do nothing")); }, -1, 4},
      {"M4", 3, 3, kAbove, 5, 57, 5, 3, 8, {0}, kSideUser},
      {"M5", 3, 3, kAbove, 6, 65, 6, 3, 0, {1}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [this] {
         EXPECT_STREQ(ctx()->mbb_apn.apn_name, "host.apn");
         EXPECT_EQ(ctx()->mbb_apn.pdp_type, 3u);
         EXPECT_FALSE(xrv_test::diag_contains("secret"));
       },
       -1, 4, true},
      {"M5", 3, 3, kAbove, 6, 65, 6, 3, 0, {1}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [this] { EXPECT_STREQ(ctx()->mbb_apn.apn_name, ""); }, -1, 4},
      {"M6", 3, 3, kAbove | kUserSimOnly, 7, 73, 3, 1, 0, {1}, kSideUser},
      // The SIM is not ready: the period starts again.
      {"M6", 3, 3, kAbove | kUserSimOnly | kSimGone, 7, 73, 3, 3, 4, {}, kSideAny},
      {"M7", 3, 3, kAbove, 7, 73, 3, 1, 0, {}, kSideIot, 1, 1, {}, slow_registration(), refused_ready},
      {"M7", 3, 3, kAbove, 7, 73, 3, 3, 4, {}, kSideUser, 0, 0, {"recovery 2202"},
       [this] { modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01, once(refused())); }},
      // A busy channel keeps its own 10 s retry.
      {"M7", 3, 3, kAbove | kChannelBusy, 7, 73, 3, 3, 4, {}, kSideUser, -1, 0, {},
       [] { xrv_ulvex_devmgr_set_pause_ms(DEVMGR_PAUSE_CHANNEL_RETRY, 0); },
       [] { EXPECT_EQ(devmgr_runtime().wm_timer_ms.load(), 10000u); }},
      {"-", 3, 3, kAbove | kAttachRunning, 4, 50, 3, 3, kSame, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_FALSE(attach_running()); }, -1, 4},
  });
  // clang-format on
}

TEST_F(RowsTest, MbbiotConnectingModeIotSide) {
  // clang-format off
  run_cases({
      {"I1", 3, 1, kAbove | kInIot | kUnregistered, 9, 55, 3, 1, 0, {0}, kSideIot, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_TRUE(attach_running()); }},
      {"I2", 3, 1, kAbove | kInIot | kAttachRunning, 9, 57, 3, 1, 0, {1}, kSideIot, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_FALSE(attach_running()); }},
      {"I3", 3, 1, kAbove | kInIot, 7, 78, 3, 3, 4, {0}, kSideUser, 0, 0},
      {"I3", 3, 1, kAbove | kInIot | kUsimHotplug, 7, 79, 3, 3, 4, {0}, kSideUser, 0, 0, {}, nullptr,
       [this] {
         EXPECT_EQ(sim_resets(), 2u);  // the current slot 0, then the physical slot for the hot-plug flag
         EXPECT_EQ(xrv_ulvex_devmgr_get_usim_hotplug_flag(), 0);
       }},
      {"I3", 3, 1, kAbove | kInIot, 7, 78, 3, 3, 4, {0}, kSideUser, 0, 0, {}, nullptr,
       [this] { EXPECT_EQ(sim_resets(), 0u); }},
      {"I3", 3, 1, kAbove | kUserSimOnly, 7, 78, 3, 3, 4, {0}, kSideUser, 0, 0},
      // The return fails: the IoT period goes on without a timer, the client
      // told ready again.
      {"I3", 3, 1, kAbove | kInIot | kEnduserFlag, 7, 78, 3, 1, 0, {0, 1}, kSideIot, 1, 1, {"recovery 2205"},
       [] { rec().locked([] { return rec().disable_failures = 2; }); },
       [] { EXPECT_EQ(xrv_ulvex_devmgr_get_enduser_sim_hotplug(), 0); }},
  });
  // clang-format on
}

TEST_F(RowsTest, MbbConnectingMode) {
  // clang-format off
  run_cases({
      {"S1", 6, 3, kAbove, 3, 23, 3, 3, 4, {0}, kSideUser},
      {"S2", 6, 3, kAbove, 5, 58, 5, 3, 8, {0}, kSideUser},
      {"S3", 6, 3, kAbove, 2, 11, 4, 3, 5, {0}, kSideUser},
  });
  // clang-format on
}

// NV item 116 stored as a record of the given version that holds the APN name.
void store_mbb_apn(const char* version, const char* apn_name) {
  devmgr_nv_mbb_apn old{};
  std::snprintf(old.version, sizeof old.version, "%s", version);
  std::snprintf(old.profile.apn_name, sizeof old.profile.apn_name, "%s", apn_name);
  ASSERT_EQ(xrv_pal_nvm_write(DEVMGR_NVM_MBB_APN_ID, reinterpret_cast<const uint8_t*>(&old), sizeof old), 0);
}

// NV item 116 as it is stored.
void read_mbb_apn(devmgr_nv_mbb_apn* nv) {
  *nv = devmgr_nv_mbb_apn{};
  ASSERT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MBB_APN_ID, reinterpret_cast<uint8_t*>(nv), sizeof *nv), 0);
}

TEST_F(RowsTest, PollingModeMbbPeriod) {
  // clang-format off
  run_cases({
      {"P1", 5, 3, kAbove, 2, 11, 4, 3, 5, {0}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_EQ(count_control("/sys/power/wake_lock apm_event"), 1u); }},
      {"P2", 5, 3, kAbove, 3, 23, 3, 3, 4, {0}, kSideUser},
      {"P3", 5, 3, kAbove, 5, 56, 5, 3, kSame, {0}, kSideUser, kNoCheck, kNoCheck, {}, nullptr, nullptr, -1, 8},
      {"P4", 5, 3, kAbove, 6, 65, 6, 3, 0, {1}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [this] { EXPECT_STREQ(ctx()->mbb_apn.apn_name, "host.apn"); }, -1, 8, true},
      // User SIM only: the APN goes to NV item 116 with the record's own version,
      // whatever was stored before (here a record of another version).
      {"P4", 5, 3, kAbove | kUserSimOnly, 6, 65, 6, 3, 0, {1}, kSideUser, kNoCheck, kNoCheck, {},
       [] { store_mbb_apn("0.9", "old.apn"); },
       [] {
         devmgr_nv_mbb_apn nv;
         read_mbb_apn(&nv);
         if (::testing::Test::HasFatalFailure()) return;
         EXPECT_STREQ(nv.version, "1.0");
         EXPECT_STREQ(nv.profile.apn_name, "host.apn");
       },
       -1, 8, true},
      // An APN name the record does not take (a line break): NV item 116 keeps
      // what it held, the switch goes on.
      {"P4", 5, 3, kAbove | kUserSimOnly, 6, 65, 6, 3, 0, {1}, kSideUser, kNoCheck, kNoCheck, {},
       [] { store_mbb_apn("1.0", "old.apn"); },
       [] {
         devmgr_nv_mbb_apn nv;
         read_mbb_apn(&nv);
         if (::testing::Test::HasFatalFailure()) return;
         EXPECT_STREQ(nv.profile.apn_name, "old.apn");
         EXPECT_TRUE(xrv_test::diag_contains("mbb apn record refused: apn_name holds a control character (0x0D)"));
       },
       -1, 8, true, "host\r\napn"},
      {"P5", 5, 3, kAbove | kUserSimOnly, 7, 76, 5, 1, 9, {1}, kSideUser, 1},
      // The filter does not follow: no ready state on the user's SIM, MBB again.
      {"P5", 5, 3, kAbove | kUserSimOnly, 7, 76, 5, 3, 8, {}, kSideUser, kNoCheck, kNoCheck, {},
       [this] { filter_->set_next(t::FilterModel::Confirm::kBusy, 1); }},
      {"P6", 5, 3, kAbove, 7, 76, 5, 1, 9, {}, kSideIot, 1, 1, {}, slow_registration(), refused_ready},
      {"P6", 5, 3, kAbove, 7, 76, 5, 3, 8, {}, kSideUser, 0, 0, {"recovery 2204"},
       [] { rec().locked([] { return rec().enable_failures = 2; }); }},
      {"P6", 5, 3, kAbove | kChannelBusy, 7, 76, 5, 3, 8, {}, kSideUser, -1, 0, {},
       [] { xrv_ulvex_devmgr_set_pause_ms(DEVMGR_PAUSE_CHANNEL_RETRY, 0); },
       [] { EXPECT_EQ(devmgr_runtime().wm_timer_ms.load(), 10000u); }},
  });
  // clang-format on
}

TEST_F(RowsTest, PollingModeIotPeriod) {
  // clang-format off
  run_cases({
      {"Q1", 5, 1, kAbove | kInIot | kUnregistered, 9, 56, 5, 1, kSame, {0}, kSideIot, kNoCheck, kNoCheck, {}, nullptr,
       nullptr, -1, 9},
      {"Q2", 5, 1, kAbove | kInIot, 9, 57, 5, 1, kSame, {1}, kSideIot, kNoCheck, kNoCheck, {}, nullptr, nullptr, -1, 9},
      {"Q3", 5, 1, kAbove | kInIot, 7, 77, 5, 3, 8, {0}, kSideUser, 0, 0},
      {"Q3", 5, 1, kAbove | kInIot | kEnduserFlag, 7, 78, 5, 3, 8, {0}, kSideUser, 0, 0, {}, nullptr,
       [this] {
         EXPECT_EQ(sim_resets(), 1u);
         EXPECT_EQ(xrv_ulvex_devmgr_get_enduser_sim_hotplug(), 0);
       },
       -1, 9},
      {"Q3", 5, 1, kAbove | kUserSimOnly, 7, 77, 5, 3, 8, {0}, kSideUser, 0},
      // A failed return at the period's end tries again after a period; after
      // an end-user operation the period's own timer runs on. Either way the
      // client is told ready again.
      {"Q3", 5, 1, kAbove | kInIot, 7, 77, 5, 1, 9, {0, 1}, kSideIot, 1, 1, {"recovery 2205"},
       [] { rec().locked([] { return rec().disable_failures = 2; }); }},
      {"Q3", 5, 1, kAbove | kInIot, 7, 78, 5, 1, kSame, {0, 1}, kSideIot, 1, 1, {"recovery 2205"},
       [] { rec().locked([] { return rec().disable_failures = 2; }); }, nullptr, -1, 9},
      {"Q3", 5, 1, kAbove | kUserSimOnly, 7, 77, 5, 1, 9, {0, 1}, kSideUser, kNoCheck, kNoCheck, {},
       [this] { filter_->set_next(t::FilterModel::Confirm::kBusy, 1); }},
  });
  // clang-format on
}

TEST_F(RowsTest, MbbApmModeMbbSide) {
  // clang-format off
  run_cases({
      {"M1", 4, 3, kAbove, 3, 23, 4, 3, kSame, {0}, kSideUser, kNoCheck, kNoCheck, {}, nullptr, nullptr, -1, 6},
      {"M2", 4, 3, kAbove, 4, 50, 3, 3, 4, {0}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_EQ(count_control("/sys/power/wake_unlock apm_event"), 1u); }, -1, 5},
      {"M3", 4, 3, kAbove, 8, 83, 4, 3, 6, {0}, kSideUser},
      {"M4", 4, 3, kAbove | kUserSimOnly | kModemRadioOff, 7, 74, 4, 1, 7, {}, kSideUser, 1, kNoCheck, {}, slow_registration(),
       refused_ready},
      {"M4", 4, 3, kAbove | kUserSimOnly | kModemRadioOff, 7, 74, 4, 3, 6, {}, kSideUserOff, kNoCheck, kNoCheck, {},
       [this] { filter_->set_next(t::FilterModel::Confirm::kBusy, 1); }},
      // The radio does not come on: the filter goes back to the host, MBB phase again.
      {"M4", 4, 3, kAbove | kUserSimOnly | kModemRadioOff, 7, 74, 4, 3, 6, {}, kSideUserOff, 0, kNoCheck, {},
       [this] { modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, refused()); }},
      {"M5", 4, 3, kAbove | kRadioTest, 7, 74, 4, 3, 6, {}, kSideUser, kNoCheck, kNoCheck, {"recovery 2208"}},
      {"M6", 4, 3, kAbove | kUserRadioOff | kModemRadioOff, 7, 74, 4, 1, 7, {}, kSideIot, 1, 1, {}, slow_registration(),
       refused_ready},
      {"M6", 4, 3, kAbove | kUserRadioOff | kModemRadioOff, 7, 74, 4, 3, 6, {}, kSideUserOff, 0, 0,
       {"recovery 2204"}, [] { rec().locked([] { return rec().enable_failures = 2; }); }},
      // The switch is made but the radio requests fail: the window is open and
      // its end comes with the window's timer.
      {"M6", 4, 3, kAbove | kUserRadioOff, 7, 74, 4, 1, 7, {}, kSideIot, 1, kNoCheck, {"recovery 2208"},
       [this] { modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, refused()); }},
  });
  // clang-format on
}

TEST_F(RowsTest, MbbApmModeIotWindow) {
  // clang-format off
  run_cases({
      {"I1", 4, 1, kAbove | kInIot | kUnregistered, 9, 56, 4, 1, kSame, {0}, kSideIot, kNoCheck, kNoCheck, {}, nullptr,
       nullptr, -1, 7},
      {"I2", 4, 1, kAbove | kInIot, 9, 57, 4, 1, kSame, {1}, kSideIot, kNoCheck, kNoCheck, {}, nullptr, nullptr, -1, 7},
      {"I3", 4, 1, kAbove | kInIot | kUserRadioOff, 7, 78, 4, 3, 5, {0}, kSideUserOff, 0, 0, {}, nullptr,
       [this] { EXPECT_EQ(sim_resets(), 0u); }, -1, 7},
      {"I3", 4, 1, kAbove | kInIot | kUserRadioOff, 7, 79, 4, 3, 5, {0}, kSideUserOff, 0, 0, {}, nullptr,
       [this] { EXPECT_EQ(sim_resets(), 1u); }, -1, 7},
      // The window's end fails: the window goes on, its radio on and the
      // client told ready again (when the IoT side is registered again after
      // the radio came back, by the registration report).
      {"I3", 4, 1, kAbove | kInIot | kRadioTest, 7, 78, 4, 1, 7, {0, 1}, kSideIot, 1, 1, {"recovery 2208"}},
      {"I3", 4, 1, kAbove | kInIot, 7, 78, 4, 1, 7, {0, 1}, kSideIot, 1, 1, {"recovery 2208"},
       [this] { modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, refused()); }},
      {"I3", 4, 1, kAbove | kInIot | kUserRadioOff, 7, 78, 4, 1, 7, {0}, kSideIot, 1, 1, {"recovery 2205"},
       [this] {
         rec().locked([] { return rec().disable_failures = 2; });
         slow_registration()();
       },
       refused_ready},
      {"I4", 4, 1, kAbove | kInIot | kUserRadioOff, 7, 75, 4, 3, 6, {0}, kSideUserOff, 0, 0, {}, nullptr,
       [] { EXPECT_EQ(business(), Strings{}); }},
      {"I4", 4, 1, kAbove | kInIot, 7, 75, 4, 3, 6, {0}, kSideUser, 0, 0, {}, nullptr,
       [] { EXPECT_EQ(business(), (Strings{"2/4/50"})); }},
      // The platform's command ended: timer 7 is replaced by timer 6.
      {"I4", 4, 1, kAbove | kInIot | kUserRadioOff, 7, 82, 4, 3, 6, {0}, kSideUserOff, 0, 0, {}, nullptr, nullptr,
       -1, 7},
      {"I4", 4, 1, kAbove | kUserSimOnly | kUserRadioOff, 7, 75, 4, 3, 6, {0}, kSideUserOff, 0},
      // The filter does not go back: the window goes on with the radio on again.
      {"I4", 4, 1, kAbove | kUserSimOnly | kUserRadioOff, 7, 75, 4, 1, 7, {0}, kSideUser, kNoCheck, kNoCheck, {},
       [this] {
         filter_->set_next(t::FilterModel::Confirm::kBusy, 1);
         slow_registration()();
       },
       refused_ready},
  });
  // clang-format on
}

TEST_F(RowsTest, DpdProcessMode) {
  // clang-format off
  run_cases({
      {"P1", 7, 0, kAbove, 13, 84, 7, 0, 0, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [this] {
         EXPECT_TRUE(xrv_test::diag_contains("QXRVLPOC: value1 is : 1"));
         EXPECT_EQ(ctx()->user_sim_info.profile_state, 2);  // the MBB state recorded
       }},
      {"P2", 7, 0, kAbove, 14, 85, 7, 0, 0, {}, kSideUser, kNoCheck, kNoCheck, {}, nullptr,
       [] { EXPECT_TRUE(xrv_test::diag_contains("QXRVLPOC: value1 is : 0")); }},
  });
  // clang-format on
}

// Messages that no row takes change nothing, in every mode and side.
TEST_F(RowsTest, MessagesWithoutARowChangeNothing) {
  struct Case {
    uint32_t mode, wm, flags, event, cause;
  };
  const Case cases[] = {
      {0, 0, kAbove, 5, 57},          {1, 0, kBelow, 7, 73},
      {2, 1, kBelow | kInIot, 4, 50}, {2, 2, kBelow | kUserRadioOff, 4, 50},
      {3, 1, kAbove | kInIot, 2, 11}, {3, 1, kAbove | kInIot, 7, 73},
      {4, 3, kAbove, 2, 11},          {4, 1, kAbove | kInIot, 4, 50},
      {5, 3, kAbove, 7, 78},          {5, 3, kAbove, 5, 57},
      {5, 1, kAbove | kInIot, 6, 65}, {6, 3, kAbove, 5, 56},
      {6, 3, kAbove, 6, 65},          {7, 0, kAbove, 7, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.wm) + " " + std::to_string(c.event) + "/" +
                 std::to_string(c.cause));
    RowCase rc{"-", c.mode, c.wm, c.flags, c.event, c.cause, c.mode, c.wm, kSame, {}};
    rc.timer_before = 6;
    start(rc);
    devmgr_reg_info()->ready = 1;
    Seen before = seen();
    handle(c.event, c.cause);
    Seen after = seen();
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.wm, before.wm);
    EXPECT_EQ(after.timer, 6u);
    EXPECT_EQ(after.slot, before.slot);
    EXPECT_EQ(after.profile, before.profile);
    EXPECT_TRUE(t::told_now().empty());
    EXPECT_TRUE(errors().empty());
  }
}

// ---- the user information update ----

TEST_F(RowsTest, UserInformationUpdate) {
  sim_user();
  host_up();
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t card;
    uint32_t cause;
    std::function<void()> setup;
    int backups;
    uint32_t timer;  // armed after (6: the one armed before stays)
  };
  const Case cases[] = {
      {"backup", 3, 0, 90, nullptr, 1, 6},
      {"card 2 backs nothing up", 3, 2, 90, nullptr, 0, 6},
      {"mode 7", 7, 0, 90, nullptr, 0, 6},
      {"restart in IoT on slot 2", 0, 1, 90,
       [this] {
         devmgr_set(ctx()->iot_mode_flag, 1);
         ASSERT_EQ(xrv_pal_sim_slot_switch(1), 0);
       },
       0, 6},
      {"switched to IoT", 5, 0, 90, [] { xrv_ulvex_devmgr_set_iot_switch_flag(1); }, 0, 6},
      {"mode 3 restarts its period", 3, 2, 91, nullptr, 0, 4},
      {"mode 5 restarts its period", 5, 2, 91, nullptr, 0, 8},
      {"mode 4 keeps its timer", 4, 2, 91, nullptr, 0, 6},
      {"mode 6", 6, 2, 91, nullptr, 0, 6},
      // An IoT period keeps its own end.
      {"mode 5 in its IoT period", 5, 2, 91, [this] { devmgr_set(ctx()->working_mode, 1); }, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_user();
    host_up();
    rec().locked([] { return rec().backups = 0; });
    xrv_ulvex_devmgr_set_iot_switch_flag(0);
    devmgr_set(ctx()->iot_mode_flag, 0);
    state(c.mode, 3);
    if (c.setup) c.setup();
    xrv_ulvex_devmgr_set_and_start_timer(6, 1000000);
    handle(EVENT_USER_INFO_UPDATE, c.cause, c.card);
    EXPECT_EQ(rec().locked([] { return rec().backups; }), c.backups);
    EXPECT_EQ(devmgr_runtime().wm_timer_id.load(), c.timer);
    EXPECT_EQ(ctx()->device_mode, c.mode);
  }
  // A post the client cannot take drops the backup (its copy wiped), no blocking.
  state(3, 3);
  rec().locked([] { return rec().backup_rc = -1; });
  handle(EVENT_USER_INFO_UPDATE, 90, 0);
  EXPECT_TRUE(xrv_test::diag_contains("[DEVMGR]: fatal error, send PC client queue fail"));
  EXPECT_FALSE(xrv_test::diag_contains(t::kPin));
}

}  // namespace
