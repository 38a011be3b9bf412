// The logging configuration: NV item 160 and its image in the logging context,
// the creation of the logging NV records at start-up, and the three setters
// (cloud configuration, bootstrap result, temporary destination).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "diagnostics_logging_build_settings.h"
#include "diagnostics_logging_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"

namespace {

constexpr uint32_t kDefaultSwitch = 0;
constexpr uint32_t kDefaultUploadMinutes = 1440;
constexpr uint32_t kDefaultSaveMinutes = 60;
constexpr uint32_t kDefaultLogNumMax = 61;
constexpr uint32_t kStoredLogInitSize = 100;

ulvex_logging_config& cfg_locked() { return xrv_ulvex_logging_get_ctx()->config; }

// The logging service's start has loaded its configuration; before that the
// context holds zeros.
std::atomic<bool> g_config_loaded{false};

// Whether text fits a field of size bytes with its terminator; a text that is
// not terminated within the field does not.
bool fits(const char* text, size_t size) { return strnlen(text, size) < size; }

// Replaces a field with text, cut to the field.
void put_text(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, size - 1));
}

bool empty(const char* text) { return !text || text[0] == '\0'; }

uint32_t clamp_period(uint32_t minutes) { return std::min(minutes, LOGGING_PERIOD_MAX_MINUTES); }

uint32_t clamp_log_num_max(uint32_t n) { return std::max(1u, std::min(n, LOGGING_LOG_NUM_MAX_LIMIT)); }

// How the setters log a text their field refuses: "<field> <why>, the old one stays".
bool text_taken(const xrv_field::Field& field, const char* text, size_t length) {
  const xrv_field::Verdict v = xrv_field::check_text(field.rule, text, length);
  if (v.holds()) return true;
  char reason[192];
  xrv_field::describe(field.rule, v, xrv_field::Style::kMember, reason, sizeof reason);
  XRV_LOGE(LOGGING_TAG, "%s, the old one stays", reason);
  return false;
}

const xrv_field::Field& row(size_t r) { return logging_fields::kConfig[r]; }

// URL, company code and token from non-empty texts: a URL or token that does
// not fit its field, or a text its field refuses, is refused (the old one
// stays); a company code is cut to its field.
void apply_destination_texts(const char* url, size_t url_room, const char* code, size_t code_room, const char* token,
                             size_t token_room) {
  LoggingLock lock;
  ulvex_logging_config& c = cfg_locked();
  if (!empty(url)) {
    if (!fits(url, std::min<size_t>(url_room, LOGGING_URL_SIZE))) {
      XRV_LOGE(LOGGING_TAG, "log url too long, the old one stays");
    } else if (text_taken(row(LOGGING_CONFIG_ROW(LogURL)), url, strlen(url))) {
      put_text(c.LogURL, sizeof c.LogURL, url);
    }
  }
  if (!empty(code)) {
    const std::string cut(code, strnlen(code, std::min<size_t>(code_room, LOGGING_COMPANY_CODE_SIZE - 1)));
    if (text_taken(row(LOGGING_CONFIG_ROW(Company_code)), cut.data(), cut.size())) {
      put_text(c.Company_code, sizeof c.Company_code, cut.c_str());
    }
  }
  if (!empty(token)) {
    if (!fits(token, std::min<size_t>(token_room, LOGGING_TOKEN_SIZE))) {
      XRV_LOGE(LOGGING_TAG, "log token too long, the old one stays");
    } else if (text_taken(row(LOGGING_CONFIG_ROW(token)), token, strlen(token))) {
      put_text(c.token, sizeof c.token, token);
    }
  }
}

const xrv_record::Group kConfigGroups[] = {xrv_record::table(logging_fields::kConfig)};
constexpr xrv_field::Field kMessageFields[] = {
    {xrv_field::lines("stored log", LOGGING_STORED_LOG_BUF_SIZE), 0, LOGGING_STORED_LOG_BUF_SIZE + 1},
};
const xrv_record::Group kMessageGroups[] = {xrv_record::table(kMessageFields)};

void default_config(void* out) { xrv_ulvex_logging_default_config(static_cast<ulvex_logging_config*>(out)); }

