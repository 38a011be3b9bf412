// The line pool: the RAM buffer of critical-event lines waiting to be saved.
// Lines come from any thread; every pool operation holds logging_mutex, and no
// post or timer call is made while it is held.
#include <cstring>
#include <memory>

#include "diagnostics_logging_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

// Null until xrv_ulvex_logging_mempool_init has succeeded, so each caller tests the result. The
// caller must hold logging_mutex for as long as it uses the pool's contents.
memory_pool* pool_locked() { return xrv_ulvex_logging_get_ctx()->pool; }

}  // namespace

extern "C" int32_t xrv_ulvex_logging_mempool_init(void) {
  LoggingLock lock;
  logging_context* ctx = xrv_ulvex_logging_get_ctx();
  if (ctx->pool) return 0;  // made by an earlier start; it lives as long as the process
  auto* pool = static_cast<memory_pool*>(xrv_pal_calloc(1, sizeof(memory_pool)));
  if (!pool) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc error");
    return LOGGING_ERR_NO_MEMORY;
  }
  ctx->pool = pool;
  return 0;
}

// Refuses a line once the pool holds log_num_max or LOGGING_POOL_LINES lines, whichever is
// smaller, so a full pool keeps its older lines and the new one is dropped.
extern "C" int32_t xrv_ulvex_logging_save_log_to_mempool(const char* line) {
  LoggingLock lock;
  memory_pool* pool = pool_locked();
  const uint32_t max = xrv_ulvex_logging_get_ctx()->config.log_num_max;
  if (!line || !pool || pool->used_count >= max || pool->used_count >= LOGGING_POOL_LINES) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "info is NULL or log line is max");
    return -1;
  }
  // The slot is all zero bytes, so a line of at most 99 characters stays terminated.
  std::memcpy(pool->line[pool->used_count], line, strnlen(line, LOGGING_LINE_MAX));
  pool->used_count++;
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_read_log_line(void) {
  XRV_LOGE(LOGGING_TAG, "read log line");
  LoggingLock lock;
  memory_pool* pool = pool_locked();
  if (!pool) {
    XRV_LOG_CODE(XRV_PAL_LOG_DEBUG, -1, LOGGING_TAG, "memory pool is NULL");
    return -1;
  }
  XRV_LOGD(LOGGING_TAG, "Current memory mempool log line is: %u", (unsigned)pool->used_count);
  return static_cast<int32_t>(pool->used_count);
}

// Joins the lines oldest first and stops at the first that would leave no room for the terminating
// zero. A buffer of 100 bytes per line is enough: two lines of 99 characters need 199 of 200
// bytes. The result is the pool's used_count, not the number of lines copied.
extern "C" uint32_t xrv_ulvex_logging_pool_join_locked(char* out, size_t out_size) {
  memory_pool* pool = pool_locked();
  if (out_size) out[0] = '\0';
  if (!pool) return 0;
  size_t len = 0;
  for (uint32_t i = 0; i < pool->used_count && i < LOGGING_POOL_LINES; ++i) {
    const size_t n = strnlen(pool->line[i], LOGGING_LINE_SIZE);
    if (len + n + 1 > out_size) break;
    std::memcpy(out + len, pool->line[i], n);
    len += n;
    out[len] = '\0';
  }
  return pool->used_count;
}

// Clears the slots along with the count, because saving a line copies no terminating zero: a short
// line put over a longer old one would keep the old tail.
extern "C" void xrv_ulvex_logging_pool_empty_locked(void) {
  memory_pool* pool = pool_locked();
  if (pool) std::memset(pool, 0, sizeof *pool);
}

extern "C" void xrv_ulvex_logging_print_log_from_mempool(void) {
  // The dump is for the debug level only; nothing is assembled otherwise.
  if (!xrv_pal_log_should_log(XRV_PAL_LOG_DEBUG)) return;
  constexpr size_t kSize = LOGGING_POOL_LINES * LOGGING_LINE_SIZE;
  std::unique_ptr<char, void (*)(void*)> text(static_cast<char*>(xrv_pal_malloc(kSize)), xrv_pal_free);
  if (!text) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "malloc fail");
    return;
  }
  {
    LoggingLock lock;
    // Writes a terminating zero even when there is no pool, so the uninitialised block is a valid
    // string by the time it is printed.
    xrv_ulvex_logging_pool_join_locked(text.get(), kSize);
  }
  XRV_LOGD(LOGGING_TAG, "mempool info:\n%s", text.get());
}

extern "C" int32_t xrv_ulvex_logging_log_num_switch(void) {
  if (xrv_ulvex_logging_read_DIAG_status() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_DIAG_CLOSED, LOGGING_TAG, "diag func is closed");
    return LOGGING_ERR_DIAG_CLOSED;
  }
  bool over = false;
  {
    LoggingLock lock;
    memory_pool* pool = pool_locked();
    // Saving refuses lines at the limit, so the count can pass it only after log_num_max was
    // lowered, say to 5 with 8 lines waiting.
    over = pool && pool->used_count > xrv_ulvex_logging_get_ctx()->config.log_num_max;
  }
  if (over) xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_FULL_SAVE, 0);
  return 0;
}

// Each step takes logging_mutex on its own, so the count read here may include lines of other
// threads, or be 0 if a save has just emptied the pool.
extern "C" int32_t xrv_ulvex_logging_store_line(const char* line, uint32_t full_save_code) {
  const int32_t rc = xrv_ulvex_logging_save_log_to_mempool(line);
  if (rc != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, LOGGING_TAG, "save to memory failed");
    return rc;
  }
  xrv_ulvex_logging_print_log_from_mempool();
  const int32_t count = xrv_ulvex_logging_read_log_line();
  // The sign is tested first: -1 for a missing pool would become 4294967295 in the cast and pass
  // as full. With log_num_max 5, the fifth line posts the save.
  if (count >= 0 && xrv_ulvex_logging_get_log_num_max() <= static_cast<uint32_t>(count)) {
    XRV_LOGD(LOGGING_TAG, "Ready to update");
    xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_FULL_SAVE, full_save_code);
  }
  return 0;
}
