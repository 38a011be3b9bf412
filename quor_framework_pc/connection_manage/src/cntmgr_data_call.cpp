// The data-call work of the manager thread: establishment, the retry chain and its
// give-up, the release; the network-side end of the call on the indication
// thread; and the two queries that other subsystems ask once the call is up.
//
// A call counts as up for the retry chain only once it has held for its hold
// time: a network that accepts each call and ends it right after must not make
// every attempt look like a success that starts the chain over, for each dial is
// a radio exchange over the cellular link. A call that the network ends before
// it has held takes the chain's next step, as a failed attempt does; only a call
// that has held starts the chain over.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netdb.h>

#include "cntmgr_internal.h"
#include "diagnostics_logging.h"
#include "connection_manage.h"
#include "xrv_pal_socket.h"

namespace {

cntmgr_context& ctx() { return *xrv_ulvex_cntmgr_get_context(); }

void log_call(const xrv_pal_data_conn_info& info) {
  CNTMGR_LOGI("get_connection_status: %d", xrv_ulvex_cntmgr_get_connection_status());
  CNTMGR_LOGI("data call success, id: %u, apn_name: %.*s, pdp type: %u, interface id: %u", info.profile_index,
              static_cast<int>(strnlen(info.apn_name, sizeof info.apn_name)), info.apn_name, info.pdp_type,
              info.interface_id);
  const uint8_t* v4 = reinterpret_cast<const uint8_t*>(&info.ipv4_addr);
  CNTMGR_LOGI("ipv4 address: %u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
  const uint8_t* a = info.ipv6_addr;
  CNTMGR_LOGI("ipv6 address: %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0], a[1], a[2],
              a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

// A give-up is a critical event of its own and an abnormal event for recovery,
// which decides whether to reconnect, reset the SIM or restart.
void report_give_up() {
  if (xrv_uvlex_logging_critical_log_recoder_req(CONNECT_MGR, XRV_ULVEX_CNTMGR_ERR_GIVE_UP, 0) != 0) {
    CNTMGR_LOGW("critical event %d/%d not recorded", CNTMGR_APP_ID, XRV_ULVEX_CNTMGR_ERR_GIVE_UP);
  }
  xrv_uvlex_recovery_abnormal_event_recovery(XRV_ULVEX_CNTMGR_ERR_GIVE_UP);
}

// The address families a call really holds: a family whose data session failed
// in a dual-stack call leaves no session and an all-zero address, whatever PDP
// type the modem reported for the call.
struct Families {
  bool v4;
  bool v6;
};
Families held(const xrv_pal_data_conn_info& c) {
  static const uint8_t kNone[sizeof c.ipv6_addr] = {};
  return {c.ipv4_pkt_handle != 0 && c.ipv4_addr != 0,
          c.ipv6_pkt_handle != 0 && std::memcmp(c.ipv6_addr, kNone, sizeof kNone) != 0};
}

// A call that holds the addresses of one family only is a call of that family,
// whatever was asked for: its PDP type says so, for everyone who picks the
// family or the address to use by it.
void take_families(xrv_pal_data_conn_info* info) {
  const Families f = held(*info);
  if (f.v4 != f.v6) {
    const uint8_t own = f.v6 ? XRV_PAL_PDP_IPV6 : XRV_PAL_PDP_IPV4;
    if (info->pdp_type != own) {
      CNTMGR_LOGW("data call holds no %s address: an %s call", f.v6 ? "IPv4" : "IPv6",
                  f.v6 ? "IPv6-only" : "IPv4-only");
      info->pdp_type = own;
    }
  }
}

// Whether the running request's chain has a retry left after this attempt.
bool retries_left(uint32_t gen) {
  std::lock_guard<std::mutex> g(cntmgr::state_mutex());
  return gen == cntmgr::generation_locked() && ctx().retry_count < ctx().retry_max;
}

uint64_t steady_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
std::atomic<uint64_t (*)(void)> g_clock{steady_ms};
std::atomic<uint32_t> g_call_hold_ms{XRV_ULVEX_CNTMGR_CALL_HOLD_MS};

uint64_t now_ms() { return g_clock.load()(); }
uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// The watch of the call up and of the running attempt, under state_mutex().
struct CallWatch {
  bool holding;      // the call up has not yet held for its hold time
  uint64_t up_ms;    // when it came up, on the clock above
  uint64_t hold_ms;  // its hold time
  bool attempting;   // an attempt's data call runs
  // The network ended a call while the attempt ran, after its session had been
  // set up: the call the attempt brings up may already be gone.
  bool ended;
  int32_t ended_id;
  int32_t ended_error;
};
CallWatch g_watch = {false, 0, 0, false, false, 0, 0};

}  // namespace

namespace cntmgr {

int32_t establish(uint32_t gen) {
  apn_profile profile;
  {
    std::lock_guard<std::mutex> g(state_mutex());
    profile = ctx().profile;
  }
  CNTMGR_LOGI("enter xrv_ulvex_cntmgr_start_establish_connection, data call apn_name: %s", profile.apn_name);
  xrv_pal_data_conn_info info;
  std::memset(&info, 0, sizeof info);
  {
    std::lock_guard<std::mutex> g(state_mutex());
    g_watch.attempting = true;
    g_watch.ended = false;
  }
  int32_t rc = xrv_pal_data_conn_sync(&profile, &info);
  const uint32_t asked = profile.pdp_type;
  std::memset(&profile, 0, sizeof profile);  // the password does not stay on the stack
  bool ended = false;
  int32_t ended_error = 0;
  {
    std::lock_guard<std::mutex> g(state_mutex());
    g_watch.attempting = false;
    ended = rc == 0 && g_watch.ended && g_watch.ended_id == static_cast<int32_t>(info.profile_index);
    ended_error = g_watch.ended_error;
  }
  if (ended) {
    // Its session ended between its set-up and now: the call is not up, and the
    // attempt counts as a failed one. Whatever of it is left goes.
    CNTMGR_LOGW("data call ended by the network before it was up, network error code: %d", ended_error);
    if (xrv_pal_data_conn_release(&info) != 0) CNTMGR_LOGI("the ended call had nothing left to release");
    rc = -1;
  }
  if (rc == 0) {
    const Families f = held(info);
    if (!f.v4 && !f.v6) {
      // Nothing could reach the platform over it: it failed as a refused call
      // does, and whatever of it is left goes.
      CNTMGR_LOGW("data call up without an IPv4 or an IPv6 address: counted as failed");
      if (xrv_pal_data_conn_release(&info) != 0) CNTMGR_LOGI("the call without an address had nothing left to release");
      rc = -1;
    } else if (asked == XRV_PAL_PDP_IPV4V6 && f.v4 != f.v6 && retries_left(gen)) {
      // A side lost to a passing fault would stay lost for the call's whole
      // life, and a peer of that family out of reach: the call is dialled again
      // while the chain has retries. Only its last attempt takes the one side
      // the network gives.
      CNTMGR_LOGW("dual-stack data call up without its %s side: dialled again", f.v4 ? "IPv6" : "IPv4");
      if (xrv_pal_data_conn_release(&info) != 0) CNTMGR_LOGI("the one-sided call had nothing left to release");
      rc = -1;
    } else {
      take_families(&info);
    }
  }
  if (rc != 0) {
    CNTMGR_LOGE("data call fail");
    uint32_t reg = 0;
    bool reg_ok = registered(&reg);
    CNTMGR_LOGI("reg_state: %u", reg);
    if (reg_ok) {
      CNTMGR_LOGI("cntmgr connection retry");
    } else {
      CNTMGR_LOGW("reg_state error, counted as a failed attempt");
    }
    retry_or_give_up(gen);
    return rc;
  }
  establish_cb cb = nullptr;
  {
    std::lock_guard<std::mutex> g(state_mutex());
    if (gen == generation_locked()) {
      // The retry count stays until the call has held (settle_locked).
      xrv_pal_timer_stop(ctx().retry_timer);
      ctx().conn_info = info;
      cntmgr::set_state_locked(CNTMGR_CONNECTED, "call up");
      g_watch.holding = true;
      g_watch.up_ms = now_ms();
      g_watch.hold_ms = g_call_hold_ms.load();
      cb = ctx().establish_cb;
    } else {
      rc = 1;
    }
  }
  if (rc != 0) {
    // Its release was already reported: the call must not stay up behind the
    // requester's back, and nobody is told of it.
    CNTMGR_LOGW("data call came up after its release was reported, released at once");
    xrv_pal_data_conn_release(&info);
    return 0;
  }
  log_call(info);
  if (xrv_ulvex_cntmgr_check_if_need_traffic_stat() == 1 && xrv_ulvex_cntmgr_start_iot_traffic_stat() != 0) {
    CNTMGR_LOGW("traffic statistic start failed.");
  }
  xrv_ulvex_cntmgr_sync_ntp_time();
  if (cb) cb(1, &info);
  return 0;
}

void retry_or_give_up(uint32_t gen) {
  uint32_t count = 0;
  bool give_up = false;
  bool stale = false;
  establish_cb cb = nullptr;
  xrv_pal_data_conn_info info;
  {
    std::lock_guard<std::mutex> g(state_mutex());
    cntmgr_context& c = ctx();
    if (gen != generation_locked()) {
      stale = true;
    } else if (c.retry_count < c.retry_max) {
      c.retry_count++;
      c.first_attempt = 0;
      count = c.retry_count;
      if (arm_retry_locked(gen, c.retry_count * c.retry_period_ms) == 0) {
        set_state_locked(CNTMGR_CONNECTING, "retry armed");
      } else {
        // Without its timer the chain would wait for ever: it ends here.
        give_up = true;
      }
    } else {
      give_up = true;
    }
    if (give_up) {
      c.retry_count = 0;
      set_state_locked(CNTMGR_DISCONNECTED, "give-up");
      if (xrv_pal_timer_isRunning(c.retry_timer)) xrv_pal_timer_stop(c.retry_timer);
      cb = c.establish_cb;
      info = c.conn_info;
    }
  }
  if (stale) {
    CNTMGR_LOGI("failed attempt of a released request: no retry");
    return;
  }
  if (!give_up) {
    CNTMGR_LOGI("data call fail, retry count %u", count);
    return;
  }
  if (count != 0) CNTMGR_LOGE("failed for retry timer start");
  CNTMGR_LOGE("Retry maximum number, notify recovery");
  report_give_up();
  if (cb) cb(0, &info);
}

bool settle_locked(uint64_t* held_ms) {
  if (!g_watch.holding || ctx().state.load() != CNTMGR_CONNECTED) return false;
  const uint64_t held = since(now_ms(), g_watch.up_ms);
  if (held < g_watch.hold_ms) return false;
  g_watch.holding = false;
  ctx().retry_count = 0;
  *held_ms = held;
  return true;
}

void log_held(uint64_t held_ms) {
  CNTMGR_LOGI("data call held %llu ms: the retry chain starts over", static_cast<unsigned long long>(held_ms));
}

}  // namespace cntmgr

extern "C" {

int32_t xrv_ulvex_cntmgr_start_establish_connection(void) {
  uint32_t gen;
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    gen = cntmgr::generation_locked();
  }
  return cntmgr::establish(gen);
}

// Nothing calls it yet: the manager thread runs the retry step of the attempt's
// own generation (cntmgr::retry_or_give_up); this is that step for the current
// generation, the retry as a function of its own.
void xrv_ulvex_cntmgr_retry_establish_connection(void) {
  uint32_t gen;
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    gen = cntmgr::generation_locked();
  }
  cntmgr::retry_or_give_up(gen);
}

int32_t xrv_ulvex_cntmgr_start_release_connection(void) {
  xrv_ulvex_cntmgr_stop_iot_traffic_stat();
  xrv_pal_data_conn_info info = cntmgr::conn_info_snapshot();
  int32_t rc = xrv_pal_data_conn_release(&info);
  if (rc == 0) {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    g_watch.holding = false;
    cntmgr::set_state_locked(CNTMGR_DISCONNECTED, "call released");
  } else {
    CNTMGR_LOGE("release connection fail");
  }
  return rc;
}

void xrv_ulvex_cntmgr_connection_deact_callback(xrv_pal_data_conn_deact_ind* ind) {
  if (!ind) return;
  int32_t error = static_cast<int32_t>(ind->network_error_code);
  CNTMGR_LOGI("enter xrv_ulvex_cntmgr_connection_deact_callback, network error code: %d", error);
  auto ours = [ind] { return static_cast<int>(ind->call_id) == static_cast<int>(ctx().conn_info.profile_index); };
  bool during_attempt = false;
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    if (g_watch.attempting && ctx().state.load() == CNTMGR_CONNECTING) {
      // The attempt's own call may be the one that ended: the attempt hears of it
      // when its data call returns.
      during_attempt = true;
      g_watch.ended = true;
      g_watch.ended_id = ind->call_id;
      g_watch.ended_error = error;
    } else if (!ours()) {
      CNTMGR_LOGI("enter deact callback but not the id of cntmgr, not need to be handled");
      return;
    }
  }
  if (during_attempt) {
    CNTMGR_LOGI("call %d ended while a data call was being set up", static_cast<int>(ind->call_id));
    return;
  }
  xrv_ulvex_cntmgr_stop_iot_traffic_stat();
  bool was_connected = false;
  bool early = false;
  bool settled = false;
  uint64_t held = 0;
  uint64_t hold = 0;
  uint32_t gen = 0;
  deact_ind_cb cb = nullptr;
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    if (ours() && ctx().state.load() == CNTMGR_CONNECTED) {
      was_connected = true;
      settled = cntmgr::settle_locked(&held);
      early = g_watch.holding;
      if (early) held = since(now_ms(), g_watch.up_ms);
      hold = g_watch.hold_ms;
      g_watch.holding = false;
      cntmgr::set_state_locked(CNTMGR_DISCONNECTED, "network end");
      std::memset(&ctx().conn_info, 0, sizeof ctx().conn_info);
      cb = ctx().deact_ind_cb;
      if (early) {
        // A call lost before it held takes the chain's next step, on the manager
        // thread as after a failed attempt (its give-up reports to recovery,
        // which is no work for this thread). Meanwhile the state shows the
        // manager dialling again: the requester hears of the loss all the same
        // and asks for no call of its own.
        cntmgr::set_state_locked(CNTMGR_CONNECTING, "early end");
        gen = cntmgr::generation_locked();
      }
    }
  }
  if (!was_connected) {
    CNTMGR_LOGI("enter deact callback but cntmgr not connected, not need to be handled");
    return;
  }
  if (settled) cntmgr::log_held(held);
  if (early) {
    CNTMGR_LOGW("data call ended %llu ms after it came up, before it held for %llu ms",
                static_cast<unsigned long long>(held), static_cast<unsigned long long>(hold));
    if (cntmgr::post_message(CALL_ENDED_EARLY, gen) != 0) {
      // Nothing would take the step: the requester asks again, as for a call that held.
      std::lock_guard<std::mutex> g(cntmgr::state_mutex());
      if (ctx().state.load() == CNTMGR_CONNECTING && gen == cntmgr::generation_locked()) {
        cntmgr::set_state_locked(CNTMGR_DISCONNECTED, "failed post");
      }
    }
  }
  if (cb) {
    cb(1, error);
  } else {
    CNTMGR_LOGW("Deactivate event report failed, because deact_ind_cb is NULL");
  }
}

