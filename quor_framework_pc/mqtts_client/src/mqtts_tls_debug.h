// Where the TLS library's debug lines go.
#ifndef MQTTS_TLS_DEBUG_H
#define MQTTS_TLS_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

void xrv_ulvex_mbedtls_debug_sink(const char* file, int line, const char* text);

#ifdef __cplusplus
}
#endif

#endif
