// Logging and recovery in a process of their own, on the root of the test that
// starts it: the same test program run again with XRV_DIAG_CHILD naming what
// to do. It plays a restart (a fresh process on the same root) or a process
// killed in the middle of an NV write.
#ifndef SERVICE_CHILD_H
#define SERVICE_CHILD_H

#include <map>
#include <string>

namespace diag_service {

// What a child does:
//   "kill_save"     stores XRV_DIAG_LINES lines in the pool and runs the timer
//                   save, killed at the NV layer's rename.
//   "kill_tables"   one event of 2200 (a reboot with both tables saved), killed
//                   at the XRV_DIAG_KILL_AT-th rename (1: NV 163, 2: NV 164).
//   "restart"       the logging start-up, then XRV_DIAG_POST (an error id) as an
//                   abnormal event when given, until XRV_DIAG_UNTIL holds:
//                   "idle" (recovery level 3 idle) or "reboot" (a reboot recorded).
// Exit status 0 when the child got where it was going.
int run_child(const char* what);

// Runs the child on the current root with these extra environment variables;
// returns its wait status.
int spawn_child(const std::string& what, const std::map<std::string, std::string>& env);

}  // namespace diag_service

#endif
