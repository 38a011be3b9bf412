// The data call: one data session per IP family on a modem profile, waited for
// until the network reports it connected and the data interface is up, with the
// default routes, the MTU and the DNS servers set. A session that the network
// ends by itself is reported to the registered deactivation callback.
#ifndef XRV_PAL_DATA_CALL_H
#define XRV_PAL_DATA_CALL_H

#include "xrv_pal_api.h"

#include <stdint.h>

#include "xrv_pal_apn_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_DATA_IFACE "rmnet_data0"
#define XRV_PAL_DATA_APN_BUF 101

// The result of a data call, kept by the caller and handed back for the release.
typedef struct {
  uint8_t profile_index;  // the modem profile of the call (1 to 12)
  uint32_t interface_id;  // N of "rmnet_dataN"; always 0
  char apn_name[XRV_PAL_DATA_APN_BUF];
  uint8_t pdp_type;           // 2 when the modem reported IPv6, else 1
  uint32_t ipv4_addr;         // network byte order once the call has returned
  uint8_t ipv6_addr[16];      // network byte order
  uint32_t ipv4_dns_primary;  // the modem's value: first octet in the top byte
  uint32_t ipv4_dns_secondary;
  uint8_t ipv6_dns_primary[16];
  uint8_t ipv6_dns_secondary[16];
  uint32_t ipv4_pkt_handle;  // 0: no IPv4 data session
  uint32_t ipv6_pkt_handle;  // 0: no IPv6 data session
} xrv_pal_data_conn_info;

// What the deactivation callback is told: the profile index of the lost call
// and the network's reason for ending it.
typedef struct {
  uint32_t reserved;
  int8_t call_id;
  uint32_t network_error_code;
} xrv_pal_data_conn_deact_ind;

typedef void (*xrv_pal_data_conn_deact_ind_cb_t)(xrv_pal_data_conn_deact_ind* ind);

// 0 when the call is up (info filled), -1 when it failed (nothing left running).
XRV_PAL_API int32_t xrv_pal_data_conn_sync(const apn_profile* profile, xrv_pal_data_conn_info* info);
// 0 when every data session it stopped was seen to disconnect, -1 otherwise.
XRV_PAL_API int32_t xrv_pal_data_conn_release(const xrv_pal_data_conn_info* info);
// 0, or -1 for a null callback. A later registration replaces the earlier one.
XRV_PAL_API int32_t xrv_pal_data_connection_deactivated_regisetr(xrv_pal_data_conn_deact_ind_cb_t cb, void* user);

// Limits of the call's waits. The defaults are the module's; tests shorten them.
typedef struct {
  uint32_t connect_wait_ms;    // connected report of a started session (60000)
  uint32_t release_wait_ms;    // disconnected report of a stopped session (60000)
  uint32_t iface_checks;       // checks of the data interface (14)
  uint32_t iface_interval_ms;  // pause between two checks (5000)
} xrv_pal_data_call_limits;
XRV_PAL_API void xrv_pal_data_call_set_limits(const xrv_pal_data_call_limits* limits);  // null: defaults

// PC build only: the state an earlier test left (the deactivation callback and
// its user, the limits, the calls' records) back to a fresh process's, so that a
// test starts from it and no drop reaches a callback of a test that has ended.
// Nothing may wait on a start or a stop meanwhile.
XRV_PAL_API void xrv_pal_data_call_host_reset(void);

// One data session of the call, and one check of the data interface (0 up with
// an address, -1 not).
XRV_PAL_API int32_t xrv_pal_qmi_wds_start_data_session(uint32_t profile_index, uint32_t family, uint32_t* ipv4_handle,
                                                       uint32_t* ipv6_handle);
// Nothing calls the check yet (the data call runs its own rounds); kept as the one-shot interface check.
XRV_PAL_API int32_t xrv_pal_check_network_interface(void);

#ifdef __cplusplus
}
static_assert(sizeof(xrv_pal_data_conn_info) == 180, "data call result");
static_assert(sizeof(xrv_pal_data_conn_deact_ind) == 12, "deactivation record");
#endif

#endif
