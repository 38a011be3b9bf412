#include "xrv_pal_codeTrans.h"

#include <cstring>

#include "xrv_pal_chars.h"
#include "xrv_pal_log.h"

#define CODETRANS_TAG "CODETRANS"

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kRadixDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kHexLower[] = "0123456789abcdef";

// Inverse base64 table: 0-63 for the alphabet, kPad for "=", kInvalid otherwise.
const uint8_t kPad = 64;
const uint8_t kInvalid = 255;

struct Base64Inverse {
  uint8_t v[256];
  Base64Inverse() {
    std::memset(v, kInvalid, sizeof v);
    for (uint8_t i = 0; i < 64; ++i) v[static_cast<uint8_t>(kBase64Alphabet[i])] = i;
    v[static_cast<uint8_t>('=')] = kPad;
  }
};
const Base64Inverse kBase64Inverse;

using xrv_chars::hex_value;
using xrv_chars::is_digit;

// What the whole-text check of a base64 text found.
struct Base64Scan {
  bool ok;
  uint32_t symbols;  // alphabet characters and "=" together
  uint32_t pads;     // "=" characters
};

// Blanks may only end a line; LF and CR LF end lines; "=" may only close the
// text, at most twice. The symbols must fill whole groups of four.
Base64Scan base64_scan(const char* in, uint32_t len) {
  Base64Scan s = {false, 0, 0};
  uint32_t i = 0;
  while (i < len) {
    uint32_t blanks = 0;
    while (i < len && in[i] == ' ') {
      ++i;
      ++blanks;
    }
    if (i == len) break;
    const bool crlf = in[i] == '\r' && i + 1 < len && in[i + 1] == '\n';
    if (crlf || in[i] == '\n') {
      i += crlf ? 2 : 1;
      continue;
    }
    if (blanks) return s;
    const uint8_t v = kBase64Inverse.v[static_cast<uint8_t>(in[i])];
    if (v == kInvalid) return s;
    if (v == kPad) {
      if (++s.pads > 2) return s;
    } else if (s.pads) {
      return s;
    }
    ++s.symbols;
    ++i;
  }
  s.ok = s.symbols % 4 == 0;
  return s;
}

}  // namespace

extern "C" int xrv_pal_base64_encode(char* out, uint32_t out_size, const uint8_t* in, uint32_t in_len) {
  if (!out || !in || in_len == 0) {
    XRV_LOGE(CODETRANS_TAG, "input num error");
    return -1;
  }
  const uint64_t text_len = (static_cast<uint64_t>(in_len) + 2) / 3 * 4;
  if (out_size < text_len + 1 || text_len > INT32_MAX) {
    XRV_LOGE(CODETRANS_TAG, "dsize too small");
    return -1;
  }
  uint64_t o = 0;
  for (uint32_t i = 0; i < in_len; i += 3) {
    const uint32_t b1 = i + 1 < in_len ? in[i + 1] : 0;
    const uint32_t b2 = i + 2 < in_len ? in[i + 2] : 0;
    const uint32_t group = static_cast<uint32_t>(in[i]) << 16 | b1 << 8 | b2;
    out[o++] = kBase64Alphabet[(group >> 18) & 0x3F];
    out[o++] = kBase64Alphabet[(group >> 12) & 0x3F];
    out[o++] = kBase64Alphabet[(group >> 6) & 0x3F];
    out[o++] = kBase64Alphabet[group & 0x3F];
  }
  if (in_len % 3 == 1) out[text_len - 2] = '=';
  if (in_len % 3 != 0) out[text_len - 1] = '=';
  out[text_len] = '\0';
  return static_cast<int>(text_len);
}

extern "C" int xrv_pal_base64_decode(uint8_t* out, uint32_t out_size, const char* in, uint32_t in_len) {
  if (!out || !in || in_len == 0 || in_len % 4 != 0) {
    XRV_LOGE(CODETRANS_TAG, "The input parameters is incorrect");
    return -1;
  }
  // The room needed is reckoned from the text's length as if every character
  // were a symbol; blanks and line breaks only make the result shorter.
  uint64_t need = static_cast<uint64_t>(in_len) / 4 * 3;
  if (in[in_len - 1] == '=') --need;
  if (in_len >= 2 && in[in_len - 1] == '=' && in[in_len - 2] == '=') --need;
  if (out_size < need + 1 || need > INT32_MAX) {
    XRV_LOGE(CODETRANS_TAG, "dsize too small");
    return -1;
  }
  const Base64Scan scan = base64_scan(in, in_len);
  if (!scan.ok) return -1;
  if (scan.symbols == 0) return 0;

  // The "=" sit at the end of the last group: it gives one byte fewer for each.
  const uint32_t total = scan.symbols / 4 * 3 - scan.pads;
  uint32_t o = 0;
  uint32_t group = 0;
  uint32_t in_group = 0;
  for (uint32_t i = 0; i < in_len; ++i) {
    const uint8_t v = kBase64Inverse.v[static_cast<uint8_t>(in[i])];
    if (v == kInvalid) continue;  // blanks and line breaks, already checked
    group = group << 6 | (v == kPad ? 0 : v);
    if (++in_group < 4) continue;
    for (int shift = 16; shift >= 0 && o < total; shift -= 8) out[o++] = static_cast<uint8_t>(group >> shift);
    group = 0;
    in_group = 0;
  }
  out[o] = '\0';
  return static_cast<int>(o);
}

