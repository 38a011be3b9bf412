// What the device manager hands the managers below it that ask of it: logging
// and recovery, the connection manager, the eSIM service and the MBIM filter
// link. Each table is the device manager's own functions, or small adapters that
// put an answer in the words of the manager that asks.
#include "connection_manage.h"
#include "device_manage.h"
#include "devmgr_internal.h"
#include "devmgr_types.h"
#include "diagnostics_logging.h"
#include "esimsrv.h"
#include "mbim_filter_devmgr.h"

namespace {

// ---- Logging and recovery: the working mode, the slot and registration last learnt ----

static_assert(DIAG_WORKING_MODE_IOT == DEVMGR_IOT_WORKING_MODE, "logging and recovery read the IoT mode");
const diagnostics_devmgr_calls kDiagnostics = {xrv_ulvex_devmgr_get_working_mode, xrv_ulvex_devmgr_last_sim_slot,
                                               xrv_ulvex_devmgr_last_reg_state};

// ---- The connection manager: the IoT switch flag ----

const cntmgr_devmgr_calls kCntmgr = {xrv_ulvex_devmgr_get_iot_switch_flag};

// ---- The eSIM service: the modes, the POC usage type, the IoT APN update ----

const esimsrv_devmgr_calls kEsimsrv = {xrv_ulvex_devmgr_get_working_mode, xrv_ulvex_devmgr_get_device_mode,
                                       xrv_ulvex_devmgr_get_poc_usage_type,
                                       xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap};

// ---- The MBIM filter link ----

int32_t filter_iot_mode() {
  const uint32_t mode = xrv_ulvex_devmgr_get_working_mode();
  if (mode == DEVMGR_INVALID_WORKING_MODE) return -1;
  return mode == DEVMGR_IOT_WORKING_MODE ? 1 : 0;
}

// The device event each host event of the driver stands for.
struct HostEventRow {
  uint32_t host_event;
  uint32_t card;
  uint32_t event;
  uint32_t cause;
};
const HostEventRow kHostEvents[] = {
    {MBIM_FILTER_EVENT_MODE_SWITCH, DEVMGR_CARD_FILTER, EVENT_WORKING_MODE_SWITCH,
     EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST},
    // The driver's removal travels as an invalid MBB device, the pair that the
    // event pre-processing forwards to the state machine.
    {MBIM_FILTER_EVENT_DRIVER_REMOVED, DEVMGR_CARD_FILTER, EVENT_INVALID_MBB_DEVICE,
     EVENT_CAUSE_FILTER_DRIVER_DISABLED},
    {MBIM_FILTER_EVENT_APM_ENTRY, DEVMGR_CARD_FILTER, EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ},
    {MBIM_FILTER_EVENT_APM_EXIT, DEVMGR_CARD_FILTER, EVENT_APM_EXIT, EVENT_CAUSE_APM_EXIT_REQ},
    {MBIM_FILTER_EVENT_USER_INFO, DEVMGR_CARD_CURRENT, EVENT_USER_INFO_UPDATE, EVENT_CAUSE_ENDUSER_OPT_UPDATE},
};

int32_t filter_host_event(uint32_t host_event) {
  for (const HostEventRow& row : kHostEvents) {
    if (row.host_event == host_event) {
      return xrv_ulvex_devmgr_event_send_event_task(row.card, row.event, row.cause, nullptr);
    }
  }
  return -1;
}

const mbim_filter_devmgr_calls kFilter = {filter_iot_mode,
                                          xrv_ulvex_devmgr_get_os_type,
                                          xrv_ulvex_devmgr_get_mbim_open_status,
                                          filter_host_event,
                                          xrv_ulvex_devmgr_filter_critical_log,
                                          xrv_ulvex_devmgr_filter_abnormal_event,
                                          xrv_ulvex_devmgr_filter_channel_acquire,
                                          xrv_ulvex_devmgr_filter_channel_release};

}  // namespace

extern "C" int32_t xrv_ulvex_devmgr_hand_in_calls(void) {
  // Every table is complete: a refusal here is a build fault, reported by each.
  int32_t rc = 0;
  if (xrv_ulvex_diagnostics_set_devmgr_calls(&kDiagnostics) != 0) rc = -1;
  if (xrv_ulvex_cntmgr_set_devmgr_calls(&kCntmgr) != 0) rc = -1;
  if (xrv_ulvex_esimsrv_set_devmgr_calls(&kEsimsrv) != 0) rc = -1;
  if (xrv_ulvex_mbim_filter_set_devmgr_calls(&kFilter) != 0) rc = -1;
  return rc;
}
