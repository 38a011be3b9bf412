// Inside logging: the context, the line pool, the queue message, the line
// records and the operations the logging files share with one another, with the
// recovery engine and with the tests.
#ifndef DIAGNOSTICS_LOGGING_INTERNAL_H
#define DIAGNOSTICS_LOGGING_INTERNAL_H

#include <curl/curl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "diagnostics_logging.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_queue_post.h"

#ifdef __cplusplus
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_record_door.h"
#endif

#define LOGGING_TAG "LOGGING_MGR"

// Error numbers of logging.
#define LOGGING_ERR_DIAG_CLOSED 2801
#define LOGGING_ERR_SWITCH_OFF 2802
#define LOGGING_ERR_NV_114_129 2703
#define LOGGING_ERR_INVALID_PARAM 7
#define LOGGING_ERR_NO_MEMORY 3
#define LOGGING_RECOVERY_SAVE_CODE 3107  // full-save code of a recovery line

// The line pool: 61 lines of at most 99 characters, each ending with '\n'.
#define LOGGING_POOL_LINES 61
#define LOGGING_LINE_SIZE 100
#define LOGGING_LINE_MAX (LOGGING_LINE_SIZE - 1)
// The stored log is read into a zeroed buffer of this size; at most one byte
// less is read, so the text is always terminated.
#define LOGGING_STORED_LOG_BUF_SIZE 6100

// Ranges of the configuration.
#define LOGGING_PERIOD_MAX_MINUTES 71582u
#define LOGGING_LOG_NUM_MAX_LIMIT 61u

#define LOGGING_QUEUE_NAME "logging_queue"
#define LOGGING_QUEUE_DEPTH 50
#define LOGGING_THREAD_NAME "logging_th"
#define LOGGING_THREAD_PRIORITY 40
#define LOGGING_THREAD_STACK 30720
#define LOGGING_WAKE_LOCK "logging"
#define LOGGING_SAVE_TIMER_NAME "save_timer"
#define LOGGING_UPLOAD_TIMER_NAME "upload_timer"
#define LOGGING_CA_FILE "/etc/aws-ca_logging.pem"
#define LOGGING_MODEL "XK208T"  // the model header's value

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t used_count;
  char line[LOGGING_POOL_LINES][LOGGING_LINE_SIZE];
} memory_pool;

typedef struct {
  uint32_t msg_id;  // a logging_msg_id
  uint32_t code;    // error number (12), repetitions (14), else 0
} logging_msg;

typedef struct {
  ulvex_logging_config config;  // guarded by logging_mutex
  char queue_name[20];
  xrv_pal_mq_t* queue;  // written at start-up under logging_mutex
  xrv_pal_timer_t* save_timer;
  char save_timer_name[20];
  xrv_pal_timer_t* upload_timer;
  char upload_timer_name[20];
  memory_pool* pool;  // guarded by logging_mutex; null until created
} logging_context;

typedef struct {
  uint32_t app_id;
  int32_t error_code;
  uint32_t detail;
  uint8_t sim_slot;
  uint8_t connected;
  uint8_t reg_state;
  uint8_t fixed_one;  // always 1
  int32_t rssi;
  uint8_t service_mode;
  uint8_t mode_ctrl_8;
  char timestamp[50];
} logging_critical_info;

// An application-data line's frame: type, reserved and the MSG text.
typedef struct {
  uint32_t type;
  uint32_t reserved;
  const char* msg;
} logging_app_frame;

