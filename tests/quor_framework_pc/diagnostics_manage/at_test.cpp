// AT+QXRVLLOG operations 0 to 3 and AT+QXRVLRECO, answered through the
// recording answer path.
#include "diag_fixture.h"

namespace diag_test {
namespace {

// Calls the log and recovery AT operations directly with requests built by log_req or reco_req,
// then checks what each one left behind. The recorded answer comes from last(), and the messages
// posted for the logging thread come from drain(), which also empties the queue; a loop over cases
// therefore drains in each round so that one case does not see another's messages. The recovery
// tests also compare the engine's table in rec() with the bytes of the NV record, since an
// accepted interval must reach both and a refused one neither. RecoAtTest builds on LogAtTest to
// share last().
class LogAtTest : public DiagTest {
 protected:
  // The one answer of the last operation.
  static Answer last() {
    const auto all = nb().answers();
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is only
    // recorded here and the next line keeps back() from being called on an empty container.
    EXPECT_FALSE(all.empty());
    return all.empty() ? Answer{} : all.back();
  }
};

// The two counts differ on purpose: 12 stored and 5 in memory would show up if the operation
// swapped them.
TEST_F(LogAtTest, LineCounts) {
  write_stored(lines(12, "stored"));
  fill_pool(5);
  EXPECT_EQ(0, xrv_ulvex_logging_at_loginfo_read(nullptr));
  const Answer a = last();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ("log_line: 12\nmemory_log_line: 5\n", a.text);
}

// An empty log is a normal result, not a read failure: the export answers OK with an empty text.
TEST_F(LogAtTest, FreshStoredLog) {
  EXPECT_EQ(0, xrv_ulvex_logging_at_loginfo_read(nullptr));
  EXPECT_EQ("log_line: 0\nmemory_log_line: 0\n", last().text);
  EXPECT_EQ(0, xrv_ulvex_logging_at_logexport(nullptr));
  EXPECT_TRUE(last().ok);
  EXPECT_EQ("", last().text);
}

TEST_F(LogAtTest, UnreadableStoredLogAnswersError) {
  // The last argument is the number of reads that fail: two, one for each operation below.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_LOGGING_MESSAGE, XRV_SEAM_NV_READ, 2);
  EXPECT_NE(0, xrv_ulvex_logging_at_loginfo_read(nullptr));
  EXPECT_FALSE(last().ok);
  EXPECT_NE(0, xrv_ulvex_logging_at_logexport(nullptr));
  EXPECT_FALSE(last().ok);
  // One answer for each operation: a failure must not add a second answer after its ERROR.
  EXPECT_EQ(2u, nb().answers().size());
}

TEST_F(LogAtTest, ExportAnswersTheStoredText) {
  write_stored(lines(7, "export"));
  EXPECT_EQ(0, xrv_ulvex_logging_at_logexport(nullptr));
  EXPECT_EQ(lines(7, "export"), last().text);
}

TEST_F(LogAtTest, TestLinesRange) {
  // Both edges of the range 1 to 30 and the first number outside each of them.
  const struct {
    uint32_t n;
    bool ok;
  } cases[] = {{0, false}, {31, false}, {1, true}, {30, true}};
  for (const auto& c : cases) {
    const at_req_cmd_log r = log_req(1, c.n);
    xrv_ulvex_logging_at_loginfo_set(nullptr, &r);
    EXPECT_EQ(c.ok, last().ok) << c.n;
    // Drained before the branch, so a refused case is checked for having posted nothing and the
    // next case starts with an empty queue.
    const auto msgs = drain();
    if (!c.ok) {
      EXPECT_TRUE(msgs.empty());
      continue;
    }
    // With an empty pool, 30 lines need 2 x 30 = 60 places, which the 61 of the pool still cover.
    EXPECT_EQ("used_count: " + std::to_string(c.n) + "\n", last().text);
    ASSERT_FALSE(msgs.empty());
    // Only the last message is looked at, so a full save ahead of it would be accepted here; the
    // next test fixes that order.
    EXPECT_EQ(LOGGING_MSG_CRITICAL_LOG_TEST, msgs.back().msg_id);
    EXPECT_EQ(c.n, msgs.back().code);
  }
}

// 61 is less than 45 + 2 x 10: the pool is saved first.
TEST_F(LogAtTest, TestLinesMakeRoomFirst) {
  fill_pool(45);
  const at_req_cmd_log r = log_req(1, 10);
  EXPECT_EQ(0, xrv_ulvex_logging_at_loginfo_set(nullptr, &r));
  const auto msgs = drain();
  ASSERT_EQ(2u, msgs.size());
  // The order is the point: the save has to be handled before the test lines arrive, or they would
  // meet a pool without room for them.
  EXPECT_EQ(LOGGING_MSG_FULL_SAVE, msgs[0].msg_id);
  EXPECT_EQ(LOGGING_MSG_CRITICAL_LOG_TEST, msgs[1].msg_id);
  EXPECT_EQ(10u, msgs[1].code);
}

// Walks operation 3 through the value already held (30), a higher one (61), zero and a lower one
// (10). Only the lower one changes anything; the value already held is answered OK but posts no
// message.
TEST_F(LogAtTest, MaximumLineCount) {
  // 20 lines lie between the two maximums used: they fit under 30, so no save is asked for, but
  // not under 10, so the last change needs one.
  fill_pool(20);
  const at_req_cmd_log same = log_req(3, 61);
  xrv_ulvex_logging_set_log_num_max(30);
  const at_req_cmd_log current = log_req(3, 30);
  EXPECT_EQ(0, xrv_ulvex_logging_at_log_count_set(nullptr, &current));
  EXPECT_TRUE(last().ok);
  EXPECT_FALSE(last().has_text);
  EXPECT_TRUE(drain().empty());
  EXPECT_NE(0, xrv_ulvex_logging_at_log_count_set(nullptr, &same));
  EXPECT_FALSE(last().ok);
  const at_req_cmd_log zero = log_req(3, 0);
  EXPECT_NE(0, xrv_ulvex_logging_at_log_count_set(nullptr, &zero));
  // Still 30 after both refusals, so neither 61 nor 0 was taken.
  EXPECT_EQ(30u, xrv_ulvex_logging_get_log_num_max());
  const at_req_cmd_log ten = log_req(3, 10);
  EXPECT_EQ(0, xrv_ulvex_logging_at_log_count_set(nullptr, &ten));
  EXPECT_TRUE(last().ok);
  EXPECT_EQ(10u, xrv_ulvex_logging_get_log_num_max());
  // This drain also covers the two refused requests, so a single message shows that they posted
  // nothing.
  const auto msgs = drain();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(LOGGING_MSG_FULL_SAVE, msgs[0].msg_id);
  // In memory only: a start brings back the stored maximum.
  ASSERT_EQ(0, xrv_ulvex_logging_config_init());
  EXPECT_EQ(61u, xrv_ulvex_logging_get_log_num_max());
}

class RecoAtTest : public LogAtTest {};

// The operation does not handle the event itself: it posts one message whose code is the error id
// chosen from the two values, and answers OK.
TEST_F(RecoAtTest, InjectedEvents) {
  // The first value 1 gives 2000 with either second value. 2 gives 2102 when the second value is 1
  // and 2201 otherwise. 3,1 and 0,1 both give 2200, while 0,0 and the unknown 7,2 end at 2100.
  const struct {
    uint32_t p1, p2, id;
  } cases[] = {{1, 0, 2000}, {1, 1, 2000}, {2, 1, 2102}, {2, 0, 2201}, {2, 5, 2201},
               {3, 1, 2200}, {0, 1, 2200}, {0, 0, 2100}, {7, 2, 2100}};
  for (const auto& c : cases) {
    const at_req_cmd_reco r = reco_req(0, c.p1, c.p2);
    EXPECT_EQ(0, xrv_ulvex_recovery_at_abnormal(nullptr, &r));
    EXPECT_TRUE(last().ok);
    const auto msgs = drain();
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ(LOGGING_MSG_ABNORMAL_EVENT, msgs[0].msg_id);
    EXPECT_EQ(c.id, msgs[0].code) << c.p1 << "," << c.p2;
  }
}

TEST_F(RecoAtTest, PresetsAndSingleIntervals) {
  // With level 0 the second value picks a whole table: 0 the short preset, 1 the normal one.
  const at_req_cmd_reco shortp = reco_req(1, 0, 0);
  EXPECT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &shortp));
  EXPECT_EQ(0, std::memcmp(recovery_short_preset, rec().TimerInterval.minutes, sizeof recovery_short_preset));
  std::string nv = nv_file("ulvex_recovery_interval");
  // 116 bytes are an 8-byte head and 3 levels x 9 columns x 4 bytes = 108 bytes of minutes.
  ASSERT_EQ(116u, nv.size());
  EXPECT_EQ(0, std::memcmp(recovery_short_preset, nv.data() + 8, 108));

