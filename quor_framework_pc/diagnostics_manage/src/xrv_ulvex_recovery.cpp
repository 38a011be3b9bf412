// The recovery engine: counts abnormal events per error id and turns them into
// re-connections (level 1), SIM resets (level 2) and reboots (level 3). SIM
// resets and reboots form series whose later steps wait for the interval of
// their column; the reboot series goes on across restarts through NV.
//
// recovery_mutex guards the context. It is held while the tables are read,
// changed and written to NV, never across a request to the client or a reboot.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "diagnostics_logging.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "diagnostics_recovery.h"
#include "xrv_pal_log.h"
#include "xrv_pal_sysctl.h"

pthread_mutex_t recovery_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

namespace {

recovery_context g_recovery_ctx;  // zero at process start

// The engine's start-up has loaded the three tables. Before that the context
// holds zeros: a table stored from it would replace the record, version and
// all, and the next start would put the defaults back over it.
std::atomic<bool> g_tables_loaded{false};

struct default_row {
  uint32_t error_id;
  uint8_t l1, l2, l3;
};

// The error ids that recovery counts, with their two limits (and the third,
// which is only kept and shown).
const default_row kDefaultRows[] = {
    {2000, 1, 4, 3}, {2001, 1, 4, 3}, {2002, 1, 4, 3}, {2003, 1, 4, 3}, {2004, 1, 4, 3}, {2009, 0, 0, 3},
    {2013, 1, 4, 3}, {2100, 0, 0, 3}, {2102, 0, 4, 3}, {2200, 0, 0, 3}, {2201, 0, 4, 3}, {2202, 0, 0, 3},
    {2203, 0, 0, 3}, {2204, 0, 0, 3}, {2205, 0, 0, 3}, {2206, 0, 0, 3}, {2208, 0, 0, 3}, {2209, 0, 0, 3},
    {2300, 0, 0, 3}, {2400, 0, 0, 3}, {2500, 0, 0, 3}, {2600, 0, 0, 3}, {2701, 0, 0, 3}, {2702, 0, 0, 3},
    {2703, 0, 0, 3}, {2705, 0, 0, 3}, {2902, 0, 0, 3}, {3000, 0, 0, 3},
};

constexpr size_t kLevel1 = 1, kLevel2 = 2, kLevel3 = 3;

recovery_level_row& level_row(size_t n) { return g_recovery_ctx.OperationThreshold.rows[n]; }

uint32_t interval_ms(size_t level, uint32_t column) {
  return xrv_ulvex_diagnostics_minutes_to_ms(
      g_recovery_ctx.TimerInterval.minutes[level - 1][std::min<uint32_t>(column, RECOVERY_COLUMNS - 1)]);
}

uint8_t next_count(uint8_t count) { return count < UINT8_MAX ? static_cast<uint8_t>(count + 1) : count; }

// Both tables before a reboot; false when either could not be written.
bool save_tables() {
  const bool records = xrv_ulvex_recovery_record_table_to_nvm() == 0;
  const bool levels = xrv_ulvex_recovery_operation_threshold_to_nvm() == 0;
  return records && levels;
}

// Saves the log pool, then reboots the module. -1 when the reboot call failed.
int32_t save_log_and_reboot() {
  if (xrv_ulvex_logging_signal_save_event_process() != 0) XRV_LOGE(RECOVERY_TAG, "signal save fail");
  if (xrv_pal_rebootModule() != 0) {
    XRV_LOGE(RECOVERY_TAG, "reboot fail");
    return -1;
  }
  return 0;
}

// Marks row 3 for a recovery reboot (row 2's series ends with it).
void mark_reboot_locked() {
  recovery_level_row& r3 = level_row(kLevel3);
  level_row(kLevel2).CurrentLevelStatus = LEVEL_STATUS_IDLE;
  r3.CurrentLevelStatus = LEVEL_STATUS_DONE;
  r3.Level_Index = kLevel3;
  r3.Level_Count = next_count(r3.Level_Count);
  r3.Reboot_Flag = 1;
  r3.Abnormal_Flag = 1;
}

// Asks the client for an operation, with recovery_mutex released. Taken: the
// level's row, still waiting for it, becomes `taken`; refused: it stays
// waiting and the result is -1.
int32_t ask_client(uint8_t oper, size_t level, uint8_t taken) {
  const int32_t rc = xrv_ulvex_diagnostics_client_recovery_notify(oper);
  RecoveryLock lock;
  if (rc != 0) {
    XRV_LOGE(RECOVERY_TAG, "client refused operation %u: %d", (unsigned)oper, rc);
    return -1;
  }
  if (level_row(level).CurrentLevelStatus == LEVEL_STATUS_WAITING) level_row(level).CurrentLevelStatus = taken;
  return 0;
}

int32_t level1_reconnect() {
  {
    RecoveryLock lock;
    recovery_level_row& r1 = level_row(kLevel1);
    r1.Level_Index = kLevel1;
    r1.CurrentLevelStatus = LEVEL_STATUS_WAITING;
    r1.Level_Count = static_cast<uint8_t>(r1.Level_Count + 1);
  }
  return ask_client(RECOVERY_OPER_RECONNECT, kLevel1, LEVEL_STATUS_IDLE);
}

// The end of the wait before the next SIM reset: ask the client for it.
void sim_reset_due() {
  {
    RecoveryLock lock;
    level_row(kLevel2).CurrentLevelStatus = LEVEL_STATUS_DONE;
  }
  if (xrv_ulvex_diagnostics_client_recovery_notify(RECOVERY_OPER_SIM_RESET) != 0) {
    XRV_LOGE(RECOVERY_TAG, "sim reset fail");
  }
}

// The end of the reboot wait.
void reboot_wait_over() {
  bool reboot = false;
  {
    RecoveryLock lock;
    recovery_level_row& r3 = level_row(kLevel3);
    if (r3.Abnormal_Flag == 1) {
      // Level-3 faults went on during the wait.
      mark_reboot_locked();
      if (xrv_ulvex_recovery_record_table_to_nvm() != 0) XRV_LOGE(RECOVERY_TAG, "record table save fail");
      if (xrv_ulvex_recovery_operation_threshold_to_nvm() != 0) XRV_LOGE(RECOVERY_TAG, "level table save fail");
      reboot = true;
    } else if (r3.Reboot_Flag == 1) {
      r3.CurrentLevelStatus = LEVEL_STATUS_IDLE;
      XRV_LOGI(RECOVERY_TAG, "The timer timeout and was not connected to the cloud");
      xrv_ulvex_recovery_operation_threshold_to_nvm();
    } else {
      r3.Level_Index = 0;
      r3.Level_Count = 0;
      r3.CurrentLevelStatus = LEVEL_STATUS_IDLE;
      r3.Reboot_Flag = 0;
      r3.Abnormal_Flag = 0;
      xrv_ulvex_recovery_operation_threshold_to_nvm();
    }
  }
  if (reboot) save_log_and_reboot();
}

int32_t level3_reboot() {
  bool wait_over_now = false;
  {
    RecoveryLock lock;
    recovery_level_row& r3 = level_row(kLevel3);
    switch (r3.CurrentLevelStatus) {
      case LEVEL_STATUS_IDLE:
        mark_reboot_locked();
        if (!save_tables()) {
          XRV_LOGE(RECOVERY_TAG, "recovery tables not saved, no reboot");
          return -1;
        }
        break;
      case LEVEL_STATUS_WAITING:
        r3.Abnormal_Flag = 1;
        return xrv_ulvex_recovery_operation_threshold_to_nvm() == 0 ? 0 : -1;
      default: {  // DONE: a recovery reboot was started and the module still runs
        r3.Level_Index = kLevel3;
        r3.CurrentLevelStatus = LEVEL_STATUS_WAITING;
        const uint32_t wait = interval_ms(kLevel3, r3.Level_Count);
        if (wait == 0) {
          wait_over_now = true;  // a wait of 0 minutes ends at once
          break;
        }
        if (xrv_ulvex_recovery_start_reboot_timer(wait) != 0) {
          XRV_LOGE(RECOVERY_TAG, "timer start fail,Level :%d", 3);
          return -1;
        }
        return 0;
      }
    }
  }
  if (wait_over_now) {
    reboot_wait_over();
    return 0;
  }
  return save_log_and_reboot();
}

int32_t level2_sim_reset() {
  bool escalate = false;
  {
    RecoveryLock lock;
    recovery_level_row& r2 = level_row(kLevel2);
    const uint8_t n = r2.Level_Count;
    if (n >= RECOVERY_SIM_RESETS_MAX) {
      // Four SIM resets did not help: the event gets the level-3 treatment.
      r2.CurrentLevelStatus = LEVEL_STATUS_IDLE;
      escalate = true;
    }
  }
  if (escalate) return level3_reboot();
  {
    RecoveryLock lock;
    recovery_level_row& r2 = level_row(kLevel2);
    const uint8_t n = r2.Level_Count;
    if (r2.CurrentLevelStatus == LEVEL_STATUS_WAITING) return 0;  // a SIM reset or its wait is pending
    const bool first = r2.CurrentLevelStatus == LEVEL_STATUS_IDLE;
    r2.Level_Count = static_cast<uint8_t>(n + 1);
    r2.CurrentLevelStatus = LEVEL_STATUS_WAITING;
    r2.Level_Index = kLevel2;
    const uint32_t wait = first ? 0 : interval_ms(kLevel2, n);
    if (wait != 0) {
      if (xrv_ulvex_recovery_start_reset_sim_timer(wait) != 0) {
        XRV_LOGE(RECOVERY_TAG, "timer start fail,Level :%d", 2);
        return -1;
      }
      return 0;
    }
  }
  // The first SIM reset of a series, or one after a wait of 0 minutes: now.
  return ask_client(RECOVERY_OPER_SIM_RESET, kLevel2, LEVEL_STATUS_DONE);
}

int32_t start_timer(xrv_pal_timer_t* timer, uint32_t ms) {
  const int rc = xrv_pal_timer_start(timer, ms, 0);
  if (rc != 0) {
    XRV_LOGE(RECOVERY_TAG, "timer start fail! ret=%lu", static_cast<unsigned long>(static_cast<unsigned>(rc)));
    return -1;
  }
  return 0;
}

int32_t stop_timer(xrv_pal_timer_t* timer) {
  if (!timer || !xrv_pal_timer_isRunning(timer)) return 0;
  if (xrv_pal_timer_stop(timer) != 0) {
    XRV_LOGE(RECOVERY_TAG, "[REC]timer stop fail!");
    return -1;
  }
  return 0;
}

xrv_pal_timer_t* sim_timer() {
  RecoveryLock lock;
  return g_recovery_ctx.sim_timer;
}

xrv_pal_timer_t* reboot_timer() {
  RecoveryLock lock;
  return g_recovery_ctx.reboot_timer;
}

}  // namespace

