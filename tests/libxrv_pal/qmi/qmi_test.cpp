// QMI client access: the response check and its texts, the connect-state table,
// and the lazily created clients (one under a race, retried after a failure),
// against the simulated modem.
#include <atomic>
#include <memory>
#include <thread>

#include "xrv_pal_qmi.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_modem.h"
#include "xrv_test_pal_modem.h"
#include "xrv_test_support.h"

namespace {

using xrv_sim::Fault;
using xrv_test::diag_contains;
using xrv_test::diag_lines;

// Covers how the library's QMI clients are created and how a response is judged. SetUp starts the
// simulated modem before a client exists, and clients are made on first use, so a fault on their
// creation must be set before the first xrv_pal_qmi_client_get of that service. Each modem case
// then checks results in up to three places: the returned code or handle, the diagnostic lines,
// and the stub's counts of creations and releases.
class QmiAccessTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    start_modem();
  }
  // The default count of -1 keeps the fault in force until it is replaced or cleared, while 1
  // spends it on the first request. The result and error fields are not set here, so a kResult
  // fault has to be filled in by hand.
  static Fault fault(Fault::Kind kind, int rc = 0, uint32_t delay_ms = 0, int count = -1) {
    Fault f;
    f.kind = kind;
    f.rc = rc;
    f.delay_ms = delay_ms;
    f.count = count;
    return f;
  }
};

// Counts lines, not occurrences: a line holding the needle twice adds one. It serves where a
// message must appear exactly once, which diag_contains cannot show.
size_t count_lines(const std::string& needle) {
  size_t n = 0;
  for (const std::string& l : diag_lines()) n += l.find(needle) != std::string::npos;
  return n;
}

// The first three fields go into the check; ret, line and incompatible are what must come out. The
// line is matched as a substring, so a row may give only the telling part.
struct CheckCase {
  int rc;
  int result;
  int error;
  int ret;
  const char* line;
  bool incompatible;
};

// Success needs both rc and result to be 0; the error alone does not count, as the first row shows
// with error 0x30 and return 0. A non-zero rc fails even when result is 0. Of the failing codes
// here, only -43, -48 and -50 add the incompatibility message.
TEST_F(QmiAccessTest, CheckResponseTable) {
  const CheckCase cases[] = {
      {0, 0, 0x30, 0, "QMI_TEST_REQ sent to Modem successfully", false},
      {0, 1, 0x5A, -1, "Sending QMI_TEST_REQ failed: rc=0 (), resp.result=1.[0x01], resp.error=90.[0x5a]", false},
      {-3, 0, 0, -1, "rc=-3 (Timeout)", false},
      {-2, 0, 0, -1, "rc=-2 (Service)", false},
      {-1, 0, 0, -1, "rc=-1 (Internal)", false},
      {-16, 0, 0, -1, "rc=-16 (x)", false},
      {-43, 0, 0, -1, "rc=-43 (x)", true},
      {-48, 0, 0, -1, "rc=-48 (x)", true},
      {-50, 0, 0, -1, "rc=-50 (x)", true},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.line);
    xrv_diag_sink_clear();
    EXPECT_EQ(c.ret, xrv_pal_qmi_check_response("QMI_TEST_REQ", c.rc, c.result, c.error));
    EXPECT_TRUE(diag_contains(c.line));
    EXPECT_EQ(c.incompatible, diag_contains("Modem is running an incompatible version of client library!"));
    // The sink is emptied for each row, so the size is exact: one line for the outcome, plus one
    // for an incompatible library.
    EXPECT_EQ(c.incompatible ? 2u : 1u, diag_lines().size());
  }
}

// The same texts for what the simulated modem really answers.
TEST_F(QmiAccessTest, CheckResponseOfRealAnswers) {
  struct Case {
    Fault fault;
    unsigned timeout_ms;
    const char* line;
  } cases[] = {
      {fault(Fault::kNone), 1000, "QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01 sent to Modem successfully"},
      {fault(Fault::kTimeout), 200, "rc=-3 (Timeout), resp.result=0.[0x00]"},
      {fault(Fault::kRc, QMI_IDL_LIB_UNRECOGNIZED_SERVICE_VERSION), 1000, "rc=-48 (x)"},
      {fault(Fault::kRc, QMI_CLIENT_TRANSPORT_ERR), 1000, "rc=-16 (x)"},
  };
  Fault refused;
  // A refusal travels inside the reply: the send itself gives rc 0, and the failure shows only in
  // result 1 and error 90 (0x5a).
  refused.kind = Fault::kResult;
  refused.result = 1;
  refused.error = QMI_ERR_INFO_UNAVAILABLE_V01;
  qmi_client_type dms = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_DMS, nullptr);
  ASSERT_NE(0, dms);
  auto ask = [&](unsigned timeout_ms) {
    // Both structures start zeroed because the check is given the reply's result and error even
    // when the send failed; the timeout row expects result=0.
    dms_get_device_serial_numbers_req_msg_v01 req{};
    dms_get_device_serial_numbers_resp_msg_v01 resp{};
    int rc = qmi_client_send_msg_sync(dms, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &req, sizeof req, &resp,
                                      sizeof resp, timeout_ms);
    return xrv_pal_qmi_check_response("QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01", rc,
                                      static_cast<int>(resp.resp.result), static_cast<int>(resp.resp.error));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    xrv_diag_sink_clear();
    modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, c.fault);
    EXPECT_EQ(c.fault.kind == Fault::kNone ? 0 : -1, ask(c.timeout_ms));
    EXPECT_TRUE(diag_contains(c.line));
  }
  xrv_diag_sink_clear();
  modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, refused);
  EXPECT_EQ(-1, ask(1000));
  EXPECT_TRUE(diag_contains("rc=0 (), resp.result=1.[0x01], resp.error=90.[0x5a]"));
}

