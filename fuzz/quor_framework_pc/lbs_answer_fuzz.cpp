// Answers of the cell-based location service as the request keeps them (at
// most 1023 characters): a position only with two finite numbers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xrv_diag.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_location_lbs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t n = 0;
  xrv_pal_log_set_level((n++ % 16 == 0) ? XRV_PAL_LOG_TRACE : XRV_PAL_LOG_FATAL);
  xrv_diag_sink_clear();
  if (size >= LOCATION_LBS_ANSWER_SIZE) return 0;
  std::vector<char> answer(data, data + size);
  answer.push_back('\0');
  answer.shrink_to_fit();
  locate_data d;
  std::memset(&d, 0, sizeof d);
  d.altitude = 7.0;
  int32_t rc = wqp_dqn_lbs_phase_location_data(answer.data(), &d);
  if (rc == 0) {
    if (!std::isfinite(d.lat) || !std::isfinite(d.lng)) std::abort();
  } else if (rc != -1 || d.lat != 0.0 || d.lng != 0.0) {
    std::abort();  // a refused answer leaves the result alone
  }
  if (d.altitude != 7.0) std::abort();
  return 0;
}
