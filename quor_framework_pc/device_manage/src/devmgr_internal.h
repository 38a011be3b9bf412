// Inside the device manager: its start-up steps, queues, threads and timers with
// their callbacks, the event pre-processor and its handlers, the boot-up checks,
// the platform indications, the business state machine, the working-mode switch
// and its variants, the model's setters and the controls the manager's own files
// share. The manager's files, its tests, benchmarks and fuzz targets include it;
// the rest of the daemon includes device_manage.h.
#ifndef DEVMGR_INTERNAL_H
#define DEVMGR_INTERNAL_H

#include <stdint.h>

#include "device_manage.h"
#include "devmgr_runtime.h"
#include "devmgr_util.h"
#include "xrv_pal_log.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- start-up, queues, threads and timers ----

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
// Nothing calls it yet (the rows re-arm with xrv_ulvex_devmgr_set_and_start_timer);
// it stays as the working-mode timer's re-arm under a new id. Always 0.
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

// To the business queue (through the put above); xrv_ulvex_devmgr_event_send_event_task
// posts to the event queue.
int32_t xrv_ulvex_devmgr_event_send(uint32_t sim_id, uint32_t event, uint32_t event_cause, void* data);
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

// What the device manager last learnt of the modem, from its own reads and the
// modem's indications, for neighbours that must not ask the modem themselves
// (logging's critical-event lines): the active SIM slot (0 or 1) and the
// registration state (0 to 4). The getters give 0 with the value, or -1 while
// none was learnt; they never ask the modem.
int32_t xrv_ulvex_devmgr_current_sim_slot(void);  // reads the slot from the modem and keeps it
void xrv_ulvex_devmgr_note_reg_state(uint32_t reg_state);
int32_t xrv_ulvex_devmgr_last_sim_slot(uint8_t* slot);
int32_t xrv_ulvex_devmgr_last_reg_state(uint32_t* reg_state);

// The platform indications; 0 when every registration succeeded, else the first
// failure (every step is tried).
int32_t xrv_ulvex_devmgr_event_indication_register(void);
// Makes again the registrations of the modem's indications that failed.
void devmgr_indications_register_again(void);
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

// The switch's lines and those of the recording of the user's MBB state carry
// the error code 0 in their head, as the readers of the log (the console among
// them) know them.
#define DEVMGR_SWITCH_LOGE(fmt, ...) XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, DEVMGR_TAG, fmt, ##__VA_ARGS__)
#define DEVMGR_SWITCH_LOGI(fmt, ...) XRV_LOG_CODE(XRV_PAL_LOG_INFO, 0, DEVMGR_TAG, fmt, ##__VA_ARGS__)

// Moves the module to IoT (mode 1 or 2) or back to MBB (mode 3; full_restore 0
// is the first-start form that stops after the SIM or profile step). 0 when
// switched; -1 when it failed (what it had changed is undone, see
// devmgr_actions.h); -2 when the logical channel was busy (the working-mode
// timer is armed for the next attempt).
int32_t xrv_ulvex_devmgr_mbb_iot_mode_switch(devmgr_context* devmgr_p, uint32_t mode, uint32_t full_restore);
// Enables (1) or disables (0) the eSIM profile of that ICCID: 0 or -1.
int32_t xrv_ulvex_devmgr_manage_profile(uint32_t action, const char* iccid);
// The four variants: 0 or -1. Nothing calls them yet: the mode switch runs the
// same steps keeping a record of what changed, so that it can undo a failed
// variant; each stays as its variant in one call.
int32_t xrv_ulvex_devmgr_mbbsim2iot_switch(devmgr_context* devmgr_p);
int32_t xrv_ulvex_devmgr_mbbesim2iot_switch(devmgr_context* devmgr_p);
int32_t xrv_ulvex_devmgr_iot2mbbsim_switch(devmgr_context* devmgr_p, uint32_t full_restore);
int32_t xrv_ulvex_devmgr_iot2mbbesim_switch(devmgr_context* devmgr_p, uint32_t full_restore);
// The logical channel around a switch (the device manager is source 2).
int32_t xrv_ulvex_devmgr_check_logical_channel_mutex_mtoi(devmgr_context* devmgr_p);
int32_t xrv_ulvex_devmgr_check_logical_channel_mutex_itom(void);
int32_t xrv_ulvex_devmgr_release_logical_channel_mutex(void);

// ---- model: ready record, client callbacks, indication-state values ----
void xrv_ulvex_devmgr_state_ind(reg_info* info);
void xrv_ulvex_devmgr_poc_process_ind(uint32_t result);
// 1 once the client has put its POC result callback in place of the default.
int32_t xrv_ulvex_devmgr_poc_ind_installed(void);
void xrv_ulvex_devmgr_sms_ind(sms_store_state* rec);
void xrv_ulvex_devmgr_set_os_type(uint32_t type);
void xrv_ulvex_devmgr_set_mbim_open_status(uint32_t status);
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
int32_t xrv_ulvex_devmgr_restore_to_mbbmode(void);
void xrv_ulvex_devmgr_set_iot_profile_id(uint8_t id);
void xrv_ulvex_devmgr_set_radio_state(uint8_t state);
void xrv_ulvex_devmgr_set_device_mode(uint32_t mode);
void xrv_wqp_ulvex_devmgr_update_status_info(devmgr_context* devmgr_p, uint32_t device_mode, uint32_t event,
                                             uint32_t working_mode);
int32_t xrv_ulvex_devmgr_assemble_reg_info(reg_info* info, uint32_t ready);
// The ready record itself (xrv_ulvex_devmgr_get_reg_info reads it); never null.
reg_info* devmgr_reg_info(void);
// Clears the ready record: nothing told to the client.
void devmgr_reg_info_clear(void);
void xrv_ulvex_devmgr_notify_pc_client(uint32_t ready);
int32_t xrv_ulvex_devmgr_below_os_usb_process(void);
void xrv_ulvex_devmgr_poc_process_dqn_agent_msg(uint32_t result);
int32_t xrv_ulvex_devmgr_dpd_at_process(uint32_t state);
void xrv_ulvex_devmgr_poc_agent_ready_process(void);

#ifdef __cplusplus
}
#endif

#endif  // DEVMGR_INTERNAL_H
