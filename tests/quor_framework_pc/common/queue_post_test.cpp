// Posting to a full queue: a post waits while the queue's reader can still make
// room, and fails at once (logged with the queue, the message id and what was
// dropped) where the wait would never end: the reader's own post, a ring of
// readers each waiting for the next, a thread holding a counted lock. A reader's
// own posts keep the queue's order.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_pal_mq.h"
#include "xrv_pal_nv.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_queue_post.h"

namespace {

const uint32_t kNoWait = 0;

bool wait_for(const std::function<bool()>& cond, int ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A queue of two 8-byte messages with a thread of its own: the thread names
// itself its reader, then runs the steps it is given, one at a time, in order.
class Worker {
 public:
  explicit Worker(const std::string& name) {
    EXPECT_EQ(0, xrv_pal_mq_create(2, sizeof(uint64_t), name.c_str(), &queue_));
    thread_ = std::thread([this] {
      tid_ = xrv_test::thread_id();
      xrv_ulvex_queue_reader_set(queue_);
      for (;;) {
        std::function<void()> step;
        {
          std::unique_lock<std::mutex> g(lock_);
          cv_.wait(g, [this] { return !steps_.empty() || quit_; });
          if (steps_.empty()) {
            ended_ = true;
            return;
          }
          step = std::move(steps_.front());
          steps_.erase(steps_.begin());
        }
        step();
        ++done_;
      }
    });
    EXPECT_TRUE(wait_for([this] { return tid_.load() != 0; }));
  }
  ~Worker() { end_all({this}); }
  // Ends the workers' threads, then removes their queues. A queue goes only once
  // no thread of theirs can be in a post to it or a read of it: a post that is
  // not yet waiting in the kernel, or one that has just got through, still reads
  // the queue's record, which the removal frees. A step still at work (a test
  // that stopped early) is let through: each round makes room in every queue for
  // a waiting post and gives a waiting read a message.
  static void end_all(const std::vector<Worker*>& all) {
    std::vector<Worker*> ws;  // those not ended yet
    for (Worker* x : all) {
      if (x->thread_.joinable()) ws.push_back(x);
    }
    for (Worker* x : ws) x->ask_to_quit();
    bool ended = false;
    for (int round = 0; round < 5000 && !ended; ++round) {
      ended = true;
      for (Worker* x : ws) x->take_all();
      for (Worker* x : ws) {
        if (x->ended_.load()) continue;
        ended = false;
        uint64_t wake = 0;
        if (!x->waits_in_post()) xrv_pal_mq_put(x->queue_, &wake, sizeof wake, &kNoWait);
      }
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A thread that still does not end is ended by the removal, as its last resort.
    EXPECT_TRUE(ended) << "a worker's step did not end";
    if (ended) {
      for (Worker* x : ws) x->thread_.join();
    }
    for (Worker* x : ws) {
      if (!x->queue_) continue;
      xrv_ulvex_queue_reader_clear(x->queue_);
      xrv_pal_mq_delete(&x->queue_);
    }
    if (!ended) {
      for (Worker* x : ws) x->thread_.join();
    }
  }
  void ask_to_quit() {
    {
      std::lock_guard<std::mutex> g(lock_);
      quit_ = true;
    }
    cv_.notify_all();
  }
  void run(std::function<void()> step) {
    {
      std::lock_guard<std::mutex> g(lock_);
      steps_.push_back(std::move(step));
    }
    cv_.notify_all();
  }
  // Steps finished so far.
  int done() const { return done_.load(); }
  bool waits_in_post() const { return xrv_test::waits_in_queue_post(tid_.load()); }
  xrv_pal_mq_t* queue() const { return queue_; }
  // Fills the queue; how many went in.
  int fill(uint64_t id = 1) {
    int n = 0;
    while (xrv_pal_mq_put(queue_, &id, sizeof id, &kNoWait) == 0) ++n;
    return n;
  }
  // Takes everything queued, oldest first, without waiting.
  std::vector<uint64_t> take_all() {
    std::vector<uint64_t> out;
    uint64_t m = 0;
    uint32_t size = sizeof m;
    while (xrv_pal_mq_get(queue_, &m, &size, &kNoWait) == 0) {
      out.push_back(m);
      size = sizeof m;
    }
    return out;
  }

 private:
  xrv_pal_mq_t* queue_ = nullptr;
  std::thread thread_;
  std::atomic<int> tid_{0};
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> steps_;
  bool quit_ = false;
  std::atomic<int> done_{0};
  std::atomic<bool> ended_{false};
};

int put(xrv_pal_mq_t* q, uint64_t id) {
  return xrv_ulvex_queue_put(q, &id, sizeof id, static_cast<uint32_t>(id), "the test message");
}

class QueuePostTest : public xrv_test::RootedTest {
 protected:
  xrv_ulvex_queue_refusals refusals() {
    xrv_ulvex_queue_refusals r;
    xrv_ulvex_queue_refusals_get(&r);
    return r;
  }
};

TEST_F(QueuePostTest, AnOutsidePosterWaitsUntilTheReaderMakesRoom) {
  Worker reader("reader queue");
  const int held = reader.fill();
  ASSERT_GE(held, 2);
  std::atomic<int> rc{-1};
  std::atomic<int> tid{0};
  std::thread poster([&] {
    tid = xrv_test::thread_id();
    rc = put(reader.queue(), 42);
  });
  ASSERT_TRUE(wait_for([&] { return tid.load() && xrv_test::waits_in_queue_post(tid.load()); }));
  EXPECT_EQ(-1, rc.load());
  uint64_t m = 0;
  uint32_t size = sizeof m;
  ASSERT_EQ(0, xrv_pal_mq_get(reader.queue(), &m, &size, nullptr));
  poster.join();
  EXPECT_EQ(0, rc.load());
  std::vector<uint64_t> rest = reader.take_all();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(42u, rest.back());
}

TEST_F(QueuePostTest, TheReadersOwnPostToItsFullQueueFailsAtOnce) {
  Worker reader("own queue");
  reader.fill();
  const uint32_t own_before = refusals().own_queue;
  std::atomic<int> rc{-1};
  reader.run([&] { rc = put(reader.queue(), 77); });
  ASSERT_TRUE(wait_for([&] { return reader.done() == 1; })) << "the reader waits on its own queue";
  EXPECT_EQ(XRV_ULVEX_QUEUE_NOT_QUEUED, rc.load());
  EXPECT_EQ(own_before + 1, refusals().own_queue);
  EXPECT_TRUE(xrv_test::diag_contains("own queue: message 77 not queued, the test message dropped"));
  // With room it goes in like any post.
  reader.take_all();
  reader.run([&] { rc = put(reader.queue(), 78); });
  ASSERT_TRUE(wait_for([&] { return reader.done() == 2; }));
  EXPECT_EQ(0, rc.load());
  EXPECT_EQ(std::vector<uint64_t>{78}, reader.take_all());
}

// Rings of two and of three readers, each posting to the next one's full queue:
// the posts that close no ring wait, the one that closes it fails at once and
// its thread goes on, and then every waiting post gets its room.
class RingTest : public QueuePostTest, public ::testing::WithParamInterface<int> {};

TEST_P(RingTest, TheLastPostOfARingFailsAndTheOthersGetThrough) {
  const int n = GetParam();
  std::vector<std::atomic<int>> rc(static_cast<size_t>(n));  // outlives the workers' steps
  std::vector<std::unique_ptr<Worker>> w;
  // All together: one worker's post may wait for room in the next one's queue.
  struct EndAll {
    std::vector<std::unique_ptr<Worker>>& w;
    ~EndAll() {
      std::vector<Worker*> all;
      for (auto& x : w) all.push_back(x.get());
      Worker::end_all(all);
    }
  } end_all{w};
  for (int i = 0; i < n; ++i) w.emplace_back(new Worker("ring queue " + std::to_string(i)));
  for (auto& x : w) x->fill(1);
  const uint32_t rings_before = refusals().ring;
  for (auto& r : rc) r = -1;
  // Each but the last waits for room in the next one's queue; the last closes the ring.
  for (int i = 0; i < n - 1; ++i) {
    w[static_cast<size_t>(i)]->run(
        [&, i] { rc[static_cast<size_t>(i)] = put(w[static_cast<size_t>(i + 1)]->queue(), 100 + i); });
    ASSERT_TRUE(wait_for([&] { return w[static_cast<size_t>(i)]->waits_in_post(); })) << "worker " << i;
  }
  Worker& last = *w.back();
  last.run([&] { rc.back() = put(w.front()->queue(), 100 + n - 1); });
  ASSERT_TRUE(wait_for([&] { return last.done() == 1; })) << "the post closing the ring waits for ever";
  EXPECT_EQ(XRV_ULVEX_QUEUE_NOT_QUEUED, rc.back().load());
  EXPECT_EQ(rings_before + 1, refusals().ring);
  EXPECT_TRUE(xrv_test::diag_contains("the queue's reader waits for this thread"));
  // The last one reads on: the post waiting for its queue goes in, and so on
  // back along the ring.
  for (int i = n - 1; i > 0; --i) {
    Worker& reader = *w[static_cast<size_t>(i)];
    reader.run([&reader] {
      uint64_t m = 0;
      uint32_t size = sizeof m;
      xrv_pal_mq_get(reader.queue(), &m, &size, nullptr);
    });
    Worker& poster = *w[static_cast<size_t>(i - 1)];
    ASSERT_TRUE(wait_for([&] { return poster.done() == 1; })) << "worker " << i - 1;
    EXPECT_EQ(0, rc[static_cast<size_t>(i - 1)].load());
    EXPECT_EQ(static_cast<uint64_t>(100 + i - 1), reader.take_all().back());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RingTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return "of" + std::to_string(i.param); });

// A thread with a number in the chain of waits (others can wait for it) that
// posts one message when told to.
class Poster {
 public:
  Poster(xrv_pal_mq_t* queue, uint64_t msg)
      : thread_([this, queue, msg] {
          id_ = xrv_ulvex_queue_thread_id();
          while (!go_.load() && !cancel_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (go_.load()) rc_ = put(queue, msg);
          done_ = true;
        }) {
    EXPECT_TRUE(wait_for([this] { return id_.load() >= 0; }));
  }
  // A test that stopped before the post ends the thread without it.
  ~Poster() {
    if (!thread_.joinable()) return;
    cancel_ = true;
    thread_.join();
  }
  int id() const { return id_.load(); }
  bool done() const { return done_.load(); }
  int rc() const { return rc_.load(); }
  // Posts and waits a bounded time for the post to return; when it does not,
  // make_room lets it in, so that the thread ends. Whether it returned by itself.
  bool post_returns(const std::function<void()>& make_room) {
    go_ = true;
    const bool ended = wait_for([this] { return done_.load(); });
    if (!ended) make_room();
    thread_.join();
    return ended;
  }

 private:
  std::atomic<int> id_{-1};
  std::atomic<bool> go_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> rc_{-1};
  std::thread thread_;  // last: it starts with the members above made
};

// A reader that waits for another thread to finish something (the MQTT client
// waiting for its socket thread to leave the engine): a post of that other
// thread to the reader's full queue waits when the reader keeps emptying its
// queue meanwhile, and fails at once when it does not (it would wait for ever).
TEST_F(QueuePostTest, APostToAReaderThatWaitsForThePoster) {
  for (bool drains : {true, false}) {
    SCOPED_TRACE(drains ? "the reader empties its queue while it waits" : "the reader only waits");
    Worker mqtt("waiting reader queue");
    mqtt.fill(1);
    const uint32_t rings_before = refusals().ring;
    Poster socket(mqtt.queue(), 5);
    std::atomic<bool> waiting{false};
    mqtt.run([&] {
      xrv_ulvex_queue_wait_thread_begin(socket.id(), drains ? mqtt.queue() : nullptr);
      waiting = true;
      // Slow reads, as of a thread that looks at its queue between its waits.
      while (!socket.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t m = 0;
        uint32_t size = sizeof m;
        if (drains) xrv_pal_mq_get(mqtt.queue(), &m, &size, &kNoWait);
      }
      xrv_ulvex_queue_wait_thread_end();
    });
    ASSERT_TRUE(wait_for([&] { return waiting.load(); }));
    ASSERT_TRUE(socket.post_returns([&] { mqtt.take_all(); })) << "the post waited for ever";
    ASSERT_TRUE(wait_for([&] { return mqtt.done() == 1; }));
    EXPECT_EQ(drains ? 0 : XRV_ULVEX_QUEUE_NOT_QUEUED, socket.rc());
    EXPECT_EQ(rings_before + (drains ? 0 : 1), refusals().ring);
  }
}

// A ring closed by waits for threads: the reader of the full queue waits for a
// second thread, which waits for the poster. Whether the second thread empties
// a queue of its own meanwhile or none, that makes no room in the full queue:
// the poster's post fails at once instead of waiting for ever.
TEST_F(QueuePostTest, ARingThroughTwoWaitsForThreadsIsSeen) {
  for (bool other_drains : {false, true}) {
    SCOPED_TRACE(other_drains ? "the second thread empties its own queue" : "the second thread empties no queue");
    Worker reader("ring of waits queue");
    Worker other("second thread queue");
    reader.fill(1);
    const uint32_t rings_before = refusals().ring;
    Poster poster(reader.queue(), 9);
    std::atomic<int> other_id{-1};
    other.run([&] {
      other_id = xrv_ulvex_queue_thread_id();
      xrv_ulvex_queue_wait_thread_begin(poster.id(), other_drains ? other.queue() : nullptr);
      while (!poster.done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      xrv_ulvex_queue_wait_thread_end();
    });
    ASSERT_TRUE(wait_for([&] { return other_id.load() >= 0; }));
    std::atomic<bool> reader_waits{false};
    reader.run([&] {
      xrv_ulvex_queue_wait_thread_begin(other_id.load(), nullptr);
      reader_waits = true;
      while (!poster.done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      xrv_ulvex_queue_wait_thread_end();
    });
    ASSERT_TRUE(wait_for([&] { return reader_waits.load(); }));
    ASSERT_TRUE(poster.post_returns([&] { reader.take_all(); })) << "the post waited for ever";
    EXPECT_EQ(XRV_ULVEX_QUEUE_NOT_QUEUED, poster.rc());
    EXPECT_EQ(rings_before + 1, refusals().ring);
    EXPECT_TRUE(wait_for([&] { return reader.done() == 1 && other.done() == 1; }));
  }
}

TEST_F(QueuePostTest, APostUnderACountedLockDoesNotWait) {
  Worker reader("locked queue");
  // With room it goes in, and the log says it was made under a lock.
  const uint32_t under_before = refusals().under_lock;
  std::thread with_room([&] {
    std::mutex m;
    XrvCountedLock<std::mutex> g(m);
    EXPECT_EQ(0, put(reader.queue(), 54));
  });
  with_room.join();
  EXPECT_EQ(under_before + 1, refusals().under_lock);
  EXPECT_TRUE(xrv_test::diag_contains("locked queue: message 54 posted with a lock held"));
  EXPECT_EQ(std::vector<uint64_t>{54}, reader.take_all());
  reader.fill();
  const uint32_t before = refusals().lock_held;
  struct Case {
    const char* name;
    std::function<void()> take;
    std::function<void()> give;
  };
  std::mutex m;
  const Case cases[] = {
      {"counted mutex",
       [&] {
         m.lock();
         xrv_ulvex_queue_lock_taken();
       },
       [&] {
         xrv_ulvex_queue_lock_released();
         m.unlock();
       }},
      {"NV update lock", [] { xrv_pal_nvm_update_lock(XRV_PAL_NVM_ID_FILE_LOGGING); },
       [] { xrv_pal_nvm_update_unlock(XRV_PAL_NVM_ID_FILE_LOGGING); }},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> rc{-1};
    std::thread poster([&] {
      c.take();
      EXPECT_EQ(1, xrv_ulvex_queue_locks_held());
      rc = put(reader.queue(), 55);
      c.give();
      EXPECT_EQ(0, xrv_ulvex_queue_locks_held());
    });
    const bool returned = wait_for([&] { return rc.load() != -1; });
    if (!returned) reader.take_all();  // room for the waiting post, so that the test ends
    poster.join();
    ASSERT_TRUE(returned) << "the post waited under the lock";
    EXPECT_EQ(XRV_ULVEX_QUEUE_NOT_QUEUED, rc.load());
    EXPECT_EQ(before + ++n, refusals().lock_held);
  }
  EXPECT_TRUE(xrv_test::diag_contains("locked queue: message 55 not queued, the test message dropped"));
  EXPECT_TRUE(xrv_test::diag_contains("the poster holds a lock"));
}

// A reader's own posts: to the back of the queue when there is room, else kept
// in order and moved there as reads make room, so they stay behind everything
// queued before them; past the limit they are dropped.
TEST_F(QueuePostTest, AReadersOwnPostsKeepTheQueuesOrder) {
  Worker reader("self queue");
  XrvSelfPosts own(sizeof(uint64_t), 3);
  const int held = reader.fill(1);
  ASSERT_GE(held, 2);
  uint64_t ids[] = {10, 11, 12, 13};
  for (uint64_t& id : ids) own.put(reader.queue(), &id, static_cast<uint32_t>(id), "own post");
  EXPECT_EQ(3u, own.size());
  EXPECT_TRUE(xrv_test::diag_contains("self queue: message 13 not queued, own post dropped"));
  std::vector<uint64_t> order;
  uint64_t m = 0;
  uint32_t size = sizeof m;
  while (order.size() < static_cast<size_t>(held) + 3) {
    own.flush(reader.queue());
    size = sizeof m;
    if (xrv_pal_mq_get(reader.queue(), &m, &size, &kNoWait) != 0) break;
    order.push_back(m);
  }
  std::vector<uint64_t> expected(static_cast<size_t>(held), 1);
  expected.insert(expected.end(), {10, 11, 12});
  EXPECT_EQ(expected, order);
  EXPECT_EQ(0u, own.size());
  // Room in the queue: straight in, behind what is there.
  uint64_t late = 20;
  EXPECT_EQ(0, own.put(reader.queue(), &late, 20, "own post"));
  EXPECT_EQ(0u, own.size());
  EXPECT_EQ(std::vector<uint64_t>{20}, reader.take_all());
}

}  // namespace
