// Registration, signal and cell data of the serving network, from the modem's
// network access service (NAS); the radio on and off through the device
// management service (DMS). Registration changes are pushed to one callback.
#ifndef XRV_PAL_NAS_H
#define XRV_PAL_NAS_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registration states. Only HOME and ROAMING mean "registered".
#define XRV_PAL_REG_STATE_NONE 0u
#define XRV_PAL_REG_STATE_HOME 1u
#define XRV_PAL_REG_STATE_SEARCHING 2u
#define XRV_PAL_REG_STATE_DENIED 3u
#define XRV_PAL_REG_STATE_ROAMING 4u

#define XRV_PAL_RADIO_STATE_OFF 0u
#define XRV_PAL_RADIO_STATE_ON 1u

// Radio data classes, copied unchanged into the reports to the platform.
#define XRV_PAL_DATACLASS_NONE 0u
#define XRV_PAL_DATACLASS_4G 1u
#define XRV_PAL_DATACLASS_3G 4u
#define XRV_PAL_DATACLASS_2G 6u

// A radio reported its system information without an area code.
#define XRV_PAL_LAC_UNKNOWN 0xFFFFu

// Text sizes: MCC three digits, MNC two or three digits, each with a terminator.
#define XRV_PAL_MCC_TEXT_SIZE 4
#define XRV_PAL_MNC_TEXT_SIZE 4
// xrv_pal_get_mcc_info writes the three digits alone, no terminator.
#define XRV_PAL_MCC_DIGITS 3
// xrv_pal_get_mnc_info's buffer: any 16-bit MNC and its terminator.
#define XRV_PAL_MNC_INFO_SIZE 6

// Called on the QMI indication thread with the new registration state; the
// second argument is reserved (0). Must return quickly.
typedef void (*xrv_pal_reg_state_ind_cb_t)(uint32_t reg_state, uintptr_t reserved);

// The serving network's codes, as the location service sends them.
typedef struct {
  int32_t mcc;
  int32_t mnc;
} xrv_pal_register_info_t;

// 0; -1 for a null cb, no NAS client or a refused request.
XRV_PAL_API int xrv_pal_register_state_indication_register(xrv_pal_reg_state_ind_cb_t cb, void* user);
// 0; 7 null pointer; -1 no client or failed request (value unchanged).
XRV_PAL_API int xrv_pal_get_register_state(uint32_t* reg_state);
XRV_PAL_API int xrv_pal_ps_attach(void);
// 0; -1 null pointer, no DMS client or failed request.
XRV_PAL_API int xrv_pal_get_radio_state(uint32_t* radio_state);
XRV_PAL_API int xrv_pal_set_radio_state(uint32_t radio_state);
// 0; 7 null pointer; -1 no client, failed request or no cell id.
XRV_PAL_API int xrv_pal_get_cellid(uint64_t* cell_id);
// 0 (also when no radio reported a value: unchanged); 7 null; -1 failure.
XRV_PAL_API int xrv_pal_get_rssi(int32_t* rssi);
// 0 with the class of the first of GSM, WCDMA and LTE that the modem reports
// (XRV_PAL_DATACLASS_4G when none of them), XRV_PAL_DATACLASS_NONE when the
// request could not be sent; -1 no client (value unchanged).
XRV_PAL_API int xrv_pal_get_current_dataclass(uint16_t* data_class);
// 0 when at least one of the two requests succeeded; -1 otherwise (unchanged).
XRV_PAL_API int xrv_pal_get_lac(uint32_t* lac);
// The subscriber's MCC: the first XRV_PAL_MCC_DIGITS digits of the SIM's IMSI,
// without a terminator (the caller passes a zeroed buffer of at least
// XRV_PAL_MCC_TEXT_SIZE bytes). 0; 7 null; -1 when the IMSI cannot be read.
XRV_PAL_API int xrv_pal_get_mcc_info(char* mcc);
// The serving network's MNC with its terminator, three digits when the network
// counts a third one, else at least two, into a buffer of at least
// XRV_PAL_MNC_INFO_SIZE bytes. 0; 7 null; -1 failure or no MNC in the answer.
XRV_PAL_API int xrv_pal_get_mnc_info(char* mnc);
// Fills the record with the serving network's codes. 0; 7 null; -1 when the
// modem reports no serving network (record unchanged).
XRV_PAL_API int xrv_pal_get_register_info(xrv_pal_register_info_t* info);

// ---- inside the library ----

// The serving network's PLMN as the modem reports it, with its texts. The MCC
// and the MNC always come from the same answer.
typedef struct {
  uint16_t mcc;
  uint16_t mnc;
  uint8_t mnc_three_digits;
  char mcc_text[XRV_PAL_MCC_TEXT_SIZE];
  char mnc_text[XRV_PAL_MNC_TEXT_SIZE];
} xrv_pal_serving_plmn_t;

typedef enum {
  XRV_PAL_PLMN_OK = 0,
  XRV_PAL_PLMN_NO_CLIENT,
  XRV_PAL_PLMN_REQUEST_FAILED,
  XRV_PAL_PLMN_NONE,  // no current PLMN in the answer, or codes out of range
} xrv_pal_plmn_result;

// Asks the modem for the serving network's PLMN. Logs nothing of its own but
// the response check; the callers log their lines.
XRV_PAL_API xrv_pal_plmn_result xrv_pal_nas_get_serving_plmn(xrv_pal_serving_plmn_t* out);

// The registration state of a serving-system record: registration state,
// packet-service attach state and the optional roaming indicator (0 roaming).
XRV_PAL_API uint32_t xrv_pal_nas_map_reg_state(uint32_t registration, uint32_t ps_attach, uint8_t roaming_valid,
                                               uint8_t roaming_indicator);

#ifdef __cplusplus
}
static_assert(sizeof(xrv_pal_register_info_t) == 8, "register info record");
#endif

#endif
