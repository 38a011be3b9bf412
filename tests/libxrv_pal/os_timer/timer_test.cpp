#include "xrv_pal_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <deque>
#include <vector>

#include "xrv_pal_seam.h"
#include "xrv_pal_wakelock.h"
#include "xrv_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a timer's callback saw: when each expiry ran, and whether the wake lock
// "timer" was held then. With a gate closed, each expiry waits in the callback
// until the test opens it.
struct Probe {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> fired;
  std::vector<uint32_t> holders;
  int inside = 0;
  int finished = 0;
  bool gate_open = true;

  static void callback(void* arg) {
    auto* p = static_cast<Probe*>(arg);
    std::unique_lock<std::mutex> lk(p->m);
    p->fired.push_back(Clock::now());
    p->holders.push_back(xrv_pal_wake_lock_holders(XRV_PAL_TIMER_WAKE_LOCK));
    ++p->inside;
    p->cv.notify_all();
    p->cv.wait(lk, [p] { return p->gate_open; });
    --p->inside;
    ++p->finished;
    p->cv.notify_all();
  }
  bool wait_fired(size_t n, milliseconds limit = milliseconds(3000)) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, limit, [&] { return fired.size() >= n; });
  }
  bool wait_inside(int n) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, milliseconds(3000), [&] { return inside >= n; });
  }
  void open_gate() {
    std::lock_guard<std::mutex> lk(m);
    gate_open = true;
    cv.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> lk(m);
    return fired.size();
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard<std::mutex> lk(m);
    return fired;
  }
};

// Waits until the expiries have let go of the wake lock "timer".
bool timer_lock_holders_become(uint32_t n) {
  auto until = Clock::now() + milliseconds(3000);
  while (Clock::now() < until) {
    if (xrv_pal_wake_lock_holders(XRV_PAL_TIMER_WAKE_LOCK) == n) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return false;
}

size_t count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

const char* const kTake = "/sys/power/wake_lock timer";
const char* const kRelease = "/sys/power/wake_unlock timer";

// The probes belong to the fixture: they outlive every timer, which the
// teardown brings to rest before it deletes it.
class TimerTest : public xrv_test::RootedTest {
 protected:
  void TearDown() override {
    for (auto& t : timers_) {
      if (t) {
        EXPECT_EQ(0, xrv_pal_timer_settle(t, 20000));
        EXPECT_EQ(0, xrv_pal_timer_delete(&t));
      }
    }
    EXPECT_TRUE(timer_lock_holders_become(0));
    xrv_test::RootedTest::TearDown();
  }
  Probe& probe() {
    probes_.emplace_back();
    return probes_.back();
  }
  xrv_pal_timer_t*& make(Probe* probe, const char* name = "test_timer") {
    timers_.push_back(nullptr);
    EXPECT_EQ(0, xrv_pal_timer_create(Probe::callback, probe, name, &timers_.back()));
    return timers_.back();
  }
  // A periodic timer whose first expiry stays in its callback until the test
  // opens the gate.
  xrv_pal_timer_t*& make_held(Probe* probe) {
    probe->gate_open = false;
    xrv_pal_timer_t*& t = make(probe);
    EXPECT_EQ(0, xrv_pal_timer_start(t, 20, 1));
    return t;
  }
  std::deque<Probe> probes_;
  std::deque<xrv_pal_timer_t*> timers_;  // references stay valid as it grows
};

TEST_F(TimerTest, OneShotFiresOnceAfterItsTimeUnderTheTimerLock) {
  Probe& p = probe();
  xrv_pal_timer_t* t = make(&p);
  EXPECT_EQ(0, xrv_pal_timer_isRunning(t));  // created stopped
  auto t0 = Clock::now();
  ASSERT_EQ(0, xrv_pal_timer_start(t, 100, 0));
  EXPECT_EQ(1, xrv_pal_timer_isRunning(t));
  EXPECT_EQ(0, xrv_pal_timer_isPeriodic(t));
  ASSERT_TRUE(p.wait_fired(1));
  EXPECT_GE(p.times()[0] - t0, milliseconds(100));
  {
    std::lock_guard<std::mutex> lk(p.m);
    EXPECT_GE(p.holders[0], 1u);
  }
  ASSERT_TRUE(timer_lock_holders_become(0));
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(1u, p.count());
  EXPECT_EQ(0, xrv_pal_timer_isRunning(t));
  const auto control = xrv_test::recorded("control");
  EXPECT_EQ(1u, count_of(control, kTake));
  EXPECT_EQ(1u, count_of(control, kRelease));
}

TEST_F(TimerTest, PeriodicFiresEveryIntervalUntilStopped) {
  Probe& p = probe();
  xrv_pal_timer_t* t = make(&p);
  auto t0 = Clock::now();
  ASSERT_EQ(0, xrv_pal_timer_start(t, 50, 1));
  EXPECT_EQ(1, xrv_pal_timer_isPeriodic(t));
  ASSERT_TRUE(p.wait_fired(4));
  EXPECT_EQ(0, xrv_pal_timer_stop(t));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(t));
  EXPECT_EQ(0, xrv_pal_timer_isPeriodic(t));
  const auto fired = p.times();
  for (size_t i = 0; i < 4; ++i) EXPECT_GE(fired[i] - t0, milliseconds(50 * (i + 1))) << i;
  ASSERT_TRUE(timer_lock_holders_become(0));
  size_t after_stop = p.count();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(after_stop, p.count());
}

