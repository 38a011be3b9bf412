// The manager's calls of the device manager above it, handed in, and its own
// calls handed to logging and recovery below it.
#include "cntmgr_internal.h"
#include "connection_manage.h"
#include "diagnostics_logging.h"
#include "xrv_ulvex_links.h"

namespace {

// Until the device manager has handed its calls in, the flag it has before its start.
uint8_t no_iot_switch_flag() { return 0; }
const cntmgr_devmgr_calls kNoDevmgr = {no_iot_switch_flag};
XrvHandedCalls<cntmgr_devmgr_calls> g_devmgr("cntmgr_devmgr_calls", &kNoDevmgr);

// Logging and recovery test the state for this one value.
static_assert(DIAG_CONNECTION_CONNECTED == CNTMGR_CONNECTED, "logging and recovery read the connected state");
const diagnostics_cntmgr_calls kDiagnostics = {xrv_ulvex_cntmgr_get_connection_status};

}  // namespace

namespace cntmgr {

// Set while the device manager has switched the module from MBB to IoT.
uint32_t iot_switch_flag() { return g_devmgr.get()->iot_switch_flag(); }

}  // namespace cntmgr

extern "C" int32_t xrv_ulvex_cntmgr_set_devmgr_calls(const cntmgr_devmgr_calls* calls) {
  return g_devmgr.set(CNTMGR_TAG, calls);
}

extern "C" int32_t xrv_ulvex_cntmgr_hand_in_calls(void) {
  return xrv_ulvex_diagnostics_set_cntmgr_calls(&kDiagnostics);
}
