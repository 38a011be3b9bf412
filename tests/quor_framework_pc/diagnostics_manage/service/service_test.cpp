// Logging and recovery with "logging_th" running: messages through the queue
// and its gates, recovery series with shortened minutes, restarts as fresh
// processes on the same root, and processes killed in the middle of NV writes.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "../diag_fixture.h"
#include "service_child.h"

namespace diag_test {
namespace {

using diag_service::spawn_child;

class ServiceTest : public DiagTest {
 protected:
  void SetUp() override {
    keep_queue_ = true;
    DiagTest::SetUp();
    ASSERT_EQ(0, xrv_ulvex_diagnostics_manage_init());
    // One message through the queue marks it as this program's, for the
    // clean-up at exit (a message without a handler is only logged).
    ASSERT_EQ(0, xrv_uvlex_send_req_to_logging(7, 0));
  }

  // Reboots recorded on this root, by this process and its children.
  size_t journal_reboots() const {
    std::istringstream in(root_.read_file("/seam/journal.log"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == "system: reboot -f";
    return n;
  }
  bool wait_reboots(size_t n) const {
    return eventually([&] { return journal_reboots() >= n; });
  }
  recovery_level_row stored_level(size_t n) const {
    const std::string raw = nv_file("ulvex_recovery_level");
    recovery_level_row r{};
    if (raw.size() == sizeof(recovery_level_table)) std::memcpy(&r, raw.data() + 8 + 12 * n, sizeof r);
    return r;
  }
  recovery_record_row stored_record(uint32_t error_id) const {
    const std::string raw = nv_file("ulvex_recovery_table");
    for (size_t i = 0; raw.size() == sizeof(recovery_record_table) && i < RECOVERY_RECORD_ROWS; ++i) {
      recovery_record_row r{};
      std::memcpy(&r, raw.data() + 8 + 12 * i, sizeof r);
      if (r.ErrorId == error_id) return r;
    }
    return recovery_record_row{};
  }
  // Waits until every message posted so far has been handled: a test message
  // of one pair goes last through the queue, and the pair's second line is the
  // last thing its handler does.
  void settle() {
    auto markers = [] {
      size_t n = 0;
      for (const std::string& l : pool_lines()) n += l.find(" MQTT_CLIENT 2010 ") != std::string::npos;
      return n;
    };
    const size_t before = markers();
    ASSERT_EQ(0, xrv_uvlex_send_req_to_logging(LOGGING_MSG_CRITICAL_LOG_TEST, 1));
    ASSERT_TRUE(eventually([&] { return markers() > before; }));
  }
};

TEST_F(ServiceTest, FullPoolIsSavedOnTheLoggingThread) {
  xrv_ulvex_logging_set_log_num_max(3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, xrv_uvlex_logging_critical_log_recoder_req(CONNECT_MGR, 2100 + i, 0));
  ASSERT_TRUE(eventually([&] { return xrv_ulvex_logging_count_lines(stored().c_str()) == 3; }));
  EXPECT_NE(std::string::npos, stored().find(" CONNECT_MGR 2102 ID00 - BOM'0 1 1 1 -71 2 0'\n"));
  // The full upload follows; the logging switch is off.
  EXPECT_TRUE(eventually([] { return xrv_test::diag_contains("logging switch is disable"); }));
  EXPECT_TRUE(pool_lines().empty());
}

// 2201 (limits 0 and 4) five times: a SIM reset, three more after their waits,
// then both tables and the pool saved and a reboot; a restart on the same root
// resumes the reboot wait and, with no fault during it, leaves level 3 idle.
TEST_F(ServiceTest, SimResetsThenRebootThenRestart) {
  xrv_ulvex_diagnostics_set_minute_ms(1);
  for (size_t n = 1; n <= 4; ++n) {
    ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2201));
    ASSERT_TRUE(nb().wait_client_ops(n)) << n;
    settle();
  }
  EXPECT_EQ((std::vector<uint8_t>{2, 2, 2, 2}), nb().client_ops());
  EXPECT_EQ(0u, journal_reboots());
  ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2201));
  ASSERT_TRUE(wait_reboots(1));
  EXPECT_EQ(LEVEL_STATUS_DONE, stored_level(3).CurrentLevelStatus);
  EXPECT_EQ(1, stored_level(3).Level_Count);
  EXPECT_EQ(5, stored_record(2201).Count);
  EXPECT_EQ(3, stored_record(2201).CurrentOperationLevel);
  ASSERT_TRUE(eventually([&] { return stored().find("2201 ID00 - BOM'5 3 0 2 0'") != std::string::npos; }));
  EXPECT_NE(std::string::npos, stored().find("2201 ID00 - BOM'1 2 0 0 0'"));

