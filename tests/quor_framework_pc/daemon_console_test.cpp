// The daemon program behind the simulated module's console: host commands typed
// as the notebook would reach the daemon's dispatch through the AT service and the
// front end, and a service-mode change reboots the module (the daemon starts again
// in the same root).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <thread>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "pc_client_nvm.h"
#include "xrv_pal_nv.h"
#include "xrv_sim_ec_wire.h"
#include "xrv_sim_module.h"
#include "xrv_test_daemon.h"
#include "xrv_test_support.h"

namespace {

const int kWaitMs = 30000;

class ConsoleTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    root_.write_file(XRV_ULVEX_MAIN_SWITCH_FILE, switch_text());
  }
  void TearDown() override {
    daemon_.stop();
    if (sim_) sim_->stop();
    xrv_test::RootedTest::TearDown();
  }
  virtual const char* switch_text() { return "1"; }

  void start() {
    sim_.reset(new xrv_sim::ModuleSim([this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock_);
      output_.push_back(line);
    }));
    xrv_sim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.load_text("[at]\nport = 0\nforward_timeout_ms = 10000\n", &err)) << err;
    // Netlink ports of the EC line of this test process, so that parallel runs of the
    // simulated module never meet.
    const xrv_test::NetlinkPorts nl = xrv_test::use_netlink_ports();
    const std::string irq = std::to_string(nl.irq), ec = std::to_string(nl.sim);
    ASSERT_TRUE(sim_->start(sc, 0, &err)) << err;
    daemon_.set_env(
        {"XRV_PORT_AT=" + std::to_string(sim_->at().port()), "XRV_NLPORT_EC_IRQ=" + irq, "XRV_NLPORT_EC_SIM=" + ec});
    daemon_.set_restart_on_reboot(true);
    ASSERT_TRUE(daemon_.start());
    ASSERT_TRUE(daemon_.wait_log("PC client", kWaitMs)) << daemon_.log() << daemon_.thread_report();
  }
  // One console line; the console's output lines it produced.
  std::vector<std::string> type(const std::string& line) {
    {
      std::lock_guard<std::mutex> g(lock_);
      output_.clear();
    }
    sim_->console_line(line);
    std::lock_guard<std::mutex> g(lock_);
    return output_;
  }
  // Waits until the console printed a line holding text (URCs come after the command).
  bool wait_output(const std::string& text, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (has(output_, text)) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static bool eventually(const std::function<bool()>& cond, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  static size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string nv(const char* name) { return root_.read_file(std::string("/data/ulvex/") + name); }
  // An eSIM query record (NV 176) as an earlier run stored it: the bootstrap's
  // static token, the host's token and a query period.
  void store_esim_query_record() {
    std::string rec(144, '\0');
    rec.replace(0, 3, "1.0");
    rec.replace(12, 12, "static-token");
    rec.replace(73, 10, "host-token");
    const int64_t period_ms = 7200000;
    rec.replace(136, 8, reinterpret_cast<const char*>(&period_ms), 8);
    root_.write_file("/data/ulvex/ulvex_esimsrv_query_nvram", rec);
  }
  // AT+QXRVLESIM=4 and =7 while the eSIM service has not started: refused by the
  // daemon (ERROR), the stored query record untouched.
  void expect_esim_query_record_kept() {
    const std::string before = nv("ulvex_esimsrv_query_nvram");
    ASSERT_EQ(144u, before.size());
    for (const char* line : {"AT+QXRVLESIM=4,\"new-token\"", "AT+QXRVLESIM=7,60000"}) {
      SCOPED_TRACE(line);
      auto out = type(line);
      EXPECT_TRUE(has(out, "ERROR")) << ::testing::PrintToString(out);
      EXPECT_EQ(before, nv("ulvex_esimsrv_query_nvram"));
    }
    EXPECT_EQ(1u, daemon_.log_count("esim service not started, token change refused"));
    EXPECT_EQ(1u, daemon_.log_count("esim service not started, query period change refused"));
    EXPECT_EQ(std::string::npos, daemon_.log().find("new-token"));
  }
  // Each line is answered ERROR (neither OK nor, when given, a text holding
  // absent) and leaves the stored files as they were.
  void expect_refused_keeping(std::initializer_list<const char*> lines, std::initializer_list<const char*> files,
                              const char* absent = nullptr) {
    std::vector<std::string> before;
    for (const char* f : files) before.push_back(nv(f));
    for (const char* line : lines) {
      SCOPED_TRACE(line);
      auto out = type(line);
      EXPECT_TRUE(has(out, "ERROR")) << ::testing::PrintToString(out);
      EXPECT_FALSE(has(out, "OK")) << ::testing::PrintToString(out);
      if (absent) {
        EXPECT_FALSE(has(out, absent)) << ::testing::PrintToString(out);
      }
      size_t i = 0;
      for (const char* f : files) EXPECT_EQ(before[i++], nv(f)) << f;
    }
  }
  // The EC link's records as an earlier run stored them, each with a setting of
  // its own: heartbeat on with 45 s, 4 retries 7 s apart, the EC at 0x2c.
  void store_ec_records() {
    root_.write_file("/data/ulvex/ulvex_ecmgr_hb", std::string("1.0\0\0\0\0\0\x01\0\0\0\x2d\0\0\0", 16));
    root_.write_file("/data/ulvex/ulvex_ecmgr_retry", std::string("1.0\0\0\0\0\0\x04\0\0\0\x07\0\0\0", 16));
    root_.write_file("/data/ulvex/ulvex_ecmgr_i2c",
                     std::string("1.0\0\0\0\0\0\x02\0\0\0\x02\0\0\0\x2c\0\0\0\0\0\0\0", 24));
  }
  // AT+QXRVLEC's settings while the EC link has not started: each refused by the
  // daemon (ERROR, no settings text of zeros), the stored records untouched.
  void expect_ec_records_kept() {
    ASSERT_EQ(16u, nv("ulvex_ecmgr_hb").size());
    expect_refused_keeping({"AT+QXRVLEC=3,60", "AT+QXRVLEC=2,3,2", "AT+QXRVLEC=1,32,100", "AT+QXRVLEC=0"},
                           {"ulvex_ecmgr_hb", "ulvex_ecmgr_retry", "ulvex_ecmgr_i2c"}, "heartbeat period");
    EXPECT_EQ(1u, daemon_.log_count("ec link not started, heartbeat cfg change refused"));
    EXPECT_EQ(1u, daemon_.log_count("ec link not started, retry cfg change refused"));
    EXPECT_EQ(1u, daemon_.log_count("ec link not started, i2c cfg change refused"));
    EXPECT_EQ(1u, daemon_.log_count("ec link not started, cfg query refused"));
  }
  // The recovery intervals (NV 162) as an earlier run stored them: the defaults
  // but for the wait before the second reboot of a series, 9 minutes.
  static std::string recovery_intervals(uint32_t level, uint32_t column, uint32_t minutes) {
    uint32_t m[3][9] = {{0, 0, 60, 120, 240, 0, 480, 960, 1440},
                        {0, 60, 120, 240, 0, 480, 960, 1440, 1440},
                        {0, 480, 960, 1440, 1440, 1440, 1440, 1440, 1440}};
    m[2][1] = 9;
    m[level][column] = minutes;
    std::string rec("1.0\0\0\0\0\0", 8);
    rec.append(reinterpret_cast<const char*>(m), sizeof m);
    return rec;
  }
  // Starts the daemon again in the same root, with the feature switch as given.
  void restart(const char* switch_on) {
    daemon_.stop();
    sim_->stop();
    sim_.reset();
    root_.write_file(XRV_ULVEX_MAIN_SWITCH_FILE, switch_on);
    start();
  }
  // The EC status reads (tqe register 3) the module has written to the EC so far.
  size_t ec_status_reads() {
    size_t n = 0;
    for (const auto& w : sim_->ec_model().writes()) n += w.ok && w.type == 0x00 && w.reg == 3;
    return n;
  }
  void store_factory_mode() {
    const uint8_t ser[3] = {0, 0, 0};
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_SER_DIAG_NV_ID, ser, sizeof ser));
  }
  void store_activated() {
    poc_mode_nv poc = {{'1', '.', '0', 0}, {0, 0}, XRV_ULVEX_POC_ACTIVATED, 1, 0};
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&poc));
  }
  // Arms a failure in the daemon's process through the seam's knob file.
  void fail_in_daemon(const std::string& line) { root_.write_file("/seam/nv_fault", line + "\n"); }
  bool rebooted() { return root_.read_file("/seam/journal.log").find("system: reboot -f") != std::string::npos; }

  std::unique_ptr<xrv_sim::ModuleSim> sim_;
  std::mutex lock_;
  std::vector<std::string> output_;
  xrv_test::DaemonProcess daemon_{root_.path()};
};

