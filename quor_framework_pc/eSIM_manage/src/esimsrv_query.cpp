// The profile status query: when it is due, the HTTPS exchange with the status
// service, what its answer makes the service do, the back-off, the timer, and
// the period check.
#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "esimsrv_internal.h"
#include "esimsrv_links.h"
#include "esimsrv_nvram.h"
#include "esimsrv_tables.h"
#include "esimsrv_task.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_pdp_utils.h"
#include "xrv_pal_sim.h"
#include "xrv_ulvex_https.h"
#include "xrv_ulvex_text.h"

namespace {

// Exponent of the next back-off; touched only on the service thread (and by
// tests between runs). 1 at start.
std::atomic<uint32_t> g_query_retry_count{1};

constexpr long kMaxRedirects = 10;

struct esimsrv_query_info {
  char mcc[4];
  char mnc[4];
  char iccid[ESIMSRV_ICCID_SIZE];
  char eid[ESIMSRV_EID_SIZE];
};

// The answer, gathered whole and bounded.
struct Answer {
  std::string body;
  size_t limit = 0;
  bool too_long = false;
};

esimsrv_settings current_settings() {
  esimsrv_settings s;
  xrv_ulvex_esimsrv_settings_get(&s);
  return s;
}

esimsrv_context* ctx() { return xrv_ulvex_esimsrv_ctx_get(); }

int64_t period_ms() {
  EsimLockGuard g(ctx()->settings_lock);
  int64_t t;
  std::memcpy(&t, reinterpret_cast<const char*>(&ctx()->query) + offsetof(ulvex_esimsrv_query_nvram, timeout),
              sizeof t);
  return t;
}

uint32_t first_query_flag() {
  EsimLockGuard g(ctx()->settings_lock);
  uint32_t f;
  std::memcpy(&f,
              reinterpret_cast<const char*>(&ctx()->query) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag),
              sizeof f);
  return f;
}

void set_first_query_flag(uint32_t f) {
  std::memcpy(reinterpret_cast<char*>(&ctx()->query) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag), &f,
              sizeof f);
}

uint32_t check_status() {
  EsimLockGuard g(ctx()->settings_lock);
  uint32_t s;
  std::memcpy(&s, reinterpret_cast<const char*>(&ctx()->check) + offsetof(ulvex_esimsrv_profile_check_ctrl_nv, status),
              sizeof s);
  return s;
}

// Writes NV 180 with the period-check status and, once it is stored, takes it:
// 0, or -1 (the status in use stays as it was).
int32_t store_check_status(uint32_t status) {
  EsimLockGuard g(ctx()->settings_lock);
  ulvex_esimsrv_profile_check_ctrl_nv next = ctx()->check;
  std::memcpy(reinterpret_cast<char*>(&next) + offsetof(ulvex_esimsrv_profile_check_ctrl_nv, status), &status,
              sizeof status);
  if (xrv_ulvex_esimsrv_nvram_write(&next, ESIMSRV_NV_CHECK) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_NV, "write nvram fail!");
    return -1;
  }
  ctx()->check = next;
  return 0;
}

void arm_timer(uint32_t ms) { xrv_pal_timer_start(ctx()->timer, ms, 0); }

void reset_next_oper() {
  EsimLockGuard g(ctx()->oper_lock);
  ctx()->next_oper = ESIMSRV_OPER_NONE;
}

// What the request sends, copied under the settings lock.
struct RequestSettings {
  char url[ESIMSRV_URL_SIZE];
  uint32_t oem_type;
  bool dynamic;
  char token[ESIMSRV_TOKEN_SIZE];
  int64_t period;
};

RequestSettings request_settings() {
  RequestSettings r;
  EsimLockGuard g(ctx()->settings_lock);
  std::memcpy(r.url, ctx()->url.query_url, sizeof r.url);
  r.url[sizeof r.url - 1] = '\0';
  std::memcpy(&r.oem_type, reinterpret_cast<const char*>(&ctx()->url) + offsetof(NVM_esimsrv_url, oem_type),
              sizeof r.oem_type);
  r.dynamic = first_query_flag() == 1;
  std::memcpy(r.token, r.dynamic ? ctx()->query.dynamic_token : ctx()->query.static_token, sizeof r.token);
  r.token[sizeof r.token - 1] = '\0';
  r.period = period_ms();
  return r;
}