  const int status = spawn_child("restart", {{"XRV_DIAG_MINUTE_MS", "1"}, {"XRV_DIAG_UNTIL", "idle"}});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const recovery_level_row r3 = stored_level(3);
  EXPECT_EQ(LEVEL_STATUS_IDLE, r3.CurrentLevelStatus);
  EXPECT_EQ(1, r3.Level_Count);
  EXPECT_EQ(1u, r3.Reboot_Flag);
  EXPECT_EQ(0u, r3.Abnormal_Flag);
  EXPECT_EQ(1u, journal_reboots());
}

// Reads of its queue that keep failing do not make "logging_th" spin: each is
// said once (in the log, never through the queue), the pause before the next
// doubles, and once the reads succeed again the thread handles its messages.
TEST_F(ServiceTest, FailedQueueReadsArePausedAndTheThreadServesAgain) {
  const xrv_test::FailedReads r = xrv_test::fail_queue_reads(LOGGING_QUEUE_NAME, "get queue message failed", 4,
                                                             [] { ASSERT_EQ(0, xrv_uvlex_send_req_to_logging(7, 0)); });
  xrv_test::expect_backed_off(r, 100, 4);
  settle();
}

TEST_F(ServiceTest, FirstEventOf2000AsksForAReconnection) {
  ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2000));
  ASSERT_TRUE(nb().wait_client_ops(1));
  EXPECT_EQ(std::vector<uint8_t>{1}, nb().client_ops());
}

// A level-3 fault during the resumed wait: the wait's end reboots again and the
// series moves to the next column.
TEST_F(ServiceTest, FaultDuringTheResumedWaitRebootsAgain) {
  ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2200));
  ASSERT_TRUE(wait_reboots(1));
  set_ser_mode(2, 0);
  const int status =
      spawn_child("restart", {{"XRV_DIAG_MINUTE_MS", "10"}, {"XRV_DIAG_POST", "2200"}, {"XRV_DIAG_UNTIL", "reboot"}});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(2u, journal_reboots());
  const recovery_level_row r3 = stored_level(3);
  EXPECT_EQ(LEVEL_STATUS_DONE, r3.CurrentLevelStatus);
  EXPECT_EQ(2, r3.Level_Count);
  EXPECT_EQ(1u, r3.Abnormal_Flag);
  EXPECT_EQ(2, stored_record(2200).Count);
}

// A connection to the platform during the wait lets the wait run; at its end
// level 3 starts over.
TEST_F(ServiceTest, ConnectionDuringTheWait) {
  ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2200));
  ASSERT_TRUE(wait_reboots(1));
  xrv_ulvex_diagnostics_set_minute_ms(5);
  ASSERT_EQ(0, xrv_ulvex_recovery_config_init());  // the restart's resumed wait
  ASSERT_EQ(0, xrv_ulvex_recovery_dqn_connect_succ_nofity());
  ASSERT_TRUE(eventually([&] { return stored_level(3).Level_Count == 0; }));
  EXPECT_EQ(LEVEL_STATUS_IDLE, stored_level(3).CurrentLevelStatus);
  EXPECT_EQ(0u, stored_level(3).Reboot_Flag);
  EXPECT_EQ(0, stored_record(2200).Count);
  EXPECT_EQ(1u, journal_reboots());
}

