// What the EC link's own parts share besides the public header: the frame
// operations of both protocols, the pending frames, the configuration cache, the
// I2C access, the send queue's message, the result records behind the message
// result slots, the pending list's lock, the teardown, and the settings that tests
// shorten.
#ifndef XRV_ULVEX_ECMGR_INTERNAL_H
#define XRV_ULVEX_ECMGR_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_i2c.h"
#include "xrv_ulvex_brixEcProto.h"
#include "xrv_ulvex_ecProto.h"
#include "xrv_ulvex_ecmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ECMGR_TAG "EC"
#define ECMGR_LIST_TAG "LIST"

// The application id of the link's critical events and application data.
#define XRV_ULVEX_ECMGR_APP_ID 3

#define ECMGR_EVENT_COUNT 21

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
#define ECMGR_HANDLE_REPLY 1  // data: the answer frame to send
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
typedef int32_t (*ecmgr_handle_fn)(const uint8_t* frame, uint16_t len, uint8_t* kind, void** data, uint16_t* out_len);
typedef struct {
  ecmgr_read_fn read;
  ecmgr_write_fn write;
  ecmgr_handle_fn handle;
} ecmgr_data_opts;

// The key of a pending frame for ecmgr_data_find2.
typedef uint32_t (*ecmgr_key_fn)(const uint8_t* frame);

// ---- the EC's maker (the OEM type) ----

// The packer of a message id: the frame's length and the frame, or 0.
typedef uint16_t (*ecmgr_packer)(const void* data, uint8_t** frame);
typedef struct {
  uint32_t msg_id;
  ecmgr_packer pack;
} ecmgr_pack_row;

// Everything in which the EC link differs by the maker of the EC: the protocol
// the EC speaks and its frame operations, the messages the link packs for it,
// the defaults of its NV records, how platform data and the host's transparent
// data go to it. A maker the link does not know speaks no protocol: it packs
// nothing and takes no host data, while its tasks run the tqe operations.
typedef struct {
  uint32_t protocol;  // ECMGR_PROTOCOL_*
  ecmgr_data_opts ops;
  const ecmgr_pack_row* packers;
  uint32_t packer_count;
  // 1: the EC's interrupt line announces its frames.
  uint8_t int_mode;
  // The defaults of the NV records: the heartbeat's switch, the I2C address, the
  // version of the heartbeat, retry and URC records and that of the I2C record.
  uint8_t hb_enable;
  uint16_t i2c_address;
  const char* cfg_version;
  const char* i2c_cfg_version;
  // The most platform data one message 1 carries, and its send.
  uint16_t trans_data_max;
  int32_t (*trans_send)(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg);
  // The host's transparent data (AT+QXRVLEC operation 4): true with the send's
  // value in rc once a send was made; false when none was (a maker that takes
  // no such data).
  bool (*at_trans)(const uint8_t* data, uint32_t len, int32_t* rc);
  // Whether the EC's answers to that data can be read back (operation 5).
  bool at_trans_readable;
} ecmgr_maker;

// The row of a maker (an OEM type); the unknown maker's for any other value.
const ecmgr_maker* xrv_ulvex_ecmgr_maker_of(uint32_t oem);
// The row of the OEM type in force now, asked at each call.
const ecmgr_maker* xrv_ulvex_ecmgr_maker_now(void);

// Platform data as message 1 of each protocol.
int32_t xrv_ulvex_ecmgr_trans_send_tqe(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg);
int32_t xrv_ulvex_ecmgr_trans_send_brix(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg);

// ---- configuration (NV 81 to 84) ----

typedef enum {
  ECMGR_CFG_HEARTBEAT = 1,
  ECMGR_CFG_RETRY = 2,
  ECMGR_CFG_I2C = 3,
  ECMGR_CFG_URC = 4,
} ecmgr_cfg_type;

#define ECMGR_CFG_VERSION_LEN 6

