// What the device manager learns from the platform library: the boot-up checks
// that stand in for the indications at power-on, the registration of the
// indications, and the callbacks that turn each indication into device events.
#include <atomic>
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_neighbours.h"
#include "devmgr_retry.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mbn.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sim_ind.h"
#include "xrv_pal_sysctl.h"

namespace {

uint32_t current_slot() { return static_cast<uint32_t>(xrv_ulvex_devmgr_current_sim_slot()); }

// The SIM status of a slot whose status could not be read.
constexpr int32_t kSimStatusUnread = 255;

// The slot and the registration state last learnt; -1 while none was.
std::atomic<int32_t> g_seen_slot{-1};
std::atomic<int64_t> g_seen_reg_state{-1};

bool registered(uint32_t reg_state) {
  return reg_state == XRV_PAL_REG_STATE_HOME || reg_state == XRV_PAL_REG_STATE_ROAMING;
}

// The causes of an invalid MBB device by SIM status, at boot and by indication;
// they differ only for status 6 (no eSIM profile).
struct SimCauseRow {
  int32_t sim_status;
  uint32_t boot_cause;
  uint32_t indication_cause;
};
const SimCauseRow kSimCauses[] = {
    {0, EVENT_CAUSE_SIM_REMOVE, EVENT_CAUSE_SIM_REMOVE},
    {2, EVENT_CAUSE_SIM_PIN_LOCKED, EVENT_CAUSE_SIM_PIN_LOCKED},
    {3, EVENT_CAUSE_SIM_PUK_LOCKED, EVENT_CAUSE_SIM_PUK_LOCKED},
    {4, EVENT_CAUSE_SIM_PH_NET_LOCKED, EVENT_CAUSE_SIM_PH_NET_LOCKED},
    {5, EVENT_CAUSE_INVALID_SIM, EVENT_CAUSE_INVALID_SIM},
    {6, EVENT_CAUSE_NO_ESIM_PROFILE, EVENT_CAUSE_ESIM_PROFILE_DEACTIVATED},
};

const SimCauseRow* sim_cause(int32_t sim_status) {
  for (const SimCauseRow& row : kSimCauses) {
    if (row.sim_status == sim_status) return &row;
  }
  return nullptr;
}

// ---- registration steps ----

int32_t reg_sim_status() { return xrv_pal_sim_status_indication_register(xrv_ulvex_devmgr_sim_status_ind_cb, nullptr); }
int32_t reg_hotplug() {
  return xrv_pal_hotplug_status_indication_register(xrv_ulvex_devmgr_mbbusim_plug_status_ind_cb, nullptr);
}
int32_t reg_register_state() {
  return xrv_pal_register_state_indication_register(xrv_ulvex_devmgr_register_state_ind_cb, nullptr);
}
int32_t reg_mbim_open() {
  return xrv_pal_mbim_open_status_indication_register(xrv_ulvex_devmgr_mbim_open_status_ind_cb, nullptr);
}
int32_t reg_slot_mapping() {
  return xrv_pal_mbim_sim_slot_mapping_indication_register(xrv_ulvex_devmgr_mbim_sim_slot_mapping_ind_cb, nullptr);
}
int32_t reg_simpin() {
  return xrv_pal_mbim_simpin_status_indication_register(xrv_ulvex_devmgr_mbim_sim_pin_status_ind_cb, nullptr);
}
int32_t reg_connect() {
  return xrv_pal_mbim_connect_status_indication_register(xrv_ulvex_devmgr_mbim_connect_status_ind_cb, nullptr);
}
int32_t reg_pdc() { return xrv_pal_qmi_pdc_event_register(); }
int32_t reg_mbim_sync() { return xrv_pal_ulvex_mbim_status_sync(); }
int32_t reg_sms() { return devmgr_neighbours_get()->sms_register(); }

struct RegisterStep {
  int32_t (*run)();
  const char* failure_line;
  bool counts;  // a failure of the MBN refresh registration is only logged
  // A registration the modem did not take is made again on the retry timer:
  // without it the indication never comes, and nothing else would make it.
  bool retried;
};
const RegisterStep kRegisterSteps[] = {
    {reg_sim_status, "sim_status_indication_register failed", true, true},
    {reg_hotplug, "mbbusim_plug_status_indication_register failed", true, true},
    {reg_register_state, "register_state_indication_register failed", true, true},
    {reg_mbim_open, "mbim_open_status_indication_register failed", true, false},
    {reg_slot_mapping, "mbim_sim_slot_mapping_indication_register failed", true, false},
    {reg_simpin, "mbim_simpin_status_indication_register failed", true, false},
    {reg_connect, "mbim_connect_status_indication_register failed", true, false},
    {reg_pdc, "xrv_pal_qmi_pdc_event_register failed", false, false},
    {reg_mbim_sync, "xrv_pal_mbim_status_sync_cmd_send failed", true, false},
    {reg_sms, "xrv_pal_sms_store_state_indication_register failed", true, false},
};
constexpr size_t kRegisterStepCount = sizeof kRegisterSteps / sizeof kRegisterSteps[0];
static_assert(kRegisterStepCount <= 32, "one bit per step");

// The retried steps whose registration failed, one bit per row; taken on the
// state machine's thread, set on the event thread.
std::atomic<uint32_t> g_registrations_due{0};

// Runs the rows of mask; the first failure of the rows that count, or 0. The
// retried rows that failed are due again on the retry timer.
int32_t run_registrations(uint32_t mask) {
  int32_t result = 0;
  uint32_t failed = 0;
  for (size_t i = 0; i < kRegisterStepCount; ++i) {
    if (!(mask & (1u << i))) continue;
    const RegisterStep& step = kRegisterSteps[i];
    if (step.run() == 0) continue;
    XRV_LOGE(DEVMGR_TAG, "%s", step.failure_line);
    if (step.counts && result == 0) result = -1;
    if (step.retried) failed |= 1u << i;
  }
  const uint32_t retried = mask & ~failed;
  g_registrations_due.fetch_and(~retried);
  if (failed) {
    g_registrations_due.fetch_or(failed);
    devmgr_retry_due(DEVMGR_RETRY_INDICATIONS, 0, "the modem did not take it");
  } else if (g_registrations_due.load() == 0) {
    devmgr_retry_done(DEVMGR_RETRY_INDICATIONS);
  }
  return result;
}

void post_event(uint32_t card, uint32_t event, uint32_t cause, void* data = nullptr) {
  xrv_ulvex_devmgr_event_send_event_task(card, event, cause, data);
}

}  // namespace