// AT+QXRVLSER=2 brings NV 129 and NV 115 to the IoT service mode, is answered OK
// (before the reboot: a reboot first would leave the command unanswered), and after
// the restart the managers of the activation gate start.
TEST_F(ConsoleTest, ServiceModeTwoWritesBothRecordsAnswersOkAndTheRestartStartsTheManagers) {
  start();

  auto out = type("AT+QXRVLSER=2");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  ASSERT_TRUE(daemon_.wait_starts(2, kWaitMs));
  EXPECT_TRUE(rebooted());
  EXPECT_EQ(XRV_SEAM_REBOOT_EXIT_STATUS, WEXITSTATUS(daemon_.last_status()));
  EXPECT_EQ(std::string("1.0\0\0\0\x02\x01\0", 9), nv("ulvex_poc_mode_nv"));
  EXPECT_EQ(std::string("1.0\0\0\0\x01\x01\x01\x01\x01\x01\x01\x01\0", 15), nv("ulvex_work_mode_nv"));
  EXPECT_TRUE(daemon_.wait_log("PC client", kWaitMs, 2));
  EXPECT_EQ(std::string::npos, daemon_.log().find("start-up step skipped"));  // every manager of the gate
}

TEST_F(ConsoleTest, AnNvFailureAnswersErrorWithoutRebootAndKeepsNv129) {
  start();
  const std::pair<const char*, const char*> faults[] = {{"write 129 1", "fatal error,write mode nvm fail"},
                                                        {"write 115 1", "fatal error,write poc nvm fail"},
                                                        {"read 129 1", "fatal error,read mode nvm fail"},
                                                        {"read 115 1", "fatal error,read poc nvm fail"}};
  int refused = 0;
  for (const auto& f : faults) {
    const char* fault = f.first;
    SCOPED_TRACE(fault);
    store_factory_mode();  // so that the front end hands the next change on
    std::string mode_before = nv("ulvex_work_mode_nv");
    std::string poc_before = nv("ulvex_poc_mode_nv");
    fail_in_daemon(fault);
    auto out = type("AT+QXRVLSER=2");
    EXPECT_TRUE(has(out, "ERROR")) << ::testing::PrintToString(out);
    EXPECT_EQ(mode_before, nv("ulvex_work_mode_nv"));
    EXPECT_EQ(poc_before, nv("ulvex_poc_mode_nv"));
    EXPECT_TRUE(daemon_.wait_log(f.second, kWaitMs));  // the daemon's own refusal
    // The front end puts the mode it stored back once the daemon has refused it,
    // after the host has its ERROR: the next round's own write of the record waits
    // for that.
    EXPECT_TRUE(daemon_.wait_log("mode not taken, 0 kept", kWaitMs, static_cast<size_t>(++refused)));
  }
  EXPECT_FALSE(rebooted());
  EXPECT_EQ(1, daemon_.starts());
  EXPECT_TRUE(daemon_.running());
}

