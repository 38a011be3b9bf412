// The device modes before and below the host's operating system: DEFAULT_MODE
// (start-up until the first decisive event), IOT_CONNECTING_MODE and
// IOT_APM_MODE (the module carries the system's own link while the host is
// below OS), and ULVEX_DPD_PROCESS_MODE (a dynamic profile download runs).
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_sm_table.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sysctl.h"

namespace {

using namespace devmgr_act;

// ---- DEFAULT_MODE ----

bool booted_below_os(const DevmgrRun&) { return xrv_ulvex_devmgr_get_os_type() == 1; }

void host_found_below_os(DevmgrRun&) {
  XRV_LOGI(DEVMGR_TAG, "current below os stage,do not process invalid mbb device!");
}

void host_up(DevmgrRun& r) {
  record(r, MBBIOT_CONNECTING_MODE, EVENT_INVALID_MBB_DEVICE, DEVMGR_MBB_WORKING_MODE);
  // Both must hold for the broadband to be restored here: with the flag set but another SIM slot
  // in use, the restore is skipped and the flag keeps its value.
  if (devmgr_get(r.ctx->iot_mode_flag) != 0 && xrv_pal_get_current_sim_slot() == 1) {
    XRV_LOGI(DEVMGR_TAG,
             "Current ctrl provisioning profile flag is TRUE, need switch to mbb mode, there are no device mode to "
             "deal with!");
    const int32_t result = restore_mbb(r);
    if (result != DEVMGR_SWITCH_DONE) {
      XRV_LOGE(DEVMGR_TAG, "working mode switch to DEVMGR_MBB_WORKING_MODE error!");
      if (result == DEVMGR_SWITCH_FAILED) {
        // The return was undone: the module is wholly in IoT, lent to the
        // client with its data call until the end user takes the broadband back.
        record(r, MBBIOT_CONNECTING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
        ready_for_filter();
        notify(1);
      }
      return;
    }
    devmgr_set(r.ctx->iot_mode_flag, 0);
    store_iot_flag(0);
    XRV_LOGI(DEVMGR_TAG, "recover working mode to DEVMGR_MBB_WORKING_MODE success!");
  }
  ready_for_filter();
  arm(r, DEVMGR_TIMER_MBBIOT_CONNECTING_P);
  if (devmgr_get(r.ctx->user_sim_info.radio_state) == 0) {
    XRV_LOGI(DEVMGR_TAG, "above os,current radio state is radio off, need switch to MBB APM mode");
    // The connecting period armed above is dropped, and airplane mode is entered by a message of
    // its own, handled by the mode just recorded.
    cancel();
    post(r, EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ);
  }
}

// Only prepares the mode: the download's AT step waits for
// EVENT_DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE, which row P1 takes.
void dpd_entry(DevmgrRun& r) {
  ready_for_filter();
  record(r, ULVEX_DPD_PROCESS_MODE, EVENT_DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE, DEVMGR_NONE_WORKING_MODE);
}

// The SAR index and the USB step are conditions: if either fails, no timer is armed and no mode
// recorded, so the device stays in DEFAULT_MODE. Failures of the two steps between them are logged
// and passed over.
void below_os_entry(DevmgrRun& r) {
  if (xrv_pal_sar_index_switch(0) != 0) {
    XRV_LOGE(DEVMGR_TAG, "Sar index switch fail,do not switch to Below OS mode!");
    return;
  }
  if (xrv_pal_disable_w_disable() != 0) XRV_LOGE(DEVMGR_TAG, "disable w_disable failed");
  if (xrv_pal_disable_gpio_group() != 0) XRV_LOGE(DEVMGR_TAG, "disable pewake gnss_disable failed");
  if (xrv_ulvex_devmgr_below_os_usb_process() != 0) {
    XRV_LOGE(DEVMGR_TAG, "dsiable usb fail,do not switch to Below OS mode!");
    return;
  }
  // This timer's expiry is what starts the IoT link: it arrives as EVENT_WORKING_MODE_SWITCH and
  // takes row C1 or C2. Until then the working mode is DEVMGR_NONE_WORKING_MODE.
  arm(r, DEVMGR_TIMER_IOT_CONNECTING_P);
  record(r, IOT_CONNECTING_MODE, EVENT_BELOW_OS_ENTRY, DEVMGR_NONE_WORKING_MODE);
  if (devmgr_get(r.ctx->user_sim_info.radio_state) == 0) {
    XRV_LOGI(DEVMGR_TAG, "Below os,current radio state is radio off, need switch to IOT APM mode");
    cancel();
    post(r, EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ);
  }
}

// D1 must stand ahead of D2, which has the same event and no condition: in the other order D2
// would take the message even with OS type 1.
const DevmgrRow kDefaultRows[] = {
    {"D1", EVENT_INVALID_MBB_DEVICE, any_cause(), booted_below_os, host_found_below_os},
    {"D2", EVENT_INVALID_MBB_DEVICE, any_cause(), nullptr, host_up},
    {"D3", EVENT_DYNAMIC_PROFILE_DOWNLOAD_ENTRY, any_cause(), nullptr, dpd_entry},
    {"D4", EVENT_BELOW_OS_ENTRY, any_cause(), nullptr, below_os_entry},
};
const DevmgrSide kDefault = devmgr_side("default", nullptr, kDefaultRows);

// ---- IOT_CONNECTING_MODE ----

// Primary period over, user SIM only: the host filter follows and the radio is
// switched on; the user's own SIM carries the link.
void iot_connect_user_sim(DevmgrRun& r) {
  if (filter_to_iot() != 0) {
    XRV_LOGE(DEVMGR_TAG, " filter enable failed");
    arm(r, DEVMGR_TIMER_IOT_CONNECTING_P);  // tried again at the next expiry
    return;
  }
  if (!radio_on_if_off()) {
    arm(r, DEVMGR_TIMER_IOT_CONNECTING_P);
    return;
  }
  // Unlike iot_connect, no IoT flag is stored: switch_to_iot has not run, so host_up has no switch
  // to take back.
  record(r, IOT_CONNECTING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  notify(1);
}

void iot_connect(DevmgrRun& r) {
  ModeSwitchGuard guard(r);
  if (switch_to_iot(r) != DEVMGR_SWITCH_DONE) {
    guard.release();
    XRV_LOGE(DEVMGR_TAG, "working mode switch to IOT_WORKING_MODE error!");
    arm(r, DEVMGR_TIMER_IOT_CONNECTING_P);
    return;
  }
  XRV_LOGI(DEVMGR_TAG, "working mode switch to IOT_WORKING_MODE success!");
  guard.release();
  record(r, IOT_CONNECTING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  notify(1);
  store_iot_flag(1);
}

// Reached through C3 only when the registration was read and is absent, so a drop that has already
// healed starts no recovery.
void attach_lost(DevmgrRun&) {
  notify(0);
  attach_start();
}

void attach_back(DevmgrRun&) {
  notify(1);
  attach_stop();
}

// The user's airplane mode below OS: IoT APM is IoT with the radio off, so the
// radio goes off here (the module may carry the IoT link with its radio on).
void iot_apm_entry(DevmgrRun& r) {
  notify(0);
  if (!radio_retry(XRV_PAL_RADIO_STATE_OFF, "set DEVMGR_RADIO_STATE_OFF fail",
                   "the second set DEVMGR_RADIO_STATE_OFF fail")) {
    // A failed switch-off is reported but does not stop the entry: the mode is recorded and the
    // wake-up period armed all the same.
    report(2208);
  }
  arm(r, DEVMGR_TIMER_IOT_APM_P);
  record(r, IOT_APM_MODE, EVENT_APM_ENTRY, DEVMGR_IOT_APM_WORKING_MODE);
}

// C1 is tested before the unconditional C2, so a user-SIM-only device does not reach
// switch_to_iot. If the registration cannot be read, neither C3 nor C4 matches and the client gets
// no notice.
const DevmgrRow kIotConnectingRows[] = {
    {"C1", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_IOT_CONNECTING_PMODE_TIMER_EXPIRED),
     devmgr_when::user_sim_only, iot_connect_user_sim},
    {"C2", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_IOT_CONNECTING_PMODE_TIMER_EXPIRED), nullptr, iot_connect},
    {"C3", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_NETWORK_ATTACH_FAIL, EVENT_CAUSE_NETWORK_ATTACH_DROP),
     devmgr_when::not_registered, attach_lost},
    {"C4", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_MBB_DISSCONNECTED), devmgr_when::registered, attach_back},
    {"C5", EVENT_APM_ENTRY, any_cause(), nullptr, iot_apm_entry},
};
const DevmgrSide kIotConnecting = devmgr_side("iot connecting", devmgr_read_registration_before, kIotConnectingRows);

