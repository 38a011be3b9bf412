// The device manager's small controls: the client's callback table and the
// ready record, the indication-state values, the mode fields and their update,
// the working-mode durations, the ready notification, error reports, the SIM
// reset request and the POC requests.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_neighbours.h"
#include "devmgr_nvm.h"
#include "devmgr_retry.h"
#include "devmgr_runtime.h"
#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_pdp_utils.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sysctl.h"
#include "xrv_ulvex_text.h"

namespace {

// Handed to the client by pointer, and also the memory of what was last told: its ready field is
// compared with each new request. It starts at zero, so a first request for not ready counts as
// already told.
reg_info g_reg_info;
// A not-ready notice the client could not take: the client still holds ready,
// though the record says not ready. Touched on the business thread only.
std::atomic<bool> g_client_holds_ready{false};

// Each slot starts with a function that only logs or releases, and the setters ignore null. A slot
// therefore holds a callable pointer at all times and is called without a check.
std::atomic<devmgr_state_ind_cb_t> g_state_ind{xrv_ulvex_devmgr_state_ind};
std::atomic<devmgr_poc_process_ind_cb_t> g_poc_ind{xrv_ulvex_devmgr_poc_process_ind};
std::atomic<devmgr_sms_ind_cb_t> g_sms_ind{xrv_ulvex_devmgr_sms_ind};

std::atomic<uint32_t> g_os_type{0};
std::atomic<uint32_t> g_mbim_open_status{0};
std::atomic<uint8_t> g_enduser_simplug_flag{0};

constexpr uint32_t kU16Max = 0xFFFFu;

// Minutes to seconds. The first three durations are 16-bit fields: a value that
// does not fit is held at 65535 seconds rather than wrapped.
uint32_t minutes_to_seconds(uint32_t minutes, uint32_t limit) {
  // The product is formed in 64 bits, so it cannot wrap before the limit is applied. With the
  // 16-bit limit, 1092 minutes give 65520 seconds, while 1100 minutes would give 66000 and are
  // held at 65535.
  uint64_t seconds = static_cast<uint64_t>(minutes) * 60u;
  return static_cast<uint32_t>(std::min<uint64_t>(seconds, limit));
}

// Zero minutes means "leave this duration as it is". The result is true only when the stored value
// really changed, which is what decides whether the caller writes to NVM. The limit must fit the
// field's type, since the seconds are stored in it.
template <class T>
bool update_duration(T& field, uint32_t minutes, uint32_t limit) {
  if (minutes == 0) return false;
  uint32_t seconds = minutes_to_seconds(minutes, limit);
  if (devmgr_get(field) == seconds) return false;
  devmgr_set(field, seconds);
  return true;
}

}  // namespace

extern "C" {

// ---- callback table and ready record ----

reg_info* devmgr_reg_info(void) { return &g_reg_info; }
// Forgets what the client was told, both the record and the flag, so the next ready is sent again.
// The installed callbacks stay in place.
void devmgr_reg_info_clear(void) {
  std::memset(&g_reg_info, 0, sizeof g_reg_info);
  g_client_holds_ready.store(false);
}
const reg_info* xrv_ulvex_devmgr_get_reg_info(void) { return &g_reg_info; }

void xrv_ulvex_devmgr_state_ind(reg_info*) { XRV_LOGI(DEVMGR_TAG, "devmgr ready state_ind"); }
void xrv_ulvex_devmgr_poc_process_ind(uint32_t) { XRV_LOGI(DEVMGR_TAG, "devmgr poc ind"); }
void xrv_ulvex_devmgr_sms_ind(sms_store_state* rec) {
  XRV_LOGI(DEVMGR_TAG, "devmgr sms ind");
  // The slot owns the record: without a client to hand it to, it is released.
  xrv_pal_free(rec);
}

void xrv_ulvex_devmgr_set_state_ind_cb(devmgr_state_ind_cb_t cb) {
  if (cb) g_state_ind.store(cb);
}
void xrv_ulvex_devmgr_set_poc_ind_cb(devmgr_poc_process_ind_cb_t cb) {
  if (!cb) return;
  XRV_LOGI(DEVMGR_TAG, "entering, xrv_ulvex_devmgr_set_poc_ind_cb");
  g_poc_ind.store(cb);
}
void xrv_ulvex_devmgr_set_sms_ind_cb(devmgr_sms_ind_cb_t cb) {
  if (cb) g_sms_ind.store(cb);
}
// Recognises a client by the slot no longer holding the default function. The AT command asks this
// before it accepts a POC result, because the default would only log it.
int32_t xrv_ulvex_devmgr_poc_ind_installed(void) { return g_poc_ind.load() != xrv_ulvex_devmgr_poc_process_ind; }

}  // extern "C"

