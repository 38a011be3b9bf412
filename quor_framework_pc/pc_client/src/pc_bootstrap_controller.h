// The client's side of the bootstrap: the query made for client message 5 and the
// result function that hands the settings to the managers and asks the client
// thread to connect to the platform.
#ifndef PC_BOOTSTRAP_CONTROLLER_H
#define PC_BOOTSTRAP_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "pc_client.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a settings query the client made waits for its result (queued,
// not yet answered through the result function), else 0.
int32_t xrv_ulvex_pc_client_dqn_settings_awaited(void);
// Forgets a query waiting for its result (as at start-up).
void xrv_ulvex_pc_client_dqn_settings_awaited_clear(void);

#ifdef __cplusplus
}
#endif

#endif  // PC_BOOTSTRAP_CONTROLLER_H
