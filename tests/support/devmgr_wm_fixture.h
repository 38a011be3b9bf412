// A module for the working-mode machine's tests: the simulated modem (a
// physical SIM with a PIN in slot 1, the eUICC in slot 2, registration per card),
// the AT service with a model of the host's MBIM filter driver, the eSIM
// service's stand-in following the eUICC, the device manager's timers and
// queues, and what the client is told. Every pause and wait is shortened.
#ifndef DEVMGR_WM_FIXTURE_H
#define DEVMGR_WM_FIXTURE_H

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devmgr_actions.h"
#include "devmgr_channel.h"
#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "mbim_filter_devmgr_internal.h"
#include "xrv_pal_at_client.h"
#include "xrv_pal_mbn.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_profile.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sim_ind.h"
#include "xrv_pal_sysctl.h"
#include "xrv_sim_at_service.h"

namespace devmgr_test {

constexpr const char kUserSim[] = "89860012345678901234";
constexpr const char kUserEsim[] = "89049032000000000999";
constexpr const char kProv[] = "89049032000000000101";
constexpr const char kTest[] = "89049032000000000202";
constexpr const char kPin[] = "1234";

// The user on the physical SIM (PIN 1234), the eUICC without an enabled
// profile; every card registers 20 ms after it is in use and ready.
inline std::string sim_user_scenario() {
  return "[slot0]\nactive = 1\npin = 1234\niccid = 89860012345678901234\n"
         "[slot1]\nactive = 0\napps = 0\n"
         "[registration]\nper_card = 1\ndelay_ms = 20\n"
         "[profiles]\ncount = 1\n1.apn = user.apn\n1.pdp_type = 0\nattach = 1\n"
         "[pdc]\nstart_delay_ms = 5\nrefresh_delay_ms = 5\n";
}
// The user on an own eSIM profile in slot 2.
inline std::string esim_user_scenario() {
  return "[slot0]\nactive = 0\npin = 1234\n"
         "[slot1]\nactive = 1\napps = 1\niccid = 89049032000000000999\n"
         "[registration]\nper_card = 1\ndelay_ms = 20\n"
         "[profiles]\ncount = 1\n1.apn = user.apn\n1.pdp_type = 0\nattach = 1\n"
         "[pdc]\nstart_delay_ms = 5\nrefresh_delay_ms = 5\n";
}

// The host's MBIM filter driver as the module's AT channel meets it: the
// daemon's switch request is taken and answered with the scripted confirmation
// (from another thread, as the driver's own line arrives), its ready state
// exchange answers "ready".
class FilterModel {
 public:
  enum class Confirm { kConfirm, kBusy, kSilent };
  explicit FilterModel(xrv_sim::AtService& at) {
    at.add_handler("AT+QXRVLA2D=5,", [this](const std::string& line) { return on_switch(line); });
    at.add_handler("AT+QXRVLA2D=4,",
                   [](const std::string&) { return std::string("\r\n+QXRVLA2D: 4,1\r\n\r\nOK\r\n"); });
  }
  ~FilterModel() { stop(); }
  void set(Confirm c) { confirm_.store(c); }
  // The next n requests get c, then the default again.
  void set_next(Confirm c, int n) {
    std::lock_guard<std::mutex> g(mu_);
    next_ = c;
    next_count_ = n;
  }
  int mode() const { return mode_.load(); }
  void reset() {
    std::lock_guard<std::mutex> g(mu_);
    mode_.store(-1);
    requests_.clear();
    next_count_ = 0;
  }  // the filter's mode: -1 never asked, 0 MBB, 1 IoT
  std::vector<int> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  void stop() {
    std::vector<std::thread> ws;
    {
      std::lock_guard<std::mutex> g(mu_);
      ws.swap(workers_);
    }
    for (auto& t : ws) t.join();
  }

 private:
  std::string on_switch(const std::string& line) {
    int mode = line.find("=5,1") != std::string::npos ? 1 : 0;
    Confirm c = confirm_.load();
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(mode);
      if (next_count_ > 0) {
        c = next_;
        --next_count_;
      }
      if (c == Confirm::kConfirm) mode_.store(mode);
      if (c != Confirm::kSilent) {
        workers_.emplace_back([c] {
          const char* reply = c == Confirm::kBusy ? "AT+QXRVLA2D=1,2\r\n" : "AT+QXRVLA2D=1,1\r\n";
          char out[65] = {0};
          xrv_ulvex_mbim_filter_cmd_msg_callback(reply, 18, out, 64);
        });
      }
    }
    return "\r\nOK\r\n";
  }
  std::atomic<Confirm> confirm_{Confirm::kConfirm};
  std::atomic<int> mode_{-1};
  std::mutex mu_;
  Confirm next_ = Confirm::kConfirm;
  int next_count_ = 0;
  std::vector<int> requests_;
  std::vector<std::thread> workers_;
};

