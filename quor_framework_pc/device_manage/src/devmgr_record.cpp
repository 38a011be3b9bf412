// Recording the user's MBB state before the module leaves MBB for IoT: slot,
// SIM state, the user's own eSIM profile, registration and the LTE attach APN,
// with the PIN and radio state the device manager keeps, so that the return to
// MBB can put them back.
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_neighbours.h"
#include "devmgr_nvm.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_profile.h"
#include "xrv_pal_sim.h"

// Takes a snapshot of the modem's MBB side into the context, then saves the SIM part to NV item
// 112; the attach APN goes into the context only. The early exits returning 0 mean there is
// nothing to record, while -1 means a missing context, a failed read or a value out of range. The
// SIM slot, SIM status, radio and registration are all read and checked before the first context
// field changes. Strings shared through the context are copied under the context lock, and the log
// and the NV write then use local copies.
extern "C" int32_t xrv_ulvex_devmgr_mbb2iot_record_device_status(devmgr_context* devmgr_p) {
  if (xrv_ulvex_devmgr_get_os_type() == 1 || xrv_ulvex_devmgr_get_mbim_open_status() != 1) {
    DEVMGR_SWITCH_LOGE("below os not need record mbb user info");
    return 0;
  }
  char iccid[21];
  std::memset(iccid, 0, sizeof iccid);
  xrv_pal_get_iccid(iccid);
  iccid[20] = '\0';
  // An ICCID that could not be read stays empty from the memset and skips this check, so recording
  // goes on.
  if (iccid[0] != '\0' && devmgr_neighbours_get()->check_profile_iccid(iccid) != 0) {
    DEVMGR_SWITCH_LOGE("current iccid is provisioning profile iccid, exit");
    return 0;
  }
  // A repeated switch must not replace the user's state recorded by the first one.
  if (xrv_ulvex_devmgr_get_iot_switch_flag() != 0) {
    DEVMGR_SWITCH_LOGE("iot mode switch second, dont need record mbb user info");
    return 0;
  }
  if (!devmgr_p) {
    DEVMGR_SWITCH_LOGE("mbb2iot_record_device_status devmgr_p is NULL");
    return -1;
  }
  int32_t slot = xrv_pal_get_current_sim_slot();
  // The cast lets one comparison reject negative results too: -1 becomes 4294967295, which is
  // above 1.
  if (static_cast<uint32_t>(slot) > 1) {
    DEVMGR_SWITCH_LOGE("mbb2iot_record_device_status invalid sim slot");
    return -1;
  }
  int32_t sim_status = xrv_pal_get_sim_status(static_cast<uint32_t>(slot));
  if (static_cast<uint32_t>(sim_status) > XRV_PAL_SIM_STATUS_READY) {
    DEVMGR_SWITCH_LOGE("mbb2iot_record_device_status invalid sim_status");
    return -1;
  }
  // Starts out of range, so a call that succeeds without setting it is still refused below. The
  // value read is only checked and logged; what is saved to NV is the context's own radio_state.
  uint32_t radio = 2;
  if (xrv_pal_get_radio_state(&radio) != 0) {
    DEVMGR_SWITCH_LOGE("mbb2iot_record_device_status get radio_state failed");
    return -1;
  }
  if (radio > 1) {
    DEVMGR_SWITCH_LOGE("mbb2iot_record_device_status invalid radio_state");
    return -1;
  }
  uint32_t reg = 0;
  if (xrv_pal_get_register_state(&reg) != 0) {
    DEVMGR_SWITCH_LOGE("mbb2iot_record_device_status invalid get register state failed");
    return -1;
  }
  devmgr_user_sim_info& sim = devmgr_p->user_sim_info;
  devmgr_set(sim.sim_slot, static_cast<uint32_t>(slot));
  devmgr_set(devmgr_p->last_reg_state, reg);
  devmgr_set(sim.sim_state, static_cast<uint8_t>(sim_status));
  DEVMGR_SWITCH_LOGI("current: last_reg_state=%u,last_sim_slot=%d,last_sim_state=%d,last_radio_state=%u", reg, slot,
                     sim_status, radio);
  char recorded_iccid[21];
  {
    DevmgrContextGuard guard(devmgr_context_lock());
    if (slot == 1) {
      std::memcpy(sim.sim_iccid, iccid, 20);
      sim.sim_iccid[20] = '\0';
      // Slot 1 only: status 3 gives profile state 1 and status 6 gives 0, while a status in
      // neither list, such as 1, keeps the earlier value. Slot 0 gets 2 and a blank ICCID.
      if (sim_status == 2 || sim_status == 3 || sim_status == 4 || sim_status == 5 || sim_status == 7) {
        devmgr_set(sim.profile_state, 1);
      } else if (sim_status == 0 || sim_status == 6) {
        devmgr_set(sim.profile_state, 0);
      }
    } else {
      std::memset(sim.sim_iccid, 0, sizeof sim.sim_iccid);
      devmgr_set(sim.profile_state, 2);
    }
    std::memcpy(recorded_iccid, sim.sim_iccid, sizeof recorded_iccid);
  }
  DEVMGR_SWITCH_LOGI("last_mbb_esim_profile_state=%d,, last_sim_iccid=\"%s\"", devmgr_get(sim.profile_state),
                     recorded_iccid);

  xrv_pal_attach_apn_info apn;
  std::memset(&apn, 0, sizeof apn);
  // Failing here leaves the slot, SIM and registration fields above already updated in the
  // context, but item 112 unwritten.
  if (xrv_pal_get_attach_apn(&apn) != 0) {
    DEVMGR_SWITCH_LOGE("attach apn get failed");
    return -1;
  }
  // The precision bounds the print to the array, even if the name fills it with no terminator.
  DEVMGR_SWITCH_LOGI("apn=%.*s, auth_type=%d", static_cast<int>(strnlen(apn.apn_name, sizeof apn.apn_name)),
                     apn.apn_name, apn.auth_type);
  char pin[sizeof sim.sim_password];
  {
    DevmgrContextGuard guard(devmgr_context_lock());
    devmgr_mbb_attach_apn& a = devmgr_p->mbb_attach_apn;
    std::memset(&a, 0, sizeof a);
    std::memcpy(a.apn_name, apn.apn_name, sizeof a.apn_name);
    a.apn_name[sizeof a.apn_name - 1] = '\0';
    a.pdp_type = apn.pdp_type;
    a.roaming_pdp_type = apn.roaming_pdp_type;
    a.auth_type = apn.auth_type;
    std::memcpy(a.user_name, apn.user_name, sizeof a.user_name);
    a.user_name[sizeof a.user_name - 1] = '\0';
    std::memcpy(a.password, apn.password, sizeof a.password);
    a.password[sizeof a.password - 1] = '\0';
    a.reserved1 = apn.reserved1;
    a.reserved2 = apn.reserved2;
    std::memcpy(pin, sim.sim_password, sizeof pin);
  }
  pin[sizeof pin - 1] = '\0';
  std::memset(&apn, 0, sizeof apn);
  xrv_ulvex_devmgr_write_user_sim_info_to_nvm(static_cast<uint8_t>(slot), devmgr_get(sim.profile_state), recorded_iccid,
                                              devmgr_get(sim.sim_state), pin, devmgr_get(sim.radio_state));
  std::memset(pin, 0, sizeof pin);
  return 0;
}
