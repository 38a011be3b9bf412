// The log upload: one HTTPS POST of the log text to the platform's log service.
// Only an answer of 2xx counts as delivered; the credential goes only over
// HTTPS and only to the host it was set for (a redirect elsewhere is not
// followed); connection set-up and the whole transfer are bounded, since
// "logging_th" also runs the recovery engine.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_https.h"

namespace {

// Both limits are in milliseconds, 30 s to connect and 120 s in total by default. They are read
// once per request, so a change applies from the next upload on.
std::atomic<uint32_t> g_connect_ms{30000};
std::atomic<uint32_t> g_total_ms{120000};

constexpr int kMaxRedirects = 5;

using heap_block = std::unique_ptr<void, void (*)(void*)>;

heap_block zeroed(size_t size) { return heap_block(xrv_pal_calloc(1, static_cast<uint32_t>(size)), xrv_pal_free); }

// Only logs the state; the upload is tried whatever the connection status says.
void log_connection_state() {
  if (xrv_ulvex_diagnostics_connection_status() != DIAG_CONNECTION_CONNECTED) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "connection is error");
  }
}

// Reads the stored log into buf (LOGGING_STORED_LOG_BUF_SIZE zeroed bytes).
int32_t read_stored(char* buf) {
  // The read does not lock by itself; holding logging_mutex here keeps it from overlapping a save,
  // which writes the record under the same mutex.
  LoggingLock lock;
  return xrv_ulvex_logging_read_log_from_file(buf);
}

// The timer and on-demand uploads: stored lines and pool lines within the
// upload window; on success the pool replaces the stored log.
int32_t upload_window(bool on_demand) {
  logging_upload_dest dest{};
  if (on_demand) xrv_ulvex_logging_take_destination(1, &dest);  // serves this upload only, whatever its outcome
  log_connection_state();
  ulvex_logging_config cfg{};
  xrv_ulvex_logging_config_snapshot(&cfg);
  // The switch stops the timer upload only; an on-demand upload goes ahead with logging switched
  // off.
  if (!on_demand && cfg.logging_func_switch == 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_SWITCH_OFF, LOGGING_TAG, "logging switch is disable");
    return LOGGING_ERR_SWITCH_OFF;
  }
  heap_block temp_pool = zeroed(sizeof(memory_pool));
  if (!temp_pool) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc error");
    return LOGGING_ERR_NO_MEMORY;
  }
  heap_block stored = zeroed(LOGGING_STORED_LOG_BUF_SIZE);
  if (!stored) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc fail");
    return LOGGING_ERR_NO_MEMORY;
  }
  if (read_stored(static_cast<char*>(stored.get())) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "read log file fail");
    return 15;
  }
  auto* split = static_cast<memory_pool*>(temp_pool.get());
  // Works on private copies of the stored log, so logging_mutex is not needed until the live pool
  // is read below.
  const uint32_t stored_count = xrv_ulvex_logging_split_stored_log(static_cast<const char*>(stored.get()), split);
  XRV_LOGD(LOGGING_TAG, "mempool:%u\n", (unsigned)stored_count);
  heap_block text = zeroed(LOGGING_STORED_LOG_BUF_SIZE);
  if (!text) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc fail");
    return LOGGING_ERR_NO_MEMORY;
  }
  {
    LoggingLock lock;
    const memory_pool* pool = xrv_ulvex_logging_get_ctx()->pool;
    const uint32_t pool_count = pool ? pool->used_count : 0;
    if (stored_count == 0 && pool_count == 0) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_INVALID_PARAM, LOGGING_TAG, "temp pool is null");
      return LOGGING_ERR_INVALID_PARAM;
    }
    const uint32_t total = (stored_count + pool_count) % 65536;
    XRV_LOGI(LOGGING_TAG, "log_num %u, memory_pool %u, temp_pool %u", (unsigned)total, (unsigned)pool_count,
             (unsigned)stored_count);
    // Composed under the lock because it reads the live pool's slots. The transfer then works from
    // the private text with the mutex free, so reporting threads can go on adding lines during a
    // slow upload.
    xrv_ulvex_logging_compose_upload(split, pool, xrv_ulvex_logging_get_ctx()->config.log_num_max,
                                     static_cast<char*>(text.get()), LOGGING_STORED_LOG_BUF_SIZE);
  }
  XRV_LOGD(LOGGING_TAG, "mempool info:\n%s", static_cast<const char*>(text.get()));
  if (!on_demand) xrv_ulvex_logging_take_destination(0, &dest);
  xrv_ulvex::CurlHandle h;
  if (!h.get()) return 0;
  // A failed upload returns before the save below, so the record and the pool both keep their
  // lines for a later attempt.
  if (xrv_ulvex_logging_send_log_to_DQN(h.get(), static_cast<const char*>(text.get()), &dest) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "upload fail");
    return -1;
  }
  uint32_t used = 0;
  {
    LoggingLock lock;
    const memory_pool* pool = xrv_ulvex_logging_get_ctx()->pool;
    used = pool ? pool->used_count : 0;
  }
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "current used count:%u", (unsigned)used);
  // Writes the pool over the whole record and then empties it, taking logging_mutex itself. Lines
  // that arrived during the transfer are saved too and can go with the next upload. With an empty
  // pool the save returns an error and the old record stays. A failure here is only logged, since
  // the upload itself has succeeded.
  if (xrv_ulvex_logging_signal_save_event_process() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "save fail");
  }
  return 0;
}

}  // namespace

