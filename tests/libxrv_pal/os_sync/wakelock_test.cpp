/*
 * Checks that wake locks are taken and released by writing the lock's name to the power control
 * files, which the fixture keeps under a test root. Acquire and release write on each successful
 * call, while hold and drop count holders per name and write at the first hold and the last drop.
 * The recorded "control" entries give path and text in order, so a missing or surplus write shows
 * up.
 */
#include "xrv_pal_wakelock.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "xrv_test_support.h"

namespace {

class WakeLockTest : public xrv_test::RootedTest {};

TEST_F(WakeLockTest, AcquireAndReleaseWriteTheNameToTheControlFiles) {
  EXPECT_EQ(0, xrv_pal_acquire_wake_lock("pc_client"));
  EXPECT_EQ("pc_client", root_.read_file("/sys/power/wake_lock"));
  EXPECT_EQ(0, xrv_pal_release_wake_lock("pc_client"));
  EXPECT_EQ("pc_client", root_.read_file("/sys/power/wake_unlock"));
  const std::vector<std::string> want = {"/sys/power/wake_lock pc_client", "/sys/power/wake_unlock pc_client"};
  EXPECT_EQ(want, xrv_test::recorded("control"));
  EXPECT_TRUE(xrv_test::diag_contains("acquire_wake_lock pc_client"));
  EXPECT_TRUE(xrv_test::diag_contains("release_wake_lock pc_client"));
}

TEST_F(WakeLockTest, AFailedWriteReturnsMinusOne) {
  // A control file that cannot be written, as when the kernel refuses it.
  xrv_test::make_dirs(root_.at("/sys/power/wake_unlock"));
  // A directory now stands at the control file's path, so opening it for writing fails whatever
  // rights the test runs with.
  EXPECT_EQ(-1, xrv_pal_release_wake_lock("devmgr_task"));
  EXPECT_TRUE(xrv_test::diag_contains("open /sys/power/wake_unlock failed"));
  EXPECT_EQ(-1, xrv_pal_acquire_wake_lock(nullptr));
}

TEST_F(WakeLockTest, SharedHoldersTakeAndReleaseTheKernelLockOnce) {
  EXPECT_EQ(0u, xrv_pal_wake_lock_holders("shared"));
  EXPECT_EQ(0, xrv_pal_wake_lock_hold("shared"));
  EXPECT_EQ(0, xrv_pal_wake_lock_hold("shared"));
  EXPECT_EQ(2u, xrv_pal_wake_lock_holders("shared"));
  // The second hold raised the count from 1 to 2 without another write.
  EXPECT_EQ(std::vector<std::string>{"/sys/power/wake_lock shared"}, xrv_test::recorded("control"));

  EXPECT_EQ(0, xrv_pal_wake_lock_drop("shared"));
  EXPECT_EQ(1u, xrv_pal_wake_lock_holders("shared"));
  EXPECT_EQ(1u, xrv_test::recorded("control").size());  // still held

  EXPECT_EQ(0, xrv_pal_wake_lock_drop("shared"));
  EXPECT_EQ(0u, xrv_pal_wake_lock_holders("shared"));
  const std::vector<std::string> want = {"/sys/power/wake_lock shared", "/sys/power/wake_unlock shared"};
  EXPECT_EQ(want, xrv_test::recorded("control"));

  // A drop without a holder does not reach the kernel.
  EXPECT_EQ(-1, xrv_pal_wake_lock_drop("shared"));
  // Still the one lock and the one unlock from before.
  EXPECT_EQ(2u, xrv_test::recorded("control").size());
}

}  // namespace
