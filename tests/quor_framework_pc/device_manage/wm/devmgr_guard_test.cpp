// The mode-switch guard: the exception-handling timer runs from the guard's
// taking to its release, a step that leaves without releasing it stops it on
// the way out, and a guard released once leaves alone what is armed after.
#include <gtest/gtest.h>

#include "devmgr_wm_fixture.h"
#include "xrv_pal_timer.h"

namespace {

using devmgr_test::DevmgrWmTest;

class GuardTest : public DevmgrWmTest {
 protected:
  static bool running() { return xrv_pal_timer_isRunning(devmgr_runtime().exc_timer.load()) != 0; }
  DevmgrRun run() {
    msg_ = DevmgrSmMessage{};
    msg_.snap.exc_handling_time = 60;
    return DevmgrRun{ctx(), &msg_, false, true};
  }
  DevmgrSmMessage msg_{};
};

TEST_F(GuardTest, RunsFromTakingToRelease) {
  const DevmgrRun r = run();
  ASSERT_FALSE(running());
  devmgr_act::ModeSwitchGuard guard(r);
  EXPECT_TRUE(running());
  guard.release();
  EXPECT_FALSE(running());
}

TEST_F(GuardTest, LeavingWithoutReleaseStopsIt) {
  const DevmgrRun r = run();
  {
    devmgr_act::ModeSwitchGuard guard(r);
    ASSERT_TRUE(running());
  }
  EXPECT_FALSE(running()) << "the guard outlived its step";
}

TEST_F(GuardTest, ReleasedGuardLeavesALaterArmingAlone) {
  const DevmgrRun r = run();
  {
    devmgr_act::ModeSwitchGuard guard(r);
    guard.release();
    guard.release();
    ASSERT_FALSE(running());
    ASSERT_EQ(0, xrv_ulvex_devmgr_start_exc_handling_timer(60000));
  }
  EXPECT_TRUE(running()) << "a released guard stopped the timer again on leaving";
  xrv_ulvex_devmgr_stop_exc_handling_timer();
}

}  // namespace
