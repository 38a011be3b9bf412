// NV item 112 "ulvex_devmgr_modem": the device manager's settings and the
// user's MBB state kept across a reboot in IoT mode. The device manager owns the
// record; the library's AT+QXRVLDEV and AT+QXRVLPOC handlers read it whole,
// change their fields and write it back whole. Both deliverables take its layout
// from here, and stored records rely on it byte for byte: little-endian, packed,
// the bytes in memory are the bytes in the file.
#ifndef XRV_PAL_NV_DEVMGR_H
#define XRV_PAL_NV_DEVMGR_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_apn_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEVMGR_NVM_MODEM_SIZE 564u
// The record's version. The device manager's start replaces a record of another
// version with its default image.
#define DEVMGR_NVM_MODEM_VERSION "1.0"

// The user's MBB SIM state inside item 112 (42 bytes at offset 28).
typedef struct {
  uint8_t sim_slot;       // 0 physical SIM slot, 1 eSIM slot
  uint8_t profile_state;  // 2 physical SIM; 1 own eSIM profile present; 0 absent
  char sim_iccid[21];
  uint8_t sim_state;      // the platform's SIM status value
  char sim_password[17];  // the user's PIN, at most 16 characters
  uint8_t radio_state;    // 1 on, 0 off
} __attribute__((packed)) devmgr_nv_user_sim_info;

// The five working-mode durations as item 112 holds them (offsets 12 to 27), and
// the record the duration writer takes by value.
typedef struct {
  uint16_t enter_primary_time;
  uint16_t enter_polling_time;
  uint16_t exit_iot_time;
  uint8_t spare[2];
  uint32_t stay_apm_time;
  uint32_t handle_pending_time;
} __attribute__((packed)) devmgr_timer_duration;

// Item 112.
typedef struct {
  char version[8];
  uint32_t exc_handling_time;
  devmgr_timer_duration durations;
  devmgr_nv_user_sim_info user_sim_info;
  char user_ex_sim_iccid[21];
  uint8_t iot_mode_flag;
  uint8_t iot_profile_id;  // the profile class: 1 provisioning profile, 0 test profile
  apn_info iot_attach_apn;
  apn_info iot_internet_apn;
  uint8_t reserved;
} __attribute__((packed)) devmgr_nv_modem;

#ifdef __cplusplus
}

static_assert(sizeof(devmgr_nv_user_sim_info) == 42, "user SIM record of item 112");
static_assert(sizeof(devmgr_timer_duration) == 16, "duration record");
static_assert(sizeof(devmgr_nv_modem) == DEVMGR_NVM_MODEM_SIZE, "item 112 is 564 bytes");
static_assert(offsetof(devmgr_nv_modem, exc_handling_time) == 8, "exc_handling_time");
static_assert(offsetof(devmgr_nv_modem, durations) + offsetof(devmgr_timer_duration, enter_primary_time) == 12,
              "enter_primary_time");
static_assert(offsetof(devmgr_nv_modem, durations) + offsetof(devmgr_timer_duration, enter_polling_time) == 14,
              "enter_polling_time");
static_assert(offsetof(devmgr_nv_modem, durations) + offsetof(devmgr_timer_duration, exit_iot_time) == 16,
              "exit_iot_time");
static_assert(offsetof(devmgr_nv_modem, durations) + offsetof(devmgr_timer_duration, spare) == 18, "spare bytes");
static_assert(offsetof(devmgr_nv_modem, durations) + offsetof(devmgr_timer_duration, stay_apm_time) == 20,
              "stay_apm_time");
static_assert(offsetof(devmgr_nv_modem, durations) + offsetof(devmgr_timer_duration, handle_pending_time) == 24,
              "handle_pending_time");
static_assert(offsetof(devmgr_nv_modem, user_sim_info) == 28, "user_sim_info");
static_assert(offsetof(devmgr_nv_modem, user_sim_info) + offsetof(devmgr_nv_user_sim_info, profile_state) == 29,
              "profile_state");
static_assert(offsetof(devmgr_nv_modem, user_sim_info) + offsetof(devmgr_nv_user_sim_info, sim_iccid) == 30,
              "sim_iccid");
static_assert(offsetof(devmgr_nv_modem, user_sim_info) + offsetof(devmgr_nv_user_sim_info, sim_state) == 51,
              "sim_state");
static_assert(offsetof(devmgr_nv_modem, user_sim_info) + offsetof(devmgr_nv_user_sim_info, sim_password) == 52,
              "sim_password");
static_assert(offsetof(devmgr_nv_modem, user_sim_info) + offsetof(devmgr_nv_user_sim_info, radio_state) == 69,
              "radio_state");
static_assert(offsetof(devmgr_nv_modem, user_ex_sim_iccid) == 70, "user_ex_sim_iccid");
static_assert(offsetof(devmgr_nv_modem, iot_mode_flag) == 91, "iot_mode_flag");
static_assert(offsetof(devmgr_nv_modem, iot_profile_id) == 92, "iot_profile_id");
static_assert(offsetof(devmgr_nv_modem, iot_attach_apn) == 93, "iot_attach_apn");
static_assert(offsetof(devmgr_nv_modem, iot_internet_apn) == 328, "iot_internet_apn");
static_assert(offsetof(devmgr_nv_modem, reserved) == 563, "last byte");

// The range the host's times of this record are held to, in seconds, and the name
// a refusal gives the field. A time of 0 would arm no timer (a timer of 0 ms stays
// disarmed): the working-mode timer would never fire and the module never switch,
// and the mode-switch guard would never report a stuck switch. The first three
// durations are 16-bit fields; the other two and the exception time become
// milliseconds in 32 bits.
struct devmgr_host_time_range {
  const char* name;  // null: no such time
  uint32_t lo;
  uint32_t hi;
};

constexpr uint32_t DEVMGR_HOST_TIME_LONG_MAX_S = 0xFFFFFFFFu / 1000u;  // 4294967

// Item 0 is the exception time, items 1 to 5 the working-mode durations in the
// order of the record.
inline devmgr_host_time_range devmgr_host_time_range_of(uint32_t item) {
  switch (item) {
    case 0:
      return {"exc_handling_time", 1, DEVMGR_HOST_TIME_LONG_MAX_S};
    case 1:
      return {"enter_primary_time", 1, 0xFFFF};
    case 2:
      return {"enter_polling_time", 1, 0xFFFF};
    case 3:
      return {"exit_iot_time", 1, 0xFFFF};
    case 4:
      return {"stay_airplane_mode_time", 1, DEVMGR_HOST_TIME_LONG_MAX_S};
    case 5:
      return {"handle_pending_cmd_time", 1, DEVMGR_HOST_TIME_LONG_MAX_S};
    default:
      return {nullptr, 0, 0};
  }
}
#endif

#endif  // XRV_PAL_NV_DEVMGR_H
