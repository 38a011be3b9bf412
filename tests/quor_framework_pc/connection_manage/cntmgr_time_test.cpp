// Network time without a server: the calendar conversion, the checks an SNTP
// answer must pass before it may set the clock, and the time query before and
// after a synchronisation.
#include "cntmgr_fixture.h"
#include "xrv_pal_time.h"

namespace {

// A count of seconds since 1970-01-01 00:00:00 UTC and the calendar fields it must give.
struct Vector {
  uint32_t t;
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

TEST(NetworkTimeConversion, Vectors) {
  // The pairs sit on the edges of the calendar. 2000 has a 29 February because it divides by 400;
  // 2100 does not, so one second after 28 February 23:59:59 is 1 March. 4294967295 is the largest
  // value 32 bits hold.
  const Vector vectors[] = {
      {0u, 1970, 1, 1, 0, 0, 0},
      {951782400u, 2000, 2, 29, 0, 0, 0},
      {4107542399u, 2100, 2, 28, 23, 59, 59},
      {4107542400u, 2100, 3, 1, 0, 0, 0},
      {4294967295u, 2106, 2, 7, 6, 28, 15},
      {2085978496u, 2036, 2, 7, 6, 28, 16},  // what 48 zero bytes would have meant
      {1709164800u, 2024, 2, 29, 0, 0, 0},
      {1735689599u, 2024, 12, 31, 23, 59, 59},
  };
  for (const Vector& v : vectors) {
    cntmgr_date_time d;
    // Filled with 0xFF so that a field the conversion forgets to write shows up, for example as
    // the year 65535.
    std::memset(&d, 0xFF, sizeof d);
    ASSERT_EQ(0, xrv_ulvex_cntmgr_transform_timestamps(&v.t, &d));
    EXPECT_EQ(v.t, d.seconds);
    EXPECT_EQ(v.year, d.calendar.year) << v.t;
    EXPECT_EQ(v.month, d.calendar.month) << v.t;
    EXPECT_EQ(v.day, d.calendar.day) << v.t;
    EXPECT_EQ(v.hour, d.calendar.hour) << v.t;
    EXPECT_EQ(v.minute, d.calendar.minute) << v.t;
    EXPECT_EQ(v.second, d.calendar.second) << v.t;
  }
  cntmgr_date_time d;
  uint32_t t = 0;
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_transform_timestamps(nullptr, &d));
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_transform_timestamps(&t, nullptr));
}

TEST(NetworkTimeConversion, LeapYearsAndByteOrder) {
  // Century years need a division by 400: 1900 and 2100 are not leap years, 2000 and 2400 are.
  const std::pair<uint32_t, uint32_t> years[] = {{1900, 0}, {2000, 1}, {2024, 1}, {2023, 0}, {2100, 0}, {2400, 1}};
  for (const auto& y : years) EXPECT_EQ(y.second, xrv_ulvex_cntmgr_is_leap_year(y.first)) << y.first;
  EXPECT_EQ(0x78563412u, xrv_ulvex_cntmgr_swap_uint32(0x12345678u));
  EXPECT_EQ(0u, xrv_ulvex_cntmgr_swap_uint32(0u));
}

// A server answer that passes every check, echoing transmit as its originate.
std::vector<uint8_t> good_answer(const uint8_t* transmit) {
  std::vector<uint8_t> a(48, 0);
  // Leap indicator 0, version 4 and mode 4 (server) share the first byte: 0 + 32 + 4 = 36.
  a[0] = (0 << 6) | (4 << 3) | 4;
  a[1] = 2;
  // Bytes 24 to 31 are the originate timestamp, where a server returns the client's transmit time.
  // It ties the answer to the request.
  std::memcpy(&a[24], transmit, 8);
  // NTP counts from 1900, so the offset is added to the Unix time. The sum still fits in 32 bits.
  const uint32_t secs = 1700000000u + XRV_ULVEX_CNTMGR_NTP_UNIX_OFFSET;
  // Written byte by byte, highest first, so the packet is in network order whatever the host's own
  // byte order is.
  a[40] = static_cast<uint8_t>(secs >> 24);
  a[41] = static_cast<uint8_t>(secs >> 16);
  a[42] = static_cast<uint8_t>(secs >> 8);
  a[43] = static_cast<uint8_t>(secs);
  return a;
}

