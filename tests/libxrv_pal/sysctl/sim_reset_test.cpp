// SIM reset against the simulated modem's vendor UIM power messages.
#include <gtest/gtest.h>

#include <memory>

#include "xrv_pal_qmi.h"
#include "xrv_pal_sysctl.h"
#include "xrv_qmi_stub.h"
#include "xrv_qmi_uim.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_modem_state.h"
#include "xrv_test_pal_modem.h"
#include "xrv_test_support.h"

namespace {

using xrv_sim::Fault;

// The modem is started once the base fixture is ready, and each test then judges a reset by the
// return value, the request counts and the simulated slot state.
class SimResetTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    start_modem();
  }
  uint32_t count(uint32_t msg) { return modem_->request_count(XRV_QMI_SVC_UIM, msg); }
  // Builds a fault that makes the modem answer with an error result, so the request arrives but is
  // turned down.
  static Fault refused() {
    Fault f;
    f.kind = Fault::kResult;
    f.result = 1;
    f.error = QMI_ERR_INTERNAL_V01;
    return f;
  }
};

TEST_F(SimResetTest, Slot0And1ArePowerCycled) {
  for (uint32_t sim : {0u, 1u}) {
    EXPECT_EQ(xrv_pal_resetSIM(sim), 0) << sim;
    EXPECT_TRUE(modem_->state().slots[sim].powered);
  }
  // The counts add up over both loop passes, so 2 means one power-down and one power-up for each
  // slot.
  EXPECT_EQ(count(QMI_UIM_VENDOR_POWER_DOWN_REQ_V01), 2u);
  EXPECT_EQ(count(QMI_UIM_VENDOR_POWER_UP_REQ_V01), 2u);
  EXPECT_TRUE(xrv_test::diag_contains("reset sim 1 success"));
}

// 0xFF maps to no SIM, and the lookup must fail before a power message goes out.
TEST_F(SimResetTest, NoSimIdSendsNothing) {
  EXPECT_EQ(xrv_pal_resetSIM(0xFF), 804);
  EXPECT_TRUE(xrv_test::diag_contains("get simId failed for param"));
  EXPECT_EQ(count(QMI_UIM_VENDOR_POWER_DOWN_REQ_V01), 0u);
  EXPECT_EQ(count(QMI_UIM_VENDOR_POWER_UP_REQ_V01), 0u);
}

// The power request carries the physical slot: a refused power-up leaves the
// addressed slot off and the other one alone.
TEST_F(SimResetTest, FailedPowerUpIsAFailedResetOfThatSlot) {
  modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_UP_REQ_V01, refused());
  EXPECT_EQ(xrv_pal_resetSIM(1), -1);
  EXPECT_FALSE(modem_->state().slots[1].powered);
  EXPECT_TRUE(modem_->state().slots[0].powered);
  EXPECT_TRUE(xrv_test::diag_contains("power up sim1 failed"));
  EXPECT_FALSE(xrv_test::diag_contains("reset sim 1 success"));
}

// Power-up is still sent after a refused power-down, so the slot is not left off, yet the reset as
// a whole reports -1.
TEST_F(SimResetTest, FailedPowerDownIsStillFollowedByThePowerUp) {
  modem_->set_fault(XRV_QMI_SVC_UIM, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01, refused());
  EXPECT_EQ(xrv_pal_resetSIM(0), -1);
  EXPECT_EQ(count(QMI_UIM_VENDOR_POWER_UP_REQ_V01), 1u);
  EXPECT_TRUE(xrv_test::diag_contains("power down sim0 failed"));
}

// Here the fault hits the opening of the UIM client, before a power request can be sent.
TEST_F(SimResetTest, NoUimClientFailsBothSteps) {
  modem_->set_fault(XRV_QMI_SVC_UIM, xrv_sim::kFaultClientOpen, refused());
  EXPECT_EQ(xrv_pal_resetSIM(0), -1);
  EXPECT_TRUE(xrv_test::diag_contains("Fail to get uim client"));
}

}  // namespace