  const at_req_cmd_reco one = reco_req(1, 2, 1, 30);
  EXPECT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &one));
  EXPECT_EQ(30u, rec().TimerInterval.minutes[2][1]);
  // Level and column differ, so a swap of the two would write another cell: 9 x 1 + 2 = 11 against
  // 9 x 2 + 1 = 19.
  const at_req_cmd_reco two = reco_req(1, 1, 2, 5);
  EXPECT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &two));
  EXPECT_EQ(5u, rec().TimerInterval.minutes[1][2]);
  nv = nv_file("ulvex_recovery_interval");
  uint32_t stored = 0;
  // Level 1, column 2 is cell 11, stored at byte 8 + 4 x 11 = 52.
  std::memcpy(&stored, nv.data() + 8 + 4 * (9 * 1 + 2), 4);
  EXPECT_EQ(5u, stored);

  // The preset replaces the whole table, including the two cells set one by one above.
  const at_req_cmd_reco normal = reco_req(1, 0, 1);
  EXPECT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &normal));
  EXPECT_EQ(0, std::memcmp(recovery_normal_preset, rec().TimerInterval.minutes, sizeof recovery_normal_preset));
  for (const Answer& a : nb().answers()) EXPECT_TRUE(a.ok);
}

TEST_F(RecoAtTest, RefusedAndIgnoredSettings) {
  // Levels run from 0 to 2 and columns from 0 to 8. The column 4294967295 is the largest the
  // request can carry and would become -1 if it were taken as signed. 71582 minutes are 4294920000
  // milliseconds, which still fit in 32 bits; 71583 would be 4294980000, above the 4294967295 they
  // can hold.
  const struct {
    uint32_t p1, p2, p3;
    bool ok;
  } cases[] = {
      // No column 9: a change that cannot be made is refused, never answered OK.
      {0, 9, 5, false},     {2, 9, 7, false}, {1, 4294967295u, 7, false}, {3, 0, 5, false},  // no level 4
      {1, 1, 71583, false},  // longer than the timer can wait
      {1, 1, 71582, true},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so every refusal is compared with the table just before it.
    uint32_t before[RECOVERY_LEVELS][RECOVERY_COLUMNS];
    std::memcpy(before, rec().TimerInterval.minutes, sizeof before);
    const at_req_cmd_reco r = reco_req(1, c.p1, c.p2, c.p3);
    xrv_ulvex_recovery_at_set_config(nullptr, &r);
    EXPECT_EQ(c.ok, last().ok) << c.p1 << "," << c.p2 << "," << c.p3;
    // A refused column must also leave its reason in the diagnostic log, with the number written
    // unsigned: 4294967295, not -1.
    if (c.p2 >= RECOVERY_COLUMNS) {
      EXPECT_TRUE(
          xrv_test::diag_contains("set interval column " + std::to_string(c.p2) + " refused: out of range (0 to 8)"));
    }
    // The wait 71582 marks the one accepted case. Another accepted row with a different wait would
    // fail here, because its table does change.
    if (c.p3 != 71582) {
      EXPECT_EQ(0, std::memcmp(before, rec().TimerInterval.minutes, sizeof before));
    }
  }
  EXPECT_EQ(71582u, rec().TimerInterval.minutes[1][1]);
}

