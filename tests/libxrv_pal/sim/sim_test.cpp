// SIM and slot queries against the simulated modem's UIM service.
#include <cstring>
#include <string>

#include "xrv_pal_sim.h"
#include "xrv_pal_qmi_callbacks.h"
#include "xrv_qmi_uim.h"
#include "xrv_test_pal_modem.h"

namespace {

using xrv_test::diag_contains;

// Runs the SIM queries of the library against a simulated modem whose slots, cards and PINs come
// from a short scenario text. Most tests walk a table: each row starts a modem, calls the query
// and compares the result. Faults set on single UIM requests then show which value a missing
// record, a refusal or a transport error turns into. Request counters and the modem's own state
// prove what was really sent, and the diagnostic lines show which branch was taken.
class SimTest : public xrv_test::PalModemTest {
 protected:
  // No DIAG line may hold the text (a PIN).
  static void expect_never_logged(const std::string& secret) {
    // Only lines logged so far are searched, so the call belongs after the last use of the secret.
    for (const std::string& line : xrv_test::diag_lines()) {
      EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
  }
};

TEST_F(SimTest, ActiveSlot) {
  struct Case {
    const char* scenario;
    int32_t slot;
  };
  // The third row switches slot 0 off without switching slot 1 on, and the query still answers 0.
  const Case cases[] = {
      {"", 0}, {"[slot0]\nactive = 0\n[slot1]\nactive = 1\n", 1}, {"[slot0]\nactive = 0\n", 0},  // none active
  };
  for (const Case& c : cases) {
    start_modem(c.scenario);
    EXPECT_EQ(c.slot, xrv_pal_get_current_sim_slot()) << c.scenario;
  }
  EXPECT_TRUE(diag_contains("physical_slot id 1"));

  xrv_sim::Modem& m = start_modem();
  // 255 means that the slots could not be learned: an answer without the slot record gives it, and
  // so does a refused request. A modem that answers with no active slot gave 0 above.
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, bare());
  EXPECT_EQ(255, xrv_pal_get_current_sim_slot());
  EXPECT_TRUE(diag_contains("physical_slot_status invalid"));
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, refused());
  EXPECT_EQ(255, xrv_pal_get_current_sim_slot());
  EXPECT_TRUE(diag_contains(" qmi_client_send_msg_sync QMI_UIM_GET_SLOTS_STATUS_REQ_V01 fail"));
}

TEST_F(SimTest, StatusValuesFromSlotAndCardStates) {
  struct Case {
    const char* scenario;
    int32_t status;
  };
  // The PIN rows go down step by step: a locked card with tries left is 2, one with no PIN tries
  // left is 3, and one with no PUK tries left either is 0, the same value as an absent or faulty
  // card.
  const Case cases[] = {
      {"", 7},
      {"[slot0]\npin = 2468\n", 2},
      {"[slot0]\npin = 2468\npin_retries = 0\n", 3},
      {"[slot0]\npin = 2468\npin_retries = 0\npuk_retries = 0\n", 0},  // PIN1 blocked
      {"[slot0]\ncard = absent\n", 0},
      {"[slot0]\ncard = error\n", 0},
      {"[slot0]\napps = 0\n", 0},
      // The eUICC without an enabled profile: no ICCID, no application.
      {"[slot0]\nactive = 0\n[slot1]\nactive = 1\niccid =\napps = 0\n", 6},
      {"[slot0]\nactive = 0\n[slot1]\nactive = 1\niccid =\napps = 1\npin = 2468\n", 2},
      {"[slot0]\nactive = 0\n[slot1]\nactive = 1\napps = 1\n", 7},
  };
  for (const Case& c : cases) {
    start_modem(c.scenario);
    // One expected status serves all three arguments, because the result follows the active slot
    // and not the slot passed in. The eUICC row without a profile, for example, gives 6 even when
    // asked for slot 0.
    for (uint32_t slot : {0u, 1u, 255u}) {
      EXPECT_EQ(c.status, xrv_pal_get_sim_status(slot)) << c.scenario << " slot " << slot;
    }
  }
}

