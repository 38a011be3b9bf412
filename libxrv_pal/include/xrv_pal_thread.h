// Named, detached worker threads.
#ifndef XRV_PAL_THREAD_H
#define XRV_PAL_THREAD_H

#include "xrv_pal_api.h"

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_THREAD_NAME_MAX 128
#define XRV_PAL_THREAD_STACK_MIN 16384

typedef struct {
  uint32_t priority;    // applied only under a real-time scheduling policy
  uint32_t stack_size;  // bytes, at least 16384 (a sanitizer build gives the thread 4 times as much)
} xrv_pal_thread_attr;

typedef void (*xrv_pal_thread_entry_t)(void* arg);

typedef struct {
  pthread_t* thread_id;
  void* stackaddr;
  xrv_pal_thread_entry_t callback;
  void* arg;
} xrv_pal_thread_t;

XRV_PAL_API int xrv_pal_thread_create(xrv_pal_thread_t** thread, const char* name, const xrv_pal_thread_attr* attr,
                                      xrv_pal_thread_entry_t entry, void* arg);
XRV_PAL_API int xrv_pal_thread_delete(xrv_pal_thread_t** thread);
XRV_PAL_API int xrv_pal_thread_msleep(uint32_t ms);
XRV_PAL_API int xrv_pal_thread_suspend(xrv_pal_thread_t* thread);
XRV_PAL_API int xrv_pal_thread_resume(xrv_pal_thread_t* thread);
XRV_PAL_API uint64_t xrv_pal_thread_id(xrv_pal_thread_t* thread);

#ifdef __cplusplus
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The pauses of a thread whose read (or wait) fails: the first pause after a
// failed read, and the longest.
#define XRV_PAL_FAILED_READ_PAUSE_MS 100u
#define XRV_PAL_FAILED_READ_PAUSE_MAX_MS 60000u

// A reader's pause after a failed read of its queue (or socket, or wait). A read
// that fails keeps failing as a rule, so the reader neither spins nor floods the
// log, and it never ends (its posters would wait for ever): the first pause is
// first_ms, each further failed read doubles it up to max_ms, and a good read
// starts the pauses anew. Each failed read is one step, said once in the log
// with its pause. Used by the reader thread only.
class XrvReadBackoff {
 public:
  explicit XrvReadBackoff(uint32_t first_ms = XRV_PAL_FAILED_READ_PAUSE_MS,
                          uint32_t max_ms = XRV_PAL_FAILED_READ_PAUSE_MAX_MS)
      : first_(first_ms), max_(max_ms), next_(first_ms) {}
  // The pause after this failed read.
  uint32_t failed() {
    if (failures_ < UINT32_MAX) ++failures_;
    const uint32_t pause = next_;
    next_ = next_ >= max_ / 2 ? max_ : next_ * 2;
    return pause;
  }
  void served() {
    next_ = first_;
    failures_ = 0;
  }
  // Failed reads since the last good one (1 on the first of a series).
  uint32_t failures() const { return failures_; }

 private:
  uint32_t first_;
  uint32_t max_;
  uint32_t next_;
  uint32_t failures_ = 0;
};

// A thread's order to end, which also cuts short the pause the thread sits in
// meanwhile: the paused thread sleeps on the order itself and wakes only when
// its pause is over or the order comes, never to look whether it came.
class XrvStopSignal {
 public:
  XrvStopSignal() = default;
  XrvStopSignal(const XrvStopSignal&) = delete;
  XrvStopSignal& operator=(const XrvStopSignal&) = delete;
  // Gives the order and wakes a pause under way.
  void raise() {
    {
      std::lock_guard<std::mutex> g(lock_);
      raised_.store(true);
    }
    wake_.notify_all();
  }
  // Takes the order back, for the next start of the thread.
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    raised_.store(false);
  }
  bool raised() const { return raised_.load(); }
  // Sleeps ms, or less once the order comes; true when it came.
  bool pause(uint32_t ms) {
    std::unique_lock<std::mutex> held(lock_);
    return wake_.wait_for(held, std::chrono::milliseconds(ms), [this] { return raised_.load(); });
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> raised_{false};
};

// A reader's pause after a failed read: ms, or less once it is told to end, so
// that a thread told to end does not first sit out a long pause.
inline void xrv_pal_pause_unless(uint32_t ms, XrvStopSignal& stop) { stop.pause(ms); }
#endif

#endif