// AT+QXRVLRECO=1 against the interval table's rules: each of its three values
// (row, column, wait) just outside its rule, with the other two at a settable
// interval, is refused with the table and NV 162 as they were; each edge is
// taken and stored.
TEST_F(RecoAtTest, EachValueOfAnIntervalIsHeldToItsRule) {
  // In the order of the request's values: place picks both the rule and the entry of p that is
  // replaced.
  const xrv_field::Rule* rules[] = {&recovery_fields::kRow, &recovery_fields::kColumn, &recovery_fields::kMinutes};
  // The cast in with() keeps a number intact only from 0 to UINT32_MAX, the range given here.
  const xrv_field::Carrier request = {0, UINT32_MAX, 0};  // unsigned 32-bit numbers
  for (size_t place = 0; place < 3; ++place) {
    SCOPED_TRACE(rules[place]->name);
    auto with = [&](int64_t v) {
      // Column 3 matters when the row is tried at 0: 0,3,5 still sets one interval, whereas row 0
      // with column 0, 1 or 2 is how the presets and the clear are asked for.
      uint32_t p[3] = {1, 3, 5};  // an interval that is set, not a preset or the clear
      p[place] = static_cast<uint32_t>(v);
      return reco_req(1, p[0], p[1], p[2]);
    };
    const auto outside = xrv_field::outside(*rules[place], request);
    // Without this, a rule that yielded no outside value would pass the loop below untested.
    EXPECT_FALSE(outside.empty());
    for (const auto& v : outside) {
      SCOPED_TRACE(v.number);
      uint32_t before[RECOVERY_LEVELS][RECOVERY_COLUMNS];
      std::memcpy(before, rec().TimerInterval.minutes, sizeof before);
      // The whole record is kept, so a change to its head would be noticed as well as one to the
      // minutes.
      const std::string nv = nv_file("ulvex_recovery_interval");
      const at_req_cmd_reco r = with(v.number);
      xrv_ulvex_recovery_at_set_config(nullptr, &r);
      EXPECT_FALSE(last().ok);
      EXPECT_EQ(0, std::memcmp(before, rec().TimerInterval.minutes, sizeof before));
      EXPECT_EQ(nv, nv_file("ulvex_recovery_interval"));
    }
    for (const auto& v : xrv_field::edges(*rules[place], request)) {
      SCOPED_TRACE(v.number);
      const at_req_cmd_reco r = with(v.number);
      EXPECT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &r));
      EXPECT_TRUE(last().ok);
      EXPECT_EQ(r.value3, rec().TimerInterval.minutes[r.value1][r.value2]);
      uint32_t stored = 0;
      // The pointer from data() is used within the same statement, while a string returned by
      // nv_file still exists. For 1,3 the offset is 8 + 4 x 12 = 56.
      std::memcpy(&stored, nv_file("ulvex_recovery_interval").data() + 8 + 4 * (9 * r.value1 + r.value2), 4);
      EXPECT_EQ(r.value3, stored);
    }
  }
}

