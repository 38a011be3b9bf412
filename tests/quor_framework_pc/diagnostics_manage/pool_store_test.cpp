// The line pool and the stored log (NV item 161).
#include "diag_fixture.h"

namespace diag_test {
namespace {

// Tests the pool of pending log lines and the stored record that a save turns them into. The
// fixture's helpers fill the pool or write the record. The tests then call the save handlers
// directly and compare the record, the remaining pool lines and the messages drained from the
// queue. A successful save replaces the record and empties the pool, and a full save also asks for
// an upload. Changes to the shared logging context, such as emptying or swapping the pool, are
// made under LoggingLock.
class PoolTest : public DiagTest {
 protected:
  // Stores a line through the line builders' sequence.
  static int32_t store(int i) { return xrv_ulvex_logging_store_line(("line " + std::to_string(i) + "\n").c_str(), 0); }
};

// The line that brings the pool to its maximum asks for the full save; the
// next one is refused until the save has run.
TEST_F(PoolTest, FullAtTheMaximumLineCount) {
  for (uint32_t max : {61u, 10u}) {
    {
      // The pool has to be emptied between rounds: the 61 lines of the first would otherwise
      // already exceed the second round's maximum of 10, and its first store would be refused.
      LoggingLock lock;
      xrv_ulvex_logging_pool_empty_locked();
    }
    xrv_ulvex_logging_set_log_num_max(max);
    // Stops one line short of the maximum, 60 lines for 61 and 9 for 10, to show that no message
    // is posted early.
    for (uint32_t i = 0; i + 1 < max; ++i) ASSERT_EQ(0, store(static_cast<int>(i)));
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(0, store(static_cast<int>(max)));
    const auto msgs = drain();
    ASSERT_EQ(1u, msgs.size()) << max;
    EXPECT_EQ(LOGGING_MSG_FULL_SAVE, msgs[0].msg_id);
    EXPECT_EQ(0u, msgs[0].code);
    // The refused line neither posts a second save request nor changes the line count.
    EXPECT_EQ(-1, store(999));
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(static_cast<int32_t>(max), xrv_ulvex_logging_read_log_line());
  }
  EXPECT_TRUE(xrv_test::diag_contains("info is NULL or log line is max"));
  EXPECT_TRUE(xrv_test::diag_contains("save to memory failed"));
}

TEST_F(PoolTest, NullLineRefused) {
  EXPECT_EQ(-1, xrv_ulvex_logging_save_log_to_mempool(nullptr));
  EXPECT_EQ(0, xrv_ulvex_logging_read_log_line());
}

TEST_F(PoolTest, EmptiedPoolStartsAtSlotZero) {
  fill_pool(3);
  {
    LoggingLock lock;
    xrv_ulvex_logging_pool_empty_locked();
  }
  const memory_pool* pool = xrv_ulvex_logging_get_ctx()->pool;
  // Checks the bytes of all slots, not just the first of each, so no tail of an old line can
  // remain behind a shorter new one.
  for (size_t i = 0; i < sizeof pool->line; ++i) ASSERT_EQ(0, (&pool->line[0][0])[i]);
  fill_pool(1, "again");
  EXPECT_EQ(std::vector<std::string>{"again 0\n"}, pool_lines());
}

// Lowering the maximum below the line count asks for a full save, not at or above it.
TEST_F(PoolTest, LoweredMaximum) {
  fill_pool(25);
  const struct {
    uint32_t max;
    size_t posts;
  } cases[] = {{25, 0}, {30, 0}, {20, 1}};
  for (const auto& c : cases) {
    xrv_ulvex_logging_set_log_num_max(c.max);
    EXPECT_EQ(0, xrv_ulvex_logging_log_num_switch());
    EXPECT_EQ(c.posts, drain().size()) << c.max;
  }
  // The maximum is still 20 with 25 lines in the pool, which posted a message in the last case, so
  // the silence here comes from the closed mode alone.
  set_ser_mode(2, 0);
  EXPECT_EQ(2801, xrv_ulvex_logging_log_num_switch());
  EXPECT_TRUE(drain().empty());
}

class StoreTest : public DiagTest {};

TEST_F(StoreTest, FirstStartCreatesAnEmptyRecord) {
  // The new record is 100 zero bytes rather than an empty file. Its first byte ends the string, so
  // it reads back as no text and zero lines.
  EXPECT_EQ(std::string(100, '\0'), stored());
  char buf[LOGGING_STORED_LOG_BUF_SIZE] = {};
  ASSERT_EQ(0, xrv_ulvex_logging_read_log_from_file(buf));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(0u, xrv_ulvex_logging_count_lines(buf));
}

TEST_F(StoreTest, ThreeLinesAfterFortyLeaveExactlyThree) {
  // The old record is much longer than the new one, so a save that overwrote only its beginning
  // would leave old lines behind the three new ones.
  write_stored(lines(40, "old"));
  fill_pool(3, "new");
  ASSERT_EQ(0, xrv_ulvex_logging_signal_save_event_process());
  EXPECT_EQ(lines(3, "new"), stored());
  EXPECT_TRUE(pool_lines().empty());
  char buf[LOGGING_STORED_LOG_BUF_SIZE] = {};
  ASSERT_EQ(0, xrv_ulvex_logging_read_log_from_file(buf));
  EXPECT_EQ(3u, xrv_ulvex_logging_count_lines(buf));
}

TEST_F(StoreTest, FullSaveStoresEmptiesAndAsksForTheFullUpload) {
  write_stored(lines(40, "old"));
  fill_pool(3, "new");
  ASSERT_EQ(0, xrv_ulvex_logging_full_save_event_process());
  EXPECT_EQ(lines(3, "new"), stored());
  EXPECT_TRUE(pool_lines().empty());
  const auto msgs = drain();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(LOGGING_MSG_FULL_UPLOAD, msgs[0].msg_id);
}

TEST_F(StoreTest, EmptyPoolSavesNothing) {
  write_stored(lines(5, "kept"));
  // The two handlers report an empty pool differently, 3 from the full save and -1 from the signal
  // save, but neither touches the record or posts a message.
  EXPECT_EQ(3, xrv_ulvex_logging_full_save_event_process());
  EXPECT_EQ(-1, xrv_ulvex_logging_signal_save_event_process());
  EXPECT_EQ(lines(5, "kept"), stored());
  EXPECT_TRUE(drain().empty());
}

TEST_F(StoreTest, AFullPoolOfLongestLinesIs6039Bytes) {
  // 98 characters and the newline make 99 bytes, and 61 such lines make 61 x 99 = 6039 bytes, with
  // no separator or terminator stored between them.
  const std::string line = std::string(98, 'x') + "\n";
  for (int i = 0; i < LOGGING_POOL_LINES; ++i) ASSERT_EQ(0, xrv_ulvex_logging_save_log_to_mempool(line.c_str()));
  ASSERT_EQ(0, xrv_ulvex_logging_signal_save_event_process());
  EXPECT_EQ(6039u, stored().size());
  char buf[LOGGING_STORED_LOG_BUF_SIZE];
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(0, xrv_ulvex_logging_read_log_from_file(buf));
  EXPECT_EQ(6039u, strlen(buf));
  EXPECT_EQ('\0', buf[6039]);
}

// A failed write keeps the lines in the pool and asks for no upload.
TEST_F(StoreTest, FailedWriteKeepsThePool) {
  write_stored(lines(2, "before"));
  fill_pool(4, "pending");
  // Arms two failures, one for each of the two saves below; the third write goes through.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_LOGGING_MESSAGE, XRV_SEAM_NV_WRITE, 2);
  EXPECT_NE(0, xrv_ulvex_logging_full_save_event_process());
  EXPECT_NE(0, xrv_ulvex_logging_signal_save_event_process());
  EXPECT_EQ(4u, pool_lines().size());
  EXPECT_EQ(lines(2, "before"), stored());
  EXPECT_TRUE(drain().empty());
  // The next good save takes them.
  ASSERT_EQ(0, xrv_ulvex_logging_full_save_event_process());
  EXPECT_EQ(lines(4, "pending"), stored());
  EXPECT_TRUE(pool_lines().empty());
}

// A record longer than the reading buffer is read as far as it goes.
TEST_F(StoreTest, OversizedRecordReadIsBounded) {
  write_stored(std::string(20000, 'y') + "\n");
  char buf[LOGGING_STORED_LOG_BUF_SIZE + 64];
  // The last 64 bytes are a guard filled with 0x5A; a read past the buffer size would change them.
  // The part before it is zeroed.
  std::memset(buf, 0x5A, sizeof buf);
  std::memset(buf, 0, LOGGING_STORED_LOG_BUF_SIZE);
  ASSERT_EQ(0, xrv_ulvex_logging_read_log_from_file(buf));
  EXPECT_EQ(static_cast<size_t>(LOGGING_STORED_LOG_BUF_SIZE - 1), strlen(buf));
  for (size_t i = LOGGING_STORED_LOG_BUF_SIZE; i < sizeof buf; ++i) ASSERT_EQ(0x5A, buf[i]);
}

TEST_F(StoreTest, MissingPool) {
  // Saves and requests find no pool before start-up made it.
  memory_pool* pool = nullptr;
  {
    LoggingLock lock;
    // Takes the pool out of the context and keeps the pointer, so that the swap at the end can put
    // the same pool back. The lock is released before the calls under test.
    std::swap(pool, xrv_ulvex_logging_get_ctx()->pool);
  }
  EXPECT_EQ(7, xrv_ulvex_logging_full_save_event_process());
  EXPECT_EQ(7, xrv_ulvex_logging_signal_save_event_process());
  EXPECT_EQ(-1, xrv_ulvex_logging_read_log_line());
  EXPECT_EQ(-1, xrv_uvlex_logging_critical_log_recoder_req(DEVICE_MGR, 2200, 0));
  const uint8_t b[] = {1};
  const logging_app_data data{1000, 0, 1, b};
  EXPECT_EQ(-1, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &data));
  LoggingLock lock;
  std::swap(pool, xrv_ulvex_logging_get_ctx()->pool);
}

}  // namespace
}  // namespace diag_test