// ---- Service (xrv_ulvex_logging.cpp) ----
extern pthread_mutex_t logging_mutex;  // recursive, usable from process start
logging_context* xrv_ulvex_logging_get_ctx(void);
// Creates "logging_queue" (50 messages of 8 bytes) unless it exists.
int32_t xrv_ulvex_logging_queue_init(void);
int32_t xrv_uvlex_send_msg_to_logmgr_queue(uint32_t msg_id, uint32_t code);
// 0 when the diagnosis mode is open (NV 114 byte 1 not zero), -1 otherwise.
int32_t xrv_ulvex_logging_read_DIAG_status(void);
int32_t xrv_ulvex_logging_update_log_timer_switch(void);
int32_t xrv_ulvex_logging_save_log_timer_switch(void);
int32_t xrv_ulvex_logging_timer_init(void);
void xrv_ulvex_logging_save_log_timer_cb(void* arg);
void xrv_ulvex_logging_upload_log_timer_cb(void* arg);
void xrv_ulvex_diagnostics_thread_entry(void* arg);
void xrv_ulvex_logging_unsolmsghandle(const logging_msg* msg);

// ---- Settings ----
// The length of a minute for the logging timers and the recovery waits
// (60000 ms; tests shorten it).
void xrv_ulvex_diagnostics_set_minute_ms(uint32_t ms);
// minutes x the minute, computed in 64 bits, minutes capped at 71582 and the
// result at the timer's 32-bit limit.
uint32_t xrv_ulvex_diagnostics_minutes_to_ms(uint64_t minutes);
// Limits of one upload request: connection set-up and the whole transfer.
void xrv_ulvex_logging_set_upload_time_limits(uint32_t connect_ms, uint32_t total_ms);

// ---- Line pool (xrv_ulvex_logging_pool.cpp) ----
int32_t xrv_ulvex_logging_mempool_init(void);
int32_t xrv_ulvex_logging_save_log_to_mempool(const char* line);
int32_t xrv_ulvex_logging_read_log_line(void);
void xrv_ulvex_logging_print_log_from_mempool(void);
int32_t xrv_ulvex_logging_log_num_switch(void);
// The line-storing sequence of every line builder: append, dump, and request a
// full save (with full_save_code) once the pool holds log_num_max lines.
int32_t xrv_ulvex_logging_store_line(const char* line, uint32_t full_save_code);
// Under logging_mutex: joins the lines of the pool into out (at least
// 61 x 100 bytes), returns the count; empties the pool. For the saves and uploads.
uint32_t xrv_ulvex_logging_pool_join_locked(char* out, size_t out_size);
void xrv_ulvex_logging_pool_empty_locked(void);

// ---- Lines (xrv_ulvex_logging_lines.cpp) ----
const char* xrv_ulvex_logging_switch_appid_to_appname(uint32_t app_id);
int32_t xrv_uvlex_send_critical_log_to_logmgr(uint32_t app_id, int32_t error_code, uint32_t detail, uint8_t sim_slot);
int32_t xrv_ulvex_logging_convert_rfc5425_frame(const logging_critical_info* info);
int32_t xrv_ulvex_logging_app_data_convert_rfc5425_frame(uint32_t app_id, const logging_app_frame* frame);
int32_t xrv_ulvex_recovery_log_to_logmgr(uint32_t error_id, uint32_t count, uint32_t level, uint32_t level1_status,
                                         uint8_t level2_status, uint8_t level3_status);
int32_t xrv_uvlex_send_critical_log_to_logmgr_test(uint32_t n);
int32_t xrv_ulvex_logging_brix_determine_record_app_data(int32_t type);
// Whether a frame of this type is recorded on the running OEM (only 1000 and
// 2000 on OEM 2). 0 recorded, -1 not.
int32_t xrv_ulvex_logging_app_data_oem_filter(int32_t oem, uint32_t type);
// "%04d-%02d-%02dT%02d:%02d:%02d" of the module's clock into out (50 bytes), or
// fallback when the clock cannot be read.
void xrv_ulvex_logging_read_timestamp(char* out, size_t out_size, const char* fallback);
// The same from a calendar record already read; null takes the fallback.
void xrv_ulvex_logging_format_timestamp(const void* rtc, char* out, size_t out_size, const char* fallback);
// Reads the module's IMEI and holds it for the lines (the logging thread does so
// when it starts); 0, or -1 when it cannot be read (nothing held then).
int32_t xrv_ulvex_logging_identity_init(void);
// The module's 15-digit IMEI: the one held since logging started, else read
// from the modem, or 15 capital F when it cannot be read.
void xrv_ulvex_logging_read_imei(char out[16]);

