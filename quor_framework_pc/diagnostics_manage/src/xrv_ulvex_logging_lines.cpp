// The lines of the critical-event log, in the header order of the syslog
// message format: "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID - BOM'...'".
// Each is built on the reporting thread in a 100-byte buffer and stored in the
// line pool; the module's state is read before, never under logging_mutex. A
// line records a fault on the thread that met it, often while the modem is slow
// or gone: its SIM slot, registration and signal strength are what the device
// manager and the client last learnt, never a request to the modem that the
// reporting thread would wait for.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"
#include "xrv_ulvex_client_nv.h"
#include "xrv_pal_time.h"

namespace {

constexpr const char* kCriticalTimeFallback = "2023-01-01T00:00:00";
constexpr const char* kRecoveryTimeFallback = "2022-01-01T00:00:00";
constexpr const char* kImeiFallback = "FFFFFFFFFFFFFFF";
constexpr const char* kRecoveryAppName = "RECOVERY_LOGGING_MGR";
// A SIM slot and a signal strength nobody has learnt yet.
constexpr uint8_t kNoSlot = 255;
constexpr int32_t kNoRssi = 99;
// The application-data line keeps its last three characters for " '\n".
constexpr size_t kAppDataBodyMax = 96;
// Before each byte of EC data the hexadecimal text may hold at most this many characters.
constexpr size_t kHexTextLimit = 96;

// The module's IMEI as the logging thread read it when it started, for every
// line: it never changes, and a line recorded while the modem's service is gone
// still names the module without asking the modem. Empty while not read.
std::mutex g_imei_lock;
char g_imei[16];

const char* const kAppNames[] = {
    "MQTT_CLIENT",   "DEVICE_MGR", "LOCATION_SRV", "EC_SRV",       "ESIM_MGR",  "CONNECT_MGR",
    "VORNAS_CLIENT", "FOTA_SRV",   "LOGGING_MGR",  "RECOVERY_MGR", "BOOTSTRAP", "TEST_AT",
};

// A line of at most limit characters, cut where a field no longer fits.
class LineBuilder {
 public:
  explicit LineBuilder(size_t limit) : limit_(limit < sizeof buf_ ? limit : sizeof buf_ - 1) {}
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (len_ >= limit_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf_ + len_, limit_ - len_ + 1, fmt, ap);
    va_end(ap);
    if (n > 0) len_ += static_cast<size_t>(n) < limit_ - len_ ? static_cast<size_t>(n) : limit_ - len_;
  }
  // Makes sure the line ends with one newline within the limit.
  void end_with_newline() {
    if (len_ > 0 && buf_[len_ - 1] == '\n') return;
    if (len_ >= limit_) len_ = limit_ - 1;
    buf_[len_++] = '\n';
    buf_[len_] = '\0';
  }
  void widen(size_t limit) { limit_ = limit < sizeof buf_ ? limit : sizeof buf_ - 1; }
  const char* text() const { return buf_; }
  size_t size() const { return len_; }

 private:
  char buf_[LOGGING_LINE_SIZE] = {};
  size_t len_ = 0;
  size_t limit_;
};

// PRI, VERSION, TIMESTAMP and HOSTNAME, the start of every line.
void add_head(LineBuilder& b, uint64_t pri, const char* timestamp, const char* imei) {
  b.add("<%llu>", static_cast<unsigned long long>(pri));
  b.add("%d ", 1);
  b.add("%s ", timestamp);
  b.add("%s ", imei);
}

int32_t store_built_line(const LineBuilder& b, uint32_t full_save_code) {
  XRV_LOGD(LOGGING_TAG, "%s", b.text());
  return xrv_ulvex_logging_store_line(b.text(), full_save_code);
}

bool pool_exists() {
  LoggingLock lock;
  return xrv_ulvex_logging_get_ctx()->pool != nullptr;
}

// Reads byte index of an NV record of size bytes; 0 when it cannot be read.
uint8_t read_nv_byte(uint32_t id, uint32_t size, uint32_t index, const char* failure) {
  uint8_t buf[16] = {};
  const xrv_record::Descriptor* record = id == XRV_PAL_NVM_ID_WORK_MODE ? &xrv_client_records::kModeControl
                                         : id == XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE ? &xrv_nv_records::kServiceMode
                                                                                       : nullptr;
  if (!record || size > sizeof buf || index >= size || xrv_record::read(*record, buf, size) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NV_114_129, LOGGING_TAG, "%s", failure);
    return 0;
  }
  return buf[index];
}

}  // namespace

extern "C" const char* xrv_ulvex_logging_switch_appid_to_appname(uint32_t app_id) {
  const char* name = app_id < sizeof kAppNames / sizeof kAppNames[0] ? kAppNames[app_id] : "INVALID";
  XRV_LOGD(LOGGING_TAG, "app_name: %s", name);
  return name;
}

