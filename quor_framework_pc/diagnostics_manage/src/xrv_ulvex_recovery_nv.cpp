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
#include "xrv_ulvex_nv_record.h"

const uint32_t recovery_short_preset[RECOVERY_LEVELS][RECOVERY_COLUMNS] = {
    {0, 0, 1, 2, 4, 0, 6, 8, 10},
    {0, 1, 2, 4, 0, 6, 8, 10, 10},
    {0, 6, 8, 10, 10, 10, 10, 10, 10},
};

const uint32_t recovery_normal_preset[RECOVERY_LEVELS][RECOVERY_COLUMNS] = {
    {0, 0, 60, 120, 240, 0, 480, 960, 1440},
    {0, 60, 120, 240, 0, 480, 960, 1440, 1440},
    {0, 480, 960, 1440, 1440, 1440, 1440, 1440, 1440},
};

namespace {

// Writes a table (with its version) as its whole record.
int32_t write_record(uint32_t id, const void* table, uint32_t size) {
  if (xrv_pal_nvm_write(id, static_cast<const uint8_t*>(table), size) != 0) {
    XRV_LOGE(RECOVERY_TAG, "write failed");
    return -1;
  }
  return 0;
}

// Loads a record into the table, which holds its defaults: a record that is
// missing, unreadable, of another size or of another version is replaced by
// them.
int32_t load_record(uint32_t id, void* table, uint32_t size) {
  std::vector<uint8_t> buf(size, 0);
  bool usable = xrv_ulvex_nv_read_record(RECOVERY_TAG, id, buf.data(), size) == 0;
  if (usable) {
    const char* stored = reinterpret_cast<const char*>(buf.data());
    const std::string version(stored, strnlen(stored, RECOVERY_VERSION_SIZE));
    XRV_LOGI(RECOVERY_TAG, "nv %u version: %s, expected: %s", (unsigned)id, version.c_str(), RECOVERY_VERSION);
    usable = version == RECOVERY_VERSION;
  }
  RecoveryLock lock;
  if (!usable) {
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

template <typename T>
int32_t store(uint32_t id, const T* table) {
  RecoveryLock lock;
  return write_record(id, table, sizeof *table);
}

// Appends within the buffer; the text is cut, never overrun.
class TextBuilder {
 public:
  TextBuilder(char* out, size_t size) : out_(out), size_(size) {
    if (size_) out_[0] = '\0';
  }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (len_ + 1 >= size_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(out_ + len_, size_ - len_, fmt, ap);
    va_end(ap);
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

void interval_lock() {
  pthread_mutex_lock(&recovery_mutex);
  xrv_ulvex_queue_lock_taken();
}
void interval_unlock() {
  xrv_ulvex_queue_lock_released();
  pthread_mutex_unlock(&recovery_mutex);
}
int32_t interval_loaded() { return xrv_ulvex_recovery_tables_loaded(); }
// The engine's table is the record as it stands: it is written whole from it.
int32_t read_interval(recovery_timer_interval* out) {
  *out = xrv_ulvex_recovery_get_ctx()->TimerInterval;
  return 0;
}
int32_t write_interval(const recovery_timer_interval* table) {
  return write_record(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, table, sizeof *table);
}
void take_interval(const recovery_timer_interval& table) { xrv_ulvex_recovery_get_ctx()->TimerInterval = table; }

}  // namespace

const xrv_record::Door<recovery_timer_interval>& recovery_interval_door() {
  static const xrv_record::Door<recovery_timer_interval> kDoor = {RECOVERY_TAG,
                                                                  "recovery",
                                                                  "recovery interval",
                                                                  XRV_PAL_NVM_ID_RECOVERY_INTERVAL,
                                                                  RECOVERY_VERSION,
                                                                  RECOVERY_VERSION_SIZE,
                                                                  interval_loaded,
                                                                  read_interval,
                                                                  write_interval,
                                                                  take_interval,
                                                                  interval_lock,
                                                                  interval_unlock,
                                                                  true};
  return kDoor;
}

extern "C" int32_t xrv_ulvex_recovery_timer_interval_init(void) {
  return load(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, &xrv_ulvex_recovery_get_ctx()->TimerInterval);
}

extern "C" int32_t xrv_ulvex_recovery_record_table_init(void) {
  return load(XRV_PAL_NVM_ID_RECOVERY_TABLE, &xrv_ulvex_recovery_get_ctx()->RecoveryAbnoramlRecodeTable);
}

extern "C" int32_t xrv_ulvex_recovery_operation_threshold_init(void) {
  return load(XRV_PAL_NVM_ID_RECOVERY_LEVEL, &xrv_ulvex_recovery_get_ctx()->OperationThreshold);
}

extern "C" int32_t xrv_ulvex_recovery_timer_interval_to_nvm(void) {
  return store(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, &xrv_ulvex_recovery_get_ctx()->TimerInterval);
}

extern "C" int32_t xrv_ulvex_recovery_record_table_to_nvm(void) {
  return store(XRV_PAL_NVM_ID_RECOVERY_TABLE, &xrv_ulvex_recovery_get_ctx()->RecoveryAbnoramlRecodeTable);
}

extern "C" int32_t xrv_ulvex_recovery_operation_threshold_to_nvm(void) {
  return store(XRV_PAL_NVM_ID_RECOVERY_LEVEL, &xrv_ulvex_recovery_get_ctx()->OperationThreshold);
}

extern "C" size_t xrv_ulvex_recovery_format_tables(char* out, size_t out_size) {
  TextBuilder t(out, out_size);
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
  t.add("count:1, 2, 3, 4, 5, 6, 7, 8, >8\r\n");
  for (const auto& level : c.TimerInterval.minutes) {
    for (uint32_t minutes : level) t.add("%d, ", static_cast<int32_t>(minutes));
    t.add("\r\n");
  }
  return t.size();
}