typedef struct {
  uint32_t enable;  // only the low byte counts
  uint32_t period_s;
} ecmgr_hb_cfg;

typedef struct {
  uint32_t count;  // the low byte is the number of resends
  uint32_t period_s;
} ecmgr_retry_cfg;

typedef struct {
  uint32_t mode;   // 2 master, 1 slave
  uint32_t speed;  // 1 100 kbit/s, 2 400 kbit/s, 3 3400 kbit/s, 0 none
  uint16_t address;
  uint16_t reserved;
  uint32_t addr_type;  // 0 7-bit, other 10-bit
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

#define ECMGR_PENDING_CAPACITY 10
#define ECMGR_RETRY_SLOTS 10
#define ECMGR_SEND_QUEUE_LEN 50
#define ECMGR_THREAD_PRIORITY 1
#define ECMGR_THREAD_STACK 16384
#define ECMGR_SEND_THREAD "ecmgr_send"
#define ECMGR_READ_THREAD "ecmgr_recive"
#define ECMGR_SEND_QUEUE "ec_send_mq"
#define ECMGR_WAKE_LOCK "ecmgr"
#define ECMGR_HB_TIMER "ec_hb_timer"
#define ECMGR_INT_SEM "i2c_int_sem"

// The message of the send queue. send_cnt is 1 for a frame's first send and n
// for its n-th (a resend, which carries its own copy of the frame); refused
// counts the times the protocol refused to write it for now; token names the
// send's result record (0: none); a resend names its retry slot (1 to 10) and
// the slot's arming.
typedef struct {
  uint16_t send_cnt;
  uint16_t refused;
  uint32_t token;
  uint32_t slot;
  uint32_t arming;
  ecmgr_send_data data;
} ecmgr_send_msg;

// ---- settings (tests shorten them) ----

// The length in milliseconds of one second of the configured periods (retry,
// heartbeat); 1000 by default.
void xrv_ulvex_ecmgr_second_ms_set(uint32_t ms);
uint32_t xrv_ulvex_ecmgr_second_ms(void);
// A write the protocol refuses for now (2403) is tried again after delay_ms, at
// most max_tries times, then dropped with a critical event. Defaults 20 ms, 250.
void xrv_ulvex_ecmgr_refused_retry_set(uint32_t delay_ms, uint32_t max_tries);
// How long the teardown waits for a running callback of one of the link's
// timers before it keeps that timer and the send queue; 60000 ms by default.
void xrv_ulvex_ecmgr_settle_wait_set(uint32_t ms);

// ---- neighbours ----

// A critical event of the EC link (application EC_SRV, detail none).
void xrv_ulvex_ecmgr_critical_event(int32_t error);
// An application-data record of a frame read (1000) or written (2000).
void xrv_ulvex_ecmgr_app_data_record(uint32_t type, const uint8_t* data, uint16_t len);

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
// Stores the settings of a type in its NV item and then in the cache: 0; -1
// when the NV write failed (nothing changed); 7 for a bad type or null settings,
// a value the record's rules refuse, and while the EC link's start has not
// loaded the records (nothing changed).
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
void xrv_ulvex_ecmgr_config_hb_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_retry_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_i2c_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_urc_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_clear(void);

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
void xrv_ulvex_ecmgr_i2c_config_switch(const ecmgr_i2c_cfg* src, xrv_pal_i2c_cfg* dst);
int32_t xrv_ulvex_ecmgr_i2c_init(void);
int32_t xrv_ulvex_ecmgr_i2c_read(uint8_t* buf, uint16_t len);
int32_t xrv_ulvex_ecmgr_i2c_write(const uint8_t* buf, uint16_t len);
int32_t xrv_ulvex_ecmgr_i2c_int_init(void);
void xrv_ulvex_ecmgr_i2c_int_deinit(void);
void xrv_ulvex_ecmgr_i2c_int_cb(uint32_t level);
void xrv_ulvex_ecmgr_i2c_adaptor_deinit(void);
// Wakes the reader for the teardown; reads fail from then on.
void xrv_ulvex_ecmgr_i2c_stop(void);

// ---- manager ----

int32_t xrv_ulvex_ecmgr_event_report(uint32_t event, void* evt_data, ecmgr_result* result);
// Messages 1 and 3 as commands with a result callback: each send gets exactly one
// result when this returns 0 (the EC's answer, or {1, NULL} when the EC never
// answers or the frame cannot be kept pending).
int32_t xrv_ulvex_ecmgr_msg_send_async(uint32_t msg_id, void* data, ecmgr_msg_result_cb cb, void* arg);
// A message without a result callback: packed and queued as an event frame.
int32_t xrv_ulvex_ecmgr_msg_send(uint32_t msg_id, void* data);
void xrv_ulvex_ecmgr_heartbeat_restart(void);
int32_t xrv_ulvex_ecmgr_task_init(void);
void xrv_ulvex_ecmgr_task_deinit(void);
int32_t xrv_ulvex_ecmgr_heartbeat_timer_init(void);
void xrv_ulvex_ecmgr_heartbeat_timeout(void* arg);
void xrv_ulvex_ecmgr_power_status_result_cb(ecmgr_result* result, void* arg);
// Stops the threads and timers, closes the bus and clears every state, so that
// xrv_ulvex_ecmgr_init can start the link again. The daemon never tears the link
// down; a failed start and the tests do.
void xrv_ulvex_ecmgr_deinit(void);

// ---- result records (one per send of message 1 or 3) ----

uint32_t xrv_ulvex_ecmgr_msg_record_open(uint32_t msg_id, const uint8_t* frame, uint16_t len, ecmgr_msg_result_cb cb,
                                         void* arg);
// Forgets a record whose frame was never queued; its callback is not called.
void xrv_ulvex_ecmgr_msg_record_drop(uint32_t token);
// The frame of the record has been matched by an answer of the EC.
void xrv_ulvex_ecmgr_msg_record_answered(uint32_t token);
// Ends the record with {1, NULL} unless it already got its result.
void xrv_ulvex_ecmgr_msg_record_fail(uint32_t token);
uint32_t xrv_ulvex_ecmgr_msg_record_count(void);
void xrv_ulvex_ecmgr_msg_records_clear(void);
// An open record as it shows itself: its token, its message id, how long it has
// been open and whether an answer of the EC has matched its frame.
typedef struct {
  uint32_t token;
  uint32_t msg_id;
  uint32_t age_ms;
  uint8_t answered;
} ecmgr_record_view;
// Fills up to max views of the open records, oldest first; the number open.
uint32_t xrv_ulvex_ecmgr_msg_records_view(ecmgr_record_view* out, uint32_t max);

// ---- pending list ----

int32_t xrv_ulvex_ecmgr_data_list_init(void);
void xrv_ulvex_ecmgr_data_list_deinit(void);
uint32_t xrv_ulvex_ecmgr_data_count(void);

// ---- send task ----

int32_t xrv_ulvex_ecmgr_send_task_init(void);
void xrv_ulvex_ecmgr_send_task_delete(void);
int32_t xrv_ulvex_ecmgr_send_to_ec(const ecmgr_send_msg* msg);
// Queues a frame for its first send, tied to a result record.
int32_t xrv_ulvex_ecmgr_send_put(const ecmgr_send_data* frame, uint32_t token);
void xrv_ulvex_ecmgr_send_retry_timeout(void* slot);
// Arms a retry for a pending entry; 0, 2404 when every slot is busy, -1 when
// the timer does not start.
int32_t xrv_ulvex_ecmgr_send_timer_start(ecmgr_send_data* entry, uint32_t period_ms, uint8_t retry_cnt_max);
uint32_t xrv_ulvex_ecmgr_retry_slots_busy(void);

// ---- receive task ----

int32_t xrv_ulvex_ecmgr_read_task_create(void);
void xrv_ulvex_ecmgr_read_task_delete(void);

#ifdef __cplusplus
}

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

