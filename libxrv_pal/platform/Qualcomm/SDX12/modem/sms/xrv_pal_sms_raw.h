// The text of one raw stored message, as the SMS read hands it over: the
// decoder is chosen by the message's format, and only a delivered message's text
// of at most 160 octets is taken.
#ifndef XRV_PAL_SMS_RAW_H
#define XRV_PAL_SMS_RAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// format is the raw message's format (GW point-to-point or CDMA), data and
// data_len its octets (at most 255). On success writes the text and a zero byte
// into out (room for XRV_PAL_SMS_TEXT_MAX + 1 bytes), its length into *out_len,
// and returns 0; a submitted message gives an empty text. -1 when the message
// does not decode, its format is neither, or its text is longer than 160 octets:
// out and *out_len are then untouched.
int32_t xrv_pal_sms_text_from_raw(uint32_t format, const uint8_t* data, uint32_t data_len, uint8_t* out,
                                  uint32_t* out_len);

#ifdef __cplusplus
}
#endif

#endif
