// Any bytes as the recovery records (NV items 162, 163 and 164): the start-up
// loaders, and the table text of AT+QXRVLRECO? in buffers of every size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "diagnostics_fuzz_root.h"
#include "diagnostics_recovery.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  diag_fuzz::make_root("rec");
  if (xrv_ulvex_recovery_config_init() != 0) abort();
  // No timer of the engine runs: the loaders alone are under test.
  xrv_ulvex_recovery_stop_reboot_timer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 4096) return 0;
  // Byte 0 says which records are whole (version "1.0" and their own size, the
  // body from the input) and which are raw bytes of the length in bytes 1 to 3;
  // byte 4 sizes the text buffer.
  const uint8_t whole = data[0];
  const size_t raw_lengths[3] = {static_cast<size_t>(data[1]) % 130, static_cast<size_t>(data[2]) * 2 % 500,
                                 static_cast<size_t>(data[3]) % 80};
  const size_t text_size = 1 + static_cast<size_t>(data[4]) * 17;
  data += 5;
  size -= 5;
  const char* names[3] = {"ulvex_recovery_interval", "ulvex_recovery_table", "ulvex_recovery_level"};
  const size_t record_sizes[3] = {sizeof(recovery_timer_interval), sizeof(recovery_record_table),
                                  sizeof(recovery_level_table)};
  for (int i = 0; i < 3; ++i) {
    if (whole & (1u << i)) {
      std::string rec(record_sizes[i], '\0');
      std::memcpy(&rec[0], RECOVERY_VERSION, sizeof RECOVERY_VERSION);
      const size_t n = std::min(size, record_sizes[i] - 8);
      std::memcpy(&rec[8], data, n);
      diag_fuzz::write_nv_file(names[i], reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
      data += n;
      size -= n;
      continue;
    }
    const size_t n = std::min(raw_lengths[i], size);
    diag_fuzz::write_nv_file(names[i], data, n);
    data += n;
    size -= n;
  }
  xrv_ulvex_recovery_set_default_config();
  xrv_ulvex_recovery_timer_interval_init();
  xrv_ulvex_recovery_record_table_init();
  xrv_ulvex_recovery_operation_threshold_init();
  for (const recovery_record_row& r : xrv_ulvex_recovery_get_ctx()->RecoveryAbnoramlRecodeTable.rows) {
    const uint8_t level = xrv_ulvex_recovery_level_of(r.Count, r.Level1_Max_Count, r.Level2_Max_Count);
    if (level < 1 || level > 3) __builtin_trap();
  }
  std::unique_ptr<char[]> text(new char[text_size]);
  const size_t len = xrv_ulvex_recovery_format_tables(text.get(), text_size);
  if (len >= text_size || text[len] != '\0') __builtin_trap();
  return 0;
}
