// The module's wall clock as a calendar record, as seconds since 1970 and as
// text; the time since boot; and milliseconds since 1970 as a calendar record.
// Reading uses the system's local time; setting goes through the host seam.
// No state: any thread. Logged under "SYS".
#ifndef XRV_PAL_TIME_H
#define XRV_PAL_TIME_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_TIME_ERR_PARAM 7
#define XRV_PAL_TIME_ERR_SET 802
#define XRV_PAL_TIME_ERR_LOCALTIME 803

// Room the text of xrv_pal_TimeStamp2TimeStr is meant to have.
#define XRV_PAL_TIME_STR_SIZE 80

// Calendar record of the wall clock. setRTC ignores the weekday.
typedef struct {
  uint8_t second;   // 0..59
  uint8_t minute;   // 0..59
  uint8_t hour;     // 0..23
  uint8_t day;      // 1..31
  uint8_t month;    // 1..12, January = 1
  uint16_t year;    // four digits
  uint8_t weekday;  // 0 = Sunday .. 6 = Saturday
} xrv_pal_rtc_time;

// Calendar record of rtc_msecs2datetime (UTC).
typedef struct {
  uint16_t year;
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint16_t millisecond;  // 0..999
} xrv_pal_datetime;

// Days before month m + 1: row 0 a common year, row 1 a leap year.
XRV_PAL_API extern const uint16_t xrv_mon_yday[2][13];

XRV_PAL_API int xrv_pal_setRTC(const xrv_pal_rtc_time* rtc);
XRV_PAL_API int xrv_pal_getRTC(xrv_pal_rtc_time* rtc);
// Breaks seconds since 1970 down as local time into a calendar record:
// 0, 7 for no record, 803 when the local time cannot be computed.
XRV_PAL_API int xrv_pal_seconds_to_rtc(int64_t secs, xrv_pal_rtc_time* rtc);
XRV_PAL_API int xrv_pal_setTimestamp(uint32_t secs);
// Unix seconds of the wall clock, whatever the time zone: 0, 7 or -1.
XRV_PAL_API int xrv_pal_getTimestamp(int64_t* secs);
XRV_PAL_API uint32_t xrv_pal_getSysTicks(void);
XRV_PAL_API uint32_t xrv_pal_get_sys_time(void);
XRV_PAL_API int32_t xrv_pal_getSysSec(void);
// Local time of secs as "%Y-%m-%d %H:%M:%S" into out (out_size bytes; 20 are
// enough). A buffer that is too small receives an empty text.
XRV_PAL_API void xrv_pal_TimeStamp2TimeStr(uint32_t secs, char* out, uint32_t out_size);
// Milliseconds since 1970-01-01 00:00:00.000 UTC to a UTC calendar record. A
// negative instant, or one past the year 65535, writes nothing.
XRV_PAL_API void rtc_msecs2datetime(const int64_t* msecs, xrv_pal_datetime* out);

#ifdef __cplusplus
}

static_assert(sizeof(xrv_pal_rtc_time) == 10, "calendar record layout");
static_assert(sizeof(xrv_pal_datetime) == 10, "datetime record layout");
#endif

#endif
