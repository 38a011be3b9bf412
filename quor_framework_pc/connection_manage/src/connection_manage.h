// The connection manager: the daemon's own IoT data call. Requesters (the client's
// controllers, the host's AT+QXRVLCNT) ask for an establish, release or redial; the
// manager thread "CNTMGR_THREAD_NAME" does the work on its queue, retries a failed
// attempt, tells the outcome through the requester's callbacks and publishes one
// state word that the rest of the daemon polls. Once per boot it sets the clock by
// SNTP over the new call, and it counts the IoT traffic into NV item 192.
#ifndef CONNECTION_MANAGE_H
#define CONNECTION_MANAGE_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_data_call.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"

#ifdef __cplusplus
#include <atomic>
// A word that several threads read without the manager's mutex.
#define CNTMGR_ATOMIC(t) std::atomic<t>
extern "C" {
#else
#define CNTMGR_ATOMIC(t) t
#endif

#define CNTMGR_TAG "CONNECT_MGR"
#define CNTMGR_APP_ID 5  // the manager's application id in the critical-event log

// Error numbers of the manager.
#define XRV_ULVEX_CNTMGR_ERR_INIT 2100
#define XRV_ULVEX_CNTMGR_ERR_GIVE_UP 2102
#define XRV_ULVEX_CNTMGR_ERR_NOT_REGISTERED 2104

#define XRV_ULVEX_CNTMGR_QUEUE_NAME "connection_manage_queue"
#define XRV_ULVEX_CNTMGR_QUEUE_SIZE 20
#define XRV_ULVEX_CNTMGR_THREAD_NAME "CNTMGR_THREAD_NAME"
#define XRV_ULVEX_CNTMGR_STACK_SIZE 40960
#define XRV_ULVEX_CNTMGR_WAKE_LOCK "connection"
#define XRV_ULVEX_CNTMGR_RETRY_TIMER_NAME "cntmgr_retrys_timer"
#define XRV_ULVEX_CNTMGR_TRAFFIC_TIMER_NAME "traffic_statistic_timer"
#define XRV_ULVEX_CNTMGR_RETRY_MAX 3
#define XRV_ULVEX_CNTMGR_RETRY_PERIOD_MS 5000
// After a failed read of its queue the thread reads again after a pause: 100 ms,
// doubling with each further failed read up to 60 s.
#define XRV_ULVEX_CNTMGR_FAILED_READ_PAUSE_MS 100
#define XRV_ULVEX_CNTMGR_FAILED_READ_PAUSE_MAX_MS 60000

// The manager's state: one signed word.
typedef enum {
  CNTMGR_INITIAL = -1,       // started, no request seen yet
  CNTMGR_DISCONNECTING = 0,  // a release has been queued (and stays so when it fails)
  CNTMGR_DISCONNECTED = 1,   // no call
  CNTMGR_CONNECTING = 2,     // an establishment is queued, running or waiting for its retry
  CNTMGR_CONNECTED = 3,      // the data call is up
} cntmgr_state_enum;

// The state's name ("CNTMGR_CONNECTED"), or "CNTMGR_UNKNOWN" for another value.
const char* xrv_ulvex_cntmgr_state_name(int32_t state);

// What a release callback is told.
#define DATA_CALL_CONNECTED 0     // the release failed: the call is still up
#define DATA_CALL_DISCONNECTED 1  // released, or there was no call

// The requester's callbacks; each may be null.
// result 1: the call is up and info describes it; 0: establishment failed for good.
typedef void (*establish_cb)(uint32_t result, const xrv_pal_data_conn_info* info);
// The network ended the manager's connected call: result 1 and its error code.
typedef void (*deact_ind_cb)(int32_t result, int32_t network_error);
// The outcome of a release request: DATA_CALL_DISCONNECTED or DATA_CALL_CONNECTED.
typedef void (*release_cb)(uint32_t status);

// The establish and redial request. The establish request copies it whole.
typedef struct {
  uint32_t reserved[2];  // not read (the client fills 0, 0; the host command 3, 5)
  apn_profile profile;
  establish_cb establish_cb;
  deact_ind_cb deact_ind_cb;
} cntmgr_connection_req;

// Message ids of the manager's queue.
typedef enum {
  CONNECT_REQ = 1,     // param1: heap copy of the cntmgr_connection_req, freed by the manager
  DISCONNECT_REQ = 2,  // param1: the release_cb
  RECONNECT_REQ = 3,   // no parameter (the retry timer)
} cntmgr_msg_id_enum;

// One queue message. param1 holds a pointer, so it is pointer-sized.
// generation: the request generation the message belongs to (see the requests).
typedef struct {
  uint32_t msg_id;
  uintptr_t param1;
  uint32_t generation;
  uint32_t reserved;
} cntmgr_msg;

// The manager's context, one for the process. state is changed under the manager's
// mutex and read without it; the other fields belong to the manager thread and are
// copied out under the mutex by the queries.
typedef struct {
  CNTMGR_ATOMIC(int32_t) state;
  apn_profile profile;               // the last connect request's profile
  xrv_pal_data_conn_info conn_info;  // the last call; cleared only by a network-side loss
  xrv_pal_thread_t* thread;
  xrv_pal_mq_t* queue;
  xrv_pal_timer_t* retry_timer;
  uint32_t retry_period_ms;  // step of the retry pause (5000 by every connect request)
  uint8_t first_attempt;     // 1 from a connect request until a retry is scheduled
  uint32_t retry_count;
  uint32_t retry_max;
  xrv_pal_timer_t* traffic_timer;
  establish_cb establish_cb;
  release_cb release_cb;
  deact_ind_cb deact_ind_cb;
} cntmgr_context;

// Start-up and task.
int32_t xrv_ulvex_connection_manage_init(void);
int32_t xrv_ulvex_connection_manage_queue_init(void);
int32_t xrv_ulvex_connection_manage_timer_init(void);
void xrv_ulvex_connection_manage_task_process(void* arg);
cntmgr_context* xrv_ulvex_cntmgr_get_context(void);
int32_t xrv_ulvex_cntmgr_send_queue_message(uint32_t msg_id);
void xrv_ulvex_cntmgr_data_call_timer_callback(void* arg);
void xrv_ulvex_connection_manage_get_apn_profile(const apn_profile* profile);

// Requests (requester's thread).
int32_t xrv_ulvex_cntmgr_establish_connection_req(const cntmgr_connection_req* req);
int32_t xrv_ulvex_cntmgr_release_connection_req(release_cb cb);
int32_t xrv_ulvex_cntmgr_redial_connection_req(const cntmgr_connection_req* req);
int32_t xrv_ulvex_cntmgr_get_connection_status(void);
// The release callback that only logs.
void xrv_ulvex_pc_client_conmgr_release_con_cb(uint32_t status);

// Data call (manager thread) and the deactivation callback (indication thread).
int32_t xrv_ulvex_cntmgr_start_establish_connection(void);
void xrv_ulvex_cntmgr_retry_establish_connection(void);
int32_t xrv_ulvex_cntmgr_start_release_connection(void);
void xrv_ulvex_cntmgr_connection_deact_callback(xrv_pal_data_conn_deact_ind* ind);
// Queries, any thread. The name needs room for 19 bytes: 0, -1 not connected (or a
// name that would not fit), 7 for a null buffer.
#define XRV_ULVEX_CNTMGR_IFNAME_SIZE 19
int32_t xrv_ulvex_cntmgr_get_network_interface_name_req(char* name);
// 1 when the current call is IPv6-only (PDP type 2), else 0.
uint32_t xrv_ulvex_cntmgr_get_pdp_type(void);

// Network time.
#ifndef XRV_ULVEX_CNTMGR_NTP_SERVER_1
#define XRV_ULVEX_CNTMGR_NTP_SERVER_1 "pool.ntp.org"
#endif
#ifndef XRV_ULVEX_CNTMGR_NTP_SERVER_2
#define XRV_ULVEX_CNTMGR_NTP_SERVER_2 "2.pool.ntp.org"  // has IPv6 addresses: asked first on IPv6-only calls
#endif
#define XRV_ULVEX_CNTMGR_NTP_PORT 123
#define XRV_ULVEX_CNTMGR_NTP_WAIT_MS 5000
#define XRV_ULVEX_CNTMGR_NTP_UNIX_OFFSET 2208988800u  // seconds from 1900 to 1970

// The moment of the synchronisation; each field one aligned word.
typedef struct {
  CNTMGR_ATOMIC(uint32_t) txTm;      // seconds since 1970 (UTC) from the server's answer
  CNTMGR_ATOMIC(uint32_t) sys_time;  // seconds since start at that moment
} pc_client_utc_time;

typedef struct {
  uint16_t year;
  uint8_t month;   // 1-12
  uint8_t day;     // 1-31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint32_t seconds;  // the same moment as seconds since 1970
} cntmgr_date_time;

// The boot's synchronisation step: asks the servers in the order of the call's PDP
// type unless the clock was already set in this boot.
void xrv_ulvex_cntmgr_sync_ntp_time(void);
// 1 when the clock was set from host's answer, else 0.
int32_t xrv_ulvex_sync_time_from_ntp(const char* host);
// 0: network time; -1: the module clock's time.
int32_t xrv_ulvex_cntmgr_get_ntp_time(cntmgr_date_time* out);
int32_t xrv_ulvex_cntmgr_transform_timestamps(const uint32_t* seconds, cntmgr_date_time* out);
uint32_t xrv_ulvex_cntmgr_is_leap_year(uint32_t year);
uint32_t xrv_ulvex_cntmgr_swap_uint32(uint32_t value);
void xrv_ulvex_cntmgr_set_ntp_sync_flag(uint32_t flag);
uint32_t xrv_ulvex_cntmgr_get_ntp_sync_flag(void);
pc_client_utc_time* xrv_ulvex_cntmgr_get_utc_time_record(void);

// Whether an SNTP answer may set the clock: at least 48 bytes, server mode, a
// synchronised stratum (1-15), no alarm leap, a transmit time and, as originate,
// the transmit time the request carried (8 bytes). 1 or 0.
int32_t xrv_ulvex_cntmgr_ntp_answer_valid(const uint8_t* answer, uint32_t len, const uint8_t* request_transmit);

// IoT traffic statistics: NV item 192, 84 bytes.
#define XRV_ULVEX_CNTMGR_TRAFFIC_VERSION "1.0"
#define XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE 33
#define XRV_ULVEX_CNTMGR_TRAFFIC_PERIOD_MS 1800000u
#define XRV_ULVEX_CNTMGR_TRAFFIC_FIRST_SAVE_MS 300000u

typedef struct {
  char version[6];          // "1.0"
  uint8_t enable;           // 1: the platform switched counting on
  uint8_t start_time_flag;  // 1: start_time was taken from a clock set by NTP
  int32_t tx;               // bytes sent in the counted period
  int32_t rx;               // bytes received in the counted period
  char start_time[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  char end_time[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  uint8_t reserved[2];
} traffic_info;

// The live record. The interface counters are 64-bit, and so are the bases.
typedef struct {
  uint8_t active;
  char ifname[XRV_ULVEX_CNTMGR_IFNAME_SIZE];
  uint64_t tx_base;
  uint64_t rx_base;
} temp_traffic_info;

// What a query hands back: bytes 8 to 83 of the stored record.
typedef struct {
  int32_t tx;
  int32_t rx;
  char start_time[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  char end_time[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  uint8_t reserved[2];
} cntmgr_traffic_query;

void xrv_ulvex_cntmgr_traffic_nv_check(void);
uint32_t xrv_ulvex_cntmgr_check_if_need_traffic_stat(void);
int32_t xrv_ulvex_cntmgr_start_iot_traffic_stat(void);
void xrv_ulvex_cntmgr_stop_iot_traffic_stat(void);
void xrv_ulvex_cntmgr_clear_iot_traffic_recoder(void);
// 0; -1 (record unreadable or counting switched off); 7 for a null area.
int32_t xrv_ulvex_cntmgr_get_iot_traffic_req(cntmgr_traffic_query* out);
void xrv_ulvex_cntmgr_traffic_update_start_time(void);
void xrv_ulvex_cntmgr_traffic_statistic_timer_callback(void* arg);
// The save period in ms; read and written through the address, one word at a time.
CNTMGR_ATOMIC(uint32_t) * xrv_ulvex_cntmgr_get_traffic_period(void);
temp_traffic_info* xrv_ulvex_cntmgr_get_temp_traffic_info(void);
void xrv_ulvex_cntmgr_clear_temp_traffic_info(void);

// AT+QXRVLCNT, on the IPC thread. request is the front end's record (the answer's
// owner), copy the record's copy that the operation reads. Each operation answers
// the host through the service core's success or exception answer and returns its
// result (only logged); a null argument is logged and not answered (7).
int32_t xrv_ulvex_cntmgr_external_at_send_req(const at_req_cmd* request, const at_req_cmd* copy);        // 0
int32_t xrv_ulvex_cntmgr_external_at_get_state(const at_req_cmd* request);                               // 1
int32_t xrv_ulvex_cntmgr_external_at_get_connect_info(const at_req_cmd* request);                        // 2
int32_t xrv_ulvex_cntmgr_external_at_get_retry_params(const at_req_cmd* request);                        // 3
int32_t xrv_ulvex_cntmgr_external_at_get_traffic_info(const at_req_cmd* request);                        // 4
int32_t xrv_ulvex_cntmgr_external_at_modific_utc_time(const at_req_cmd* request, const at_req_cmd* copy);  // 5
// Runs the operation the copy's oper names; an oper outside 0-5 is answered ERROR
// (-1), so that every request gets its one answer.
int32_t xrv_ulvex_cntmgr_at_handle(const at_req_cmd* request, const at_req_cmd* copy);

// Waits of the manager: the module's values by default; tests shorten them.
void xrv_ulvex_cntmgr_set_retry_period_ms(uint32_t ms);            // step of the retry pause
void xrv_ulvex_cntmgr_set_ntp_wait_ms(uint32_t ms);                // wait for each NTP server address
void xrv_ulvex_cntmgr_set_traffic_first_save_ms(uint32_t ms);      // first save after a start

#ifdef __cplusplus
}

static_assert(sizeof(traffic_info) == 84, "NV item 192 is 84 bytes");
static_assert(offsetof(traffic_info, enable) == 6, "enable at 6");
static_assert(offsetof(traffic_info, start_time_flag) == 7, "start_time_flag at 7");
static_assert(offsetof(traffic_info, tx) == 8, "tx at 8");
static_assert(offsetof(traffic_info, rx) == 12, "rx at 12");
static_assert(offsetof(traffic_info, start_time) == 16, "start_time at 16");
static_assert(offsetof(traffic_info, end_time) == 49, "end_time at 49");
static_assert(offsetof(traffic_info, reserved) == 82, "reserved at 82");
static_assert(sizeof(cntmgr_traffic_query) == 76, "a query hands back 76 bytes");
static_assert(sizeof(cntmgr_date_time) == 12, "date-time record");
static_assert(sizeof(CNTMGR_ATOMIC(uint32_t)) == 4, "the period is one word");
static_assert(sizeof(pc_client_utc_time) == 8, "two words");
#endif

#endif