// OK here means that the clear was handed over: the call posts the message, and nothing in this
// test runs it.
TEST_F(RecoAtTest, ClearGoesToTheLoggingThread) {
  const at_req_cmd_reco r = reco_req(1, 0, 2);
  EXPECT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &r));
  EXPECT_TRUE(last().ok);
  const auto msgs = drain();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(LOGGING_MSG_CLEAR_CONFIG, msgs[0].msg_id);
}

// A start-up that could not load the tables (NV 163 neither readable nor
// writable) leaves the engine without them: the host's intervals and the query
// are refused, each with its reason, and NV 162 stays as stored. A start that
// loads them lets the same interval through.
TEST_F(RecoAtTest, SettingsWaitForTheTablesToBeLoaded) {
  const std::string stored = nv_file("ulvex_recovery_interval");
  ASSERT_EQ(116u, stored.size());
  // Each failure is armed once, so the failing start uses both up and the later start can load the
  // tables.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_RECOVERY_TABLE, XRV_SEAM_NV_READ, 1);
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_RECOVERY_TABLE, XRV_SEAM_NV_WRITE, 1);
  ASSERT_NE(0, xrv_ulvex_recovery_config_init());
  // A single interval and both presets: every way used here to change the table directly must be
  // refused.
  for (const at_req_cmd_reco& r : {reco_req(1, 1, 2, 30), reco_req(1, 0, 0), reco_req(1, 0, 1)}) {
    EXPECT_NE(0, xrv_ulvex_recovery_at_set_config(nullptr, &r)) << r.value1 << "," << r.value2;
    EXPECT_FALSE(last().ok);
    EXPECT_EQ(stored, nv_file("ulvex_recovery_interval"));
  }
  EXPECT_NE(0, xrv_ulvex_recovery_at_read_config(nullptr));
  EXPECT_FALSE(last().ok);
  EXPECT_FALSE(last().has_text);
  size_t changes = 0, queries = 0;
  // Each matching line adds one, so the totals of 3 and 1 show that each refusal logs its reason
  // exactly once.
  for (const auto& l : xrv_test::diag_lines()) {
    changes += l.find("recovery not started, interval change refused") != std::string::npos;
    queries += l.find("recovery not started, tables query refused") != std::string::npos;
  }
  EXPECT_EQ(3u, changes);
  EXPECT_EQ(1u, queries);

  ASSERT_EQ(0, xrv_ulvex_recovery_config_init());
  // The same request as the first one refused above, so only the loaded tables can make the
  // difference.
  const at_req_cmd_reco r = reco_req(1, 1, 2, 30);
  EXPECT_EQ(0, xrv_ulvex_recovery_at_set_config(nullptr, &r));
  EXPECT_TRUE(last().ok);
  uint32_t now = 0;
  std::memcpy(&now, nv_file("ulvex_recovery_interval").data() + 8 + 4 * (9 * 1 + 2), 4);
  EXPECT_EQ(30u, now);
}

