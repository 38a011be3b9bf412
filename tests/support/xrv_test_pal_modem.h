// A test of the platform library against the simulated modem: its own run root,
// a modem started from a scenario text, and no QMI client left from an earlier
// test.
#ifndef XRV_TEST_PAL_MODEM_H
#define XRV_TEST_PAL_MODEM_H

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "xrv_pal_qmi.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_modem_state.h"
#include "xrv_test_support.h"

namespace xrv_test {

// Waits until a log line holding needle has reached DIAG (lines logged on the
// QMI indication thread); false after ms.
inline bool wait_diag(const std::string& needle, int ms = 3000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!diag_contains(needle)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Starts (or restarts) a simulated modem from a scenario text in slot, under the
// current run root; the library's QMI clients start afresh.
inline xrv_sim::Modem& start_sim_modem(std::unique_ptr<xrv_sim::Modem>& slot, const std::string& scenario) {
  xrv_pal_qmi_host_reset_clients();
  if (slot) slot->stop();
  xrv_sim::Scenario sc;
  std::string err;
  EXPECT_TRUE(sc.load_text(scenario, &err)) << err;
  slot.reset(new xrv_sim::Modem(sc));
  EXPECT_TRUE(slot->start());
  return *slot;
}

class PalModemTest : public RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
  }
  void TearDown() override {
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    RootedTest::TearDown();
  }
  // Starts (or restarts) the modem; the library's clients start afresh.
  xrv_sim::Modem& start_modem(const std::string& scenario = "") { return start_sim_modem(modem_, scenario); }
  static xrv_sim::Fault refused(uint32_t error = QMI_ERR_INTERNAL_V01) {
    xrv_sim::Fault f;
    f.kind = xrv_sim::Fault::kResult;
    f.result = QMI_RESULT_FAILURE_V01;
    f.error = error;
    return f;
  }
  static xrv_sim::Fault transport(int rc) {
    xrv_sim::Fault f;
    f.kind = xrv_sim::Fault::kRc;
    f.rc = rc;
    return f;
  }
  // The normal answer without any of its optional members.
  static xrv_sim::Fault bare() {
    xrv_sim::Fault f;
    f.kind = xrv_sim::Fault::kBare;
    return f;
  }
  std::unique_ptr<xrv_sim::Modem> modem_;
};

}  // namespace xrv_test

#endif
