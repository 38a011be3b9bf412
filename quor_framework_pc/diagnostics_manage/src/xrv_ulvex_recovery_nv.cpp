// The recovery tables in NV: NV items 162 (intervals), 163 (records) and 164
// (levels), each the in-memory table behind the version "1.0"; and the text of
// the tables that the host reads with AT+QXRVLRECO?.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics_recovery.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"

// Carries the three recovery tables between the engine's context and NV, and prints them for the
// host. Each table has a descriptor with its field rules, its version and its defaults, used by
// both load and store. A load expects the defaults to be in the context already: a usable record
// replaces them, otherwise they are written out as the new record. Interval changes from the host
// go through a door that borrows the engine's mutex and its loaded flag. Stores and the printed
// text take the same mutex, so neither sees a table half changed.
const uint32_t recovery_short_preset[RECOVERY_LEVELS][RECOVERY_COLUMNS] = {
    {0, 0, 1, 2, 4, 0, 6, 8, 10},
    {0, 1, 2, 4, 0, 6, 8, 10, 10},
    {0, 6, 8, 10, 10, 10, 10, 10, 10},
};

// A row is a level and a column is that level's count, from 0; a count past the last column uses
// the last one. After the first recovery reboot Level_Count is 1, so the wait is the third row's
// column 1: 480 minutes here, 6 in the short preset. With a 0 the engine acts at once and starts
// no timer.
const uint32_t recovery_normal_preset[RECOVERY_LEVELS][RECOVERY_COLUMNS] = {
    {0, 0, 60, 120, 240, 0, 480, 960, 1440},
    {0, 60, 120, 240, 0, 480, 960, 1440, 1440},
    {0, 480, 960, 1440, 1440, 1440, 1440, 1440, 1440},
};

