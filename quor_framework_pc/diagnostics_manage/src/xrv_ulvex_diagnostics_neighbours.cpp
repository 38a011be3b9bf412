// The neighbours' operations of logging and recovery (see diagnostics_neighbours.h).
#include <atomic>

#include "connection_manage.h"
#include "device_manage.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "xrv_pal_log.h"

namespace {

int32_t devmgr_working_mode() { return static_cast<int32_t>(xrv_ulvex_devmgr_get_working_mode()); }

// The daemon's own table: a row is filled in when its owner joins the daemon.
const diagnostics_neighbour_ops kDaemonNeighbours = {
    devmgr_working_mode,  // get_working_mode
    xrv_ulvex_cntmgr_get_connection_status,  // get_connection_status
    nullptr,  // client_recovery_notify: client controllers
    nullptr,  // at_success_response: service core
    nullptr,  // at_exception_response: service core
};

std::atomic<const diagnostics_neighbour_ops*> g_neighbours{&kDaemonNeighbours};

const diagnostics_neighbour_ops* ops() { return g_neighbours.load(std::memory_order_acquire); }

}  // namespace

extern "C" void xrv_ulvex_diagnostics_set_neighbour_ops(const diagnostics_neighbour_ops* table) {
  g_neighbours.store(table ? table : &kDaemonNeighbours, std::memory_order_release);
}

extern "C" int32_t xrv_ulvex_diagnostics_working_mode(void) {
  const diagnostics_neighbour_ops* t = ops();
  return t->get_working_mode ? t->get_working_mode() : DIAG_WORKING_MODE_NONE;
}

extern "C" int32_t xrv_ulvex_diagnostics_connection_status(void) {
  const diagnostics_neighbour_ops* t = ops();
  return t->get_connection_status ? t->get_connection_status() : DIAG_CNTMGR_INITIAL;
}

extern "C" int32_t xrv_ulvex_diagnostics_client_recovery_notify(uint8_t oper) {
  const diagnostics_neighbour_ops* t = ops();
  if (!t->client_recovery_notify) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, DIAG_CLIENT_REFUSED, "RECOVERY_MGR", "no client to take operation %u",
                 (unsigned)oper);
    return DIAG_CLIENT_REFUSED;
  }
  return t->client_recovery_notify(oper);
}

extern "C" int32_t xrv_ulvex_diagnostics_answer_ok(const at_req_cmd* request, const char* text) {
  const diagnostics_neighbour_ops* t = ops();
  if (!t->at_success_response) {
    XRV_LOGE(LOGGING_TAG, "no answer path for the host request");
    return -1;
  }
  return t->at_success_response(request, text);
}

extern "C" int32_t xrv_ulvex_diagnostics_answer_error(const at_req_cmd* request) {
  const diagnostics_neighbour_ops* t = ops();
  if (!t->at_exception_response) {
    XRV_LOGE(LOGGING_TAG, "no answer path for the host request");
    return -1;
  }
  return t->at_exception_response(request);
}
