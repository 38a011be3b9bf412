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
#include "pc_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_sms.h"
#include "xrv_ulvex_nv_record.h"

namespace {

// ---- The service core: the POC record, the host answers, the client queue ----

int32_t poc_read(devmgr_poc_state* out) {
  if (!out) return -1;
  poc_mode_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_ulvex_pc_client_poc_nvm_read(&rec) != 0) return -1;
  out->activate_status = rec.activate_status;
  out->usage_type = rec.usage_type;
  out->error_code = static_cast<int8_t>(rec.error_code);
  return 0;
}
// A read-change-write of the record under its update lock (recursive: the caller
// may hold it already).
int32_t poc_write(const devmgr_poc_state* in) {
  if (!in) return -1;
  XrvNvmUpdateGuard guard(XRV_ULVEX_POC_NV_ID);
  poc_mode_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_ulvex_pc_client_poc_nvm_read(&rec) != 0) return -1;
  // A record of another version is replaced by its default at the client's start:
  // written now, the change would be lost after it was reported done.
  if (xrv_ulvex_nv_record_version_is(rec.version, sizeof rec.version, XRV_ULVEX_POC_NV_VERSION) != 1) {
    XRV_LOGE(DEVMGR_TAG, "poc record of another version, not changed until the client has started");
    return -1;
  }
  rec.activate_status = in->activate_status;
  rec.usage_type = in->usage_type;
  rec.error_code = static_cast<uint8_t>(in->error_code);
  return xrv_ulvex_pc_client_poc_nvm_write(&rec);
}
// The client's queue post waits for room like any other, except where that wait
// would never end: the client thread waiting, in turn, for the device manager.
int32_t post(uint32_t id, void* param) {
  return xrv_ulvex_pc_client_send_queue_message(id, param, nullptr, nullptr) == 0 ? 0 : -1;
}
int32_t post_poc_debug(int32_t mode) {
  auto* p = static_cast<int32_t*>(xrv_pal_malloc(sizeof(int32_t)));
  if (!p) return -1;
  *p = mode;
  if (post(XRV_ULVEX_CLIENT_POC_DEBUG_AT, p) != 0) {
    xrv_pal_free(p);
    return -1;
  }
  return 0;
}
int32_t post_poc_profile_check() { return post(XRV_ULVEX_CLIENT_POC_PROFILE_CHECK_AT, nullptr); }
int32_t post_poc_profile_sync() { return post(XRV_ULVEX_CLIENT_POC_PROFILE_SYNC_AT, nullptr); }
// On failure the copy stays the caller's.
int32_t post_backup(devmgr_context* copy) { return post(XRV_ULVEX_CLIENT_BACKUP_NV, copy); }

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
