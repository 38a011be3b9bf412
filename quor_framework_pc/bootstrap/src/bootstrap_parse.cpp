// The bootstrap answer: JSON into a server-info record, and the APN texts split
// into their fields. Works on its arguments only (no context, no lock).
#include <cJSON.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootstrap_exchange.h"
#include "bootstrap_links.h"
#include "bootstrap_task.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_server_info_fields.h"
#include "xrv_ulvex_text.h"

static_assert(sizeof(xrv_in_use_server_info::host) == BOOTSTRAP_BROKER_HOST_MAX + 1, "the host field's characters");
static_assert(server_info::kHostMax == BOOTSTRAP_BROKER_HOST_MAX &&
                  server_info::kPortMin == BOOTSTRAP_BROKER_PORT_MIN &&
                  server_info::kPortMax == BOOTSTRAP_BROKER_PORT_MAX,
              "one broker address rule");

namespace {

// Copies a text into its field, NUL-padded, when it fits with its NUL; one that
// does not is cut to the field's size less one. true when it fitted whole.
bool put_text(char* field, size_t size, const char* text, size_t length) {
  std::memset(field, 0, size);
  const bool whole = length <= size - 1;
  if (!whole) length = size - 1;
  std::memcpy(field, text, length);
  return whole;
}

template <size_t N>
bool put_text(char (&field)[N], const char* text, size_t length) {
  return put_text(field, N, text, length);
}

const cJSON* member(const cJSON* object, const char* name) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

// A member of another JSON type than its own counts as absent.
const cJSON* object_member(const cJSON* object, const char* name) {
  const cJSON* item = member(object, name);
  return cJSON_IsObject(item) ? item : nullptr;
}

// The parse of one answer and the first reason it is refused for. A value that
// its field cannot hold whole is a reason, never cut or wrapped to fit: a cut
// host or URL names another server, a cut ICCID prefix matches other SIMs, a
// wrapped port is another port, and the cache would keep any of them for half a
// day. Reasons name the member and its limit, never a value (some are secrets).
class AnswerReader {
 public:
  // A member given: null stands for none.
  static bool present(const cJSON* item) { return item && !cJSON_IsNull(item); }

  void refuse(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!reason_.empty()) return;
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    reason_ = text[0] ? text : "refused";
  }
  bool refused() const { return !reason_.empty(); }
  const char* reason() const { return reason_.c_str(); }

  // A string member into its field of the record at base, held to the field's
  // rule. false when absent; a text its rule refuses is not taken.
  bool text(const cJSON* object, const char* where, const char* name, void* base, const xrv_field::Field& field) {
    const cJSON* item = member(object, name);
    if (!present(item)) return false;
    if (!cJSON_IsString(item) || !item->valuestring) {
      refuse("%s.%s not a text", where, name);
      return false;
    }
    const size_t length = std::strlen(item->valuestring);
    const xrv_field::Verdict v = xrv_field::check_text(field.rule, item->valuestring, length);
    if (!v.holds()) {
      refuse_member(where, name, field.rule, v);
      return false;
    }
    xrv_field::put_text(base, field, item->valuestring, length);
    return true;
  }
  // A string member of the server-info record.
  bool text(const cJSON* object, const char* where, const char* name, xrv_in_use_server_info* info, size_t row) {
    return text(object, where, name, info, server_info::field(row));
  }

  // A number member held to its field's rule as well as to 32 bits.
  bool number(const cJSON* object, const char* where, const char* name, const xrv_field::Rule& rule, int32_t* out) {
    int32_t v = 0;
    if (!number(object, where, name, &v)) return false;
    const xrv_field::Verdict verdict = xrv_field::check_number(rule, v);
    if (!verdict.holds()) {
      refuse_member(where, name, rule, verdict);
      return false;
    }
    *out = v;
    return true;
  }

