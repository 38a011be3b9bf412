// The device manager and logging and recovery call each other through their
// built-in tables: errors go to the critical log and to recovery, and recovery
// reads the device manager's working mode.
#include <gtest/gtest.h>

#include "devmgr_test_doubles.h"
#include "diagnostics_neighbours.h"

namespace {

using devmgr_test::DevmgrTest;

TEST_F(DevmgrTest, ErrorsReachRecoveryAndRecoveryReadsTheWorkingMode) {
  xrv_ulvex_devmgr_set_neighbours(nullptr);
  // Recovery takes the report (it answers 0); without the built-in rows the
  // report failed.
  EXPECT_EQ(xrv_ulvex_devmgr_send_error_to_logging_recovery(2204), 0);
  EXPECT_FALSE(xrv_test::diag_contains("not reported (recovery not built)"));
  EXPECT_FALSE(xrv_test::diag_contains("not recorded (logging not built)"));
  xrv_ulvex_diagnostics_set_neighbour_ops(nullptr);
  devmgr_set(ctx()->working_mode, uint32_t{DEVMGR_IOT_WORKING_MODE});
  EXPECT_EQ(xrv_ulvex_diagnostics_working_mode(), int32_t{DEVMGR_IOT_WORKING_MODE});
  devmgr_set(ctx()->working_mode, uint32_t{DEVMGR_MBB_WORKING_MODE});
  EXPECT_EQ(xrv_ulvex_diagnostics_working_mode(), int32_t{DEVMGR_MBB_WORKING_MODE});
}

}  // namespace
