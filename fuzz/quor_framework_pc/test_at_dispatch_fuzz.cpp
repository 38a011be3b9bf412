// Any request record with any length through the daemon's host request dispatch:
// nothing may read past the record, and every request gets exactly one answer.
// The run root holds a cloud configuration that can be read, and no NV item can be
// written, so queries, sets and their failure paths all run without disk writes.
// An in-process simulated modem answers the connection manager's registration
// queries; what its operations queue is taken off and freed after each input.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "connection_manage.h"
#include "pc_client_fuzz_root.h"
#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "test_at_cmd_handle.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_modem.h"

namespace {


int g_answers = 0;

int32_t count_answer(const at_req_cmd*, const at_result* answer) {
  if (!answer) __builtin_trap();
  if (answer->text && answer->len != std::strlen(answer->text) + 1) __builtin_trap();
  ++g_answers;
  return 0;
}

pc_client_links g_links;
xrv_sim::Modem* g_modem = nullptr;

// The connection manager's requests queued by an input, freed.
void drain_connection_requests() {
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  pc_client_fuzz::make_root();
  mpcclient_nv cfg;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&cfg);
  if (xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg) != 0) std::abort();
  // From now on no NV item can be written: sets take their error path, and nothing
  // reaches the disk (or the seam's journal) per input.
  for (uint32_t i = 0; i < XRV_PAL_NVM_TAB_ROWS; ++i) {
    xrv_seam_host_nv_fail(xrv_nvm_tab[i].logic_id, XRV_SEAM_NV_WRITE, -1);
  }
  if (xrv_ulvex_connection_manage_queue_init() != 0 || xrv_ulvex_connection_manage_timer_init() != 0) std::abort();
  std::atexit([] { xrv_pal_mq_delete(&xrv_ulvex_cntmgr_get_context()->queue); });
  g_modem = new xrv_sim::Modem();
  if (!g_modem->start()) std::abort();
  g_links = *xrv_ulvex_pc_client_links_default();
  g_links.at_resp = count_answer;
  xrv_ulvex_pc_client_links_set(&g_links);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes give the length the front end claims; the record follows in
  // a buffer of exactly the bytes given, so any read past them is caught.
  uint32_t length = static_cast<uint32_t>(data[0] | (data[1] << 8)) % 600;
  size_t have = size - 2;
  if (have > sizeof(at_req_cmd)) have = sizeof(at_req_cmd);
  if (length > have) length = static_cast<uint32_t>(have);
  auto* record = static_cast<at_req_cmd*>(std::malloc(have ? have : 1));
  std::memcpy(record, data + 2, have);
  g_answers = 0;
  xrv_ulvex_test_at_cmd_msg_callback(have >= sizeof(at_req_head) ? record : nullptr, length, 0);
  if (g_answers != 1) __builtin_trap();
  std::free(record);
  drain_connection_requests();
  xrv_seam_host_records_clear();
  return 0;
}