#include "xrv_ulvex_field_rule.h"

// The fields of the EC link's settings a door writes (the host's AT+QXRVLEC, the
// platform's EC heartbeat through the client), each with its rule. Periods whose
// milliseconds do not fit 32 bits are refused. A retry period of 0 is refused
// too: it would arm no retry timer, and every command would fail right after its
// first write; a heartbeat period of 0 is taken: it leaves the heartbeat disarmed.
// The resend count is the low byte of its word; the I2C address a 7-bit address
// (the frames carry one byte of it, and an address of 0x80 or above reaches no
// EC); the speed one of the link's three codes (100, 400 and 3400 kbit/s); the
// URC report off or on.
namespace ecmgr_fields {
constexpr int64_t kPeriodMaxS = UINT32_MAX / 1000u;
inline constexpr xrv_field::Field kHeartbeatPeriod = {xrv_field::number("heartbeat period", 0, kPeriodMaxS, " s"),
                                                      XRV_FIELD_AT(ecmgr_hb_cfg, period_s)};
inline constexpr xrv_field::Field kRetryCount = {xrv_field::number("retry count", 0, 255),
                                                 static_cast<uint32_t>(offsetof(ecmgr_retry_cfg, count)), 1};
inline constexpr xrv_field::Field kRetryPeriod = {xrv_field::number("retry period", 1, kPeriodMaxS, " s"),
                                                  XRV_FIELD_AT(ecmgr_retry_cfg, period_s)};
constexpr int64_t kI2cAddressMax = 0x7F;
inline constexpr xrv_field::Field kI2cAddress = {xrv_field::number("i2c address", 0, kI2cAddressMax),
                                                 XRV_FIELD_AT(ecmgr_i2c_cfg, address)};
inline constexpr int64_t kSpeedCodes[] = {1, 2, 3};
inline constexpr xrv_field::Field kI2cSpeed = {xrv_field::one_of("speed", kSpeedCodes),
                                               XRV_FIELD_AT(ecmgr_i2c_cfg, speed)};
inline constexpr int64_t kSwitch[] = {0, 1};
inline constexpr xrv_field::Field kUrcReport = {xrv_field::one_of("urc report", kSwitch),
                                                XRV_FIELD_AT(ecmgr_urc_cfg, urc_report)};
static_assert(xrv_field::fits(kHeartbeatPeriod) && xrv_field::fits(kRetryCount) && xrv_field::fits(kRetryPeriod) &&
                  xrv_field::fits(kI2cAddress) && xrv_field::fits(kI2cSpeed) && xrv_field::fits(kUrcReport),
              "the rules fit their fields");

// The settings of each record as stored, beside the ones the doors write: the
// heartbeat switch (only its low byte counts), the bus role (2 master, 1 slave),
// a speed of none (0) besides the three, the address type (a 7-bit address, 0).
inline constexpr xrv_field::Field kHeartbeat[] = {
    {xrv_field::number("heartbeat enable", 0, UINT32_MAX), XRV_FIELD_AT(ecmgr_hb_cfg, enable)},
    kHeartbeatPeriod,
};
inline constexpr xrv_field::Field kRetry[] = {kRetryCount, kRetryPeriod};
inline constexpr int64_t kModes[] = {1, 2};
inline constexpr int64_t kStoredSpeeds[] = {0, 1, 2, 3};
inline constexpr int64_t kAddressTypes[] = {0};
inline constexpr xrv_field::Field kI2c[] = {
    {xrv_field::one_of("i2c mode", kModes), XRV_FIELD_AT(ecmgr_i2c_cfg, mode)},
    {xrv_field::one_of("speed", kStoredSpeeds), XRV_FIELD_AT(ecmgr_i2c_cfg, speed)},
    kI2cAddress,
    {xrv_field::one_of("address type", kAddressTypes), XRV_FIELD_AT(ecmgr_i2c_cfg, addr_type)},
};
inline constexpr xrv_field::Field kUrc[] = {kUrcReport};
static_assert(xrv_field::all_fit(kHeartbeat) && xrv_field::all_fit(kI2c), "the rules fit their fields");
}  // namespace ecmgr_fields

