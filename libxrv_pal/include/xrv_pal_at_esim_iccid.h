// AT+QXESIMICCID?: the ICCID of the profile enabled on the eUICC (second SIM
// slot), read from its ISD-R with APDUs over AT+CSIM. When the first slot is
// active the query switches to the second one for its duration and back.
#ifndef XRV_PAL_AT_ESIM_ICCID_H
#define XRV_PAL_AT_ESIM_ICCID_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_CSIM_REPLY_SIZE 1024  // a full short APDU answer fits with its AT framing
#define XRV_CSIM_COMMAND_SIZE 65
#define XRV_CSIM_DATA_MAX 4096  // response data gathered over GET RESPONSE
#define XRV_ICCID_TEXT_SIZE 21

// One AT+CSIM answer: the response data and its status word.
typedef struct {
  uint8_t data[258];  // at most 256 data bytes (the status word is taken off)
  uint32_t len;
  uint16_t sw;
} xrv_csim_response;

// Reads "+CSIM: <n>,\"<hex>\"" of a reply that ends in OK: n hexadecimal
// characters, an even number of at least 4, the last four the status word.
// 0, or -1 when the reply is not such an answer.
XRV_PAL_API int32_t xrv_pal_csim_parse_reply(const char* reply, xrv_csim_response* out);

// The enabled profile of a GetProfilesInfo answer (ProfileInfoListResponse,
// tag BF2D): the ICCID (tag 5A) and the state (tag 95, 1 enabled) of one and the
// same profile entry (tag E3). 1 with the ICCID in digit order (a filler F kept)
// when a profile is enabled; 0 when none is (iccid empty); -1 when the data is
// not a profile list (an error answer or malformed data).
XRV_PAL_API int32_t xrv_pal_csim_enabled_iccid(const uint8_t* data, uint32_t len, char iccid[XRV_ICCID_TEXT_SIZE]);

// The slot polls after a switch to the second slot: interval and number of
// reads. 0, 0 restore 1000 ms and 6 reads.
XRV_PAL_API void xrv_pal_esim_iccid_set_slot_poll(uint32_t interval_ms, uint32_t reads);

#ifdef __cplusplus
}
#endif

#endif
