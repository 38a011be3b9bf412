// The service's spine inside the subsystem: start-up pieces, the thread and its
// dispatch, the posts to the queue, and the status query's parts.
#ifndef ESIMSRV_TASK_H
#define ESIMSRV_TASK_H

#include <stddef.h>
#include <stdint.h>

#include "esimsrv_context.h"

extern "C" {
// Start-up pieces.
int32_t xrv_ulvex_esimsrv_cacert_init(void);
void xrv_ulvex_esimsrv_lpa_Initialize(void);
int32_t xrv_ulvex_esim_lpa_set_deviceinfo(void);
// The thread and one message of it (the wake lock is the caller's).
void xrv_ulvex_esimsrv_thread_callback(void* arg);
void xrv_ulvex_esimsrv_thread_process(esimsrv_msg* message);

// The status query.
int32_t xrv_ulvex_esimsrv_get_query_info(void);
int32_t xrv_ulvex_esimsrv_state_query_process(void);
size_t xrv_ulvex_esimsrv_state_query_resp(char* data, size_t size, size_t count, void* user);
// 1 due; 0 not due, with the milliseconds since the last query in *elapsed_ms.
int32_t xrv_ulvex_esimsrv_check_whether_expire(int64_t* elapsed_ms);
int32_t xrv_ulvex_esimsrv_enable_period_profile_check(void);
int32_t xrv_ulvex_esimsrv_disable_period_profile_check(void);
void xrv_ulvex_esimsrv_timer_callback(void* arg);
}

// The DeviceInfo text of a type allocation code (40 hex digits) into out: 0, or
// -1 for a code that is not 8 digits.
int32_t esimsrv_device_info_text(const char* tac, char* out, size_t out_size);

// Posts a message to the service's queue: blocking from other threads, never
// from the service thread itself (which alone empties the queue). 0 or -1; on
// failure the caller still owns data.
int32_t esimsrv_post(uint32_t msg_id, void* data);

// Brackets the timer callback's work: false when the service is being torn down
// (PC tests), and the callback then does nothing.
bool esimsrv_timer_callback_enter(void);
void esimsrv_timer_callback_leave(void);

// The handlers of messages 0, 1 and 6.
void esimsrv_handle_datacall_up(void);
void esimsrv_handle_query(void);
void esimsrv_handle_profile_check(const uint32_t* status);

// Acts on a whole status answer of status 200: sets the next operation it names
// (with its argument) and, for "apitoken", stores the token. true when an
// operation was set.
bool esimsrv_act_on_answer(const char* body, size_t len);

// The answer of the request in progress, gathered whole by the write callback
// up to limit bytes (a longer one is kept as too long); and acting on it as a
// 200 answer: true when it set an operation. Service thread only.
void esimsrv_answer_begin(size_t limit);
bool esimsrv_answer_act(void);

// The back-off after the n-th consecutive failure: 5^n units in milliseconds,
// saturating.
int64_t esimsrv_backoff_ms(uint32_t n, uint32_t unit_ms);

// query_retry_count, for tests.
uint32_t esimsrv_query_retry_count(void);
void esimsrv_set_query_retry_count(uint32_t n);

#endif  // ESIMSRV_TASK_H
