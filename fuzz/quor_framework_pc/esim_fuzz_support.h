// What the eSIM service's fuzz targets share: a run root of its own with the
// service's records loaded, its queue (emptied after each input, so that no
// post waits) and neighbours that answer without reaching anything. Each input's
// log is the shared xrv_fuzz::LogRound's.
#ifndef ESIM_FUZZ_SUPPORT_H
#define ESIM_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "esimsrv_internal.h"
#include "esimsrv_context.h"
#include "esimsrv_links.h"
#include "esimsrv_nvram.h"
#include "esimsrv_task.h"
#include "../libxrv_pal/fuzz_support.h"
#include "xrv_diag.h"
#include "xrv_pal_mem.h"

namespace esim_fuzz {

using xrv_fuzz::require;

inline int32_t connected() { return CNTMGR_CONNECTED; }
inline uint32_t zero() { return 0; }
inline uint32_t one() { return 1; }
inline int64_t clock_now() { return 1700000000; }
inline int32_t done() { return 0; }
inline int32_t poc(uint8_t* s) {
  *s = 2;
  return 0;
}
inline int32_t critical(uint32_t, int32_t) { return 0; }

inline const esimsrv_links* quiet_links() {
  static const esimsrv_links l = {connected, one, clock_now, one, zero, one, done, poc, critical};
  return &l;
}

// Once: the root, the records, the queue.
inline void setup(const char* name) {
  static bool ready = false;
  if (ready) return;
  ready = true;
  xrv_fuzz::run_root(name);
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  xrv_ulvex_esimsrv_set_links(quiet_links());
  require(xrv_ulvex_esimsrv_nvram_init() == 0);
  require(xrv_ulvex_esimsrv_url_init() == 0);
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  require(xrv_pal_mq_create(ESIMSRV_QUEUE_DEPTH, sizeof(esimsrv_msg), c->queue_name, &c->queue) == 0);
  xrv_ulvex_esimsrv_state_set(ESIMSRV_STATE_READY);
}

// Takes every queued message off, freeing what hangs on it; returns how many.
inline int drain() {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  esimsrv_msg msg;
  uint32_t len = sizeof msg;
  const uint32_t no_wait = 0;
  int n = 0;
  while (xrv_pal_mq_get(c->queue, &msg, &len, &no_wait) == 0) {
    if (msg.msg_id == ESIMSRV_MSG_PROFILE_CHECK_CTRL) xrv_pal_free(msg.data);
    len = sizeof msg;
    ++n;
  }
  return n;
}

// A text field is terminated within its size.
inline bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// Every slot of the tables is empty or a terminated ICCID text of at most 20 characters.
inline void check_tables() {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  EsimLockGuard g(c->table_lock);
  for (const auto& s : c->tables.provisioning_iccid) require(terminated(s, sizeof s));
  for (const auto& s : c->tables.test_iccid) require(terminated(s, sizeof s));
}

}  // namespace esim_fuzz

#endif  // ESIM_FUZZ_SUPPORT_H
