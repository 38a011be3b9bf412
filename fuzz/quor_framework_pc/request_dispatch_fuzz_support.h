// What the fuzz targets that send host requests through the daemon's request
// dispatch share: no NV item can be written (sets take their error path and
// nothing reaches the disk per input), the connection manager's queue and timer,
// an in-process simulated modem for its registration queries, and the daemon's
// answers handed to a counter that checks each in place of the front end.
#ifndef REQUEST_DISPATCH_FUZZ_SUPPORT_H
#define REQUEST_DISPATCH_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../libxrv_pal/fuzz_support.h"
#include "cntmgr_internal.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_modem.h"
#include "xrv_ulvex_at_answer.h"

namespace dispatch_fuzz {

// The answers given since the count was last set to 0.
inline int& answers() {
  static int n = 0;
  return n;
}

inline int32_t count_answer(const at_req_cmd*, const at_result* answer) {
  xrv_fuzz::require(answer != nullptr);
  if (answer->text) xrv_fuzz::require(answer->len == std::strlen(answer->text) + 1);
  ++answers();
  return 0;
}

// Once, after the run root is made and the records the target needs are written.
inline void setup() {
  for (uint32_t i = 0; i < XRV_PAL_NVM_TAB_ROWS; ++i) {
    xrv_seam_host_nv_fail(xrv_nvm_tab[i].logic_id, XRV_SEAM_NV_WRITE, -1);
  }
  xrv_fuzz::require(xrv_ulvex_connection_manage_queue_init() == 0 && xrv_ulvex_connection_manage_timer_init() == 0);
  std::atexit([] { xrv_pal_mq_delete(&xrv_ulvex_cntmgr_get_context()->queue); });
  static xrv_sim::Modem* modem = new xrv_sim::Modem();
  xrv_fuzz::require(modem->start());
  xrv_ulvex_at_answer_set_send(count_answer);
}

// The connection manager's requests queued by an input, freed.
inline void drain_connection_requests() {
  cntmgr_context* ctx = xrv_ulvex_cntmgr_get_context();
  cntmgr_msg m;
  uint32_t none = 0;
  uint32_t len = sizeof m;
  while (xrv_pal_mq_get(ctx->queue, &m, &len, &none) == 0) {
    if (m.msg_id == CONNECT_REQ) xrv_pal_free(reinterpret_cast<void*>(m.param1));
    len = sizeof m;
  }
  xrv_pal_timer_stop(ctx->retry_timer);
}

}  // namespace dispatch_fuzz

#endif
