// MBN refresh: registration, the status from the modem's refresh indications,
// and the wait for the completion.
#include <chrono>
#include <thread>

#include "xrv_pal_mbn.h"
#include "xrv_qmi_pdc.h"
#include "xrv_test_pal_modem.h"

namespace {

using Clock = std::chrono::steady_clock;
using xrv_test::diag_contains;
using xrv_test::wait_diag;

// Exercises the PDC refresh path: registering with a simulated modem, indications that move a
// status between cleared, started and complete, and a blocking wait that ends on completion or at
// a limit. Indications come from the simulated modem's own refresh or are built by hand when a
// test needs an exact event or a bad message. They are handled asynchronously, so tests poll the
// status or the diagnostics before going on. Status and wait limit live outside the fixture, so
// set-up resets both and tear-down puts the limit back to 0.
class MbnTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    xrv_pal_mbn_set_wait_limit_ms(0);
    xrv_pal_clear_mbn_refresh_status();
  }
  void TearDown() override {
    xrv_pal_mbn_set_wait_limit_ms(0);
    PalModemTest::TearDown();
  }
  // Compares before looking at the clock, so a status that already matches returns true without
  // sleeping. A value held only between two 5 ms polls can be missed, so callers wait for a status
  // that stays: complete, or started with no completion following.
  static bool wait_status(int32_t status, int ms = 3000) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (xrv_pal_get_mbn_refresh_status() != status) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Runs the wait; returns its result and how long it took.
  static int timed_wait(std::chrono::milliseconds* took) {
    auto t0 = Clock::now();
    int r = xrv_pal_wait_mbn_refresh_sem();
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    return r;
  }
  // The message id is a parameter so that a test can put a valid payload under an id the client
  // does not know.
  void send_event(uint32_t msg_id, uint32_t event) {
    pdc_refresh_ind_msg_v01 ind{};
    ind.refresh_event = event;
    modem_->send_indication(XRV_QMI_SVC_PDC, msg_id, &ind, sizeof ind);
  }
};

TEST_F(MbnTest, RegistersOnce) {
  xrv_sim::Modem& m = start_modem();
  EXPECT_EQ(0, xrv_pal_qmi_pdc_event_register());
  EXPECT_TRUE(diag_contains("PDC client inited success"));
  EXPECT_EQ(0, xrv_pal_qmi_pdc_event_register());
  EXPECT_TRUE(diag_contains("PDC client already initialized."));
  // Two successful calls but one request: the second is answered from the existing registration
  // without asking the modem.
  EXPECT_EQ(1u, m.request_count(XRV_QMI_SVC_PDC, QMI_PDC_INDICATION_REGISTER_REQ_V01));
}

TEST_F(MbnTest, RefusedRegistrationIsRetried) {
  xrv_sim::Modem& m = start_modem();
  xrv_sim::Fault once = refused();
  // Limits the refusal to one request, so the retry below meets a modem that accepts.
  once.count = 1;
  m.set_fault(XRV_QMI_SVC_PDC, QMI_PDC_INDICATION_REGISTER_REQ_V01, once);
  EXPECT_EQ(-1, xrv_pal_qmi_pdc_event_register());
  EXPECT_TRUE(diag_contains("qmi_client_send_msg_sync QMI_PDC_INDICATION_REGISTER_REQ_MSG_V01 fail"));
  // The client stays; the next call registers again and the refreshes arrive.
  EXPECT_EQ(0, xrv_pal_qmi_pdc_event_register());
  EXPECT_EQ(2u, m.request_count(XRV_QMI_SVC_PDC, QMI_PDC_INDICATION_REGISTER_REQ_V01));
  EXPECT_EQ(1u, xrv_qmi_stub_init_count(XRV_QMI_SVC_PDC));
  m.pdc_refresh();
  EXPECT_TRUE(wait_status(XRV_PAL_MBN_REFRESH_COMPLETE));
}

