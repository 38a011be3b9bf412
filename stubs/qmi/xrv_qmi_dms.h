// Device management service (DMS): the records of the messages the platform
// library sends, including the module's two vendor messages.
#ifndef XRV_QMI_DMS_H
#define XRV_QMI_DMS_H

#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01 0x0025
#define QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_RESP_V01 0x0025
#define QMI_DMS_GET_OPERATING_MODE_REQ_V01 0x002D
#define QMI_DMS_GET_OPERATING_MODE_RESP_V01 0x002D
#define QMI_DMS_SET_OPERATING_MODE_REQ_V01 0x002E
#define QMI_DMS_SET_OPERATING_MODE_RESP_V01 0x002E
// Vendor extensions of the module's DMS service.
#define QMI_DMS_VENDOR_GET_MODEL_REQ_V01 0x0079
#define QMI_DMS_VENDOR_GET_FIRMWARE_REQ_V01 0x007C

#define QMI_DMS_IMEI_MAX_V01 15
#define QMI_DMS_VENDOR_MODEL_MAX_V01 32
#define QMI_DMS_VENDOR_FIRMWARE_MAX_V01 532

// Operating modes.
#define DMS_OP_MODE_ONLINE_V01 0
#define DMS_OP_MODE_LOW_POWER_V01 1
#define DMS_OP_MODE_FACTORY_TEST_V01 2
#define DMS_OP_MODE_OFFLINE_V01 3
#define DMS_OP_MODE_RESETTING_V01 4
#define DMS_OP_MODE_SHUTTING_DOWN_V01 5
#define DMS_OP_MODE_PERSISTENT_LOW_POWER_V01 6

typedef struct {
  char no_members;
} dms_get_device_serial_numbers_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t imei_valid;
  char imei[QMI_DMS_IMEI_MAX_V01 + 1];  // zero-terminated
} dms_get_device_serial_numbers_resp_msg_v01;

typedef struct {
  char no_members;
} dms_get_operating_mode_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint32_t operating_mode;  // DMS_OP_MODE_*
} dms_get_operating_mode_resp_msg_v01;

typedef struct {
  uint32_t operating_mode;  // DMS_OP_MODE_ONLINE_V01 or DMS_OP_MODE_LOW_POWER_V01
} dms_set_operating_mode_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} dms_set_operating_mode_resp_msg_v01;

typedef struct {
  char no_members;
} dms_vendor_get_model_req_msg_v01;

// The model reply: text is not zero-terminated, length gives its characters.
typedef struct {
  uint32_t result;
  uint32_t error;
  uint32_t length;
  char text[QMI_DMS_VENDOR_MODEL_MAX_V01];
} dms_vendor_get_model_resp_msg_v01;

typedef struct {
  char no_members;
} dms_vendor_get_firmware_req_msg_v01;

// The firmware reply: text is zero-terminated.
typedef struct {
  uint32_t result;
  uint32_t error;
  char text[QMI_DMS_VENDOR_FIRMWARE_MAX_V01];
} dms_vendor_get_firmware_resp_msg_v01;

#ifdef __cplusplus
}
static_assert(sizeof(dms_get_device_serial_numbers_resp_msg_v01) == 28, "0x25 response");
static_assert(sizeof(dms_vendor_get_model_resp_msg_v01) == 44, "0x79 response");
static_assert(sizeof(dms_vendor_get_firmware_resp_msg_v01) == 540, "0x7C response");
#endif

#endif
