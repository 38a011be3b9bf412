/*
 * Gives the MQTT client tests one shared environment and a log of what the client calls back. The
 * first call to world() starts a simulated modem and a local platform, then the client, which all
 * tests share. make_conparam points the client's callbacks at functions that append an Event to
 * the single Recorder, from whichever thread calls them, and tests wait on that log. Between
 * tests, TearDown brings the client back to idle and empties the log, since neither the client nor
 * the Recorder is created anew.
 */
#include "mqtts_client_fixture.h"

#include <signal.h>

#include <cstring>
#include <thread>

#include "xrv_diag.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"
#include "xrv_test_sealed.h"

namespace mqtts_test {

// Declared ahead of the unnamed namespace because on_pub calls it there, before its definition.
void on_publish(int32_t result);

namespace {

struct World {
  std::unique_ptr<xrv_test::TempRoot> root;
  std::unique_ptr<xrv_sim::Modem> modem;  // answers the IMEI of the platform's device
  std::unique_ptr<xrv::sim::LocalPlatform> platform;
  std::string platform_error;
  // Stays -1 until the client init has returned; ClientTest::SetUp requires 0.
  int init_result = -1;
};

World& world() {
  static World* w = [] {
    // A write to a connection the peer has closed then fails with EPIPE instead of ending the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    World* nw = new World;
    nw->root.reset(new xrv_test::TempRoot());
    xrv_sim::Scenario scenario;
    scenario.load_text(std::string("[identity]\nimei = ") + kImei + "\n");
    nw->modem.reset(new xrv_sim::Modem(scenario));
    if (!nw->modem->start()) nw->platform_error = "simulated modem did not start";
    try {
      xrv::sim::LocalPlatformOptions options;
      options.root = nw->root->path();
      nw->platform.reset(new xrv::sim::LocalPlatform(options));
    } catch (const std::exception& e) {
      // Leaves platform null but lets the client init go on, so tests that need no broker still
      // run; BrokerTest::SetUp reports this text.
      nw->platform_error = e.what();
    }
    // After the platform: the client takes the device certificate it wrote under the root.
    nw->init_result = xrv_ulvex_mqtts_client_init();
    return nw;
  }();
  return *w;
}

class WorldCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    World& w = world();
    if (w.platform) w.platform->stop();
    if (w.modem) w.modem->stop();
  }
};
// Registered during static initialization, before the tests run. GoogleTest owns the object and
// deletes it.
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new WorldCleanup);

void record(const char* what, int32_t result) {
  Event e;
  e.what = what;
  e.result = result;
  e.thread = pthread_self();
  rec().add(e);
}
void on_conn(int32_t r) { record("conn", r); }
void on_dis(int32_t r) { record("dis", r); }
void on_pub(int32_t r) { on_publish(r); }
void on_sub(int32_t r) { record("sub", r); }
void on_unsub(int32_t r) { record("unsub", r); }
void on_abn(int32_t r) { record("abn", r); }

}  // namespace

// The hook runs before the event is added, so once wait_count("pub", 1) succeeds, the first
// callback's hook has returned.
void on_publish(int32_t result) {
  rec().run_hook(&Recorder::publish_hook_);
  record("pub", result);
}

void on_message(const char* topic, void* payload, uint32_t length) {
  rec().run_hook(&Recorder::message_hook_);
  Event e;
  e.what = "msg";
  e.topic = topic ? topic : "";
  e.payload.assign(static_cast<const char*>(payload), length);
  e.thread = pthread_self();
  rec().add(e);
}

// Never destroyed, so a callback arriving while the process exits still finds a live Recorder.
Recorder& rec() {
  static Recorder* r = new Recorder;
  return *r;
}

void Recorder::add(Event e) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

std::vector<Event> Recorder::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<Event> Recorder::of(const std::string& what) {
  std::vector<Event> out;
  for (const Event& e : events()) {
    if (e.what == what) out.push_back(e);
  }
  return out;
}

// pred runs with mutex_ held: it must look only at the vector it is given, as calling another
// locking Recorder method would deadlock. On timeout the result is pred's last answer.
bool Recorder::wait(const std::function<bool(const std::vector<Event>&)>& pred, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(events_); });
}

bool Recorder::wait_count(const std::string& what, size_t n, int timeout_ms) {
  return wait(
      [&](const std::vector<Event>& ev) {
        size_t c = 0;
        for (const Event& e : ev) c += e.what == what;
        return c >= n;
      },
      timeout_ms);
}

// Drops the hooks as well, because they usually capture a test's locals by reference. Set hooks
// after clear(), not before.
void Recorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  message_hook_ = nullptr;
  publish_hook_ = nullptr;
}

// Works on a copy, so a hook that replaces or removes itself does not destroy the closure that is
// still running.
void Recorder::run_hook(std::function<void()> Recorder::*which) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = this->*which;
  }
  // Outside the lock: a hook may set hooks, and the callback may wait on others.
  if (hook) hook();
}

void Recorder::set_publish_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  publish_hook_ = std::move(hook);
}

void Recorder::set_message_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  message_hook_ = std::move(hook);
}

