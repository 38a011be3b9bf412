// IoT traffic statistics: the NV 192 record as stored, the start-up check, start
// with its gate, the save arithmetic of expiry, query and stop over the simulated
// modem's 64-bit interface counters, clear, and the timer's re-arm.
#include <regex>

#include "devmgr_util.h"
#include "xrv_pal_nv.h"

#include "cntmgr_fixture.h"

namespace {

using cntmgr_test::callbacks;

// Path under the test root of the file that holds NV item 192. Tests use it to see or plant raw
// bytes without going through the NV functions.
const char* const kNvFile = "/data/ulvex/ulvex_cntmgr_traffic_info";

// Gives the tests two views of the stored statistics: image() returns the file's raw bytes, and
// record() reads it through the NV interface. counting() and live() deal with the running side,
// the counter bases that the next save subtracts.
class TrafficTest : public cntmgr_test::CntmgrTest {
 public:
  void SetUp() override {
    CntmgrTest::SetUp();
    start_modem();
  }
  std::string image() const { return root_.read_file(kNvFile); }
  traffic_info record() const {
    traffic_info r;
    // Zeroed first, so that a failed read gives defined figures. The failure itself is reported by
    // an EXPECT, as ASSERT cannot be used in a function that returns a value.
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&r), sizeof r));
    return r;
  }
  // Goes through the NV interface and so counts in writes(). Tests that compare write counts must
  // take their first count after calling it.
  void store(const traffic_info& r) {
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<const uint8_t*>(&r), sizeof r));
  }
  // A record that is switched on, with start_time_flag left at 0, which marks the start time as
  // provisional.
  static traffic_info enabled(int32_t tx = 0, int32_t rx = 0, const char* start = "20240101000000",
                              const char* end = "20240101003000") {
    traffic_info r;
    std::memset(&r, 0, sizeof r);
    // Four bytes, so the terminating zero is copied along with "1.0".
    std::memcpy(r.version, "1.0", 4);
    r.enable = 1;
    r.tx = tx;
    r.rx = rx;
    std::snprintf(r.start_time, sizeof r.start_time, "%s", start);
    std::snprintf(r.end_time, sizeof r.end_time, "%s", end);
    return r;
  }
  // NV 192 writes so far (each one triggers the platform's backup).
  size_t writes() const {
    size_t n = 0;
    // The comparison gives 0 or 1, which is added for each recorded command.
    for (const std::string& c : xrv_test::recorded("system")) n += c == "odm_upgrader backup";
    return n;
  }
  // Counting running over a call that is up, as start leaves it once its gate passed.
  void counting() {
    connect_call();
    // traffic_begin_locked() is called with this mutex held. The lock ends with the function, so
    // the expiry, query or stop that a test calls next can take it.
    std::lock_guard<std::mutex> g(cntmgr::traffic_mutex());
    ASSERT_EQ(0, cntmgr::traffic_begin_locked());
  }
  // A reference to the running state and not a copy; one test switches active back on through it.
  temp_traffic_info& live() { return *xrv_ulvex_cntmgr_get_temp_traffic_info(); }
  static bool time_text(const char* t) { return std::regex_match(t, std::regex("[0-9]{14}")); }
};

TEST_F(TrafficTest, StartUpCheckWritesTheDefaultImage) {
  ASSERT_FALSE(root_.exists(kNvFile));
  xrv_ulvex_cntmgr_traffic_nv_check();
  // The length 6 is given because the literal contains zero bytes and would otherwise end after
  // "1.0". With the 78 zeros the image has the record's 84 bytes: version set, counting off,
  // counters 0.
  EXPECT_EQ(std::string("1.0\0\0\0", 6) + std::string(78, '\0'), image());
  EXPECT_TRUE(xrv_test::diag_contains("Read failed or nv version not same,nts nv ver:1.0"));
  // A current record is left alone; one of another version is replaced.
  store(enabled(5, 6));
  size_t before = writes();
  xrv_ulvex_cntmgr_traffic_nv_check();
  EXPECT_EQ(before, writes());
  EXPECT_EQ(5, record().tx);
  traffic_info old = enabled(5, 6);
  std::memcpy(old.version, "0.9", 4);
  store(old);
  xrv_ulvex_cntmgr_traffic_nv_check();
  EXPECT_EQ(std::string("1.0\0\0\0", 6) + std::string(78, '\0'), image());
}

