// The client's own pieces shared between its files and with its tests.
#ifndef PC_CLIENT_INTERNAL_H
#define PC_CLIENT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "pc_client.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"

#define PC_CLIENT_TAG "DQN_VORNAS"

#define PC_CLIENT_ATOMIC(t) std::atomic<t>

#define XRV_ULVEX_PC_CLIENT_QUEUE_NAME "pc_client queue"
#define XRV_ULVEX_PC_CLIENT_QUEUE_SIZE 20
#define XRV_ULVEX_PC_CLIENT_THREAD_NAME "ULVEX PC Client thread"
#define XRV_ULVEX_PC_CLIENT_THREAD_STACK 20480
#define XRV_ULVEX_PC_CLIENT_WAKE_LOCK "pc_client"
#define XRV_ULVEX_PC_CLIENT_IMEI_LEN 25
#define XRV_ULVEX_PC_CLIENT_ICCID_LEN 24
#define XRV_ULVEX_PC_CLIENT_TIMER_NAME_LEN 21
#define XRV_ULVEX_PC_CLIENT_TIMER_COUNT 10

extern "C" {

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
// written under the context lock (`pc_client::InfoGuard`); the flags
// marked atomic are single words read and written whole from any thread.
typedef struct pc_client_info {
  uint32_t queue_size;  // 20
  uint32_t msg_size;    // sizeof(pc_client_msg)
  uint32_t reserved;
  xrv_pal_mq_t* queue;
  xrv_pal_thread_t* thread;
  // The ten timers, in the order they are created.
  pc_client_timer real_rep_timer;  // posts 9
  // posts 8. Nothing arms it: the basic-information report follows each successful
  // connect instead. It stays one of the ten, stopped with the report timers.
  pc_client_timer basic_rep_timer;
  pc_client_timer short_con_timer;                 // posts 5
  pc_client_timer re_con_timer;                    // posts 5
  pc_client_timer kep_online_timer;                // posts 7
  pc_client_timer notify_devmgr_timer;             // posts 14
  pc_client_timer start_gnss_timer;                // runs the GNSS request
  pc_client_timer online_timer;                    // posts 7
  pc_client_timer offline_timer;                   // posts 20
  pc_client_timer de_dis_timer;                    // posts 23
  uint8_t basic_info_reported;                     // a basic-information report succeeded
  PC_CLIENT_ATOMIC(uint8_t) reset_need_bootstrap;  // reconnect flag 1: bootstrap at once after the disconnect
  PC_CLIENT_ATOMIC(uint8_t) cfg_change_reconnect;  // reconnect flag 2: reconnect after 1 s
  char imei[XRV_ULVEX_PC_CLIENT_IMEI_LEN];
  uint32_t msg_counter;         // next report message id
  uint32_t last_real_rep_time;  // up-time s of the last real-time report, 0 none
  pc_client_rpt_cfg rpt_cfg;
  int32_t work_mode;  // copy of the cloud configuration's Mode
  char reported_iccid[XRV_ULVEX_PC_CLIENT_ICCID_LEN];
  int32_t mqtt_retry_time;     // current reconnect delay, s
  int32_t mqtt_retry_tmax;     // last tmax of the cloud configuration
  int32_t mqtt_retry_counter;  // failed connects since the last success
  uint32_t data_ifindex;       // interface id of the client's data call
  uint8_t ipv4_addr[4];
  uint8_t ipv6_addr[16];
  uint8_t ec_data_pending;  // EC upload data waits for a connection
  uint8_t* ec_data;         // the kept EC upload data
  int16_t ec_data_len;
  ecmgr_power_status ec_power_status;
  PC_CLIENT_ATOMIC(uint32_t) ec_mqtt_off;  // 1: the EC asked the cloud link to stay down
  struct {
    PC_CLIENT_ATOMIC(uint8_t) wakeup_flag;  // an SMS or other wake-up waits for its connection
  } sms_ctx;
  uint32_t oem_type;  // 1 zq, 2 brix
} pc_client_info;

// The client error record: a pending error (if_error 1) is reported once, to
// recovery and the critical log, after the client message during which it was set.
typedef struct {
  uint8_t if_error;
  int32_t error_code;
} pc_client_error_record;

// ---- context ----

pc_client_info* xrv_ulvex_pc_client_get_info(void);
// The lock of the context's shared fields; recursive. Taken through
// `pc_client::InfoGuard`; the pair stays for the tests that hold it from outside.
void xrv_ulvex_pc_client_info_lock(void);
void xrv_ulvex_pc_client_info_unlock(void);

// ---- thread ----

void xrv_ulvex_pc_client_thread_entry(void* arg);

// ---- queue and posting ----

// Creates "pc_client queue": 0, or 2703.
int32_t xrv_ulvex_pc_client_queue_init(void);
// The same without waiting: 2703 at once when the queue is full. For posters that
// must never block on the client (recovery, the device manager's business thread).
int32_t xrv_ulvex_pc_client_try_send_queue_message(uint32_t msg_id, void* param1, void* param2, void* param3);
// Handles one message: the dispatch over ids 0-28, the freeing of its parameters and
// the error check. Run by the client thread.
void xrv_ulvex_pc_client_queue_process(pc_client_msg* msg);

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

}  // extern "C"

static_assert(sizeof(pc_client_msg) == 4 * sizeof(void*), "a client message is four words");
static_assert(sizeof(PC_CLIENT_ATOMIC(uint8_t)) == 1 && sizeof(PC_CLIENT_ATOMIC(uint32_t)) == 4,
              "atomic flags keep their plain width");

namespace pc_client {

// Holds the context lock for its scope. A site that calls out, posts or logs after
// its hold closes the hold's block first: no thread waits for room in a queue
// while holding the lock.
class InfoGuard {
 public:
  InfoGuard() { xrv_ulvex_pc_client_info_lock(); }
  ~InfoGuard() { xrv_ulvex_pc_client_info_unlock(); }
  InfoGuard(const InfoGuard&) = delete;
  InfoGuard& operator=(const InfoGuard&) = delete;
};

// One start-up step: its action, the client's error number and the log line of its
// failure. A step with error 0 cannot fail or has its result ignored. A gated step
// runs only when the stored POC activate status is not 0.
struct StartupState {
  uint8_t activate_status = 0;
};
struct StartupStep {
  const char* what;
  int32_t (*action)(StartupState& state);
  int32_t error;
  const char* fail_log;  // null: the action logs its own failure
  bool gated;
  void (*on_failure)();  // extra reports of a failure, or null
};

// Runs steps in order; the first failing step ends the run with its error number;
// nothing already done is undone. 0 when every step was done.
int32_t run_startup(const StartupStep* steps, size_t count, StartupState& state);

// The error check and the queue hand-over, for tests that drive the client loop
// themselves: takes the next message (from the client's own list first), waiting
// when wait is true; true when one was taken.
bool take_next_message(pc_client_msg* out, bool wait);
// Marks the calling thread as the client thread (its posts never wait).
void mark_client_thread();
// Messages the client thread posted to itself while its queue was full.
size_t backlog_size();

// Makes every later post to the client queue fail at once and empties the queue,
// releasing what the messages carry: for a start-up that ended before the client
// thread ran, which leaves the queue without a reader.
void close_queue();

// Frees one message's parameters the way its id asks (texts of message 27 first,
// secrets of messages 6 and 28 wiped), and clears the slots.
void free_message_params(pc_client_msg* msg);

}  // namespace pc_client

#endif  // PC_CLIENT_INTERNAL_H