TEST_F(SimTest, StatusWhenTheModemDoesNotTell) {
  struct Case {
    uint32_t msg_id;
    xrv_sim::Fault fault;
    int32_t status;
    const char* line;
  };
  // The failing request decides the value. A missing record gives 8 for both requests, but a
  // failed slots query gives 255 and a failed card status query gives -1.
  const Case cases[] = {
      {QMI_UIM_GET_SLOTS_STATUS_REQ_V01, bare(), 8, "physical_slot_status invalid"},
      {QMI_UIM_GET_CARD_STATUS_REQ_V01, bare(), 8, "card_status_valid invalid"},
      {QMI_UIM_GET_SLOTS_STATUS_REQ_V01, refused(), 255,
       " qmi_client_send_msg_sync QMI_UIM_GET_SLOTS_STATUS_REQ_V01 fail"},
      {QMI_UIM_GET_SLOTS_STATUS_REQ_V01, transport(QMI_TIMEOUT_ERR), 255,
       " qmi_client_send_msg_sync QMI_UIM_GET_SLOTS_STATUS_REQ_V01 fail"},
      {QMI_UIM_GET_CARD_STATUS_REQ_V01, refused(), -1,
       " qmi_client_send_msg_sync QMI_UIM_GET_CARD_STATUS_REQ_V01 fail"},
  };
  for (const Case& c : cases) {
    xrv_sim::Modem& m = start_modem();
    // Several rows expect the same line, so the sink is emptied to make sure that the match comes
    // from this row.
    xrv_diag_sink_clear();
    m.set_fault(XRV_QMI_SVC_UIM, c.msg_id, c.fault);
    EXPECT_EQ(c.status, xrv_pal_get_sim_status(0)) << c.line;
    EXPECT_TRUE(diag_contains(c.line)) << c.line;
  }
  start_modem();
  // Without a UIM client the queries keep their own failure values: -1 for the status, 255 for the
  // slot and for the protect check.
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_UIM, 0);
  EXPECT_EQ(-1, xrv_pal_get_sim_status(0));
  EXPECT_EQ(255, xrv_pal_get_current_sim_slot());
  EXPECT_EQ(255, xrv_pal_check_sim_protect_event());
  EXPECT_EQ(0, xrv_pal_qmi_get_uim_client());
  EXPECT_TRUE(diag_contains("Fail to get uim client"));
}

TEST_F(SimTest, IccidAsRawDigits) {
  struct Case {
    const char* scenario;
    const char* iccid;
  };
  // The ICCID is stored two digits to a byte, so 19 digits fill ten bytes with one filler nibble
  // over. It comes back as F, which keeps the result at 20 characters in each row.
  const Case cases[] = {
      {"[slot0]\niccid = 89860012345678901234\n", "89860012345678901234"},
      {"[slot0]\niccid = 8944500102198304826\n", "8944500102198304826F"},  // 19 digits: the filler stays
      {"[slot0]\nactive = 0\n[slot1]\nactive = 1\niccid = 89049032000000000001\n", "89049032000000000001"},
  };
  for (const Case& c : cases) {
    start_modem(c.scenario);
    char buf[XRV_PAL_ICCID_BUF_SIZE + 4];
    std::memset(buf, 0, sizeof buf);
    // The guard starts right behind the 20 digits, so a terminator written by the call would be
    // noticed. The zero fill before it is the test's own.
    std::memset(buf + 20, 'G', 4);
    ASSERT_EQ(0, xrv_pal_get_iccid(buf)) << c.scenario;
    EXPECT_EQ(std::string(c.iccid), std::string(buf, 20));
    EXPECT_EQ(0, std::memcmp(buf + 20, "GGGG", 4)) << "written past the ICCID";
  }
  // No active slot with an ICCID: success, nothing written.
  start_modem("[slot0]\ncard = absent\n");
  char buf[XRV_PAL_ICCID_BUF_SIZE] = "untouched";
  EXPECT_EQ(0, xrv_pal_get_iccid(buf));
  EXPECT_STREQ("untouched", buf);
  EXPECT_EQ(7, xrv_pal_get_iccid(nullptr));
  xrv_sim::Modem& m = start_modem();
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, bare());
  // A missing slot record is a failure, while the absent card above returned 0 with nothing
  // written. A caller can't take 0 as proof that the buffer was filled.
  EXPECT_EQ(-1, xrv_pal_get_iccid(buf));
  EXPECT_STREQ("untouched", buf);
}

