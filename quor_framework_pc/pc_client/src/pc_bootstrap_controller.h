// The client's side of the bootstrap: the query made for client message 5 and the
// result function that hands the settings to the managers and asks the client
// thread to connect to the platform.
#ifndef PC_BOOTSTRAP_CONTROLLER_H
#define PC_BOOTSTRAP_CONTROLLER_H

#include <stdint.h>

#include "pc_client.h"

#ifdef __cplusplus
extern "C" {
#endif

// Message 5, on the client thread: while the data call is up, a bootstrap query
// with `xrv_ulvex_pc_client_dqn_boostrap_cb`. 0 (also when the data call is down:
// no query), or 2703 when the query was not queued.
int32_t xrv_ulvex_pc_client_dqn_bootstrap_process(void);

// The client's bootstrap result function, on the bootstrap thread: result 0 with
// settings (fresh or cached), -1 when the bootstrap gave up. On success it hands the
// URLs and tokens to location, logging, the eSIM service and the device manager and,
// while the data call is up, posts message 6 with a copy of the whole record.
// info is only read.
void xrv_ulvex_pc_client_dqn_boostrap_cb(int32_t result, xrv_in_use_server_info* info);

#ifdef __cplusplus
}
#endif

#endif  // PC_BOOTSTRAP_CONTROLLER_H
