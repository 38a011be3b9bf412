// The main of the test programs: each isolates itself from other runs on the
// machine before its tests run (see isolate_test_program).
//
// A test still running long after any test should have ended is stuck, and
// ctest's time limit would kill it without a word about where. Before that, a
// watchdog prints where every thread of this program and of its child
// processes (daemon, simulated module) waits: the backtraces of this program's
// threads through gdb where it can attach, and each thread's kernel wait.
// XRV_TEST_STUCK_S sets the time (default 200 s, below ctest's 240; 0: off).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xrv_test_support.h"

namespace {

// The thread report of pid, then of its child processes (daemon, simulated
// module and what they start), a few generations down.
void thread_reports(pid_t pid, std::ostream& out, int depth) {
  out << xrv_test::thread_report(pid);
  std::vector<std::string> tasks;
  if (depth >= 3 || !xrv_test::task_dirs(pid, &tasks)) return;
  for (const std::string& t : tasks) {
    std::ifstream kids(t + "/children");
    for (long child; kids >> child;) thread_reports(static_cast<pid_t>(child), out, depth + 1);
  }
}

class StuckWatch : public ::testing::EmptyTestEventListener {
 public:
  explicit StuckWatch(int seconds) : seconds_(seconds), owner_(getpid()), s_(new Shared) {
    s_->thread = std::thread([this] { run(); });
    // A test that forks while this thread is still starting may copy into its child
    // a lock the thread holds (the sanitizers' allocator takes one for a new
    // thread), which nothing in the child ever releases: its first allocation
    // waits for ever. The tests begin once the thread waits.
    std::unique_lock<std::mutex> g(s_->lock);
    s_->changed.wait(g, [this] { return s_->waiting; });
  }
  ~StuckWatch() override {
    // A child forked by a test that ends by exit() has no watchdog thread, and its
    // copies of the lock and the condition may show the parent's waiter for ever:
    // it leaves them all alone.
    if (getpid() != owner_) {
      left_in_child = s_;  // still reachable: no leak report at the child's exit
      return;
    }
    {
      std::lock_guard<std::mutex> g(s_->lock);
      s_->done = true;
    }
    s_->changed.notify_all();
    s_->thread.join();
    delete s_;
  }
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> g(s_->lock);
    s_->name = std::string(info.test_suite_name()) + "." + info.name();
    ++s_->serial;
    s_->changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> g(s_->lock);
    s_->name.clear();
    ++s_->serial;
    s_->changed.notify_all();
  }

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::string name;  // the test running now; empty between tests
    unsigned long serial = 0;
    bool done = false;
    bool waiting = false;  // the thread has started and waits
    std::thread thread;
  };

  void run() {
    std::unique_lock<std::mutex> g(s_->lock);
    s_->waiting = true;
    s_->changed.notify_all();
    while (!s_->done) {
      if (s_->name.empty()) {
        s_->changed.wait(g);
        continue;
      }
      const unsigned long serial = s_->serial;
      auto moved = [&] { return s_->done || s_->serial != serial; };
      if (s_->changed.wait_for(g, std::chrono::seconds(seconds_), moved)) continue;
      const std::string name = s_->name;
      g.unlock();
      report(name);
      g.lock();
      // One report per test.
      s_->changed.wait(g, moved);
    }
  }
  void report(const std::string& name) {
    std::ostringstream out;
    out << "\n==== " << name << " still runs after " << seconds_ << " s: where the threads wait ====\n";
    thread_reports(getpid(), out, 0);
    std::fputs(out.str().c_str(), stderr);
    std::fflush(stderr);
    const std::string gdb = "timeout 60 gdb -nx -batch -p " + std::to_string(getpid()) +
                            " -ex 'thread apply all bt 24' 2>/dev/null | grep -E '^(Thread|#)' >&2";
    if (std::system(gdb.c_str()) != 0) std::fputs("(no backtraces: gdb could not attach)\n", stderr);
    std::fputs("==== end of the report ====\n", stderr);
    std::fflush(stderr);
  }

  const int seconds_;
  const pid_t owner_;
  Shared* s_;
  static Shared* left_in_child;
};

StuckWatch::Shared* StuckWatch::left_in_child = nullptr;

}  // namespace

int main(int argc, char** argv) {
  xrv_test::isolate_test_program();
  ::testing::InitGoogleTest(&argc, argv);
  const char* v = std::getenv("XRV_TEST_STUCK_S");
  int seconds = v && *v ? std::atoi(v) : 200;
#if defined(__SANITIZE_THREAD__)
  seconds = 0;  // TSan lets no forked child of a threaded program start threads
#endif
  if (seconds > 0) ::testing::UnitTest::GetInstance()->listeners().Append(new StuckWatch(seconds));
  return RUN_ALL_TESTS();
}
