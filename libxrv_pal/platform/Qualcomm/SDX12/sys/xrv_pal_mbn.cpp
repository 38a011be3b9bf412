// MBN refresh. Every line carries the module tag "SYS".
#include "xrv_pal_mbn.h"

#include <atomic>
#include <mutex>

#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sem.h"
#include "xrv_qmi_pdc.h"

namespace {

const char* const kTag = "SYS";
constexpr unsigned kPdcTimeoutMs = 10000;

std::atomic<int32_t> refresh_status{XRV_PAL_MBN_REFRESH_CLEARED};
std::atomic<uint32_t> wait_limit_ms{XRV_PAL_MBN_REFRESH_WAIT_MS};

// The registration is kept apart from the client: a refused registration leaves
// the client, and the next call registers again.
std::mutex register_lock;
qmi_client_type registered_client = 0;  // the client whose registration the modem took

// The waiter's semaphore exists only during a wait. sem_lock keeps the
// indication's status change and post apart from the waiter's creation and removal.
std::mutex sem_lock;
xrv_pal_sem_t* refresh_sem = nullptr;
// One wait at a time owns the semaphore from its creation to its removal.
std::mutex wait_lock;

void pdc_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* buf, unsigned int len, void*) {
  XRV_LOGI(kTag, "PDC indcation coming, ind msg id :0x%x", msg_id);
  if (msg_id != QMI_PDC_REFRESH_IND_V01) {
    XRV_LOGE(kTag, "unknown indication msg_id: %d.", static_cast<int>(msg_id));
    return;
  }
  pdc_refresh_ind_msg_v01 ind{};
  int rc = qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, buf, len, &ind, sizeof ind);
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(kTag, "pdc refresh ind decode failed err :%d", rc);
    return;
  }
  XRV_LOGI(kTag, "pdc refresh event: %d.(0:start,1:complete)", static_cast<int>(ind.refresh_event));
  if (ind.refresh_event == PDC_EVENT_REFRESH_COMPLETE_V01) {
    std::lock_guard<std::mutex> g(sem_lock);
    refresh_status.store(XRV_PAL_MBN_REFRESH_COMPLETE);
    if (refresh_sem != nullptr) {
      XRV_LOGI(kTag, "post mbn refresh sem");
      xrv_pal_sem_post(refresh_sem);
    }
  } else if (ind.refresh_event == PDC_EVENT_REFRESH_START_V01) {
    refresh_status.store(XRV_PAL_MBN_REFRESH_STARTED);
  }
}

// Switches the refresh reports on, on the given client.
int refresh_reports_on(qmi_client_type h) {
  pdc_indication_register_req_msg_v01 req{};
  pdc_indication_register_resp_msg_v01 resp{};
  req.reg_config_change_valid = 0;
  req.reg_config_change = 0;
  req.reg_refresh_valid = 1;
  req.reg_refresh = 1;
  if (xrv_pal_qmi_send_checked(h, QMI_PDC_INDICATION_REGISTER_REQ_V01, "QMI_PDC_INDICATION_REGISTER_REQ_V01", req, resp,
                               kPdcTimeoutMs) != 0) {
    XRV_LOGE(kTag, "qmi_client_send_msg_sync QMI_PDC_INDICATION_REGISTER_REQ_MSG_V01 fail");
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int xrv_pal_qmi_pdc_event_register(void) {
  std::lock_guard<std::mutex> g(register_lock);
  qmi_client_type h = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_PDC, pdc_qmi_ind_cb);
  if (h && h == registered_client) {
    XRV_LOGE(kTag, "PDC client already initialized. Handle %d.", static_cast<int>(h));
    return 0;
  }
  if (!h) return -1;
  // Kept by the QMI client layer: made again whenever the service serves the
  // client anew after its end.
  if (xrv_pal_qmi_register(XRV_PAL_QMI_CLIENT_PDC, pdc_qmi_ind_cb, refresh_reports_on) != 0) return -1;
  registered_client = h;
  return 0;
}

int xrv_pal_clear_mbn_refresh_status(void) {
  XRV_LOGI(kTag, "init mbn refresh status");
  refresh_status.store(XRV_PAL_MBN_REFRESH_CLEARED);
  return 0;
}

int xrv_pal_wait_mbn_refresh_sem(void) {
  XRV_LOGI(kTag, "current pdc refresh state %d", static_cast<int>(refresh_status.load()));
  if (refresh_status.load() == XRV_PAL_MBN_REFRESH_COMPLETE) return 0;

  std::lock_guard<std::mutex> waiting(wait_lock);
  xrv_pal_sem_t* sem = nullptr;
  bool completed = false;
  {
    std::lock_guard<std::mutex> g(sem_lock);
    if (refresh_sem == nullptr) {
      int ret = xrv_pal_sem_init(&refresh_sem, "mbn_refresh", 1, 0);
      XRV_LOGI(kTag, "mbn refresh sem init, ret=%d.", ret);
    }
    sem = refresh_sem;
    // A completion between the first test and the semaphore's creation posted
    // nothing; it is seen here instead of costing the whole wait.
    completed = refresh_status.load() == XRV_PAL_MBN_REFRESH_COMPLETE;
  }
  if (sem != nullptr && !completed) {
    const uint32_t limit = wait_limit_ms.load();
    xrv_pal_sem_wait(sem, &limit);
  }
  XRV_LOGI(kTag, "wait mbn refresh done.");
  std::lock_guard<std::mutex> g(sem_lock);
  return xrv_pal_sem_deinit(&refresh_sem);
}

int32_t xrv_pal_get_mbn_refresh_status(void) { return refresh_status.load(); }

void xrv_pal_mbn_set_wait_limit_ms(uint32_t ms) { wait_limit_ms.store(ms ? ms : XRV_PAL_MBN_REFRESH_WAIT_MS); }

}  // extern "C"
