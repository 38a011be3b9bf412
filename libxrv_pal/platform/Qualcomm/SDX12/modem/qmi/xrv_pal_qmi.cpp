#include "xrv_pal_qmi.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "xrv_pal_log.h"
#include "xrv_pal_qmi_clients.h"

namespace {

// One row per client: its service, definitions version, creation time-out and
// the log lines of the module of the system that owns it.
struct ClientRow {
  const char* tag;
  qmi_idl_service_object_type (*service_object)(int32_t major, int32_t minor, int32_t tool);
  int32_t major;
  int32_t minor;
  uint32_t timeout_ms;
  const char* already;      // "... already initialized. Handle %d." (error)
  const char* unavailable;  // no service object
  int unavailable_level;
  const char* refused;     // "... error code: %d" (error)
  const char* created;     // "... handle %d" (info)
  const char* get_failed;  // the getter's failure line (error)
};

constexpr int32_t kToolVersion = 6;

constexpr ClientRow kDms = {"MODEM",
                            dms_get_service_object_internal_v01,
                            1,
                            77,
                            3000,
                            "dms client already initialized. Handle %d.",
                            "DMS not available.",
                            XRV_PAL_LOG_ERROR,
                            "Failed to init DMS qmi client, error code: %d",
                            "DMS client inited success, handle %d",
                            "Fail to init DMS client"};
constexpr ClientRow kWds = {"PDP",
                            wds_get_service_object_internal_v01,
                            1,
                            187,
                            10000,
                            "WDS client already initialized. Handle %d.",
                            "WDS service not available.",
                            XRV_PAL_LOG_INFO,
                            "Failed to init WDS qmi client, error code: %d.",
                            "WDS client inited success, handle %d",
                            "Fail to init wds client"};
constexpr ClientRow kNas = {"NET",
                            nas_get_service_object_internal_v01,
                            1,
                            303,
                            10000,
                            "NAS client already initialized. Handle %d.",
                            "NAS service not available.",
                            XRV_PAL_LOG_INFO,
                            "Failed to init NAS qmi client, error code: %d.",
                            "NAS client inited success, handle %d",
                            "Fail to init nas client"};
constexpr ClientRow kUim = {"NET",
                            uim_get_service_object_internal_v01,
                            1,
                            97,
                            3000,
                            "UIM client already initialized. Handle %d.",
                            "UIM service not available.",
                            XRV_PAL_LOG_INFO,
                            "Failed to init UIM qmi client, error code: %d.",
                            "UIM client inited success, handle %d",
                            "Fail to init uim client"};
constexpr ClientRow kUimSys = {"SYS",
                               uim_get_service_object_internal_v01,
                               1,
                               97,
                               3000,
                               "UIM client already initialized. Handle %d.",
                               "UIM service not available.",
                               XRV_PAL_LOG_ERROR,
                               "Failed to init UIM qmi client, error code: %d.",
                               "UIM client inited success, handle %d",
                               "Fail to init uim client"};
constexpr ClientRow kPdc = {"SYS",
                            pdc_get_service_object_internal_v01,
                            1,
                            15,
                            10000,
                            "PDC client already initialized. Handle %d.",
                            "PDC service not available.",
                            XRV_PAL_LOG_ERROR,
                            "Failed to init PDC qmi client, error code: %d.",
                            "PDC client inited success, handle %d",
                            "Fail to init pdc client"};

// In the order of xrv_pal_qmi_client_id; WDS has one client per IP family.
constexpr ClientRow kClients[XRV_PAL_QMI_CLIENT_COUNT] = {kDms, kWds, kWds, kNas, kUim, kUimSys, kPdc};

XrvQmiClientSlot g_slots[XRV_PAL_QMI_CLIENT_COUNT];

// The rows hold their own texts, so the line is formatted before it is logged.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string format_line(const char* fmt, int value) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}
#pragma GCC diagnostic pop

void log_row(int level, const char* tag, const std::string& text) {
  if (level == XRV_PAL_LOG_ERROR) {
    XRV_LOGE(tag, "%s", text.c_str());
  } else {
    XRV_LOGI(tag, "%s", text.c_str());
  }
}

// Steps of the creation; the caller holds the slot's lock.
int create_locked(const ClientRow& row, XrvQmiClientSlot& slot, qmi_client_ind_cb ind_cb) {
  qmi_idl_service_object_type obj = row.service_object(row.major, row.minor, kToolVersion);
  if (!obj) {
    log_row(row.unavailable_level, row.tag, row.unavailable);
    return -1;
  }
  qmi_client_type handle = 0;
  int rc =
      qmi_client_init_instance(obj, QMI_CLIENT_INSTANCE_ANY, ind_cb, nullptr, &slot.os_params, row.timeout_ms, &handle);
  if (rc != QMI_NO_ERR) {
    log_row(XRV_PAL_LOG_ERROR, row.tag, format_line(row.refused, rc));
    if (handle) qmi_client_release(handle);
    return -1;
  }
  slot.handle.store(handle, std::memory_order_release);
  log_row(XRV_PAL_LOG_INFO, row.tag, format_line(row.created, static_cast<int>(handle)));
  return 0;
}

}  // namespace

