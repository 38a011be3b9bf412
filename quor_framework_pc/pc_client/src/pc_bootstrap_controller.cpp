// The bootstrap road of the client: data call up -> message 5 -> query -> result
// function on the bootstrap thread -> message 6 -> platform connect on the client
// thread. A query that brings no settings to the client thread is a failed step
// of the road: the back-off hears of it (platform messaging's settings failure).
#include "pc_bootstrap_controller.h"

#include <string.h>

#include <atomic>
#include <cstring>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_mqtts_controller.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

// A query was queued and its result has not come back yet.
std::atomic<bool> g_settings_awaited{false};

// The copy carries the platform's credentials and tokens: wiped before it is freed.
void free_server_info(xrv_in_use_server_info* copy) {
  explicit_bzero(copy, sizeof *copy);
  xrv_pal_free(copy);
}

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_dqn_bootstrap_process(void) {
  const pc_client_links& l = *xrv_ulvex_pc_client_links();
  if (l.cntmgr_get_connection_status() != CNTMGR_CONNECTED) {
    XRV_LOGI(PC_CLIENT_TAG, "PDN release status, can not do boostrap");
    return 0;
  }
  XRV_LOGI(PC_CLIENT_TAG, "[Ulvex_Process]: begin bootstrap");
  g_settings_awaited.store(true);
  if (l.bootstrap_external_query_req(xrv_ulvex_pc_client_dqn_boostrap_cb) != 0) {
    g_settings_awaited.store(false);
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG,
                 "fatal error, send bootstrap req failed.");
    xrv_ulvex_pc_client_dqn_settings_failed();
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_settings_awaited(void) { return g_settings_awaited.load() ? 1 : 0; }

extern "C" void xrv_ulvex_pc_client_dqn_settings_awaited_clear(void) { g_settings_awaited.store(false); }

extern "C" void xrv_ulvex_pc_client_dqn_boostrap_cb(int32_t result, xrv_in_use_server_info* info) {
  XRV_LOGI(PC_CLIENT_TAG, "Bootstrap done.");
  g_settings_awaited.store(false);
  if (!info) {
    XRV_LOGE(PC_CLIENT_TAG, "invalid bootstarp cb param!");
    xrv_ulvex_pc_client_dqn_settings_failed();
    return;
  }
  if (result == -1) {
    // Nothing is handed over; the back-off hears of the failure, unless the
    // bootstrap's own retry is due.
    XRV_LOGE(PC_CLIENT_TAG, "Bootstrap fail, return!");
    xrv_ulvex_pc_client_dqn_settings_failed();
    return;
  }
  const pc_client_links& l = *xrv_ulvex_pc_client_links();
  l.location_srv_set_url_token(info->locate_url, info->locate_token);
  l.logging_url_cpycode_token_init(info->logger_url, info->company, info->logger_token);
  l.esimsrv_set_info_by_bs(info->mno_token, info->mno_url, info->mno_type);
  l.devmgr_update_iot_esim_apn_by_bootstrap();
  int32_t state = l.cntmgr_get_connection_status();
  if (state != CNTMGR_CONNECTED) {
    XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: conmger state: %d, not to start mqtt lib", state);
    return;
  }
  auto* copy = static_cast<xrv_in_use_server_info*>(xrv_pal_malloc(sizeof(xrv_in_use_server_info)));
  if (!copy) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY, PC_CLIENT_TAG,
                 "fatal error, get memory failed!");
    xrv_ulvex_pc_client_dqn_settings_failed();
    return;
  }
  std::memcpy(copy, info, sizeof *copy);
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_CONNECT_REQ, copy, nullptr, nullptr) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG,
                 "fatal error, send PC client queue fail");
    free_server_info(copy);
    xrv_ulvex_pc_client_dqn_settings_failed();
  }
}