// A start-up that fails once the client's queue exists (its POC record cannot be
// read: 2703) leaves a queue without a reader: the posts of the host commands fail
// at once, and every command is still answered, also after more of them than the
// queue holds.
TEST_F(ConsoleTest, AfterAFailedStartUpHostCommandsAreStillAnswered) {
  fail_in_daemon("read 115 2");
  start();
  ASSERT_TRUE(daemon_.wait_log("PC client init fail", kWaitMs)) << daemon_.log();
  EXPECT_NE(std::string::npos, daemon_.log().find("Error Code: 2703")) << daemon_.log();
  EXPECT_TRUE(daemon_.wait_log("client start-up failed before its thread ran, queue closed", kWaitMs));
  // Each operation 6 posts the client's POC check flow.
  for (int i = 0; i < 25; ++i) {
    auto out = type("AT+QXRVLPOC=6");
    ASSERT_TRUE(has(out, "OK") || has(out, "ERROR")) << i << " " << ::testing::PrintToString(out);
  }
  // Each refused at once (the answer goes before the post, so the last line may follow it).
  EXPECT_TRUE(daemon_.wait_log("post poc check flow failed", kWaitMs, 25))
      << daemon_.log_count("post poc check flow failed");
  // Answered too, with ERROR: the start-up stopped before the EC link's step, so
  // no EC settings were loaded to show.
  auto out = type("AT+QXRVLEC=0");
  EXPECT_TRUE(has(out, "ERROR")) << ::testing::PrintToString(out);
  EXPECT_TRUE(daemon_.running());
}

// A start-up that stopped before the EC link's step: the host's EC settings are
// refused and the records an earlier run stored are kept for the next start.
TEST_F(ConsoleTest, EcSettingsWaitForTheEcLinksStart) {
  store_ec_records();
  fail_in_daemon("read 115 2");
  start();
  ASSERT_TRUE(daemon_.wait_log("client start-up failed before its thread ran, queue closed", kWaitMs)) << daemon_.log();
  expect_ec_records_kept();
}

// A heartbeat period of 0 stops the EC status reads; a period set again starts
// them at once, not only when EC traffic comes.
TEST_F(ConsoleTest, AHeartbeatPeriodSetAgainReadsTheEcStatusWithoutTraffic) {
  start();
  ASSERT_TRUE(daemon_.wait_log("ec heartbeat_timer start success", kWaitMs)) << daemon_.log();
  auto out = type("AT+QXRVLEC=3,0");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  // EC traffic now re-arms the heartbeat with the period 0: it stays disarmed.
  out = type("ec tqe 0x30 0x3060");
  EXPECT_TRUE(has(out, "ec: reply ")) << ::testing::PrintToString(out);
  ASSERT_TRUE(sim_->ec_model().wait_idle(kWaitMs));
  const size_t reads = ec_status_reads();
  out = type("AT+QXRVLEC=3,2");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  // No EC traffic from here on: the heartbeat reads the status of its own accord.
  EXPECT_TRUE(eventually([&] { return ec_status_reads() > reads; }, kWaitMs))
      << "no status read since the period was set; " << ec_status_reads() << " in all";
}