// Gathers the answer. The exchange hands on no more than the bound; a piece
// that would pass it anyway is refused (which ends the transfer) and marks the
// answer too long, so that what was gathered is never acted on.
size_t gather(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  size_t n = 0;
  if (__builtin_mul_overflow(size, count, &n)) return 0;
  if (!a || n == 0) return n;
  if (a->too_long || a->body.size() + n > a->limit) {
    a->too_long = true;
    return 0;
  }
  a->body.append(data, n);
  return n;
}

// The request body: the three values of the last-query record.
std::string request_body() {
  std::unique_ptr<cJSON, void (*)(cJSON*)> o(cJSON_CreateObject(), cJSON_Delete);
  {
    EsimLockGuard g(ctx()->values_lock);
    const auto& q = ctx()->last_query;
    cJSON_AddStringToObject(o.get(), "eid", std::string(q.eid, esimsrv_text_len(q.eid, sizeof q.eid)).c_str());
    cJSON_AddStringToObject(o.get(), "iccid", std::string(q.iccid, esimsrv_text_len(q.iccid, sizeof q.iccid)).c_str());
    cJSON_AddStringToObject(o.get(), "mcc", std::string(q.mcc, esimsrv_text_len(q.mcc, sizeof q.mcc)).c_str());
  }
  std::unique_ptr<char, void (*)(void*)> text(cJSON_Print(o.get()), cJSON_free);
  return text ? std::string(text.get()) : std::string();
}

int32_t write_last_query() {
  EsimLockGuard g(ctx()->values_lock);
  return xrv_ulvex_esimsrv_nvram_write(&ctx()->last_query, ESIMSRV_NV_LAST_QUERY);
}

Answer g_last_answer;  // the answer of the request in progress (service thread only)

// One item of the answer as text, when it is one.
const char* text_item(const cJSON* doc, const char* name) {
  const cJSON* i = cJSON_GetObjectItemCaseSensitive(doc, name);
  return cJSON_IsString(i) && i->valuestring ? i->valuestring : nullptr;
}

// How the answer's refused arguments are logged: "[esimsrv_log]: answer's
// <field> <why>" (never the value: it is the service's text).
constexpr xrv_field::Voice kAnswerVoice = {ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "answer's ", xrv_field::Style::kMember};

// Whether the answer's argument of an operation may be taken: a missing
// argument, or one its rule refuses (an ICCID that is not one, a code or a
// token longer than its field or with a control character), is not: it is never
// cut to fit.
bool argument_taken(uint32_t oper, const char* arg) {
  if (!arg) {
    ESIM_LOGE(ESIMSRV_ERR_QUERY, "answer lacks the operation's argument, nothing to do");
    return false;
  }
  if (!esimsrv_operation_argument_holds(oper, arg, kAnswerVoice)) {
    ESIM_LOGE(ESIMSRV_ERR_QUERY, "answer's operation refused, nothing to do");
    return false;
  }
  return true;
}

// Sets the next operation with its argument, when it is taken.
bool set_operation(uint32_t oper, const char* arg) {
  if (!argument_taken(oper, arg)) return false;
  esimsrv_context* c = ctx();
  EsimLockGuard g(c->oper_lock);
  c->next_oper = oper;
  switch (oper) {
    case ESIMSRV_OPER_DOWNLOAD:
      xrv_ulvex_copy_text(c->activation_code, sizeof c->activation_code, arg);
      break;
    case ESIMSRV_OPER_TOKEN_REFRESH:
      xrv_ulvex_copy_text(c->pending_token, sizeof c->pending_token, arg);
      break;
    default:
      xrv_ulvex_copy_text(c->oper_iccid, sizeof c->oper_iccid, arg);
      break;
  }
  return true;
}

}  // namespace

void esimsrv_answer_begin(size_t limit) {
  g_last_answer.body.clear();
  g_last_answer.body.shrink_to_fit();
  g_last_answer.limit = limit;
  g_last_answer.too_long = false;
}

bool esimsrv_answer_act(void) {
  if (g_last_answer.too_long) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "answer longer than %zu bytes, not used", g_last_answer.limit);
    return false;
  }
  return esimsrv_act_on_answer(g_last_answer.body.data(), g_last_answer.body.size());
}

uint32_t esimsrv_query_retry_count(void) { return g_query_retry_count.load(); }
void esimsrv_set_query_retry_count(uint32_t n) { g_query_retry_count.store(n); }

