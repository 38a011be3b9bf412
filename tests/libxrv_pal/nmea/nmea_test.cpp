// The NMEA parser against public receiver sentences.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "xrv_pal_nmea.h"
#include "xrv_test_support.h"

namespace {

// The checksum digits after the star are the XOR of the characters between the dollar sign and the
// star, so an edit to any field here also needs new digits. The expected values in the GGA parser
// test come from these fields too.
const char kGga[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

// ---- validity and ids ----

struct CheckCase {
  const char* sentence;
  // Strict mode demands a checksum. Lax mode accepts a sentence without one but still refuses a
  // wrong one, so the GGA row ending in 48 instead of 47 fails both ways.
  bool strict_ok;
  bool lax_ok;
  int id;  // with strict false
};

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, ValidityAndId) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(nmea_check(c.sentence, true), c.strict_ok) << c.sentence;
  EXPECT_EQ(nmea_check(c.sentence, false), c.lax_ok) << c.sentence;
  EXPECT_EQ(nmea_sentence_id(c.sentence, false), c.id) << c.sentence;
}

// Validity and identification are separate answers. A well-formed sentence of a type the parser
// does not list gives NMEA_UNKNOWN, while a refused frame gives NMEA_INVALID. Trailing carriage
// returns and line feeds are accepted in mixed order, but a checksum with a single digit is
// refused even in lax mode, because once the star is there the digits must be complete.
INSTANTIATE_TEST_SUITE_P(
    Nmea, Check,
    ::testing::Values(
        CheckCase{kGga, true, true, NMEA_SENTENCE_GGA},
        CheckCase{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false, true, NMEA_SENTENCE_GGA},
        CheckCase{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", false, false, NMEA_INVALID},
        CheckCase{kRmc, true, true, NMEA_SENTENCE_RMC},
        CheckCase{"$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74", true, true,
                  NMEA_SENTENCE_RMC},
        CheckCase{"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39", true, true, NMEA_SENTENCE_GSA},
        CheckCase{"$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75", true, true,
                  NMEA_SENTENCE_GSV},
        CheckCase{"$GPGLL,4916.45,N,12311.12,W,225444,A,*1D", true, true, NMEA_SENTENCE_GLL},
        CheckCase{"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48", true, true, NMEA_SENTENCE_VTG},
        CheckCase{"$GPZDA,201530.00,04,07,2002,00,00*60", true, true, NMEA_SENTENCE_ZDA},
        CheckCase{"$GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A", true, true, NMEA_SENTENCE_GST},
        CheckCase{"$GPGBS,015509.00,-0.031,-0.186,0.219,19,0.000,-0.354,6.972*4D", true, true, NMEA_SENTENCE_GBS},
        CheckCase{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n\n\r", true, true,
                  NMEA_SENTENCE_GGA},
        CheckCase{"$gpgga,1*1f", false, false, NMEA_INVALID},
        CheckCase{"$GPTXT,x*1b", true, true, NMEA_UNKNOWN},  // lower-case checksum digits
        CheckCase{"$PMTK001,604,3", false, true, NMEA_UNKNOWN}, CheckCase{"$GPGGA,1\t2", false, false, NMEA_INVALID},
        CheckCase{"GPGGA,1", false, false, NMEA_INVALID}, CheckCase{"$GPGGA,1*4", false, false, NMEA_INVALID},
        CheckCase{"$GPGGA,1*47x", false, false, NMEA_INVALID},
        CheckCase{"$GP", false, true, NMEA_INVALID},  // valid frame, no five-character type word
        CheckCase{"", false, false, NMEA_INVALID}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return xrv_test::case_name(i.index, i.param.sentence); });

// The sum covers only the body: a leading dollar sign is skipped if present and the star ends it.
// That is why the sentence with and without its frame gives the same 0x47, and why an empty body
// gives 0 whatever digits follow the star.
TEST(Nmea, ChecksumOfTheBody) {
  EXPECT_EQ(nmea_checksum(kGga), 0x47);
  EXPECT_EQ(nmea_checksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0x47);
  EXPECT_EQ(nmea_checksum("$*12"), 0);
  EXPECT_EQ(nmea_checksum(""), 0);
}

TEST(Nmea, TalkerId) {
  // Filled without a terminator, so the string comparison below passes only if the call writes the
  // closing NUL itself.
  char talker[3] = {'x', 'x', 'x'};
  ASSERT_TRUE(nmea_talker_id(talker, "$PMTK001,604,3"));
  EXPECT_STREQ(talker, "PM");
  // On refusal the output must stay as it was. There is no NUL in this array, so all three bytes
  // are compared as raw memory.
  char kept[3] = {'a', 'b', 'c'};
  EXPECT_FALSE(nmea_talker_id(kept, "$GP,1"));
  EXPECT_EQ(std::memcmp(kept, "abc", 3), 0);
}

// ---- the f letter ----

struct ScaledCase {
  const char* field;
  bool ok;
  // The number is value divided by scale, which keeps the decimals without floating point: 12.34
  // is 1234 over 100. Both are compared only for rows that must succeed.
  int32_t value;
  int32_t scale;
};

class Scaled : public ::testing::TestWithParam<ScaledCase> {};

TEST_P(Scaled, DecimalNumberRule) {
  const ScaledCase& c = GetParam();
  std::string sentence = std::string(c.field);
  // Starting from 99 shows that an empty field really writes 0 over 0 and does not just leave the
  // result alone.
  nmea_scaled v = {99, 99};
  EXPECT_EQ(nmea_scan(sentence.c_str(), "f", &v), c.ok) << c.field;
  if (c.ok) {
    EXPECT_EQ(v.value, c.value) << c.field;
    EXPECT_EQ(v.scale, c.scale) << c.field;
  }
}

// Overflow is treated differently on each side of the point. 2147483648 does not fit in 32 bits
// and is refused, but 2147483.6489 stops at 214748364 over 100, since taking the next digit would
// give 2147483648; the remaining decimals are dropped. The scale has its own ceiling of
// 1000000000, as another factor of ten would not fit, so a long run of decimal zeros still
// succeeds.
INSTANTIATE_TEST_SUITE_P(
    Nmea, Scaled,
    ::testing::Values(ScaledCase{"12.34", true, 1234, 100}, ScaledCase{"-0.5", true, -5, 10},
                      ScaledCase{"  7", true, 7, 1}, ScaledCase{"", true, 0, 0}, ScaledCase{"+3.", true, 3, 1},
                      ScaledCase{"1 2", false, 0, 0}, ScaledCase{"1.2.3", false, 0, 0}, ScaledCase{"+", false, 0, 0},
                      ScaledCase{".", false, 0, 0}, ScaledCase{"--1", false, 0, 0}, ScaledCase{"1a", false, 0, 0},
                      ScaledCase{"2147483647", true, 2147483647, 1}, ScaledCase{"2147483648", false, 0, 0},
                      ScaledCase{"2147483.6489", true, 214748364, 100},
                      ScaledCase{"0.00000000000001", true, 0, 1000000000}, ScaledCase{"7*", true, 7, 1}),
    [](const ::testing::TestParamInfo<ScaledCase>& i) { return xrv_test::case_name(i.index, i.param.field); });

TEST(Nmea, TimeAndDateLetters) {
  nmea_time_info t;
  ASSERT_TRUE(nmea_scan("123519.5", "T", &t));
  EXPECT_EQ(t.hours, 12);
  EXPECT_EQ(t.minutes, 35);
  EXPECT_EQ(t.seconds, 19);
  // The fraction is scaled by its position, not read as a plain integer: .5 is 500000
  // microseconds, and .123456 is 123456.
  EXPECT_EQ(t.microseconds, 500000);
  ASSERT_TRUE(nmea_scan("000000.123456", "T", &t));
  EXPECT_EQ(t.microseconds, 123456);
  EXPECT_FALSE(nmea_scan("12351", "T", &t));
  // An empty time is accepted and marked with -1 in its members, because 0 would be a valid
  // midnight. The date letter follows the same rule below.
  ASSERT_TRUE(nmea_scan(",", "T", &t));
  EXPECT_EQ(t.hours, -1);
  EXPECT_EQ(t.microseconds, -1);

  nmea_date_info d;
  ASSERT_TRUE(nmea_scan("230394", "D", &d));
  EXPECT_EQ(d.day, 23);
  EXPECT_EQ(d.month, 3);
  // The two-digit year is kept as sent; the century is chosen later, by nmea_getdatetime.
  EXPECT_EQ(d.year, 94);
  EXPECT_FALSE(nmea_scan("2303945", "D", &d));
  EXPECT_FALSE(nmea_scan("23039", "D", &d));
  ASSERT_TRUE(nmea_scan("", "D", &d));
  EXPECT_EQ(d.day, -1);
  EXPECT_EQ(d.year, -1);
}

TEST(Nmea, ScanLettersAndOptionalFields) {
  char c = 'x';
  int dir = 5, i = 5;
  // Five characters of the type word plus the NUL.
  char type[6];
  ASSERT_TRUE(nmea_scan("$GPXYZ,A,S,-12", "tcdi", type, &c, &dir, &i));
  EXPECT_STREQ(type, "GPXYZ");
  EXPECT_EQ(c, 'A');
  // The direction letter becomes a sign, here S to -1, which lets the sentence parsers return
  // southern and western positions as negative values.
  EXPECT_EQ(dir, -1);
  EXPECT_EQ(i, -12);
  EXPECT_FALSE(nmea_scan("$GPXYZ,Q", "td", type, &dir));
  EXPECT_FALSE(nmea_scan("$GPXYZ,12x", "ti", type, &i));
  EXPECT_FALSE(nmea_scan("$GPXYZ,1", "tii", type, &i, &i));  // a field missing without ';'
  // Fields after the semicolon may be missing, and their outputs are still written with empty
  // values. The variables hold A and -1 from the first scan, so the two checks below would catch
  // outputs left alone.
  ASSERT_TRUE(nmea_scan("$GPXYZ,1", "ti;ci", type, &i, &c, &dir));
  EXPECT_EQ(c, '\0');
  EXPECT_EQ(dir, 0);
  EXPECT_FALSE(nmea_scan("$GPXYZ,1", "tq", type));
  EXPECT_FALSE(nmea_scan(nullptr, "t", type));
  EXPECT_FALSE(nmea_scan("$GPXY", "t", type));
}

// The s letter takes two arguments, the buffer and its size, and the size includes the NUL. With
// four bytes abc fits exactly, while abcd is refused rather than cut short and nothing is written.
TEST(Nmea, StringLetterIsBoundedByItsBuffer) {
  char type[6];
  char buf[4];
  ASSERT_TRUE(nmea_scan("$GPXYZ,abc,d", "ts", type, buf, sizeof(buf)));
  EXPECT_STREQ(buf, "abc");
  char small[4] = {'#', '#', '#', '#'};
  EXPECT_FALSE(nmea_scan("$GPXYZ,abcd", "ts", type, small, sizeof(small)));
  EXPECT_EQ(std::memcmp(small, "####", 4), 0);
}

// ---- sentence parsers ----

TEST(Nmea, ParseGga) {
  nmea_gga_info f;
  ASSERT_TRUE(nmea_parse_gga(&f, kGga));
  EXPECT_EQ(f.time.hours, 12);
  // Coordinates stay in the sentence's degrees-and-minutes form: 4807.038 is 48 degrees 7.038
  // minutes, stored as 4807038 over 1000. Converting to decimal degrees is left to the caller.
  EXPECT_EQ(f.latitude.value, 4807038);
  EXPECT_EQ(f.latitude.scale, 1000);
  EXPECT_EQ(f.longitude.value, 1131000);
  EXPECT_EQ(f.fix_quality, 1);
  EXPECT_EQ(f.satellites_tracked, 8);
  EXPECT_EQ(f.hdop.value, 9);
  EXPECT_EQ(f.hdop.scale, 10);
  EXPECT_EQ(f.altitude.value, 5454);
  EXPECT_EQ(f.altitude_units, 'M');
  EXPECT_EQ(f.height.value, 469);
  EXPECT_EQ(f.height_units, 'M');
  // A scale of 0 marks an empty field, which a value of 0 alone could not tell from a real zero.
  // Check it before dividing.
  EXPECT_EQ(f.dgps_age.scale, 0);
  EXPECT_FALSE(nmea_parse_gga(&f, kRmc));
}

TEST(Nmea, ParseRmcAndDirections) {
  nmea_rmc_info f;
  ASSERT_TRUE(nmea_parse_rmc(&f, kRmc));
  EXPECT_TRUE(f.valid);
  EXPECT_EQ(f.latitude.value, 4807038);
  EXPECT_EQ(f.longitude.value, 1131000);
  EXPECT_EQ(f.speed.value, 224);
  EXPECT_EQ(f.course.value, 844);
  EXPECT_EQ(f.date.day, 23);
  EXPECT_EQ(f.date.month, 3);
  EXPECT_EQ(f.date.year, 94);
  // The W after 003.1 makes the variation negative, as it does for a longitude.
  EXPECT_EQ(f.variation.value, -31);
  EXPECT_EQ(f.variation.scale, 10);

  ASSERT_TRUE(nmea_parse_rmc(&f, "$GPRMC,123519,V,4807.038,S,01131.000,W,,,230394,,"));
  EXPECT_FALSE(f.valid);
  EXPECT_EQ(f.latitude.value, -4807038);
  EXPECT_EQ(f.longitude.value, -1131000);
  // Digits with an empty direction give a value of 0.
  ASSERT_TRUE(nmea_parse_rmc(&f, "$GPRMC,123519,A,4807.038,,01131.000,E,,,230394,,"));
  EXPECT_EQ(f.latitude.value, 0);
}

TEST(Nmea, RmcLogsItsFailures) {
  nmea_rmc_info f;
  // The sink keeps earlier lines, so it is emptied first; otherwise the check that no scan error
  // was logged could see another test's output.
  xrv_diag_sink_clear();
  // Every field here suits the RMC format and only the type word differs, so the scan succeeds and
  // the failure comes from the type comparison.
  EXPECT_FALSE(nmea_parse_rmc(&f, "$GPRMX,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
  EXPECT_TRUE(xrv_test::diag_contains("rmc cmp error!"));
  EXPECT_FALSE(xrv_test::diag_contains("rmc scan error!"));
  EXPECT_FALSE(nmea_parse_rmc(&f, "$GPRMC,12x"));
  EXPECT_TRUE(xrv_test::diag_contains("rmc scan error!"));
  ASSERT_TRUE(nmea_parse_rmc(&f, kRmc));
  EXPECT_TRUE(xrv_test::diag_contains("validity is :A,0x41"));
}

TEST(Nmea, ParseGsaGllVtgZdaGstGbs) {
  nmea_gsa_info gsa;
  ASSERT_TRUE(nmea_parse_gsa(&gsa, "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39"));
  EXPECT_EQ(gsa.mode, 'A');
  EXPECT_EQ(gsa.fix_type, 3);
  EXPECT_EQ(gsa.sats[0], 4);
  // Empty satellite slots keep their place as 0 and later entries do not move up, so 24 is found
  // at index 7.
  EXPECT_EQ(gsa.sats[2], 0);
  EXPECT_EQ(gsa.sats[7], 24);
  EXPECT_EQ(gsa.vdop.value, 21);

  nmea_gll_info gll;
  ASSERT_TRUE(nmea_parse_gll(&gll, "$GPGLL,4916.45,N,12311.12,W,225444,A,*1D"));
  EXPECT_EQ(gll.latitude.value, 491645);
  EXPECT_EQ(gll.longitude.value, -1231112);
  EXPECT_EQ(gll.time.hours, 22);
  EXPECT_EQ(gll.status, 'A');
  EXPECT_EQ(gll.mode, '\0');

  nmea_vtg_info vtg;
  ASSERT_TRUE(nmea_parse_vtg(&vtg, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48"));
  EXPECT_EQ(vtg.true_track_degrees.value, 547);
  EXPECT_EQ(vtg.magnetic_track_degrees.scale, 10);
  EXPECT_EQ(vtg.speed_kph.value, 102);
  ASSERT_TRUE(nmea_parse_vtg(&vtg, "$GPVTG,054.7,T,034.4,,005.5,N,010.2,K,A"));
  EXPECT_EQ(vtg.magnetic_track_degrees.scale, 0);  // unit field empty
  EXPECT_EQ(vtg.true_track_degrees.scale, 10);
  EXPECT_EQ(vtg.faa_mode, 'A');

  nmea_zda_info zda;
  ASSERT_TRUE(nmea_parse_zda(&zda, "$GPZDA,201530.00,04,07,2002,00,00*60"));
  EXPECT_EQ(zda.date.day, 4);
  EXPECT_EQ(zda.date.month, 7);
  EXPECT_EQ(zda.date.year, 2002);
  EXPECT_FALSE(nmea_parse_zda(&zda, "$GPZDA,201530.00,04,07,2002,14,00"));
  // Zone hours and minutes are checked separately: -13 with 59 passes, but a negative minute or an
  // hour of 14 fails the parse.
  EXPECT_FALSE(nmea_parse_zda(&zda, "$GPZDA,201530.00,04,07,2002,-13,-1"));
  EXPECT_TRUE(nmea_parse_zda(&zda, "$GPZDA,201530.00,04,07,2002,-13,59"));

  nmea_gst_info gst;
  ASSERT_TRUE(nmea_parse_gst(&gst, "$GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A"));
  EXPECT_EQ(gst.semi_major_orientation.value, 2736);
  EXPECT_EQ(gst.altitude_error_deviation.value, 31);

  nmea_gbs_info gbs;
  ASSERT_TRUE(nmea_parse_gbs(&gbs, "$GPGBS,015509.00,-0.031,-0.186,0.219,19,0.000,-0.354,6.972*4D"));
  EXPECT_EQ(gbs.err_latitude.value, -31);
  EXPECT_EQ(gbs.svid, 19);
  EXPECT_EQ(gbs.stddev.value, 6972);
}

TEST(Nmea, ParseGsvWithAndWithoutSatellites) {
  nmea_gsv_info f;
  ASSERT_TRUE(nmea_parse_gsv(&f, "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75"));
  EXPECT_EQ(f.total_msgs, 2);
  EXPECT_EQ(f.total_sats, 8);
  EXPECT_EQ(f.sats[1].azimuth, 308);
  EXPECT_EQ(f.sats[3].snr, 45);
  // The nonzero fill proves that the parser clears all the satellite entries when the sentence
  // carries none.
  std::memset(&f, 0x55, sizeof(f));
  ASSERT_TRUE(nmea_parse_gsv(&f, "$GPGSV,3,1,11"));
  EXPECT_EQ(f.total_sats, 11);
  for (const nmea_gsv_sat& s : f.sats) {
    EXPECT_EQ(s.nr, 0);
    EXPECT_EQ(s.snr, 0);
  }
}

// ---- date and time ----

TEST(Nmea, DateTimeConversion) {
  struct tm tm;
  nmea_time_info t = {12, 35, 19, 500000};
  struct {
    int year;
    int tm_year;
  } years[] = {{79, 179}, {80, 80}, {99, 99}, {0, 100}, {2024, 124}};
  // tm_year counts from 1900. Two-digit years below 80 belong to the 2000s, so 79 gives 179 and 0
  // gives 100, while 80 to 99 stay as they are; a full year has 1900 subtracted, so 2024 gives
  // 124.
  for (const auto& y : years) {
    nmea_date_info d = {1, 2, y.year};
    ASSERT_EQ(nmea_getdatetime(&tm, &d, &t), 0);
    EXPECT_EQ(tm.tm_year, y.tm_year) << y.year;
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_hour, 12);
  }
  nmea_date_info none = {-1, -1, -1};
  EXPECT_EQ(nmea_getdatetime(&tm, &none, &t), -1);
  nmea_time_info no_time = {-1, -1, -1, -1};
  nmea_date_info d = {23, 3, 94};
  EXPECT_EQ(nmea_getdatetime(&tm, &d, &no_time), -1);

  struct timespec ts;
  ASSERT_EQ(nmea_gettime(&ts, &d, &t), 0);
  // The fields are taken as UTC, not local time: 8847 days of 86400 seconds plus 45319 seconds for
  // 12:35:19.
  EXPECT_EQ(ts.tv_sec, 764426119);  // 1994-03-23 12:35:19 UTC
  EXPECT_EQ(ts.tv_nsec, 500000000);
  EXPECT_EQ(nmea_gettime(&ts, &none, &t), -1);
}

}  // namespace
