// The EC link: frames of either EC protocol over I2C between the module and the
// notebook's embedded controller, with one send thread ("ecmgr_send"), one receive
// thread ("ecmgr_recive"), retries of commands, EC events handed to registered
// callbacks, messages with result callbacks, a heartbeat that reads the EC's power
// status, and NV-backed settings.
//
// This header holds everything the EC command handlers and the client use of the
// link: the event table, the messages, the pending frames, the configuration
// cache, the I2C access and the frame operations of both protocols.
#ifndef XRV_ULVEX_ECMGR_H
#define XRV_ULVEX_ECMGR_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"
#include "xrv_ulvex_ecProto.h"
#include "xrv_ulvex_brixEcProto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ECMGR_TAG "EC"
#define ECMGR_LIST_TAG "LIST"

// Error numbers of the link.
#define XRV_ULVEX_ECMGR_ERR_I2C_READ 2401
#define XRV_ULVEX_ECMGR_ERR_I2C_WRITE 2402
#define XRV_ULVEX_ECMGR_ERR_WRITE_REFUSED 2403
#define XRV_ULVEX_ECMGR_ERR_OS 2404
#define XRV_ULVEX_ECMGR_ERR_INVALID 7

// The application id of the link's critical events and application data.
#define XRV_ULVEX_ECMGR_APP_ID 3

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

#define ECMGR_EVENT_COUNT 21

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

// The EC's power status as last read by the heartbeat; charging_sta 0xFF until
// the first reading.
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

// Messages the link packs.
typedef enum {
  ECMGR_MSG_TRANS_DATA = 1,
  ECMGR_MSG_READ_EC_STATUS = 3,
  ECMGR_MSG_DEVICE_RESET = 32,
  ECMGR_MSG_FIRMWARE_LOAD_FAIL = 33,
  ECMGR_MSG_SERVER_CONFIG_LOAD_FAIL = 34,
  ECMGR_MSG_OOB_SERVER_CONNECT_STATUS = 35,
  ECMGR_MSG_TLS_HS_NOTIFY = 36,
  ECMGR_MSG_TLS_HS_AUTH = 37,
  ECMGR_MSG_ENTER_POWER_SAVING_MODE = 38,
  ECMGR_MSG_ENTER_OTA_FW_UPDATE_MODE = 39,
  ECMGR_MSG_ENTER_OTA_FW_UPDATE_CMPLT = 40,
  ECMGR_MSG_NET_PROFILE_STA_CHANGE = 41,
  ECMGR_MSG_LOC_ACQ_FAILED = 42,
  ECMGR_MSG_LOC_READY = 43,
  ECMGR_MSG_WRITE_EC = 44,
} ecmgr_msg_id;

// ---- frames to send ----

typedef enum {
  ECMGR_DATA_TYPE_CMD = 1,       // expects an answer, stays pending, is retried
  ECMGR_DATA_TYPE_EVENT = 2,     // expects no answer
  ECMGR_DATA_TYPE_RESPONSE = 3,  // the module's answer to a command of the EC
} ecmgr_data_type;

// The handle operation's verdict on a received frame.
#define ECMGR_HANDLE_NONE 0
#define ECMGR_HANDLE_REPLY 1      // data: the answer frame to send
#define ECMGR_HANDLE_NOTHING 2
#define ECMGR_HANDLE_ANSWERED 3   // data: the pending entry the frame answers, or null
#define ECMGR_HANDLE_ERR_REPLY 4  // data: the error answer to send

typedef struct {
  uint8_t data_type;
  uint16_t len;
  uint8_t* data;
} ecmgr_send_data;

// The protocol operations of the OEM.
typedef uint16_t (*ecmgr_read_fn)(uint8_t** frame);
typedef int32_t (*ecmgr_write_fn)(uint8_t data_type, const uint8_t* frame, uint16_t len);
typedef int32_t (*ecmgr_handle_fn)(const uint8_t* frame, uint16_t len, uint8_t* kind, void** data,
                                   uint16_t* out_len);
typedef struct {
  ecmgr_read_fn read;
  ecmgr_write_fn write;
  ecmgr_handle_fn handle;
} ecmgr_data_opts;

// The key of a pending frame for ecmgr_data_find2.
typedef uint32_t (*ecmgr_key_fn)(const uint8_t* frame);

// ---- configuration (NV 81 to 84) ----

