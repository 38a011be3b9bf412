// Allocation wrappers, threads and recursive mutexes: results and log lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "xrv_pal_mem.h"
#include "xrv_pal_mutex.h"
#include "xrv_pal_thread.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::diag_contains;

class OsTest : public xrv_test::RootedTest {};

TEST_F(OsTest, AllocationWrappersRefuseZeroAndTrace) {
  EXPECT_EQ(nullptr, xrv_pal_malloc(0));
  EXPECT_TRUE(diag_contains("input param error!"));
  EXPECT_EQ(nullptr, xrv_pal_calloc(0, 4));
  EXPECT_EQ(nullptr, xrv_pal_calloc(4, 0));
  xrv_diag_sink_clear();
  EXPECT_EQ(nullptr, xrv_pal_realloc(nullptr, 0));
  EXPECT_TRUE(diag_contains("input param error! realloc space of size zero"));

  void* p = xrv_pal_malloc(16);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(diag_contains("malloc: "));
  xrv_diag_sink_clear();
  // Resizing to nothing releases the block without an error line.
  EXPECT_EQ(nullptr, xrv_pal_realloc(p, 0));
  EXPECT_FALSE(diag_contains("failed"));
  EXPECT_FALSE(diag_contains("error"));

  auto* z = static_cast<unsigned char*>(xrv_pal_calloc(3, 5));
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(0, z[i]);
  xrv_pal_free(z);

  xrv_diag_sink_clear();
  xrv_pal_free(nullptr);
  auto e = xrv_test::diag_entries();
  ASSERT_EQ(1u, e.size());
  EXPECT_EQ(0x02u, e[0].ss_mask);  // a warning
  EXPECT_TRUE(diag_contains("ptr no need to free!"));
  EXPECT_EQ(10, xrv_pal_getHeapInfo());
}

struct Flag {
  std::atomic<int> runs{0};
  std::atomic<size_t> stack_seen{0};
};

void entry(void* arg) {
  auto* f = static_cast<Flag*>(arg);
  pthread_attr_t a;
  size_t stack = 0;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstacksize(&a, &stack);
    pthread_attr_destroy(&a);
  }
  f->stack_seen = stack;
  f->runs++;
}