TEST_F(ServiceTest, ClearThroughTheHostCommand) {
  ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2201));
  ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2201));
  settle();
  ASSERT_EQ(2, record_row(2201)->Count);
  ASSERT_NE(0, xrv_pal_timer_isRunning(rec().sim_timer));
  const at_req_cmd_reco clear = reco_req(1, 0, 2);
  ASSERT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &clear));
  ASSERT_TRUE(nb().answers().back().ok);
  ASSERT_TRUE(eventually([] { return xrv_pal_timer_isRunning(rec().sim_timer) == 0; }));
  settle();
  EXPECT_EQ(0, stored_record(2201).Count);
  EXPECT_EQ(0, stored_level(2).Level_Count);
  EXPECT_EQ(LEVEL_STATUS_IDLE, stored_level(2).CurrentLevelStatus);
}

// AT+QXRVLRECO=0,3,1 injects 2200: a reboot in the IoT service mode, nothing in another.
TEST_F(ServiceTest, HostInjectedFaultRebootsOnlyInIotServiceMode) {
  const at_req_cmd_reco inject = reco_req(0, 3, 1);
  set_ser_mode(1, 1);
  ASSERT_EQ(0, xrv_ulvex_recovery_at_abnormal(nullptr, &inject));
  settle();
  EXPECT_EQ(0u, journal_reboots());
  EXPECT_EQ(0, record_row(2200)->Count);
  set_ser_mode(2, 1);
  ASSERT_EQ(0, xrv_ulvex_recovery_at_abnormal(nullptr, &inject));
  ASSERT_TRUE(wait_reboots(1));
  EXPECT_EQ(1, stored_record(2200).Count);
}

// A save killed at the NV layer's rename leaves the previous stored log whole,
// and the next start reads every line of it.
TEST_F(ServiceTest, KilledSaveKeepsTheStoredLogWhole) {
  const std::string old = lines(40, "old");
  write_stored(old);
  const int status = spawn_child("kill_save", {{"XRV_DIAG_LINES", "7"}});
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  EXPECT_EQ(old, stored());
  ASSERT_EQ(0, xrv_ulvex_logging_nvram_init());
  char buf[LOGGING_STORED_LOG_BUF_SIZE] = {};
  {
    LoggingLock lock;
    ASSERT_EQ(0, xrv_ulvex_logging_read_log_from_file(buf));
  }
  EXPECT_EQ(old, std::string(buf));
  // The next save replaces it whole.
  fill_pool(2, "after");
  ASSERT_EQ(0, xrv_ulvex_logging_signal_save_event_process());
  EXPECT_EQ(lines(2, "after"), stored());
}

// Killed between the record table and the level table before a reboot: each
// record whole, the first new and the second old; the restart starts no wait
// and the next fault reboots.
TEST_F(ServiceTest, KilledBetweenTheTablesLeavesEachWhole) {
  set_ser_mode(2, 0);
  const std::string log_before = stored();
  for (const char* at : {"1", "2"}) {
    const int status = spawn_child("kill_tables", {{"XRV_DIAG_KILL_AT", at}});
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    const std::string table = nv_file("ulvex_recovery_table");
    const std::string level = nv_file("ulvex_recovery_level");
    ASSERT_EQ(488u, table.size());
    ASSERT_EQ(68u, level.size());
    EXPECT_STREQ("1.0", table.c_str());
    EXPECT_STREQ("1.0", level.c_str());
    EXPECT_EQ(std::string(at) == "1" ? 0 : 1, stored_record(2200).Count) << at;
    EXPECT_EQ(LEVEL_STATUS_IDLE, stored_level(3).CurrentLevelStatus);
    EXPECT_EQ(0, stored_level(3).Level_Count);
    EXPECT_EQ(0u, journal_reboots());
    EXPECT_EQ(log_before, stored());
  }
  ASSERT_EQ(0, xrv_ulvex_recovery_config_init());
  EXPECT_EQ(0, xrv_pal_timer_isRunning(rec().reboot_timer));
  EXPECT_EQ(1, record_row(2200)->Count);
  ASSERT_EQ(0, xrv_uvlex_recovery_abnormal_event_recovery(2200));
  ASSERT_TRUE(wait_reboots(1));
  EXPECT_EQ(2, stored_record(2200).Count);
}

}  // namespace
}  // namespace diag_test