// Read as the NV layer reads it: a record shorter than 752 bytes counts as read,
// zeros beyond its end.
const xrv_record::Descriptor kConfigRecord = {LOGGING_TAG,
                                              "logging config",
                                              XRV_PAL_NVM_ID_LOGGING_CONFIG,
                                              sizeof(ulvex_logging_config),
                                              false,
                                              nullptr,
                                              0,
                                              nullptr,
                                              kConfigGroups,
                                              1,
                                              nullptr,
                                              0,
                                              nullptr,
                                              default_config,
                                              true};
// The stored log: the lines of the last save, of their own length.
const xrv_record::Descriptor kMessageRecord = {LOGGING_TAG,
                                               "stored log",
                                               XRV_PAL_NVM_ID_LOGGING_MESSAGE,
                                               LOGGING_STORED_LOG_BUF_SIZE,
                                               true,
                                               nullptr,
                                               0,
                                               nullptr,
                                               kMessageGroups,
                                               1,
                                               nullptr,
                                               0,
                                               nullptr,
                                               nullptr};
// NV 241: one byte, however long the stored item.
const xrv_record::Descriptor kFileLoggingRecord = xrv_record::taking_short(xrv_nv_records::kFileLogging);

bool taken(xrv_record::Loaded l) { return l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended; }

void log_config(const char* what, const ulvex_logging_config& c) {
  XRV_LOGI(LOGGING_TAG,
           "%s -> switch: %u, upload_timer: %u, save_timer: %u, max_line: %u, LogURL: %s, Company_code: %s", what,
           (unsigned)c.logging_func_switch, (unsigned)c.update_log_timer, (unsigned)c.save_log_timer,
           (unsigned)c.log_num_max, c.LogURL, c.Company_code);
}

}  // namespace

extern "C" void xrv_ulvex_logging_default_config(ulvex_logging_config* c) {
  std::memset(c, 0, sizeof *c);
  c->logging_func_switch = kDefaultSwitch;
  c->update_log_timer = kDefaultUploadMinutes;
  c->save_log_timer = kDefaultSaveMinutes;
  c->log_num_max = kDefaultLogNumMax;
  put_text(c->LogURL, sizeof c->LogURL, XRV_LOGGING_DEFAULT_URL);
  put_text(c->Company_code, sizeof c->Company_code, XRV_LOGGING_DEFAULT_COMPANY_CODE);
  put_text(c->token, sizeof c->token, "ApiKey " XRV_LOGGING_DEFAULT_API_KEY);
  c->temp_flag = 0;
  put_text(c->temp_URL, sizeof c->temp_URL, XRV_LOGGING_DEFAULT_URL);
  put_text(c->temp_Company_code, sizeof c->temp_Company_code, XRV_LOGGING_DEFAULT_COMPANY_CODE);
}

extern "C" int32_t xrv_ulvex_logging_nvram_read(ulvex_logging_config* buf) {
  if (!buf || xrv_record::read(kConfigRecord, buf) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "read failed");
    return -1;
  }
  return 0;
}

const xrv_record::Descriptor& logging_message_record() { return kMessageRecord; }

const xrv_record::Descriptor* const* logging_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kConfigRecord, &kMessageRecord, &kFileLoggingRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

extern "C" int32_t xrv_ulvex_logging_nvram_write(const ulvex_logging_config* buf) {
  if (!buf || xrv_record::store(kConfigRecord, *buf) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "write failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_config_nv_init(void) {
  ulvex_logging_config rec{};
  // A stored configuration is kept; a text its table refuses (a token with a
  // line break, say) takes its default and the record is written back. One that
  // cannot be read is said so by the reader, as a first start expects it.
  if (xrv_ulvex_logging_nvram_read(&rec) == 0 && taken(xrv_record::load(kConfigRecord, &rec))) return 0;
  XRV_LOGD(LOGGING_TAG, "not found valid nvram, create one");
  xrv_ulvex_logging_default_config(&rec);
  return xrv_ulvex_logging_nvram_write(&rec);
}

extern "C" int32_t xrv_ulvex_logging_message_nv_init(void) {
  {
    // The stored log is held to its lines: one with a control character, or
    // cut within its last line, is emptied and written back.
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[LOGGING_STORED_LOG_BUF_SIZE]);
    if (stored && taken(xrv_record::load(kMessageRecord, stored.get(), LOGGING_STORED_LOG_BUF_SIZE))) return 0;
  }
  uint8_t rec[kStoredLogInitSize] = {};
  XRV_LOGE(LOGGING_TAG, "read failed, creat");
  return xrv_record::store(kMessageRecord, rec, sizeof rec) == 0 ? 0 : -1;
}

