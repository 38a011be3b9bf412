// Shared bits of the fuzz targets: input copies of exact size, so that any read
// past the input is caught, and a log that runs for one input in sixteen, so
// that the log statements are exercised without slowing every run.
#ifndef XRV_FUZZ_SUPPORT_H
#define XRV_FUZZ_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "xrv_diag.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

namespace xrv_fuzz {

// The log of one input: written for one input in sixteen, and dropped from the log
// sink when the input is done. Lines kept from input to input would be memory that
// no input frees, and libFuzzer would give up checking each input for leaks.
class LogRound {
 public:
  LogRound() {
    static uint32_t n = 0;
    xrv_pal_log_set_level((n++ % 16 == 0) ? XRV_PAL_LOG_TRACE : XRV_PAL_LOG_FATAL);
  }
  ~LogRound() { xrv_diag_sink_clear(); }
  LogRound(const LogRound&) = delete;
  LogRound& operator=(const LogRound&) = delete;
};

// The input as a NUL-terminated text, with no byte behind it.
inline std::vector<char> text(const uint8_t* data, size_t size) {
  std::vector<char> t(data, data + size);
  t.push_back('\0');
  t.shrink_to_fit();
  return t;
}

inline void require(bool cond) {
  if (!cond) std::abort();
}

// A number that another thread moves on and the input waits on, for a while
// at most. Made once and never destroyed: the thread may still run at exit.
class Watch {
 public:
  template <typename Change>
  void change(Change f) {
    std::lock_guard<std::mutex> g(lock_);
    f(value_);
    seen_.notify_all();
  }
  uint64_t value() {
    std::lock_guard<std::mutex> g(lock_);
    return value_;
  }
  // False when pred does not hold within ms.
  template <typename Pred>
  bool wait_for(int ms, Pred pred) {
    std::unique_lock<std::mutex> g(lock_);
    return seen_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(value_); });
  }

 private:
  std::mutex lock_;
  std::condition_variable seen_;
  uint64_t value_ = 0;
};

// Every fuzz target's supervisor (fuzz/fuzz_guard.cpp) removes the folder when
// the target has ended, however it ended.
extern "C" void xrv_fuzz_remove_at_end(const char* dir);

// A folder of the program's own in its temporary folder (TMPDIR, else /tmp),
// named name_XXXXXX and removed with everything in it when the program ends;
// aborts when none can be made. A run of many inputs is quicker with TMPDIR in
// memory (the NV layer syncs every write): scripts/test-sanitizers.sh puts it
// there.
inline std::string temp_dir(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  require(mkdtemp(buf.data()) != nullptr);
  xrv_fuzz_remove_at_end(buf.data());
  return buf.data();
}

// A run root of the program's own (temp_dir), made the system's root once;
// later calls return the same root. Returns its path.
inline const std::string& run_root(const char* name) {
  static std::string root;
  if (!root.empty()) return root;
  root = temp_dir(name);
  require(xrv_seam_host_set_root(root.c_str()) == 0);
  return root;
}

}  // namespace xrv_fuzz

#endif
