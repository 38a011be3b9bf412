// Arbitrary AT+QXRVLDEV records (260 bytes, as the front end builds them) in any
// device-manager state: each is answered exactly once, texts stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devmgr_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  devmgr_fuzz::pace_log();
  devmgr_fuzz::knobs() = {data[0], 0};
  uint8_t record[260];
  std::memset(record, 0, sizeof record);
  std::memcpy(record, data + 1, size - 1 < sizeof record ? size - 1 : sizeof record);
  // Keep the head's oper among the served ones more often than chance would.
  if (data[0] & 0x80) record[4] = static_cast<uint8_t>(record[4] % 13);
  // The front end's whole record, and the dispatcher's copy of the family's
  // size alone (a read past it is caught).
  at_req_cmd request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(&request, record, sizeof record);
  std::vector<uint8_t> copy(record, record + sizeof record);
  copy.shrink_to_fit();
  xrv_ulvex_devmgr_at_qxrvldev_cb(&request, reinterpret_cast<const at_req_cmd*>(copy.data()));
  devmgr_fuzz::require(devmgr_fuzz::knobs().answers == 1);
  devmgr_fuzz::settle();
  return 0;
}
