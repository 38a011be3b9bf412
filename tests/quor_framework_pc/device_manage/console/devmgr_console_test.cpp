// AT+QXRVLDEV and AT+QXRVLPOC typed at the module's AT port: the front end
// builds the request records (and rewrites NV item 112 where the command says),
// a test owner routes the two families to the device manager as the daemon's
// dispatch does, and the device manager's answer reaches the host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "xrv_pal_at_cmd.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_nv.h"
#include "xrv_sim_at_service.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;

constexpr int kLong = 20000;  // generous limit of every wait

// The daemon's dispatch of the two families, with their length checks.
void owner_cb(const at_req_cmd* request, uint32_t length, uint32_t) {
  at_req_cmd copy;
  std::memset(&copy, 0, sizeof copy);
  std::memcpy(&copy, request, length < sizeof copy ? length : sizeof copy);
  if (copy.head.at_cmd_id == XRV_AT_CMD_ID_DEV && length >= XRV_AT_REQ_SIZE_DEV) {
    xrv_ulvex_devmgr_at_qxrvldev_cb(request, &copy);
  } else if (copy.head.at_cmd_id == XRV_AT_CMD_ID_POC && length >= XRV_AT_REQ_SIZE_POC) {
    xrv_ulvex_devmgr_at_qxrvlpoc_cb(request, &copy);
  } else {
    at_result r{1, nullptr, 0};
    xrv_pal_at_resp(request, &r);
  }
}

// The service core's two answers.
void answer_success(const at_req_cmd* request, const char* text) {
  at_result r{0, text, text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0u};
  xrv_pal_at_resp(request, &r);
}
void answer_exception(const at_req_cmd* request) {
  at_result r{1, nullptr, 0};
  xrv_pal_at_resp(request, &r);
}

std::string text_ok(const std::string& t) { return "\r\n" + t + "\r\n\r\nOK\r\n"; }
const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

class DevmgrConsoleTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
    for (const char* d : {"/dev/socket", "/data/ulvex", "/etc"}) xrv_test::make_dirs(root_.at(d));
    // The host has authenticated; the module is in its IoT service mode and in
    // diagnosis mode, which these commands need.
    ulvex_auth_flag = 1;
    const uint8_t modes[3] = {2, 1, 0};
    ASSERT_EQ(xrv_pal_nvm_write(114, modes, sizeof modes), 0);
    table_ = *devmgr_test::recording_neighbours();
    table_.at_success = answer_success;
    table_.at_exception = answer_exception;
    xrv_ulvex_devmgr_set_neighbours(&table_);
    ASSERT_EQ(xrv_pal_ipc_server_init(), 0);
    ASSERT_TRUE(eventually([] { return xrv_test::diag_contains("ipc server listening on"); }, kLong));
    xrv_pal_at_register_param owner{"devmgr console test owner", 0x5D12, 0, owner_cb};
    ASSERT_EQ(xrv_pal_at_register(&owner), 0);
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0));
  }
  void TearDown() override {
    at_->stop();
    ulvex_auth_flag = 0;
    DevmgrTest::TearDown();
  }
  std::string cmd(const std::string& line) { return at_->execute(line); }
  devmgr_nv_modem nv() {
    devmgr_nv_modem n;
    std::memset(&n, 0, sizeof n);
    EXPECT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&n), sizeof n), 0);
    return n;
  }
  devmgr_neighbours table_;
  std::unique_ptr<xrv_sim::AtService> at_;
};

