// Inside the library: the steps of the PDU decoders.
#ifndef XRV_PAL_SMS_PDU_CODEC_H
#define XRV_PAL_SMS_PDU_CODEC_H

#include "xrv_pal_sms_pdu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Helpers of the codec.
SmsPduEncoding DetermineEncoding(uint8_t tp_dcs);
int quor_hex_BinaryToString(const uint8_t* src, uint32_t n, char* dst, uint32_t dst_size);
// Hex text of the octets for the log; the caller frees it with xrv_pal_free.
char* quor_HextoChar(const uint8_t* data, int32_t len);
uint32_t SplicingPdu(uint8_t refnum, uint8_t maxnum, uint8_t curnum, const uint8_t* text, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
