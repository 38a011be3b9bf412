// The device manager: what the rest of the daemon calls. It decides whether the
// module serves the host as mobile broadband (MBB) or carries the system's own
// link (IoT), from device events that reach it on two queues: the event queue,
// whose thread pre-processes raw events, and the business queue, whose thread
// runs the working-mode state machine.
#ifndef DEVICE_MANAGE_H
#define DEVICE_MANAGE_H

#include <stdint.h>

#include "devmgr_types.h"
#include "devmgr_util.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_mbim.h"
#include "xrv_pal_sms.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- start-up, queues, threads and timers ----

// Brings the whole device manager up, once: 0, or -1 at the first failed step.
int32_t xrv_ulvex_devmgr_init(void);
int32_t xrv_ulvex_devmgr_init_timer(void);
int32_t xrv_ulvex_devmgr_create_queue(void);
int32_t xrv_ulvex_devmgr_create_task(void);

// The business queue's put: the POC gate (a deactivated POC drops the message
// and reports success) and the IoT rewrite of event 5 into 9, then a blocking
// put. The record stays the caller's; a data block that is not queued is freed
// (and msg->data cleared). 0 or -1.
int32_t xrv_ulvex_devmgr_send_to_queue(devmgr_event_msg* msg);
// Blocking read of one business message. 0 or -1.
int32_t xrv_ulvex_devmgr_get_from_queue(devmgr_event_msg* out);
void xrv_ulvex_devmgr_task_function_cb(void* arg);

// The working-mode timer "working_mode_timer": re-created per id (1-9).
int32_t xrv_ulvex_devmgr_set_timer_callback(uint32_t timer_id);
int32_t xrv_ulvex_devmgr_start_timer(uint32_t ms);
int32_t xrv_ulvex_devmgr_set_and_start_timer(uint32_t timer_id, uint32_t ms);
int32_t xrv_ulvex_devmgr_reset_timer(uint32_t timer_id, uint32_t ms);
int32_t xrv_ulvex_devmgr_delete_timer(void);
int32_t xrv_ulvex_devmgr_start_exc_handling_timer(uint32_t ms);
int32_t xrv_ulvex_devmgr_stop_exc_handling_timer(void);
int32_t xrv_ulvex_devmgr_start_attach_recy_timer(void);
int32_t xrv_ulvex_devmgr_stop_attach_recy_timer(void);
int32_t xrv_ulvex_devmgr_start_poc_mbb_restore_timer(void);
int32_t xrv_ulvex_devmgr_stop_poc_mbb_restore_timer(void);
// The attach-recovery period for count n in milliseconds (64-bit arithmetic,
// capped to what a timer takes).
uint32_t xrv_ulvex_devmgr_attach_recovery_period_ms(uint32_t n);

void xrv_ulvex_devmgr_timeout_callback(void* arg);
void xrv_ulvex_devmgr_exc_handling_timeout_callback(void* arg);
void xrv_ulvex_devmgr_attach_recovery_timeout_callback(void* arg);
void xrv_ulvex_devmgr_restore_mbb_mode_timeout_callback(void* arg);

// ---- device events ----

// To the business queue (through the put above) and to the event queue.
int32_t xrv_ulvex_devmgr_event_send(uint32_t sim_id, uint32_t event, uint32_t event_cause, void* data);
int32_t xrv_ulvex_devmgr_event_send_event_task(uint32_t sim_id, uint32_t event, uint32_t event_cause, void* data);
// The event task: timer, queue "devmgr_event_queue" and thread "dmgr_event_task".
int32_t xrv_ulvex_devmgr_event_init(void);
int32_t xrv_ulvex_devmgr_init_event_timer(void);
int32_t xrv_ulvex_devmgr_create_event_queue(void);
int32_t xrv_ulvex_devmgr_get_from_event_queue(devmgr_event_msg* out);
int32_t xrv_ulvex_devmgr_start_event_timer(uint32_t ms);
int32_t xrv_ulvex_devmgr_stop_event_timer(void);
int32_t xrv_ulvex_devmgr_bootup_event_check_mechanism(void);
void xrv_ulvex_devmgr_event_timer_callback(void* arg);
void xrv_ulvex_devmgr_event_task_func(void* arg);
// The pre-processor of one event-queue message (it owns msg->data).
void xrv_ulvex_devmgr_event_proccess(devmgr_event_msg* msg);

// Forwarding handlers of the pre-processor (each takes over msg->data).
void xrv_ulvex_devmgr_event_apm_enter_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_apm_exit_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_invalid_mbb_device_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_invalid_mbb_connection_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_mbb_connected_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_enduser_operation_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_dqn_cmd_end_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_filter_disable_cb(devmgr_event_msg* msg);
void xrv_ulvex_devmgr_event_hotplug_cb(devmgr_event_msg* msg);