extern "C" {

// ---- what was learnt of the modem ----

int32_t xrv_ulvex_devmgr_current_sim_slot(void) {
  const int32_t slot = xrv_pal_get_current_sim_slot();
  if (slot == 0 || slot == 1) g_seen_slot.store(slot);
  return slot;
}

void xrv_ulvex_devmgr_note_reg_state(uint32_t reg_state) {
  if (reg_state <= XRV_PAL_REG_STATE_ROAMING) g_seen_reg_state.store(reg_state);
}

int32_t xrv_ulvex_devmgr_last_sim_slot(uint8_t* slot) {
  const int32_t seen = g_seen_slot.load();
  if (!slot || seen < 0) return -1;
  *slot = static_cast<uint8_t>(seen);
  return 0;
}

int32_t xrv_ulvex_devmgr_last_reg_state(uint32_t* reg_state) {
  const int64_t seen = g_seen_reg_state.load();
  if (!reg_state || seen < 0) return -1;
  *reg_state = static_cast<uint32_t>(seen);
  return 0;
}

// ---- boot-up checks ----

int32_t xrv_ulvex_devmgr_dpd_status_early_check(void) {
  uint32_t slot = current_slot();
  bool below_os = xrv_pal_below_os_status_check() != 0;
  uint8_t status = devmgr_get(xrv_ulvex_devmgr_get_context()->poc_activate_status);
  if (status != 1 && status != 3) {
    XRV_LOGI(DEVMGR_TAG, "Not in Activating or Deactivating status.");
    return 0;
  }
  if (below_os) {
    XRV_LOGI(DEVMGR_TAG,
             "In Activating or deactivating, but in below OS, no need to send EVENT_DYNAMIC_PROFILE_DOWNLOAD_ENTRY");
    return 1;
  }
  // An event for a slot that cannot be read is refused by the state machine:
  // the checks are taken again once the slot reads.
  if (slot > 1) {
    XRV_LOGE(DEVMGR_TAG, "early_check sim slot %u cannot be read", slot);
    devmgr_retry_due(DEVMGR_RETRY_DPD, 0, "the modem read failed");
    return 1;
  }
  devmgr_retry_done(DEVMGR_RETRY_DPD);
  uint32_t cause = status == 1 ? EVENT_CAUSE_DPD_ACTIVATE_REQ : EVENT_CAUSE_DPD_DEACTIVATE_REQ;
  if (xrv_ulvex_devmgr_event_send(slot, EVENT_DYNAMIC_PROFILE_DOWNLOAD_ENTRY, cause, nullptr) != 0) {
    XRV_LOGE(DEVMGR_TAG, "%s",
             status == 1 ? "EVENT_DYNAMIC_PROFILE_DOWNLOAD_ENTRY event send failed"
                         : "EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVATE event send failed");
  }
  return 1;
}

int32_t xrv_ulvex_devmgr_below_os_status_early_check(void) {
  uint32_t slot = current_slot();
  bool below_os = xrv_pal_below_os_status_check() != 0;
  if (below_os) xrv_ulvex_devmgr_set_os_type(1);
  // The event addressed to a slot that cannot be read would be refused by the
  // state machine, which would then stay in its start-up mode for good: the
  // check is taken again once the slot reads.
  if (slot > 1) {
    XRV_LOGE(DEVMGR_TAG, "early_check sim slot %u cannot be read", slot);
    devmgr_retry_due(DEVMGR_RETRY_BELOW_OS, 0, "the modem read failed");
    return -1;
  }
  devmgr_retry_done(DEVMGR_RETRY_BELOW_OS);
  if (below_os) {
    if (xrv_ulvex_devmgr_event_send(slot, EVENT_BELOW_OS_ENTRY, EVENT_CAUSE_BELOW_OS_STARTUP, nullptr) != 0) {
      XRV_LOGE(DEVMGR_TAG, "BELOW_OS_ENTRY event send failed");
      return -1;
    }
  } else if (xrv_ulvex_devmgr_event_send(slot, EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_NO_MBIM_DEVICE, nullptr) != 0) {
    XRV_LOGE(DEVMGR_TAG, "ABOVE_OS_ENTRY event send failed");
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "early_check os type = %d", below_os ? 1 : 0);
  return 0;
}

int32_t xrv_ulvex_devmgr_sim_status_early_check(void) {
  uint32_t slot = current_slot();
  int32_t sim_status = slot > 1 ? kSimStatusUnread : xrv_pal_get_sim_status(slot);
  // No answer is no state: a SIM that is absent or locked would never be told,
  // as no indication reports a state that does not change.
  if (sim_status == kSimStatusUnread || sim_status < 0) {
    XRV_LOGE(DEVMGR_TAG, "early_check sim_slot %u, sim status cannot be read", slot);
    devmgr_retry_due(DEVMGR_RETRY_SIM, 0, "the modem read failed");
    return -1;
  }
  devmgr_retry_done(DEVMGR_RETRY_SIM);
  const SimCauseRow* row = sim_cause(sim_status);
  if (row && xrv_ulvex_devmgr_event_send(slot, EVENT_INVALID_MBB_DEVICE, row->boot_cause, nullptr) != 0) {
    XRV_LOGE(DEVMGR_TAG, "INVALID_MBB_DEVICE event send failed");
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "early_check sim_slot %u, sim status = %d", slot, sim_status);
  return 0;
}

int32_t xrv_ulvex_devmgr_register_state_early_check(void) {
  if (xrv_pal_get_sim_status(0) != XRV_PAL_SIM_STATUS_READY) return 0;
  uint32_t reg_state = 0;
  if (xrv_pal_get_register_state(&reg_state) == 0) xrv_ulvex_devmgr_note_reg_state(reg_state);
  uint32_t slot = current_slot();
  if (reg_state <= XRV_PAL_REG_STATE_ROAMING) {
    uint32_t cause = registered(reg_state) ? EVENT_CAUSE_MBB_DISSCONNECTED : EVENT_CAUSE_NETWORK_ATTACH_FAIL;
    if (xrv_ulvex_devmgr_event_send(slot, EVENT_INVALID_MBB_CONNECTION, cause, nullptr) != 0) {
      XRV_LOGE(DEVMGR_TAG, "INVALID_MBB_CONNECTION event send failed");
      return -1;
    }
  }
  XRV_LOGI(DEVMGR_TAG, "early_check reg_state %u", reg_state);
  return 0;
}

void xrv_ulvex_devmgr_event_early_check(void) {
  if (xrv_ulvex_devmgr_dpd_status_early_check() == 1) {
    XRV_LOGI(DEVMGR_TAG, "DPD status check return true.");
    return;
  }
  xrv_ulvex_devmgr_below_os_status_early_check();
  xrv_ulvex_devmgr_sim_status_early_check();
  xrv_ulvex_devmgr_register_state_early_check();
}

// ---- registration ----

int32_t xrv_ulvex_devmgr_event_indication_register(void) {
  // Every step is tried, so that one missing service does not take the others
  // with it; the result is the first failure.
  return run_registrations((kRegisterStepCount >= 32 ? 0u : 1u << kRegisterStepCount) - 1u);
}

void devmgr_indications_register_again(void) { run_registrations(g_registrations_due.load()); }

// ---- indication callbacks ----

void xrv_ulvex_devmgr_sim_status_ind_cb(uint32_t sim_id, uint32_t sim_status, uint32_t) {
  XRV_LOGI(DEVMGR_TAG, "sim status indication: slot %u, status %u", sim_id, sim_status);
  // The SIM's state is told here: a boot-up check still due for it gives way.
  devmgr_retry_drop(DEVMGR_RETRY_SIM);
  bool switched = xrv_ulvex_devmgr_get_iot_switch_flag() != 0;
  const SimCauseRow* row = sim_status <= XRV_PAL_SIM_STATUS_READY ? sim_cause(static_cast<int32_t>(sim_status))
                                                                  : nullptr;
  if (!row && sim_status != XRV_PAL_SIM_STATUS_READY) return;
  if (!switched) post_event(sim_id, EVENT_USER_INFO_UPDATE, EVENT_CAUSE_MBB_CONTEXT_UPDATE);
  if (row) {
    post_event(sim_id, EVENT_INVALID_MBB_DEVICE, row->indication_cause);
    return;
  }
  if (!switched && xrv_ulvex_devmgr_get_device_mode() == MBBIOT_CONNECTING_MODE &&
      xrv_ulvex_devmgr_get_mbim_open_status() == 1) {
    post_event(sim_id, EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_NETWORK_ATTACH_DROP);
  }
}

void xrv_ulvex_devmgr_register_state_ind_cb(uint32_t reg_state, uintptr_t) {
  XRV_LOGI(DEVMGR_TAG, "register state indication: %u", reg_state);
  if (reg_state > XRV_PAL_REG_STATE_ROAMING) return;
  xrv_ulvex_devmgr_note_reg_state(reg_state);
  post_event(DEVMGR_CARD_CURRENT, EVENT_INVALID_MBB_CONNECTION,
             registered(reg_state) ? EVENT_CAUSE_MBB_DISSCONNECTED : EVENT_CAUSE_NETWORK_ATTACH_DROP);
}

void xrv_ulvex_devmgr_mbbusim_plug_status_ind_cb(uint32_t plugged, void*) {
  XRV_LOGI(DEVMGR_TAG, "[hotplug] plug_status is : %d", static_cast<int>(plugged));
  if (plugged > 1) {
    XRV_LOGE(DEVMGR_TAG, "plug_status is error");
    return;
  }
  bool switched = xrv_ulvex_devmgr_get_iot_switch_flag() != 0;
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  uint32_t user_slot = devmgr_get(ctx->user_sim_info.sim_slot);
  if (!switched) post_event(DEVMGR_CARD_CURRENT, EVENT_USER_INFO_UPDATE, EVENT_CAUSE_ENDUSER_OPT_UPDATE);
  if (user_slot == 1 && switched && plugged == 1) xrv_ulvex_devmgr_set_usim_hotplug_flag(1);
  post_event(DEVMGR_CARD_CURRENT, EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG);
  if (user_slot == 0 && switched && plugged == 0) devmgr_set(ctx->user_sim_info.sim_state, 0);
}

void xrv_ulvex_devmgr_mbim_open_status_ind_cb(uint32_t mbim_status, void*) {
  XRV_LOGI(DEVMGR_TAG, "mbim open status indication: %u", mbim_status);
  xrv_ulvex_devmgr_set_mbim_open_status(mbim_status);
  if (mbim_status == 0) {
    post_event(DEVMGR_CARD_CURRENT, EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_MBIM_DEVICE_DISABLED);
  } else if (mbim_status == 1) {
    xrv_ulvex_devmgr_register_state_early_check();
  }
}

void xrv_ulvex_devmgr_mbim_sim_slot_mapping_ind_cb(uint32_t opt, uint32_t sim_id, void*) {
  XRV_LOGI(DEVMGR_TAG, "mbim sim slot mapping indication: opt %u, sim_id %u", opt, sim_id);
  xrv_ulvex_devmgr_event_send(sim_id, EVENT_USER_INFO_UPDATE, EVENT_CAUSE_MBB_CONTEXT_UPDATE, nullptr);
}

void xrv_ulvex_devmgr_mbim_sim_pin_status_ind_cb(const xrv_pal_mbim_simpin_status* status, void*) {
  if (!status) return;
  uint8_t pin_status = status->pin_status;
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  if (pin_status <= 3) {
    DevmgrContextGuard guard(devmgr_context_lock());
    char* field = ctx->user_sim_info.sim_password;
    std::memset(field, 0, sizeof ctx->user_sim_info.sim_password);
    // At most 16 characters, always terminated, whatever the host sent.
    if (pin_status != 2) std::memcpy(field, status->pin_code, strnlen(status->pin_code, 16));
  }
  XRV_LOGI(DEVMGR_TAG, "mbim sim pin status indication: pin_status %d", pin_status);
  if (xrv_ulvex_devmgr_get_iot_switch_flag() == 0) {
    post_event(DEVMGR_CARD_CURRENT, EVENT_USER_INFO_UPDATE, EVENT_CAUSE_MBB_CONTEXT_UPDATE);
  }
}

void xrv_ulvex_devmgr_mbim_connect_status_ind_cb(uint32_t connected, const char* apn, void*) {
  if (connected > 1) {
    XRV_LOGI(DEVMGR_TAG, "mbim connect status indication: %u, ignored", connected);
    return;
  }
  void* copy = xrv_pal_calloc(1, XRV_PAL_MBIM_APN_LEN);
  if (!copy) {
    XRV_LOGE(DEVMGR_TAG, "mbim_connect_status_ind_cb internet_apn_ptr malloc failed");
    return;
  }
  if (apn) std::memcpy(copy, apn, XRV_PAL_MBIM_APN_LEN);
  const char* name = static_cast<const char*>(copy);
  XRV_LOGI(DEVMGR_TAG, "mbim connect status indication: %u, apn: %.*s", connected, static_cast<int>(strnlen(name, 100)),
           name);
  if (connected == 0) {
    post_event(DEVMGR_CARD_CURRENT, EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_MBB_CONNECTTION_RELEASE, copy);
  } else {
    post_event(DEVMGR_CARD_CURRENT, EVENT_MBB_CONNECTED, EVENT_CAUSE_MBB_CONNECTED, copy);
  }
}

}  // extern "C"
