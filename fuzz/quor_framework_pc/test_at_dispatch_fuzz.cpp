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
#include "request_dispatch_fuzz_support.h"
#include "test_at_cmd_handle_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_modem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  pc_client_fuzz::make_root();
  mpcclient_nv cfg;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&cfg);
  if (xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg) != 0) std::abort();
  dispatch_fuzz::setup();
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
  dispatch_fuzz::answers() = 0;
  xrv_ulvex_test_at_cmd_msg_callback(have >= sizeof(at_req_head) ? record : nullptr, length, 0);
  if (dispatch_fuzz::answers() != 1) __builtin_trap();
  std::free(record);
  dispatch_fuzz::drain_connection_requests();
  xrv_seam_host_records_clear();
  return 0;
}