TEST_F(MbnTest, NoPdcService) {
  start_modem();
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_PDC, 0);
  EXPECT_EQ(-1, xrv_pal_qmi_pdc_event_register());
  EXPECT_TRUE(diag_contains("PDC service not available."));
  // A failed lookup must not be final: the same call has to succeed once the service is available.
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_PDC, 1);
  EXPECT_EQ(0, xrv_pal_qmi_pdc_event_register());
}

TEST_F(MbnTest, WaitReturnsAtOnceAfterACompletion) {
  xrv_sim::Modem& m = start_modem();
  ASSERT_EQ(0, xrv_pal_qmi_pdc_event_register());
  m.pdc_refresh();
  ASSERT_TRUE(wait_status(XRV_PAL_MBN_REFRESH_COMPLETE));
  // The event and the stored status are numbered differently: a completion is event 1 in this
  // legend, but state 2 in the message checked below.
  EXPECT_TRUE(diag_contains("pdc refresh event: 0.(0:start,1:complete)"));
  EXPECT_EQ(0, xrv_pal_wait_mbn_refresh_sem());
  EXPECT_TRUE(diag_contains("current pdc refresh state 2"));
  EXPECT_FALSE(diag_contains("mbn refresh sem init"));  // no wait at all
  // The wait does not reset the status: the next one returns at once too.
  EXPECT_EQ(0, xrv_pal_wait_mbn_refresh_sem());
  EXPECT_FALSE(diag_contains("mbn refresh sem init"));
}

TEST_F(MbnTest, WaitEndsWithADelayedCompletion) {
  xrv_sim::Modem& m = start_modem("[pdc]\nrefresh_delay_ms = 1800\n");
  ASSERT_EQ(0, xrv_pal_qmi_pdc_event_register());
  xrv_pal_mbn_set_wait_limit_ms(8000);
  m.pdc_refresh();  // start after 0.2 s, complete after 2 s
  std::chrono::milliseconds took{};
  EXPECT_EQ(0, timed_wait(&took));
  // The completion is due near 2000 ms. At least 1500 rules out a wait that never blocked, and
  // less than 6000 rules out one that ran to its 8000 ms limit.
  EXPECT_GE(took.count(), 1500);
  EXPECT_LT(took.count(), 6000);
  EXPECT_TRUE(diag_contains("post mbn refresh sem"));
  EXPECT_TRUE(diag_contains("wait mbn refresh done."));
  EXPECT_EQ(XRV_PAL_MBN_REFRESH_COMPLETE, xrv_pal_get_mbn_refresh_status());
}

TEST_F(MbnTest, WaitEndsAtItsLimit) {
  xrv_sim::Modem& m = start_modem();
  ASSERT_EQ(0, xrv_pal_qmi_pdc_event_register());
  xrv_pal_mbn_set_wait_limit_ms(300);
  // Nothing at all, then a refresh that starts and never completes.
  for (bool start : {false, true}) {
    if (start) {
      m.pdc_refresh(false);
      ASSERT_TRUE(wait_status(XRV_PAL_MBN_REFRESH_STARTED));
    }
    std::chrono::milliseconds took{};
    // Reaching the limit returns 0 just as a completion does, so only the elapsed time and the
    // missing post message tell the two apart.
    EXPECT_EQ(0, timed_wait(&took));
    // 290 instead of 300 leaves room for timer granularity and for the cast, which drops fractions
    // of a millisecond.
    EXPECT_GE(took.count(), 290);
    EXPECT_LT(took.count(), 3000);
  }
  EXPECT_FALSE(diag_contains("post mbn refresh sem"));
}