// A POC status set by the host (the three-value form) whose flow cannot be queued
// (the client queue is closed after a failed start-up) is answered ERROR and leaves
// the POC record as it was; a status that starts no flow is stored and answered OK.
TEST_F(ConsoleTest, APocStatusWhoseFlowCannotBeQueuedIsNotStored) {
  fail_in_daemon("read 115 2");
  start();
  ASSERT_TRUE(daemon_.wait_log("client start-up failed before its thread ran, queue closed", kWaitMs)) << daemon_.log();
  const std::string before = nv("ulvex_poc_mode_nv");
  ASSERT_EQ(9u, before.size());
  ASSERT_EQ('\0', before[6]);  // not activated: neither form below is refused as a reversal
  for (const char* line : {"AT+QXRVLPOC=3,2,0", "AT+QXRVLPOC=1,2,0"}) {
    SCOPED_TRACE(line);
    auto out = type(line);
    EXPECT_TRUE(has(out, "ERROR")) << ::testing::PrintToString(out);
    EXPECT_EQ(before, nv("ulvex_poc_mode_nv"));
  }
  EXPECT_EQ(2u, daemon_.log_count("poc debug flow not queued, poc status put back"));
  auto out = type("AT+QXRVLPOC=0,2,5");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  poc_mode_nv after{};
  ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_read(&after));
  EXPECT_EQ(0, after.activate_status);
  EXPECT_EQ(2, after.usage_type);
  EXPECT_EQ(5, after.error_code);
}

// Not activated, the client runs without the eSIM service: the host's changes of
// the eSIM query record are refused and the stored record is kept.
TEST_F(ConsoleTest, EsimRecordChangesWaitForTheEsimService) {
  store_factory_mode();  // the diagnosis gate lets the eSIM commands through
  store_esim_query_record();
  start();
  ASSERT_TRUE(daemon_.wait_log("PC client init done", kWaitMs)) << daemon_.log();
  expect_esim_query_record_kept();
}

// The POC check flow starts whatever the device manager's entry answered.
TEST_F(ConsoleTest, ThePocCheckFlowStartsWhateverTheDeviceManagerAnswered) {
  start();
  auto out = type("AT+QXRVLPOC=6");
  EXPECT_TRUE(has(out, "OK") || has(out, "ERROR")) << ::testing::PrintToString(out);
  EXPECT_TRUE(daemon_.wait_log("Check POC CHECK flow will be started", kWaitMs)) << daemon_.log();
  EXPECT_TRUE(daemon_.running());
}

// The recovery settings typed at the console come back from the recovery service
// through the dispatch.
TEST_F(ConsoleTest, RecoverySettingsAreReadFromTheRecoveryService) {
  start();
  auto out = type("AT+QXRVLRECO?");
  EXPECT_TRUE(has(out, "recovery_info: "))
      << ::testing::PrintToString(out) << " running " << daemon_.running() << " status " << daemon_.last_status();
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
}

// Each family typed at the console reaches its manager through the dispatch and
// comes back with the manager's own text; a password set through the host is
// never shown.
TEST_F(ConsoleTest, TheFamiliesReachTheirManagers) {
  store_activated();  // bootstrap and the connection manager run
  start();
  struct Step {
    const char* line;
    const char* expect;  // a text of the answer
  };
  const Step steps[] = {
      {"AT+QXRVLSPC=4,60", "OK"},
      {"AT+QXRVLSPC=4", "Heart: 60"},
      {"AT+QXRVLCNT=1", "CNTMGR status: CNTMGR_"},
      {"AT+QXRVLBS=11,\"s3cret-pw\",\"460\"", "OK"},
      {"AT+QXRVLBS?", "bootstrap_server_url: "},
      {"AT+QXRVLLOG=0", "log_line: "},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.line);
    auto out = type(st.line);
    EXPECT_TRUE(has(out, st.expect)) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
    EXPECT_FALSE(has(out, "s3cret-pw")) << ::testing::PrintToString(out);
  }
  EXPECT_EQ(std::string::npos, daemon_.log().find("s3cret-pw"));
}

// The host's client settings are held to the ranges of the platform's
// configuration messages: a value that would stop the service it drives is
// answered ERROR, the stored value stays and the daemon's log names the field
// and its range; the ends of a range are taken.
TEST_F(ConsoleTest, AClientSettingThatWouldStopItsServiceIsRefused) {
  start();
  const std::string range = " refused: out of range (1 to 4294967 s)";
  struct Step {
    const char* line;
    const char* expect;  // a text of the answer
    std::string logged;  // the refusal's log line, or empty
  };
  const Step steps[] = {
      {"AT+QXRVLSPC=3,0,14400", "ERROR", "set tmin 0" + range},
      {"AT+QXRVLSPC=3", "tmin: 5", ""},
      {"AT+QXRVLSPC=1,0,0", "ERROR", "set AcRpt 0" + range},
      {"AT+QXRVLSPC=1", "AcRpt: 3600", ""},
      {"AT+QXRVLSPC=2,0,4294967293", "ERROR", "set DcSleep 4294967293" + range},
      {"AT+QXRVLSPC=2", "DcSleep: 86400", ""},
      {"AT+QXRVLSPC=10,0", "ERROR", "set workTime 0" + range},
      {"AT+QXRVLSPC=0", "workTime: 30", ""},
      {"AT+QXRVLSPC=3,1,4294968", "ERROR", "set tmax 4294968" + range},
      {"AT+QXRVLSPC=3,1,4294967", "OK", ""},
      {"AT+QXRVLSPC=3", "tmax: 4294967", ""},
      {"AT+QXRVLSPC=10,1", "OK", ""},
      {"AT+QXRVLSPC=0", "workTime: 1", ""},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.line);
    auto out = type(st.line);
    EXPECT_TRUE(has(out, st.expect)) << ::testing::PrintToString(out);
    if (!st.logged.empty()) {
      EXPECT_EQ(1u, daemon_.log_count(st.logged)) << st.logged;
    }
  }
  EXPECT_TRUE(has(type("AT+QXRVLSPC=3"), "tmin: 1"));
}

