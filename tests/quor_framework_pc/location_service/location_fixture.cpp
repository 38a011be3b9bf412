/*
 * Runs the location service against a simulated modem and receiver and records its results where a
 * test can wait for them. The service takes its report period and clock from kDoubles and hands
 * results to record_callback, which appends a Call to the single Doubles object and wakes the
 * test. A test goes through SetUp, start_world, start_service and then its requests; TearDown
 * stops the service before removing what it uses.
 */
#include "location_fixture.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "xrv_pal_at_client.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_platform.h"

namespace loc_test {

// ---- Doubles ----

Doubles& Doubles::get() {
  static Doubles* d = new Doubles;  // outlives the service's thread at exit
  return *d;
}

void Doubles::reset() {
  std::lock_guard<std::mutex> g(mutex_);
  period = 600;
  fixed_now = -1;
  calls_.clear();
}

std::vector<Call> Doubles::calls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

size_t Doubles::count() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_.size();
}

// n counts from the last reset, not from this call: with 2 calls recorded, a caller wanting the
// next one passes 3.
bool Doubles::wait_calls(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> g(mutex_);
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return calls_.size() >= n; });
}

void Doubles::add(const Call& c) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.push_back(c);
  }
  cv_.notify_all();
}

namespace {

int32_t period_double() { return Doubles::get().period.load(); }

// Zero is a fixed time too; only a negative fixed_now falls back to the machine's clock.
int clock_double(int64_t* secs) {
  int64_t fixed = Doubles::get().fixed_now.load();
  *secs = fixed >= 0 ? fixed : now_seconds();
  return 0;
}

const location_links kDoubles = {period_double, clock_double};

}  // namespace

void record_callback(loc_info info) {
  Call c;
  c.info = info;
  c.thread = std::this_thread::get_id();
  // The run holds the wake lock "location" around the callback.
  size_t acquired = 0, released = 0;
  for (const std::string& l : xrv_test::diag_lines()) {
    acquired += l.find("acquire_wake_lock location") != std::string::npos ? 1 : 0;
    released += l.find("release_wake_lock location") != std::string::npos ? 1 : 0;
  }
  // One acquire and no release gives 1 <= 0, false: the lock is held. With neither line logged, 0
  // <= 0 is true, so clearing the log during a run makes the lock look released.
  c.wake_lock_released_before = acquired <= released;
  Doubles::get().add(c);
}

void install_doubles() { location_links_set(&kDoubles); }

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

locate_request request(int32_t mode, const std::string& cid) {
  locate_request r;
  std::memset(&r, 0, sizeof r);
  r.locate_mode = mode;
  r.callback = record_callback;
  // The memset left the last byte 0, so a cid that is too long is cut but still terminated.
  std::strncpy(r.cid, cid.c_str(), sizeof r.cid - 1);
  return r;
}

location_srv_context context() {
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  return *xrv_ulvex_location_srv_get_ctx();
}

