// The device manager's working state: one context record, built at start-up
// from NV items 112 and 116 and the client's POC record, then changed in place
// by the device manager's threads, the indication threads and host commands.
//
// Words and bytes are read and written whole, through devmgr_get/devmgr_set
// (atomic accesses), so that no thread sees a torn value. The text and APN
// fields (ICCIDs, the PIN, the APN records) are copied in and out under the
// context lock, so that no reader sees a half-written field.
#ifndef DEVMGR_UTIL_H
#define DEVMGR_UTIL_H

#include <stdint.h>

#include "device_manage.h"
#include "xrv_pal_apn_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entries of test_flags: a set entry makes its step fail at once.
enum {
  DEVMGR_TEST_INIT_FAIL = 0,         // the device manager's start-up
  DEVMGR_TEST_SIM_SWITCH_FAIL = 2,   // the SIM slot switch of a working-mode switch
  DEVMGR_TEST_PROFILE_GET_FAIL = 3,  // getting the eSIM profile
  DEVMGR_TEST_PROFILE_ENABLE_FAIL = 4,
  DEVMGR_TEST_PROFILE_DISABLE_FAIL = 5,
  DEVMGR_TEST_ATTACH_RECOVERY_FAIL = 6,
  DEVMGR_TEST_SET_RADIO_FAIL = 8,  // the state machine's next radio change
  DEVMGR_TEST_FLAG_COUNT = 10,
};

typedef struct {
  uint32_t sim_slot;  // 0 physical SIM slot, 1 eSIM slot
  char sim_iccid[21];
  uint8_t sim_state;
  char sim_password[17];  // the user's PIN as the host last reported it
  uint8_t radio_state;    // 1 on, 0 off
  uint8_t profile_state;
} devmgr_user_sim_info;

// The user's LTE attach APN recorded before a switch to IoT.
typedef struct {
  char apn_name[100];
  uint32_t pdp_type;
  uint32_t roaming_pdp_type;
  uint32_t auth_type;
  char user_name[64];
  char password[64];
  int32_t reserved1;
  uint32_t reserved2;
} devmgr_mbb_attach_apn;

struct devmgr_context {
  uint32_t exc_handling_time;  // seconds of the mode-switch exception timer
  uint8_t usim_hotplug_flag;   // a SIM was plugged in while switched from the eSIM slot
  uint32_t device_mode;
  uint32_t last_device_mode;
  uint32_t working_mode;
  uint32_t last_event;
  uint32_t last_event_cause;
  uint16_t enter_primary_time;  // seconds
  uint16_t enter_polling_time;
  uint16_t exit_iot_time;
  uint16_t reserved_time;
  uint32_t stay_apm_time;
  uint32_t handle_pending_time;
  uint8_t test_flags[DEVMGR_TEST_FLAG_COUNT];
  devmgr_user_sim_info user_sim_info;
  devmgr_mbb_attach_apn mbb_attach_apn;
  uint32_t last_reg_state;
  apn_profile mbb_apn;
  uint8_t iot_mode_flag;
  uint8_t iot_profile_id;  // 1 the eSIM provisioning profile, otherwise the test profile
  char iot_provisioning_iccid[21];
  char iot_test_iccid[21];
  apn_profile iot_attach_apn;
  apn_profile iot_internet_apn;
  uint8_t poc_activate_status;  // 0 deactivated, 1 activating, 2 activated, 3 deactivating
  uint8_t poc_usage_type;       // 1 always available, 2 user SIM only, 0 unset
};

// The one context; never null, valid before the build.
devmgr_context* xrv_ulvex_devmgr_get_context(void);
// Builds the context (once, at start-up, before the threads exist).
void xrv_ulvex_devmgr_global_value_init(void);
// Sets the IoT switch flag (see device_manage.h).
void xrv_ulvex_devmgr_set_iot_switch_flag(uint8_t value);

#ifdef __cplusplus
}

#include <mutex>

#include "xrv_ulvex_queue_post.h"

// Whole-value accesses of the context's words and bytes.
template <class T>
inline T devmgr_get(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <class T, class V>
inline void devmgr_set(T& field, V value) {
  __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELEASE);
}

// The lock of the context's multi-byte fields; no post waits for room under it.
std::mutex& devmgr_context_lock();
using DevmgrContextGuard = XrvCountedLock<std::mutex>;

// Copies of APN records and texts of the context, under the context lock.
void devmgr_context_get_apn(const apn_profile* field, apn_profile* out);
void devmgr_context_set_apn(apn_profile* field, const apn_profile* in);
#endif

#endif  // DEVMGR_UTIL_H
