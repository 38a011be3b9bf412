/*
 * Checks the named semaphore calls against real POSIX semaphores: return codes, log lines and the
 * file that stands for a name under /dev/shm. The fixture's make opens a semaphore and records
 * handle and name; TearDown closes the handles that are left and then expects every recorded name
 * to be gone. The wait argument picks the mode: null waits without limit, a pointer to zero tries
 * once, and another value is a time limit in milliseconds. The deadline arithmetic is tested on
 * its own with fixed times, without a semaphore.
 */
#include "xrv_pal_sem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <deque>
#include <vector>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The file under /dev/shm that holds the named semaphore the library opens for
// a caller's name.
std::string shm_file(const std::string& name) {
  // The seam turns the system name into the one really opened, so the path is built from its
  // result. The C library keeps a semaphore "/x" as /dev/shm/sem.x, hence the skipped leading
  // slash.
  char full[XRV_PAL_SEM_NAME_BUF];
  std::string system_name = "/QUOR_Openwrt_" + name + ".sem";
  EXPECT_EQ(0, xrv_seam_ipc_name(system_name.c_str(), full, sizeof full));
  return std::string("/dev/shm/sem.") + (full + 1);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class SemTest : public xrv_test::RootedTest {
 protected:
  // The handles are closed in a loop of their own before any name is checked. Two of them may
  // share a name, and the file stays until the last one is closed.
  void TearDown() override {
    for (auto& h : handles_) {
      if (h) {
        EXPECT_EQ(0, xrv_pal_sem_deinit(&h));
      }
    }
    for (const auto& n : names_) EXPECT_FALSE(exists(shm_file(n))) << n << " left in /dev/shm";
    xrv_test::RootedTest::TearDown();
  }
  // Returns the fixture's slot by reference. A test that calls deinit itself must bind the
  // reference, so that the slot becomes null and TearDown skips it.
  xrv_pal_sem_t*& make(const std::string& name, uint32_t max_value, uint32_t init_value) {
    handles_.push_back(nullptr);
    names_.push_back(name);
    EXPECT_EQ(0, xrv_pal_sem_init(&handles_.back(), name.c_str(), max_value, init_value));
    return handles_.back();
  }
  std::deque<xrv_pal_sem_t*> handles_;  // references stay valid as it grows
  std::vector<std::string> names_;
};

TEST(SemDeadline, CarriesNanosecondsIntoSeconds) {
  struct Case {
    time_t sec;
    long nsec;
    uint32_t ms;
    time_t want_sec;
    long want_nsec;
  };
  // First row: 1500 ms is 1 s and 500000000 ns; added to 800000000 ns this gives 1300000000, so
  // one second is carried and 1002 s and 300000000 ns remain. The fourth row lands on exactly one
  // second and must carry too. The last takes the largest wait, 4294967 s and 295 ms, which would
  // overflow 32 bits if it were turned into nanoseconds there.
  const Case cases[] = {
      {1000, 800000000, 1500, 1002, 300000000},
      {1000, 999999999, 1, 1001, 999999},
      {1000, 0, 999, 1000, 999000000},
      {1000, 500000000, 500, 1001, 0},
      {0, 999999999, UINT32_MAX, 4294968, 294999999},
  };
  for (const Case& c : cases) {
    struct timespec now = {c.sec, c.nsec};
    struct timespec dl;
    xrv_pal_sem_deadline(&now, c.ms, &dl);
    EXPECT_EQ(c.want_sec, dl.tv_sec) << c.ms;
    EXPECT_EQ(c.want_nsec, dl.tv_nsec) << c.ms;
    // A timed wait refuses a deadline whose nanoseconds reach a full second.
    EXPECT_LT(dl.tv_nsec, 1000000000L);
  }
}

TEST_F(SemTest, TimedWaitRunsOutWith17AfterItsTime) {
  xrv_pal_sem_t* s = make("t_timeout", 1, 0);
  const uint32_t ms = 120;
  auto t0 = Clock::now();
  EXPECT_EQ(17, xrv_pal_sem_wait(s, &ms));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(ms));
  // 110 is ETIMEDOUT on Linux; the log carries the system's error number while the caller gets 17.
  EXPECT_TRUE(xrv_test::diag_contains("timeout cause: 110"));
}