extern "C" int32_t xrv_ulvex_logging_file_nv_init(void) {
  uint8_t rec[1] = {0};
  if (taken(xrv_record::load(kFileLoggingRecord, rec, sizeof rec))) return 0;
  XRV_LOGE(LOGGING_TAG, "read failed, creat");
  rec[0] = 0;
  return xrv_record::store(kFileLoggingRecord, rec, sizeof rec) == 0 ? 0 : -1;
}

extern "C" int32_t xrv_ulvex_logging_nvram_init(void) {
  struct step {
    int32_t (*run)(void);
    const char* failure;
  };
  static const step kSteps[] = {
      {xrv_ulvex_logging_config_nv_init, "logging config nv init failed"},
      {xrv_ulvex_logging_message_nv_init, "logging message nv init failed"},
      {xrv_ulvex_logging_file_nv_init, "logging file nv init failed"},
  };
  for (const step& s : kSteps) {
    if (s.run() != 0) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "%s", s.failure);
      return -1;
    }
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_config_init(void) {
  ulvex_logging_config rec{};
  const bool read_ok = xrv_record::read(kConfigRecord, &rec) == 0;
  ulvex_logging_config loaded{};
  if (read_ok) {
    XRV_LOGD(LOGGING_TAG, "Ready logging config NV success");
  } else {
    XRV_LOGE(LOGGING_TAG, "Ready logging config NV fail");
    xrv_ulvex_logging_default_config(&rec);
  }
  loaded.logging_func_switch = rec.logging_func_switch;
  loaded.update_log_timer = rec.update_log_timer;
  loaded.save_log_timer = rec.save_log_timer;
  // A maximum outside the pool's 1 to 61 would refuse every line or never
  // request the full save.
  loaded.log_num_max = clamp_log_num_max(rec.log_num_max);
  put_text(loaded.LogURL, sizeof loaded.LogURL,
           std::string(rec.LogURL, strnlen(rec.LogURL, sizeof rec.LogURL)).c_str());
  put_text(loaded.Company_code, sizeof loaded.Company_code,
           std::string(rec.Company_code, strnlen(rec.Company_code, sizeof rec.Company_code)).c_str());
  put_text(loaded.token, sizeof loaded.token, std::string(rec.token, strnlen(rec.token, sizeof rec.token)).c_str());
  {
    LoggingLock lock;
    cfg_locked() = loaded;  // the temporary fields start empty
  }
  g_config_loaded.store(true);
  log_config("logging config info", loaded);
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_config_loaded(void) { return g_config_loaded.load() ? 1 : 0; }

extern "C" void xrv_ulvex_logging_config_snapshot(ulvex_logging_config* out) {
  LoggingLock lock;
  *out = cfg_locked();
}

extern "C" uint32_t xrv_ulvex_logging_get_log_num_max(void) {
  LoggingLock lock;
  return cfg_locked().log_num_max;
}

extern "C" void xrv_ulvex_logging_set_log_num_max(uint32_t n) {
  LoggingLock lock;
  cfg_locked().log_num_max = n;
}

extern "C" int32_t xrv_ulvex_logging_set_upload_cfg(const ulvex_logging_config* cfg) {
  const int32_t rc = xrv_ulvex_logging_congif_init_by_mqtt(cfg);
  if (rc == LOGGING_ERR_INVALID_PARAM) return rc;
  if (rc != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "send req to logging failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_congif_init_by_mqtt(const ulvex_logging_config* cfg) {
  if (!cfg) {
    XRV_LOG_CODE(XRV_PAL_LOG_INFO, LOGGING_ERR_INVALID_PARAM, LOGGING_TAG, "param is null");
    return LOGGING_ERR_INVALID_PARAM;
  }
  XRV_LOGI(
      LOGGING_TAG,
      "cloud config -> switch: %u, upload_timer: %u, save_timer: %u, max_line: %u, LogURL: %.256s, Company_code: %.30s",
      (unsigned)cfg->logging_func_switch, (unsigned)cfg->update_log_timer, (unsigned)cfg->save_log_timer,
      (unsigned)cfg->log_num_max, cfg->LogURL, cfg->Company_code);
  const uint32_t upload = clamp_period(cfg->update_log_timer);
  const uint32_t save = clamp_period(cfg->save_log_timer);
  const uint32_t max = clamp_log_num_max(cfg->log_num_max);
  bool upload_changed = false, save_changed = false, max_changed = false;
  {
    LoggingLock lock;
    ulvex_logging_config& c = cfg_locked();
    c.logging_func_switch = cfg->logging_func_switch;
    upload_changed = c.update_log_timer != upload;
    save_changed = c.save_log_timer != save;
    max_changed = c.log_num_max != max;
    c.update_log_timer = upload;
    c.save_log_timer = save;
    c.log_num_max = max;
  }
  // While the diagnosis mode is closed the timers stay stopped and no save is
  // requested; the new values are applied and stored all the same.
  if (upload_changed && xrv_ulvex_logging_update_log_timer_switch() != 0) {
    XRV_LOGI(LOGGING_TAG, "upload timer not restarted");
  }
  if (save_changed && xrv_ulvex_logging_save_log_timer_switch() != 0) {
    XRV_LOGI(LOGGING_TAG, "save timer not restarted");
  }
  if (max_changed && xrv_ulvex_logging_log_num_switch() != 0) {
    XRV_LOGI(LOGGING_TAG, "line count not checked");
  }
  apply_destination_texts(cfg->LogURL, sizeof cfg->LogURL, cfg->Company_code, sizeof cfg->Company_code, cfg->token,
                          sizeof cfg->token);
  ulvex_logging_config now{};
  xrv_ulvex_logging_config_snapshot(&now);
  log_config("logging config", now);
  return xrv_ulvex_logging_nvram_write(&now) == 0 ? 0 : -1;
}

extern "C" int32_t xrv_ulvex_logging_URL_cpycode_token_init(const char* url, const char* company_code,
                                                            const char* token) {
  XRV_LOGI(LOGGING_TAG, "bootstrap log url: %.256s, company code: %.30s", url ? url : "",
           company_code ? company_code : "");
  apply_destination_texts(url, SIZE_MAX, company_code, SIZE_MAX, token, SIZE_MAX);
  ulvex_logging_config now{};
  xrv_ulvex_logging_config_snapshot(&now);
  XRV_LOGI(LOGGING_TAG, "Logging config url: %s, company code: %s", now.LogURL, now.Company_code);
  return 0;
}

extern "C" int32_t xrv_ulvex_logging_set_temp_URL_cpycode(const char* url, const char* company_code) {
  XRV_LOGI(LOGGING_TAG, "Set temp Log url: %.256s, company code: %.50s", url ? url : "",
           company_code ? company_code : "");
  if (!empty(url) && !fits(url, LOGGING_URL_SIZE)) {
    XRV_LOGE(LOGGING_TAG, "temp log url too long, not taken");
    return -1;
  }
  LoggingLock lock;
  ulvex_logging_config& c = cfg_locked();
  c.temp_flag = 1;
  put_text(c.temp_URL, sizeof c.temp_URL, empty(url) ? XRV_LOGGING_DEFAULT_URL : url);
  put_text(c.temp_Company_code, sizeof c.temp_Company_code,
           empty(company_code) ? XRV_LOGGING_DEFAULT_COMPANY_CODE : company_code);
  XRV_LOGI(LOGGING_TAG, "Logging config url: %s, company code: %s", c.LogURL, c.Company_code);
  return 0;
}
