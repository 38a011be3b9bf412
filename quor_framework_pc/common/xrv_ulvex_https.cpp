// One HTTPS exchange: the request's options in one table of steps, the bounded
// answer, the redirects to the same origin, the status.
#include "xrv_ulvex_https.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

#define HTTPS_TAG "HTTPS"

namespace xrv_ulvex {

namespace {

// One exchange in progress.
struct Exchange {
  const HttpsRequest* req;
  std::string ca;                 // the CA file under the run root; empty: none
  std::string origin;             // same-origin redirects: scheme://host:port of the URL
  curl_slist* headers = nullptr;  // owned
  size_t taken = 0;               // bytes handed to the sink
  bool too_long = false;
  std::string refused_header;  // a header the builder refused: its name and why
  ~Exchange() { curl_slist_free_all(headers); }
};

// libcurl's write function: hands the answer to the client's sink within the
// bound, and ends the transfer or drops the rest beyond it.
size_t bounded(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const HttpsRequest& r = *x->req;
  size_t n = 0;
  if (__builtin_mul_overflow(size, count, &n)) {
    x->too_long = true;
    return 0;
  }
  const size_t room = r.answer_max > x->taken ? r.answer_max - x->taken : 0;
  size_t give = n;
  if (n > room) {
    x->too_long = true;
    if (r.overflow == HttpsOverflow::end_transfer) return 0;
    give = room;
  }
  if (give > 0 && r.sink) {
    if (r.sink(data, 1, give, r.sink_data) != give) return 0;  // the client ends it
  }
  x->taken += give;
  return n;
}

// Scheme, host and port of a URL, for comparing where a redirect leads.
bool origin_of(const char* url, std::string* out) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url, CURLU_DEFAULT_SCHEME) == CURLUE_OK;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    std::string h(host);
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    *out = std::string(scheme) + "://" + h + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return ok;
}

CURLcode set_user_agent(CURL* h, Exchange& x) {
  return x.req->user_agent ? curl_easy_setopt(h, CURLOPT_USERAGENT, x.req->user_agent) : CURLE_OK;
}

CURLcode set_method(CURL* h, Exchange& x) {
  return x.req->method == HttpsMethod::post ? curl_easy_setopt(h, CURLOPT_POST, 1L)
                                            : curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
}

CURLcode set_url(CURL* h, Exchange& x) {
  return x.req->url ? curl_easy_setopt(h, CURLOPT_URL, x.req->url) : CURLE_URL_MALFORMAT;
}

CURLcode set_default_scheme(CURL* h, Exchange& x) {
  return x.req->url_default_https ? curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "https") : CURLE_OK;
}

// Binds every hop of the exchange: the URL and each redirect.
CURLcode set_https_only(CURL* h, Exchange&) { return curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"); }

// libcurl follows by itself only where any https origin will do; to the same
// origin the exchange follows hop by hop (see below).
CURLcode set_redirects(CURL* h, Exchange& x) {
  if (x.req->redirects == HttpsRedirects::same_origin && !origin_of(x.req->url, &x.origin)) return CURLE_URL_MALFORMAT;
  const bool follow = x.req->redirects == HttpsRedirects::follow;
  CURLcode rc = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (rc == CURLE_OK && follow) rc = curl_easy_setopt(h, CURLOPT_MAXREDIRS, x.req->max_redirects);
  return rc;
}

// Each header through the one builder: a header it refuses ends the exchange
// before anything is sent, and the log names the header and why.
CURLcode set_headers(CURL* h, Exchange& x) {
  std::string line;
  std::string why;
  for (size_t i = 0; i < x.req->header_count; ++i) {
    if (!https_header_line(x.req->headers[i], &line, &why)) {
      XRV_LOGE(HTTPS_TAG, "%s, nothing sent", why.c_str());
      x.refused_header = why;
      return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    curl_slist* next = curl_slist_append(x.headers, line.c_str());
    explicit_bzero(&line[0], line.size());
    if (!next) return CURLE_OUT_OF_MEMORY;
    x.headers = next;
  }
  return curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.headers);
}

// The body lives as long as the exchange: libcurl reads it in place.
CURLcode set_body(CURL* h, Exchange& x) {
  if (x.req->method != HttpsMethod::post) return CURLE_OK;
  const char* body = x.req->body ? x.req->body : "";
  CURLcode rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
  return rc == CURLE_OK ? curl_easy_setopt(h, CURLOPT_POSTFIELDS, body) : rc;
}

CURLcode set_write_function(CURL* h, Exchange& x) {
  CURLcode rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, bounded);
  return rc == CURLE_OK ? curl_easy_setopt(h, CURLOPT_WRITEDATA, &x) : rc;
}

