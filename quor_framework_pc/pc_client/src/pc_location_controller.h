// The client's side of positioning: the GNSS pre-fix timer ahead of the next
// report, the location settings of the cloud configuration, and the location
// report of a platform-requested positioning run.
#ifndef PC_LOCATION_CONTROLLER_H
#define PC_LOCATION_CONTROLLER_H

#include <stdint.h>

#include "pc_client_nvm.h"
#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Arms start_gnss_timer so that a GNSS fix starts Gnss + 2 s before period_s ends
// (2 s from now when there is not that much time), when Locate starts with "1".
void xrv_ulvex_pc_client_locate_trigger(int32_t period_s);
void xrv_ulvex_pc_client_gnss_timer_callback(void* arg);
// The location service's callback: a run that carried a cid becomes message 12.
void xrv_ulvex_pc_client_dqn_a_locate_callback(loc_info info);
void xrv_ulvex_pc_client_locate_srv_cfg_set(const mpcclient_nv* cfg);
// Message 12: publishes the report on "device/%s/report". 0 or the publish
// result; 2703 null record; 3 no memory; -1 too large or not encodable.
int32_t xrv_ulvex_pc_client_dqn_report_loacation_info_process(const loc_info* info);

#ifdef __cplusplus
}
#endif

#endif  // PC_LOCATION_CONTROLLER_H
