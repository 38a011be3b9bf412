// Stand-in for the modem's QMI client library on a PC build.
//
// The calls the platform library makes of the QMI client library, written from
// what the platform library needs of it. A client is one connection to the
// simulated modem (sim/modem) on a local socket under the run root; requests are
// synchronous with a time-out, indications arrive on one thread of this library.
// Message records travel as the bytes of the records declared in the
// xrv_qmi_<service>.h headers.
#ifndef XRV_QMI_CLIENT_H
#define XRV_QMI_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Transport codes of the library's calls.
#define QMI_NO_ERR 0
#define QMI_INTERNAL_ERR (-1)
#define QMI_SERVICE_ERR (-2)
#define QMI_TIMEOUT_ERR (-3)
#define QMI_EXTENDED_ERR (-4)
#define QMI_PORT_NOT_OPEN_ERR (-5)
#define QMI_MEMCOPY_ERROR (-13)
#define QMI_INVALID_TXN (-14)
#define QMI_CLIENT_ALLOC_FAILURE (-15)
#define QMI_CLIENT_TRANSPORT_ERR (-16)
#define QMI_CLIENT_PARAM_ERR (-17)
// Codes of the message encoding layer for definitions the modem and the client
// do not share.
#define QMI_IDL_LIB_MISSING_TLV (-43)
#define QMI_IDL_LIB_UNRECOGNIZED_SERVICE_VERSION (-48)
#define QMI_IDL_LIB_INCOMPATIBLE_SERVICE_VERSION (-50)

// Result and error members of every response.
#define QMI_RESULT_SUCCESS_V01 0
#define QMI_RESULT_FAILURE_V01 1
#define QMI_ERR_NONE_V01 0x0000
#define QMI_ERR_MALFORMED_MSG_V01 0x0001
#define QMI_ERR_INTERNAL_V01 0x0003
#define QMI_ERR_CALL_FAILED_V01 0x000E
#define QMI_ERR_NO_EFFECT_V01 0x001A
#define QMI_ERR_INVALID_ARG_V01 0x0030
#define QMI_ERR_DEVICE_NOT_READY_V01 0x0034
#define QMI_ERR_INCORRECT_PIN_V01 0x0028
#define QMI_ERR_PIN_BLOCKED_V01 0x0023
#define QMI_ERR_SIM_NOT_INITIALIZED_V01 0x0025
#define QMI_ERR_NOT_SUPPORTED_V01 0x005E
#define QMI_ERR_INVALID_PROFILE_V01 0x0041
#define QMI_ERR_EXTENDED_INTERNAL_V01 0x0051
#define QMI_ERR_INFO_UNAVAILABLE_V01 0x005A

#define QMI_CLIENT_INSTANCE_ANY 0xFFFF

// Service numbers (also the service member of the wire frames).
#define XRV_QMI_SVC_WDS 0x01
#define XRV_QMI_SVC_DMS 0x02
#define XRV_QMI_SVC_NAS 0x03
#define XRV_QMI_SVC_WMS 0x05
#define XRV_QMI_SVC_UIM 0x0B
#define XRV_QMI_SVC_PDC 0x24

typedef struct {
  uint32_t result;  // QMI_RESULT_SUCCESS_V01 or QMI_RESULT_FAILURE_V01
  uint32_t error;   // QMI_ERR_*
} qmi_response_type_v01;

typedef enum {
  QMI_IDL_REQUEST = 0,
  QMI_IDL_RESPONSE = 1,
  QMI_IDL_INDICATION = 2,
} qmi_idl_type_of_message_type;

// A service object: which service and which version of its definitions.
typedef struct xrv_qmi_service_object {
  uint32_t service_id;
  int32_t major;
  int32_t minor;
  int32_t tool_version;
  const char* name;
} xrv_qmi_service_object;
typedef const xrv_qmi_service_object* qmi_idl_service_object_type;

// A client handle; 0 is no client. Handles are never reused within a process.
typedef int qmi_client_type;
typedef int qmi_client_error_type;

