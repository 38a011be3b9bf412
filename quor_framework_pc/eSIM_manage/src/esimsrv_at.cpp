// The host's AT+QXRVLESIM operations 0-9 and the requests other managers post:
// each stores its parameter and queues the work for the service thread; the
// host's answer says only that the request was taken.
#include <cstdio>
#include <cstring>
#include <type_traits>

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

// How the host's operations log a refused value: "[esimsrv_log]: <field> <value>
// refused: <why>".
constexpr xrv_field::Voice kVoice = {ESIMSRV_TAG, ESIMSRV_LOG_PREFIX, xrv_field::Style::kSetting};

// Sets the next operation and its ICCID or code together, then posts message
// 2. A command whose message cannot be queued leaves no operation behind. An
// argument its rule refuses (an ICCID that is not one, an activation code with a
// control character or longer than its field) is refused, never cut.
int32_t queue_operation(uint32_t oper, const char* arg) {
  if (!arg) {
    ESIM_LOGE(-1, "param invail!");
    return -1;
  }
  if (!esimsrv_operation_argument_holds(oper, arg, kVoice)) return -1;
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

// One field of the query record (NV 176) through its door: the value checked by
// its rule, then written, stored and taken by the context. The record is loaded
// when the service starts; before that the door refuses (the host row is live
// whether or not the service started).
constexpr esimsrv_query_op kQueryOps[] = {
    {4, ESIMSRV_QUERY_ROW(dynamic_token), "token change"},
    {7, ESIMSRV_QUERY_ROW(timeout), "query period change"},
};

template <class Value>
int32_t change_query(const esimsrv_query_op& op, Value value) {
  const xrv_field::Field& field = esimsrv_fields::kQuery[op.row];
  const char* what = op.what;
  bool accepted;
  if constexpr (std::is_same<Value, const char*>::value) {
    accepted = xrv_field::accept_text(kVoice, field.rule, value, std::strlen(value));
  } else {
    accepted = xrv_field::accept_number(kVoice, field.rule, value);
  }
  if (!accepted) return -1;
  const xrv_record::Outcome o = xrv_record::update(esimsrv_query_door(), what, [&](ulvex_esimsrv_query_nvram& q) {
    if constexpr (std::is_same<Value, const char*>::value) {
      xrv_field::put_text(&q, field, value, std::strlen(value));
    } else {
      xrv_field::put_number(&q, field, value);
    }
    return true;
  });
  return xrv_record::stored(o) ? 0 : -1;
}

// A field of the request record as a terminated text of at most max characters.
void field_text(char* out, size_t out_size, const char* field, size_t field_size) {
  const size_t n = esimsrv_text_len(field, field_size < out_size - 1 ? field_size : out_size - 1);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

}  // namespace

const esimsrv_query_op* esimsrv_query_ops(size_t* count) {
  *count = sizeof kQueryOps / sizeof kQueryOps[0];
  return kQueryOps;
}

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
  // The identity of the next query, each held to its field of NV 177.
  using esimsrv_fields::kLastQuery;
  const xrv_field::Field& f_iccid = kLastQuery[ESIMSRV_LAST_QUERY_ROW(iccid)];
  const xrv_field::Field& f_eid = kLastQuery[ESIMSRV_LAST_QUERY_ROW(eid)];
  const xrv_field::Field& f_mcc = kLastQuery[ESIMSRV_LAST_QUERY_ROW(mcc)];
  if (!xrv_field::accept_text(kVoice, f_iccid.rule, iccid) || !xrv_field::accept_text(kVoice, f_eid.rule, eid) ||
      !xrv_field::accept_text(kVoice, f_mcc.rule, mcc)) {
    return -1;
  }
  {
    EsimLockGuard g(ctx()->values_lock);
    auto& q = ctx()->last_query;
    xrv_field::put_text(&q, f_iccid, iccid, std::strlen(iccid));
    xrv_field::put_text(&q, f_eid, eid, std::strlen(eid));
    xrv_field::put_text(&q, f_mcc, mcc, std::strlen(mcc));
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
  return change_query(kQueryOps[0], token);
}

int32_t xrv_ulvex_esimsrv_external_modify_timeout_at(uint64_t period_ms) {
  // The period arms the status query over the cellular link: below a minute it
  // would run up the metered traffic, 0 would arm no timer at all; the timer
  // takes 32 bits.
  const int64_t period = period_ms > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(period_ms);
  return change_query(kQueryOps[1], period);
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
  if (!xrv_field::check_number(esimsrv_fields::kCheck.rule, status).holds()) {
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
  // The values are taken whole from the request: their rules see them as the
  // host sent them, never cut.
  char eid[sizeof r.eid + 1], mcc[sizeof r.mcc + 1], value[sizeof r.value_text + 1];
  field_text(eid, sizeof eid, r.eid, sizeof r.eid);
  field_text(mcc, sizeof mcc, r.mcc, sizeof r.mcc);
  field_text(value, sizeof value, r.value_text, sizeof r.value_text);
  int32_t rc;
  switch (r.head.oper) {
    case 0:
      rc = xrv_ulvex_esimsrv_external_get_last_query_msg_at(answer);
      break;
    case 1:
      rc = xrv_ulvex_esimsrv_external_query_status_at(value, eid, mcc);
      break;
    case 2:
      rc = xrv_ulvex_esimsrv_external_download_profile_at(value);
      break;
    case 3:
      rc = xrv_ulvex_esimsrv_external_switch_profile_at(value);
      break;
    case 4:
      rc = xrv_ulvex_esimsrv_external_refresh_token_at(value);
      break;
    case 5:
      rc = xrv_ulvex_esimsrv_external_disable_profile_at(value);
      break;
    case 6:
      rc = xrv_ulvex_esimsrv_external_delete_profile_at(value);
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
  explicit_bzero(value, sizeof value);  // a token
  return rc;
}

}  // extern "C"
