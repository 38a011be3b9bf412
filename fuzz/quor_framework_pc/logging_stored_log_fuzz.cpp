// Any bytes as the stored log (NV item 161): read, line count, split into the
// upload's slots, upload composition beside a pool and the full upload's window.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "diagnostics_fuzz_root.h"
#include "diagnostics_logging_internal.h"

// Turns each input into a stored log and a set of pool lines, then traps when a result breaks a
// bound. The first two bytes set the line limit and the number of pool lines; the rest is both the
// stored record and the source of those lines. The text read back is split, composed with the pool
// into an upload, and last cut to the limit in place. The pool outlives a call, so each run that
// fills it also empties it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  diag_fuzz::make_root("log");
  if (xrv_ulvex_logging_nvram_init() != 0 || xrv_ulvex_logging_config_init() != 0 ||
      xrv_ulvex_logging_mempool_init() != 0) {
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  const uint32_t max = 1 + data[0] % LOGGING_LOG_NUM_MAX_LIMIT;
  const uint32_t pool_lines = data[1] % (LOGGING_POOL_LINES + 1);
  data += 2;
  size -= 2;
  if (size == 0) return 0;  // the NV layer keeps no empty record
  diag_fuzz::write_nv_file("ulvex_logging_message", data, size);
  xrv_ulvex_logging_set_log_num_max(max);

  // Pool lines cut from the input itself.
  for (uint32_t i = 0; i < pool_lines; ++i) {
    // The modulo needs the non-zero size ensured above. With size 50 and i = 3, the line starts at
    // 111 % 50 = 11 and takes 3 bytes.
    const size_t from = (i * 37) % size;
    std::string line(reinterpret_cast<const char*>(data + from), std::min<size_t>(size - from, i % 120));
    line += '\n';
    xrv_ulvex_logging_save_log_to_mempool(line.c_str());
  }

  // Exact-size buffers, so that any overrun is caught.
  std::unique_ptr<char[]> text(new char[LOGGING_STORED_LOG_BUF_SIZE]());
  int32_t rc;
  {
    LoggingLock lock;
    rc = xrv_ulvex_logging_read_log_from_file(text.get());
  }
  if (rc == 0) {
    // strnlen returns the full buffer size when it finds no terminator.
    if (strnlen(text.get(), LOGGING_STORED_LOG_BUF_SIZE) >= LOGGING_STORED_LOG_BUF_SIZE) __builtin_trap();
    std::unique_ptr<memory_pool> split(new memory_pool());
    const uint32_t n = xrv_ulvex_logging_split_stored_log(text.get(), split.get());
    if (n > LOGGING_POOL_LINES || n > xrv_ulvex_logging_count_lines(text.get())) __builtin_trap();
    for (uint32_t i = 0; i < n; ++i) {
      const size_t len = strnlen(split->line[i], LOGGING_LINE_SIZE);
      // The zero test comes first, so len - 1 cannot wrap.
      if (len == 0 || len > LOGGING_LINE_MAX || split->line[i][len - 1] != '\n') __builtin_trap();
    }
    std::unique_ptr<char[]> upload(new char[LOGGING_STORED_LOG_BUF_SIZE]());
    {
      LoggingLock lock;
      xrv_ulvex_logging_compose_upload(split.get(), xrv_ulvex_logging_get_ctx()->pool, max, upload.get(),
                                       LOGGING_STORED_LOG_BUF_SIZE);
    }
    if (strnlen(upload.get(), LOGGING_STORED_LOG_BUF_SIZE) >= LOGGING_STORED_LOG_BUF_SIZE) __builtin_trap();
    xrv_ulvex_logging_keep_first_lines(text.get(), max);
    if (xrv_ulvex_logging_count_lines(text.get()) > max) __builtin_trap();
  }
  LoggingLock lock;
  xrv_ulvex_logging_pool_empty_locked();
  return 0;
}
