// The host request dispatch: one table of 13 families, one heap copy per request,
// and exactly one answer for every request that reaches the daemon.
#include "test_at_cmd_handle_internal.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bootstrap.h"
#include "connection_manage.h"
#include "device_manage.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "mbim_filter_devmgr.h"
#include "pc_client.h"
#include "xrv_pal_at_mbim_filter.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_at_answer.h"
#include "xrv_ulvex_ecmgr.h"

#define TEST_AT_TAG "TEST_AT"

namespace {

// A request shorter than its family's record is refused with ERROR: every request
// that reaches the daemon gets one answer, or the host's command would wait for
// the AT service's time-out.
bool length_ok(const at_req_cmd* request, uint32_t length, uint32_t family, const char* func, int line) {
  if (length >= xrv_at_req_family_size(family)) return true;
  XRV_LOGE(TEST_AT_TAG, "%s %d msg len invalid", func, line);
  xrv_ulvex_at_cmd_exception_response(request);
  return false;
}

// An operation a family does not have: ERROR (the front end sends none).
int32_t unknown_oper(const at_req_cmd* request, const char* func, int line) {
  XRV_LOGE(TEST_AT_TAG, "%s %d oper code invalid", func, line);
  xrv_ulvex_at_cmd_exception_response(request);
  return -1;
}

}  // namespace

// ---- the families ----

// Exactly one bootstrap operation per oper (5-14, 255); each answers the command.
extern "C" int32_t xrv_ulvex_bootstrap_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                       uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_BS, __func__, __LINE__)) return -1;
  bootstrap_at_operation operation = xrv_ulvex_bootstrap_at_operation(copy->head.oper);
  if (!operation) return unknown_oper(request, __func__, __LINE__);
  return operation(request, copy);
}

extern "C" int32_t xrv_ulvex_connect_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                             uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_CNT, __func__, __LINE__)) return -1;
  return xrv_ulvex_cntmgr_at_handle(request, copy);
}

// AT+QXRVLESIM: any non-zero result of the eSIM service answers ERROR, else its
// text (operations 0, 8 and 9) or OK.
extern "C" int32_t xrv_ulvex_esim_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                          uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_ESIM, __func__, __LINE__)) return -1;
  constexpr uint32_t kAnswerSize = 160;
  // On the heap: "ipc thread" has a small stack.
  auto* text = static_cast<char*>(xrv_pal_malloc(kAnswerSize));
  if (!text) {
    XRV_LOGE(TEST_AT_TAG, "malloc fail");
    xrv_ulvex_at_cmd_exception_response(request);
    return -1;
  }
  std::memset(text, 0, kAnswerSize);
  int32_t rc = xrv_ulvex_esimsrv_at_operation(copy, static_cast<uint32_t>(sizeof(at_req_cmd)), text, kAnswerSize);
  text[kAnswerSize - 1] = '\0';
  if (rc != 0) xrv_ulvex_at_cmd_exception_response(request);
  else xrv_ulvex_at_cmd_success_response(request, text[0] ? text : nullptr);
  xrv_pal_free(text);
  return rc;
}

// No request of this family reaches the daemon; one that did is refused.
extern "C" int32_t xrv_ulvex_test_lct_at_cmd_callback(const at_req_cmd* request, at_req_cmd*, uint32_t, uint32_t) {
  XRV_LOGE(TEST_AT_TAG, "location test requests are not served");
  xrv_ulvex_at_cmd_exception_response(request);
  return -1;
}

// AT+QXRVLDEV: the device manager's entry answers.
extern "C" int32_t xrv_ulvex_device_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                            uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_DEV, __func__, __LINE__)) return -1;
  return xrv_ulvex_devmgr_at_qxrvldev_cb(request, copy);
}

extern "C" int32_t xrv_ulvex_pc_client_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                       uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_SPC, __func__, __LINE__)) return -1;
  return xrv_ulvex_pc_client_at_handle(request, copy);
}