  void refuse_member(const char* where, const char* name, const xrv_field::Rule& rule, const xrv_field::Verdict& v) {
    char label[48];
    std::snprintf(label, sizeof label, "%s.%s", where, name);
    char reason[160];
    xrv_field::describe(rule, v, xrv_field::Style::kMember, reason, sizeof reason, label);
    refuse("%s", reason);
  }

  // A number member: a whole number within 32 bits. false when absent; any
  // other number is refused, never rounded or held at a limit.
  bool number(const cJSON* object, const char* where, const char* name, int32_t* out) {
    const cJSON* item = member(object, name);
    if (!present(item)) return false;
    if (!cJSON_IsNumber(item)) {
      // "1" for encryptType is no type the device knows: never taken as absent
      // (and so as none).
      refuse("%s.%s not a number", where, name);
      return false;
    }
    const double v = item->valuedouble;
    if (!std::isfinite(v) || v != std::floor(v) || v < INT32_MIN || v > INT32_MAX) {
      refuse("%s.%s not a whole 32-bit number", where, name);
      return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
  }

 private:
  std::string reason_;
};

// The fields of an APN text, in the order of its comma-separated items.
struct ApnField {
  char* text;
  size_t size;
  const char* name;
};

// Splits apn_text into its fields; the name of the first of the five fields that
// could not hold its item whole (and was cut), or nullptr.
const char* split_apn_text(bootstrap_apns_entry& apn) {
  apn.apn_text[sizeof apn.apn_text - 1] = '\0';
  const ApnField fields[] = {
      {apn.apn, sizeof apn.apn, "apn"},
      {apn.ip_type, sizeof apn.ip_type, "ip type"},
      {apn.verification_method, sizeof apn.verification_method, "authentication"},
      {apn.username, sizeof apn.username, "username"},
      {apn.password, sizeof apn.password, "password"},
  };
  for (const ApnField& f : fields) std::memset(f.text, 0, f.size);
  const char* cut = nullptr;
  const char* pos = apn.apn_text;
  for (const ApnField& f : fields) {
    const char* comma = std::strchr(pos, ',');
    if (!comma) break;
    if (!put_text(f.text, f.size, pos, static_cast<size_t>(comma - pos)) && !cut) cut = f.name;
    pos = comma + 1;
  }
  // The type is the first two characters of the rest, as the format has it: a
  // longer rest never reads as one of the types "1", "2" and "3".
  put_text(apn.apn_type, pos, ::strnlen(pos, 2));
  return cut;
}

void take_apns(AnswerReader& reader, const cJSON* apns, bootstrap_info_list_entry* entry) {
  uint32_t i = 0;
  const cJSON* item = nullptr;
  // Room for four entries of five prefixes: what the answer carries beyond is
  // dropped whole (what is kept is never part of an item).
  if (cJSON_GetArraySize(apns) > static_cast<int>(BOOTSTRAP_APN_ENTRY_COUNT)) {
    XRV_LOGW(BOOTSTRAP_TAG, "[bootstrap]: answer carries %d apns, the first %u kept", cJSON_GetArraySize(apns),
             static_cast<unsigned>(BOOTSTRAP_APN_ENTRY_COUNT));
  }
  cJSON_ArrayForEach(item, apns) {
    if (i >= BOOTSTRAP_APN_ENTRY_COUNT) break;
    bootstrap_apns_entry& apn = entry->info.apns[i];
    char where[16];
    std::snprintf(where, sizeof where, "apns[%u]", static_cast<unsigned>(i));
    reader.text(item, where, "apn", &apn, server_info::kApnFields[0]);
    const cJSON* iccids = member(item, "iccid");
    if (cJSON_IsArray(iccids)) {
      if (cJSON_GetArraySize(iccids) > static_cast<int>(BOOTSTRAP_ICCID_PREFIX_COUNT)) {
        XRV_LOGW(BOOTSTRAP_TAG, "[bootstrap]: %s carries %d iccid prefixes, the first %u kept", where,
                 cJSON_GetArraySize(iccids), static_cast<unsigned>(BOOTSTRAP_ICCID_PREFIX_COUNT));
      }
      uint32_t j = 0;
      const cJSON* prefix = nullptr;
      cJSON_ArrayForEach(prefix, iccids) {
        if (j >= BOOTSTRAP_ICCID_PREFIX_COUNT) break;
        if (cJSON_IsString(prefix) && prefix->valuestring) {
          // Prefix j: the entry's prefix field, j places on.
          xrv_field::Field field = server_info::kApnFields[1];
          field.offset += static_cast<uint32_t>(j * field.size);
          const size_t length = std::strlen(prefix->valuestring);
          const xrv_field::Verdict v = xrv_field::check_text(field.rule, prefix->valuestring, length);
          if (v.holds()) {
            xrv_field::put_text(&apn, field, prefix->valuestring, length);
          } else {
            char name[16];
            std::snprintf(name, sizeof name, "iccid[%u]", static_cast<unsigned>(j));
            reader.refuse_member(where, name, field.rule, v);
          }
        }
        ++j;
      }
    }
    const char* cut = split_apn_text(apn);
    if (cut) reader.refuse("%s.apn: its %s item longer than its field", where, cut);
    ++i;
  }
}

struct CjsonTree {
  explicit CjsonTree(const char* text) : root(cJSON_Parse(text)) {}
  ~CjsonTree() { cJSON_Delete(root); }
  CjsonTree(const CjsonTree&) = delete;
  CjsonTree& operator=(const CjsonTree&) = delete;
  cJSON* root;
};

// The members of an answer the server-info record takes, in the order of the
// answer's objects, each with its field.
const bootstrap_answer_member kAnswerMembers[] = {
    {"data", "company", SERVER_INFO_ROW(company)},
    {"data", "model", SERVER_INFO_ROW(model)},
    {"access", "sn", SERVER_INFO_ROW(sn)},
    {"access", "host", SERVER_INFO_ROW(host)},
    {"access", "port", SERVER_INFO_ROW(port)},
    {"access", "protocol", SERVER_INFO_ROW(protocol)},
    {"access", "username", SERVER_INFO_ROW(username)},
    {"access", "password", SERVER_INFO_ROW(password)},
    {"access", "encryptKey", SERVER_INFO_ROW(encryptKey)},
    {"access", "encryptType", SERVER_INFO_ROW(encryptType)},
    {"logger", "url", SERVER_INFO_ROW(logger_url)},
    {"logger", "token", SERVER_INFO_ROW(logger_token)},
    {"locate", "url", SERVER_INFO_ROW(locate_url)},
    {"locate", "token", SERVER_INFO_ROW(locate_token)},
    {"service", "url", SERVER_INFO_ROW(service_url)},
    {"service", "pecUrl", SERVER_INFO_ROW(pecUrl)},
    {"service", "token", SERVER_INFO_ROW(service_token)},
    {"mno", "url", SERVER_INFO_ROW(mno_url)},
    {"mno", "token", SERVER_INFO_ROW(mno_token)},
    {"mno", "type", SERVER_INFO_ROW(mno_type)},
    {"mno", "profileCheck", SERVER_INFO_ROW(profileCheck)},
};

}  // namespace

