// The log facility: line formats, level filtering, DIAG masks and chunks, file
// logging and rotation.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::diag_entries;
using xrv_test::diag_lines;

// Issues log statements and reads back what reached the in-memory DIAG sink, the shared line
// buffer, or the log files under a temporary root. The log level, the file switch, the open stream
// and the log mutex are globals, so the fixtures put them back around each case: LogTest handles
// the level, and FileLogTest also closes the stream and clears the switch. File cases start
// through start_with_file_logging, because the init reads the switch from NV storage. log_xrv_pal
// feeds the entry point that takes a va_list, which lets a case pass levels as plain numbers.
class LogTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
  }
  // A case may leave the level lowered, as LevelFiltering does with 0, and later cases in the same
  // process would then lose their lines.
  void TearDown() override {
    xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
    RootedTest::TearDown();
  }
};

// Turns file logging on as a start with NV item 241 = 1 would.
void start_with_file_logging(uint8_t on) {
  // The item has to be stored before the init that reads it. A failed ASSERT here returns from
  // this helper, not from the calling test, which would carry on.
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_FILE_LOGGING, &on, 1));
  ASSERT_EQ(0, xrv_pal_log_init());
}

void log_xrv_pal(uint32_t level, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  xrv_pal_log(level, tag, fmt, ap);
  va_end(ap);
}

TEST_F(LogTest, LineFormatWithAndWithoutErrorCode) {
  // The expected line number is counted from here, so the first statement must stay directly below
  // this line and the second directly below that. Even a comment put between them breaks the test.
  // Tags are padded on the left to 8 characters, so MEM gets five blanks and CNTMGR two.
  int line = __LINE__ + 1;
  XRV_LOGI("MEM", "value %d", 42);
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 2105, "CNTMGR", "dial failed");
  auto lines = diag_lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("[     MEM] [TestBody:" + std::to_string(line) + "]-value 42 \n", lines[0]);
  EXPECT_EQ("[  CNTMGR] Error Code: 2105, [TestBody:" + std::to_string(line + 1) + "]-dial failed \n", lines[1]);
}

TEST_F(LogTest, LongTagWrittenWholeAndEmptyTagIsUnknown) {
  XRV_LOGI("CODETRANS", "x");
  // The function form, unlike the macro, adds neither the function and line prefix nor the
  // trailing blank and newline. An empty tag and a null tag are both replaced by UNKNOWN.
  xrv_pal_logi("", "y");
  xrv_pal_logi(nullptr, "z");
  auto lines = diag_lines();
  ASSERT_EQ(3u, lines.size());
  // rfind with position 0 tests for a prefix. The nine characters of CODETRANS exceed the padding
  // width and are still not cut.
  EXPECT_EQ(0u, lines[0].rfind("[CODETRANS] [", 0));
  EXPECT_EQ("[ UNKNOWN] y", lines[1]);
  EXPECT_EQ("[ UNKNOWN] z", lines[2]);
}

TEST_F(LogTest, RecordCarriesLineSubsystemMaskAndUnit) {
  // The statement must stay on the very next line, as its number is compared with the one in the
  // record.
  int line = __LINE__ + 1;
  XRV_LOGW("NVM", "w");
  auto e = diag_entries();
  ASSERT_EQ(1u, e.size());
  EXPECT_EQ(line, e[0].line);
  EXPECT_EQ(65, e[0].ss_id);
  EXPECT_EQ(0x02u, e[0].ss_mask);
  // A statement of the library names its unit relative to the library's tree.
  xrv_diag_sink_clear();
  // A request for 0 bytes returns null and logs one error-level statement from inside the library,
  // which supplies a record whose unit name is not this test's.
  EXPECT_EQ(nullptr, xrv_pal_malloc(0));
  e = diag_entries();
  ASSERT_EQ(1u, e.size());
  EXPECT_STREQ("platform/Qualcomm/SDX12/os/xrv_pal_mem.cpp", e[0].fname);
  EXPECT_EQ(0x08u, e[0].ss_mask);
}

