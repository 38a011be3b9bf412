// Any datagram as an SNTP answer to a request with a known transmit time: the
// check accepts exactly the answers of a synchronised server to that request, and
// the time it carries converts into a calendar that converts back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cntmgr_internal.h"
#include "xrv_pal_log.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Days from 1970-01-01 to the start of the given date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint8_t transmit[8];
  std::memcpy(transmit, data, 8);
  size_t len = size - 8;
  // The answer in a buffer of its own exact size.
  uint8_t* answer = static_cast<uint8_t*>(std::malloc(len ? len : 1));
  std::memcpy(answer, data + 8, len);
  int valid = xrv_ulvex_cntmgr_ntp_answer_valid(answer, static_cast<uint32_t>(len), transmit);
  bool expected = len >= 48 && (answer[0] & 7) == 4 && (answer[0] >> 6) != 3 && answer[1] >= 1 && answer[1] <= 15 &&
                  (answer[40] | answer[41] | answer[42] | answer[43]) != 0 &&
                  std::memcmp(answer + 24, transmit, 8) == 0;
  require(valid == (expected ? 1 : 0));
  if (len >= 44) {
    uint32_t wire = (static_cast<uint32_t>(answer[40]) << 24) | (static_cast<uint32_t>(answer[41]) << 16) |
                    (static_cast<uint32_t>(answer[42]) << 8) | answer[43];
    require(xrv_ulvex_cntmgr_swap_uint32(xrv_ulvex_cntmgr_swap_uint32(wire)) == wire);
    uint32_t secs = wire - XRV_ULVEX_CNTMGR_NTP_UNIX_OFFSET;
    cntmgr_date_time d;
    require(xrv_ulvex_cntmgr_transform_timestamps(&secs, &d) == 0);
    require(d.seconds == secs);
    const xrv_ulvex_date_time& c = d.calendar;
    require(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31);
    require(c.hour < 24 && c.minute < 60 && c.second < 60);
    int64_t back = days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    require(back == static_cast<int64_t>(secs));
  }
  std::free(answer);
  return 0;
}