// A record cut short (its counters would read as 0) or grown is refused with a
// line naming the item and both sizes, and replaced like one of another
// version; garbage of the record's own size fails the version check.
TEST_F(TrafficTest, StartUpCheckReplacesASpoiledRecord) {
  const traffic_info good = enabled(5, 6);
  const std::string whole(reinterpret_cast<const char*>(&good), sizeof good);
  std::string garbage(sizeof good, '\0');
  // A fixed pattern, so a failure can be repeated. Its first byte is 17, which is not the
  // character '1', so the version cannot match.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 17) & 0xFF);
  const std::string fresh = std::string("1.0\0\0\0", 6) + std::string(78, '\0');
  struct Case {
    const char* name;
    std::string stored;
    std::string expect;
    // Null where no line about the size is expected, because the stored length is right.
    const char* line;
  };
  const Case cases[] = {
      {"whole", whole, whole, nullptr},
      {"short", whole.substr(0, 40), fresh, "nv 192 holds 40 bytes, its record has 84"},
      {"long", whole + std::string(16, '\x7f'), fresh, "nv 192 holds 100 bytes, its record has 84"},
      {"garbage", garbage, fresh, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written as a plain file, since a write through the NV interface takes the record's structure
    // and could not produce these lengths so simply.
    root_.write_file(kNvFile, c.stored);
    xrv_ulvex_cntmgr_traffic_nv_check();
    EXPECT_EQ(c.expect, image());
    if (c.line) {
      EXPECT_TRUE(xrv_test::diag_contains(c.line)) << c.line;
    }
  }
}

TEST_F(TrafficTest, StoredBytesAreReadAndWrittenAtTheirOffsets) {
  std::string img(84, '\0');
  img.replace(0, 3, "1.0");
  img[6] = 1;                                              // enable
  img[7] = 1;                                              // start_time_flag
  // The counters are stored lowest byte first: 04 03 02 01 reads as 0x01020304.
  img.replace(8, 4, std::string("\x04\x03\x02\x01", 4));   // tx 0x01020304
  img.replace(12, 4, std::string("\x0d\x0c\x0b\x0a", 4));  // rx 0x0a0b0c0d
  img.replace(16, 14, "20240102030405");
  img.replace(49, 14, "20240102040506");
  root_.write_file(kNvFile, img);
  cntmgr_traffic_query q;
  std::memset(&q, 0, sizeof q);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_get_iot_traffic_req(&q));  // not counting: only the end time moves
  EXPECT_EQ(0x01020304, q.tx);
  EXPECT_EQ(0x0a0b0c0d, q.rx);
  EXPECT_STREQ("20240102030405", q.start_time);
  EXPECT_TRUE(time_text(q.end_time)) << q.end_time;
  std::string after = image();
  ASSERT_EQ(84u, after.size());
  // The first 49 bytes hold version, flags, counters and start time, and a query outside counting
  // must leave them as they are. The new end time takes bytes 49 to 62, and the 21 bytes from 63
  // on stay zero.
  EXPECT_EQ(img.substr(0, 49), after.substr(0, 49));
  EXPECT_EQ(std::string(q.end_time, 14), after.substr(49, 14));
  EXPECT_EQ(std::string(84 - 63, '\0'), after.substr(63));
}

TEST_F(TrafficTest, StartSwitchesTheRecordOnEvenWhenTheGateIsClosed) {
  xrv_ulvex_cntmgr_traffic_nv_check();
  xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
  EXPECT_EQ(0u, xrv_ulvex_cntmgr_check_if_need_traffic_stat());
  // The -1 is about counting, which did not begin. The record is switched on and saved before the
  // gate is tested, so the platform's wish survives until a later start can succeed.
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_start_iot_traffic_stat());
  EXPECT_TRUE(xrv_test::diag_contains("[connection_manage]:check iot eSIM provision profile fail"));
  traffic_info r = record();
  EXPECT_STREQ("1.0", r.version);
  EXPECT_EQ(1, r.enable);
  EXPECT_EQ(0, r.start_time_flag) << "taken before the clock was set by NTP";
  EXPECT_TRUE(time_text(r.start_time)) << r.start_time;
  EXPECT_EQ(0, live().active);
  // Once switched on, a start leaves the counted period alone.
  size_t before = writes();
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_start_iot_traffic_stat());
  EXPECT_EQ(before, writes());
}

