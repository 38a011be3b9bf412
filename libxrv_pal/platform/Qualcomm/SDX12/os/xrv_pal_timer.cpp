#include "xrv_pal_timer.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <unordered_map>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_wakelock.h"

#define TIMER_TAG "TIMER"

// A timer is a kernel timer descriptor. One notification thread sleeps on all
// of them and starts a new thread for each expiry. Expiries find their timer by
// id under the table's lock, and a timer deleted while an expiry of it runs is
// freed only when the last such expiry ends. Every start and stop counts as a
// new arming, and so does a delete: an expiry taken under an earlier one that
// has not yet begun its callback is dropped, so that once a stop or a delete
// returns nothing calls back but an expiry already inside its callback (which
// holds the wake lock "timer").
// A one-shot timer stays running from its start until its expiry's callback
// begins, also after the kernel has let it run out: a caller that starts the
// timer whenever it is not running would otherwise re-arm it in between and
// drop the callback it was waiting for. (The kernel reports a one-shot timer
// as run out even before it counts its expiry.)
struct xrv_pal_timer {
  int fd;
  uint64_t id;
  xrv_pal_timer_cb_t callback;
  void* arg;
  uint32_t running;  // expiries started and not yet ended
  uint64_t arming;   // bumped by every start, stop and delete
  bool once_armed;   // armed once, and its expiry not yet taken
  uint32_t due;      // expiries of the current arming taken, their callbacks not yet begun
  bool deleted;
};

