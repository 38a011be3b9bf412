// The one service context and its state flag.
#include "esimsrv_context.h"

#include <cstdio>
#include <cstring>

namespace {

esimsrv_context& context() {
  // Never destroyed: detached threads and timer expiries may still reach it
  // while the process exits.
  static esimsrv_context* ctx = [] {
    auto* c = new esimsrv_context();
    std::snprintf(c->queue_name, sizeof c->queue_name, "%s", ESIMSRV_QUEUE_NAME);
    std::snprintf(c->timer_name, sizeof c->timer_name, "%s", ESIMSRV_TIMER_NAME);
    return c;
  }();
  return *ctx;
}

}  // namespace

esimsrv_context* xrv_ulvex_esimsrv_ctx_get(void) { return &context(); }

extern "C" void xrv_ulvex_esimsrv_state_set(uint32_t value) { context().state.store(value); }

extern "C" int32_t xrv_ulvex_esimsrv_state_get(void) { return static_cast<int32_t>(context().state.load()); }

bool esimsrv_state_begin(uint32_t value) {
  uint32_t expected = ESIMSRV_STATE_READY;
  return context().state.compare_exchange_strong(expected, value);
}

size_t esimsrv_text_len(const char* field, size_t size) { return ::strnlen(field, size); }
