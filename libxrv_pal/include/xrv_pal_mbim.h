// The MBIM status link: what the module's MBIM service reports about the host
// (IPC messages 0-3, decoded into callbacks on the IPC thread), and the texts sent
// back to that service (the status synchronisation request and URCs for the host).
#ifndef XRV_PAL_MBIM_H
#define XRV_PAL_MBIM_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_MBIM_SOCKET "/dev/socket/quor_qbi_domain_socket"
#define XRV_PAL_MBIM_SYNC_TEXT "XRV_PAL_MBIM_SYNC"
#define XRV_PAL_MBIM_URC_MAX 64
#define XRV_PAL_MBIM_APN_LEN 236
#define XRV_PAL_MBIM_PIN_LEN 17

enum {
  XRV_PAL_MBIM_MSG_CONNECT_STATUS = 0,
  XRV_PAL_MBIM_MSG_SIMPIN_STATUS = 1,
  XRV_PAL_MBIM_MSG_SIM_SLOT_MAPPING = 2,
  XRV_PAL_MBIM_MSG_OPEN_STATUS = 3,
};

// Payloads of the MBIM service's IPC messages (after the u32 message id).
typedef struct {
  uint32_t status;  // 1: the host's data connection is up
  char apn[XRV_PAL_MBIM_APN_LEN];
} xrv_pal_mbim_connect_status_msg;

typedef struct {
  uint8_t pin_status;
  char pin_code[XRV_PAL_MBIM_PIN_LEN];
} xrv_pal_mbim_simpin_status;

typedef struct {
  uint32_t opt;  // 0 the host read the slot mapping, 1 it wrote it
  uint32_t sim_id;
} xrv_pal_mbim_sim_slot_mapping_msg;

typedef struct {
  uint32_t mbim_status;
} xrv_pal_mbim_open_status_msg;

typedef void (*xrv_pal_mbim_connect_status_ind_cb_t)(uint32_t connected, const char* apn, void* user);
typedef void (*xrv_pal_mbim_simpin_status_ind_cb_t)(const xrv_pal_mbim_simpin_status* status, void* user);
typedef void (*xrv_pal_mbim_sim_slot_mapping_ind_cb_t)(uint32_t opt, uint32_t sim_id, void* user);
typedef void (*xrv_pal_mbim_open_status_ind_cb_t)(uint32_t mbim_status, void* user);

XRV_PAL_API int32_t xrv_pal_mbim_connect_status_indication_register(xrv_pal_mbim_connect_status_ind_cb_t cb,
                                                                    void* user);
XRV_PAL_API int32_t xrv_pal_mbim_simpin_status_indication_register(xrv_pal_mbim_simpin_status_ind_cb_t cb, void* user);
XRV_PAL_API int32_t xrv_pal_mbim_sim_slot_mapping_indication_register(xrv_pal_mbim_sim_slot_mapping_ind_cb_t cb,
                                                                      void* user);
XRV_PAL_API int32_t xrv_pal_mbim_open_status_indication_register(xrv_pal_mbim_open_status_ind_cb_t cb, void* user);

// Sends "XRV_PAL_MBIM_SYNC" to the MBIM service: 0 sent, -1 otherwise.
XRV_PAL_API int32_t xrv_pal_ulvex_mbim_status_sync(void);
// Sends a URC (its first 64 characters) to the host through the MBIM service.
XRV_PAL_API int32_t xrv_pal_ulvex_mbim_notify_urc(const char* urc);

#ifdef __cplusplus
}

static_assert(sizeof(xrv_pal_mbim_connect_status_msg) == 240, "connect status payload");
static_assert(sizeof(xrv_pal_mbim_simpin_status) == 18, "SIM PIN payload");
static_assert(sizeof(xrv_pal_mbim_sim_slot_mapping_msg) == 8, "slot mapping payload");
static_assert(sizeof(xrv_pal_mbim_open_status_msg) == 4, "open status payload");
#endif

#endif
