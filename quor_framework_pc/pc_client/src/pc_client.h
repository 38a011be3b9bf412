// The client: the daemon's central worker. One thread, "ULVEX PC Client thread",
// takes every event concerning the platform connection, reports, POC, recovery and
// on-demand wake-up as a `pc_client_msg` from its queue "pc_client queue" and
// handles it under the wake lock "pc_client". This header holds the client's
// context, its message and the operations that post it, its ten timers, its error
// record and its start-up.
#ifndef PC_CLIENT_H
#define PC_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "bootstrap_server_info.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_client_nv.h"
#include "xrv_ulvex_ecmgr.h"

#ifdef __cplusplus
#include <atomic>
#define PC_CLIENT_ATOMIC(t) std::atomic<t>
extern "C" {
#else
#define PC_CLIENT_ATOMIC(t) t
#endif

// Error numbers of the client.
#define XRV_ULVEX_PC_CLIENT_ERR_NV_INIT 2700   // creating a cloud-configuration, POC or flag record
#define XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY 2701
#define XRV_ULVEX_PC_CLIENT_ERR_NV 2702        // an NV record could not be read or written
#define XRV_ULVEX_PC_CLIENT_ERR_GENERAL 2703   // IMEI, records, queue, timers, thread, requests
#define XRV_ULVEX_PC_CLIENT_ERR_MANAGER 2705   // logging, NV 114, the EC link or a manager
#define XRV_ULVEX_PC_CLIENT_ERR_DEVMGR 2200    // the device manager did not start

#define XRV_ULVEX_PC_CLIENT_QUEUE_NAME "pc_client queue"
#define XRV_ULVEX_PC_CLIENT_QUEUE_SIZE 20
#define XRV_ULVEX_PC_CLIENT_THREAD_NAME "ULVEX PC Client thread"
#define XRV_ULVEX_PC_CLIENT_THREAD_STACK 20480
#define XRV_ULVEX_PC_CLIENT_WAKE_LOCK "pc_client"
#define XRV_ULVEX_PC_CLIENT_IMEI_LEN 25
#define XRV_ULVEX_PC_CLIENT_ICCID_LEN 24
#define XRV_ULVEX_PC_CLIENT_TIMER_NAME_LEN 21
#define XRV_ULVEX_PC_CLIENT_TIMER_COUNT 10

// The client message ids. Posters, parameters and handling per id: see
// `xrv_ulvex_pc_client_queue_process`. Every pointer parameter is a heap object
// (`xrv_pal_malloc`) that belongs to the client once the post succeeded; the client
// frees it after the message, whatever the outcome. Parameters an id does not use
// are null.
typedef enum {
  XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ = 0,          // none
  XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ = 1,        // none
  XRV_ULVEX_CLIENT_IOT_PROFILE_CHECK = 2,         // none
  XRV_ULVEX_CLIENT_PDN_CONNECT_REQ = 3,           // p1: copy of the device manager's reg_info
  XRV_ULVEX_CLIENT_PDN_RELEASE_REQ = 4,           // none
  XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ = 5,         // none
  XRV_ULVEX_CLIENT_DQN_CONNECT_REQ = 6,           // p1: copy of xrv_in_use_server_info (wiped when freed)
  XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ = 7,        // none
  XRV_ULVEX_CLIENT_BASIC_INFO_RPT = 8,            // none
  XRV_ULVEX_CLIENT_REAL_INFO_RPT = 9,             // none
  XRV_ULVEX_CLIENT_EC_DATA_UPLOAD_REQ = 10,       // p1: copy of the EC bytes; p2: int16_t length
  XRV_ULVEX_CLIENT_SINGLE_REPORT_REQ = 11,        // p1: command-id text; p2: uint8_t report type
  XRV_ULVEX_CLIENT_LOCATION_INFO_RPT = 12,        // p1: copy of loc_info
  XRV_ULVEX_CLIENT_RECOVERY_REQ = 13,             // p1: uint8_t operation
  XRV_ULVEX_CLIENT_NOTIFY_DEVMGR = 14,            // none
  XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT = 15,       // p1: int32_t result
  XRV_ULVEX_CLIENT_POC_DEBUG_AT = 16,             // p1: int32_t service mode
  XRV_ULVEX_CLIENT_POC_PROFILE_CHECK_AT = 17,     // none
  XRV_ULVEX_CLIENT_POC_PROFILE_SYNC_AT = 18,      // none
  XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ = 19,       // none
  XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY = 20,    // none
  XRV_ULVEX_CLIENT_ONDEMAND_SMS_NOTIFY = 21,      // p1: the SMS store-state indication
  XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY = 22,       // none
  XRV_ULVEX_CLIENT_ONDEMAND_DELAY_DISCONNECT = 23,  // none
  XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START = 24,     // none
  XRV_ULVEX_CLIENT_RECO_MBB_AFTER_DPD_FAIL = 25,  // none
  XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT = 26,       // p1: int32_t status; p2: int32_t result; p3: action context {u32 txid; ...}
  XRV_ULVEX_CLIENT_EC_DATA_URC_RPT = 27,          // p1: pc_client_urc_cell whose text is a heap text too
  XRV_ULVEX_CLIENT_BACKUP_NV = 28,                // p1: copy of devmgr_context (wiped when freed)
  XRV_ULVEX_CLIENT_MSG_COUNT = 29,
} pc_client_msg_id_enum;

// One queue message: four words, 32 bytes on a 64-bit PC.
typedef struct {
  uint32_t msg_id;
  void* param1;
  void* param2;
  void* param3;
} pc_client_msg;

// Parameter of message 27: the hexadecimal text of EC event data for the host.
typedef struct {
  char* text;  // heap, NUL-terminated; freed with the cell
  uint16_t length;
} pc_client_urc_cell;

// One client timer. The timer is created with its own name and with the address of
// msg_id as the callback's argument; its expiry posts that id (start_gnss_timer
// runs the GNSS request instead and keeps msg_id 0).
typedef struct {
  xrv_pal_timer_t* timer;
  char name[XRV_ULVEX_PC_CLIENT_TIMER_NAME_LEN];
  int8_t msg_id;
} pc_client_timer;

// The copies of the cloud configuration's report periods, taken at connect time (s).
typedef struct {
  int32_t AcRpt;
  int32_t AcSleep;
  int32_t DcRpt;
  int32_t DcSleep;
} pc_client_rpt_cfg;

// The client context, one for the process, reached through
// `xrv_ulvex_pc_client_get_info`. The start-up clears it. Fields that threads other
// than the client thread write (the data call's interface and addresses, the kept
// EC data, the report copies, the power status, the retry state) are read and
// written under the context lock (`xrv_ulvex_pc_client_info_lock`); the flags
// marked atomic are single words read and written whole from any thread.
typedef struct pc_client_info {
  uint32_t queue_size;  // 20
  uint32_t msg_size;    // sizeof(pc_client_msg)
  uint32_t reserved;
  xrv_pal_mq_t* queue;
  xrv_pal_thread_t* thread;
  // The ten timers, in the order they are created.
  pc_client_timer real_rep_timer;       // posts 9
  pc_client_timer basic_rep_timer;      // posts 8 (nothing arms it)
  pc_client_timer short_con_timer;      // posts 5
  pc_client_timer re_con_timer;         // posts 5
  pc_client_timer kep_online_timer;     // posts 7
  pc_client_timer notify_devmgr_timer;  // posts 14
  pc_client_timer start_gnss_timer;     // runs the GNSS request
  pc_client_timer online_timer;         // posts 7
  pc_client_timer offline_timer;        // posts 20
  pc_client_timer de_dis_timer;         // posts 23
  uint8_t basic_info_reported;          // a basic-information report succeeded
  PC_CLIENT_ATOMIC(uint8_t) reset_need_bootstrap;  // reconnect flag 1: bootstrap at once after the disconnect
  PC_CLIENT_ATOMIC(uint8_t) cfg_change_reconnect;  // reconnect flag 2: reconnect after 1 s
  char imei[XRV_ULVEX_PC_CLIENT_IMEI_LEN];
  uint32_t msg_counter;                 // next report message id
  uint32_t last_real_rep_time;          // up-time s of the last real-time report, 0 none
  pc_client_rpt_cfg rpt_cfg;
  int32_t work_mode;                    // copy of the cloud configuration's Mode
  char reported_iccid[XRV_ULVEX_PC_CLIENT_ICCID_LEN];
  int32_t mqtt_retry_time;              // current reconnect delay, s
  int32_t mqtt_retry_tmax;              // last tmax of the cloud configuration
  int32_t mqtt_retry_counter;           // failed connects since the last success
  uint32_t data_ifindex;                // interface id of the client's data call
  uint8_t ipv4_addr[4];
  uint8_t ipv6_addr[16];
  uint8_t ec_data_pending;              // EC upload data waits for a connection
  uint8_t* ec_data;                     // the kept EC upload data
  int16_t ec_data_len;
  ecmgr_power_status ec_power_status;
  PC_CLIENT_ATOMIC(uint32_t) ec_mqtt_off;  // 1: the EC asked the cloud link to stay down
  struct {
    PC_CLIENT_ATOMIC(uint8_t) wakeup_flag;  // an SMS or other wake-up waits for its connection
  } sms_ctx;
  uint32_t oem_type;                    // 1 zq, 2 brix
} pc_client_info;

// The client error record: a pending error (if_error 1) is reported once, to
// recovery and the critical log, after the client message during which it was set.
typedef struct {
  uint8_t if_error;
  int32_t error_code;
} pc_client_error_record;

// ---- context ----

pc_client_info* xrv_ulvex_pc_client_get_info(void);
// The lock of the context's shared fields; recursive.
void xrv_ulvex_pc_client_info_lock(void);
void xrv_ulvex_pc_client_info_unlock(void);

// ---- start-up and thread ----

// The client's start-up, once, on the main thread: 0, or the error number of the
// first step that failed. Nothing already started is undone.
int32_t xrv_ulvex_pc_client_init(void);
void xrv_ulvex_pc_client_thread_entry(void* arg);

// ---- queue and posting ----

// Creates "pc_client queue": 0, or 2703.
int32_t xrv_ulvex_pc_client_queue_init(void);
// Posts one message; waits while the queue is full, except on the client thread
// itself, whose posts never wait (they are kept in order and handled first).
// 0 when queued: the parameters are then the client's. 2701 (no memory) or 2703
// (no queue, put failed): nothing is queued and the parameters stay the caller's.
int32_t xrv_ulvex_pc_client_send_queue_message(uint32_t msg_id, void* param1, void* param2, void* param3);
// The same without waiting: 2703 at once when the queue is full. For posters that
// must never block on the client (recovery, the device manager's business thread).
int32_t xrv_ulvex_pc_client_try_send_queue_message(uint32_t msg_id, void* param1, void* param2,
                                                   void* param3);
// Handles one message: the dispatch over ids 0-28, the freeing of its parameters and
// the error check. Run by the client thread.
void xrv_ulvex_pc_client_queue_process(pc_client_msg* msg);
// The name of a message id ("XRV_ULVEX_CLIENT_..."), "UNKNOWN" above 28.
const char* xrv_ulvex_pc_client_msg_name(uint32_t msg_id);

// ---- timers ----

// Creates the ten timers: 0, or 2703 at the first failure (those made stay).
int32_t xrv_ulvex_pc_client_timer_init(void);
void xrv_ulvex_pc_client_timer_callback(void* arg);
// Stops real_rep_timer, basic_rep_timer, short_con_timer, re_con_timer and
// kep_online_timer; the other five keep running. Returns 0.
int32_t xrv_ulvex_pc_client_timer_stop(void);
// Arms a client timer once for seconds x 1000 ms, counted in 64 bits and capped at
// the platform timer's limit. A period of 0 s or less arms nothing and returns -1;
// otherwise the platform's start result.
int32_t xrv_ulvex_pc_client_timer_start_s(pc_client_timer* timer, int64_t seconds);

// ---- error record ----

void xrv_ulvex_pc_client_error_code_set(uint8_t if_error, int32_t error_code);
// After every client message: reports a pending error to recovery and the critical
// log, then clears the record.
void xrv_ulvex_check_logging_error_code(pc_client_error_record* record);
pc_client_error_record* xrv_ulvex_pc_client_get_error_record(void);

// ---- the client's own operations of its messages ----

// Messages 2, 17, 24: the POC check when the service mode is IoT service and no
// check result has been recorded.
void xrv_ulvex_pc_client_profile_valid_check_flow(void);
// Message 25: power-cycles the SIM of the current slot; 0 or -1.
int32_t xrv_ulvex_pc_client_reco_after_dpd_fail(void);

// ---- what the other managers call ----

// 1 when the switch file's first byte is "1", else 0 (missing, unreadable or empty
// file included).
int32_t xrv_ulvex_feature_main_switch_check(void);
// The POC record (NV 115): 0, or 2703 for a null record or a failed NV access. A
// read-change-write holds the record's update lock from the read to the write.
int32_t xrv_ulvex_pc_client_poc_nvm_read(poc_mode_nv* rec);
int32_t xrv_ulvex_pc_client_poc_nvm_write(const poc_mode_nv* rec);

// The client's bootstrap result function, on the bootstrap thread: result 0 with
// settings (fresh or cached), -1 when the bootstrap gave up. On success it hands the
// URLs and tokens to location, logging, the eSIM service and the device manager and,
// while the data call is up, posts message 6 with a copy of the whole record.
// info is only read.
void xrv_ulvex_pc_client_dqn_boostrap_cb(int32_t result, xrv_in_use_server_info* info);

// Recovery's request, from the logging thread or a timer thread: posts message 13
// without waiting. 0 queued, 2703 not (no memory or a full client queue).
int32_t xrv_ulvex_pc_client_recovery_notify(uint8_t type);
// The MQTT engine's view of the host's fault-injection flags: a per-thread copy of
// the five flags as plain bytes.
const uint8_t* xrv_ulvex_pc_client_recovery_flags_snapshot(void);

// The report period in force, s: the AC period on AC power, else the battery one.
int32_t xrv_ulvex_pc_client_dqn_get_report_period(void);

// The host commands the client answers, called by the host-request dispatch on
// the IPC thread; each answers its command itself.
// AT+QXRVLSPC, the operation named by the copy's oper: 0 success; 7 for a null
// argument; -1 for an oper of 19 or more (answered ERROR); otherwise the
// operation's error number (answered ERROR).
int32_t xrv_ulvex_pc_client_at_handle(const at_req_cmd* request, at_req_cmd* copy);
// AT+QXRVLSER: brings NV 129 and NV 115 in line with the new service mode, answers
// OK and reboots the module. 0, or 2703 after an NV failure (answered ERROR, no
// reboot, both records as they were).
int32_t xrv_ulvex_pc_client_qxrvlser_handle(const at_req_cmd* request, at_req_cmd* copy);
// AT+QXRVLDIAG: answers OK; 0.
int32_t xrv_ulvex_pc_client_qxrvldiag_handle(const at_req_cmd* request);
// The host side of the platform library as the client reaches it (through its
// table of neighbours): a command owner's registration and one answer to a host
// request. The platform library's result.
int32_t xrv_ulvex_pc_client_host_register(const xrv_pal_at_register_param* param);
int32_t xrv_ulvex_pc_client_host_answer(const at_req_cmd* request, const at_result* answer);

#ifdef __cplusplus
}

static_assert(sizeof(pc_client_msg) == 4 * sizeof(void*), "a client message is four words");
static_assert(sizeof(PC_CLIENT_ATOMIC(uint8_t)) == 1 && sizeof(PC_CLIENT_ATOMIC(uint32_t)) == 4,
              "atomic flags keep their plain width");
#endif

#endif  // PC_CLIENT_H
