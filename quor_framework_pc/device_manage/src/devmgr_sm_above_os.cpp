// The device modes while the host's operating system runs and the module is its
// mobile-broadband device: MBBIOT_CONNECTING_MODE (no host connection; the link
// is lent to the client after the primary period), MBB_CONNECTING_MODE (the host
// is connected), MBBIOT_POLLING_MODE (MBB and IoT periods alternate) and
// MBB_APM_MODE (the host's airplane mode, with IoT windows).
#include "devmgr_internal.h"
#include "devmgr_sm_table.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sysctl.h"

namespace {

using namespace devmgr_act;

bool mbim_closed(const DevmgrRun&) { return xrv_ulvex_devmgr_get_mbim_open_status() == 0; }
bool enduser_sim_plug(const DevmgrRun& r) {
  return r.msg->cause == EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG || enduser_flag();
}
uint32_t current_slot() { return static_cast<uint32_t>(xrv_pal_get_current_sim_slot()); }

// A failed switch to IoT arms the phase's timer for the next attempt, unless
// the switch found the logical channel busy and armed its own, shorter retry.
void retry_after_failed_switch(const DevmgrRun& r, int32_t result, uint32_t timer_id) {
  if (result == DEVMGR_SWITCH_CHANNEL_BUSY) {
    XRV_LOGI(DEVMGR_TAG, "logical channel busy, its retry timer runs");
    return;
  }
  arm(r, timer_id);
}

// The MBB period's end in modes 3 and 5: the switch to IoT under the guard. A
// failed switch is tried again after the period's timer (retry_timer); true
// when the module went to IoT, recorded in device_mode and told to the client.
bool period_to_iot(DevmgrRun& r, uint32_t device_mode, uint32_t retry_timer) {
  ModeSwitchGuard guard(r);
  int32_t result = switch_to_iot(r);
  if (result != DEVMGR_SWITCH_DONE) {
    XRV_LOGE(DEVMGR_TAG, "working mode switch to DEVMGR_IOT_WORKING_MODE mode fail!");
    guard.release();
    retry_after_failed_switch(r, result, retry_timer);
    return false;
  }
  guard.release();
  store_iot_flag(1);
  record(r, device_mode, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  notify(1);
  return true;
}

// Moves shared by the MBB sides of modes 3, 5 and 6.
void to_mbb_apm(DevmgrRun& r) {
  notify(0);
  record(r, MBB_APM_MODE, EVENT_APM_ENTRY, DEVMGR_MBB_WORKING_MODE);
  arm(r, DEVMGR_TIMER_MBB_APM_WAITING);
}
void to_polling(DevmgrRun& r) {
  notify(0);
  record(r, MBBIOT_POLLING_MODE, EVENT_INVALID_MBB_CONNECTION, DEVMGR_MBB_WORKING_MODE);
  arm(r, DEVMGR_TIMER_POLLING_P);
}
void to_mbbiot_connecting(DevmgrRun& r) {
  notify(0);
  record(r, MBBIOT_CONNECTING_MODE, EVENT_INVALID_MBB_DEVICE, DEVMGR_MBB_WORKING_MODE);
  arm(r, DEVMGR_TIMER_MBBIOT_CONNECTING_P);
}
void to_mbb_connecting(DevmgrRun& r) {
  apn_capture(r);
  cancel();
  record(r, MBB_CONNECTING_MODE, EVENT_MBB_CONNECTED, DEVMGR_MBB_WORKING_MODE);
  notify(1);
}
void notify_not_ready(DevmgrRun&) { notify(0); }
void notify_ready(DevmgrRun&) { notify(1); }

// ---- MBBIOT_CONNECTING_MODE, MBB side ----

void attach_recovery_off(DevmgrRun&) { attach_stop(); }

void m3_nothing_host_down(DevmgrRun&) {
  XRV_LOGI(DEVMGR_TAG, "current device mode is MBBIOT_CONNECTING_MODE(mode3),do nothing");
}
void m3_bios_stage(DevmgrRun&) { XRV_LOGI(DEVMGR_TAG, "cur BIOS stage,do nothing"); }

// Steps U: primary period over, user SIM only.
void m3_user_sim(DevmgrRun& r) {
  if (xrv_pal_get_sim_status(current_slot()) != XRV_PAL_SIM_STATUS_READY) {
    XRV_LOGE(DEVMGR_TAG, "POC User sim only, but sim not ready,don't need to process");
    arm(r, DEVMGR_TIMER_MBBIOT_CONNECTING_P);  // the SIM is looked at again after a full period
    return;
  }
  XRV_LOGI(DEVMGR_TAG, "POC User sim only, but sim ready, need to use user sim to connect.");
  record(r, MBBIOT_CONNECTING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  if (!radio_on_if_off()) return;
  if (!read_registered()) ps_attach();
  notify(1);
}

void m3_to_iot(DevmgrRun& r) { period_to_iot(r, MBBIOT_CONNECTING_MODE, DEVMGR_TIMER_MBBIOT_CONNECTING_P); }

const DevmgrRow kMbbiotMbbRows[] = {
    {"M1", EVENT_APM_ENTRY, any_cause(), nullptr, to_mbb_apm},
    {"M2", EVENT_INVALID_MBB_DEVICE, any_cause(), nullptr, m3_nothing_host_down},
    {"M3", EVENT_INVALID_MBB_CONNECTION, causes(EVENT_CAUSE_NETWORK_ATTACH_DROP, EVENT_CAUSE_MBB_DISSCONNECTED),
     mbim_closed, m3_bios_stage},
    {"M4", EVENT_INVALID_MBB_CONNECTION, causes(EVENT_CAUSE_NETWORK_ATTACH_DROP, EVENT_CAUSE_MBB_DISSCONNECTED),
     nullptr, to_polling},
    {"M5", EVENT_MBB_CONNECTED, any_cause(), nullptr, to_mbb_connecting},
    {"M6", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED),
     devmgr_when::user_sim_only, m3_user_sim},
    {"M7", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED), nullptr, m3_to_iot},
};
const DevmgrSide kMbbiotMbb = devmgr_side("mbb side", attach_recovery_off, kMbbiotMbbRows);

// ---- MBBIOT_CONNECTING_MODE, IoT side ----

void m3_attach_lost(DevmgrRun&) {
  notify(0);
  attach_start();
}
void m3_attach_back(DevmgrRun&) {
  notify(1);
  attach_stop();
}

// Steps E: the end user takes the host's mobile broadband back. A failed return
// leaves the IoT period running without a timer, with the client's data call:
// the next end-user operation tries again.
void m3_enduser_return(DevmgrRun& r) {
  notify(0);
  ModeSwitchGuard guard(r);
  if (devmgr_when::user_sim_only(r)) {
    XRV_LOGI(DEVMGR_TAG, "[POC] User sim only,enduser event, switch back to mbb working mode.");
    guard.release();
    if (filter_to_mbb() != 0) {
      XRV_LOGE(DEVMGR_TAG, "filter enable failed");
      return_not_made();
      return;
    }
    store_iot_flag(0);
    record(r, MBBIOT_CONNECTING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_MBB_WORKING_MODE);
    arm(r, DEVMGR_TIMER_MBBIOT_CONNECTING_P);
    return;
  }
  const int32_t result = switch_to_mbb(r);
  if (result != DEVMGR_SWITCH_DONE) {
    XRV_LOGE(DEVMGR_TAG, "working mode switch to DEVMGR_MBB_WORKING_MODE mode fail!");
    guard.release();
    clear_enduser_flag();
    return_not_made(result);
    return;
  }
  if (enduser_sim_plug(r)) {
    if (current_slot() == 0) reset_sim(0);
    clear_enduser_flag();
    if (xrv_ulvex_devmgr_get_usim_hotplug_flag() != 0) {
      XRV_LOGI(DEVMGR_TAG, "in esim slot, need reset usim slot");
      xrv_ulvex_devmgr_set_usim_hotplug_flag(0);
      if (xrv_pal_resetSIM(0) != 0) XRV_LOGE(DEVMGR_TAG, "in esim slot, reset usim failed!");
    }
  }
  guard.release();
  store_iot_flag(0);
  record(r, MBBIOT_CONNECTING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_MBB_WORKING_MODE);
  arm(r, DEVMGR_TIMER_MBBIOT_CONNECTING_P);
}

const DevmgrRow kMbbiotIotRows[] = {
    {"I1", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_NETWORK_ATTACH_FAIL, EVENT_CAUSE_NETWORK_ATTACH_DROP),
     devmgr_when::not_registered, m3_attach_lost},
    {"I2", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_MBB_DISSCONNECTED), devmgr_when::registered,
     m3_attach_back},
    {"I3", EVENT_WORKING_MODE_SWITCH,
     causes(EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST, EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG), nullptr,
     m3_enduser_return},
};
const DevmgrSide kMbbiotIot = devmgr_side("iot side", devmgr_read_registration_before, kMbbiotIotRows);