typedef enum {
  ECMGR_CFG_HEARTBEAT = 1,
  ECMGR_CFG_RETRY = 2,
  ECMGR_CFG_I2C = 3,
  ECMGR_CFG_URC = 4,
} ecmgr_cfg_type;

#define ECMGR_CFG_VERSION_LEN 6

typedef struct {
  uint32_t enable;    // only the low byte counts
  uint32_t period_s;
} ecmgr_hb_cfg;

typedef struct {
  uint32_t count;     // the low byte is the number of resends
  uint32_t period_s;
} ecmgr_retry_cfg;

typedef struct {
  uint32_t mode;      // 2 master, 1 slave
  uint32_t speed;     // 1 100 kbit/s, 2 400 kbit/s, 3 3400 kbit/s, 0 none
  uint16_t address;
  uint16_t reserved;
  uint32_t addr_type; // 0 7-bit, other 10-bit
} ecmgr_i2c_cfg;

typedef struct {
  uint8_t urc_report;
} ecmgr_urc_cfg;

typedef struct {
  char version[ECMGR_CFG_VERSION_LEN];
  uint8_t reserved[2];
  ecmgr_hb_cfg cfg;
} ecmgr_hb_nv;

typedef struct {
  char version[ECMGR_CFG_VERSION_LEN];
  uint8_t reserved[2];
  ecmgr_retry_cfg cfg;
} ecmgr_retry_nv;

typedef struct {
  char version[ECMGR_CFG_VERSION_LEN];
  uint8_t reserved[2];
  ecmgr_i2c_cfg cfg;
} ecmgr_i2c_nv;

typedef struct {
  char version[ECMGR_CFG_VERSION_LEN];
  ecmgr_urc_cfg cfg;
} ecmgr_urc_nv;

// ---- I2C ----

typedef int32_t (*ecmgr_i2c_read_fn)(uint8_t* buf, uint16_t len);
typedef int32_t (*ecmgr_i2c_write_fn)(const uint8_t* buf, uint16_t len);
typedef struct {
  ecmgr_i2c_read_fn read;
  ecmgr_i2c_write_fn write;
} ecmgr_i2c_opts;

#define ECMGR_INT_LEVEL_NONE 0
#define ECMGR_INT_LEVEL_HIGH 1
#define ECMGR_INT_LEVEL_LOW 2

// ---- manager ----

int32_t xrv_ulvex_ecmgr_init(void);
int32_t xrv_ulvex_ecmgr_event_register(uint32_t event, ecmgr_event_cb cb, void* arg);
int32_t xrv_ulvex_ecmgr_event_report(uint32_t event, void* evt_data, ecmgr_result* result);
// Messages 1 and 3 as commands with a result callback: each send gets exactly one
// result when this returns 0 (the EC's answer, or {1, NULL} when the EC never
// answers or the frame cannot be kept pending).
int32_t xrv_ulvex_ecmgr_msg_send_async(uint32_t msg_id, void* data, ecmgr_msg_result_cb cb, void* arg);
int32_t xrv_ulvex_ecmgr_msg_send(uint32_t msg_id, void* data);
int32_t xrv_ulvex_ecmgr_power_status_get(ecmgr_power_status* out);
int32_t xrv_ulvex_ecmgr_heartbeat_set(const uint32_t* period);
void xrv_ulvex_ecmgr_heartbeat_restart(void);

// ---- message results ----

uint8_t xrv_ulvex_ecmgr_msg_rsp_id(const uint8_t* frame, uint16_t len);
int32_t xrv_ulvex_ecmgr_msg_rsp_handle(uint32_t rsp_id, ecmgr_result* result);

// ---- pending frames, protocol operations, packing ----

int32_t xrv_ulvex_ecmgr_data_manage_init(uint8_t oem);
ecmgr_send_data* xrv_ulvex_ecmgr_data_save(const ecmgr_send_data* d);
ecmgr_send_data* xrv_ulvex_ecmgr_data_find(const ecmgr_send_data* d);
ecmgr_send_data* xrv_ulvex_ecmgr_data_find2(uint32_t key1, uint32_t key2, ecmgr_key_fn fn1, ecmgr_key_fn fn2);
void xrv_ulvex_ecmgr_data_del(const ecmgr_send_data* d);
int32_t xrv_ulvex_ecmgr_data_opts_register(const ecmgr_data_opts* ops);
ecmgr_data_opts* xrv_ulvex_ecmgr_data_opts_get(void);
uint16_t xrv_ulvex_ecmgr_data_pack(uint32_t msg_id, void* data, uint8_t** frame);

