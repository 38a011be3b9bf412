// Posting to the managers' queues without waiting for ever.
//
// Work passes between the daemon's threads as messages in bounded queues, and a
// post waits while its queue is full. Three such waits would never end:
//   - a thread waiting for room in its own queue (it alone empties it);
//   - a ring of threads, each waiting for room in the queue of the next (the
//     client posts to the device manager, whose thread waits for room in the
//     client's queue, say), or waiting for the next to finish something;
//   - a thread waiting for room while it holds a lock that the queue's reader
//     needs before it can take the next message.
// The put here waits like the platform's put, but never in those three cases:
// there it fails at once, logged with the queue's name, the message id and what
// was dropped, and the caller takes the path of a failed post.
//
// To see a ring, each queue knows its reader (the thread that empties it), and
// a thread that starts to wait publishes what it waits for: room in a queue, or
// another thread. A poster about to wait follows that chain from the queue's
// reader; when it leads back to the poster, waiting would close the ring. The
// last thread to join a ring sees all the others' published waits, so at least
// one post of every ring fails and the ring comes undone.
//
// The locks counted here are the ones that readers take in their handling and
// that other threads hold around work that might post: the NV update locks, the
// client context's lock, the device manager's context lock, the bootstrap cache's
// lock, the logging and recovery locks and the MQTT engine's mutex. A post made
// with one of them held is logged, and refused when its queue is full.
#ifndef XRV_ULVEX_QUEUE_POST_H
#define XRV_ULVEX_QUEUE_POST_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_mq.h"
#include "xrv_pal_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// The result of a post that was not queued (the platform put's own number).
#define XRV_ULVEX_QUEUE_NOT_QUEUED 308

// The calling thread takes the messages off queue (each queue has one reader).
void xrv_ulvex_queue_reader_set(xrv_pal_mq_t* queue);
// Forgets the reader of a queue about to be deleted.
void xrv_ulvex_queue_reader_clear(xrv_pal_mq_t* queue);

// Puts size bytes of msg on queue, waiting while it is full unless the wait would
// last for ever (above). 0 when queued; XRV_ULVEX_QUEUE_NOT_QUEUED when not (a
// refused wait is logged "<queue>: message <id> not queued, <what> dropped" with
// the reason); 7 for a missing queue or message. msg_id and what only name the
// message in that line.
int xrv_ulvex_queue_put(xrv_pal_mq_t* queue, const void* msg, uint32_t size, uint32_t msg_id, const char* what);

// The calling thread's number in the chain of waits; a thread that others wait
// for (not on a queue) names itself with it.
int xrv_ulvex_queue_thread_id(void);

// The calling thread waits, until the matching end, for the thread of number
// thread_id to finish something; meanwhile it still empties its own queue
// own_queue (null: it empties nothing).
void xrv_ulvex_queue_wait_thread_begin(int thread_id, xrv_pal_mq_t* own_queue);
void xrv_ulvex_queue_wait_thread_end(void);

// The counted locks: the holder says so while it holds one (nesting counts).
void xrv_ulvex_queue_lock_taken(void);
void xrv_ulvex_queue_lock_released(void);
// Counted locks the calling thread holds, the NV update locks included.
int xrv_ulvex_queue_locks_held(void);

// Refused waits since the start of the process, by reason, and the posts made
// with a counted lock held ("<queue>: message <id> posted with a lock held").
typedef struct {
  uint32_t own_queue;   // a post of the queue's own reader
  uint32_t ring;        // the queue's reader waits, through others, for the poster
  uint32_t lock_held;   // the poster held a counted lock
  uint32_t under_lock;  // posts made with a counted lock held, queued or not
} xrv_ulvex_queue_refusals;
void xrv_ulvex_queue_refusals_get(xrv_ulvex_queue_refusals* out);

#ifdef __cplusplus
}

#include <deque>
#include <vector>

// Holds a mutex for a scope and counts it as a lock that no waiting post may
// be made under.
template <typename Mutex>
class XrvCountedLock {
 public:
  explicit XrvCountedLock(Mutex& m) : m_(m) {
    m_.lock();
    xrv_ulvex_queue_lock_taken();
  }
  ~XrvCountedLock() {
    xrv_ulvex_queue_lock_released();
    m_.unlock();
  }
  XrvCountedLock(const XrvCountedLock&) = delete;
  XrvCountedLock& operator=(const XrvCountedLock&) = delete;

 private:
  Mutex& m_;
};

// A reader's pause after a failed read of its queue: XrvReadBackoff and
// xrv_pal_pause_unless (xrv_pal_thread.h), the same for every thread that reads.

// A reader's posts to its own queue. Waiting there would never end, so a post
// joins the back of the queue when there is room and otherwise waits here, in
// order, behind the messages already queued: the reader moves what waits here
// to the queue (flush) before each read, as reading makes room. At most
// `limit` messages wait; a post beyond that is dropped and logged. Used by the
// reader thread only.
class XrvSelfPosts {
 public:
  XrvSelfPosts(uint32_t msg_size, size_t limit) : msg_size_(msg_size), limit_(limit) {}
  // 0 when queued or kept; XRV_ULVEX_QUEUE_NOT_QUEUED when dropped.
  int put(xrv_pal_mq_t* queue, const void* msg, uint32_t msg_id, const char* what);
  // Moves the kept messages to the queue while it has room, oldest first.
  void flush(xrv_pal_mq_t* queue);
  size_t size() const { return kept_.size(); }
  // Takes the oldest kept message without queueing it (when its queue is gone).
  bool take(void* out);
  void clear() { kept_.clear(); }

 private:
  uint32_t msg_size_;
  size_t limit_;
  std::deque<std::vector<unsigned char>> kept_;
};
#endif

#endif
