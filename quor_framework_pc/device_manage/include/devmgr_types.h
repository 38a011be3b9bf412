// The device manager's vocabulary, part of its door (device_manage.h): device
// modes, events and causes, working modes and card ids, as the device events of
// other managers and the device manager's getters carry them, the ready record
// handed to the client, the client's callbacks and the SMS record it receives.
#ifndef DEVMGR_TYPES_H
#define DEVMGR_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_sms.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEVMGR_TAG "DEVMGR"

// Device modes (field device_mode of the context).
typedef enum {
  DEFAULT_MODE = 0,
  IOT_CONNECTING_MODE = 1,
  IOT_APM_MODE = 2,
  MBBIOT_CONNECTING_MODE = 3,
  MBB_APM_MODE = 4,
  MBBIOT_POLLING_MODE = 5,
  MBB_CONNECTING_MODE = 6,
  ULVEX_DPD_PROCESS_MODE = 7,
  DEVMGR_DEVICE_MODE_COUNT = 8,
} ulvex_devmgr_device_mode_enum;

// Events (field event of a message); the misspellings are the system's own.
typedef enum {
  EVENT_MOUDLE_POWER_ON = 0,
  EVENT_BELOW_OS_ENTRY = 1,
  EVENT_APM_ENTRY = 2,
  EVENT_INVALID_MBB_DEVICE = 3,
  EVENT_APM_EXIT = 4,
  EVENT_INVALID_MBB_CONNECTION = 5,
  EVENT_MBB_CONNECTED = 6,
  EVENT_WORKING_MODE_SWITCH = 7,
  EVENT_APM_WAITING = 8,
  EVENT_IOT_DEVICE_STATE_CHANGE = 9,
  EVENT_USER_INFO_UPDATE = 10,
  EVENT_USER_INFO_RESOTRE = 11,
  EVENT_DYNAMIC_PROFILE_DOWNLOAD_ENTRY = 12,
  EVENT_DYNAMIC_PROFILE_DOWNLOAD_ACTIVATE = 13,
  EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT = 14,
  DEVMGR_EVENT_COUNT = 15,
} ulvex_devmgr_event_enum;

// The full spelling some callers use for event 14.
#define EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVATE EVENT_DYNAMIC_PROFILE_DOWNLOAD_DEACTIVAT

