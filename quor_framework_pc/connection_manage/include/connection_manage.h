// The connection manager: the daemon's own IoT data call. Requesters (the client's
// controllers, the host's AT+QXRVLCNT) ask for an establish, release or redial; the
// manager thread "CNTMGR_THREAD_NAME" does the work on its queue, retries a failed
// attempt, tells the outcome through the requester's callbacks and publishes one
// state word that the rest of the daemon polls. Once per boot it sets the clock by
// SNTP over the new call, and it counts the IoT traffic into NV item 192.
//
// This header is what the rest of the daemon uses of the manager; its own files
// share the rest through cntmgr_internal.h.
#ifndef CONNECTION_MANAGE_H
#define CONNECTION_MANAGE_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_data_call.h"
#include "xrv_ulvex_date_time.h"

#ifdef __cplusplus
#include <atomic>
// A word that several threads read without the manager's mutex.
#define CNTMGR_ATOMIC(t) std::atomic<t>
extern "C" {
#else
#define CNTMGR_ATOMIC(t) t
#endif

// Error numbers of the manager.
#define XRV_ULVEX_CNTMGR_ERR_INIT 2100
#define XRV_ULVEX_CNTMGR_ERR_GIVE_UP 2102
#define XRV_ULVEX_CNTMGR_ERR_NOT_REGISTERED 2104

// The manager's state: one signed word.
typedef enum {
  CNTMGR_INITIAL = -1,       // started, no request seen yet
  CNTMGR_DISCONNECTING = 0,  // a release has been queued (and stays so when it fails)
  CNTMGR_DISCONNECTED = 1,   // no call
  CNTMGR_CONNECTING = 2,     // an establishment is queued, running or waiting for its retry
  CNTMGR_CONNECTED = 3,      // the data call is up
} cntmgr_state_enum;

// What a release callback is told.
#define DATA_CALL_CONNECTED 0     // the release failed: the call is still up
#define DATA_CALL_DISCONNECTED 1  // released, or there was no call

// The requester's callbacks; each may be null.
// result 1: the call is up and info describes it; 0: establishment failed for good.
typedef void (*establish_cb)(uint32_t result, const xrv_pal_data_conn_info* info);
// The network ended the manager's connected call: result 1 and its error code.
typedef void (*deact_ind_cb)(int32_t result, int32_t network_error);
// The outcome of a release request: DATA_CALL_DISCONNECTED or DATA_CALL_CONNECTED.
typedef void (*release_cb)(uint32_t status);

// The establish and redial request. The establish request copies it whole.
typedef struct {
  uint32_t reserved[2];  // not read (the client fills 0, 0; the host command 3, 5)
  apn_profile profile;
  establish_cb establish_cb;
  deact_ind_cb deact_ind_cb;
} cntmgr_connection_req;

// Start-up: the traffic record checked, the queue, the timers and the manager
// thread. 0, or 2100 at the first failed step.
int32_t xrv_ulvex_connection_manage_init(void);

// Requests (requester's thread).
int32_t xrv_ulvex_cntmgr_establish_connection_req(const cntmgr_connection_req* req);
int32_t xrv_ulvex_cntmgr_release_connection_req(release_cb cb);
int32_t xrv_ulvex_cntmgr_redial_connection_req(const cntmgr_connection_req* req);
int32_t xrv_ulvex_cntmgr_get_connection_status(void);
// 1 when the current call is IPv6-only (PDP type 2), else 0.
uint32_t xrv_ulvex_cntmgr_get_pdp_type(void);
// The IP type (IP_TYPE_IPV4 or IP_TYPE_IPV6) in which a connection over the
// data call resolves and reaches host. A name, and an address of the call's
// own family (IPv6 for an IPv6-only call, else IPv4), take the call's family;
// an address of the other family is reached in its own when the call has an
// address of that family too (an IPv4v6 call). 0 with *ip_type set; -1 when
// the call has none: nothing could reach the address over it, and why (the
// address's family and the resolver's words for it, without the address) is
// written to why, cut to why_size.
int32_t xrv_ulvex_cntmgr_ip_type_for_host(const char* host, uint32_t* ip_type, char* why, size_t why_size);

// Network time: the calendar (UTC from network time) and the same moment as
// seconds since 1970.
typedef struct {
  xrv_ulvex_date_time calendar;
  uint32_t seconds;
} cntmgr_date_time;

// 0: network time; -1: the module clock's time.
int32_t xrv_ulvex_cntmgr_get_ntp_time(cntmgr_date_time* out);
// 1 once the clock was set by NTP in this boot, else 0.
uint32_t xrv_ulvex_cntmgr_get_ntp_sync_flag(void);

// IoT traffic statistics.
#define XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE 33

// What a query hands back: bytes 8 to 83 of the stored record.
typedef struct {
  int32_t tx;
  int32_t rx;
  char start_time[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  char end_time[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  uint8_t reserved[2];
} cntmgr_traffic_query;

int32_t xrv_ulvex_cntmgr_start_iot_traffic_stat(void);
void xrv_ulvex_cntmgr_stop_iot_traffic_stat(void);
void xrv_ulvex_cntmgr_clear_iot_traffic_recoder(void);
// 0; -1 (record unreadable or counting switched off); 7 for a null area.
int32_t xrv_ulvex_cntmgr_get_iot_traffic_req(cntmgr_traffic_query* out);
// The save period in ms; read and written through the address, one word at a time.
CNTMGR_ATOMIC(uint32_t) * xrv_ulvex_cntmgr_get_traffic_period(void);

// AT+QXRVLCNT, on the IPC thread. request is the front end's record (the answer's
// owner), copy the record's copy that the operation reads. Runs the operation the
// copy's oper names and answers the host through the service core's success or
// exception answer; an oper outside 0-5 is answered ERROR (-1), so that every
// request gets its one answer. A null argument is logged and not answered (7).
int32_t xrv_ulvex_cntmgr_at_handle(const at_req_cmd* request, const at_req_cmd* copy);

// What the manager asks of the device manager above it: the IoT switch flag (1
// while the module is switched from MBB to IoT), which gates the traffic count.
// The device manager hands it in when the daemon starts (the client's hand-in,
// before any manager is started); until then the flag reads 0, as the device
// manager's does before its start. 0, or -1 (logged, nothing changed) for a
// record with an empty slot; NULL takes the manager's own back. The record is
// kept by pointer.
typedef struct cntmgr_devmgr_calls {
  uint8_t (*iot_switch_flag)(void);
} cntmgr_devmgr_calls;
int32_t xrv_ulvex_cntmgr_set_devmgr_calls(const cntmgr_devmgr_calls* calls);

// Hands the managers below what they ask of this one (logging and recovery: the
// state). The client's hand-in calls it before any manager is started. 0, or -1
// when a manager refused the table (logged).
int32_t xrv_ulvex_cntmgr_hand_in_calls(void);

#ifdef __cplusplus
}

static_assert(sizeof(cntmgr_traffic_query) == 76, "a query hands back 76 bytes");
static_assert(sizeof(cntmgr_date_time) == 12 && offsetof(cntmgr_date_time, seconds) == 8, "date-time record");
static_assert(sizeof(CNTMGR_ATOMIC(uint32_t)) == 4, "the period is one word");
#endif

#endif