TEST_F(TrafficTest, GateOpensOnTheEsimSlotOnceTheDeviceManagerSwitchedToIot) {
  // Replaces the modem from SetUp with one whose second slot is the active one.
  start_modem("[slot0]\nactive = 0\n[slot1]\nactive = 1\n");
  xrv_ulvex_cntmgr_traffic_nv_check();
  store(enabled());
  // The device manager hands the connection manager its flag (in the daemon, at
  // the client's hand-in).
  ASSERT_EQ(0, xrv_ulvex_devmgr_hand_in_calls());
  xrv_ulvex_devmgr_set_iot_switch_flag(0);
  // The right slot alone does not open the gate; the device manager's switch flag has to be set
  // too.
  EXPECT_EQ(0u, xrv_ulvex_cntmgr_check_if_need_traffic_stat());
  xrv_ulvex_devmgr_set_iot_switch_flag(1);
  EXPECT_EQ(1u, xrv_ulvex_cntmgr_check_if_need_traffic_stat());
  // A call must be up before the start, because counting needs its interface name and counters.
  connect_call();
  EXPECT_EQ(0, xrv_ulvex_cntmgr_start_iot_traffic_stat());
  EXPECT_EQ(1, live().active);
  xrv_ulvex_cntmgr_stop_iot_traffic_stat();
  // Back to 0, so that the gate is closed again for whatever runs next.
  xrv_ulvex_devmgr_set_iot_switch_flag(0);
}

TEST_F(TrafficTest, StartAfterNtpMarksTheStartTime) {
  xrv_ulvex_cntmgr_traffic_nv_check();
  xrv_ulvex_cntmgr_set_ntp_sync_flag(1);
  // Still -1, because a set clock does not open the gate. What changes is the record: its start
  // time now counts as final.
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_start_iot_traffic_stat());
  EXPECT_EQ(1, record().start_time_flag);
}

TEST_F(TrafficTest, RecordMadeAfterAFailedReadCarriesTheVersion) {
  store(enabled(7, 8));
  // Makes the next read of the item fail once. The start then builds a new record, which is why tx
  // is 0 afterwards and not the stored 7.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, XRV_SEAM_NV_READ, 1);
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_start_iot_traffic_stat());
  traffic_info r = record();
  EXPECT_STREQ("1.0", r.version) << "the next start-up keeps the platform's switch";
  EXPECT_EQ(1, r.enable);
  EXPECT_EQ(0, r.tx);
  // If the new record lacked its version, this check would replace it with the default image and
  // lose the enable flag.
  xrv_ulvex_cntmgr_traffic_nv_check();
  EXPECT_EQ(1, record().enable);
}

TEST_F(TrafficTest, BeginTakesTheInterfaceAndItsCounters) {
  store(enabled());
  // A minute is long enough that the timer does not expire during the test and move the bases.
  xrv_ulvex_cntmgr_set_traffic_first_save_ms(60000);
  connect_call();
  // The first argument is the received bytes and the second the sent ones. Both become the bases,
  // so traffic from before the start is left out of the period.
  ASSERT_TRUE(modem_->add_traffic(4294967000ull, 77));  // counts before the start are not the period's
  {
    std::lock_guard<std::mutex> g(cntmgr::traffic_mutex());
    ASSERT_EQ(0, cntmgr::traffic_begin_locked());
  }
  EXPECT_EQ(1, live().active);
  EXPECT_STREQ("rmnet_data0", live().ifname);
  EXPECT_EQ(4294967000ull, live().rx_base);
  EXPECT_EQ(77ull, live().tx_base);
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->traffic_timer));
  EXPECT_TRUE(xrv_test::diag_contains("next start save traffic timer 60s"));
}

TEST_F(TrafficTest, BeginWithoutACallLeavesCountingOff) {
  set_state(CNTMGR_DISCONNECTED);
  std::lock_guard<std::mutex> g(cntmgr::traffic_mutex());
  EXPECT_EQ(-1, cntmgr::traffic_begin_locked());
  EXPECT_TRUE(xrv_test::diag_contains("[connection_manage]: error: get if name failed"));
  EXPECT_EQ(0, xrv_ulvex_cntmgr_get_temp_traffic_info()->active);
}