namespace {

struct TimerTable {
  std::mutex lock;
  // Told under the lock when the last running expiry of a timer has ended.
  std::condition_variable idle;
  std::unordered_map<uint64_t, xrv_pal_timer_t*> live;
  uint64_t next_id = 1;
  int epoll_fd = -1;
};

TimerTable& timers() {
  static TimerTable* table = new TimerTable;  // outlives detached threads at exit
  return *table;
}

void free_timer(xrv_pal_timer_t* t) {
  XRV_MEM_TRACE_FREE(t);
  xrv_pal_free(t);
}

// Ends one expiry; frees a timer deleted while it ran.
void end_expiry(xrv_pal_timer_t* t) {
  TimerTable& table = timers();
  std::lock_guard<std::mutex> g(table.lock);
  if (--t->running != 0) return;
  if (t->deleted) free_timer(t);
  table.idle.notify_all();
}

// One expiry on its way to its callback: the timer and the arming it came from.
struct Expiry {
  xrv_pal_timer_t* timer;
  uint64_t arming;
};

// The expiry's callback may begin: the timer is still armed as when the expiry
// was taken. Either way the expiry no longer keeps the timer running.
bool begin_callback(xrv_pal_timer_t* t, uint64_t arming) {
  TimerTable& table = timers();
  std::lock_guard<std::mutex> g(table.lock);
  if (t->arming != arming) return false;
  if (t->due > 0) --t->due;
  return true;
}

// The callback under the wake lock "timer"; with an arming, only while the
// timer is still armed as then. The lock is taken before that check: a stop
// either comes after it and finds this expiry holding the lock, or comes
// before it and drops the expiry. Overlapping expiries share the one kernel
// lock: it is released when the last of them ends, not by the first to finish.
void call_back(xrv_pal_timer_t* timer, const uint64_t* arming) {
  xrv_pal_wake_lock_hold(XRV_PAL_TIMER_WAKE_LOCK);
  const bool call = !arming || begin_callback(timer, *arming);
  if (timer->callback && call) {
    xrv_seam_checkpoint("timer.callback_begun");
    timer->callback(timer->arg);
  }
  xrv_pal_wake_lock_drop(XRV_PAL_TIMER_WAKE_LOCK);
}

void* expiry_thread(void* arg) {
  std::unique_ptr<Expiry> e(static_cast<Expiry*>(arg));
  xrv_seam_checkpoint("timer.expiry_taken");
  call_back(e->timer, &e->arming);
  end_expiry(e->timer);
  xrv_seam_checkpoint("timer.expiry_ended");
  return nullptr;
}

// Takes the expiration of one timer, if it is still due, and starts its thread.
void expire(uint64_t id) {
  auto* e = new (std::nothrow) Expiry{nullptr, 0};
  if (!e) {
    XRV_LOGE(TIMER_TAG, "timer expiry thread failed cause: %d %s", ENOMEM, std::strerror(ENOMEM));
    return;  // the expiry stays unread: the next wait reports it again
  }
  {
    TimerTable& table = timers();
    std::lock_guard<std::mutex> g(table.lock);
    auto it = table.live.find(id);
    uint64_t expirations = 0;
    // deleted since the kernel reported it, or nothing to read when the timer
    // was stopped or re-armed in between
    if (it == table.live.end() ||
        read(it->second->fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) {
      delete e;
      return;
    }
    e->timer = it->second;
    e->arming = e->timer->arming;
    ++e->timer->running;
    ++e->timer->due;
    e->timer->once_armed = false;
  }
  xrv_pal_timer_t* t = e->timer;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  int rc = pthread_create(&th, &attr, expiry_thread, e);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    XRV_LOGE(TIMER_TAG, "timer expiry thread failed cause: %d %s", rc, std::strerror(rc));
    const uint64_t arming = e->arming;
    delete e;
    begin_callback(t, arming);  // this expiry calls nothing back
    end_expiry(t);
  }
}

// The one thread that starts every expiry of the process: it never ends, or no
// timer would fire again. A failed wait is said once, with the pause before the
// next one, so that a wait that keeps failing neither spins nor floods the log.
void* notification_thread(void* arg) {
  int epoll_fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  epoll_event events[16];
  XrvReadBackoff backoff;
  for (;;) {
    int n;
    if (xrv_seam_fault(XRV_SEAM_FAULT_TIMER_WAIT, "")) {
      errno = EBADF;  // a wait the kernel refuses
      n = -1;
    } else {
      n = epoll_wait(epoll_fd, events, 16, -1);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      const uint32_t pause_ms = backoff.failed();
      XRV_LOGE(TIMER_TAG, "epoll_wait failed cause: %d %s, next wait in %u ms", err, std::strerror(err),
               static_cast<unsigned>(pause_ms));
      xrv_pal_thread_msleep(pause_ms);
      continue;
    }
    backoff.served();
    for (int i = 0; i < n; ++i) {
      xrv_seam_checkpoint("timer.expiry_reported");
      expire(events[i].data.u64);
    }
  }
}

// The epoll set of the notification thread, started with the first timer.
// Called with the table's lock held.
int notification_set(TimerTable& table) {
  if (table.epoll_fd >= 0) return table.epoll_fd;
  int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return -1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  int rc = pthread_create(&th, &attr, notification_thread, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    close(fd);
    errno = rc;
    return -1;
  }
  pthread_setname_np(th, "timer_notify");
  table.epoll_fd = fd;
  return fd;
}

// A kernel timer on the alarm clock where the system may use it, else on the
// boot-time clock (said once in the log).
int kernel_timer() {
  static std::atomic<bool> alarm_refused{false};
  if (xrv_seam_alarm_timers() && !alarm_refused.load()) {
    int fd = timerfd_create(CLOCK_BOOTTIME_ALARM, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0 || errno == ENOMEM || errno == EMFILE || errno == ENFILE) return fd;
    int err = errno;
    if (!alarm_refused.exchange(true)) {
      XRV_LOGW(TIMER_TAG, "CLOCK_BOOTTIME_ALARM refused cause: %d %s, timers use CLOCK_BOOTTIME", err,
               std::strerror(err));
    }
  } else if (!alarm_refused.exchange(true)) {
    XRV_LOGW(TIMER_TAG, "CLOCK_BOOTTIME_ALARM not used here, timers use CLOCK_BOOTTIME");
  }
  return timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
}

// Arms the kernel timer (0 ms disarms it) as a new arming: the expiries of
// earlier armings that have not begun their callbacks are dropped. 0 or errno.
// Called with the table's lock held, as expiries take their arming under it.
int arm_locked(xrv_pal_timer_t* timer, uint32_t ms, uint32_t periodic) {
  struct itimerspec its;
  std::memset(&its, 0, sizeof its);
  its.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  its.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  if (periodic) its.it_interval = its.it_value;
  if (timerfd_settime(timer->fd, 0, &its, nullptr) != 0) return errno;
  ++timer->arming;
  timer->due = 0;
  timer->once_armed = ms != 0 && !periodic;
  return 0;
}

int set_timer(xrv_pal_timer_t* timer, uint32_t ms, uint32_t periodic) {
  int err = 0;
  {
    TimerTable& table = timers();
    std::lock_guard<std::mutex> g(table.lock);
    err = arm_locked(timer, ms, periodic);
  }
  if (err != 0) {
    XRV_LOGE(TIMER_TAG, "timer_settime failed cause: %d %s", err, std::strerror(err));
    return -1;
  }
  return 0;
}

// The timer's current setting; 0 or -1 (logged).
int get_timer(xrv_pal_timer_t* timer, struct itimerspec* its) {
  if (timerfd_gettime(timer->fd, its) != 0) {
    int err = errno;
    XRV_LOGE(TIMER_TAG, "timer_gettime failed cause: %d %s", err, std::strerror(err));
    return -1;
  }
  return 0;
}

bool nonzero(const struct timespec& ts) { return ts.tv_sec != 0 || ts.tv_nsec != 0; }

// Armed, or armed once and its expiry not yet taken. Under the table's lock;
// false when the kernel cannot be asked (*err then says why).
bool armed_locked(xrv_pal_timer_t* timer, int* err) {
  struct itimerspec its;
  if (timerfd_gettime(timer->fd, &its) != 0) {
    *err = errno;
    return false;
  }
  *err = 0;
  return timer->once_armed || nonzero(its.it_value) || nonzero(its.it_interval);
}

// Waits, until `until`, for the timer to have no expiry on its way to or in its
// callback. Under the table's lock, which no expiry holds while it runs.
bool wait_idle_locked(std::unique_lock<std::mutex>& held, xrv_pal_timer_t* timer,
                      std::chrono::steady_clock::time_point until) {
  return timers().idle.wait_until(held, until, [timer] { return timer->running == 0; });
}

std::chrono::steady_clock::time_point deadline(uint32_t timeout_ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

extern "C" int xrv_pal_timer_create(xrv_pal_timer_cb_t callback, void* arg, const char* name, xrv_pal_timer_t** timer) {
  if (!callback || !name || !timer) {
    XRV_LOGE(TIMER_TAG, "The input parameters is incorrect");
    return 5;
  }
  auto* t = static_cast<xrv_pal_timer_t*>(xrv_pal_calloc(1, sizeof(xrv_pal_timer_t)));
  XRV_MEM_TRACE_MALLOC(t, sizeof(xrv_pal_timer_t));
  if (!t) {
    XRV_LOGE(TIMER_TAG, "malloc timer_info failed");
    return -1;
  }
  t->callback = callback;
  t->arg = arg;
  t->fd = kernel_timer();
  if (t->fd < 0) {
    int err = errno;
    free_timer(t);
    XRV_LOGE(TIMER_TAG, "timer_create failed cause: %d %s", err, std::strerror(err));
    return err == ENOMEM ? 403 : -1;
  }
  {
    TimerTable& table = timers();
    std::lock_guard<std::mutex> g(table.lock);
    t->id = table.next_id++;
    int epoll_fd = notification_set(table);
    epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.u64 = t->id;
    if (epoll_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, t->fd, &ev) != 0) {
      int err = errno;
      close(t->fd);
      free_timer(t);
      XRV_LOGE(TIMER_TAG, "timer_create failed cause: %d %s", err, std::strerror(err));
      return err == ENOMEM ? 403 : -1;
    }
    table.live[t->id] = t;
  }
  XRV_LOGI(TIMER_TAG, "timer: %s create success timer id: 0x%x", name,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(t)));
  *timer = t;
  return 0;
}

