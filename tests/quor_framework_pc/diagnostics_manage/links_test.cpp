// The neighbours' calls into logging and recovery, as the daemon wires them.
#include "bootstrap_links.h"
#include "diag_fixture.h"

namespace diag_test {
namespace {

class LinksTest : public DiagTest {};

// The bootstrap's critical event (a start-up buffer it could not have) becomes
// a BOOTSTRAP line with error 03 and no detail.
TEST_F(LinksTest, BootstrapCriticalEventIsRecorded) {
  bootstrap_links_builtin()->critical_log(BOOTSTRAP_LOGGING_APP_ID, BOOTSTRAP_ERR_NO_MEMORY, nullptr);
  const auto got = pool_lines();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0u, got[0].find("<80>1 "));
  EXPECT_NE(std::string::npos, got[0].find(" 123456789012345 BOOTSTRAP 03 ID00 - BOM'0 1 1 1 -71 2 0'\n"));
  // With the diagnosis mode closed the event is not recorded, and the bootstrap says so.
  set_ser_mode(2, 0);
  bootstrap_links_builtin()->critical_log(BOOTSTRAP_LOGGING_APP_ID, BOOTSTRAP_ERR_NO_MEMORY, nullptr);
  EXPECT_EQ(1u, pool_lines().size());
  EXPECT_TRUE(xrv_test::diag_contains("critical event 10/3 not recorded"));
}

}  // namespace
}  // namespace diag_test
