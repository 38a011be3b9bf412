// AT+QXRVLLOG operations 0 to 3, on the IPC thread. Whatever changes the pool
// or the stored log goes to "logging_th" as a logging message; logging_mutex is
// held only to read the stored log or to set the maximum, never while posting
// or answering.
#include <cstdio>
#include <cstring>
#include <memory>

#include "diagnostics_logging.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

constexpr uint32_t kTestPairsMax = 30;
constexpr size_t kLineCountTextSize = 50;

using heap_text = std::unique_ptr<char, void (*)(void*)>;

heap_text stored_log_buffer() {
  return heap_text(static_cast<char*>(xrv_pal_calloc(1, LOGGING_STORED_LOG_BUF_SIZE)), xrv_pal_free);
}

const xrv_ulvex_at_answers& at() { return *xrv_ulvex_diagnostics_at_answers(); }

}  // namespace

extern "C" int32_t xrv_ulvex_logging_at_loginfo_read(const at_req_cmd* handle) {
  heap_text buf = stored_log_buffer();
  if (!buf) {
    XRV_LOG_CODE(XRV_PAL_LOG_INFO, 19, LOGGING_TAG, "mem malloc fail!");
    return xrv_ulvex_at_error(at(), handle);
  }
  const int32_t memory_lines = xrv_ulvex_logging_read_log_line();
  int32_t rc = 0;
  {
    LoggingLock lock;
    rc = xrv_ulvex_logging_read_log_from_file(buf.get());
  }
  const uint32_t stored_lines = rc == 0 ? xrv_ulvex_logging_count_lines(buf.get()) : 0;
  XRV_LOGI(LOGGING_TAG, "log_line: %u, memory_log_line: %d", (unsigned)stored_lines, memory_lines);
  buf.reset();
  if (rc != 0) return xrv_ulvex_at_error(at(), handle);
  char text[kLineCountTextSize];
  snprintf(text, sizeof text, "log_line: %u\nmemory_log_line: %d\n", (unsigned)stored_lines, memory_lines);
  return xrv_ulvex_at_ok(at(), handle, text);
}

extern "C" int32_t xrv_ulvex_logging_at_loginfo_set(const at_req_cmd* handle, const at_req_cmd_log* request) {
  const uint32_t n = request ? request->value : 0;
  if (n < 1 || n > kTestPairsMax) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "num is error!");
    return xrv_ulvex_at_error(at(), handle);
  }
  const int64_t count = xrv_ulvex_logging_read_log_line();
  if (static_cast<int64_t>(xrv_ulvex_logging_get_log_num_max()) < count + 2 * static_cast<int64_t>(n)) {
    // Room first: the pool is saved and emptied before the test lines come.
    XRV_LOG_CODE(XRV_PAL_LOG_INFO, -1, LOGGING_TAG, "Exceeding the maximum length!");
    xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_FULL_SAVE, 0);
  }
  // The lines are written by "logging_th": without its queue (the service not
  // started) none would come.
  if (xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_CRITICAL_LOG_TEST, n) != 0) {
    XRV_LOGE(LOGGING_TAG, "test lines not posted");
    return xrv_ulvex_at_error(at(), handle);
  }
  char text[kLineCountTextSize];
  snprintf(text, sizeof text, "used_count: %u\n", (unsigned)n);
  return xrv_ulvex_at_ok(at(), handle, text);
}

extern "C" int32_t xrv_ulvex_logging_at_logexport(const at_req_cmd* handle) {
  heap_text buf = stored_log_buffer();
  if (!buf) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc fail");
    return xrv_ulvex_at_error(at(), handle);
  }
  int32_t rc = 0;
  {
    LoggingLock lock;
    rc = xrv_ulvex_logging_read_log_from_file(buf.get());
  }
  if (rc != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "read log file fail");
    return xrv_ulvex_at_error(at(), handle);
  }
  XRV_LOGI(LOGGING_TAG, "ulvex_logging_info: %s", buf.get());
  XRV_LOGI(LOGGING_TAG, "log length: %zu", strlen(buf.get()));
  return xrv_ulvex_at_ok(at(), handle, buf.get());
}

extern "C" int32_t xrv_ulvex_logging_at_log_count_set(const at_req_cmd* handle, const at_req_cmd_log* request) {
  const uint32_t n = request ? request->value : 0;
  if (!xrv_field::check_number(logging_fields::kHostLineMax.rule, n).holds()) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "count is error!");
    return xrv_ulvex_at_error(at(), handle);
  }
  // Before the service's start the maximum would be set in a zeroed
  // configuration and replaced by the stored one at the start.
  if (!xrv_ulvex_logging_config_loaded()) {
    XRV_LOGE(LOGGING_TAG, "logging not started, line maximum change refused");
    return xrv_ulvex_at_error(at(), handle);
  }
  bool changed = false;
  {
    LoggingLock lock;
    ulvex_logging_config& cfg = xrv_ulvex_logging_get_ctx()->config;
    changed = cfg.log_num_max != n;
    // In memory only: the next start brings back the stored maximum.
    xrv_field::put_number(&cfg, logging_fields::kHostLineMax, n);
  }
  if (changed) xrv_ulvex_logging_at_log_num_switch();
  return xrv_ulvex_at_ok(at(), handle, nullptr);
}

extern "C" int32_t xrv_ulvex_logging_at_log_num_switch(void) {
  const uint16_t count = static_cast<uint16_t>(xrv_ulvex_logging_read_log_line());
  if (count > xrv_ulvex_logging_get_log_num_max()) xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_FULL_SAVE, 0);
  return 0;
}

namespace {

int32_t op_line_counts(const at_req_cmd* request, const at_req_cmd*) {
  return xrv_ulvex_logging_at_loginfo_read(request);
}
int32_t op_test_lines(const at_req_cmd* request, const at_req_cmd* copy) {
  return xrv_ulvex_logging_at_loginfo_set(request, &copy->log);
}
int32_t op_export(const at_req_cmd* request, const at_req_cmd*) { return xrv_ulvex_logging_at_logexport(request); }
int32_t op_line_maximum(const at_req_cmd* request, const at_req_cmd* copy) {
  return xrv_ulvex_logging_at_log_count_set(request, &copy->log);
}

// By oper: 0 line counts, 1 test lines, 2 export, 3 line maximum.
const diagnostics_at_operation kOperations[] = {op_line_counts, op_test_lines, op_export, op_line_maximum};

}  // namespace

extern "C" diagnostics_at_operation xrv_ulvex_logging_at_operation(uint32_t oper) {
  return oper < sizeof kOperations / sizeof kOperations[0] ? kOperations[oper] : nullptr;
}