// The EC link's settings typed at the console: a changed heartbeat period is read
// back in the settings text; a period of 0 (no heartbeat) is taken as well.
TEST_F(ConsoleTest, EcLinkSettingsAreChangedAndReadThroughTheDispatch) {
  start();
  auto set = type("AT+QXRVLEC=3,45");
  EXPECT_TRUE(has(set, "OK")) << ::testing::PrintToString(set);
  auto out = type("AT+QXRVLEC=0");
  EXPECT_TRUE(has(out, "heartbeat period: 45s")) << ::testing::PrintToString(out);
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  set = type("AT+QXRVLEC=3,0");
  EXPECT_TRUE(has(set, "OK")) << ::testing::PrintToString(set);
  out = type("AT+QXRVLEC=0");
  EXPECT_TRUE(has(out, "heartbeat period: 0s")) << ::testing::PrintToString(out);
  EXPECT_TRUE(has(type("AT+QXRVLEC=6,\"12345\""), "ERROR"));  // a code of more than 4 characters
}

// The client registered its callbacks with the daemon's EC link: the EC's read of
// the service mode is answered from NV 114, and with the URC switch on every frame
// of the exchange reaches the host as a URC.
TEST_F(ConsoleTest, TheEcReadsTheClientsModeAndItsFramesReachTheHost) {
  store_factory_mode();
  start();
  ASSERT_TRUE(daemon_.wait_log("OEM type, 1", kWaitMs)) << daemon_.log();
  EXPECT_TRUE(has(type("AT+QXRVLEC=7,1"), "OK"));
  auto out = type("ec tqe 0x30 0x3060");
  std::string reply;
  for (const auto& l : out) {
    if (l.rfind("ec: reply ", 0) == 0) reply = l.substr(10);
  }
  ASSERT_FALSE(reply.empty()) << ::testing::PrintToString(out) << daemon_.log();
  xrv_sim::ecwire::Bytes frame;
  ASSERT_TRUE(xrv_sim::ecwire::from_hex(reply, &frame));
  auto tqe = xrv_sim::ecwire::tqe_parse(frame, 0x39);
  ASSERT_TRUE(tqe.ok) << tqe.error;
  EXPECT_EQ(0x3060, tqe.reg);
  EXPECT_EQ(xrv_sim::ecwire::Bytes({0, 0}), tqe.body);  // read, factory mode
  EXPECT_TRUE(wait_output("7e 39 ", kWaitMs)) << daemon_.log();
}

// The host's filter driver types AT+QXRVLH2M rows: the front end relays each one in
// process to the device manager's filter entry, whose reply becomes the host's
// answer; the daemon's host-request dispatch is not involved.
TEST_F(ConsoleTest, TheFilterDriversRowsReachTheDeviceManagersFilterEntry) {
  store_activated();  // the device manager runs
  start();
  // The device manager has told the front end its state (its AT+QXRVLA2D=4 line
  // went out through the AT service and came back to the front end).
  ASSERT_TRUE(daemon_.wait_log("[mbim filter]: get mbim filter ready state is", kWaitMs)) << daemon_.log();

  // The handshake is relayed (255 would be the front end's own answer, given while
  // the device manager has not reported): 2 while it starts, 1 once it is ready.
  auto out = type("AT+QXRVLH2M=0,1,0");
  EXPECT_TRUE(has(out, "+QXRVLH2M: 2") || has(out, "+QXRVLH2M: 1")) << ::testing::PrintToString(out);
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  // The working-mode query is answered from the device manager's working mode.
  out = type("AT+QXRVLH2M=0,0,2");
  EXPECT_TRUE(has(out, "+QXRVLH2M: 0") || has(out, "+QXRVLH2M: 1")) << ::testing::PrintToString(out);
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  // An end-user notification becomes a device manager event.
  out = type("AT+QXRVLH2M=2,1,7");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  EXPECT_TRUE(daemon_.wait_log("ndis filter filter send event is 7", kWaitMs)) << daemon_.log();
  // A row the table does not have is ERROR.
  EXPECT_TRUE(has(type("AT+QXRVLH2M=2,1,9"), "ERROR"));
  EXPECT_EQ(std::string::npos, daemon_.log().find("callback(0xc)"));
  EXPECT_TRUE(daemon_.running());
}

