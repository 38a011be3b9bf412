// Inside the library: the host commands' requests to the daemon, built from their parameters, and the feature switch's writer.
#ifndef XRV_PAL_AT_REQUESTS_H
#define XRV_PAL_AT_REQUESTS_H

#include "xrv_pal_at_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// Takes the parsed list beside the raw text in params. The list is const here and
// ATCmdParams_Destroy needs a non-const pointer, so releasing it stays with the caller.
uint32_t xrv_ulvex_device_manager_send_event_id_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                    const char* params);
// Has no list argument: the raw text is the only parameter input, so no list has to be built for
// this call.
uint32_t xrv_ulvex_device_manager_query_devmgr_info_req(xrv_pal_at_cmd_msg_cb_t* cb, const char* params);
uint32_t xrv_ulvex_device_manager_set_devmode_switch_time_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                              const char* params);
uint32_t xrv_ulvex_device_manager_set_workmode_exception_timer_time_req(xrv_pal_at_cmd_msg_cb_t* cb,
                                                                        const ATCmdParams* list, const char* params);
uint32_t xrv_ulvex_device_manager_set_profile_type_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                       const char* params);
uint32_t xrv_ulvex_device_manager_set_attach_cfg_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                     const char* params);
uint32_t xrv_ulvex_device_manager_set_devmgr_code_unit_test_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                                const char* params);
// Like the other requests without a list, this one can be called before any parsing has been done.
uint32_t xrv_ulvex_pc_client_query_all_cfg_params_req(xrv_pal_at_cmd_msg_cb_t* cb, const char* params);
// Unlike the two client queries around it, this request also needs the parsed list.
uint32_t xrv_ulvex_pc_client_set_query_ac_info_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                   const char* params);
uint32_t xrv_ulvex_pc_client_query_dpd_status_req(xrv_pal_at_cmd_msg_cb_t* cb, const char* params);
uint32_t xrv_ulvex_bootstrap_force_bs_req(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list, const char* params);
// Returns a uint32_t like the requests above, whereas the switch writer below returns 0 or -1, so
// the two results must not be tested in the same way.
uint32_t xrv_ulvex_bootstrap_set_last_retry_time(xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams* list,
                                                 const char* params);
// Writes the first byte of the switch file ('0' or '1'); the file is neither
// created nor truncated. 0 written, -1 otherwise.
int32_t xrv_ulvex_set_main_switch_flag(uint32_t on);

#ifdef __cplusplus
}
#endif

#endif