// ---- MBB_CONNECTING_MODE ----

const DevmgrRow kMbbConnectingRows[] = {
    {"S1", EVENT_INVALID_MBB_DEVICE, any_cause(), nullptr, to_mbbiot_connecting},
    {"S2", EVENT_INVALID_MBB_CONNECTION, causes(EVENT_CAUSE_MBB_CONNECTTION_RELEASE), nullptr, to_polling},
    {"S3", EVENT_APM_ENTRY, any_cause(), nullptr, to_mbb_apm},
};
const DevmgrSide kMbbConnecting = devmgr_side("mbb connecting", nullptr, kMbbConnectingRows);

// ---- MBBIOT_POLLING_MODE, MBB period ----

void p1_to_apm(DevmgrRun& r) {
  to_mbb_apm(r);
  apm_lock_take();
}

void p4_connected(DevmgrRun& r) {
  bool captured = r.msg->data != nullptr;
  apn_capture(r);
  if (captured && devmgr_when::user_sim_only(r)) apn_save(r.ctx);
  cancel();
  record(r, MBB_CONNECTING_MODE, EVENT_MBB_CONNECTED, DEVMGR_MBB_WORKING_MODE);
  notify(1);
}

// User SIM only: only the host filter moves. The period opens only when the
// filter followed: the client is told ready on the user's SIM only then.
void p5_user_sim(DevmgrRun& r) {
  XRV_LOGI(DEVMGR_TAG, "[POC] User sim only,Polling PMODE timeout,do not need to switch esim profile but use MBB sim");
  if (filter_to_iot() != 0) {
    XRV_LOGE(DEVMGR_TAG, " mbbsim2iot_switch filter enable failed");
    arm(r, DEVMGR_TIMER_POLLING_P);
    return;
  }
  record(r, MBBIOT_POLLING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  notify(1);
  arm(r, DEVMGR_TIMER_POLLING_S);
}

void p6_to_iot(DevmgrRun& r) {
  if (period_to_iot(r, MBBIOT_POLLING_MODE, DEVMGR_TIMER_POLLING_P)) arm(r, DEVMGR_TIMER_POLLING_S);
}

const DevmgrRow kPollingMbbRows[] = {
    {"P1", EVENT_APM_ENTRY, any_cause(), nullptr, p1_to_apm},
    {"P2", EVENT_INVALID_MBB_DEVICE, any_cause(), nullptr, to_mbbiot_connecting},
    {"P3", EVENT_INVALID_MBB_CONNECTION,
     causes(EVENT_CAUSE_NETWORK_ATTACH_FAIL, EVENT_CAUSE_NETWORK_ATTACH_DROP, EVENT_CAUSE_MBB_CONNECTTION_RELEASE),
     nullptr, notify_not_ready},
    {"P4", EVENT_MBB_CONNECTED, any_cause(), nullptr, p4_connected},
    {"P5", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBBIOT_POLLING_PMODE_TIMER_EXPIRED),
     devmgr_when::user_sim_only, p5_user_sim},
    {"P6", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBBIOT_POLLING_PMODE_TIMER_EXPIRED), nullptr, p6_to_iot},
};
const DevmgrSide kPollingMbb = devmgr_side("mbb period", nullptr, kPollingMbbRows);

