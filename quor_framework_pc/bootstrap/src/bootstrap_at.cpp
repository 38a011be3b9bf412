// The operations of AT+QXRVLBS. Each runs on the IPC thread, answers its command
// exactly once and, when it changes NV 96 or NV 97, builds the new record from
// what NV holds and puts it in the working copy only once it is stored.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bootstrap.h"
#include "bootstrap_exchange.h"
#include "bootstrap_internal.h"
#include "bootstrap_links.h"
#include "bootstrap_nv_records.h"
#include "bootstrap_task.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_utils.h"
#include "xrv_ulvex_server_info_fields.h"
#include "xrv_ulvex_text.h"

namespace {

const char kMask[] = "****";
const size_t kDumpMax = 7999;        // characters of a whole dump
const size_t kEntryBlockMax = 2047;  // the head block of one country
const size_t kApnLineMax = 470;      // one APN or ICCID line
const size_t kSlotBlockMax = 1600;   // one country in the dump of all
const size_t kUrlLineMax = 149;      // the URL line of the dump of all
const size_t kMccCopySize = 6;       // the MCC text handed to the thread

const xrv_ulvex_at_answers& at() { return bootstrap_links_get()->at; }

// The request's text parameter, NUL-terminated.
std::string value_text(const at_req_cmd* copy) {
  return std::string(copy->bs.value_text, ::strnlen(copy->bs.value_text, sizeof copy->bs.value_text));
}

std::string mcc_text(const at_req_cmd* copy) {
  return std::string(copy->bs.mcc, ::strnlen(copy->bs.mcc, sizeof copy->bs.mcc));
}

template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, ::strnlen(text, N));
}

// A stored secret shows as four asterisks, an empty one as empty text.
template <size_t N>
const char* masked(const char (&secret)[N]) {
  return secret[0] != '\0' ? kMask : "";
}

// The APN text with its fifth comma-separated item (the APN password) masked.
std::string masked_apn_text(const bootstrap_apns_entry& apn) {
  std::string text = field(apn.apn_text);
  size_t start = 0;
  for (int commas = 0; commas < 4; ++commas) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) return text;
    start = comma + 1;
  }
  size_t end = text.find(',', start);
  if (end == std::string::npos) end = text.size();
  if (end > start) text.replace(start, end - start, kMask);
  return text;
}

// A text that grows up to a limit; what does not fit is cut.
class Dump {
 public:
  explicit Dump(size_t limit) : limit_(limit) { text_.reserve(limit); }
  void append(size_t line_max, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    std::string line(line_max + 1, '\0');
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(&line[0], line.size(), format, args);
    va_end(args);
    if (n < 0) return;
    line.resize(std::min(static_cast<size_t>(n), line_max));
    size_t room = limit_ - text_.size();
    text_.append(line, 0, std::min(room, line.size()));
  }
  const std::string& text() const { return text_; }

 private:
  size_t limit_;
  std::string text_;
};

// How the host's operations log a refused value: "[bootstrap]: <field> <why>".
constexpr xrv_field::Voice kVoice = {BOOTSTRAP_TAG, "[bootstrap]: ", xrv_field::Style::kMember};

// Answers a change made through a record's door: OK once stored, else ERROR
// with the NV error where there is one.
int32_t answer_change(const at_req_cmd* request, xrv_record::Outcome outcome) {
  if (xrv_record::stored(outcome)) {
    xrv_ulvex_at_ok(at(), request);
    return 0;
  }
  return xrv_ulvex_at_error(at(), request);
}

// ---- Entry setters, operations 8, 9, 10, 11 and 14 ----

struct EntrySetter {
  uint32_t oper;
  size_t row;  // of the server-info record
  bool error_when_uncached;
  // What the host may set, where it is less than the field takes (the
  // exchange's cache time may be past, the host's is ahead); null: the row's.
  const xrv_field::Rule* host_rule;
};

const EntrySetter kEntrySetters[] = {
    {8, SERVER_INFO_ROW(cache_time), true, &server_info::kHostCacheTime},
    {9, SERVER_INFO_ROW(host), true, nullptr},
    {10, SERVER_INFO_ROW(username), false, nullptr},
    {11, SERVER_INFO_ROW(password), false, nullptr},
    {14, SERVER_INFO_ROW(protocol), false, &server_info::kHostProtocol},
};