// The status can still be 0 while a request waits in the queue, so callers await the callback
// first and use this for the run's end.
bool wait_idle(int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (context().location_status != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool read_store(ulvex_location_cellid_list* out) {
  std::memset(out, 0, sizeof *out);
  return xrv_pal_nvm_read(XRV_PAL_NVM_ID_LOCATION_CELLID_LIST, reinterpret_cast<uint8_t*>(out), sizeof *out) == 0;
}

void write_store(const ulvex_location_cellid_list& rec) {
  ASSERT_EQ(0,
            xrv_pal_nvm_write(XRV_PAL_NVM_ID_LOCATION_CELLID_LIST, reinterpret_cast<const uint8_t*>(&rec), sizeof rec));
}

// A missing file gives an empty string, just as an empty one does.
std::string nv_file(const xrv_test::TempRoot& root, const char* name) {
  std::ifstream f(root.at(std::string("/data/ulvex/") + name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string default_authorization() {
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  return std::string("ApiKey ") + s.lbs_default_key;
}

// ---- Fixture ----

void LocationTest::SetUp() {
  PalModemTest::SetUp();
  signal(SIGPIPE, SIG_IGN);
  Doubles::get().reset();
  install_doubles();
  xrv_ulvex_location_settings_reset();
  xrv_pal_gnss_timing t = {0, 0, 0, 5};
  xrv_pal_gnss_timing_set(&t);
  xrv_pal_at_set_recv_timeout_ms(5000);
}

void LocationTest::TearDown() {
  // Comes first because a run uses the AT client, the simulator and kDoubles, all removed below.
  // EXPECT lets the cleanup go on after a failure.
  EXPECT_EQ(0, xrv_ulvex_location_srv_deinit());
  xrv_pal_at_client_close();
  xrv_pal_at_set_recv_timeout_ms(0);
  if (at_) at_->stop();
  at_.reset();
  engine_.reset();
  location_links_set(nullptr);
  xrv_ulvex_location_settings_reset();
  xrv_pal_gnss_timing_set(nullptr);
  // The next test starts from the service's start values.
  xrv_ulvex_location_data_report_info_init();
  PalModemTest::TearDown();
}

void LocationTest::start_world(const std::string& modem_scenario, const std::string& gnss_scenario) {
  start_modem(modem_scenario);
  xrv_sim::Scenario sc;
  std::string err;
  ASSERT_TRUE(sc.load_text(gnss_scenario, &err)) << err;
  engine_.reset(new xrv_sim::GnssEngine(sc));
  at_.reset(new xrv_sim::AtService(sc));
  engine_->attach(*at_);
  ASSERT_TRUE(at_->start(0));
  // The port is read back after the start; the 1 replaces the value an earlier test left.
  setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
}

// The zeroed URL and token keep the stored ones, but the retry wait is overwritten: the default 0
// ends it, while the failure count stays.
void LocationTest::set_duration(uint32_t duration, uint32_t retry_base) {
  locate_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.retry_base_interval = retry_base;
  cfg.acquisition_duration = duration;
  xrv_ulvex_location_srv_set_cfg(&cfg);
}

void LocationTest::start_service(uint32_t duration) {
  ASSERT_EQ(0, xrv_ulvex_location_srv_init());
  set_duration(duration);
}

// A result of 0 does not prove that a run was queued: a cell-based request without cid and a
// periodic one inside its retry wait get 0 too.
int32_t LocationTest::ask(int32_t mode, const std::string& cid) {
  locate_request r = request(mode, cid);
  return xrv_ulvex_location_srv_a_locate_req(&r);
}

loc_info LocationTest::run(int32_t mode, const std::string& cid) {
  size_t before = Doubles::get().count();
  EXPECT_EQ(0, ask(mode, cid));
  EXPECT_TRUE(Doubles::get().wait_calls(before + 1)) << "no callback";
  EXPECT_TRUE(wait_idle());
  std::vector<Call> calls = Doubles::get().calls();
  EXPECT_EQ(before + 1, calls.size());
  loc_info none;
  std::memset(&none, 0, sizeof none);
  // With 2 calls recorded earlier, this run's own is calls[2]. Without a callback the zeroed
  // record avoids reading past the end.
  return calls.size() > before ? calls[before].info : none;
}

// A leftover run would add its own callback: from 3 calls the count must reach 4, and a stray run
// makes it 5. The probe stays recorded, so later counts include it.
void LocationTest::expect_no_pending_run() {
  size_t before = Doubles::get().count();
  ASSERT_EQ(0, ask(9, "probe"));
  ASSERT_TRUE(Doubles::get().wait_calls(before + 1));
  ASSERT_TRUE(wait_idle());
  std::vector<Call> calls = Doubles::get().calls();
  ASSERT_EQ(before + 1, calls.size()) << "a run came that was not asked for";
  EXPECT_STREQ("probe", calls.back().info.cid);
}

// ---- Local platform ----

namespace {

// Accepts the service's token and the built-in one, and knows one cell.
std::string platform_settings() {
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  return std::string("{\"lbs\": {\"acceptTokens\": [\"") + kToken + "\", \"ApiKey " + s.lbs_default_key +
         "\"], \"cells\": {\"777\": {\"lat\": 31.2304, \"lng\": 121.4737}}}}";
}

}  // namespace

xrv::sim::LocalPlatform* platform() { return xrv_test::program_platform(platform_settings()); }
std::string platform_error() {
  std::string error;
  xrv_test::program_platform(platform_settings(), &error);
  return error;
}

void LbsTest::SetUp() {
  LocationTest::SetUp();
  p_ = platform();
  ASSERT_NE(nullptr, p_) << platform_error();
  std::ifstream ca(p_->ca_file(), std::ios::binary);
  std::stringstream bytes;
  bytes << ca.rdbuf();
  root_.write_file("/etc/ca.crt", bytes.str());
  // The platform is shared by the program's tests, so records and scripts of an earlier one must
  // go.
  p_->reset_records();
  p_->clear_http_scripts();
}

}  // namespace loc_test