// ---- MBBIOT_POLLING_MODE, IoT period ----

// Steps R: the IoT period ends (timer 9) or the end user takes the host's
// mobile broadband back. After a failed return the IoT period goes on with the
// client's data call; at the period's end the period timer runs again, so that
// the return is tried again; for an end-user operation the period's own timer
// still runs.
void q3_return(DevmgrRun& r) {
  const bool period_end = r.msg->cause == EVENT_CAUSE_MBBIOT_POLLING_SMODE_TIMER_EXPIRED;
  notify(0);
  if (devmgr_when::user_sim_only(r)) {
    XRV_LOGI(DEVMGR_TAG, "[POC] User sim only,Polling SMODE timeout,no need to switch back MBB sim");
    if (filter_to_mbb() != 0) {
      XRV_LOGE(DEVMGR_TAG, "filter enable failed");
      if (period_end) arm(r, DEVMGR_TIMER_POLLING_S);
      return_not_made();
      return;
    }
    record(r, MBBIOT_POLLING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_MBB_WORKING_MODE);
    arm(r, DEVMGR_TIMER_POLLING_P);
    return;
  }
  ModeSwitchGuard guard(r);
  const int32_t result = switch_to_mbb(r);
  if (result != DEVMGR_SWITCH_DONE) {
    XRV_LOGE(DEVMGR_TAG, "%s",
             period_end ? "working mode switch to DEVMGR_MBB_WORKING_MODE mode fail!, retry once"
                        : "working mode switch to DEVMGR_MBB_WORKING_MODE mode fail!");
    guard.release();
    clear_enduser_flag();
    if (period_end) arm(r, DEVMGR_TIMER_POLLING_S);
    return_not_made(result);
    return;
  }
  if (enduser_sim_plug(r)) {
    reset_sim(current_slot());
    clear_enduser_flag();
  }
  guard.release();
  store_iot_flag(0);
  record(r, MBBIOT_POLLING_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_MBB_WORKING_MODE);
  arm(r, DEVMGR_TIMER_POLLING_P);
}