// ---- the host agent's POC results (AT+QXRVLPOC=<value1>,<value2>, the operation 1 request) ----

// The device manager's log line of the client's POC result callback registration.
const char kPocCallbackSet[] = "entering, xrv_ulvex_devmgr_set_poc_ind_cb";

struct PocResultRow {
  const char* name;
  uint32_t value1, value2;
  uint8_t status, usage, error;                    // NV 115 before
  uint8_t status_after, usage_after, error_after;  // NV 115 after
  bool checked;                                    // the download flag set back to "no check pending"
  bool reboot;
  bool enables_cleared;  // NV 129's sub-manager enables cleared
};

// Every POC result through the simulated AT service, the front end and the daemon's
// own dispatch, device manager and client: the records it leaves, and a reboot that
// comes after the command's answer (a reboot first would leave it unanswered and
// the daemon gone before the answer).
TEST_F(ConsoleTest, EveryPocResultIsAnsweredBeforeItsReboot) {
  const PocResultRow rows[] = {
      {"0 activation failed", 1, 0, 1, 1, 0, 1, 1, 1, false, false, false},
      {"1 activated, always available", 1, 1, 1, 0, 0, 2, 1, 0, false, true, false},
      {"2 activated, user SIM only", 1, 2, 1, 0, 1, 2, 2, 0, false, true, false},
      {"3 deactivation failed", 0, 0, 3, 2, 0, 3, 2, 1, false, false, false},
      {"4 deactivated", 0, 1, 3, 2, 1, 0, 0, 0, false, true, true},
      {"5 check: activate after a restart", 2, 1, 0, 2, 1, 1, 2, 1, true, true, false},
      {"6 check: deactivate after a restart", 2, 0, 2, 2, 1, 3, 2, 1, true, true, false},
      {"7 check while activating", 2, 2, 1, 0, 1, 2, 1, 0, true, true, false},
      {"7 check while activated: no change", 2, 2, 2, 2, 0, 2, 2, 0, true, false, false},
      {"8 check while activating", 2, 3, 1, 1, 1, 2, 2, 0, true, true, false},
      {"8 check while deactivated: no change", 2, 3, 0, 0, 0, 0, 0, 0, true, false, false},
      {"9 check: nothing to change", 2, 4, 1, 1, 0, 1, 1, 0, true, false, false},
  };
  int reboots = 0;
  int starts = 0;
  for (const PocResultRow& r : rows) {
    SCOPED_TRACE(r.name);
    poc_mode_nv poc = {{'1', '.', '0', 0}, {0, 0}, r.status, r.usage, r.error};
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&poc));
    // Every sub-manager enabled, as an earlier row may have cleared them.
    root_.write_file("/data/ulvex/ulvex_work_mode_nv", std::string("1.0\0\0\0\x01\x01\x01\x01\x01\x01\x01\x01\0", 15));
    const size_t registered = daemon_.log_count(kPocCallbackSet);
    start();
    starts = daemon_.starts();
    // The client's start-up has registered its result callback (its last step).
    ASSERT_TRUE(daemon_.wait_log(kPocCallbackSet, kWaitMs, registered + 1)) << daemon_.log();
    ASSERT_EQ(0, xrv_ulvex_pc_client_download_flag_nvm_write(0));  // a check pending
    const std::string enables_before = nv("ulvex_work_mode_nv");

    auto out = type("AT+QXRVLPOC=" + std::to_string(r.value1) + "," + std::to_string(r.value2));
    EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
    EXPECT_FALSE(has(out, "ERROR")) << ::testing::PrintToString(out);
    if (r.reboot) {
      ++reboots;
      EXPECT_TRUE(daemon_.wait_starts(starts + 1, kWaitMs));
      EXPECT_EQ(XRV_SEAM_REBOOT_EXIT_STATUS, WEXITSTATUS(daemon_.last_status()));
    } else {
      // The reboot timer of a result is short: well past it the daemon still runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      EXPECT_EQ(starts, daemon_.starts());
      EXPECT_TRUE(daemon_.running());
    }
    daemon_.stop();
    sim_->stop();
    sim_.reset();
    EXPECT_EQ(static_cast<size_t>(reboots), count(root_.read_file("/seam/journal.log"), "system: reboot -f"));

    poc_mode_nv after{};
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_read(&after));
    EXPECT_EQ(r.status_after, after.activate_status);
    EXPECT_EQ(r.usage_after, after.usage_type);
    EXPECT_EQ(r.error_after, after.error_code);
    uint32_t dl = 7;
    ASSERT_EQ(0, xrv_ulvex_pc_client_download_flag_nvm_read(&dl));
    EXPECT_EQ(r.checked ? XRV_ULVEX_DL_FLAG_DONE : 0u, dl);
    const std::string enables = nv("ulvex_work_mode_nv");
    ASSERT_EQ(15u, enables.size());
    EXPECT_EQ(r.enables_cleared ? std::string(8, '\0') : enables_before.substr(6, 8), enables.substr(6, 8));
  }
}

