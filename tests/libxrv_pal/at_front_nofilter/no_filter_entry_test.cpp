// A program without the daemon's MBIM filter entry (the simulator, the library's
// own tests) still links and loads; the bridge rows that need the daemon are
// then answered ERROR, and its own rows still answer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "xrv_pal_at_cmd.h"
#include "xrv_pal_at_mbim_relay.h"
#include "xrv_pal_at_mbim_filter.h"
#include "xrv_test_support.h"

namespace {

class NoFilterEntryTest : public xrv_test::RootedTest {};

TEST_F(NoFilterEntryTest, ProgramHasNoFilterEntry) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "xrv_ulvex_mbim_filter_cmd_msg_callback"), nullptr);
}

TEST_F(NoFilterEntryTest, RelayedRowsAreErrorAndLocalRowsAnswer) {
  at_info owner{};
  static int replies = 0;
  EXPECT_EQ(xrv_mbim_filter_send_at_cmd(
                &owner,
                [](at_info*, const char*) -> uint32_t {
                  ++replies;
                  return XRV_AT_ANSWERED;
                },
                "AT+QXRVLA2D=1,1\r\n"),
            XRV_AT_NOT_ANSWERED);
  EXPECT_EQ(replies, 0);
  EXPECT_EQ(quorvel_HandleCmd_QXRVLH2M_set(&owner, "2,1,3"), XRV_AT_NOT_ANSWERED);
  ulvex_cbb_state.devmgr_state = 1;
  EXPECT_EQ(quorvel_HandleCmd_QXRVLH2M_set(&owner, "0,1,0"), XRV_AT_NOT_ANSWERED);
  EXPECT_TRUE(xrv_test::diag_contains("no MBIM filter entry in this program"));
  // The switch query needs no daemon.
  EXPECT_EQ(quorvel_HandleCmd_QXRVLH2M_set(&owner, "0,0,0"), XRV_AT_ANSWERED);
}

}  // namespace
