/*
 * Finds empty slots in tables of function pointers and keeps track of which listed tables have
 * been handed in. States are enlisted and delisted, xrv_ulvex_links_handed marks them, and
 * xrv_ulvex_links_all_handed reports those still waiting. One mutex guards the list and its
 * counts, while the flag and call counter in each state are atomic and change without it. The list
 * holds bare pointers, so a state must be delisted before it goes away.
 */
#include "xrv_ulvex_links.h"

#include <pthread.h>

#include <cstring>

#include "xrv_pal_log.h"

#define LINKS_TAG "LINKS"

namespace {
using Slot = void (*)(void);

// The tables handed in, listed as they are made: most at the program's start,
// before main(), so the list is a plain array that needs no construction.
constexpr size_t kMaxHanded = 32;
pthread_mutex_t g_handed_lock = PTHREAD_MUTEX_INITIALIZER;
XrvHandedState* g_handed[kMaxHanded];
size_t g_handed_count;
size_t g_handed_unlisted;  // tables beyond the list's room
}  // namespace

// Returns the index of the first null slot, or -1 when all are filled. A null table counts as
// empty at slot 0, and leftover bytes smaller than a slot are ignored.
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

void xrv_ulvex_links_enlist(XrvHandedState* state) {
  pthread_mutex_lock(&g_handed_lock);
  if (g_handed_count < kMaxHanded) {
    g_handed[g_handed_count++] = state;
  } else {
    ++g_handed_unlisted;
  }
  pthread_mutex_unlock(&g_handed_lock);
}

void xrv_ulvex_links_delist(XrvHandedState* state) {
  pthread_mutex_lock(&g_handed_lock);
  for (size_t i = 0; i < g_handed_count; ++i) {
    if (g_handed[i] != state) continue;
    // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
    g_handed[i] = g_handed[--g_handed_count];
    g_handed[g_handed_count] = nullptr;
    break;
  }
  pthread_mutex_unlock(&g_handed_lock);
}

void xrv_ulvex_links_found_nobody(XrvHandedState* state) {
  // Every call is counted but only the first is logged, so a caller that keeps retrying does not
  // flood the log.
  if (state->found_nobody.fetch_add(1) == 0) {
    XRV_LOGW(LINKS_TAG, "neighbour table %s: called before it was handed in", state->name);
  }
}

void xrv_ulvex_links_handed(const char* tag, XrvHandedState* state, bool handed) {
  if (!state) return;
  state->handed.store(handed);
  if (!handed) return;
  // Taking the count and resetting it in one step loses no call made meanwhile, and lets the
  // first-call warning appear again later.
  const uint32_t early = state->found_nobody.exchange(0);
  if (early != 0) {
    XRV_LOGW(tag, "neighbour table %s: handed in after %u call(s) found nobody there", state->name,
             static_cast<unsigned>(early));
  }
}

int32_t xrv_ulvex_links_all_handed(const char* tag) {
  int32_t rc = 0;
  size_t listed = 0;
  pthread_mutex_lock(&g_handed_lock);
  for (size_t i = 0; i < g_handed_count; ++i) {
    if (g_handed[i]->handed.load()) continue;
    XRV_LOGE(tag, "neighbour table %s: not handed in", g_handed[i]->name);
    rc = -1;
  }
  listed = g_handed_count;
  // Tables beyond the list cannot be checked, so their mere existence makes the result -1.
  if (g_handed_unlisted != 0) {
    XRV_LOGE(tag, "neighbour tables: %u beyond the %u the list holds", static_cast<unsigned>(g_handed_unlisted),
             static_cast<unsigned>(kMaxHanded));
    rc = -1;
  }
  pthread_mutex_unlock(&g_handed_lock);
  if (rc == 0) XRV_LOGI(tag, "neighbour tables: all %u handed in", static_cast<unsigned>(listed));
  return rc;
}
