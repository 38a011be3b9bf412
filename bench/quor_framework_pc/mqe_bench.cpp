// QoS 1 publish round trips through the engine over TLS, beside the bare TLS round
// trip of the same bytes to the same loopback broker (the local platform's); and the
// heap one connected instance with its TLS connection holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>

#include "mqe.h"
#include "mqtts_tls.h"
#include "xrv_fake_broker.h"
#include "xrv_local_platform.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_socket.h"
#include "xrv_test_support.h"

namespace {

const char kImei[] = "866123456789012";
const char kUser[] = "xrv-device";
const char kPassword[] = "xrv-device-secret";

// ok turns true only as the last step of the constructor, so a platform that fails to start leaves
// it false and each benchmark skips itself with an error.
struct Env {
  xrv_test::TempRoot root;
  std::unique_ptr<xrv::sim::LocalPlatform> platform;
  uint16_t port = 0;
  bool ok = false;
  Env() {
    // By default, writing to a socket whose peer has closed would kill the process; with the
    // signal ignored, the write returns an error.
    signal(SIGPIPE, SIG_IGN);
    xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
    xrv_seam_host_set_root(root.path().c_str());
    xrv_test::make_dirs(root.at("/data/ulvex"));
    xrv_test::make_dirs(root.at("/data/quor_mbedtls"));
    xrv::sim::LocalPlatformOptions opts;
    opts.root = root.path();
    try {
      platform.reset(new xrv::sim::LocalPlatform(opts));
      // The broker demands a client certificate, so the device credentials must be loaded below
      // before a benchmark opens a connection.
      platform->set_client_cert_mode("require");
    } catch (const std::exception&) {
      return;
    }
    port = platform->mqtts().port;
    // The platform's device credentials sit where the override files are read.
    xrv_ulvex_mbedtls_nvm_init();
    xrv_ulvex_mbedtls_load_cert();
    ok = true;
  }
};

Env& env() {
  static Env e;
  return e;
}

int g_acked = 0;
int g_connacks = 0;

// Drives the engine's reading on the caller's thread until the counter reaches the target or sock
// turns -1. The 100 ms poll limit makes both conditions be checked again even when no bytes
// arrive.
void wait_for(mqe_instance* mqe, int* counter, int target) {
  while (*counter < target && mqe->sock != -1) {
    struct pollfd pfd = {mqe->sock.load(), POLLIN, 0};
    if (poll(&pfd, 1, 100) > 0) mqe_loop_read(mqe, 1);
  }
}

// The caller owns the returned instance: it disconnects and destroys it, then frees the TLS
// context. Null means that mqe_connect_bind failed, and the instance is already destroyed.
mqe_instance* connect_engine() {
  mqe_instance* mqe = mqe_new(kImei, true, nullptr);
  mqe->tls = true;
  mqe_username_pw_set(mqe, kUser, kPassword);
  mqe_publish_callback_set(mqe, [](mqe_instance*, void*, int) { ++g_acked; });
  mqe_connect_callback_set(mqe, [](mqe_instance*, void*, int) { ++g_connacks; });
  // The heap benchmark connects repeatedly; a 1 left from the previous connection would end the
  // wait below at once.
  g_connacks = 0;
  if (mqe_connect_bind(mqe, "localhost", env().port, 60, nullptr) != 0) {
    mqe_destroy(mqe);
    return nullptr;
  }
  wait_for(mqe, &g_connacks, 1);
  return mqe;
}

const std::string kPayload(64, 'p');

void BM_EngineQos1PublishRoundTrip(benchmark::State& state) {
  if (!env().ok) return state.SkipWithError("no local platform");
  mqe_instance* mqe = connect_engine();
  if (!mqe) return state.SkipWithError("connect failed");
  // The library may run this function several times to settle the iteration count. sent restarts
  // at 0, so the acknowledgements must too: with 1000 left over, a target of 1 would already be
  // met.
  g_acked = 0;
  int sent = 0;
  for (auto _ : state) {
    mqe_publish(mqe, nullptr, "device/866123456789012/up", static_cast<int>(kPayload.size()), kPayload.data(), 1,
                false);
    // One message is in flight at a time: the third publish waits until g_acked is 3.
    wait_for(mqe, &g_acked, ++sent);
  }
  state.SetItemsProcessed(state.iterations());
  mqe_disconnect(mqe);
  mqe_destroy(mqe);
  xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
}
// Much of a round trip is spent blocked in poll, which CPU time would miss, so wall time is used.
BENCHMARK(BM_EngineQos1PublishRoundTrip)->UseRealTime();

void BM_BareTlsRoundTrip(benchmark::State& state) {
  if (!env().ok) return state.SkipWithError("no local platform");
  xrv_pal_ip_addr addrs[5];
  std::memset(addrs, 0, sizeof addrs);
  uint16_t port = env().port;
  xrv_pal_getaddrinfo("127.0.0.1", &port, addrs, 0);
  int fd = xrv_pal_socket_create(0, 0);
  if (xrv_pal_socket_connect(fd, addrs[0].addr, port, 0) != 0) return state.SkipWithError("tcp");
  xrv_ulvex_mbedtls_ctx* ctx = xrv_ulvex_mbedtls_get_ctx();
  xrv_ulvex_mbedtls_set_peer_name(ctx, "localhost");
  if (xrv_ulvex_mbedtls_open(ctx, fd, &ctx->cfg) != 0) return state.SkipWithError("handshake");
  // The same bytes the engine sends: CONNECT once, then QoS 1 PUBLISH and its PUBACK.
  using xrv_test::operator+;
  // Protocol level 4, then flags 0xC2 = 0x80 user name + 0x40 password + 0x02 clean session, then
  // a keep-alive of 60 s as in connect_engine. The strings must follow in the order client id,
  // user name, password.
  std::vector<uint8_t> connect = xrv_test::mqtt_packet(
      0x10, xrv_test::mqtt_string("MQTT") + std::vector<uint8_t>{4, 0xC2, 0, 60} + xrv_test::mqtt_string(kImei) +
                xrv_test::mqtt_string(kUser) + xrv_test::mqtt_string(kPassword));
  mbedtls_ssl_write(&ctx->ssl, connect.data(), connect.size());
  unsigned char ack[4];
  mbedtls_ssl_read(&ctx->ssl, ack, sizeof ack);
  // In a CONNACK, byte 0 is the packet type 0x20 and byte 3 the return code, where 0 means
  // accepted.
  if (ack[0] != 0x20 || ack[3] != 0) return state.SkipWithError("refused");
  uint16_t mid = 0;
  for (auto _ : state) {
    ++mid;
    // The 16-bit packet id wraps from 65535 to 0, which MQTT forbids for a QoS 1 publish, so it
    // continues at 1.
    if (mid == 0) mid = 1;
    std::vector<uint8_t> pub = xrv_test::mqtt_packet(0x32, xrv_test::mqtt_string("device/866123456789012/up") +
                                                               xrv_test::mqtt_u16(mid) +
                                                               std::vector<uint8_t>(kPayload.begin(), kPayload.end()));
    mbedtls_ssl_write(&ctx->ssl, pub.data(), pub.size());
    size_t got = 0;
    // A PUBACK is four bytes, but a read may return fewer: after 2 bytes, the next read asks for
    // the other 2 at offset 2.
    while (got < sizeof ack) {
      int r = mbedtls_ssl_read(&ctx->ssl, ack + got, sizeof ack - got);
      if (r <= 0 && r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_TIMEOUT) break;
      if (r > 0) got += static_cast<size_t>(r);
    }
  }
  state.SetItemsProcessed(state.iterations());
  xrv_ulvex_mbedtls_free(ctx);
  close(fd);
}
BENCHMARK(BM_BareTlsRoundTrip)->UseRealTime();

// Heap held by one connected instance with its TLS connection (the broker is another
// process; the main arena of this one is counted).
void BM_HeapOfOneConnectedInstance(benchmark::State& state) {
  if (!env().ok) return state.SkipWithError("no local platform");
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    mqe_instance* mqe = connect_engine();
    state.PauseTiming();
    // Taken after the wait for the CONNACK and before the teardown, so what the handshake has
    // already released is not counted.
    size_t after = mallinfo2().uordblks;
    // Converted before subtracting, because an unsigned difference would wrap if the heap had
    // shrunk. Each pass overwrites the value, so the counter reports the last one.
    bytes = static_cast<double>(after) - static_cast<double>(before);
    mqe_disconnect(mqe);
    mqe_destroy(mqe);
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
    state.ResumeTiming();
  }
  state.counters["heap_bytes"] = bytes;
}
BENCHMARK(BM_HeapOfOneConnectedInstance)->Iterations(5)->UseRealTime();

}  // namespace
