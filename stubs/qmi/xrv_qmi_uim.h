// SIM card service (UIM): slots, cards, files, PIN, events, and the module's
// vendor SIM power messages.
#ifndef XRV_QMI_UIM_H
#define XRV_QMI_UIM_H

#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_UIM_READ_TRANSPARENT_REQ_V01 0x0020
#define QMI_UIM_VERIFY_PIN_REQ_V01 0x0026
#define QMI_UIM_EVENT_REG_REQ_V01 0x002E
#define QMI_UIM_GET_CARD_STATUS_REQ_V01 0x002F
#define QMI_UIM_STATUS_CHANGE_IND_V01 0x0032
#define QMI_UIM_SWITCH_SLOT_REQ_V01 0x0046
#define QMI_UIM_GET_SLOTS_STATUS_REQ_V01 0x0047
// Unlike NAS, where request and indication share a number, the slot status indication has its own,
// 0x0048 against 0x0047 for the request.
#define QMI_UIM_SLOT_STATUS_CHANGE_IND_V01 0x0048
// Vendor extensions: power a physical slot down or up.
#define QMI_UIM_VENDOR_POWER_DOWN_REQ_V01 0x007D
#define QMI_UIM_VENDOR_POWER_UP_REQ_V01 0x007E

#define QMI_UIM_CARDS_MAX_V01 2
#define QMI_UIM_APPS_MAX_V01 8
#define QMI_UIM_PHYSICAL_SLOTS_MAX_V01 2
#define QMI_UIM_ICCID_LEN_MAX_V01 10
#define QMI_UIM_ATR_MAX_V01 33
#define QMI_UIM_PATH_MAX_V01 10
#define QMI_UIM_CONTENT_MAX_V01 256
#define QMI_UIM_PIN_MAX_V01 8
#define QMI_UIM_AID_MAX_V01 32

// Card states (card status and physical slot status alike).
#define UIM_CARD_STATE_ABSENT_V01 0
#define UIM_CARD_STATE_PRESENT_V01 1
#define UIM_CARD_STATE_ERROR_V01 2
// Physical slot states.
#define UIM_SLOT_STATE_INACTIVE_V01 0
#define UIM_SLOT_STATE_ACTIVE_V01 1
// Application types and states.
#define UIM_APP_TYPE_SIM_V01 1
#define UIM_APP_TYPE_USIM_V01 2
#define UIM_APP_STATE_UNKNOWN_V01 0
#define UIM_APP_STATE_DETECTED_V01 1
// The state in which PIN1 verification is due; once the PIN's tries are used up the PUK state
// below applies instead, and another PIN attempt does not help.
#define UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01 2
#define UIM_APP_STATE_PUK1_OR_PUK_REQ_V01 3
#define UIM_APP_STATE_PERSON_CHECK_REQ_V01 4
#define UIM_APP_STATE_PIN1_PERM_BLOCKED_V01 5
#define UIM_APP_STATE_ILLEGAL_V01 6
#define UIM_APP_STATE_READY_V01 7
// Hot-swap states.
#define UIM_HOT_SWAP_STATUS_NOT_SUPPORTED_V01 0
#define UIM_HOT_SWAP_STATUS_REMOVED_V01 1
// Not interchangeable with the card states: 2 is present here but an error there, and 1 is removed
// here but present there.
#define UIM_HOT_SWAP_STATUS_PRESENT_V01 2
// Session types.
#define UIM_SESSION_TYPE_PRIMARY_GW_V01 0
// Not a card or slot index: the secondary session is 2, so passing index 1 for the second card
// would not select it.
#define UIM_SESSION_TYPE_SECONDARY_GW_V01 2
// Event registration bits.
#define UIM_EVENT_CARD_STATUS_BIT_V01 0x01
// Bits combine in event_mask: 0x01 | 0x10 = 0x11 asks for both card status and physical slot
// status.
#define UIM_EVENT_PHYSICAL_SLOT_STATUS_BIT_V01 0x10

