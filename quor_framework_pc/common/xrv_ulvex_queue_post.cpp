#include "xrv_ulvex_queue_post.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"

#define QUEUE_POST_TAG "QPOST"

namespace {

// What one thread waits for now, as the others see it. A slot belongs to a
// thread from its first need of one to its end.
struct Waiter {
  std::atomic<pid_t> tid{0};                   // 0: the slot is free
  std::atomic<xrv_pal_mq_t*> queue{nullptr};   // room in this queue
  std::atomic<int> thread{-1};                 // or this thread (slot number)
  std::atomic<xrv_pal_mq_t*> drains{nullptr};  // which meanwhile empties this queue
};
constexpr int kWaiters = 64;
Waiter g_waiters[kWaiters];

struct Reader {
  std::atomic<xrv_pal_mq_t*> queue{nullptr};
  std::atomic<int> waiter{-1};
};
constexpr int kReaders = 32;
Reader g_readers[kReaders];

std::atomic<uint32_t> g_refused_own{0};
std::atomic<uint32_t> g_refused_ring{0};
std::atomic<uint32_t> g_refused_lock{0};
std::atomic<uint32_t> g_under_lock{0};

thread_local int t_locks_held = 0;

// A refused wait is looked at again a few times over a few milliseconds before
// the post gives up: a reader seen waiting may be just leaving its wait.
constexpr int kRecheckTries = 5;
constexpr auto kRecheckPause = std::chrono::milliseconds(2);

// The calling thread's slot, taken at its first need and given back at its end.
struct OwnSlot {
  int index = -1;
  ~OwnSlot() {
    if (index < 0) return;
    Waiter& w = g_waiters[index];
    w.queue.store(nullptr);
    w.thread.store(-1);
    w.drains.store(nullptr);
    for (Reader& r : g_readers) {
      int mine = index;
      r.waiter.compare_exchange_strong(mine, -1);
    }
    w.tid.store(0);
  }
};
thread_local OwnSlot t_slot;

int own_slot() {
  if (t_slot.index >= 0) return t_slot.index;
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  for (int i = 0; i < kWaiters; ++i) {
    pid_t free_slot = 0;
    if (g_waiters[i].tid.compare_exchange_strong(free_slot, tid)) {
      t_slot.index = i;
      return i;
    }
  }
  XRV_LOGE(QUEUE_POST_TAG, "no slot left for thread %d: its waits are not seen by others", static_cast<int>(tid));
  return -1;
}

int reader_of(const xrv_pal_mq_t* queue) {
  for (const Reader& r : g_readers) {
    if (r.queue.load() == queue) return r.waiter.load();
  }
  return -1;
}

// Whether the thread of slot `self`, waiting for room in `queue`, would wait
// for itself: the chain of waits from the queue's reader leads back to it.
bool closes_ring(int self, xrv_pal_mq_t* queue) {
  xrv_pal_mq_t* via = queue;
  int at = reader_of(queue);
  for (int steps = 0; at >= 0 && steps <= kWaiters; ++steps) {
    if (at == self) return true;
    const Waiter& w = g_waiters[at];
    if (xrv_pal_mq_t* next = w.queue.load()) {
      via = next;
      at = reader_of(next);
      continue;
    }
    int other = w.thread.load();
    // A reader waiting for another thread while it still empties the queue we
    // came by will make room in it. Reached from a thread that waits for it
    // (no queue on the way), what it empties helps none of the waits behind.
    if (other < 0 || (via && w.drains.load() == via)) return false;
    via = nullptr;
    at = other;
  }
  return false;
}

enum class Refusal { kNone, kOwnQueue, kRing, kLockHeld };

const char* refusal_text(Refusal r) {
  switch (r) {
    case Refusal::kOwnQueue:
      return "a post of the queue's own reader";
    case Refusal::kRing:
      return "the queue's reader waits for this thread";
    case Refusal::kLockHeld:
      return "the poster holds a lock";
    default:
      return "";
  }
}

// Why waiting for room in queue would last for ever (kNone: it would not).
Refusal why_not_wait(int self, xrv_pal_mq_t* queue) {
  if (xrv_ulvex_queue_locks_held() > 0) return Refusal::kLockHeld;
  if (self < 0) return Refusal::kNone;
  if (reader_of(queue) == self) return Refusal::kOwnQueue;
  return closes_ring(self, queue) ? Refusal::kRing : Refusal::kNone;
}

void count(Refusal r) {
  switch (r) {
    case Refusal::kOwnQueue:
      ++g_refused_own;
      break;
    case Refusal::kRing:
      ++g_refused_ring;
      break;
    case Refusal::kLockHeld:
      ++g_refused_lock;
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

void xrv_ulvex_queue_reader_set(xrv_pal_mq_t* queue) {
  if (!queue) return;
  const int self = own_slot();
  for (Reader& r : g_readers) {
    if (r.queue.load() == queue) {
      r.waiter.store(self);
      return;
    }
  }
  for (Reader& r : g_readers) {
    xrv_pal_mq_t* none = nullptr;
    if (r.queue.compare_exchange_strong(none, queue)) {
      r.waiter.store(self);
      return;
    }
  }
  XRV_LOGE(QUEUE_POST_TAG, "no room to name the reader of %s", queue->name);
}

void xrv_ulvex_queue_reader_clear(xrv_pal_mq_t* queue) {
  if (!queue) return;
  for (Reader& r : g_readers) {
    if (r.queue.load() == queue) {
      r.waiter.store(-1);
      r.queue.store(nullptr);
    }
  }
}

int xrv_ulvex_queue_put(xrv_pal_mq_t* queue, const void* msg, uint32_t size, uint32_t msg_id, const char* what) {
  if (!queue || !msg || size == 0) return 7;
  // A post under a lock breaks the rule even when its queue has room: with the
  // queue full it would have waited. Said every time, so that a run shows it.
  if (xrv_ulvex_queue_locks_held() > 0) {
    ++g_under_lock;
    XRV_LOGE(QUEUE_POST_TAG, "%s: message %u posted with a lock held", queue->name, msg_id);
  }
  const uint32_t no_wait = 0;
  if (xrv_pal_mq_put(queue, msg, size, &no_wait) == 0) return 0;
  // Full: before waiting, say so, then look whether the wait could end. Only a
  // thread that others can wait for (a reader, or one named) has a slot: no
  // chain of waits passes through any other.
  const int self = t_slot.index;
  if (self >= 0) g_waiters[self].queue.store(queue);
  Refusal refusal = why_not_wait(self, queue);
  for (int i = 0; refusal != Refusal::kNone && i < kRecheckTries; ++i) {
    if (xrv_pal_mq_put(queue, msg, size, &no_wait) == 0) {
      if (self >= 0) g_waiters[self].queue.store(nullptr);
      return 0;
    }
    std::this_thread::sleep_for(kRecheckPause);
    refusal = why_not_wait(self, queue);
  }
  int rc = 0;
  if (refusal == Refusal::kNone) {
    rc = xrv_pal_mq_put(queue, msg, size, nullptr) == 0 ? 0 : XRV_ULVEX_QUEUE_NOT_QUEUED;
  } else {
    count(refusal);
    XRV_LOGE(QUEUE_POST_TAG, "%s: message %u not queued, %s dropped (full; waiting would not end: %s)", queue->name,
             msg_id, what ? what : "the message", refusal_text(refusal));
    rc = XRV_ULVEX_QUEUE_NOT_QUEUED;
  }
  if (self >= 0) g_waiters[self].queue.store(nullptr);
  return rc;
}

int xrv_ulvex_queue_thread_id(void) { return own_slot(); }

void xrv_ulvex_queue_wait_thread_begin(int thread_id, xrv_pal_mq_t* own_queue) {
  const int self = own_slot();
  if (self < 0) return;
  g_waiters[self].drains.store(own_queue);
  g_waiters[self].thread.store(thread_id);
}

void xrv_ulvex_queue_wait_thread_end(void) {
  if (t_slot.index < 0) return;
  g_waiters[t_slot.index].thread.store(-1);
  g_waiters[t_slot.index].drains.store(nullptr);
}

void xrv_ulvex_queue_lock_taken(void) { ++t_locks_held; }
void xrv_ulvex_queue_lock_released(void) { --t_locks_held; }
int xrv_ulvex_queue_locks_held(void) { return t_locks_held + xrv_pal_nvm_update_locks_held(); }

void xrv_ulvex_queue_refusals_get(xrv_ulvex_queue_refusals* out) {
  if (!out) return;
  out->own_queue = g_refused_own.load();
  out->ring = g_refused_ring.load();
  out->lock_held = g_refused_lock.load();
  out->under_lock = g_under_lock.load();
}

}  // extern "C"

// ---- a reader's posts to its own queue ----

int XrvSelfPosts::put(xrv_pal_mq_t* queue, const void* msg, uint32_t msg_id, const char* what) {
  const uint32_t no_wait = 0;
  // Behind what waits here already, or straight to the back of the queue.
  if (kept_.empty() && queue && xrv_pal_mq_put(queue, msg, msg_size_, &no_wait) == 0) return 0;
  if (kept_.size() >= limit_) {
    XRV_LOGE(QUEUE_POST_TAG, "%s: message %u not queued, %s dropped (full, and %zu of the reader's own wait)",
             queue ? queue->name : "queue", msg_id, what ? what : "the message", kept_.size());
    return XRV_ULVEX_QUEUE_NOT_QUEUED;
  }
  const auto* bytes = static_cast<const unsigned char*>(msg);
  kept_.emplace_back(bytes, bytes + msg_size_);
  return 0;
}

void XrvSelfPosts::flush(xrv_pal_mq_t* queue) {
  const uint32_t no_wait = 0;
  while (queue && !kept_.empty() && xrv_pal_mq_put(queue, kept_.front().data(), msg_size_, &no_wait) == 0) {
    kept_.pop_front();
  }
}

bool XrvSelfPosts::take(void* out) {
  if (kept_.empty()) return false;
  std::memcpy(out, kept_.front().data(), msg_size_);
  kept_.pop_front();
  return true;
}