TEST_F(SimTest, ImsiFromEitherPathByBothReaders) {
  struct Case {
    const char* scenario;
    const char* imsi;
    uint32_t reads;  // EF IMSI reads per call
  };
  // With imsi_path = 7f20 the read under the first path fails and the second path is tried, which
  // makes two reads for one call.
  const Case cases[] = {
      {"[slot0]\nimsi = 460011234567890\n", "460011234567890", 1},
      {"[slot0]\nimsi = 46001123456789\n", "46001123456789", 1},  // 14 digits end at the filler
      {"[slot0]\nimsi = 310260123456789\nimsi_path = 7f20\n", "310260123456789", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    xrv_sim::Modem& m = start_modem(c.scenario);
    char a[XRV_PAL_IMSI_BUF_SIZE + 4], b[XRV_PAL_IMSI_BUF_SIZE + 4];
    // The fill is not zero, so the string comparison passes only if the reader writes its own
    // terminator, also behind the 14-digit IMSI.
    std::memset(a, 'G', sizeof a);
    std::memset(b, 'G', sizeof b);
    ASSERT_EQ(0, xrv_pal_get_imsi(a));
    EXPECT_STREQ(c.imsi, a);
    EXPECT_EQ(0, std::memcmp(a + XRV_PAL_IMSI_BUF_SIZE, "GGGG", 4));
    EXPECT_EQ(c.reads, m.request_count(XRV_QMI_SVC_UIM, QMI_UIM_READ_TRANSPARENT_REQ_V01));
    ASSERT_EQ(0, xrv_qmi_uim_get_imsi(b));
    EXPECT_STREQ(c.imsi, b);
    // The counter runs on across both readers. In the 7f20 row it goes from 2 to 4, so the second
    // reader tries both paths again.
    EXPECT_EQ(2 * c.reads, m.request_count(XRV_QMI_SVC_UIM, QMI_UIM_READ_TRANSPARENT_REQ_V01));
  }
}

TEST_F(SimTest, ImsiFailures) {
  // A locked card cannot be read under either path.
  xrv_sim::Modem& m = start_modem("[slot0]\npin = 2468\n");
  char imsi[XRV_PAL_IMSI_BUF_SIZE] = "untouched";
  EXPECT_EQ(-1, xrv_pal_get_imsi(imsi));
  EXPECT_EQ(-1, xrv_qmi_uim_get_imsi(imsi));
  EXPECT_STREQ("untouched", imsi);
  // Two readers, each trying two paths, make four reads.
  EXPECT_EQ(4u, m.request_count(XRV_QMI_SVC_UIM, QMI_UIM_READ_TRANSPARENT_REQ_V01));
  EXPECT_TRUE(diag_contains("qmi_client_send_msg_sync QMI_UIM_READ_TRANSPARENT_REQ_V01 fail"));
  EXPECT_EQ(7, xrv_pal_get_imsi(nullptr));
  EXPECT_TRUE(diag_contains("get imsi failed for param"));

  // An answer without its read result: no second path.
  xrv_sim::Modem& m2 = start_modem();
  m2.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_READ_TRANSPARENT_REQ_V01, bare());
  EXPECT_EQ(-1, xrv_pal_get_imsi(imsi));
  EXPECT_TRUE(diag_contains("imsi info is invaild"));
  // The new modem counts from zero, so 1 shows that only the first path was read. The fallback
  // follows a failed request, not an answer with its content missing.
  EXPECT_EQ(1u, m2.request_count(XRV_QMI_SVC_UIM, QMI_UIM_READ_TRANSPARENT_REQ_V01));
}

