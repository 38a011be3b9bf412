// Hex dumps of byte buffers into the log, at level 3 under "HEXDUMP".
#ifndef XRV_PAL_HEXDUMP_H
#define XRV_PAL_HEXDUMP_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A header "dumping '<name>' (<len> bytes)", then lines of 16 bytes with offset,
// hexadecimal bytes and an ASCII column; at most 4096 bytes are shown. Each line
// carries the caller's tag, function and line.
XRV_PAL_API void xrv_pal_hexdump(const char* tag, const char* func, int32_t line, const char* name, const uint8_t* data,
                                 uint32_t len);
// One line "<label>: xx xx ..." per 128 bytes; nothing for len <= 0.
XRV_PAL_API void xrv_pal_hex_print(const char* label, const uint8_t* data, int32_t len);

#ifdef __cplusplus
}
#endif

#endif
