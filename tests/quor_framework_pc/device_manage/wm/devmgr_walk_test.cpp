// A seeded random walk through the working-mode machine: host events, timer
// expiries, registration changes, SIM plugging and one-shot faults, each
// pre-processed and handled as the device manager's threads would, with the
// invariants checked after every business message:
//   - the logical channel is free and the switch guard stopped;
//   - the module is wholly on one side (the user's, or IoT on its profile), the
//     side the working mode says (IoT mode 1 on the IoT side, MBB mode 3 on the
//     user's; user SIM only never leaves the user's side);
//   - a mode whose way out is a timer has one armed;
//   - the client hears each ready state once (never the same twice in a row).
// DEVMGR_WALK_SEEDS (comma list) and DEVMGR_WALK_STEPS widen a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devmgr_wm_fixture.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_uim.h"
#include "xrv_qmi_wds.h"
#include "xrv_sim_mbim_connect.h"

namespace {

using devmgr_test::DevmgrWmTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using devmgr_test::Seen;
namespace t = devmgr_test;

struct Expiry {
  uint32_t event, cause;
};
[[maybe_unused]] const Expiry kExpiries[] = {
    {0, 0},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_IOT_CONNECTING_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_IOT_APM_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_IOT_APM_SMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED},
    {EVENT_APM_WAITING, EVENT_CAUSE_MBB_APM_WAITING_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBB_APM_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBB_APM_SMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_POLLING_PMODE_TIMER_EXPIRED},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_POLLING_SMODE_TIMER_EXPIRED},
};

std::vector<unsigned> seeds() {
  std::vector<unsigned> out;
  const char* env = std::getenv("DEVMGR_WALK_SEEDS");
  std::stringstream ss(env ? env : "11,23");
  for (std::string s; std::getline(ss, s, ',');) out.push_back(static_cast<unsigned>(std::stoul(s)));
  return out;
}
int steps() {
  const char* env = std::getenv("DEVMGR_WALK_STEPS");
  return env ? std::atoi(env) : 150;
}

