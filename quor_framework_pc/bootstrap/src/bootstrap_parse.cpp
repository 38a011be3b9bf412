// The bootstrap answer: JSON into a server-info record, and the APN texts split
// into their fields. Works on its arguments only (no context, no lock).
#include <cJSON.h>

#include <cstring>

#include "bootstrap_exchange.h"
#include "bootstrap_links.h"
#include "bootstrap_task.h"
#include "xrv_pal_log.h"

namespace {

// Copies a text cut to the field's size less one; the field ends NUL-padded.
void put_text(char* field, size_t size, const char* text, size_t length) {
  std::memset(field, 0, size);
  if (length > size - 1) length = size - 1;
  std::memcpy(field, text, length);
}

template <size_t N>
void put_text(char (&field)[N], const char* text, size_t length) {
  put_text(field, N, text, length);
}

const cJSON* member(const cJSON* object, const char* name) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

// A member of another JSON type than its own counts as absent.
const cJSON* object_member(const cJSON* object, const char* name) {
  const cJSON* item = member(object, name);
  return cJSON_IsObject(item) ? item : nullptr;
}

bool take_string(const cJSON* object, const char* name, char* field, size_t size) {
  const cJSON* item = member(object, name);
  if (!cJSON_IsString(item) || !item->valuestring) return false;
  put_text(field, size, item->valuestring, std::strlen(item->valuestring));
  return true;
}

template <size_t N>
bool take_string(const cJSON* object, const char* name, char (&field)[N]) {
  return take_string(object, name, field, N);
}

// Numbers are taken as 32-bit signed integers (beyond the range: its limit).
bool take_number(const cJSON* object, const char* name, int32_t* out) {
  const cJSON* item = member(object, name);
  if (!cJSON_IsNumber(item)) return false;
  *out = item->valueint;
  return true;
}

void take_apns(const cJSON* apns, bootstrap_info_list_entry* entry) {
  uint32_t i = 0;
  const cJSON* item = nullptr;
  // Room for four entries of five prefixes: what the answer carries beyond is dropped.
  cJSON_ArrayForEach(item, apns) {
    if (i >= BOOTSTRAP_APN_ENTRY_COUNT) break;
    bootstrap_apns_entry& apn = entry->info.apns[i];
    take_string(item, "apn", apn.apn_text);
    const cJSON* iccids = member(item, "iccid");
    if (cJSON_IsArray(iccids)) {
      uint32_t j = 0;
      const cJSON* prefix = nullptr;
      cJSON_ArrayForEach(prefix, iccids) {
        if (j >= BOOTSTRAP_ICCID_PREFIX_COUNT) break;
        if (cJSON_IsString(prefix) && prefix->valuestring) {
          put_text(apn.iccid[j], prefix->valuestring, std::strlen(prefix->valuestring));
        }
        ++j;
      }
    }
    xrv_ulvex_bootstrap_prase_apns_info(entry, i);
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

}  // namespace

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
  bootstrap_apns_entry& apn = entry->info.apns[i];
  apn.apn_text[sizeof apn.apn_text - 1] = '\0';
  struct Field {
    char* text;
    size_t size;
  };
  // The order of the comma-separated items of the text.
  const Field fields[] = {
      {apn.apn, sizeof apn.apn},
      {apn.ip_type, sizeof apn.ip_type},
      {apn.verification_method, sizeof apn.verification_method},
      {apn.username, sizeof apn.username},
      {apn.password, sizeof apn.password},
  };
  for (const Field& f : fields) std::memset(f.text, 0, f.size);
  const char* pos = apn.apn_text;
  for (const Field& f : fields) {
    const char* comma = std::strchr(pos, ',');
    if (!comma) break;
    put_text(f.text, f.size, pos, static_cast<size_t>(comma - pos));
    pos = comma + 1;
  }
  put_text(apn.apn_type, pos, ::strnlen(pos, 2));
  return 0;
}

int32_t bootstrap_parse_answer(const char* text, int64_t now, bootstrap_info_list_entry* entry) {
  if (!text || !entry) return -1;
  CjsonTree tree(text);
  if (!tree.root) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer is not JSON");
    return -1;
  }
  int32_t code = -1;
  if (!take_number(tree.root, "code", &code) || code != 0) {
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
  if (take_number(data, "cacheTime", &cache_time)) {
    info.cache_time = bootstrap_cache_time_midpoint(now, cache_time);
  } else {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without cacheTime");
    accepted = false;
  }
  take_string(data, "company", info.company);
  take_string(data, "model", info.model);

  const cJSON* access = object_member(data, "access");
  if (!access) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without access");
    return -1;
  }
  take_string(access, "sn", info.sn);
  if (!take_string(access, "host", info.host)) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without access host");
    accepted = false;
  }
  take_number(access, "port", &info.port);
  take_string(access, "protocol", info.protocol);
  take_string(access, "username", info.username);
  take_string(access, "password", info.password);
  take_string(access, "encryptKey", info.encryptKey);
  take_number(access, "encryptType", &info.encryptType);

  const cJSON* logger = object_member(data, "logger");
  if (!logger) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without logger");
    return -1;
  }
  take_string(logger, "url", info.logger_url);
  take_string(logger, "token", info.logger_token);

  const cJSON* locate = object_member(data, "locate");
  if (!locate) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer without locate");
    return -1;
  }
  take_string(locate, "url", info.locate_url);
  take_string(locate, "token", info.locate_token);

  const cJSON* service = object_member(data, "service");
  if (service) {
    take_string(service, "url", info.service_url);
    take_string(service, "pecUrl", info.pecUrl);
    take_string(service, "token", info.service_token);
  }

  const cJSON* apns = member(data, "apns");
  if (cJSON_IsArray(apns) && cJSON_GetArraySize(apns) > 0) take_apns(apns, entry);

  const cJSON* mno = object_member(data, "mno");
  if (mno) {
    take_string(mno, "url", info.mno_url);
    take_string(mno, "token", info.mno_token);
    take_number(mno, "type", &info.mno_type);
    if (!take_number(mno, "profileCheck", &info.profileCheck)) info.profileCheck = -1;
  }
  return accepted ? 0 : -1;
}

int32_t xrv_ulvex_bootstrap_parse_curl_response_buffer(const char* text, bootstrap_info_list_entry* entry) {
  return bootstrap_parse_answer(text, bootstrap_links_get()->network_time(), entry);
}

}  // extern "C"
