// The asynchronous side of the SIM access: the UIM indication handler, the
// slot-status cache, the daemon's SIM-status and hot-plug callbacks, the slot
// switch and the wait for a ready SIM.
#ifndef XRV_PAL_SIM_IND_H
#define XRV_PAL_SIM_IND_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Switch wait types: what a running slot switch waits for.
#define XRV_PAL_SWITCH_WAIT_APP 0      // the new card's application state
#define XRV_PAL_SWITCH_WAIT_SLOT1 1    // physical slot 1 reported active
#define XRV_PAL_SWITCH_WAIT_SLOT2 2    // physical slot 2 reported active
#define XRV_PAL_SWITCH_WAIT_NONE 3     // the awaited report has arrived
#define XRV_PAL_SWITCH_WAIT_UNSET 255  // not yet decided

// DSSA card states of a slot entry.
#define XRV_PAL_DSSA_NO_CARD 3
#define XRV_PAL_DSSA_CARD_PRESENT 5
#define XRV_PAL_DSSA_UNKNOWN 6
#define XRV_PAL_DSSA_EUICC_PROFILE 7
#define XRV_PAL_DSSA_EUICC_NO_PROFILE 8

typedef struct {
  uint32_t dssa_state;  // last derived DSSA card state, 0 until first derived
  uint32_t card_state;  // 0 unknown, 1 absent, 2 present
  uint32_t num_apps;
  uint8_t slot_state;  // 0 inactive, 1 active
  uint8_t is_euicc;
} xrv_pal_dssa_slot_entry;

typedef struct {
  xrv_pal_dssa_slot_entry slot[2];  // physical slot 1 (SIM card), physical slot 2 (eUICC)
  uint8_t sim1_switch_flag;
  uint8_t sim2_switch_flag;
  uint32_t switch_wait_type;  // XRV_PAL_SWITCH_WAIT_*
} xrv_pal_dssa_slot_cache;

typedef void (*xrv_pal_sim_status_ind_cb_t)(uint32_t sim_id, uint32_t sim_status, uint32_t reserved);
typedef void (*xrv_pal_hotplug_status_ind_cb_t)(uint32_t plug_status, void* user);

// The cache (read it while no indication can change it, or copy it).
XRV_PAL_API xrv_pal_dssa_slot_cache* xrv_pal_qmi_slot_info_cache_get(void);
// 1 when the state changed (and is stored), 0 when equal.
XRV_PAL_API uint32_t xrv_pal_qmi_ext_dssa_slot_status_update_cache(uint32_t* cached, uint32_t new_state);
// 0, or -1.
XRV_PAL_API int32_t xrv_pal_sim_status_indication_register(xrv_pal_sim_status_ind_cb_t cb, void* user);
// 0, -1, or 255 when the slot status cannot be read.
XRV_PAL_API int32_t xrv_pal_hotplug_status_indication_register(xrv_pal_hotplug_status_ind_cb_t cb, void* user);
// Target 0: physical slot 1; anything else physical slot 2. 0 when the modem took
// the switch (whether or not the awaited report came), -1, or 255.
XRV_PAL_API int32_t xrv_pal_sim_slot_switch(uint32_t slot);
XRV_PAL_API void xrv_pal_wait_sim_ready_sem(void);

// Limits of the two waits. The defaults are the module's; tests shorten them.
XRV_PAL_API void xrv_pal_sim_ind_set_limits(uint32_t slot_switch_ms, uint32_t sim_ready_ms);  // 0, 0: defaults

// PC build only: the state an earlier test left (the slot cache, the first card's
// ATR length, the callbacks, the limits) back to a fresh process's, so that a
// test starts from it. Nothing may wait on a switch or a ready SIM meanwhile.
XRV_PAL_API void xrv_pal_sim_ind_host_reset(void);

#ifdef __cplusplus
}
static_assert(sizeof(xrv_pal_dssa_slot_entry) == 16, "slot entry");
static_assert(sizeof(xrv_pal_dssa_slot_cache) == 40, "slot cache");
#endif

#endif
