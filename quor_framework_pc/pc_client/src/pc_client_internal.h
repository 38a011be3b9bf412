// The client's own pieces shared between its files and with its tests.
#ifndef PC_CLIENT_INTERNAL_H
#define PC_CLIENT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "pc_client.h"

#define PC_CLIENT_TAG "DQN_VORNAS"

namespace pc_client {

// What an action returns when the manager it would start or call is not part of
// the daemon: the step is logged as skipped, never counted as done.
constexpr int32_t kAbsent = INT32_MIN;

// One start-up step: its action, the client's error number and the log line of its
// failure. A step with error 0 cannot fail or has its result ignored. A gated step
// runs only when the stored POC activate status is not 0.
struct StartupState {
  uint8_t activate_status = 0;
};
struct StartupStep {
  const char* what;
  int32_t (*action)(StartupState& state);
  int32_t error;
  const char* fail_log;  // null: the action logs its own failure
  bool gated;
  void (*on_failure)();  // extra reports of a failure, or null
};

// Runs steps in order; the first failing step ends the run with its error number;
// nothing already done is undone. When every step ran but some were skipped
// because their manager is absent, the result is the error number of the first
// skipped step; 0 only when every step was done.
int32_t run_startup(const StartupStep* steps, size_t count, StartupState& state);
// The daemon's start-up table.
const StartupStep* startup_table(size_t* count);

// Logs a call that is left out because its manager is not part of the daemon.
void log_absent(const char* call, const char* context);

// The error check and the queue hand-over, for tests that drive the client loop
// themselves: takes the next message (from the client's own list first), waiting
// when wait is true; true when one was taken.
bool take_next_message(pc_client_msg* out, bool wait);
// Marks the calling thread as the client thread (its posts never wait).
void mark_client_thread();
// Messages the client thread posted to itself while its queue was full.
size_t backlog_size();

// Makes every later post to the client queue fail at once and empties the queue,
// releasing what the messages carry: for a start-up that ended before the client
// thread ran, which leaves the queue without a reader.
void close_queue();

// Frees one message's parameters the way its id asks (texts of message 27 first,
// secrets of messages 6 and 28 wiped), and clears the slots.
void free_message_params(pc_client_msg* msg);

}  // namespace pc_client

#endif  // PC_CLIENT_INTERNAL_H
