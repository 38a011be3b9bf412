// Any request record with any length through the daemon's host request dispatch:
// nothing may read past the record, and every request gets exactly one answer.
// The run root holds a cloud configuration that can be read, and no NV item can be
// written, so queries, sets and their failure paths all run without disk writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc_client_fuzz_root.h"
#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "test_at_cmd_handle.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace {


int g_answers = 0;

int32_t count_answer(const void*, const at_result* answer) {
  if (!answer) __builtin_trap();
  if (answer->text && answer->len != std::strlen(answer->text) + 1) __builtin_trap();
  ++g_answers;
  return 0;
}

pc_client_links g_links;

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
  xrv_seam_host_records_clear();
  return 0;
}
