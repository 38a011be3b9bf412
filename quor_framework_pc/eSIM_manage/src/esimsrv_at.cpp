// The host's AT+QXRVLESIM operations 0-9 and the requests other managers post:
// each stores its parameter and queues the work for the service thread; the
// host's answer says only that the request was taken.
#include <cstdio>
#include <cstring>

#include "esimsrv_internal.h"
#include "esimsrv_context.h"
#include "esimsrv_nvram.h"
#include "esimsrv_tables.h"
#include "esimsrv_task.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_time.h"

namespace {

const char kMaskedToken[] = "******";

esimsrv_context* ctx() { return xrv_ulvex_esimsrv_ctx_get(); }

// Sets the next operation and its ICCID or code together, then posts message
// 2. A command whose message cannot be queued leaves no operation behind. An
// ICCID with a character that is no hex digit is refused.
int32_t queue_operation(uint32_t oper, const char* arg) {
  if (!arg) {
    ESIM_LOGE(-1, "param invail!");
    return -1;
  }
  if (oper != ESIMSRV_OPER_DOWNLOAD && !esimsrv_iccid_is_hex(arg)) {
    ESIM_LOGE(-1, "iccid is not hex digits only, refused");
    return -1;
  }
  esimsrv_context* c = ctx();
  {
    EsimLockGuard g(c->oper_lock);
    c->next_oper = oper;
    if (oper == ESIMSRV_OPER_DOWNLOAD) {
      xrv_ulvex_copy_text(c->activation_code, sizeof c->activation_code, arg);
    } else {
      xrv_ulvex_copy_text(c->oper_iccid, sizeof c->oper_iccid, arg);
    }
  }
  if (esimsrv_post(ESIMSRV_MSG_NEXT_OPER, nullptr) != 0) {
    EsimLockGuard g(c->oper_lock);
    if (c->next_oper == oper) c->next_oper = ESIMSRV_OPER_NONE;
    return -1;
  }
  return 0;
}

// Posts message 6 with a heap copy of the status: 0, or -1 (nothing queued).
int32_t post_profile_check(uint32_t status) {
  auto* value = static_cast<uint32_t*>(xrv_pal_malloc(sizeof(uint32_t)));
  if (!value) {
    ESIM_LOGE(-1, "profile check status malloc failed");
    return -1;
  }
  *value = status;
  if (esimsrv_post(ESIMSRV_MSG_PROFILE_CHECK_CTRL, value) != 0) {
    xrv_pal_free(value);
    return -1;
  }
  return 0;
}

// The query record (NV 176) is loaded when the service starts. Before that the
// context holds zeros, and storing it would replace the stored record, tokens
// and period with it: the host's changes of it wait for a started service (the
// host row is live whether or not the service started).
bool query_record_loaded(const char* what) {
  if (ctx()->state.load() != ESIMSRV_STATE_NOT_STARTED) return true;
  ESIM_LOGE(-1, "esim service not started, %s refused", what);
  return false;
}

// A field of the request record as a terminated text of at most max characters.
void field_text(char* out, size_t out_size, const char* field, size_t field_size) {
  const size_t n = esimsrv_text_len(field, field_size < out_size - 1 ? field_size : out_size - 1);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

void xrv_ulvex_esimsrv_external_datacall_success_notify(void) {
  // The bootstrap's settings for this data call are still to come.
  xrv_ulvex_esimsrv_ctx_get()->bs_settings_seen.store(false);
  esimsrv_post(ESIMSRV_MSG_DATACALL_UP, nullptr);
}

// Also where the next call is not told (it came up while the client's platform
// reconnect was pending): its query must not go with the ended call's settings.
void xrv_ulvex_esimsrv_external_datacall_end_notify(void) {
  xrv_ulvex_esimsrv_ctx_get()->bs_settings_seen.store(false);
}

void xrv_ulvex_esimsrv_external_profile_check_ctl_status(uint32_t status) { post_profile_check(status); }

int32_t xrv_ulvex_esimsrv_external_get_last_query_msg_at(char* answer) {
  if (!answer) {
    ESIM_LOGE(-1, "param invail!");
    return -1;
  }
  char text[ESIMSRV_AT_ANSWER_SIZE] = {};
  char when[XRV_PAL_TIME_STR_SIZE] = {};
  int64_t last;
  char iccid[ESIMSRV_ICCID_SIZE], eid[ESIMSRV_EID_SIZE], mcc[ESIMSRV_MCC_SIZE];
  {
    EsimLockGuard g(ctx()->values_lock);
    const auto& q = ctx()->last_query;
    std::memcpy(&last,
                reinterpret_cast<const char*>(&q) + offsetof(ulvex_esimsrv_last_query_msg_nvram, last_query_time),
                sizeof last);
    field_text(iccid, sizeof iccid, q.iccid, sizeof q.iccid);
    field_text(eid, sizeof eid, q.eid, sizeof q.eid);
    field_text(mcc, sizeof mcc, q.mcc, sizeof q.mcc);
  }
  xrv_pal_TimeStamp2TimeStr(static_cast<uint32_t>(last), when, sizeof when);
  // The dynamic token is shown masked: none of its characters reach the host.
  // The host's answer holds 160 bytes: a longer text is cut there.
  const int n = std::snprintf(text, sizeof text, "last query time:%s\niccid:%s\neid:%s\nmcc:%s\ndyn_token:%s", when,
                              iccid, eid, mcc, kMaskedToken);
  if (n >= static_cast<int>(sizeof text)) ESIM_LOGD("last query answer cut to %zu bytes", sizeof text - 1);
  std::memcpy(answer, text, sizeof text);
  return 0;
}

int32_t xrv_ulvex_esimsrv_external_query_status_at(const char* iccid, const char* eid, const char* mcc) {
  if (!iccid || !eid || !mcc) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return -1;
  }
  {
    EsimLockGuard g(ctx()->values_lock);
    auto& q = ctx()->last_query;
    xrv_ulvex_copy_text(q.iccid, sizeof q.iccid, iccid);
    xrv_ulvex_copy_text(q.eid, sizeof q.eid, eid);
    xrv_ulvex_copy_text(q.mcc, sizeof q.mcc, mcc);
  }
  XRV_LOGD(ESIMSRV_TAG, "[esimsrv]: esimsrv query req start");
  return esimsrv_post(ESIMSRV_MSG_QUERY_STATUS, nullptr);
}

int32_t xrv_ulvex_esimsrv_external_download_profile_at(const char* activation_code) {
  return queue_operation(ESIMSRV_OPER_DOWNLOAD, activation_code);
}

int32_t xrv_ulvex_esimsrv_external_switch_profile_at(const char* iccid) {
  return queue_operation(ESIMSRV_OPER_SWITCH, iccid);
}

int32_t xrv_ulvex_esimsrv_external_disable_profile_at(const char* iccid) {
  return queue_operation(ESIMSRV_OPER_DISABLE, iccid);
}

int32_t xrv_ulvex_esimsrv_external_delete_profile_at(const char* iccid) {
  return queue_operation(ESIMSRV_OPER_DELETE, iccid);
}

int32_t xrv_ulvex_esimsrv_external_refresh_token_at(const char* token) {
  if (!token) {
    ESIM_LOGE(-1, "param invail!");
    return -1;
  }
  if (!query_record_loaded("token change")) return -1;
  esimsrv_context* c = ctx();
  EsimLockGuard g(c->settings_lock);
  xrv_ulvex_copy_text(c->query.dynamic_token, sizeof c->query.dynamic_token, token);
  return xrv_ulvex_esimsrv_nvram_write(&c->query, ESIMSRV_NV_QUERY) == 0 ? 0 : -1;
}

int32_t xrv_ulvex_esimsrv_external_modify_timeout_at(uint64_t period_ms) {
  // A period of 0 arms no timer: the periodic status query would stop for good.
  // The timer takes 32 bits.
  if (period_ms == 0 || period_ms > UINT32_MAX) {
    ESIM_LOGE(-1, "query period %llu refused: out of range (1 to %u ms)", static_cast<unsigned long long>(period_ms),
              static_cast<unsigned>(UINT32_MAX));
    return -1;
  }
  if (!query_record_loaded("query period change")) return -1;
  esimsrv_context* c = ctx();
  EsimLockGuard g(c->settings_lock);
  const int64_t period = static_cast<int64_t>(period_ms);
  std::memcpy(reinterpret_cast<char*>(&c->query) + offsetof(ulvex_esimsrv_query_nvram, timeout), &period,
              sizeof period);
  return xrv_ulvex_esimsrv_nvram_write(&c->query, ESIMSRV_NV_QUERY) == 0 ? 0 : -1;
}

int32_t xrv_ulvex_esimsrv_external_ctrl_period_profile_check_status_at(char* answer, uint32_t size, uint32_t status) {
  if (!answer) {
    ESIM_LOGE(-1, "param invail!");
    return -1;
  }
  if (status == 2) {
    uint32_t now;
    {
      EsimLockGuard g(ctx()->settings_lock);
      std::memcpy(&now,
                  reinterpret_cast<const char*>(&ctx()->check) + offsetof(ulvex_esimsrv_profile_check_ctrl_nv, status),
                  sizeof now);
    }
    std::snprintf(answer, size, "+PROFILE_CHECK_STATUS: %s\r\n",
                  now == 1   ? "ENABLE"
                  : now == 0 ? "DISABLE"
                             : "UNKNOWN");
    return 0;
  }
  if (status > 1) {
    ESIM_LOGE(-1, "status is invail!");
    return -1;
  }
  ESIM_LOGD("period profile check set to %u by AT+QXRVLESIM=9", status);
  return post_profile_check(status);
}

int32_t xrv_ulvex_esimsrv_at_operation(const at_req_cmd* request, uint32_t length, char* answer, uint32_t answer_size) {
  if (!request || !answer || answer_size < ESIMSRV_AT_ANSWER_SIZE) return -1;
  std::memset(answer, 0, answer_size);
  if (length < XRV_AT_REQ_SIZE_ESIM) {
    ESIM_LOGE(-1, "msg len invalid");
    return -1;
  }
  const at_req_cmd_esim& r = request->esim;
  char eid[ESIMSRV_EID_SIZE], mcc[ESIMSRV_MCC_SIZE], iccid[ESIMSRV_ICCID_SIZE];
  char code[ESIMSRV_ACTIVATION_CODE_SIZE], token[ESIMSRV_TOKEN_SIZE];
  field_text(eid, sizeof eid, r.eid, sizeof r.eid);
  field_text(mcc, sizeof mcc, r.mcc, sizeof r.mcc);
  field_text(iccid, sizeof iccid, r.value_text, sizeof r.value_text);
  field_text(code, sizeof code, r.value_text, sizeof r.value_text);
  field_text(token, sizeof token, r.value_text, sizeof r.value_text);
  int32_t rc;
  switch (r.head.oper) {
    case 0:
      rc = xrv_ulvex_esimsrv_external_get_last_query_msg_at(answer);
      break;
    case 1:
      rc = xrv_ulvex_esimsrv_external_query_status_at(iccid, eid, mcc);
      break;
    case 2:
      rc = xrv_ulvex_esimsrv_external_download_profile_at(code);
      break;
    case 3:
      rc = xrv_ulvex_esimsrv_external_switch_profile_at(iccid);
      break;
    case 4:
      rc = xrv_ulvex_esimsrv_external_refresh_token_at(token);
      break;
    case 5:
      rc = xrv_ulvex_esimsrv_external_disable_profile_at(iccid);
      break;
    case 6:
      rc = xrv_ulvex_esimsrv_external_delete_profile_at(iccid);
      break;
    case 7:
      rc = xrv_ulvex_esimsrv_external_modify_timeout_at(r.value);
      break;
    case 8:
      rc = xrv_ulvex_esimsrv_external_get_proflie_iccid_at(answer);
      break;
    case 9:
      rc = xrv_ulvex_esimsrv_external_ctrl_period_profile_check_status_at(answer, ESIMSRV_AT_ANSWER_SIZE, r.value);
      break;
    default:
      ESIM_LOGE(-1, "oper code invalid");
      rc = -1;
      break;
  }
  std::memset(token, 0, sizeof token);
  return rc;
}

}  // extern "C"