// Only 2, 3 and 4 map to a non-zero state, and 4 becomes 1 rather than itself. The other values
// tried, up to 0xFFFFFFFF, give 0.
TEST_F(QmiAccessTest, ConnectStateTable) {
  const struct {
    uint32_t status;
    int state;
  } rows[] = {{2, 2}, {3, 3}, {4, 1}, {1, 0}, {0, 0}, {5, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(r.state, xrv_pal_qmi_wds_convert_connect_state(r.status)) << "status " << r.status;
  }
}

TEST_F(QmiAccessTest, TwoThreadsRacingCreateOneClient) {
  // A slow creation keeps the window between the first check and the store open.
  modem_->set_fault(XRV_QMI_SVC_DMS, xrv_sim::kFaultClientOpen, fault(Fault::kLate, 0, 300));
  std::atomic<int> ready{0};
  qmi_client_type got[2] = {0, 0};
  auto first_use = [&](int i) {
    ++ready;
    // Each thread spins until both have arrived, so neither can finish creating the client before
    // the other has started.
    while (ready.load() < 2) {
    }
    got[i] = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_DMS, nullptr);
  };
  std::thread a(first_use, 0), b(first_use, 1);
  a.join();
  b.join();
  // Two failed creations would also compare equal, as 0, so a real handle is checked first.
  EXPECT_NE(0, got[0]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(1u, xrv_qmi_stub_init_count(XRV_QMI_SVC_DMS));
  EXPECT_EQ(1u, count_lines("DMS client inited success"));
}

// Both families use the one WDS service, so its creation count reaches 2; asking for the first
// again returns the stored handle and adds none.
TEST_F(QmiAccessTest, BothWdsFamiliesHaveTheirOwnClient) {
  qmi_client_type v4 = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_WDS_V4, nullptr);
  qmi_client_type v6 = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_WDS_V6, nullptr);
  EXPECT_NE(0, v4);
  EXPECT_NE(0, v6);
  EXPECT_NE(v4, v6);
  EXPECT_EQ(v4, xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_WDS_V4, nullptr));
  EXPECT_EQ(2u, xrv_qmi_stub_init_count(XRV_QMI_SVC_WDS));
}

// The fault is spent on the first creation, so the second get succeeds. The count of 2 includes
// the refused attempt.
TEST_F(QmiAccessTest, RefusedCreationIsReleasedAndRetried) {
  modem_->set_fault(XRV_QMI_SVC_DMS, xrv_sim::kFaultClientOpen, fault(Fault::kRc, QMI_SERVICE_ERR, 0, 1));
  EXPECT_EQ(0, xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_DMS, nullptr));
  EXPECT_TRUE(diag_contains("Failed to init DMS qmi client, error code: -2"));
  EXPECT_TRUE(diag_contains("Fail to init DMS client"));
  EXPECT_EQ(1u, xrv_qmi_stub_release_count());  // the half-made handle

  qmi_client_type h = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_DMS, nullptr);
  EXPECT_NE(0, h);
  EXPECT_EQ(2u, xrv_qmi_stub_init_count(XRV_QMI_SVC_DMS));
  EXPECT_TRUE(diag_contains("DMS client inited success, handle " + std::to_string(h)));
}

TEST_F(QmiAccessTest, MissingServiceFailsWithoutCreating) {
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_NAS, 0);
  EXPECT_EQ(-1, xrv_pal_qmi_client_create(XRV_PAL_QMI_CLIENT_NAS, nullptr));
  EXPECT_TRUE(diag_contains("NAS service not available."));
  EXPECT_EQ(0u, xrv_qmi_stub_init_count(0));
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_NAS, 1);
  // The earlier failure is not remembered: once the service is back, the same call succeeds.
  EXPECT_EQ(0, xrv_pal_qmi_client_create(XRV_PAL_QMI_CLIENT_NAS, nullptr));
}

// Creating an existing client counts as success, returning 0 with the handle unchanged and no
// second creation.
TEST_F(QmiAccessTest, SecondCreationKeepsTheClient) {
  ASSERT_EQ(0, xrv_pal_qmi_client_create(XRV_PAL_QMI_CLIENT_UIM, nullptr));
  qmi_client_type h = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_UIM, nullptr);
  EXPECT_EQ(0, xrv_pal_qmi_client_create(XRV_PAL_QMI_CLIENT_UIM, nullptr));
  EXPECT_TRUE(diag_contains("UIM client already initialized. Handle " + std::to_string(h) + "."));
  EXPECT_EQ(1u, xrv_qmi_stub_init_count(XRV_QMI_SVC_UIM));
}

TEST_F(QmiAccessTest, TimedOutRequestReturnsTheTimeOutCode) {
  modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, fault(Fault::kTimeout));
  qmi_client_type dms = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_DMS, nullptr);
  dms_get_device_serial_numbers_req_msg_v01 req{};
  dms_get_device_serial_numbers_resp_msg_v01 resp{};
  EXPECT_EQ(QMI_TIMEOUT_ERR, qmi_client_send_msg_sync(dms, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &req, sizeof req,
                                                      &resp, sizeof resp, 150));
  // The client stays usable.
  modem_->clear_faults();
  // This succeeds only because the faults were cleared: the timeout was set without a count and
  // would have met this request too.
  EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(dms, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &req, sizeof req,
                                                 &resp, sizeof resp, 1000));
}

}  // namespace
