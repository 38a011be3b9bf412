// A platform action carrying data for the EC, end to end in one process: the local
// platform sends it, the broker hands it to the device's MQTT client, the client
// gives the data to the EC link, the simulated EC takes it at once, the EC link's
// result comes back to the client loop, which publishes the action result, and the
// round trip ends when the broker's journal holds that result. Measured beside two
// round trips on the same broker in the same iterations:
//   bare    - a client of the measurement's own publishes QoS 1 and waits for PUBACK
//             (on the broker's plain port: the device's connection holds the
//             process's one TLS session);
//   at once - an action the device refuses on its socket thread (no EC, no client
//             loop), through the same control and journal as the EC action.
// Counters: the mean of each (ms) and the EC action's ratio to the other two.
// The two actions share everything but the EC road, so their difference is what
// the EC link, the simulated EC and the client loop add.
// Logging is at FATAL so that the road's code is measured, not the test log sink.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "mqe.h"
#include "mqe_internal.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_mqtts_controller.h"
#include "xrv_local_platform.h"
#include "xrv_local_platform_dqn.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_timer.h"
#include "xrv_sim_ec.h"
#include "xrv_sim_ec_model.h"
#include "xrv_sim_modem.h"
#include "xrv_test_client_links.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kImei[] = "866123456789021";
const char kUser[] = "bench-device";
const char kPassword[] = "bench-device-secret";
const char kPeerImei[] = "866123456789022";
const char kPeerUser[] = "bench-peer";
const char kPeerPassword[] = "bench-peer-secret";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

template <typename F>
bool wait_for(F cond, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int32_t connected_state() { return 3; }

// With XRV_BENCH_NODELAY=1 the device's MQTT socket gets TCP_NODELAY when the
// engine hands it to the socket thread: shows what Nagle's algorithm costs the road.
mqe_client_hooks g_device_hooks;
int nodelay_handoff(int32_t fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return g_device_hooks.socket_handoff(fd);
}
void maybe_nodelay() {
  const char* v = std::getenv("XRV_BENCH_NODELAY");
  if (!v || std::strcmp(v, "1") != 0) return;
  g_device_hooks = mqe_hooks_get();
  mqe_client_hooks h = g_device_hooks;
  h.socket_handoff = nodelay_handoff;
  mqe_client_hooks_set(&h);
}

// Data for the EC (its length first), and an action the device refuses at once.
const char kEcAction[] = R"("type":0,"param1":"4","param2":"0a0b","cid":"bench")";
const char kRefusedAction[] = R"("type":9,"cid":"bench")";

// The measurement's own MQTT client on the same broker: the engine on the broker's
// plain port (the engine's TLS layer holds one session per process, which the
// device's connection has), driven from the calling thread.
struct Peer {
  mqe_instance* mqe = nullptr;
  std::atomic<int> connacks{0}, pubacks{0};
  bool start(int port) {
    mqe = mqe_new(kPeerImei, true, this);
    if (!mqe) return false;
    mqe->tls = false;  // the process has one TLS session, the device's
    mqe_connect_callback_set(mqe, [](mqe_instance*, void* u, int rc) {
      if (rc == 0) static_cast<Peer*>(u)->connacks++;
    });
    mqe_publish_callback_set(mqe, [](mqe_instance*, void* u, int) { static_cast<Peer*>(u)->pubacks++; });
    mqe_username_pw_set(mqe, kPeerUser, kPeerPassword);
    // The engine's hooks are the device's MQTT client's: its connect would hand this
    // socket to the device's socket thread. Off for this connect, then back.
    const mqe_client_hooks device_hooks = mqe_hooks_get();
    mqe_client_hooks_set(nullptr);
    const int rc = mqe_connect_bind(mqe, "localhost", port, 60, nullptr);
    mqe_client_hooks_set(&device_hooks);
    if (rc != 0) return false;
    return run_until([&] { return connacks.load() > 0; }, 10000);
  }
  bool run_until(const std::function<bool()>& done, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > until || mqe->sock < 0) return false;
      struct pollfd pfd = {mqe->sock, POLLIN, 0};
      if (poll(&pfd, 1, 5) > 0) mqe_loop_read(mqe, 1);
      if (mqe_want_write(mqe)) _mqe_packet_write(mqe);
    }
    return true;
  }
  // One QoS 1 publish to its own topic until the broker's PUBACK; -1 on failure.
  double round_trip() {
    const int before = pubacks.load();
    const std::string topic = std::string("device/") + kPeerImei + "/bench";
    const auto t0 = Clock::now();
    if (mqe_publish(mqe, nullptr, topic.c_str(), 4, "ping", 1, false) != 0) return -1;
    if (!run_until([&] { return pubacks.load() > before; }, 10000)) return -1;
    return ms_since(t0);
  }
  ~Peer() {
    if (mqe) {
      mqe_disconnect(mqe);
      mqe_destroy(mqe);
    }
  }
};

