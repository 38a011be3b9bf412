#include "xrv_ulvex_links.h"

#include <cstring>

#include "xrv_pal_log.h"

namespace {
using Slot = void (*)(void);
}  // namespace

extern "C" int32_t xrv_ulvex_links_first_empty(const void* table, size_t size) {
  if (!table) return 0;
  const auto* bytes = static_cast<const unsigned char*>(table);
  const size_t count = size / sizeof(Slot);
  for (size_t i = 0; i < count; ++i) {
    Slot slot;
    std::memcpy(&slot, bytes + i * sizeof(Slot), sizeof slot);
    if (slot == nullptr) return static_cast<int32_t>(i);
  }
  return -1;
}

extern "C" int32_t xrv_ulvex_links_check(const char* tag, const char* name, const void* table, size_t size) {
  const int32_t empty = xrv_ulvex_links_first_empty(table, size);
  if (empty < 0) return 0;
  XRV_LOGE(tag, "neighbour table %s: slot %d of %u is empty", name ? name : "?", static_cast<int>(empty),
           static_cast<unsigned>(size / sizeof(Slot)));
  return -1;
}
