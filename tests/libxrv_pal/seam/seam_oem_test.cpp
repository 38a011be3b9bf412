// The OEM type of a PC run: the build's 1 unless the run or a test chooses another.
#include <gtest/gtest.h>

#include <cstdlib>

#include "xrv_pal_devinfo.h"
#include "xrv_pal_seam.h"

namespace {

class SeamOemTest : public ::testing::Test {
 protected:
  void TearDown() override {
    xrv_seam_host_set_oem(0);
    unsetenv("XRV_OEM");
  }
};

TEST_F(SeamOemTest, BuildValueUnlessChosen) {
  unsetenv("XRV_OEM");
  EXPECT_EQ(1, xrv_pal_get_current_oem());
  setenv("XRV_OEM", "2", 1);
  EXPECT_EQ(2, xrv_pal_get_current_oem());
  // A test's choice wins over the environment; 0 returns to it.
  xrv_seam_host_set_oem(3);
  EXPECT_EQ(3, xrv_pal_get_current_oem());
  xrv_seam_host_set_oem(0);
  EXPECT_EQ(2, xrv_pal_get_current_oem());
}

TEST_F(SeamOemTest, MalformedEnvironmentKeepsTheBuildValue) {
  for (const char* bad : {"", "x", "2x", "-2", "0", "256"}) {
    setenv("XRV_OEM", bad, 1);
    EXPECT_EQ(1, xrv_pal_get_current_oem()) << bad;
  }
}

}  // namespace