extern "C" int xrv_pal_timer_start(xrv_pal_timer_t* timer, uint32_t ms, uint32_t periodic) {
  if (!timer) {
    XRV_LOGE(TIMER_TAG, "The input parameter is incorrect");
    return 5;
  }
  return set_timer(timer, ms, periodic);
}

extern "C" int xrv_pal_timer_stop(xrv_pal_timer_t* timer) {
  if (!timer) {
    XRV_LOGE(TIMER_TAG, "The input parameter is incorrect");
    return 5;
  }
  return set_timer(timer, 0, 0);
}

extern "C" int xrv_pal_timer_delete(xrv_pal_timer_t** timer) {
  if (!timer || !*timer) {
    XRV_LOGE(TIMER_TAG, "The input parameter is incorrect");
    return 5;
  }
  xrv_pal_timer_t* t = *timer;
  TimerTable& table = timers();
  {
    std::lock_guard<std::mutex> g(table.lock);
    if (epoll_ctl(table.epoll_fd, EPOLL_CTL_DEL, t->fd, nullptr) != 0 || close(t->fd) != 0) {
      int err = errno;
      XRV_LOGE(TIMER_TAG, "timer_delete failed cause: %d %s", err, std::strerror(err));
      return -1;
    }
    table.live.erase(t->id);
    // As a stop: an expiry taken but not yet in its callback calls nothing back.
    ++t->arming;
    t->due = 0;
    t->once_armed = false;
    t->fd = -1;
    t->deleted = true;
    if (t->running == 0) free_timer(t);
  }
  *timer = nullptr;
  return 0;
}

