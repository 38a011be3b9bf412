// The client: the daemon's central worker. One thread, "ULVEX PC Client thread",
// takes every event concerning the platform connection, reports, POC, recovery and
// on-demand wake-up as a `pc_client_msg` from its queue "pc_client queue" and
// handles it under the wake lock "pc_client". This header holds what the other
// managers and the start-up call: the start-up, the hand-in of what the managers
// below it ask of it, the post of a message, the POC record and the host commands
// the client answers. The context, the timers and the error record are the client's
// own (pc_client_internal.h).
#ifndef PC_CLIENT_H
#define PC_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "bootstrap_server_info.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_ulvex_client_nv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Error numbers of the client.
#define XRV_ULVEX_PC_CLIENT_ERR_NV_INIT 2700  // creating a cloud-configuration, POC or flag record
#define XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY 2701
#define XRV_ULVEX_PC_CLIENT_ERR_NV 2702       // an NV record could not be read or written
#define XRV_ULVEX_PC_CLIENT_ERR_GENERAL 2703  // IMEI, records, queue, timers, thread, requests
#define XRV_ULVEX_PC_CLIENT_ERR_MANAGER 2705  // logging, NV 114, the EC link or a manager
#define XRV_ULVEX_PC_CLIENT_ERR_DEVMGR 2200   // the device manager did not start

// The client message ids. Posters, parameters and handling per id: see
// `xrv_ulvex_pc_client_queue_process`. Every pointer parameter is a heap object
// (`xrv_pal_malloc`) that belongs to the client once the post succeeded; the client
// frees it after the message, whatever the outcome. Parameters an id does not use
// are null.
typedef enum {
  XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ = 0,            // none
  XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ = 1,          // none
  XRV_ULVEX_CLIENT_IOT_PROFILE_CHECK = 2,           // none
  XRV_ULVEX_CLIENT_PDN_CONNECT_REQ = 3,             // p1: copy of the device manager's reg_info
  XRV_ULVEX_CLIENT_PDN_RELEASE_REQ = 4,             // none
  XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ = 5,           // none
  XRV_ULVEX_CLIENT_DQN_CONNECT_REQ = 6,             // p1: copy of xrv_in_use_server_info (wiped when freed)
  XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ = 7,          // none
  XRV_ULVEX_CLIENT_BASIC_INFO_RPT = 8,              // none
  XRV_ULVEX_CLIENT_REAL_INFO_RPT = 9,               // none
  XRV_ULVEX_CLIENT_EC_DATA_UPLOAD_REQ = 10,         // p1: copy of the EC bytes; p2: int16_t length
  XRV_ULVEX_CLIENT_SINGLE_REPORT_REQ = 11,          // p1: command-id text; p2: uint8_t report type
  XRV_ULVEX_CLIENT_LOCATION_INFO_RPT = 12,          // p1: copy of loc_info
  XRV_ULVEX_CLIENT_RECOVERY_REQ = 13,               // p1: uint8_t operation
  XRV_ULVEX_CLIENT_NOTIFY_DEVMGR = 14,              // none
  XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT = 15,         // p1: int32_t result
  XRV_ULVEX_CLIENT_POC_DEBUG_AT = 16,               // p1: int32_t service mode
  XRV_ULVEX_CLIENT_POC_PROFILE_CHECK_AT = 17,       // none
  XRV_ULVEX_CLIENT_POC_PROFILE_SYNC_AT = 18,        // none
  XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ = 19,         // none
  XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY = 20,      // none
  XRV_ULVEX_CLIENT_ONDEMAND_SMS_NOTIFY = 21,        // p1: the SMS store-state indication
  XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY = 22,         // none
  XRV_ULVEX_CLIENT_ONDEMAND_DELAY_DISCONNECT = 23,  // none
  XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START = 24,       // none
  XRV_ULVEX_CLIENT_RECO_MBB_AFTER_DPD_FAIL = 25,    // none
  XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT =
      26,                                 // p1: int32_t status; p2: int32_t result; p3: copy of the action's ec_act_ctx
  XRV_ULVEX_CLIENT_EC_DATA_URC_RPT = 27,  // p1: pc_client_urc_cell whose text is a heap text too
  XRV_ULVEX_CLIENT_BACKUP_NV = 28,        // p1: copy of devmgr_context (wiped when freed)
  XRV_ULVEX_CLIENT_MSG_COUNT = 29,
} pc_client_msg_id_enum;

