/*
 * Answers a host AT request through one replaceable send function. Success carries result 0,
 * exception and refusal result 1. Each fills a local at_result that hand_on passes on, logging a
 * failed send and returning its code.
 */
#include "xrv_ulvex_at_answer.h"

#include <atomic>
#include <cstring>

#include "xrv_pal_log.h"

// The answers are logged with the host request dispatch, which they end.
#define AT_ANSWER_TAG "TEST_AT"

namespace {

int32_t front_end(const at_req_cmd* request, const at_result* answer) { return xrv_pal_at_resp(request, answer); }

std::atomic<xrv_ulvex_at_answer_send> g_send{front_end};

int32_t hand_on(const at_req_cmd* request, const at_result& answer, const char* func, int line) {
  const int32_t rc = g_send.load(std::memory_order_acquire)(request, &answer);
  if (rc != 0) XRV_LOGE(AT_ANSWER_TAG, "%s %d xrv_pal_at_resp faield", func, line);
  return rc;
}

}  // namespace

extern "C" void xrv_ulvex_at_answer_set_send(xrv_ulvex_at_answer_send send) {
  // Null puts front_end back, so g_send never holds null and hand_on calls it unchecked.
  g_send.store(send ? send : front_end, std::memory_order_release);
}

extern "C" int32_t xrv_ulvex_at_cmd_success_response(const at_req_cmd* request, const char* text) {
  at_result r;
  r.result = 0;
  r.text = text;
  // The length counts the closing NUL: "abc" gives 4, an empty text 1, a null text 0.
  r.len = text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0;
  return hand_on(request, r, __func__, __LINE__);
}

extern "C" int32_t xrv_ulvex_at_cmd_exception_response(const at_req_cmd* request) {
  at_result r;
  r.result = 1;
  r.text = nullptr;
  r.len = 0;
  return hand_on(request, r, __func__, __LINE__);
}

extern "C" int32_t xrv_ulvex_at_cmd_refusal_response(const at_req_cmd* request, const char* why) {
  // An empty reason would otherwise go out as a text of length 1.
  if (!why || !*why) return xrv_ulvex_at_cmd_exception_response(request);
  at_result r;
  r.result = 1;
  r.text = why;
  r.len = static_cast<uint32_t>(std::strlen(why) + 1);
  return hand_on(request, r, __func__, __LINE__);
}
