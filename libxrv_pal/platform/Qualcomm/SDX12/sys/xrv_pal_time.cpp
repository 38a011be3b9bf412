/*
 * Sets and reads the system wall clock, reports uptime, and turns counts of seconds or
 * milliseconds into calendar fields or text. Calendar reads go through read_clock, which takes one
 * reading and hands it to xrv_pal_seconds_to_rtc, so the record and the raw seconds describe the
 * same instant. Those conversions and the text form use the process's local time zone, while
 * rtc_msecs2datetime works by plain arithmetic with no zone. No state is kept between calls; what
 * the setters change is the system clock itself.
 */
#include "xrv_pal_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/sysinfo.h>
#include <sys/time.h>

#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

#define SYS_TAG "SYS"

// Days before each month, with row 1 for leap years. The 13th entry is the length of the year. For
// example, [1][2] is 60 (31 + 29), so 1 March of a leap year is day 60 counted from 0.
extern "C" const uint16_t xrv_mon_yday[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

namespace {

const uint8_t kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

const int64_t kMsPerDay = 86400000;
const int64_t kMsPerCommonYear = 365 * kMsPerDay;

// The century rule matters: 1900 is not a leap year, 2000 is.
bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Leap years from year 1 up to and including year.
int64_t leaps_through(int64_t year) { return year / 4 - year / 100 + year / 400; }

// Reads the wall clock once and breaks it down as local time.
int read_clock(xrv_pal_rtc_time* rtc, time_t* now) {
  *now = time(nullptr);
  if (xrv_pal_seconds_to_rtc(static_cast<int64_t>(*now), rtc) != 0) {
    XRV_LOGE(SYS_TAG, "get localtime error");
    return XRV_PAL_TIME_ERR_LOCALTIME;
  }
  XRV_LOGI(SYS_TAG, "RTC: %04d-%02d-%02d %02d:%02d:%02d", rtc->year, rtc->month, rtc->day, rtc->hour, rtc->minute,
           rtc->second);
  return 0;
}

}  // namespace

// Fills the record only on success, so a caller's record survives an error. The year must fit the
// 16-bit field, which is checked before the first write. Months are stored as 1 to 12 although
// struct tm counts from 0; the weekday keeps tm's count, with 0 for Sunday.
extern "C" int xrv_pal_seconds_to_rtc(int64_t secs, xrv_pal_rtc_time* rtc) {
  if (!rtc) return XRV_PAL_TIME_ERR_PARAM;
  const time_t t = static_cast<time_t>(secs);
  struct tm local;
  if (!localtime_r(&t, &local) || local.tm_year + 1900 < 0 || local.tm_year + 1900 > UINT16_MAX) {
    return XRV_PAL_TIME_ERR_LOCALTIME;
  }
  rtc->second = static_cast<uint8_t>(local.tm_sec);
  rtc->minute = static_cast<uint8_t>(local.tm_min);
  rtc->hour = static_cast<uint8_t>(local.tm_hour);
  rtc->day = static_cast<uint8_t>(local.tm_mday);
  rtc->month = static_cast<uint8_t>(local.tm_mon + 1);
  rtc->year = static_cast<uint16_t>(local.tm_year + 1900);
  rtc->weekday = static_cast<uint8_t>(local.tm_wday);
  return 0;
}

extern "C" int xrv_pal_setRTC(const xrv_pal_rtc_time* rtc) {
  if (!rtc) {
    XRV_LOGE(SYS_TAG, "Parameter is NULL");
    return XRV_PAL_TIME_ERR_PARAM;
  }
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_sec = rtc->second;
  local.tm_min = rtc->minute;
  local.tm_hour = rtc->hour;
  local.tm_mday = rtc->day;
  local.tm_mon = rtc->month - 1;
  local.tm_year = rtc->year - 1900;
  // mktime ignores the weekday and day of the year it is given and works them out from the date,
  // so a wrong weekday in the record does not move the clock.
  local.tm_wday = rtc->weekday;
  local.tm_yday = 0;
  local.tm_isdst = 0;  // standard time
  // Reads the fields as local time and normalises them: 31 April becomes 1 May instead of an
  // error.
  const time_t secs = mktime(&local);
  struct timeval tv;
  tv.tv_sec = secs;
  tv.tv_usec = 0;
  if (secs == static_cast<time_t>(-1) || xrv_seam_settimeofday(&tv) != 0) {
    XRV_LOGE(SYS_TAG, "Set system time error");
    return XRV_PAL_TIME_ERR_SET;
  }
  XRV_LOGI(SYS_TAG, "RTC set successfully");
  return 0;
}

extern "C" int xrv_pal_getRTC(xrv_pal_rtc_time* rtc) {
  if (!rtc) {
    XRV_LOGE(SYS_TAG, "Parameter is NULL");
    return XRV_PAL_TIME_ERR_PARAM;
  }
  time_t now;
  return read_clock(rtc, &now);
}

// Replaces the whole seconds only. The current microseconds are read first and written back, so
// the clock keeps its position within the second.
extern "C" int xrv_pal_setTimestamp(uint32_t secs) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) tv.tv_usec = 0;
  tv.tv_sec = static_cast<time_t>(secs);
  if (xrv_seam_settimeofday(&tv) != 0) {
    XRV_LOGE(SYS_TAG, "set system time error");
    return XRV_PAL_TIME_ERR_SET;
  }
  XRV_LOGI(SYS_TAG, "Timestamp set successfully. Timestamp has been set to %lu", static_cast<unsigned long>(secs));
  return 0;
}

