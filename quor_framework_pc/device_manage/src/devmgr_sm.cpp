// The frame of the business state machine: every business message passes
// through it, in this order, before (and after) the handler of the current
// device mode.
#include "devmgr_sm.h"

#include <cstdio>

#include "devmgr_internal.h"
#include "devmgr_actions.h"
#include "devmgr_names.h"
#include "devmgr_retry.h"
#include "devmgr_runtime.h"
#include "xrv_pal_log.h"
#include "xrv_pal_sysctl.h"

namespace {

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

// One line per message that moved the machine: device mode and working mode
// before and after, and the event that did it.
void log_transition(const devmgr_context* ctx, const DevmgrSmMessage& m) {
  uint32_t mode = devmgr_get(ctx->device_mode);
  uint32_t working_mode = devmgr_get(ctx->working_mode);
  if (mode == m.snap.device_mode && working_mode == m.snap.working_mode) return;
  char from[DEVMGR_NAME_TEXT_SIZE + 16];
  char to[DEVMGR_NAME_TEXT_SIZE + 16];
  char name[DEVMGR_NAME_TEXT_SIZE];
  std::snprintf(from, sizeof from, "%s/wm%u", devmgr_mode_text(m.snap.device_mode, name), m.snap.working_mode);
  std::snprintf(to, sizeof to, "%s/wm%u", devmgr_mode_text(mode, name), working_mode);
  XRV_LOGI(DEVMGR_TAG, "mode %s -> %s by %s", from, to, devmgr_event_text(m.event, name));
}

void run_frame(devmgr_context* ctx, DevmgrSmMessage* m) {
  {
    DevmgrNames names(m->snap.device_mode, m->event, m->cause);
    XRV_LOGI(DEVMGR_TAG, "sim_id: %u, working mode: %u, device mode: %s, event: %s, cause: %s", m->card,
             m->snap.working_mode, names.mode, names.event, names.cause);
  }
  devmgr_set(ctx->last_event_cause, m->cause);
  m->current_slot = static_cast<uint32_t>(xrv_ulvex_devmgr_current_sim_slot());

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
  log_transition(ctx, *m);

  char mode[DEVMGR_NAME_TEXT_SIZE];
  XRV_LOGI(DEVMGR_TAG, "process end, cur_workmode: %u, cur_devicemode: %s,", devmgr_get(ctx->working_mode),
           devmgr_mode_text(devmgr_get(ctx->device_mode), mode));
}

}  // namespace

const DevmgrModeHandler devmgr_mode_handlers[DEVMGR_DEVICE_MODE_COUNT] = {
    devmgr_default_mode_handler,       // DEFAULT_MODE
    devmgr_iot_connecting_handler,     // IOT_CONNECTING_MODE
    devmgr_iot_apm_handler,            // IOT_APM_MODE
    devmgr_mbbiot_connecting_handler,  // MBBIOT_CONNECTING_MODE
    devmgr_mbb_apm_handler,            // MBB_APM_MODE
    devmgr_polling_handler,            // MBBIOT_POLLING_MODE
    devmgr_mbb_connecting_handler,     // MBB_CONNECTING_MODE
    devmgr_dpd_handler,                // ULVEX_DPD_PROCESS_MODE
};
const DevmgrModeHandler devmgr_user_info_handler = devmgr_user_info_update_handler;

extern "C" void xrv_ulvex_devmgr_business_state_machine(const devmgr_event_msg* msg) {
  if (!msg) {
    XRV_LOGE(DEVMGR_TAG, "mail is null");
    return;
  }
  if (msg->event == kDevmgrRetryEvent) {
    devmgr_retry_run();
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
