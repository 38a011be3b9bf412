// The EC command handlers driven from the simulated EC through the EC link's
// threads, with the simulated modem and AT service behind the identity readers
// and a scripted client behind the EC events.
#ifndef EC_HANDLERS_FIXTURE_H
#define EC_HANDLERS_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "xrv_pal_at_client.h"
#include "xrv_sim_at_service.h"
#include "xrv_test_ec_link.h"

namespace ec_handlers {

using Bytes = std::vector<uint8_t>;

class EcHandlersTest : public xrv_test::EcLinkTest {
 protected:
  void SetUp() override {
    EcLinkTest::SetUp();
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
    seed_hb(0, 300);
  }
  void TearDown() override {
    stop_link();
    xrv_pal_at_client_close();
    at_.reset();
    xrv_pal_at_set_recv_timeout_ms(0);
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    EcLinkTest::TearDown();
  }
  // The module with its modem, AT service and EC, and the link of an OEM type.
  void start_all(const std::string& scenario, int oem, uint32_t second_ms = 1000) {
    xrv_sim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.load_text(scenario, &err)) << err;
    modem_.reset(new xrv_sim::Modem(sc));
    ASSERT_TRUE(modem_->start());
    at_.reset(new xrv_sim::AtService(sc));
    ASSERT_TRUE(at_->start(0));
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(3000);
    start_ec(scenario, false);
    ASSERT_EQ(0, start_link(oem, second_ms));
    client_.attach();
  }
  // The module's reply to a frame of the EC; fails the test when none comes.
  xrv_sim::EcWrite ask(const Bytes& frame) {
    xrv_sim::EcWrite reply;
    EXPECT_TRUE(ec().command(frame, 8000, &reply)) << xrv_sim::ecwire::to_hex(frame);
    return reply;
  }
  // True when the module leaves a frame unanswered (all its frames read).
  bool unanswered(const Bytes& frame) {
    const size_t before = ec().write_count();
    xrv_sim::EcWrite reply;
    if (ec().command(frame, 700, &reply)) return false;
    return ec().wait_idle(5000) && ec().write_count() == before;
  }
  Bytes tqe(uint8_t type, uint16_t reg, const Bytes& body = {}) { return ec().tqe_command(type, reg, body); }

  std::unique_ptr<xrv_sim::Modem> modem_;
  std::unique_ptr<xrv_sim::AtService> at_;
  xrv_test::ScriptedClient client_;
};

}  // namespace ec_handlers

#endif