TEST_F(SimTest, PinAcceptedWrongAndTooLong) {
  xrv_sim::Modem& m = start_modem("[slot0]\npin = 73915284\n");
  ASSERT_EQ(2, xrv_pal_get_sim_status(0));
  // Each wrong PIN costs one try: the count falls to 2 and then to 1, which leaves a single try
  // for the right PIN below.
  EXPECT_EQ(-1, xrv_pal_sim_verify_pin("86420000"));
  EXPECT_EQ(2u, m.state().slots[0].pin_retries);
  EXPECT_EQ(-1, xrv_pal_sim_verify_pin("86421111"));
  EXPECT_EQ(1u, m.state().slots[0].pin_retries);
  EXPECT_TRUE(diag_contains("qmi_client_send_msg_sync QMI_UIM_VERIFY_PIN_REQ_V01 fail"));

  // Nine characters never reach the modem, and cost no try.
  const uint32_t sent = m.request_count(XRV_QMI_SVC_UIM, QMI_UIM_VERIFY_PIN_REQ_V01);
  // This is the right PIN with one more digit. If it were cut to eight characters, it would unlock
  // the card instead of being refused.
  EXPECT_EQ(-1, xrv_pal_sim_verify_pin("739152841"));
  EXPECT_EQ(sent, m.request_count(XRV_QMI_SVC_UIM, QMI_UIM_VERIFY_PIN_REQ_V01));
  EXPECT_EQ(1u, m.state().slots[0].pin_retries);

  EXPECT_EQ(0, xrv_pal_sim_verify_pin("73915284"));
  EXPECT_TRUE(diag_contains("verify PIN successfully"));
  EXPECT_EQ(7, xrv_pal_get_sim_status(0));
  EXPECT_TRUE(m.state().slots[0].pin_verified);

  EXPECT_EQ(-1, xrv_pal_sim_verify_pin(nullptr));
  EXPECT_TRUE(diag_contains("pin_code_ptr pointer is NULL"));
  // The refused PINs are searched for too, because the nine-character one contains the real PIN.
  for (const char* pin : {"73915284", "86420000", "86421111", "739152841"}) expect_never_logged(pin);
}

TEST_F(SimTest, PinOfTheEuicc) {
  xrv_sim::Modem& m = start_modem("[slot0]\nactive = 0\n[slot1]\nactive = 1\napps = 1\npin = 5555\n");
  ASSERT_EQ(1, xrv_pal_get_current_sim_slot());
  // The call takes no slot, so the request has to go to the active one. The flag of slot 1 in the
  // modem's state shows that it did.
  EXPECT_EQ(0, xrv_pal_sim_verify_pin("5555"));
  EXPECT_TRUE(m.state().slots[1].pin_verified);
}

TEST_F(SimTest, SimProtectCondition) {
  struct Case {
    const char* scenario;
    int32_t result;
  };
  // A result of 1 needs both signs at once: the modem reports the card absent and hot_swap is 2.
  // The other rows change one of the two and give 0; a card in error does not count as absent.
  const Case cases[] = {
      {"[slot0]\ncard = absent\nhot_swap = 2\n", 1},  // the holder sees a card the modem does not
      {"[slot0]\nhot_swap = 2\n", 0},                 // card present
      {"[slot0]\ncard = error\nhot_swap = 2\n", 0},
      {"[slot0]\ncard = absent\n", 0},                // holder reports no card
      {"[slot0]\ncard = absent\nhot_swap = 0\n", 0},  // no detect switch
  };
  for (const Case& c : cases) {
    start_modem(c.scenario);
    EXPECT_EQ(c.result, xrv_pal_check_sim_protect_event()) << c.scenario;
  }
  EXPECT_TRUE(diag_contains("In SIM protect scene"));
  EXPECT_TRUE(diag_contains("Not in SIM protect scene"));

  xrv_sim::Modem& m = start_modem("[slot0]\ncard = absent\nhot_swap = 2\n");
  // The scenario gives 1 without a fault, so the changed results come from the faults: 0 for a
  // missing card record, 255 for a refused request.
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_CARD_STATUS_REQ_V01, bare());
  EXPECT_EQ(0, xrv_pal_check_sim_protect_event());
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_CARD_STATUS_REQ_V01, refused());
  EXPECT_EQ(255, xrv_pal_check_sim_protect_event());
}

}  // namespace