void wait_for(const std::atomic<int>& v, int want) {
  for (int i = 0; i < 5000 && v.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The handle of a thread whose entry has returned: there is nothing left to
// cancel, only the record to release.
void release_finished(xrv_pal_thread_t* th) {
  xrv_pal_free(th->thread_id);
  xrv_pal_free(th);
}

TEST_F(OsTest, ThreadCreateArgumentChecks) {
  xrv_pal_thread_t* th = nullptr;
  Flag f;
  EXPECT_EQ(7, xrv_pal_thread_create(nullptr, "n", nullptr, entry, &f));
  EXPECT_EQ(7, xrv_pal_thread_create(&th, nullptr, nullptr, entry, &f));
  std::string name128(128, 'n');
  std::string name129(129, 'n');
  EXPECT_EQ(22, xrv_pal_thread_create(&th, name129.c_str(), nullptr, entry, &f));
  EXPECT_TRUE(diag_contains("the name is too long!"));
  ASSERT_EQ(0, xrv_pal_thread_create(&th, name128.c_str(), nullptr, entry, &f));
  ASSERT_NE(nullptr, th);
  wait_for(f.runs, 1);
  EXPECT_EQ(1, f.runs.load());
  EXPECT_NE(0u, xrv_pal_thread_id(th));
  release_finished(th);
}

TEST_F(OsTest, StackSizeBelowMinimumFailsWith505InTheLog) {
  xrv_pal_thread_t* th = nullptr;
  Flag f;
  for (uint32_t size : {0u, 16383u}) {
    xrv_diag_sink_clear();
    xrv_pal_thread_attr attr{0, size};
    EXPECT_EQ(-1, xrv_pal_thread_create(&th, "small", &attr, entry, &f));
    EXPECT_EQ(nullptr, th);
    EXPECT_TRUE(diag_contains("small thread create failed ret: 505")) << size;
  }
}

TEST_F(OsTest, AttributesSetStackAndIgnorePriorityUnderTimeSharing) {
  xrv_pal_thread_t* th = nullptr;
  Flag f;
  xrv_pal_thread_attr attr{40, 16384};
  ASSERT_EQ(0, xrv_pal_thread_create(&th, "logging_th", &attr, entry, &f));
  wait_for(f.runs, 1);
  // Sanitizer runtimes may enlarge small stacks; the default would be megabytes.
  EXPECT_GE(f.stack_seen.load(), 16384u);
  EXPECT_LT(f.stack_seen.load(), 1024u * 1024u);
  EXPECT_TRUE(diag_contains("The current scheduling policy does not support priority"));
  EXPECT_TRUE(diag_contains("logging_th thread create success, thread_id: 0x"));
  release_finished(th);
}

struct NameSeen {
  std::atomic<int> runs{0};
  char name[32] = {0};
};

void note_name(void* arg) {
  auto* n = static_cast<NameSeen*>(arg);
  pthread_getname_np(pthread_self(), n->name, sizeof n->name);
  n->runs++;
}

// Each thread carries its name into the kernel, cut to the 15 characters kept there.
TEST_F(OsTest, ThreadsCarryTheirNames) {
  const struct {
    const char* given;
    const char* seen;
  } cases[] = {
      {"logging_th", "logging_th"},
      {"ULVEX PC Client thread", "ULVEX PC Client"},
      {"xrv_ulvex_bootstrap_thread", "xrv_ulvex_boots"},
  };
  for (const auto& c : cases) {
    xrv_pal_thread_t* th = nullptr;
    NameSeen n;
    ASSERT_EQ(0, xrv_pal_thread_create(&th, c.given, nullptr, note_name, &n)) << c.given;
    wait_for(n.runs, 1);
    ASSERT_EQ(1, n.runs.load()) << c.given;
    EXPECT_STREQ(c.seen, n.name) << c.given;
    release_finished(th);
  }
}

void blocker(void*) {
  for (;;) pause();  // a cancellation point
}

TEST_F(OsTest, DeleteCancelsAndClearsHandle) {
  xrv_pal_thread_t* th = nullptr;
  ASSERT_EQ(0, xrv_pal_thread_create(&th, "blocker", nullptr, blocker, nullptr));
  EXPECT_EQ(0, xrv_pal_thread_delete(&th));
  EXPECT_EQ(nullptr, th);
  EXPECT_EQ(7, xrv_pal_thread_delete(&th));
  EXPECT_EQ(0u, xrv_pal_thread_id(nullptr));
  EXPECT_EQ(10, xrv_pal_thread_suspend(nullptr));
  EXPECT_EQ(10, xrv_pal_thread_resume(nullptr));
}

TEST_F(OsTest, MsleepDoesNotOverflowForLongSleeps) {
  // 4,294,968 ms used to wrap the microsecond count to a few hundred ms. Check
  // the conversion by sleeping in a thread and cancelling it after a while.
  std::atomic<bool> woke{false};
  std::thread t([&] {
    xrv_pal_thread_msleep(4294968u);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(woke.load());
  pthread_cancel(t.native_handle());
  t.join();
  EXPECT_EQ(0, xrv_pal_thread_msleep(1));
}

// The voluntary context switches of a thread of this process so far; -1 when
// it is not found.
long long sleeps_of(int tid) {
  std::vector<xrv_test::ThreadSample> threads;
  if (!xrv_test::thread_samples(getpid(), &threads)) return -1;
  for (const auto& t : threads) {
    if (t.tid == tid) return t.voluntary_switches;
  }
  return -1;
}

// A reader's pause sleeps on its stop order: the order ends it at once, and
// until then the thread does not wake up to look whether it came.
TEST_F(OsTest, APauseSleepsOnItsStopOrderAndEndsWithIt) {
  XrvStopSignal stop;
  std::atomic<int> tid{0};
  std::atomic<bool> stopped{false};
  std::thread reader([&] {
    tid = xrv_test::thread_id();
    stopped = stop.pause(60000);
  });
  while (tid.load() == 0) std::this_thread::yield();
  // Asleep in the pause: its count of times it went to sleep stays put.
  long long before = -1;
  for (int i = 0; i < 200 && before < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    before = sleeps_of(tid.load());
  }
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const long long after = sleeps_of(tid.load());
  EXPECT_LE(after - before, 1) << "the paused thread woke up " << after - before << " times in a second";
  stop.raise();
  reader.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_TRUE(stop.raised());
  // Raised, a pause ends at once; cleared, it lasts its time again.
  EXPECT_TRUE(stop.pause(60000));
  stop.clear();
  EXPECT_FALSE(stop.raised());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(stop.pause(30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}

TEST_F(OsTest, MutexRecursiveTrylockAndDelete) {
  xrv_pal_mutex_t* m = nullptr;
  EXPECT_EQ(7, xrv_pal_mutex_create(nullptr, nullptr));
  ASSERT_EQ(0, xrv_pal_mutex_create(&m, nullptr));
  EXPECT_EQ(7, xrv_pal_mutex_lock(nullptr));
  EXPECT_EQ(7, xrv_pal_mutex_unlock(nullptr));
  EXPECT_EQ(7, xrv_pal_mutex_trylock(nullptr));

  ASSERT_EQ(0, xrv_pal_mutex_lock(m));
  ASSERT_EQ(0, xrv_pal_mutex_lock(m));  // recursive
  int other = -2;
  std::thread([&] { other = xrv_pal_mutex_trylock(m); }).join();
  EXPECT_EQ(203, other);
  // Held: delete refuses and keeps the handle.
  xrv_pal_mutex_t* alias = m;
  EXPECT_EQ(-1, xrv_pal_mutex_delete(&alias));
  EXPECT_EQ(m, alias);
  EXPECT_EQ(0, xrv_pal_mutex_unlock(m));
  EXPECT_EQ(0, xrv_pal_mutex_unlock(m));
  std::thread([&] {
    other = xrv_pal_mutex_trylock(m);
    if (other == 0) xrv_pal_mutex_unlock(m);
  }).join();
  EXPECT_EQ(0, other);
  EXPECT_EQ(0, xrv_pal_mutex_delete(&m));
  EXPECT_EQ(nullptr, m);
  EXPECT_EQ(7, xrv_pal_mutex_delete(&m));
}

}  // namespace
