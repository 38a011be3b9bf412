// Small byte and text helpers of the platform library: hexadecimal text and
// bytes, trimming, bounded text-to-integer parsing, equality tests, a block check
// character, CRC-16, BCD digit strings, GSM 7-bit packing and an integer power.
// None keeps state or takes a lock; all may be called from any thread. Failures
// are logged under "UTILS".
#ifndef XRV_PAL_UTILS_H
#define XRV_PAL_UTILS_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes to hexadecimal text, high nibble first, no terminator. Needs out_size of
// at least 2 * len. 0, or -1 for a null pointer or a short buffer.
XRV_PAL_API int32_t xrv_pal_bin2hex1(const uint8_t* data, uint32_t len, char* out, uint32_t out_size, uint8_t upper);
XRV_PAL_API int32_t xrv_pal_bin2hex(const uint8_t* data, uint32_t len, char* out, uint32_t out_size);
// Hexadecimal text of even length to bytes. Clears out over out_size first.
// 0, or -1 for a null pointer, an odd length, a short buffer or a non-hex character.
XRV_PAL_API int32_t xrv_pal_hex2bin(const char* hex, uint32_t hex_len, uint8_t* out, uint32_t out_size);

// Trimming of one character. trim_left returns a pointer into str and leaves it
// as it is; trim_right overwrites trailing characters with terminators but never
// the first character of str.
XRV_PAL_API char* xrv_pal_str_trim_left(char* str, char ch);
XRV_PAL_API char* xrv_pal_str_trim_right(char* str, char ch);
XRV_PAL_API char* xrv_pal_str_trim(char* str, char ch);

// Whole-text decimal conversion: leading white space and a sign are taken, the
// rest of the text must be digits. An empty text gives 0. Values beyond the
// 32-bit range arrive as the nearest limit. 0, or -1 with *out untouched.
XRV_PAL_API int32_t xrv_pal_strtoint32(const char* str, int32_t* out);
XRV_PAL_API int32_t xrv_pal_strtouint32(const char* str, uint32_t* out);
// As xrv_pal_strtoint32, then the value (0 when the text did not convert) must
// lie within [min, max]; out of range gives -1 and stores nothing.
XRV_PAL_API int32_t xrv_pal_strtoint32_range(const char* str, int32_t min, int32_t max, int32_t* out);

// 1 when equal, else 0. Lengths that differ are never equal.
XRV_PAL_API uint32_t xrv_pal_mem_equal(const void* lhs, uint32_t lhs_len, const void* rhs, uint32_t rhs_len);
XRV_PAL_API uint32_t xrv_pal_nstr_equal(const char* lhs, uint32_t lhs_len, const char* rhs, uint32_t rhs_len,
                                        uint8_t case_sensitive);
XRV_PAL_API uint32_t xrv_pal_str_equal(const char* lhs, const char* rhs, uint32_t case_sensitive);

// XOR of all bytes (0..255); 0 for len <= 0.
XRV_PAL_API int32_t xrv_pal_bcc(const uint8_t* data, int32_t len);
// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR); 0 for len <= 0.
XRV_PAL_API uint32_t xrv_pal_crc16(const uint8_t* data, int32_t len);

// BCD digit strings: two digits per byte, first digit in the low nibble, 0xF as
// filler in the high nibble of the last byte of an odd-length string. Digits
// 0-9, then * # p w + for 0xA to 0xE.
XRV_PAL_API int32_t xrv_pal_bcd_to_ascii(const uint8_t* bcd, uint32_t bcd_len, char* ascii, uint32_t ascii_size,
                                         uint32_t* ascii_len);
XRV_PAL_API int32_t xrv_pal_ascii_to_bcd(const char* ascii, uint32_t ascii_len, uint8_t* bcd, uint32_t bcd_size,
                                         uint32_t* bcd_len);
// Raw BCD: the same nibble order with plain hexadecimal digits. decode writes
// exactly 2 * len characters into out and no terminator.
XRV_PAL_API void xrv_pal_decode_rawbcd_to_ascii(const uint8_t* raw, char* out, uint8_t len);
XRV_PAL_API void xrv_pal_encode_ascii_to_rawbcd(const char* text, uint8_t* out, uint32_t out_size);

// GSM default-alphabet 7-bit packing, least significant bit first. Lengths are
// 16-bit: anything above 65535 is taken as 65535. Both always return 0.
XRV_PAL_API int32_t xrv_pal_7bit_decode(const uint8_t* packed, uint32_t packed_len, uint8_t* out, uint32_t out_size,
                                        uint32_t* out_len);
XRV_PAL_API int32_t xrv_pal_7bit_encode(const uint8_t* text, uint32_t text_len, uint8_t* out, uint32_t out_size,
                                        uint32_t* out_len);

// base to the power exponent in double precision, truncated toward zero. A
// result beyond the 64-bit range (base 0 with a negative exponent among them)
// gives INT64_MAX or INT64_MIN.
XRV_PAL_API int64_t xrv_pal_pow(int32_t base, int32_t exponent);

// Pairs of hexadecimal characters (either case) to bytes; writes hex_len / 2
// bytes at most. -1 at the first bad pair or at an unpaired last character.
XRV_PAL_API int32_t xrv_pal_AtoHex(const char* hex, uint8_t* out, uint32_t hex_len);

#ifdef __cplusplus
}
#endif

#endif
