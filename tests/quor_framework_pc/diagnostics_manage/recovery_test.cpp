// The recovery engine, driven directly as the logging thread would, with the
// client's requests recorded and reboots recorded by the host seam.
#include "diag_fixture.h"

namespace diag_test {
namespace {

class RecoveryTest : public DiagTest {
 protected:
  // A level row as it stands now (the timers' threads change it).
  static recovery_level_row row(size_t n) {
    RecoveryLock lock;
    return rec().OperationThreshold.rows[n];
  }
  static void set_row(size_t n, const recovery_level_row& r) {
    RecoveryLock lock;
    rec().OperationThreshold.rows[n] = r;
  }
  static size_t reboots() { return xrv_test::recorded("system").size(); }
  static int32_t event(uint32_t id) { return xrv_ulvex_recovery_abnormal_recovery_event_process(id); }
  // The level table as NV item 164 holds it.
  recovery_level_row stored_level(size_t n) const {
    const std::string raw = nv_file("ulvex_recovery_level");
    recovery_level_row r{};
    if (raw.size() == sizeof(recovery_level_table)) std::memcpy(&r, raw.data() + 8 + 12 * n, sizeof r);
    return r;
  }
  // Level 3's waits: column `zero` of 0 minutes, all others as long as a timer can wait.
  static void level3_waits_zero_at(uint32_t zero) {
    RecoveryLock lock;
    for (uint32_t c = 0; c < RECOVERY_COLUMNS; ++c) rec().TimerInterval.minutes[2][c] = c == zero ? 0 : 71582;
  }
  static bool reboot_timer_running() { return xrv_pal_timer_isRunning(rec().reboot_timer) != 0; }
  static bool sim_timer_running() { return xrv_pal_timer_isRunning(rec().sim_timer) != 0; }
  // The start-up of recovery on the same root, as after a restart.
  static void restart() { ASSERT_EQ(0, xrv_ulvex_recovery_config_init()); }
};

TEST_F(RecoveryTest, LevelsFromTheLimits) {
  const struct {
    uint32_t count;
    uint8_t l1, l2, level;
  } cases[] = {{1, 1, 4, 1}, {2, 1, 4, 2}, {5, 1, 4, 2}, {6, 1, 4, 3},         {1, 0, 4, 2},
               {4, 0, 4, 2}, {5, 0, 4, 3}, {1, 0, 0, 3}, {65535, 255, 255, 3}, {510, 255, 255, 2}};
  for (const auto& c : cases) EXPECT_EQ(c.level, xrv_ulvex_recovery_level_of(c.count, c.l1, c.l2)) << c.count;
}

// The first event of 2200 (limits 0 and 0) saves both tables and the log pool
// and reboots; after the restart the reboot wait runs for column 1.
TEST_F(RecoveryTest, FirstDeviceManagerFaultReboots) {
  fill_pool(2, "before reboot");
  ASSERT_EQ(0, event(2200));
  ASSERT_EQ(std::vector<std::string>{"reboot -f"}, xrv_test::recorded("system"));
  const recovery_level_row r3 = stored_level(3);
  EXPECT_EQ(3, r3.Level_Index);
  EXPECT_EQ(1, r3.Level_Count);
  EXPECT_EQ(LEVEL_STATUS_DONE, r3.CurrentLevelStatus);
  EXPECT_EQ(1u, r3.Reboot_Flag);
  EXPECT_EQ(1u, r3.Abnormal_Flag);
  const std::string records = nv_file("ulvex_recovery_table");
  recovery_record_row stored_row{};
  std::memcpy(&stored_row, records.data() + 8 + 12 * 9, sizeof stored_row);
  EXPECT_EQ(2200u, stored_row.ErrorId);
  EXPECT_EQ(1, stored_row.Count);
  EXPECT_EQ(3, stored_row.CurrentOperationLevel);
  const std::string log = stored();
  EXPECT_EQ(0u, log.find(lines(2, "before reboot")));
  EXPECT_NE(std::string::npos, log.find("RECOVERY_LOGGING_MGR 2200 ID00 - BOM'1 3 0 0 0'\n"));
  EXPECT_TRUE(pool_lines().empty());

  // The restart: with the default waits the reboot wait runs (480 minutes).
  restart();
  EXPECT_TRUE(reboot_timer_running());
  EXPECT_EQ(LEVEL_STATUS_WAITING, row(3).CurrentLevelStatus);
  EXPECT_EQ(1u, row(3).Reboot_Flag);
  EXPECT_EQ(0u, row(3).Abnormal_Flag);
  // Column 1 it is: with only column 1 at 0 minutes the wait ends at once.
  xrv_ulvex_recovery_stop_reboot_timer();
  {
    recovery_level_table done = rec().OperationThreshold;
    done.rows[3].CurrentLevelStatus = LEVEL_STATUS_DONE;
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_RECOVERY_LEVEL, reinterpret_cast<uint8_t*>(&done), sizeof done));
  }
  recovery_timer_interval ti = rec().TimerInterval;
  for (uint32_t c = 0; c < RECOVERY_COLUMNS; ++c) ti.minutes[2][c] = c == 1 ? 0 : 71582;
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, reinterpret_cast<uint8_t*>(&ti), sizeof ti));
  restart();
  EXPECT_FALSE(reboot_timer_running());
  EXPECT_EQ(LEVEL_STATUS_IDLE, row(3).CurrentLevelStatus);
  EXPECT_EQ(1, row(3).Level_Count);
  EXPECT_EQ(1u, reboots());
}