// An expiry the kernel reported before a stop, a re-arm or a delete, whose
// callback had not begun when the call returned, does not call back afterwards:
// after a delete, what the callback reaches may already be gone.
TEST_F(TimerTest, AnExpiryTakenBeforeAStopReArmOrDeleteDoesNotCallBackAfterIt) {
  enum How { kStop, kReArm, kDelete };
  const struct {
    How how;
    const char* name;
    int running_after;  // isRunning afterwards; -1: the handle is gone
  } cases[] = {{kStop, "stopped", 0}, {kReArm, "re-armed", 1}, {kDelete, "deleted", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe& p = probe();
    xrv_pal_timer_t*& t = make(&p);
    xrv_test::ExpiryHold& hold = xrv_test::hold_expiry("timer.expiry_taken");
    ASSERT_EQ(0, xrv_pal_timer_start(t, 20, 0));  // one expiry only
    ASSERT_TRUE(hold.wait_reached());
    switch (c.how) {
      case kStop:
        ASSERT_EQ(0, xrv_pal_timer_stop(t));
        break;
      case kReArm:
        ASSERT_EQ(0, xrv_pal_timer_start(t, 60000, 0));
        break;
      case kDelete:
        ASSERT_EQ(0, xrv_pal_timer_delete(&t));
        break;
    }
    hold.release();
    ASSERT_TRUE(hold.wait_held_ended());
    ASSERT_TRUE(timer_lock_holders_become(0));
    hold.unhook();
    EXPECT_EQ(0u, p.count());
    if (c.running_after >= 0) {
      EXPECT_EQ(c.running_after, xrv_pal_timer_isRunning(t));
    }
  }
}

// From its start until its callback begins, a one-shot timer is running: also
// once the kernel has counted its expiry, before that expiry is taken, and after
// it is taken, before its callback. Let go, it calls back once; stopped in that
// window, it is not running and never calls back.
TEST_F(TimerTest, AnExpiryOnItsWayToItsCallbackKeepsTheTimerRunningUntilAStop) {
  for (const char* point : {"timer.expiry_reported", "timer.expiry_taken"}) {
    for (bool stop : {false, true}) {
      SCOPED_TRACE(std::string(point) + (stop ? ", stopped" : ", let go"));
      Probe& p = probe();
      xrv_pal_timer_t* t = make(&p);
      xrv_test::ExpiryHold& hold = xrv_test::hold_expiry(point);
      ASSERT_EQ(0, xrv_pal_timer_start(t, 20, 0));
      ASSERT_TRUE(hold.wait_reached());
      EXPECT_EQ(1, xrv_pal_timer_isRunning(t));
      EXPECT_EQ(0, xrv_pal_timer_isPeriodic(t));
      if (stop) {
        ASSERT_EQ(0, xrv_pal_timer_stop(t));
        EXPECT_EQ(0, xrv_pal_timer_isRunning(t));
      }
      hold.unhook();
      if (!stop) {
        ASSERT_TRUE(p.wait_fired(1));
      } else {
        // A later arming's expiry is taken after the dropped one, so its callback
        // being the only one shows that the dropped one never came.
        ASSERT_EQ(0, xrv_pal_timer_start(t, 20, 0));
        ASSERT_TRUE(p.wait_fired(1));
      }
      ASSERT_TRUE(timer_lock_holders_become(0));
      EXPECT_EQ(1u, p.count());
      EXPECT_EQ(0, xrv_pal_timer_isRunning(t));
    }
  }
}

// Callers that keep a one-shot timer going from another thread start it
// whenever it is not running. Every arming that nothing stopped calls back
// exactly once: none is re-armed away between its expiry and its callback.
TEST_F(TimerTest, AOneShotStartedWheneverItIsNotRunningCallsBackForEveryArming) {
  Probe& p = probe();
  xrv_pal_timer_t* t = make(&p);
  const size_t kArmings = 90;
  size_t armed = 0;
  while (armed < kArmings) {
    if (!xrv_pal_timer_isRunning(t)) {
      ASSERT_EQ(0, xrv_pal_timer_start(t, 2, 0));
      ++armed;
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(p.wait_fired(kArmings, milliseconds(30000))) << p.count() << " callbacks of " << kArmings << " armings";
  ASSERT_TRUE(timer_lock_holders_become(0));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(t));
  EXPECT_EQ(kArmings, p.count());
}

TEST_F(TimerTest, StartingARunningTimerReArmsItFromNow) {
  Probe& p = probe();
  xrv_pal_timer_t* t = make(&p);
  ASSERT_EQ(0, xrv_pal_timer_start(t, 1000, 1));
  std::this_thread::sleep_for(milliseconds(600));
  auto restart = Clock::now();
  ASSERT_EQ(0, xrv_pal_timer_start(t, 1000, 1));
  ASSERT_TRUE(p.wait_fired(1));
  EXPECT_GE(p.times()[0] - restart, milliseconds(1000));
}

TEST_F(TimerTest, ZeroMillisecondsAndStopDisarm) {
  Probe& p = probe();
  xrv_pal_timer_t* t = make(&p);
  EXPECT_EQ(0, xrv_pal_timer_start(t, 0, 0));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(t));
  struct Case {
    const char* how;
    uint32_t periodic;
    int (*disarm)(xrv_pal_timer_t*);
  };
  const Case cases[] = {
      {"start 0 ms once", 0, [](xrv_pal_timer_t* x) { return xrv_pal_timer_start(x, 0, 0); }},
      {"start 0 ms periodic", 1, [](xrv_pal_timer_t* x) { return xrv_pal_timer_start(x, 0, 1); }},
      {"stop", 0, xrv_pal_timer_stop},
      {"stop periodic", 1, xrv_pal_timer_stop},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, xrv_pal_timer_start(t, 60, c.periodic)) << c.how;
    EXPECT_EQ(1, xrv_pal_timer_isRunning(t)) << c.how;
    EXPECT_EQ(0, c.disarm(t)) << c.how;
    EXPECT_EQ(0, xrv_pal_timer_isRunning(t)) << c.how;
  }
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(0u, p.count());
}

