#include "xrv_pal_qmi.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "xrv_pal_log.h"
#include "xrv_pal_qmi_clients.h"

namespace {

// One row per client: its service, definitions version, creation time-out and
// the log lines of the module of the system that owns it.
struct ClientRow {
  const char* tag;
  const char* service;  // names the client in the lines of its service's end and return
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
  // Reads afresh, after the service served the client anew, what its
  // indications would have said meanwhile; null: nothing to read.
  int (*restarted)(qmi_client_type handle);
};

constexpr int32_t kToolVersion = 6;

constexpr ClientRow kDms = {"MODEM",
                            "DMS",
                            dms_get_service_object_internal_v01,
                            1,
                            77,
                            3000,
                            "dms client already initialized. Handle %d.",
                            "DMS not available.",
                            XRV_PAL_LOG_ERROR,
                            "Failed to init DMS qmi client, error code: %d",
                            "DMS client inited success, handle %d",
                            "Fail to init DMS client",
                            nullptr};
constexpr ClientRow kWds = {"PDP",
                            "WDS",
                            wds_get_service_object_internal_v01,
                            1,
                            187,
                            10000,
                            "WDS client already initialized. Handle %d.",
                            "WDS service not available.",
                            XRV_PAL_LOG_INFO,
                            "Failed to init WDS qmi client, error code: %d.",
                            "WDS client inited success, handle %d",
                            "Fail to init wds client",
                            xrv_pal_wds_service_restarted};
constexpr ClientRow kNas = {"NET",
                            "NAS",
                            nas_get_service_object_internal_v01,
                            1,
                            303,
                            10000,
                            "NAS client already initialized. Handle %d.",
                            "NAS service not available.",
                            XRV_PAL_LOG_INFO,
                            "Failed to init NAS qmi client, error code: %d.",
                            "NAS client inited success, handle %d",
                            "Fail to init nas client",
                            xrv_pal_nas_service_restarted};
constexpr ClientRow kUim = {"NET",
                            "UIM",
                            uim_get_service_object_internal_v01,
                            1,
                            97,
                            3000,
                            "UIM client already initialized. Handle %d.",
                            "UIM service not available.",
                            XRV_PAL_LOG_INFO,
                            "Failed to init UIM qmi client, error code: %d.",
                            "UIM client inited success, handle %d",
                            "Fail to init uim client",
                            nullptr};
constexpr ClientRow kUimSys = {"SYS",
                               "UIM",
                               uim_get_service_object_internal_v01,
                               1,
                               97,
                               3000,
                               "UIM client already initialized. Handle %d.",
                               "UIM service not available.",
                               XRV_PAL_LOG_ERROR,
                               "Failed to init UIM qmi client, error code: %d.",
                               "UIM client inited success, handle %d",
                               "Fail to init uim client",
                               nullptr};
constexpr ClientRow kPdc = {"SYS",
                            "PDC",
                            pdc_get_service_object_internal_v01,
                            1,
                            15,
                            10000,
                            "PDC client already initialized. Handle %d.",
                            "PDC service not available.",
                            XRV_PAL_LOG_ERROR,
                            "Failed to init PDC qmi client, error code: %d.",
                            "PDC client inited success, handle %d",
                            "Fail to init pdc client",
                            nullptr};
constexpr ClientRow kWms = {"SMS",
                            "WMS",
                            wms_get_service_object_internal_v01,
                            1,
                            0x23,
                            3000,
                            "WMS client already initialized.",
                            "WMS service object not available.",
                            XRV_PAL_LOG_ERROR,
                            "Failed to init Network qmi client, error code: %d",
                            "wms client inited success.",
                            "Fail to init wms client",
                            nullptr};

// In the order of xrv_pal_qmi_client_id; WDS has one client per IP family.
constexpr ClientRow kClients[XRV_PAL_QMI_CLIENT_COUNT] = {kDms, kWds, kWds, kNas, kUim, kUimSys, kPdc, kWms};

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

// ---- the service's end and return ----

using Clock = std::chrono::steady_clock;

// The one back-off of the renewals: 500 ms doubling up to 30 s.
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{30000};

// The renewals due, run one at a time by the layer's own thread "qmi_restart".
struct Renewals {
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, Clock::time_point> due;            // client id: when its renewal is due
  std::map<int, std::chrono::milliseconds> retry;  // client id: its back-off's step
  bool busy = false;                               // a renewal runs now
  uint64_t epoch = 0;                              // a reset forgets what was due before it
  uint32_t done[XRV_PAL_QMI_CLIENT_COUNT] = {};
  std::once_flag started;
};

Renewals& renewals() {
  static Renewals* r = new Renewals;  // lives as long as its thread
  return *r;
}

void* id_data(xrv_pal_qmi_client_id id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

xrv_pal_qmi_client_id id_of(void* data) {
  intptr_t v = reinterpret_cast<intptr_t>(data);
  return v >= 0 && v < XRV_PAL_QMI_CLIENT_COUNT ? static_cast<xrv_pal_qmi_client_id>(v) : XRV_PAL_QMI_CLIENT_COUNT;
}

enum RenewResult { kRenewed, kRenewFailed, kNothingToRenew };

// Makes the client's registrations again on its handle, then lets its owner
// read afresh. Registrations take turns with it; the owner's reading runs
// without any lock of this layer (it may call the daemon).
RenewResult renew(xrv_pal_qmi_client_id id) {
  const ClientRow& row = kClients[id];
  XrvQmiClientSlot& slot = g_slots[id];
  qmi_client_type h = 0;
  size_t made = 0;
  size_t failed = 0;
  {
    std::lock_guard<std::mutex> g(slot.regs_lock);
    h = slot.handle.load(std::memory_order_acquire);
    // Released meanwhile, or ended again: its next return brings it back here.
    if (!h || slot.ended.load()) return kNothingToRenew;
    for (xrv_pal_qmi_renew_fn run : slot.regs) {
      if (run(h) == 0) {
        ++made;
      } else {
        ++failed;
      }
    }
  }
  if (failed) {
    XRV_LOGE(row.tag, "%s client %d: %u of its %u registrations not made again", row.service, static_cast<int>(h),
             static_cast<unsigned>(failed), static_cast<unsigned>(made + failed));
    return kRenewFailed;
  }
  XRV_LOGI(row.tag, "%s client %d: registrations made again: %u", row.service, static_cast<int>(h),
           static_cast<unsigned>(made));
  if (row.restarted && row.restarted(h) != 0) {
    XRV_LOGE(row.tag, "%s client %d: what its service said while away not read", row.service, static_cast<int>(h));
    return kRenewFailed;
  }
  return kRenewed;
}

void renewal_loop() {
  Renewals& r = renewals();
  for (;;) {
    xrv_pal_qmi_client_id id;
    uint64_t epoch;
    {
      std::unique_lock<std::mutex> g(r.mu);
      for (;;) {
        if (r.due.empty()) {
          r.cv.wait(g);
          continue;
        }
        auto next = std::min_element(r.due.begin(), r.due.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        if (next->second <= Clock::now()) {
          id = static_cast<xrv_pal_qmi_client_id>(next->first);
          r.due.erase(next);
          break;
        }
        r.cv.wait_until(g, next->second);
      }
      r.busy = true;
      epoch = r.epoch;
    }
    RenewResult result = renew(id);
    std::lock_guard<std::mutex> g(r.mu);
    r.busy = false;
    if (epoch == r.epoch) {
      if (result == kRenewed) {
        r.retry.erase(id);
        ++r.done[id];
      } else if (result == kRenewFailed && !r.due.count(id)) {
        // Tried again on the back-off, unless the service ended and came back
        // meanwhile (then it is due at once).
        auto step = r.retry.count(id) ? std::min(r.retry[id] * 2, kLongestRetry) : kFirstRetry;
        r.retry[id] = step;
        r.due[id] = Clock::now() + step;
        XRV_LOGW(kClients[id].tag, "%s client %d: renewed again in %lld ms", kClients[id].service,
                 static_cast<int>(g_slots[id].handle.load()), static_cast<long long>(step.count()));
      }
    }
    r.cv.notify_all();
  }
}

void renew_now(xrv_pal_qmi_client_id id) {
  Renewals& r = renewals();
  std::call_once(r.started, [] {
    std::thread([] {
      pthread_setname_np(pthread_self(), "qmi_restart");
      renewal_loop();
    }).detach();
  });
  std::lock_guard<std::mutex> g(r.mu);
  r.due[id] = Clock::now();
  r.retry.erase(id);
  r.cv.notify_all();
}

// On the QMI library's indication thread: the service of the client ended.
// Nothing waits here; requests fail until the library connects the client anew.
void on_service_end(qmi_client_type handle, qmi_client_error_type error, void* data) {
  xrv_pal_qmi_client_id id = id_of(data);
  if (id == XRV_PAL_QMI_CLIENT_COUNT) return;
  XrvQmiClientSlot& slot = g_slots[id];
  if (slot.handle.load(std::memory_order_acquire) != handle) return;
  slot.ended.store(true);
  XRV_LOGE(kClients[id].tag, "%s client %d: its service ended (error %d), its registrations kept for its return",
           kClients[id].service, static_cast<int>(handle), static_cast<int>(error));
}

// On the QMI library's indication thread: the service serves the client anew,
// without the registrations the client had made. Their renewal is due.
void on_service_notify(qmi_client_type handle, qmi_idl_service_object_type, qmi_client_notify_event_type event,
                       void* data) {
  xrv_pal_qmi_client_id id = id_of(data);
  if (id == XRV_PAL_QMI_CLIENT_COUNT || event != QMI_CLIENT_SERVICE_COUNT_INC) return;
  XrvQmiClientSlot& slot = g_slots[id];
  if (slot.handle.load(std::memory_order_acquire) != handle) return;
  slot.ended.store(false);
  XRV_LOGI(kClients[id].tag, "%s client %d: its service serves again", kClients[id].service, static_cast<int>(handle));
  renew_now(id);
}

// Steps of the creation; the caller holds the slot's lock.
int create_locked(xrv_pal_qmi_client_id id, XrvQmiClientSlot& slot, qmi_client_ind_cb ind_cb, void* cb_data,
                  uint32_t timeout_ms) {
  const ClientRow& row = kClients[id];
  qmi_idl_service_object_type obj = row.service_object(row.major, row.minor, kToolVersion);
  if (!obj) {
    log_row(row.unavailable_level, row.tag, row.unavailable);
    return -1;
  }
  qmi_client_type handle = 0;
  int rc = qmi_client_init_instance(obj, QMI_CLIENT_INSTANCE_ANY, ind_cb, cb_data, &slot.os_params,
                                    timeout_ms ? timeout_ms : row.timeout_ms, &handle);
  if (rc != QMI_NO_ERR) {
    log_row(XRV_PAL_LOG_ERROR, row.tag, format_line(row.refused, rc));
    if (handle) qmi_client_release(handle);
    return -1;
  }
  // The service's end and return reach this layer, which keeps the client's
  // registrations across them.
  qmi_client_register_error_cb(handle, on_service_end, id_data(id));
  qmi_client_register_notify_cb(handle, on_service_notify, id_data(id));
  slot.ended.store(false);
  slot.handle.store(handle, std::memory_order_release);
  log_row(XRV_PAL_LOG_INFO, row.tag, format_line(row.created, static_cast<int>(handle)));
  return 0;
}

// Releases the client and forgets its registrations (no lock of the slot held).
void close_slot(XrvQmiClientSlot& slot) {
  std::lock_guard<std::mutex> regs(slot.regs_lock);
  std::lock_guard<std::mutex> g(slot.lock);
  slot.regs.clear();
  slot.ended.store(false);
  qmi_client_type h = slot.handle.exchange(0);
  if (h) qmi_client_release(h);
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

extern "C" int xrv_pal_qmi_client_open(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb, void* cb_data,
                                       uint32_t timeout_ms) {
  if (id < 0 || id >= XRV_PAL_QMI_CLIENT_COUNT) return -1;
  const ClientRow& row = kClients[id];
  XrvQmiClientSlot& slot = g_slots[id];
  std::lock_guard<std::mutex> g(slot.lock);
  qmi_client_type h = slot.handle.load(std::memory_order_acquire);
  if (h) {
    log_row(XRV_PAL_LOG_ERROR, row.tag, format_line(row.already, static_cast<int>(h)));
    return 0;
  }
  return create_locked(id, slot, ind_cb, cb_data, timeout_ms);
}

extern "C" int xrv_pal_qmi_client_create(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb) {
  return xrv_pal_qmi_client_open(id, ind_cb, nullptr, 0);
}

extern "C" qmi_client_type xrv_pal_qmi_client_handle(xrv_pal_qmi_client_id id) {
  if (id < 0 || id >= XRV_PAL_QMI_CLIENT_COUNT) return 0;
  return g_slots[id].handle.load(std::memory_order_acquire);
}

extern "C" void xrv_pal_qmi_client_close(xrv_pal_qmi_client_id id) {
  if (id < 0 || id >= XRV_PAL_QMI_CLIENT_COUNT) return;
  close_slot(g_slots[id]);
}

extern "C" int xrv_pal_qmi_register(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb, xrv_pal_qmi_renew_fn run) {
  if (id < 0 || id >= XRV_PAL_QMI_CLIENT_COUNT || !run) return -1;
  XrvQmiClientSlot& slot = g_slots[id];
  // A renewal running now waits: the registration is made once on the client
  // as the service serves it, and kept for its next return.
  std::lock_guard<std::mutex> g(slot.regs_lock);
  qmi_client_type h = xrv_pal_qmi_client_get(id, ind_cb);
  if (!h) return XRV_PAL_QMI_NO_CLIENT;
  int rc = run(h);
  if (rc != 0) return rc;
  if (std::find(slot.regs.begin(), slot.regs.end(), run) == slot.regs.end()) slot.regs.push_back(run);
  return 0;
}

extern "C" uint32_t xrv_pal_qmi_client_restarts(xrv_pal_qmi_client_id id) {
  if (id < 0 || id >= XRV_PAL_QMI_CLIENT_COUNT) return 0;
  Renewals& r = renewals();
  std::lock_guard<std::mutex> g(r.mu);
  return r.done[id];
}

void xrv_pal_qmi_forget_renewals() {
  Renewals& r = renewals();
  std::unique_lock<std::mutex> g(r.mu);
  ++r.epoch;
  r.due.clear();
  r.retry.clear();
  r.cv.wait(g, [&] { return !r.busy; });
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
  if (create_locked(id, slot, ind_cb, nullptr, 0) == 0) return slot.handle.load(std::memory_order_acquire);
  log_row(XRV_PAL_LOG_ERROR, kClients[id].tag, kClients[id].get_failed);
  return 0;
}
