// Inside the connection manager: its queue and context, the thread, the timers,
// the data call's steps, the network time and the traffic record, the host
// command's operations, the waits tests shorten; and, for its C++ files, its
// mutex, the request generation, the message handlers of the manager thread and
// the pieces of the traffic statistics that the manager's own files share.
#ifndef CNTMGR_INTERNAL_H
#define CNTMGR_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "connection_manage.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_record_door.h"

extern "C" {

#define CNTMGR_TAG "CONNECT_MGR"
#define CNTMGR_APP_ID 5  // the manager's application id in the critical-event log

#define XRV_ULVEX_CNTMGR_QUEUE_NAME "connection_manage_queue"
#define XRV_ULVEX_CNTMGR_QUEUE_SIZE 20
#define XRV_ULVEX_CNTMGR_THREAD_NAME "CNTMGR_THREAD_NAME"
#define XRV_ULVEX_CNTMGR_STACK_SIZE 40960
#define XRV_ULVEX_CNTMGR_WAKE_LOCK "connection"
#define XRV_ULVEX_CNTMGR_RETRY_TIMER_NAME "cntmgr_retrys_timer"
#define XRV_ULVEX_CNTMGR_TRAFFIC_TIMER_NAME "traffic_statistic_timer"
#define XRV_ULVEX_CNTMGR_RETRY_MAX 3
#define XRV_ULVEX_CNTMGR_RETRY_PERIOD_MS 5000
// How long a call must stay up before it counts as up for the retry chain. It
// is longer than the whole chain (5 + 10 + 15 s), so that a network that ends
// each call sooner never starts the chain over without its give-up and the
// report to recovery; it covers the first work a call carries (the bootstrap
// exchange, the platform's TLS connect, whose connection itself counts as
// established after at most 60 s); and a network that ends calls later than
// that is dialled at most once a minute.
#define XRV_ULVEX_CNTMGR_CALL_HOLD_MS 60000

// The state's name ("CNTMGR_CONNECTED"), or "CNTMGR_UNKNOWN" for another value.
const char* xrv_ulvex_cntmgr_state_name(int32_t state);

// Message ids of the manager's queue.
typedef enum {
  CONNECT_REQ = 1,     // param1: heap copy of the cntmgr_connection_req, freed by the manager
  DISCONNECT_REQ = 2,  // param1: the release_cb
  RECONNECT_REQ = 3,   // no parameter (the retry timer)
  // no parameter: the network ended the call before it had held (the
  // deactivation callback), the chain's next step is due
  CALL_ENDED_EARLY = 4,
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
int32_t xrv_ulvex_connection_manage_queue_init(void);
int32_t xrv_ulvex_connection_manage_timer_init(void);
void xrv_ulvex_connection_manage_task_process(void* arg);
cntmgr_context* xrv_ulvex_cntmgr_get_context(void);
int32_t xrv_ulvex_cntmgr_send_queue_message(uint32_t msg_id);
void xrv_ulvex_cntmgr_data_call_timer_callback(void* arg);
void xrv_ulvex_connection_manage_get_apn_profile(const apn_profile* profile);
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

// The boot's synchronisation step: asks the servers in the order of the call's PDP
// type unless the clock was already set in this boot.
void xrv_ulvex_cntmgr_sync_ntp_time(void);
// 1 when the clock was set from host's answer, else 0.
int32_t xrv_ulvex_sync_time_from_ntp(const char* host);
int32_t xrv_ulvex_cntmgr_transform_timestamps(const uint32_t* seconds, cntmgr_date_time* out);
uint32_t xrv_ulvex_cntmgr_is_leap_year(uint32_t year);
uint32_t xrv_ulvex_cntmgr_swap_uint32(uint32_t value);
void xrv_ulvex_cntmgr_set_ntp_sync_flag(uint32_t flag);
pc_client_utc_time* xrv_ulvex_cntmgr_get_utc_time_record(void);

// Whether an SNTP answer may set the clock: at least 48 bytes, server mode, a
// synchronised stratum (1-15), no alarm leap, a transmit time and, as originate,
// the transmit time the request carried (8 bytes). 1 or 0.
int32_t xrv_ulvex_cntmgr_ntp_answer_valid(const uint8_t* answer, uint32_t len, const uint8_t* request_transmit);

// IoT traffic statistics: NV item 192, 84 bytes.
#define XRV_ULVEX_CNTMGR_TRAFFIC_VERSION "1.0"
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

void xrv_ulvex_cntmgr_traffic_nv_check(void);
uint32_t xrv_ulvex_cntmgr_check_if_need_traffic_stat(void);
void xrv_ulvex_cntmgr_traffic_update_start_time(void);
void xrv_ulvex_cntmgr_traffic_statistic_timer_callback(void* arg);
temp_traffic_info* xrv_ulvex_cntmgr_get_temp_traffic_info(void);
void xrv_ulvex_cntmgr_clear_temp_traffic_info(void);

// The operations of AT+QXRVLCNT (xrv_ulvex_cntmgr_at_handle picks one by the
// copy's oper). Each answers the host and returns its result (only logged); a
// null argument is logged and not answered (7).
int32_t xrv_ulvex_cntmgr_external_at_send_req(const at_req_cmd* request, const at_req_cmd* copy);          // 0
int32_t xrv_ulvex_cntmgr_external_at_get_state(const at_req_cmd* request);                                 // 1
int32_t xrv_ulvex_cntmgr_external_at_get_connect_info(const at_req_cmd* request);                          // 2
int32_t xrv_ulvex_cntmgr_external_at_get_retry_params(const at_req_cmd* request);                          // 3
int32_t xrv_ulvex_cntmgr_external_at_get_traffic_info(const at_req_cmd* request);                          // 4
int32_t xrv_ulvex_cntmgr_external_at_modific_utc_time(const at_req_cmd* request, const at_req_cmd* copy);  // 5

// Waits of the manager: the module's values by default; tests shorten them.
void xrv_ulvex_cntmgr_set_retry_period_ms(uint32_t ms);        // step of the retry pause
void xrv_ulvex_cntmgr_set_ntp_wait_ms(uint32_t ms);            // wait for each NTP server address
void xrv_ulvex_cntmgr_set_traffic_first_save_ms(uint32_t ms);  // first save after a start
void xrv_ulvex_cntmgr_set_call_hold_ms(uint32_t ms);           // how long a call must hold (0: the module's)
// The clock (monotonic ms) that tells how long a call has held; null: the
// system's monotonic clock.
void xrv_ulvex_cntmgr_set_clock(uint64_t (*now_ms)(void));

}  // extern "C"

// The descriptor of the manager's one record (NV 192).
const xrv_record::Descriptor* const* cntmgr_records(size_t* count);

static_assert(sizeof(traffic_info) == 84, "NV item 192 is 84 bytes");
static_assert(offsetof(traffic_info, enable) == 6, "enable at 6");
static_assert(offsetof(traffic_info, start_time_flag) == 7, "start_time_flag at 7");
static_assert(offsetof(traffic_info, tx) == 8, "tx at 8");
static_assert(offsetof(traffic_info, rx) == 12, "rx at 12");
static_assert(offsetof(traffic_info, start_time) == 16, "start_time at 16");
static_assert(offsetof(traffic_info, end_time) == 49, "end_time at 49");
static_assert(offsetof(traffic_info, reserved) == 82, "reserved at 82");
static_assert(sizeof(pc_client_utc_time) == 8, "two words");

// Every line of the manager carries the tag and, like the daemon's other modules,
// the error-code form of the prefix.
#define CNTMGR_LOG(level, fmt, ...) XRV_LOG_CODE(level, 0, CNTMGR_TAG, fmt, ##__VA_ARGS__)
#define CNTMGR_LOGE(fmt, ...) CNTMGR_LOG(XRV_PAL_LOG_ERROR, "[connection_manage]: " fmt, ##__VA_ARGS__)
#define CNTMGR_LOGW(fmt, ...) CNTMGR_LOG(XRV_PAL_LOG_WARNING, "[connection_manage]: " fmt, ##__VA_ARGS__)
#define CNTMGR_LOGI(fmt, ...) CNTMGR_LOG(XRV_PAL_LOG_INFO, "[connection_manage]: " fmt, ##__VA_ARGS__)
#define CNTMGR_LOGD(fmt, ...) CNTMGR_LOG(XRV_PAL_LOG_DEBUG, "[connection_manage]: " fmt, ##__VA_ARGS__)
// The traffic statistics' lines carry their own prefixes.
#define TRAFFIC_LOGE(fmt, ...) CNTMGR_LOG(XRV_PAL_LOG_ERROR, fmt, ##__VA_ARGS__)
#define TRAFFIC_LOGW(fmt, ...) CNTMGR_LOG(XRV_PAL_LOG_WARNING, fmt, ##__VA_ARGS__)
#define TRAFFIC_LOGI(fmt, ...) CNTMGR_LOG(XRV_PAL_LOG_INFO, fmt, ##__VA_ARGS__)

namespace cntmgr {

// The manager's mutex: every test-and-change of the state, the generation, the
// connection record and the retry figures. Never held across a post, a data-call
// operation or a callback.
std::mutex& state_mutex();

// The generation of requests: a release moves it on, and a connect or reconnect
// message of an older generation is dropped when it is taken, so that a release
// wins over everything asked before it. Under state_mutex().
uint32_t generation_locked();

// Changes the state, logging the transition once ("state A -> B by why"). The
// caller holds state_mutex().
void set_state_locked(int32_t to, const char* by);

// 1 or 4: registered (home or roaming). A failed query counts as not registered.
bool registered(uint32_t* reg_state);

// One message of the manager thread (what the thread does between taking the
// message and releasing the wake lock).
void handle_message(const cntmgr_msg& msg);

// The attempt of a connect or reconnect message of generation gen (a reconnect
// first shows CNTMGR_CONNECTING again).
void attempt(uint32_t gen, bool reconnect);
// The data call of generation gen: 0 up, else the data call's result (-1 for a
// call that the network ended before it could be reported up).
int32_t establish(uint32_t gen);
// The retry step for a failed attempt of generation gen (or one that could not
// run, or a call of it that the network ended before it had held).
void retry_or_give_up(uint32_t gen);
// A call up that has held for its hold time starts the retry chain over (its
// retry count goes back to 0); the caller holds state_mutex(). True when it has
// just done so, with how long the call had held in *held_ms.
bool settle_locked(uint64_t* held_ms);
// Logs that a call has held and the chain starts over.
void log_held(uint64_t held_ms);
// Posts a message of generation gen with no parameter; 0 or the post's result
// (logged). Never called with state_mutex() held.
int post_message(uint32_t msg_id, uint32_t gen);
// Arms the retry timer for the chain of generation gen; the timer's expiry posts a
// reconnect of that generation. The caller holds state_mutex(). 0 or the timer's result.
int arm_retry_locked(uint32_t gen, uint32_t ms);

// Copies of the manager's records, taken under the mutex.
xrv_pal_data_conn_info conn_info_snapshot();
struct RetryFigures {
  uint32_t retry_count;
  uint8_t first_attempt;
  uint32_t retry_max;
  uint32_t retry_period_ms;
};
RetryFigures retry_figures();

// The settings of the waits.
uint32_t retry_period_setting();
uint32_t ntp_wait_ms();
uint32_t traffic_first_save_ms();

// Traffic statistics: steps 3 to 7 of a start (the live record, the interface, the
// bases and the timer) once the record and the gate have passed; 0 or -1. The
// caller holds the traffic mutex.
std::mutex& traffic_mutex();
int32_t traffic_begin_locked();
// The device manager's IoT switch flag, as far as this daemon has one.
uint32_t iot_switch_flag();

// The time text of the traffic record ("%d%02d%02d%02d%02d%02d") from the module
// clock into out (33 bytes); false when the clock cannot be read.
bool time_text_now(char* out, size_t size);

// Seconds since 1970 as a calendar record (UTC).
void seconds_to_calendar(uint32_t t, cntmgr_date_time* out);

// Grows a stored counter by a difference, or tells that the sum would pass the
// signed 32-bit limit (the caller then takes the overflow reset).
bool counter_would_overflow(int32_t stored, uint64_t growth);
// A difference as the record keeps it after the overflow reset: at most 2147483647.
int32_t saturated(uint64_t growth);
// The growth of a 64-bit interface counter since its base; a counter that went
// back (the interface was made again) counts from zero.
uint64_t counter_growth(uint64_t now, uint64_t base);

}  // namespace cntmgr

#endif
