// Arbitrary lines of any length through the filter entry, into reply buffers of
// any capacity: every read stays within the line's length, every write within
// the capacity, and each line is answered.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devmgr_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  devmgr_fuzz::pace_log();
  devmgr_fuzz::knobs().bits = data[0];
  uint32_t capacity = data[1] % 66u;
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  devmgr_set(ctx->working_mode, data[0] % 5u);
  // The line exactly as long as the input: a read past it is caught.
  std::vector<char> line(data + 2, data + size);
  line.shrink_to_fit();
  std::vector<char> reply(capacity + 16, '\x5A');
  xrv_ulvex_mbim_filter_cmd_msg_callback(line.empty() ? nullptr : line.data(), static_cast<uint32_t>(line.size()),
                                         capacity ? reply.data() : nullptr, capacity);
  for (size_t i = capacity; i < reply.size(); ++i) devmgr_fuzz::require(reply[i] == '\x5A');
  if (capacity >= 9) devmgr_fuzz::require(reply[0] != '\x5A');  // every line gets a reply
  devmgr_fuzz::settle();
  xrv_ulvex_mbim_filter_set_busy_flag(0);
  return 0;
}
