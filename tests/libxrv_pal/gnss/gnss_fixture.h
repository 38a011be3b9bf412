// A GNSS test: its own run root, the simulated AT service with the simulated
// receiver behind it, the library's AT channel pointed at it and the
// acquisition's pauses shortened.
#ifndef GNSS_FIXTURE_H
#define GNSS_FIXTURE_H

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "xrv_pal_at_client.h"
#include "xrv_pal_gnss.h"
#include "xrv_sim_at_service.h"
#include "xrv_sim_gnss.h"
#include "xrv_test_support.h"

namespace gnss_test {

class GnssTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
    start("");
    xrv_pal_at_set_recv_timeout_ms(5000);
    set_poll_interval(5);
  }
  void TearDown() override {
    xrv_pal_at_client_close();
    xrv_pal_at_set_recv_timeout_ms(0);
    xrv_pal_gnss_timing_set(nullptr);
    xrv_pal_gnss_set_clock(nullptr);
    if (service_) service_->stop();
    service_.reset();
    engine_.reset();
    RootedTest::TearDown();
  }
  // (Re)starts the receiver and the AT service from a scenario text.
  void start(const std::string& scenario) {
    xrv_pal_at_client_close();
    if (service_) service_->stop();
    service_.reset();
    xrv_sim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.load_text(scenario, &err)) << err;
    engine_.reset(new xrv_sim::GnssEngine(sc));
    service_.reset(new xrv_sim::AtService(sc));
    engine_->attach(*service_);
    ASSERT_TRUE(service_->start(0));
    setenv("XRV_PORT_AT", std::to_string(service_->port()).c_str(), 1);
  }
  static void set_poll_interval(uint32_t ms) {
    xrv_pal_gnss_timing t = {0, 0, 0, ms};
    xrv_pal_gnss_timing_set(&t);
  }
  // The GNSS commands the receiver saw, in order.
  std::vector<std::string> transcript() const { return engine_->commands(); }
  int queries() const {
    int n = 0;
    for (const std::string& c : engine_->commands()) n += c == "AT+QXGPS?" ? 1 : 0;
    return n;
  }
  xrv_sim::GnssEngine& engine() { return *engine_; }
  xrv_sim::AtService& service() { return *service_; }

  std::unique_ptr<xrv_sim::GnssEngine> engine_;
  std::unique_ptr<xrv_sim::AtService> service_;
};

}  // namespace gnss_test

#endif
