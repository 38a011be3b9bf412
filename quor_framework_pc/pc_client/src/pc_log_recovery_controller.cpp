// The client's links to logging and recovery. Recovery's requests arrive on the
// logging thread or a timer thread and are only posted; the redial and the SIM
// reset run on the client thread, one at a time, in the order they were asked.
#include "pc_log_recovery_controller.h"

#include <cstdio>
#include <cstring>

#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_connection_controller.h"
#include "pc_mqtts_controller.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_text.h"

extern "C" int32_t xrv_ulvex_pc_client_recovery_notify(uint8_t type) {
  XRV_LOGI(PC_CLIENT_TAG, "recovery notify, type: %u", type);
  auto* op = static_cast<uint8_t*>(xrv_pal_malloc(1));
  if (!op) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  *op = type;
  // Recovery must never be held up by a full client queue: a refusal is its answer.
  if (xrv_ulvex_pc_client_try_send_queue_message(XRV_ULVEX_CLIENT_RECOVERY_REQ, op, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error, send PC client queue fail");
    xrv_pal_free(op);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" void xrv_ulvex_pc_client_recovery_process(uint8_t operid) {
  const pc_client_links& l = *xrv_ulvex_pc_client_links();
  switch (operid) {
    case XRV_ULVEX_RECOVERY_OPER_RECONNECT: {
      uint32_t mqtt = l.mqtts_get_state();
      if (mqtt == MQTT_IDLE) {
        // No connection to end: the road is on its way (a wait, a dial, the
        // settings asked for) or it has stopped, and then it goes on.
        xrv_ulvex_pc_client_dqn_road_resume("recovery reconnect: mqtt idle");
        return;
      }
      if (xrv_ulvex_pc_client_dqn_disconnect_process() != 0) {
        xrv_ulvex_pc_client_timer_stop();
        XRV_LOGE(PC_CLIENT_TAG, "recovery: disconnect dqn failed");
      }
      if (xrv_ulvex_pc_client_cntmgr_redial_process() != 0) XRV_LOGE(PC_CLIENT_TAG, "process redial error");
      return;
    }
    case XRV_ULVEX_RECOVERY_OPER_SIM_RESET:
      if (l.devmgr_sim_reset_request() != 0) {
        XRV_LOGE(PC_CLIENT_TAG, "process reset sim error");
      }
      return;
    default:
      XRV_LOGE(PC_CLIENT_TAG, "fatal error!, unknow recovery operid");
      return;
  }
}

extern "C" void xrv_ulvex_pc_client_logger_srv_cfg_set(const mpcclient_nv* cfg) {
  if (!cfg) {
    XRV_LOGE(PC_CLIENT_TAG, "logger cfg: invalid param");
    return;
  }
  ulvex_logging_config log;
  std::memset(&log, 0, sizeof log);
  log.logging_func_switch = static_cast<uint32_t>(cfg->Islog);
  log.update_log_timer = static_cast<uint32_t>(cfg->LogRpt);
  log.save_log_timer = static_cast<uint32_t>(cfg->OffLog);
  log.log_num_max = static_cast<uint32_t>(cfg->LogNum);
  xrv_ulvex_copy_text(log.LogURL, cfg->LogUrl);
  // The company code keeps 30 characters.
  xrv_ulvex_copy_text(log.Company_code, cfg->Company);
  xrv_ulvex_copy_text(log.token, cfg->Token);
  const pc_client_links& l = *xrv_ulvex_pc_client_links();
  l.logging_set_upload_cfg(&log);
  explicit_bzero(log.token, sizeof log.token);
}