TEST_F(TimerTest, DeleteClearsTheHandleAndASecondDeleteReturns5) {
  Probe& p = probe();
  xrv_pal_timer_t*& t = make(&p);
  ASSERT_EQ(0, xrv_pal_timer_start(t, 50, 1));
  EXPECT_EQ(0, xrv_pal_timer_delete(&t));
  EXPECT_EQ(nullptr, t);
  EXPECT_EQ(5, xrv_pal_timer_delete(&t));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(0u, p.count());
}

TEST_F(TimerTest, DeleteDuringARunningExpiryLetsItFinish) {
  Probe& p = probe();
  xrv_pal_timer_t*& t = make_held(&p);
  ASSERT_TRUE(p.wait_inside(1));
  EXPECT_EQ(0, xrv_pal_timer_delete(&t));
  EXPECT_EQ(nullptr, t);
  p.open_gate();
  // The expiry ends on a handle that the delete left to it; the sanitizer
  // builds see any use after the free.
  ASSERT_TRUE(timer_lock_holders_become(0));
  std::this_thread::sleep_for(milliseconds(100));
  std::lock_guard<std::mutex> lk(p.m);
  EXPECT_EQ(p.fired.size(), static_cast<size_t>(p.finished));
}

TEST_F(TimerTest, AWaitForCallbacksAfterAStopEndsOnlyWithTheCallbackUnderWay) {
  Probe& p = probe();
  xrv_pal_timer_t*& t = make_held(&p);
  ASSERT_TRUE(p.wait_inside(1));
  ASSERT_EQ(0, xrv_pal_timer_stop(t));
  // The stop does not end the callback that holds the gate: a wait gives up.
  EXPECT_EQ(-1, xrv_pal_timer_wait_callbacks(t, 50));
  // The periodic timer may have begun more callbacks before the stop (each
  // held at the gate): the wait ends once every one of them has ended.
  std::atomic<bool> returned{false};
  int rc = -2;
  size_t begun_at_return = 0;
  int finished_at_return = -1;
  std::thread waiter([&] {
    rc = xrv_pal_timer_wait_callbacks(t, 20000);
    {
      std::lock_guard<std::mutex> lk(p.m);
      begun_at_return = p.fired.size();
      finished_at_return = p.finished;
    }
    returned = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(returned.load()) << "the wait ended while a callback still held the gate";
  p.open_gate();
  waiter.join();
  EXPECT_EQ(0, rc);
  EXPECT_GE(begun_at_return, 1u);
  EXPECT_EQ(static_cast<int>(begun_at_return), finished_at_return);
}

// Arms its own timer again for a minute, as callbacks that keep a period do.
struct ReArming {
  xrv_pal_timer_t* timer = nullptr;
  std::atomic<int> calls{0};
  static void callback(void* arg) {
    auto* r = static_cast<ReArming*>(arg);
    xrv_pal_timer_start(r->timer, 60000, 0);
    ++r->calls;
  }
};

TEST_F(TimerTest, AWaitForCallbacksTellsATimerItsCallbackArmedAgainFromOneAtRest) {
  ReArming r;
  timers_.push_back(nullptr);
  ASSERT_EQ(0, xrv_pal_timer_create(ReArming::callback, &r, "rearming", &timers_.back()));
  r.timer = timers_.back();
  ASSERT_EQ(0, xrv_pal_timer_wait_callbacks(r.timer, 20000));  // made stopped
  ASSERT_EQ(0, xrv_pal_timer_start(r.timer, 10, 0));
  const auto until = Clock::now() + milliseconds(20000);
  while (r.calls.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(2));
  ASSERT_EQ(1, r.calls.load());
  EXPECT_EQ(1, xrv_pal_timer_wait_callbacks(r.timer, 20000));
  ASSERT_EQ(0, xrv_pal_timer_stop(r.timer));
  EXPECT_EQ(0, xrv_pal_timer_wait_callbacks(r.timer, 20000));
  EXPECT_EQ(5, xrv_pal_timer_wait_callbacks(nullptr, 0));
}

// Arms its own timer again for a minute once the test opens its gate, as a
// callback that keeps a period does while a teardown settles the timer.
struct GatedReArming {
  xrv_pal_timer_t* timer = nullptr;
  Probe gate;
  static void callback(void* arg) {
    auto* r = static_cast<GatedReArming*>(arg);
    Probe::callback(&r->gate);
    xrv_pal_timer_start(r->timer, 60000, 0);
  }
};

// Settling waits for the callback under way and leaves the timer at rest, also
// when that callback arms it again after the settle's stop.
TEST_F(TimerTest, SettlingEndsWithTheCallbackUnderWayAndStopsWhatItArmedAgain) {
  GatedReArming r;
  r.gate.gate_open = false;
  timers_.push_back(nullptr);
  ASSERT_EQ(0, xrv_pal_timer_create(GatedReArming::callback, &r, "gated_rearming", &timers_.back()));
  r.timer = timers_.back();
  ASSERT_EQ(0, xrv_pal_timer_start(r.timer, 10, 0));
  ASSERT_TRUE(r.gate.wait_inside(1));
  // While the callback holds the gate the settle cannot end.
  EXPECT_EQ(-1, xrv_pal_timer_settle(r.timer, 50));
  std::atomic<bool> returned{false};
  int rc = -2;
  std::thread settler([&] {
    rc = xrv_pal_timer_settle(r.timer, 20000);
    returned = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(returned.load()) << "the settle ended while a callback still held the gate";
  r.gate.open_gate();  // the callback arms its timer again and ends
  settler.join();
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1, r.gate.finished);
  EXPECT_EQ(0, xrv_pal_timer_isRunning(r.timer));
  EXPECT_EQ(0, xrv_pal_timer_wait_callbacks(r.timer, 0));
  EXPECT_EQ(5, xrv_pal_timer_settle(nullptr, 0));
}

// A fast periodic timer calls back no more once it is settled, and what its
// callback reaches may then go (the sanitizer builds see any later use).
TEST_F(TimerTest, NothingOfASettledTimerRunsAfterwards) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto* p = new Probe;
    xrv_pal_timer_t* t = nullptr;
    ASSERT_EQ(0, xrv_pal_timer_create(Probe::callback, p, "settled", &t));
    ASSERT_EQ(0, xrv_pal_timer_start(t, 1, 1));
    ASSERT_TRUE(p->wait_fired(1));
    ASSERT_EQ(0, xrv_pal_timer_settle(t, 20000));
    const size_t at_rest = p->count();
    {
      std::lock_guard<std::mutex> lk(p->m);
      EXPECT_EQ(p->fired.size(), static_cast<size_t>(p->finished)) << "a callback still ran";
    }
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(at_rest, p->count());
    EXPECT_EQ(0, xrv_pal_timer_isRunning(t));
    delete p;
    ASSERT_EQ(0, xrv_pal_timer_delete(&t));
  }
  ASSERT_TRUE(timer_lock_holders_become(0));
}

TEST_F(TimerTest, OverlappingExpiriesHoldTheTimerLockUntilTheLastEnds) {
  Probe& a = probe();
  Probe& b = probe();
  a.gate_open = false;
  b.gate_open = false;
  xrv_pal_timer_t* ta = make(&a, "first");
  xrv_pal_timer_t* tb = make(&b, "second");
  ASSERT_EQ(0, xrv_pal_timer_start(ta, 10, 0));
  ASSERT_TRUE(a.wait_inside(1));
  ASSERT_EQ(0, xrv_pal_timer_start(tb, 10, 0));
  ASSERT_TRUE(b.wait_inside(1));
  EXPECT_EQ(2u, xrv_pal_wake_lock_holders(XRV_PAL_TIMER_WAKE_LOCK));

  b.open_gate();  // the later expiry ends first
  ASSERT_TRUE(timer_lock_holders_become(1));
  auto control = xrv_test::recorded("control");
  EXPECT_EQ(1u, count_of(control, kTake));
  EXPECT_EQ(0u, count_of(control, kRelease));

  a.open_gate();
  ASSERT_TRUE(timer_lock_holders_become(0));
  control = xrv_test::recorded("control");
  EXPECT_EQ(1u, count_of(control, kTake));
  EXPECT_EQ(1u, count_of(control, kRelease));
  EXPECT_EQ(kRelease, control.back());
}

// The pauses the thread that starts the expiries logged after its failed
// waits, in order.
std::vector<unsigned> failed_wait_pauses() {
  std::vector<unsigned> pauses;
  const std::string line = "next wait in ";
  for (const std::string& l : xrv_test::diag_lines()) {
    if (l.find("epoll_wait failed cause: ") == std::string::npos) continue;
    const size_t at = l.find(line);
    pauses.push_back(at == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(l.substr(at + line.size()))));
  }
  return pauses;
}

