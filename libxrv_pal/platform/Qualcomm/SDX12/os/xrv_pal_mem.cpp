/*
 * Wraps the C allocator so that successes and failures are logged, and refuses requests for zero
 * bytes with null. The blocks come straight from malloc, calloc and realloc, with no header of
 * their own.
 */
#include "xrv_pal_mem.h"

#include <cstdlib>

#include "xrv_pal_log.h"

#define MEM_TAG "MEM"

extern "C" void* xrv_pal_malloc(uint32_t size) {
  if (size == 0) {
    XRV_LOGE(MEM_TAG, "input param error!");
    return nullptr;
  }
  void* p = std::malloc(size);
  if (!p) {
    XRV_LOGE(MEM_TAG, "malloc failed!");
    return nullptr;
  }
  XRV_LOGD(MEM_TAG, "malloc: %p %d", p, static_cast<int>(size));
  return p;
}

extern "C" void* xrv_pal_calloc(uint32_t count, uint32_t size) {
  if (count == 0 || size == 0) {
    XRV_LOGE(MEM_TAG, "input param error!");
    return nullptr;
  }
  void* p = std::calloc(count, size);
  if (!p) {
    XRV_LOGE(MEM_TAG, "calloc failed!");
    return nullptr;
  }
  XRV_LOGD(MEM_TAG, "calloc: %p %d %d", p, static_cast<int>(count), static_cast<int>(size));
  return p;
}

// Null has two meanings here. With size 0 the old block has been released; after a failed resize
// it is still valid and still the caller's. Keep the old pointer until the result is checked, or
// the block is lost.
extern "C" void* xrv_pal_realloc(void* ptr, uint32_t size) {
  if (!ptr && size == 0) {
    XRV_LOGE(MEM_TAG, "input param error! realloc space of size zero");
    return nullptr;
  }
  if (size == 0) {
    // A block resized to nothing is released; the result is null.
    std::free(ptr);
    XRV_LOGD(MEM_TAG, "realloc: %p %d", static_cast<void*>(nullptr), 0);
    return nullptr;
  }
  void* p = std::realloc(ptr, size);
  if (!p) {
    XRV_LOGE(MEM_TAG, "realloc failed!");
    return nullptr;
  }
  XRV_LOGD(MEM_TAG, "realloc: %p %d", p, static_cast<int>(size));
  return p;
}

extern "C" void xrv_pal_free(void* ptr) {
  if (!ptr) {
    XRV_LOGW(MEM_TAG, "ptr no need to free!");
    return;
  }
  XRV_LOGD(MEM_TAG, "free: %p", ptr);
  std::free(ptr);
}

extern "C" int xrv_pal_getHeapInfo(void) { return 10; }