// 2000 (limits 1 and 4): a re-connection, a SIM reset at once, three more after
// waits of 60, 120 and 240 minutes, then the level-3 operation.
TEST_F(RecoveryTest, SimResetSeriesWithItsWaits) {
  xrv_ulvex_diagnostics_set_minute_ms(1);
  ASSERT_EQ(0, event(2000));
  EXPECT_EQ(std::vector<uint8_t>{1}, nb().client_ops());
  EXPECT_EQ(LEVEL_STATUS_IDLE, row(1).CurrentLevelStatus);
  ASSERT_EQ(0, event(2000));
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), nb().client_ops());
  EXPECT_EQ(LEVEL_STATUS_DONE, row(2).CurrentLevelStatus);
  for (size_t n = 3; n <= 5; ++n) {
    ASSERT_EQ(0, event(2000));
    EXPECT_EQ(static_cast<uint8_t>(n - 1), row(2).Level_Count);
    ASSERT_TRUE(nb().wait_client_ops(n)) << n;
    ASSERT_TRUE(eventually([] { return row(2).CurrentLevelStatus == LEVEL_STATUS_DONE; }));
  }
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 2, 2, 2}), nb().client_ops());
  EXPECT_EQ(0u, reboots());
  ASSERT_EQ(0, event(2000));
  EXPECT_EQ(1u, reboots());
  EXPECT_EQ(LEVEL_STATUS_IDLE, row(2).CurrentLevelStatus);
  EXPECT_EQ(LEVEL_STATUS_DONE, row(3).CurrentLevelStatus);
}

// While a SIM reset waits, further level-2 events change nothing.
TEST_F(RecoveryTest, PendingSimResetIgnoresLevel2Events) {
  ASSERT_EQ(0, event(2201));  // SIM reset at once
  ASSERT_EQ(0, event(2201));  // the wait of 60 minutes starts
  EXPECT_TRUE(sim_timer_running());
  EXPECT_EQ(LEVEL_STATUS_WAITING, row(2).CurrentLevelStatus);
  ASSERT_EQ(0, event(2201));
  ASSERT_EQ(0, event(2102));
  EXPECT_EQ(2, row(2).Level_Count);
  EXPECT_EQ(std::vector<uint8_t>{2}, nb().client_ops());
  EXPECT_EQ(3, record_row(2201)->Count);
}

// After four SIM resets every level-2 event gets the level-3 operation until a
// connection success ends the series.
TEST_F(RecoveryTest, AfterFourSimResetsLevel2EscalatesUntilConnected) {
  set_row(2, recovery_level_row{2, 4, LEVEL_STATUS_DONE, 0, 0, 0});
  ASSERT_EQ(0, event(2201));
  EXPECT_EQ(1u, reboots());
  EXPECT_TRUE(nb().client_ops().empty());
  xrv_ulvex_recovery_connect_success_event_process();
  EXPECT_EQ(0, row(2).Level_Count);
  EXPECT_EQ(0, record_row(2201)->Count);
  ASSERT_EQ(0, event(2201));
  EXPECT_EQ(std::vector<uint8_t>{2}, nb().client_ops());
}