CURLcode set_http_version(CURL* h, Exchange& x) {
  return x.req->http_1_1 ? curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
                         : CURLE_OK;
}

CURLcode set_peer_verification(CURL* h, Exchange&) { return curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L); }

CURLcode set_host_verification(CURL* h, Exchange&) { return curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L); }

// Whether the CA file (name as the system names it, path under the run root) can
// be read; each failure names the file and the reason. libcurl would find out
// only in the TLS handshake, after the connection, and name neither.
bool ca_file_readable(const char* name, const std::string& path) {
  // Not blocking: a FIFO in its place must not hold the client's thread.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    XRV_LOGE(HTTPS_TAG, "CA file %s cannot be opened: %s; no connection tried", name, std::strerror(e));
    return false;
  }
  bool ok = false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    XRV_LOGE(HTTPS_TAG, "CA file %s cannot be read: %s; no connection tried", name, std::strerror(e));
  } else if (!S_ISREG(st.st_mode)) {
    XRV_LOGE(HTTPS_TAG, "CA file %s is not a regular file; no connection tried", name);
  } else if (st.st_size < 1) {
    XRV_LOGE(HTTPS_TAG, "CA file %s holds %lld bytes; no connection tried", name, static_cast<long long>(st.st_size));
  } else {
    char first;
    const ssize_t r = read(fd, &first, 1);
    const int e = errno;
    if (r == 1) {
      ok = true;
    } else {
      XRV_LOGE(HTTPS_TAG, "CA file %s cannot be read: %s; no connection tried", name,
               r < 0 ? std::strerror(e) : "nothing to read");
    }
  }
  close(fd);
  return ok;
}

// Only the client's CA file vouches for the peer. Without one, nothing does:
// libcurl's built-in bundle is not taken in its place. A file that cannot be read
// ends the exchange here, before any connection.
CURLcode set_ca_file(CURL* h, Exchange& x) {
  if (!x.req->ca_file) return curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  x.ca = xrv_seam::path(x.req->ca_file);
  if (x.ca.empty()) {
    XRV_LOGE(HTTPS_TAG, "CA file %s is not a path of the system; no connection tried", x.req->ca_file);
    return CURLE_SSL_CACERT_BADFILE;
  }
  if (!ca_file_readable(x.req->ca_file, x.ca)) return CURLE_SSL_CACERT_BADFILE;
  return curl_easy_setopt(h, CURLOPT_CAINFO, x.ca.c_str());
}

CURLcode set_no_ca_directory(CURL* h, Exchange&) {
  return curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
}

// The time-outs must not raise signals in a multi-threaded daemon.
CURLcode set_no_signal(CURL* h, Exchange&) { return curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L); }

CURLcode set_connect_timeout(CURL* h, Exchange& x) {
  return curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(x.req->connect_timeout_ms));
}

CURLcode set_total_timeout(CURL* h, Exchange& x) {
  return curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(x.req->total_timeout_ms));
}

struct Step {
  const char* name;
  CURLcode (*set)(CURL*, Exchange&);
};

// The request's set-up, in its order; the first step that fails ends the
// exchange before anything is sent.
const Step kSteps[] = {
    {"user agent", set_user_agent},
    {"method", set_method},
    {"url", set_url},
    {"default scheme", set_default_scheme},
    {"https only", set_https_only},
    {"redirects", set_redirects},
    {"header", set_headers},
    {"body", set_body},
    {"write function", set_write_function},
    {"http version", set_http_version},
    {"peer verification", set_peer_verification},
    {"host verification", set_host_verification},
    {"CA file", set_ca_file},
    {"no CA directory", set_no_ca_directory},
    {"no signal", set_no_signal},
    {"connect time-out", set_connect_timeout},
    {"time-out", set_total_timeout},
};