int64_t esimsrv_backoff_ms(uint32_t n, uint32_t unit_ms) {
  int64_t d = unit_ms;
  for (uint32_t i = 0; i < n; ++i) {
    if (d > INT64_MAX / 5) return INT64_MAX;
    d *= 5;
  }
  return d;
}

bool esimsrv_act_on_answer(const char* body, size_t len) {
  // cJSON ends a text at its NUL: "tok\u0000..." would be taken as "tok", and
  // an ICCID as the digits before it. Such an answer is refused whole.
  if (xrv_ulvex_json_holds_nul(body, body ? len : 0)) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "answer refused: a text holds a NUL character");
    return false;
  }
  std::unique_ptr<cJSON, void (*)(cJSON*)> doc(cJSON_ParseWithLength(body, len), cJSON_Delete);
  if (!doc) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid param!");
    return false;
  }
  const char* op = text_item(doc.get(), "operation");
  if (!op) {
    ESIM_LOGE(ESIMSRV_ERR_QUERY, "fatal error, CJSON ITEM is NULL!");
    return false;
  }
  ESIM_LOGD("operation is %s", XrvLogText<32>(op).c_str());
  if (std::strcmp(op, "switch") == 0) {
    const char* iccid = text_item(doc.get(), "iccid");
    if (!set_operation(ESIMSRV_OPER_SWITCH, iccid)) return false;
    ESIM_LOGD("need to switch iccid is %s", iccid);
    esimsrv_context* c = ctx();
    EsimLockGuard g(c->table_lock);
    char key[ESIMSRV_ICCID_SIZE];
    xrv_ulvex_copy_text(key, sizeof key, iccid);
    xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0(key);
    ESIM_LOGD("write eismsrv nvram result:%d", xrv_ulvex_esimsrv_nvram_write(&c->tables, ESIMSRV_NV_TABLES));
    return true;
  }
  if (std::strcmp(op, "delete") == 0) {
    const char* iccid = text_item(doc.get(), "iccid");
    if (!set_operation(ESIMSRV_OPER_DELETE, iccid)) return false;
    ESIM_LOGD("need to delete iccid is %s", iccid);
    return true;
  }
  if (std::strcmp(op, "download") == 0) {
    const char* code = text_item(doc.get(), "activationCode");
    if (code && std::strncmp(code, "LPA:", 4) == 0) code += 4;
    // The code carries the matching id: it is not logged.
    return set_operation(ESIMSRV_OPER_DOWNLOAD, code);
  }
  if (std::strcmp(op, "apitoken") == 0) {
    const char* token = text_item(doc.get(), "token");
    if (!argument_taken(ESIMSRV_OPER_TOKEN_REFRESH, token)) return false;
    // Into NV 176 through its door: the dynamic token and its mode together. A
    // token the device could not store is not used at all: the query goes on
    // with the token it has, and no refresh follows.
    const xrv_field::Field& field = esimsrv_fields::kQuery[ESIMSRV_QUERY_ROW(dynamic_token)];
    const xrv_record::Outcome o =
        xrv_record::update(esimsrv_query_door(), "token from the status service", [&](ulvex_esimsrv_query_nvram& q) {
          xrv_field::put_text(&q, field, token, std::strlen(token));
          const uint32_t dynamic = 1;
          std::memcpy(reinterpret_cast<char*>(&q) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag),
                      &dynamic, sizeof dynamic);
          return true;
        });
    if (!xrv_record::stored(o)) {
      ESIM_LOGE(-1, "write nvram fail! the answer's token is not used");
      return false;
    }
    return set_operation(ESIMSRV_OPER_TOKEN_REFRESH, token);
  }
  ESIM_LOGD("operation not known, nothing to do");
  return false;
}

