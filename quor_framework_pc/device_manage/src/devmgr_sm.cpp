// The frame of the business state machine: every business message passes
// through it, in this order, before (and after) the handler of the current
// device mode.
#include "devmgr_sm.h"

#include "device_manage.h"
#include "devmgr_names.h"
#include "devmgr_runtime.h"
#include "xrv_pal_log.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sysctl.h"

namespace {

// The working-mode machine's handlers are not part of this build yet: each mode
// logs so and changes nothing.
void mode_pending(devmgr_context*, DevmgrSmMessage* msg) {
  char mode[DEVMGR_NAME_TEXT_SIZE];
  XRV_LOGW(DEVMGR_TAG, "the handling of %s is not there yet; nothing changes",
           devmgr_mode_text(msg->snap.device_mode, mode));
}

void user_info_pending(devmgr_context*, DevmgrSmMessage*) {
  XRV_LOGW(DEVMGR_TAG, "the user information update is not there yet; nothing changes");
}

DevmgrSnapshot take_snapshot(const devmgr_context* ctx) {
  DevmgrSnapshot s;
  s.exc_handling_time = devmgr_get(ctx->exc_handling_time);
  s.device_mode = devmgr_get(ctx->device_mode);
  s.working_mode = devmgr_get(ctx->working_mode);
  s.enter_primary_time = devmgr_get(ctx->enter_primary_time);
  s.enter_polling_time = devmgr_get(ctx->enter_polling_time);
  s.exit_iot_time = devmgr_get(ctx->exit_iot_time);
  s.stay_apm_time = devmgr_get(ctx->stay_apm_time);
  s.handle_pending_time = devmgr_get(ctx->handle_pending_time);
  return s;
}

// Messages for the slot that is not current are dropped, except the airplane
// events and the end user's own operations, which concern whichever slot.
bool other_slot(const DevmgrSmMessage& m) {
  if (m.event == EVENT_APM_ENTRY || m.event == EVENT_APM_EXIT || m.cause == EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST ||
      m.cause == EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG) {
    return false;
  }
  if (m.card == DEVMGR_CARD_SLOT1 && m.current_slot == 0) {
    XRV_LOGI(DEVMGR_TAG, "Current sim slot is sim1, do not process sim2 event!");
    return true;
  }
  if (m.card == DEVMGR_CARD_SLOT0 && m.current_slot == 1) {
    XRV_LOGI(DEVMGR_TAG, "Current sim slot is sim2, do not process sim1 event!");
    return true;
  }
  return false;
}

void run_frame(devmgr_context* ctx, DevmgrSmMessage* m) {
  {
    DevmgrNames names(m->snap.device_mode, m->event, m->cause);
    XRV_LOGI(DEVMGR_TAG, "sim_id: %u, working mode: %u, device mode: %s, event: %s, cause: %s", m->card,
             m->snap.working_mode, names.mode, names.event, names.cause);
  }
  devmgr_set(ctx->last_event_cause, m->cause);
  m->current_slot = static_cast<uint32_t>(xrv_pal_get_current_sim_slot());

  if (m->event == EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT && m->cause == EVENT_CAUSE_DPD_REBOOT_REQ) {
    XRV_LOGE(DEVMGR_TAG, "DPD deactiave and reboot request.");
    xrv_pal_rebootModule();
    return;
  }
  if (other_slot(*m)) return;
  if (m->event == EVENT_USER_INFO_UPDATE) {
    devmgr_user_info_handler(ctx, m);
    return;
  }
  if (m->snap.device_mode < DEVMGR_DEVICE_MODE_COUNT) devmgr_mode_handlers[m->snap.device_mode](ctx, m);

  char mode[DEVMGR_NAME_TEXT_SIZE];
  XRV_LOGI(DEVMGR_TAG, "process end, cur_workmode: %u, cur_devicemode: %s,", devmgr_get(ctx->working_mode),
           devmgr_mode_text(devmgr_get(ctx->device_mode), mode));
}

}  // namespace

const DevmgrModeHandler devmgr_mode_handlers[DEVMGR_DEVICE_MODE_COUNT] = {
    mode_pending,  // DEFAULT_MODE
    mode_pending,  // IOT_CONNECTING_MODE
    mode_pending,  // IOT_APM_MODE
    mode_pending,  // MBBIOT_CONNECTING_MODE
    mode_pending,  // MBB_APM_MODE
    mode_pending,  // MBBIOT_POLLING_MODE
    mode_pending,  // MBB_CONNECTING_MODE
    mode_pending,  // ULVEX_DPD_PROCESS_MODE
};
const DevmgrModeHandler devmgr_user_info_handler = user_info_pending;

extern "C" void xrv_ulvex_devmgr_business_state_machine(const devmgr_event_msg* msg) {
  if (!msg) {
    XRV_LOGE(DEVMGR_TAG, "mail is null");
    return;
  }
  if (msg->sim_id > DEVMGR_CARD_CURRENT) {
    XRV_LOGE(DEVMGR_TAG, " sim_id:%d invalid", static_cast<int>(msg->sim_id));
    devmgr_wipe_free(msg->data, kDevmgrBusinessDataSize);
    return;
  }
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  DevmgrSmMessage m{msg->sim_id, msg->event, msg->event_cause, msg->data, 0, take_snapshot(ctx)};
  run_frame(ctx, &m);
  // On every path the data block that no handler took over is released.
  devmgr_wipe_free(m.data, kDevmgrBusinessDataSize);
}