extern "C" recovery_context* xrv_ulvex_recovery_get_ctx(void) { return &g_recovery_ctx; }

extern "C" uint8_t xrv_ulvex_recovery_level_of(uint32_t count, uint8_t l1, uint8_t l2) {
  if (count <= l1) return 1;
  if (count <= static_cast<uint32_t>(l1) + l2) return 2;
  return 3;
}

extern "C" void xrv_ulvex_recovery_default_tables(recovery_timer_interval* interval, recovery_record_table* records,
                                                  recovery_level_table* levels) {
  if (interval) {
    std::memset(interval, 0, sizeof *interval);
    std::memcpy(interval->version, RECOVERY_VERSION, sizeof RECOVERY_VERSION);
    std::memcpy(interval->minutes, recovery_normal_preset, sizeof interval->minutes);
  }
  if (levels) {
    std::memset(levels, 0, sizeof *levels);
    std::memcpy(levels->version, RECOVERY_VERSION, sizeof RECOVERY_VERSION);
  }
  if (records) {
    std::memset(records, 0, sizeof *records);
    std::memcpy(records->version, RECOVERY_VERSION, sizeof RECOVERY_VERSION);
    size_t i = 0;
    for (const default_row& d : kDefaultRows) {
      recovery_record_row& row = records->rows[i++];
      row.ErrorId = d.error_id;
      row.Level1_Max_Count = d.l1;
      row.Level2_Max_Count = d.l2;
      row.Level3_Max_Count = d.l3;
    }
  }
}