// A level-3 fault during the reboot wait reboots when the wait ends, and the
// series moves one column on.
TEST_F(RecoveryTest, FaultDuringTheWaitRebootsAtItsEnd) {
  ASSERT_EQ(0, event(2200));
  ASSERT_EQ(1u, reboots());
  xrv_ulvex_diagnostics_set_minute_ms(5);
  restart();
  ASSERT_TRUE(reboot_timer_running());
  fill_pool(3, "during wait");
  ASSERT_EQ(0, event(2200));  // only marks the fault
  EXPECT_EQ(1u, reboots());
  EXPECT_EQ(1u, stored_level(3).Abnormal_Flag);
  ASSERT_TRUE(eventually([] { return xrv_test::recorded("system").size() == 2; }));
  EXPECT_EQ(2, stored_level(3).Level_Count);
  EXPECT_EQ(LEVEL_STATUS_DONE, stored_level(3).CurrentLevelStatus);
  // The reboot at the end of the wait saved the log pool first.
  EXPECT_NE(std::string::npos, stored().find(lines(3, "during wait")));
}

// A wait that ends with no fault and no connection leaves row 3 idle with its
// count: the next level-3 event reboots at once, and the wait after it is one
// column further.
TEST_F(RecoveryTest, QuietWaitKeepsTheSeries) {
  ASSERT_EQ(0, event(2200));
  level3_waits_zero_at(1);
  ASSERT_EQ(0, xrv_ulvex_recovery_timer_interval_to_nvm());
  restart();  // column 1: 0 minutes, over at once
  EXPECT_EQ(LEVEL_STATUS_IDLE, row(3).CurrentLevelStatus);
  EXPECT_EQ(1, row(3).Level_Count);
  EXPECT_EQ(1u, stored_level(3).Reboot_Flag);
  ASSERT_EQ(0, event(2200));
  EXPECT_EQ(2u, reboots());
  EXPECT_EQ(2, row(3).Level_Count);
  level3_waits_zero_at(2);
  ASSERT_EQ(0, xrv_ulvex_recovery_timer_interval_to_nvm());
  restart();
  EXPECT_EQ(LEVEL_STATUS_IDLE, row(3).CurrentLevelStatus);
  level3_waits_zero_at(1);
  ASSERT_EQ(0, event(2200));
  ASSERT_EQ(0, xrv_ulvex_recovery_timer_interval_to_nvm());
  restart();  // column 3 now: a long wait
  EXPECT_TRUE(reboot_timer_running());
  EXPECT_EQ(3, row(3).Level_Count);
}

// Past the eighth reboot the wait stays in the last column.
TEST_F(RecoveryTest, WaitColumnStopsAtTheLast) {
  set_row(3, recovery_level_row{3, 12, LEVEL_STATUS_DONE, 0, 1, 1});
  ASSERT_EQ(0, xrv_ulvex_recovery_operation_threshold_to_nvm());
  level3_waits_zero_at(8);
  ASSERT_EQ(0, xrv_ulvex_recovery_timer_interval_to_nvm());
  restart();
  EXPECT_EQ(LEVEL_STATUS_IDLE, row(3).CurrentLevelStatus);
  EXPECT_FALSE(reboot_timer_running());
}

// A connection success leaves a running reboot wait alone; when it ends, row 3
// goes back to zero.
TEST_F(RecoveryTest, ConnectionDuringTheWait) {
  ASSERT_EQ(0, event(2200));
  xrv_ulvex_diagnostics_set_minute_ms(5);
  restart();
  ASSERT_TRUE(reboot_timer_running());
  xrv_ulvex_recovery_connect_success_event_process();
  EXPECT_TRUE(reboot_timer_running());
  EXPECT_EQ(1, row(3).Level_Count);
  EXPECT_EQ(0u, stored_level(3).Reboot_Flag);
  ASSERT_TRUE(eventually([this] { return stored_level(3).Level_Count == 0; }));
  EXPECT_EQ(LEVEL_STATUS_IDLE, stored_level(3).CurrentLevelStatus);
  EXPECT_FALSE(reboot_timer_running());
  EXPECT_EQ(1u, reboots());
}

