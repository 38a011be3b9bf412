// The IoT APN of an ICCID, from the APN entries of the most recent settings.
#include <cstring>

#include "bootstrap.h"
#include "bootstrap_task.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_text.h"

namespace {

// The entry types each lookup accepts.
struct ApnKind {
  const char* first;
  const char* second;
};
const ApnKind kAttach = {"1", "3"};
const ApnKind kInternet = {"2", "3"};

// An upper-case copy: the cached texts keep their letters.
template <size_t N>
void upper_copy(char (&out)[N], const char* text, size_t size) {
  size_t n = ::strnlen(text, size);
  if (n > N - 1) n = N - 1;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[n] = '\0';
}

uint8_t pdp_type_of(const char* ip_type, size_t size) {
  char up[16];
  upper_copy(up, ip_type, size);
  if (std::strcmp(up, "IPV4") == 0) return 1;
  if (std::strcmp(up, "IPV6") == 0) return 2;
  if (std::strcmp(up, "IPV4V6") == 0) return 3;
  return 0;
}

uint8_t auth_type_of(const char* method, size_t size) {
  char up[16];
  upper_copy(up, method, size);
  if (std::strcmp(up, "PAP") == 0) return 1;
  if (std::strcmp(up, "CHAP") == 0) return 2;
  return 0;
}

bool same_text(const char* field, size_t size, const char* text) {
  return ::strnlen(field, size) < size && std::strcmp(field, text) == 0;
}

bool accepted(const bootstrap_apns_entry& apn, const ApnKind& kind) {
  return same_text(apn.apn_type, sizeof apn.apn_type, kind.first) ||
         same_text(apn.apn_type, sizeof apn.apn_type, kind.second);
}

// A non-empty prefix matches when the ICCID begins with it; a shorter ICCID
// never does.
bool prefix_matches(const char* iccid, const char* prefix, size_t size) {
  size_t n = ::strnlen(prefix, size);
  return n > 0 && std::strncmp(iccid, prefix, n) == 0;
}

bool entry_matches(const bootstrap_apns_entry& apn, const char* iccid) {
  for (const auto& prefix : apn.iccid) {
    if (prefix_matches(iccid, prefix, sizeof prefix)) return true;
  }
  return false;
}

int32_t match(const char* iccid, apn_info* out, const ApnKind& kind) {
  if (!iccid || !out) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: iccid is NULL!");
    return -1;
  }
  BootstrapCacheGuard lock;
  const xrv_in_use_server_info& info = xrv_ulvex_bootstrap_get_ctx()->list.info_list[0].info;
  for (const bootstrap_apns_entry& apn : info.apns) {
    // A matching prefix in an entry of another type does not end the search.
    if (!entry_matches(apn, iccid) || !accepted(apn, kind)) continue;
    std::memset(out, 0, sizeof *out);
    xrv_ulvex_copy_text(out->apn_name, apn.apn);
    out->apn_type = 1;
    out->pdp_type = pdp_type_of(apn.ip_type, sizeof apn.ip_type);
    out->roam_pdp_type = 0;
    out->auth_type = auth_type_of(apn.verification_method, sizeof apn.verification_method);
    xrv_ulvex_copy_text(out->username, apn.username);
    xrv_ulvex_copy_text(out->password, apn.password);
    return 0;
  }
  XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: There is no apn info match!");
  return -1;
}

}  // namespace

extern "C" {

int32_t xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(const char* iccid, apn_info* out) {
  return match(iccid, out, kAttach);
}

int32_t xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix(const char* iccid, apn_info* out) {
  return match(iccid, out, kInternet);
}

}  // extern "C"
