// Logging and recovery: what the other managers call.
//
// Critical events are written as framed lines into a RAM pool on the reporter's
// own thread; the pool is saved to NV and uploaded to the platform's log service
// by the logging thread "logging_th". Abnormal events, platform-connection
// successes and clears reach the recovery engine on the same thread through
// "logging_queue". Every function here may be called from any thread.
#ifndef DIAGNOSTICS_LOGGING_H
#define DIAGNOSTICS_LOGGING_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// The application id of a critical-log line; its APP-NAME is the enumerator's name.
typedef enum {
  MQTT_CLIENT = 0,
  DEVICE_MGR = 1,
  LOCATION_SRV = 2,
  EC_SRV = 3,
  ESIM_MGR = 4,
  CONNECT_MGR = 5,
  VORNAS_CLIENT = 6,
  FOTA_SRV = 7,
  LOGGING_MGR = 8,
  RECOVERY_MGR = 9,
  BOOTSTRAP = 10,
  TEST_AT = 11,
} logging_app_id;

// The messages of "logging_queue".
typedef enum {
  LOGGING_MSG_FULL_SAVE = 1,
  LOGGING_MSG_SIGNAL_SAVE = 2,
  LOGGING_MSG_FULL_UPLOAD = 3,
  LOGGING_MSG_DISABLE_UPLOAD = 4,  // on-demand upload to the temporary destination
  LOGGING_MSG_SIGNAL_UPLOAD = 5,
  LOGGING_MSG_ABNORMAL_EVENT = 12,
  LOGGING_MSG_CONNECT_SUCCESS = 13,
  LOGGING_MSG_CRITICAL_LOG_TEST = 14,
  LOGGING_MSG_CLEAR_CONFIG = 16,
} logging_msg_id;

// Application data of one EC frame, recorded as an EC_SRV line.
#define LOGGING_APP_DATA_TYPE_FROM_EC 1000u
#define LOGGING_APP_DATA_TYPE_TO_EC 2000u
typedef struct {
  uint32_t type;        // LOGGING_APP_DATA_TYPE_FROM_EC or _TO_EC
  uint32_t reserved;    // 0
  int16_t len;          // number of bytes at data; below 1 is refused
  const uint8_t* data;  // the frame; copied during the call
} logging_app_data;

// The logging configuration, NV item 160 (752 bytes, no version). Texts are
// zero-terminated within their width, the bytes after the terminator zero.
#define LOGGING_URL_SIZE 257
#define LOGGING_COMPANY_CODE_SIZE 31
#define LOGGING_TOKEN_SIZE 137
typedef struct {
  uint32_t logging_func_switch;  // 0: uploads off
  uint32_t update_log_timer;     // upload period, minutes (0 to 71582; 0: no timer)
  uint32_t save_log_timer;       // save period, minutes (0 to 71582; 0: no timer)
  uint32_t log_num_max;          // lines in the pool and in one upload (1 to 61)
  char LogURL[LOGGING_URL_SIZE];
  char Company_code[LOGGING_COMPANY_CODE_SIZE];
  char token[LOGGING_TOKEN_SIZE];  // the whole authorization header value
  uint8_t reserved[19];
  uint32_t temp_flag;  // 1: the next upload goes to the temporary destination
  char temp_URL[LOGGING_URL_SIZE];
  char temp_Company_code[LOGGING_COMPANY_CODE_SIZE];
} ulvex_logging_config;

// ---- Start-up (the client's start-up, first of its steps) ----

// Logging NV records and configuration, timers, recovery, "logging_queue", the
// line pool and "logging_th". 0 when the thread runs, -1 otherwise.
int32_t xrv_ulvex_diagnostics_manage_init(void);

// ---- Critical-event log ----

// One critical-event line for app_id (a logging_app_id) with the error number and
// a detail number (0 when the reporter has none), built on the caller's thread
// with the module's state. 0 when stored; -1 when not (no pool yet, diagnosis
// mode closed, pool full).
int32_t xrv_uvlex_logging_critical_log_recoder_req(uint32_t app_id, int32_t error_code, uint32_t detail);

// One application-data line (EC frames: app id EC_SRV, hexadecimal bytes).
// 0 when stored; 7 for a null record, null data or len below 1; -1 otherwise.
int32_t xrv_uvlex_logging_app_data_recoder_req(uint32_t app_id, const logging_app_data* data);

// Posts {msg_id, code} to "logging_queue" (for instance LOGGING_MSG_DISABLE_UPLOAD
// with code 0 after xrv_ulvex_logging_set_temp_URL_cpycode). 0, or -1 when the
// post failed.
int32_t xrv_uvlex_send_req_to_logging(uint32_t msg_id, uint32_t code);

// ---- Configuration setters ----

// The cloud configuration: switch, periods, maximum line count, and the URL,
// company code and token where their texts are not empty; written to NV item
// 160. Every field is applied and stored also while the diagnosis mode keeps
// the timers stopped. 0; 7 for a null cfg; -1 when NV item 160 could not be
// written (the values hold in memory).
int32_t xrv_ulvex_logging_set_upload_cfg(const ulvex_logging_config* cfg);

// The bootstrap result: each non-empty text replaces its field, in memory only.
// A URL longer than its field is refused (the old one stays); a company code is
// cut to 30 characters. Returns 0.
int32_t xrv_ulvex_logging_URL_cpycode_token_init(const char* url, const char* company_code, const char* token);

// The temporary destination of the next on-demand upload (an empty or null text
// takes the built-in default). Returns 0, or -1 when the URL does not fit its
// field (nothing is changed then).
int32_t xrv_ulvex_logging_set_temp_URL_cpycode(const char* url, const char* company_code);