extern "C" void xrv_ulvex_logging_format_timestamp(const void* rtc_record, char* out, size_t out_size,
                                                   const char* fallback) {
  const auto* rtc = static_cast<const xrv_pal_rtc_time*>(rtc_record);
  if (!rtc) {
    snprintf(out, out_size, "%s", fallback);
    return;
  }
  snprintf(out, out_size, "%04d-%02d-%02dT%02d:%02d:%02d", rtc->year, rtc->month, rtc->day, rtc->hour, rtc->minute,
           rtc->second);
}

extern "C" void xrv_ulvex_logging_read_timestamp(char* out, size_t out_size, const char* fallback) {
  xrv_pal_rtc_time rtc{};
  if (xrv_pal_getRTC(&rtc) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "get current time error");
    xrv_ulvex_logging_format_timestamp(nullptr, out, out_size, fallback);
    return;
  }
  xrv_ulvex_logging_format_timestamp(&rtc, out, out_size, fallback);
}

extern "C" int32_t xrv_ulvex_logging_identity_init(void) {
  char imei[16] = {0};
  const bool read = xrv_pal_get_imei(imei) == 0 && imei[0] != '\0';
  imei[15] = '\0';
  std::lock_guard<std::mutex> g(g_imei_lock);
  std::memcpy(g_imei, read ? imei : "", read ? sizeof g_imei : 1);
  return read ? 0 : -1;
}

extern "C" void xrv_ulvex_logging_read_imei(char out[16]) {
  {
    std::lock_guard<std::mutex> g(g_imei_lock);
    if (g_imei[0] != '\0') {
      std::memcpy(out, g_imei, sizeof g_imei);
      return;
    }
  }
  std::memset(out, 0, 16);
  if (xrv_pal_get_imei(out) != 0 || out[0] == '\0') {
    std::memset(out, 0, 16);
    std::memcpy(out, kImeiFallback, 15);
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "Current module_IMEI is NULL, set IMEI: %s", out);
  }
  out[15] = '\0';
}

extern "C" int32_t xrv_uvlex_logging_critical_log_recoder_req(uint32_t app_id, int32_t error_code, uint32_t detail) {
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, LOGGING_TAG, "into log recoder req");
  uint8_t slot = kNoSlot;
  if (xrv_ulvex_diagnostics_sim_slot(&slot) != 0) slot = kNoSlot;
  if (xrv_uvlex_send_critical_log_to_logmgr(app_id, error_code, detail, slot) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "logging save failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_uvlex_send_critical_log_to_logmgr(uint32_t app_id, int32_t error_code, uint32_t detail,
                                                         uint8_t sim_slot) {
  if (!pool_exists()) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "mempool isn't init");
    return -1;
  }
  if (xrv_ulvex_logging_read_DIAG_status() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "diag func is closed");
    return -1;
  }
  logging_critical_info info{};
  info.app_id = app_id;
  info.error_code = error_code;
  info.detail = detail;
  info.sim_slot = sim_slot;
  info.fixed_one = 1;
  xrv_ulvex_logging_read_timestamp(info.timestamp, sizeof info.timestamp, kCriticalTimeFallback);
  int32_t rssi = kNoRssi;
  if (xrv_ulvex_diagnostics_rssi(&rssi) != 0) {
    rssi = kNoRssi;
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "get current rssi error");
  }
  info.rssi = rssi;
  info.connected = xrv_ulvex_diagnostics_connection_status() == DIAG_CONNECTION_CONNECTED ? 1 : 0;
  uint32_t reg_state = 0;
  if (xrv_ulvex_diagnostics_reg_state(&reg_state) != 0) reg_state = 0;
  info.reg_state = static_cast<uint8_t>(reg_state);
  info.mode_ctrl_8 = read_nv_byte(XRV_PAL_NVM_ID_WORK_MODE, 15, 8, "read mode control nvm fail");
  info.service_mode = read_nv_byte(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, 3, 0, "read service control nvm fail");
  const int32_t rc = xrv_ulvex_logging_convert_rfc5425_frame(&info);
  if (rc != 0) XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "save log fail");
  return rc;
}

extern "C" int32_t xrv_ulvex_logging_convert_rfc5425_frame(const logging_critical_info* info) {
  if (!info) return LOGGING_ERR_INVALID_PARAM;
  char imei[16];
  xrv_ulvex_logging_read_imei(imei);
  // Fields that would pass 99 characters are cut; the line keeps its newline.
  LineBuilder b(LOGGING_LINE_MAX);
  add_head(b, static_cast<uint64_t>(info->app_id) * 8, info->timestamp, imei);
  b.add("%s ", xrv_ulvex_logging_switch_appid_to_appname(info->app_id));
  b.add("%02d ", info->error_code);
  b.add("ID%02u ", info->detail);
  b.add("- BOM'%d %d %d %d %d %d %d'\n", info->sim_slot, info->connected, info->reg_state, info->fixed_one, info->rssi,
        info->service_mode, info->mode_ctrl_8);
  b.end_with_newline();
  return store_built_line(b, 0);
}