const bootstrap_answer_member* bootstrap_answer_members(size_t* count) {
  *count = sizeof kAnswerMembers / sizeof kAnswerMembers[0];
  return kAnswerMembers;
}

extern "C" {

int64_t bootstrap_cache_time_midpoint(int64_t now, int32_t cache_time) {
  int64_t span = static_cast<int64_t>(cache_time) - now;
  // Halving taken as the floor, also for a validity that ended before now.
  int64_t half = span >= 0 ? span / 2 : -((-span + 1) / 2);
  int64_t mid = now + half;
  // Stored as 32 bits with the upper half zero; a time before 1970 is no time
  // at all (wrapped, it would read as a date decades ahead).
  if (mid < 0) return 0;
  return static_cast<int64_t>(static_cast<uint32_t>(mid));
}

int32_t xrv_ulvex_bootstrap_prase_apns_info(bootstrap_info_list_entry* entry, uint32_t i) {
  if (!entry || i >= BOOTSTRAP_APN_ENTRY_COUNT) return 0;
  split_apn_text(entry->info.apns[i]);
  return 0;
}

int32_t bootstrap_parse_answer(const char* text, int64_t now, bootstrap_info_list_entry* entry) {
  if (!text || !entry) return -1;
  // cJSON would end a decoded text at its NUL, and whatever follows it in that
  // text would be cut away unseen.
  if (xrv_ulvex_json_holds_nul(text, std::strlen(text))) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer refused: a text holds a NUL character");
    return -1;
  }
  CjsonTree tree(text);
  if (!tree.root) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer is not JSON");
    return -1;
  }
  AnswerReader reader;
  int32_t code = -1;
  if (!reader.number(tree.root, "answer", "code", &code) || code != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer code missing or not 0");
    return -1;
  }
  const cJSON* data = member(tree.root, "data");
  if (!data) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without data");
    return -1;
  }
  xrv_in_use_server_info& info = entry->info;
  bool accepted = true;

  int32_t cache_time = 0;
  if (reader.number(data, "data", "cacheTime", &cache_time)) {
    info.cache_time = bootstrap_cache_time_midpoint(now, cache_time);
  } else {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without cacheTime");
    accepted = false;
  }
  // The objects every answer has.
  for (const char* name : {"access", "logger", "locate"}) {
    if (!object_member(data, name)) {
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without %s", name);
      return -1;
    }
  }
  const cJSON* access = object_member(data, "access");
  // Connected to, a broker address that cannot be used keeps the device off the
  // platform until the cache runs out: the host and port must be there.
  const cJSON* host = member(access, "host");
  if (!cJSON_IsString(host) || !host->valuestring) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without access host");
    accepted = false;
  }
  if (!cJSON_IsNumber(member(access, "port"))) reader.refuse("access.port missing");

  // Every member the record takes, each into its field through the field's rule.
  size_t count = 0;
  const bootstrap_answer_member* members = bootstrap_answer_members(&count);
  for (size_t i = 0; i < count; ++i) {
    const bootstrap_answer_member& m = members[i];
    const cJSON* object = std::strcmp(m.object, "data") == 0 ? data : object_member(data, m.object);
    if (!object) continue;
    const xrv_field::Field& f = server_info::field(m.row);
    // A profile check that is not a number leaves the eSIM service's as it is
    // (-1 below): the one member whose other type has a meaning.
    if (m.row == SERVER_INFO_ROW(profileCheck) && !cJSON_IsNumber(member(object, m.name))) continue;
    if (xrv_field::is_text(f.rule)) {
      reader.text(object, m.object, m.name, &info, m.row);
    } else {
      int32_t value = 0;
      if (reader.number(object, m.object, m.name, f.rule, &value)) xrv_field::put_number(&info, f, value);
    }
  }
  const cJSON* mno = object_member(data, "mno");
  if (mno && !cJSON_IsNumber(member(mno, "profileCheck"))) info.profileCheck = -1;
  // Payload security the device cannot honour refuses the answer: a type it does
  // not know, a key that is not 32 hexadecimal digits, type 1 without a key.
  if (!reader.refused()) {
    if (const char* problem = server_info::security_problem(info)) reader.refuse("access %s", problem);
  }

  const cJSON* apns = member(data, "apns");
  if (cJSON_IsArray(apns) && cJSON_GetArraySize(apns) > 0) take_apns(reader, apns, entry);

  if (reader.refused()) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer refused: %s", reader.reason());
    return -1;
  }
  return accepted ? 0 : -1;
}

int32_t xrv_ulvex_bootstrap_parse_curl_response_buffer(const char* text, bootstrap_info_list_entry* entry) {
  return bootstrap_parse_answer(text, bootstrap_links_get()->network_time(), entry);
}

}  // extern "C"
