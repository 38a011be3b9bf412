// GSM 7-bit unpacking of arbitrary bytes and packing of arbitrary septets, each
// into a buffer of exactly the size it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "xrv_pal_utils.h"
#include "fuzz_support.h"
#include "xrv_fuzz_check.h"

using xrv_fuzz::check;
using xrv_fuzz::exact;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log;
  if (size < 1) return 0;
  const uint32_t shrink = data[0];
  const uint8_t* body = data + 1;
  const uint32_t len = static_cast<uint32_t>(size - 1);

  // Unpack: n bytes give n + n / 7 septets at most.
  const uint32_t full = len + len / 7;
  const uint32_t out_size = full > shrink ? full - shrink : 0;
  auto out = exact(out_size);
  uint32_t out_len = 0xFFFFFFFF;
  check(xrv_pal_7bit_decode(body, len, out.get(), out_size, &out_len) == 0);
  check(out_len <= out_size);
  if (len > 0 && out_size >= full) check(out_len == full);
  for (uint32_t i = 0; i < out_len; ++i) check(out[i] < 0x80);

  // Pack the body's bytes as septets, then unpack them again.
  if (len > 0) {
    const uint32_t packed_full = (len * 7 + 7) / 8;
    const uint32_t packed_size = (shrink & 1) && packed_full > 1 ? packed_full - 1 : packed_full;
    auto packed = exact(packed_size);
    uint32_t packed_len = 0xFFFFFFFF;
    check(xrv_pal_7bit_encode(body, len, packed.get(), packed_size, &packed_len) == 0);
    check(packed_len <= packed_size);
    if (packed_size == packed_full) {
      check(packed_len == packed_full);
      const uint32_t back_size = packed_len + packed_len / 7;
      auto back = exact(back_size);
      uint32_t back_len = 0;
      check(xrv_pal_7bit_decode(packed.get(), packed_len, back.get(), back_size, &back_len) == 0);
      check(back_len >= len);
      for (uint32_t i = 0; i < len; ++i) check(back[i] == (body[i] & 0x7F));
    }
  }
  return 0;
}
