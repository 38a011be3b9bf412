// The daemon program itself in a run root beside the simulated modem: the feature
// switch, the activation gate and the IMEI step of its start-up.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pc_client_nvm.h"
#include "xrv_sim_ec.h"
#include "xrv_sim_ec_model.h"
#include "xrv_sim_modem.h"
#include "xrv_test_daemon.h"
#include "xrv_test_support.h"

namespace {

const int kWaitMs = 30000;

class DaemonTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    // Netlink ports of the EC line of this test process, so that parallel runs never meet.
    const xrv_test::NetlinkPorts nl = xrv_test::use_netlink_ports();
    irq_port_ = std::to_string(nl.irq);
    ec_port_ = std::to_string(nl.sim);
    daemon_.set_env(daemon_env());
  }
  void TearDown() override {
    daemon_.stop();
    stop_ec();
    if (modem_) modem_->stop();
    xrv_test::RootedTest::TearDown();
  }
  std::vector<std::string> daemon_env() const {
    return {"XRV_NLPORT_EC_IRQ=" + irq_port_, "XRV_NLPORT_EC_SIM=" + ec_port_};
  }
  // The notebook's EC: the daemon's EC link is a start-up step.
  void start_ec() {
    xrv_sim::Scenario sc;
    ec_bus_.reset(new xrv_sim::EcEndpoint(sc));
    ASSERT_TRUE(ec_bus_->start());
    ec_model_.reset(new xrv_sim::EcModel(*ec_bus_, sc));
    ec_model_->start();
  }
  void stop_ec() {
    if (ec_model_) ec_model_->stop();
    if (ec_bus_) ec_bus_->stop();
    ec_model_.reset();
    ec_bus_.reset();
  }
  void start_modem(const std::string& scenario) {
    xrv_sim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.load_text(scenario, &err)) << err;
    modem_.reset(new xrv_sim::Modem(sc));
    ASSERT_TRUE(modem_->start());
    if (!ec_bus_) start_ec();
  }
  void set_switch(const char* content) {
    if (content) root_.write_file(XRV_ULVEX_MAIN_SWITCH_FILE, content);
  }
  void store_poc(uint8_t status) {
    poc_mode_nv poc = {{'1', '.', '0', 0}, {0, 0}, status, 1, 0};
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&poc));
  }
  // Starts the daemon and waits until its start-up is over.
  void run_daemon() {
    ASSERT_TRUE(daemon_.start());
    ASSERT_TRUE(daemon_.wait_log("PC client", kWaitMs)) << daemon_.log() << daemon_.thread_report();
  }
  std::unique_ptr<xrv_sim::Modem> modem_;
  std::unique_ptr<xrv_sim::EcEndpoint> ec_bus_;
  std::unique_ptr<xrv_sim::EcModel> ec_model_;
  std::string irq_port_, ec_port_;
  xrv_test::DaemonProcess daemon_{root_.path()};
};

TEST_F(DaemonTest, OnlyASwitchFileStartingWithOneStartsTheClient) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool on;
  };
  const Case cases[] = {
      {"missing", nullptr, false}, {"empty", "", false}, {"zero", "0", false}, {"one and more", "1x", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_test::TempRoot root;  // a root of its own for each run, with its own modem and EC
    xrv_test::DaemonProcess daemon(root.path());
    daemon.set_env(daemon_env());
    if (modem_) modem_->stop();
    stop_ec();
    start_modem("");
    if (c.content) root.write_file(XRV_ULVEX_MAIN_SWITCH_FILE, c.content);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.wait_log(c.on ? "PC client init done" : "PC client will not init.", kWaitMs))
        << daemon.log() << daemon.thread_report();
    EXPECT_TRUE(daemon.running());  // the daemon stays up in every case
    EXPECT_EQ(c.on, root.exists("/data/ulvex/ulvex_poc_mode_nv"));
    EXPECT_EQ(c.on, root.exists("/data/ulvex/ulvex_logging_config"));       // logging is the client's first step
    EXPECT_EQ(c.on, daemon.log().find("OEM type, ") != std::string::npos);  // the client's EC callbacks
    daemon.stop();
  }
}