int32_t xrv_ulvex_cntmgr_get_network_interface_name_req(char* name) {
  if (!name) {
    CNTMGR_LOG(XRV_PAL_LOG_ERROR, "The input parameter is incorrect.");
    return 7;
  }
  int32_t state;
  uint32_t id;
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    state = ctx().state.load();
    id = ctx().conn_info.interface_id;
  }
  if (state != CNTMGR_CONNECTED) {
    CNTMGR_LOGE("get interface name failed for connetion state: %d.", state);
    return -1;
  }
  char text[32];
  int n = std::snprintf(text, sizeof text, "rmnet_data%u", id);
  if (n < 0 || n >= XRV_ULVEX_CNTMGR_IFNAME_SIZE) {
    // The counted interface's name has room for 18 characters.
    CNTMGR_LOGE("get interface name failed: %s does not fit", text);
    return -1;
  }
  std::memcpy(name, text, static_cast<size_t>(n) + 1);
  CNTMGR_LOGI("get interface name succ: %s", name);
  return 0;
}

void xrv_ulvex_cntmgr_set_call_hold_ms(uint32_t ms) { g_call_hold_ms = ms ? ms : XRV_ULVEX_CNTMGR_CALL_HOLD_MS; }

void xrv_ulvex_cntmgr_set_clock(uint64_t (*now)(void)) { g_clock.store(now ? now : steady_ms); }

