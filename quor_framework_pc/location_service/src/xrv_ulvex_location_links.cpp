/*
 * Supplies the location service with its replaceable calls, its settings, the current time and the
 * default URL. Calls go through a table behind an atomic pointer, which starts at the built-in one
 * and can be swapped at run time; the built-in report period is passed on to the calls the client
 * has handed in. Settings sit behind their own lock, separate from the context lock, and are
 * replaced as a whole, so a reader sees no mix of two sets.
 */
#include "xrv_ulvex_location_links.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_time.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_location_ctx.h"

// Build settings: the host of the default locate URL, the default API key and
// the stack of the service's thread.
#ifndef XRV_LOCATION_LBS_HOST
#define XRV_LOCATION_LBS_HOST "127.0.0.1"
#endif
#ifndef XRV_LOCATION_LBS_KEY
#define XRV_LOCATION_LBS_KEY "eHJ2LWxvY2FsLWxicy1rZXktcGFydA.bm90LWEtcmVhbC1zZWNyZXQtMjAyNA"
#endif
#ifndef XRV_LOCATION_GNSS_MAX_S
#define XRV_LOCATION_GNSS_MAX_S 3600
#endif
#ifndef XRV_LOCATION_THREAD_STACK
#define XRV_LOCATION_THREAD_STACK 51200
#endif

namespace {

int module_clock(int64_t* secs) { return xrv_pal_getTimestamp(secs); }

// Before the client has handed its calls in, no report period is known.
int32_t no_report_period() { return 0; }
const location_core_calls kNoClient = {no_report_period};
XrvHandedCalls<location_core_calls> g_client("location_core_calls", &kNoClient);

// The client's calls are looked up at each use, so handing them in later takes effect without
// changing the table. Until then the period is 0.
int32_t client_report_period() { return g_client.get()->report_period(); }

const location_links kBuiltin = {
    client_report_period,  // report_period
    module_clock,          // clock
};

// Just the pointer is swapped; a table passed in must stay alive while it is set or still in use.
std::atomic<const location_links*> g_links{&kBuiltin};

// The time limits are 10 s to connect, 30 s in total and 300 s to stop. The empty URL makes
// location_default_url build one from the host.
location_settings defaults() {
  location_settings s{};
  s.lbs_connect_timeout_ms = 10000;
  s.lbs_total_timeout_ms = 30000;
  std::snprintf(s.lbs_ca_file, sizeof s.lbs_ca_file, "%s", "/etc/ca.crt");
  s.lbs_default_url[0] = '\0';
  std::snprintf(s.lbs_default_key, sizeof s.lbs_default_key, "%s", XRV_LOCATION_LBS_KEY);
  s.thread_stack_size = XRV_LOCATION_THREAD_STACK;
  s.stop_timeout_ms = 300000;
  s.gnss_max_s = XRV_LOCATION_GNSS_MAX_S;
  return s;
}

struct Settings {
  std::mutex lock;
  location_settings value = defaults();
};

Settings& settings() {
  static Settings* s = new Settings;  // outlives the service's thread at exit
  return *s;
}

// The texts are later read as C strings, so a terminator must lie inside the array.
bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" {

const location_links* location_links_get(void) { return g_links.load(); }

// Null restores the built-in table, so readers can use the pointer without a check.
void location_links_set(const location_links* links) { g_links.store(links ? links : &kBuiltin); }

const location_links* location_links_builtin(void) { return &kBuiltin; }

int32_t xrv_ulvex_location_srv_set_core_calls(const location_core_calls* calls) {
  return g_client.set(LOCATION_SRV_TAG, calls);
}

void xrv_ulvex_location_settings_get(location_settings* out) {
  if (!out) return;
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  *out = s.value;
}

int32_t xrv_ulvex_location_settings_set(const location_settings* in) {
  // One bad field refuses the whole set and leaves the old settings in force.
  if (!in || in->lbs_connect_timeout_ms == 0 || in->lbs_total_timeout_ms == 0 || in->stop_timeout_ms == 0 ||
      in->gnss_max_s == 0 || in->thread_stack_size < XRV_PAL_THREAD_STACK_MIN ||
      !terminated(in->lbs_ca_file, sizeof in->lbs_ca_file) ||
      !terminated(in->lbs_default_url, sizeof in->lbs_default_url) ||
      !terminated(in->lbs_default_key, sizeof in->lbs_default_key)) {
    return -1;
  }
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.value = *in;
  return 0;
}

void xrv_ulvex_location_settings_reset(void) {
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.value = defaults();
}

uint32_t xrv_ulvex_location_srv_gnss_max_s(void) {
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  return s.value.gnss_max_s;
}

void location_default_url(char* out, uint32_t size) {
  if (!out || size == 0) return;
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  if (s.lbs_default_url[0]) {
    std::snprintf(out, size, "%s", s.lbs_default_url);
    return;
  }
  // Port 443 is the default of https and is left out of the URL; with 8443 the host is followed by
  // :8443.
  uint16_t port = xrv_seam_port("HTTPS", 443);
  if (port == 443) {
    std::snprintf(out, size, "https://%s/api/lbs/locate", XRV_LOCATION_LBS_HOST);
  } else {
    std::snprintf(out, size, "https://%s:%u/api/lbs/locate", XRV_LOCATION_LBS_HOST, static_cast<unsigned>(port));
  }
}

int64_t location_now(void) {
  const location_links* l = location_links_get();
  int64_t secs = 0;
  // In the store lookup, 0 minus a stored time wraps to a huge age, so after a failed clock read
  // no stored fix is reused.
  if (l->clock(&secs) != 0) return 0;
  return secs;
}

int32_t location_report_period(void) { return location_links_get()->report_period(); }

}  // extern "C"