TEST_F(LogTest, DiagMaskPerLevel) {
  struct Case {
    uint32_t level;
    uint32_t mask;
  };
  // Levels 3 and 5 share mask 0x04, and a level outside the table, here 9, falls back to that same
  // mask.
  const Case cases[] = {{0, 0x10}, {1, 0x08}, {2, 0x02}, {3, 0x04}, {4, 0x01}, {5, 0x04}, {9, 0x04}};
  for (const Case& c : cases) {
    xrv_diag_sink_clear();
    log_xrv_pal(c.level, "T", "m");
    auto e = diag_entries();
    ASSERT_EQ(1u, e.size()) << "level " << c.level;
    EXPECT_EQ(c.mask, e[0].ss_mask) << "level " << c.level;
  }
  // The statements use the same table.
  xrv_diag_sink_clear();
  XRV_LOGF("T", "f");
  XRV_LOGE("T", "e");
  XRV_LOGW("T", "w");
  XRV_LOGI("T", "i");
  XRV_LOGD("T", "d");
  XRV_LOGT("T", "t");
  auto e = diag_entries();
  ASSERT_EQ(6u, e.size());
  const uint32_t expected[] = {0x10, 0x08, 0x02, 0x04, 0x01, 0x04};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(expected[i], e[i].ss_mask) << i;
}

TEST_F(LogTest, LevelFiltering) {
  // A level above 5 is refused and leaves the current one, set to trace by SetUp, unchanged.
  EXPECT_EQ(-1, xrv_pal_log_set_level(6));
  EXPECT_EQ(5u, xrv_pal_log_get_level());
  ASSERT_EQ(0, xrv_pal_log_set_level(0));
  // The marker bytes show whether a filtered statement formats its text before it checks the
  // level. The macro and the function form must both leave them alone.
  std::memset(print_buf, 'Q', 8);
  XRV_LOGE("T", "not shown");
  xrv_pal_loge("T", "not shown either");
  EXPECT_EQ(0u, xrv_diag_sink_count());
  EXPECT_EQ(0, std::memcmp(print_buf, "QQQQQQQQ", 8)) << "a filtered statement must not touch the line buffer";
  XRV_LOGF("T", "fatal passes");
  EXPECT_EQ(1u, xrv_diag_sink_count());
  EXPECT_EQ(1, xrv_pal_log_should_log(0));
  EXPECT_EQ(0, xrv_pal_log_should_log(1));
}

// The memory copy of the channel keeps the newest lines up to its setting, and
// none at 0 (a program that reads its log from the file).
TEST_F(LogTest, MemoryCopyKeepsTheNewestLinesUpToItsSetting) {
  xrv_diag_sink_clear();
  xrv_diag_sink_keep(3);
  for (int i = 1; i <= 5; ++i) XRV_LOGI("T", "line %d", i);
  // The lines are copied before the setting drops to 0, which empties the store. The checks wait
  // until the setting is back at 20000, so a failing ASSERT cannot leave later cases with a tiny
  // store.
  std::vector<std::string> lines = diag_lines();
  xrv_diag_sink_keep(0);
  XRV_LOGI("T", "line 6");
  size_t kept_at_zero = xrv_diag_sink_count();
  xrv_diag_sink_keep(20000);
  XRV_LOGI("T", "line 7");
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("line 3"));
  EXPECT_NE(std::string::npos, lines[2].find("line 5"));
  EXPECT_EQ(0u, kept_at_zero);
  EXPECT_EQ(1u, xrv_diag_sink_count());
}

TEST_F(LogTest, FilteredStatementTakesNoLock) {
  ASSERT_EQ(0, xrv_pal_log_set_level(XRV_PAL_LOG_ERROR));
  // The mutex is not recursive: a statement that took it here would hang.
  ASSERT_EQ(0, pthread_mutex_lock(&xrv_log_mutex));
  XRV_LOGD("T", "filtered %d", 1);
  pthread_mutex_unlock(&xrv_log_mutex);
  EXPECT_EQ(0u, xrv_diag_sink_count());
}

TEST_F(LogTest, StatementCutAt1023Characters) {
  std::string big(2000, 'x');
  XRV_LOGI("T", "%s", big.c_str());
  auto lines = diag_lines();
  ASSERT_EQ(1u, lines.size());
  // The limit counts the prefix as well, so the 2000-character argument loses its tail, and the
  // closing blank and newline are cut off with it.
  EXPECT_EQ(1023u, lines[0].size());
}

TEST_F(LogTest, XrvPalLogSendsChunksOf512) {
  std::string text(600 - std::strlen("[       T] "), 'a');
  log_xrv_pal(3, "T", "%s", text.c_str());
  auto lines = diag_lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(512u, lines[0].size());
  EXPECT_EQ(88u, lines[1].size());
  EXPECT_EQ("[       T] ", lines[0].substr(0, 11));
}