// ---- send and receive ----

int32_t xrv_ulvex_ecmgr_send_data_put(const ecmgr_send_data* frame);
int32_t xrv_ulvex_ecmgr_retry_data_clear(const ecmgr_send_data* frame);

// ---- configuration ----

int32_t xrv_ulvex_ecmgr_config_init(uint8_t oem);
// A pointer to the live settings of a type (1 to 4), or null. Readers on other
// threads take a copy with xrv_ulvex_ecmgr_config_copy.
void* xrv_ulvex_ecmgr_config_get(uint32_t type);
// Copies the settings of a type under the cache's lock; 0, or 7.
int32_t xrv_ulvex_ecmgr_config_copy(uint32_t type, void* out, uint32_t size);
// Stores the settings of a type in the cache and its NV item: 0; -1 when the NV
// write failed (the cache took them); 7 for a bad type or null settings, and
// while the EC link's start has not loaded the records (nothing changed).
int32_t xrv_ulvex_ecmgr_config_set(uint32_t type, const void* settings);
// 1 once the EC link's start has loaded the four records, else 0.
int32_t xrv_ulvex_ecmgr_config_loaded(void);
uint32_t xrv_ulvex_ecmgr_nv_id_get(uint8_t type);
int32_t xrv_ulvex_ecmgr_nv_read(uint32_t type, uint8_t* buf, uint32_t len);
int32_t xrv_ulvex_ecmgr_nv_write(uint32_t type, const void* buf, uint32_t len);
// The EC's configured I2C device address (the tqe frames' address byte).
uint16_t xrv_ulvex_ecmgr_config_dev_addr(void);
// The URC switch: 1 while raw EC frames are reported as event 0x30.
uint8_t xrv_ulvex_ecmgr_config_urc_on(void);

// ---- I2C and the EC interrupt ----

int32_t xrv_ulvex_ecmgr_i2c_adaptor_init(void);
ecmgr_i2c_opts* xrv_ulvex_ecmgr_i2c_opts_get(void);
void xrv_ulvex_ecmgr_i2c_int_wait(void);
void xrv_ulvex_ecmgr_i2c_int_mode_set(uint8_t on);
// Level 1 releases one announced frame; the line counts as high once every
// frame announced has been released.
void xrv_ulvex_ecmgr_i2c_int_sta_set(uint8_t level);
uint8_t xrv_ulvex_ecmgr_i2c_int_sta_get(void);
// Between freeze and thaw no interrupt changes the level: a write allowed by the
// level goes out before the EC's next announcement is taken in.
void xrv_ulvex_ecmgr_i2c_int_freeze(void);
void xrv_ulvex_ecmgr_i2c_int_thaw(void);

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
#endif

#ifdef __cplusplus
static_assert(sizeof(ecmgr_result) == (sizeof(void*) == 8 ? 16 : 8), "ecmgr_result layout");
static_assert(sizeof(ecmgr_power_status) == 8, "ecmgr_power_status is 8 bytes");
static_assert(sizeof(ecmgr_hb_nv) == 16, "NV 81 is 16 bytes");
static_assert(sizeof(ecmgr_retry_nv) == 16, "NV 82 is 16 bytes");
static_assert(sizeof(ecmgr_i2c_nv) == 24, "NV 83 is 24 bytes");
static_assert(sizeof(ecmgr_urc_nv) == 7, "NV 84 is 7 bytes");
static_assert(offsetof(ecmgr_hb_nv, cfg) == 8 && offsetof(ecmgr_hb_nv, cfg.period_s) == 12, "NV 81 layout");
static_assert(offsetof(ecmgr_retry_nv, cfg.period_s) == 12, "NV 82 layout");
static_assert(offsetof(ecmgr_i2c_nv, cfg.mode) == 8 && offsetof(ecmgr_i2c_nv, cfg.speed) == 12 &&
                  offsetof(ecmgr_i2c_nv, cfg.address) == 16 && offsetof(ecmgr_i2c_nv, cfg.addr_type) == 20,
              "NV 83 layout");
static_assert(offsetof(ecmgr_urc_nv, cfg.urc_report) == 6, "NV 84 layout");
static_assert(offsetof(ecmgr_oob_data, mqtt_subtopic) == 1 && offsetof(ecmgr_oob_data, mqtt_subtoplen) == 66,
              "ecmgr_oob_data layout");
#endif

#endif