class WalkTest : public DevmgrWmTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // One step's messages, as the two threads would take them: the event queue
  // through the pre-processor, then the business queue (own posts included).
  void settle() {
    for (;;) {
      std::vector<devmgr_event_msg> raw = t::drain(devmgr_runtime().event_queue.load());
      for (auto& m : raw) xrv_ulvex_devmgr_event_proccess(&m);
      for (const auto& m : t::drain(devmgr_runtime().queue.load())) pending_.push_back(m);
      if (raw.empty() && pending_.empty()) return;
      while (!pending_.empty()) {
        devmgr_event_msg m = pending_.front();
        pending_.pop_front();
        ++handled_;
        trail_.push_back(std::to_string(m.event) + "/" + std::to_string(m.event_cause));
        xrv_ulvex_devmgr_business_state_machine(&m);
        // What the handling posted queues behind what was there already.
        for (const auto& more : t::drain(devmgr_runtime().queue.load())) pending_.push_back(more);
        check(pending_.empty());
        if (HasFailure()) return;
      }
    }
  }

  void check(bool idle) {
    Seen s = seen();
    std::string where = "after " + std::to_string(handled_) + " messages, last " + trail_.back() + ", mode " +
                        std::to_string(s.mode) + " wm " + std::to_string(s.wm);
    SCOPED_TRACE(where);
    EXPECT_TRUE(s.owner == 255 || s.owner == DEVMGR_CHANNEL_ESIM) << "the device manager kept the channel";
    EXPECT_FALSE(xrv_pal_timer_isRunning(devmgr_runtime().exc_timer.load())) << "the guard still runs";
    const std::string iot_profile = devmgr_get(ctx()->iot_profile_id) == 1 ? t::kProv : t::kTest;
    const bool iot_side = s.slot == 1 && s.profile == iot_profile && s.attach == iot_attach_;
    const bool user_side = s.slot == user_slot_ && s.profile == user_profile_ && s.attach == "user.apn";
    // A switch whose undo failed too leaves the module between the sides (2208
    // reported); the next switch that completes puts it wholly on one again.
    size_t undo_failures = lines("mode_switch undo failed");
    if (undo_failures > undo_failures_) {
      undo_failures_ = undo_failures;
      between_ = true;
    }
    if (between_ && (iot_side || user_side)) between_ = false;
    if (between_) return;
    EXPECT_TRUE(iot_side || user_side) << "slot " << s.slot << ", profile " << s.profile << ", attach " << s.attach;
    if (user_sim_only_) {
      EXPECT_TRUE(user_side);
    } else if (s.wm == DEVMGR_IOT_WORKING_MODE) {
      EXPECT_TRUE(iot_side) << "IoT working mode off the IoT side";
    } else if (s.wm == DEVMGR_MBB_WORKING_MODE) {
      EXPECT_TRUE(user_side) << "MBB working mode off the user's side";
    }
    const bool needs_timer = s.mode == IOT_APM_MODE || s.mode == MBB_APM_MODE || s.mode == MBBIOT_POLLING_MODE ||
                             (s.mode == IOT_CONNECTING_MODE && s.wm != DEVMGR_IOT_WORKING_MODE) ||
                             (s.mode == MBBIOT_CONNECTING_MODE && s.wm != DEVMGR_IOT_WORKING_MODE);
    if (needs_timer && idle) {
      EXPECT_NE(s.timer, 0u) << "no way out of this mode";
    }
    std::vector<int> told = t::told_now();
    for (size_t i = 1; i < told.size(); ++i) EXPECT_NE(told[i], told[i - 1]) << "ready told twice";
  }

  void host_line(const char* line) {
    char reply[65] = {0};
    xrv_ulvex_mbim_filter_cmd_msg_callback(line, 18, reply, 64);
  }

  void step(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 99);
    int p = pick(rng);
    if (p < 35) {  // the armed working-mode timer expires
      uint32_t id = devmgr_runtime().wm_timer_id.load();
      if (id == 0 || id >= sizeof kExpiries / sizeof kExpiries[0]) return;
      // Its expiry, on this thread; the timer goes then, so that a mode the
      // machine leaves without arming another shows it.
      xrv_pal_timer_callbackInner(devmgr_runtime().wm_timer.load());
      xrv_ulvex_devmgr_delete_timer();
    } else if (p < 45) {
      host_line("AT+QXRVLA2D=3,1\r\n");  // end-user operation
    } else if (p < 50) {
      host_line("AT+QXRVLA2D=3,3\r\n");  // airplane mode on
    } else if (p < 56) {
      host_line("AT+QXRVLA2D=3,4\r\n");  // airplane mode off
    } else if (p < 59) {
      host_line("AT+QXRVLA2D=3,7\r\n");  // end-user option update
    } else if (p < 62) {
      xrv_ulvex_devmgr_event_send_event_task(DEVMGR_CARD_FILTER, EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_WM_DQN_CMD_END,
                                             nullptr);
    } else if (p < 68) {
      if (xrv_ulvex_devmgr_get_os_type() == 1) return;
      xrv_sim::MbimConnectRecord r;
      r.apn = "host.apn";
      uint32_t status = pick(rng) % 2;
      std::string payload = xrv_sim::mbim_connect_payload(status, r);
      xrv_ulvex_devmgr_mbim_connect_status_ind_cb(status, payload.data() + 4, nullptr);
    } else if (p < 71) {
      if (xrv_ulvex_devmgr_get_os_type() == 1) return;
      xrv_ulvex_devmgr_set_mbim_open_status(pick(rng) % 4 ? 1 : 0);
    } else if (p < 79) {  // the network
      uint32_t state = pick(rng) % 3 ? 1 : 2;
      modem_->set_registration(state, state == 1 ? 1 : 0, false);
      xrv_ulvex_devmgr_register_state_ind_cb(state, 0);
    } else if (p < 82) {  // the attach-recovery timer expires
      if (!xrv_pal_timer_isRunning(devmgr_runtime().attach_timer.load())) return;
      xrv_ulvex_devmgr_attach_recovery_timeout_callback(nullptr);
    } else if (p < 84) {  // the eSIM service takes or leaves the logical channel
      rec().locked([&] { return rec().owner = rec().owner == 255 ? int32_t{DEVMGR_CHANNEL_ESIM} : 255; });
    } else {  // one of the next requests fails once
      modem_->clear_faults();
      rec().locked([] { return rec().enable_failures = rec().disable_failures = 0; });
      switch (pick(rng) % 8) {
        case 0:
          filter_->set_next(t::FilterModel::Confirm::kBusy, 1);
          break;
        case 1:
          filter_->set_next(t::FilterModel::Confirm::kSilent, 1);
          break;
        case 2:
          rec().locked([] { return rec().enable_failures = 2; });
          break;
        case 3:
          rec().locked([] { return rec().disable_failures = 2; });
          break;
        case 4:
          modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01, once(refused()));
          break;
        case 5:
          modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, once(refused()));
          break;
        case 6:
          modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, once(refused()));
          break;
        default:
          devmgr_set(ctx()->test_flags[DEVMGR_TEST_SET_RADIO_FAIL], 1);
          break;
      }
    }
    settle();
  }

  static xrv_sim::Fault once(xrv_sim::Fault f) {
    f.count = 1;
    return f;
  }

  int user_slot_ = 0;
  std::string user_profile_;
  std::string iot_attach_ = "iot.attach";
  bool user_sim_only_ = false;
  int handled_ = 0;
  std::vector<std::string> trail_;
  std::deque<devmgr_event_msg> pending_;
  size_t undo_failures_ = 0;
  bool between_ = false;

  static size_t lines(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : xrv_test::diag_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
};