TEST(NtpAnswerCheck, OnlyASynchronisedServersAnswerToThisRequestCounts) {
  const uint8_t transmit[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
    bool valid;
  };
  // Starting from a good answer, the cases spoil one property at a time, apart from the 48 zero
  // bytes. The limits are met from both sides: 47 and 48 bytes, stratum 0, 15 and 16. The mode
  // cases clear the low three bits first, so leap indicator and version stay as they were.
  const Case cases[] = {
      {"a good answer", [](std::vector<uint8_t>&) {}, true},
      {"a longer answer (extension fields)", [](std::vector<uint8_t>& a) { a.resize(68, 0xEE); }, true},
      {"stratum 15", [](std::vector<uint8_t>& a) { a[1] = 15; }, true},
      {"47 bytes", [](std::vector<uint8_t>& a) { a.resize(47); }, false},
      {"a client's packet (mode 3)", [](std::vector<uint8_t>& a) { a[0] = (a[0] & ~7) | 3; }, false},
      {"a broadcast (mode 5)", [](std::vector<uint8_t>& a) { a[0] = (a[0] & ~7) | 5; }, false},
      {"stratum 0 (unsynchronised, kiss)", [](std::vector<uint8_t>& a) { a[1] = 0; }, false},
      {"stratum 16", [](std::vector<uint8_t>& a) { a[1] = 16; }, false},
      {"leap indicator 3 (alarm)", [](std::vector<uint8_t>& a) { a[0] |= 3 << 6; }, false},
      {"leap indicator 1 (a leap second)", [](std::vector<uint8_t>& a) { a[0] |= 1 << 6; }, true},
      {"no transmit time", [](std::vector<uint8_t>& a) { std::memset(&a[40], 0, 4); }, false},
      {"another originate", [](std::vector<uint8_t>& a) { a[31] ^= 1; }, false},
      {"48 zero bytes", [](std::vector<uint8_t>& a) { std::fill(a.begin(), a.end(), 0); }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a = good_answer(transmit);
    c.spoil(a);
    EXPECT_EQ(c.valid ? 1 : 0, xrv_ulvex_cntmgr_ntp_answer_valid(a.data(), static_cast<uint32_t>(a.size()), transmit))
        << c.what;
  }
  EXPECT_EQ(0, xrv_ulvex_cntmgr_ntp_answer_valid(nullptr, 48, transmit));
}

// Here 0 is the refusal, unlike the -1 of the conversion functions.
TEST(NtpQuery, NullHostIsRefused) { EXPECT_EQ(0, xrv_ulvex_sync_time_from_ntp(nullptr)); }

class TimeQueryTest : public xrv_test::RootedTest {
 protected:
  void TearDown() override {
    // The flag outlives a test, so it is cleared here; a later test would otherwise start as if
    // the clock had been synchronised.
    xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
    RootedTest::TearDown();
  }
};

TEST_F(TimeQueryTest, BeforeSynchronisationTheModuleClockAnswers) {
  xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
  cntmgr_date_time d;
  // The -1 does not mean that d is empty. It says that the time comes from the module's clock and
  // not from the network, and d is filled all the same.
  ASSERT_EQ(-1, xrv_ulvex_cntmgr_get_ntp_time(&d));
  int64_t now = 0;
  ASSERT_EQ(0, xrv_pal_getTimestamp(&now));
  // The query read the clock before now was taken, so it cannot be later. The 5 seconds allow for
  // a slow run.
  EXPECT_LE(static_cast<int64_t>(d.seconds), now);
  EXPECT_GE(static_cast<int64_t>(d.seconds), now - 5);
  xrv_pal_rtc_time rtc;
  ASSERT_EQ(0, xrv_pal_getRTC(&rtc));
  EXPECT_EQ(rtc.year, d.calendar.year);
  EXPECT_EQ(rtc.month, d.calendar.month);
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_get_ntp_time(nullptr));
}

TEST_F(TimeQueryTest, AfterSynchronisationTheNetworkTimeCountsOn) {
  pc_client_utc_time* rec = xrv_ulvex_cntmgr_get_utc_time_record();
  // Synchronised 90 seconds ago with the server's 2023-11-14 22:13:20.
  rec->txTm = 1700000000u;
  // The answer is the server's time plus the system time passed since: 1700000000 + 90 =
  // 1700000090, or 22:14:50. Even at the upper limit of 92 seconds the minute is still 14.
  rec->sys_time = xrv_pal_get_sys_time() - 90;
  xrv_ulvex_cntmgr_set_ntp_sync_flag(1);
  cntmgr_date_time d;
  ASSERT_EQ(0, xrv_ulvex_cntmgr_get_ntp_time(&d));
  EXPECT_GE(d.seconds, 1700000090u);
  EXPECT_LE(d.seconds, 1700000092u);
  EXPECT_EQ(2023, d.calendar.year);
  EXPECT_EQ(11, d.calendar.month);
  EXPECT_EQ(14, d.calendar.day);
  EXPECT_EQ(22, d.calendar.hour);
  EXPECT_EQ(14, d.calendar.minute);
}

}  // namespace
