// Inside the connection manager: its mutex, the request generation, the message
// handlers of the manager thread and the pieces of the traffic statistics that the
// manager's own files share.
#ifndef CNTMGR_INTERNAL_H
#define CNTMGR_INTERNAL_H

#include <mutex>

#include "connection_manage.h"
#include "xrv_pal_log.h"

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
// The data call of generation gen: 0 up, else the data call's result.
int32_t establish(uint32_t gen);
// The retry step for a failed attempt of generation gen (or one that could not run).
void retry_or_give_up(uint32_t gen);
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