// Boot-up checks, run by the power-on step.
void xrv_ulvex_devmgr_event_early_check(void);
int32_t xrv_ulvex_devmgr_dpd_status_early_check(void);
int32_t xrv_ulvex_devmgr_below_os_status_early_check(void);
int32_t xrv_ulvex_devmgr_sim_status_early_check(void);
int32_t xrv_ulvex_devmgr_register_state_early_check(void);

// The platform indications; 0 when every registration succeeded, else the first
// failure (every step is tried).
int32_t xrv_ulvex_devmgr_event_indication_register(void);
void xrv_ulvex_devmgr_sim_status_ind_cb(uint32_t sim_id, uint32_t sim_status, uint32_t reserved);
void xrv_ulvex_devmgr_mbbusim_plug_status_ind_cb(uint32_t plugged, void* user);
void xrv_ulvex_devmgr_register_state_ind_cb(uint32_t reg_state, uintptr_t reserved);
void xrv_ulvex_devmgr_mbim_open_status_ind_cb(uint32_t mbim_status, void* user);
void xrv_ulvex_devmgr_mbim_sim_slot_mapping_ind_cb(uint32_t opt, uint32_t sim_id, void* user);
void xrv_ulvex_devmgr_mbim_sim_pin_status_ind_cb(const xrv_pal_mbim_simpin_status* status, void* user);
void xrv_ulvex_devmgr_mbim_connect_status_ind_cb(uint32_t connected, const char* apn, void* user);
// The SMS store-state callback: the record by value and the registration's user
// pointer (not used). Forwards a copy to the client only in IoT working mode.
void xrv_ulvex_devmgr_sms_store_state_ind_cb(xrv_pal_sms_store_state_t rec, void* user);

// ---- the business state machine ----
void xrv_ulvex_devmgr_business_state_machine(const devmgr_event_msg* msg);

// ---- the working-mode switch ----

// Moves the module to IoT (mode 1 or 2) or back to MBB (mode 3; full_restore 0
// is the first-start form that stops after the SIM or profile step). 0 when
// switched; -1 when it failed (what it had changed is undone, see
// devmgr_actions.h); -2 when the logical channel was busy (the working-mode
// timer is armed for the next attempt).
int32_t xrv_ulvex_devmgr_mbb_iot_mode_switch(devmgr_context* devmgr_p, uint32_t mode, uint32_t full_restore);
// Enables (1) or disables (0) the eSIM profile of that ICCID: 0 or -1.
int32_t xrv_ulvex_devmgr_manage_profile(uint32_t action, const char* iccid);
// Records the user's MBB state into devmgr_p (the live context or a copy) and
// NV item 112: 0 when recorded or nothing to record, -1 when a query failed.
int32_t xrv_ulvex_devmgr_mbb2iot_record_device_status(devmgr_context* devmgr_p);
// The four variants: 0 or -1.
int32_t xrv_ulvex_devmgr_mbbsim2iot_switch(devmgr_context* devmgr_p);
int32_t xrv_ulvex_devmgr_mbbesim2iot_switch(devmgr_context* devmgr_p);
int32_t xrv_ulvex_devmgr_iot2mbbsim_switch(devmgr_context* devmgr_p, uint32_t full_restore);
int32_t xrv_ulvex_devmgr_iot2mbbesim_switch(devmgr_context* devmgr_p, uint32_t full_restore);
// The logical channel around a switch (the device manager is source 2).
int32_t xrv_ulvex_devmgr_check_logical_channel_mutex_mtoi(devmgr_context* devmgr_p);
int32_t xrv_ulvex_devmgr_check_logical_channel_mutex_itom(void);
int32_t xrv_ulvex_devmgr_release_logical_channel_mutex(void);

// ---- model: ready record, client callbacks, indication-state values ----
reg_info* xrv_ulvex_devmgr_get_reg_info(void);
void xrv_ulvex_devmgr_set_state_ind_cb(devmgr_state_ind_cb_t cb);
void xrv_ulvex_devmgr_set_poc_ind_cb(devmgr_poc_process_ind_cb_t cb);
void xrv_ulvex_devmgr_set_sms_ind_cb(devmgr_sms_ind_cb_t cb);
void xrv_ulvex_devmgr_state_ind(reg_info* info);
void xrv_ulvex_devmgr_poc_process_ind(uint32_t result);
void xrv_ulvex_devmgr_sms_ind(sms_store_state* rec);
void xrv_ulvex_devmgr_set_os_type(uint32_t type);
uint32_t xrv_ulvex_devmgr_get_os_type(void);
void xrv_ulvex_devmgr_set_mbim_open_status(uint32_t status);
uint8_t xrv_ulvex_devmgr_get_mbim_open_status(void);
void xrv_ulvex_devmgr_set_enduser_sim_hotplug(uint8_t flag);
uint8_t xrv_ulvex_devmgr_get_enduser_sim_hotplug(void);
void xrv_ulvex_devmgr_set_usim_hotplug_flag(uint8_t flag);
uint8_t xrv_ulvex_devmgr_get_usim_hotplug_flag(void);