// ---- Recovery ----

// Reports an abnormal event of the error number to the recovery engine. Always
// returns 0; a failed post is logged.
int32_t xrv_uvlex_recovery_abnormal_event_recovery(uint32_t error_id);

// The connection to the platform has succeeded. 0, or -1 when the post failed.
int32_t xrv_ulvex_recovery_dqn_connect_succ_nofity(void);

// What recovery asks of the client (the service core): an operation (1
// reconnect, 2 SIM reset) handed to the client's thread without waiting for room
// in its queue; 0 taken, non-zero refused. The client hands it in before it
// starts logging and recovery; until then every operation is refused.
// Besides, the signal strength (RSSI, dBm) the client read last, for the
// critical-event lines, which never ask the modem themselves: 0 with the value,
// or -1 while the client has read none.
typedef struct diagnostics_core_calls {
  int32_t (*recovery_notify)(uint8_t oper);
  int32_t (*last_rssi)(int32_t* rssi);
} diagnostics_core_calls;
// 0, or -1 (logged, nothing changed) for a record with an empty slot; NULL
// takes the manager's own back. The record is kept by pointer.
int32_t xrv_ulvex_diagnostics_set_core_calls(const diagnostics_core_calls* calls);

// What logging and recovery ask of the managers above them, each table handed
// in by the manager it names when the daemon starts (the client's hand-in, before
// any manager is started): the device manager's working mode and the connection
// manager's state, in their own numbers (the two this manager tests for below;
// each manager checks them against its own when it hands its table in). Until
// then each answers what its manager answers before its own start (0). Setters
// as above.
// The device manager also tells the active SIM slot (0 or 1) and the
// registration state (the platform library's numbers, 0 to 4) it learnt last,
// from its own reads and the modem's indications, for the critical-event lines:
// 0 with the value, or -1 while it has learnt none. Neither asks the modem.
#define DIAG_WORKING_MODE_IOT 1      // the device manager's IoT working mode
#define DIAG_CONNECTION_CONNECTED 3  // the connection manager's state while its call is up
typedef struct diagnostics_devmgr_calls {
  uint32_t (*working_mode)(void);
  int32_t (*last_sim_slot)(uint8_t* slot);
  int32_t (*last_reg_state)(uint32_t* state);
} diagnostics_devmgr_calls;
int32_t xrv_ulvex_diagnostics_set_devmgr_calls(const diagnostics_devmgr_calls* calls);
typedef struct diagnostics_cntmgr_calls {
  int32_t (*connection_status)(void);
} diagnostics_cntmgr_calls;
int32_t xrv_ulvex_diagnostics_set_cntmgr_calls(const diagnostics_cntmgr_calls* calls);

// ---- the host commands ----

// An operation of the host's AT+QXRVLLOG (head id 7) or AT+QXRVLRECO (head id
// 8), as the host-request dispatch calls it on the IPC thread: request is the
// request being answered, copy the copy its parameters are read from. Each
// operation answers the host exactly once (success, with or without a text, or
// ERROR) and returns 0 after a success answer, non-zero after ERROR.
typedef int32_t (*diagnostics_at_operation)(const at_req_cmd* request, const at_req_cmd* copy);
// The AT+QXRVLLOG operation of an oper (0 to 3), or NULL for any other.
diagnostics_at_operation xrv_ulvex_logging_at_operation(uint32_t oper);
// The AT+QXRVLRECO operation of an oper (0, 1 and 255), or NULL for any other.
diagnostics_at_operation xrv_ulvex_recovery_at_operation(uint32_t oper);

#ifdef __cplusplus
}

static_assert(sizeof(ulvex_logging_config) == 752, "NV item 160 is 752 bytes");
static_assert(offsetof(ulvex_logging_config, LogURL) == 16, "LogURL offset");
static_assert(offsetof(ulvex_logging_config, Company_code) == 273, "Company_code offset");
static_assert(offsetof(ulvex_logging_config, token) == 304, "token offset");
static_assert(offsetof(ulvex_logging_config, reserved) == 441, "reserved offset");
static_assert(offsetof(ulvex_logging_config, temp_flag) == 460, "temp_flag offset");
static_assert(offsetof(ulvex_logging_config, temp_URL) == 464, "temp_URL offset");
static_assert(offsetof(ulvex_logging_config, temp_Company_code) == 721, "temp_Company_code offset");

#include "xrv_ulvex_field_rule.h"

// The logging configuration's fields a door writes, each with its rule: the
// platform's one-off upload destination (action 18: a URL the upload reaches,
// with or without its https scheme, and the company code the upload names) and
// the host's line maximum (AT+QXRVLLOG=3, 1 to 60, in memory only).
namespace logging_fields {
inline constexpr xrv_field::Field kTempUrl = {xrv_field::url("logging_url", LOGGING_URL_SIZE - 1, 0, false),
                                              XRV_FIELD_AT(ulvex_logging_config, temp_URL)};
inline constexpr xrv_field::Field kTempCompany = {
    xrv_field::text("logging_company_code", LOGGING_COMPANY_CODE_SIZE - 1),
    XRV_FIELD_AT(ulvex_logging_config, temp_Company_code)};
inline constexpr xrv_field::Field kHostLineMax = {xrv_field::number("log_num_max", 1, 60),
                                                  XRV_FIELD_AT(ulvex_logging_config, log_num_max)};
static_assert(xrv_field::fits(kTempUrl) && xrv_field::fits(kTempCompany) && xrv_field::fits(kHostLineMax),
              "the rules fit their fields");
}  // namespace logging_fields
#endif

#endif
