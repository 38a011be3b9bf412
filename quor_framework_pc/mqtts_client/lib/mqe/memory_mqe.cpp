// The engine's allocator: the platform's, with the engine's own traces.
#include <cstring>

#include "mqe.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

// Routes the engine's allocations through the platform's allocator and logs or traces them, so
// memory taken here goes back through _mqe_free.
extern "C" void* _mqe_malloc(uint32_t size) {
  void* p = xrv_pal_malloc(size);
  XRV_MEM_TRACE_MALLOC(p, size);
  return p;
}

extern "C" void* _mqe_calloc(uint32_t count, uint32_t size) {
  void* p = xrv_pal_calloc(count, size);
  XRV_LOGI("MEM", "calloc %p %d %d", p, static_cast<int>(count), static_cast<int>(size));
  return p;
}

extern "C" void _mqe_free(void* ptr) {
  if (!ptr) return;
  XRV_MEM_TRACE_FREE(ptr);
  xrv_pal_free(ptr);
}

// Null text and a failed allocation both give null. The copy includes the terminator, so "abc"
// takes 4 bytes.
extern "C" char* _mqe_strdup(const char* text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  char* copy = static_cast<char*>(_mqe_malloc(static_cast<uint32_t>(len + 1)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, len + 1);
  return copy;
}
