// The EID through the AT channel, against the simulated AT service.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xrv_pal_at_client.h"
#include "xrv_pal_sim.h"
#include "xrv_sim_at_service.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::diag_contains;

// Queries the EID through the AT client while a simulated AT service answers from a scenario
// holding this EID. The fixture passes the service's port to the client through XRV_PORT_AT, so
// the service has to run before a query is made. The tests compare the returned digits, the bytes
// the service received and the diagnostic lines, and check that a failed query leaves the caller's
// buffer as it was.
const char* const kEid = "89049032004008882600012345678901";

class EidTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_sim::Scenario sc;
    sc.load_text(std::string("[at]\neid = ") + kEid + "\n");
    service_.reset(new xrv_sim::AtService(sc));
    ASSERT_TRUE(service_->start(0));
    // The port is read from the started service, so the variable can be set only after start().
    setenv("XRV_PORT_AT", std::to_string(service_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(3000);
  }
  void TearDown() override {
    xrv_pal_at_client_close();
    service_.reset();
    xrv_pal_at_set_recv_timeout_ms(0);
    RootedTest::TearDown();
  }
  std::unique_ptr<xrv_sim::AtService> service_;
};

TEST_F(EidTest, ReadsTheQuotedEid) {
  char eid[XRV_PAL_EID_BUF_SIZE + 4];
  std::memset(eid, 0, sizeof eid);
  // The guard begins at offset 32, directly behind the digits, so even a terminating zero written
  // there fails the test.
  std::memset(eid + XRV_PAL_EID_LEN, 'G', 4);
  ASSERT_EQ(0, xrv_pal_get_eid(eid));
  EXPECT_EQ(std::string(kEid), std::string(eid, XRV_PAL_EID_LEN));
  EXPECT_EQ(0, std::memcmp(eid + XRV_PAL_EID_LEN, "GGGG", 4)) << "written past the EID";
  EXPECT_EQ("AT+QXESIMID=1\r\n", service_->received_bytes());
  EXPECT_TRUE(diag_contains(std::string("operater success, eid: ") + kEid));
}

TEST_F(EidTest, AnswersWithoutAnEidLeaveTheBufferAlone) {
  xrv_pal_at_set_recv_timeout_ms(1000);
  const char* const replies[] = {
      "\r\n+QXESIMID: \"89049032004008882600012345678901\"\r\n\r\nERROR\r\n",  // no OK
      "\r\n+QXESIMID: 89049032004008882600012345678901\r\n\r\nOK\r\n",         // no quote
      "\r\n+QXESIMID: \"8904903200400888\"\r\n\r\nOK\r\n",                     // too short
      "\r\n+QXESIMID: \"8904903200400888260001234567890",                      // cut, no result
  };
  for (const char* raw : replies) {
    service_->set_reply("AT+QXESIMID", raw);
    char eid[XRV_PAL_EID_BUF_SIZE] = "untouched";
    EXPECT_EQ(-1, xrv_pal_get_eid(eid)) << raw;
    EXPECT_STREQ("untouched", eid) << raw;
    // Closing here gives the next reply a new connection, apart from what the cut reply left
    // behind.
    xrv_pal_at_client_close();
  }
  EXPECT_TRUE(diag_contains("AT cmd response ERROR"));
  // A null buffer has its own code, 7, apart from the -1 of a failed exchange.
  EXPECT_EQ(7, xrv_pal_get_eid(nullptr));
  EXPECT_TRUE(diag_contains("get EID failed for param"));
}

TEST_F(EidTest, NoAtServiceFails) {
  service_.reset();
  xrv_pal_at_set_recv_timeout_ms(500);
  char eid[XRV_PAL_EID_BUF_SIZE] = "untouched";
  EXPECT_EQ(-1, xrv_pal_get_eid(eid));
  EXPECT_STREQ("untouched", eid);
  EXPECT_TRUE(diag_contains("AT cmd send failed"));
}

}  // namespace