TEST_F(TrafficTest, InterfaceNameThatWouldNotFitFailsTheStart) {
  connect_call();
  char name[XRV_ULVEX_CNTMGR_IFNAME_SIZE + 8];
  // The buffer is 8 bytes larger than the interface asks for and filled with '#', so a write in
  // the refused case would be seen.
  std::memset(name, '#', sizeof name);
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    ctx_->conn_info.interface_id = 12345678;  // "rmnet_data12345678": 18 characters fit
  }
  ASSERT_EQ(0, xrv_ulvex_cntmgr_get_network_interface_name_req(name));
  EXPECT_STREQ("rmnet_data12345678", name);
  std::memset(name, '#', sizeof name);
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    // Ten digits make "rmnet_data4294967295", 20 characters and a terminating zero, which is too
    // long. The name must be refused whole and not cut, since a shortened name could be that of
    // another interface.
    ctx_->conn_info.interface_id = 4294967295u;
  }
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_get_network_interface_name_req(name));
  for (char c : name) EXPECT_EQ('#', c) << "nothing written";
  std::lock_guard<std::mutex> g(cntmgr::traffic_mutex());
  EXPECT_EQ(-1, cntmgr::traffic_begin_locked());
  EXPECT_EQ(0, live().active);
  EXPECT_EQ(7, xrv_ulvex_cntmgr_get_network_interface_name_req(nullptr));
}

TEST_F(TrafficTest, ExpiryAddsTheGrowthAndMovesTheBases) {
  store(enabled(100, 200));
  counting();
  ASSERT_TRUE(modem_->add_traffic(1000, 500));
  size_t before = writes();
  // Called directly, so the test need not wait for the timer.
  xrv_ulvex_cntmgr_traffic_statistic_timer_callback(nullptr);
  EXPECT_EQ(before + 1, writes());
  traffic_info r = record();
  // Sent: 100 stored + 500 grown = 600. Received: 200 + 1000 = 1200. The bases then move to 500
  // and 1000, or the next save would add the same bytes again.
  EXPECT_EQ(600, r.tx);
  EXPECT_EQ(1200, r.rx);
  EXPECT_STREQ("20240101000000", r.start_time);
  EXPECT_TRUE(time_text(r.end_time)) << r.end_time;
  EXPECT_EQ(1000ull, live().rx_base);
  EXPECT_EQ(500ull, live().tx_base);
  EXPECT_EQ(1, xrv_pal_timer_isRunning(ctx_->traffic_timer)) << "re-armed for the period";
  EXPECT_TRUE(xrv_test::diag_contains("ulvex_traffic_period is 1800s"));
}

TEST_F(TrafficTest, SumPastTheSignedLimitRestartsThePeriodWithTheLastInterval) {
  store(enabled(10, 2147483000, "20240101000000", "20240301120000"));
  counting();
  ASSERT_TRUE(modem_->add_traffic(1000, 30));
  xrv_ulvex_cntmgr_traffic_statistic_timer_callback(nullptr);
  traffic_info r = record();
  // 2147483000 + 1000 = 2147484000 is past 2147483647, so the record restarts with the last
  // interval alone. The sent counter restarts with it, at 30 and not 40, to keep both figures for
  // the same period.
  EXPECT_EQ(1000, r.rx);
  EXPECT_EQ(30, r.tx);
  EXPECT_STREQ("20240301120000", r.start_time) << "the new period begins at the previous save";
  EXPECT_TRUE(xrv_test::diag_contains("[connection_manage]:int data overflow, max is 2147483647, reset traffic_info"));
}

