// Inside the library: the parameter parser's own text helpers.
#ifndef XRV_PAL_AT_PARAMS_UTIL_H
#define XRV_PAL_AT_PARAMS_UTIL_H

#include "xrv_pal_at_params.h"

#ifdef __cplusplus
extern "C" {
#endif

int quorvel_at_util_isspace(int c);
void __qx_free(void** ptr, int line, const char* func);
int ConvertHexStringToHex(const char* text, uint32_t* out);
uint32_t quorvel_at_util_strlen(const char* text);
char* quorvel_at_strdup(const char* text, uint32_t maxlen);

#ifdef __cplusplus
}
#endif

#endif
