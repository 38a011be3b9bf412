// One HTTPS exchange, shared by the daemon's HTTPS clients (bootstrap, cell-based
// location, log upload, eSIM status). The transport rules they all follow are
// set here and nowhere else:
// - https only, for the URL and for every redirect: a credential in a request
//   never travels in clear;
// - the peer is verified, its certificate and its host name, against the one
//   CA file the client names; never the host's CA directory or its built-in
//   bundle: no file, no trusted peer;
// - redirects are not followed, followed, or followed to the same origin only,
//   as the client asks, up to a limit;
// - connecting and the whole transfer are bounded, so that a stalled service
//   holds the client's thread only for a while;
// - at most a bound of the answer is kept; beyond it the transfer ends or the
//   rest is read and dropped, as the client asks;
// - after the exchange, when the handle goes, the heap gives its free pages
//   back (the TLS handshake, the CA file read and the buffers leave much freed
//   memory behind, and an exchange is rare).
// Each client builds its own request (method, URL, headers, body) and reads its
// own answer through its write function.
#ifndef XRV_ULVEX_HTTPS_H
#define XRV_ULVEX_HTTPS_H

#include <curl/curl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace xrv_ulvex {

// libcurl's global set-up, once per process, before the first handle; it is
// not safe to race between threads.
void curl_ready();

// One easy handle, owned: every way out of a request frees it. get() is null
// when libcurl could not make one.
class CurlHandle {
 public:
  CurlHandle() : h_((curl_ready(), curl_easy_init())) {}
  ~CurlHandle() {
    if (!h_) return;
    curl_easy_cleanup(h_);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return h_; }

 private:
  CURL* h_;
};

enum class HttpsMethod { get, post };

enum class HttpsRedirects {
  none,         // a redirect is the answer
  follow,       // followed, over https, up to max_redirects
  same_origin,  // followed, over https, up to max_redirects, to the same scheme, host and port only
};

// What becomes of the answer's bytes beyond answer_max.
enum class HttpsOverflow {
  end_transfer,  // the delivery that passes the bound ends the transfer; none of it is handed on
  drop_rest,     // the bytes up to the bound are handed on, the rest is read and dropped
};

// One header of a request: its name and its value, with or without a blank
// after the colon, as the service spells it ("company: ACME", "API-Token:t").
struct HttpsHeader {
  const char* name;
  const char* value;
  bool blank;
};

// The one builder of an outgoing header line: "<name>:<value>" or "<name>:
// <value>" into out. false, and out empty, when the name is not a token or the
// value holds a control character (a CR or an LF would end the header and start
// another of the sender's choosing): why then says which, never the value. Every
// header the daemon sends is built here, so that a value from a record an
// older version stored reaches the wire no more than one from a door.
bool https_header_line(const HttpsHeader& header, std::string* out, std::string* why);

// The client's reader of the answer, called per delivery like libcurl's write
// function; returning less than size * count ends the transfer.
typedef size_t (*HttpsSink)(char* data, size_t size, size_t count, void* user);

struct HttpsRequest {
  HttpsMethod method = HttpsMethod::get;
  const char* url = nullptr;
  bool url_default_https = false;        // a URL without a scheme is taken as https
  const HttpsHeader* headers = nullptr;  // the headers, in their order (lines built by https_header_line)
  size_t header_count = 0;
  const char* body = nullptr;        // POST: the NUL-terminated body
  const char* user_agent = nullptr;  // null: none sent
  bool http_1_1 = false;             // HTTP/1.1 only, no other version offered
  const char* ca_file = nullptr;     // the CA file as the system names it; null: no peer is trusted
  uint32_t connect_timeout_ms = 0;   // the connection with its TLS handshake
  uint32_t total_timeout_ms = 0;     // the whole exchange
  HttpsRedirects redirects = HttpsRedirects::none;
  long max_redirects = 0;
  size_t answer_max = 0;  // bytes handed to the sink at most
  HttpsOverflow overflow = HttpsOverflow::drop_rest;
  HttpsSink sink = nullptr;  // null: the answer is read and dropped
  void* sink_data = nullptr;
};

struct HttpsResult {
  const char* failed_step = nullptr;  // the part of the request that could not be set: nothing was sent
  std::string refused_header;         // a header refused (step "header"): its name and why
  int code = 0;                       // libcurl's result of the transfer (or of the failed step); 0 completed
  long status = 0;                    // the HTTP status of the last answer; 0 when there was none
  bool status_read = false;           // false: the status could not be read
  size_t answer_bytes = 0;            // bytes handed to the sink
  bool answer_too_long = false;       // the answer passed answer_max
  bool redirect_refused = false;      // a redirect to another origin was not followed
};

// A request to url with what every client gives: the CA file that vouches for
// its service and the two time-outs. The rest stays at the defaults above: a
// GET without header lines, no redirect followed, the answer read and dropped.
HttpsRequest https_request(const char* url, const char* ca_file, uint32_t connect_timeout_ms,
                           uint32_t total_timeout_ms);

// The request's headers, all of an array, in its order.
template <size_t N>
void https_headers(HttpsRequest* r, const HttpsHeader (&headers)[N]) {
  r->headers = headers;
  r->header_count = N;
}

// One exchange on handle (made by the caller, who frees it). 0 when the
// transfer completed, whatever the status; -1 otherwise (result tells why).
// The handle's options are reset afterwards.
int https_exchange(CURL* handle, const HttpsRequest& request, HttpsResult* result);

// The text of a libcurl result, for the log.
const char* https_error_text(int code);

}  // namespace xrv_ulvex

#endif  // XRV_ULVEX_HTTPS_H
