// Wireless messaging service (WMS): new-message reports, raw reads and deletes
// of stored short messages, and the memory-full report.
#ifndef XRV_QMI_WMS_H
#define XRV_QMI_WMS_H

#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

// Request and indication share 0x0001, so a handler has to know which kind of message it received
// before it picks the record to read.
#define QMI_WMS_SET_EVENT_REPORT_REQ_V01 0x0001
#define QMI_WMS_EVENT_REPORT_IND_V01 0x0001
#define QMI_WMS_RAW_READ_REQ_V01 0x0022
#define QMI_WMS_DELETE_REQ_V01 0x0024
#define QMI_WMS_MEMORY_FULL_IND_V01 0x003F

// Errors of the message service.
#define QMI_ERR_INVALID_INDEX_V01 0x0020
#define QMI_ERR_DEVICE_STORAGE_FULL_V01 0x0033

// Where a message is stored.
#define WMS_STORAGE_TYPE_UIM_V01 0
#define WMS_STORAGE_TYPE_NV_V01 1
// Message modes.
#define WMS_MESSAGE_MODE_CDMA_V01 0
// CDMA is 0, so a cleared message_mode whose flag is set asks for CDMA; GW has to be written
// explicitly.
#define WMS_MESSAGE_MODE_GW_V01 1
// Message formats of a raw message.
#define WMS_MESSAGE_FORMAT_CDMA_V01 0
#define WMS_MESSAGE_FORMAT_GW_PP_V01 6
#define WMS_MESSAGE_FORMAT_GW_BC_V01 7
#define WMS_MESSAGE_FORMAT_MWI_V01 8
// Tags of a stored message.
#define WMS_TAG_TYPE_MT_READ_V01 0
#define WMS_TAG_TYPE_MT_NOT_READ_V01 1
#define WMS_TAG_TYPE_MO_SENT_V01 2
#define WMS_TAG_TYPE_MO_NOT_SENT_V01 3

#define WMS_MESSAGE_LENGTH_MAX_V01 255

typedef struct {
  uint8_t report_mt_message_valid;
  uint8_t report_mt_message;  // 1: report new MT messages
} wms_set_event_report_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} wms_set_event_report_resp_msg_v01;

// Storage type and index together locate one message, since the same index can exist in both
// stores. The pair from a new-message report leads to the raw read and then to the delete.
typedef struct {
  uint32_t storage_type;  // WMS_STORAGE_TYPE_*
  uint32_t storage_index;
} wms_message_memory_storage_identification_type_v01;

typedef struct {
  wms_message_memory_storage_identification_type_v01 message_memory_storage_identification;
  uint8_t message_mode_valid;
  uint32_t message_mode;  // WMS_MESSAGE_MODE_*
  uint8_t sms_on_ims_valid;
  uint8_t sms_on_ims;
} wms_raw_read_req_msg_v01;

typedef struct {
  uint32_t tag_type;  // WMS_TAG_TYPE_*
  uint32_t format;    // WMS_MESSAGE_FORMAT_*
  // Number of bytes used in data, at most 255. The content is binary and has no terminator, so
  // zero bytes may occur inside it and string functions do not fit.
  uint32_t data_len;
  uint8_t data[WMS_MESSAGE_LENGTH_MAX_V01];
} wms_raw_message_data_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  wms_raw_message_data_type_v01 raw_message_data;
} wms_raw_read_resp_msg_v01;

typedef struct {
  uint32_t storage_type;  // WMS_STORAGE_TYPE_*
  // An index filled in while this flag is 0 does not limit the delete to that message.
  uint8_t index_valid;
  uint32_t index;
  uint8_t tag_type_valid;
  uint32_t tag_type;
  uint8_t message_mode_valid;
  uint32_t message_mode;
} wms_delete_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} wms_delete_resp_msg_v01;

typedef struct {
  // Check this against the known WMS_STORAGE_TYPE_* values before using it in a read or delete.
  uint32_t storage_type;  // any value a modem sends
  uint32_t storage_index;
} wms_mt_message_type_v01;

typedef struct {
  uint8_t mt_message_valid;
  wms_mt_message_type_v01 mt_message;
  uint8_t message_mode_valid;
  uint32_t message_mode;
} wms_event_report_ind_msg_v01;

typedef struct {
  uint32_t storage_type;
  uint32_t message_mode;
} wms_memory_full_info_type_v01;

typedef struct {
  wms_memory_full_info_type_v01 memory_full_info;
} wms_memory_full_ind_msg_v01;

#ifdef __cplusplus
}

// Padding counts: 8 for the storage pair, 4 for the first flag with its padding, 4 for the mode,
// then two flag bytes and 2 of padding give 20.
static_assert(sizeof(wms_raw_read_req_msg_v01) == 20, "raw read request");
static_assert(sizeof(wms_raw_read_resp_msg_v01) == 276, "raw read response");
// The storage type takes 4 bytes and each of the three flag and value pairs takes 8, so 4 + 3 * 8
// = 28.
static_assert(sizeof(wms_delete_req_msg_v01) == 28, "delete request");
static_assert(sizeof(wms_memory_full_ind_msg_v01) == 8, "memory-full indication");
#endif

#endif