extern "C" {

int32_t xrv_ulvex_esimsrv_get_query_info(void) {
  esimsrv_query_info info;
  std::memset(&info, 0, sizeof info);
  if (esimsrv_links_get()->working_mode() != 1 || xrv_pal_get_current_sim_slot() != 1) {
    XRV_LOG_CODE(XRV_PAL_LOG_DEBUG, -1, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "get esim query info fail");
    return -1;
  }
  if (xrv_pal_get_eid(info.eid) != 0) {
    ESIM_LOGE(-1, "get eid fail");
    std::memset(info.eid, 0, sizeof info.eid);
  }
  if (xrv_pal_get_iccid(info.iccid) != 0) {
    ESIM_LOGE(-1, "get iccid fail");
    std::memset(info.iccid, 0, sizeof info.iccid);
  }
  if (xrv_pal_get_register_info_str(info.mcc, info.mnc) != 0) {
    ESIM_LOGE(-1, "get mcc fail");
    std::memset(info.mcc, 0, sizeof info.mcc);
    std::memset(info.mnc, 0, sizeof info.mnc);
  }
  info.eid[sizeof info.eid - 1] = info.iccid[sizeof info.iccid - 1] = '\0';
  info.mcc[sizeof info.mcc - 1] = info.mnc[sizeof info.mnc - 1] = '\0';
  ESIM_LOGD("iccid:%s, eid:%s, mcc:%s, mnc:%s", info.iccid, info.eid, info.mcc, info.mnc);
  EsimLockGuard g(ctx()->values_lock);
  auto& q = ctx()->last_query;
  xrv_ulvex_copy_text(q.eid, sizeof q.eid, info.eid);
  xrv_ulvex_copy_text(q.iccid, sizeof q.iccid, info.iccid);
  xrv_ulvex_copy_text(q.mcc, sizeof q.mcc, info.mcc);
  return 0;
}

int32_t xrv_ulvex_esimsrv_check_whether_expire(int64_t* elapsed_ms) {
  int64_t last;
  {
    EsimLockGuard g(ctx()->values_lock);
    std::memcpy(&last,
                reinterpret_cast<const char*>(&ctx()->last_query) +
                    offsetof(ulvex_esimsrv_last_query_msg_nvram, last_query_time),
                sizeof last);
  }
  // The period as the timer takes it: the low 32 bits, unsigned.
  const uint32_t period = static_cast<uint32_t>(period_ms());
  const int64_t now = esimsrv_links_get()->ntp_seconds();
  ESIM_LOGD("last query:%lld, period:%u, now:%lld", static_cast<long long>(last), period, static_cast<long long>(now));
  const int64_t since = now - last;
  // A last query in the future (the clock set back) is due.
  if (since < 0 || since >= static_cast<int64_t>(period / 1000)) {
    ESIM_LOGD("eSIM service sent request due to time expired.");
    return 1;
  }
  if (elapsed_ms) *elapsed_ms = since * 1000;
  ESIM_LOGD("eSIM service do not need to send request due to time not expire.");
  return 0;
}

size_t xrv_ulvex_esimsrv_state_query_resp(char* data, size_t size, size_t count, void*) {
  const size_t n = gather(data, size, count, &g_last_answer);
  ESIM_LOGD("answer piece of %zu bytes", n);
  return n;
}

int32_t xrv_ulvex_esimsrv_state_query_process(void) {
  int32_t status = 0;
  const RequestSettings r = request_settings();
  const esimsrv_settings s = current_settings();
  ESIM_LOGD("query_url:%s, timeout:%lld", r.url, static_cast<long long>(r.period));
  xrv_ulvex::CurlHandle h;
  if (!h.get()) {
    ESIM_LOGE(ESIMSRV_ERR_HTTP_CLIENT, "curl init fail!");
    esimsrv_links_get()->critical_log(ESIMSRV_APP_ID, ESIMSRV_ERR_HTTP);
    return 0;  // no request was made: a failed query
  }
  const xrv_ulvex::HttpsHeader headers[] = {{"Content-Type", "application/json", true}, {"API-Token", r.token, false}};
  ESIM_LOGD("query uses the %s token", r.dynamic ? "dynamic" : "static");
  const std::string body = request_body();
  ESIM_LOGD("post data: %s", body.c_str());
  if (write_last_query() != 0) ESIM_LOGE(-1, "write nvram fail");
  // The status server's CA file by the OEM type; with none, no server is trusted.
  const char* ca = r.oem_type == 2 ? "/etc/tarvix.cer" : r.oem_type == 1 ? "/etc/dqn.cer" : nullptr;
  if (!ca) ESIM_LOGE(ESIMSRV_ERR_HTTP, "set cert fail");
  xrv_ulvex::HttpsRequest q = xrv_ulvex::https_request(r.url, ca, s.connect_timeout_ms, s.total_timeout_ms);
  q.method = xrv_ulvex::HttpsMethod::post;
  xrv_ulvex::https_headers(&q, headers);
  q.body = body.c_str();
  q.http_1_1 = true;
  // The token never travels in clear, not even after a redirect, and a stalled
  // service does not hold the service thread for ever.
  q.redirects = xrv_ulvex::HttpsRedirects::follow;
  q.max_redirects = kMaxRedirects;
  q.answer_max = s.answer_max_bytes;
  q.sink = xrv_ulvex_esimsrv_state_query_resp;
  esimsrv_answer_begin(s.answer_max_bytes);
  xrv_ulvex::HttpsResult got;
  xrv_ulvex::https_exchange(h.get(), q, &got);
  g_last_answer.too_long = g_last_answer.too_long || got.answer_too_long;
  const int rc = got.code;
  long code = got.status;
  if (got.failed_step) {
    ESIM_LOGE(ESIMSRV_ERR_HTTP, "set %s fail", got.failed_step);
  } else if (rc != CURLE_OK) {
    ESIM_LOGE(ESIMSRV_ERR_HTTP, "perform curl failed, res:%d", rc);
  } else if (!got.status_read) {
    ESIM_LOGE(ESIMSRV_ERR_HTTP, "get response code fail");
    code = 0;
  }
  // A transfer that did not end is a failed query, whatever was answered before.
  status = rc == CURLE_OK ? static_cast<int32_t>(code) : 0;
  ESIM_LOGD("esimSRV send_packet...END...status = %d", status);
  return status;
}

void xrv_ulvex_esimsrv_timer_callback(void*) {
  if (!esimsrv_timer_callback_enter()) return;
  if (xrv_ulvex_esimsrv_get_query_info() != 0) ESIM_LOGE(-1, "get esimsrv query info fail");
  esimsrv_post(ESIMSRV_MSG_QUERY_STATUS, nullptr);
  esimsrv_timer_callback_leave();
}

int32_t xrv_ulvex_esimsrv_enable_period_profile_check(void) {
  // The message is taken after this one, on this thread, and looks at the
  // status as stored: a switch the device could not keep finds it off.
  if (esimsrv_post(ESIMSRV_MSG_DATACALL_UP, nullptr) != 0) return -1;
  return store_check_status(1);
}

int32_t xrv_ulvex_esimsrv_disable_period_profile_check(void) {
  // Stopped only once stored: a switch the device could not keep changes nothing.
  if (store_check_status(0) != 0) return -1;
  esimsrv_context* c = ctx();
  if (xrv_pal_timer_isRunning(c->timer)) {
    ESIM_LOGD("period profile check is disable, will stop period timer");
    xrv_pal_timer_stop(c->timer);
  }
  return 0;
}

}  // extern "C"

