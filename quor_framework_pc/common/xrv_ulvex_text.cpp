/*
 * Stateless helpers for text that need not be terminated: bounded copying, digit values, escaping
 * for a log line and finding NULs in JSON. Both writers terminate dst whenever it has any room.
 */
#include "xrv_ulvex_text.h"

#include <cstdio>
#include <cstring>

extern "C" size_t xrv_ulvex_copy_text(char* dst, size_t dst_size, const char* src, size_t src_max) {
  if (!dst || dst_size == 0) return 0;
  const size_t room = dst_size - 1;
  const size_t n = src ? ::strnlen(src, src_max < room ? src_max : room) : 0;
  if (n) std::memcpy(dst, src, n);
  // Clears the whole tail, so no old bytes stay behind a shorter text; a null src clears all of
  // dst.
  std::memset(dst + n, 0, dst_size - n);
  return n;
}

extern "C" int xrv_ulvex_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

extern "C" int xrv_ulvex_is_digit(char c) { return c >= '0' && c <= '9' ? 1 : 0; }

extern "C" size_t xrv_ulvex_log_text(char* dst, size_t dst_size, const char* src, size_t src_length) {
  if (!dst || dst_size == 0) return 0;
  size_t used = 0;
  for (size_t i = 0; src && i < src_length; ++i) {
    const unsigned char u = static_cast<unsigned char>(src[i]);
    char form[5];
    size_t n;
    if (u == '\\') {
      n = 2, form[0] = '\\', form[1] = '\\';
    } else if (u == '\r' || u == '\n' || u == '\t') {
      n = 2, form[0] = '\\', form[1] = u == '\r' ? 'r' : u == '\n' ? 'n' : 't';
    } else if (u < 0x20 || u >= 0x7f) {
      n = 4;
      std::snprintf(form, sizeof form, "\\x%02X", static_cast<unsigned>(u));
    } else {
      n = 1, form[0] = static_cast<char>(u);
    }
    // An escape goes in whole or not at all, with a byte kept for the terminator: at used 2 of 5,
    // a two-character form fits and a four-character one ends the text.
    if (used + n >= dst_size) break;
    std::memcpy(dst + used, form, n);
    used += n;
  }
  dst[used] = '\0';
  return used;
}

extern "C" int xrv_ulvex_json_holds_nul(const char* text, size_t length) {
  if (!text) return 0;
  if (::memchr(text, '\0', length)) return 1;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 >= length) return 0;
    // The length test keeps the comparison inside the text when an escape is cut short.
    if (text[i + 1] == 'u' && length - i >= 6 && std::memcmp(text + i + 2, "0000", 4) == 0) return 1;
    ++i;  // the escaped character does not begin another escape
  }
  return 0;
}
