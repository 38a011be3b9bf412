// Hexadecimal, BCD and decimal parsing of arbitrary text, each into a buffer of
// exactly the size it was given.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "xrv_pal_codeTrans.h"
#include "xrv_pal_utils.h"
#include "fuzz_support.h"
#include "xrv_fuzz_check.h"

namespace {

// Uses the low four bits of the first input byte to shorten the output buffers and the rest as
// text or raw bytes for every converter. Each block sizes its own buffers, and results are
// compared with a condition worked out here, with a conversion back, or with the buffer's bounds.
bool all_hex(const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

using xrv_fuzz::check;
using xrv_fuzz::exact;
using xrv_fuzz::exact_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log;
  if (size < 1) return 0;
  const uint32_t shrink = data[0] & 0x0F;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const uint32_t len = static_cast<uint32_t>(size - 1);
  const uint32_t half = len / 2;

  // Hexadecimal text to bytes: refused unless every character is hexadecimal.
  {
    // Room for the bytes and a closing zero: "4142" needs 2 + 1 = 3, so a shrink of 1 leaves 2 and
    // the call must fail.
    const uint32_t out_size = half + 1 > shrink ? half + 1 - shrink : 0;
    auto out = exact(out_size);
    const int n = xrv_pal_hex2str(text, len, out.get(), out_size);
    const bool good = len > 0 && len % 2 == 0 && all_hex(text, len) && out_size >= half + 1;
    check((n >= 0) == good);
    if (n >= 0) {
      check(static_cast<uint32_t>(n) == half && out[n] == 0);
      auto hex = exact_text(len + 1);
      check(xrv_pal_str2hex(out.get(), half, hex.get(), len + 1) == static_cast<int>(len));
      // The way back writes lower case, so "4A" is expected as "4a".
      for (uint32_t i = 0; i < len; ++i) check(hex[i] == std::tolower(static_cast<unsigned char>(text[i])));
    }
  }
  {
    const uint32_t out_size = half > shrink ? half - shrink : 0;
    auto out = exact(out_size);
    xrv_pal_hex2bin(text, len, out.get(), out_size);
    // xrv_pal_AtoHex is given no output size; one byte per full pair is all it may write, even for
    // an odd length.
    auto pairs = exact(half);
    xrv_pal_AtoHex(text, pairs.get(), len);
  }

  // BCD both ways, and raw BCD.
  {
    const uint32_t ascii_size = 2 * len + 1 > shrink ? 2 * len + 1 - shrink : 0;
    auto ascii = exact_text(ascii_size);
    uint32_t ascii_len = 0;
    // With a size of 0 there is no byte in which to look for the terminator.
    if (xrv_pal_bcd_to_ascii(data + 1, len, ascii.get(), ascii_size, &ascii_len) == 0 && ascii_size > 0) {
      check(ascii_len < ascii_size && ascii[ascii_len] == '\0');
    }
    const uint32_t bcd_size = (len + 1) / 2 > shrink ? (len + 1) / 2 - shrink : 0;
    auto bcd = exact(bcd_size);
    uint32_t bcd_len = 0;
    if (xrv_pal_ascii_to_bcd(text, len, bcd.get(), bcd_size, &bcd_len) == 0) check(bcd_len <= bcd_size);

    // The input has no terminator of its own, so the C string is taken from a copy.
    const std::string terminated(text, len);
    auto raw = exact(shrink);
    xrv_pal_encode_ascii_to_rawbcd(terminated.c_str(), raw.get(), shrink);
    // The length parameter is one byte: without the cap, 300 would wrap to 44.
    const uint8_t raw_len = static_cast<uint8_t>(len > 255 ? 255 : len);
    auto raw_text = exact_text(2u * raw_len);
    xrv_pal_decode_rawbcd_to_ascii(data + 1, raw_text.get(), raw_len);
  }

  // Decimal conversions of the text as a C string.
  {
    const std::string s(text, len);
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    xrv_pal_strtoint32(s.c_str(), &i32);
    xrv_pal_strtouint32(s.c_str(), &u32);
    xrv_pal_strtoint32_range(s.c_str(), -100, 100, &i32);
    xrv_pal_atoi(s.c_str());
    if (xrv_pal_atou64(s.c_str(), &u64) == 0) {
      // A value that parsed prints back as the same digits, leading zeros aside.
      char digits[32];
      snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(u64));
      // "007" parses to 7 and prints as "7", which is found in the text.
      check(s.find(digits) != std::string::npos);
    }
    char itoa_out[XRV_PAL_ITOA_BUF_SIZE];
    // shrink is at most 15, so the radix runs from 2 to 17.
    const int radix = 2 + static_cast<int>(shrink % 35);
    check(xrv_pal_itoa(xrv_pal_atoi(s.c_str()), itoa_out, sizeof itoa_out, radix) == itoa_out);
  }
  return 0;
}
