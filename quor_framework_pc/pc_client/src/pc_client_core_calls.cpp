// What the managers below the client ask of it, handed to each of them at the
// client's start-up (see pc_client.h): the managers reach the client through these
// tables and so do not include its header. The managers' calls of one another
// that run upwards are handed in at the same moment, by the manager called.
#include <cstdint>
#include <cstring>

#include "bootstrap.h"
#include "connection_manage.h"
#include "device_manage.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_callbacks.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_client_fault_flags.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_nv_record.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_location_srv.h"

namespace {

// ---- The device manager: the POC record and the messages of its host commands ----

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
  if (xrv_ulvex_nv_record_version_is(rec.version, sizeof rec.version, XRV_ULVEX_POC_NV_VERSION) != 1) {
    return DEVMGR_POC_OTHER_VERSION;
  }
  rec.activate_status = in->activate_status;
  rec.usage_type = in->usage_type;
  rec.error_code = static_cast<uint8_t>(in->error_code);
  return xrv_ulvex_pc_client_poc_nvm_write(&rec);
}

// The device manager's posts wait for room like any other, except on the client
// thread itself, whose posts never wait.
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

const devmgr_core_calls kDevmgr = {poc_read,   poc_write, post_poc_debug, post_poc_profile_check, post_poc_profile_sync,
                                   post_backup};

// ---- The eSIM service: the POC record's activation status ----

int32_t poc_activate_status(uint8_t* status) {
  if (!status) return -1;
  poc_mode_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_ulvex_pc_client_poc_nvm_read(&rec) != 0) return -1;
  *status = rec.activate_status;
  return 0;
}

const esimsrv_core_calls kEsimsrv = {poc_activate_status};

// ---- The bootstrap, logging and recovery, the location service, the MQTT client ----

const bootstrap_core_calls kBootstrap = {xrv_ulvex_pc_client_dqn_boostrap_cb};
const diagnostics_core_calls kDiagnostics = {xrv_ulvex_pc_client_recovery_notify, xrv_ulvex_pc_client_last_rssi};
const location_core_calls kLocation = {xrv_ulvex_pc_client_dqn_get_report_period};
const mqtts_core_calls kMqtts = {xrv_ulvex_pc_client_recovery_flags_snapshot};

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_hand_in_calls(void) {
  // Every table is complete: a refusal here is a build fault, reported by each.
  int32_t rc = 0;
  // The managers' calls of the managers above them, which each of those hands in.
  if (xrv_ulvex_devmgr_hand_in_calls() != 0) rc = -1;
  if (xrv_ulvex_cntmgr_hand_in_calls() != 0) rc = -1;
  if (xrv_ulvex_devmgr_set_core_calls(&kDevmgr) != 0) rc = -1;
  if (xrv_ulvex_esimsrv_set_core_calls(&kEsimsrv) != 0) rc = -1;
  if (xrv_ulvex_bootstrap_set_core_calls(&kBootstrap) != 0) rc = -1;
  if (xrv_ulvex_diagnostics_set_core_calls(&kDiagnostics) != 0) rc = -1;
  if (xrv_ulvex_location_srv_set_core_calls(&kLocation) != 0) rc = -1;
  if (xrv_ulvex_mqtts_set_core_calls(&kMqtts) != 0) rc = -1;
  // Whatever table was not handed in above: a manager would find nobody there.
  if (xrv_ulvex_links_all_handed(PC_CLIENT_TAG) != 0) rc = -1;
  return rc;
}
