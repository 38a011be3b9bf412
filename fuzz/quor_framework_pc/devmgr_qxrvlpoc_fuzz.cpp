// Arbitrary AT+QXRVLPOC records (20 bytes) against POC records and neighbour
// results chosen by the input: each request is answered exactly once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devmgr_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  devmgr_fuzz::pace_log();
  devmgr_fuzz::knobs() = {data[0], 0};
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  devmgr_set(ctx->device_mode, data[1] % 9u);
  devmgr_set(ctx->poc_activate_status, data[1] >> 6);
  uint8_t record[20];
  std::memset(record, 0, sizeof record);
  std::memcpy(record, data + 2, size - 2 < sizeof record ? size - 2 : sizeof record);
  if (data[1] & 0x20) {
    record[4] = static_cast<uint8_t>(record[4] % 11);
    for (int i = 5; i < 8; ++i) record[i] = 0;
  }
  // The front end's whole record, and the dispatcher's copy of the family's
  // size alone (a read past it is caught).
  at_req_cmd request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(&request, record, sizeof record);
  std::vector<uint8_t> copy(record, record + sizeof record);
  copy.shrink_to_fit();
  xrv_ulvex_devmgr_at_qxrvlpoc_cb(&request, reinterpret_cast<const at_req_cmd*>(copy.data()));
  devmgr_fuzz::require(devmgr_fuzz::knobs().answers == 1);
  devmgr_fuzz::settle();
  return 0;
}
