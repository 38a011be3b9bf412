// The PC seam's opt-in that plays a recorded reboot as the end of the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

class SeamRebootExitTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RootedTest::SetUp();
  }
};

TEST_F(SeamRebootExitTest, WithTheOptInARecordedRebootEndsTheProcess) {
  // The child process journals into this test's root.
  setenv("XRV_TEST_PARENT_ROOT", root_.path().c_str(), 0);  // the child runs this line too
  EXPECT_EXIT(
      {
        // The seam ends this child itself: the root its own set-up made goes first.
        xrv_test::remove_tree(root_.path());
        xrv_seam_host_set_root(std::getenv("XRV_TEST_PARENT_ROOT"));
        setenv("XRV_SEAM_REBOOT_EXIT", "1", 1);
        xrv_seam_system("odm_upgrader backup");  // not a reboot: the process goes on
        xrv_seam_system("reboot -f");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(XRV_SEAM_REBOOT_EXIT_STATUS), "");
  unsetenv("XRV_TEST_PARENT_ROOT");
  // The command is in the journal before the process ends.
  EXPECT_NE(std::string::npos, root_.read_file("/seam/journal.log").find("system: reboot -f"));
}

TEST_F(SeamRebootExitTest, WithoutTheOptInOrWithAFailingRebootTheProcessGoesOn) {
  unsetenv("XRV_SEAM_REBOOT_EXIT");
  EXPECT_EQ(0, xrv_seam_system("reboot -f"));
  EXPECT_EXIT(
      {
        setenv("XRV_SEAM_REBOOT_EXIT", "1", 1);
        xrv_seam_host_set_command_result("reboot", 256);
        int rc = xrv_seam_system("reboot -f");
        xrv_test::exit_now(rc == 256 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        setenv("XRV_SEAM_REBOOT_EXIT", "1", 1);
        int rc = xrv_seam_system("rebooted-tool --x");  // another command that merely begins alike
        xrv_test::exit_now(rc == 0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