extern "C" void xrv_ulvex_logging_set_upload_time_limits(uint32_t connect_ms, uint32_t total_ms) {
  g_connect_ms.store(connect_ms);
  g_total_ms.store(total_ms);
}

// Picks the temporary URL and company code only for an on-demand upload with temp_flag at 1;
// otherwise the regular ones. An on-demand call clears the flag, so the next one falls back to the
// regular destination unless the flag is set again. A call with on_demand 0 leaves a waiting
// temporary destination alone.
extern "C" void xrv_ulvex_logging_take_destination(int on_demand, logging_upload_dest* dest) {
  LoggingLock lock;
  ulvex_logging_config& c = xrv_ulvex_logging_get_ctx()->config;
  std::memset(dest, 0, sizeof *dest);
  const bool temp = on_demand && c.temp_flag == 1;
  if (on_demand) c.temp_flag = 0;
  // Copies a fixed length, so each source field must be at least that long. The last byte, left
  // out of the copy, stays zero from the memset and terminates the string.
  std::memcpy(dest->url, temp ? c.temp_URL : c.LogURL, sizeof dest->url - 1);
  std::memcpy(dest->company_code, temp ? c.temp_Company_code : c.Company_code, sizeof dest->company_code - 1);
  std::memcpy(dest->token, c.token, sizeof dest->token - 1);
}

// Returns 0 only for a completed exchange with a status from 200 to 299: 204 counts as delivered,
// 304 or 500 gives -1. The curl handle stays the caller's.
extern "C" int32_t xrv_ulvex_logging_send_log_to_DQN(CURL* curl, const char* text, const logging_upload_dest* dest) {
  if (!curl || !text || !dest) return LOGGING_ERR_INVALID_PARAM;
  XRV_LOGI(LOGGING_TAG, "mempool_log: %s", text);
  XRV_LOGD(LOGGING_TAG, "Logging URL: %s, Logging company code: %s", dest->url, dest->company_code);
  char url[LOGGING_URL_SIZE] = {};
  std::memcpy(url, dest->url, strnlen(dest->url, sizeof url - 1));
  const xrv_ulvex::HttpsHeader headers[] = {{"Content-Type", "text/plain", true},
                                            {"Api-Authorization", dest->token, true},
                                            {"company", dest->company_code, true},
                                            {"model", LOGGING_MODEL, true}};

  xrv_ulvex::HttpsRequest r = xrv_ulvex::https_request(url, LOGGING_CA_FILE, g_connect_ms.load(), g_total_ms.load());
  r.method = xrv_ulvex::HttpsMethod::post;
  r.url_default_https = true;
  xrv_ulvex::https_headers(&r, headers);
  r.body = text;
  // Redirects are followed here, and only to the same scheme, host and port:
  // the credential goes to no other host. The service's answer is not read.
  r.redirects = xrv_ulvex::HttpsRedirects::same_origin;
  r.max_redirects = kMaxRedirects;
  xrv_ulvex::HttpsResult got;
  xrv_ulvex::https_exchange(curl, r, &got);
  if (!got.failed_step) XRV_LOGD(LOGGING_TAG, "Update Log result: %d", got.code);
  if (got.redirect_refused) XRV_LOGE(LOGGING_TAG, "redirect to another host not followed");
  if (got.code == CURLE_OK && got.status_read) XRV_LOGE(LOGGING_TAG, "curl_easy_getinfo code = %ld", got.status);
  int32_t result = -1;
  // Both tests are needed: a transfer can still fail, for instance by running out of time, after a
  // 2xx status has arrived.
  if (got.code == CURLE_OK && got.status >= 200 && got.status <= 299) {
    XRV_LOGD(LOGGING_TAG, ">>>>>>>>>>Update Log Success!<<<<<<<<<<");
    result = 0;
  }
  if (result != 0) XRV_LOG_CODE(XRV_PAL_LOG_DEBUG, -1, LOGGING_TAG, "Update Log fail");
  return result;
}

