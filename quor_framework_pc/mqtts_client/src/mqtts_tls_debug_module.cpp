// On the module the TLS library's debug lines go to syslog.
#include <syslog.h>

#include "mqtts_tls_debug.h"

extern "C" void xrv_ulvex_mbedtls_debug_sink(const char* file, int line, const char* text) {
  syslog(LOG_INFO, "[MQTTS][%s:%d] %s \n", file, line, text);
}