void esimsrv_handle_datacall_up(void) {
  if (check_status() == 0) {
    ESIM_LOGD("profile check status is disable, no need to do establish connect query check");
    return;
  }
  int64_t elapsed = 0;
  const int32_t due = xrv_ulvex_esimsrv_check_whether_expire(&elapsed);
  esimsrv_context* c = ctx();
  if (first_query_flag() == 0 || due) {
    // Sent before the bootstrap's settings of this data call, the query would carry
    // the built-in token, be refused, and wait a day: it waits for them, a bounded
    // time. Marked before the look, so that settings coming in between post again.
    c->query_waits_for_bs.store(true);
    if (!c->bs_settings_seen.load()) {
      const uint32_t wait = current_settings().bootstrap_wait_ms;
      ESIM_LOGD("status query waits for the bootstrap's settings, at most %u ms", wait);
      arm_timer(wait);
      return;
    }
    // Settings here: this message queries, unless the setter took the mark and
    // posted the message that will.
    if (!c->query_waits_for_bs.exchange(false)) return;
    if (xrv_ulvex_esimsrv_get_query_info() != 0) ESIM_LOGE(-1, "get esimsrv query info fail");
    esimsrv_post(ESIMSRV_MSG_QUERY_STATUS, nullptr);
    return;
  }
  const uint32_t period = static_cast<uint32_t>(period_ms());
  const uint32_t remaining = period - static_cast<uint32_t>(elapsed);
  if (xrv_pal_timer_isRunning(c->timer)) xrv_pal_timer_stop(c->timer);
  ESIM_LOGD("start timer with remaining time, remaining time:%u", remaining);
  arm_timer(remaining);
}