// The record passes to whichever function is in the slot, so the caller must not use or free it
// afterwards.
void devmgr_call_sms_ind(sms_store_state* rec) { g_sms_ind.load()(rec); }

extern "C" {

// ---- indication-state values ----

void xrv_ulvex_devmgr_set_os_type(uint32_t type) { g_os_type.store(type); }
uint32_t xrv_ulvex_devmgr_get_os_type(void) { return g_os_type.load(); }
void xrv_ulvex_devmgr_set_mbim_open_status(uint32_t status) { g_mbim_open_status.store(status); }
uint8_t xrv_ulvex_devmgr_get_mbim_open_status(void) { return static_cast<uint8_t>(g_mbim_open_status.load()); }
void xrv_ulvex_devmgr_set_enduser_sim_hotplug(uint8_t flag) { g_enduser_simplug_flag.store(flag); }
uint8_t xrv_ulvex_devmgr_get_enduser_sim_hotplug(void) { return g_enduser_simplug_flag.load(); }
void xrv_ulvex_devmgr_set_usim_hotplug_flag(uint8_t flag) {
  devmgr_set(xrv_ulvex_devmgr_get_context()->usim_hotplug_flag, flag);
}
uint8_t xrv_ulvex_devmgr_get_usim_hotplug_flag(void) {
  return devmgr_get(xrv_ulvex_devmgr_get_context()->usim_hotplug_flag);
}

// ---- mode fields ----

uint32_t xrv_ulvex_devmgr_get_working_mode(void) {
  uint32_t mode = devmgr_get(xrv_ulvex_devmgr_get_context()->working_mode);
  XRV_LOGD(DEVMGR_TAG, "get working_mode: %u", mode);
  return mode;
}

// Stores the mode unchecked and leaves last_device_mode alone, unlike the status update below. The
// AT command checks the range before it calls this.
void xrv_ulvex_devmgr_set_device_mode(uint32_t mode) { devmgr_set(xrv_ulvex_devmgr_get_context()->device_mode, mode); }

uint32_t xrv_ulvex_devmgr_get_device_mode(void) { return devmgr_get(xrv_ulvex_devmgr_get_context()->device_mode); }

void xrv_wqp_ulvex_devmgr_update_status_info(devmgr_context* devmgr_p, uint32_t device_mode, uint32_t event,
                                             uint32_t working_mode) {
  if (!devmgr_p) {
    XRV_LOGE(DEVMGR_TAG, "devmgr_p is null");
    return;
  }
  // A device mode above 8 rejects the whole update, event and working mode included.
  if (device_mode > 8) {
    XRV_LOGE(DEVMGR_TAG, "device_mode:%u is invalid", device_mode);
    return;
  }
  // From here each value is judged by itself, and one outside its range leaves its field
  // unchanged. An event of 0, for example, keeps last_event while the modes may still change.
  if (device_mode >= IOT_CONNECTING_MODE && device_mode <= ULVEX_DPD_PROCESS_MODE) {
    // The old mode must be saved before it is overwritten. Passing the current mode again makes
    // last_device_mode equal to it.
    devmgr_set(devmgr_p->last_device_mode, devmgr_get(devmgr_p->device_mode));
    devmgr_set(devmgr_p->device_mode, device_mode);
  }
  if (event >= 1 && event <= 14) devmgr_set(devmgr_p->last_event, event);
  if (working_mode <= DEVMGR_MBB_WORKING_MODE) devmgr_set(devmgr_p->working_mode, working_mode);
}

void xrv_ulvex_devmgr_set_exc_handling_time(uint32_t seconds) {
  devmgr_set(xrv_ulvex_devmgr_get_context()->exc_handling_time, seconds);
}

void xrv_ulvex_devmgr_set_iot_profile_id(uint8_t id) {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  if (devmgr_get(ctx->iot_profile_id) != id) devmgr_set(ctx->iot_profile_id, id);
}

void xrv_ulvex_devmgr_set_radio_state(uint8_t state) {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  if (devmgr_get(ctx->user_sim_info.radio_state) != state) devmgr_set(ctx->user_sim_info.radio_state, state);
}

// ---- durations ----

int32_t xrv_ulvex_devmgr_set_wm_switch_time(uint32_t enter_primary, uint32_t enter_polling, uint32_t exit_iot,
                                            uint32_t stay_apm, uint32_t handle_pending) {
  // The arguments are minutes, whereas the context and the NVM record hold seconds.
  XRV_LOGI(DEVMGR_TAG,
           "set working mode time: enter_primary_time: %u, enter_polling_time: %u, exit_iot_time: %u, "
           "stay_apm_time: %u, handle_pending_time: %u",
           enter_primary, enter_polling, exit_iot, stay_apm, handle_pending);
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  bool changed = false;
  // The update stands to the left of the "or" so that it runs each time. The other way round, the
  // first change would short-circuit the remaining updates.
  changed = update_duration(ctx->enter_primary_time, enter_primary, kU16Max) || changed;
  changed = update_duration(ctx->enter_polling_time, enter_polling, kU16Max) || changed;
  changed = update_duration(ctx->exit_iot_time, exit_iot, kU16Max) || changed;
  changed = update_duration(ctx->stay_apm_time, stay_apm, 0xFFFFFFFFu) || changed;
  changed = update_duration(ctx->handle_pending_time, handle_pending, 0xFFFFFFFFu) || changed;
  if (!changed) return 0;
  devmgr_timer_duration d;
  std::memset(&d, 0, sizeof d);
  // The record is filled from the context, not from the arguments: a zero argument left its field
  // alone, and a large one may have been held at its limit.
  d.enter_primary_time = devmgr_get(ctx->enter_primary_time);
  d.enter_polling_time = devmgr_get(ctx->enter_polling_time);
  d.exit_iot_time = devmgr_get(ctx->exit_iot_time);
  d.stay_apm_time = devmgr_get(ctx->stay_apm_time);
  d.handle_pending_time = devmgr_get(ctx->handle_pending_time);
  // A failed write is only logged. The new durations already apply in the context, so the call
  // still returns 0.
  if (xrv_ulvex_devmgr_write_timer_duration_to_nvm(d) != 0) XRV_LOGE(DEVMGR_TAG, "timer_duation write nv fail");
  return 0;
}

// ---- return to MBB, SIM reset ----

int32_t xrv_ulvex_devmgr_restore_to_mbbmode(void) {
  XRV_LOGI(DEVMGR_TAG, "xrv_ulvex_devmgr_restore_to_mbbmode");
  // The switch is requested first and the restore timer started only once the event is accepted.
  // If the timer then fails, the result is -1 although the event has been sent, so -1 does not
  // mean that no switch will follow.
  if (xrv_ulvex_devmgr_event_send(DEVMGR_CARD_CURRENT, EVENT_WORKING_MODE_SWITCH,
                                  EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST, nullptr) != 0) {
    XRV_LOGE(DEVMGR_TAG, "EVENT_CAUSE_WM_ENDUSER_OPERATION_FROM_HOST event send failed");
    return -1;
  }
  if (xrv_ulvex_devmgr_start_poc_mbb_restore_timer() != 0) {
    XRV_LOGE(DEVMGR_TAG, "start_poc_mbb_restore_timer failed");
    return -1;
  }
  return 0;
}

// Slots count from 0 here, so index 1 is the one the logs call sim_slot_2. The reset is done only
// while that slot is current and the working mode is IoT; otherwise -1 is returned and the SIM is
// left alone.
int32_t xrv_ulvex_devmgr_sim_reset_request(void) {
  int32_t slot = xrv_pal_get_current_sim_slot();
  uint32_t working_mode = devmgr_get(xrv_ulvex_devmgr_get_context()->working_mode);
  if (slot != 1 || working_mode != DEVMGR_IOT_WORKING_MODE) {
    XRV_LOGI(DEVMGR_TAG, "current sim slot is: %d, work mode: %u, do not need reset sim_slot_2!", slot, working_mode);
    return -1;
  }
  if (xrv_pal_resetSIM(1) != 0) {
    XRV_LOGE(DEVMGR_TAG, "process reset sim error");
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "reset sim_slot_2 success!");
  return 0;
}

// ---- ready record and notification ----

// The ready record; *read_failed is set when a read of the modem failed, which
// is no answer on the registration: the notification is then taken again.
static int32_t assemble_reg_info(reg_info* info, uint32_t ready, bool* read_failed) {
  *read_failed = false;
  if (!info) return -1;
  if (ready > 1) {
    XRV_LOGE(DEVMGR_TAG, "[notify] ready state error!, ready: %u", ready);
    return -1;
  }
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  // Clearing first means that a failure further down leaves ready at 0, so a later request for
  // ready is not mistaken for a repeat.
  std::memset(info, 0, sizeof *info);
  uint32_t working_mode = devmgr_get(ctx->working_mode);
  info->working_mode = working_mode;
  // A not-ready record carries the working mode alone, without network or APN, and needs no modem
  // read. It can thus be built even when the modem does not answer.
  if (ready == 0) return 0;

  uint32_t reg_state = 0;
  *read_failed = xrv_pal_get_register_state(&reg_state) != 0;
  // Only home and roaming registration count as ready. Any other state is refused here, and
  // read_failed tells the caller whether the modem had answered at all.
  if (reg_state != XRV_PAL_REG_STATE_HOME && reg_state != XRV_PAL_REG_STATE_ROAMING) {
    XRV_LOGE(DEVMGR_TAG, "[notify] register state error! reg_state is: %u", reg_state);
    return -1;
  }
  char mcc[8] = {0};
  char mnc[8] = {0};
  if (xrv_pal_get_register_info_str(mcc, mnc) != 0) {
    XRV_LOGE(DEVMGR_TAG, "[notify] register mccmnc get error!");
    *read_failed = true;
    return -1;
  }
  xrv_ulvex_copy_text(info->mcc, sizeof info->mcc, mcc);
  xrv_ulvex_copy_text(info->mnc, sizeof info->mnc, mnc);

  apn_profile apn;
  if (working_mode == DEVMGR_IOT_WORKING_MODE) {
    // The APN follows the working mode with one exception: POC usage type 2 in IoT mode takes the
    // MBB APN, since the user's SIM serves the connection.
    if (devmgr_get(ctx->poc_usage_type) == 2) {
      XRV_LOGI(DEVMGR_TAG, " POC User sim only, need to use mbb apn");
      devmgr_context_get_apn(&ctx->mbb_apn, &apn);
    } else {
      devmgr_context_get_apn(&ctx->iot_internet_apn, &apn);
    }
  } else if (working_mode == DEVMGR_MBB_WORKING_MODE) {
    devmgr_context_get_apn(&ctx->mbb_apn, &apn);
  } else {
    XRV_LOGE(DEVMGR_TAG, "[notify] Work mode error: %u! No notice required pc client", working_mode);
    // The network codes are already filled in by now, so the record is cleared again rather than
    // left half built.
    std::memset(info, 0, sizeof *info);
    return -1;
  }
  xrv_ulvex_copy_text(info->apn.apn_name, sizeof info->apn.apn_name, apn.apn_name);
  xrv_ulvex_copy_text(info->apn.username, sizeof info->apn.username, apn.username);
  xrv_ulvex_copy_text(info->apn.password, sizeof info->apn.password, apn.password);
  info->apn.apn_type = apn.apn_type;
  info->apn.pdp_type = apn.pdp_type;
  info->apn.roam_pdp_type = apn.roam_pdp_type;
  info->apn.auth_type = apn.auth_type;
  std::memset(&apn, 0, sizeof apn);
  XRV_LOGI(DEVMGR_TAG, "[notify] working mode %u served, apn: %s, mcc: %s, mnc: %s", working_mode, info->apn.apn_name,
           info->mcc, info->mnc);
  // Set last, so that ready is 1 only in a record whose network codes and APN are complete.
  info->ready = 1;
  return 0;
}

// For callers that only want the record. It does not say whether a failure came from a modem read,
// and it arms no retry.
int32_t xrv_ulvex_devmgr_assemble_reg_info(reg_info* info, uint32_t ready) {
  bool read_failed = false;
  return assemble_reg_info(info, ready, &read_failed);
}

void xrv_ulvex_devmgr_notify_pc_client(uint32_t ready) {
  XRV_LOGI(DEVMGR_TAG, "[notify] +++Start notify pc client process! ready_state is: %u", ready);
  // This request is the newest: a ready still to be told again gives way to it.
  devmgr_retry_drop(DEVMGR_RETRY_READY);
  // The record alone is not enough when a not-ready notice was lost: it says 0 while the client
  // still holds 1. With the flag, held is 1, so the repeated request for 0 goes through; comparing
  // 0 with 0 would drop it.
  const uint32_t held = g_client_holds_ready.load() ? 1u : g_reg_info.ready;
  if (held == ready) {
    XRV_LOGI(DEVMGR_TAG,
             "[notify] The PC client has been informed, no need to repeat the notification!, ready state: %u", ready);
    return;
  }
  bool read_failed = false;
  // The shared record is rebuilt in place, so a failed attempt changes it even though the client
  // is not called.
  if (assemble_reg_info(&g_reg_info, ready, &read_failed) != 0) {
    XRV_LOGE(DEVMGR_TAG, "[notify] assemble reg info fail!");
    // A refusal on the modem's answer is told by a later request (the
    // registration report brings it); a read without an answer would bring
    // none, so the request is taken again.
    if (read_failed) devmgr_retry_due(DEVMGR_RETRY_READY, ready, "the modem read failed");
    return;
  }
  if (ready == 1) devmgr_retry_done(DEVMGR_RETRY_READY);
  XRV_LOGI(DEVMGR_TAG, "[notify] ---End notify pc client process SUCCESS! ready_state is: %u", ready);
  // Cleared before the call, because a client that reports the notice as not delivered from inside
  // its callback sets the flag again, and clearing it afterwards would lose that.
  g_client_holds_ready.store(false);
  g_state_ind.load()(&g_reg_info);
}

void xrv_ulvex_devmgr_ready_not_delivered(uint32_t ready) {
  if (ready > 1) {
    XRV_LOGE(DEVMGR_TAG, "[notify] ready state error!, ready: %u", ready);
    return;
  }
  // The client holds the state before this one: each state is told once, and
  // the two alternate.
  if (ready == 1) {
    // Takes back the ready that the assembly had recorded. Otherwise the retry would find held
    // equal to 1 and be dropped as a repeat.
    g_reg_info.ready = 0;
  } else {
    // The record stays at not ready, which is the true state; only the flag notes that the client
    // still believes the older one.
    g_client_holds_ready.store(true);
  }
  devmgr_retry_due(DEVMGR_RETRY_READY, ready, "the client could not take it");
}

// ---- error report ----

int32_t xrv_ulvex_devmgr_send_error_to_logging_recovery(uint32_t error) {
  XRV_LOGE(DEVMGR_TAG, "devmgr error code: %u", error);
  const devmgr_neighbours* n = devmgr_neighbours_get();
  // The log and the recovery event are independent: a failed log does not stop the event, and only
  // the event decides the result.
  if (n->critical_log(DEVMGR_LOGGING_APP_ID, static_cast<int32_t>(error), 0) != 0) {
    XRV_LOGE(DEVMGR_TAG, "Send critical log to log mgr failed.");
  }
  if (n->recovery_event(static_cast<int32_t>(error)) != 0) {
    XRV_LOGE(DEVMGR_TAG, "Send msg to recovery queue failed");
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_below_os_usb_process(void) {
  if (xrv_pal_disable_usb() != 0) {
    XRV_LOGE(DEVMGR_TAG, "disable usb failed");
    return -1;
  }
  return 0;
}

// ---- POC ----

void xrv_ulvex_devmgr_poc_process_dqn_agent_msg(uint32_t result) {
  XRV_LOGI(DEVMGR_TAG, "Notify POC result:%u", result);
  // Runs on the caller's thread. The AT command answers the host before it comes here, as the
  // client may reboot the module.
  g_poc_ind.load()(result);
}

// Returns 0 for any state, so the requests below cannot learn of a failure from it. They pass 2
// for a check and 1 for an activation.
int32_t xrv_ulvex_devmgr_dpd_at_process(uint32_t state) {
  xrv_pal_dpd_at_process(state);
  return 0;
}

int32_t xrv_ulvex_devmgr_poc_check_req(void) {
  XRV_LOGI(DEVMGR_TAG, "POC check process req");
  xrv_ulvex_devmgr_dpd_at_process(2);
  XRV_LOGI(DEVMGR_TAG, "send notification succeed.");
  return 0;
}

int32_t xrv_ulvex_devmgr_poc_activate_req(void) {
  XRV_LOGI(DEVMGR_TAG, "POC activate process req");
  xrv_ulvex_devmgr_dpd_at_process(1);
  XRV_LOGI(DEVMGR_TAG, "send notification succeed.");
  return 0;
}

// Unlike the check and the activation, this sends nothing to the agent itself. It only starts the
// return to MBB; the deactivation event is sent by the agent-ready handling below when the status
// is 3.
int32_t xrv_ulvex_devmgr_poc_deactivate_req(void) {
  XRV_LOGI(DEVMGR_TAG, "POC deactivate process req,restore to mbb mode first");
  if (xrv_ulvex_devmgr_restore_to_mbbmode() != 0) {
    XRV_LOGE(DEVMGR_TAG, "restore to mbb mode fail");
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "restore to mbb mode succeed");
  return 0;
}

// Updates the context's copies only and does not write the POC record. The usage type steers the
// APN choice of the ready record, and the status decides which event the agent-ready handling
// sends.
void xrv_ulvex_devmgr_sync_global_dpd_info(uint8_t activate_status, uint8_t usage_type) {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  devmgr_set(ctx->poc_activate_status, activate_status);
  devmgr_set(ctx->poc_usage_type, usage_type);
  XRV_LOGI(DEVMGR_TAG, "sync dpd info: activate status %d, usage type %d", activate_status, usage_type);
}

// Goes by the status in the context, while the AT command that leads here has checked the stored
// record. Status 1 sends the activation event and 3 the deactivation event; with any other value
// nothing is sent. The result of the send is not passed on, as the host has its answer by then.
void xrv_ulvex_devmgr_poc_agent_ready_process(void) {
  XRV_LOGI(DEVMGR_TAG, "agent ready to process DPD,will send DPD req");
  uint8_t status = devmgr_get(xrv_ulvex_devmgr_get_context()->poc_activate_status);
  uint32_t slot = static_cast<uint32_t>(xrv_pal_get_current_sim_slot());
  if (status == 1) {
    xrv_ulvex_devmgr_event_send(slot, EVENT_DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE, EVENT_CAUSE_DPD_ACTIVATE_REQ, nullptr);
    XRV_LOGI(DEVMGR_TAG, "send EVENT_DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE,EVENT_CAUSE_DPD_ACTIVATE_REQ");
  } else if (status == 3) {
    xrv_ulvex_devmgr_event_send(slot, EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT, EVENT_CAUSE_DPD_DEACTIVATE_REQ,
                                nullptr);
    XRV_LOGI(DEVMGR_TAG, "send EVENT_CAUSE_DPD_DEACTIVATE_REQ,EVENT_CAUSE_DPD_DEACTIVATE_REQ");
  }
}

}  // extern "C"