// The transfer, and for same-origin redirects each further hop.
CURLcode perform(CURL* h, const Exchange& x, HttpsResult* out) {
  const HttpsRequest& r = *x.req;
  const bool same_origin = r.redirects == HttpsRedirects::same_origin;
  const auto start = std::chrono::steady_clock::now();
  for (long hop = 0;; ++hop) {
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK || !same_origin) return rc;
    long status = 0;
    char* next = nullptr;
    std::string next_origin;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 300 || status > 399 ||
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
      return rc;
    }
    if (!origin_of(next, &next_origin) || next_origin != x.origin) {
      out->redirect_refused = true;
      return rc;
    }
    if (hop >= r.max_redirects) return CURLE_TOO_MANY_REDIRECTS;
    // The time-out bounds the whole exchange, not each hop: the next hop gets
    // what is left of it.
    long left_ms = 0;
    if (r.total_timeout_ms > 0) {
      left_ms =
          static_cast<long>(r.total_timeout_ms) -
          static_cast<long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      if (left_ms <= 0) return CURLE_OPERATION_TIMEDOUT;
    }
    const std::string target(next);  // next belongs to the handle: copied before the handle takes it
    CURLcode set = curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    if (set == CURLE_OK) set = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms);
    if (set != CURLE_OK) return set;
  }
}

}  // namespace

bool https_header_line(const HttpsHeader& header, std::string* out, std::string* why) {
  out->clear();
  const char* name = header.name ? header.name : "";
  const char* value = header.value ? header.value : "";
  char reason[128];
  // A name is a token: no separator, no blank, no control character.
  static const char kSeparators[] = "()<>@,;:\\\"/[]?={} \t";
  bool token = name[0] != '\0';
  for (const char* p = name; *p && token; ++p) {
    const unsigned char u = static_cast<unsigned char>(*p);
    token = u > 0x20 && u < 0x7f && !std::strchr(kSeparators, *p);
  }
  if (!token) {
    if (why) *why = "header refused: its name is not a token";
    return false;
  }
  for (const char* p = value; *p; ++p) {
    const unsigned char u = static_cast<unsigned char>(*p);
    if (u < 0x20 || u == 0x7f) {
      std::snprintf(reason, sizeof reason, "header %.40s refused: its value holds a control character (0x%02X)", name,
                    static_cast<unsigned>(u));
      if (why) *why = reason;
      return false;
    }
  }
  *out = std::string(name) + (header.blank ? ": " : ":") + value;
  return true;
}

void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpsRequest https_request(const char* url, const char* ca_file, uint32_t connect_timeout_ms,
                           uint32_t total_timeout_ms) {
  HttpsRequest r;
  r.url = url;
  r.ca_file = ca_file;
  r.connect_timeout_ms = connect_timeout_ms;
  r.total_timeout_ms = total_timeout_ms;
  return r;
}

int https_exchange(CURL* handle, const HttpsRequest& request, HttpsResult* result) {
  HttpsResult local;
  HttpsResult* out = result ? result : &local;
  *out = HttpsResult();
  if (!handle) {
    out->failed_step = "handle";
    out->code = CURLE_FAILED_INIT;
    return -1;
  }
  Exchange x;
  x.req = &request;
  for (const Step& s : kSteps) {
    const CURLcode rc = s.set(handle, x);
    if (rc != CURLE_OK) {
      out->failed_step = s.name;
      out->code = rc;
      out->refused_header = x.refused_header;
      curl_easy_reset(handle);
      return -1;
    }
  }
  out->code = perform(handle, x, out);
  out->status_read = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out->status) == CURLE_OK;
  if (!out->status_read) out->status = 0;
  out->answer_bytes = x.taken;
  out->answer_too_long = x.too_long;
  // The handle points at this exchange's header list and state, which go now.
  curl_easy_reset(handle);
  return out->code == CURLE_OK ? 0 : -1;
}

const char* https_error_text(int code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }

}  // namespace xrv_ulvex
