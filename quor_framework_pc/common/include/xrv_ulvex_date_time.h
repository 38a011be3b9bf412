// The calendar date and time as the managers hand it to each other: the
// connection manager's network time, platform messaging's report times, and the
// fix time of a location that the client answers the EC with.
//
// The EC's location record carries it as it stands (two bytes of year, then one
// byte each, then one byte of padding), so its layout is fixed.
#ifndef XRV_ULVEX_DATE_TIME_H
#define XRV_ULVEX_DATE_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint16_t year;   // four digits
  uint8_t month;   // 1-12
  uint8_t day;     // 1-31
  uint8_t hour;    // 0-23
  uint8_t minute;  // 0-59
  uint8_t second;  // 0-59
} xrv_ulvex_date_time;

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(xrv_ulvex_date_time) == 8, "the date-time record is 8 bytes");
static_assert(offsetof(xrv_ulvex_date_time, month) == 2 && offsetof(xrv_ulvex_date_time, second) == 6,
              "the date-time record's layout");
#endif

#endif  // XRV_ULVEX_DATE_TIME_H
