// The device manager's filter link through the real front end: the daemon's
// lines go out on the modem's AT channel, the simulated AT service hands them to
// the platform library's "ipc thread", whose bridge turns them into MBIM texts
// for the host's filter driver (the simulator's), and the driver's AT+QXRVLH2M
// rows come back through the bridge to the daemon's exported entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devmgr_settings.h"
#include "devmgr_test_doubles.h"
#include "esimsrv.h"
#include "mbim_filter_devmgr_internal.h"
#include "xrv_pal_at_client.h"
#include "xrv_pal_at_cmd.h"
#include "xrv_pal_at_mbim_filter.h"
#include "xrv_pal_ipc.h"
#include "xrv_sim_at_service.h"
#include "xrv_sim_filter_driver.h"
#include "xrv_sim_mbim_service.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

constexpr int kLong = 20000;  // generous limit of every wait

// The daemon's owner of the host's commands; the filter rows never reach it.
void owner_cb(const at_req_cmd* request, uint32_t, uint32_t) {
  at_result r{1, nullptr, 0};
  xrv_pal_at_resp(request, &r);
}

std::string text_ok(const std::string& t) { return "\r\n" + t + "\r\n\r\nOK\r\n"; }
const char kOk[] = "\r\nOK\r\n";

class FilterBridgeTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
    xrv_test::make_dirs(root_.at("/dev/socket"));
    xrv_test::make_dirs(root_.at("/data/ulvex"));
    xrv_test::make_dirs(root_.at("/etc"));
    ulvex_cbb_state = {XRV_MBIM_FILTER_STATE_UNKNOWN, XRV_MBIM_FILTER_STATE_UNKNOWN};
    ASSERT_EQ(xrv_pal_ipc_server_init(), 0);
    ASSERT_TRUE(eventually([] { return xrv_test::diag_contains("ipc server listening on"); }, kLong));
    xrv_pal_at_register_param owner{"devmgr bridge test owner", 0x5D12, 0, owner_cb};
    ASSERT_EQ(xrv_pal_at_register(&owner), 0);
    mbim_.reset(new xrv_sim::MbimService());
    ASSERT_TRUE(mbim_->start());
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0));
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(kLong);
    driver_.reset(new xrv_sim::FilterDriver([this](const std::string& line) { return at_->execute(line); }));
    mbim_->set_text_listener([this](const std::string& t) { driver_->on_mbim_text(t); });
    xrv_ulvex_mbim_filter_set_waits(5, kLong);
  }
  void TearDown() override {
    if (HasFailure() && std::getenv("DEVMGR_TEST_DUMP"))
      for (auto& l : xrv_test::diag_lines()) fprintf(stderr, "%s\n", l.c_str());
    mbim_->set_text_listener(nullptr);
    driver_->stop();
    driver_.reset();
    xrv_pal_at_client_close();
    xrv_pal_at_set_recv_timeout_ms(0);
    unsetenv("XRV_PORT_AT");
    at_->stop();
    mbim_->stop();
    xrv_ulvex_mbim_filter_set_waits(0, 0);
    DevmgrTest::TearDown();
  }
  bool host_saw(const std::string& text) {
    return eventually(
        [&] {
          Strings u = driver_->urcs();
          return std::find(u.begin(), u.end(), text) != u.end();
        },
        kLong);
  }
  // Above OS, the host's MBIM device open, the device manager started.
  void host_up_and_started() {
    xrv_ulvex_devmgr_set_os_type(0);
    xrv_ulvex_devmgr_set_mbim_open_status(1);
    EXPECT_EQ(driver_->handshake(), text_ok("+QXRVLH2M: 255"));
    ASSERT_EQ(xrv_ulvex_mbim_filter_init(), 0);
  }
  // The daemon's own lines the AT service took.
  Strings daemon_lines() const {
    Strings out;
    for (const auto& l : at_->commands()) {
      if (l.rfind("AT+QXRVLA2D=", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // The device manager's critical and abnormal-event reports.
  static Strings reports() {
    Strings out;
    for (const auto& call : rec().all()) {
      if (call.rfind("critical", 0) == 0 || call.rfind("recovery", 0) == 0) out.push_back(call);
    }
    return out;
  }
  // Switch requests the daemon sent, and those that reached the driver.
  Strings switch_lines() const {
    Strings out;
    for (const auto& l : daemon_lines()) {
      if (l.rfind("AT+QXRVLA2D=5,", 0) == 0) out.push_back(l);
    }
    return out;
  }
  size_t requests_heard() const {
    size_t n = 0;
    for (const auto& l : driver_->record()) n += l.rfind("saw +QXRVLH2M: 1,2,", 0) == 0;
    return n;
  }
  std::unique_ptr<xrv_sim::MbimService> mbim_;
  std::unique_ptr<xrv_sim::AtService> at_;
  std::unique_ptr<xrv_sim::FilterDriver> driver_;
};

// Start-up's ready-state exchange, before and after the driver's handshake.
TEST_F(FilterBridgeTest, StartUpReportReachesTheHostOnceItHasHandshaken) {
  // No handshake yet: the front end keeps the report and answers "not yet".
  ASSERT_EQ(xrv_ulvex_mbim_filter_init(), 0);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), MBIM_FILTER_STATE_UNKNOWN);
  EXPECT_TRUE(driver_->urcs().empty());
  // The driver's handshake now reaches the daemon, which answers its state.
  EXPECT_EQ(driver_->handshake(), text_ok("+QXRVLH2M: 2"));
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), MBIM_FILTER_READY);

  // A driver that handshook before the device manager started learns its state.
  xrv_ulvex_mbim_filter_set_filter_ready_state(MBIM_FILTER_STATE_UNKNOWN);
  ASSERT_EQ(xrv_ulvex_mbim_filter_init(), 0);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), MBIM_FILTER_READY);
  EXPECT_TRUE(host_saw("+QXRVLH2M: 0,2,2\r"));
  xrv_ulvex_mbim_filter_set_devmgr_ready_state(MBIM_FILTER_READY);
  EXPECT_EQ(driver_->handshake(), text_ok("+QXRVLH2M: 1"));
  EXPECT_EQ(daemon_lines(), (Strings{"AT+QXRVLA2D=4,2", "AT+QXRVLA2D=4,2"}));
}

