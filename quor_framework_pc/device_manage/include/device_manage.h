// The device manager: what the rest of the daemon calls. It decides whether the
// module serves the host as mobile broadband (MBB) or carries the system's own
// link (IoT), from device events that reach it on two queues: the event queue,
// whose thread pre-processes raw events, and the business queue, whose thread
// runs the working-mode state machine. Its vocabulary (modes, events, the ready
// record) is devmgr_types.h beside this header. Its context is its own: the
// manager's own files, its tests, benchmarks and fuzz targets share it and the
// rest through devmgr_internal.h.
#ifndef DEVICE_MANAGE_H
#define DEVICE_MANAGE_H

#include <stdint.h>

#include "devmgr_types.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_mbim.h"
#include "xrv_pal_sms.h"

#ifdef __cplusplus
extern "C" {
#endif

// The manager's working state. Outside the manager only a copy travels, by
// pointer: the client's backup message hands it back to
// xrv_ulvex_devmgr_mbb2iot_record_device_status.
typedef struct devmgr_context devmgr_context;

// The fields of the client's POC record (NV item 115) that the device manager
// reads and sets.
typedef struct {
  uint8_t activate_status;  // 0 deactivated, 1 activating, 2 activated, 3 deactivating
  uint8_t usage_type;       // 1 always available, 2 user SIM only, 0 unset
  int8_t error_code;
} devmgr_poc_state;

// What the device manager asks of the client (the service core): its POC
// record and the messages that the host's POC command and the switch to IoT
// hand to the client's thread. The client hands them in when the daemon
// starts, before a host command can reach the device manager; until then the
// record can be neither read nor written and nothing is handed over (-1).
#define DEVMGR_POC_OTHER_VERSION (-2)
typedef struct devmgr_core_calls {
  int32_t (*poc_read)(devmgr_poc_state* out);
  // Stores the three fields in the POC record (read, change, write): 0, -1, or
  // DEVMGR_POC_OTHER_VERSION (nothing written) while the stored record is of
  // another version, which the client's start replaces by its default.
  int32_t (*poc_write)(const devmgr_poc_state* in);
  // The POC messages of the host's POC command.
  int32_t (*post_poc_debug)(int32_t service_mode);
  int32_t (*post_poc_profile_check)(void);
  int32_t (*post_poc_profile_sync)(void);
  // Hands a heap copy of the whole context to the client thread (its backup
  // message) without waiting for room; 0 when posted, and the client then owns
  // the copy. On failure the copy stays the caller's.
  int32_t (*post_backup)(devmgr_context* context_copy);
} devmgr_core_calls;
// 0, or -1 (logged, nothing changed) for a record with an empty slot; NULL
// takes the device manager's own back. The record is kept by pointer.
int32_t xrv_ulvex_devmgr_set_core_calls(const devmgr_core_calls* calls);

// Hands the managers below the device manager what they ask of it (logging and
// recovery, the connection manager, the eSIM service, the MBIM filter link:
// see their doors). The client's hand-in calls it before any manager is started.
// 0, or -1 when a manager refused its table (logged).
int32_t xrv_ulvex_devmgr_hand_in_calls(void);

// ---- start-up ----

// Brings the whole device manager up, once: 0, or -1 at the first failed step.
int32_t xrv_ulvex_devmgr_init(void);

// ---- device events ----

// A device event (sim_id, event, cause, and a heap data block the device manager
// takes over, or null) to the event queue, whose thread pre-processes it. 0, or
// -1 when it cannot be queued (the block is freed).
int32_t xrv_ulvex_devmgr_event_send_event_task(uint32_t sim_id, uint32_t event, uint32_t event_cause, void* data);

// ---- the working-mode switch ----

// Records the user's MBB state into devmgr_p (the live context or a copy) and
// NV item 112: 0 when recorded or nothing to record, -1 when a query failed.
int32_t xrv_ulvex_devmgr_mbb2iot_record_device_status(devmgr_context* devmgr_p);

// ---- model: ready record, client callbacks, indication-state values ----
// The ready record, for reading (the device manager alone writes it).
const reg_info* xrv_ulvex_devmgr_get_reg_info(void);
void xrv_ulvex_devmgr_set_state_ind_cb(devmgr_state_ind_cb_t cb);
// The state callback could not take the ready state it was told (ready: 0 or 1,
// the one in the record it was handed): the device manager counts it as not
// told and tells it again on its retry timer, unless a newer ready state takes
// its place. Called from within the state callback; with ready 1, the record
// reads not ready until it is told again.
void xrv_ulvex_devmgr_ready_not_delivered(uint32_t ready);
void xrv_ulvex_devmgr_set_poc_ind_cb(devmgr_poc_process_ind_cb_t cb);
void xrv_ulvex_devmgr_set_sms_ind_cb(devmgr_sms_ind_cb_t cb);
uint32_t xrv_ulvex_devmgr_get_os_type(void);
uint8_t xrv_ulvex_devmgr_get_mbim_open_status(void);
// The POC usage type of the context: 1 always available, 2 user SIM only, 0 unset.
uint8_t xrv_ulvex_devmgr_get_poc_usage_type(void);
// The IoT switch flag: 1 from the recording of the user's MBB state on the way
// to IoT until the return to MBB succeeds. Not stored.
uint8_t xrv_ulvex_devmgr_get_iot_switch_flag(void);

// ---- controls ----
// Five durations in minutes (0 leaves one unchanged); NV item 112 is written
// when one changed. The first three are 16-bit seconds: larger values are held
// at 65535. Always 0.
int32_t xrv_ulvex_devmgr_set_wm_switch_time(uint32_t enter_primary, uint32_t enter_polling, uint32_t exit_iot,
                                            uint32_t stay_apm, uint32_t handle_pending);
int32_t xrv_ulvex_devmgr_sim_reset_request(void);
uint32_t xrv_ulvex_devmgr_get_working_mode(void);
uint32_t xrv_ulvex_devmgr_get_device_mode(void);
int32_t xrv_ulvex_devmgr_send_error_to_logging_recovery(uint32_t error);
int32_t xrv_ulvex_devmgr_poc_check_req(void);
int32_t xrv_ulvex_devmgr_poc_activate_req(void);
int32_t xrv_ulvex_devmgr_poc_deactivate_req(void);
void xrv_ulvex_devmgr_sync_global_dpd_info(uint8_t activate_status, uint8_t usage_type);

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

// The MBIM filter link reports through the device manager's neighbours (in the
// table handed to it): a critical event of the device manager, an abnormal event
// for recovery, and the logical channel taken or given back for the host
// (source). Each returns the neighbour's result, 0 for success.
int32_t xrv_ulvex_devmgr_filter_critical_log(int32_t code);
int32_t xrv_ulvex_devmgr_filter_abnormal_event(int32_t error);
int32_t xrv_ulvex_devmgr_filter_channel_acquire(uint8_t source);
int32_t xrv_ulvex_devmgr_filter_channel_release(uint8_t source);

#ifdef __cplusplus
}
#endif

#endif  // DEVICE_MANAGE_H
