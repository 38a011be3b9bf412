// EVENT_USER_INFO_UPDATE, handled before the device-mode dispatch in every mode:
// the user's MBB-side information changed (a backup of the whole context goes to
// the client, which records it in NV item 112), or the user acted on the device
// (the waiting period of the MBB-IoT modes starts again in full).
#include "devmgr_internal.h"
#include "devmgr_actions.h"
#include "xrv_pal_log.h"

void devmgr_user_info_update_handler(devmgr_context* ctx, DevmgrSmMessage* msg) {
  const uint32_t mode = msg->snap.device_mode;
  if (mode == ULVEX_DPD_PROCESS_MODE) {
    XRV_LOGD(DEVMGR_TAG, "[DEVMGR]: current is in mode7, no need process EVENT_USER_INFO_UPDATE");
    return;
  }
  if (mode == DEFAULT_MODE && devmgr_get(ctx->iot_mode_flag) != 0 && msg->current_slot == 1) {
    XRV_LOGI(DEVMGR_TAG, "[DEVMGR]: [mbb_iot_mode_switch] need recover first,dont need update user info");
    return;
  }
  if (xrv_ulvex_devmgr_get_iot_switch_flag() != 0) {
    XRV_LOGI(DEVMGR_TAG, "[DEVMGR]: [mbb_iot_mode_switch] had enter iot mode,dont need update user info");
    return;
  }
  DevmgrRun r{ctx, msg, false, true};
  if (msg->cause == EVENT_CAUSE_MBB_CONTEXT_UPDATE) {
    if (msg->card == DEVMGR_CARD_CURRENT) return;
    devmgr_act::backup_context(ctx);
    return;
  }
  if (msg->cause != EVENT_CAUSE_ENDUSER_OPT_UPDATE) return;
  // The update postpones the next switch to IoT: it restarts the MBB waiting
  // period. An IoT period keeps its own timer (replaced by the waiting one, whose
  // expiry the IoT side ignores, the period would never end).
  if (msg->snap.working_mode == DEVMGR_IOT_WORKING_MODE) {
    XRV_LOGI(DEVMGR_TAG, "[DEVMGR]: iot period, the waiting period is not running");
    return;
  }
  if (mode == MBBIOT_CONNECTING_MODE) {
    devmgr_act::arm(r, DEVMGR_TIMER_MBBIOT_CONNECTING_P);
    XRV_LOGI(DEVMGR_TAG, "[DEVMGR]: curent is mode3,need reset timer");
  } else if (mode == MBBIOT_POLLING_MODE) {
    devmgr_act::arm(r, DEVMGR_TIMER_POLLING_P);
    XRV_LOGI(DEVMGR_TAG, "[DEVMGR]: curent is mode5,need reset timer");
  }
}