// ---- Configuration (xrv_ulvex_logging_config.cpp) ----
void xrv_ulvex_logging_default_config(ulvex_logging_config* cfg);
int32_t xrv_ulvex_logging_nvram_init(void);
int32_t xrv_ulvex_logging_config_nv_init(void);
int32_t xrv_ulvex_logging_message_nv_init(void);
int32_t xrv_ulvex_logging_file_nv_init(void);
int32_t xrv_ulvex_logging_nvram_read(ulvex_logging_config* buf);
int32_t xrv_ulvex_logging_nvram_write(const ulvex_logging_config* buf);
int32_t xrv_ulvex_logging_config_init(void);
// 1 once the logging service's start has loaded its configuration, else 0.
int32_t xrv_ulvex_logging_config_loaded(void);
int32_t xrv_ulvex_logging_congif_init_by_mqtt(const ulvex_logging_config* cfg);
// A copy of the configuration taken under logging_mutex.
void xrv_ulvex_logging_config_snapshot(ulvex_logging_config* out);
uint32_t xrv_ulvex_logging_get_log_num_max(void);
void xrv_ulvex_logging_set_log_num_max(uint32_t n);

// ---- Host commands (xrv_ulvex_logging_at.cpp) ----
// After a new maximum: a full save when the pool holds more lines. Returns 0.
int32_t xrv_ulvex_logging_at_log_num_switch(void);

// ---- Stored log (xrv_ulvex_logging_store.cpp) ----
int32_t xrv_ulvex_logging_save_log_to_file(const char* text);
// buf: a zeroed buffer of LOGGING_STORED_LOG_BUF_SIZE bytes; the caller holds
// logging_mutex.
int32_t xrv_ulvex_logging_read_log_from_file(char* buf);
int32_t xrv_ulvex_logging_full_save_event_process(void);
int32_t xrv_ulvex_logging_signal_save_event_process(void);
// Number of newline characters in text.
uint32_t xrv_ulvex_logging_count_lines(const char* text);

// ---- Upload (xrv_ulvex_logging_upload.cpp) ----
typedef struct {
  char url[LOGGING_URL_SIZE];
  char company_code[LOGGING_COMPANY_CODE_SIZE];
  char token[LOGGING_TOKEN_SIZE];
} logging_upload_dest;
// The destination of an upload: the temporary one (once) for the on-demand
// upload when it was set, the configured one otherwise.
void xrv_ulvex_logging_take_destination(int on_demand, logging_upload_dest* dest);
// curl: an HTTP client handle made by the caller, who also cleans it up.
// 0 delivered (2xx), -1 failed, 7 null argument.
int32_t xrv_ulvex_logging_send_log_to_DQN(CURL* curl, const char* text, const logging_upload_dest* dest);
int32_t xrv_ulvex_logging_full_upload_event_process(void);
int32_t xrv_ulvex_logging_signal_upload_event_process(void);
int32_t xrv_ulvex_logging_disable_upload_event_process(void);
// Ends text right after its max-th newline (the full upload's window).
void xrv_ulvex_logging_keep_first_lines(char* text, uint32_t max);
// Splits a stored text into at most 61 slots of at most 99 characters (a longer
// line keeps its first 98 and its newline; text after the last newline is not
// taken). Returns the slot count.
uint32_t xrv_ulvex_logging_split_stored_log(const char* text, memory_pool* out);
// The upload text of the timer and on-demand uploads: the newest stored lines
// that fit beside the pool's lines within log_num_max, then the pool's lines.
void xrv_ulvex_logging_compose_upload(const memory_pool* stored, const memory_pool* pool, uint32_t log_num_max,
                                      char* out, size_t out_size);