// A stored interval record of another version than the running engine's is
// not written over from the engine's table: the change is refused and the
// stored record kept as it stands.
TEST_F(RecoAtTest, AStoredIntervalRecordOfAnotherVersionIsKept) {
  std::string planted = nv_file("ulvex_recovery_interval");
  ASSERT_EQ(116u, planted.size());
  // The explicit length keeps the closing zero. Without it three characters would replace four,
  // and the record would shrink to 115 bytes.
  planted.replace(0, 4, std::string("0.9\0", 4));
  // Written behind the engine, which goes on with the table it loaded at its start; the mismatch
  // can only be met when a change is about to be stored.
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, reinterpret_cast<const uint8_t*>(planted.data()),
                                 static_cast<uint32_t>(planted.size())));
  // 1440 is already the default of level 0, column 8, so even a value equal to the default is
  // refused. The preset covers the change of the whole table.
  for (const at_req_cmd_reco& r : {reco_req(1, 0, 8, 1440), reco_req(1, 0, 0)}) {
    EXPECT_NE(0, xrv_ulvex_recovery_at_set_config(nullptr, &r)) << r.value1 << "," << r.value2;
    EXPECT_FALSE(last().ok);
    EXPECT_EQ(planted, nv_file("ulvex_recovery_interval"));
  }
  EXPECT_TRUE(xrv_test::diag_contains("recovery interval record of another version"));
}

// A change the device could not store is answered ERROR and changes nothing:
// the engine goes on with the intervals it would start with again.
TEST_F(RecoAtTest, IntervalWriteFailureAnswersErrorAndKeepsTheIntervals) {
  const uint32_t before = rec().TimerInterval.minutes[1][3];
  // If the interval were already 7, an unchanged table would look the same as an applied request.
  // The default here is 240.
  ASSERT_NE(7u, before);
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_RECOVERY_INTERVAL, XRV_SEAM_NV_WRITE, 1);
  const at_req_cmd_reco r = reco_req(1, 1, 3, 7);
  EXPECT_NE(0, xrv_ulvex_recovery_at_set_config(nullptr, &r));
  EXPECT_FALSE(last().ok);
  EXPECT_EQ(before, rec().TimerInterval.minutes[1][3]);
}

