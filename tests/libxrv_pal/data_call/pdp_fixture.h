// The library's WDS clients against a simulated modem in the test's own root,
// with the data call's waits shortened.
#ifndef XRV_TEST_PDP_FIXTURE_H
#define XRV_TEST_PDP_FIXTURE_H

#include <cstring>
#include <memory>
#include <string>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_data_call.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_stub.h"
#include "xrv_qmi_wds.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_modem_state.h"
#include "xrv_test_support.h"

namespace xrv_test {

class PdpTest : public RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
    // The library's call state lives as long as the process: an earlier case
    // leaves its deactivation callback (into a fixture that is gone) and its
    // calls' records.
    xrv_pal_data_call_host_reset();
    xrv_pal_data_call_limits l = {2000, 2000, 3, 20};
    xrv_pal_data_call_set_limits(&l);
    root_.write_file("/etc/resolv.conf", "nameserver 192.168.1.1\n");
  }
  void TearDown() override {
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    xrv_pal_data_call_set_limits(nullptr);
    RootedTest::TearDown();
  }
  xrv_sim::Modem& start_modem(const std::string& scenario_text = "") {
    xrv_sim::Scenario sc;
    std::string err;
    EXPECT_TRUE(sc.load_text(scenario_text, &err)) << err;
    modem_.reset(new xrv_sim::Modem(sc));
    EXPECT_TRUE(modem_->start());
    return *modem_;
  }
  static apn_profile profile(const char* apn, uint32_t pdp_type, uint32_t auth = 0, const char* user = "",
                             const char* password = "") {
    apn_profile p;
    std::memset(&p, 0, sizeof p);
    std::snprintf(p.apn_name, sizeof p.apn_name, "%s", apn);
    p.pdp_type = pdp_type;
    p.auth_type = auth;
    std::snprintf(p.username, sizeof p.username, "%s", user);
    std::snprintf(p.password, sizeof p.password, "%s", password);
    return p;
  }
  static xrv_sim::Fault result_fault(uint32_t error, int count = -1) {
    xrv_sim::Fault f;
    f.kind = xrv_sim::Fault::kResult;
    f.result = 1;
    f.error = error;
    f.count = count;
    return f;
  }
  uint32_t wds_requests(uint32_t msg_id) const { return modem_->request_count(XRV_QMI_SVC_WDS, msg_id); }
  std::unique_ptr<xrv_sim::Modem> modem_;
};

}  // namespace xrv_test

#endif