TEST_F(LogTest, XrvPalLogTextLimitedTo1020Characters) {
  std::string text(3000, 'b');
  log_xrv_pal(3, "T", "%s", text.c_str());
  size_t total = 0;
  for (const auto& l : diag_lines()) total += l.size();
  // The 11-character prefix is part of the 1020, which leaves room for 1009 of the 3000
  // characters.
  EXPECT_EQ(1020u, total);
}

TEST_F(LogTest, DebugHexLinesOf30Bytes) {
  uint8_t data[200];
  for (int i = 0; i < 200; ++i) data[i] = static_cast<uint8_t>(i);
  struct Case {
    uint32_t len;
    size_t hex_lines;
    bool too_long;
  };
  // 31 bytes fill one line of 30 and put one byte on a second. 200 bytes give 7 lines plus the
  // notice, and an empty buffer gives no hex line.
  for (const Case& c : {Case{31, 2, false}, Case{200, 7, true}, Case{0, 0, false}}) {
    xrv_diag_sink_clear();
    XRV_PAL_LOG_DEBUG_HEX(data, c.len);
    size_t hex = 0;
    bool too_long = false;
    for (const auto& l : diag_lines()) {
      if (l.find("str_buf:") != std::string::npos) ++hex;
      if (l.find("data len too long") != std::string::npos) too_long = true;
    }
    EXPECT_EQ(c.hex_lines, hex) << c.len;
    EXPECT_EQ(c.too_long, too_long) << c.len;
  }
  xrv_diag_sink_clear();
  // Each byte equals its index, so the byte left over for the second line is number 30, printed as
  // 1e.
  XRV_PAL_LOG_DEBUG_HEX(data, 31);
  bool last_line = false;
  for (const auto& l : diag_lines()) {
    if (l.find("str_buf:1e  \n") != std::string::npos) last_line = true;
  }
  EXPECT_TRUE(last_line);
}

// File logging changes process-wide state, so each case below runs in its own
// process under ctest; they still reset what they turned on.
class FileLogTest : public LogTest {
 protected:
  // The stream is closed and its pointer cleared under the log mutex, so no statement on another
  // thread can meet a closed stream. Clearing the pointer also keeps later statements from using
  // it.
  void TearDown() override {
    pthread_mutex_lock(&xrv_log_mutex);
    if (xrv_pal_log_fd) std::fclose(xrv_pal_log_fd);
    xrv_pal_log_fd = nullptr;
    xrv_pal_file_logging_enable = 0;
    pthread_mutex_unlock(&xrv_log_mutex);
    LogTest::TearDown();
  }
};