TEST_F(DevmgrConsoleTest, DevCommandsReachTheDeviceManagerAndTheirAnswersTheHost) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"AT+QXRVLDEV=3,1,60", kOk}, {"AT+QXRVLDEV=3,5,900", kOk},  {"AT+QXRVLDEV=4,45", kOk},
      {"AT+QXRVLDEV=6,2,25", kOk}, {"AT+QXRVLDEV=3,6,1", kError}, {"AT+QXRVLDEV=0,5", kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd(c.line), c.reply) << c.line;
  devmgr_context* x = ctx();
  EXPECT_EQ(x->enter_primary_time, 60);
  EXPECT_EQ(x->handle_pending_time, 900u);
  EXPECT_EQ(x->exc_handling_time, 45u);
  EXPECT_EQ(xrv_ulvex_devmgr_get_wait_register_time(), 25);
  EXPECT_EQ(x->device_mode, 5u);
  // The front end wrote the same values into the device manager's record.
  devmgr_nv_modem n = nv();
  EXPECT_EQ(n.durations.enter_primary_time, 60);
  EXPECT_EQ(n.durations.handle_pending_time, 900u);
  EXPECT_EQ(n.exc_handling_time, 45u);

  devmgr_set(x->user_sim_info.sim_slot, 1);
  devmgr_set(x->working_mode, 1);
  devmgr_set(x->last_event, 7);
  devmgr_set(x->last_event_cause, 73);
  EXPECT_EQ(cmd("AT+QXRVLDEV=2"), text_ok("+QXRVLDEV: \n sim slot: 1\n current device mode: 5\n last mode: 0\n "
                                          "working mode: 1 \n last event: 7\n last event cause: 73"));
  // Event injection goes to the event queue.
  EXPECT_EQ(cmd("AT+QXRVLDEV=1,2,11"), kOk);
  EXPECT_EQ(events(), std::vector<std::string>{"2/2/11"});
}

TEST_F(DevmgrConsoleTest, ApnCommandsRewriteTheRecordAndReachTheContext) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  EXPECT_EQ(cmd("AT+QXRVLDEV=11,\"attach.apn\",1,3,3,1,\"user\",\"secret-pw\""), kOk);
  EXPECT_EQ(cmd("AT+QXRVLDEV=12,\"inet.apn\",1,1,1,0,\"\",\"\""), kOk);
  devmgr_nv_modem n = nv();
  EXPECT_STREQ(n.iot_attach_apn.apn_name, "attach.apn");
  EXPECT_STREQ(n.iot_attach_apn.password, "secret-pw");
  EXPECT_STREQ(n.iot_internet_apn.apn_name, "inet.apn");
  EXPECT_STREQ(ctx()->iot_attach_apn.apn_name, "attach.apn");
  EXPECT_EQ(ctx()->iot_attach_apn.pdp_type, 3);
  EXPECT_STREQ(ctx()->iot_internet_apn.apn_name, "inet.apn");
  EXPECT_FALSE(xrv_test::diag_contains("secret-pw"));
}

// The front end's APN rewrites and the device manager's own field writes meet
// on NV item 112 from two threads; each holds the item's update lock, so neither
// loses the other's change.
TEST_F(DevmgrConsoleTest, FrontEndAndDeviceManagerWritersLoseNothing) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  constexpr int kRounds = 40;
  std::atomic<bool> failed{false};
  std::thread daemon([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(static_cast<uint8_t>(i % 2)) != 0) failed = true;
      if (xrv_ulvex_devmgr_write_user_radio_state_to_nvm(static_cast<uint8_t>((i + 1) % 2)) != 0) failed = true;
    }
    if (xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(1) != 0) failed = true;
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::string apn = "apn" + std::to_string(i);
    EXPECT_EQ(cmd("AT+QXRVLDEV=11,\"" + apn + "\",1,3,3,0,\"\",\"\""), kOk);
  }
  daemon.join();
  EXPECT_FALSE(failed.load());
  devmgr_nv_modem n = nv();
  EXPECT_STREQ(n.iot_attach_apn.apn_name, ("apn" + std::to_string(kRounds - 1)).c_str());
  EXPECT_EQ(n.iot_mode_flag, 1);
  EXPECT_EQ(n.user_sim_info.radio_state, kRounds % 2);
}

TEST_F(DevmgrConsoleTest, PocCommandsReachTheDeviceManager) {
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"AT+QXRVLPOC=9", text_ok("Oem Type: 2")},
      {"AT+QXRVLPOC=5", kError},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd(c.line), c.reply) << c.line;
}

}  // namespace
