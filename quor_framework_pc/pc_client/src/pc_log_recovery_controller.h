// The client's links to logging and recovery: the operations recovery asks of the
// client (redial, SIM reset) and the log settings of the cloud configuration. The
// host's fault-injection flags are the frame's (pc_client_fault_flags.h).
#ifndef PC_LOG_RECOVERY_CONTROLLER_H
#define PC_LOG_RECOVERY_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "pc_client_nvm.h"

#ifdef __cplusplus
extern "C" {
#endif

// The operations recovery asks for.
#define XRV_ULVEX_RECOVERY_OPER_RECONNECT 1u
#define XRV_ULVEX_RECOVERY_OPER_SIM_RESET 2u

#ifdef __cplusplus
}
#endif

#endif  // PC_LOG_RECOVERY_CONTROLLER_H