// ---- IOT_APM_MODE ----

// The IoT window is open (working mode 1).

void window_end_radio_test(DevmgrRun& r) {
  notify(0);
  pause(DEVMGR_PAUSE_APM_RADIO_OFF);
  radio_test(r.ctx);
  arm(r, DEVMGR_TIMER_IOT_APM_S);  // the window's end is tried again
}

void window_end(DevmgrRun& r) {
  notify(0);
  pause(DEVMGR_PAUSE_APM_RADIO_OFF);
  ModeSwitchGuard guard(r);
  // If both attempts fail, the working mode stays IoT, so the S timer brings the message back to
  // this table and the whole closing sequence, the client's notice included, runs again.
  if (!radio_retry(XRV_PAL_RADIO_STATE_OFF, "set DEVMGR_RADIO_STATE_OFF fail",
                   "the second set DEVMGR_RADIO_STATE_OFF fail")) {
    report(2208);
    guard.release();
    arm(r, DEVMGR_TIMER_IOT_APM_S);
    return;
  }
  guard.release();
  record(r, IOT_APM_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_APM_WORKING_MODE);
  arm(r, DEVMGR_TIMER_IOT_APM_P);
  // An EVENT_APM_EXIT that arrives while the window is open matches no row of kIotApmWindowRows.
  // The check therefore comes last, when the radio-off mode is recorded and an exit can be acted
  // on.
  apm_exit_if_left(r);
}

