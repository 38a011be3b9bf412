// The client's links to logging and recovery: the operations recovery asks of the
// client (redial, SIM reset) and the log settings of the cloud configuration. The
// host's fault-injection flags are the frame's (pc_client_fault_flags.h).
#ifndef PC_LOG_RECOVERY_CONTROLLER_H
#define PC_LOG_RECOVERY_CONTROLLER_H

#include <stdint.h>

#include "pc_client_nvm.h"

#ifdef __cplusplus
extern "C" {
#endif

// The operations recovery asks for.
#define XRV_ULVEX_RECOVERY_OPER_RECONNECT 1u
#define XRV_ULVEX_RECOVERY_OPER_SIM_RESET 2u

// Message 13 on the client thread.
void xrv_ulvex_pc_client_recovery_process(uint8_t operid);
// Hands the log settings of the cloud configuration to logging.
void xrv_ulvex_pc_client_logger_srv_cfg_set(const mpcclient_nv* cfg);

// Recovery's request, from the logging thread or a timer thread: posts message 13
// without waiting. 0 queued, 2703 not (no memory or a full client queue).
int32_t xrv_ulvex_pc_client_recovery_notify(uint8_t type);

#ifdef __cplusplus
}
#endif

#endif  // PC_LOG_RECOVERY_CONTROLLER_H
