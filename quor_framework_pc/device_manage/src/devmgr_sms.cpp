// The SMS store-state callback: in IoT working mode each indication goes to the
// client (which handles wake-up SMS) as a heap record the client then owns.
#include "devmgr_internal.h"
#include "devmgr_runtime.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

extern "C" void xrv_ulvex_devmgr_sms_store_state_ind_cb(xrv_pal_sms_store_state_t rec, void*) {
  XRV_LOGI(DEVMGR_TAG, "sms store state: %u, index: %u, storage: %u", rec.store_state, rec.msg_index,
           rec.msg_storage_type);
  if (xrv_ulvex_devmgr_get_working_mode() != DEVMGR_IOT_WORKING_MODE) {
    XRV_LOGI(DEVMGR_TAG, "current work mode is not iot_wm, don't need process sms");
    return;
  }
  auto* copy = static_cast<sms_store_state*>(xrv_pal_malloc(sizeof(sms_store_state)));
  if (!copy) {
    XRV_LOGE(DEVMGR_TAG, "sms_store_ptr malloc failed");
    return;
  }
  *copy = rec;
  devmgr_call_sms_ind(copy);
}
