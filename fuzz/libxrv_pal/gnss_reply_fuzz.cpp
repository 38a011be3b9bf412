// Whole AT replies to the NMEA query: the NMEA text cut out of them and
// converted into one fix. The text must lie inside the reply, and a fix
// must have both coordinates.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "xrv_diag.h"
#include "xrv_pal_gnss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log_round;
  if (size == 0 || size >= XRV_PAL_GNSS_REPLY_SIZE) return 0;
  // The reply as the AT channel leaves it: its bytes and a terminating zero.
  std::vector<char> reply = xrv_fuzz::text(data, size);
  char* start = nullptr;
  int len = 0;
  int rc = xrv_pal_gnss_extract_nmea_data(reply.data(), static_cast<int>(size), &start, &len);
  if (rc != 0) {
    xrv_fuzz::require(start == nullptr && len == 0);
    return 0;
  }
  xrv_fuzz::require(start >= reply.data() && start < reply.data() + size && *start == '$');
  if (len < 0) return 0;  // the last "OK" lies before the "$": nothing to convert
  xrv_fuzz::require(start + len <= reply.data() + size);
  start[len] = '\0';
  xrv_pal_gnss_info info;
  xrv_fuzz::require(xrv_pal_parse_gnss_nmea_data(start, &info) == 0);
  if (info.IsValid) xrv_fuzz::require(std::isfinite(info.Latitude) && std::isfinite(info.Longitude));
  xrv_fuzz::require(info.IsValid <= 1 && info.SatType <= XRV_PAL_GNSS_SAT_MIXED && info.Satellite_num >= 0);
  return 0;
}
