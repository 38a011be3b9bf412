// The working-mode switch between MBB and IoT: its entry (logical channel, the
// recording of the user's MBB state, the variant by SIM slot), eSIM profile
// control, and the four variants: to IoT from the physical SIM or from the
// eSIM, back to MBB on the physical SIM or on the eSIM.
//
// Each variant notes what it has changed in the modem and the host. A switch
// that fails half-way is undone by the steps of the other direction, limited
// to what was changed, so that the module is wholly on one side again: a failed
// switch to IoT by the return steps, a failed return by the steps to IoT.
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "devmgr_internal.h"
#include "devmgr_actions.h"
#include "devmgr_channel.h"
#include "devmgr_neighbours.h"
#include "devmgr_nvm.h"
#include "devmgr_settings.h"
#include "mbim_filter_devmgr.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mbn.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_profile.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sim_ind.h"

namespace {

constexpr size_t kIccidSize = 21;

// What a run changed.
struct SwitchTrace {
  bool filter = false;   // the host filter moved
  bool nv_flag = false;  // the IoT flag written to NV item 112
  bool slot = false;     // the active slot moved
  bool profile = false;  // an eSIM profile was enabled or disabled
  bool radio = false;    // the radio was set
  bool apn = false;      // the LTE attach APN was set or cleared
  bool any() const { return filter || nv_flag || slot || profile || radio || apn; }
};

// The steps a run makes: a switch makes all of them; an undo only those that
// put back what the other direction changed, without the entry checks and the
// fault injection of a switch.
struct SwitchPlan {
  bool undo = false;
  bool filter = true;
  bool nv_flag = true;
  bool slot = true;
  bool profile = true;
  bool radio = true;
  bool apn = true;
  bool wait_register = true;
  bool any() const { return filter || nv_flag || slot || profile || radio || apn; }
};

void pause_us(uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

void report(uint32_t code) {
  if (xrv_ulvex_devmgr_send_error_to_logging_recovery(code) != 0) {
    DEVMGR_SWITCH_LOGE("Send devmgr error code to log mgr and recovery failed.");
  }
}

bool registered(uint32_t state) { return state == XRV_PAL_REG_STATE_HOME || state == XRV_PAL_REG_STATE_ROAMING; }

uint32_t register_state() {
  uint32_t state = 0;
  xrv_pal_get_register_state(&state);
  return state;
}

void copy_bounded(char* dst, size_t dst_size, const char* src, size_t src_size) {
  std::memset(dst, 0, dst_size);
  size_t n = strnlen(src, src_size);
  if (n > dst_size - 1) n = dst_size - 1;
  std::memcpy(dst, src, n);
}

// Two ICCIDs name the same profile: letter case and a filler F at the end aside.
bool same_iccid(const char* a, const char* b) {
  size_t na = strnlen(a, kIccidSize - 1), nb = strnlen(b, kIccidSize - 1);
  while (na && (a[na - 1] == 'F' || a[na - 1] == 'f')) --na;
  while (nb && (b[nb - 1] == 'F' || b[nb - 1] == 'f')) --nb;
  if (na == 0 || na != nb) return false;
  for (size_t i = 0; i < na; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The ICCID of the profile enabled in the active slot ("" when none is told);
// false when the modem could not be asked.
bool active_iccid(char (&out)[kIccidSize]) {
  std::memset(out, 0, sizeof out);
  const int32_t rc = xrv_pal_get_iccid(out);
  out[kIccidSize - 1] = '\0';
  if (rc == 0) return true;
  std::memset(out, 0, sizeof out);
  return false;
}

// The IoT profile's ICCID from the eSIM service into the context field; 0 or
// the service's error.
int32_t iot_profile_iccid(devmgr_context* d, bool provisioning, char (&out)[kIccidSize]) {
  std::memset(out, 0, sizeof out);
  const devmgr_neighbours* n = devmgr_neighbours_get();
  int32_t rc = provisioning ? n->get_provisioning_profile(out) : n->get_test_profile(out);
  out[kIccidSize - 1] = '\0';
  if (rc != 0) return rc;
  DevmgrContextGuard guard(devmgr_context_lock());
  std::memcpy(provisioning ? d->iot_provisioning_iccid : d->iot_test_iccid, out, kIccidSize);
  return 0;
}

void context_text(const char* field, char* out, size_t size) {
  DevmgrContextGuard guard(devmgr_context_lock());
  copy_bounded(out, size, field, size);
}

// The attach APN record of the IoT attach APN.
xrv_pal_attach_apn_info iot_attach_record(const devmgr_context* d) {
  apn_profile apn;
  devmgr_context_get_apn(&d->iot_attach_apn, &apn);
  xrv_pal_attach_apn_info info;
  std::memset(&info, 0, sizeof info);
  copy_bounded(info.apn_name, sizeof info.apn_name, apn.apn_name, sizeof apn.apn_name);
  copy_bounded(info.user_name, sizeof info.user_name, apn.username, sizeof apn.username);
  copy_bounded(info.password, sizeof info.password, apn.password, sizeof apn.password);
  info.reserved1 = -1;
  info.pdp_type = static_cast<uint8_t>(apn.pdp_type);
  info.roaming_pdp_type = static_cast<uint8_t>(apn.roam_pdp_type);
  info.auth_type = static_cast<uint8_t>(apn.auth_type);
  info.reserved2 = 1;
  std::memset(&apn, 0, sizeof apn);
  return info;
}

// The user's recorded attach APN; false when none was recorded.
bool user_attach_record(const devmgr_context* d, xrv_pal_attach_apn_info* info) {
  std::memset(info, 0, sizeof *info);
  DevmgrContextGuard guard(devmgr_context_lock());
  const devmgr_mbb_attach_apn& a = d->mbb_attach_apn;
  if (a.apn_name[0] == '\0') return false;
  copy_bounded(info->apn_name, sizeof info->apn_name, a.apn_name, sizeof a.apn_name);
  copy_bounded(info->user_name, sizeof info->user_name, a.user_name, sizeof a.user_name);
  copy_bounded(info->password, sizeof info->password, a.password, sizeof a.password);
  info->reserved1 = a.reserved1;
  info->pdp_type = static_cast<uint8_t>(a.pdp_type);
  info->roaming_pdp_type = static_cast<uint8_t>(a.roaming_pdp_type);
  info->auth_type = static_cast<uint8_t>(a.auth_type);
  info->reserved2 = static_cast<uint8_t>(a.reserved2);
  return true;
}

int32_t set_attach_apn(xrv_pal_attach_apn_info info) {
  int32_t rc = xrv_pal_set_attach_apn(info);
  std::memset(&info, 0, sizeof info);
  return rc;
}

// Radio on as the way to IoT needs it: an unreadable state counts as off.
bool radio_on(const char* failure_line, SwitchTrace* t) {
  uint32_t state = XRV_PAL_RADIO_STATE_OFF;
  if (xrv_pal_get_radio_state(&state) != 0) {
    DEVMGR_SWITCH_LOGE("get radio state failed, use default value: DEVMGR_RADIO_STATE_OFF");
    state = XRV_PAL_RADIO_STATE_OFF;
  }
  if (state != XRV_PAL_RADIO_STATE_OFF) return true;
  if (xrv_pal_set_radio_state(XRV_PAL_RADIO_STATE_ON) != 0) {
    DEVMGR_SWITCH_LOGE("%s", failure_line);
    return false;
  }
  t->radio = true;
  return true;
}

// Enables the IoT profile (provisioning profile for class 1, else the test
// profile) unless it is the one enabled already.
int32_t enable_iot_profile(devmgr_context* d, const char* variant, SwitchTrace* t) {
  const bool provisioning = devmgr_get(d->iot_profile_id) == 1;
  char iccid[kIccidSize];
  if (iot_profile_iccid(d, provisioning, iccid) != 0) {
    DEVMGR_SWITCH_LOGE("%s", provisioning ? "get_provisioning_profile iccid failed" : "get_test_profile iccid failed");
    return -1;
  }
  char enabled[kIccidSize];
  active_iccid(enabled);
  if (same_iccid(enabled, iccid)) {
    DEVMGR_SWITCH_LOGI("%s iot profile is enabled already", variant);
    return 0;
  }
  if (xrv_ulvex_devmgr_manage_profile(1, iccid) != 0) {
    DEVMGR_SWITCH_LOGE("%s %s enable failed", variant, provisioning ? "provisioning_esim" : "test_esim");
    return -1;
  }
  t->profile = true;
  return 0;
}

int32_t set_iot_attach_apn(devmgr_context* d, const char* variant, SwitchTrace* t) {
  if (devmgr_get(d->iot_profile_id) != 1) return 0;
  if (set_attach_apn(iot_attach_record(d)) != 0) {
    DEVMGR_SWITCH_LOGE("%s provisioning_esim attch apn set failed", variant);
    return -1;
  }
  t->apn = true;
  return 0;
}

// How a slot switch ended.
enum class SlotSwitch {
  kDone,         // the target slot is the active one
  kRefused,      // the request failed: nothing was waited for
  kUnconfirmed,  // the modem took the request, its wait ran out off target
};

// A slot switch that the modem confirmed: the library's switch gives 0 also when
// its wait for the modem's report ran out, and the module may then still be on
// the other slot (a user's eSIM profile enabled in place of the physical SIM,
// say). The active slot is asked afterwards; not on target, the call failed.
SlotSwitch switch_slot_to(uint32_t target) {
  if (xrv_pal_sim_slot_switch(target) != 0) return SlotSwitch::kRefused;
  const int32_t active = xrv_pal_get_current_sim_slot();
  if (active == static_cast<int32_t>(target)) return SlotSwitch::kDone;
  DEVMGR_SWITCH_LOGE("switch_sim_slot to %u not confirmed, active slot %d", target, static_cast<int>(active));
  return SlotSwitch::kUnconfirmed;
}

// The SIM-ready (5 s) and configuration-refresh (10 s) waits; a time-out is no failure.
void settle_waits() {
  xrv_pal_wait_sim_ready_sem();
  xrv_pal_wait_mbn_refresh_sem();
}

// ---- to IoT ----

int32_t to_iot_sim(devmgr_context* d, const SwitchPlan& p, SwitchTrace* t) {
  static const char kV[] = "mbbsim2iot_switch";
  if (!d) {
    DEVMGR_SWITCH_LOGE("mbbsim2iot_switch devmgr_p is NULL");
    return -1;
  }
  if (!p.undo && devmgr_get(d->test_flags[DEVMGR_TEST_SIM_SWITCH_FAIL]) != 0) {
    DEVMGR_SWITCH_LOGE("[devmgr test]: devmgr recovery func test, sim_switch_fail");
    report(2202);
    return -1;
  }
  if (p.filter) {
    if (xrv_ulvex_mbim_filter_switch(1) != 0) {
      DEVMGR_SWITCH_LOGE("mbbsim2iot_switch filter enable failed");
      return -1;
    }
    t->filter = true;
  }
  if (p.nv_flag) {
    xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(1);
    t->nv_flag = true;
  }
  if (p.slot) {
    xrv_pal_clear_mbn_refresh_status();
    if (!(p.undo && xrv_pal_get_current_sim_slot() == 1)) {
      const SlotSwitch rc = switch_slot_to(1);
      if (rc == SlotSwitch::kDone || xrv_pal_get_current_sim_slot() == 1) t->slot = true;
      if (rc != SlotSwitch::kDone) {
        DEVMGR_SWITCH_LOGE("mbbsim2iot_switch switch_sim_slot sim2 failed");
        report(2202);
        return -1;
      }
    }
    pause_us(1500);
    char iccid[kIccidSize];
    active_iccid(iccid);
    if (iccid[0] != '\0') {
      DEVMGR_SWITCH_LOGI("mbb sim2 esim iccid=%s,len=%d", iccid, static_cast<int>(std::strlen(iccid)));
      if (devmgr_neighbours_get()->check_profile_iccid(iccid) == 0) {
        // The user's own eSIM profile is enabled there: the return enables it again.
        {
          DevmgrContextGuard guard(devmgr_context_lock());
          std::memcpy(d->user_sim_info.sim_iccid, iccid, kIccidSize);
        }
        devmgr_set(d->user_sim_info.profile_state, 1);
        xrv_ulvex_devmgr_write_user_sim_iccid_to_nvm(iccid);
        xrv_ulvex_devmgr_write_user_profile_state_to_nvm(1);
      } else {
        DEVMGR_SWITCH_LOGI("current iccid is provisioning profile iccid, exit");
      }
    }
  }
  if (p.profile && enable_iot_profile(d, kV, t) != 0) return -1;
  pause_us(1500);
  if (p.radio && !radio_on("mbbsim2iot_switch final radio on failed", t)) return -1;
  if (p.slot || p.profile) settle_waits();
  if (p.apn && set_iot_attach_apn(d, kV, t) != 0) return -1;
  return 0;
}

int32_t to_iot_esim(devmgr_context* d, const SwitchPlan& p, SwitchTrace* t) {
  static const char kV[] = "mbbesim2iot_switch";
  if (!d) {
    DEVMGR_SWITCH_LOGE("mbbesim2iot_switch devmgr_p is NULL");
    return -1;
  }
  if (p.filter) {
    if (xrv_ulvex_mbim_filter_switch(1) != 0) {
      DEVMGR_SWITCH_LOGE("mbbesim2iot_switch filter enable failed");
      return -1;
    }
    t->filter = true;
  }
  if (p.nv_flag) {
    xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(1);
    t->nv_flag = true;
  }
  if (p.profile) {
    xrv_pal_clear_mbn_refresh_status();
    if (enable_iot_profile(d, kV, t) != 0) return -1;
  }
  pause_us(2000);
  if (p.radio && !radio_on("mbbesim2iot_switch final radio on failed", t)) return -1;
  if (p.profile) settle_waits();
  if (p.apn && set_iot_attach_apn(d, kV, t) != 0) return -1;
  return 0;
}

// ---- back to MBB ----

// The IoT profile off on the way back: the user's own profile enabled again
// (which turns the IoT profile off) or the IoT profile disabled. 0 to go on,
// -1 failed, 1 done for a first start (return 0 at once).
int32_t iot_profile_off(devmgr_context* d, uint32_t full_restore, bool esim, SwitchTrace* t) {
  const char* v = esim ? "iot2mbbesim_switch" : "iot2mbbsim_switch";
  char user_iccid[kIccidSize];
  context_text(d->user_sim_info.sim_iccid, user_iccid, sizeof user_iccid);
  // On the eSIM slot the enabled profile can be read: a step whose work is
  // done already (a return tried again after a half-way failure) is skipped.
  char enabled[kIccidSize] = {0};
  const bool on_esim_slot = xrv_pal_get_current_sim_slot() == 1;
  if (devmgr_get(d->user_sim_info.profile_state) == 1 && user_iccid[0] != '\0') {
    if (on_esim_slot && active_iccid(enabled) && same_iccid(enabled, user_iccid)) {
      DEVMGR_SWITCH_LOGI("%s the user's profile is enabled already", v);
      return 0;
    }
    if (esim) {
      xrv_pal_clear_mbn_refresh_status();
      DEVMGR_SWITCH_LOGI("iot2mbbesim_switch enable mbb sim2 esim");
    }
    if (xrv_ulvex_devmgr_manage_profile(1, user_iccid) != 0) {
      DEVMGR_SWITCH_LOGE("%s", esim ? "iot2mbbesim_switch mbb sim2 esim enable failed"
                                    : "iot2mbbsim_switch sim2 esim enable failed");
      return -1;
    }
    t->profile = true;
    if (esim) {
      pause_us(2000);
      settle_waits();
    }
    return 0;
  }
  const bool provisioning = devmgr_get(d->iot_profile_id) == 1;
  const char* kind = provisioning ? "provisioning" : "test";
  char iccid[kIccidSize];
  if (iot_profile_iccid(d, provisioning, iccid) != 0) {
    if (full_restore) {
      DEVMGR_SWITCH_LOGE("get_%s_profile iccid failed", kind);
      return -1;
    }
    if (esim) {
      DEVMGR_SWITCH_LOGE("get_%s_profile iccid failed, is first start,dont return error", kind);
      return 1;
    }
    // First start: the ICCID the context holds from an earlier look-up; after a
    // restart it is empty, and nothing is disabled then.
    context_text(provisioning ? d->iot_provisioning_iccid : d->iot_test_iccid, iccid, sizeof iccid);
    if (iccid[0] == '\0') {
      DEVMGR_SWITCH_LOGI("no %s profile iccid known, nothing to disable", kind);
      return 0;
    }
  }
  const bool enabled_known = on_esim_slot && active_iccid(enabled);
  if (on_esim_slot && !enabled_known) {
    // Whether the IoT profile is still enabled cannot be told, so its disable
    // cannot be skipped as done: on a full return that is a failed step (the
    // return is undone and the IoT period goes on); a first start tries the
    // disable all the same, as it tolerates the other failures of this step.
    if (full_restore) {
      DEVMGR_SWITCH_LOGE("%s enabled profile iccid read failed", v);
      report(2203);
      return -1;
    }
    DEVMGR_SWITCH_LOGE("%s enabled profile iccid read failed, is first start, disable anyway", v);
  } else if (on_esim_slot && !same_iccid(enabled, iccid)) {
    DEVMGR_SWITCH_LOGI("%s the %s profile is not enabled, nothing to disable", v, kind);
    return 0;
  }
  if (xrv_ulvex_devmgr_manage_profile(0, iccid) != 0) {
    if (full_restore) {
      DEVMGR_SWITCH_LOGE("%s %s_esim disable failed", v, kind);
      return -1;
    }
    if (esim) {
      DEVMGR_SWITCH_LOGE("%s_esim disable failed, is first start,dont return error", kind);
      return 1;
    }
    return 0;
  }
  t->profile = true;
  if (esim) pause_us(2000);
  return 0;
}

// The user's SIM PIN again when the SIM was ready before the switch and asks
// for its PIN now. A refused PIN is forgotten: trying it again at every return
// would use up the SIM's retries and lock the user out. Without a PIN to give,
// the return goes on and the SIM waits for the host to unlock it.
int32_t unlock_pin(devmgr_context* d, int32_t status, bool esim) {
  if (devmgr_get(d->user_sim_info.sim_state) != XRV_PAL_SIM_STATUS_READY ||
      status != XRV_PAL_SIM_STATUS_PIN1_REQUIRED) {
    return 0;
  }
  char pin[sizeof d->user_sim_info.sim_password];
  context_text(d->user_sim_info.sim_password, pin, sizeof pin);
  if (pin[0] == '\0') {
    DEVMGR_SWITCH_LOGI("%s no sim pin known, the host unlocks the sim",
                       esim ? "iot2mbbesim_switch" : "iot2mbbsim_switch");
    return 0;
  }
  DEVMGR_SWITCH_LOGI("%s", esim ? "iot2mbbesim_switch unlock mbb esim pin" : "iot2mbbsim_switch unlock mbb sim pin");
  bool ok = xrv_pal_sim_verify_pin(pin) == 0;
  std::memset(pin, 0, sizeof pin);
  if (ok) return 0;
  DEVMGR_SWITCH_LOGE("%s", esim ? "iot2mbbesim_switch unlock mbb esim pin failed"
                                : "iot2mbbsim_switch unlock mbb sim pin failed");
  char iccid[kIccidSize];
  {
    DevmgrContextGuard guard(devmgr_context_lock());
    std::memset(d->user_sim_info.sim_password, 0, sizeof d->user_sim_info.sim_password);
    std::memcpy(iccid, d->user_sim_info.sim_iccid, kIccidSize);
  }
  iccid[kIccidSize - 1] = '\0';
  xrv_ulvex_devmgr_write_user_sim_info_to_nvm(
      static_cast<uint8_t>(devmgr_get(d->user_sim_info.sim_slot)), devmgr_get(d->user_sim_info.profile_state), iccid,
      devmgr_get(d->user_sim_info.sim_state), "", devmgr_get(d->user_sim_info.radio_state));
  return -1;
}

// Steps 9 to 11 of both returns: radio, the user's attach APN, registration.
int32_t restore_user_state(devmgr_context* d, const SwitchPlan& p, bool esim, SwitchTrace* t) {
  const char* v = esim ? "iot2mbbesim_switch" : "iot2mbbsim_switch";
  if (p.radio) {
    uint8_t radio = devmgr_get(d->user_sim_info.radio_state);
    if (xrv_pal_set_radio_state(radio) != 0) {
      DEVMGR_SWITCH_LOGE("%s radio cfg failed, %d", v, radio);
      report(2208);
      return -1;
    }
    t->radio = true;
  }
  if (p.apn) {
    xrv_pal_attach_apn_info info;
    if (user_attach_record(d, &info)) {
      if (set_attach_apn(info) != 0) {
        DEVMGR_SWITCH_LOGE("%s attach apn set failed", v);
        return -1;
      }
      t->apn = true;
    }
  }
  uint32_t last = devmgr_get(d->last_reg_state);
  if (p.wait_register && registered(last)) {
    int32_t n = xrv_ulvex_devmgr_get_wait_register_time();
    while (n > 0) {
      uint32_t now = register_state();
      DEVMGR_SWITCH_LOGE("get cur register state: %u, last reg state: %u\n", now, last);
      if (registered(now)) break;
      if (!esim && xrv_pal_get_sim_status(0) != XRV_PAL_SIM_STATUS_READY) break;
      devmgr_pause_sleep(DEVMGR_PAUSE_REGISTER_POLL);
      --n;
    }
  }
  return 0;
}

int32_t final_check(const devmgr_context* d, bool esim) {
  int32_t status = xrv_pal_get_sim_status(esim ? 1 : 0);
  if (static_cast<uint32_t>(status) > XRV_PAL_SIM_STATUS_READY) {
    DEVMGR_SWITCH_LOGE("%s", esim ? "iot2mbbesim_switch invalid sim_status" : "iot2mbbsim_switch invalid sim_status");
    return -1;
  }
  if (status == XRV_PAL_SIM_STATUS_READY && devmgr_get(d->user_sim_info.radio_state) == 1) {
    DEVMGR_SWITCH_LOGI("%s", esim ? "iot2mbbesim_switch mbb esim attach request"
                                  : "iot2mbbsim_switch mbb sim attach request");
  }
  return 0;
}

// Reads the SIM status at the start of a return: above 7 fails.
int32_t entry_status(bool esim) {
  int32_t status = xrv_pal_get_sim_status(esim ? 1 : 0);
  if (static_cast<uint32_t>(status) > XRV_PAL_SIM_STATUS_READY) {
    DEVMGR_SWITCH_LOGE("%s", esim ? "iot2mbbesim_switch invalid sim_status" : "iot2mbbsim_switch invalid sim_status");
    return -1;
  }
  if (status == XRV_PAL_SIM_STATUS_READY && registered(register_state())) {
    // The IoT profile is registered; the return goes on all the same.
    DEVMGR_SWITCH_LOGI("%s", esim ? "iot2mbbesim_switch pre esim ready,then detach"
                                  : "iot2mbbsim_switch pre esim ready,then detach");
  }
  return 0;
}

int32_t to_mbb_sim(devmgr_context* d, uint32_t full_restore, const SwitchPlan& p, SwitchTrace* t) {
  if (!d) {
    DEVMGR_SWITCH_LOGE("iot2mbbsim_switch devmgr_p is NULL");
    return -1;
  }
  if (!p.undo && devmgr_get(d->test_flags[DEVMGR_TEST_SIM_SWITCH_FAIL]) != 0) {
    DEVMGR_SWITCH_LOGE("devmgr recovery func test, sim_switch_fail");
    report(2202);
    return -1;
  }
  if (!p.undo && entry_status(false) != 0) return -1;
  if (p.profile && iot_profile_off(d, full_restore, false, t) < 0) return -1;
  if (p.slot && !(p.undo && xrv_pal_get_current_sim_slot() == 0)) {
    devmgr_pause_sleep(DEVMGR_PAUSE_SLOT_SWITCH);
    SlotSwitch rc = switch_slot_to(0);
    // A refused request is made once more. A switch the modem took and never
    // carried out is not: its wait for the modem has run its length already,
    // and a second one would outlast the mode-switch guard (whose expiry has
    // recovery reboot the module in the middle of the undo below). The return
    // fails at once and is undone; the next return asks the modem again.
    if (rc == SlotSwitch::kRefused) {
      DEVMGR_SWITCH_LOGE("iot2mbbsim_switch switch_sim_slot sim1 failed, sleep 1s");
      devmgr_pause_sleep(DEVMGR_PAUSE_SLOT_SWITCH);
      rc = switch_slot_to(0);
    }
    if (rc == SlotSwitch::kDone || xrv_pal_get_current_sim_slot() == 0) t->slot = true;
    if (rc != SlotSwitch::kDone) {
      report(2202);
      return -1;
    }
    devmgr_pause_sleep(DEVMGR_PAUSE_SLOT_SETTLE);
  }
  if (!full_restore) return 0;
  if (p.slot) {
    int32_t status = xrv_pal_get_sim_status(0);
    if (static_cast<uint32_t>(status) > XRV_PAL_SIM_STATUS_READY) {
      DEVMGR_SWITCH_LOGE("iot2mbbsim_switch invalid sim_status");
      return -1;
    }
    DEVMGR_SWITCH_LOGI("iot2mbbsim_switch SIM_SLOT_1 status=%d", static_cast<int>(status));
    if (unlock_pin(d, status, false) != 0) return -1;
  }
  if (restore_user_state(d, p, false, t) != 0) return -1;
  if (p.filter) {
    if (xrv_ulvex_mbim_filter_switch(0) != 0) {
      DEVMGR_SWITCH_LOGE("iot2mbbsim_switch filter disable failed");
      return -1;
    }
    t->filter = true;
  }
  return p.undo ? 0 : final_check(d, false);
}

int32_t to_mbb_esim(devmgr_context* d, uint32_t full_restore, const SwitchPlan& p, SwitchTrace* t) {
  if (!d) {
    DEVMGR_SWITCH_LOGE("iot2mbbesim_switch devmgr_p is NULL");
    return -1;
  }
  if (!p.undo && entry_status(true) != 0) return -1;
  if (p.apn && devmgr_get(d->iot_profile_id) == 1) {
    DEVMGR_SWITCH_LOGI("iot2mbbesim_switch delete iot attach apn");
    xrv_pal_attach_apn_info clear;
    std::memset(&clear, 0, sizeof clear);
    clear.reserved1 = -1;
    clear.reserved2 = 1;
    if (set_attach_apn(clear) != 0) {
      DEVMGR_SWITCH_LOGE("iot2mbbesim_switch delete iot attach apn failed");
      return -1;
    }
    t->apn = true;
  }
  if (p.profile) {
    int32_t rc = iot_profile_off(d, full_restore, true, t);
    if (rc < 0) return -1;
    if (rc > 0) return 0;
  }
  if (!full_restore) return 0;
  if (!p.undo || p.profile) {
    int32_t status = xrv_pal_get_sim_status(1);
    if (static_cast<uint32_t>(status) > XRV_PAL_SIM_STATUS_READY) {
      DEVMGR_SWITCH_LOGE("iot2mbbesim_switch invalid sim_status");
      return -1;
    }
    DEVMGR_SWITCH_LOGI("iot2mbbesim_switch SIM_SLOT_2 status=%d", static_cast<int>(status));
    if (unlock_pin(d, status, true) != 0) return -1;
  }
  if (restore_user_state(d, p, true, t) != 0) return -1;
  if (p.filter) {
    if (xrv_ulvex_mbim_filter_switch(0) != 0) {
      DEVMGR_SWITCH_LOGE("iot2mbbesim_switch filter disable failed");
      return -1;
    }
    t->filter = true;
  }
  return p.undo ? 0 : final_check(d, true);
}

// ---- undo ----

// A failed switch to IoT: the return steps for what it changed.
bool undo_to_mbb(devmgr_context* d, uint32_t slot, const SwitchTrace& done) {
  SwitchPlan p;
  p.undo = true;
  p.filter = done.filter;
  p.nv_flag = done.nv_flag;
  p.slot = done.slot;
  p.profile = done.profile;
  p.radio = done.radio || done.slot || done.profile;
  p.apn = done.apn;
  p.wait_register = done.slot || done.profile;
  if (!p.any()) return true;
  DEVMGR_SWITCH_LOGI("mode_switch undo the switch to iot");
  SwitchTrace t;
  int32_t rc = slot == 0 ? to_mbb_sim(d, 1, p, &t) : to_mbb_esim(d, 1, p, &t);
  if (rc == 0 && p.nv_flag) xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(0);
  return rc == 0;
}

// A failed return: the steps to IoT for what it changed.
bool undo_to_iot(devmgr_context* d, uint32_t slot, const SwitchTrace& done) {
  SwitchPlan p;
  p.undo = true;
  p.filter = done.filter;
  p.nv_flag = false;
  p.slot = done.slot;
  p.profile = done.profile || done.slot;
  p.radio = done.radio || done.slot || done.profile;
  p.apn = done.apn || done.profile || done.slot;
  p.wait_register = false;
  if (!p.any()) return true;
  DEVMGR_SWITCH_LOGI("mode_switch undo the return to mbb");
  SwitchTrace t;
  return (slot == 0 ? to_iot_sim(d, p, &t) : to_iot_esim(d, p, &t)) == 0;
}

// A failed first-start return: the module is brought wholly to IoT. An earlier
// run may have ended in the middle of a switch (recovery reboots the module when
// a return fails), so this run's own changes do not tell where the module is:
// every step to IoT is made, each leaving alone what is so already (the slot,
// the enabled IoT profile, the radio on). The filter and the NV flag stay as the
// earlier run left them.
bool restore_iot(devmgr_context* d, uint32_t slot) {
  SwitchPlan p;
  p.undo = true;
  p.filter = false;
  p.nv_flag = false;
  p.wait_register = false;
  DEVMGR_SWITCH_LOGI("mode_switch undo the first start's return to mbb");
  SwitchTrace t;
  return (slot == 0 ? to_iot_sim(d, p, &t) : to_iot_esim(d, p, &t)) == 0;
}

void undo_failed() {
  DEVMGR_SWITCH_LOGE("mode_switch undo failed, the module is between mbb and iot");
  report(2208);
}

int32_t release_and(int32_t result) {
  xrv_ulvex_devmgr_release_logical_channel_mutex();
  return result;
}

int32_t switch_to_iot(devmgr_context* d) {
  switch (devmgr_channel_take_for_iot(d)) {
    case DEVMGR_CHANNEL_BUSY:
      DEVMGR_SWITCH_LOGE("devmgr logical channel mutex get fail");
      return DEVMGR_SWITCH_CHANNEL_BUSY;
    case DEVMGR_CHANNEL_GIVEN_UP:
      DEVMGR_SWITCH_LOGE("devmgr logical channel mutex get fail");
      return DEVMGR_SWITCH_FAILED;
    default:
      break;
  }
  const uint8_t flag_before = xrv_ulvex_devmgr_get_iot_switch_flag();
  if (xrv_ulvex_devmgr_mbb2iot_record_device_status(d) != 0) {
    DEVMGR_SWITCH_LOGE("mode_switch mbb2iot_record_device_status failed");
    return release_and(DEVMGR_SWITCH_FAILED);
  }
  xrv_ulvex_devmgr_set_iot_switch_flag(1);
  int32_t slot = xrv_pal_get_current_sim_slot();
  if (slot != 0 && slot != 1) {
    DEVMGR_SWITCH_LOGE("mode_switch invalid sim slot");
    xrv_ulvex_devmgr_set_iot_switch_flag(flag_before);
    return release_and(DEVMGR_SWITCH_FAILED);
  }
  SwitchTrace done;
  SwitchPlan all;
  if ((slot == 0 ? to_iot_sim(d, all, &done) : to_iot_esim(d, all, &done)) != 0) {
    DEVMGR_SWITCH_LOGE("%s",
                       slot == 0 ? "mode_switch mbbsim2iot_switch failed" : "mode_switch mbbesim2iot_switch failed");
    if (flag_before != 0) {
      // The module was in IoT already (the IoT APM wake-up switches again): the
      // filter, the NV flag and the IoT APN were so before, only what this
      // attempt changed beyond them is put back.
      done.filter = false;
      done.nv_flag = false;
      if (!done.slot && !done.profile) done.apn = false;
    }
    if (!undo_to_mbb(d, static_cast<uint32_t>(slot), done)) {
      undo_failed();
      return release_and(DEVMGR_SWITCH_BETWEEN);
    }
    // Wholly back on the user's side: the flag is as before this attempt.
    xrv_ulvex_devmgr_set_iot_switch_flag(flag_before);
    return release_and(DEVMGR_SWITCH_FAILED);
  }
  DEVMGR_SWITCH_LOGI("mode_switch mbb2iot switch success");
  return release_and(DEVMGR_SWITCH_DONE);
}

int32_t switch_to_mbb(devmgr_context* d, uint32_t full_restore) {
  uint32_t slot = devmgr_get(d->user_sim_info.sim_slot);
  if (slot > 1) {
    DEVMGR_SWITCH_LOGE("mode_switch invalid last sim slot");
    return DEVMGR_SWITCH_FAILED;
  }
  if (xrv_ulvex_devmgr_check_logical_channel_mutex_itom() != 0) {
    DEVMGR_SWITCH_LOGE("devmgr logical channel mutex get fail");
    return DEVMGR_SWITCH_FAILED;
  }
  SwitchTrace done;
  SwitchPlan all;
  if ((slot == 0 ? to_mbb_sim(d, full_restore, all, &done) : to_mbb_esim(d, full_restore, all, &done)) != 0) {
    DEVMGR_SWITCH_LOGE("%s",
                       slot == 0 ? "mode_switch iot2mbbsim_switch failed" : "mode_switch iot2mbbesim_switch failed");
    // The IoT period goes on: what the return changed is put back. A first
    // start's return that failed leaves the module in IoT too, never half-way.
    if (!(full_restore ? undo_to_iot(d, slot, done) : restore_iot(d, slot))) {
      undo_failed();
      return release_and(DEVMGR_SWITCH_BETWEEN);
    }
    // In IoT: the user's state recorded before must not be recorded afresh
    // from the IoT side (after a restart the flag starts at 0).
    xrv_ulvex_devmgr_set_iot_switch_flag(1);
    return release_and(DEVMGR_SWITCH_FAILED);
  }
  xrv_ulvex_devmgr_release_logical_channel_mutex();
  xrv_ulvex_devmgr_set_iot_switch_flag(0);
  DEVMGR_SWITCH_LOGI("mode_switch iot2mbb switch success");
  return DEVMGR_SWITCH_DONE;
}

}  // namespace

extern "C" {

int32_t xrv_ulvex_devmgr_mbb_iot_mode_switch(devmgr_context* devmgr_p, uint32_t mode, uint32_t full_restore) {
  if (!devmgr_p) {
    DEVMGR_SWITCH_LOGE("mode_switch devmgr_p is NULL");
    return DEVMGR_SWITCH_FAILED;
  }
  DEVMGR_SWITCH_LOGI("mode_switch mode=%u", mode);
  if (mode == 0 || mode > 3) {
    DEVMGR_SWITCH_LOGE("mode_switch invalid switch mode");
    return DEVMGR_SWITCH_FAILED;
  }
  return mode == 3 ? switch_to_mbb(devmgr_p, full_restore) : switch_to_iot(devmgr_p);
}

int32_t xrv_ulvex_devmgr_manage_profile(uint32_t action, const char* iccid) {
  DEVMGR_SWITCH_LOGI("action: %u(0:disable, 1:enable), current iccid is: \"%s\",", action, iccid ? iccid : "");
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  struct Injection {
    uint32_t entry;
    const char* line;
    uint32_t code;
  };
  static const Injection kInjections[] = {
      {DEVMGR_TEST_PROFILE_GET_FAIL, "devmgr recovery func test, get_profile_fail", 2203},
      {DEVMGR_TEST_PROFILE_ENABLE_FAIL, "devmgr recovery func test, enable_profile_fail", 2204},
      {DEVMGR_TEST_PROFILE_DISABLE_FAIL, "devmgr recovery func test, disable_profile_fail", 2205},
  };
  for (const Injection& i : kInjections) {
    if (devmgr_get(ctx->test_flags[i.entry]) != 0) {
      DEVMGR_SWITCH_LOGI("%s", i.line);
      report(i.code);
      return -1;
    }
  }
  if (action > 1) {
    DEVMGR_SWITCH_LOGE("profile action error, %u", action);
    return -1;
  }
  if (!iccid) return -1;
  const devmgr_neighbours* n = devmgr_neighbours_get();
  int32_t (*request)(const char*) = action == 1 ? n->enable_profile : n->disable_profile;
  const char* what = action == 1 ? "enable" : "disable";
  if (request(iccid) == 0) return 0;
  DEVMGR_SWITCH_LOGE("iot2mbbsim_switch esim profile %s failed,sleep 1s, start retry", what);
  devmgr_pause_sleep(DEVMGR_PAUSE_PROFILE_RETRY);
  if (request(iccid) == 0) return 0;
  DEVMGR_SWITCH_LOGE("iot2mbbsim_switch esim profile %s failed", what);
  report(action == 1 ? 2204 : 2205);
  return -1;
}

int32_t xrv_ulvex_devmgr_mbbsim2iot_switch(devmgr_context* devmgr_p) {
  SwitchTrace t;
  return to_iot_sim(devmgr_p, SwitchPlan{}, &t);
}

int32_t xrv_ulvex_devmgr_mbbesim2iot_switch(devmgr_context* devmgr_p) {
  SwitchTrace t;
  return to_iot_esim(devmgr_p, SwitchPlan{}, &t);
}

int32_t xrv_ulvex_devmgr_iot2mbbsim_switch(devmgr_context* devmgr_p, uint32_t full_restore) {
  SwitchTrace t;
  return to_mbb_sim(devmgr_p, full_restore, SwitchPlan{}, &t);
}

int32_t xrv_ulvex_devmgr_iot2mbbesim_switch(devmgr_context* devmgr_p, uint32_t full_restore) {
  SwitchTrace t;
  return to_mbb_esim(devmgr_p, full_restore, SwitchPlan{}, &t);
}

}  // extern "C"
