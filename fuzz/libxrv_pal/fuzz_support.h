// Shared bits of the fuzz targets: input copies of exact size, so that any read
// past the input is caught, and a log that runs for one input in sixteen, so
// that the log statements are exercised without slowing every run.
#ifndef XRV_FUZZ_SUPPORT_H
#define XRV_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xrv_diag.h"
#include "xrv_pal_log.h"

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

}  // namespace xrv_fuzz

#endif
