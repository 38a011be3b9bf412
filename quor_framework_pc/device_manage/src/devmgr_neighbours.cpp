// The built-in neighbour table. Rows whose manager is not part of the build yet
// fail with a log line; the manager's own function takes the row's place when it
// joins the build.
#include "devmgr_neighbours.h"

#include <atomic>

#include "bootstrap.h"
#include "devmgr_types.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "xrv_pal_log.h"

namespace {

int32_t poc_read_absent(devmgr_poc_state*) {
  XRV_LOGE(DEVMGR_TAG, "the POC record is not available (service core not built)");
  return -1;
}
int32_t poc_write_absent(const devmgr_poc_state*) {
  XRV_LOGE(DEVMGR_TAG, "the POC record cannot be written (service core not built)");
  return -1;
}
void at_success_absent(const void*, const char*) {
  XRV_LOGE(DEVMGR_TAG, "no answer path for host commands (service core not built)");
}
void at_exception_absent(const void*) {
  XRV_LOGE(DEVMGR_TAG, "no answer path for host commands (service core not built)");
}
int32_t post_poc_debug_absent(int32_t) {
  XRV_LOGE(DEVMGR_TAG, "POC debug message not posted (client controllers not built)");
  return -1;
}
int32_t post_poc_profile_check_absent() {
  XRV_LOGE(DEVMGR_TAG, "POC profile check not posted (client controllers not built)");
  return -1;
}
int32_t post_poc_profile_sync_absent() {
  XRV_LOGE(DEVMGR_TAG, "POC profile sync not posted (client controllers not built)");
  return -1;
}
// Logging and recovery take the detail and the error as unsigned numbers.
int32_t critical_log(uint32_t app_id, int32_t code, int32_t detail) {
  return xrv_uvlex_logging_critical_log_recoder_req(app_id, code, static_cast<uint32_t>(detail));
}
int32_t recovery_event(int32_t error) {
  return xrv_uvlex_recovery_abnormal_event_recovery(static_cast<uint32_t>(error));
}
int32_t sms_register_absent() {
  XRV_LOGE(DEVMGR_TAG, "SMS store-state indications are not available (SMS reception not built)");
  return -1;
}

// The eSIM service answers the owner as one byte (255 when free).
int32_t channel_owner() { return xrv_ulvex_esimsrv_logical_channel_owner_get(); }

int32_t post_backup_absent(void*) {
  XRV_LOGE(DEVMGR_TAG, "user information backup not posted (service core not built)");
  return -1;
}

const devmgr_neighbours kBuiltin = {
    poc_read_absent,          poc_write_absent,        at_success_absent,
    at_exception_absent,      post_poc_debug_absent,   post_poc_profile_check_absent,
    post_poc_profile_sync_absent, critical_log,     recovery_event,
    xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock,
    xrv_ulvex_esimsrv_release_logical_channel_mutex_lock,
    xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc,
    xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix,
    xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix,
    sms_register_absent,
    channel_owner,
    xrv_ulvex_esimsrv_external_get_provisioning_profile,
    xrv_ulvex_esimsrv_external_get_test_profile,
    xrv_ulvex_esimsrv_external_check_profile_iccid,
    xrv_ulvex_esimsrv_external_enable_profile_req,
    xrv_ulvex_esimsrv_external_disable_profile_req,
    post_backup_absent,
};

std::atomic<const devmgr_neighbours*> g_table{&kBuiltin};

}  // namespace

extern "C" {

const devmgr_neighbours* devmgr_neighbours_get(void) { return g_table.load(std::memory_order_acquire); }

void xrv_ulvex_devmgr_set_neighbours(const devmgr_neighbours* table) {
  g_table.store(table ? table : &kBuiltin, std::memory_order_release);
}

const devmgr_neighbours* devmgr_neighbours_builtin(void) { return &kBuiltin; }

}  // extern "C"