conparam make_conparam(const std::string& host, uint16_t port, bool tls, uint32_t keepalive) {
  conparam cp;
  std::memset(&cp, 0, sizeof cp);
  std::snprintf(cp.host, sizeof cp.host, "%s", host.c_str());
  cp.port = port;
  std::snprintf(cp.username, sizeof cp.username, "%s", kUser);
  std::snprintf(cp.password, sizeof cp.password, "%s", kPassword);
  cp.clean_session = 1;
  cp.keepalive = keepalive;
  cp.tls = tls ? 1 : 0;
  cp.conn_cb = on_conn;
  cp.dis_cb = on_dis;
  cp.pub_cb = on_pub;
  cp.sub_cb = on_sub;
  cp.unsub_cb = on_unsub;
  cp.message_cb = on_message;
  cp.abnormal_dis_cb = on_abn;
  return cp;
}

std::string device_topic(const std::string& rest) { return std::string("device/") + kImei + "/" + rest; }

int subscribe(const std::string& topic, uint32_t qos) {
  subparam sp;
  std::memset(&sp, 0, sizeof sp);
  std::snprintf(sp.topic, sizeof sp.topic, "%s", topic.c_str());
  sp.qos = qos;
  return xrv_ulvex_mqtts_subscribe_req(&sp);
}

int publish(const std::string& topic, const std::string& payload, uint32_t qos) {
  pubparam pp;
  std::memset(&pp, 0, sizeof pp);
  std::snprintf(pp.topic, sizeof pp.topic, "%s", topic.c_str());
  // Points into the caller's string without copying; the length comes from size(), so zero bytes
  // in the payload count too.
  pp.payload = const_cast<char*>(payload.data());
  pp.payload_len = static_cast<uint32_t>(payload.size());
  pp.qos = qos;
  return xrv_ulvex_mqtts_publish_req(&pp);
}

xrv::sim::LocalPlatform* platform() { return world().platform.get(); }

// Samples the state every 5 ms, so a state held for less may be missed. The states are checked
// before the deadline, which gives at least one look even with a timeout of 0.
bool wait_state(std::initializer_list<uint32_t> states, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint32_t st = xrv_ulvex_mqtts_get_state();
    for (uint32_t s : states) {
      if (s == st) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void back_to_idle() {
  // Reset first: with test status 6 a disconnect request would stop at MQTT_DISCONNECT and never
  // reach idle.
  xrv_ulvex_mqtts_client_set_test_status(0);
  if (xrv_ulvex_mqtts_get_state() != MQTT_IDLE) {
    xrv_ulvex_mqtts_disconnect_req();
    if (!wait_state({MQTT_IDLE}, 5000)) xrv_ulvex_mqtts_get_client_info()->state = MQTT_IDLE;
  }
  xrv_diag_sink_clear();
  client_settled();
  // Comes last, so that events from messages still queued at the end of a test do not show up in
  // the next one.
  rec().clear();
}

// The id is static because the message carries its address, which the client thread reads later.
// Lines are counted against a starting value, as earlier calls may have logged the same text: with
// 2 before, it waits for a third. After about 5 seconds it returns without reporting a failure.
void client_settled() {
  // A timer message with an id that no timer has: once its line is logged, everything
  // posted before it has been handled.
  static uint32_t no_such_timer = 99;
  auto lines = [] {
    size_t n = 0;
    for (const std::string& line : xrv_test::diag_lines()) n += line.find("invalid timer id") != std::string::npos;
    return n;
  };
  const size_t before = lines();
  xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_TIMER_MSG, &no_such_timer);
  for (int i = 0; i < 500 && lines() <= before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

pthread_t socket_thread_id() { return *xrv_ulvex_mqtts_get_client_info()->socket_thread->thread_id; }
pthread_t client_thread_id() { return *xrv_ulvex_mqtts_get_client_info()->client_thread->thread_id; }

void ClientTest::SetUp() {
  ASSERT_EQ(0, world().init_result);
  xrv_diag_sink_clear();
  rec().clear();
}

void ClientTest::TearDown() { back_to_idle(); }

void BrokerTest::SetUp() {
  ClientTest::SetUp();
  // A platform that cannot start is a fault of the run, not a reason to skip: CI
  // would pass without a broker ever being reached.
  if (!platform()) FAIL() << "the local platform did not start: " << world().platform_error;
  p_ = platform();
  // Undoes what an earlier test may have changed on the shared platform.
  p_->mute_broker(false);
  p_->set_device(kImei, kUser, kPassword);
  p_->reset_records();
}

// Judges the first "conn" event in the log, so a second connect within a test needs rec().clear()
// first; otherwise the earlier result is returned at once.
bool BrokerTest::connect_tls(uint32_t keepalive) {
  conparam cp = make_conparam(p_->mqtts().host, p_->mqtts().port, true, keepalive);
  if (xrv_ulvex_mqtts_connect_req(&cp) != 0) return false;
  if (!rec().wait_count("conn", 1, 15000)) return false;
  return rec().of("conn")[0].result == 0;
}

std::string seal(const std::string& plain, const uint8_t* key, size_t key_len, const uint8_t* iv) {
  return xrv_test::seal_gcm_base64(plain, key, key_len, iv);
}

// A failed open yields a marker text, so a comparison with the expected plaintext fails readably.
std::string open_sealed(const std::string& text, const uint8_t* key, size_t key_len, const uint8_t* iv) {
  std::string plain;
  return xrv_test::open_gcm_base64(text, key, key_len, iv, &plain) ? plain : "<not sealed with the key>";
}

}  // namespace mqtts_test
