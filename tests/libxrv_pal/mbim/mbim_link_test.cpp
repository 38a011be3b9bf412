// Texts to the MBIM service, against the simulated one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "xrv_pal_at_client.h"
#include "xrv_pal_mbim.h"
#include "xrv_sim_mbim_service.h"
#include "xrv_test_support.h"

namespace {

// Sends texts through the PAL's MBIM calls to a simulated service and checks what arrives, what
// the calls return and what they log. A test that needs a listener starts its own service first,
// makes the call, then polls the received texts, because a text may be recorded only after the
// call has returned. The parameterized fixture reuses that polling to check which announcement
// each state value produces.
class MbimLinkTest : public xrv_test::RootedTest {
 protected:
  // Polls every 10 ms for at most 300 rounds, about 3 s, and returns whatever has arrived. A
  // timeout therefore shows up as a mismatch in the caller's comparison, and n is only a minimum:
  // extra texts are returned too.
  std::vector<std::string> wait_texts(xrv_sim::MbimService& s, size_t n) {
    for (int i = 0; i < 300 && s.texts().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s.texts();
  }
};

TEST_F(MbimLinkTest, SyncSendsItsSeventeenCharacters) {
  xrv_sim::MbimService mbim;
  ASSERT_TRUE(mbim.start());
  EXPECT_EQ(xrv_pal_ulvex_mbim_status_sync(), 0);
  EXPECT_EQ(wait_texts(mbim, 1), (std::vector<std::string>{"XRV_PAL_MBIM_SYNC"}));
}

TEST_F(MbimLinkTest, UrcIsCutToSixtyFourCharacters) {
  xrv_sim::MbimService mbim;
  ASSERT_TRUE(mbim.start());
  std::string urc(100, 'u');
  // The repeating alphabet makes positions visible: index 63 holds 'L' (63 % 26 = 11), while a cut
  // that kept the last 64 characters would begin with 'K' (36 % 26 = 10).
  for (size_t i = 0; i < urc.size(); ++i) urc[i] = static_cast<char>('A' + i % 26);
  EXPECT_EQ(xrv_pal_ulvex_mbim_notify_urc(urc.c_str()), 0);
  EXPECT_EQ(xrv_pal_ulvex_mbim_notify_urc("+QXRVLH2M: 0,2,1\r"), 0);
  EXPECT_EQ(wait_texts(mbim, 2), (std::vector<std::string>{urc.substr(0, 64), "+QXRVLH2M: 0,2,1\r"}));
  EXPECT_TRUE(xrv_test::diag_contains("send_length 64"));
}

TEST_F(MbimLinkTest, NullOrEmptyUrcIsRefused) {
  EXPECT_EQ(xrv_pal_ulvex_mbim_notify_urc(nullptr), -1);
  EXPECT_TRUE(xrv_test::diag_contains("Invaild urc string"));
  xrv_sim::MbimService mbim;
  ASSERT_TRUE(mbim.start());
  // A service is listening here, so the -1 comes from the empty text itself and not from a failed
  // connection.
  EXPECT_EQ(xrv_pal_ulvex_mbim_notify_urc(""), -1);
  EXPECT_TRUE(xrv_test::diag_contains("Send mbim urc failed"));
}

TEST_F(MbimLinkTest, NoServiceListeningFailsBoth) {
  EXPECT_EQ(xrv_pal_ulvex_mbim_status_sync(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("send mbim sync failed"));
  EXPECT_EQ(xrv_pal_ulvex_mbim_notify_urc("+QXRVLPOC: CHECK"), -1);
  EXPECT_TRUE(xrv_test::diag_contains("Send mbim urc failed"));
}

// A service that closes every connection at once must not end the process.
TEST_F(MbimLinkTest, ServiceClosingAtOnceDoesNotKillTheProcess) {
  xrv_sim::MbimService mbim;
  mbim.set_close_at_once(true);
  ASSERT_TRUE(mbim.start());
  std::string big(64, 'x');
  for (int i = 0; i < 50; ++i) {
    int rc = xrv_pal_ulvex_mbim_notify_urc(big.c_str());
    // Either result is accepted, because it depends on timing whether the send finishes before the
    // peer closes.
    EXPECT_TRUE(rc == 0 || rc == -1);
    xrv_pal_ulvex_mbim_status_sync();
  }
  EXPECT_TRUE(mbim.texts().empty());
}

struct PocCase {
  uint32_t state;
  // Null means that the state must produce no text, although the call still returns 0.
  const char* urc;
};

class PocTest : public MbimLinkTest, public ::testing::WithParamInterface<PocCase> {};

TEST_P(PocTest, StateIsAnnouncedAsItsUrc) {
  xrv_sim::MbimService mbim;
  ASSERT_TRUE(mbim.start());
  EXPECT_EQ(xrv_pal_dpd_at_process(GetParam().state), 0);
  if (GetParam().urc) {
    EXPECT_EQ(wait_texts(mbim, 1), (std::vector<std::string>{GetParam().urc}));
  } else {
    // An absence cannot be polled for, so a fixed pause gives an unwanted text time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(mbim.texts().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(States, PocTest,
                         ::testing::Values(PocCase{0, "+QXRVLPOC: DEACTIVE"}, PocCase{1, "+QXRVLPOC: ACTIVE"},
                                           PocCase{2, "+QXRVLPOC: CHECK"}, PocCase{3, nullptr}),
                         [](const ::testing::TestParamInfo<PocCase>& i) {
                           return "state_" + std::to_string(i.param.state);
                         });

TEST_F(MbimLinkTest, PocWithoutServiceStillReturnsZero) {
  // State 1 has an announcement to send; its failure reaches only the diagnostics, not the return
  // value.
  EXPECT_EQ(xrv_pal_dpd_at_process(1), 0);
  EXPECT_TRUE(xrv_test::diag_contains("send MBIM notify fail!"));
}

}  // namespace