// What the client was told through its state callback, in order.
inline std::vector<int>& told() {
  static std::vector<int> v;
  return v;
}
inline std::mutex& told_lock() {
  static std::mutex m;
  return m;
}
inline void state_ind(reg_info* info) {
  std::lock_guard<std::mutex> g(told_lock());
  told().push_back(static_cast<int>(info->ready));
}
inline std::vector<int> told_now() {
  std::lock_guard<std::mutex> g(told_lock());
  return told();
}
inline void told_clear() {
  std::lock_guard<std::mutex> g(told_lock());
  told().clear();
}

// What the module and the machine look like now.
struct Seen {
  uint32_t mode = 0;
  uint32_t wm = 0;
  uint32_t timer = 0;     // the working-mode timer's id, 0 none
  uint32_t timer_ms = 0;  // its duration
  int slot = -1;          // the modem's active slot
  std::string profile;    // the eUICC's enabled profile
  bool radio = false;     // the modem is online
  std::string attach;     // the modem's LTE attach APN
  int filter = -1;        // the host filter's mode
  int nv_flag = -1;       // the IoT flag in NV item 112
  uint8_t switch_flag = 0;
  int owner = 255;  // the logical channel's owner
};

// The SIM-ready indications the library delivered before the device manager
// registered its own callback.
inline std::atomic<int>& early_sim_ready() {
  static std::atomic<int> n{0};
  return n;
}
inline void noop_sim_ind(uint32_t, uint32_t status, uint32_t) {
  if (status == XRV_PAL_SIM_STATUS_READY) early_sim_ready().fetch_add(1);
}

class DevmgrWmTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    told_clear();
    xrv_ulvex_devmgr_set_state_ind_cb(state_ind);
    for (int p = 0; p < DEVMGR_PAUSE_COUNT; ++p) xrv_ulvex_devmgr_set_pause_ms(static_cast<devmgr_pause>(p), 2);
    xrv_ulvex_mbim_filter_set_waits(5, 400);
    xrv_pal_sim_ind_set_limits(400, 400);
    xrv_pal_mbn_set_wait_limit_ms(400);
    xrv_ulvex_devmgr_set_wait_register_time(2);
    // The module's device nodes and the USB mode file.
    root_.write_file("/dev/quor_wdis_ctl", "");
    root_.write_file("/dev/quor_ulvex_ctl", "");
    root_.write_file(XRV_PAL_USB_MODE_FILE, "peripheral");
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0));
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(5000);
    filter_.reset(new FilterModel(*at_));
    make_queues();
    ASSERT_EQ(xrv_ulvex_devmgr_init_timer(), 0);
    ASSERT_EQ(xrv_ulvex_mbim_filter_create_sem(), 0);
    ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
    rec().locked([] {
      rec().lock_model = true;
      return 0;
    });
    context_defaults();
  }
  void TearDown() override {
    if (HasFailure() && std::getenv("DEVMGR_TEST_DUMP")) {
      for (const auto& l : xrv_test::diag_lines()) std::fprintf(stderr, "%s\n", l.c_str());
    }
    // Nothing the machine arms may fire into the next test.
    EXPECT_EQ(xrv_ulvex_devmgr_host_shutdown(), 0);
    if (filter_) filter_->stop();
    xrv_pal_at_client_close();
    xrv_pal_at_set_recv_timeout_ms(0);
    xrv_pal_sim_ind_set_limits(0, 0);
    xrv_pal_mbn_set_wait_limit_ms(0);
    filter_.reset();
    at_.reset();
    DevmgrTest::TearDown();
  }

  // Starts the modem with scenario; the eSIM stand-in's enabled profile is
  // enabled_profile, and the eUICC follows every change of it.
  void module(const std::string& scenario, const std::string& enabled_profile = "") {
    xrv_sim::Modem& m = start_modem(scenario);
    rec().locked([&] {
      rec().enabled = enabled_profile;
      rec().on_profile = [&m](const std::string& iccid) { m.set_euicc_profile(iccid); };
      return 0;
    });
    m.set_euicc_profile(enabled_profile);
    // The library's own SIM and refresh indications end its waits early.
    early_sim_ready().store(0);
    ASSERT_EQ(xrv_pal_sim_status_indication_register(noop_sim_ind, nullptr), 0);
    xrv_pal_qmi_pdc_event_register();
    // The physical SIM's PIN was given by the host. The card's own ready
    // indication follows the PIN; it must come before the device manager
    // starts, else it reaches the machine later as a registration change (with
    // the host's MBIM device open, the polling mode follows).
    if (m.state().slots[0].active && !m.state().slots[0].pin.empty()) {
      ASSERT_EQ(xrv_pal_sim_verify_pin(kPin), 0);
      ASSERT_TRUE(eventually([] { return early_sim_ready().load() > 0; }));
    }
    ASSERT_TRUE(eventually([] { return read_registered(); }));
  }
  void sim_user() { module(sim_user_scenario()); }
  void esim_user() { module(esim_user_scenario(), kUserEsim); }

  // The context as start-up leaves it, with long working-mode times (no timer
  // fires during a test unless the test asks for it).
  void context_defaults() {
    devmgr_context* c = ctx();
    devmgr_set(c->poc_activate_status, 2);
    devmgr_set(c->poc_usage_type, 1);
    devmgr_set(c->exc_handling_time, 600);
    devmgr_set(c->enter_primary_time, 1001);
    devmgr_set(c->enter_polling_time, 1002);
    devmgr_set(c->exit_iot_time, 1003);
    devmgr_set(c->stay_apm_time, 1004);
    devmgr_set(c->handle_pending_time, 1005);
    devmgr_set(c->iot_profile_id, 1);
    devmgr_set(c->user_sim_info.radio_state, 1);
    apn_profile iot{};
    std::snprintf(iot.apn_name, sizeof iot.apn_name, "iot.attach");
    iot.pdp_type = 3;
    iot.roam_pdp_type = 3;
    devmgr_context_set_apn(&c->iot_attach_apn, &iot);
    std::snprintf(iot.apn_name, sizeof iot.apn_name, "iot.internet");
    devmgr_context_set_apn(&c->iot_internet_apn, &iot);
    DevmgrContextGuard g(devmgr_context_lock());
    std::snprintf(c->user_sim_info.sim_password, sizeof c->user_sim_info.sim_password, "%s", kPin);
  }
  // The host: up with its MBIM device open and the filter driver ready, or below OS.
  void host_up() {
    xrv_ulvex_devmgr_set_os_type(0);
    xrv_ulvex_devmgr_set_mbim_open_status(1);
    xrv_ulvex_mbim_filter_set_filter_ready_state(MBIM_FILTER_READY);
  }
  void below_os() {
    xrv_ulvex_devmgr_set_os_type(1);
    xrv_ulvex_devmgr_set_mbim_open_status(0);
  }
  // The machine's state, set directly.
  void state(uint32_t mode, uint32_t wm) {
    devmgr_set(ctx()->device_mode, mode);
    devmgr_set(ctx()->working_mode, wm);
  }
  // One business message through the state machine on this thread.
  void handle(uint32_t event, uint32_t cause, uint32_t card = DEVMGR_CARD_CURRENT, void* data = nullptr) {
    devmgr_event_msg msg = {card, event, cause, data};
    xrv_ulvex_devmgr_business_state_machine(&msg);
  }

  static bool read_registered() {
    uint32_t s = 0;
    return xrv_pal_get_register_state(&s) == 0 && (s == 1 || s == 4);
  }
  static std::string attach_apn(const xrv_sim::ModemState& st) {
    if (st.attach_list.empty()) return "";
    auto it = st.profiles.find(static_cast<uint8_t>(st.attach_list[0]));
    return it == st.profiles.end() ? "" : it->second.apn;
  }
  static int nv_iot_flag() {
    devmgr_nv_modem rec{};
    if (xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&rec), sizeof rec) != 0) return -1;
    return rec.iot_mode_flag;
  }
  Seen seen() {
    Seen s;
    s.mode = devmgr_get(ctx()->device_mode);
    s.wm = devmgr_get(ctx()->working_mode);
    s.timer = devmgr_runtime().wm_timer_id.load();
    s.timer_ms = devmgr_runtime().wm_timer_ms.load();
    xrv_sim::ModemState st = modem_->state();
    s.slot = st.slots[0].active ? 0 : st.slots[1].active ? 1 : -1;
    s.profile = rec().locked([] { return rec().enabled; });
    s.radio = st.operating_mode == 0;
    s.attach = attach_apn(st);
    s.filter = filter_->mode();
    s.nv_flag = nv_iot_flag();
    s.switch_flag = xrv_ulvex_devmgr_get_iot_switch_flag();
    s.owner = channel_owner();
    return s;
  }
  // Errors reported to recovery, in order.
  static std::vector<std::string> errors() { return rec().with("recovery "); }
  // The module as the user had it on the physical SIM: slot 1, no eSIM
  // profile, radio on, the user's attach APN, the filter with the host.
  void expect_user_sim_side(const Seen& s) {
    EXPECT_EQ(s.slot, 0);
    EXPECT_EQ(s.profile, "");
    EXPECT_TRUE(s.radio);
    EXPECT_EQ(s.attach, "user.apn");
    EXPECT_NE(s.filter, 1);
    EXPECT_EQ(s.owner, 255);
  }
  // The module in IoT on the provisioning profile.
  void expect_iot_side(const Seen& s) {
    EXPECT_EQ(s.slot, 1);
    EXPECT_EQ(s.profile, kProv);
    EXPECT_TRUE(s.radio);
    EXPECT_EQ(s.attach, "iot.attach");
    EXPECT_EQ(s.owner, 255);
  }

  std::unique_ptr<xrv_sim::AtService> at_;
  std::unique_ptr<FilterModel> filter_;
};

}  // namespace devmgr_test

#endif  // DEVMGR_WM_FIXTURE_H
