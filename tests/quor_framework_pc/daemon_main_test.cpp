// The daemon program itself in a run root beside the simulated modem: the feature
// switch, the activation gate and the IMEI step of its start-up.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc_client_nvm.h"
#include "xrv_sim_modem.h"
#include "xrv_test_daemon.h"
#include "xrv_test_support.h"

namespace {

const int kWaitMs = 30000;

class DaemonTest : public xrv_test::RootedTest {
 protected:
  void TearDown() override {
    daemon_.stop();
    if (modem_) modem_->stop();
    xrv_test::RootedTest::TearDown();
  }
  void start_modem(const std::string& scenario) {
    xrv_sim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.load_text(scenario, &err)) << err;
    modem_.reset(new xrv_sim::Modem(sc));
    ASSERT_TRUE(modem_->start());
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
    ASSERT_TRUE(daemon_.wait_log("PC client", kWaitMs)) << daemon_.log();
  }
  std::unique_ptr<xrv_sim::Modem> modem_;
  xrv_test::DaemonProcess daemon_{root_.path()};
};

TEST_F(DaemonTest, OnlyASwitchFileStartingWithOneStartsTheClient) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool on;
  };
  const Case cases[] = {{"missing", nullptr, false}, {"empty", "", false}, {"zero", "0", false},
                        {"one and more", "1x", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_test::TempRoot root;  // a root of its own for each run, with its own modem
    xrv_test::DaemonProcess daemon(root.path());
    if (modem_) modem_->stop();
    start_modem("");
    if (c.content) root.write_file(XRV_ULVEX_MAIN_SWITCH_FILE, c.content);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.wait_log(c.on ? "PC client init fail" : "PC client will not init.", kWaitMs)) << daemon.log();
    EXPECT_TRUE(daemon.running());  // the daemon stays up in every case
    EXPECT_EQ(c.on, root.exists("/data/ulvex/ulvex_poc_mode_nv"));
    EXPECT_EQ(c.on, daemon.log().find("start-up step skipped") != std::string::npos);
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
  EXPECT_EQ(std::string::npos, off_log.find("start-up step skipped: eSIM service"));

  std::remove(daemon_.log_path().c_str());
  store_poc(XRV_ULVEX_POC_ACTIVATED);
  run_daemon();
  std::string on_log = daemon_.log();
  EXPECT_NE(std::string::npos, on_log.find("start-up step skipped: eSIM service"));
  EXPECT_NE(std::string::npos, on_log.find("start-up step skipped: device manager"));
  EXPECT_EQ(std::string::npos, on_log.find("start-up step skipped: connection manager"));
  EXPECT_NE(std::string::npos, on_log.find(cntmgr_started));
  // The MQTT client and the connection manager are part of the daemon: the client,
  // socket and manager threads run.
  EXPECT_GE(daemon_.thread_names().size(), threads_off + 3);
}

TEST_F(DaemonTest, WithoutAnImeiTheStartUpEndsBeforeAnyClientRecord) {
  start_modem("[identity]\nimei_valid = 0\n");
  set_switch("1");
  run_daemon();
  EXPECT_TRUE(daemon_.wait_log("invalid imei, return", kWaitMs));
  EXPECT_NE(std::string::npos, daemon_.log().find("Error Code: 2703, [main"));
  for (const char* f : {"ulvex_service_diagnosis_mode", "ulvex_work_mode_nv", "ulvex_dqn_cfg_nv", "ulvex_poc_mode_nv",
                        "ulvex_flag_nv"}) {
    EXPECT_FALSE(root_.exists(std::string("/data/ulvex/") + f)) << f;
  }
}

}  // namespace