struct SwitchCase {
  const char* name;
  xrv_sim::FilterDriver::Confirm confirm;
  uint32_t mode;
  int32_t result;
  Strings reports;  // critical events and abnormal events of the device manager
  int late_ms = 0;  // the driver answers that late, still within the wait
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class FilterBridgeSwitchTest : public FilterBridgeTest, public ::testing::WithParamInterface<SwitchCase> {};

// The switch request reaches the driver as "+QXRVLH2M: 1,2,<mode>" and its
// confirmation comes back to end the wait.
TEST_P(FilterBridgeSwitchTest, SwitchIsAnsweredByTheDriversConfirmation) {
  const SwitchCase& c = GetParam();
  host_up_and_started();
  if (c.confirm == xrv_sim::FilterDriver::Confirm::kNone) xrv_ulvex_mbim_filter_set_waits(5, 300);
  driver_->set_confirmation(c.confirm);
  driver_->set_answer_delay_ms(c.late_ms);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(c.mode), c.result);
  EXPECT_TRUE(host_saw("+QXRVLH2M: 1,2," + std::to_string(c.mode) + "\r"));
  EXPECT_EQ(reports(), c.reports);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_busy_flag(), 0);
  if (c.confirm != xrv_sim::FilterDriver::Confirm::kNone) {
    EXPECT_TRUE(driver_->wait_confirmations(1, kLong));
    EXPECT_EQ(driver_->confirmations(), Strings{kOk});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Confirmations, FilterBridgeSwitchTest,
    ::testing::Values(
        SwitchCase{"ToIotEnabled", xrv_sim::FilterDriver::Confirm::kEnabled, 1, 0, {}},
        SwitchCase{"ToMbbDisabled", xrv_sim::FilterDriver::Confirm::kDisabled, 0, 0, {}},
        SwitchCase{"Busy", xrv_sim::FilterDriver::Confirm::kBusy, 1, -1, {}},
        SwitchCase{"LateButWithinTheWait", xrv_sim::FilterDriver::Confirm::kEnabled, 1, 0, {}, 300},
        SwitchCase{"Silent", xrv_sim::FilterDriver::Confirm::kNone, 1, -1, {"critical 1 3100 0", "recovery 2202"}}),
    [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

// The driver's events become device events; the host's channel take and release
// go to the eSIM lock as the host's.
TEST_F(FilterBridgeTest, DriverEventsReachTheDeviceManager) {
  host_up_and_started();
  EXPECT_EQ(driver_->event(1), kOk);
  EXPECT_EQ(driver_->event(3), kOk);
  EXPECT_EQ(events(), (Strings{"255/7/78", "255/2/11"}));
  EXPECT_EQ(driver_->event(5), kOk);
  EXPECT_EQ(driver_->event(6), kOk);
  EXPECT_EQ(rec().with("acquire"), Strings{"acquire 0"});
  EXPECT_EQ(rec().with("release"), Strings{"release 0"});
  rec().channel_rc = -1;
  EXPECT_EQ(driver_->event(5), "\r\nERROR\r\n");
}

// The eSIM lock's notices, taken by the device manager (source 2), reach the
// host's driver; the host's own take sends none.
TEST_F(FilterBridgeTest, ChannelNoticesOfTheLockReachTheDriver) {
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(2), 0);
  EXPECT_TRUE(host_saw("+QXRVLH2M: 2,2,1\r"));
  ASSERT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(2), 0);
  EXPECT_TRUE(host_saw("+QXRVLH2M: 2,2,0\r"));
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(0), 0);
  ASSERT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(0), 0);
  EXPECT_EQ(driver_->urcs(), (Strings{"+QXRVLH2M: 2,2,1\r", "+QXRVLH2M: 2,2,0\r"}));
  EXPECT_EQ(daemon_lines(), (Strings{"AT+QXRVLA2D=6,1", "AT+QXRVLA2D=6,0"}));
}