const DevmgrRow kPollingIotRows[] = {
    {"Q1", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_NETWORK_ATTACH_FAIL, EVENT_CAUSE_NETWORK_ATTACH_DROP),
     devmgr_when::not_registered, notify_not_ready},
    {"Q2", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_MBB_DISSCONNECTED), devmgr_when::registered, notify_ready},
    {"Q3", EVENT_WORKING_MODE_SWITCH,
     causes(EVENT_CAUSE_MBBIOT_POLLING_SMODE_TIMER_EXPIRED, EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST,
            EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG),
     nullptr, q3_return},
};
const DevmgrSide kPollingIot = devmgr_side("iot period", devmgr_read_registration_before, kPollingIotRows);

// ---- MBB_APM_MODE, MBB side ----

void apm_host_gone(DevmgrRun& r) {
  notify(0);
  record(r, MBB_APM_MODE, EVENT_INVALID_MBB_DEVICE, DEVMGR_MBB_WORKING_MODE);
}

void apm_exit(DevmgrRun& r) {
  cancel();
  notify(0);
  record(r, MBBIOT_CONNECTING_MODE, EVENT_APM_EXIT, DEVMGR_MBB_WORKING_MODE);
  arm(r, DEVMGR_TIMER_MBBIOT_CONNECTING_P);
  apm_lock_release();
}

void apm_waiting_over(DevmgrRun& r) {
  apm_lock_release();
  notify(0);
  record(r, MBB_APM_MODE, EVENT_APM_WAITING, DEVMGR_MBB_WORKING_MODE);
  arm(r, DEVMGR_TIMER_MBB_APM_P);
}