// AT+QXRVLEC: the EC link carries out the operation; its text (empty for the
// settings) is the answer, any failure ERROR.
extern "C" int32_t xrv_ulvex_ec_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                        uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_EC, __func__, __LINE__)) return -1;
  // On the heap: "ipc thread" has a small stack.
  auto* text = static_cast<char*>(xrv_pal_malloc(ECMGR_AT_ANSWER_SIZE));
  if (!text) {
    XRV_LOGE(TEST_AT_TAG, "malloc fail");
    xrv_ulvex_at_cmd_exception_response(request);
    return -1;
  }
  std::memset(text, 0, ECMGR_AT_ANSWER_SIZE);
  int32_t rc = xrv_ulvex_ecmgr_at_request(copy, static_cast<uint32_t>(sizeof(at_req_cmd)), text, ECMGR_AT_ANSWER_SIZE);
  text[ECMGR_AT_ANSWER_SIZE - 1] = '\0';
  if (rc == 0) xrv_ulvex_at_cmd_success_response(request, text);
  else xrv_ulvex_at_cmd_exception_response(request);
  xrv_pal_free(text);
  return rc;
}

// AT+QXRVLLOG: 0 line counts, 1 test lines, 2 export, 3 line maximum; each answers.
extern "C" int32_t xrv_ulvex_logging_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                             uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_LOG, __func__, __LINE__)) return -1;
  diagnostics_at_operation operation = xrv_ulvex_logging_at_operation(copy->head.oper);
  if (!operation) return unknown_oper(request, __func__, __LINE__);
  return operation(request, copy);
}

// AT+QXRVLRECO: 0 an abnormal event, 1 a recovery setting, 255 the settings; each answers.
extern "C" int32_t xrv_ulvex_recovery_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                              uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_RECO, __func__, __LINE__)) return -1;
  diagnostics_at_operation operation = xrv_ulvex_recovery_at_operation(copy->head.oper);
  if (!operation) return unknown_oper(request, __func__, __LINE__);
  return operation(request, copy);
}

// The device manager's POC entry answers; operation 6 then always starts the
// client's POC check flow (message 24), whatever the entry answered.
extern "C" int32_t xrv_ulvex_poc_process_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                         uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_POC, __func__, __LINE__)) return -1;
  int32_t rc = xrv_ulvex_devmgr_at_qxrvlpoc_cb(request, copy);
  if (copy->head.oper == 6 &&
      xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START, nullptr, nullptr, nullptr) != 0) {
    XRV_LOGE(TEST_AT_TAG, "post poc check flow failed");
  }
  return rc;
}

extern "C" int32_t xrv_ulvex_service_mode_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                          uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_SER, __func__, __LINE__)) return -1;
  return xrv_ulvex_pc_client_qxrvlser_handle(request, copy);
}

extern "C" int32_t xrv_ulvex_diagnosis_mode_at_cmd_callback(const at_req_cmd* request, at_req_cmd*, uint32_t length,
                                                            uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_DIAG, __func__, __LINE__)) return -1;
  return xrv_ulvex_pc_client_qxrvldiag_handle(request);
}

// The host's filter driver reaches the filter entry through the front end, which
// calls it directly; a request of this family is served the same way: the text
// after the head is an internal filter line ("AT+QXRVLA2D=<op>,<value>"), handed
// with its length to the entry, whose reply becomes the one answer — its
// information text (or a plain OK) when the reply holds OK, else ERROR.
extern "C" int32_t xrv_ulvex_test_h2m_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy, uint32_t length,
                                                      uint32_t) {
  if (length <= sizeof(at_req_head)) {
    XRV_LOGE(TEST_AT_TAG, "%s %d msg len invalid", __func__, __LINE__);
    xrv_ulvex_at_cmd_exception_response(request);
    return -1;
  }
  // Bounded by the copy: the entry reads no further than the length it is given.
  const char* line = reinterpret_cast<const char*>(copy) + sizeof(at_req_head);
  const uint32_t line_len = static_cast<uint32_t>(std::min<size_t>(length, sizeof(at_req_cmd)) - sizeof(at_req_head));
  char reply[XRV_MBIM_FILTER_REPLY_CAP + 1];
  std::memset(reply, 0, sizeof reply);
  xrv_ulvex_mbim_filter_cmd_msg_callback(line, line_len, reply, XRV_MBIM_FILTER_REPLY_CAP);
  reply[XRV_MBIM_FILTER_REPLY_CAP] = '\0';
  if (!xrv_pal_mbim_filter_reply_ok(reply)) {
    XRV_LOGE(TEST_AT_TAG, "filter entry refused the line");
    xrv_ulvex_at_cmd_exception_response(request);
    return -1;
  }
  // "+QXRVLA2D: n\r\nOK\r\n" answers "+QXRVLA2D: n"; "\r\nOK\r\n" a plain OK.
  const char* text = reply + std::strspn(reply, "\r\n");
  const size_t text_len = std::strcspn(text, "\r\n");
  std::string info(text, text_len);
  if (info == "OK" || info == "ok") info.clear();
  xrv_ulvex_at_cmd_success_response(request, info.empty() ? nullptr : info.c_str());
  return 0;
}