void window_attach_lost(DevmgrRun&) { notify(0); }
void window_attach_back(DevmgrRun&) { notify(1); }

const DevmgrRow kIotApmWindowRows[] = {
    {"A1", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_IOT_APM_SMODE_TIMER_EXPIRED, EVENT_CAUSE_WM_DQN_CMD_END),
     devmgr_when::radio_fail_test, window_end_radio_test},
    {"A2", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_IOT_APM_SMODE_TIMER_EXPIRED, EVENT_CAUSE_WM_DQN_CMD_END),
     nullptr, window_end},
    {"A3", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_NETWORK_ATTACH_FAIL, EVENT_CAUSE_NETWORK_ATTACH_DROP),
     devmgr_when::not_registered, window_attach_lost},
    {"A4", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_MBB_DISSCONNECTED), devmgr_when::registered,
     window_attach_back},
};
const DevmgrSide kIotApmWindow = devmgr_side("iot window", devmgr_read_registration_before, kIotApmWindowRows);

// The radio is off (any other working mode).

bool user_radio_on(const DevmgrRun& r) { return devmgr_get(r.ctx->user_sim_info.radio_state) == 1; }

// Leaves the radio alone: the device goes back to IOT_CONNECTING_MODE with no working mode, and
// the expiry of the timer armed here makes the connection through C1 or C2.
void iot_apm_exit(DevmgrRun& r) {
  notify(0);
  // Must precede arm(), or it would drop the new timer along with the pending wake-up.
  cancel();
  arm(r, DEVMGR_TIMER_IOT_CONNECTING_P);
  record(r, IOT_CONNECTING_MODE, EVENT_APM_EXIT, DEVMGR_NONE_WORKING_MODE);
}

void wake_user_sim(DevmgrRun& r) {
  XRV_LOGE(DEVMGR_TAG, "[POC] User sim only, below OS status,no need to switch esim profile but should use MBB sim.");
  // The next wake-up tries again.
  open_user_sim_window(r, IOT_APM_MODE, DEVMGR_TIMER_IOT_APM_P, DEVMGR_TIMER_IOT_APM_S, " filter enable failed");
}

