// Inside the MBIM filter link: the line's form, the waits, the start-up's
// pieces, the ready states and busy flag as read back, the parser and the
// replies of each operation. The link's own file, its tests, benchmarks and fuzz
// targets include it.
#ifndef MBIM_FILTER_DEVMGR_INTERNAL_H
#define MBIM_FILTER_DEVMGR_INTERNAL_H

#include <stdint.h>

#include "mbim_filter_devmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// The link's lines are the device manager's, under its tag.
#define MBIM_FILTER_TAG "DEVMGR"

#define MBIM_FILTER_LINE_PREFIX "AT+QXRVLA2D="
#define MBIM_FILTER_SEM_NAME "ulvex_filter_sem"
#define MBIM_FILTER_AT_REPLY_SIZE 128u

// The readiness checks of the driver at start-up and the waits around them.
#define MBIM_FILTER_READY_STEP_MS_DEFAULT 1000u
#define MBIM_FILTER_READY_CHECKS 6u
#define MBIM_FILTER_CONFIRM_MS_DEFAULT 6000u

// The ready states and the busy flag as they stand.
int32_t xrv_ulvex_mbim_filter_get_devmgr_ready_state(void);
int32_t xrv_ulvex_mbim_filter_get_filter_ready_state(void);
int32_t xrv_ulvex_mbim_filter_get_busy_flag(void);

// The start-up's steps: the confirmation semaphore, then the ready-state exchange.
int32_t xrv_ulvex_mbim_filter_create_sem(void);
// Sends the device manager's ready state ("AT+QXRVLA2D=4,<state>") and reads the
// driver's: 0 not ready, 1 ready, 255 no handshake yet. 0 or -1.
int32_t xrv_ulvex_mbim_filter_ready_state_sync(int32_t* filter_state);

// The parser: 0 with the operation and value, -1 when the line holds no
// "AT+QXRVLA2D=" or no comma after it within length.
int32_t xrv_ulvex_mbim_filter_parse_params(const char* line, uint32_t length, uint32_t* operation, uint32_t* value);
// A decimal number over at most n characters: spaces skipped, the first other
// character ends it; n = 0 gives 0.
uint32_t xrv_ulvex_mbim_filter_str_to_uint(const char* text, uint32_t n);

// The per-operation handlers; each writes its reply into reply (capacity bytes).
void xrv_ulvex_mbim_filter_handshake_response(char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_switch_confirm_response(uint32_t value, char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_working_mode_response(char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_event_id_response(uint32_t value, char* reply, uint32_t capacity);
void xrv_ulvex_mbim_filter_error_response(char* reply, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif  // MBIM_FILTER_DEVMGR_INTERNAL_H
