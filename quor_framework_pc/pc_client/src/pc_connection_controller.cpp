// The connection controller: the client's requests to the connection manager and
// its answers to what the connection manager reports. The callbacks run on the
// connection manager's thread or the modem's indication thread; they only record
// the call's addresses and post messages, the work follows on the client thread.
#include "pc_connection_controller.h"

#include <cstring>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_mqtts_controller.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

void fill_request(cntmgr_connection_req* req, const reg_info* info) {
  std::memset(req, 0, sizeof *req);
  std::memcpy(&req->profile, &info->apn, sizeof req->profile);
  req->establish_cb = xrv_ulvex_pc_client_conmgr_establish_cb;
  req->deact_ind_cb = xrv_ulvex_pc_client_conmgr_deactive_notify_cb;
}

// A copy of the device manager's current record; false when there is none to read.
bool current_reg_info(reg_info* out) {
  const reg_info* cur = links().devmgr_get_reg_info();
  if (!cur) return false;
  std::memcpy(out, cur, sizeof *out);
  return true;
}

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_post_connect_if_ready(void) {
  reg_info cur;
  if (!current_reg_info(&cur) || cur.ready != 1) {
    XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: pre connect state not ready, need to wait ready");
    return -1;
  }
  auto* copy = static_cast<reg_info*>(xrv_pal_malloc(sizeof(reg_info)));
  if (!copy) {
    XRV_LOGE(PC_CLIENT_TAG, "get memory failed!");
    return -1;
  }
  std::memcpy(copy, &cur, sizeof cur);
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_PDN_CONNECT_REQ, copy, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    xrv_pal_free(copy);
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_cntmgr_establish_process(const reg_info* info) {
  if (!info) {
    XRV_LOGE(PC_CLIENT_TAG, "establish: no registration record");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  cntmgr_connection_req req;
  fill_request(&req, info);
  XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: establish data call, apn: %.*s", static_cast<int>(sizeof req.profile.apn_name),
           req.profile.apn_name);
  return links().cntmgr_establish_connection_req(&req);
}

extern "C" int32_t xrv_ulvex_pc_client_cntmgr_release_process(void) {
  int32_t state = links().cntmgr_get_connection_status();
  if (state != CNTMGR_CONNECTED && state != CNTMGR_CONNECTING) {
    XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: no data call to release, state: %d", state);
    return 0;
  }
  if (links().cntmgr_release_connection_req(xrv_ulvex_pc_client_conmgr_release_cb) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "stop connection failed!");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_cntmgr_redial_process(void) {
  reg_info cur;
  if (!current_reg_info(&cur)) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  cntmgr_connection_req req;
  fill_request(&req, &cur);
  return links().cntmgr_redial_connection_req(&req);
}

extern "C" void xrv_ulvex_pc_client_conmgr_establish_cb(uint32_t result, const xrv_pal_data_conn_info* info) {
  if (!info) {
    XRV_LOGE(PC_CLIENT_TAG, "invalid conmgr establish param!");
    return;
  }
  if (result != 1) {
    XRV_LOGE(PC_CLIENT_TAG, "Failed to data call");
    xrv_ulvex_pc_client_post_connect_if_ready();
    return;
  }
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  {
    // Readers on other threads take the same lock, so an address is never seen half
    // written.
    pc_client::InfoGuard hold;
    ctx->data_ifindex = info->interface_id;
    if (info->pdp_type == 2) {
      std::memcpy(ctx->ipv6_addr, info->ipv6_addr, sizeof ctx->ipv6_addr);
    } else {
      std::memcpy(ctx->ipv4_addr, &info->ipv4_addr, sizeof ctx->ipv4_addr);
    }
  }
  // The eSIM service hears of every data call, whatever the platform connection
  // does: a call that comes up while the reconnect timer runs is the only news of
  // it (a call in another country among them), and its status query waits for the
  // settings that the next bootstrap hands over.
  links().esimsrv_datacall_success_notify();
  if (xrv_pal_timer_isRunning(ctx->re_con_timer.timer)) {
    XRV_LOGI(PC_CLIENT_TAG, "re connect mqtt timer is running, not do bootstrap now...");
    return;
  }
  if (ctx->ec_mqtt_off.load() == 1) {
    XRV_LOGI(PC_CLIENT_TAG, "EC MQTT disconnect stataus, no need mqtt connect");
  } else {
    xrv_ulvex_pc_client_dqn_bootstrap_post("fatal error, send msg to pc client queue failed!");
  }
}

extern "C" void xrv_ulvex_pc_client_conmgr_deactive_notify_cb(int32_t result, int32_t net_code) {
  XRV_LOGW(PC_CLIENT_TAG, "conmgr abnormal disconnect, result %d, net code: %d", result, net_code);
  links().esimsrv_datacall_end_notify();
  xrv_ulvex_pc_client_timer_stop();
  uint32_t mqtt = links().mqtts_get_state();
  if (mqtt != MQTT_IDLE) {
    XRV_LOGI(PC_CLIENT_TAG, "mqtt state: %u, need to disconnect dqn", mqtt);
    if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ, nullptr, nullptr, nullptr) != 0) {
      // Without the platform leave queued ahead of it, a new call would bring the
      // link up under a platform connection still marked as open: no new call.
      XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
      return;
    }
  }
  if (links().cntmgr_get_connection_status() == CNTMGR_CONNECTING) {
    // The call ended before it had held: the connection manager dials again after
    // its retry pause, and a request of ours would only be refused meanwhile.
    XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: the connection manager dials again after its retry pause");
    return;
  }
  xrv_ulvex_pc_client_post_connect_if_ready();
}

extern "C" void xrv_ulvex_pc_client_conmgr_release_cb(uint32_t result) {
  XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: entering, release result: %u", result);
  if (result == DATA_CALL_DISCONNECTED) links().esimsrv_datacall_end_notify();
}