TEST_F(MbnTest, StartAfterCompletionMakesTheNextWaitBlock) {
  start_modem();
  ASSERT_EQ(0, xrv_pal_qmi_pdc_event_register());
  send_event(QMI_PDC_REFRESH_IND_V01, PDC_EVENT_REFRESH_COMPLETE_V01);
  // The completion must be seen before the start is sent, or the test could not show that a start
  // replaces a stored completion.
  ASSERT_TRUE(wait_status(XRV_PAL_MBN_REFRESH_COMPLETE));
  send_event(QMI_PDC_REFRESH_IND_V01, PDC_EVENT_REFRESH_START_V01);
  ASSERT_TRUE(wait_status(XRV_PAL_MBN_REFRESH_STARTED));
  xrv_pal_mbn_set_wait_limit_ms(300);
  std::chrono::milliseconds took{};
  EXPECT_EQ(0, timed_wait(&took));
  EXPECT_GE(took.count(), 290);
  // Only a clear brings the status back to 0.
  EXPECT_EQ(XRV_PAL_MBN_REFRESH_STARTED, xrv_pal_get_mbn_refresh_status());
  EXPECT_EQ(0, xrv_pal_clear_mbn_refresh_status());
  EXPECT_EQ(XRV_PAL_MBN_REFRESH_CLEARED, xrv_pal_get_mbn_refresh_status());
}

TEST_F(MbnTest, UnusableIndicationsChangeNothing) {
  start_modem();
  ASSERT_EQ(0, xrv_pal_qmi_pdc_event_register());
  // 0x2E is the 46 in the expected message. The payload is a valid completion, so it has to be
  // dropped for its id alone.
  send_event(0x2E, PDC_EVENT_REFRESH_COMPLETE_V01);
  ASSERT_TRUE(wait_diag("unknown indication msg_id: 46."));
  xrv_qmi_stub_set_decode_fault(XRV_QMI_SVC_PDC, QMI_PDC_REFRESH_IND_V01, QMI_INTERNAL_ERR);
  send_event(QMI_PDC_REFRESH_IND_V01, PDC_EVENT_REFRESH_COMPLETE_V01);
  // Waiting for the message keeps the fault in place until this indication has been handled;
  // clearing it earlier could let the completion decode and change the status.
  ASSERT_TRUE(wait_diag("pdc refresh ind decode failed err :-1"));
  xrv_qmi_stub_set_decode_fault(XRV_QMI_SVC_PDC, QMI_PDC_REFRESH_IND_V01, 0);
  send_event(QMI_PDC_REFRESH_IND_V01, 7);  // no such event
  ASSERT_TRUE(wait_diag("pdc refresh event: 7."));
  EXPECT_EQ(XRV_PAL_MBN_REFRESH_CLEARED, xrv_pal_get_mbn_refresh_status());
}

// Completions at every moment around the waiter's own steps: the wait always
// ends early, never at its limit, and the post never meets a removed semaphore.
TEST_F(MbnTest, CompletionRacingTheWait) {
  start_modem();
  ASSERT_EQ(0, xrv_pal_qmi_pdc_event_register());
  xrv_pal_mbn_set_wait_limit_ms(5000);
  for (int i = 0; i < 20; ++i) {
    // Without the clear, the completion of the previous round would still be stored and the wait
    // would return without racing anything.
    xrv_pal_clear_mbn_refresh_status();
    std::thread sender([this, i] {
      // The offsets run from 0 to 4750 microseconds in steps of 250, which sweeps the completion
      // across the start of the wait.
      std::this_thread::sleep_for(std::chrono::microseconds(250 * i));
      send_event(QMI_PDC_REFRESH_IND_V01, PDC_EVENT_REFRESH_COMPLETE_V01);
    });
    std::chrono::milliseconds took{};
    EXPECT_EQ(0, timed_wait(&took)) << i;
    // Stays below the 5000 ms limit, so a missed completion, which would end only at the limit,
    // fails here.
    EXPECT_LT(took.count(), 4000) << i;
    // The join comes before the ASSERT, which can leave the test body: destroying a thread that is
    // still joinable terminates the process.
    sender.join();
    ASSERT_TRUE(wait_status(XRV_PAL_MBN_REFRESH_COMPLETE));
  }
}

}  // namespace
