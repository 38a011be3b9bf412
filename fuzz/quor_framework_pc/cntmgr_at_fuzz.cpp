// Any AT+QXRVLCNT request, in any manager state and synchronisation: each one
// gets exactly one answer (or none for a missing record), a text answer stays
// within its bounds, and what operation 0 queues is well formed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cntmgr_fuzz_root.h"
#include "cntmgr_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_modem.h"
#include "xrv_ulvex_at_answer.h"

namespace {

xrv_sim::Modem* g_modem = nullptr;  // answers the registration queries
uint32_t g_registration = 0;
int g_answers = 0;
size_t g_text_len = 0;

void require(bool ok) {
  if (!ok) std::abort();
}

// The daemon's answers, counted where the front end would take them.
int32_t count_answer(const at_req_cmd*, const at_result* answer) {
  require(answer != nullptr);
  ++g_answers;
  g_text_len = answer->text ? std::strlen(answer->text) : 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  xrv_ulvex_at_answer_set_send(count_answer);
  cntmgr_fuzz::make_root("cntmgr_at_fuzz");
  // No NV 192 write may leave the process a growing journal behind.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, XRV_SEAM_NV_WRITE, -1);
  if (xrv_ulvex_connection_manage_queue_init() != 0 || xrv_ulvex_connection_manage_timer_init() != 0) std::abort();
  std::atexit([] { xrv_pal_mq_delete(&xrv_ulvex_cntmgr_get_context()->queue); });
  g_modem = new xrv_sim::Modem();
  if (!g_modem->start()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  cntmgr_context* ctx = xrv_ulvex_cntmgr_get_context();
  ctx->state = static_cast<int32_t>(data[0] % 6) - 1;  // every state, and one past them
  xrv_ulvex_cntmgr_set_ntp_sync_flag(data[1] & 1);
  bool null_copy = (data[1] & 2) != 0;
  uint32_t registration = (data[1] >> 2) % 5;  // each registration state
  if (registration != g_registration) {
    g_modem->set_registration(registration, registration == 1 || registration == 4 ? 1 : 0, registration == 4);
    g_registration = registration;
  }
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  size_t n = size - 2 < XRV_AT_REQ_SIZE_CNT ? size - 2 : XRV_AT_REQ_SIZE_CNT;
  std::memcpy(&req, data + 2, n);
  req.head.oper %= 8;  // mostly the six operations
  at_req_cmd copy = req;
  g_answers = 0;
  g_text_len = 0;
  int32_t rc = xrv_ulvex_cntmgr_at_handle(&req, null_copy ? nullptr : &copy);
  require(null_copy ? (rc == 7 && g_answers == 0) : g_answers == 1);
  require(g_text_len < 256);
  // What operation 0 queued: a heap request with a bounded APN and either family.
  cntmgr_msg m;
  uint32_t none = 0;
  uint32_t len = sizeof m;
  while (xrv_pal_mq_get(ctx->queue, &m, &len, &none) == 0) {
    if (m.msg_id == CONNECT_REQ) {
      auto* r = reinterpret_cast<cntmgr_connection_req*>(m.param1);
      require(r && strnlen(r->profile.apn_name, sizeof r->profile.apn_name) < sizeof r->profile.apn_name);
      require(r->profile.pdp_type == XRV_PAL_PDP_IPV4V6 && r->establish_cb == nullptr);
      xrv_pal_free(r);
    } else {
      require(m.msg_id == DISCONNECT_REQ && m.param1 != 0);
    }
    len = sizeof m;
  }
  xrv_pal_timer_stop(ctx->retry_timer);
  return 0;
}