TEST_F(SemTest, TimedWaitTakesAPostFromAnotherThread) {
  xrv_pal_sem_t* s = make("t_handover", 1, 0);
  // A plain int is enough: the write comes before the post, and the wait that takes this post
  // comes before the read.
  int result = 0;  // handed over by the post
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    result = 42;
    EXPECT_EQ(0, xrv_pal_sem_post(s));
  });
  const uint32_t ms = 5000;
  EXPECT_EQ(0, xrv_pal_sem_wait(s, &ms));
  EXPECT_EQ(42, result);
  poster.join();
}

TEST_F(SemTest, TryOnEmptySemaphoreFailsAtOnce) {
  xrv_pal_sem_t* s = make("t_try", 1, 0);
  const uint32_t zero = 0;
  // An empty semaphore gives -1 with EAGAIN (11), not the 17 of a wait that ran out of time.
  EXPECT_EQ(-1, xrv_pal_sem_wait(s, &zero));
  EXPECT_TRUE(xrv_test::diag_contains("failed cause: 11"));
  EXPECT_EQ(0, xrv_pal_sem_post(s));
  EXPECT_EQ(0, xrv_pal_sem_wait(s, &zero));
  EXPECT_EQ(-1, xrv_pal_sem_wait(s, &zero));
}

TEST_F(SemTest, TwoOpensOfOneNameShareTheObject) {
  xrv_pal_sem_t*& a = make("t_shared", 1, 0);
  xrv_pal_sem_t*& b = make("t_shared", 1, 1);  // the second initial value is ignored
  const uint32_t zero = 0;
  // If the second open had set the value to 1, this try would succeed.
  EXPECT_EQ(-1, xrv_pal_sem_wait(b, &zero));

  std::atomic<int> woke{-100};
  std::thread waiter([&] { woke = xrv_pal_sem_wait(b, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The waiter sleeps on b and is woken through a, which shows that both handles reach one object.
  EXPECT_EQ(0, xrv_pal_sem_post(a));
  waiter.join();
  EXPECT_EQ(0, woke.load());

  // The name stays while a handle of it is open.
  EXPECT_EQ(0, xrv_pal_sem_deinit(&a));
  EXPECT_TRUE(exists(shm_file("t_shared")));
  EXPECT_EQ(0, xrv_pal_sem_post(b));
  EXPECT_EQ(0, xrv_pal_sem_wait(b, &zero));
  EXPECT_EQ(0, xrv_pal_sem_deinit(&b));
  EXPECT_FALSE(exists(shm_file("t_shared")));
}

TEST_F(SemTest, LeftoverFromAnEarlierRunIsReplacedWithAFreshPrivateObject) {
  // An earlier run left the name behind with posts in it, open to its group.
  std::string file = shm_file("t_stale");
  // Cuts the directory and the "sem." prefix off again to get back the name that sem_open expects.
  std::string object = "/" + file.substr(std::string("/dev/shm/sem.").size());
  sem_t* leftover = sem_open(object.c_str(), O_CREAT, 0660, 3);
  ASSERT_NE(SEM_FAILED, leftover);
  // Closing does not unlink, so the file and its count of 3 stay behind as after an earlier run.
  sem_close(leftover);

  xrv_pal_sem_t* s = make("t_stale", 1, 0);
  const uint32_t zero = 0;
  // With the old object reused, its count of 3 would let this try succeed.
  EXPECT_EQ(-1, xrv_pal_sem_wait(s, &zero));
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(SemTest, NameIsRemovedAtDeinitAndHandleCleared) {
  xrv_pal_sem_t*& s = make("t_remove", 1, 0);
  EXPECT_TRUE(exists(shm_file("t_remove")));
  EXPECT_EQ(0, xrv_pal_sem_deinit(&s));
  EXPECT_EQ(nullptr, s);
  EXPECT_FALSE(exists(shm_file("t_remove")));
  EXPECT_EQ(7, xrv_pal_sem_deinit(&s));
}

TEST_F(SemTest, PostBeyondTheLargestValueReturns103) {
  // The semaphore starts at the largest value the system allows, so a single post overflows it
  // (EOVERFLOW, 75).
  xrv_pal_sem_t* s = make("t_overflow", SEM_VALUE_MAX, SEM_VALUE_MAX);
  EXPECT_EQ(103, xrv_pal_sem_post(s));
  EXPECT_TRUE(xrv_test::diag_contains("failed cause: 75"));
}

TEST_F(SemTest, InitRefusesBadArgumentsAndLeavesTheHandleAlone) {
  const std::string name64(64, 'n');
  const std::string name65(65, 'n');
  struct Case {
    const char* name;
    uint32_t max_value;
    uint32_t init_value;
    int want;
    const char* line;
  };
  // Each row breaks one rule: no name, a name of 65 characters, and a maximum of 0 below an
  // initial value of 1. The marker address in keep has to survive each refusal.
  const Case cases[] = {
      {nullptr, 1, 0, 5, "The input parameters is incorrect"},
      {name65.c_str(), 1, 0, 22, "the input name len is too long"},
      {"t_bad", 0, 1, 7, "the input max_value len is less than init_value"},
  };
  for (const Case& c : cases) {
    xrv_pal_sem_t* keep = reinterpret_cast<xrv_pal_sem_t*>(0x1);
    EXPECT_EQ(c.want, xrv_pal_sem_init(&keep, c.name, c.max_value, c.init_value));
    EXPECT_EQ(reinterpret_cast<xrv_pal_sem_t*>(0x1), keep);
    EXPECT_TRUE(xrv_test::diag_contains(c.line)) << c.line;
  }
  EXPECT_EQ(5, xrv_pal_sem_init(nullptr, "t_bad", 1, 0));
  // The longest accepted name, one character shorter than the refused one. TearDown also checks
  // that its file is removed.
  make(name64, 1, 0);
}

// A reader whose waits keep failing says each step of its back-off itself: the
// library says the cause once, at the first failed wait of the series, and again
// after a wait that served. Timed waits and tries are no reader's: each says its
// failure.
TEST_F(SemTest, AWaitThatKeepsFailingIsSaidOnceUntilAWaitServes) {
  xrv_pal_sem_t* s = make("series_sem", 1, 0);
  const auto failed_lines = [] {
    size_t n = 0;
    for (const std::string& l : xrv_test::diag_lines()) n += l.find(" failed cause: ") != std::string::npos ? 1 : 0;
    return n;
  };
  const std::string system_name = xrv_test::sem_system_name("series_sem");
  // The fault is keyed by the system name of the semaphore, not by the caller's name. It fails the
  // next three waits without touching the count.
  ASSERT_EQ(0, xrv_seam_host_fail(XRV_SEAM_FAULT_SEM_WAIT, system_name.c_str(), 3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, xrv_pal_sem_wait(s, nullptr));
  EXPECT_EQ(1u, failed_lines());
  ASSERT_EQ(0, xrv_pal_sem_post(s));
  ASSERT_EQ(0, xrv_pal_sem_wait(s, nullptr));
  ASSERT_EQ(0, xrv_seam_host_fail(XRV_SEAM_FAULT_SEM_WAIT, system_name.c_str(), 1));
  EXPECT_EQ(-1, xrv_pal_sem_wait(s, nullptr));
  EXPECT_EQ(2u, failed_lines());
  const uint32_t no_wait = 0;
  EXPECT_EQ(-1, xrv_pal_sem_wait(s, &no_wait));
  EXPECT_EQ(-1, xrv_pal_sem_wait(s, &no_wait));
  // The two tries add one line each to the two from the waits. They fail because the semaphore is
  // really empty: its only post was taken by the wait that served.
  EXPECT_EQ(4u, failed_lines());
}

TEST_F(SemTest, NullHandlesGiveTheirCodes) {
  const uint32_t zero = 0;
  xrv_pal_sem_t empty = {nullptr, nullptr};
  EXPECT_EQ(5, xrv_pal_sem_post(nullptr));
  EXPECT_EQ(5, xrv_pal_sem_post(&empty));
  EXPECT_EQ(5, xrv_pal_sem_wait(nullptr, &zero));
  EXPECT_EQ(5, xrv_pal_sem_wait(&empty, nullptr));
  EXPECT_EQ(7, xrv_pal_sem_deinit(nullptr));
  xrv_pal_sem_t* none = nullptr;
  EXPECT_EQ(7, xrv_pal_sem_deinit(&none));
  xrv_pal_sem_t* no_name = &empty;
  // The handle exists but holds no name, so deinit fails with 106 and must leave the pointer set;
  // empty lives on the stack and is not the library's to free.
  EXPECT_EQ(106, xrv_pal_sem_deinit(&no_name));
  EXPECT_EQ(&empty, no_name);
}

}  // namespace
