/*
 * Drives the message queue calls against real System V queues and checks return codes, log lines
 * and the kernel's own view of a queue. The fixture's make creates a queue and keeps its handle
 * and its kernel id side by side; a test puts and gets through the handle, and TearDown deletes
 * what is left and looks the ids up in the kernel's list. The wait argument is a pointer: null
 * waits, while a pointer to zero returns at once. Blocking cases run the waiting call in a second
 * thread and release it from the test thread by a get, a put or a delete.
 */
#include "xrv_pal_mq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>
#include <deque>
#include <vector>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

using std::chrono::milliseconds;

// A 16-byte message record, the size of the client's messages on the module.
struct Msg16 {
  uint32_t id;
  uint32_t a;
  uint32_t b;
  uint32_t c;
};
static_assert(sizeof(Msg16) == 16, "a 16-byte record");

const uint32_t kNoWait = 0;

// Whether the kernel still lists the queue (what ipcs reads).
bool kernel_lists(int32_t id) {
  // A file that cannot be opened gives false, the same as an id that is not listed. The delete
  // test therefore expects true for a live queue before it expects false for the removed one.
  std::ifstream in("/proc/sysvipc/msg");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key = 0;
    long msqid = -1;
    fields >> key >> msqid;
    if (msqid == id) return true;
  }
  return false;
}

class MqTest : public xrv_test::RootedTest {
 protected:
  // A slot that a test has already deleted through make's reference is null and is skipped, but
  // its id is still looked up. The ids are kept apart from the handles because a deleted handle
  // can no longer tell its id.
  void TearDown() override {
    for (size_t i = 0; i < queues_.size(); ++i) {
      if (queues_[i]) {
        EXPECT_EQ(0, xrv_pal_mq_delete(&queues_[i]));
      }
      EXPECT_FALSE(kernel_lists(ids_[i])) << "queue " << ids_[i] << " left behind";
    }
    xrv_test::RootedTest::TearDown();
  }
  // Returns a reference to the fixture's slot, not a copy of the handle. A test that deletes the
  // queue itself must bind that reference, so that the delete clears the slot; with a plain copy
  // TearDown would delete the same queue a second time.
  xrv_pal_mq_t*& make(uint32_t count, uint32_t size, const std::string& name = "test_queue") {
    queues_.push_back(nullptr);
    EXPECT_EQ(0, xrv_pal_mq_create(count, size, name.c_str(), &queues_.back()));
    // A failed create still gets an entry, -1, so that queues_ and ids_ keep matching indexes.
    ids_.push_back(queues_.back() ? queues_.back()->queue_id : -1);
    return queues_.back();
  }
  std::deque<xrv_pal_mq_t*> queues_;  // references stay valid as it grows
  std::vector<int32_t> ids_;
};

TEST_F(MqTest, ATwentyBySixteenQueueHoldsTwentyFiveThenAPutWaits) {
  xrv_pal_mq_t* q = make(20, sizeof(Msg16), "pc_client queue");
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(q->queue_id, IPC_STAT, &ds));
  // The byte limit allows 4 bytes per message on top of the payload: 20 * (16 + 4) = 400. The
  // kernel counts the payload alone against it, so 400 / 16 = 25 messages fit, five more than the
  // count asked for.
  EXPECT_EQ(20u * (16u + 4u), ds.msg_qbytes);
  EXPECT_EQ(0600u, ds.msg_perm.mode & 0777u);

  for (uint32_t i = 0; i < 25; ++i) {
    Msg16 m = {i, 0, 0, 0};
    ASSERT_EQ(0, xrv_pal_mq_put(q, &m, sizeof m, &kNoWait)) << i;
  }
  Msg16 extra = {25, 0, 0, 0};
  // The 26th message would bring the total to 416 bytes, over the limit of 400.
  EXPECT_EQ(308, xrv_pal_mq_put(q, &extra, sizeof extra, &kNoWait));
  EXPECT_TRUE(xrv_test::diag_contains("msgsnd failed: Resource temporarily unavailable,mq full."));

  // -100 is none of the codes expected here, so it means that the put has not returned yet.
  std::atomic<int> put_result{-100};
  std::thread poster([&] { put_result = xrv_pal_mq_put(q, &extra, sizeof extra, nullptr); });
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(-100, put_result.load());  // still waiting for room

  Msg16 got{};
  uint32_t size = sizeof got;
  // Taking one message frees 16 bytes, just the room the waiting put needs.
  ASSERT_EQ(0, xrv_pal_mq_get(q, &got, &size, nullptr));
  EXPECT_EQ(0u, got.id);
  poster.join();
  EXPECT_EQ(0, put_result.load());
  // Ids 1 to 24 come from the first fill and 25 from the put that waited, so the late message has
  // to come out last.
  for (uint32_t i = 1; i <= 25; ++i) {
    // The get writes the received length back into size, so the capacity is set again before each
    // call.
    size = sizeof got;
    ASSERT_EQ(0, xrv_pal_mq_get(q, &got, &size, &kNoWait));
    EXPECT_EQ(i, got.id);  // oldest first
  }
}