const xrv_field::Rule& host_rule(const EntrySetter& s) {
  return s.host_rule ? *s.host_rule : server_info::field(s.row).rule;
}

const EntrySetter* entry_setter(uint32_t oper) {
  for (const EntrySetter& s : kEntrySetters) {
    if (s.oper == oper) return &s;
  }
  return nullptr;
}

int32_t set_entry_field(uint32_t oper, const at_req_cmd* request, const at_req_cmd* copy) {
  const EntrySetter* setter = entry_setter(oper);
  if (!request) return -1;
  if (!copy || !setter) return xrv_ulvex_at_error(at(), request);
  const xrv_field::Field& field = server_info::field(setter->row);
  const xrv_field::Rule& rule = host_rule(*setter);
  const char* what = field.rule.name;
  const bool number = !xrv_field::is_text(field.rule);
  // A value outside its field's rule is refused before anything is read: a
  // text without room for its NUL is never cut, a broker host that cannot be
  // connected to is refused as the service's answer would be.
  std::string text;
  if (number) {
    if (!xrv_field::accept_number(kVoice, rule, copy->bs.value)) return xrv_ulvex_at_error(at(), request);
  } else {
    text = value_text(copy);
    if (!xrv_field::accept_text(kVoice, rule, text.data(), text.size())) {
      return xrv_ulvex_at_error(at(), request);
    }
  }
  std::string mcc = mcc_text(copy);
  bool uncached = false;
  const xrv_record::Outcome o = xrv_record::update(bootstrap_list_door(), "cache change", [&](bootstrap_list_nv& list) {
    int32_t slot = bootstrap_list_find(&list, mcc.c_str());
    if (slot < 0) {
      XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: mcc %s not cached, %s not changed", mcc.c_str(), what);
      uncached = true;
      return false;
    }
    if (number) {
      xrv_field::put_number(&list.info_list[slot].info, field, copy->bs.value);
    } else {
      xrv_field::put_text(&list.info_list[slot].info, field, text.data(), text.size());
    }
    return true;
  });
  if (uncached) {
    if (setter->error_when_uncached) return xrv_ulvex_at_error(at(), request);
    xrv_ulvex_at_ok(at(), request);
    return 0;
  }
  if (xrv_record::stored(o)) XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: %s of mcc %s changed", what, mcc.c_str());
  return answer_change(request, o);
}

// ---- Dumps ----

void dump_entry(Dump& dump, const bootstrap_info_list_entry& e, uint32_t bootstrap_flag) {
  const xrv_in_use_server_info& i = e.info;
  dump.append(kEntryBlockMax,
              "mcc: %s\nbootstrap_flag: %d\nport: %d\ncache_time:%lld\nmodel: %s\ndevice_sn: %s\nprotocal: %s\n"
              "user_name: %s\npass_word: %s\nmqtt_url: %s\nservice_url: %s\nmno_url: %s\nmno_token: %s\nmno_type: %d\n",
              field(e.mcc).c_str(), static_cast<int>(bootstrap_flag), i.port, static_cast<long long>(i.cache_time),
              field(i.model).c_str(), field(i.sn).c_str(), field(i.protocol).c_str(), field(i.username).c_str(),
              masked(i.password), field(i.host).c_str(), field(i.service_url).c_str(), field(i.mno_url).c_str(),
              masked(i.mno_token), i.mno_type);
  for (const bootstrap_apns_entry& apn : i.apns) {
    if (apn.apn_text[0] == '\0') continue;
    dump.append(kApnLineMax, "apn_info: %s\n", masked_apn_text(apn).c_str());
    for (const auto& prefix : apn.iccid) {
      if (prefix[0] == '\0') continue;
      dump.append(kApnLineMax, "iccid_info: %s\n", field(prefix).c_str());
      break;
    }
  }
}

void dump_slot(Dump& dump, const bootstrap_info_list_entry& e) {
  const xrv_in_use_server_info& i = e.info;
  dump.append(kSlotBlockMax,
              "mcc: %s\nport: %d\ncache_time:%lld\nmodel: %s\ndevice_sn: %s\nprotocol: %s\nuser_name: %s\n"
              "pass_word: %s\nmqtt_url: %s\n",
              field(e.mcc).c_str(), i.port, static_cast<long long>(i.cache_time), field(i.model).c_str(),
              field(i.sn).c_str(), field(i.protocol).c_str(), field(i.username).c_str(), masked(i.password),
              field(i.host).c_str());
}

}  // namespace