// The full answer, byte for byte, with its uneven spaces and the comma that ends each interval
// row. It lists all 40 record rows: 28 with an error id, then 12 free ones printed as zeros. After
// them come 5 threshold rows and 3 interval rows.
const char kDefaultTables[] =
    "recovery_info: +QXULVEXRECMGR:\r\n"
    "recode table:\r\n"
    "ErrorId:Level1_Max_Count,Level2_Max_Count,Level3_Max_Count,Count,CurrentOperationLevel\r\n"
    "2000: 1, 4, 3, 0,0\r\n2001: 1, 4, 3, 0,0\r\n2002: 1, 4, 3, 0,0\r\n2003: 1, 4, 3, 0,0\r\n"
    "2004: 1, 4, 3, 0,0\r\n2009: 0, 0, 3, 0,0\r\n2013: 1, 4, 3, 0,0\r\n2100: 0, 0, 3, 0,0\r\n"
    "2102: 0, 4, 3, 0,0\r\n2200: 0, 0, 3, 0,0\r\n2201: 0, 4, 3, 0,0\r\n2202: 0, 0, 3, 0,0\r\n"
    "2203: 0, 0, 3, 0,0\r\n2204: 0, 0, 3, 0,0\r\n2205: 0, 0, 3, 0,0\r\n2206: 0, 0, 3, 0,0\r\n"
    "2208: 0, 0, 3, 0,0\r\n2209: 0, 0, 3, 0,0\r\n2300: 0, 0, 3, 0,0\r\n2400: 0, 0, 3, 0,0\r\n"
    "2500: 0, 0, 3, 0,0\r\n2600: 0, 0, 3, 0,0\r\n2701: 0, 0, 3, 0,0\r\n2702: 0, 0, 3, 0,0\r\n"
    "2703: 0, 0, 3, 0,0\r\n2705: 0, 0, 3, 0,0\r\n2902: 0, 0, 3, 0,0\r\n3000: 0, 0, 3, 0,0\r\n"
    "0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n"
    "0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n"
    "0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n0: 0, 0, 0, 0,0\r\n"
    "OperationThreshold:\r\n"
    "Level_Index:Level_Count,CurrentLevelStatus\r\n"
    "0: 0, 0, 0, 0\r\n0: 0, 0, 0, 0\r\n0: 0, 0, 0, 0\r\n0: 0, 0, 0, 0\r\n0: 0, 0, 0, 0\r\n"
    "TimerInterval:\r\n"
    "count:1, 2, 3, 4, 5, 6, 7, 8, >8\r\n"
    "0, 0, 60, 120, 240, 0, 480, 960, 1440, \r\n"
    "0, 60, 120, 240, 0, 480, 960, 1440, 1440, \r\n"
    "0, 480, 960, 1440, 1440, 1440, 1440, 1440, 1440, \r\n";

TEST_F(RecoAtTest, ReadTheDefaultTables) {
  EXPECT_EQ(0, xrv_ulvex_recovery_at_read_config(nullptr));
  const Answer a = last();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(kDefaultTables, a.text);
  // The length without the 15 characters of the prefix.
  EXPECT_EQ(1210u, a.text.size() - strlen("recovery_info: "));
}