// A confirmation that comes after the wait ended is stale: it must neither end
// the next request's wait nor make it busy.
struct StaleCase {
  const char* name;
  xrv_sim::FilterDriver::Confirm late;  // the answer that comes too late
  xrv_sim::FilterDriver::Confirm next;  // the driver's answer to the next request
  uint32_t next_confirm_ms;             // the next request's wait
  int32_t next_result;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class FilterBridgeStaleTest : public FilterBridgeTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(FilterBridgeStaleTest, ALateConfirmationIsIgnoredByTheNextSwitch) {
  const StaleCase& c = GetParam();
  host_up_and_started();
  xrv_ulvex_mbim_filter_set_waits(5, 200);
  driver_->set_confirmation(c.late);
  driver_->set_answer_delay_ms(1500);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), -1);
  EXPECT_EQ(reports(), (Strings{"critical 1 3100 0", "recovery 2202"}));
  // The late answer reaches the daemon after its wait ended, and is taken.
  ASSERT_TRUE(driver_->wait_confirmations(1, kLong));
  EXPECT_EQ(driver_->confirmations(), Strings{kOk});

  rec().reset();
  driver_->set_answer_delay_ms(0);
  driver_->set_confirmation(c.next);
  xrv_ulvex_mbim_filter_set_waits(5, c.next_confirm_ms);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(0), c.next_result);
  EXPECT_EQ(requests_heard(), 2u);
  EXPECT_EQ(switch_lines(), (Strings{"AT+QXRVLA2D=5,1", "AT+QXRVLA2D=5,0"}));
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_busy_flag(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("stale confirmation(s) dropped"));
}

