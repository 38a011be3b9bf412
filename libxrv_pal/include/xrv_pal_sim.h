// The synchronous side of the SIM access: the UIM client, which slot is active,
// the SIM status of its card, ICCID, IMSI and EID, PIN1 verification and the
// SIM-protect condition. Slots are named by index: 0 the removable SIM card
// (physical slot 1), 1 the eUICC (physical slot 2).
#ifndef XRV_PAL_SIM_H
#define XRV_PAL_SIM_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_SIM_SLOT_UNKNOWN 255

// SIM status values.
#define XRV_PAL_SIM_STATUS_NO_CARD 0
#define XRV_PAL_SIM_STATUS_PIN1_REQUIRED 2
#define XRV_PAL_SIM_STATUS_PUK1_REQUIRED 3
#define XRV_PAL_SIM_STATUS_NO_PROFILE 6
#define XRV_PAL_SIM_STATUS_READY 7
#define XRV_PAL_SIM_STATUS_NOT_AVAILABLE 8
#define XRV_PAL_SIM_STATUS_SLOTS_FAILED 255
#define XRV_PAL_SIM_STATUS_FAILED (-1)

// Caller buffer sizes. The ICCID and the EID are written without a terminator
// into a buffer that the caller has cleared.
#define XRV_PAL_ICCID_BUF_SIZE 21
#define XRV_PAL_IMSI_BUF_SIZE 16
#define XRV_PAL_EID_LEN 32
#define XRV_PAL_EID_BUF_SIZE 33
#define XRV_PAL_PIN_MAX_LEN 8

// Index of the active slot, 0 when the modem marks none; 255 on failure.
XRV_PAL_API int32_t xrv_pal_get_current_sim_slot(void);
// Status of the card in the active slot (the argument does not change it).
XRV_PAL_API int32_t xrv_pal_get_sim_status(uint32_t slot);
// 0 (also when no active slot reports an ICCID: nothing written); 7; -1.
XRV_PAL_API int32_t xrv_pal_get_iccid(char* iccid);
// The IMSI digits with a terminator. 0; 7; -1.
XRV_PAL_API int32_t xrv_pal_get_imsi(char* imsi);
// The eUICC's EID, 32 characters. 0; 7; -1.
XRV_PAL_API int32_t xrv_pal_get_eid(char* eid);
// Verifies PIN1 of the active slot's card. 0 accepted; -1 otherwise (also for
// a PIN longer than 8 characters, which is never sent). The PIN is never logged.
XRV_PAL_API int32_t xrv_pal_sim_verify_pin(const char* pin);
// 1 in the SIM-protect condition (the holder reports a card, the modem sees
// none), 0 when not, 255 when the card status cannot be read.
XRV_PAL_API int32_t xrv_pal_check_sim_protect_event(void);

#ifdef __cplusplus
}
#endif

#endif