extern "C" void xrv_ulvex_recovery_set_default_config(void) {
  RecoveryLock lock;
  recovery_context& c = g_recovery_ctx;
  xrv_ulvex_recovery_default_tables(&c.TimerInterval, &c.RecoveryAbnoramlRecodeTable, &c.OperationThreshold);
}

extern "C" void xrv_ulvex_recovery_timer_init(void) {
  RecoveryLock lock;
  std::strncpy(g_recovery_ctx.sim_timer_name, "sim_timer", sizeof g_recovery_ctx.sim_timer_name - 1);
  std::strncpy(g_recovery_ctx.reboot_timer_name, "reboot_timer", sizeof g_recovery_ctx.reboot_timer_name - 1);
  if (!g_recovery_ctx.sim_timer &&
      xrv_pal_timer_create(xrv_ulvex_recovery_reset_sim_timeout_callback, nullptr, g_recovery_ctx.sim_timer_name,
                           &g_recovery_ctx.sim_timer) != 0) {
    XRV_LOGE(RECOVERY_TAG, "recovery timer init fail");
  }
  if (!g_recovery_ctx.reboot_timer &&
      xrv_pal_timer_create(xrv_ulvex_recovery_reboot_timeout_callback, nullptr, g_recovery_ctx.reboot_timer_name,
                           &g_recovery_ctx.reboot_timer) != 0) {
    XRV_LOGE(RECOVERY_TAG, "recovery timer init fail");
  }
}