TEST_F(DaemonTest, TheManagersOfTheGateStartOnlyWhenActivated) {
  start_modem("");
  set_switch("1");
  store_poc(XRV_ULVEX_POC_DEACTIVATED);
  run_daemon();
  std::string off_log = daemon_.log();
  size_t threads_off = daemon_.thread_names().size();
  daemon_.stop();
  // The connection manager belongs to the gate.
  const char* cntmgr_started = "[connection_manage]: create all timer success!";
  EXPECT_EQ(std::string::npos, off_log.find(cntmgr_started));
  EXPECT_EQ(std::string::npos, off_log.find("start-up step skipped"));
  // The EC link and the client's EC callbacks are outside the gate.
  EXPECT_EQ(std::string::npos, off_log.find("start-up step skipped: EC link"));
  EXPECT_EQ(std::string::npos, off_log.find("ec mgr initial failed"));
  EXPECT_NE(std::string::npos, off_log.find("OEM type, "));

  std::remove(daemon_.log_path().c_str());
  store_poc(XRV_ULVEX_POC_ACTIVATED);
  run_daemon();
  std::string on_log = daemon_.log();
  EXPECT_EQ(std::string::npos, on_log.find("start-up step skipped"));  // every manager is part of the daemon
  EXPECT_NE(std::string::npos, on_log.find(cntmgr_started));
  // The MQTT client and the connection manager are part of the daemon: the client,
  // socket and manager threads run.
  EXPECT_GE(daemon_.thread_names().size(), threads_off + 3);
}

// The daemon's own start hands every table of calls in before any manager can
// call through one: main()'s hand-in (and the client's start-up's, when it
// gets there) finds them all handed, and the log names no table left without
// one, called before it was handed in, or refused.
TEST_F(DaemonTest, TheStartHandsEveryTableOfCallsInBeforeItsFirstCall) {
  start_modem("");
  set_switch("1");
  store_poc(XRV_ULVEX_POC_ACTIVATED);
  run_daemon();
  std::string named;
  std::istringstream lines(daemon_.log());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("neighbour table ") != std::string::npos) named += line + "\n";
  }
  EXPECT_EQ("", named) << "tables of calls the daemon's start did not hand in before their use";
  EXPECT_GE(daemon_.log_count("neighbour tables: all "), 1u) << "main()'s hand-in";
}

// While the modem does not give the IMEI, the daemon's start-up reads it again
// after each pause, says so each time, and writes no client record; once the
// modem gives it, the client starts.
TEST_F(DaemonTest, WithoutAnImeiTheStartUpWaitsForItAndNoClientRecordIsWritten) {
  start_modem("");
  ASSERT_EQ("OK", modem_->command("fault dms 0x25 result 1 3"));
  set_switch("1");
  ASSERT_TRUE(daemon_.start());
  ASSERT_TRUE(daemon_.wait_log("invalid imei, failed read 2, next read in 2000 ms", kWaitMs))
      << daemon_.log() << daemon_.thread_report();
  {
    std::istringstream lines(daemon_.log());
    std::string first;
    for (std::string line; first.empty() && std::getline(lines, line);) {
      if (line.find("invalid imei, failed read 1, next read in 1000 ms") != std::string::npos) first = line;
    }
    EXPECT_NE(std::string::npos, first.find("Error Code: 2703")) << first;
  }
  EXPECT_EQ(std::string::npos, daemon_.log().find("PC client init")) << "the start-up ended without the IMEI";
  const char* records[] = {"ulvex_service_diagnosis_mode", "ulvex_work_mode_nv", "ulvex_dqn_cfg_nv",
                           "ulvex_poc_mode_nv", "ulvex_flag_nv"};
  for (const char* f : records) EXPECT_FALSE(root_.exists(std::string("/data/ulvex/") + f)) << f;
  modem_->clear_faults();
  ASSERT_TRUE(daemon_.wait_log("PC client init done", kWaitMs)) << daemon_.log() << daemon_.thread_report();
  EXPECT_NE(std::string::npos, daemon_.log().find("start-up goes on"));
  EXPECT_TRUE(daemon_.running());
  for (const char* f : records) EXPECT_TRUE(root_.exists(std::string("/data/ulvex/") + f)) << f;
}

}  // namespace