TEST_F(FileLogTest, InitWithSwitchOnRemountsAndOpensFile) {
  start_with_file_logging(1);
  EXPECT_EQ(std::vector<std::string>{"mount -o remount rw /"}, xrv_test::recorded("system"));
  ASSERT_NE(nullptr, xrv_pal_log_fd);
  XRV_LOGI("NVM", "to the file");
  // The log still holds the file open at this point, so the statement must already have flushed
  // its line. The two newlines at the end are the statement's own and one added for the file.
  std::string content = root_.read_file("/ulvex_current_log.txt");
  std::regex form(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[     NVM\] \[TestBody:\d+\]-to the file \n\n$)");
  EXPECT_TRUE(std::regex_match(content, form)) << content;
  struct stat st;
  ASSERT_EQ(0, stat(root_.at("/ulvex_current_log.txt").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // DIAG gets the same time-stamped line.
  EXPECT_EQ('[', diag_lines().back()[0]);
  EXPECT_NE(std::string::npos, diag_lines().back().find("] [     NVM] "));
}

TEST_F(FileLogTest, SwitchOffWritesNoFileAndRunsNothing) {
  start_with_file_logging(0);
  XRV_LOGI("NVM", "diag only");
  EXPECT_FALSE(root_.exists("/ulvex_current_log.txt"));
  EXPECT_TRUE(xrv_test::recorded("system").empty());
  // Without file logging the line starts with the tag, not with a time stamp.
  EXPECT_EQ(0u, diag_lines().back().rfind("[     NVM] ", 0));
}

TEST_F(FileLogTest, UnreadableSwitchLeavesFileLoggingOff) {
  // This case stores no switch, so the init reports failure, yet DIAG must have been initialised
  // all the same.
  EXPECT_NE(0, xrv_pal_log_init());
  EXPECT_EQ(0, xrv_pal_file_logging_enable);
  EXPECT_GE(Diag_LSM_Init_count(), 1);
}

TEST_F(FileLogTest, RotationPastOneMebibyte) {
  start_with_file_logging(1);
  root_.write_file("/ulvex_previous_log.txt", "previous");
  root_.write_file("/ulvex_oldest_log.txt", "oldest");
  // Exactly at the limit: the next line is still appended.
  std::fclose(xrv_pal_log_fd);
  // The size is compared before a line is written, and only a size above 1048576 rotates. The
  // first statement therefore appends to a file exactly at the limit, and the second finds it too
  // large.
  root_.write_file("/ulvex_current_log.txt", std::string(1048576, 'c'));
  xrv_pal_log_fd = std::fopen(root_.at("/ulvex_current_log.txt").c_str(), "a");
  XRV_LOGI("T", "appended");
  std::string cur = root_.read_file("/ulvex_current_log.txt");
  EXPECT_GT(cur.size(), 1048576u);
  EXPECT_EQ("previous", root_.read_file("/ulvex_previous_log.txt"));
  // One byte over: this line rotates and starts a fresh file.
  XRV_LOGI("T", "first of new");
  std::string fresh = root_.read_file("/ulvex_current_log.txt");
  EXPECT_NE(std::string::npos, fresh.find("first of new"));
  EXPECT_EQ(std::string::npos, fresh.find("appended"));
  // Rotation moves each generation down by one: current becomes previous, previous becomes oldest,
  // and the former oldest text is lost.
  EXPECT_EQ(cur, root_.read_file("/ulvex_previous_log.txt"));
  EXPECT_EQ("previous", root_.read_file("/ulvex_oldest_log.txt"));
}

TEST_F(FileLogTest, UnlinkedCurrentFileDoesNotRotate) {
  start_with_file_logging(1);
  root_.write_file("/ulvex_previous_log.txt", "previous");
  // The open stream outlives the removed name, so the next statement can still write to it. It
  // must neither shift the older files nor create a new current one.
  ASSERT_EQ(0, ::unlink(root_.at("/ulvex_current_log.txt").c_str()));
  XRV_LOGI("T", "into the unlinked file");
  EXPECT_FALSE(root_.exists("/ulvex_current_log.txt"));
  EXPECT_EQ("previous", root_.read_file("/ulvex_previous_log.txt"));
  EXPECT_NE(nullptr, xrv_pal_log_fd);
}

TEST_F(FileLogTest, EveryStartShiftsGenerations) {
  start_with_file_logging(1);
  XRV_LOGI("T", "run one");
  // A second init rotates whatever the size: the short log of the first run moves to previous and
  // current starts empty.
  ASSERT_EQ(0, xrv_pal_log_init());
  EXPECT_NE(std::string::npos, root_.read_file("/ulvex_previous_log.txt").find("run one"));
  EXPECT_EQ("", root_.read_file("/ulvex_current_log.txt"));
}

// A thread cancelled while it is inside a log statement must not take the log
// mutex with it.
TEST_F(LogTest, CancelInsideLogStatementLeavesMutexFree) {
  struct Arg {
    std::atomic<bool> started{false};
  } arg;
  pthread_t th;
  ASSERT_EQ(0, pthread_create(
                   &th, nullptr,
                   [](void* p) -> void* {
                     auto* a = static_cast<Arg*>(p);
                     a->started = true;
                     for (;;) {
                       XRV_LOGI("T", "busy %d", 1);
                       // Gives the loop a certain cancellation point, so the join below ends even
                       // if the statement itself offers none.
                       pthread_testcancel();
                     }
                     return nullptr;
                   },
                   &arg));
  while (!arg.started) sched_yield();
  // Lets the thread get well into its loop, so that the cancel is likely to arrive in the middle
  // of a statement.
  for (int i = 0; i < 200; ++i) sched_yield();
  pthread_cancel(th);
  // The argument lives on this stack frame, so the thread must have ended before the test returns.
  pthread_join(th, nullptr);
  // A trylock turns a mutex left locked into a failed check, where a plain lock would hang.
  ASSERT_EQ(0, pthread_mutex_trylock(&xrv_log_mutex));
  pthread_mutex_unlock(&xrv_log_mutex);
}

}  // namespace
