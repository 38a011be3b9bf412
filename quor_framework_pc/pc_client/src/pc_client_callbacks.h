// The controllers' functions the frame calls back: the frame's start-up and
// client thread, its message dispatch and the calls it hands to the managers
// below. The frame declares them here and includes no controller header; the
// controllers define them (each controller's header includes this one). These
// are the only calls that run from the frame up into the controllers.
#ifndef PC_CLIENT_CALLBACKS_H
#define PC_CLIENT_CALLBACKS_H

#include <stdint.h>

#include "bootstrap_server_info.h"
#include "device_manage.h"
#include "pc_client_nvm.h"
#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

// The context of one downward action (message 26's third parameter): the
// action's transaction id and its command id text (20 characters and the
// terminator).
typedef struct {
  uint32_t txid;
  char cid[21];
} ec_act_ctx;

// ---- Start-up and the client thread ----

void xrv_ulvex_pc_client_register_init(uint8_t oem);
int32_t xrv_ulvex_pc_client_poc_bootup_process(void);
// Installs the ready-state and SMS callbacks with the device manager.
void xrv_ulvex_pc_client_devmgr_install_callbacks(void);
void xrv_ulvex_pc_client_locate_srv_cfg_set(const mpcclient_nv* cfg);
// Hands the log settings of the cloud configuration to logging.
void xrv_ulvex_pc_client_logger_srv_cfg_set(const mpcclient_nv* cfg);
void xrv_ulvex_pc_client_gnss_timer_callback(void* arg);

// ---- Connection and the platform connection (messages 3-7, 15, 23) ----

// Message 3: requests the data call with the APN of the given reg_info copy. 0
// accepted, 2703 for a null copy, else the connection manager's refusal.
int32_t xrv_ulvex_pc_client_cntmgr_establish_process(const reg_info* info);
// Second step of message 4: 0 when nothing was up or the release was accepted,
// 2703 when the connection manager refused.
int32_t xrv_ulvex_pc_client_cntmgr_release_process(void);
// Message 5, on the client thread: while the data call is up, a bootstrap query
// with `xrv_ulvex_pc_client_dqn_boostrap_cb`. 0 (also when the data call is down:
// no query), or 2703 when the query was not queued.
int32_t xrv_ulvex_pc_client_dqn_bootstrap_process(void);
// Message 6 as bootstrap's answer: settings taken before a forced bootstrap (a
// refusal handled while the answer waited) are not used and the forced exchange
// is asked for again; any other answer goes to the connect process.
int32_t xrv_ulvex_pc_client_dqn_bootstrap_answer_process(xrv_in_use_server_info* info);
// Messages 4 and 7: 0 idle or disconnect queued; 2703 when the request failed.
int32_t xrv_ulvex_pc_client_dqn_disconnect_process(void);
// Message 15: subscription, first reports and report timers on success; forced
// bootstrap, back-off or nothing on failure.
void xrv_ulvex_pc_client_dqn_connect_result_process(int32_t result);
// Message 23: posts message 4; 0, or -1 when the post failed.
int32_t xrv_ulvex_pc_client_dqn_ondemand_pdn_release_process(void);

// ---- Reports (messages 8-12, 26) ----

int32_t xrv_ulvex_pc_client_dqn_rep_basic_info_process(const char* cid);
int32_t xrv_ulvex_pc_client_dqn_rep_real_info_process(const char* cid);
// Arms start_gnss_timer so that a GNSS fix starts Gnss + 2 s before period_s ends
// (2 s from now when there is not that much time), when Locate starts with "1".
void xrv_ulvex_pc_client_locate_trigger(int32_t period_s);
// Publishes the bytes as a passthrough message (client thread): 0 when not
// connected (kept pending) or the publish result; -1 too large or not encodable,
// 3 / 2703 no memory, -1 for no data.
int32_t xrv_ulvex_pc_client_upload_ec_data_process(const uint8_t* data, int16_t len);
// kind 0 basic, 1 real-time; any other kind: 0, nothing sent.
int32_t xrv_ulvex_pc_client_dqn_single_report_process(const char* cid, const uint8_t* kind);
// Message 12: publishes the report on "device/%s/report". 0 or the publish
// result; 2703 null record; 3 no memory; -1 too large or not encodable.
int32_t xrv_ulvex_pc_client_dqn_report_loacation_info_process(const loc_info* info);
// type, result 100/1/400/415, txid, cid (null: 2703, nothing sent).
int32_t xrv_ulvex_pc_client_dqn_rep_act_result_process(uint32_t type, int32_t result, int32_t txid, const char* cid);

// ---- POC, recovery and on-demand (messages 0-2, 13, 16-24) ----

int32_t xrv_ulvex_pc_client_devmgr_poc_check_process(void);
int32_t xrv_ulvex_pc_client_devmgr_poc_activate_process(void);
int32_t xrv_ulvex_pc_client_devmgr_poc_deactivate_process(void);
int32_t xrv_ulvex_pc_client_esim_mgr_poc_sync_process(void);
void xrv_ulvex_pc_client_poc_debug_at_pocess(int32_t service_mode);
// Message 13 on the client thread.
void xrv_ulvex_pc_client_recovery_process(uint8_t operid);
// The wake-up of causes 0-3: bootstrap when the call is up, otherwise a data call
// with the kept APN, or a remembered wake-up while the device manager is not ready.
void xrv_ulvex_pc_client_ondemand_wakeup_process(uint32_t cause);
// Message 21 on the client thread (the client loop frees the record).
void xrv_ulvex_pc_client_process_sms_notify(const sms_store_state* sms);

// ---- Handed to the managers below at start-up (pc_client_core_calls.cpp) ----

// The client's bootstrap result function, on the bootstrap thread: result 0 with
// settings (fresh or cached), -1 when the bootstrap gave up. On success it hands the
// URLs and tokens to location, logging, the eSIM service and the device manager and,
// while the data call is up, posts message 6 with a copy of the whole record.
// info is only read.
void xrv_ulvex_pc_client_dqn_boostrap_cb(int32_t result, xrv_in_use_server_info* info);
// Recovery's request, from the logging thread or a timer thread: posts message 13
// without waiting. 0 queued, 2703 not (no memory or a full client queue).
int32_t xrv_ulvex_pc_client_recovery_notify(uint8_t type);
// The report period in force, s: the AC period on AC power, else the battery one.
int32_t xrv_ulvex_pc_client_dqn_get_report_period(void);

#ifdef __cplusplus
}
static_assert(sizeof(ec_act_ctx) == 28, "txid and a 21-byte command id");
#endif

#endif  // PC_CLIENT_CALLBACKS_H
