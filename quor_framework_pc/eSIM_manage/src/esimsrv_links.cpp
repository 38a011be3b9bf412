// The built-in neighbour table and the settings.
#include "esimsrv_links.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "connection_manage.h"
#include "diagnostics_logging.h"
#include "esimsrv_context.h"
#include "xrv_ulvex_links.h"

namespace {

// ---- connection manager ----

int32_t cntmgr_connection_status() { return xrv_ulvex_cntmgr_get_connection_status(); }
uint32_t cntmgr_ntp_sync_flag() { return xrv_ulvex_cntmgr_get_ntp_sync_flag(); }

// Only the seconds are read, whatever the source: before NTP the connection
// manager gives the module's clock.
int64_t cntmgr_ntp_seconds() {
  cntmgr_date_time now;
  std::memset(&now, 0, sizeof now);
  xrv_ulvex_cntmgr_get_ntp_time(&now);
  return now.seconds;
}

// ---- device manager (it hands its calls in) ----

// Until then, what the device manager answers before its start; no update runs.
uint32_t no_mode() { return 0; }
uint8_t no_usage_type() { return 0; }
int32_t no_update() { return -1; }
const esimsrv_devmgr_calls kNoDevmgr = {no_mode, no_mode, no_usage_type, no_update};
XrvHandedCalls<esimsrv_devmgr_calls> g_devmgr("esimsrv_devmgr_calls", &kNoDevmgr);

uint32_t devmgr_working_mode() { return g_devmgr.get()->working_mode(); }
uint32_t devmgr_device_mode() { return g_devmgr.get()->device_mode(); }
uint32_t devmgr_poc_usage_type() { return g_devmgr.get()->poc_usage_type(); }
int32_t devmgr_update_iot_apn() { return g_devmgr.get()->update_iot_apn(); }

// ---- logging ----

// The service's events carry no detail number.
int32_t logging_critical_log(uint32_t app_id, int32_t error) {
  return xrv_uvlex_logging_critical_log_recoder_req(app_id, error, 0);
}

// ---- the service core ----

// Until the client has handed its calls in, its POC record cannot be read.
int32_t no_poc_status(uint8_t*) { return -1; }
const esimsrv_core_calls kNoCore = {no_poc_status};
XrvHandedCalls<esimsrv_core_calls> g_core("esimsrv_core_calls", &kNoCore);

int32_t poc_activate_status(uint8_t* status) {
  if (!status) return -1;
  return g_core.get()->poc_activate_status(status);
}

const esimsrv_links kBuiltin = {
    cntmgr_connection_status,  // connection_status
    cntmgr_ntp_sync_flag,      // ntp_sync_flag
    cntmgr_ntp_seconds,        // ntp_seconds
    devmgr_working_mode,       // working_mode
    devmgr_device_mode,        // device_mode
    devmgr_poc_usage_type,     // poc_usage_type
    devmgr_update_iot_apn,     // update_iot_apn
    poc_activate_status,       // poc_activate_status
    logging_critical_log,      // critical_log
};

std::atomic<const esimsrv_links*> g_links{&kBuiltin};

const esimsrv_settings kDefaults = {1000, 1000, 500, 500, 30000, 120000, 16384, 100, 120000};

struct Settings {
  std::mutex lock;
  esimsrv_settings value = kDefaults;
};

Settings& settings() {
  static Settings* s = new Settings;  // outlives the detached service thread at exit
  return *s;
}

}  // namespace

extern "C" {

const esimsrv_links* esimsrv_links_get(void) { return g_links.load(); }

void xrv_ulvex_esimsrv_set_links(const esimsrv_links* links) { g_links.store(links ? links : &kBuiltin); }

const esimsrv_links* esimsrv_links_builtin(void) { return &kBuiltin; }

int32_t xrv_ulvex_esimsrv_set_core_calls(const esimsrv_core_calls* calls) { return g_core.set(ESIMSRV_TAG, calls); }

int32_t xrv_ulvex_esimsrv_set_devmgr_calls(const esimsrv_devmgr_calls* calls) {
  return g_devmgr.set(ESIMSRV_TAG, calls);
}

void xrv_ulvex_esimsrv_settings_get(esimsrv_settings* out) {
  if (!out) return;
  std::lock_guard<std::mutex> g(settings().lock);
  *out = settings().value;
}

void xrv_ulvex_esimsrv_settings_set(const esimsrv_settings* in) {
  if (!in) return;
  std::lock_guard<std::mutex> g(settings().lock);
  esimsrv_settings& v = settings().value;
  auto take = [](uint32_t given, uint32_t fallback) { return given ? given : fallback; };
  v.backoff_unit_ms = take(in->backoff_unit_ms, kDefaults.backoff_unit_ms);
  v.sync_retry_ms = take(in->sync_retry_ms, kDefaults.sync_retry_ms);
  v.oper_retry_ms = take(in->oper_retry_ms, kDefaults.oper_retry_ms);
  v.lpa_init_retry_us = take(in->lpa_init_retry_us, kDefaults.lpa_init_retry_us);
  v.connect_timeout_ms = take(in->connect_timeout_ms, kDefaults.connect_timeout_ms);
  v.total_timeout_ms = take(in->total_timeout_ms, kDefaults.total_timeout_ms);
  v.answer_max_bytes = take(in->answer_max_bytes, kDefaults.answer_max_bytes);
  v.get_failure_pause_ms = take(in->get_failure_pause_ms, kDefaults.get_failure_pause_ms);
  v.bootstrap_wait_ms = take(in->bootstrap_wait_ms, kDefaults.bootstrap_wait_ms);
}

void xrv_ulvex_esimsrv_settings_reset(void) {
  std::lock_guard<std::mutex> g(settings().lock);
  settings().value = kDefaults;
}

}  // extern "C"