// The device: client context, MQTT connection to the local platform, EC link on
// the simulated EC (which takes data at once), and a client loop thread.
struct World {
  xrv_test::TempRoot root;
  std::unique_ptr<xrv_sim::Modem> modem;
  std::unique_ptr<xrv::sim::LocalPlatform> platform;
  std::unique_ptr<xrv_sim::EcEndpoint> bus;
  std::unique_ptr<xrv_sim::EcModel> ec;
  std::unique_ptr<Peer> peer;
  pc_client_links mq{};
  std::thread loop;
  std::atomic<bool> stopping{false};
  uint64_t seen = 0;  // the journal's last sequence number looked at
  int next_txid = 100;
  std::string error;

  World() {
    signal(SIGPIPE, SIG_IGN);
    xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
    xrv_sim::Scenario scenario;
    scenario.load_text(std::string("[identity]\nimei = ") + kImei + "\n");
    modem.reset(new xrv_sim::Modem(scenario));
    if (!modem->start()) {
      error = "the simulated modem did not start";
      return;
    }
    try {
      xrv::sim::LocalPlatformOptions options;
      options.root = root.path();
      platform.reset(new xrv::sim::LocalPlatform(options));
    } catch (const std::exception& e) {
      error = std::string("the local platform did not start: ") + e.what();
      return;
    }
    platform->set_device(kImei, kUser, kPassword);
    platform->set_device(kPeerImei, kPeerUser, kPeerPassword);
    if (xrv_ulvex_mqtts_client_init() != 0) {
      error = "the MQTT client did not start";
      return;
    }
    maybe_nodelay();
    start_ec();
    start_client();
    if (error.empty()) connect();
    // The connection's follow-ups (reports, which ask the modem) keep the client
    // loop busy for seconds: the measurement starts once an EC action has come back.
    if (error.empty() && action(kEcAction) < 0) error = "the first EC action's result did not come";
    if (error.empty()) {
      peer.reset(new Peer());
      if (!peer->start(platform->mqtt().port)) error = "the measurement's own client did not connect";
    }
  }

  void start_ec() {
    const uint32_t base = 0x4D000000u + (static_cast<uint32_t>(getpid()) << 2);
    setenv("XRV_NLPORT_EC_IRQ", std::to_string(base).c_str(), 1);
    setenv("XRV_NLPORT_EC_SIM", std::to_string(base + 1).c_str(), 1);
    uint8_t hb[16] = {'1', '.', '0'};  // heartbeat off: no frames in between
    const uint32_t off = 0, period = 300;
    std::memcpy(hb + 8, &off, 4);
    std::memcpy(hb + 12, &period, 4);
    xrv_pal_nvm_write(XRV_PAL_NVM_ID_EC_HB, hb, sizeof hb);
    bus.reset(new xrv_sim::EcEndpoint());
    bus->start();
    ec.reset(new xrv_sim::EcModel(*bus));
    ec->start();
    xrv_seam_host_set_oem(1);
    if (xrv_ulvex_ecmgr_init() != 0) error = "the EC link did not start";
  }

  void start_client() {
    xrv_test::ClientLinks::get().install();
    if (xrv_ulvex_pc_client_queue_init() != 0 || xrv_ulvex_pc_client_timer_init() != 0) {
      error = "the client's queue or timers did not start";
      return;
    }
    std::snprintf(xrv_ulvex_pc_client_get_info()->imei, sizeof xrv_ulvex_pc_client_get_info()->imei, "%s", kImei);
    if (xrv_ulvex_pc_client_dqn_config_nvm_init() != 0) {
      error = "no client configuration";
      return;
    }
    // The daemon's own calls, with the data call taken as up; the host's URCs go
    // to the recording double (no AT service here).
    mq = *xrv_ulvex_pc_client_links_default();
    mq.cntmgr_get_connection_status = connected_state;
    mq.at_send_urc = xrv_test::ClientLinks::get().table().at_send_urc;
    xrv_ulvex_pc_client_links_set(&mq);
    xrv_ulvex_pc_client_dqn_connect_state_reset();
    pc_mqtts_delays d{10, 60000, 60000, 60000};
    xrv_ulvex_pc_client_dqn_set_delays(&d);
    loop = std::thread([this] {
      pc_client::mark_client_thread();
      pc_client_msg m;
      while (!stopping.load()) {
        if (pc_client::take_next_message(&m, true)) xrv_ulvex_pc_client_queue_process(&m);
      }
    });
  }

