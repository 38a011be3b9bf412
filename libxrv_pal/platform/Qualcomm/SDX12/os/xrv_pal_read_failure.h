// Inside the library: which failed read of a queue or semaphore the library
// says itself.
#ifndef XRV_PAL_READ_FAILURE_H
#define XRV_PAL_READ_FAILURE_H

// Whether the library says a failed read (or wait without time-out) of an
// object itself: only the first of a series. The reader says each step of its
// back-off with its pause, so that a read that keeps failing gives one line per
// step, not two; the cause is said at the start of the series. A series is the
// failed reads of one object (id tells apart objects made at the same address)
// by one thread; xrv_pal_read_served ends it.
struct XrvFailedRead {
  const void* object;
  long id;
};
inline XrvFailedRead& xrv_pal_last_failed_read() {
  static thread_local XrvFailedRead last = {nullptr, 0};
  return last;
}
inline bool xrv_pal_read_failure_to_say(const void* object, long id) {
  XrvFailedRead& last = xrv_pal_last_failed_read();
  if (last.object == object && last.id == id) return false;
  last = XrvFailedRead{object, id};
  return true;
}
inline void xrv_pal_read_served(const void* object) {
  XrvFailedRead& last = xrv_pal_last_failed_read();
  if (last.object == object) last = XrvFailedRead{nullptr, 0};
}

#endif
