// Module controls in a temporary root, the SAR index against the simulated AT service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "xrv_pal_at_client.h"
#include "xrv_pal_sysctl.h"
#include "xrv_sim_at_service.h"
#include "xrv_test_support.h"

namespace {

class SysctlTest : public xrv_test::RootedTest {};

struct UdcCase {
  const char* name;
  const char* text;  // nullptr: no state file
  int32_t result;
};

class BelowOsTest : public SysctlTest, public ::testing::WithParamInterface<UdcCase> {};

// The log check is waived for the case without a file, which takes the open-failure path and logs
// another message; the next test covers that one.
TEST_P(BelowOsTest, StateTextGivesHostRunningOrBelowOs) {
  if (GetParam().text) root_.write_file(XRV_PAL_UDC_STATE_FILE, GetParam().text);
  EXPECT_EQ(xrv_pal_below_os_status_check(), GetParam().result);
  EXPECT_TRUE(xrv_test::diag_contains(GetParam().result == 0 ? "usb is enumerated, is usb connection mode."
                                                             : "usb is not enumerated, is not usb connection mode.") ||
              !GetParam().text);
}

// DISCONNECTED contains the text CONNECTED but must give 1, so a plain substring search would not
// do. Both letter cases occur, and an empty or missing file also counts as below OS.
INSTANTIATE_TEST_SUITE_P(Udc, BelowOsTest,
                         ::testing::Values(UdcCase{"configured_lower_case", "configured\n", 0},
                                           UdcCase{"connected", "CONNECTED", 0}, UdcCase{"addressed", "addressed\n", 0},
                                           UdcCase{"disconnected", "DISCONNECTED\n", 1},
                                           UdcCase{"suspended", "suspended\n", 1}, UdcCase{"empty", "", 1},
                                           UdcCase{"missing", nullptr, 1}),
                         [](const ::testing::TestParamInfo<UdcCase>& i) { return std::string(i.param.name); });

TEST_F(SysctlTest, MissingStateFileCountsAsBelowOs) {
  EXPECT_EQ(xrv_pal_below_os_status_check(), 1);
  EXPECT_TRUE(xrv_test::diag_contains("usb state file open failed, file not exist"));
}

TEST_F(SysctlTest, RebootIsRecordedNeverRun) {
  EXPECT_EQ(xrv_pal_rebootModule(), 0);
  EXPECT_EQ(xrv_test::recorded("system"), (std::vector<std::string>{"reboot -f"}));
  EXPECT_TRUE(xrv_test::diag_contains("reboot module ret is: 0"));
  // 256 is the wait status that system() gives for a command exiting with code 1, and a nonzero
  // status must become 805.
  xrv_seam_host_set_command_result("reboot", 256);
  EXPECT_EQ(xrv_pal_rebootModule(), 805);
}

// The first calls run before the nodes exist and must fail; once both files are present, the same
// calls succeed and leave a "1" in each.
TEST_F(SysctlTest, ControlNodesTakeAOneAndMissingNodesFail) {
  EXPECT_EQ(xrv_pal_disable_w_disable(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("fail to open quor_ulvex_wdis_ctl"));
  EXPECT_EQ(xrv_pal_disable_gpio_group(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("Failed to open device node"));
  root_.write_file(XRV_PAL_WDIS_CTL, "");
  root_.write_file(XRV_PAL_ULVEX_CTL, "");
  EXPECT_EQ(xrv_pal_disable_w_disable(), 0);
  EXPECT_EQ(xrv_pal_disable_gpio_group(), 0);
  EXPECT_EQ(root_.read_file(XRV_PAL_WDIS_CTL), "1");
  EXPECT_EQ(root_.read_file(XRV_PAL_ULVEX_CTL), "1");
}

TEST_F(SysctlTest, UsbOffWritesNoneAndAFailedWriteIsNotSuccess) {
  // With no mode file under the root the call must fail and must not log success. The file is
  // created afterwards, holding a different mode, so that "none" can only come from the call.
  EXPECT_EQ(xrv_pal_disable_usb(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("failed to open /sys/devices/platform/8a00000.ssusb/mode"));
  EXPECT_FALSE(xrv_test::diag_contains("disable usb success"));
  root_.write_file(XRV_PAL_USB_MODE_FILE, "peripheral");
  EXPECT_EQ(xrv_pal_disable_usb(), 0);
  EXPECT_EQ(root_.read_file(XRV_PAL_USB_MODE_FILE), "none");
}

TEST_F(SysctlTest, RandomBytesComeFromTheDeviceAndFailuresAreReported) {
  uint8_t buf[8] = {};
  EXPECT_EQ(xrv_pal_rng_generate(buf, 0), 7);
  EXPECT_EQ(xrv_pal_rng_generate(nullptr, 8), 7);
  EXPECT_EQ(xrv_pal_rng_generate(buf, 8), 25);   // no random device under the root
  root_.write_file("/dev/urandom", "ABCDEFGH");  // "/dev/random" missing: the other one is read
  EXPECT_EQ(xrv_pal_rng_generate(buf, 8), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "ABCDEFGH");
  // The device file holds 8 bytes, so a request for 9 comes up short and is an error, not a
  // partial success.
  EXPECT_EQ(xrv_pal_rng_generate(buf, 9), 25);  // short read
  // Random bytes may serve as secrets, so they must not show up in the log.
  EXPECT_FALSE(xrv_test::diag_contains("ABCDEFGH"));
}

TEST_F(SysctlTest, DualIpcModeIsFour) { EXPECT_EQ(xrv_pal_get_dual_ipc_mode(), 4); }

// Runs the SAR switch against a local AT service. The state file says suspended, which counts as
// below OS, so the switch is allowed unless a test rewrites the file.
class SarTest : public SysctlTest {
 protected:
  void SetUp() override {
    SysctlTest::SetUp();
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0));
    // The port is known once the service has started, so it is published to the client through the
    // environment at this point.
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    root_.write_file(XRV_PAL_UDC_STATE_FILE, "suspended\n");
  }
  // The client connection is closed before the service it talks to is destroyed, and the receive
  // timeout is reset so that a short one does not carry over into later tests.
  void TearDown() override {
    xrv_pal_at_client_close();
    at_.reset();
    xrv_pal_at_set_recv_timeout_ms(0);
    SysctlTest::TearDown();
  }
  std::unique_ptr<xrv_sim::AtService> at_;
};

TEST_F(SarTest, RefusedWhileTheHostRuns) {
  root_.write_file(XRV_PAL_UDC_STATE_FILE, "configured\n");
  EXPECT_EQ(xrv_pal_sar_index_switch(3), -1);
  // The USB state is checked first, so a refusal leaves no trace on the AT channel.
  EXPECT_TRUE(at_->commands().empty());
  EXPECT_TRUE(xrv_test::diag_contains("xrv_pal_below_os_status_check fail.status: 0"));
}

TEST_F(SarTest, BelowOsSendsTheIndex) {
  EXPECT_EQ(xrv_pal_sar_index_switch(3), 0);
  EXPECT_EQ(at_->received_bytes(), "AT+BODYSARON=1,3\r\n");
  EXPECT_EQ(at_->last_sar_index(), 3);
}

// One scripted modem reply and the code the switch must return: 0 for OK, -1 for an error line,
// 1114 when no final result arrives.
struct SarReply {
  const char* name;
  const char* reply;
  int32_t result;
};

class SarReplyTest : public SarTest, public ::testing::WithParamInterface<SarReply> {};

TEST_P(SarReplyTest, ResultFollowsTheFinalResultLine) {
  at_->set_reply("AT+BODYSARON", GetParam().reply);
  // The case without a final result waits until this timeout expires, so a short value keeps the
  // test quick.
  xrv_pal_at_set_recv_timeout_ms(500);
  EXPECT_EQ(xrv_pal_sar_index_switch(2), GetParam().result);
}

// The fourth reply has OK inside an information line and ERROR as its final line. It must give -1,
// so the parser has to match whole result lines.
INSTANTIATE_TEST_SUITE_P(Replies, SarReplyTest,
                         ::testing::Values(SarReply{"ok", "\r\nOK\r\n", 0}, SarReply{"error", "\r\nERROR\r\n", -1},
                                           SarReply{"cme_error", "\r\n+CME ERROR: 4\r\n", -1},
                                           SarReply{"ok_in_text_then_error", "\r\n+BODYSARON: OK\r\n\r\nERROR\r\n", -1},
                                           SarReply{"no_final_result", "\r\n+BODYSARON: 1\r\n", 1114}),
                         [](const ::testing::TestParamInfo<SarReply>& i) { return std::string(i.param.name); });

TEST_F(SarTest, ChannelFailureIs1114) {
  xrv_sim::AtFaults f;
  // A service that accepts the command but stays silent must end in the same 1114 as a reply
  // without a final result.
  f.silent = true;
  at_->set_faults(f);
  xrv_pal_at_set_recv_timeout_ms(200);
  EXPECT_EQ(xrv_pal_sar_index_switch(1), 1114);
}

}  // namespace
