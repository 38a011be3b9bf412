// One GNSS fix through the simulated receiver: the polls, every way an
// acquisition ends, and the receiver switched off after each of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "gnss_fixture.h"

namespace gnss_test {
namespace {

// Runs the acquisition call against the simulated receiver and checks its return code, the record
// it fills, the number of position queries and the power commands. A test arranges faults or a
// count of fixless replies on the engine, acquires into a zeroed record, then reads back what the
// engine recorded. Those records build up over several runs, so tests that count per run clear
// them in between. kOnOff is the power history of a normal run: on once, then off once.
const std::vector<int> kOnOff = {1, 0};

// The acquisition also reads IsValid on entry, and a record that comes in valid ends it before the
// first poll, so the tests hand over a zeroed one.
xrv_pal_gnss_info cleared() {
  xrv_pal_gnss_info info;
  std::memset(&info, 0, sizeof info);
  return info;
}

int64_t now_s() { return static_cast<int64_t>(std::time(nullptr)); }

class GnssAcquire : public GnssTest {
 protected:
  // The last command has to be the power-off, so a poll sent after it fails the check as well. The
  // ASSERT protects back(), which is undefined on an empty vector; it leaves this helper only, and
  // the calling test goes on.
  void expect_receiver_off(const char* why) {
    EXPECT_FALSE(engine().power()) << why;
    ASSERT_FALSE(transcript().empty()) << why;
    EXPECT_EQ("AT+QXGPSPOWER=0", transcript().back()) << why;
  }
};

TEST_F(GnssAcquire, FixOnTheThirdPoll) {
  xrv_pal_gnss_info info = cleared();
  int64_t before = now_s();
  ASSERT_EQ(0, xrv_pal_gnss_info_acquire(30, &info));
  int64_t after = now_s();
  EXPECT_EQ(1u, info.IsValid);
  EXPECT_NEAR(48.1173, info.Latitude, 1e-4);
  EXPECT_NEAR(11.516667, info.Longitude, 1e-4);
  EXPECT_NEAR(545.4, info.Altitude, 1e-3);
  EXPECT_NEAR(0.9, info.Hdop, 1e-6);
  EXPECT_EQ(XRV_PAL_GNSS_SAT_GPS, info.SatType);
  EXPECT_EQ(8, info.Satellite_num);
  EXPECT_GE(static_cast<int64_t>(info.Timestamp), before);
  EXPECT_LE(static_cast<int64_t>(info.Timestamp), after);
  EXPECT_GE(queries(), 3) << "the first fix is in the third reply";
  EXPECT_EQ(kOnOff, engine().power_changes());
  EXPECT_EQ("AT+QXGPSPOWER=1", transcript().front());
  expect_receiver_off("fix");
}

TEST_F(GnssAcquire, SatellitesOfSeveralSystemsAndGnTalkers) {
  // Replaces the engine and service that SetUp started. The 5, 3 and 6 satellites add up to the 14
  // expected below, and more than one system gives the mixed type.
  start(
      "[gnss]\nlat = -33.8688\nlon = 151.2093\nalt = 58\nhdop = 1.4\ngps = 5\nglonass = 3\nbeidou = 6\n"
      "talker = GN\nnofix_polls = 0\n");
  xrv_pal_gnss_info info = cleared();
  ASSERT_EQ(0, xrv_pal_gnss_info_acquire(10, &info));
  EXPECT_NEAR(-33.8688, info.Latitude, 1e-4);
  EXPECT_NEAR(151.2093, info.Longitude, 1e-4);
  EXPECT_NEAR(58.0, info.Altitude, 1e-3);
  EXPECT_NEAR(1.4, info.Hdop, 1e-6);
  EXPECT_EQ(XRV_PAL_GNSS_SAT_MIXED, info.SatType);
  EXPECT_EQ(14, info.Satellite_num);
}

struct FaultCase {
  const char* fault;
  uint32_t duration;
};

TEST_F(GnssAcquire, NoFixEndsWithTheReceiverOff) {
  // Replies without a final result wait for the AT channel's time-out.
  xrv_pal_at_set_recv_timeout_ms(300);
  // The duration limits the number of polls too: 3 gives exactly three queries. Two silent polls
  // at 300 ms take about 0.6 s, less than the 2 s allowed, so the poll count ends the run and not
  // the clock.
  const FaultCase cases[] = {{"never", 3}, {"garbage", 2}, {"empty", 2}, {"error", 2}, {"nook", 2}, {"silent", 2}};
  for (const FaultCase& c : cases) {
    engine().clear_records();
    ASSERT_EQ("OK", engine().command(std::string("fault ") + c.fault));
    xrv_pal_gnss_info info = cleared();
    EXPECT_EQ(-1, xrv_pal_gnss_info_acquire(c.duration, &info)) << c.fault;
    EXPECT_EQ(0u, info.IsValid) << c.fault;
    EXPECT_EQ(static_cast<int>(c.duration), queries()) << c.fault;
    EXPECT_EQ(kOnOff, engine().power_changes()) << c.fault;
    expect_receiver_off(c.fault);
  }
}

TEST_F(GnssAcquire, AnOversizedReplyIsCutBehindItsLastWholeSentence) {
  engine().set_fault(xrv_sim::GnssFault::oversize);
  xrv_pal_gnss_info info = cleared();
  // Left whole, the text would stick in the queue and every poll after it
  // would fail: the acquisition would end without a fix.
  ASSERT_EQ(0, xrv_pal_gnss_info_acquire(5, &info));
  EXPECT_NEAR(48.1173, info.Latitude, 1e-4);
  EXPECT_NEAR(545.4, info.Altitude, 1e-3);
  EXPECT_TRUE(xrv_test::diag_contains("cut to"));
  expect_receiver_off("oversize");
}

TEST_F(GnssAcquire, InvalidArgumentsSendNothing) {
  xrv_pal_gnss_info info = cleared();
  EXPECT_EQ(-1, xrv_pal_gnss_info_acquire(0, &info));
  EXPECT_EQ(-1, xrv_pal_gnss_info_acquire(10, nullptr));
  // Arguments are checked before the power-on, so here not even a power-off is sent, unlike after
  // a refused power-on.
  EXPECT_TRUE(transcript().empty());
}

TEST_F(GnssAcquire, DurationOneMakesOnePollAndKeepsItsFix) {
  engine().set_nofix_polls(0);
  xrv_pal_gnss_info info = cleared();
  EXPECT_EQ(0, xrv_pal_gnss_info_acquire(1, &info));
  EXPECT_EQ(1u, info.IsValid);
  EXPECT_EQ(1, queries());
  expect_receiver_off("one poll with a fix");

  engine().clear_records();
  engine().set_fault(xrv_sim::GnssFault::never);
  info = cleared();
  EXPECT_EQ(-1, xrv_pal_gnss_info_acquire(1, &info));
  EXPECT_EQ(1, queries());
  expect_receiver_off("one poll without a fix");
}

TEST_F(GnssAcquire, ARecordAlreadyValidEndsBeforeTheFirstPoll) {
  xrv_pal_gnss_info info = cleared();
  info.IsValid = 1;
  EXPECT_EQ(0, xrv_pal_gnss_info_acquire(10, &info));
  EXPECT_EQ(0, queries());
  // The record is looked at only after the power-on, so the receiver still goes through on and
  // off.
  EXPECT_EQ(kOnOff, engine().power_changes());
}

TEST_F(GnssAcquire, AReceiverThatRefusesToComeOnEndsTheAttempt) {
  engine().set_error("power_on", true);
  xrv_pal_gnss_info info = cleared();
  EXPECT_EQ(-1, xrv_pal_gnss_info_acquire(10, &info));
  EXPECT_EQ(0, queries());
  EXPECT_EQ(std::vector<int>{0}, engine().power_changes()) << "switched off all the same";
  expect_receiver_off("power-on refused");
}

TEST_F(GnssAcquire, AFixStandsWhenThePowerOffIsRefused) {
  engine().set_nofix_polls(0);
  engine().set_error("power_off", true);
  xrv_pal_gnss_info info = cleared();
  EXPECT_EQ(0, xrv_pal_gnss_info_acquire(10, &info));
  EXPECT_NEAR(48.1173, info.Latitude, 1e-4);
  // Only the command can be checked here, not the power state, since the receiver refuses it.
  EXPECT_EQ("AT+QXGPSPOWER=0", transcript().back());
  // The next acquisition finds no queue left over.
  engine().set_error("power_off", false);
  engine().clear_records();
  // The first run left IsValid at 1, which would end the second one before its first poll.
  info = cleared();
  EXPECT_EQ(0, xrv_pal_gnss_info_acquire(10, &info));
  expect_receiver_off("second acquisition");
}

// The clock hook gets no context argument, so the script for stepping_clock lives in globals,
// which the test sets again for each step before it acquires.
std::atomic<int> g_clock_calls{0};
std::atomic<int64_t> g_clock_base{0};
std::atomic<int64_t> g_clock_later{0};

// The start and the first loop top read base, every later reading base + later.
int stepping_clock(int64_t* secs) {
  *secs = g_clock_base + (g_clock_calls++ < 2 ? 0 : g_clock_later.load());
  return 0;
}

int broken_clock(int64_t*) { return -1; }

TEST_F(GnssAcquire, TheClockEndsTheAcquisitionWhenTheDurationHasPassed) {
  engine().set_fault(xrv_sim::GnssFault::never);
  // Readings one and two give 1700000000, the third 1700000031 or 1699999995. The first is one
  // second past the duration of 30, the second lies before the start; both must end the run after
  // a single poll.
  for (int64_t step : {int64_t{31}, int64_t{-5}}) {  // ahead, and set back
    engine().clear_records();
    g_clock_calls = 0;
    g_clock_base = 1700000000;
    g_clock_later = step;
    xrv_pal_gnss_set_clock(stepping_clock);
    xrv_pal_gnss_info info = cleared();
    EXPECT_EQ(-1, xrv_pal_gnss_info_acquire(30, &info)) << step;
    EXPECT_EQ(1, queries()) << step;
    EXPECT_TRUE(xrv_test::diag_contains("Timeout: location data is invalid.")) << step;
    expect_receiver_off("time-out");
  }
}

TEST_F(GnssAcquire, WithoutAClockTheFixTimeIsTheSentencesUtcSeconds) {
  engine().set_nofix_polls(0);
  xrv_pal_gnss_set_clock(broken_clock);
  xrv_pal_gnss_info info = cleared();
  int64_t before = now_s();
  ASSERT_EQ(0, xrv_pal_gnss_info_acquire(3, &info));
  // Seconds, not milliseconds; the sentence's time has whole seconds.
  EXPECT_GE(static_cast<int64_t>(info.Timestamp), before - 1);
  EXPECT_LE(static_cast<int64_t>(info.Timestamp), now_s());
}

TEST_F(GnssAcquire, ManyAcquisitionsWithRandomDelaysAlwaysReturn) {
  engine().set_delay(0, 2);
  std::mt19937 rng(12345);
  int fixes = 0;
  for (int i = 0; i < 1000; ++i) {
    int nofix = static_cast<int>(rng() % 5);
    engine().set_nofix_polls(nofix);
    engine().clear_records();
    set_poll_interval(static_cast<uint32_t>(rng() % 3));
    xrv_pal_gnss_info info = cleared();
    int rc = xrv_pal_gnss_info_acquire(3, &info);
    // Three polls are allowed: 0, 1 or 2 replies without a fix leave one poll for it, 3 or 4 do
    // not.
    ASSERT_EQ(nofix < 3 ? 0 : -1, rc) << "acquisition " << i;
    ASSERT_FALSE(engine().power()) << "acquisition " << i;
    fixes += rc == 0 ? 1 : 0;
  }
  EXPECT_GT(fixes, 0);
}

}  // namespace
}  // namespace gnss_test