TEST_F(RecoveryTest, UnknownErrorChangesNothing) {
  const std::string levels = nv_file("ulvex_recovery_level");
  const recovery_context before = rec();
  EXPECT_EQ(-1, event(2999));
  EXPECT_EQ(-1, event(0));
  EXPECT_EQ(0, std::memcmp(&before.RecoveryAbnoramlRecodeTable, &rec().RecoveryAbnoramlRecodeTable,
                           sizeof before.RecoveryAbnoramlRecodeTable));
  EXPECT_EQ(0, std::memcmp(&before.OperationThreshold, &rec().OperationThreshold, sizeof before.OperationThreshold));
  EXPECT_TRUE(nb().client_ops().empty());
  EXPECT_TRUE(pool_lines().empty());
  EXPECT_TRUE(xrv_test::diag_contains("Not find errorid from abnormal table"));
}

// The count stays at its top: it does not wrap back to level 1.
TEST_F(RecoveryTest, CountStopsAtItsTop) {
  record_row(2000)->Count = 65535;
  ASSERT_EQ(0, event(2000));
  EXPECT_EQ(65535, record_row(2000)->Count);
  EXPECT_EQ(3, record_row(2000)->CurrentOperationLevel);
  EXPECT_EQ(1u, reboots());
}

TEST_F(RecoveryTest, ClearStopsAndZeroesEverything) {
  ASSERT_EQ(0, event(2201));
  ASSERT_EQ(0, event(2201));
  ASSERT_TRUE(sim_timer_running());
  set_row(3, recovery_level_row{3, 2, LEVEL_STATUS_WAITING, 0, 1, 1});
  ASSERT_EQ(0, xrv_ulvex_recovery_start_reboot_timer(3600000));
  xrv_ulvex_recovery_clear_config();
  EXPECT_FALSE(sim_timer_running());
  EXPECT_FALSE(reboot_timer_running());
  for (const recovery_record_row& r : rec().RecoveryAbnoramlRecodeTable.rows) {
    EXPECT_EQ(0, r.Count);
    EXPECT_EQ(0, r.CurrentOperationLevel);
  }
  std::string zero_levels(68, '\0');
  std::memcpy(&zero_levels[0], "1.0", 3);
  EXPECT_EQ(zero_levels, nv_file("ulvex_recovery_level"));
  EXPECT_EQ(2201u, record_row(2201)->ErrorId);
  EXPECT_EQ(4, record_row(2201)->Level2_Max_Count);
}

// A wait of 0 minutes acts at once instead of leaving the row waiting for ever.
TEST_F(RecoveryTest, ZeroMinuteSimResetWaitActsAtOnce) {
  rec().TimerInterval.minutes[1][1] = 0;
  ASSERT_EQ(0, event(2201));
  ASSERT_EQ(0, event(2201));
  EXPECT_EQ((std::vector<uint8_t>{2, 2}), nb().client_ops());
  EXPECT_EQ(LEVEL_STATUS_DONE, row(2).CurrentLevelStatus);
  EXPECT_FALSE(sim_timer_running());
}

TEST_F(RecoveryTest, ZeroMinuteRebootWaitWhileRunningEndsAtOnce) {
  level3_waits_zero_at(1);
  ASSERT_EQ(0, event(2200));  // reboot (recorded; the process goes on): DONE
  ASSERT_EQ(0, event(2200));  // DONE and still running: the wait of column 1 ends at once
  EXPECT_EQ(2u, reboots());
  EXPECT_EQ(2, row(3).Level_Count);
}

TEST_F(RecoveryTest, RefusedClientRequests) {
  nb().client_result = 2703;
  EXPECT_EQ(-1, event(2000));
  EXPECT_EQ(LEVEL_STATUS_WAITING, row(1).CurrentLevelStatus);
  EXPECT_EQ(-1, event(2201));
  EXPECT_EQ(LEVEL_STATUS_WAITING, row(2).CurrentLevelStatus);
  nb().client_result = 0;
  EXPECT_EQ(0, event(2201));  // waiting: ignored
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), nb().client_ops());
  xrv_ulvex_recovery_connect_success_event_process();
  EXPECT_EQ(0, event(2201));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 2}), nb().client_ops());
}

// Without a client in the daemon a request is refused, never taken.
TEST_F(RecoveryTest, AbsentClientRefuses) {
  xrv_ulvex_diagnostics_set_neighbour_ops(nullptr);
  EXPECT_EQ(-1, event(2000));
  EXPECT_EQ(LEVEL_STATUS_WAITING, row(1).CurrentLevelStatus);
  xrv_ulvex_diagnostics_set_neighbour_ops(recording_ops());
}

