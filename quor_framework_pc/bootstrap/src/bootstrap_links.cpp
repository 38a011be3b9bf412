/*
 * Gives the bootstrap one table of calls to its neighbours and one guarded set of settings.
 * Callers fetch the table through an atomic pointer, which starts at the built-in table and can be
 * swapped for another at run time. The built-in table's result slot forwards to whatever function
 * the client has handed in, so the table itself stays constant. Settings are copied in and out
 * whole under their own mutex, apart from the table.
 */
#include "bootstrap_links.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bootstrap_task.h"
#include "connection_manage.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_links.h"

// Build settings: the service's host and the two constants of the key.
#ifndef XRV_BOOTSTRAP_HOST
#define XRV_BOOTSTRAP_HOST "127.0.0.1"
#endif
#ifndef XRV_BOOTSTRAP_KEY_PREFIX
#define XRV_BOOTSTRAP_KEY_PREFIX "xRv"
#endif
#ifndef XRV_BOOTSTRAP_KEY_SUFFIX
#define XRV_BOOTSTRAP_KEY_SUFFIX "b00tK3y9"
#endif

namespace {

// ---- The connection manager ----

int32_t connection_state() { return xrv_ulvex_cntmgr_get_connection_status(); }

// The network time's seconds, whatever its source: before NTP the connection
// manager gives the module's clock.
int64_t network_time() {
  cntmgr_date_time now;
  xrv_ulvex_cntmgr_get_ntp_time(&now);
  return now.seconds;
}

// ---- Logging ----

// The bootstrap's events carry no detail number.
void to_logging(uint32_t app_id, uint32_t error, const char*) {
  // The slot returns nothing, so a refused event shows up only as this warning.
  if (xrv_uvlex_logging_critical_log_recoder_req(app_id, static_cast<int32_t>(error), 0) != 0) {
    XRV_LOGW(BOOTSTRAP_TAG, "[bootstrap]: critical event %u/%u not recorded", app_id, error);
  }
}

// ---- The client ----

// Until the client has handed its calls in, a stored answer is told to no one.
void no_result(int32_t, xrv_in_use_server_info*) {}
const bootstrap_core_calls kNoCore = {no_result};
XrvHandedCalls<bootstrap_core_calls> g_core("bootstrap_core_calls", &kNoCore);

// Looks the client's function up on each call, so one handed in later is reached without touching
// the constant table.
void core_result(int32_t result, xrv_in_use_server_info* info) { g_core.get()->result(result, info); }

const bootstrap_links kBuiltin = {
    connection_state,                                     // connection_state
    network_time,                                         // network_time
    core_result,                                          // client_result
    xrv_ulvex_esimsrv_external_profile_check_ctl_status,  // profile_check_ctl
    to_logging,                                           // critical_log
    xrv_ulvex_daemon_at_answers,                          // at
};

std::atomic<const bootstrap_links*> g_links{&kBuiltin};

// ---- Settings ----

bootstrap_settings defaults() {
  // Zeroes the whole record first, so the bytes behind each text are defined when the record is
  // copied. A build setting longer than its field is cut: a key affix keeps at most 15 characters
  // and its NUL.
  bootstrap_settings s{};
  s.retry_short_ms = 30000;
  s.refresh_no_data_ms = 600000;
  s.connect_timeout_ms = 30000;
  s.total_timeout_ms = 120000;
  std::snprintf(s.key_prefix, sizeof s.key_prefix, "%s", XRV_BOOTSTRAP_KEY_PREFIX);
  std::snprintf(s.key_suffix, sizeof s.key_suffix, "%s", XRV_BOOTSTRAP_KEY_SUFFIX);
  std::snprintf(s.ca_file, sizeof s.ca_file, "%s", "/etc/aws-ca_bootstrap.pem");
  return s;
}

struct Settings {
  std::mutex lock;
  bootstrap_settings value = defaults();
};

Settings& settings() {
  static Settings* s = new Settings;  // outlives the detached bootstrap thread at exit
  return *s;
}

// Searches only within the field: 15 characters and a NUL pass in a 16-byte field, while 16
// characters without one are refused.
bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" {

const bootstrap_links* bootstrap_links_get(void) { return g_links.load(); }

void bootstrap_links_set(const bootstrap_links* links) { g_links.store(links ? links : &kBuiltin); }

const bootstrap_links* bootstrap_links_builtin(void) { return &kBuiltin; }

bootstrap_result_cb bootstrap_links_client_result(const bootstrap_links* links) {
  // The forwarder's address stays the same whichever function the client hands in, so it is
  // resolved here to the function behind it; otherwise a change of client function could not be
  // seen by comparing pointers.
  return links->client_result == core_result ? g_core.get()->result : links->client_result;
}

int32_t xrv_ulvex_bootstrap_set_core_calls(const bootstrap_core_calls* calls) {
  return g_core.set(BOOTSTRAP_TAG, calls);
}

void xrv_ulvex_bootstrap_settings_get(bootstrap_settings* out) {
  if (!out) return;
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  *out = s.value;
}

int32_t xrv_ulvex_bootstrap_settings_set(const bootstrap_settings* in) {
  // All checks come before the lock and the assignment, so a refused record leaves the settings as
  // they were.
  if (!in || in->retry_short_ms == 0 || in->refresh_no_data_ms == 0 || in->connect_timeout_ms == 0 ||
      in->total_timeout_ms == 0 || !terminated(in->key_prefix, sizeof in->key_prefix) ||
      !terminated(in->key_suffix, sizeof in->key_suffix) || !terminated(in->ca_file, sizeof in->ca_file)) {
    return -1;
  }
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.value = *in;
  return 0;
}

void xrv_ulvex_bootstrap_settings_reset(void) {
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.value = defaults();
}

void bootstrap_default_server_url(char* out, uint32_t size) {
  if (!out || size == 0) return;
  // Port 443 is implied by https and left out; with 8443 the host is followed by ":8443". Text
  // beyond size - 1 characters is cut.
  uint16_t port = xrv_seam_port("HTTPS", 443);
  if (port == 443) {
    std::snprintf(out, size, "https://%s/bootstrap/v2", XRV_BOOTSTRAP_HOST);
  } else {
    std::snprintf(out, size, "https://%s:%u/bootstrap/v2", XRV_BOOTSTRAP_HOST, static_cast<unsigned>(port));
  }
}

}  // extern "C"
