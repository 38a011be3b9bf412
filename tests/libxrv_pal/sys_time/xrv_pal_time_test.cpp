/*
 * Checks clock access, time text and calendar conversion under chosen time zones. The fixture
 * saves TZ, starts each test in UTC and puts the old value back, so a test may switch zones
 * freely. Clock setting is observed through the recorder's "clock" entries, while clock reads are
 * compared with the system's own clocks. Those tests bracket the call or retry, since a second can
 * pass between two reads. The pure conversions are checked against fixed values and the C library.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

#include "xrv_pal_time.h"
#include "xrv_test_support.h"

namespace {

// Every test states its time zone; the previous one comes back afterwards.
class TimeTest : public xrv_test::RootedTest {
 protected:
  // The old TZ is copied before set_tz overwrites it, because a later setenv may invalidate the
  // pointer that getenv returned.
  void SetUp() override {
    RootedTest::SetUp();
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    set_tz("UTC0");
  }
  // An unset TZ and an empty one mean different things to the C library, so had_tz_ decides
  // between restoring and unsetting.
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    RootedTest::TearDown();
  }
  // Changing the variable alone is not enough: localtime_r, for one, need not reread TZ, so tzset
  // applies the new zone at once.
  static void set_tz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// Central European standard time and Japan: offsets with no daylight saving.
const char kCet[] = "CET-1";
// POSIX zone strings count hours west of Greenwich as positive, so the minus sign puts Japan nine
// hours ahead of UTC.
const char kJst[] = "JST-9";

xrv_pal_rtc_time rtc(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
  xrv_pal_rtc_time r;
  std::memset(&r, 0, sizeof r);
  r.year = y;
  r.month = mo;
  r.day = d;
  r.hour = h;
  r.minute = mi;
  r.second = s;
  return r;
}

// ---- calendar record ----

TEST_F(TimeTest, SecondsToRtcBreaksDownLocalTime) {
  xrv_pal_rtc_time r;
  ASSERT_EQ(0, xrv_pal_seconds_to_rtc(1709211909, &r));  // 2024-02-29 13:05:09 UTC, a Thursday
  EXPECT_EQ(9, r.second);
  EXPECT_EQ(5, r.minute);
  EXPECT_EQ(13, r.hour);
  EXPECT_EQ(29, r.day);
  EXPECT_EQ(2, r.month);
  EXPECT_EQ(2024, r.year);
  EXPECT_EQ(4, r.weekday);

  set_tz(kCet);
  // One hour less than the first input is 12:05:09 UTC, which CET shows as 13:05:09, so the
  // expected hour stays the same.
  ASSERT_EQ(0, xrv_pal_seconds_to_rtc(1709211909 - 3600, &r));
  EXPECT_EQ(13, r.hour);
  EXPECT_EQ(29, r.day);
  EXPECT_EQ(4, r.weekday);

  EXPECT_EQ(7, xrv_pal_seconds_to_rtc(0, nullptr));
}

// The same fields are set twice: 23:59:59 in UTC is 1704067199, and in CET that wall clock time
// comes 3600 seconds earlier, at 1704063599.
TEST_F(TimeTest, SetRtcSetsTheClockThroughTheSeamAsLocalTime) {
  const xrv_pal_rtc_time r = rtc(2023, 12, 31, 23, 59, 59);
  ASSERT_EQ(0, xrv_pal_setRTC(&r));
  set_tz(kCet);
  ASSERT_EQ(0, xrv_pal_setRTC(&r));
  EXPECT_EQ((std::vector<std::string>{"1704067199.000000", "1704063599.000000"}), xrv_test::recorded("clock"));
  EXPECT_TRUE(xrv_test::diag_contains("RTC set successfully"));

  // Read back in the same zone, the clock gives the same fields.
  xrv_pal_rtc_time back;
  ASSERT_EQ(0, xrv_pal_seconds_to_rtc(1704063599, &back));
  EXPECT_EQ(r.year, back.year);
  EXPECT_EQ(r.month, back.month);
  EXPECT_EQ(r.day, back.day);
  EXPECT_EQ(r.hour, back.hour);
  EXPECT_EQ(r.minute, back.minute);
  EXPECT_EQ(r.second, back.second);
  EXPECT_EQ(0, back.weekday);  // a Sunday
}

TEST_F(TimeTest, SetRtcNormalisesFieldsAndIgnoresWeekday) {
  xrv_pal_rtc_time r = rtc(2024, 2, 30, 0, 0, 0);  // 30 February is 1 March
  // 1 March 2024 is a Friday, so this Saturday contradicts the date and must not shift the
  // recorded value.
  r.weekday = 6;
  ASSERT_EQ(0, xrv_pal_setRTC(&r));
  EXPECT_EQ((std::vector<std::string>{"1709251200.000000"}), xrv_test::recorded("clock"));
}

TEST_F(TimeTest, NullRecordsGiveSeven) {
  EXPECT_EQ(7, xrv_pal_setRTC(nullptr));
  EXPECT_EQ(7, xrv_pal_getRTC(nullptr));
  EXPECT_EQ(7, xrv_pal_getTimestamp(nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("Parameter is NULL"));
  EXPECT_TRUE(xrv_test::recorded("clock").empty());
}

TEST_F(TimeTest, GetRtcFollowsTheTimeZone) {
  // The two reads are comparable when they show the same second; otherwise another attempt starts.
  // Hours wrap at midnight: 20 in UTC gives (20 + 9) % 24 = 5 in Japan.
  for (int attempt = 0; attempt < 5; ++attempt) {
    xrv_pal_rtc_time utc, jst;
    ASSERT_EQ(0, xrv_pal_getRTC(&utc));
    set_tz(kJst);
    ASSERT_EQ(0, xrv_pal_getRTC(&jst));
    set_tz("UTC0");
    if (utc.second != jst.second) continue;  // a second passed in between
    EXPECT_EQ((utc.hour + 9) % 24, jst.hour);
    EXPECT_EQ(utc.minute, jst.minute);
    EXPECT_GE(utc.year, 2024);
    EXPECT_TRUE(xrv_test::diag_contains("RTC: "));
    return;
  }
  FAIL() << "the clock never held still for a second";
}

// Unix time does not depend on the zone, so each result must lie between the two time() calls
// around it. A local offset added by mistake would push it outside.
TEST_F(TimeTest, GetTimestampIsUnixTimeInEveryZone) {
  for (const char* tz : {"UTC0", kCet, kJst, "EST5EDT,M3.2.0,M11.1.0", "NPT-5:45"}) {
    set_tz(tz);
    int64_t secs = -1;
    const time_t before = time(nullptr);
    ASSERT_EQ(0, xrv_pal_getTimestamp(&secs)) << tz;
    const time_t after = time(nullptr);
    EXPECT_GE(secs, static_cast<int64_t>(before)) << tz;
    EXPECT_LE(secs, static_cast<int64_t>(after)) << tz;
  }
  EXPECT_TRUE(xrv_test::diag_contains("Timestamp sec: "));
}

TEST_F(TimeTest, SetTimestampKeepsTheMicroseconds) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Calling the base SetUp keeps old_tz_ as first saved; the fixture's own version would store
    // UTC0 as the zone to restore. Without an emptied recorder, a retry would leave more than one
    // clock entry.
    xrv_test::RootedTest::SetUp();  // empty recorder
    struct timeval t0, t1;
    gettimeofday(&t0, nullptr);
    ASSERT_EQ(0, xrv_pal_setTimestamp(4000000000u));
    gettimeofday(&t1, nullptr);
    if (t0.tv_sec != t1.tv_sec) continue;
    const std::vector<std::string> clock = xrv_test::recorded("clock");
    ASSERT_EQ(1u, clock.size());
    ASSERT_EQ(0u, clock[0].find("4000000000."));
    // The ten digits and the point take 11 characters, so the parse begins at the fraction. A
    // fraction of 000123 reads as 123.
    const long usec = std::strtol(clock[0].c_str() + 11, nullptr, 10);
    EXPECT_GE(usec, t0.tv_usec);
    EXPECT_LE(usec, t1.tv_usec);
    EXPECT_TRUE(xrv_test::diag_contains("Timestamp set successfully. Timestamp has been set to 4000000000"));
    return;
  }
  FAIL() << "the clock never held still for a second";
}

TEST_F(TimeTest, UptimeCounters) {
  const uint32_t ticks = xrv_pal_getSysTicks();
  const uint32_t sys_time = xrv_pal_get_sys_time();
  EXPECT_GE(ticks, 1u);
  EXPECT_GE(sys_time, ticks);
  EXPECT_LE(sys_time, ticks + 1);
  EXPECT_TRUE(xrv_test::diag_contains("System uptime: "));
  EXPECT_TRUE(xrv_test::diag_contains("System uptime sec: "));

  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int32_t mono = xrv_pal_getSysSec();
  EXPECT_GE(mono, static_cast<int32_t>(ts.tv_sec));
  EXPECT_LE(mono, static_cast<int32_t>(ts.tv_sec) + 1);
}

// ---- text ----

TEST_F(TimeTest, TimeStamp2TimeStrFormatsLocalTime) {
  char text[XRV_PAL_TIME_STR_SIZE];
  std::memset(text, '#', sizeof text);
  xrv_pal_TimeStamp2TimeStr(0, text, sizeof text);
  EXPECT_STREQ("1970-01-01 00:00:00", text);
  EXPECT_TRUE(xrv_test::diag_contains("test time:  1970-01-01 00:00:00"));

  set_tz(kJst);
  xrv_pal_TimeStamp2TimeStr(1709211909, text, sizeof text);
  EXPECT_STREQ("2024-02-29 22:05:09", text);
}

TEST_F(TimeTest, TimeStamp2TimeStrStaysInItsBuffer) {
  char text[24];
  std::memset(text, '#', sizeof text);
  xrv_pal_TimeStamp2TimeStr(0, text, 20);  // exactly the text and its zero byte
  EXPECT_STREQ("1970-01-01 00:00:00", text);
  EXPECT_EQ('#', text[20]);

  std::memset(text, '#', sizeof text);
  xrv_pal_TimeStamp2TimeStr(0, text, 10);
  // Ten bytes cannot hold the 19 characters, so the result is an empty string and the byte after
  // its terminator keeps the fill.
  EXPECT_STREQ("", text);
  EXPECT_EQ('#', text[1]);

  std::memset(text, '#', sizeof text);
  xrv_pal_TimeStamp2TimeStr(0, text, 0);
  EXPECT_EQ('#', text[0]);

  xrv_diag_sink_clear();
  xrv_pal_TimeStamp2TimeStr(0, nullptr, 80);
  EXPECT_TRUE(xrv_test::diag_contains("output buffer is null"));
}

// ---- milliseconds to a UTC calendar record ----

struct Expect {
  int64_t ms;
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  uint16_t millisecond;
};

// The record is filled with 0xEE first, so a field the conversion skips cannot pass as a plausible
// 0.
void expect_datetime(const Expect& e) {
  xrv_pal_datetime d;
  std::memset(&d, 0xEE, sizeof d);
  rtc_msecs2datetime(&e.ms, &d);
  EXPECT_EQ(e.year, d.year) << e.ms;
  EXPECT_EQ(e.month, d.month) << e.ms;
  EXPECT_EQ(e.day, d.day) << e.ms;
  EXPECT_EQ(e.hour, d.hour) << e.ms;
  EXPECT_EQ(e.minute, d.minute) << e.ms;
  EXPECT_EQ(e.second, d.second) << e.ms;
  EXPECT_EQ(e.millisecond, d.millisecond) << e.ms;
}

TEST_F(TimeTest, MsecsToDatetimeTable) {
  // The rows sit on edges: the last millisecond of a day or year, leap days, day 366 of 2000, and
  // 2147483648 seconds, one more than a signed 32-bit count holds.
  const Expect cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 0},
      {86399999, 1970, 1, 1, 23, 59, 59, 999},
      {951782400000, 2000, 2, 29, 0, 0, 0, 0},  // 2000 is a leap year
      {978220800000, 2000, 12, 31, 0, 0, 0, 0},
      {4107542400000, 2100, 3, 1, 0, 0, 0, 0},  // 2100 is not
      {699364800123, 1992, 2, 29, 12, 0, 0, 123},
      {2147483648000, 2038, 1, 19, 3, 14, 8, 0},
      {1709211909456, 2024, 2, 29, 13, 5, 9, 456},
      {31535999999, 1970, 12, 31, 23, 59, 59, 999},
      {31536000000, 1971, 1, 1, 0, 0, 0, 0},
      {94694400000, 1973, 1, 1, 0, 0, 0, 0},  // after the leap year 1972
  };
  for (const Expect& e : cases) expect_datetime(e);
}

// Every day from 1970 to 2500, and days far beyond, against the C library.
TEST_F(TimeTest, MsecsToDatetimeAgreesWithGmtime) {
  // A failed ASSERT leaves just this lambda, so the loops below test HasFailure and stop at the
  // first bad date instead of reporting thousands.
  auto check = [](int64_t secs, int ms) {
    const time_t t = static_cast<time_t>(secs);
    struct tm g;
    ASSERT_NE(nullptr, gmtime_r(&t, &g));
    expect_datetime({secs * 1000 + ms, static_cast<uint16_t>(g.tm_year + 1900), static_cast<uint8_t>(g.tm_mon + 1),
                     static_cast<uint8_t>(g.tm_mday), static_cast<uint8_t>(g.tm_hour), static_cast<uint8_t>(g.tm_min),
                     static_cast<uint8_t>(g.tm_sec), static_cast<uint16_t>(ms)});
  };
  // This is midnight on 1 January 2500, so the last day checked is 31 December 2499.
  const int64_t end_2500 = 16725225600;
  for (int64_t s = 0; s < end_2500; s += 86400) {
    check(s, 0);
    check(s + 86399, 999);
    if (HasFailure()) return;
  }
  // Past the year 3500 one step back from the estimate is no longer enough.
  for (int64_t s = 50000000000; s < 2000000000000; s += 86400 * 997 + 3601) {
    // The stride of 997 days plus 3601 seconds moves both the date and the time of day at each
    // step.
    check(s, 7);
    if (HasFailure()) return;
  }
}

TEST_F(TimeTest, MsecsToDatetimeWritesNothingOutOfRange) {
  xrv_pal_datetime untouched;
  std::memset(&untouched, 0xEE, sizeof untouched);
  for (int64_t ms : {INT64_C(-1), INT64_MIN, INT64_C(2005949145600000), INT64_MAX}) {
    xrv_pal_datetime d;
    std::memset(&d, 0xEE, sizeof d);
    rtc_msecs2datetime(&ms, &d);
    // Comparing the whole record shows that not even one field was changed before the input was
    // rejected.
    EXPECT_EQ(0, std::memcmp(&untouched, &d, sizeof d)) << ms;
  }
  // The last millisecond of the year 65535 still fits the record.
  expect_datetime({INT64_C(2005949145599999), 65535, 12, 31, 23, 59, 59, 999});
}

// Row 0 holds common years and row 1 leap years. Entry m is the number of days before month m, so
// March has 59 or 60, and entry 12 is the length of the year.
TEST_F(TimeTest, MonthTableMatchesTheCalendar) {
  for (int row = 0; row < 2; ++row) {
    const int year = row ? 2024 : 2023;
    for (int m = 0; m < 12; ++m) {
      struct tm first;
      std::memset(&first, 0, sizeof first);
      first.tm_year = year - 1900;
      first.tm_mon = m;
      first.tm_mday = 1;
      const time_t t = timegm(&first);
      struct tm g;
      gmtime_r(&t, &g);
      EXPECT_EQ(g.tm_yday, xrv_mon_yday[row][m]) << year << "-" << m + 1;
    }
    EXPECT_EQ(row ? 366 : 365, xrv_mon_yday[row][12]);
  }
}

}  // namespace