TEST_F(TrafficTest, GrowthPast32BitsIsNotWrappedButSaturated) {
  store(enabled());
  counting();
  // More than 2^32 bytes in one interval: a 32-bit counter would see 10 bytes.
  ASSERT_TRUE(modem_->add_traffic(4294967306ull, 4294967296ull + 5));
  xrv_ulvex_cntmgr_traffic_statistic_timer_callback(nullptr);
  traffic_info r = record();
  // 4294967306 and 4294967301 would wrap to 10 and 5 in 32 bits. The growth is held at the largest
  // signed value instead, while the base takes the full 64-bit count, so the excess is not added
  // later.
  EXPECT_EQ(2147483647, r.rx);
  EXPECT_EQ(2147483647, r.tx);
  EXPECT_EQ(4294967306ull, live().rx_base);
  // The next interval counts from there.
  ASSERT_TRUE(modem_->add_traffic(50, 60));
  xrv_ulvex_cntmgr_traffic_statistic_timer_callback(nullptr);
  r = record();
  EXPECT_EQ(50, r.rx) << "2147483647 + 50 passes the limit: the period restarts";
  EXPECT_EQ(60, r.tx);
}

TEST_F(TrafficTest, QueryWhileCountingIsASavePointAndStopDoesNotMoveTheBases) {
  store(enabled(1, 2));
  counting();
  ASSERT_TRUE(modem_->add_traffic(300, 400));
  cntmgr_traffic_query q;
  std::memset(&q, 0, sizeof q);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_get_iot_traffic_req(&q));
  // The query saves as an expiry does: 1 + 400 = 401 sent, 2 + 300 = 302 received, and the bases
  // move.
  EXPECT_EQ(401, q.tx);
  EXPECT_EQ(302, q.rx);
  EXPECT_EQ(300ull, live().rx_base);
  EXPECT_EQ(400ull, live().tx_base);
  ASSERT_TRUE(modem_->add_traffic(5, 6));
  xrv_ulvex_cntmgr_stop_iot_traffic_stat();
  EXPECT_EQ(0, live().active);
  EXPECT_EQ(0, xrv_pal_timer_isRunning(ctx_->traffic_timer));
  EXPECT_EQ(300ull, live().rx_base) << "stop leaves the bases";
  traffic_info r = record();
  // Stop adds just what came after the query: 401 + 6 = 407 and 302 + 5 = 307.
  EXPECT_EQ(407, r.tx);
  EXPECT_EQ(307, r.rx);
  // A second stop writes nothing.
  size_t before = writes();
  xrv_ulvex_cntmgr_stop_iot_traffic_stat();
  EXPECT_EQ(before, writes());
  EXPECT_TRUE(xrv_test::diag_contains("[connection_manage]: traffic statistic has already stop."));
}

TEST_F(TrafficTest, ExpiryAfterStopDoesNothing) {
  store(enabled());
  counting();
  xrv_ulvex_cntmgr_stop_iot_traffic_stat();
  // Counted after the stop, which makes a last save of its own.
  size_t before = writes();
  ASSERT_TRUE(modem_->add_traffic(10, 10));
  xrv_ulvex_cntmgr_traffic_statistic_timer_callback(nullptr);  // an expiry that took the lock after the stop
  EXPECT_EQ(before, writes());
  EXPECT_EQ(0, xrv_pal_timer_isRunning(ctx_->traffic_timer)) << "not re-armed";
}

TEST_F(TrafficTest, QueryWhileNotCountingAndItsRefusals) {
  cntmgr_traffic_query q;
  // A pattern that a refused query must leave untouched, so a caller cannot take half-filled
  // figures for an answer.
  std::memset(&q, 0x5A, sizeof q);
  EXPECT_EQ(7, xrv_ulvex_cntmgr_get_iot_traffic_req(nullptr));
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_get_iot_traffic_req(&q)) << "no record";
  xrv_ulvex_cntmgr_traffic_nv_check();
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_get_iot_traffic_req(&q)) << "counting switched off";
  EXPECT_TRUE(xrv_test::diag_contains("[connection_manage]:get data null"));
  for (size_t i = 0; i < sizeof q; ++i) ASSERT_EQ(0x5A, reinterpret_cast<uint8_t*>(&q)[i]) << "untouched";
  store(enabled(11, 22, "20240101000000", "20240101003000"));
  ASSERT_EQ(0, xrv_ulvex_cntmgr_get_iot_traffic_req(&q));
  EXPECT_EQ(11, q.tx);
  EXPECT_EQ(22, q.rx);
  // The stored end time is replaced by the moment of the query, even though no counting runs and
  // the figures stay the same.
  EXPECT_STRNE("20240101003000", q.end_time);
  EXPECT_STREQ(q.end_time, record().end_time) << "the query's time is stored";
}

