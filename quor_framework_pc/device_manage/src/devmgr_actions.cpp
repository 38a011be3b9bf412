// The actions the mode handlers are made of, each defined once.
#include "devmgr_actions.h"

#include <algorithm>
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_neighbours.h"
#include "devmgr_nvm.h"
#include "devmgr_runtime.h"
#include "devmgr_settings.h"
#include "mbim_filter_devmgr.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_sysctl.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_text.h"

namespace {

// Taking and releasing both pass this one name, so the release refers to the lock that was taken.
// Change it here, not at one of the calls.
constexpr const char* kApmWakeLock = "apm_event";

// Seconds to timer milliseconds; what does not fit a timer is held at the
// longest one rather than wrapped.
uint32_t seconds_to_ms(uint64_t seconds, uint32_t unit_us = devmgr_wm_time_unit_us()) {
  // unit_us is how many microseconds one configured second lasts, so with a unit of 1000000, 600
  // seconds become 600000 ms. The product is formed in 64 bits because 600 * 1000000 fits 32 bits
  // but 5000 * 1000000 does not. The cap comes before the cast, which would otherwise cut off the
  // high bits.
  return static_cast<uint32_t>(std::min<uint64_t>(seconds * unit_us / 1000u, 0xFFFFFFFFu));
}

}  // namespace