extern "C" int xrv_pal_atoi(const char* src) {
  if (!src) {
    XRV_LOGE(CODETRANS_TAG, "src is NULL");
    return -1;
  }
  while (*src == ' ') ++src;
  bool negative = false;
  if ((*src == '+' || *src == '-') && is_digit(src[1])) {
    negative = *src == '-';
    ++src;
  }
  if (!is_digit(*src)) {
    XRV_LOGE(CODETRANS_TAG, "there are no numbers in the string");
    return 0;
  }
  // Unsigned arithmetic wraps by definition: the value is kept modulo 2^32.
  uint32_t value = 0;
  for (; is_digit(*src); ++src) value = value * 10u + static_cast<uint32_t>(*src - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

extern "C" int xrv_pal_atou64(const char* src, uint64_t* out) {
  if (!src || !out) {
    XRV_LOGE(CODETRANS_TAG, "src is NULL");
    return -1;
  }
  const char* p = src;
  while (*p == ' ' || *p == '\t') ++p;
  if (!is_digit(*p)) {
    XRV_LOGE(CODETRANS_TAG, "there are no numbers in the string");
    return -1;
  }
  uint64_t value = 0;
  for (; is_digit(*p); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      XRV_LOGE(CODETRANS_TAG, "number out of range");
      return -1;
    }
    value = value * 10 + digit;
  }
  for (; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
      XRV_LOGE(CODETRANS_TAG, "invalid number text");
      return -1;
    }
  }
  *out = value;
  return 0;
}

extern "C" char* xrv_pal_itoa(int value, char* out, uint32_t out_size, int radix) {
  if (radix == 0) {
    XRV_LOGE(CODETRANS_TAG, "The input radix is NULL");
    return nullptr;
  }
  if (radix < 2 || radix > 36) {
    XRV_LOGE(CODETRANS_TAG, "The input radix is invalid: %d", radix);
    return nullptr;
  }
  if (!out) {
    XRV_LOGE(CODETRANS_TAG, "The src is NULL");
    return nullptr;
  }
  // Digits are built least significant first in a local buffer, so that a
  // buffer that is too small is left as it was.
  char digits[XRV_PAL_ITOA_BUF_SIZE];
  uint32_t n = 0;
  const bool negative = radix == 10 && value < 0;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (negative) magnitude = 0u - magnitude;
  do {
    digits[n++] = kRadixDigits[magnitude % static_cast<uint32_t>(radix)];
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  const uint32_t text_len = n + (negative ? 1 : 0);
  if (out_size < text_len + 1) {
    XRV_LOGE(CODETRANS_TAG, "dsize is too small");
    return nullptr;
  }
  uint32_t o = 0;
  if (negative) out[o++] = '-';
  while (n > 0) out[o++] = digits[--n];
  out[o] = '\0';
  return out;
}

extern "C" int xrv_pal_hex2str(const char* hex, uint32_t hex_len, uint8_t* out, uint32_t out_size) {
  if (!hex || !out || hex_len == 0 || hex_len % 2 != 0) {
    XRV_LOGE(CODETRANS_TAG, "The input parameters is incorrect");
    return -1;
  }
  const uint32_t bytes = hex_len / 2;
  if (out_size < static_cast<uint64_t>(bytes) + 1) {
    XRV_LOGE(CODETRANS_TAG, "dsize is too small");
    return -1;
  }
  // Text that is not hexadecimal is refused whole, before anything is written,
  // rather than passed on as zero bytes.
  for (uint32_t i = 0; i < hex_len; ++i) {
    if (hex_value(hex[i]) < 0) {
      XRV_LOGE(CODETRANS_TAG, "The input parameters is incorrect");
      return -1;
    }
  }
  for (uint32_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
  }
  out[bytes] = 0;
  return static_cast<int>(bytes);
}

extern "C" int xrv_pal_str2hex(const uint8_t* in, uint32_t in_len, char* out, uint32_t out_size) {
  if (!in || !out || in_len == 0) {
    XRV_LOGE(CODETRANS_TAG, "The src is NULL");
    return -1;
  }
  const uint64_t text_len = 2ull * in_len;
  if (out_size < text_len + 1 || text_len > INT32_MAX) {
    XRV_LOGE(CODETRANS_TAG, "dsize is too small");
    return -1;
  }
  for (uint32_t i = 0; i < in_len; ++i) {
    out[2 * i] = kHexLower[in[i] >> 4];
    out[2 * i + 1] = kHexLower[in[i] & 0x0F];
  }
  out[text_len] = '\0';
  return static_cast<int>(text_len);
}
