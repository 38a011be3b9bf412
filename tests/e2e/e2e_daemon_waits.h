// The waits of the scenarios' daemon (e2e_daemon_main.cpp) that its log names
// without their length, shared with the harness that reads the log: the
// reconnect after a connection's end, the forced bootstrap after a first
// refusal of the broker, and the longest a bootstrap request waits for its
// answer.
#ifndef E2E_DAEMON_WAITS_H
#define E2E_DAEMON_WAITS_H

#include <cstdint>

namespace xrv_e2e {

constexpr uint32_t kDaemonReconnectMs = 500;     // "attempt ended ...: reconnect at once"
constexpr uint32_t kDaemonRebootstrapMs = 1000;  // "attempt ended ...: forced bootstrap"
constexpr uint32_t kDaemonBootstrapConnectMs = 10000;
constexpr uint32_t kDaemonBootstrapTotalMs = 30000;  // "[bootstrap]: request to ..." until its answer

}  // namespace xrv_e2e

#endif  // E2E_DAEMON_WAITS_H