// Library OS parameters; nothing in it is read by the stand-in.
typedef struct {
  int reserved;
} qmi_client_os_params;

typedef void (*qmi_client_ind_cb)(qmi_client_type user_handle, unsigned int msg_id, void* ind_buf,
                                  unsigned int ind_buf_len, void* ind_cb_data);

// The end of a client's service (the modem's subsystem restarts, or the modem
// goes away): error is QMI_SERVICE_ERR.
typedef void (*qmi_client_error_cb)(qmi_client_type user_handle, qmi_client_error_type error, void* err_cb_data);

typedef enum {
  QMI_CLIENT_SERVICE_COUNT_INC = 0x01,  // the service serves (again)
  QMI_CLIENT_SERVICE_COUNT_DEC = 0x02,
} qmi_client_notify_event_type;

typedef void (*qmi_client_notify_cb)(qmi_client_type user_handle, qmi_idl_service_object_type service_obj,
                                     qmi_client_notify_event_type service_event, void* notify_cb_data);

qmi_idl_service_object_type dms_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool);
qmi_idl_service_object_type wds_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool);
qmi_idl_service_object_type nas_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool);
qmi_idl_service_object_type uim_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool);
qmi_idl_service_object_type pdc_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool);
qmi_idl_service_object_type wms_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool);

// Connects a client to the service; waits up to timeout_ms for the service to come
// up (for the modem's socket to appear, without polling). A refused creation may leave a handle behind in *user_handle, which the
// caller releases.
qmi_client_error_type qmi_client_init_instance(qmi_idl_service_object_type service_obj, int instance_id,
                                               qmi_client_ind_cb ind_cb, void* ind_cb_data,
                                               qmi_client_os_params* os_params, uint32_t timeout_ms,
                                               qmi_client_type* user_handle);

// Sends a request and waits up to timeout_ms for its response, which is copied
// into resp (at most resp_len bytes). QMI_TIMEOUT_ERR when no answer came in time;
// QMI_SERVICE_ERR at once when the client's service has ended and does not
// serve now (one look for it; a service serving again gets the client
// connected anew).
qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type user_handle, unsigned int msg_id, void* req,
                                               unsigned int req_len, void* resp, unsigned int resp_len,
                                               unsigned int timeout_ms);

// Decodes an indication (or response) buffer into its record.
qmi_client_error_type qmi_client_message_decode(qmi_client_type user_handle, qmi_idl_type_of_message_type msg_type,
                                                unsigned int msg_id, const void* buf, unsigned int buf_len, void* out,
                                                unsigned int out_len);

// Closes a client; no callback of it (indication, error, notify) runs after
// this returns (unless called from that callback).
qmi_client_error_type qmi_client_release(qmi_client_type user_handle);

// When the client's service ends (its connection to the modem closes without a
// release), err_cb is called once, on the indication thread, after the
// indications that came before the end. The client is then connected anew as
// soon as the service serves again: at once by a request that finds it so, or
// else by the library's own thread, which waits for the modem's socket and,
// while the modem takes no client, tries again on one back-off (100 ms doubling
// up to 5 s). The new connection carries none of the client's registrations
// with the service: notify_cb (QMI_CLIENT_SERVICE_COUNT_INC), on the indication
// thread and before any indication of the new connection, tells the client to
// make them again. QMI_SERVICE_ERR when the service has already ended (the
// callback is kept all the same); QMI_CLIENT_PARAM_ERR for an unknown client.
qmi_client_error_type qmi_client_register_error_cb(qmi_client_type user_handle, qmi_client_error_cb err_cb,
                                                   void* err_cb_data);
qmi_client_error_type qmi_client_register_notify_cb(qmi_client_type user_handle, qmi_client_notify_cb notify_cb,
                                                    void* notify_cb_data);

// The data endpoint of a network interface: endpoint type, interface id and mux
// id. Returns the connection id (>= 0) or -1.
int qmi_linux_get_conn_id_by_name_ex(const char* dev_id, int* ep_type, int* ep_id, int* mux_id);

#ifdef __cplusplus
}
#endif

#endif