namespace {

// The three tables' rows: the waits of the interval table (0 to 71582 minutes,
// what the engine's timer takes); an event row per error id (0: a free row) with
// its limits, its count and its level (0 none, 1 to 3); a level row per level
// with its status (idle, waiting, done) and its two flags.
constexpr xrv_field::Field kIntervalFields[] = {
    {recovery_fields::kMinutes, 0, sizeof(uint32_t)},
};
// The bound on Count is the one at which the engine stops counting, so a count it saved passes at
// the next load. CurrentOperationLevel must admit 0, which a successful connection writes into
// each row.
constexpr xrv_field::Field kRecordRowFields[] = {
    {xrv_field::number("ErrorId", 0, UINT32_MAX), XRV_FIELD_AT(recovery_record_row, ErrorId)},
    {xrv_field::number("Level1_Max_Count", 0, UINT8_MAX), XRV_FIELD_AT(recovery_record_row, Level1_Max_Count)},
    {xrv_field::number("Level2_Max_Count", 0, UINT8_MAX), XRV_FIELD_AT(recovery_record_row, Level2_Max_Count)},
    {xrv_field::number("Level3_Max_Count", 0, UINT8_MAX), XRV_FIELD_AT(recovery_record_row, Level3_Max_Count)},
    {xrv_field::number("Count", 0, RECOVERY_COUNT_MAX), XRV_FIELD_AT(recovery_record_row, Count)},
    {xrv_field::number("CurrentOperationLevel", 0, RECOVERY_LEVELS),
     XRV_FIELD_AT(recovery_record_row, CurrentOperationLevel)},
};
// The status bound matters: the engine takes a level-3 status other than idle or waiting as done,
// and at start-up one other than idle begins a reboot wait. Level_Count may reach 255, where the
// reboot count stops.
constexpr xrv_field::Field kLevelRowFields[] = {
    {xrv_field::number("Level_Index", 0, RECOVERY_LEVEL_ROWS - 1), XRV_FIELD_AT(recovery_level_row, Level_Index)},
    {xrv_field::number("Level_Count", 0, UINT8_MAX), XRV_FIELD_AT(recovery_level_row, Level_Count)},
    {xrv_field::number("CurrentLevelStatus", LEVEL_STATUS_IDLE, LEVEL_STATUS_DONE),
     XRV_FIELD_AT(recovery_level_row, CurrentLevelStatus)},
    {xrv_field::number("Reboot_Flag", 0, 1), XRV_FIELD_AT(recovery_level_row, Reboot_Flag)},
    {xrv_field::number("Abnormal_Flag", 0, 1), XRV_FIELD_AT(recovery_level_row, Abnormal_Flag)},
};
// A rule that does not fit its field stops the build. A new rule array has to be added here to be
// covered.
static_assert(xrv_field::all_fit(kIntervalFields) && xrv_field::all_fit(kRecordRowFields) &&
                  xrv_field::all_fit(kLevelRowFields),
              "the rules fit their fields");

// The two-dimensional table is walked as one flat run of waits, which works because C++ arrays are
// contiguous. With nine columns, element 10 is the second row's column 1.
const xrv_record::Group kIntervalGroups[] = {
    {kIntervalFields, 1, static_cast<uint32_t>(offsetof(recovery_timer_interval, minutes)),
     RECOVERY_LEVELS* RECOVERY_COLUMNS, sizeof(uint32_t), "interval", xrv_record::kNoKey, 1, 0, nullptr, 0, 0},
};
const xrv_record::Group kRecordGroups[] = {
    {kRecordRowFields, sizeof kRecordRowFields / sizeof kRecordRowFields[0],
     static_cast<uint32_t>(offsetof(recovery_record_table, rows)), RECOVERY_RECORD_ROWS, sizeof(recovery_record_row),
     "row", 0, 1, 0, nullptr, 0, 0},
};
// Level n is the row at index n, so a row is known by its place and needs no key. Moving rows
// would give one level another's state.
const xrv_record::Group kLevelGroups[] = {
    {kLevelRowFields, sizeof kLevelRowFields / sizeof kLevelRowFields[0],
     static_cast<uint32_t>(offsetof(recovery_level_table, rows)), RECOVERY_LEVEL_ROWS, sizeof(recovery_level_row),
     "level", xrv_record::kNoKey, 1, 0, nullptr, 0, 0},
};

// The engine's own defaults: what a mended value of a table takes at load.
void default_interval(void* out) {
  xrv_ulvex_recovery_default_tables(static_cast<recovery_timer_interval*>(out), nullptr, nullptr);
}
// The rows of kDefaultRows come first with zero counts, and rows after them stay zero. Error 2102,
// for instance, gets the limits 0, 4 and 3.
void default_records(void* out) {
  xrv_ulvex_recovery_default_tables(nullptr, static_cast<recovery_record_table*>(out), nullptr);
}
void default_levels(void* out) {
  xrv_ulvex_recovery_default_tables(nullptr, nullptr, static_cast<recovery_level_table*>(out));
}

// The record length is the struct's sizeof, so a layout change that alters it makes the next start
// replace the stored intervals with the defaults.
const xrv_record::Descriptor kIntervalRecord = {RECOVERY_TAG,
                                                "recovery interval",
                                                XRV_PAL_NVM_ID_RECOVERY_INTERVAL,
                                                sizeof(recovery_timer_interval),
                                                false,
                                                RECOVERY_VERSION,
                                                RECOVERY_VERSION_SIZE,
                                                nullptr,
                                                kIntervalGroups,
                                                1,
                                                nullptr,
                                                0,
                                                nullptr,
                                                default_interval};
// Swapping two members of equal width keeps the length, so only a new version keeps old bytes from
// being read in the new order. The version is shared: changing it also resets the intervals and
// the level states.
const xrv_record::Descriptor kRecordRecord = {RECOVERY_TAG,
                                              "recovery table",
                                              XRV_PAL_NVM_ID_RECOVERY_TABLE,
                                              sizeof(recovery_record_table),
                                              false,
                                              RECOVERY_VERSION,
                                              RECOVERY_VERSION_SIZE,
                                              nullptr,
                                              kRecordGroups,
                                              1,
                                              nullptr,
                                              0,
                                              nullptr,
                                              default_records};
// This record carries a reboot series over a restart: the done status and the count saved before
// the reboot are what start-up uses to choose the next wait.
const xrv_record::Descriptor kLevelRecord = {RECOVERY_TAG,
                                             "recovery level",
                                             XRV_PAL_NVM_ID_RECOVERY_LEVEL,
                                             sizeof(recovery_level_table),
                                             false,
                                             RECOVERY_VERSION,
                                             RECOVERY_VERSION_SIZE,
                                             nullptr,
                                             kLevelGroups,
                                             1,
                                             nullptr,
                                             0,
                                             nullptr,
                                             default_levels};

// Any id without a case gets the level rules, so a further table needs its own case here.
const xrv_record::Descriptor& record_of(uint32_t id) {
  switch (id) {
    case XRV_PAL_NVM_ID_RECOVERY_INTERVAL:
      return kIntervalRecord;
    case XRV_PAL_NVM_ID_RECOVERY_TABLE:
      return kRecordRecord;
    default:
      return kLevelRecord;
  }
}

// Writes a table (with its version) as its whole record.
int32_t write_record(uint32_t id, const void* table, uint32_t size) {
  // Takes no lock itself; load_record and store call it with recovery_mutex held. The version
  // written is the one inside the table, so the defaults or a loaded record must have filled it
  // first.
  if (xrv_record::store(record_of(id), table, size) != 0) {
    XRV_LOGE(RECOVERY_TAG, "write failed");
    return -1;
  }
  return 0;
}

// Loads a record into the table, which holds its defaults: a record that is
// missing, unreadable, of another size or of another version is replaced by
// them.
int32_t load_record(uint32_t id, void* table, uint32_t size) {
  // Reading into a scratch buffer leaves the defaults in the table untouched when the load fails,
  // and lets the NV read run without the mutex.
  std::vector<uint8_t> buf(size, 0);
  // A table of the version is kept; a value its row refuses (a count above
  // its largest, a level outside 0-3) takes its default and the record is
  // written back by the load step.
  const xrv_record::Loaded l = xrv_record::load(record_of(id), buf.data(), size);
  if (l != xrv_record::Loaded::kUnreadable) {
    const char* stored = reinterpret_cast<const char*>(buf.data());
    // The stored version may lack a terminator, so its length is bounded by the field.
    const std::string version(stored, strnlen(stored, RECOVERY_VERSION_SIZE));
    XRV_LOGI(RECOVERY_TAG, "nv %u version: %s, expected: %s", (unsigned)id, version.c_str(), RECOVERY_VERSION);
  }
  const bool usable = l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended;
  RecoveryLock lock;
  if (!usable) {
    // The table already holds the defaults, so a successful write leaves nothing to copy. A failed
    // one ends the engine's start-up and the tables never count as loaded.
    if (write_record(id, table, size) != 0) {
      XRV_LOGE(RECOVERY_TAG, "interval init failed");
      return -1;
    }
    return 0;
  }
  std::memcpy(table, buf.data(), size);
  XRV_LOGI(RECOVERY_TAG, "read success");
  return 0;
}

template <typename T>
int32_t load(uint32_t id, T* table) {
  return load_record(id, table, sizeof *table);
}

// The engine also calls this with recovery_mutex already held, as before a reboot, which works
// only because the mutex is recursive. Holding it over the write keeps the record from mixing old
// and new values.
template <typename T>
int32_t store(uint32_t id, const T* table) {
  RecoveryLock lock;
  return write_record(id, table, sizeof *table);
}

// Appends within the buffer; the text is cut, never overrun.
class TextBuilder {
 public:
  // With a size of 0 nothing is written, not even the terminator.
  TextBuilder(char* out, size_t size) : out_(out), size_(size) {
    if (size_) out_[0] = '\0';
  }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Stops once only the terminator's place is left; this also covers a size of 0.
    if (len_ + 1 >= size_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(out_ + len_, size_ - len_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so a cut piece must be clamped.
    // With size 16, 10 characters used and a piece of 9, the sum 19 becomes 15, and later calls
    // add nothing. A negative result leaves the length as it was.
    if (n > 0) len_ = std::min(len_ + static_cast<size_t>(n), size_ - 1);
  }
  size_t size() const { return len_; }

 private:
  char* out_;
  size_t size_;
  size_t len_ = 0;
};

}  // namespace

namespace {

// The door needs taking and releasing as two separate functions, so a scoped RecoveryLock does not
// fit. xrv_ulvex_queue_lock_taken runs after the mutex is taken and its counterpart before it is
// released, so both run with it held.
void interval_lock() {
  pthread_mutex_lock(&recovery_mutex);
  xrv_ulvex_queue_lock_taken();
}
void interval_unlock() {
  xrv_ulvex_queue_lock_released();
  pthread_mutex_unlock(&recovery_mutex);
}
// Turns true only after all three loads succeed, so a failed level table also blocks interval
// changes.
int32_t interval_loaded() { return xrv_ulvex_recovery_tables_loaded(); }
// The engine's table is the record as it stands: it is written whole from it.
int32_t read_interval(recovery_timer_interval* out) {
  *out = xrv_ulvex_recovery_get_ctx()->TimerInterval;
  return 0;
}
// Takes no lock, like read_interval, and relies on the door's lock functions. The engine uses the
// new waits when it next computes one; a timer already running keeps its old duration.
void take_interval(const recovery_timer_interval& table) { xrv_ulvex_recovery_get_ctx()->TimerInterval = table; }

}  // namespace

const xrv_record::Door<recovery_timer_interval>& recovery_interval_door() {
  static const xrv_record::Door<recovery_timer_interval> kDoor = {
      &kIntervalRecord, "recovery", interval_loaded, read_interval, take_interval, interval_lock, interval_unlock};
  return kDoor;
}

// The array and its descriptors are static, so the caller frees nothing. The count is written
// unconditionally and must not be null.
const xrv_record::Descriptor* const* recovery_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kIntervalRecord, &kRecordRecord, &kLevelRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

extern "C" int32_t xrv_ulvex_recovery_timer_interval_init(void) {
  return load(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, &xrv_ulvex_recovery_get_ctx()->TimerInterval);
}

// The stored limits win over kDefaultRows, so an edited default does not reach a device whose
// record is still usable.
extern "C" int32_t xrv_ulvex_recovery_record_table_init(void) {
  return load(XRV_PAL_NVM_ID_RECOVERY_TABLE, &xrv_ulvex_recovery_get_ctx()->RecoveryAbnoramlRecodeTable);
}

// Has to run before the reboot timer check, which decides from the loaded level-3 status whether a
// wait is due.
extern "C" int32_t xrv_ulvex_recovery_operation_threshold_init(void) {
  return load(XRV_PAL_NVM_ID_RECOVERY_LEVEL, &xrv_ulvex_recovery_get_ctx()->OperationThreshold);
}

extern "C" int32_t xrv_ulvex_recovery_timer_interval_to_nvm(void) {
  return store(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, &xrv_ulvex_recovery_get_ctx()->TimerInterval);
}

// Counting an event does not call this by itself. The counts reach NV before a recovery reboot,
// after a successful connection or on a clear, so a power loss in between drops the newer ones.
extern "C" int32_t xrv_ulvex_recovery_record_table_to_nvm(void) {
  return store(XRV_PAL_NVM_ID_RECOVERY_TABLE, &xrv_ulvex_recovery_get_ctx()->RecoveryAbnoramlRecodeTable);
}

// If this fails when a first level-3 event asks for a reboot, the engine does not reboot, as the
// series could not be continued afterwards.
extern "C" int32_t xrv_ulvex_recovery_operation_threshold_to_nvm(void) {
  return store(XRV_PAL_NVM_ID_RECOVERY_LEVEL, &xrv_ulvex_recovery_get_ctx()->OperationThreshold);
}

extern "C" size_t xrv_ulvex_recovery_format_tables(char* out, size_t out_size) {
  TextBuilder t(out, out_size);
  // Held for the whole text, so the three tables show the same moment.
  RecoveryLock lock;
  const recovery_context& c = *xrv_ulvex_recovery_get_ctx();
  t.add("+QXULVEXRECMGR:\r\n");
  t.add("recode table:\r\n");
  t.add("ErrorId:Level1_Max_Count,Level2_Max_Count,Level3_Max_Count,Count,CurrentOperationLevel\r\n");
  for (const recovery_record_row& r : c.RecoveryAbnoramlRecodeTable.rows) {
    t.add("%d: %d, %d, %d, %d,%d\r\n", static_cast<int32_t>(r.ErrorId), r.Level1_Max_Count, r.Level2_Max_Count,
          r.Level3_Max_Count, r.Count, r.CurrentOperationLevel);
  }
  t.add("OperationThreshold:\r\n");
  t.add("Level_Index:Level_Count,CurrentLevelStatus\r\n");
  for (const recovery_level_row& r : c.OperationThreshold.rows) {
    t.add("%d: %d, %d, %d, %d\r\n", r.Level_Index, r.Level_Count, r.CurrentLevelStatus,
          static_cast<int32_t>(r.Reboot_Flag), static_cast<int32_t>(r.Abnormal_Flag));
  }
  t.add("TimerInterval:\r\n");
  // The labels count from 1 while the columns count from 0: label 2 is column 1, the wait before
  // the second SIM reset in the level-2 row.
  t.add("count:1, 2, 3, 4, 5, 6, 7, 8, >8\r\n");
  for (const auto& level : c.TimerInterval.minutes) {
    // The separator also follows the last value, so a reader of these lines has to accept a
    // trailing comma and space.
    for (uint32_t minutes : level) t.add("%d, ", static_cast<int32_t>(minutes));
    t.add("\r\n");
  }
  return t.size();
}