// Armed, or an expiry of the current arming on its way to its callback: not yet
// taken from the kernel, or taken and its callback not begun. Asked under the
// table's lock, which the taking of an expiry holds too.
extern "C" int xrv_pal_timer_isRunning(xrv_pal_timer_t* timer) {
  if (!timer) {
    XRV_LOGE(TIMER_TAG, "The input parameter is incorrect");
    return 0;
  }
  struct itimerspec its;
  int err = 0;
  bool pending = false;
  {
    TimerTable& table = timers();
    std::lock_guard<std::mutex> g(table.lock);
    if (timerfd_gettime(timer->fd, &its) != 0) {
      err = errno;
    } else {
      pending = timer->once_armed || timer->due > 0;
    }
  }
  if (err != 0) {
    XRV_LOGE(TIMER_TAG, "timer_gettime failed cause: %d %s", err, std::strerror(err));
    return 0;
  }
  return pending || nonzero(its.it_value) || nonzero(its.it_interval) ? 1 : 0;
}

extern "C" int xrv_pal_timer_isPeriodic(xrv_pal_timer_t* timer) {
  if (!timer) {
    XRV_LOGE(TIMER_TAG, "The input parameter is incorrect");
    return 0;
  }
  struct itimerspec its;
  if (get_timer(timer, &its) != 0) return 0;
  return nonzero(its.it_interval) ? 1 : 0;
}

extern "C" int xrv_pal_timer_wait_callbacks(xrv_pal_timer_t* timer, uint32_t timeout_ms) {
  if (!timer) {
    XRV_LOGE(TIMER_TAG, "The input parameter is incorrect");
    return 5;
  }
  // Under the table's lock no expiry is taken: a timer found here neither armed
  // nor running stays so.
  std::unique_lock<std::mutex> held(timers().lock);
  if (!wait_idle_locked(held, timer, deadline(timeout_ms))) return -1;
  int err = 0;
  const bool armed = armed_locked(timer, &err);
  if (err != 0) return -1;
  return armed ? 1 : 0;
}

extern "C" int xrv_pal_timer_settle(xrv_pal_timer_t* timer, uint32_t timeout_ms) {
  if (!timer) {
    XRV_LOGE(TIMER_TAG, "The input parameter is incorrect");
    return 5;
  }
  if (set_timer(timer, 0, 0) != 0) return -1;
  bool idle = false;
  int asked = 0;
  int disarmed = 0;
  {
    std::unique_lock<std::mutex> held(timers().lock);
    idle = wait_idle_locked(held, timer, deadline(timeout_ms));
    // A callback that ran until now may have armed the timer again. None runs
    // now and, under the lock, none begins: disarmed here, it stays at rest.
    if (idle && armed_locked(timer, &asked)) disarmed = arm_locked(timer, 0, 0);
  }
  if (!idle) {
    XRV_LOGE(TIMER_TAG, "timer 0x%x: a callback still runs after %u ms",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(timer)), static_cast<unsigned>(timeout_ms));
    return -1;
  }
  if (asked != 0) {
    XRV_LOGE(TIMER_TAG, "timer_gettime failed cause: %d %s", asked, std::strerror(asked));
    return -1;
  }
  if (disarmed != 0) {
    XRV_LOGE(TIMER_TAG, "timer_settime failed cause: %d %s", disarmed, std::strerror(disarmed));
    return -1;
  }
  return 0;
}

extern "C" void xrv_pal_timer_callbackInner(xrv_pal_timer_t* timer) {
  if (!timer) {
    XRV_LOGE(TIMER_TAG, "timer_info is NULL");
    return;
  }
  call_back(timer, nullptr);
}
