#include "xrv_ulvex_text.h"

#include <cstring>

extern "C" size_t xrv_ulvex_copy_text(char* dst, size_t dst_size, const char* src, size_t src_max) {
  if (!dst || dst_size == 0) return 0;
  const size_t room = dst_size - 1;
  const size_t n = src ? ::strnlen(src, src_max < room ? src_max : room) : 0;
  if (n) std::memcpy(dst, src, n);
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
