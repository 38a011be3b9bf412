// The console's wake-up SMS tool against the device's own check: a text it signs
// with the local platform's key constants is accepted by the check the client runs
// on every new message (with the key the daemon computes from its build's
// constants), and any one character changed makes the check refuse it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc_client_links.h"
#include "pc_sms_controller.h"
#include "xrv_sim_wake_sms.h"
#include "xrv_test_support.h"

namespace {

const char kImei[] = "864508030000001";

int32_t test_imei(char* imei) {
  std::memcpy(imei, kImei, sizeof kImei);
  return 0;
}

class WakeSmsToolTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    // The daemon's own links, but for the IMEI, which has no modem to come from here.
    links_ = *xrv_ulvex_pc_client_links_default();
    links_.get_imei = test_imei;
    xrv_ulvex_pc_client_links_set(&links_);
  }
  void TearDown() override {
    xrv_ulvex_pc_client_links_set(nullptr);
    xrv_test::RootedTest::TearDown();
  }
  static std::string tool(const std::string& code, const std::string& time) {
    xrv_sim::WakeSmsRequest r;
    r.imei = kImei;
    r.code = code;
    r.time = time;
    std::string text, error;
    EXPECT_TRUE(xrv_sim::wake_sms_text(r, &text, &error)) << error;
    return text;
  }
  pc_client_links links_{};
};

TEST_F(WakeSmsToolTest, TheDevicesCheckAcceptsBothCodes) {
  const struct {
    const char* code;
    uint32_t wake;
  } cases[] = {{"00", XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS_BOOTSTRAP}, {"01", XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string text = tool(c.code, "1765700000");
    uint32_t code = 99;
    ASSERT_EQ(0, xrv_ulvex_sms_parse_sms(text.c_str(), &code)) << text;
    EXPECT_EQ(c.wake, code);
  }
  // The tool's own time (now) signs as well.
  xrv_sim::WakeSmsRequest r;
  r.imei = kImei;
  std::string text, error;
  ASSERT_TRUE(xrv_sim::wake_sms_text(r, &text, &error)) << error;
  uint32_t code = 99;
  EXPECT_EQ(0, xrv_ulvex_sms_parse_sms(text.c_str(), &code)) << text;
}

// Every position of the text, changed to a digit it does not hold (a digit is no
// other case of a letter, which the check would rightly take as the same), makes
// the check refuse the text: the code, the time and every digit of the sign are
// signed, and the frame around them must stay as it is.
TEST_F(WakeSmsToolTest, AnyOneCharacterChangedIsRefused) {
  const std::string text = tool("01", "1765700000");
  uint32_t code = 99;
  ASSERT_EQ(0, xrv_ulvex_sms_parse_sms(text.c_str(), &code)) << text;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    changed[i] = text[i] == '7' ? '8' : '7';
    code = 99;
    EXPECT_EQ(-1, xrv_ulvex_sms_parse_sms(changed.c_str(), &code)) << "position " << i << ": " << changed;
    EXPECT_EQ(99u, code);
  }
}

TEST_F(WakeSmsToolTest, ARequestTheDeviceWouldRefuseIsNotSigned) {
  xrv_sim::WakeSmsRequest r;
  r.imei = kImei;
  r.code = "02";
  std::string text, error;
  EXPECT_FALSE(xrv_sim::wake_sms_text(r, &text, &error));
  EXPECT_NE(std::string::npos, error.find("code")) << error;
  EXPECT_TRUE(text.empty());
}

}  // namespace
