// Heap allocation wrappers: every module allocates through these.
#ifndef XRV_PAL_MEM_H
#define XRV_PAL_MEM_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares C-linkage heap calls taking 32-bit sizes; a wider size_t is cut before the call, so
// 0x100000010 asks for 16 bytes.
XRV_PAL_API void* xrv_pal_malloc(uint32_t size);
XRV_PAL_API void* xrv_pal_calloc(uint32_t count, uint32_t size);
XRV_PAL_API void* xrv_pal_realloc(void* ptr, uint32_t size);
XRV_PAL_API void xrv_pal_free(void* ptr);
XRV_PAL_API int xrv_pal_getHeapInfo(void);

#ifdef __cplusplus
}
#endif

#endif
