// The daemon's answers that end a host command: success with an information
// text (or a plain OK), and ERROR.
//
// Every host request that the platform library's AT front end hands to the
// daemon ends with exactly one of them, given by the manager's AT entry or by
// the dispatch row. They live here, below every manager, so that an AT entry
// answers without reaching into another manager. Any thread.
#ifndef XRV_ULVEX_AT_ANSWER_H
#define XRV_ULVEX_AT_ANSWER_H

#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// Success with text as the information response, or a plain OK for a null text.
// 0 when the answer was handed on, else the hand-over's error (logged).
int32_t xrv_ulvex_at_cmd_success_response(const at_req_cmd* request, const char* text);
// ERROR; the result as above.
int32_t xrv_ulvex_at_cmd_exception_response(const at_req_cmd* request);
// ERROR with why as its explanation, the line the host reads before it (a
// refused value: its field and what is wrong with it); a null or empty why is
// a plain ERROR. The result as above.
int32_t xrv_ulvex_at_cmd_refusal_response(const at_req_cmd* request, const char* why);

// Where the answers are handed: the front end's answer of a forwarded request
// (xrv_pal_at_resp). Tests put a recording double in its place; null puts the
// front end's back.
typedef int32_t (*xrv_ulvex_at_answer_send)(const at_req_cmd* request, const at_result* answer);
void xrv_ulvex_at_answer_set_send(xrv_ulvex_at_answer_send send);

// The two answers as a manager's table of neighbours holds them, so that its
// tests can put recording doubles in their place; the daemon's rows hold the two
// functions above.
typedef struct {
  int32_t (*success)(const at_req_cmd* request, const char* text);
  int32_t (*exception)(const at_req_cmd* request);
} xrv_ulvex_at_answers;

#ifdef __cplusplus
}

// The daemon's pair, for the built-in rows of the managers' tables.
inline constexpr xrv_ulvex_at_answers xrv_ulvex_daemon_at_answers = {xrv_ulvex_at_cmd_success_response,
                                                                     xrv_ulvex_at_cmd_exception_response};

// The two ends of an AT operation through a manager's pair: success (with an
// optional text), 0 when handed on and -1 otherwise; ERROR, then the operation's
// own result.
inline int32_t xrv_ulvex_at_ok(const xrv_ulvex_at_answers& at, const at_req_cmd* request, const char* text = nullptr) {
  return at.success(request, text) == 0 ? 0 : -1;
}
inline int32_t xrv_ulvex_at_error(const xrv_ulvex_at_answers& at, const at_req_cmd* request, int32_t result = -1) {
  at.exception(request);
  return result;
}
#endif

#endif  // XRV_ULVEX_AT_ANSWER_H
