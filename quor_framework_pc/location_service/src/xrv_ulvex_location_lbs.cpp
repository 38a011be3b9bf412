/*
 * Asks a cell-based location service over HTTPS for the position of the serving cell.
 * xrv_ulvex_location_get_by_lbs checks that there is a cell, has the request built and sent, then
 * takes latitude and longitude out of the answer by text search rather than with a JSON parser.
 * The answer lives in a fixed buffer of the caller, filled chunk by chunk through on_data and kept
 * terminated so that the search can run on it. URL and credential come from the shared context
 * under its lock, or from the settings when either is empty; the exchange itself runs without the
 * lock.
 */
#include "xrv_ulvex_location_lbs.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "xrv_pal_log.h"
#include "xrv_pal_nas.h"
#include "xrv_ulvex_location_ctx.h"
#include "xrv_ulvex_location_links.h"
#include "xrv_ulvex_text.h"
#include "xrv_ulvex_https.h"

namespace {

// Goes in front of the default key; a token from the context is sent as it stands.
const char kDefaultScheme[] = "ApiKey ";

// Wipes a text that held a credential when it goes out of scope.
struct Secret {
  std::string text;
  ~Secret() {
    // The writes go through a volatile pointer because the compiler could otherwise drop stores to
    // memory that is about to be freed.
    volatile char* p = &text[0];
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

// The answer so far; the exchange hands on at most LOCATION_LBS_ANSWER_SIZE - 1
// bytes and reads and drops the rest.
struct Answer {
  char* buf;
  // Bytes held, without the terminator; it stays at or below 1023, so the subtraction in on_data
  // cannot wrap.
  size_t len;
};

// Takes a chunk whole or not at all: with 1000 bytes held, 23 more fit, while 24 make it return 0
// and leave the buffer unchanged.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  const size_t n = size * count;
  // The exchange keeps within the bound; the copy is bounded all the same.
  if (n > LOCATION_LBS_ANSWER_SIZE - 1 - a->len) return 0;
  std::memcpy(a->buf + a->len, data, n);
  a->len += n;
  // The length of a chunk comes apart from its bytes, and the parser reads the buffer as a C
  // string.
  a->buf[a->len] = '\0';
  return n;
}

// Tests single characters; whether a run of them forms a number is left to strtod in to_degrees.
bool number_char(char c) { return xrv_ulvex_is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// The number after key (its closing quote, blanks, a colon, blanks and an
// optional opening quote) at the first place in text where one follows.
// 0 with the number's text in out; -1 when none is found or it is too long.
int32_t number_after(const char* text, const char* key, char* out, size_t size) {
  size_t key_len = std::strlen(key);
  // A key with no colon behind it, such as one that is itself a value, is passed over and the
  // search resumes one character later. For "lat": "48.85" the closing quote, the colon, the blank
  // and the opening quote are skipped and the five characters 48.85 are copied.
  for (const char* p = std::strstr(text, key); p; p = std::strstr(p + 1, key)) {
    const char* q = p + key_len;
    if (*q == '"') ++q;
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
    if (*q != ':') continue;
    ++q;
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
    if (*q == '"') ++q;
    size_t n = 0;
    while (number_char(q[n])) ++n;
    if (n == 0) continue;
    // An overlong number ends the search instead of being cut, since a cut could drop an exponent
    // or digits before the point and change the value. A run of 15 characters fits, one of 16 does
    // not.
    if (n > LOCATION_LBS_NUMBER_MAX || n >= size) return -1;
    std::memcpy(out, q, n);
    out[n] = '\0';
    return 0;
  }
  return -1;
}

// strtod consumes nothing of a lone minus and gives infinity for 1e999; both are refused and out
// stays as it was.
bool to_degrees(const char* text, double* out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A failed run leaves 0.0 in the four values, unlike the GNSS path with its 65535.0; locate_mode
// is not touched.
void fail(locate_data* out) { out->lat = out->lng = out->altitude = out->radius = 0.0; }

}  // namespace

extern "C" {

int32_t location_lbs_body(uint64_t cell_id, uint32_t lac, int32_t mcc, int32_t mnc, int32_t rssi, char* out,
                          size_t size) {
  if (!out || size == 0) return -1;
  int n = std::snprintf(out, size,
                        "{\"cellTowers\": [{\"cid\": %" PRIu64 ",\"lac\": %" PRIu32 ",\"mcc\": %" PRId32
                        ",\"mnc\": %" PRId32 ",\"signalStrength\": %" PRId32 "}]}",
                        cell_id, lac, mcc, mnc, rssi);
  // snprintf returns the length the full text needs, so 255 is the longest body for a buffer of
  // 256, and a return of 256 already means a cut. The cut text is emptied so that no partial JSON
  // is left in out.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return -1;
  }
  return n;
}

int32_t wqp_dqn_lbs_phase_location_data(const char* answer, locate_data* out) {
  if (!answer || !out) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]:lbs_data_parse input parameter is null.");
    return -1;
  }
  // The key searches start at the first "location", so a lat or lng earlier in the answer is not
  // picked up.
  const char* location = std::strstr(answer, "location");
  if (!location) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]:lbs data parse failed, no \"location\".");
    return -1;
  }
  char lat[LOCATION_LBS_NUMBER_MAX + 1];
  char lng[LOCATION_LBS_NUMBER_MAX + 1];
  // Both numbers are held here first, so out changes just when both were read.
  double lat_v = 0.0, lng_v = 0.0;
  if (number_after(location, "lat", lat, sizeof lat) != 0 || !to_degrees(lat, &lat_v)) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]:lbs lat data parse failed.");
    return -1;
  }
  if (number_after(location, "lng", lng, sizeof lng) != 0 || !to_degrees(lng, &lng_v)) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]:lbs lng data parse failed.");
    return -1;
  }
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]:lbs_lat = %s, lbs_lng = %s.", lat, lng);
  out->lat = lat_v;
  out->lng = lng_v;
  return 0;
}

