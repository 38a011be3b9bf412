// Base64 decoding of arbitrary text into a buffer of exactly the size it was
// given, plus the encode/decode round trip of arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "xrv_pal_codeTrans.h"
#include "fuzz_support.h"
#include "xrv_fuzz_check.h"

using xrv_fuzz::check;
using xrv_fuzz::exact;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log;
  if (size < 1) return 0;
  // The first byte chooses how much room the output gets relative to the text.
  const uint32_t slack = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const uint32_t len = static_cast<uint32_t>(size - 1);
  const uint32_t out_size = len * 3 / 4 + 1 >= slack ? len * 3 / 4 + 1 - slack : 0;

  auto out = exact(out_size);
  const int n = xrv_pal_base64_decode(out.get(), out_size, text, len);
  if (n > 0) {
    check(static_cast<uint32_t>(n) < out_size);
    check(out[n] == 0);
    // What decoded must encode and decode back to itself.
    const uint32_t text_size = (static_cast<uint32_t>(n) + 2) / 3 * 4 + 1;
    std::unique_ptr<char[]> again(new char[text_size]);
    const int t = xrv_pal_base64_encode(again.get(), text_size, out.get(), static_cast<uint32_t>(n));
    check(t == static_cast<int>(text_size) - 1);
    auto back = exact(static_cast<size_t>(n) + 1);
    check(xrv_pal_base64_decode(back.get(), static_cast<uint32_t>(n) + 1, again.get(), static_cast<uint32_t>(t)) == n);
    check(std::memcmp(back.get(), out.get(), static_cast<size_t>(n)) == 0);
  }

  // Arbitrary bytes through the encoder, into exactly the room it needs (or
  // one byte less, which must be refused).
  if (len > 0) {
    const uint32_t need = (len + 2) / 3 * 4 + 1;
    const uint32_t give = (slack & 1) ? need - 1 : need;
    std::unique_ptr<char[]> enc(new char[give]);
    const int t = xrv_pal_base64_encode(enc.get(), give, data + 1, len);
    if (give < need) {
      check(t == -1);
    } else {
      check(t == static_cast<int>(need) - 1);
      auto dec = exact(len + 1);
      check(xrv_pal_base64_decode(dec.get(), len + 1, enc.get(), static_cast<uint32_t>(t)) == static_cast<int>(len));
      check(std::memcmp(dec.get(), data + 1, len) == 0);
    }
  }
  return 0;
}