void wake_radio_test(DevmgrRun& r) {
  radio_test(r.ctx);
  arm(r, DEVMGR_TIMER_IOT_APM_P);
}

// A wake-up needs both the switch and the radio. A failure of either re-arms the P timer and
// records no working mode here, so the next wake-up starts over with switch_to_iot.
void wake(DevmgrRun& r) {
  ModeSwitchGuard guard(r);
  if (switch_to_iot(r) != DEVMGR_SWITCH_DONE) {
    XRV_LOGE(DEVMGR_TAG, "working mode switch to IOT_WORKING_MODE failed!");
    guard.release();
    arm(r, DEVMGR_TIMER_IOT_APM_P);
    return;
  }
  XRV_LOGI(DEVMGR_TAG, "working mode switch to IOT_WORKING_MODE success!");
  if (!radio_retry(XRV_PAL_RADIO_STATE_ON, "set DEVMGR_RADIO_STATE_ON fail",
                   "the second set DEVMGR_RADIO_STATE_ON fail")) {
    report(2208);
    guard.release();
    arm(r, DEVMGR_TIMER_IOT_APM_P);
    return;
  }
  guard.release();
  // From here messages go to the window's table. The S timer armed below ends the window,
  // window_end arms P again, and P's expiry leads back to this function, so the two timers
  // alternate.
  record(r, IOT_APM_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  notify(1);
  store_iot_flag(1);
  arm(r, DEVMGR_TIMER_IOT_APM_S);
}

// The order sets the priority for one and the same timer expiry: user SIM only, then the radio
// test, then the normal wake-up. An APM exit while radio_state is not 1 matches no row and changes
// nothing.
const DevmgrRow kIotApmOffRows[] = {
    {"A5", EVENT_APM_EXIT, any_cause(), user_radio_on, iot_apm_exit},
    {"A6", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_IOT_APM_PMODE_TIMER_EXPIRED), devmgr_when::user_sim_only,
     wake_user_sim},
    {"A7", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_IOT_APM_PMODE_TIMER_EXPIRED), devmgr_when::radio_fail_test,
     wake_radio_test},
    {"A8", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_IOT_APM_PMODE_TIMER_EXPIRED), nullptr, wake},
};
const DevmgrSide kIotApmOff = devmgr_side("radio off", nullptr, kIotApmOffRows);

// ---- ULVEX_DPD_PROCESS_MODE ----

void dpd_activate(DevmgrRun& r) {
  XRV_LOGI(DEVMGR_TAG, "EVENT_DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE");
  xrv_ulvex_devmgr_mbb2iot_record_device_status(r.ctx);
  xrv_ulvex_devmgr_dpd_at_process(1);
}

// Also reached by timeout: xrv_ulvex_devmgr_restore_mbb_mode_timeout_callback posts this event
// with EVENT_CAUSE_DPD_REBOOT_REQ, and P2 accepts every cause.
void dpd_deactivate(DevmgrRun&) {
  XRV_LOGI(DEVMGR_TAG, "EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVATE");
  xrv_ulvex_devmgr_dpd_at_process(0);
}

const DevmgrRow kDpdRows[] = {
    {"P1", EVENT_DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE, any_cause(), nullptr, dpd_activate},
    {"P2", EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT, any_cause(), nullptr, dpd_deactivate},
};
const DevmgrSide kDpd = devmgr_side("dpd", nullptr, kDpdRows);

}  // namespace

void devmgr_default_mode_handler(devmgr_context* ctx, DevmgrSmMessage* msg) { devmgr_dispatch(kDefault, ctx, msg); }

void devmgr_iot_connecting_handler(devmgr_context* ctx, DevmgrSmMessage* msg) {
  devmgr_dispatch(kIotConnecting, ctx, msg);
}

void devmgr_iot_apm_handler(devmgr_context* ctx, DevmgrSmMessage* msg) {
  // The side follows the working mode in the message's snapshot, not the live context.
  devmgr_dispatch(devmgr_iot_side(msg) ? kIotApmWindow : kIotApmOff, ctx, msg);
}

void devmgr_dpd_handler(devmgr_context* ctx, DevmgrSmMessage* msg) { devmgr_dispatch(kDpd, ctx, msg); }