std::vector<bootstrap_host_field> bootstrap_host_fields() {
  std::vector<bootstrap_host_field> out;
  const xrv_field::Field& retry = bootstrap_fields::kSettings[BOOTSTRAP_SETTINGS_ROW(last_retry_time)];
  out.push_back({5, bootstrap_fields::kHostFlag, false, false});
  out.push_back({6, bootstrap_fields::kServiceUrl, true, false});
  for (const EntrySetter& s : kEntrySetters) {
    const xrv_field::Rule& rule = host_rule(s);
    out.push_back({s.oper, rule, xrv_field::is_text(rule), true});
  }
  out.push_back({13, retry.rule, false, false});
  return out;
}

extern "C" {

int32_t xrv_ulvex_bootstrap_external_forece_bs_for_at(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request) return -1;
  const xrv_field::Field& flag = bootstrap_fields::kSettings[BOOTSTRAP_SETTINGS_ROW(bootstrap_flag)];
  if (!copy || !xrv_field::accept_number(kVoice, bootstrap_fields::kHostFlag, copy->bs.value)) {
    return xrv_ulvex_at_error(at(), request);
  }
  // Counted as the client's forces are, with the store: an exchange begun
  // before it then leaves the flag cleared and the next request goes to the
  // service, not to the cache.
  const xrv_record::Outcome o =
      xrv_record::update(bootstrap_settings_door(), "forced bootstrap", [&](bootstrap_fw_version_nv& s) {
        xrv_field::put_number(&s, flag, copy->bs.value);
        return true;
      });
  if (xrv_record::stored(o)) ++xrv_ulvex_bootstrap_get_ctx()->forces_asked;
  return answer_change(request, o);
}

int32_t xrv_ulvex_bootstrap_external_change_bootstrap_server_url(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request) return -1;
  if (!copy) return xrv_ulvex_at_error(at(), request);
  std::string url = value_text(copy);
  // Checked before anything changes: a refused URL leaves the current one working.
  if (!xrv_field::accept_text(kVoice, bootstrap_fields::kServiceUrl, url.data(), url.size())) {
    return xrv_ulvex_at_error(at(), request);
  }
  const xrv_record::Outcome o =
      xrv_record::update(bootstrap_url_door(), "bootstrap url change", [&](bootstrap_url_nv& r) {
        std::memset(r.url, 0, sizeof r.url);
        std::memcpy(r.url, url.data(), url.size());
        return true;
      });
  if (xrv_record::stored(o)) XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: bootstrap url now %s", url.c_str());
  return answer_change(request, o);
}