extern "C" int32_t xrv_ulvex_recovery_start_reset_sim_timer(uint32_t ms) { return start_timer(sim_timer(), ms); }

extern "C" int32_t xrv_ulvex_recovery_start_reboot_timer(uint32_t ms) { return start_timer(reboot_timer(), ms); }

extern "C" int32_t xrv_ulvex_recovery_stop_reset_sim_timer(void) { return stop_timer(sim_timer()); }

extern "C" int32_t xrv_ulvex_recovery_stop_reboot_timer(void) { return stop_timer(reboot_timer()); }

extern "C" void xrv_ulvex_recovery_reset_sim_timeout_callback(void*) { sim_reset_due(); }

extern "C" void xrv_ulvex_recovery_reboot_timeout_callback(void*) { reboot_wait_over(); }

extern "C" int32_t xrv_ulvex_recovery_check_reboot_timer(void) {
  uint32_t wait = 0;
  {
    RecoveryLock lock;
    recovery_level_row& r3 = level_row(kLevel3);
    if (r3.CurrentLevelStatus == LEVEL_STATUS_IDLE) {
      XRV_LOGI(RECOVERY_TAG, "reboot timer does not need to be started");
      return 0;
    }
    // The module came back from a recovery reboot: wait, then judge.
    r3.Level_Index = kLevel3;
    r3.CurrentLevelStatus = LEVEL_STATUS_WAITING;
    r3.Reboot_Flag = 1;
    r3.Abnormal_Flag = 0;
    wait = interval_ms(kLevel3, r3.Level_Count);
  }
  if (wait == 0) {
    reboot_wait_over();
    return 0;
  }
  if (xrv_ulvex_recovery_start_reboot_timer(wait) != 0) {
    XRV_LOGE(RECOVERY_TAG, "reboot timer start fail");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_recovery_tables_loaded(void) { return g_tables_loaded.load() ? 1 : 0; }

extern "C" int32_t xrv_ulvex_recovery_config_init(void) {
  g_tables_loaded.store(false);
  xrv_ulvex_recovery_timer_init();
  xrv_ulvex_recovery_set_default_config();
  struct load_step {
    int32_t (*run)(void);
    const char* failure;
  };
  static const load_step kLoads[] = {
      {xrv_ulvex_recovery_timer_interval_init, "timer interval init fail"},
      {xrv_ulvex_recovery_record_table_init, "record_table_init fail"},
      {xrv_ulvex_recovery_operation_threshold_init, "operation_threshold_init fail"},
  };
  for (const load_step& s : kLoads) {
    if (s.run() != 0) {
      XRV_LOGE(RECOVERY_TAG, "%s", s.failure);
      return -1;
    }
  }
  g_tables_loaded.store(true);
  xrv_ulvex_recovery_check_reboot_timer();
  return 0;
}

extern "C" int32_t xrv_ulvex_recovery_level_cal_process(uint8_t level) {
  switch (level) {
    case kLevel1:
      return level1_reconnect();
    case kLevel2:
      return level2_sim_reset();
    case kLevel3:
      return level3_reboot();
    default:
      return 0;
  }
}

extern "C" int32_t xrv_ulvex_recovery_abnormal_recovery_event_process(uint32_t error_id) {
  uint32_t count = 0;
  uint8_t level = 0, s1 = 0, s2 = 0, s3 = 0;
  {
    RecoveryLock lock;
    recovery_record_row* row = nullptr;
    for (recovery_record_row& r : g_recovery_ctx.RecoveryAbnoramlRecodeTable.rows) {
      if (r.ErrorId == error_id) {
        row = &r;
        break;
      }
    }
    if (!row || error_id == 0) {
      XRV_LOGE(RECOVERY_TAG, "Not find errorid from abnormal table");
      return -1;
    }
    // The count stays at its top instead of wrapping back to level 1.
    if (row->Count < RECOVERY_COUNT_MAX) row->Count++;
    count = row->Count;
    level = xrv_ulvex_recovery_level_of(count, row->Level1_Max_Count, row->Level2_Max_Count);
    row->CurrentOperationLevel = level;
    s1 = level_row(kLevel1).CurrentLevelStatus;
    s2 = level_row(kLevel2).CurrentLevelStatus;
    s3 = level_row(kLevel3).CurrentLevelStatus;
  }
  if (xrv_ulvex_recovery_log_to_logmgr(error_id, count, level, s1, s2, s3) != 0) {
    XRV_LOGE(RECOVERY_TAG, "send recovery log fail");
  }
  if (xrv_ulvex_recovery_level_cal_process(level) != 0) {
    XRV_LOGE(RECOVERY_TAG, "recovery level cal fail, CurrentOperationLevel:%d", level);
    return -1;
  }
  return 0;
}

extern "C" void xrv_ulvex_recovery_connect_success_event_process(void) {
  if (xrv_ulvex_recovery_stop_reset_sim_timer() != 0) XRV_LOGE(RECOVERY_TAG, "stop time fail");
  RecoveryLock lock;
  for (recovery_record_row& r : g_recovery_ctx.RecoveryAbnoramlRecodeTable.rows) {
    r.Count = 0;
    r.CurrentOperationLevel = 0;
  }
  for (size_t n : {size_t{0}, kLevel1, kLevel2, size_t{4}}) std::memset(&level_row(n), 0, sizeof(recovery_level_row));
  recovery_level_row& r3 = level_row(kLevel3);
  r3.Reboot_Flag = 0;
  r3.Abnormal_Flag = 0;
  // A reboot wait that runs keeps its series.
  if (r3.CurrentLevelStatus == LEVEL_STATUS_IDLE) {
    r3.Level_Index = 0;
    r3.Level_Count = 0;
  }
  if (!save_tables()) XRV_LOGE(RECOVERY_TAG, "recovery tables not saved");
}

extern "C" void xrv_ulvex_recovery_clear_config(void) {
  if (xrv_ulvex_recovery_stop_reset_sim_timer() != 0) XRV_LOGE(RECOVERY_TAG, "stop time fail");
  if (xrv_ulvex_recovery_stop_reboot_timer() != 0) XRV_LOGE(RECOVERY_TAG, "stop time fail");
  RecoveryLock lock;
  for (recovery_record_row& r : g_recovery_ctx.RecoveryAbnoramlRecodeTable.rows) {
    r.Count = 0;
    r.CurrentOperationLevel = 0;
  }
  std::memset(g_recovery_ctx.OperationThreshold.rows, 0, sizeof g_recovery_ctx.OperationThreshold.rows);
  if (!save_tables()) XRV_LOGE(RECOVERY_TAG, "recovery tables not saved");
}

extern "C" int32_t xrv_uvlex_recovery_abnormal_event_recovery(uint32_t error_id) {
  if (xrv_uvlex_send_req_to_logging(LOGGING_MSG_ABNORMAL_EVENT, error_id) != 0) {
    XRV_LOGE(RECOVERY_TAG, "recovery send failed");
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_recovery_dqn_connect_succ_nofity(void) {
  return xrv_uvlex_send_req_to_logging(LOGGING_MSG_CONNECT_SUCCESS, 0) == 0 ? 0 : -1;
}