// Sends the stored record alone, without the pool; it is the step that a full save posts once its
// batch is written. The record is not cleared afterwards, so a later window upload can send the
// same lines again.
extern "C" int32_t xrv_ulvex_logging_full_upload_event_process(void) {
  log_connection_state();
  ulvex_logging_config cfg{};
  xrv_ulvex_logging_config_snapshot(&cfg);
  if (cfg.logging_func_switch == 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_SWITCH_OFF, LOGGING_TAG, "logging switch is disable");
    return LOGGING_ERR_SWITCH_OFF;
  }
  heap_block buf = zeroed(LOGGING_STORED_LOG_BUF_SIZE);
  if (!buf) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "malloc fail");
    return LOGGING_ERR_NO_MEMORY;
  }
  char* text = static_cast<char*>(buf.get());
  if (read_stored(text) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 19, LOGGING_TAG, "read log file real failed");
    return 19;
  }
  // The oldest log_num_max lines of the stored log.
  xrv_ulvex_logging_keep_first_lines(text, cfg.log_num_max);
  logging_upload_dest dest{};
  xrv_ulvex_logging_take_destination(0, &dest);
  xrv_ulvex::CurlHandle h;
  if (!h.get()) return 0;
  if (xrv_ulvex_logging_send_log_to_DQN(h.get(), text, &dest) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "upload fail");
    return -1;
  }
  return 0;
}

// Cuts the text in place just after the newline that ends line max. For "a\nb\nc\n" and max 2, the
// second newline is at index 3, so index 4 becomes zero and "a\nb\n" remains. Text with fewer
// lines is left as it is; a max of 0 keeps one line, just as 1 does.
extern "C" void xrv_ulvex_logging_keep_first_lines(char* text, uint32_t max) {
  uint32_t count = 0;
  for (size_t i = 0; text && text[i]; ++i) {
    // The order matters: count goes up only when the character is a newline.
    if (text[i] != '\n' || ++count < max) continue;
    XRV_LOGI(LOGGING_TAG, "upload_line %u,log_num_max %u,index %zu", (unsigned)count, (unsigned)max, i);
    text[i + 1] = '\0';
    return;
  }
}

extern "C" int32_t xrv_ulvex_logging_signal_upload_event_process(void) { return upload_window(false); }

extern "C" int32_t xrv_ulvex_logging_disable_upload_event_process(void) { return upload_window(true); }

// Turns newline-ended text back into pool slots, first line first, up to LOGGING_POOL_LINES. Text
// after the last newline is not taken: "ab\ncd" gives one line, "ab\n". The caller's out is
// cleared first, which also terminates each slot.
extern "C" uint32_t xrv_ulvex_logging_split_stored_log(const char* text, memory_pool* out) {
  std::memset(out, 0, sizeof *out);
  if (!text) return 0;
  const char* start = text;
  for (const char* p = text; *p && out->used_count < LOGGING_POOL_LINES; ++p) {
    if (*p != '\n') continue;
    size_t len = static_cast<size_t>(p - start) + 1;
    char* slot = out->line[out->used_count];
    if (len > LOGGING_LINE_MAX) {
      // An over-long line keeps its start and its newline.
      std::memcpy(slot, start, LOGGING_LINE_MAX - 1);
      // A line of 120 characters becomes its first 98 and a newline, 99 in all, leaving the slot's
      // last byte zero.
      slot[LOGGING_LINE_MAX - 1] = '\n';
    } else {
      std::memcpy(slot, start, len);
    }
    out->used_count++;
    start = p + 1;
  }
  return out->used_count;
}

// Puts the stored lines before the pool's, which are newer. With 8 stored, 5 in the pool and
// log_num_max 10, the total of 13 skips 3 stored lines and sends 5 and 5. With 2 stored and 12 in
// the pool, skip is 4, so no stored line goes and all 12 pool lines are appended, above the limit.
// A caller passing the live pool must hold logging_mutex.
extern "C" void xrv_ulvex_logging_compose_upload(const memory_pool* stored, const memory_pool* pool,
                                                 uint32_t log_num_max, char* out, size_t out_size) {
  size_t len = 0;
  if (out_size) out[0] = '\0';
  auto append = [&](const char* line) {
    const size_t n = strnlen(line, LOGGING_LINE_SIZE);
    // A line that does not fit is left out whole, but a shorter one after it may still be added.
    if (len + n + 1 > out_size) return;
    std::memcpy(out + len, line, n);
    len += n;
    out[len] = '\0';
  };
  // The clamp keeps the loops inside the slot array whatever used_count says; a null pool counts
  // as empty.
  const uint32_t stored_count = stored ? std::min<uint32_t>(stored->used_count, LOGGING_POOL_LINES) : 0;
  const uint32_t pool_count = pool ? std::min<uint32_t>(pool->used_count, LOGGING_POOL_LINES) : 0;
  const uint32_t total = stored_count + pool_count;
  // The oldest stored lines give way first; the pool's lines are all sent.
  const uint32_t skip = total > log_num_max ? total - log_num_max : 0;
  for (uint32_t i = skip; i < stored_count; ++i) append(stored->line[i]);
  for (uint32_t i = 0; i < pool_count; ++i) append(pool->line[i]);
}