TEST_F(TrafficTest, QueryWithUnreadableCountersReportsTheStoredFigures) {
  store(enabled(11, 22));
  counting();
  cntmgr_test::pass_hold();
  modem_->drop_data_session(4);  // the interface and its counters are gone
  ASSERT_TRUE(cntmgr_test::wait_until([this] { return state() == CNTMGR_DISCONNECTED; }));
  EXPECT_EQ(0, live().active) << "the network's end stopped counting";
  // Stored afresh after the drop, so the figures do not depend on what the stop saved.
  store(enabled(11, 22));
  live().active = 1;  // as if the stop had not come yet
  cntmgr_traffic_query q;
  std::memset(&q, 0, sizeof q);
  size_t before = writes();
  // Unreadable counters do not fail the query: it returns 0 with the stored figures. Nothing is
  // written, so the record does not claim an interval that could not be measured.
  EXPECT_EQ(0, xrv_ulvex_cntmgr_get_iot_traffic_req(&q));
  EXPECT_EQ(11, q.tx);
  EXPECT_EQ(22, q.rx);
  EXPECT_EQ(before, writes());
  EXPECT_TRUE(xrv_test::diag_contains("only report nv traffic info"));
}

TEST_F(TrafficTest, ClearKeepsTheVersion) {
  store(enabled(5, 6));
  xrv_ulvex_cntmgr_clear_iot_traffic_recoder();
  // The version stays, so the next start-up check accepts the record. The enable flag is cleared
  // along with the counters, and counting has to be switched on again by a start.
  EXPECT_EQ(std::string("1.0\0\0\0", 6) + std::string(78, '\0'), image());
}

TEST_F(TrafficTest, StartTimeUpdateReplacesOnlyAProvisionalStartTime) {
  store(enabled(1, 2, "19700101000000"));
  xrv_ulvex_cntmgr_traffic_update_start_time();
  traffic_info r = record();
  EXPECT_EQ(1, r.start_time_flag);
  EXPECT_STRNE("19700101000000", r.start_time);
  // The first update set start_time_flag to 1, which makes the start time final. The second call
  // must therefore write nothing.
  size_t before = writes();
  xrv_ulvex_cntmgr_traffic_update_start_time();
  EXPECT_EQ(before, writes());
}

TEST_F(TrafficTest, ReleaseStopsCountingFirstAndSavesTheLastInterval) {
  store(enabled());
  counting();
  // Once the session is released its interface counters can no longer be read. These 70 and 80
  // bytes reach the record because counting is stopped before the call goes down.
  ASSERT_TRUE(modem_->add_traffic(70, 80));
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(cntmgr_test::on_release));
  ASSERT_TRUE(run_next());
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  traffic_info r = record();
  EXPECT_EQ(70, r.rx);
  EXPECT_EQ(80, r.tx);
  EXPECT_EQ(0, live().active);
}

TEST_F(TrafficTest, NewPeriodTakesEffectAtTheNextReArm) {
  store(enabled());
  // Must be set before counting(), which arms the timer with this first wait. The period set below
  // it applies from the first re-arm on.
  xrv_ulvex_cntmgr_set_traffic_first_save_ms(50);
  *xrv_ulvex_cntmgr_get_traffic_period() = 2000;
  size_t base = writes();
  counting();
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(cntmgr_test::wait_until([&] { return writes() >= base + 1; }));
  // Taken just after the first save, when the timer has been re-armed with 2000 ms. The limit of
  // 1500 ms below lies between the old and the new period, with 500 ms to spare on either side.
  Clock::time_point first = Clock::now();
  *xrv_ulvex_cntmgr_get_traffic_period() = 1000;  // while the 2-second wait runs
  ASSERT_TRUE(cntmgr_test::wait_until([&] { return writes() >= base + 2; }));
  // A shortened wait would end about 1 s after the first save.
  EXPECT_GE(Clock::now() - first, std::chrono::milliseconds(1500)) << "the wait in progress is not shortened";
  EXPECT_TRUE(xrv_test::diag_contains("ulvex_traffic_period is 2s"));
  EXPECT_TRUE(xrv_test::wait_diag("ulvex_traffic_period is 1s")) << "the new period at the re-arm";
  xrv_ulvex_cntmgr_stop_iot_traffic_stat();
}

}  // namespace