namespace devmgr_act {

void record(DevmgrRun& r, uint32_t device_mode, uint32_t event, uint32_t working_mode) {
  xrv_wqp_ulvex_devmgr_update_status_info(r.ctx, device_mode, event, working_mode);
}

void notify(uint32_t ready) { xrv_ulvex_devmgr_notify_pc_client(ready); }

// Several ids share one duration, so changing enter_primary_time moves timers 1, 4 and 5 together.
// An id outside 1 to 9 yields 0, which arm() passes on as it is.
uint32_t timer_ms(const DevmgrSnapshot& s, uint32_t timer_id) {
  switch (timer_id) {
    case DEVMGR_TIMER_IOT_CONNECTING_P:
    case DEVMGR_TIMER_MBBIOT_CONNECTING_P:
    case DEVMGR_TIMER_MBB_APM_WAITING:
      return seconds_to_ms(s.enter_primary_time);
    case DEVMGR_TIMER_IOT_APM_P:
    case DEVMGR_TIMER_MBB_APM_P:
      return seconds_to_ms(s.stay_apm_time);
    case DEVMGR_TIMER_IOT_APM_S:
    case DEVMGR_TIMER_MBB_APM_S:
      return seconds_to_ms(s.handle_pending_time);
    case DEVMGR_TIMER_POLLING_P:
      return seconds_to_ms(s.enter_polling_time);
    case DEVMGR_TIMER_POLLING_S:
      return seconds_to_ms(s.exit_iot_time);
    default:
      return 0;
  }
}

void arm(const DevmgrRun& r, uint32_t timer_id) {
  uint32_t ms = timer_ms(r.msg->snap, timer_id);
  XRV_LOGI(DEVMGR_TAG, "arm working mode timer %u for %u ms", timer_id, ms);
  xrv_ulvex_devmgr_set_and_start_timer(timer_id, ms);
}

void cancel() { xrv_ulvex_devmgr_delete_timer(); }

// The length comes from the message's snapshot and is converted with the exception timer's own
// unit, not the working-mode unit that the default argument would supply.
ModeSwitchGuard::ModeSwitchGuard(const DevmgrRun& r) {
  const uint32_t ms = seconds_to_ms(r.msg->snap.exc_handling_time, devmgr_exc_time_unit_us());
  XRV_LOGI(DEVMGR_TAG, "mode switch guard for %u ms", ms);
  xrv_ulvex_devmgr_start_exc_handling_timer(ms);
}

void ModeSwitchGuard::release() {
  // The destructor comes through here as well. Without this check, a step that released early
  // would stop the timer again on leaving, and might stop one that a later guard had started.
  if (!held_) return;
  held_ = false;
  xrv_ulvex_devmgr_stop_exc_handling_timer();
}

int32_t switch_to_iot(DevmgrRun& r) { return xrv_ulvex_devmgr_mbb_iot_mode_switch(r.ctx, 1, 1); }
int32_t switch_to_mbb(DevmgrRun& r) { return xrv_ulvex_devmgr_mbb_iot_mode_switch(r.ctx, 3, 1); }
int32_t restore_mbb(DevmgrRun& r) { return xrv_ulvex_devmgr_mbb_iot_mode_switch(r.ctx, 3, 0); }

void return_not_made(int32_t result) {
  // Failed (-1) and channel busy (-2) both leave the module in IoT, so both go on to ready 1. A
  // result of 0 would do so too, so call this after a return that was not made, not after a
  // successful one.
  if (result == DEVMGR_SWITCH_BETWEEN) return;
  notify(1);
}

int32_t filter_to_iot() { return xrv_ulvex_mbim_filter_switch(1); }
int32_t filter_to_mbb() { return xrv_ulvex_mbim_filter_switch(0); }

bool radio_retry(uint32_t state, const char* first_fail, const char* second_fail) {
  if (xrv_pal_set_radio_state(state) == 0) return true;
  XRV_LOGE(DEVMGR_TAG, "%s", first_fail);
  // This pause blocks the calling thread, so a failing request holds up the message being handled.
  // A first request that succeeds returns without it.
  pause(DEVMGR_PAUSE_RADIO_RETRY);
  if (xrv_pal_set_radio_state(state) == 0) return true;
  XRV_LOGE(DEVMGR_TAG, "%s", second_fail);
  return false;
}

// Each of the three ways out arms the working-mode timer once: timer_p when the window did not
// open, timer_s when it did. A new way out must arm one too, or no expiry would drive the next
// step.
void open_user_sim_window(DevmgrRun& r, uint32_t device_mode, uint32_t timer_p, uint32_t timer_s,
                          const char* filter_fail) {
  if (filter_to_iot() != 0) {
    XRV_LOGE(DEVMGR_TAG, "%s", filter_fail);
    arm(r, timer_p);
    return;
  }
  if (!radio_retry(XRV_PAL_RADIO_STATE_ON, "set XRV_PAL_RADIO_STATE_ON fail",
                   "the second set XRV_PAL_RADIO_STATE_ON fail")) {
    // By now the filter is on the IoT side while the radio is not on, so it is handed back before
    // the retry is armed. If that fails as well, it is logged and the retry still goes ahead.
    if (filter_to_mbb() != 0) XRV_LOGE(DEVMGR_TAG, "%s", filter_fail);
    arm(r, timer_p);
    return;
  }
  record(r, device_mode, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  notify(1);
  arm(r, timer_s);
}

bool radio_on_if_off() {
  uint32_t state = XRV_PAL_RADIO_STATE_OFF;
  if (xrv_pal_get_radio_state(&state) != 0) {
    // A state that cannot be read is taken as off: asking for "on" again is
    // harmless, leaving an off radio alone is not.
    XRV_LOGE(DEVMGR_TAG, "get radio state failed, take it as off");
    // Set again because the failed call may have written something to state before returning.
    state = XRV_PAL_RADIO_STATE_OFF;
  }
  // Any value other than off counts as on here, and no request is sent for it.
  if (state != XRV_PAL_RADIO_STATE_OFF) return true;
  if (xrv_pal_set_radio_state(XRV_PAL_RADIO_STATE_ON) != 0) {
    XRV_LOGE(DEVMGR_TAG, "radio on failed");
    return false;
  }
  return true;
}

bool radio_test(devmgr_context* ctx) {
  if (devmgr_get(ctx->test_flags[DEVMGR_TEST_SET_RADIO_FAIL]) == 0) return false;
  // Cleared before the report, so one setting of the flag makes one simulated failure; the next
  // call returns false and handling runs normally.
  devmgr_set(ctx->test_flags[DEVMGR_TEST_SET_RADIO_FAIL], 0);
  XRV_LOGE(DEVMGR_TAG, "[devmgr test]: devmgr recovery func test, set_radio_fail");
  report(2208);
  return true;
}

void report(uint32_t code) {
  // Reporting is best effort: a failure is logged and the caller carries on without knowing.
  if (xrv_ulvex_devmgr_send_error_to_logging_recovery(code) != 0) {
    XRV_LOGE(DEVMGR_TAG, "Send devmgr error code to log mgr and recovery failed.");
  }
}

void post(const DevmgrRun& r, uint32_t event, uint32_t cause) {
  if (devmgr_post_self(r.msg->card, event, cause) != 0) XRV_LOGE(DEVMGR_TAG, "devicemgr_event_send failed");
}

void store_iot_flag(uint8_t flag) {
  if (xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(flag) != 0) XRV_LOGE(DEVMGR_TAG, "write iot mode flag failed");
}

void attach_start() { xrv_ulvex_devmgr_start_attach_recy_timer(); }
void attach_stop() { xrv_ulvex_devmgr_stop_attach_recy_timer(); }

bool read_registered() {
  bool registered = false;
  read_registration(&registered);
  return registered;
}

bool read_registration(bool* registered) {
  uint32_t state = 0;
  // The result is stored because *registered is written on a failed read too, as false. The return
  // value is what separates "not registered" from "no answer".
  const bool answered = xrv_pal_get_register_state(&state) == 0;
  XRV_LOGI(DEVMGR_TAG, "get current register state is: %u", state);
  *registered = answered && (state == XRV_PAL_REG_STATE_HOME || state == XRV_PAL_REG_STATE_ROAMING);
  return answered;
}

void reset_sim(uint32_t slot) {
  if (xrv_pal_resetSIM(slot) != 0) XRV_LOGE(DEVMGR_TAG, "reset sim %u failed!", slot);
}

void ps_attach() { xrv_pal_ps_attach(); }

// Hands the client a private heap copy of the context. Once post_backup returns 0 the copy is no
// longer this function's to touch; after any other result it is wiped and freed here.
void backup_context(const devmgr_context* ctx) {
  auto* copy = static_cast<devmgr_context*>(xrv_pal_malloc(sizeof(devmgr_context)));
  if (!copy) {
    XRV_LOGD(DEVMGR_TAG, "[DEVMGR]: fatal error, get memory failed!");
    return;
  }
  std::memset(copy, 0, sizeof *copy);
  {
    // The lock covers just the copying, so the snapshot is not taken halfway through an update
    // made under the same lock. The block ends before the post, which runs without it.
    DevmgrContextGuard guard(devmgr_context_lock());
    std::memcpy(copy, ctx, sizeof *copy);
  }
  // The client thread must never make this thread wait (it may be waiting on
  // the device manager's own queues): a full client queue drops this backup.
  if (devmgr_neighbours_get()->post_backup(copy) != 0) {
    devmgr_wipe_free(copy, sizeof *copy);  // it holds the user's PIN
    XRV_LOGD(DEVMGR_TAG, "[DEVMGR]: fatal error, send PC client queue fail");
  }
}

void ready_for_filter() { xrv_ulvex_mbim_filter_set_devmgr_ready_state(MBIM_FILTER_READY); }

void reboot() { xrv_pal_rebootModule(); }

void pause(devmgr_pause which) { devmgr_pause_sleep(which); }

bool enduser_flag() { return xrv_ulvex_devmgr_get_enduser_sim_hotplug() != 0; }
void clear_enduser_flag() {
  if (enduser_flag()) xrv_ulvex_devmgr_set_enduser_sim_hotplug(0);
}

void apn_capture(DevmgrRun& r) {
  // A message without data leaves the context's MBB APN as it was.
  auto* in = static_cast<apn_profile*>(r.msg->data);
  if (!in) return;
  apn_profile out;
  // Zeroed first, so bytes after short strings and any padding hold no stack leftovers when the
  // record goes into the context.
  std::memset(&out, 0, sizeof out);
  xrv_ulvex_copy_text(out.apn_name, sizeof out.apn_name, in->apn_name, 100);
  out.apn_type = in->apn_type;
  out.pdp_type = in->pdp_type;
  out.roam_pdp_type = in->roam_pdp_type;
  out.auth_type = in->auth_type;
  xrv_ulvex_copy_text(out.username, sizeof out.username, in->username, 64);
  xrv_ulvex_copy_text(out.password, sizeof out.password, in->password, 64);
  devmgr_context_set_apn(&r.ctx->mbb_apn, &out);
  // Wiped over the full block size of business data, not just the profile, because it holds the
  // password. From here on in is dangling, which is why the log below reads out.
  devmgr_wipe_free(r.msg->data, kDevmgrBusinessDataSize);
  // Cleared so that whoever finishes the message does not free the block a second time.
  r.msg->data = nullptr;
  XRV_LOGI(DEVMGR_TAG, "mbb apn: %s, user: %s, apn type: %u, pdp type: %u, roam pdp type: %u, auth type: %u",
           out.apn_name, out.username, out.apn_type, out.pdp_type, out.roam_pdp_type, out.auth_type);
  std::memset(&out, 0, sizeof out);
}

void apn_save(const devmgr_context* ctx) {
  XRV_LOGI(DEVMGR_TAG, "[POC] User sim only,will save the MBB APN info");
  // The record is the record's version and the host's APN, whatever was stored
  // before; its writer holds it to its table: an APN the host reported with a
  // value the record does not take (a control character, a type out of range)
  // is not stored.
  devmgr_nv_mbb_apn rec;
  // Defaults go in first and the next call replaces just the profile part, so the remaining fields
  // keep their default values.
  devmgr_nvm_mbb_apn_default(&rec);
  devmgr_context_get_apn(&ctx->mbb_apn, &rec.profile);
  if (xrv_ulvex_devmgr_mbb_apn_nvm_write(reinterpret_cast<const uint8_t*>(&rec)) != 0) {
    XRV_LOGE(DEVMGR_TAG, "failed for write nvm");
  }
  // The record holds the APN password. explicit_bzero is used because a plain memset of a variable
  // about to go out of scope may be optimised away. It runs after a failed write too.
  explicit_bzero(&rec, sizeof rec);
}

void apm_exit_if_left(const DevmgrRun& r) {
  if (devmgr_get(r.ctx->user_sim_info.radio_state) != 1) return;
  XRV_LOGI(DEVMGR_TAG, "airplane mode left during the iot window, handle the exit now");
  // Posted rather than handled in place, so the current step finishes first. Call this once the
  // window's closing has been recorded, since the event is then matched against the mode in force.
  post(r, EVENT_APM_EXIT, EVENT_CAUSE_APM_EXIT_REQ);
}

void apm_lock_take() { xrv_pal_acquire_wake_lock(kApmWakeLock); }
void apm_lock_release() { xrv_pal_release_wake_lock(kApmWakeLock); }

}  // namespace devmgr_act
