// Code conversions shared by both deliverables: base64, decimal text to integer,
// integer to text, hexadecimal text to bytes and back. No state; any thread.
// Every function that writes into a caller's buffer is given its size, ends its
// output with one zero byte, and leaves the buffer untouched when it fails.
// Failures are logged under "CODETRANS".
#ifndef XRV_PAL_CODETRANS_H
#define XRV_PAL_CODETRANS_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Room for the longest text of xrv_pal_itoa: 32 binary digits and the zero byte.
#define XRV_PAL_ITOA_BUF_SIZE 33

// Standard base64 with "=" padding. Returns the length of the text, or -1.
XRV_PAL_API int xrv_pal_base64_encode(char* out, uint32_t out_size, const uint8_t* in, uint32_t in_len);
// Returns the number of bytes decoded (0 for a text of blanks and line breaks
// only), or -1. Blanks may only end a line; lines end with LF or CR LF.
XRV_PAL_API int xrv_pal_base64_decode(uint8_t* out, uint32_t out_size, const char* in, uint32_t in_len);

// Blanks, then an optional sign directly followed by decimal digits. The value
// wraps modulo 2^32 (the digits 4294967297 give 1). -1 for null, 0 for no digits.
XRV_PAL_API int xrv_pal_atoi(const char* src);
// Byte counters and other large counts: leading blanks, decimal digits, then only
// white space. 0 with *out set, or -1 (null, no digits, other characters, or a
// value beyond 64 bits) with *out untouched.
XRV_PAL_API int xrv_pal_atou64(const char* src, uint64_t* out);

// value in radix 2..36 with the digits 0-9 then A-Z. Radix 10 writes a minus
// sign for negative values; other radices write the unsigned 32-bit form.
// Returns out, or null (radix out of range, null out, or out_size too small for
// the text and its zero byte; out is then untouched).
XRV_PAL_API char* xrv_pal_itoa(int value, char* out, uint32_t out_size, int radix);

// Hexadecimal text of even length to bytes; every character must be a hex digit.
// Returns the number of bytes written, or -1.
XRV_PAL_API int xrv_pal_hex2str(const char* hex, uint32_t hex_len, uint8_t* out, uint32_t out_size);
// Bytes to lower-case hexadecimal text. Returns the text's length, or -1.
XRV_PAL_API int xrv_pal_str2hex(const uint8_t* in, uint32_t in_len, char* out, uint32_t out_size);

#ifdef __cplusplus
}
#endif

#endif