#include "xrv_ulvex_record_door.h"

// The descriptors of the four records (NV 81 to 84).
const xrv_record::Descriptor* const* xrv_ulvex_ecmgr_records(size_t* count);

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"

namespace ecmgr {

// The end of one of the link's threads, which the teardown waits for (the
// platform's threads are detached).
struct ThreadEnd {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  bool ready = false;
  void started() {
    std::lock_guard<std::mutex> g(m);
    running = true;
    ready = false;
  }
  // The thread has set itself up (or given up doing so).
  void set_ready() {
    std::lock_guard<std::mutex> g(m);
    ready = true;
    cv.notify_all();
  }
  bool wait_ready(int ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return ready || !running; });
  }
  void ended() {
    std::lock_guard<std::mutex> g(m);
    running = false;
    cv.notify_all();
  }
  bool wait_end(int ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return !running; });
  }
};

// Frees the handle of a thread that has ended by itself.
void free_thread_handle(xrv_pal_thread_t** thread);
// Deletes a timer of the link's once it is at rest (xrv_pal_timer_settle): an
// expiry already in its callback, which posts to the send queue, has ended.
// True when the timer is gone. A timer whose callback still runs after the
// settle wait, or that the platform fails to delete, is kept (stopped, *timer
// unchanged; logged with name), and so must be what its callback reaches:
// the caller frees none of it. Never from the timer's own callback.
bool delete_timer_settled(xrv_pal_timer_t** timer, const char* name);
// A callback of a timer outside the send task (the heartbeat's) may still post
// to the send queue: the send task's next teardown keeps the queue.
void send_queue_keep();

