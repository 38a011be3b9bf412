// The daemon's table of platform messaging's calls into other managers. A slot is
// filled when its manager is part of the daemon; an empty slot is a call left out
// (see pc_mqtts_controller_links.h).
#include "pc_mqtts_controller_links.h"

#include <atomic>

#include "bootstrap.h"
#include "mqtts_client.h"

namespace {

int mqtts_connect(const conparam* p) { return xrv_ulvex_mqtts_connect_req(p); }
int mqtts_subscribe(const subparam* p) { return xrv_ulvex_mqtts_subscribe_req(p); }
int mqtts_publish(const pubparam* p) { return xrv_ulvex_mqtts_publish_req(p); }
int mqtts_disconnect() { return xrv_ulvex_mqtts_disconnect_req(); }
uint32_t mqtts_state() { return xrv_ulvex_mqtts_get_state(); }

pc_mqtts_links make_default() {
  pc_mqtts_links l{};
  l.mqtts_connect_req = mqtts_connect;
  l.mqtts_subscribe_req = mqtts_subscribe;
  l.mqtts_publish_req = mqtts_publish;
  l.mqtts_disconnect_req = mqtts_disconnect;
  l.mqtts_get_state = mqtts_state;
  l.bootstrap_force_bs = xrv_ulvex_bootstrap_external_pc_client_forece_bs;
  return l;
}

const pc_mqtts_links g_default = make_default();
std::atomic<const pc_mqtts_links*> g_links{&g_default};

}  // namespace

extern "C" const pc_mqtts_links* xrv_ulvex_pc_mqtts_links(void) { return g_links.load(std::memory_order_acquire); }

extern "C" void xrv_ulvex_pc_mqtts_links_set(const pc_mqtts_links* links) {
  g_links.store(links ? links : &g_default, std::memory_order_release);
}

extern "C" const pc_mqtts_links* xrv_ulvex_pc_mqtts_links_default(void) { return &g_default; }