int32_t xrv_ulvex_bootstrap_external_add_mcc(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request) return -1;
  if (!copy) return xrv_ulvex_at_error(at(), request);
  std::string text = value_text(copy);
  // The text goes into the request URL and the cache as the MCC, three digits,
  // or clears the cache as 0 ("0" to "000"; an empty text is no 0).
  const bool clears = !text.empty() && text.size() <= 3 && text.find_first_not_of('0') == std::string::npos;
  if (!clears &&
      !xrv_field::accept_text(kVoice, bootstrap_fields::kSlotMcc.rule, text.data(), text.size(), "mcc text")) {
    return xrv_ulvex_at_error(at(), request);
  }
  int32_t number = 0;
  if (xrv_pal_strtoint32(text.c_str(), &number) != 0 || number < 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: mcc text is not a whole non-negative number");
    return xrv_ulvex_at_error(at(), request);
  }
  if (number == 0) {
    const xrv_record::Outcome o = xrv_record::update(bootstrap_list_door(), "cache clear", [](bootstrap_list_nv& l) {
      bootstrap_list_default(&l);
      return true;
    });
    if (xrv_record::stored(o)) XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: cache cleared");
    return answer_change(request, o);
  }
  // Only a running bootstrap can carry the request out.
  if (!xrv_ulvex_bootstrap_get_ctx()->queue) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: bootstrap not started, mcc not requested");
    return xrv_ulvex_at_error(at(), request);
  }
  auto* mcc = static_cast<char*>(xrv_pal_malloc(kMccCopySize));
  if (!mcc) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: no memory for the mcc");
    return xrv_ulvex_at_error(at(), request);
  }
  std::memset(mcc, 0, kMccCopySize);
  std::memcpy(mcc, text.data(), std::min(text.size(), kMccCopySize - 1));
  xrv_ulvex_at_ok(at(), request);
  if (bootstrap_post(BOOTSTRAP_MSG_NEW_MCC, mcc) != 0) {
    xrv_pal_free(mcc);
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_bootstrap_external_change_cache_time(const at_req_cmd* request, const at_req_cmd* copy) {
  return set_entry_field(8, request, copy);
}

int32_t xrv_ulvex_bootstrap_external_change_mqtt_url(const at_req_cmd* request, const at_req_cmd* copy) {
  return set_entry_field(9, request, copy);
}

int32_t xrv_ulvex_bootstrap_external_change_mqtt_username(const at_req_cmd* request, const at_req_cmd* copy) {
  return set_entry_field(10, request, copy);
}

int32_t xrv_ulvex_bootstrap_external_change_mqtt_password(const at_req_cmd* request, const at_req_cmd* copy) {
  return set_entry_field(11, request, copy);
}

int32_t xrv_ulvex_bootstrap_set_mqtt_ssl(const at_req_cmd* request, const at_req_cmd* copy) {
  return set_entry_field(14, request, copy);
}

int32_t xrv_ulvex_bootstrap_external_query_info_by_mcc(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request) return -1;
  if (!copy) return xrv_ulvex_at_error(at(), request);
  std::string mcc = value_text(copy);
  Dump dump(kDumpMax);
  {
    BootstrapCacheGuard lock;
    const bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
    int32_t slot = bootstrap_list_find(&ctx->list, mcc.c_str());
    if (slot >= 0) dump_entry(dump, ctx->list.info_list[slot], ctx->settings.bootstrap_flag);
  }
  xrv_ulvex_at_ok(at(), request, dump.text().c_str());
  return 0;
}

int32_t xrv_ulvex_bootstrap_external_change_retry_last_time(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request) return -1;
  const xrv_field::Field& retry = bootstrap_fields::kSettings[BOOTSTRAP_SETTINGS_ROW(last_retry_time)];
  if (!copy || !xrv_field::accept_number(kVoice, retry.rule, copy->bs.value)) return xrv_ulvex_at_error(at(), request);
  const xrv_record::Outcome o =
      xrv_record::update(bootstrap_settings_door(), "retry interval change", [&](bootstrap_fw_version_nv& s) {
        xrv_field::put_number(&s, retry, copy->bs.value);
        return true;
      });
  return answer_change(request, o);
}

int32_t xrv_ulvex_bootstrap_external_query_mcc(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request) return -1;
  if (!copy) return xrv_ulvex_at_error(at(), request);
  Dump dump(kDumpMax);
  {
    BootstrapCacheGuard lock;
    const bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
    for (const bootstrap_info_list_entry& e : ctx->list.info_list) {
      if (e.mcc[0] != '\0') dump_slot(dump, e);
    }
    dump.append(kUrlLineMax, "\nbootstrap_server_url: %s\n", field(ctx->bootstrap_server_url).c_str());
  }
  xrv_ulvex_at_ok(at(), request, dump.text().c_str());
  return 0;
}

bootstrap_at_operation xrv_ulvex_bootstrap_at_operation(uint32_t oper) {
  struct Row {
    uint32_t oper;
    bootstrap_at_operation operation;
  };
  static const Row kOperations[] = {
      {5, xrv_ulvex_bootstrap_external_forece_bs_for_at},
      {6, xrv_ulvex_bootstrap_external_change_bootstrap_server_url},
      {7, xrv_ulvex_bootstrap_external_add_mcc},
      {8, xrv_ulvex_bootstrap_external_change_cache_time},
      {9, xrv_ulvex_bootstrap_external_change_mqtt_url},
      {10, xrv_ulvex_bootstrap_external_change_mqtt_username},
      {11, xrv_ulvex_bootstrap_external_change_mqtt_password},
      {12, xrv_ulvex_bootstrap_external_query_info_by_mcc},
      {13, xrv_ulvex_bootstrap_external_change_retry_last_time},
      {14, xrv_ulvex_bootstrap_set_mqtt_ssl},
      {255, xrv_ulvex_bootstrap_external_query_mcc},
  };
  for (const Row& r : kOperations) {
    if (r.oper == oper) return r.operation;
  }
  return nullptr;
}

}  // extern "C"