typedef struct {
  uint32_t session_type;
  uint32_t aid_len;
  uint8_t aid[QMI_UIM_AID_MAX_V01];
} uim_session_information_type_v01;

typedef struct {
  uint16_t file_id;
  uint32_t path_len;
  // Ten bytes hold at most five identifiers. 0x3F00 goes in as 00 3F, the reverse of how it is
  // written.
  uint8_t path[QMI_UIM_PATH_MAX_V01];  // two-byte identifiers, low byte first
} uim_file_id_type_v01;

typedef struct {
  uint16_t offset;
  // Can ask for up to 65535 bytes, but an answer holds at most QMI_UIM_CONTENT_MAX_V01. A file of
  // 300 bytes therefore takes two reads: offset 0 with length 256, then offset 256 with length 44.
  uint16_t length;
} uim_read_transparent_type_v01;

typedef struct {
  uim_session_information_type_v01 session_information;
  uim_file_id_type_v01 file_id;
  uim_read_transparent_type_v01 read_transparent;
} uim_read_transparent_req_msg_v01;

typedef struct {
  // Bytes of content in use; check it against the 256-byte array before copying, as the array
  // itself has no end mark.
  uint32_t content_len;
  uint8_t content[QMI_UIM_CONTENT_MAX_V01];
} uim_read_transparent_result_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t read_result_valid;
  uim_read_transparent_result_type_v01 read_result;
} uim_read_transparent_resp_msg_v01;

typedef struct {
  uint32_t pin_id;  // 1 PIN1
  uint32_t pin_value_len;
  // An eight-digit PIN fills the array and leaves no room for a terminator, so pin_value_len gives
  // the end and string functions must not be used on it.
  char pin_value[QMI_UIM_PIN_MAX_V01];
} uim_pin_info_type_v01;

typedef struct {
  uim_session_information_type_v01 session_information;
  uim_pin_info_type_v01 verify_pin;
} uim_verify_pin_req_msg_v01;

typedef struct {
  uint8_t verify_left;
  uint8_t unblock_left;
} uim_pin_retries_left_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  // When 0, the counters below are not known; reading their zeros as no tries left would wrongly
  // report a blocked PIN.
  uint8_t retries_left_valid;
  uim_pin_retries_left_type_v01 retries_left;
} uim_verify_pin_resp_msg_v01;

typedef struct {
  // A mask of event classes rather than a single event, so a client wanting both kinds sends them
  // in one value.
  uint32_t event_mask;  // UIM_EVENT_*_BIT_V01
} uim_event_reg_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t event_mask_valid;
  uint32_t event_mask;
} uim_event_reg_resp_msg_v01;

typedef struct {
  char no_members;
} uim_get_card_status_req_msg_v01;

typedef struct {
  uint32_t app_type;   // UIM_APP_TYPE_*
  uint32_t app_state;  // UIM_APP_STATE_*
  uint32_t pin1_state;
  uint8_t pin1_retries;
  uint8_t puk1_retries;
} uim_app_info_type_v01;

typedef struct {
  uint32_t card_state;  // UIM_CARD_STATE_*
  // Entries of app_info in use, 0 to 8. A present card may still list no application, so test this
  // before reading app_info[0].
  uint32_t app_info_len;
  uim_app_info_type_v01 app_info[QMI_UIM_APPS_MAX_V01];
} uim_card_info_type_v01;

typedef struct {
  uint16_t index_gw_pri;
  uint16_t index_1x_pri;
  uint16_t index_gw_sec;
  uint16_t index_1x_sec;
  uint32_t card_info_len;
  uim_card_info_type_v01 card_info[QMI_UIM_CARDS_MAX_V01];
} uim_card_status_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t card_status_valid;
  uim_card_status_type_v01 card_status;
  uint8_t hot_swap_valid;
  uint32_t hot_swap_len;
  // Has its own valid byte and its own length, separate from card_info_len; check both before
  // taking the entry for a card.
  uint32_t hot_swap[QMI_UIM_CARDS_MAX_V01];  // UIM_HOT_SWAP_STATUS_*
} uim_get_card_status_resp_msg_v01;