  // A new publication of the device to its topic of that kind in the broker's raw
  // journal (cheap for the platform to list, so the polling weighs little).
  bool published(const std::string& kind) {
    const std::string topic = std::string("device/") + kImei + "/" + kind;
    bool found = false;
    for (auto& m : platform->published(kImei, seen)) {
      if (m.seq > seen) seen = m.seq;
      if (m.topic == topic) found = true;
    }
    return found;
  }
  // The decoded result of that action, looked up after the timing.
  bool result_of(const std::string& txid) {
    for (auto& m : xrv::sim::dqn_published(*platform, kImei)) {
      if (m.kind == "action/result" && m.text("txid") == txid) return true;
    }
    return false;
  }

  void connect() {
    xrv_in_use_server_info s;
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.host, sizeof s.host, "%s", platform->mqtts().host.c_str());
    s.port = platform->mqtts().port;
    std::snprintf(s.username, sizeof s.username, "%s", kUser);
    std::snprintf(s.password, sizeof s.password, "%s", kPassword);
    std::snprintf(s.protocol, sizeof s.protocol, "mqtts");
    if (xrv_ulvex_pc_client_dqn_connect_process(&s) != 0 ||
        !wait_for([&] { return published("config/get/result"); }, 30000)) {
      error = "the device did not connect to the local platform";
    }
  }

  // One action of the given fields until its result is in the broker's journal.
  double action(const std::string& fields_without_txid) {
    const std::string txid = std::to_string(++next_txid);
    const auto t0 = Clock::now();
    xrv::sim::dqn_action(*platform, kImei, "{\"txid\":\"" + txid + "\"," + fields_without_txid + "}");
    // Actions go one at a time, so the next result is this one's; its txid is
    // checked once the clock has stopped.
    if (!wait_for([&] { return published("action/result"); }, 20000)) return -1;
    const double ms = ms_since(t0);
    return result_of(txid) ? ms : -1;
  }

  ~World() {
    peer.reset();
    if (loop.joinable()) {
      stopping = true;
      xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR, nullptr, nullptr, nullptr);
      loop.join();
    }
    if (platform) xrv_ulvex_pc_client_dqn_disconnect_process();
    xrv_ulvex_ecmgr_deinit();
    if (ec) ec->stop();
    if (bus) bus->stop();
    xrv_ulvex_pc_client_links_set(nullptr);
    xrv_ulvex_pc_client_dqn_set_delays(nullptr);
    xrv_test::ClientLinks::get().uninstall();
    if (platform) platform->stop();
    if (modem) modem->stop();
  }
};

void BM_ActionThroughEcVersusBarePublish(benchmark::State& state) {
  World w;
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  double ec_ms = 0, at_once_ms = 0, bare_ms = 0;
  int n = 0;
  for (auto _ : state) {
    const double e = w.action(kEcAction);
    const double a = w.action(kRefusedAction);
    const double b = w.peer->round_trip();
    if (e < 0 || a < 0 || b < 0) {
      state.SkipWithError(e < 0   ? "the EC action's result did not come"
                          : a < 0 ? "the refused action's result did not come"
                                  : "no PUBACK came");
      return;
    }
    state.SetIterationTime(e / 1000.0);
    ec_ms += e;
    at_once_ms += a;
    bare_ms += b;
    ++n;
  }
  state.counters["ec_action_ms"] = ec_ms / n;
  state.counters["at_once_action_ms"] = at_once_ms / n;
  state.counters["bare_puback_ms"] = bare_ms / n;
  state.counters["ratio_to_bare"] = ec_ms / bare_ms;
  state.counters["ratio_to_at_once"] = ec_ms / at_once_ms;
}
BENCHMARK(BM_ActionThroughEcVersusBarePublish)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
