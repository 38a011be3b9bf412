// Cost of a log statement: one filtered out by its level, and one that is written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

void BM_FilteredStatement(benchmark::State& state) {
  xrv_pal_log_set_level(XRV_PAL_LOG_ERROR);
  int n = 0;
  for (auto _ : state) {
    XRV_LOGD("BENCH", "value %d %s", ++n, "text");
  }
  // Nothing was formatted into the line buffer.
  benchmark::DoNotOptimize(print_buf[0]);
  xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
}
BENCHMARK(BM_FilteredStatement);

void BM_EnabledStatementDiagOnly(benchmark::State& state) {
  xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
  int n = 0;
  for (auto _ : state) {
    XRV_LOGI("BENCH", "value %d %s", ++n, "text");
  }
  xrv_diag_sink_clear();
}
BENCHMARK(BM_EnabledStatementDiagOnly);

// With file logging on every line is written, flushed and synced to storage.
void BM_EnabledStatementToFile(benchmark::State& state) {
  const std::string dir = xrv_test::make_temp_dir("xrv_bench");
  if (dir.empty()) {
    state.SkipWithError("mkdtemp");
    return;
  }
  xrv_seam_host_set_root(dir.c_str());
  xrv_pal_file_logging_enable = 1;
  pthread_mutex_lock(&xrv_log_mutex);
  xrv_pal_init_log_file();
  pthread_mutex_unlock(&xrv_log_mutex);
  int n = 0;
  for (auto _ : state) {
    XRV_LOGI("BENCH", "value %d %s", ++n, "text");
  }
  pthread_mutex_lock(&xrv_log_mutex);
  if (xrv_pal_log_fd) std::fclose(xrv_pal_log_fd);
  xrv_pal_log_fd = nullptr;
  xrv_pal_file_logging_enable = 0;
  pthread_mutex_unlock(&xrv_log_mutex);
  xrv_test::remove_tree(dir);
  xrv_diag_sink_clear();
}
BENCHMARK(BM_EnabledStatementToFile);

}  // namespace
