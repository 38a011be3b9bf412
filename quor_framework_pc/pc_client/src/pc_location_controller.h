// The client's side of positioning: the GNSS pre-fix timer ahead of the next
// report, the location settings of the cloud configuration, and the location
// report of a platform-requested positioning run.
#ifndef PC_LOCATION_CONTROLLER_H
#define PC_LOCATION_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "pc_client_nvm.h"
#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

// The location service's callback: a run that carried a cid becomes message 12.
void xrv_ulvex_pc_client_dqn_a_locate_callback(loc_info info);

#ifdef __cplusplus
}

namespace pc_location {
// A single positioning (mode 0 LBS, 1 GNSS) whose result comes back to
// xrv_ulvex_pc_client_dqn_a_locate_callback with cid (at most 20 characters,
// none for the pre-fix) as caller data; 0 taken.
int32_t locate_once(int32_t mode, const char* cid);
}  // namespace pc_location
#endif

#endif  // PC_LOCATION_CONTROLLER_H
