// On a PC the TLS library's debug lines go to the system's own log, not to the
// machine's syslog.
#include <string>

#include "mqtts_tls_debug.h"
#include "xrv_pal_log.h"

extern "C" void xrv_ulvex_mbedtls_debug_sink(const char* file, int line, const char* text) {
  std::string t(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  XRV_LOGI("MQTT", "[MQTTS][%s:%d] %s", file, line, t.c_str());
}
