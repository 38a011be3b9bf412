// Recording requester callbacks of the connection manager, and connect requests
// that carry them: what the tests of the manager check its outcomes with; and
// the manager's clock in tests.
#ifndef CNTMGR_TEST_CALLBACKS_H
#define CNTMGR_TEST_CALLBACKS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cntmgr_internal.h"
#include "connection_manage.h"
#include "xrv_test_support.h"

namespace cntmgr_test {

// One callback as it arrived: "establish", "deact" or "release", its two values
// and, for establish, the connection record it pointed to.
struct Callback {
  std::string what;
  int64_t a = 0;
  int64_t b = 0;
  xrv_pal_data_conn_info info{};
  std::thread::id thread;
};

class CallbackRecorder {
 public:
  void add(Callback c) {
    std::lock_guard<std::mutex> g(mu_);
    c.thread = std::this_thread::get_id();
    got_.push_back(c);
    cv_.notify_all();
  }
  std::vector<Callback> all() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }
  // "establish 1", "release 0", "deact 1 36": the callbacks in order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Callback& c : all()) {
      std::string t = c.what + " " + std::to_string(c.a);
      if (c.what == "deact") t += " " + std::to_string(c.b);
      out.push_back(t);
    }
    return out;
  }
  bool wait_count(size_t n, int ms = 20000) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    got_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Callback> got_;
};

inline CallbackRecorder& callbacks() {
  static CallbackRecorder* r = new CallbackRecorder;  // callbacks may come while the process ends
  return *r;
}

inline void on_establish(uint32_t result, const xrv_pal_data_conn_info* info) {
  Callback c;
  c.what = "establish";
  c.a = result;
  if (info) c.info = *info;
  callbacks().add(c);
}

inline void on_deact(int32_t result, int32_t error) {
  Callback c;
  c.what = "deact";
  c.a = result;
  c.b = error;
  callbacks().add(c);
}

inline void on_release(uint32_t status) {
  Callback c;
  c.what = "release";
  c.a = status;
  callbacks().add(c);
}

// A connect request for apn with the recording callbacks (or none).
inline cntmgr_connection_req make_req(const char* apn = "internet", uint32_t pdp_type = XRV_PAL_PDP_IPV4,
                                      bool with_callbacks = true) {
  cntmgr_connection_req r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.profile.apn_name, sizeof r.profile.apn_name, "%s", apn);
  r.profile.pdp_type = pdp_type;
  if (with_callbacks) {
    r.establish_cb = on_establish;
    r.deact_ind_cb = on_deact;
  }
  return r;
}

// Waits until pred holds; false after ms.
template <class Pred>
bool wait_until(Pred pred, int ms = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The manager's clock in tests (monotonic ms): it moves only when a test moves it,
// so that whether a call has held for its hold time is the test's to say.
inline std::atomic<uint64_t>& clock_now() {
  static std::atomic<uint64_t> now{1000000};
  return now;
}
inline uint64_t clock_read() { return clock_now().load(); }
inline void install_clock() { xrv_ulvex_cntmgr_set_clock(clock_read); }
inline void advance_clock(uint64_t ms) { clock_now() += ms; }
// The call up has held for the module's hold time.
inline void pass_hold() { advance_clock(XRV_ULVEX_CNTMGR_CALL_HOLD_MS); }

// The state transitions the manager logged so far, as "A -> B".
inline std::vector<std::string> transitions() {
  std::vector<std::string> out;
  for (const std::string& l : xrv_test::diag_lines()) {
    size_t p = l.find("state CNTMGR_");
    if (p == std::string::npos) continue;
    size_t by = l.find(" by ", p);
    out.push_back(l.substr(p + 6, by - p - 6));
  }
  return out;
}

}  // namespace cntmgr_test

#endif
