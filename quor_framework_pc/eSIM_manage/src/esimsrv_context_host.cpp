// The PC build's teardown of the eSIM service, for tests.
#include <cstring>

#include "esimsrv_context.h"
#include "esimsrv_host.h"
#include "esimsrv_links.h"

// The service thread's part of the teardown (defined with the thread).
void esimsrv_host_stop_thread(void);

extern "C" void xrv_ulvex_esimsrv_host_shutdown(void) {
  // Comes first, so that the clearing below starts only after the service thread's own teardown
  // has run.
  esimsrv_host_stop_thread();
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  {
    EsimLockGuard s(c->settings_lock);
    EsimLockGuard v(c->values_lock);
    EsimLockGuard t(c->table_lock);
    EsimLockGuard o(c->oper_lock);
    // Cleared member by member: the context also holds the locks taken here, and its queue and
    // timer names are written only once, when it is created.
    std::memset(&c->url, 0, sizeof c->url);
    std::memset(&c->query, 0, sizeof c->query);
    std::memset(&c->last_query, 0, sizeof c->last_query);
    std::memset(&c->tables, 0, sizeof c->tables);
    std::memset(&c->check, 0, sizeof c->check);
    c->next_oper = 0;
    std::memset(c->activation_code, 0, sizeof c->activation_code);
    std::memset(c->oper_iccid, 0, sizeof c->oper_iccid);
    std::memset(c->pending_token, 0, sizeof c->pending_token);
  }
  // From here esimsrv_state_begin fails, since it only moves the flag on from ready.
  c->state.store(ESIMSRV_STATE_NOT_STARTED);
  // A plain store frees the channel whoever holds it and, unlike a release, sends no notice to the
  // host.
  xrv_ulvex_esimsrv_logical_channel_owner_set(ESIMSRV_CHANNEL_FREE);
  // Null selects the built-in table again.
  xrv_ulvex_esimsrv_set_links(nullptr);
  xrv_ulvex_esimsrv_settings_reset();
}