// M4: the IoT window on the user's own SIM: the host filter and the radio. A
// window that cannot open leaves the filter with the host and is tried again
// after the MBB phase.
void apm_window_user_sim(DevmgrRun& r) {
  XRV_LOGE(DEVMGR_TAG, "[POC] User sim only,APM mode, do not need to switch esim profile but should use MBB sim.");
  open_user_sim_window(r, MBB_APM_MODE, DEVMGR_TIMER_MBB_APM_P, DEVMGR_TIMER_MBB_APM_S, "filter enable failed");
}

void apm_window_radio_test(DevmgrRun& r) {
  radio_test(r.ctx);
  arm(r, DEVMGR_TIMER_MBB_APM_P);
}

void apm_window(DevmgrRun& r) {
  record(r, MBB_APM_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  ModeSwitchGuard guard(r);
  int32_t result = switch_to_iot(r);
  if (result != DEVMGR_SWITCH_DONE) {
    XRV_LOGE(DEVMGR_TAG, "working mode switch to DEVMGR_IOT_WORKING_MODE mode fail!");
    guard.release();
    record(r, MBB_APM_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_MBB_WORKING_MODE);
    retry_after_failed_switch(r, result, DEVMGR_TIMER_MBB_APM_P);
    return;
  }
  if (!radio_retry(XRV_PAL_RADIO_STATE_ON, "set DEVMGR_RADIO_STATE_ON fail",
                   "the second set DEVMGR_RADIO_STATE_ON fail")) {
    report(2208);
    guard.release();
    // The window is open with its radio off: its end (radio off, back to MBB)
    // comes with the window's timer.
    arm(r, DEVMGR_TIMER_MBB_APM_S);
    return;
  }
  guard.release();
  store_iot_flag(1);
  record(r, MBB_APM_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_IOT_WORKING_MODE);
  notify(1);
  arm(r, DEVMGR_TIMER_MBB_APM_S);
}

const DevmgrRow kMbbApmMbbRows[] = {
    {"M1", EVENT_INVALID_MBB_DEVICE, any_cause(), nullptr, apm_host_gone},
    {"M2", EVENT_APM_EXIT, any_cause(), nullptr, apm_exit},
    {"M3", EVENT_APM_WAITING, causes(EVENT_CAUSE_MBB_APM_WAITING_TIMER_EXPIRED), nullptr, apm_waiting_over},
    {"M4", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBB_APM_PMODE_TIMER_EXPIRED), devmgr_when::user_sim_only,
     apm_window_user_sim},
    {"M5", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBB_APM_PMODE_TIMER_EXPIRED), devmgr_when::radio_fail_test,
     apm_window_radio_test},
    {"M6", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBB_APM_PMODE_TIMER_EXPIRED), nullptr, apm_window},
};
const DevmgrSide kMbbApmMbb = devmgr_side("mbb side", nullptr, kMbbApmMbbRows);

// ---- MBB_APM_MODE, IoT window ----

// The common end of steps A and B, under the caller's guard: radio off, back to
// MBB (filter or switch), SIM reset, then the next phase. Any failure keeps the window open, with the
// client's data call and its timer armed again, so that the window's end is
// tried again.
void apm_window_close(DevmgrRun& r, ModeSwitchGuard& guard, bool sim_plug, uint32_t next_timer) {
  if (!radio_retry(XRV_PAL_RADIO_STATE_OFF, "set DEVMGR_RADIO_STATE_OFF fail",
                   "the second set DEVMGR_RADIO_STATE_OFF fail")) {
    report(2208);
    guard.release();
    arm(r, DEVMGR_TIMER_MBB_APM_S);
    return_not_made();
    return;
  }
  if (devmgr_when::user_sim_only(r)) {
    guard.release();
    XRV_LOGI(DEVMGR_TAG, "[POC] User sim only,APM Smode timeout, Do not need to switch back to MBB sim.");
    if (filter_to_mbb() != 0) {
      XRV_LOGE(DEVMGR_TAG, "filter enable failed");
      radio_on_if_off();  // the window goes on with its radio
      arm(r, DEVMGR_TIMER_MBB_APM_S);
      return_not_made();
      return;
    }
    record(r, MBB_APM_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_MBB_WORKING_MODE);
    arm(r, next_timer);
    apm_exit_if_left(r);
    return;
  }
  const int32_t result = switch_to_mbb(r);
  if (result != DEVMGR_SWITCH_DONE) {
    XRV_LOGE(DEVMGR_TAG, "working mode switch to DEVMGR_MBB_WORKING_MODE mode fail!");
    guard.release();
    clear_enduser_flag();
    // Undone, the window goes on: its radio, turned off for the way back,
    // comes on again.
    if (result == DEVMGR_SWITCH_FAILED) radio_on_if_off();
    arm(r, DEVMGR_TIMER_MBB_APM_S);
    return_not_made(result);
    return;
  }
  XRV_LOGI(DEVMGR_TAG, "working mode switch to DEVMGR_MBB_WORKING_MODE mode success!");
  if (sim_plug) {
    reset_sim(current_slot());
    clear_enduser_flag();
  }
  guard.release();
  store_iot_flag(0);
  record(r, MBB_APM_MODE, EVENT_WORKING_MODE_SWITCH, DEVMGR_MBB_WORKING_MODE);
  arm(r, next_timer);
  apm_exit_if_left(r);
}