extern "C" const xrv_ulvex_test_at_cmd_row g_ulvex_test_at_cmd_table[XRV_AT_CMD_ID_COUNT] = {
    {"AT+QXRVLBS", 0, xrv_ulvex_bootstrap_at_cmd_callback},
    {"AT+QXRVLCNT", 1, xrv_ulvex_connect_manager_at_cmd_callback},
    {"AT+QXRVLESIM", 2, xrv_ulvex_esim_manager_at_cmd_callback},
    {"AT+QXRVLLCT", 3, xrv_ulvex_test_lct_at_cmd_callback},
    {"AT+QXRVLDEV", 4, xrv_ulvex_device_manager_at_cmd_callback},
    {"AT+QXRVLSPC", 5, xrv_ulvex_pc_client_at_cmd_callback},
    {"AT+QXRVLEC", 6, xrv_ulvex_ec_manager_at_cmd_callback},
    {"AT+QXRVLLOG", 7, xrv_ulvex_logging_manager_at_cmd_callback},
    {"AT+QXRVLRECO", 8, xrv_ulvex_recovery_manager_at_cmd_callback},
    {"AT+QXRVLPOC", 9, xrv_ulvex_poc_process_at_cmd_callback},
    {"AT+QXRVLSER", 10, xrv_ulvex_service_mode_at_cmd_callback},
    {"AT+QXRVLDIAG", 9, xrv_ulvex_diagnosis_mode_at_cmd_callback},
    {"AT+QXRVLH2M", 12, xrv_ulvex_test_h2m_at_cmd_callback},
};

// ---- dispatch ----

extern "C" void xrv_ulvex_test_at_cmd_msg_callback(const at_req_cmd* request, uint32_t length, uint32_t reserved) {
  if (!request || length < sizeof(at_req_head)) {
    XRV_LOGE(TEST_AT_TAG, "at request invalid, length %u", static_cast<unsigned>(length));
    xrv_ulvex_at_cmd_exception_response(request);
    return;
  }
  uint32_t id = request->head.at_cmd_id;
  if (id >= XRV_AT_CMD_ID_COUNT) {
    XRV_LOGE(TEST_AT_TAG, "at_cmd_id(%d) invalid", static_cast<int>(id));
    xrv_ulvex_at_cmd_exception_response(request);
    return;
  }
  // The copy is a whole record: a handler reading its family's fields never reads
  // past what the front end sent (the rest is zero).
  auto* copy = static_cast<at_req_cmd*>(xrv_pal_malloc(sizeof(at_req_cmd)));
  if (!copy) {
    XRV_LOGE(TEST_AT_TAG, "malloc fail");
    xrv_ulvex_at_cmd_exception_response(request);
    return;
  }
  std::memset(copy, 0, sizeof *copy);
  std::memcpy(copy, request, std::min<size_t>(length, sizeof *copy));
  const xrv_ulvex_test_at_cmd_row& row = g_ulvex_test_at_cmd_table[id];
  if (!row.handler) {
    xrv_ulvex_at_cmd_exception_response(request);
  } else {
    int32_t rc = row.handler(request, copy, length, reserved);
    XRV_LOGE(TEST_AT_TAG, "callback(0x%x) res(%d)", static_cast<unsigned>(id), rc);
  }
  // Requests carry passwords and tokens (bootstrap, eSIM, APN records).
  explicit_bzero(copy, sizeof *copy);
  xrv_pal_free(copy);
}

extern "C" int32_t xrv_ulvex_test_at_cmd_msg_register(void) {
  xrv_pal_at_register_param param;
  param.name = XRV_ULVEX_TEST_AT_OWNER_NAME;
  param.id = XRV_ULVEX_TEST_AT_OWNER_ID;
  param.reserved = 0;
  param.cb = xrv_ulvex_test_at_cmd_msg_callback;
  if (xrv_ulvex_pc_client_host_register(&param) != 0) {
    XRV_LOGE(TEST_AT_TAG, "register test at cmd callback function failed");
    return -1;
  }
  return 0;
}
