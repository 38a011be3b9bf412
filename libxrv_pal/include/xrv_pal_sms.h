// SMS reception: the process's one client of the modem's message service. It
// hands new-message and memory-full reports to one callback, and reads (as
// text), deletes one, or deletes all stored messages on request.
#ifndef XRV_PAL_SMS_H
#define XRV_PAL_SMS_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of the operations besides 0 (done), 7 (bad argument) and -1 (failed).
#define XRV_PAL_SMS_ERR_NO_MEMORY 3
#define XRV_PAL_SMS_ERR_INVALID_PARAM 7
#define XRV_PAL_SMS_ERR_NOT_INITIALIZED 10
#define XRV_PAL_SMS_ERR_ALREADY_INITIALIZED 1112

// store_state
#define XRV_PAL_SMS_STORE_STATE_NEW 1
#define XRV_PAL_SMS_STORE_STATE_FULL 2
// msg_storage_type (and the storage of the requests)
#define XRV_PAL_SMS_STORAGE_UIM 1
#define XRV_PAL_SMS_STORAGE_NV 2
// msg_mode (and the mode of the requests)
#define XRV_PAL_SMS_MODE_OTHER 0
#define XRV_PAL_SMS_MODE_GW 1
#define XRV_PAL_SMS_MODE_CDMA 2

// Text of one message: at most 160 octets and a zero byte.
#define XRV_PAL_SMS_TEXT_MAX 160

// What one indication tells: a new message stored, or the storage full
// ({2, storage, 0, 0}).
typedef struct {
  uint32_t store_state;       // XRV_PAL_SMS_STORE_STATE_*
  uint32_t msg_storage_type;  // XRV_PAL_SMS_STORAGE_*
  uint32_t msg_mode;          // XRV_PAL_SMS_MODE_*; 0 for a memory-full report
  uint32_t msg_index;         // 0 for a memory-full report
} xrv_pal_sms_store_state_t;

// Runs on the QMI client library's indication thread; it must return at once
// (copy the record and post it on).
typedef void (*xrv_pal_sms_store_state_ind_cb_t)(xrv_pal_sms_store_state_t state, void* user);

// Creates the client, installs cb (may be null) with user and enables new-message
// reports. 0; 1112 when the client exists already (nothing changes); 3 when the
// callback record cannot be allocated; -1 when the service is missing, the client
// cannot be created or the report is refused (the next call may try again).
XRV_PAL_API int32_t xrv_pal_sms_store_state_indication_register(xrv_pal_sms_store_state_ind_cb_t cb, void* user);

// Reads the stored message as text into sms (room for 161 bytes: the text and a
// zero byte) and its length without the zero byte into *sms_length. 7-bit text
// comes as the decoder's characters, 8-bit and UCS2 as raw octets; a stored
// submitted message reads as an empty text. 0; 10 without a client; 7 for a null
// buffer or length or a storage other than 1 or 2; -1 when the request fails or
// the message does not decode to at most 160 octets. On any failure sms and
// *sms_length are untouched. Any mode but 1 is sent as CDMA.
XRV_PAL_API int32_t xrv_pal_sms_get_message_request(uint32_t storage_type, uint32_t storage_index,
                                                    uint32_t message_mode, void* sms, uint32_t* sms_length);

// Deletes one stored message. 0; 10 without a client; 7 for a bad storage; -1
// when the request fails or is refused.
XRV_PAL_API int32_t xrv_pal_sms_delete_by_index(uint32_t storage_type, uint32_t storage_index, uint32_t message_mode);

// Deletes every message of the storage, GW and CDMA alike (one request per mode).
// 0 only when both are accepted; 10, 7, -1 as above.
XRV_PAL_API int32_t xrv_pal_sms_delete_all(uint32_t storage_type);

// Settings: the time-outs of the client creation and event report (3000 ms) and
// of the reads and deletes (10000 ms). 0 restores the default.
XRV_PAL_API void xrv_pal_sms_set_timeouts_ms(uint32_t register_ms, uint32_t request_ms);

// PC build only: forgets the client (and releases it), so that a test starts
// without one.
XRV_PAL_API void xrv_pal_sms_host_reset(void);

#ifdef __cplusplus
}

static_assert(sizeof(xrv_pal_sms_store_state_t) == 16, "SMS indication record of four words");
#endif

#endif
