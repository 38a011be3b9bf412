// One exchange with the bootstrap service: key, HTTPS GET, parse, store, report.
#include "bootstrap_exchange.h"

#include <curl/curl.h>
#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "bootstrap.h"
#include "bootstrap_internal.h"
#include "bootstrap_links.h"
#include "bootstrap_task.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_https.h"
#include "xrv_ulvex_text.h"

namespace {

const char kUserAgent[] = "curl/7.39.0";
const long kMaxRedirects = 10;

bool valid_mcc(const char* mcc) {
  size_t n = ::strnlen(mcc, BOOTSTRAP_MCC_SIZE);
  if (n == 0 || n > 5) return false;  // at most five digits
  for (size_t i = 0; i < n; ++i) {
    if (!xrv_ulvex_is_digit(mcc[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" {

char* xrv_ulvex_bootstrap_key_hex_middle(char* out, const uint8_t* digest) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = kHex[digest[4 + i] >> 4];
    out[2 * i + 1] = kHex[digest[4 + i] & 0x0f];
  }
  return out;
}

int32_t xrv_ulvex_bootstrap_key_calculate(const char* imei, char* key) {
  if (!imei || !key) return -1;
  bootstrap_settings s;
  xrv_ulvex_bootstrap_settings_get(&s);
  char text[32];
  int n = std::snprintf(text, sizeof text, "%s%s%s", s.key_prefix, imei, s.key_suffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: key text too long");
    return -1;
  }
  uint8_t digest[16];
  int rc = mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(n), digest);
  std::memset(text, 0, sizeof text);
  if (rc != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: key digest failed");
    return -1;
  }
  xrv_ulvex_bootstrap_key_hex_middle(key, digest);
  return 0;
}

int32_t xrv_ulvex_bootstrap_security_key_calculate(const char* imei, char* key) {
  return xrv_ulvex_bootstrap_key_calculate(imei, key);
}

size_t xrv_ulvex_bootstrap_callback(char* data, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<curl_resp_buffer*>(user);
  if (!buffer) return 0;
  size_t n = 0;
  if (__builtin_mul_overflow(size, count, &n) || buffer->len > BOOTSTRAP_ANSWER_MAX ||
      n > BOOTSTRAP_ANSWER_MAX - buffer->len) {
    // More than the answer may hold: failed, and the rest is not fetched.
    buffer->success = 0;
    buffer->len = BOOTSTRAP_ANSWER_MAX + 1;
    return 0;
  }
  if (n > 0) std::memcpy(buffer->data + buffer->len, data, n);
  buffer->len += static_cast<uint32_t>(n);
  buffer->data[buffer->len] = '\0';
  buffer->success = 1;
  return n;
}

int32_t bootstrap_request_url(const char* base, const char* sn, const char* key, const char* mcc, char* out,
                              size_t out_size) {
  if (!base || !sn || !key || !mcc || !out || out_size == 0) return -1;
  int n =
      std::snprintf(out, out_size, "%s?sn=%s&bootstrapKey=%s&mcc=%s&type=" BOOTSTRAP_QUERY_TYPES, base, sn, key, mcc);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    std::memset(out, 0, out_size);
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_bootstrap_curl_request(const char* sn, const char* key, const char* mcc, curl_resp_buffer* buffer) {
  if (!sn || !key || !mcc || !buffer) return -1;
  xrv_ulvex::CurlHandle curl;
  if (!curl.get()) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: curl handle create failed");
    return -1;
  }
  char base[BOOTSTRAP_SERVER_URL_SIZE];
  {
    BootstrapCacheGuard lock;  // the host may change the URL
    std::memcpy(base, xrv_ulvex_bootstrap_get_ctx()->bootstrap_server_url, sizeof base);
  }
  base[sizeof base - 1] = '\0';
  char url[BOOTSTRAP_REQUEST_URL_SIZE];
  if (bootstrap_request_url(base, sn, key, mcc, url, sizeof url) != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: request url too long, not sent");
    return -1;
  }
  bootstrap_settings s;
  xrv_ulvex_bootstrap_settings_get(&s);

  // A GET of the service, redirects followed (over https only), the bootstrap
  // CA file alone vouching for the service, the answer bounded, and a stalled
  // service held only until the time-outs.
  static const xrv_ulvex::HttpsHeader kHeaders[] = {{"Content-Type", "application/json", true}};
  xrv_ulvex::HttpsRequest request = xrv_ulvex::https_request(url, s.ca_file, s.connect_timeout_ms, s.total_timeout_ms);
  request.user_agent = kUserAgent;
  xrv_ulvex::https_headers(&request, kHeaders);
  request.redirects = xrv_ulvex::HttpsRedirects::follow;
  request.max_redirects = kMaxRedirects;
  request.answer_max = BOOTSTRAP_ANSWER_MAX;
  request.overflow = xrv_ulvex::HttpsOverflow::end_transfer;
  request.sink = xrv_ulvex_bootstrap_callback;
  request.sink_data = buffer;
  // The URL carries the key: only its base and the MCC go to the log.
  XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: request to %s for mcc %s", base, mcc);
  xrv_ulvex::HttpsResult got;
  int32_t result = -1;
  if (xrv_ulvex::https_exchange(curl.get(), request, &got) != 0 && got.failed_step) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: set request options failed (%s)", got.failed_step);
  } else {
    if (got.code != CURLE_OK) {
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: request failed: %s", xrv_ulvex::https_error_text(got.code));
    }
    if (!got.status_read) XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: no response code");
    XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: status %ld, %u bytes", got.status, buffer->len);
    // An answer counts only when its transfer completed: what came before a
    // time-out or a cut connection may be a valid answer all the same, or one cut
    // at a place that still parses. An answer past the bound is refused whole.
    const bool completed = got.code == CURLE_OK;
    result = (completed && got.status == 200 && buffer->success == 1 && !got.answer_too_long) ? 0 : -1;
  }
  std::memset(url, 0, sizeof url);
  return result;
}

int32_t xrv_ulvex_bootstrap_start_req_by_mcc(const char* mcc) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  ctx->exchange_reported_to = nullptr;
  curl_resp_buffer buffer;
  std::memset(&buffer, 0, sizeof buffer);
  bootstrap_info_list_entry entry;
  std::memset(&entry, 0, sizeof entry);
  if (!mcc) return -1;
  if (!valid_mcc(mcc)) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: mcc is not 1 to 5 digits, no request");
    return -1;
  }
  char imei[BOOTSTRAP_IMEI_SIZE];
  uint32_t forces_at_start;
  {
    BootstrapCacheGuard lock;
    std::memcpy(imei, ctx->imei, sizeof imei);
    forces_at_start = ctx->forces_asked;
  }
  imei[sizeof imei - 1] = '\0';