uint32_t xrv_ulvex_cntmgr_get_pdp_type(void) {
  std::lock_guard<std::mutex> g(cntmgr::state_mutex());
  return ctx().conn_info.pdp_type == XRV_PAL_PDP_IPV6 ? 1u : 0u;
}

int32_t xrv_ulvex_cntmgr_ip_type_for_host(const char* host, uint32_t* ip_type, char* why, size_t why_size) {
  if (why && why_size) why[0] = '\0';
  if (!ip_type) return -1;
  bool v4 = false, v6 = false;
  uint32_t call_type = IP_TYPE_IPV4;
  Families call = {false, false};
  {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    const xrv_pal_data_conn_info& c = ctx().conn_info;
    call_type = c.pdp_type == XRV_PAL_PDP_IPV6 ? IP_TYPE_IPV6 : IP_TYPE_IPV4;
    call = held(c);
  }
  *ip_type = call_type;
  if (host) {
    // Only an address as the resolver reads one bare: a name is the call's.
    uint8_t bytes[16];
    v4 = inet_pton(AF_INET, host, bytes) == 1;
    v6 = !v4 && inet_pton(AF_INET6, host, bytes) == 1;
  }
  if (!v4 && !v6) return 0;
  const uint32_t own = v6 ? IP_TYPE_IPV6 : IP_TYPE_IPV4;
  // The call's own family is one it holds: a call that came up with one family
  // only is of that family (take_families).
  if (own == call_type || (v6 ? call.v6 : call.v4)) {
    *ip_type = own;
    return 0;
  }
  *ip_type = own;
  if (why && why_size) {
    const char* family = v6 ? "IPv6" : "IPv4";
    std::snprintf(why, why_size, "an %s address, and the data call has no %s address: %s", family, family,
                  gai_strerror(EAI_ADDRFAMILY));
  }
  return -1;
}

}  // extern "C"