// A pair the table does not have is refused and changes nothing.
TEST_F(ConsoleTest, APocResultPairOutsideTheTableIsRefused) {
  store_activated();
  start();
  ASSERT_TRUE(daemon_.wait_log(kPocCallbackSet, kWaitMs)) << daemon_.log();
  const std::string poc_before = nv("ulvex_poc_mode_nv");
  for (const char* line : {"AT+QXRVLPOC=2,5", "AT+QXRVLPOC=3,0", "AT+QXRVLPOC=0,2"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(has(type(line), "ERROR"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(poc_before, nv("ulvex_poc_mode_nv"));
  EXPECT_EQ(0u, daemon_.log_count("receive POC result"));
  EXPECT_EQ(1, daemon_.starts());
  EXPECT_FALSE(rebooted());
}

class ConsoleSwitchOffTest : public ConsoleTest {
  const char* switch_text() override { return "0"; }
};

// With the feature switch off the client does not start, but the host commands are
// still answered by the daemon.
TEST_F(ConsoleSwitchOffTest, HostCommandsAreStillAnswered) {
  store_factory_mode();  // the front end's access lock reads it
  start();
  EXPECT_TRUE(daemon_.wait_log("PC client will not init.", kWaitMs));
  auto out = type("AT+QXRVLDIAG=1");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out) << daemon_.log();
  EXPECT_TRUE(daemon_.wait_log("at set diagnosis mode", kWaitMs));
  EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_poc_mode_nv"));  // no client record made
}

// The eSIM row of the host commands is live without the client: the host's
// changes of the eSIM query record are refused and the stored record is kept.
TEST_F(ConsoleSwitchOffTest, EsimRecordChangesWaitForTheEsimService) {
  store_factory_mode();
  store_esim_query_record();
  start();
  EXPECT_TRUE(daemon_.wait_log("PC client will not init.", kWaitMs));
  expect_esim_query_record_kept();
}

// Logging and recovery start with the client. Without it the host's recovery
// intervals and the log line maximum are refused (and so are the recovery
// tables' query and the test lines, which nothing would answer or write), and
// the intervals an earlier run stored are kept. Once the client has started
// the same interval is taken, and the next start keeps it.
TEST_F(ConsoleSwitchOffTest, RecoveryAndLoggingSettingsWaitForTheirStart) {
  store_factory_mode();  // the diagnosis gate lets the commands through
  const std::string stored = recovery_intervals(1, 2, 120);
  root_.write_file("/data/ulvex/ulvex_recovery_interval", stored);
  start();
  ASSERT_TRUE(daemon_.wait_log("PC client will not init.", kWaitMs));
  for (const char* line :
       {"AT+QXRVLRECO=1,1,2,30", "AT+QXRVLRECO=1,0,0", "AT+QXRVLRECO?", "AT+QXRVLLOG=3,10", "AT+QXRVLLOG=1,2"}) {
    SCOPED_TRACE(line);
    auto out = type(line);
    EXPECT_TRUE(has(out, "ERROR")) << ::testing::PrintToString(out);
    EXPECT_FALSE(has(out, "OK")) << ::testing::PrintToString(out);
    EXPECT_EQ(stored, nv("ulvex_recovery_interval"));
  }
  // Each refused by its owner, with the reason.
  EXPECT_EQ(2u, daemon_.log_count("recovery not started, interval change refused"));
  EXPECT_EQ(1u, daemon_.log_count("recovery not started, tables query refused"));
  EXPECT_EQ(1u, daemon_.log_count("logging not started, line maximum change refused"));
  EXPECT_EQ(1u, daemon_.log_count("test lines not posted"));

  restart("1");
  ASSERT_TRUE(daemon_.wait_log("PC client init done", kWaitMs, 1)) << daemon_.log();
  auto out = type("AT+QXRVLRECO=1,1,2,30");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  EXPECT_EQ(recovery_intervals(1, 2, 30), nv("ulvex_recovery_interval"));
  EXPECT_TRUE(has(type("AT+QXRVLLOG=3,10"), "OK"));

  restart("1");
  ASSERT_TRUE(daemon_.wait_log("PC client init done", kWaitMs, 2)) << daemon_.log();
  EXPECT_EQ(recovery_intervals(1, 2, 30), nv("ulvex_recovery_interval"));
  out = type("AT+QXRVLRECO?");
  EXPECT_TRUE(has(out, "0, 60, 30, 240, 0, 480, 960, 1440, 1440, ")) << ::testing::PrintToString(out);
  EXPECT_TRUE(has(out, "0, 9, 960, 1440, 1440, 1440, 1440, 1440, 1440, ")) << ::testing::PrintToString(out);
}

// The POC agent's result has no client to take it: refused, not answered OK
// and dropped.
TEST_F(ConsoleSwitchOffTest, APocResultWithoutTheClientIsRefused) {
  store_factory_mode();
  start();
  ASSERT_TRUE(daemon_.wait_log("PC client will not init.", kWaitMs));
  auto out = type("AT+QXRVLPOC=1,1");
  EXPECT_TRUE(has(out, "ERROR")) << ::testing::PrintToString(out);
  EXPECT_FALSE(has(out, "OK")) << ::testing::PrintToString(out);
  EXPECT_EQ(1u, daemon_.log_count("poc result refused, no client takes it"));
}

// Records an earlier tree stored under another version: the client's start
// replaces each with its defaults, so a host change written into one before that
// start would be lost after its OK. Without the client each host command that
// writes one is refused and the stored bytes stay; once the client has started
// (and brought the records to their version) the same setting is taken and kept
// across the next start.
TEST_F(ConsoleSwitchOffTest, ARecordOfAnotherVersionIsNotWrittenBeforeTheClientStarts) {
  store_factory_mode();
  mpcclient_nv cfg;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&cfg);
  std::memset(cfg.version, 0, sizeof cfg.version);
  std::memcpy(cfg.version, "1.6", 3);
  root_.write_file("/data/ulvex/ulvex_dqn_cfg_nv", std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg));
  root_.write_file("/data/ulvex/ulvex_work_mode_nv", std::string("0.9\0\0\0\0\0\0\0\0\0\0\0\0", 15));
  root_.write_file("/data/ulvex/ulvex_poc_mode_nv", std::string("0.9\0\0\0\0\0\0", 9));
  start();
  ASSERT_TRUE(daemon_.wait_log("PC client will not init.", kWaitMs));
  expect_refused_keeping({"AT+QXRVLSPC=3,1,600", "AT+QXRVLSER=2", "AT+QXRVLPOC=0,2,5"},
                         {"ulvex_dqn_cfg_nv", "ulvex_work_mode_nv", "ulvex_poc_mode_nv"});
  EXPECT_EQ(1u, daemon_.log_count("dqn config record of another version, host setting refused"));
  EXPECT_EQ(1u, daemon_.log_count("mode control record of another version, host setting refused"));
  EXPECT_EQ(1u, daemon_.log_count("poc record of another version, not changed"));
  EXPECT_FALSE(rebooted());

  store_factory_mode();  // the front end wrote the refused service mode to NV 114 before the daemon
  restart("1");
  ASSERT_TRUE(daemon_.wait_log("PC client init done", kWaitMs, 1)) << daemon_.log();
  auto out = type("AT+QXRVLSPC=3,1,600");
  EXPECT_TRUE(has(out, "OK")) << ::testing::PrintToString(out);
  restart("1");
  ASSERT_TRUE(daemon_.wait_log("PC client init done", kWaitMs, 2)) << daemon_.log();
  out = type("AT+QXRVLSPC=3");
  EXPECT_TRUE(has(out, "tmax: 600")) << ::testing::PrintToString(out);
}

// The bootstrap's records as an earlier tree stored them, of version "1.0": the
// bootstrap's start replaces each with its default, so a host change written into
// one before that start would be gone after its OK. Without the bootstrap (the
// feature switched off) every AT+QXRVLBS operation that writes NV 96, 97 or 98 is
// refused by the record's door, and the stored bytes stay; no URL record is made.
TEST_F(ConsoleSwitchOffTest, BootstrapRecordsAreNotWrittenBeforeTheBootstrapStarts) {
  store_factory_mode();  // the diagnosis gate lets the commands through
  std::string nv97(92, '\0');
  nv97.replace(0, 3, "1.0");
  nv97[12] = '\x20';  // a retry interval of 7200 s
  nv97[13] = '\x1c';
  std::string nv96(20840, '\0');
  nv96.replace(0, 3, "1.0");
  nv96.replace(8, 3, "460");  // slot 0 caches mcc 460
  root_.write_file("/data/ulvex/ulvex_bootstrap_info_fw_version_nv", nv97);
  root_.write_file("/data/ulvex/ulvex_bootstrap_info_list_nv", nv96);
  start();
  ASSERT_TRUE(daemon_.wait_log("PC client will not init.", kWaitMs));
  expect_refused_keeping({"AT+QXRVLBS=13,100", "AT+QXRVLBS=5,0", "AT+QXRVLBS=8,1800000000,\"460\"",
                          "AT+QXRVLBS=9,\"mqtt.example\",\"460\"", "AT+QXRVLBS=10,\"user\",\"460\"",
                          "AT+QXRVLBS=11,\"pw\",\"460\"", "AT+QXRVLBS=14,\"mqtt\",\"460\"", "AT+QXRVLBS=7,\"0\"",
                          "AT+QXRVLBS=6,\"https://bs.example/bootstrap/v2\""},
                         {"ulvex_bootstrap_info_fw_version_nv", "ulvex_bootstrap_info_list_nv"});
  EXPECT_EQ(9u, daemon_.log_count("bootstrap not started, ")) << daemon_.log();
  EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_bootstrap_last_retry_time_and_bs_server_nv"));
}

// The EC row of the host commands is live without the client (and so without
// the EC link): the host's EC settings are refused and the stored records kept.
TEST_F(ConsoleSwitchOffTest, EcSettingsWaitForTheEcLinksStart) {
  store_ec_records();
  start();
  EXPECT_TRUE(daemon_.wait_log("PC client will not init.", kWaitMs));
  expect_ec_records_kept();
}

}  // namespace
