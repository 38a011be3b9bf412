// The stored log: NV item 161 holds the latest saved batch of pool lines as
// plain text. Both saves run on "logging_th" and hold logging_mutex from the copy
// of the pool through the NV write to the emptying of the pool, so that no line
// is lost or saved twice; the pool is emptied only after a good write.
#include <cstring>
#include <memory>

#include "diagnostics_logging_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"

namespace {

using heap_text = std::unique_ptr<char, void (*)(void*)>;

heap_text zeroed_text(size_t size) {
  return heap_text(static_cast<char*>(xrv_pal_calloc(1, static_cast<uint32_t>(size))), xrv_pal_free);
}

enum save_kind { FULL_SAVE, TIMER_SAVE };

// Reads the record back for the debug log. 0, or the save's error number.
int32_t read_back_for_log() {
  uint32_t size = 0;
  if (xrv_pal_nvm_get_nv_size(XRV_PAL_NVM_ID_LOGGING_MESSAGE, &size) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "get size failed");
    return -1;
  }
  if (size >= LOGGING_STORED_LOG_BUF_SIZE) size = LOGGING_STORED_LOG_BUF_SIZE - 1;
  heap_text back = zeroed_text(size + 1);
  if (!back) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc fail");
    return LOGGING_ERR_NO_MEMORY;
  }
  if (size > 0) xrv_record::read(logging_message_record(), back.get(), size);
  XRV_LOGD(LOGGING_TAG, "read ulvex_logging_info: %s", back.get());
  return 0;
}

// The common stretch of both saves, under logging_mutex: copy the pool, write
// it as the whole record, and empty the pool once the record holds it.
int32_t save_pool(save_kind kind) {
  LoggingLock lock;
  memory_pool* pool = xrv_ulvex_logging_get_ctx()->pool;
  if (!pool) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_INVALID_PARAM, LOGGING_TAG, "memory pool is null");
    return LOGGING_ERR_INVALID_PARAM;
  }
  if (pool->used_count == 0) {
    if (kind == FULL_SAVE) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc fail");
      return LOGGING_ERR_NO_MEMORY;
    }
    XRV_LOG_CODE(XRV_PAL_LOG_INFO, -1, LOGGING_TAG, "g_memory_pool is null");
    return -1;
  }
  const size_t size = static_cast<size_t>(LOGGING_LINE_SIZE) * pool->used_count;
  heap_text batch = zeroed_text(size);
  if (!batch) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc fail");
    return LOGGING_ERR_NO_MEMORY;
  }
  XRV_LOGD(LOGGING_TAG, "memory_pool used_count: %u", (unsigned)pool->used_count);
  xrv_ulvex_logging_pool_join_locked(batch.get(), size);
  if (xrv_ulvex_logging_save_log_to_file(batch.get()) != 0) {
    // The lines stay in the pool for the next save.
    return -1;
  }
  batch.reset();
  if (kind == FULL_SAVE) {
    xrv_ulvex_logging_pool_empty_locked();
    return read_back_for_log();
  }
  const int32_t rc = read_back_for_log();
  if (rc != 0) return rc;
  xrv_ulvex_logging_pool_empty_locked();
  return 0;
}

}  // namespace

extern "C" uint32_t xrv_ulvex_logging_count_lines(const char* text) {
  uint32_t n = 0;
  for (const char* p = text; p && *p; ++p) n += *p == '\n';
  return n;
}

extern "C" int32_t xrv_ulvex_logging_save_log_to_file(const char* text) {
  if (!text) return -1;
  // The NV layer replaces the record through a temporary file, so a save cut
  // short leaves the previous text or the new one, whole.
  if (xrv_record::store(logging_message_record(), text, static_cast<uint32_t>(strlen(text))) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "write failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_read_log_from_file(char* buf) {
  if (!buf) return LOGGING_ERR_INVALID_PARAM;
  uint32_t size = 0;
  if (xrv_pal_nvm_get_nv_size(XRV_PAL_NVM_ID_LOGGING_MESSAGE, &size) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "get size failed");
    return -1;
  }
  // A record larger than a pool's worth of lines is read as far as the buffer
  // goes, leaving its terminating zero byte.
  if (size >= LOGGING_STORED_LOG_BUF_SIZE) size = LOGGING_STORED_LOG_BUF_SIZE - 1;
  if (size == 0 || xrv_record::read(logging_message_record(), buf, size) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "read failed");
    return -1;
  }
  buf[size] = '\0';
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_full_save_event_process(void) {
  const int32_t rc = save_pool(FULL_SAVE);
  if (rc != 0) return rc;
  // Posted with logging_mutex released.
  xrv_uvlex_send_msg_to_logmgr_queue(LOGGING_MSG_FULL_UPLOAD, 0);
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_signal_save_event_process(void) { return save_pool(TIMER_SAVE); }