// How many messages of size bytes go in without waiting.
int fill(xrv_pal_mq_t* q, uint32_t size) {
  std::vector<unsigned char> m(size, 0x5A);
  // The count stops at the first put that fails for whatever reason; the bound of 1000 ends the
  // loop if the queue takes everything.
  int n = 0;
  while (n < 1000 && xrv_pal_mq_put(q, m.data(), size, &kNoWait) == 0) ++n;
  return n;
}

// XRV_MQ_CAPACITY makes every queue of a PC run small (for a test that fills
// them all at once); a value that is not a smaller positive number leaves the
// queues as they are made.
TEST_F(MqTest, TheCapacitySettingMakesEveryQueueSmall) {
  struct Case {
    const char* setting;  // null: unset
    uint32_t count;
    uint32_t size;
    int holds;
  };
  // The first row is the unset baseline of 25. "2" and "1" are below the count and hold exactly
  // that many messages; "20" equals the count, "300" exceeds it, and "0" and "two" are no positive
  // numbers, so these four give 25 again.
  const Case cases[] = {
      {nullptr, 20, 16, 25}, {"2", 20, 16, 2},    {"1", 64, 16, 1},  {"2", 50, 12, 2},
      {"20", 20, 16, 25},    {"300", 20, 16, 25}, {"0", 20, 16, 25}, {"two", 20, 16, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " for " + std::to_string(c.count) + " x " +
                 std::to_string(c.size));
    if (c.setting) {
      setenv("XRV_MQ_CAPACITY", c.setting, 1);
    } else {
      unsetenv("XRV_MQ_CAPACITY");
    }
    xrv_pal_mq_t* q = make(c.count, c.size);
    // Cleared before the queue is filled: the limit has to be fixed when the queue is created, and
    // the setting must not reach the next case.
    unsetenv("XRV_MQ_CAPACITY");
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(c.holds, fill(q, c.size));
  }
}