extern "C" int xrv_pal_getTimestamp(int64_t* secs) {
  if (!secs) {
    XRV_LOGE(SYS_TAG, "Parameter is NULL");
    return XRV_PAL_TIME_ERR_PARAM;
  }
  // The seconds come from the same clock reading as the calendar record, not
  // from the record's local fields: those are off by the zone's offset.
  xrv_pal_rtc_time rtc;
  time_t now;
  if (read_clock(&rtc, &now) != 0) {
    XRV_LOGE(SYS_TAG, "Get RTC error");
    return -1;
  }
  *secs = static_cast<int64_t>(now);
  XRV_LOGI(SYS_TAG, "Timestamp sec: %lld seconds", static_cast<long long>(*secs));
  return 0;
}

// Uptime in whole seconds. A failed sysinfo is answered with 1, not with a negative value.
extern "C" uint32_t xrv_pal_getSysTicks(void) {
  struct sysinfo info;
  if (sysinfo(&info) != 0) {
    XRV_LOGI(SYS_TAG, "sysinfo failed");
    return 1;
  }
  XRV_LOGI(SYS_TAG, "System uptime: %ld seconds", static_cast<long>(info.uptime));
  return static_cast<uint32_t>(info.uptime);
}

extern "C" uint32_t xrv_pal_get_sys_time(void) {
  const uint32_t ticks = xrv_pal_getSysTicks();
  XRV_LOGI(SYS_TAG, "System uptime sec: %d seconds", static_cast<int>(ticks));
  return ticks;
}

// Uses the monotonic clock, which setting the wall clock does not move. On Linux it leaves out
// time spent suspended, which sysinfo's uptime includes.
extern "C" int32_t xrv_pal_getSysSec(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    XRV_LOGE(SYS_TAG, "Failed to get clock time");
    return -1;
  }
  XRV_LOGI(SYS_TAG, "System uptime sec: %ld seconds", static_cast<long>(ts.tv_sec));
  return static_cast<int32_t>(ts.tv_sec);
}

extern "C" void xrv_pal_TimeStamp2TimeStr(uint32_t secs, char* out, uint32_t out_size) {
  if (!out) {
    XRV_LOGI(SYS_TAG, "output buffer is null");
    return;
  }
  if (out_size == 0) return;
  const time_t t = static_cast<time_t>(secs);
  struct tm local;
  char text[XRV_PAL_TIME_STR_SIZE];
  size_t n = localtime_r(&t, &local) ? strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) : 0;
  // "1970-01-01 00:00:00" has 19 characters, so out_size must be at least 20. A smaller buffer, or
  // a failed conversion, gives an empty string.
  if (n >= out_size) n = 0;  // the whole text or none of it
  std::memcpy(out, text, n);
  out[n] = '\0';
  XRV_LOGE(SYS_TAG, "test time:  %s", out);
}

// Negative input, a null pointer or a year beyond 16 bits returns with the output record
// untouched.
extern "C" void rtc_msecs2datetime(const int64_t* msecs, xrv_pal_datetime* out) {
  if (!msecs || !out || *msecs < 0) return;
  const int64_t input = *msecs;
  const int64_t days = input / kMsPerDay;
  int64_t rest = input - days * kMsPerDay;

  // Estimate the year in whole 365-day years, then take the leap days since 1970
  // back out; an estimate that overshot steps back a year at a time.
  const int64_t n = input / kMsPerCommonYear;
  int64_t year = 1970 + n;
  // Traced for 31 December 2024, day 20088: n is 55, so the year starts as 2025 with 20088 - 20075
  // = 13 days. The 14 leap days from 1971 to 2024 bring that to -1, and counting from 1 makes it
  // 0. The loop then steps back to 2024 and adds 366, giving day 366.
  int64_t day_of_year = days - 365 * n;
  day_of_year -= leaps_through(year - 1) - leaps_through(1970);
  day_of_year += 1;
  while (day_of_year < 1) {
    --year;
    day_of_year += is_leap(year) ? 366 : 365;
  }
  if (year > UINT16_MAX) return;

  const uint8_t* lengths = kMonthDays[is_leap(year) ? 1 : 0];
  int month = 12;
  // Takes off whole months until the rest lies within one. Day 60 of a leap year leaves 29 after
  // January, which fits February. If January to November are all used up, month keeps its preset
  // 12.
  for (int m = 0; m < 11; ++m) {
    if (day_of_year - lengths[m] < 1) {
      month = m + 1;
      break;
    }
    day_of_year -= lengths[m];
  }

  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(day_of_year);
  out->hour = static_cast<uint8_t>(rest / 3600000);
  rest %= 3600000;
  out->minute = static_cast<uint8_t>(rest / 60000);
  rest %= 60000;
  out->second = static_cast<uint8_t>(rest / 1000);
  out->millisecond = static_cast<uint16_t>(rest % 1000);
}
