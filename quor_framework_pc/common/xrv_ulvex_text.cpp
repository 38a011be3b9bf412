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