// ---- The host's AT+QXRVLLOG (xrv_ulvex_logging_at.cpp) ----
// The operations behind xrv_ulvex_logging_at_operation. handle is the request
// the answer goes back with; each answers it exactly once.
// AT+QXRVLLOG=0: "log_line: <stored lines>\nmemory_log_line: <pool lines>\n".
int32_t xrv_ulvex_logging_at_loginfo_read(const at_req_cmd* handle);
// AT+QXRVLLOG=1,n (1 to 30): n pairs of test lines, "used_count: <n>\n".
int32_t xrv_ulvex_logging_at_loginfo_set(const at_req_cmd* handle, const at_req_cmd_log* request);
// AT+QXRVLLOG=2,n: the stored log as text.
int32_t xrv_ulvex_logging_at_logexport(const at_req_cmd* handle);
// AT+QXRVLLOG=3,n (1 to 60): the maximum line count, in memory until the next start.
int32_t xrv_ulvex_logging_at_log_count_set(const at_req_cmd* handle, const at_req_cmd_log* request);

#ifdef __cplusplus
}

static_assert(sizeof(memory_pool) == 6104, "the line pool is 6104 bytes");
static_assert(sizeof(logging_msg) == 8, "a logging message is 8 bytes");

// Holds logging_mutex for a scope.
class LoggingLock {
 public:
  // Counted: no post waits for room while it is held.
  LoggingLock() {
    pthread_mutex_lock(&logging_mutex);
    xrv_ulvex_queue_lock_taken();
  }
  ~LoggingLock() {
    xrv_ulvex_queue_lock_released();
    pthread_mutex_unlock(&logging_mutex);
  }
  LoggingLock(const LoggingLock&) = delete;
  LoggingLock& operator=(const LoggingLock&) = delete;
};

// The logging configuration's table (NV 160): the upload switch, the two
// periods (0 to 71582 minutes, what the timers take), the lines kept (1 to 61),
// the upload URLs (https or none, at most 256 characters), the company codes
// and the token (printable ASCII: each goes into a header of the upload).
namespace logging_fields {
inline constexpr xrv_field::Field kConfig[] = {
    {xrv_field::number("logging_func_switch", 0, INT32_MAX), XRV_FIELD_AT(ulvex_logging_config, logging_func_switch)},
    {xrv_field::number("update_log_timer", 0, LOGGING_PERIOD_MAX_MINUTES, " min"),
     XRV_FIELD_AT(ulvex_logging_config, update_log_timer)},
    {xrv_field::number("save_log_timer", 0, LOGGING_PERIOD_MAX_MINUTES, " min"),
     XRV_FIELD_AT(ulvex_logging_config, save_log_timer)},
    {xrv_field::number("log_num_max", 1, LOGGING_LOG_NUM_MAX_LIMIT), XRV_FIELD_AT(ulvex_logging_config, log_num_max)},
    {xrv_field::url("LogURL", LOGGING_URL_SIZE - 1, 0, false), XRV_FIELD_AT(ulvex_logging_config, LogURL)},
    {xrv_field::text("Company_code", LOGGING_COMPANY_CODE_SIZE - 1), XRV_FIELD_AT(ulvex_logging_config, Company_code)},
    {xrv_field::text("token", LOGGING_TOKEN_SIZE - 1), XRV_FIELD_AT(ulvex_logging_config, token)},
    {xrv_field::number("temp_flag", 0, 1), XRV_FIELD_AT(ulvex_logging_config, temp_flag)},
    kTempUrl,
    kTempCompany,
};
static_assert(xrv_field::all_fit(kConfig), "every rule of NV 160 fits its field");
#define LOGGING_CONFIG_ROW(member) XRV_FIELD_ROW(logging_fields::kConfig, ulvex_logging_config, member)
}  // namespace logging_fields

// The descriptors of the records logging writes (NV 160, 161 and 241).
const xrv_record::Descriptor& logging_message_record();
const xrv_record::Descriptor* const* logging_records(size_t* count);
#endif

#endif