XrvQmiClientSlot& xrv_pal_qmi_client_slot(xrv_pal_qmi_client_id id) { return g_slots[id]; }

extern "C" int xrv_pal_qmi_check_response(const char* name, int rc, int result, int error) {
  const char* n = name ? name : "";
  if (rc == QMI_NO_ERR && result == QMI_RESULT_SUCCESS_V01) {
    XRV_LOGI("QMI", "%s sent to Modem successfully", n);
    return 0;
  }
  const char* rc_text = rc == QMI_TIMEOUT_ERR    ? "Timeout"
                        : rc == QMI_SERVICE_ERR  ? "Service"
                        : rc == QMI_INTERNAL_ERR ? "Internal"
                        : rc == QMI_NO_ERR       ? ""
                                                 : "x";
  XRV_LOGE("QMI", "Sending %s failed: rc=%i (%s), resp.result=%i.[0x%02x], resp.error=%i.[0x%02x]", n, rc, rc_text,
           result, static_cast<unsigned>(result), error, static_cast<unsigned>(error));
  if (rc == QMI_IDL_LIB_MISSING_TLV || rc == QMI_IDL_LIB_UNRECOGNIZED_SERVICE_VERSION ||
      rc == QMI_IDL_LIB_INCOMPATIBLE_SERVICE_VERSION) {
    XRV_LOGE("QMI", "Modem is running an incompatible version of client library!");
  }
  return -1;
}

extern "C" int xrv_pal_qmi_wds_convert_connect_state(uint32_t status) {
  static const int kStates[] = {XRV_PAL_CONNECT_STATE_CONNECTED, XRV_PAL_CONNECT_STATE_SUSPENDED,
                                XRV_PAL_CONNECT_STATE_AUTHENTICATING};
  uint32_t row = status - 2;  // statuses below 2 wrap past the table
  return row < sizeof kStates / sizeof kStates[0] ? kStates[row] : XRV_PAL_CONNECT_STATE_DISCONNECTED;
}

extern "C" int xrv_pal_qmi_client_create(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb) {
  if (id < 0 || id >= XRV_PAL_QMI_CLIENT_COUNT) return -1;
  const ClientRow& row = kClients[id];
  XrvQmiClientSlot& slot = g_slots[id];
  std::lock_guard<std::mutex> g(slot.lock);
  qmi_client_type h = slot.handle.load(std::memory_order_acquire);
  if (h) {
    log_row(XRV_PAL_LOG_ERROR, row.tag, format_line(row.already, static_cast<int>(h)));
    return 0;
  }
  return create_locked(row, slot, ind_cb);
}

extern "C" qmi_client_type xrv_pal_qmi_client_get(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb) {
  if (id < 0 || id >= XRV_PAL_QMI_CLIENT_COUNT) return 0;
  XrvQmiClientSlot& slot = g_slots[id];
  qmi_client_type h = slot.handle.load(std::memory_order_acquire);
  if (h) return h;
  // Creation is serialised: a thread that loses the race finds the winner's client.
  std::lock_guard<std::mutex> g(slot.lock);
  h = slot.handle.load(std::memory_order_acquire);
  if (h) return h;
  if (create_locked(kClients[id], slot, ind_cb) == 0) return slot.handle.load(std::memory_order_acquire);
  log_row(XRV_PAL_LOG_ERROR, kClients[id].tag, kClients[id].get_failed);
  return 0;
}