TEST_F(MqTest, AShortMessageIsReceivedWhole) {
  xrv_pal_mq_t* q = make(20, sizeof(Msg16));
  const unsigned char sent[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(0, xrv_pal_mq_put(q, sent, sizeof sent, nullptr));
  unsigned char got[16];
  // The 0xEE pattern makes a write beyond the 8 received bytes visible: got[8] has to keep it.
  std::memset(got, 0xEE, sizeof got);
  uint32_t size = sizeof got;
  ASSERT_EQ(0, xrv_pal_mq_get(q, got, &size, nullptr));
  EXPECT_EQ(8u, size);
  EXPECT_EQ(0, std::memcmp(sent, got, sizeof sent));
  EXPECT_EQ(0xEE, got[8]);
  EXPECT_TRUE(xrv_test::diag_contains("mq: test_queue, id: " + std::to_string(q->queue_id) + " get success"));
}

TEST_F(MqTest, GetWithoutWaitingOnAnEmptyQueueReturns307) {
  xrv_pal_mq_t* q = make(4, sizeof(Msg16));
  Msg16 got{};
  uint32_t size = sizeof got;
  EXPECT_EQ(307, xrv_pal_mq_get(q, &got, &size, &kNoWait));
  EXPECT_TRUE(xrv_test::diag_contains("msgrcv failed: No message of desired type, queue is empty."));
  EXPECT_TRUE(xrv_test::diag_contains("msgrcv failed: No message of desired type \n"));
}

// A time-out of 5000 is not taken as "do not wait": the get is still pending after 100 ms, and the
// put then completes it with 0.
TEST_F(MqTest, ANonZeroTimeOutWaitsLikeNone) {
  xrv_pal_mq_t* q = make(4, sizeof(Msg16));
  std::atomic<int> get_result{-100};
  Msg16 got{};
  std::thread reader([&] {
    const uint32_t t = 5000;
    uint32_t size = sizeof got;
    get_result = xrv_pal_mq_get(q, &got, &size, &t);
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(-100, get_result.load());
  Msg16 m = {7, 8, 9, 10};
  ASSERT_EQ(0, xrv_pal_mq_put(q, &m, sizeof m, nullptr));
  reader.join();
  EXPECT_EQ(0, get_result.load());
  EXPECT_EQ(7u, got.id);
}

TEST_F(MqTest, GetNeverWritesPastTheCallersBuffer) {
  xrv_pal_mq_t* q = make(4, sizeof(Msg16));
  Msg16 big = {1, 2, 3, 4};
  ASSERT_EQ(0, xrv_pal_mq_put(q, &big, sizeof big, nullptr));
  unsigned char buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  uint32_t size = 8;  // the buffer's capacity as the caller gives it
  // The 16-byte message does not fit the stated 8 bytes, so the get fails and leaves all of buf as
  // it was. A plain msgrcv would keep such a message in the queue.
  EXPECT_EQ(307, xrv_pal_mq_get(q, buf, &size, nullptr));
  for (unsigned char c : buf) EXPECT_EQ(0xEE, c);
  // The oversized message is gone: it cannot block the reader for ever.
  size = sizeof buf;
  // With room for 16 bytes the get would now succeed if the message were still queued; 307 shows
  // the queue is empty.
  EXPECT_EQ(307, xrv_pal_mq_get(q, buf, &size, &kNoWait));
  size = 0;
  EXPECT_EQ(7, xrv_pal_mq_get(q, buf, &size, &kNoWait));
}

TEST_F(MqTest, ABadPutQueuesNothing) {
  xrv_pal_mq_t* q = make(4, sizeof(Msg16));
  Msg16 m{};
  EXPECT_EQ(7, xrv_pal_mq_put(q, &m, 0, nullptr));
  EXPECT_EQ(7, xrv_pal_mq_put(q, nullptr, sizeof m, nullptr));
  EXPECT_EQ(7, xrv_pal_mq_put(nullptr, &m, sizeof m, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("The input parameter is incorrect."));
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(q->queue_id, IPC_STAT, &ds));
  // Asks the kernel for the number of queued messages, since a return code alone would not show
  // that a refused put had still sent something.
  EXPECT_EQ(0u, ds.msg_qnum);
  uint32_t size = sizeof m;
  EXPECT_EQ(7, xrv_pal_mq_get(nullptr, &m, &size, nullptr));
  EXPECT_EQ(7, xrv_pal_mq_get(q, nullptr, &size, nullptr));
  EXPECT_EQ(7, xrv_pal_mq_get(q, &m, nullptr, nullptr));
}

TEST_F(MqTest, CreateChecksItsArguments) {
  // A marker address that is not dereferenced. It has to survive each refused create, which shows
  // that the output is left alone on failure.
  xrv_pal_mq_t* keep = reinterpret_cast<xrv_pal_mq_t*>(0x1);
  EXPECT_EQ(7, xrv_pal_mq_create(4, 16, nullptr, &keep));
  EXPECT_EQ(7, xrv_pal_mq_create(4, 16, "q", nullptr));
  EXPECT_EQ(22, xrv_pal_mq_create(4, 16, std::string(65, 'q').c_str(), &keep));
  EXPECT_EQ(reinterpret_cast<xrv_pal_mq_t*>(0x1), keep);
  EXPECT_TRUE(xrv_test::diag_contains("the input name len is too long."));
  // 64 characters is the longest name accepted, one less than the name refused above, and it has
  // to be readable in full from the handle.
  xrv_pal_mq_t* q = make(4, 16, std::string(64, 'q'));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(std::string(64, 'q'), q->name);
  EXPECT_TRUE(xrv_test::diag_contains("mq: " + std::string(64, 'q') + " created, id: " + std::to_string(q->queue_id)));
}

// Counts log lines, not occurrences within a line. The series test needs the number, because
// diag_contains cannot tell one report from three.
size_t lines_with(const std::string& text) {
  size_t n = 0;
  for (const std::string& l : xrv_test::diag_lines()) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// A reader whose reads keep failing says each step of its back-off itself: the
// library says the cause once, at the first failed read of the series, and
// again after a read that served.
TEST_F(MqTest, AReadThatKeepsFailingIsSaidOnceUntilAReadServes) {
  xrv_pal_mq_t* q = make(4, sizeof(Msg16));
  Msg16 got{};
  uint32_t size = sizeof got;
  const std::string removed = "msgrcv failed: " + std::string(std::strerror(EIDRM));
  // Makes the next three reads of this queue fail with the cause of a removed queue while the
  // queue itself stays usable, so a later read can serve and end the series.
  ASSERT_EQ(0, xrv_seam_host_fail(XRV_SEAM_FAULT_MQ_GET, "test_queue", 3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(307, xrv_pal_mq_get(q, &got, &size, nullptr));
  EXPECT_EQ(1u, lines_with(removed));
  const Msg16 m = {1, 2, 3, 4};
  ASSERT_EQ(0, xrv_pal_mq_put(q, &m, sizeof m, nullptr));
  ASSERT_EQ(0, xrv_pal_mq_get(q, &got, &size, nullptr));
  ASSERT_EQ(0, xrv_seam_host_fail(XRV_SEAM_FAULT_MQ_GET, "test_queue", 1));
  EXPECT_EQ(307, xrv_pal_mq_get(q, &got, &size, nullptr));
  // One line from the first three failures and one from this failure, which opens a new series
  // after the served read.
  EXPECT_EQ(2u, lines_with(removed));
  // A queue removed under its reader: its settings cannot be read any more.
  xrv_pal_mq_t*& gone = make(4, sizeof(Msg16), "gone_queue");
  xrv_pal_mq_t reader_view = *gone;
  ASSERT_EQ(0, xrv_pal_mq_delete(&gone));
  // The copied handle still carries the old id. The read now fails at the queue's settings, before
  // any receive, which gives -1 where a failed receive gives 307.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, xrv_pal_mq_get(&reader_view, &got, &size, nullptr));
  EXPECT_EQ(1u, lines_with("msgctl IPC_STAT failed: "));
}

TEST_F(MqTest, DeleteRemovesTheQueueAndASecondDeleteReturns5) {
  // Bound by reference, so the delete below clears the fixture's own slot.
  xrv_pal_mq_t*& q = make(4, sizeof(Msg16));
  int32_t id = q->queue_id;
  Msg16 m{};
  ASSERT_EQ(0, xrv_pal_mq_put(q, &m, sizeof m, nullptr));  // discarded with the queue
  EXPECT_TRUE(kernel_lists(id));
  EXPECT_EQ(0, xrv_pal_mq_delete(&q));
  EXPECT_EQ(nullptr, q);
  EXPECT_FALSE(kernel_lists(id));
  EXPECT_EQ(5, xrv_pal_mq_delete(&q));
  EXPECT_EQ(5, xrv_pal_mq_delete(nullptr));
}

TEST_F(MqTest, AReaderBlockedOnARemovedQueueFailsWith307) {
  xrv_pal_mq_t*& q = make(4, sizeof(Msg16));
  xrv_pal_mq_t reader_view = *q;  // the reader's handle outlives the delete
  std::atomic<int> get_result{-100};
  std::thread reader([&] {
    Msg16 got{};
    uint32_t size = sizeof got;
    get_result = xrv_pal_mq_get(&reader_view, &got, &size, nullptr);
  });
  // Gives the reader time to block inside the receive. If it started after the delete, it would
  // fail on the queue's settings with -1 and not with 307.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(0, xrv_pal_mq_delete(&q));
  reader.join();
  EXPECT_EQ(307, get_result.load());
}

}  // namespace
