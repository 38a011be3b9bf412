// The recovery engine: its three tables (NV items 162, 163 and 164), its
// context and the operations the logging thread, the timers and the host's
// AT+QXRVLRECO run on them.
#ifndef DIAGNOSTICS_RECOVERY_H
#define DIAGNOSTICS_RECOVERY_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_queue_post.h"

#ifdef __cplusplus
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_record_door.h"
#endif

#define RECOVERY_TAG "RECOVERY_MGR"
#define RECOVERY_VERSION "1.0"
#define RECOVERY_VERSION_SIZE 6
#define RECOVERY_LEVELS 3
#define RECOVERY_COLUMNS 9
#define RECOVERY_RECORD_ROWS 40
#define RECOVERY_LEVEL_ROWS 5
#define RECOVERY_WAIT_MAX_MINUTES 71582u
#define RECOVERY_COUNT_MAX 65535u
#define RECOVERY_SIM_RESETS_MAX 4u

enum {
  LEVEL_STATUS_IDLE = 0,
  LEVEL_STATUS_WAITING = 1,
  LEVEL_STATUS_DONE = 2,
};

#ifdef __cplusplus
extern "C" {
#endif

// NV item 162: the waits in minutes, row r for level r + 1, column c before
// operation c + 1 of a series (column 8 for the ninth and later).
typedef struct {
  char version[RECOVERY_VERSION_SIZE];
  uint8_t reserved[2];
  uint32_t minutes[RECOVERY_LEVELS][RECOVERY_COLUMNS];
} recovery_timer_interval;

typedef struct {
  uint32_t ErrorId;  // 0: a free row
  uint8_t Level1_Max_Count;
  uint8_t Level2_Max_Count;
  uint8_t Level3_Max_Count;
  uint8_t reserved0;
  uint16_t Count;
  uint8_t CurrentOperationLevel;
  uint8_t reserved1;
} recovery_record_row;

// NV item 163: the events counted per error id.
typedef struct {
  char version[RECOVERY_VERSION_SIZE];
  uint8_t reserved[2];
  recovery_record_row rows[RECOVERY_RECORD_ROWS];
} recovery_record_table;

typedef struct {
  uint8_t Level_Index;
  uint8_t Level_Count;
  uint8_t CurrentLevelStatus;
  uint8_t reserved;
  uint32_t Reboot_Flag;
  uint32_t Abnormal_Flag;
} recovery_level_row;

// NV item 164: row n for level n (rows 0 and 4 always zero).
typedef struct {
  char version[RECOVERY_VERSION_SIZE];
  uint8_t reserved[2];
  recovery_level_row rows[RECOVERY_LEVEL_ROWS];
} recovery_level_table;

typedef struct {
  xrv_pal_timer_t* sim_timer;
  char sim_timer_name[20];
  xrv_pal_timer_t* reboot_timer;
  char reboot_timer_name[20];
  recovery_timer_interval TimerInterval;
  recovery_level_table OperationThreshold;
  recovery_record_table RecoveryAbnoramlRecodeTable;
} recovery_context;

// The one mutex of the context; taken before logging_mutex when both are held.
extern pthread_mutex_t recovery_mutex;
recovery_context* xrv_ulvex_recovery_get_ctx(void);

// ---- Engine (xrv_ulvex_recovery.cpp) ----
int32_t xrv_ulvex_recovery_config_init(void);
// 1 once the engine's start-up has loaded the three tables, else 0.
int32_t xrv_ulvex_recovery_tables_loaded(void);
void xrv_ulvex_recovery_set_default_config(void);
// The default image of each of the three tables given (null: not wanted).
void xrv_ulvex_recovery_default_tables(recovery_timer_interval* interval, recovery_record_table* records,
                                       recovery_level_table* levels);
void xrv_ulvex_recovery_timer_init(void);
int32_t xrv_ulvex_recovery_check_reboot_timer(void);
int32_t xrv_ulvex_recovery_abnormal_recovery_event_process(uint32_t error_id);
int32_t xrv_ulvex_recovery_level_cal_process(uint8_t level);
void xrv_ulvex_recovery_connect_success_event_process(void);
void xrv_ulvex_recovery_clear_config(void);
int32_t xrv_ulvex_recovery_start_reset_sim_timer(uint32_t ms);
int32_t xrv_ulvex_recovery_start_reboot_timer(uint32_t ms);
int32_t xrv_ulvex_recovery_stop_reset_sim_timer(void);
int32_t xrv_ulvex_recovery_stop_reboot_timer(void);
void xrv_ulvex_recovery_reset_sim_timeout_callback(void* arg);
void xrv_ulvex_recovery_reboot_timeout_callback(void* arg);
// The level an event count gives with the row's two limits.
uint8_t xrv_ulvex_recovery_level_of(uint32_t count, uint8_t l1, uint8_t l2);

// ---- Tables in NV and the host command (xrv_ulvex_recovery_nv.cpp) ----
extern const uint32_t recovery_short_preset[RECOVERY_LEVELS][RECOVERY_COLUMNS];
extern const uint32_t recovery_normal_preset[RECOVERY_LEVELS][RECOVERY_COLUMNS];
int32_t xrv_ulvex_recovery_timer_interval_init(void);
int32_t xrv_ulvex_recovery_record_table_init(void);
int32_t xrv_ulvex_recovery_operation_threshold_init(void);
int32_t xrv_ulvex_recovery_timer_interval_to_nvm(void);
int32_t xrv_ulvex_recovery_record_table_to_nvm(void);
int32_t xrv_ulvex_recovery_operation_threshold_to_nvm(void);
// The text of AT+QXRVLRECO? into out; returns its length (cut to out_size - 1).
size_t xrv_ulvex_recovery_format_tables(char* out, size_t out_size);

// ---- The host's AT+QXRVLRECO (xrv_ulvex_recovery_at.cpp) ----
// The operations behind xrv_ulvex_recovery_at_operation. handle is the request
// the answer goes back with; each answers it exactly once.
// AT+QXRVLRECO=0,p1,p2: injects an abnormal event.
int32_t xrv_ulvex_recovery_at_abnormal(const at_req_cmd* handle, const at_req_cmd_reco* request);
// AT+QXRVLRECO=1,p1,p2[,p3]: interval presets, one interval (at most 71582 minutes), clear.
int32_t xrv_ulvex_recovery_at_set_config(const at_req_cmd* handle, const at_req_cmd_reco* request);
// AT+QXRVLRECO?: "recovery_info: " and the three tables.
int32_t xrv_ulvex_recovery_at_read_config(const at_req_cmd* handle);

#ifdef __cplusplus
}