// The host-request dispatch finds each operation by its oper; the operation
// reads its parameters from the copy it is handed. An oper the command does not
// have finds none.
TEST_F(RecoAtTest, OperationsAreFoundByTheirOper) {
  write_stored(lines(3, "stored"));
  fill_pool(2);
  // With the maximum at 30, the later case that sets 20 is a real lowering, and the 2 lines in the
  // pool still fit under it, so no save is posted.
  xrv_ulvex_logging_set_log_num_max(30);
  struct Case {
    bool log;  // AT+QXRVLLOG, else AT+QXRVLRECO
    uint32_t oper, value;
    std::string text;  // the answer's text
    uint32_t msg_id;   // the logging message it posts, or 0
    uint32_t code;
  };
  // The value becomes the first parameter; recovery requests also get 1 as the second, so the
  // event case is the pair 2,1 and posts 2102. The case with 4 test lines needs 2 + 2 x 4 = 10
  // places, so its message comes alone.
  const Case cases[] = {
      {true, 0, 0, "log_line: 3\nmemory_log_line: 2\n", 0, 0},
      {true, 1, 4, "used_count: 4\n", LOGGING_MSG_CRITICAL_LOG_TEST, 4},
      {true, 2, 0, lines(3, "stored"), 0, 0},
      {true, 3, 20, "", 0, 0},
      {false, 0, 2, "", LOGGING_MSG_ABNORMAL_EVENT, 2102},
      {false, 255, 0, kDefaultTables, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log ? "LOG " : "RECO ") + std::to_string(c.oper));
    at_req_cmd copy;
    // Only the part of the tested command is filled in below; the rest is zero, not leftover stack
    // bytes.
    std::memset(&copy, 0, sizeof copy);
    if (c.log) copy.log = log_req(c.oper, c.value);
    else copy.reco = reco_req(c.oper, c.value, 1);
    const diagnostics_at_operation op = c.log ? xrv_ulvex_logging_at_operation(c.oper)
                                              : xrv_ulvex_recovery_at_operation(c.oper);
    // Must stop the test, since the next line calls through this pointer.
    ASSERT_NE(nullptr, op);
    EXPECT_EQ(0, op(nullptr, &copy));
    EXPECT_TRUE(last().ok);
    EXPECT_EQ(c.text, last().text);
    const auto msgs = drain();
    if (c.msg_id == 0) continue;
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ(c.msg_id, msgs[0].msg_id);
    EXPECT_EQ(c.code, msgs[0].code);
  }
  // Shows that operation 3 took its 20 from the copy, which its empty answer alone would not.
  EXPECT_EQ(20u, xrv_ulvex_logging_get_log_num_max());
  // AT+QXRVLRECO=1,0,0: the short preset, read from the copy.
  at_req_cmd copy;
  std::memset(&copy, 0, sizeof copy);
  copy.reco = reco_req(1, 0, 0);
  ASSERT_NE(nullptr, xrv_ulvex_recovery_at_operation(1));
  EXPECT_EQ(0, xrv_ulvex_recovery_at_operation(1)(nullptr, &copy));
  EXPECT_EQ(0, std::memcmp(recovery_short_preset, rec().TimerInterval.minutes, sizeof recovery_short_preset));
  // 255 is the tables query of the recovery command only; the log command has no such operation.
  for (uint32_t oper : {4u, 5u, 254u, 255u}) EXPECT_EQ(nullptr, xrv_ulvex_logging_at_operation(oper)) << oper;
  for (uint32_t oper : {2u, 3u, 254u}) EXPECT_EQ(nullptr, xrv_ulvex_recovery_at_operation(oper)) << oper;
}

// Every field at its widest still fits the answer, whole.
TEST_F(RecoAtTest, ReadTheWidestTables) {
  {
    // The rows are changed under the lock, and the inner block releases it before the query runs.
    RecoveryLock lock;
    for (recovery_record_row& r : rec().RecoveryAbnoramlRecodeTable.rows) {
      // 0x80000000 is printed as the signed -2147483648, 11 characters, one more than the largest
      // unsigned 32-bit number. The two zeros in the row do not appear in the answer.
      r = recovery_record_row{0x80000000u, 255, 255, 255, 0, 65535, 255, 0};
    }
    for (recovery_level_row& r : rec().OperationThreshold.rows)
      r = recovery_level_row{255, 255, 255, 0, 0x80000000u, 0x80000000u};
    for (auto& level : rec().TimerInterval.minutes)
      for (uint32_t& m : level) m = 0x80000000u;
  }
  EXPECT_EQ(0, xrv_ulvex_recovery_at_read_config(nullptr));
  const std::string text = last().text;
  // 3 heading lines and 40 records, 2 headings and 5 thresholds, 2 headings and 3 interval rows
  // make 55.
  EXPECT_EQ(55, std::count(text.begin(), text.end(), '\n'));
  const std::string tail = "-2147483648, -2147483648, \r\n";
  // An answer cut short would lose its end first, so the last two intervals must be there in full.
  EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
  EXPECT_NE(std::string::npos, text.find("-2147483648: 255, 255, 255, 65535,255\r\n"));
  EXPECT_LT(text.size(), 8188u);
}

}  // namespace
}  // namespace diag_test