void esimsrv_handle_query(void) {
  const esimsrv_links* l = esimsrv_links_get();
  if (l->connection_status() != CNTMGR_CONNECTED || l->working_mode() != 1 || xrv_pal_get_current_sim_slot() != 1 ||
      l->poc_usage_type() != 1 || l->device_mode() == 5) {
    ESIM_LOGD("query not made: not connected in IoT mode on the eUICC");
    // The periodic check goes on: a query that finds no call up waits one more
    // period instead of leaving the timer idle until some data call is announced.
    const esimsrv_context* c = ctx();
    if (check_status() != 0 && !xrv_pal_timer_isRunning(c->timer)) {
      const uint32_t period = static_cast<uint32_t>(period_ms());
      ESIM_LOGD("periodic query re-armed for %u ms", period);
      arm_timer(period);
    }
    return;
  }
  ESIM_LOGD("esim start to query");
  if (check_status() == 0) {
    ESIM_LOGD("profile check status is disable, stop to query http api");
    return;
  }
  const int32_t status = xrv_ulvex_esimsrv_state_query_process();
  const int64_t period = period_ms();
  // A query refused before the bootstrap's settings came goes again once they do;
  // any other outcome ends the wait.
  ctx()->query_waits_for_bs.store(status == 401 && !ctx()->bs_settings_seen.load());
  // The answer is acted on once, whole, and only when the service answered.
  const bool post_next = status == 200 && esimsrv_answer_act();
  esimsrv_answer_begin(0);
  uint32_t arm_ms = static_cast<uint32_t>(period);
  switch (status) {
    case 401: {
      EsimLockGuard g(ctx()->settings_lock);
      set_first_query_flag(0);
    }
      // fall through
    case 304:
    case 404:
      reset_next_oper();
      // fall through
    case 200:
      g_query_retry_count = 0;
      ESIM_LOGD("query esim profile status pass");
      break;
    default: {
      reset_next_oper();
      ESIM_LOGE(ESIMSRV_ERR_QUERY, "query esim profile status failed, need to retry");
      const uint32_t n = g_query_retry_count.load();
      const int64_t d = esimsrv_backoff_ms(n, current_settings().backoff_unit_ms);
      ESIM_LOGD("timeout:%lld, esimsrv_nvram.timeout:%lld", static_cast<long long>(d), static_cast<long long>(period));
      if (d <= period) {
        ESIM_LOGD("query retry count:%u, timeout:%lld, global_timeout:%lld", n, static_cast<long long>(d),
                  static_cast<long long>(period));
        g_query_retry_count = n + 1;
        arm_ms = d > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(d);
      } else {
        ESIM_LOGD("use nvram_timeout to start timer");
      }
      break;
    }
  }
  if (l->ntp_sync_flag() == 1) {
    const int64_t now = l->ntp_seconds();
    EsimLockGuard g(ctx()->values_lock);
    std::memcpy(reinterpret_cast<char*>(&ctx()->last_query) +
                    offsetof(ulvex_esimsrv_last_query_msg_nvram, last_query_time),
                &now, sizeof now);
    if (xrv_ulvex_esimsrv_nvram_write(&ctx()->last_query, ESIMSRV_NV_LAST_QUERY) != 0) {
      ESIM_LOGE(ESIMSRV_ERR_NV, "fatal error!, esim srv NVM write failed");
    }
  }
  arm_timer(arm_ms);
  // Posted only when the answer set an operation: nothing earlier is replayed.
  if (post_next) esimsrv_post(ESIMSRV_MSG_NEXT_OPER, nullptr);
}

void esimsrv_handle_profile_check(const uint32_t* status) {
  if (!status) {
    ESIM_LOGE(-1, "profile check ctrl status is null");
    return;
  }
  const uint32_t now = check_status();
  if (*status == now) {
    XRV_LOGI(ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "profile check ctrl status is already %u, return..", now);
    return;
  }
  int32_t rc;
  if (*status == 1) {
    rc = xrv_ulvex_esimsrv_enable_period_profile_check();
  } else if (*status == 0) {
    rc = xrv_ulvex_esimsrv_disable_period_profile_check();
  } else {
    XRV_LOGI(ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "profile check ctrl input status %u invalid, return..", *status);
    return;
  }
  if (rc != 0) ESIM_LOGE(-1, "Failed to set profile check status to %u, cur status is %u", *status, check_status());
}
