// The stored records both deliverables write, each described once: the device
// manager's record (NV 112), which the host front end edits for AT+QXRVLDEV and
// AT+QXRVLPOC; the service and diagnosis modes (NV 114), which the front end's
// AT+QXRVLSER and AT+QXRVLDIAG and the daemon's client and EC requests set; the
// file-logging switch (NV 241) of AT+QXRVLLOG. Whoever writes one of them writes
// it through the record writer with the descriptor below, so both hold it to
// the same table.
//
// It lies beside the writer's door, not in the platform library's front hall:
// the descriptors are the writer's C++ tables, and the library's public headers
// are C and need nothing of the writer. The records' layouts and NV items come
// from the front hall (xrv_pal_nv.h, xrv_pal_nv_devmgr.h, xrv_pal_apn_profile.h).
// C++ only.
#ifndef XRV_PAL_NV_RECORDS_H
#define XRV_PAL_NV_RECORDS_H

#ifdef __cplusplus

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_devmgr.h"
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_record_door.h"

#pragma GCC visibility push(hidden)

namespace xrv_nv_records {

// ---- NV 112 ----

// The IoT APN records' values: the PDP types (0 none, 1 IPv4, 2 IPv6, 3 both),
// the authentication (0 none, 1 PAP, 2 CHAP) and the APN's use (0 none, 1
// attach, 2 internet, 3 both). Texts as the modem takes them: printable ASCII.
constexpr int64_t kPdpTypeMax = XRV_PAL_PDP_IPV4V6;
constexpr int64_t kAuthTypeMax = XRV_PAL_AUTH_CHAP;
constexpr int64_t kApnTypeMax = 3;
constexpr size_t kApnNameMax = 100;
constexpr size_t kApnTextMax = 64;

inline constexpr xrv_field::Field kIotApnFields[] = {
    {xrv_field::text("apn_name", kApnNameMax), XRV_FIELD_AT(apn_info, apn_name)},
    {xrv_field::number("apn_type", 0, kApnTypeMax), XRV_FIELD_AT(apn_info, apn_type)},
    {xrv_field::number("pdp_type", 0, kPdpTypeMax), XRV_FIELD_AT(apn_info, pdp_type)},
    {xrv_field::number("roam_pdp_type", 0, kPdpTypeMax), XRV_FIELD_AT(apn_info, roam_pdp_type)},
    {xrv_field::number("auth_type", 0, kAuthTypeMax), XRV_FIELD_AT(apn_info, auth_type)},
    {xrv_field::text("username", kApnTextMax), XRV_FIELD_AT(apn_info, username)},
    {xrv_field::text("password", kApnTextMax), XRV_FIELD_AT(apn_info, password)},
};
static_assert(xrv_field::all_fit(kIotApnFields), "every rule of an IoT APN record fits its field");

#define XRV_NV112_AT(member) XRV_FIELD_AT(devmgr_nv_modem, member)
#define XRV_NV112_SIM_AT(member)                                                                               \
  static_cast<uint32_t>(offsetof(devmgr_nv_modem, user_sim_info) + offsetof(devmgr_nv_user_sim_info, member)), \
      static_cast<uint32_t>(sizeof(((devmgr_nv_user_sim_info*)nullptr)->member))
#define XRV_NV112_TIME_AT(member)                                                                        \
  static_cast<uint32_t>(offsetof(devmgr_nv_modem, durations) + offsetof(devmgr_timer_duration, member)), \
      static_cast<uint32_t>(sizeof(((devmgr_timer_duration*)nullptr)->member))

// The device manager's settings and the user's state. The times are the ranges
// the host's AT+QXRVLDEV takes (devmgr_host_time_range_of): a time of 0 arms no
// timer. An ICCID is a SIM's, or empty (none recorded).
inline constexpr xrv_field::Field kDevmgrModemFields[] = {
    {xrv_field::number("exc_handling_time", 1, DEVMGR_HOST_TIME_LONG_MAX_S, " s"), XRV_NV112_AT(exc_handling_time)},
    {xrv_field::number("enter_primary_time", 1, 0xFFFF, " s"), XRV_NV112_TIME_AT(enter_primary_time)},
    {xrv_field::number("enter_polling_time", 1, 0xFFFF, " s"), XRV_NV112_TIME_AT(enter_polling_time)},
    {xrv_field::number("exit_iot_time", 1, 0xFFFF, " s"), XRV_NV112_TIME_AT(exit_iot_time)},
    {xrv_field::number("stay_airplane_mode_time", 1, DEVMGR_HOST_TIME_LONG_MAX_S, " s"),
     XRV_NV112_TIME_AT(stay_apm_time)},
    {xrv_field::number("handle_pending_cmd_time", 1, DEVMGR_HOST_TIME_LONG_MAX_S, " s"),
     XRV_NV112_TIME_AT(handle_pending_time)},
    {xrv_field::number("sim_slot", 0, 1), XRV_NV112_SIM_AT(sim_slot)},
    {xrv_field::number("profile_state", 0, 2), XRV_NV112_SIM_AT(profile_state)},
    {xrv_field::or_empty(xrv_field::iccid("sim_iccid")), XRV_NV112_SIM_AT(sim_iccid)},
    {xrv_field::number("sim_state", 0, UINT8_MAX), XRV_NV112_SIM_AT(sim_state)},
    {xrv_field::text("sim_password", 16), XRV_NV112_SIM_AT(sim_password)},
    {xrv_field::number("radio_state", 0, 1), XRV_NV112_SIM_AT(radio_state)},
    {xrv_field::or_empty(xrv_field::iccid("user_ex_sim_iccid")), XRV_NV112_AT(user_ex_sim_iccid)},
    {xrv_field::number("iot_mode_flag", 0, 1), XRV_NV112_AT(iot_mode_flag)},
    {xrv_field::number("profile class", 0, 1), XRV_NV112_AT(iot_profile_id)},
};
static_assert(xrv_field::all_fit(kDevmgrModemFields), "every rule of NV 112 fits its field");
static_assert(offsetof(devmgr_nv_modem, iot_internet_apn) - offsetof(devmgr_nv_modem, iot_attach_apn) ==
                  sizeof(apn_info),
              "the two IoT APN records follow each other");

#define XRV_NV112_ROW(member) \
  XRV_FIELD_CONSTANT(xrv_field::row_at(xrv_nv_records::kDevmgrModemFields, static_cast<uint32_t>(member)))

inline constexpr xrv_record::Group kDevmgrModemGroups[] = {
    xrv_record::table(kDevmgrModemFields),
    {kIotApnFields, sizeof kIotApnFields / sizeof kIotApnFields[0],
     static_cast<uint32_t>(offsetof(devmgr_nv_modem, iot_attach_apn)), 2, static_cast<uint32_t>(sizeof(apn_info)),
     "iot apn", xrv_record::kNoKey, 1, 0, nullptr, 0, 0},
};

inline constexpr xrv_record::Descriptor kDevmgrModem = {"DEVMGR",
                                                        "devmgr",
                                                        XRV_PAL_NVM_ID_DEVMGR_MODEM,
                                                        DEVMGR_NVM_MODEM_SIZE,
                                                        false,
                                                        DEVMGR_NVM_MODEM_VERSION,
                                                        sizeof(devmgr_nv_modem::version),
                                                        nullptr,
                                                        kDevmgrModemGroups,
                                                        2,
                                                        nullptr,
                                                        0,
                                                        nullptr,
                                                        nullptr};

// ---- NV 114 ----

#define XRV_NV114_SIZE 3u
#define XRV_NV114_SERVICE_MODE_BYTE 0u
#define XRV_NV114_DIAGNOSIS_MODE_BYTE 1u

// Service mode: 0 factory, 1 default, 2 IoT service; diagnosis: 0 off, 1 on.
inline constexpr xrv_field::Field kServiceModeFields[] = {
    {xrv_field::number("service mode", 0, 2), XRV_NV114_SERVICE_MODE_BYTE, 1},
    {xrv_field::number("diagnosis mode", 0, 1), XRV_NV114_DIAGNOSIS_MODE_BYTE, 1},
};
static_assert(xrv_field::all_fit(kServiceModeFields), "every rule of NV 114 fits its field");

inline constexpr xrv_record::Group kServiceModeGroups[] = {xrv_record::table(kServiceModeFields)};

inline constexpr xrv_record::Descriptor kServiceMode = {"DQN_VORNAS",
                                                        "service diagnosis mode",
                                                        XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE,
                                                        XRV_NV114_SIZE,
                                                        false,
                                                        nullptr,
                                                        0,
                                                        nullptr,
                                                        kServiceModeGroups,
                                                        1,
                                                        nullptr,
                                                        0,
                                                        nullptr,
                                                        nullptr};

// ---- NV 241 ----

// The switch the log facility reads at its start: one byte, any value (0 off).
inline constexpr xrv_field::Field kFileLoggingFields[] = {
    {xrv_field::number("file logging", 0, UINT8_MAX), 0, 1},
};
inline constexpr xrv_record::Group kFileLoggingGroups[] = {xrv_record::table(kFileLoggingFields)};

inline constexpr xrv_record::Descriptor kFileLogging = {"LOGGING_MGR",
                                                        "file logging",
                                                        XRV_PAL_NVM_ID_FILE_LOGGING,
                                                        1,
                                                        false,
                                                        nullptr,
                                                        0,
                                                        nullptr,
                                                        kFileLoggingGroups,
                                                        1,
                                                        nullptr,
                                                        0,
                                                        nullptr,
                                                        nullptr};

}  // namespace xrv_nv_records

#pragma GCC visibility pop

#endif  // __cplusplus

#endif  // XRV_PAL_NV_RECORDS_H