// Polls cond every few milliseconds until it holds, at most limit.
template <typename Cond>
bool wait_for(Cond cond, milliseconds limit = milliseconds(20000)) {
  const auto until = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > until) return cond();
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// A failed wait of the thread that starts the expiries does not end it: it
// waits again after a pause that doubles while the waits keep failing, each
// failure said once, and the timers fire again afterwards, also one that
// expired meanwhile.
TEST_F(TimerTest, TimersFireAgainAfterFailedWaitsOfTheTimerThread) {
  Probe& first = probe();
  Probe& later = probe();
  xrv_pal_timer_t* wakes = make(&first, "wakes_the_thread");
  xrv_pal_timer_t* due = make(&later, "due_meanwhile");
  // Once it has started an expiry the thread (made with the process's first
  // timer) has waited at least once.
  ASSERT_EQ(0, xrv_pal_timer_start(wakes, 1, 0));
  ASSERT_TRUE(first.wait_fired(1, milliseconds(20000)));
  // Its next three waits fail: at once when it is not back in its wait yet,
  // else after the expiry that wakes it.
  ASSERT_EQ(0, xrv_seam_host_fail(XRV_SEAM_FAULT_TIMER_WAIT, "", 3));
  ASSERT_EQ(0, xrv_pal_timer_start(wakes, 10, 0));
  ASSERT_TRUE(wait_for([] { return xrv_seam_host_fail_hits(XRV_SEAM_FAULT_TIMER_WAIT, "") >= 1; }))
      << "the thread never waited again";
  // A timer due while the thread pauses between its failed waits.
  ASSERT_EQ(0, xrv_pal_timer_start(due, 1, 0));
  ASSERT_TRUE(wait_for([] { return failed_wait_pauses().size() >= 3; })) << "the failed waits were not all said";
  ASSERT_TRUE(first.wait_fired(2, milliseconds(20000))) << "no timer fires after a failed wait";
  ASSERT_TRUE(later.wait_fired(1, milliseconds(20000))) << "no timer fires after a failed wait";
  EXPECT_EQ((std::vector<unsigned>{100, 200, 400}), failed_wait_pauses());
  uint64_t failed_at_us[4] = {0, 0, 0, 0};
  ASSERT_EQ(3u, xrv_seam_host_fail_times(XRV_SEAM_FAULT_TIMER_WAIT, "", failed_at_us, 4));
  const auto fired_us = std::chrono::duration_cast<std::chrono::microseconds>(later.times()[0].time_since_epoch());
  EXPECT_GT(static_cast<uint64_t>(fired_us.count()), failed_at_us[2]) << "a timer fired while the waits failed";
  // And later expiries as well.
  ASSERT_EQ(0, xrv_pal_timer_start(wakes, 10, 0));
  EXPECT_TRUE(first.wait_fired(3, milliseconds(20000)));
}