// Causes (field event_cause of a message), grouped by tens; every value from 0
// to 92 without a name here is unnamed.
typedef enum {
  EVENT_CAUSE_MODULE_STARTUP = 0,
  EVENT_CAUSE_BELOW_OS_STARTUP = 1,
  EVENT_CAUSE_OS_SLEEP = 2,
  EVENT_CAUSE_OS_HIBERNATE = 3,
  EVENT_CAUSE_OS_SHUTDOWN = 4,
  EVENT_CAUSE_APM_STARTUP = 10,
  EVENT_CAUSE_APM_ENTER_REQ = 11,
  EVENT_CAUSE_APM_OS_SLEEP = 12,
  EVENT_CAUSE_APM_OS_HIBERNATE = 13,
  EVENT_CAUSE_APM_OS_SHUTDOWN = 14,
  EVENT_CAUSE_POSTBIOS_STARTUP = 20,
  EVENT_CAUSE_OS_EXIT_TO_POSTBIOS = 21,
  EVENT_CAUSE_NO_MBIM_DEVICE = 22,
  EVENT_CAUSE_MBIM_DEVICE_DISABLED = 23,
  EVENT_CAUSE_MBIM_DEVICE_INVALID = 24,
  EVENT_CAUSE_MBIM_FILTER_INVALID = 25,
  EVENT_CAUSE_NO_MBIM_DRIVER = 26,
  EVENT_CAUSE_MBIM_DRIVER_DISABLED = 27,
  EVENT_CAUSE_NO_FILTER_DRIVER = 28,
  EVENT_CAUSE_FILTER_DRIVER_DISABLED = 29,
  EVENT_CAUSE_NO_SIM = 30,
  EVENT_CAUSE_SIM_REMOVE = 31,
  EVENT_CAUSE_NO_ESIM_PROFILE = 32,
  EVENT_CAUSE_ESIM_PROFILE_DEACTIVATED = 33,
  EVENT_CAUSE_INVALID_SIM = 34,
  EVENT_CAUSE_SIM_NO_DATAPLAN = 35,
  EVENT_CAUSE_SIM_UNAVALIABLE = 36,
  EVENT_CAUSE_SIM_PIN_LOCKED = 37,
  EVENT_CAUSE_SIM_PUK_LOCKED = 38,
  EVENT_CAUSE_SIM_PH_NET_LOCKED = 39,
  EVENT_CAUSE_APM_EXIT_REQ = 50,
  EVENT_CAUSE_NETWORK_ATTACH_FAIL = 55,
  EVENT_CAUSE_NETWORK_ATTACH_DROP = 56,
  EVENT_CAUSE_MBB_DISSCONNECTED = 57,
  EVENT_CAUSE_MBB_CONNECTTION_RELEASE = 58,
  EVENT_CAUSE_MBB_CONNECTION_NIA = 59,
  EVENT_CAUSE_MBB_CONNECTION_LIMITIED = 60,
  EVENT_CAUSE_MBB_CONNECTED = 65,
  EVENT_CAUSE_IOT_CONNECTING_PMODE_TIMER_EXPIRED = 70,
  EVENT_CAUSE_IOT_APM_PMODE_TIMER_EXPIRED = 71,
  EVENT_CAUSE_IOT_APM_SMODE_TIMER_EXPIRED = 72,
  EVENT_CAUSE_MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED = 73,
  EVENT_CAUSE_MBB_APM_PMODE_TIMER_EXPIRED = 74,
  EVENT_CAUSE_MBB_APM_SMODE_TIMER_EXPIRED = 75,
  EVENT_CAUSE_MBBIOT_POLLING_PMODE_TIMER_EXPIRED = 76,
  EVENT_CAUSE_MBBIOT_POLLING_SMODE_TIMER_EXPIRED = 77,
  EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST = 78,
  EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG = 79,
  EVENT_CAUSE_WM_ENDUSER_OPERATION_SIM_PLUGIN = 80,
  EVENT_CAUSE_WM_ENDUSER_OPERATION_SIM_PLUGOUT = 81,
  EVENT_CAUSE_WM_DQN_CMD_END = 82,
  EVENT_CAUSE_MBB_APM_WAITING_TIMER_EXPIRED = 83,
  EVENT_CAUSE_DPD_ACTIVATE_REQ = 84,
  EVENT_CAUSE_DPD_DEACTIVATE_REQ = 85,
  EVENT_CAUSE_DPD_REBOOT_REQ = 86,
  EVENT_CAUSE_MBB_CONTEXT_UPDATE = 90,
  EVENT_CAUSE_ENDUSER_OPT_UPDATE = 91,
  EVENT_CAUSE_MAX = 92,
  DEVMGR_EVENT_CAUSE_COUNT = 93,
} ulvex_devmgr_event_cause_enum;

// Working modes (field working_mode of the context).
typedef enum {
  DEVMGR_NONE_WORKING_MODE = 0,
  DEVMGR_IOT_WORKING_MODE = 1,
  DEVMGR_IOT_APM_WORKING_MODE = 2,
  DEVMGR_MBB_WORKING_MODE = 3,
  DEVMGR_INVALID_WORKING_MODE = 4,  // no valid mode
} ulvex_devmgr_working_mode_enum;

// Card ids (field sim_id of a message).
#define DEVMGR_CARD_SLOT0 0u
#define DEVMGR_CARD_SLOT1 1u
#define DEVMGR_CARD_CURRENT 2u
#define DEVMGR_CARD_FILTER 255u  // the host filter link or the client's notification path

// The ready record handed to the client's state callback.
typedef struct {
  uint32_t ready;         // 0 not ready, 1 ready; also the state last told
  uint32_t working_mode;  // the context's working mode when built
  char mcc[4];
  char mnc[4];
  uint32_t reserved;  // always 0
  apn_profile apn;
} reg_info;

// The SMS storage indication handed to the client (its owner from then on): the
// platform library's record {store_state 1 a new message is stored, 2 the
// storage is full; msg_storage_type 1 UIM, 2 NV; msg_mode 1 GW, 2 CDMA;
// msg_index}, so that the device manager's callback is the library's type.
typedef xrv_pal_sms_store_state_t sms_store_state;

typedef void (*devmgr_state_ind_cb_t)(reg_info* info);
typedef void (*devmgr_poc_process_ind_cb_t)(uint32_t result);
typedef void (*devmgr_sms_ind_cb_t)(sms_store_state* rec);

#ifdef __cplusplus
}

static_assert(sizeof(reg_info) == 272, "reg_info is 272 bytes");
static_assert(offsetof(reg_info, apn) == 20, "the APN follows the reserved word");
static_assert(sizeof(sms_store_state) == 16, "SMS record of four words");
#endif

#endif  // DEVMGR_TYPES_H
