// The device manager's filter link through the real front end: the daemon's
// lines go out on the modem's AT channel, the simulated AT service hands them to
// the platform library's "ipc thread", whose bridge turns them into MBIM texts
// for the host's filter driver (the simulator's), and the driver's AT+QXRVLH2M
// rows come back through the bridge to the daemon's exported entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "devmgr_settings.h"
#include "devmgr_test_doubles.h"
#include "esimsrv.h"
#include "mbim_filter_devmgr.h"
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
    if (HasFailure() && std::getenv("DEVMGR_TEST_DUMP")) for (auto& l : xrv_test::diag_lines()) fprintf(stderr, "%s\n", l.c_str());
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
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(c.mode), c.result);
  EXPECT_TRUE(host_saw("+QXRVLH2M: 1,2," + std::to_string(c.mode) + "\r"));
  Strings reports;
  for (const auto& call : rec().all()) {
    if (call.rfind("critical", 0) == 0 || call.rfind("recovery", 0) == 0) reports.push_back(call);
  }
  EXPECT_EQ(reports, c.reports);
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_busy_flag(), 0);
  if (c.confirm != xrv_sim::FilterDriver::Confirm::kNone) {
    EXPECT_TRUE(driver_->wait_confirmations(1, kLong));
    EXPECT_EQ(driver_->confirmations(), Strings{kOk});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Confirmations, FilterBridgeSwitchTest,
    ::testing::Values(SwitchCase{"ToIotEnabled", xrv_sim::FilterDriver::Confirm::kEnabled, 1, 0, {}},
                      SwitchCase{"ToMbbDisabled", xrv_sim::FilterDriver::Confirm::kDisabled, 0, 0, {}},
                      SwitchCase{"Busy", xrv_sim::FilterDriver::Confirm::kBusy, 1, -1, {}},
                      SwitchCase{"Silent", xrv_sim::FilterDriver::Confirm::kNone, 1, -1,
                                 {"critical 1 3100 0", "recovery 2202"}}),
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

}  // namespace