// ---- controls ----
void xrv_ulvex_devmgr_set_attach_recovery_max_count(int32_t max);
int32_t xrv_ulvex_devmgr_get_attach_recovery_max_count(void);
void xrv_ulvex_devmgr_reset_attach_recovery_count(void);
int32_t xrv_ulvex_devmgr_get_attach_recovery_count(void);
void xrv_ulvex_devmgr_add_attach_recovery_count(void);
void xrv_ulvex_devmgr_set_wait_register_time(int32_t seconds);
int32_t xrv_ulvex_devmgr_get_wait_register_time(void);
void xrv_ulvex_devmgr_set_exc_handling_time(uint32_t seconds);
// Five durations in minutes (0 leaves one unchanged); NV item 112 is written
// when one changed. The first three are 16-bit seconds: larger values are held
// at 65535. Always 0.
int32_t xrv_ulvex_devmgr_set_wm_switch_time(uint32_t enter_primary, uint32_t enter_polling, uint32_t exit_iot,
                                            uint32_t stay_apm, uint32_t handle_pending);
int32_t xrv_ulvex_devmgr_restore_to_mbbmode(void);
int32_t xrv_ulvex_devmgr_sim_reset_request(void);
void xrv_ulvex_devmgr_set_iot_profile_id(uint8_t id);
void xrv_ulvex_devmgr_set_radio_state(uint8_t state);
uint32_t xrv_ulvex_devmgr_get_working_mode(void);
void xrv_ulvex_devmgr_set_device_mode(uint32_t mode);
uint32_t xrv_ulvex_devmgr_get_device_mode(void);
void xrv_wqp_ulvex_devmgr_update_status_info(devmgr_context* devmgr_p, uint32_t device_mode, uint32_t event,
                                             uint32_t working_mode);
int32_t xrv_ulvex_devmgr_assemble_reg_info(reg_info* info, uint32_t ready);
void xrv_ulvex_devmgr_notify_pc_client(uint32_t ready);
int32_t xrv_ulvex_devmgr_send_error_to_logging_recovery(uint32_t error);
int32_t xrv_ulvex_devmgr_below_os_usb_process(void);
void xrv_ulvex_devmgr_poc_process_dqn_agent_msg(uint32_t result);
int32_t xrv_ulvex_devmgr_dpd_at_process(uint32_t state);
int32_t xrv_ulvex_devmgr_poc_check_req(void);
int32_t xrv_ulvex_devmgr_poc_activate_req(void);
int32_t xrv_ulvex_devmgr_poc_deactivate_req(void);
void xrv_ulvex_devmgr_sync_global_dpd_info(uint8_t activate_status, uint8_t usage_type);
void xrv_ulvex_devmgr_poc_agent_ready_process(void);

// ---- host commands ----
// AT+QXRVLDEV (family 4, 260 bytes) and AT+QXRVLPOC (family 9, 20 bytes):
// request is the front end's record (passed on to the answer), copy the
// dispatcher's copy of it, which the handlers read (at least the family's size).
// Each request is answered exactly once. 0 after a success answer, -1 after ERROR.
int32_t xrv_ulvex_devmgr_at_qxrvldev_cb(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_devmgr_at_qxrvlpoc_cb(const at_req_cmd* request, const at_req_cmd* copy);

// ---- what the other managers call ----
// Takes the IoT APNs that match the provisioning profile's ICCID from the
// bootstrap lists into item 112 and the context. 0 when it ran, -1 when item 112
// cannot be read or written.
int32_t xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(void);

// The MBIM filter link reports through the device manager's neighbours: a
// critical event of the device manager, an abnormal event for recovery, and the
// logical channel taken or given back for the host (source). Each returns the
// neighbour's result, 0 for success.
int32_t xrv_ulvex_devmgr_filter_critical_log(int32_t code);
int32_t xrv_ulvex_devmgr_filter_abnormal_event(int32_t error);
int32_t xrv_ulvex_devmgr_filter_channel_acquire(uint8_t source);
int32_t xrv_ulvex_devmgr_filter_channel_release(uint8_t source);

#ifdef __cplusplus
}
#endif

#endif  // DEVICE_MANAGE_H
