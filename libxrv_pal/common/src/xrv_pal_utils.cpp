/*
 * Converts between raw bytes and text (hexadecimal, swapped-nibble BCD, packed 7-bit characters,
 * decimal numbers) and adds small string, comparison, checksum and power helpers. The exported
 * functions keep no state between calls and work directly in the caller's buffers, so sizes and
 * terminators are the caller's concern. Hexadecimal text puts the high nibble first, while the BCD
 * functions put the low nibble first. Several converters pass their argument tests through one
 * shared check that logs the first failure and makes them return -1; the 7-bit pair returns 0 on
 * every path and reports only through the output length.
 */
#include "xrv_pal_utils.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "xrv_pal_chars.h"
#include "xrv_pal_log.h"

#define UTILS_TAG "UTILS"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

// The BCD digit code, indexed by nibble; 0xF is the filler and has no character.
const char kBcdDigits[15] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '#', 'p', 'w', '+'};
const uint8_t kBcdFiller = 0x0F;

// The 7-bit functions count in 16 bits.
const uint32_t kSeptetLimit = 65535;

using xrv_chars::hex_value;

// Returns the table index 0 to 14, or -1. The table holds lower-case 'p' and 'w' only, so the
// capitals are folded first. The filler value 15 can never come out of here.
int bcd_nibble(char c) {
  if (c == 'P') c = 'p';
  if (c == 'W') c = 'w';
  for (int i = 0; i < 15; ++i) {
    if (kBcdDigits[i] == c) return i;
  }
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool chars_equal(char a, char b, bool case_sensitive) {
  return case_sensitive ? a == b : ascii_lower(a) == ascii_lower(b);
}

// At 65535 characters the encoder's bit count, text_len * 7 + 7, still fits easily in 32 bits.
uint32_t clamp_septets(uint32_t n) { return n > kSeptetLimit ? kSeptetLimit : n; }

// Argument checks taken in order; the first that fails is logged.
struct ArgCheck {
  bool failed;
  const char* message;
};

// The caller's braces evaluate every condition before this loop runs. A condition must therefore
// not dereference a pointer that an earlier entry is meant to refuse.
bool refuse(std::initializer_list<ArgCheck> checks) {
  for (const ArgCheck& c : checks) {
    if (c.failed) {
      XRV_LOGE(UTILS_TAG, "%s", c.message);
      return true;
    }
  }
  return false;
}

}  // namespace