// Steps A: the end user acts during the window; back to the waiting period.
void apm_window_enduser(DevmgrRun& r) {
  notify(0);
  if (radio_test(r.ctx)) {
    arm(r, DEVMGR_TIMER_MBB_APM_S);
    return_not_made();
    return;
  }
  cancel();
  ModeSwitchGuard guard(r);
  apm_window_close(r, guard, enduser_sim_plug(r), DEVMGR_TIMER_MBB_APM_WAITING);
}

// Steps B: the window's time is over or the platform's command ended; back to
// the MBB phase. A SIM is reset only for the end-user SIM-plug flag.
void apm_window_end(DevmgrRun& r) {
  notify(0);
  pause(DEVMGR_PAUSE_APM_RADIO_OFF);
  if (radio_test(r.ctx)) {
    arm(r, DEVMGR_TIMER_MBB_APM_S);
    return_not_made();
    return;
  }
  ModeSwitchGuard guard(r);
  apm_window_close(r, guard, enduser_flag(), DEVMGR_TIMER_MBB_APM_P);
}

const DevmgrRow kMbbApmIotRows[] = {
    {"I1", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_NETWORK_ATTACH_FAIL, EVENT_CAUSE_NETWORK_ATTACH_DROP),
     devmgr_when::not_registered, notify_not_ready},
    {"I2", EVENT_IOT_DEVICE_STATE_CHANGE, causes(EVENT_CAUSE_MBB_DISSCONNECTED), devmgr_when::registered, notify_ready},
    {"I3", EVENT_WORKING_MODE_SWITCH,
     causes(EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST, EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG), nullptr,
     apm_window_enduser},
    {"I4", EVENT_WORKING_MODE_SWITCH, causes(EVENT_CAUSE_MBB_APM_SMODE_TIMER_EXPIRED, EVENT_CAUSE_WM_DQN_CMD_END),
     nullptr, apm_window_end},
};
const DevmgrSide kMbbApmIot = devmgr_side("iot window", devmgr_read_registration_before, kMbbApmIotRows);

}  // namespace

void devmgr_mbbiot_connecting_handler(devmgr_context* ctx, DevmgrSmMessage* msg) {
  devmgr_dispatch(devmgr_iot_side(msg) ? kMbbiotIot : kMbbiotMbb, ctx, msg);
}

void devmgr_mbb_connecting_handler(devmgr_context* ctx, DevmgrSmMessage* msg) {
  devmgr_dispatch(kMbbConnecting, ctx, msg);
}

void devmgr_polling_handler(devmgr_context* ctx, DevmgrSmMessage* msg) {
  devmgr_dispatch(devmgr_iot_side(msg) ? kPollingIot : kPollingMbb, ctx, msg);
}

void devmgr_mbb_apm_handler(devmgr_context* ctx, DevmgrSmMessage* msg) {
  devmgr_dispatch(devmgr_iot_side(msg) ? kMbbApmIot : kMbbApmMbb, ctx, msg);
}