extern "C" int32_t xrv_ulvex_logging_brix_determine_record_app_data(int32_t type) {
  if (type == static_cast<int32_t>(LOGGING_APP_DATA_TYPE_FROM_EC) ||
      type == static_cast<int32_t>(LOGGING_APP_DATA_TYPE_TO_EC)) {
    XRV_LOGI(LOGGING_TAG, "data type is %d", type);
    return 0;
  }
  return -1;
}

extern "C" int32_t xrv_ulvex_logging_app_data_oem_filter(int32_t oem, uint32_t type) {
  if (oem != 2) return 0;
  return xrv_ulvex_logging_brix_determine_record_app_data(static_cast<int32_t>(type));
}

extern "C" int32_t xrv_uvlex_logging_app_data_recoder_req(uint32_t app_id, const logging_app_data* data) {
  if (!data || !data->data || data->len <= 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "XRV_ULVEX_E_ERROR_INVALID_PARAM");
    return LOGGING_ERR_INVALID_PARAM;
  }
  if (!pool_exists()) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "memory is null");
    return -1;
  }
  if (xrv_ulvex_logging_app_data_oem_filter(xrv_pal_get_current_oem(), data->type) != 0) return -1;
  char msg[LOGGING_LINE_SIZE] = {};
  size_t len = 0;
  const size_t count = static_cast<size_t>(data->len);
  if (app_id == EC_SRV) {
    for (size_t i = 0; i < count; ++i) {
      if (len > kHexTextLimit) {
        XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "Reach maximum length");
        break;
      }
      len += static_cast<size_t>(snprintf(msg + len, sizeof msg - len, "%02x ", data->data[i]));
    }
  } else {
    // Taken as text; a control character would break the line apart in the
    // stored log, and the stored log is printable ASCII: either shows as a dot.
    for (size_t i = 0; i < count && len < LOGGING_LINE_MAX && data->data[i] != 0; ++i) {
      const uint8_t c = data->data[i];
      msg[len++] = (c < 0x20 || c >= 0x7f) ? '.' : static_cast<char>(c);
    }
  }
  const logging_app_frame frame{data->type, data->reserved, msg};
  const int32_t rc = xrv_ulvex_logging_app_data_convert_rfc5425_frame(app_id, &frame);
  if (rc != 0) XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "save log fail");
  return rc;
}

extern "C" int32_t xrv_ulvex_logging_app_data_convert_rfc5425_frame(uint32_t app_id, const logging_app_frame* frame) {
  if (!frame || !frame->msg) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, LOGGING_ERR_NO_MEMORY, LOGGING_TAG, "XRV_ULVEX_E_ERROR_INVALID_PARAM");
    return LOGGING_ERR_INVALID_PARAM;
  }
  char imei[16];
  xrv_ulvex_logging_read_imei(imei);
  char timestamp[50];
  xrv_ulvex_logging_read_timestamp(timestamp, sizeof timestamp, kCriticalTimeFallback);
  LineBuilder b(kAppDataBodyMax);
  add_head(b, static_cast<uint64_t>(app_id) * 8, timestamp, imei);
  b.add("%s ", xrv_ulvex_logging_switch_appid_to_appname(app_id));
  b.add("%02u ", frame->type);
  b.add("ID%02u ", frame->reserved);
  b.add("- BOM'%s", frame->msg);
  b.widen(LOGGING_LINE_MAX);
  b.add(" '\n");
  return store_built_line(b, 0);
}

extern "C" int32_t xrv_ulvex_recovery_log_to_logmgr(uint32_t error_id, uint32_t count, uint32_t level,
                                                    uint32_t level1_status, uint8_t level2_status,
                                                    uint8_t level3_status) {
  if (xrv_ulvex_logging_read_DIAG_status() != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, -1, LOGGING_TAG, "diag func is closed");
    return -1;
  }
  char timestamp[50];
  xrv_ulvex_logging_read_timestamp(timestamp, sizeof timestamp, kRecoveryTimeFallback);
  char imei[16];
  xrv_ulvex_logging_read_imei(imei);
  LineBuilder b(LOGGING_LINE_MAX);
  add_head(b, 4, timestamp, imei);
  b.add("%s ", kRecoveryAppName);
  b.add("%02u ", error_id);
  b.add("ID%02d ", 0);
  b.add("- BOM'%u %u %u %u %u'\n", count, level, level1_status, level2_status, level3_status);
  b.end_with_newline();
  return store_built_line(b, LOGGING_RECOVERY_SAVE_CODE);
}

extern "C" int32_t xrv_uvlex_send_critical_log_to_logmgr_test(uint32_t n) {
  XRV_LOGI(LOGGING_TAG, "into logging test");
  for (uint32_t i = 0; i < n; ++i) {
    xrv_uvlex_send_critical_log_to_logmgr(DEVICE_MGR, 2202, 0, 1);
    xrv_uvlex_send_critical_log_to_logmgr(MQTT_CLIENT, 2010, 0, 1);
  }
  return 0;
}
