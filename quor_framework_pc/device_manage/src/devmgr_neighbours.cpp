// The built-in neighbour table: the neighbours' own functions, or small adapters
// to them.
#include "devmgr_neighbours.h"

#include <atomic>
#include <cstring>

#include "bootstrap.h"
#include "devmgr_internal.h"
#include "devmgr_types.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "xrv_pal_log.h"
#include "xrv_pal_sms.h"
#include "xrv_ulvex_links.h"

namespace {

// ---- The service core: the POC record and the client queue (handed in by the
// client) ----

// Until the client has handed its calls in, there is no record and no queue.
int32_t no_poc_read(devmgr_poc_state*) { return -1; }
int32_t no_poc_write(const devmgr_poc_state*) { return -1; }
int32_t no_post_poc_debug(int32_t) { return -1; }
int32_t no_post() { return -1; }
int32_t no_post_backup(devmgr_context*) { return -1; }
const devmgr_core_calls kNoCore = {no_poc_read, no_poc_write, no_post_poc_debug, no_post, no_post, no_post_backup};
XrvHandedCalls<devmgr_core_calls> g_core("devmgr_core_calls", &kNoCore);

int32_t poc_read(devmgr_poc_state* out) { return out ? g_core.get()->poc_read(out) : -1; }
// A record of another version is replaced by its default at the client's start:
// written before it, the change would be lost after it was reported done.
int32_t poc_write(const devmgr_poc_state* in) {
  if (!in) return -1;
  const int32_t rc = g_core.get()->poc_write(in);
  if (rc == DEVMGR_POC_OTHER_VERSION) {
    XRV_LOGE(DEVMGR_TAG, "poc record of another version, not changed until the client has started");
    return -1;
  }
  return rc;
}
int32_t post_poc_debug(int32_t mode) { return g_core.get()->post_poc_debug(mode); }
int32_t post_poc_profile_check() { return g_core.get()->post_poc_profile_check(); }
int32_t post_poc_profile_sync() { return g_core.get()->post_poc_profile_sync(); }
int32_t post_backup(devmgr_context* copy) { return g_core.get()->post_backup(copy); }

// Logging and recovery take the detail and the error as unsigned numbers.
int32_t critical_log(uint32_t app_id, int32_t code, int32_t detail) {
  return xrv_uvlex_logging_critical_log_recoder_req(app_id, code, static_cast<uint32_t>(detail));
}
int32_t recovery_event(int32_t error) {
  return xrv_uvlex_recovery_abnormal_event_recovery(static_cast<uint32_t>(error));
}
// The SMS client delivers its store-state reports to the device manager.
int32_t sms_register() {
  return xrv_pal_sms_store_state_indication_register(xrv_ulvex_devmgr_sms_store_state_ind_cb, nullptr);
}

// The eSIM service answers the owner as one byte (255 when free).
int32_t channel_owner() { return xrv_ulvex_esimsrv_logical_channel_owner_get(); }

const devmgr_neighbours kBuiltin = {
    poc_read,
    poc_write,
    xrv_ulvex_daemon_at_answers,
    post_poc_debug,
    post_poc_profile_check,
    post_poc_profile_sync,
    critical_log,
    recovery_event,
    xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock,
    xrv_ulvex_esimsrv_release_logical_channel_mutex_lock,
    xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc,
    xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix,
    xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix,
    sms_register,
    channel_owner,
    xrv_ulvex_esimsrv_external_get_provisioning_profile,
    xrv_ulvex_esimsrv_external_get_test_profile,
    xrv_ulvex_esimsrv_external_check_profile_iccid,
    xrv_ulvex_esimsrv_external_enable_profile_req,
    xrv_ulvex_esimsrv_external_disable_profile_req,
    post_backup,
};

std::atomic<const devmgr_neighbours*> g_table{&kBuiltin};

}  // namespace

extern "C" {

const devmgr_neighbours* devmgr_neighbours_get(void) { return g_table.load(std::memory_order_acquire); }

void xrv_ulvex_devmgr_set_neighbours(const devmgr_neighbours* table) {
  g_table.store(table ? table : &kBuiltin, std::memory_order_release);
}

const devmgr_neighbours* devmgr_neighbours_builtin(void) { return &kBuiltin; }

int32_t xrv_ulvex_devmgr_set_core_calls(const devmgr_core_calls* calls) { return g_core.set(DEVMGR_TAG, calls); }

int32_t xrv_ulvex_devmgr_filter_critical_log(int32_t code) {
  return devmgr_neighbours_get()->critical_log(DEVMGR_LOGGING_APP_ID, code, 0);
}

int32_t xrv_ulvex_devmgr_filter_abnormal_event(int32_t error) { return devmgr_neighbours_get()->recovery_event(error); }

int32_t xrv_ulvex_devmgr_filter_channel_acquire(uint8_t source) {
  return devmgr_neighbours_get()->channel_acquire(source);
}

int32_t xrv_ulvex_devmgr_filter_channel_release(uint8_t source) {
  return devmgr_neighbours_get()->channel_release(source);
}

}  // extern "C"
