// The device manager's platform handles (queues, timers), the message of its
// two queues and the run state of its two threads, shared by its source files.
#ifndef DEVMGR_RUNTIME_H
#define DEVMGR_RUNTIME_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "devmgr_types.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"

extern "C" {

// The message of "devmgr_event_queue" and "devmgr_queue". data is a heap block
// that belongs to whoever takes the message off a queue last, or null. Queues
// are sized by sizeof this record.
typedef struct {
  uint32_t sim_id;
  uint32_t event;
  uint32_t event_cause;
  void* data;
} devmgr_event_msg;

}  // extern "C"

static_assert(offsetof(devmgr_event_msg, data) >= 12, "three words before the data pointer");

struct DevmgrRuntime {
  std::atomic<xrv_pal_mq_t*> queue{nullptr};            // "devmgr_queue"
  std::atomic<xrv_pal_mq_t*> event_queue{nullptr};      // "devmgr_event_queue"
  std::atomic<xrv_pal_timer_t*> wm_timer{nullptr};      // "working_mode_timer"
  std::atomic<xrv_pal_timer_t*> exc_timer{nullptr};     // "mode_switch_exc_timer"
  std::atomic<xrv_pal_timer_t*> attach_timer{nullptr};  // "attach_recovery_timer"
  std::atomic<xrv_pal_timer_t*> poc_timer{nullptr};     // "poc_mbb_restore_timer"
  std::atomic<xrv_pal_timer_t*> event_timer{nullptr};   // "devmgr_event_timer"
  std::atomic<xrv_pal_timer_t*> retry_timer{nullptr};   // "devmgr_retry_timer"
  // Set only by the PC build's shutdown, which tests use between cases: both
  // threads then end after their current message.
  XrvStopSignal quit;
  std::atomic<int> threads_running{0};
  // Posts under way into the queues: a neighbour's post may hold a queue it has
  // read while the PC build's shutdown takes it away. (The shutdown brings the
  // timers to rest first, so their callbacks post no more by then.)
  std::atomic<int> posting{0};
  // One-second waits for the host's USB enumeration so far (event thread).
  std::atomic<uint8_t> power_on_waits{0};
  // The working-mode timer as last armed: its id (0 when deleted) and duration.
  std::atomic<uint32_t> wm_timer_id{0};
  std::atomic<uint32_t> wm_timer_ms{0};
};

DevmgrRuntime& devmgr_runtime();

// Counts a post into the device manager's queues for as long as it holds one.
struct DevmgrPosting {
  DevmgrPosting() { devmgr_runtime().posting.fetch_add(1); }
  ~DevmgrPosting() { devmgr_runtime().posting.fetch_sub(1); }
  DevmgrPosting(const DevmgrPosting&) = delete;
  DevmgrPosting& operator=(const DevmgrPosting&) = delete;
};

// The data blocks that travel on the two queues carry the host's APN record,
// password included: the event queue's the host MBIM service's 236-byte record,
// the business queue's an apn_profile. Whoever releases one wipes it first.
constexpr size_t kDevmgrEventDataSize = 236;
constexpr size_t kDevmgrBusinessDataSize = 252;
void devmgr_wipe_free(void* data, size_t size);

// One of the two worker threads: takes a message from its queue at a time and
// handles it under its wake lock, for ever. A failed read is logged once and read
// again after a pause that doubles while the reads keep failing (a thread that
// ended would leave its posters blocked); a good read starts the pause anew.
struct DevmgrWorker {
  int32_t (*get)(devmgr_event_msg* out);
  void (*handle)(devmgr_event_msg* msg);
  const char* wake_lock;
  const char* failed_read_line;
  size_t data_size;  // of the data blocks its queue carries
  // The queue it reads.
  xrv_pal_mq_t* (*queue)();
  // Moves the messages the thread posted to itself and that waited for room to
  // the back of its queue, before each read (or null).
  void (*flush_own_posts)();
};
void devmgr_worker_loop(const DevmgrWorker& worker);
// Starts a detached worker thread (default priority): 0 or -1.
int32_t devmgr_start_thread(const char* name, uint32_t stack_size, void (*entry)(void*));

// Creates a disarmed timer into slot: 0, or -1 after failure_line.
int32_t devmgr_create_timer(std::atomic<xrv_pal_timer_t*>& slot, xrv_pal_timer_cb_t cb, void* arg, const char* name,
                            const char* failure_line);
// Arms the timer in slot once for ms (0 ms, which would disarm a platform
// timer, arms 1 ms): 0, or -1 after failure_line (also when there is no timer).
int32_t devmgr_arm_timer(const std::atomic<xrv_pal_timer_t*>& slot, uint32_t ms, const char* failure_line);

// The state machine's own post: the business queue's put. On the business thread
// it never waits: the message joins the back of the queue, behind what was
// queued before it, or, while the queue is full, waits in order for the room
// that the thread's next reads make. 0 or -1.
int32_t devmgr_post_self(uint32_t card, uint32_t event, uint32_t cause);
// The business thread's own posts still waiting for room (PC tests and the
// teardown take them).
bool devmgr_take_self_post(devmgr_event_msg* out);

// Posts a timer's message to the business queue as every business message is
// posted (the POC gate first), without waiting: behind the business thread's
// own posts that wait for room, or straight to the queue. 0 posted (or dropped
// by the gate), -1 failed.
int32_t devmgr_post_from_timer(devmgr_event_msg* msg, const char* what);

// Calls the client's SMS slot, which takes the record over.
void devmgr_call_sms_ind(sms_store_state* rec);

#endif  // DEVMGR_RUNTIME_H
