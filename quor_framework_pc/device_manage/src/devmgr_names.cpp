// The name tables of the device manager's vocabulary.
#include <cstdio>

#include "devmgr_names.h"
#include "devmgr_types.h"

extern "C" {

// clang-format off
const char* const devmgr_device_mode_names[] = {
    "DEFAULT_MODE",       "IOT_CONNECTING_MODE", "IOT_APM_MODE",        "MBBIOT_CONNECTING_MODE",
    "MBB_APM_MODE",       "MBBIOT_POLLING_MODE", "MBB_CONNECTING_MODE", "ULVEX_DPD_PROCESS_MODE",
};

// An event's value is its index here, so the order must follow the event constants: entry 5 is
// INVALID_MBB_CONNECTION and entry 9 IOT_DEVICE_STATE_CHANGE, the pair in the business queue's IoT
// rewrite. The texts go to the log as they are spelled.
const char* const devmgr_event_names[] = {
    "MOUDLE_POWER_ON",
    "BELOW_OS_ENTRY",
    "APM_ENTRY",
    "INVALID_MBB_DEVICE",
    "APM_EXIT",
    "INVALID_MBB_CONNECTION",
    "MBB_CONNECTED",
    "WORKING_MODE_SWITCH",
    "APM_WAITING",
    "IOT_DEVICE_STATE_CHANGE",
    "USER_INFO_UPDATE",
    "USER_INFO_RESOTRE",
    "DYNAMIC_PROFILE_DOWNLOAD_ENTRY",
    "DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE",
    "DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT",
};

// The index is the cause's value, so values without a name still take a place.
// FILTER_DRIVER_DISABLED prints as 29 and APM_EXIT_REQ as 50 only because every place before them
// is filled. Naming an unused value means replacing its placeholder; inserting an entry would
// shift all later names.
const char* const devmgr_event_cause_names[] = {
    // 0-9: start-up and the host's OS state
    "MODULE_STARTUP", "BELOW_OS_STARTUP", "OS_SLEEP", "OS_HIBERNATE", "OS_SHUTDOWN", "", "", "", "", "",
    // 10-19: airplane mode
    "APM_STARTUP", "APM_ENTER_REQ", "APM_OS_SLEEP", "APM_OS_HIBERNATE", "APM_OS_SHUTDOWN", "", "", "", "", "",
    // 20-29: host, MBIM and filter
    "POSTBIOS_STARTUP", "OS_EXIT_TO_POSTBIOS", "NO_MBIM_DEVICE", "MBIM_DEVICE_DISABLED", "MBIM_DEVICE_INVALID",
    "MBIM_FILTER_INVALID", "NO_MBIM_DRIVER", "MBIM_DRIVER_DISABLED", "NO_FILTER_DRIVER", "FILTER_DRIVER_DISABLED",
    // 30-39: SIM
    "NO_SIM", "SIM_REMOVE", "NO_ESIM_PROFILE", "ESIM_PROFILE_DEACTIVATED", "INVALID_SIM", "SIM_NO_DATAPLAN",
    "SIM_UNAVALIABLE", "SIM_PIN_LOCKED", "SIM_PUK_LOCKED", "SIM_PH_NET_LOCKED",
    // 40-49
    "", "", "", "", "", "", "", "", "", "",
    // 50-59: airplane mode left, network and MBB connection
    "APM_EXIT_REQ", "", "", "", "", "NETWORK_ATTACH_FAIL", "NETWORK_ATTACH_DROP", "MBB_DISSCONNECTED",
    "MBB_CONNECTTION_RELEASE", "MBB_CONNECTION_NIA",
    // 60-69
    "MBB_CONNECTION_LIMITIED", "", "", "", "", "MBB_CONNECTED", "", "", "", "",
    // 70-79: working-mode timer expiries and end-user operations
    "IOT_CONNECTING_PMODE_TIMER_EXPIRED", "IOT_APM_PMODE_TIMER_EXPIRED", "IOT_APM_SMODE_TIMER_EXPIRED",
    "MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED", "MBB_APM_PMODE_TIMER_EXPIRED", "MBB_APM_SMODE_TIMER_EXPIRED",
    "MBBIOT_POLLING_PMODE_TIMER_EXPIRED", "MBBIOT_POLLING_SMODE_TIMER_EXPIRED", "ENDUSER_OPERATION_FROM_HOST",
    "ENDUSER_OPERATION_SIM_HOTPLUG",
    // 80-89: end-user and platform operations, dynamic profile download
    "WM_ENDUSER_OPERATION_SIM_PLUGIN", "WM_ENDUSER_OPERATION_SIM_PLUGOUT", "WM_DQN_CMD_END",
    "MBB_APM_WAITING_TIMER_EXPIRED", "DPD_ACTIVATE_REQ", "DPD_DEACTIVATE_REQ", "DPD_REBOOT_REQ", "", "", "",
    // 90-92: record updates and the end marker
    "EVENT_CAUSE_MBB_CONTEXT_UPDATE", "EVENT_CAUSE_ENDUSER_OPT_UPDATE", "EVENT_CAUSE_MAX",
};
// clang-format on

}  // extern "C"

// Each table holds exactly one entry per value.
static_assert(sizeof(devmgr_device_mode_names) / sizeof(devmgr_device_mode_names[0]) == DEVMGR_DEVICE_MODE_COUNT,
              "eight device modes");
// The array takes its length from its entries, so a missing or extra name stops the build. The
// range checks below use the count constant, and this equality keeps them inside the array. Two
// swapped names would still pass.
static_assert(sizeof(devmgr_event_names) / sizeof(devmgr_event_names[0]) == DEVMGR_EVENT_COUNT, "15 events");
// Placeholders count as entries: values 0 to 92 make 93.
static_assert(sizeof(devmgr_event_cause_names) / sizeof(devmgr_event_cause_names[0]) == DEVMGR_EVENT_CAUSE_COUNT,
              "93 causes");

extern "C" {

const char* xrv_ulvex_devmgr_device_mode_name(uint32_t mode) {
  // The value is unsigned, so one comparison covers the whole range. The result is a string
  // literal that the caller must not free.
  return mode < DEVMGR_DEVICE_MODE_COUNT ? devmgr_device_mode_names[mode] : "";
}

}  // extern "C"

namespace {

// The count must be the length of that table, as it is the only guard on the index. Event 7 gives
// "WORKING_MODE_SWITCH_7", while event 200 gives "200".
const char* value_text(const char* const* table, uint32_t count, uint32_t value, char* out) {
  if (value < count) {
    std::snprintf(out, DEVMGR_NAME_TEXT_SIZE, "%s_%u", table[value], value);
  } else {
    std::snprintf(out, DEVMGR_NAME_TEXT_SIZE, "%u", value);
  }
  // Returning the buffer lets a call stand directly as a log argument. Two texts in one log line
  // need two buffers, which is why DevmgrNames holds three.
  return out;
}

}  // namespace

const char* devmgr_mode_text(uint32_t mode, char* out) {
  return value_text(devmgr_device_mode_names, DEVMGR_DEVICE_MODE_COUNT, mode, out);
}
const char* devmgr_event_text(uint32_t event, char* out) {
  return value_text(devmgr_event_names, DEVMGR_EVENT_COUNT, event, out);
}
const char* devmgr_cause_text(uint32_t cause, char* out) {
  return value_text(devmgr_event_cause_names, DEVMGR_EVENT_CAUSE_COUNT, cause, out);
}