// The lock of the pending list and the retry slots: one lock over both, so that
// an answer (clear, then delete) and a give-up (fail, then delete) of one frame
// never meet.
std::mutex& pending_lock();
// Taken by the send thread from its check that a resend's frame is still
// pending until the write of it has returned, and by the taking of an answer
// (before pending_lock()): an answer is taken either before that check, which
// then drops the resend, or after the write. So no resend goes to the EC once
// an answer has settled its frame. Held during a write only, never while a
// callback runs or a message is posted.
std::mutex& answer_gate();
// Under pending_lock():
ecmgr_send_data* data_find_locked(const ecmgr_send_data* d);
ecmgr_send_data* data_save_locked(const ecmgr_send_data* d, uint32_t token);
// Unlinks the entry d points at (or, with by_bytes, the oldest with d's bytes
// when d is no entry); frees its frame when free_frame is set; its token.
bool data_remove_locked(const ecmgr_send_data* d, bool free_frame, uint32_t* token, bool by_bytes = false);
// Whether the entry is still in the list and not taken by an answer or a give-up.
bool data_open_locked(const ecmgr_send_data* entry);
// Takes the entry for the give-up, so that no answer can match it any more.
bool data_claim_locked(const ecmgr_send_data* entry);
// Whether an open entry holds these bytes.
bool data_pending_bytes_locked(const uint8_t* frame, uint16_t len);
uint64_t now_ms();

// The start and end of building a frame of either protocol. frame_alloc: a
// buffer of size bytes (sizes in 32 bits, checked before anything is allocated);
// null, logged with fail_text, when size exceeds max, or when there is no
// memory. frame_hand_over: n bytes packed into buf go to *frame and n is
// returned; a pack that gave nothing (n 0) is logged with fail_text and its
// buffer freed.
uint8_t* frame_alloc(uint32_t size, uint32_t max, const char* fail_text);
uint16_t frame_hand_over(uint8_t* buf, uint16_t n, uint8_t** frame, const char* fail_text);

}  // namespace ecmgr
#endif

#endif