TEST_P(WalkTest, InvariantsHoldAfterEveryMessage) {
  std::mt19937 rng(GetParam());
  std::uniform_int_distribution<int> coin(0, 1);
  const bool esim = coin(rng);
  const bool above = coin(rng);
  const bool provisioning = coin(rng);
  user_sim_only_ = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
  RecordProperty("seed", static_cast<int>(GetParam()));
  std::printf("walk seed %u: %s user, %s OS, class %d%s\n", GetParam(), esim ? "eSIM" : "physical SIM",
              above ? "above" : "below", provisioning ? 1 : 0, user_sim_only_ ? ", user SIM only" : "");
  if (esim) {
    esim_user();
    user_slot_ = 1;
    user_profile_ = t::kUserEsim;
  } else {
    sim_user();
  }
  devmgr_set(ctx()->iot_profile_id, provisioning ? 1 : 0);
  if (!provisioning) iot_attach_ = "user.apn";
  if (user_sim_only_) devmgr_set(ctx()->poc_usage_type, 2);
  xrv_ulvex_devmgr_set_mbim_open_status(above ? 1 : 0);
  if (above) {
    root_.write_file(XRV_PAL_UDC_STATE_FILE, "configured");
    host_up();
    char reply[65] = {0};
    xrv_ulvex_mbim_filter_cmd_msg_callback("AT+QXRVLA2D=0,1\r\n", 18, reply, 64);
  }
  xrv_ulvex_devmgr_event_early_check();
  trail_.push_back("boot");
  settle();
  const int n = steps();
  for (int i = 0; i < n && !HasFailure(); ++i) step(rng);
  std::printf("walk seed %u: %d messages, mode %u wm %u\n", GetParam(), handled_, devmgr_get(ctx()->device_mode),
              devmgr_get(ctx()->working_mode));
  if (HasFailure()) {
    std::string tail;
    for (size_t i = trail_.size() > 20 ? trail_.size() - 20 : 0; i < trail_.size(); ++i) tail += trail_[i] + " ";
    ADD_FAILURE() << "last messages: " << tail;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, WalkTest, ::testing::ValuesIn(seeds()));

}  // namespace
