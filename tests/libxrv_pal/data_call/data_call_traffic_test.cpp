// The data interface's byte counters that the simulated modem keeps beside a call,
// as the library reads them: there from the call's start, counting past 2^32,
// gone when the call is released or dropped.
#include "pdp_fixture.h"
#include "xrv_pal_pdp_utils.h"

namespace {

// Looked up through root_, so it is a path inside the test's own root. Its absence is taken as the
// sign that the interface's counters are gone.
const char* const kRx = "/sys/devices/virtual/net/rmnet_data0/statistics/rx_bytes";

class InterfaceCounterTest : public xrv_test::PdpTest {
 protected:
  // Only a return of 0 counts as a successful read. The order here is tx then rx, while
  // add_traffic() and the "traffic" command take rx first.
  bool read(uint64_t* tx, uint64_t* rx) { return xrv_pal_get_traffic_by_interface_name("rmnet_data0", tx, rx) == 0; }
};

TEST_F(InterfaceCounterTest, CountersLiveWithTheCallAndCountPast32Bits) {
  xrv_sim::Modem& m = start_modem();
  // Start at 1 so that the zeros expected once the call is up must come from the read itself.
  uint64_t tx = 1, rx = 1;
  EXPECT_FALSE(read(&tx, &rx)) << "no counters before a call";
  EXPECT_FALSE(m.add_traffic(10, 10));
  EXPECT_EQ("ERROR data interface down", m.command("traffic 10 10"));

  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  ASSERT_TRUE(read(&tx, &rx));
  EXPECT_EQ(0u, tx);
  EXPECT_EQ(0u, rx);

  EXPECT_TRUE(m.add_traffic(5000000000ull, 7));  // past 2^32
  EXPECT_EQ("OK", m.command("traffic 1 4294967296"));
  ASSERT_TRUE(read(&tx, &rx));
  // rx is 5000000000 + 1 and tx is 7 + 4294967296, so both sums lie beyond what 32 bits can hold.
  EXPECT_EQ(5000000001ull, rx);
  EXPECT_EQ(4294967303ull, tx);
  EXPECT_EQ("OK 5000000001 4294967303", m.command("get traffic"));
  EXPECT_EQ("ERROR bad byte count", m.command("traffic -1 2"));
  // 18446744073709551616 is 2^64, one more than a uint64_t can hold, so it is refused rather than
  // wrapped to 0.
  EXPECT_EQ("ERROR bad byte count", m.command("traffic 1 18446744073709551616"));

  ASSERT_EQ(0, xrv_pal_data_conn_release(&info));
  EXPECT_FALSE(root_.exists(kRx)) << "the counters go with the call";
  EXPECT_EQ("OK none", m.command("get traffic"));
}

TEST_F(InterfaceCounterTest, NextCallStartsAtZeroAndADropRemovesThem) {
  xrv_sim::Modem& m = start_modem();
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4V6);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  ASSERT_TRUE(m.add_traffic(300, 200));
  // An IPV4V6 call has one session for each family, and the interface with its counters lasts
  // until the second of them is dropped.
  m.drop_data_session(6);
  uint64_t tx = 0, rx = 0;
  ASSERT_TRUE(read(&tx, &rx)) << "the IPv4 session still holds the interface up";
  EXPECT_EQ(300u, rx);
  m.drop_data_session(4);
  EXPECT_FALSE(root_.exists(kRx));

  // Set up again without a release, because the modem ended the first call. The 300 and 200
  // counted there must not carry over.
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  ASSERT_TRUE(read(&tx, &rx));
  EXPECT_EQ(0u, rx);
  EXPECT_EQ(0u, tx);
  EXPECT_EQ(0, xrv_pal_data_conn_release(&info));
}

}  // namespace