// Writes exactly 2 * len characters and no terminator, so a caller who wants a C string must add
// the NUL.
extern "C" int32_t xrv_pal_bin2hex1(const uint8_t* data, uint32_t len, char* out, uint32_t out_size, uint8_t upper) {
  if (refuse({{!data, "<buf> param is null"}, {!out, "<out_buf> param is null"}})) return -1;
  // The product is taken in 64 bits, because 2 * len could wrap in 32 bits and let a short buffer
  // pass.
  if (static_cast<uint64_t>(out_size) < 2ull * len) {
    XRV_LOGE(UTILS_TAG, "out buffer is too small %u", out_size);
    return -1;
  }
  const char* digits = upper ? kHexUpper : kHexLower;
  for (uint32_t i = 0; i < len; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return 0;
}

extern "C" int32_t xrv_pal_bin2hex(const uint8_t* data, uint32_t len, char* out, uint32_t out_size) {
  return xrv_pal_bin2hex1(data, len, out, out_size, 1);
}

extern "C" int32_t xrv_pal_hex2bin(const char* hex, uint32_t hex_len, uint8_t* out, uint32_t out_size) {
  if (refuse({{!hex, "<buf> param is null"},
              {!out, "<out_buf> param is null"},
              {hex_len % 2 != 0, "invalide hex string"},
              {out_size < hex_len / 2, "<out_buf> is too small"}})) {
    return -1;
  }
  // The loop ORs nibbles into place, so the bytes must start at zero. The whole buffer is cleared,
  // including what lies beyond the decoded data.
  std::memset(out, 0, out_size);
  for (uint32_t i = 0; i < hex_len; ++i) {
    int v = hex_value(hex[i]);
    // Bytes decoded before the bad character stay in out.
    if (v < 0) return -1;
    // Even positions fill the high nibble: "1A" gives 0x10, then 0x1A.
    out[i / 2] = static_cast<uint8_t>(out[i / 2] | (i % 2 ? v : v << 4));
  }
  return 0;
}

// Returns a pointer into the same string without moving any text, so an allocated string must
// still be freed through its original pointer.
extern "C" char* xrv_pal_str_trim_left(char* str, char ch) {
  if (!str) return nullptr;
  while (*str && *str == ch) ++str;
  return str;
}

extern "C" char* xrv_pal_str_trim_right(char* str, char ch) {
  if (!str) return nullptr;
  size_t n = std::strlen(str);
  // Stops at one character, so a string made only of ch keeps its first one. In the two-sided trim
  // the left pass then skips it: "   " becomes " " and then "".
  while (n > 1 && str[n - 1] == ch) {
    str[--n] = '\0';
  }
  return str;
}

extern "C" char* xrv_pal_str_trim(char* str, char ch) {
  return xrv_pal_str_trim_left(xrv_pal_str_trim_right(str, ch), ch);
}

extern "C" int32_t xrv_pal_strtoint32(const char* str, int32_t* out) {
  if (refuse({{!str, "str is null"}, {!out, "result is null"}})) return -1;
  char* end = nullptr;
  // Parsing in a wider type lets the clamp below see the overflow: "5000000000" is stored as
  // 2147483647 and still returns 0.
  long long v = std::strtoll(str, &end, 10);
  // Anything after the digits refuses the text, even a trailing blank, though strtoll skips
  // leading white space.
  if (*end != '\0') {
    XRV_LOGE(UTILS_TAG, "invalid int str:%s", str);
    return -1;
  }
  // A 32-bit conversion saturates at the limits of its type.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = static_cast<int32_t>(v);
  return 0;
}

extern "C" int32_t xrv_pal_strtouint32(const char* str, uint32_t* out) {
  if (refuse({{!str, "str is null"}, {!out, "result is null"}})) return -1;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(str, &end, 10);
  bool range_error = errno == ERANGE;
  if (*end != '\0') {
    XRV_LOGE(UTILS_TAG, "invalid int str:%s", str);
    return -1;
  }
  // Behave as a 32-bit unsigned conversion: a minus sign negates modulo 2^32,
  // and a magnitude beyond 32 bits saturates.
  const char* p = str;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // strtoull has already negated a value with a minus sign, so negating again recovers what was
  // written. For "-1" the magnitude is 1 and the result 4294967295; "-4294967296" exceeds 32 bits
  // and saturates.
  unsigned long long magnitude = (*p == '-') ? 0ull - v : v;
  uint32_t result;
  if (range_error || magnitude > UINT32_MAX) {
    result = UINT32_MAX;
  } else if (*p == '-') {
    result = 0u - static_cast<uint32_t>(magnitude);
  } else {
    result = static_cast<uint32_t>(magnitude);
  }
  *out = result;
  return 0;
}

extern "C" int32_t xrv_pal_strtoint32_range(const char* str, int32_t min, int32_t max, int32_t* out) {
  if (!out) {
    XRV_LOGE(UTILS_TAG, "result is null");
    return -1;
  }
  int32_t value = 0;
  int32_t rc = xrv_pal_strtoint32(str, &value);
  if (value < min || value > max) {
    // The casts print negative numbers as large unsigned ones, so -5 appears in the log as
    // 4294967291.
    XRV_LOGE(UTILS_TAG, "int out of range: val=%u, min=%u, max=%u", static_cast<uint32_t>(value),
             static_cast<uint32_t>(min), static_cast<uint32_t>(max));
    return -1;
  }
  *out = value;
  return rc;
}

extern "C" uint32_t xrv_pal_mem_equal(const void* lhs, uint32_t lhs_len, const void* rhs, uint32_t rhs_len) {
  if (lhs_len != rhs_len) return 0;
  // Tested before the pointers, so two empty buffers are equal even when one of them is null.
  if (lhs_len == 0) return 1;
  if (!lhs || !rhs) return 0;
  return std::memcmp(lhs, rhs, lhs_len) == 0 ? 1 : 0;
}

extern "C" uint32_t xrv_pal_nstr_equal(const char* lhs, uint32_t lhs_len, const char* rhs, uint32_t rhs_len,
                                       uint8_t case_sensitive) {
  if (lhs_len != rhs_len) return 0;
  if (lhs_len == 0) return 1;
  if (!lhs || !rhs) return 0;
  for (uint32_t i = 0; i < lhs_len; ++i) {
    if (!chars_equal(lhs[i], rhs[i], case_sensitive != 0)) return 0;
    // The characters already matched, so both strings end here and whatever follows the NUL within
    // the given length is ignored.
    if (lhs[i] == '\0') break;
  }
  return 1;
}

extern "C" uint32_t xrv_pal_str_equal(const char* lhs, const char* rhs, uint32_t case_sensitive) {
  // Two null pointers count as equal; null against a string, even an empty one, does not.
  if (!lhs || !rhs) return lhs == rhs ? 1 : 0;
  for (size_t i = 0;; ++i) {
    if (!chars_equal(lhs[i], rhs[i], case_sensitive != 0)) return 0;
    if (lhs[i] == '\0') return 1;
  }
}

extern "C" int32_t xrv_pal_bcc(const uint8_t* data, int32_t len) {
  if (!data || len <= 0) return 0;
  uint8_t x = 0;
  for (int32_t i = 0; i < len; ++i) x ^= data[i];
  return x;
}

// Bitwise CRC, most significant bit first, with polynomial 0x1021, start value 0 and no final
// inversion. The single byte 0x01 reaches 0x8000 after seven shifts, and the eighth gives 0x1021.
extern "C" uint32_t xrv_pal_crc16(const uint8_t* data, int32_t len) {
  if (!data || len <= 0) return 0;
  uint16_t crc = 0;
  for (int32_t i = 0; i < len; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// The low nibble is the earlier digit: 0x21 0xF3 becomes "123". Output that does not fit is cut
// without an error, and after -1 neither the terminator nor *ascii_len has been written.
extern "C" int32_t xrv_pal_bcd_to_ascii(const uint8_t* bcd, uint32_t bcd_len, char* ascii, uint32_t ascii_size,
                                        uint32_t* ascii_len) {
  if (refuse({{bcd_len == 0, "len is 0"},
              {!ascii_len, "outlen is NULL"},
              {!ascii, "ascii is NULL"},
              {!bcd, "bcd is NULL"}})) {
    return -1;
  }
  if (ascii_size == 0) {
    *ascii_len = 0;
    return 0;
  }
  // One byte of the caller's buffer is kept for the terminator.
  const uint32_t room = ascii_size - 1;
  uint32_t n = 0;
  for (uint32_t i = 0; i < bcd_len && n < room; ++i) {
    uint8_t lo = bcd[i] & 0x0F;
    uint8_t hi = bcd[i] >> 4;
    if (lo == kBcdFiller) {
      XRV_LOGE(UTILS_TAG, "invalid bcd %c", static_cast<char>(bcd[i]));
      return -1;
    }
    ascii[n++] = kBcdDigits[lo];
    // A filler in the high nibble marks an odd digit count and ends the number; any bytes after it
    // are not read.
    if (hi == kBcdFiller) break;
    if (n < room) ascii[n++] = kBcdDigits[hi];
  }
  ascii[n] = '\0';
  *ascii_len = n;
  return 0;
}

extern "C" int32_t xrv_pal_ascii_to_bcd(const char* ascii, uint32_t ascii_len, uint8_t* bcd, uint32_t bcd_size,
                                        uint32_t* bcd_len) {
  if (refuse({{ascii_len == 0, "len is 0"},
              {!bcd_len, "outlen is NULL"},
              {!bcd, "bcd is NULL"},
              {!ascii, "ascii is NULL"}})) {
    return -1;
  }
  // Stops at the end of the input or of the buffer. Excess digits are dropped and the call still
  // returns 0, so only *bcd_len shows how much was stored.
  for (uint32_t k = 0; k < ascii_len && k / 2 < bcd_size; ++k) {
    int v = bcd_nibble(ascii[k]);
    if (v < 0) {
      XRV_LOGE(UTILS_TAG, "invalid %c", ascii[k]);
      return -1;
    }
    if (k % 2 == 0) {
      // Each new byte starts with the filler on top, which the next digit replaces. "123" gives
      // 0xF1, 0x21, then 0xF3, so an odd count needs no step of its own.
      bcd[k / 2] = static_cast<uint8_t>((kBcdFiller << 4) | v);
    } else {
      bcd[k / 2] = static_cast<uint8_t>((bcd[k / 2] & 0x0F) | (v << 4));
    }
  }
  // Adding 1 in 64 bits keeps the largest length from wrapping to 0.
  uint64_t whole = (static_cast<uint64_t>(ascii_len) + 1) / 2;
  *bcd_len = static_cast<uint32_t>(whole < bcd_size ? whole : bcd_size);
  return 0;
}

// Every nibble becomes a hexadecimal digit, so a filler shows up as 'F': 0xF3 gives "3F". out
// needs 2 * len bytes, and no terminator is added.
extern "C" void xrv_pal_decode_rawbcd_to_ascii(const uint8_t* raw, char* out, uint8_t len) {
  if (!raw || !out) return;
  for (uint32_t i = 0; i < len; ++i) {
    out[2 * i] = kHexUpper[raw[i] & 0x0F];
    out[2 * i + 1] = kHexUpper[raw[i] >> 4];
  }
}

// "12A" in a four-byte buffer gives 0x21 0x0A 0xFF 0xFF: low nibble first, 0 in the missing last
// position, and 0xFF in unused bytes. Text beyond 255 characters or the buffer's size is dropped.
extern "C" void xrv_pal_encode_ascii_to_rawbcd(const char* text, uint8_t* out, uint32_t out_size) {
  if (!text || !out || out_size == 0) return;
  const size_t len = strnlen(text, 255);
  if (len == 0) {
    out[0] = 0;
    return;
  }
  std::memset(out, 0xFF, out_size);
  // Digits and letters take their hexadecimal value; any other character its own
  // code. The position after an odd-length text counts as 0.
  auto value = [&](size_t pos) -> unsigned {
    if (pos >= len) return 0;
    int v = hex_value(text[pos]);
    return v >= 0 ? static_cast<unsigned>(v) : static_cast<unsigned char>(text[pos]);
  };
  for (size_t i = 0; i < out_size && 2 * i < len; ++i) {
    out[i] = static_cast<uint8_t>(value(2 * i) + value(2 * i + 1) * 16);
  }
}

extern "C" int32_t xrv_pal_7bit_decode(const uint8_t* packed, uint32_t packed_len, uint8_t* out, uint32_t out_size,
                                       uint32_t* out_len) {
  if (!out_len) return 0;
  *out_len = 0;
  if (!packed || !out) return 0;
  packed_len = clamp_septets(packed_len);
  out_size = clamp_septets(out_size);
  uint32_t n = 0;
  for (uint32_t b = 0; b < packed_len && n < out_size; ++b) {
    const unsigned j = b % 7;
    // The top j bits of the previous byte are the low bits of this character. For 0xC1 0x21 the
    // second character is (0x21 << 1) | 1 = 0x43.
    const unsigned carry = j ? packed[b - 1] >> (8 - j) : 0;
    out[n++] = static_cast<uint8_t>(((packed[b] << j) | carry) & 0x7F);
    // Every seventh byte also holds a complete character in its upper seven bits, so seven bytes
    // yield eight characters.
    if (j == 6 && n < out_size) out[n++] = static_cast<uint8_t>(packed[b] >> 1);
  }
  *out_len = n;
  return 0;
}

extern "C" int32_t xrv_pal_7bit_encode(const uint8_t* text, uint32_t text_len, uint8_t* out, uint32_t out_size,
                                       uint32_t* out_len) {
  if (!out_len) return 0;
  if (text_len == 0) {
    *out_len = 1;
    return 0;
  }
  if (out_size == 0 || !text || !out) {
    *out_len = 0;
    return 0;
  }
  text_len = clamp_septets(text_len);
  out_size = clamp_septets(out_size);
  // Rounds the bit count up to whole bytes: 7 and 8 characters both take 7 bytes.
  const uint32_t total = (text_len * 7 + 7) / 8;
  const uint32_t used = total < out_size ? total : out_size;
  std::memset(out, 0, used);
  for (uint32_t i = 0; i < text_len; ++i) {
    const unsigned septet = text[i] & 0x7F;
    const uint32_t byte = i * 7 / 8;
    const unsigned shift = i * 7 % 8;
    if (byte >= used) break;
    out[byte] = static_cast<uint8_t>(out[byte] | (septet << shift));
    // At shift 0 or 1 the seven bits fit in one byte. Beyond that, the bits cut off by the cast
    // above go into the bottom of the next byte.
    if (shift > 1 && byte + 1 < used) out[byte + 1] = static_cast<uint8_t>(out[byte + 1] | (septet >> (8 - shift)));
  }
  // A text of 8n - 1 characters leaves 7 spare bits in its last byte; a carriage
  // return there keeps a receiver from reading a stray '@'.
  if (text_len % 8 == 7 && total <= out_size) out[total - 1] = static_cast<uint8_t>(out[total - 1] | (0x0D << 1));
  *out_len = used;
  return 0;
}

extern "C" int64_t xrv_pal_pow(int32_t base, int32_t exponent) {
  // Truncation makes fractions 0, so 2 to the power -1 gives 0. Zero to a negative power is
  // infinite and ends up as INT64_MAX.
  double r = std::trunc(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
  // 2^63 is the first value a 64-bit integer cannot hold; converting anything
  // beyond it (or an infinity) would be undefined.
  const double limit = 9223372036854775808.0;
  if (std::isnan(r)) return 0;
  if (r >= limit) return INT64_MAX;
  // The comparison is strict because -2^63 itself fits: -2 to the power 63 is returned exactly.
  if (r < -limit) return INT64_MIN;
  return static_cast<int64_t>(r);
}

// Takes no output size: out must hold hex_len / 2 bytes.
extern "C" int32_t xrv_pal_AtoHex(const char* hex, uint8_t* out, uint32_t hex_len) {
  if (hex_len == 0) return 0;
  if (!hex || !out) return -1;
  for (uint32_t i = 0; i < hex_len; i += 2) {
    // An odd length is noticed only at the last character, so "1A2" stores 0x1A before returning
    // -1.
    if (i + 1 >= hex_len) return -1;
    int hi = hex_value(hex[i]);
    int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return 0;
}