int32_t wqp_dqn_lbs_curl_try_to_connect(char* answer) {
  if (!answer) return -1;
  uint32_t lac = 0;
  int32_t rssi = 0;
  uint64_t cell_id = 0;
  xrv_pal_register_info_t reg;
  std::memset(&reg, 0, sizeof reg);
  // A failed read becomes 0 and the request goes on with the rest. The values are read anew here,
  // apart from the caller's check of the cell id.
  if (xrv_pal_get_lac(&lac) != 0) lac = 0;
  if (xrv_pal_get_rssi(&rssi) != 0) rssi = 0;
  if (xrv_pal_get_cellid(&cell_id) != 0) cell_id = 0;
  if (xrv_pal_get_register_info(&reg) != 0) std::memset(&reg, 0, sizeof reg);
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]cellid:%llu, lac:%d, mcc:%d, mnc:%d, signalStrength:%d.",
           static_cast<unsigned long long>(cell_id), static_cast<int>(lac), static_cast<int>(reg.mcc),
           static_cast<int>(reg.mnc), static_cast<int>(rssi));
  char body[LOCATION_LBS_BODY_SIZE];
  if (location_lbs_body(cell_id, lac, reg.mcc, reg.mnc, rssi, body, sizeof body) < 0) return -1;

  char url[LOCATION_URL_MAX + 1];
  Secret auth;
  {
    std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
    location_srv_context* ctx = xrv_ulvex_location_srv_get_ctx();
    // URL and token count as a pair, copied under one hold of the lock. With either of them empty
    // both come from the defaults, so a configured token is not sent to the default URL.
    if (ctx->url[0] && ctx->token[0]) {
      std::memcpy(url, ctx->url, sizeof url);
      auth.text = ctx->token;
    } else {
      url[0] = '\0';
    }
  }
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  if (!url[0]) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]read LBS url and token failed.");
    location_default_url(url, sizeof url);
    auth.text = std::string(kDefaultScheme) + s.lbs_default_key;
  }
  std::memset(s.lbs_default_key, 0, sizeof s.lbs_default_key);
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]LBS url = %s", url);

  xrv_ulvex::CurlHandle curl;
  // Cleared before the handle is checked, so the caller has an empty text on that failure too.
  std::memset(answer, 0, LOCATION_LBS_ANSWER_SIZE);
  Answer got{answer, 0};
  if (!curl.get()) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]curl handle create failed");
    return -1;
  }
  // A POST of the cell, no redirect followed (the authorization value goes
  // nowhere else), the configured CA file alone vouching for the service, and
  // the service's only thread waiting for the answer only until the time-outs.
  const xrv_ulvex::HttpsHeader headers[] = {{"Content-Type", "application/json", false},
                                            {"Authorization", auth.text.c_str(), false}};
  xrv_ulvex::HttpsRequest request =
      xrv_ulvex::https_request(url, s.lbs_ca_file, s.lbs_connect_timeout_ms, s.lbs_total_timeout_ms);
  request.method = xrv_ulvex::HttpsMethod::post;
  request.body = body;
  xrv_ulvex::https_headers(&request, headers);
  // One byte less than the buffer, the same bound as in on_data, which leaves room for the
  // terminator.
  request.answer_max = LOCATION_LBS_ANSWER_SIZE - 1;
  request.sink = on_data;
  request.sink_data = &got;
  xrv_ulvex::HttpsResult result;
  if (xrv_ulvex::https_exchange(curl.get(), request, &result) != 0) {
    // Tells a request option that could not be set from a failed exchange, for which the code
    // holds the reason.
    if (result.failed_step) {
      XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]set request options failed (%s)", result.failed_step);
    } else {
      XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]request failed: %s", xrv_ulvex::https_error_text(result.code));
    }
    return -1;
  }
  const long status = result.status;
  // As redirects are not followed, a 302 ends here as a failure, and the body of an error status
  // does not reach the parser.
  if (status < 200 || status > 299) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]answer status %ld, not a location", status);
    return -1;
  }
  if (got.len == 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]empty answer");
    return -1;
  }
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]received data = %s.", answer);
  return 0;
}

// Turns the 0 or -1 of the request into 1 or 0, so the caller has to compare with 1.
int32_t wqp_dqn_lbs_location_process(char* answer) { return wqp_dqn_lbs_curl_try_to_connect(answer) == 0 ? 1 : 0; }

int32_t xrv_ulvex_location_get_by_lbs(locate_data* out) {
  if (!out) return -1;
  uint64_t cell_id = 0;
  if (xrv_pal_get_cellid(&cell_id) != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]Modem get cell id failed.");
    fail(out);
    return -1;
  }
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]cell_id = %llu", static_cast<unsigned long long>(cell_id));
  if (cell_id == 0) {
    // No serving cell: nothing to ask the service about, and 0/0 is no position.
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]no serving cell, no cell-based position");
    fail(out);
    return -1;
  }
  char answer[LOCATION_LBS_ANSWER_SIZE];
  // The order matters: the request can fail before it clears answer, and the parser would then
  // read an uninitialised buffer.
  if (wqp_dqn_lbs_location_process(answer) != 1 || wqp_dqn_lbs_phase_location_data(answer, out) != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]get lbs data failed.");
    fail(out);
    return -1;
  }
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]get lbs data success.");
  out->locate_mode = LOCATION_MODE_LBS;
  // The parser sets just lat and lng, so altitude and radius get fixed values here.
  out->altitude = 0.0;
  out->radius = LOCATION_LBS_RADIUS;
  return 0;
}

}  // extern "C"