static_assert(sizeof(recovery_timer_interval) == 116, "NV item 162 is 116 bytes");
static_assert(offsetof(recovery_timer_interval, minutes) == 8, "NV item 162 body offset");
static_assert(sizeof(recovery_record_row) == 12, "record row is 12 bytes");
static_assert(offsetof(recovery_record_row, Count) == 8, "Count offset");
static_assert(offsetof(recovery_record_row, CurrentOperationLevel) == 10, "CurrentOperationLevel offset");
static_assert(sizeof(recovery_record_table) == 488, "NV item 163 is 488 bytes");
static_assert(offsetof(recovery_record_table, rows) == 8, "NV item 163 body offset");
static_assert(sizeof(recovery_level_row) == 12, "level row is 12 bytes");
static_assert(offsetof(recovery_level_row, Reboot_Flag) == 4, "Reboot_Flag offset");
static_assert(offsetof(recovery_level_row, Abnormal_Flag) == 8, "Abnormal_Flag offset");
static_assert(sizeof(recovery_level_table) == 68, "NV item 164 is 68 bytes");
static_assert(offsetof(recovery_level_table, rows) == 8, "NV item 164 body offset");

// The values the host's AT+QXRVLRECO=1,<row>,<column>,<minutes> writes into the
// interval table (NV 162), each with its rule: a row for each level, a column for
// each place of a series (the ninth and later share column 8), and a wait the
// engine's timer can take in 32-bit milliseconds.
namespace recovery_fields {
inline constexpr xrv_field::Rule kRow = xrv_field::number("interval row", 0, RECOVERY_LEVELS - 1);
inline constexpr xrv_field::Rule kColumn = xrv_field::number("interval column", 0, RECOVERY_COLUMNS - 1);
inline constexpr xrv_field::Rule kMinutes = xrv_field::number("interval", 0, RECOVERY_WAIT_MAX_MINUTES, " min");
// The place of one interval in the record.
inline xrv_field::Field interval(uint32_t row, uint32_t column) {
  return {kMinutes,
          static_cast<uint32_t>(offsetof(recovery_timer_interval, minutes) +
                                sizeof(uint32_t) * (row * RECOVERY_COLUMNS + column)),
          sizeof(uint32_t)};
}
}  // namespace recovery_fields

// NV 162's one door for the host's writes: under recovery_mutex, only once the
// engine's start has loaded the tables, into a table of version "1.0"; the
// engine's table takes what was stored.
const xrv_record::Door<recovery_timer_interval>& recovery_interval_door();
// The descriptors of the three tables' records (NV 162, 163, 164).
const xrv_record::Descriptor* const* recovery_records(size_t* count);

// Holds recovery_mutex for a scope.
class RecoveryLock {
 public:
  // Counted: no post waits for room while it is held.
  RecoveryLock() {
    pthread_mutex_lock(&recovery_mutex);
    xrv_ulvex_queue_lock_taken();
  }
  ~RecoveryLock() {
    xrv_ulvex_queue_lock_released();
    pthread_mutex_unlock(&recovery_mutex);
  }
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;
};
#endif

#endif
