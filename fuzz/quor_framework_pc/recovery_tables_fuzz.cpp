// Any bytes as the recovery records (NV items 162, 163 and 164): the start-up
// loaders, and the table text of AT+QXRVLRECO? in buffers of every size.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "diagnostics_recovery.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

namespace {

std::string g_root;

void remove_root() { std::system(("rm -rf '" + g_root + "'").c_str()); }

void write_item(const char* name, const uint8_t* data, size_t size) {
  const std::string path = xrv_seam::path(std::string("/data/ulvex/") + name);
  if (size == 0) {
    unlink(path.c_str());  // a missing record
    return;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w <= 0) break;
    data += w;
    size -= static_cast<size_t>(w);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  char tmpl[] = "/dev/shm/xrv_fuzz_rec_XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  std::atexit(remove_root);
  xrv_seam_host_set_root(g_root.c_str());
  if (xrv_ulvex_recovery_config_init() != 0) abort();
  // No timer of the engine runs: the loaders alone are under test.
  xrv_ulvex_recovery_stop_reboot_timer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  // Three records cut from the input: the first three bytes choose the cuts.
  const size_t lengths[3] = {static_cast<size_t>(data[0]) % 130, static_cast<size_t>(data[1]) * 2 % 500,
                             static_cast<size_t>(data[2]) % 80};
  const size_t text_size = 1 + static_cast<size_t>(data[3]) * 17;
  data += 4;
  size -= 4;
  const char* names[3] = {"ulvex_recovery_interval", "ulvex_recovery_table", "ulvex_recovery_level"};
  for (int i = 0; i < 3; ++i) {
    const size_t n = lengths[i] < size ? lengths[i] : size;
    write_item(names[i], data, n);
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
