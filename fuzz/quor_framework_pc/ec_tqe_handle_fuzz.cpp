// The tqe handle operation on arbitrary frames, each in a buffer of exactly its
// size, with a client whose answers come from the input. A flag mends the frame's
// framing first, so that the command and answer handlers behind it are reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ec_fuzz_support.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const size_t frame_len = (static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2] & 0x1F) << 8)) % 4200;
  const size_t available = size - 3;
  const size_t len = frame_len < available ? frame_len : available;
  ecfuzz::client_input() = {data + 3 + len, available - len, 0};
  uint8_t* frame = static_cast<uint8_t*>(xrv_pal_malloc(len ? static_cast<uint32_t>(len) : 1));
  if (len) std::memcpy(frame, data + 3, len);
  ecfuzz::avoid_module_reads_tqe(frame, len);
  if ((flags & 0x01) && len >= 9) {
    frame[0] = 0x7E;
    frame[1] = 0x39;
    frame[3] = static_cast<uint8_t>(len);
    frame[4] = static_cast<uint8_t>(len >> 8);
    frame[len - 1] = 0x7F;
    frame[len - 2] = ecfuzz::tqe_sum(frame, len - 2);
  }
  uint8_t kind = 0xEE;
  void* out = nullptr;
  uint16_t out_len = 0;
  const int32_t rc = xrv_ulvex_ecmgr_data_handle_method(frame, static_cast<uint16_t>(len), &kind, &out, &out_len);
  if (rc == 0) {
    ecfuzz::take_reply(false, kind, out, out_len);
  } else {
    ecfuzz::check(out == nullptr);
  }
  // The analysis alone: every pointer it gives lies within the frame.
  tqe_data_info info;
  std::memset(&info, 0, sizeof info);
  if (xrv_ulvex_ecProto_frame_analysis(frame, static_cast<uint16_t>(len), &info) == 0) {
    if (info.extra_byte) ecfuzz::check(info.extra_byte >= frame && info.extra_byte < frame + len);
    if (info.data_len) ecfuzz::check(info.data >= frame && info.data + info.data_len <= frame + len - 2);
  }
  xrv_pal_free(frame);
  return 0;
}