// Tables that cannot be saved before a reboot: no reboot; row 3 stays DONE, so
// the next level-3 event arms the wait instead.
TEST_F(RecoveryTest, UnsavedTablesMeanNoReboot) {
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_RECOVERY_TABLE, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(-1, event(2200));
  EXPECT_EQ(0u, reboots());
  EXPECT_EQ(LEVEL_STATUS_DONE, row(3).CurrentLevelStatus);
  EXPECT_EQ(0, event(2200));
  EXPECT_EQ(0u, reboots());
  EXPECT_EQ(LEVEL_STATUS_WAITING, row(3).CurrentLevelStatus);
  EXPECT_TRUE(reboot_timer_running());
}

TEST_F(RecoveryTest, FailedRebootCallKeepsDone) {
  xrv_seam_host_set_command_result("reboot", 1 << 8);
  EXPECT_EQ(-1, event(2200));
  EXPECT_EQ(LEVEL_STATUS_DONE, row(3).CurrentLevelStatus);
  EXPECT_TRUE(xrv_test::diag_contains("reboot fail"));
}

// Records of another version or size are replaced by the defaults; a record of
// the right version and size is taken over unchanged.
TEST_F(RecoveryTest, LoadingTheRecords) {
  recovery_timer_interval custom = rec().TimerInterval;
  custom.minutes[0][0] = 77;
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, reinterpret_cast<uint8_t*>(&custom), sizeof custom));
  restart();
  EXPECT_EQ(77u, rec().TimerInterval.minutes[0][0]);

  struct Case {
    std::string version;
    size_t size;
  };
  for (const Case& c : {Case{"1.1", 116}, Case{"1.0", 112}, Case{"1.0", 120}, Case{"", 116}}) {
    std::string raw(c.size, '\0');
    std::memcpy(&raw[0], &custom, std::min(c.size, sizeof custom));
    std::memset(&raw[0], 0, 6);
    std::memcpy(&raw[0], c.version.data(), c.version.size());
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, reinterpret_cast<const uint8_t*>(raw.data()),
                                   static_cast<uint32_t>(raw.size())));
    restart();
    EXPECT_EQ(0u, rec().TimerInterval.minutes[0][0]) << c.version << " " << c.size;
    EXPECT_EQ(0, std::memcmp(recovery_normal_preset, rec().TimerInterval.minutes, sizeof recovery_normal_preset));
    EXPECT_EQ(116u, nv_file("ulvex_recovery_interval").size());
  }
}

TEST_F(RecoveryTest, UnwritableDefaultsFailTheStartUp) {
  xrv_test::remove_tree(root_.at("/data/ulvex"));
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_RECOVERY_LEVEL, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(-1, xrv_ulvex_recovery_config_init());
  EXPECT_TRUE(xrv_test::diag_contains("operation_threshold_init fail"));
}

// Waits are computed in 64 bits and held within what the 32-bit timer takes.
TEST_F(RecoveryTest, WaitsInMilliseconds) {
  EXPECT_EQ(28800000u, xrv_ulvex_diagnostics_minutes_to_ms(480));
  EXPECT_EQ(4294920000u, xrv_ulvex_diagnostics_minutes_to_ms(71582));
  EXPECT_EQ(4294920000u, xrv_ulvex_diagnostics_minutes_to_ms(71583));
  EXPECT_EQ(4294920000u, xrv_ulvex_diagnostics_minutes_to_ms(0xFFFFFFFFull));
  EXPECT_EQ(0u, xrv_ulvex_diagnostics_minutes_to_ms(0));
  xrv_ulvex_diagnostics_set_minute_ms(7);
  EXPECT_EQ(3360u, xrv_ulvex_diagnostics_minutes_to_ms(480));
}

// The recovery line goes into the log before the level's operation runs, with
// the statuses as they stood.
TEST_F(RecoveryTest, RecoveryLineBeforeTheOperation) {
  ASSERT_EQ(0, event(2201));
  ASSERT_EQ(0, event(2201));
  const auto got = pool_lines();
  ASSERT_EQ(2u, got.size());
  EXPECT_NE(std::string::npos, got[0].find("RECOVERY_LOGGING_MGR 2201 ID00 - BOM'1 2 0 0 0'\n"));
  EXPECT_NE(std::string::npos, got[1].find("RECOVERY_LOGGING_MGR 2201 ID00 - BOM'2 2 0 2 0'\n"));
}

}  // namespace
}  // namespace diag_test
