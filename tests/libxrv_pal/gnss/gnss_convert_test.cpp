// The NMEA text of an AT reply, its conversion into one fix, and the queue
// between the two threads of an acquisition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "xrv_pal_gnss.h"
#include "xrv_pal_mem.h"
#include "xrv_test_support.h"

namespace {

// Tests the stages between an AT reply and a fix separately: cutting the NMEA text out of the
// reply, passing it through a System V message queue, and converting it into a record. The
// conversion tests feed fixed sentences and compare the resulting fields, with IsValid telling
// whether there is a fix. The queue is state of the whole process, so its fixture removes it after
// each test.
const char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
// The 08 in this sentence is not the source of Satellite_num: the GN case below carries the same
// 08 and expects 0.
const char kGga[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
// Message 1 of 2, with 08 satellites in view. The count comes from that field and not from the
// entries listed, of which there are four here.
const char kGpgsv[] = "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75";
const char kGnrmc[] = "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74";
const char kGngga[] = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59";
const char kBdgsv[] = "$BDGSV,1,1,04,01,40,083,46,02,17,308,41,03,07,344,39,04,22,228,45*6A";
const char kGlgsv[] = "$GLGSV,1,1,02,65,40,083,46,66,17,308,41*61";
const char kNoFix[] = "$GPRMC,123519,V,,,,,,,230394,,*33";
// An empty altitude field gives NaN, while a text without any GGA leaves the altitude at 0.
const char kGgaNoAlt[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,,M,46.9,M,,*69";
const char kRmc2024[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230324,003.1,W*61";
// 2024-03-23 12:35:19 UTC, and the same day of 2094.
const uint64_t kRmc2024Utc = 1711197319ull;
// 25567 days of 86400 s after the 2024 value. It exceeds 2147483647, so a signed 32-bit time on
// the way would spoil it.
const uint64_t kRmc2094Utc = 3920186119ull;

std::string join(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

xrv_pal_gnss_info convert(const std::string& text) {
  xrv_pal_gnss_info info;
  std::memset(&info, 0x5A, sizeof info);  // the conversion clears the record itself
  // The return value is 0 even for an empty text or one without a fix; only IsValid tells the
  // difference.
  EXPECT_EQ(0, xrv_pal_parse_gnss_nmea_data(text.c_str(), &info));
  return info;
}

struct Case {
  const char* name;
  std::string text;
  uint32_t valid;
  double lat, lon, alt, hdop;  // NAN: expected NaN; 0: expected 0
  // As the cases show: 0 for none counted, 1 GPS, 2 GLONASS, 3 BeiDou, 4 more than one of them.
  uint32_t sat_type;
  int32_t sats;
};

void expect_value(double want, float got, const char* what, const char* name) {
  // NaN compares unequal to everything, itself included, so EXPECT_NEAR could never accept it.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << name << " " << what << " " << got;
  } else {
    EXPECT_NEAR(want, static_cast<double>(got), 1e-4) << name << " " << what;
  }
}

// The last RMC decides: a V after an A takes the fix away and its empty coordinates become NaN. A
// wrong checksum discards an RMC, but a GSV is counted regardless. Counts of several systems are
// added and stop at 2147483647, and a negative count adds neither satellites nor a system.
TEST(GnssConvert, SentenceCombinations) {
  // Coordinates are degrees times 100 plus minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173, and
  // 01131.000 is 11 + 31 / 60 = 11.516667. S and W make them negative.
  const Case cases[] = {
      {"rmc gga gpgsv", join({kRmc, kGga, kGpgsv}), 1, 48.1173, 11.516667, 545.4, 0.9, 1, 8},
      {"gps and glonass", join({kRmc, kGga, kGpgsv, kGlgsv}), 1, 48.1173, 11.516667, 545.4, 0.9, 4, 10},
      {"beidou alone", join({kBdgsv}), 0, 0, 0, 0, 0, 3, 4},
      {"glonass alone", join({kGlgsv}), 0, 0, 0, 0, 0, 2, 2},
      {"A then V", join({kRmc, kNoFix}), 0, NAN, NAN, 0, 0, 0, 0},
      {"V then A", join({kNoFix, kRmc}), 1, 48.1173, 11.516667, 0, 0, 0, 0},
      {"GN talkers", join({kGnrmc, kGngga}), 1, 48.1173, 11.516667, 545.4, 0.9, 0, 0},
      {"GN and GA satellites are not counted",
       join({kGnrmc, "$GNGSV,1,1,04,01,40,083,46*5F", "$GAGSV,1,1,04,01,40,083,46*50"}), 1, 48.1173, 11.516667, 0, 0, 0,
       0},
      {"empty altitude", join({kRmc, kGgaNoAlt}), 1, 48.1173, 11.516667, NAN, 0.9, 0, 0},
      {"no GGA", join({kRmc}), 1, 48.1173, 11.516667, 0, 0, 0, 0},
      {"RMC with a wrong checksum is ignored",
       join({"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*00"}), 0, 0, 0, 0, 0, 0, 0},
      {"GSV with a wrong checksum still counts",
       join({"$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*00"}), 0, 0, 0, 0, 0, 1, 8},
      {"status A without coordinates is no fix", join({"$GPRMC,123519,A,,,,,022.4,084.4,230394,,*28"}), 0, NAN, NAN, 0,
       0, 0, 0},
      {"south and west", join({"$GPRMC,123519,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W*65"}), 1, -48.1173,
       -11.516667, 0, 0, 0, 0},
      {"without checksum", join({"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"}), 1, 48.1173,
       11.516667, 0, 0, 0, 0},
      {"empty text", "", 0, 0, 0, 0, 0, 0, 0},
      {"a negative count is none, huge ones do not overflow",
       join({"$GLGSV,1,1,-6*7E", "$GPGSV,1,1,2147483647*73", "$BDGSV,1,1,2147483647*62"}), 0, 0, 0, 0, 0, 4,
       2147483647},
      {"CR and LF runs, no final line end", std::string("\r\n\r\n") + kRmc + "\n\n\r" + kGga, 1, 48.1173, 11.516667,
       545.4, 0.9, 0, 0},
  };
  for (const Case& c : cases) {
    xrv_pal_gnss_info info = convert(c.text);
    EXPECT_EQ(c.valid, info.IsValid) << c.name;
    expect_value(c.lat, info.Latitude, "lat", c.name);
    expect_value(c.lon, info.Longitude, "lon", c.name);
    expect_value(c.alt, info.Altitude, "alt", c.name);
    expect_value(c.hdop, info.Hdop, "hdop", c.name);
    EXPECT_EQ(c.sat_type, info.SatType) << c.name;
    EXPECT_EQ(c.sats, info.Satellite_num) << c.name;
  }
}

TEST(GnssConvert, FixTimeIsTheSentencesUtcSeconds) {
  // Seconds, in UTC whatever the time zone: the store compares it with the
  // module clock in seconds. Two-digit years are 2000 to 2099.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  xrv_pal_gnss_info info = convert(join({kRmc2024}));
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(kRmc2024Utc, info.Timestamp);
  // The time is taken from an RMC with status V too, although it gives no fix.
  EXPECT_EQ(kRmc2024Utc, convert(join({"$GPRMC,123519,V,,,,,,,230324,,*38"})).Timestamp);
  EXPECT_EQ(kRmc2094Utc, convert(join({kRmc})).Timestamp);
  // Without a date the time of day alone is not enough, and the time stamp stays 0.
  EXPECT_EQ(0u, convert("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,,003.1,W\r\n").Timestamp);
}

TEST(GnssConvert, ALineOverItsLimitIsReadAsTwoLines) {
  // 255 characters of an unknown sentence, then a whole RMC right behind them
  // on the same line: the cut makes the RMC a line of its own.
  std::string filler = "$GPTXT," + std::string(255 - 7, 'x');
  ASSERT_EQ(255u, filler.size());
  xrv_pal_gnss_info info = convert(filler + kRmc + "\r\n");
  EXPECT_EQ(1u, info.IsValid);
  EXPECT_NEAR(48.1173, info.Latitude, 1e-4);
  // One character less and the RMC's "$" belongs to the first line.
  std::string shorter = "$GPTXT," + std::string(254 - 7, 'x');
  EXPECT_EQ(0u, convert(shorter + kRmc + "\r\n").IsValid);
}

TEST(GnssConvert, CoordinateScalesOutOfRangeGiveNoValue) {
  // Eight decimals: scale x 100 no longer fits 32 bits, so the latitude has no
  // value, and a fix without it is none.
  xrv_pal_gnss_info info = convert("$GPRMC,123519,A,0000.00000001,N,01131.000,E,,,230394,,*2C\r\n");
  // Eight decimals mean a scale of 100000000; times 100 that is 10000000000, above the 4294967295
  // that 32 bits can hold.
  EXPECT_TRUE(std::isnan(info.Latitude));
  EXPECT_NEAR(11.516667, info.Longitude, 1e-4);
  EXPECT_EQ(0u, info.IsValid);
}

struct ExtractCase {
  const char* name;
  std::string reply;
  int rc;
  int start;  // index of the text's start, -1: null
  // Counted from the dollar to the line end before the last OK. In the third case that line end is
  // at index 14 and the dollar at 2, which gives 12. With the OK in front it is 0 - 6 = -6 while
  // the return value is still 0, so the sign of the length matters to a caller.
  int len;
};

TEST(GnssExtract, TextBetweenTheFirstDollarAndTheLastOk) {
  const std::string body = std::string(kRmc) + "\r\n" + kGga + "\r\n";
  const ExtractCase cases[] = {
      {"reply with OK", "\r\n" + body + "\r\nOK\r\n", 0, 2, static_cast<int>(body.size())},
      {"no final OK: to the end", "\r\n" + body, 0, 2, static_cast<int>(body.size())},
      {"an OK inside the text is not the last", "\r\n$A\r\nOK\r\n$B\r\n\r\nOK\r\n", 0, 2, 12},
      {"no dollar", "\r\nERROR\r\n", -1, -1, 0},
      {"OK before the dollar: negative length", "\r\nOK\r\n$GPRMC", 0, 6, -6},
  };
  for (const ExtractCase& c : cases) {
    std::string reply = c.reply;
    // Neither value is a possible result, so the failing case proves that the call itself wrote
    // null and 0.
    char* start = reinterpret_cast<char*>(1);
    int len = 99;
    EXPECT_EQ(c.rc, xrv_pal_gnss_extract_nmea_data(&reply[0], static_cast<int>(reply.size()), &start, &len)) << c.name;
    if (c.start < 0) {
      EXPECT_EQ(nullptr, start) << c.name;
    } else {
      EXPECT_EQ(&reply[0] + c.start, start) << c.name;
    }
    EXPECT_EQ(c.len, len) << c.name;
  }
  char reply[] = "$GPRMC\r\nOK";
  char* start = nullptr;
  int len = 0;
  EXPECT_EQ(-1, xrv_pal_gnss_extract_nmea_data(nullptr, 5, &start, &len));
  EXPECT_EQ(-1, xrv_pal_gnss_extract_nmea_data(reply, 0, &start, &len));
  EXPECT_EQ(-1, xrv_pal_gnss_extract_nmea_data(reply, 5, nullptr, &len));
  EXPECT_EQ(-1, xrv_pal_gnss_extract_nmea_data(reply, 5, &start, nullptr));
  // Only the first reply_len bytes are searched.
  EXPECT_EQ(-1, xrv_pal_gnss_extract_nmea_data(reply + 1, 5, &start, &len));
}

class GnssQueue : public xrv_test::RootedTest {
 protected:
  void TearDown() override {
    // A System V queue outlives the process that made it, and a failed ASSERT skips the test's own
    // removal. Removing it twice does no harm, as the call returns 0 for a queue already gone.
    xrv_pal_queue_deinit();
    RootedTest::TearDown();
  }
};

// The queue's line in /proc/sysvipc/msg of this process: "key msqid perms ...".
std::string own_queue_line() {
  std::ifstream f("/proc/sysvipc/msg");
  std::string line, header;
  std::getline(f, header);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    long key = 0, id = 0, qbytes = 0, qnum = 0, lspid = -1, lrpid = -1;
    std::string perms;
    in >> key >> id >> perms >> qbytes >> qnum >> lspid >> lrpid;
    // Matches the pid of the last sender, so a queue is found only once this process has pushed
    // something to it.
    if (lspid == getpid()) return line;
  }
  return "";
}

TEST_F(GnssQueue, TextsTravelInOrderAndTheQueueIsThisProcesssAlone) {
  ASSERT_EQ(0, xrv_pal_queue_init());
  EXPECT_EQ(-1, xrv_pal_queue_init());  // one at a time
  ASSERT_EQ(0, xrv_pal_queue_push("$ONE", 5));
  ASSERT_EQ(0, xrv_pal_queue_push("$TWO!", 6));

  std::istringstream line(own_queue_line());
  long key = -1, id = 0;
  std::string perms;
  line >> key >> id >> perms;
  // Key 0 is IPC_PRIVATE.
  EXPECT_EQ(0, key) << "no well-known key that another process could open";
  EXPECT_EQ("600", perms);

  for (const char* want : {"$ONE", "$TWO!"}) {
    void* msg = nullptr;
    int len = -1;
    ASSERT_EQ(0, xrv_pal_queue_pop(&msg, XRV_PAL_GNSS_MSG_BODY_MAX, &len));
    // The length is the one given to the push and includes the terminating zero: 5 for the four
    // characters of the first text.
    EXPECT_EQ(static_cast<int>(std::strlen(want)) + 1, len);
    EXPECT_STREQ(want, xrv_pal_queue_msg_text(msg));
    // Type word, a zero word, then the text.
    long type = 0;
    std::memcpy(&type, msg, sizeof type);
    EXPECT_EQ(1, type);
    // The pop hands over an allocated message, and the caller has to free it.
    xrv_pal_free(msg);
  }
  // Nothing left: the pop does not wait.
  void* msg = nullptr;
  int len = 0;
  EXPECT_EQ(-1, xrv_pal_queue_pop(&msg, XRV_PAL_GNSS_MSG_BODY_MAX, &len));
  EXPECT_EQ(0, xrv_pal_queue_deinit());
  EXPECT_EQ(0, xrv_pal_queue_deinit());  // already gone: still 0
  EXPECT_EQ("", own_queue_line());
}

TEST_F(GnssQueue, PushAndPopRefuseWhatTheReceiverCouldNotTake) {
  EXPECT_EQ(-1, xrv_pal_queue_push("$X", 3));  // no queue yet
  ASSERT_EQ(0, xrv_pal_queue_init());
  std::string big(XRV_PAL_GNSS_TEXT_MAX + 1, 'x');
  EXPECT_EQ(-1, xrv_pal_queue_push(big.c_str(), XRV_PAL_GNSS_TEXT_MAX + 1));
  // The length argument decides, not the string behind it: the same buffer, one byte longer than
  // the limit, passes when only the allowed part is sent.
  EXPECT_EQ(0, xrv_pal_queue_push(big.c_str(), XRV_PAL_GNSS_TEXT_MAX));
  EXPECT_EQ(-1, xrv_pal_queue_push(nullptr, 3));
  EXPECT_EQ(-1, xrv_pal_queue_push("$X", 0));
  EXPECT_EQ(-1, xrv_pal_queue_push("$X", -4));
  void* msg = nullptr;
  int len = 0;
  // None of these refused pops takes the waiting message off the queue; the good pop below still
  // gets it.
  EXPECT_EQ(-1, xrv_pal_queue_pop(&msg, 0, &len));
  EXPECT_EQ(-1, xrv_pal_queue_pop(&msg, XRV_PAL_GNSS_MSG_BODY_MAX + 1, &len));
  EXPECT_EQ(-1, xrv_pal_queue_pop(nullptr, 16, &len));
  EXPECT_EQ(-1, xrv_pal_queue_pop(&msg, 16, nullptr));
  // The longest text fits the receiver's capacity exactly.
  ASSERT_EQ(0, xrv_pal_queue_pop(&msg, XRV_PAL_GNSS_MSG_BODY_MAX, &len));
  EXPECT_EQ(XRV_PAL_GNSS_TEXT_MAX, len);
  xrv_pal_free(msg);
}

}  // namespace