TEST_F(TimerTest, NullArgumentsGiveTheirCodes) {
  Probe& p = probe();
  xrv_pal_timer_t* keep = reinterpret_cast<xrv_pal_timer_t*>(0x1);
  EXPECT_EQ(5, xrv_pal_timer_create(nullptr, &p, "x", &keep));
  EXPECT_EQ(5, xrv_pal_timer_create(Probe::callback, &p, nullptr, &keep));
  EXPECT_EQ(5, xrv_pal_timer_create(Probe::callback, &p, "x", nullptr));
  EXPECT_EQ(reinterpret_cast<xrv_pal_timer_t*>(0x1), keep);
  EXPECT_TRUE(xrv_test::diag_contains("The input parameters is incorrect"));

  EXPECT_EQ(5, xrv_pal_timer_start(nullptr, 10, 0));
  EXPECT_EQ(5, xrv_pal_timer_stop(nullptr));
  EXPECT_EQ(5, xrv_pal_timer_delete(nullptr));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(nullptr));
  EXPECT_EQ(0, xrv_pal_timer_isPeriodic(nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("The input parameter is incorrect"));
  xrv_pal_timer_callbackInner(nullptr);
  EXPECT_TRUE(xrv_test::diag_contains("timer_info is NULL"));
  EXPECT_EQ(0u, xrv_pal_wake_lock_holders(XRV_PAL_TIMER_WAKE_LOCK));
}

// The first creation of a process picks the clock; a PC never uses the alarm
// clock, so it says so, once.
TEST(TimerClock, TheFallbackIsLoggedOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        xrv_test::TempRoot root;
        xrv_diag_sink_clear();
        Probe p;
        xrv_pal_timer_t* one = nullptr;
        xrv_pal_timer_t* two = nullptr;
        int rc = xrv_pal_timer_create(Probe::callback, &p, "one", &one) |
                 xrv_pal_timer_create(Probe::callback, &p, "two", &two);
        size_t said = 0;
        for (const auto& line : xrv_test::diag_lines()) {
          if (line.find("timers use CLOCK_BOOTTIME") != std::string::npos) ++said;
        }
        bool created = xrv_test::diag_contains("timer: one create success timer id: 0x");
        xrv_pal_timer_delete(&one);
        xrv_pal_timer_delete(&two);
        std::exit(rc == 0 && said == (xrv_seam_alarm_timers() ? 0u : 1u) && created ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