INSTANTIATE_TEST_SUITE_P(LateAnswers, FilterBridgeStaleTest,
                         ::testing::Values(
                             // A stale "switched" must not end a wait the driver never answers.
                             StaleCase{"StaleSwitchedThenSilence", xrv_sim::FilterDriver::Confirm::kEnabled,
                                       xrv_sim::FilterDriver::Confirm::kNone, 300, -1},
                             // A stale "busy" must not fail a request the driver confirms.
                             StaleCase{"StaleBusyThenSwitched", xrv_sim::FilterDriver::Confirm::kBusy,
                                       xrv_sim::FilterDriver::Confirm::kDisabled, static_cast<uint32_t>(kLong), 0}),
                         [](const ::testing::TestParamInfo<StaleCase>& i) { return std::string(i.param.name); });

// Below the OS or with the host's MBIM device closed there is no driver to ask:
// the switch is done at once and nothing goes to the host.
TEST_F(FilterBridgeTest, NoSwitchRequestBelowTheOsOrWithMbimClosed) {
  struct {
    uint32_t os_type;
    uint32_t mbim_open;
  } cases[] = {{1, 1}, {1, 0}, {0, 0}, {0, 2}};
  host_up_and_started();
  for (const auto& c : cases) {
    SCOPED_TRACE("os " + std::to_string(c.os_type) + " mbim " + std::to_string(c.mbim_open));
    xrv_ulvex_devmgr_set_os_type(c.os_type);
    xrv_ulvex_devmgr_set_mbim_open_status(c.mbim_open);
    EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), 0);
  }
  EXPECT_TRUE(switch_lines().empty());
  EXPECT_EQ(requests_heard(), 0u);
  EXPECT_TRUE(reports().empty());
  // The same driver above the OS is asked.
  xrv_ulvex_devmgr_set_os_type(0);
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), 0);
  EXPECT_EQ(requests_heard(), 1u);
}

// A driver that has not handshaken is not ready: the switch waits for it for
// six readiness checks, then fails without a request. One that handshakes
// within them is asked and confirms.
TEST_F(FilterBridgeTest, SwitchWaitsForTheDriversHandshake) {
  xrv_ulvex_devmgr_set_os_type(0);
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  driver_->set_present(false);
  ASSERT_EQ(xrv_ulvex_mbim_filter_init(), 0);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), MBIM_FILTER_STATE_UNKNOWN);
  xrv_ulvex_mbim_filter_set_waits(20, kLong);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), -1);
  EXPECT_TRUE(switch_lines().empty());
  EXPECT_TRUE(driver_->urcs().empty());
  EXPECT_TRUE(xrv_test::diag_contains("MBIM filter not ready, return failed!"));
  EXPECT_TRUE(reports().empty());

  // A driver loaded late: its handshake comes while the switch waits.
  driver_->set_present(true);
  xrv_ulvex_mbim_filter_set_waits(1000, kLong);
  driver_->handshake_after(200);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), 0);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), MBIM_FILTER_READY);
  EXPECT_EQ(switch_lines(), Strings{"AT+QXRVLA2D=5,1"});
  EXPECT_TRUE(driver_->wait_confirmations(1, kLong));
  // The driver's record: its handshake went out before it heard the request.
  Strings record = driver_->record();
  auto starts = [&](const std::string& prefix) {
    return std::find_if(record.begin(), record.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  auto handshake = starts("sent AT+QXRVLH2M=0,1,0 -> ");
  auto request = starts("saw +QXRVLH2M: 1,2,1");
  ASSERT_NE(handshake, record.end());
  ASSERT_NE(request, record.end());
  EXPECT_LT(handshake - record.begin(), request - record.begin());
  EXPECT_TRUE(xrv_test::diag_contains("MBIM filter not ready, waiting ready!"));
}

}  // namespace