// The client's start-up, once, on the main thread: 0, or the error number of the
// first step that failed. Nothing already started is undone.
int32_t xrv_ulvex_pc_client_init(void);
// Hands the managers below the client what they ask of it (the POC record, the
// posts of the device manager's host commands, the bootstrap result function,
// recovery's request, the report period, the host's fault-injection switches),
// each through its door's set_core_calls, and has the device manager and the
// connection manager hand theirs to the managers below them; main() does it
// before the host's lines are let in, the start-up again first, before any
// manager is started. 0, or -1 when a manager refused its table, or when a
// table of calls handed in (XrvHandedCalls) is still without one: each logged
// with the table's name.
int32_t xrv_ulvex_pc_client_hand_in_calls(void);

// Posts one message; waits while the queue is full, except on the client thread
// itself, whose posts never wait (they are kept in order and handled first).
// 0 when queued: the parameters are then the client's. 2701 (no memory) or 2703
// (no queue, put failed): nothing is queued and the parameters stay the caller's.
int32_t xrv_ulvex_pc_client_send_queue_message(uint32_t msg_id, void* param1, void* param2, void* param3);

// 1 when the switch file's first byte is "1", else 0 (missing, unreadable or empty
// file included).
int32_t xrv_ulvex_feature_main_switch_check(void);
// The POC record (NV 115): 0, or 2703 for a null record or a failed NV access. A
// read-change-write holds the record's update lock from the read to the write.
int32_t xrv_ulvex_pc_client_poc_nvm_read(poc_mode_nv* rec);
int32_t xrv_ulvex_pc_client_poc_nvm_write(const poc_mode_nv* rec);

// The host commands the client answers, called by the host-request dispatch on
// the IPC thread; each answers its command itself.
// AT+QXRVLSPC, the operation named by the copy's oper: 0 success; 7 for a null
// argument; -1 for an oper of 19 or more (answered ERROR); otherwise the
// operation's error number (answered ERROR).
int32_t xrv_ulvex_pc_client_at_handle(const at_req_cmd* request, at_req_cmd* copy);
// AT+QXRVLSER: brings NV 129 and NV 115 in line with the new service mode, answers
// OK and reboots the module. 0, or 2703 after an NV failure (answered ERROR, no
// reboot, both records as they were).
int32_t xrv_ulvex_pc_client_qxrvlser_handle(const at_req_cmd* request, at_req_cmd* copy);
// AT+QXRVLDIAG: answers OK; 0.
int32_t xrv_ulvex_pc_client_qxrvldiag_handle(const at_req_cmd* request);
// The host side of the platform library as the client reaches it (through its
// table of neighbours): a command owner's registration. The platform library's
// result.
int32_t xrv_ulvex_pc_client_host_register(const xrv_pal_at_register_param* param);

// A run root prepared for the client before the daemon starts (the seed tool of
// the simulated module): what it writes, as a demo wants it.
typedef struct {
  int32_t switch_on;  // the feature switch file holds "1", else "0"
  // The POC activated, the sub-managers enabled and the IoT service mode stored
  // (recovery acts only in it); else the POC deactivated, no service-mode record.
  int32_t activated;
  int32_t diagnosis;  // with activated: the diagnosis mode on
  int32_t reports;    // the periodic real-time report on (its default is off)
  // The working-mode times: wm_minutes (primary period, MBB polling period, IoT
  // period, airplane-mode stay, pending-command window) when wm_minutes_given,
  // else a minute or two each when short_times, else the defaults.
  int32_t short_times;
  int32_t wm_minutes_given;
  int32_t wm_minutes[5];
} pc_client_seed;

// Writes the feature switch file and the client's records (POC, sub-manager
// flags, cloud configuration, and with activated the service and diagnosis mode)
// as seed asks. Host build only: the root is the seam's run root. 0, or 2703
// for a null seed or a file or record that could not be written (what came
// before it stays written).
int32_t xrv_ulvex_pc_client_seed_run_root(const pc_client_seed* seed);

#ifdef __cplusplus
}
#endif

#endif  // PC_CLIENT_H