  char key[BOOTSTRAP_KEY_SIZE] = {};
  if (xrv_ulvex_bootstrap_key_calculate(imei, key) != 0) return -1;
  if (xrv_ulvex_bootstrap_curl_request(imei, key, mcc, &buffer) != 0 || buffer.success == 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: exchange for mcc %s failed", mcc);
    return -1;
  }
  std::memcpy(entry.mcc, mcc, ::strnlen(mcc, sizeof entry.mcc - 1));
  if (xrv_ulvex_bootstrap_parse_curl_response_buffer(buffer.data, &entry) != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: answer for mcc %s refused", mcc);
    return -1;
  }
  const bootstrap_links* links = bootstrap_links_get();
  if (entry.info.profileCheck == 0 || entry.info.profileCheck == 1) {
    links->profile_check_ctl(static_cast<uint32_t>(entry.info.profileCheck));
  }

  {
    // The new records are built beside the working copies and take their place
    // only once both are stored: a failure leaves RAM and NV as they were.
    BootstrapCacheGuard lock;
    XrvNvmUpdateGuard nv97(XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION);
    XrvNvmUpdateGuard nv96(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST);
    std::unique_ptr<bootstrap_list_nv> list(new (std::nothrow) bootstrap_list_nv);
    bootstrap_fw_version_nv settings_before;
    if (!list || bootstrap_nv_read_settings(&settings_before) != 0 || bootstrap_nv_read_list(list.get()) != 0) {
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: read back of the NV records failed");
      return -1;
    }
    bootstrap_fw_version_nv settings = settings_before;
    // A bootstrap forced while the request was out (a refused connection) asks
    // for an exchange begun after it: the next query still goes to the service.
    if (ctx->forces_asked == forces_at_start) settings.bootstrap_flag = 1;
    bootstrap_list_move_to_front(list.get(), mcc, &entry);
    int32_t rc = bootstrap_nv_store_settings(&settings);
    if (rc != 0) {
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: store of the settings record failed: %d", rc);
      return -1;
    }
    rc = bootstrap_nv_store_list(list.get());
    if (rc != 0) {
      XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: store of the cache list failed: %d", rc);
      if (bootstrap_nv_store_settings(&settings_before) != 0) {
        XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: settings record could not be put back");
      }
      return -1;
    }
    ctx->settings = settings;
    ctx->list = *list;
    ctx->in_use = ctx->list.info_list[0].info;
    ctx->forces_served = forces_at_start;
  }
  XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: settings of mcc %s stored", mcc);
  const bootstrap_result_cb told = bootstrap_links_client_result(links);
  told(0, &ctx->in_use);
  ctx->exchange_reported_to = told;
  bootstrap_arm_refresh_until(entry.info.cache_time);
  return 0;
}

}  // extern "C"