typedef struct {
  // There is no resp in an indication, so this byte alone says whether card_status can be used.
  uint8_t card_status_valid;
  uim_card_status_type_v01 card_status;
} uim_status_change_ind_msg_v01;

typedef struct {
  uint32_t logical_slot;   // 1
  // Numbered from 1, as is the logical slot, whereas C arrays start at 0: physical slot 2 is not
  // element 2 of a two-entry array.
  uint32_t physical_slot;  // 1 removable SIM, 2 eUICC
} uim_switch_slot_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} uim_switch_slot_resp_msg_v01;

typedef struct {
  char no_members;
} uim_get_slots_status_req_msg_v01;

typedef struct {
  uint32_t physical_card_status;  // UIM_CARD_STATE_*
  // Separate from the card state: a slot can hold a card and still be inactive, so a present card
  // alone does not mean the slot is in use.
  uint32_t physical_slot_state;   // UIM_SLOT_STATE_*
  uint8_t logical_slot;
  uint32_t iccid_len;
  // Two digits per byte, so ten bytes hold 20 digits. An ICCID beginning 89 starts with byte 0x98:
  // the low nibble 8 is read first, then the 9.
  uint8_t iccid[QMI_UIM_ICCID_LEN_MAX_V01];  // BCD, low nibble first
} uim_physical_slot_status_type_v01;

typedef struct {
  uint32_t num_app;  // 0 on an eUICC: no profile
  uint32_t atr_value_len;
  // 33 bytes is the longest ATR that ISO 7816-3 allows: the initial character and up to 32 more.
  uint8_t atr_value[QMI_UIM_ATR_MAX_V01];
  uint8_t is_euicc;
} uim_physical_slot_info_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t physical_slot_status_valid;
  uint32_t physical_slot_status_len;
  uim_physical_slot_status_type_v01 physical_slot_status[QMI_UIM_PHYSICAL_SLOTS_MAX_V01];
  // Status and info arrays are valid independently, each with its own length; a set status flag
  // does not vouch for is_euicc or num_app.
  uint8_t physical_slot_info_valid;
  uint32_t physical_slot_info_len;
  uim_physical_slot_info_type_v01 physical_slot_info[QMI_UIM_PHYSICAL_SLOTS_MAX_V01];
} uim_get_slots_status_resp_msg_v01;

typedef struct {
  uint8_t physical_slot_status_valid;
  uint32_t physical_slot_status_len;
  uim_physical_slot_status_type_v01 physical_slot_status[QMI_UIM_PHYSICAL_SLOTS_MAX_V01];
  uint8_t physical_slot_info_valid;
  uint32_t physical_slot_info_len;
  uim_physical_slot_info_type_v01 physical_slot_info[QMI_UIM_PHYSICAL_SLOTS_MAX_V01];
} uim_slot_status_change_ind_msg_v01;

// Vendor SIM power down / up: the physical slot, 1 or 2.
typedef struct {
  uint32_t slot;
} uim_vendor_power_req_msg_v01;

typedef struct {
  // Result and error stand as plain members in the place of a qmi_response_type_v01: the same
  // first 8 bytes, but no resp member for shared checking code to use.
  uint32_t result;
  uint32_t error;
  uint32_t slot;
} uim_vendor_power_resp_msg_v01;

#ifdef __cplusplus
}
// Three 4-byte members give 12 with no padding. A member added or widened stops C++ builds here,
// before the two ends can disagree on the bytes.
static_assert(sizeof(uim_vendor_power_resp_msg_v01) == 12, "vendor power response");
#endif

#endif
