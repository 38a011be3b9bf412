// The host request dispatch: one table of 13 families, one heap copy per request,
// and exactly one answer for every request that reaches the daemon.
#include "test_at_cmd_handle.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "bootstrap.h"
#include "connection_manage.h"
#include "diagnostics_at.h"
#include "pc_client.h"
#include "pc_client_at.h"
#include "pc_client_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_ecmgr_at.h"

#define TEST_AT_TAG "TEST_AT"

namespace {

int32_t answer(const at_req_cmd* request, const at_result& result, const char* func, int line) {
  const pc_client_links& l = *xrv_ulvex_pc_client_links();
  if (!l.at_resp) {
    XRV_LOGE(TEST_AT_TAG, "xrv_pal_at_resp is not part of this daemon, answer not sent");
    return -1;
  }
  int32_t rc = l.at_resp(request, &result);
  if (rc != 0) XRV_LOGE(TEST_AT_TAG, "%s %d xrv_pal_at_resp faield", func, line);
  return rc;
}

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

// A family whose manager is not part of the daemon: ERROR.
int32_t absent_family(const at_req_cmd* request, const char* manager) {
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, TEST_AT_TAG,
               "%s is not part of this daemon, request answered ERROR", manager);
  xrv_ulvex_at_cmd_exception_response(request);
  return -1;
}

}  // namespace

extern "C" int32_t xrv_ulvex_at_cmd_success_response(const at_req_cmd* request, const char* text) {
  at_result r;
  r.result = 0;
  r.text = text;
  r.len = text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0;
  return answer(request, r, __func__, __LINE__);
}

extern "C" int32_t xrv_ulvex_at_cmd_exception_response(const at_req_cmd* request) {
  at_result r;
  r.result = 1;
  r.text = nullptr;
  r.len = 0;
  return answer(request, r, __func__, __LINE__);
}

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

extern "C" int32_t xrv_ulvex_esim_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd*, uint32_t length,
                                                          uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_ESIM, __func__, __LINE__)) return -1;
  return absent_family(request, "eSIM service");
}

// No request of this family reaches the daemon; one that did is refused.
extern "C" int32_t xrv_ulvex_test_lct_at_cmd_callback(const at_req_cmd* request, at_req_cmd*, uint32_t, uint32_t) {
  XRV_LOGE(TEST_AT_TAG, "location test requests are not served");
  xrv_ulvex_at_cmd_exception_response(request);
  return -1;
}

extern "C" int32_t xrv_ulvex_device_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd*,
                                                            uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_DEV, __func__, __LINE__)) return -1;
  return absent_family(request, "device manager");
}

extern "C" int32_t xrv_ulvex_pc_client_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                       uint32_t length, uint32_t) {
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
  switch (copy->head.oper) {
    case 0: return xrv_ulvex_logging_at_loginfo_read(request);
    case 1: return xrv_ulvex_logging_at_loginfo_set(request, &copy->log);
    case 2: return xrv_ulvex_logging_at_logexport(request);
    case 3: return xrv_ulvex_logging_at_log_count_set(request, &copy->log);
    default: return unknown_oper(request, __func__, __LINE__);
  }
}

// AT+QXRVLRECO: 0 an abnormal event, 1 a recovery setting, 255 the settings; each answers.
extern "C" int32_t xrv_ulvex_recovery_manager_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                              uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_RECO, __func__, __LINE__)) return -1;
  switch (copy->head.oper) {
    case 0: return xrv_ulvex_recovery_at_abnormal(request, &copy->reco);
    case 1: return xrv_ulvex_recovery_at_set_config(request, &copy->reco);
    case 255: return xrv_ulvex_recovery_at_read_config(request);
    default: return unknown_oper(request, __func__, __LINE__);
  }
}

// The device manager's POC entry answers; operation 6 then always starts the
// client's POC check flow (message 24), whatever the entry answered.
extern "C" int32_t xrv_ulvex_poc_process_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                         uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_POC, __func__, __LINE__)) return -1;
  int32_t rc = absent_family(request, "device manager");
  if (copy->head.oper == 6 &&
      xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START, nullptr, nullptr, nullptr) != 0) {
    XRV_LOGE(TEST_AT_TAG, "post poc check flow failed");
  }
  return rc;
}

extern "C" int32_t xrv_ulvex_service_mode_at_cmd_callback(const at_req_cmd* request, at_req_cmd* copy,
                                                          uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_SER, __func__, __LINE__)) return -1;
  return xrv_ulvex_pc_client_qxrvlser_handle(request, copy);
}

extern "C" int32_t xrv_ulvex_diagnosis_mode_at_cmd_callback(const at_req_cmd* request, at_req_cmd*,
                                                            uint32_t length, uint32_t) {
  if (!length_ok(request, length, XRV_AT_CMD_ID_DIAG, __func__, __LINE__)) return -1;
  return xrv_ulvex_pc_client_qxrvldiag_handle(request);
}

// The front end hands filter lines to the filter entry itself; a request of this
// family is refused while the device manager's filter entry is not in the daemon.
extern "C" int32_t xrv_ulvex_test_h2m_at_cmd_callback(const at_req_cmd* request, at_req_cmd*, uint32_t, uint32_t) {
  return absent_family(request, "MBIM filter entry");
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
  const pc_client_links& l = *xrv_ulvex_pc_client_links();
  xrv_pal_at_register_param param;
  param.name = XRV_ULVEX_TEST_AT_OWNER_NAME;
  param.id = XRV_ULVEX_TEST_AT_OWNER_ID;
  param.reserved = 0;
  param.cb = xrv_ulvex_test_at_cmd_msg_callback;
  if (!l.at_register || l.at_register(&param) != 0) {
    XRV_LOGE(TEST_AT_TAG, "register test at cmd callback function failed");
    return -1;
  }
  return 0;
}
