// The EC link: frames of either EC protocol over I2C between the module and the
// notebook's embedded controller, with one send thread ("ecmgr_send"), one receive
// thread ("ecmgr_recive"), retries of commands, EC events handed to registered
// callbacks, messages with result callbacks, a heartbeat that reads the EC's power
// status, and NV-backed settings.
//
// This header is what the rest of the daemon uses of the link: its start, the EC
// events with their callbacks, the messages to the EC with their results, the
// EC's power status, the heartbeat's period and the host command AT+QXRVLEC. The
// link's own parts share the rest through xrv_ulvex_ecmgr_internal.h.
#ifndef XRV_ULVEX_ECMGR_H
#define XRV_ULVEX_ECMGR_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"
#include "xrv_ulvex_date_time.h"

#ifdef __cplusplus
extern "C" {
#endif

// Error numbers of the link.
#define XRV_ULVEX_ECMGR_ERR_I2C_READ 2401
#define XRV_ULVEX_ECMGR_ERR_I2C_WRITE 2402
#define XRV_ULVEX_ECMGR_ERR_WRITE_REFUSED 2403
#define XRV_ULVEX_ECMGR_ERR_OS 2404
#define XRV_ULVEX_ECMGR_ERR_INVALID 7

// ---- EC events ----

typedef enum {
  ECMGR_EVENT_MODEM_CTRL_SET = 0x01,
  ECMGR_EVENT_MODEM_MODE_GET = 0x02,
  ECMGR_EVENT_MODEM_DIAG_SET = 0x03,
  ECMGR_EVENT_MODEM_DIAG_GET = 0x04,
  ECMGR_EVENT_PROFILE_CHECK = 0x05,
  ECMGR_EVENT_RADIO_SET = 0x06,
  ECMGR_EVENT_TRANS_DATA = 0x10,
  ECMGR_EVENT_MODULE_STATE_GET = 0x20,
  ECMGR_EVENT_LOCATION_GET = 0x21,
  ECMGR_EVENT_LOCATION_ACQUIRE = 0x22,
  ECMGR_EVENT_SERVER_CONFIG_SET = 0x23,
  ECMGR_EVENT_SERVER_CONFIG_GET = 0x24,
  ECMGR_EVENT_TRANSPORT_CONFIG_SET = 0x25,
  ECMGR_EVENT_TRANSPORT_CONFIG_GET = 0x26,
  ECMGR_EVENT_DEVICE_CERT_SET = 0x27,
  ECMGR_EVENT_DEVICE_CERT_GET = 0x28,
  ECMGR_EVENT_SERVER_CONN_SET = 0x29,
  ECMGR_EVENT_SERVER_CONN_GET = 0x2a,
  ECMGR_EVENT_DEV_CERT_AUTH_SIGN = 0x2b,
  ECMGR_EVENT_MODULE_MODE_GET = 0x2c,
  ECMGR_EVENT_RAW_DATA = 0x30,
} ecmgr_event_id;

// Event data of ECMGR_EVENT_SERVER_CONN_SET.
#define ECMGR_SERVER_DISCONNECTED 0
#define ECMGR_SERVER_CONNECTED 1

// The result record of an EC event or message: a reporter presets result 1
// (failure) and p_data to its answer buffer or null; a callback that handles the
// event sets 0 and fills the buffer.
typedef struct {
  int32_t result;
  void* p_data;
} ecmgr_result;

typedef int32_t (*ecmgr_event_cb)(void* evt_data, ecmgr_result* result, void* arg);
typedef void (*ecmgr_msg_result_cb)(ecmgr_result* result, void* arg);

// The EC's transparent data (events 0x10 and 0x30, messages 1 and 44, the reply
// data of an answer to message 1).
typedef struct {
  uint8_t* data;
  uint16_t len;
} ecmgr_trans_buf;
typedef ecmgr_trans_buf ecmgr_trans_data;

// The out-of-band record of the brix protocol: EC event 0x10 and brix message 1.
#define ECMGR_OOB_SUBTOPIC_MAX 64
typedef struct {
  uint8_t qos;
  char mqtt_subtopic[ECMGR_OOB_SUBTOPIC_MAX + 1];
  uint16_t mqtt_subtoplen;
  uint8_t* data_payload;
  uint16_t oobdatalen;
} ecmgr_oob_data;

// The EC's power status as last read by the heartbeat: the EC's clock (two-digit
// year), its charging state (non-zero on AC power; 0xFF until the first reading)
// and its battery level in percent.
typedef struct {
  uint8_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t charging_sta;
  uint8_t battery_sta;
} ecmgr_power_status;

// The location the EC reads (event 0x21, and the brix location event): the
// client fills it, the link sends it. The fix time is UTC.
typedef struct {
  uint32_t data_type;  // 0 GNSS fix, 1 cell-based fix, 255 none
  xrv_ulvex_date_time time;
  int32_t latitude;   // degrees x 100000
  int32_t longitude;  // degrees x 100000
  int32_t altitude;
  int32_t radius;
} ecmgr_loc_resp;

// ---- the link ----

int32_t xrv_ulvex_ecmgr_init(void);
int32_t xrv_ulvex_ecmgr_event_register(uint32_t event, ecmgr_event_cb cb, void* arg);
// Platform data for the EC: len bytes sent as message 1 in the link's own
// protocol (tqe transparent data, or a brix out-of-band record with QoS 1 and no
// sub-topic), with a result callback: each send gets exactly one result when this
// returns 0 (the EC's answer, or {1, NULL} when the EC never answers or the frame
// cannot be kept pending). The bytes are copied into the frame before this
// returns.
int32_t xrv_ulvex_ecmgr_trans_data_send_async(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg);
// The most bytes of platform data one message of the link's protocol carries.
uint16_t xrv_ulvex_ecmgr_trans_data_max(void);
int32_t xrv_ulvex_ecmgr_power_status_get(ecmgr_power_status* out);
// The protocol the EC of a maker (an OEM type) speaks, which decides the events
// it raises: none for a maker the link does not know.
#define ECMGR_PROTOCOL_NONE 0u
#define ECMGR_PROTOCOL_TQE 1u
#define ECMGR_PROTOCOL_BRIX 2u
uint32_t xrv_ulvex_ecmgr_protocol_of(uint32_t oem);
int32_t xrv_ulvex_ecmgr_heartbeat_set(const uint32_t* period);

// ---- the host command AT+QXRVLEC ----

#define ECMGR_AT_ANSWER_SIZE 384

// Carries out an AT+QXRVLEC request record (family 6) of the front end: picks the
// operation by its oper and hands it the request's parameters. 0 for success,
// with the answer's text in answer (empty for the settings); anything else for
// the error answer. answer holds at least ECMGR_AT_ANSWER_SIZE bytes. The caller
// (the daemon's host-request dispatch) sends the one answer.
int32_t xrv_ulvex_ecmgr_at_request(const at_req_cmd* request, uint32_t length, char* answer, uint32_t size);

#ifdef __cplusplus
}

static_assert(sizeof(ecmgr_result) == (sizeof(void*) == 8 ? 16 : 8), "ecmgr_result layout");
static_assert(sizeof(ecmgr_power_status) == 8, "ecmgr_power_status is 8 bytes");
static_assert(sizeof(ecmgr_loc_resp) == 28, "ecmgr_loc_resp is 28 bytes");
static_assert(offsetof(ecmgr_loc_resp, time) == 4 && offsetof(ecmgr_loc_resp, latitude) == 12, "ecmgr_loc_resp layout");
static_assert(offsetof(ecmgr_oob_data, mqtt_subtopic) == 1 && offsetof(ecmgr_oob_data, mqtt_subtoplen) == 66,
              "ecmgr_oob_data layout");
#endif

#endif
