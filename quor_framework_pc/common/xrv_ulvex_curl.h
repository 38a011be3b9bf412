// libcurl's easy handle and header list as owned objects, for the daemon's HTTPS
// exchanges (bootstrap, log upload, cell-based location): every way out of a
// request frees them, and a handle is set up only after libcurl's global set-up,
// which is not safe to race between threads.
#ifndef XRV_ULVEX_CURL_H
#define XRV_ULVEX_CURL_H

#include <curl/curl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>

namespace xrv_ulvex {

// libcurl's global set-up, once per process, before the first handle.
inline void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle; get() is null when libcurl could not make one.
class CurlHandle {
 public:
  CurlHandle() : h_((curl_ready(), curl_easy_init())) {}
  ~CurlHandle() {
    if (!h_) return;
    curl_easy_cleanup(h_);
    // An exchange is rare and leaves much freed memory behind (the TLS
    // handshake, the CA file read, the buffers): the heap gives its free pages
    // back to the system, instead of holding them dirty until the next one.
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

// A request's header lines; curl copies each line, so the caller's text may go.
class CurlHeaders {
 public:
  CurlHeaders() = default;
  ~CurlHeaders() { curl_slist_free_all(list_); }
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  // Appends one line; false, with the list as it was, when there is no memory.
  bool add(const char* line) {
    curl_slist* next = curl_slist_append(list_, line);
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace xrv_ulvex

#endif  // XRV_ULVEX_CURL_H
