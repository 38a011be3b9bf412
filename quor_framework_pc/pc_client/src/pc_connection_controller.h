// The client's side of the IoT data call: message 3 asks the connection manager
// for the call, message 4 releases it, recovery redials; the connection manager
// reports a finished call, a lost call and a finished release through the three
// callbacks, which record the call's addresses and post the follow-up work to the
// client thread.
#ifndef PC_CONNECTION_CONTROLLER_H
#define PC_CONNECTION_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "connection_manage.h"
#include "device_manage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Recovery's redial with the device manager's current APN: the connection
// manager's result (0, 2104 not registered, -1), or 2703 without a device manager.
int32_t xrv_ulvex_pc_client_cntmgr_redial_process(void);

void xrv_ulvex_pc_client_conmgr_establish_cb(uint32_t result, const xrv_pal_data_conn_info* info);
void xrv_ulvex_pc_client_conmgr_deactive_notify_cb(int32_t result, int32_t net_code);
void xrv_ulvex_pc_client_conmgr_release_cb(uint32_t result);

// Posts message 3 with a heap copy of the device manager's current record when it
// reports ready (shared by the give-up and the loss paths). 0 posted, -1 not.
int32_t xrv_ulvex_pc_client_post_connect_if_ready(void);

#ifdef __cplusplus
}
#endif

#endif  // PC_CONNECTION_CONTROLLER_H
