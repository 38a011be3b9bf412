/*
 * Gives the bootstrap tests a recording table of neighbours and a known starting state.
 * BootstrapTest::SetUp empties the recorder, installs the table and puts the shared context back
 * to its defaults. Code under test then calls the doubles, which append what they were given to
 * the one Doubles instance under its mutex, and the tests read copies of it. The seed helpers
 * store to NV first and load afterwards, so that RAM and NV begin alike. PlatformTest::SetUp runs
 * the base SetUp first, because the CA file it copies goes into the root made there.
 */
#include "bootstrap_fixture.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "xrv_diag.h"
#include "xrv_pal_seam.h"
#include "xrv_test_platform.h"

namespace bs_test {

// ---- Doubles ----

Doubles& Doubles::get() {
  // A function-local static is initialised once, even if the test thread and the bootstrap thread
  // make the first call together.
  static Doubles* d = new Doubles;  // outlives the bootstrap thread at exit
  return *d;
}

// The three settings are atomics because the doubles read them without the mutex; the lock here is
// for the vectors. A fixed_now of -1 returns time_double to the machine's clock.
void Doubles::reset() {
  std::lock_guard<std::mutex> g(mutex_);
  state = CNTMGR_CONNECTED;
  fixed_now = -1;
  client_present = true;
  reports_.clear();
  profile_checks_.clear();
  answers_.clear();
  critical_.clear();
}

// Returns a copy made under the lock, so a test can walk it while the bootstrap thread goes on
// adding.
std::vector<Report> Doubles::reports() {
  std::lock_guard<std::mutex> g(mutex_);
  return reports_;
}
std::vector<uint32_t> Doubles::profile_checks() {
  std::lock_guard<std::mutex> g(mutex_);
  return profile_checks_;
}
std::vector<Answer> Doubles::answers() {
  std::lock_guard<std::mutex> g(mutex_);
  return answers_;
}
std::vector<std::pair<uint32_t, uint32_t>> Doubles::critical_events() {
  std::lock_guard<std::mutex> g(mutex_);
  return critical_;
}

// pred runs with mutex_ held, so it must look only at its argument: calling reports() from it
// would lock the same mutex twice. It is also tested before the first wait, so reports that came
// earlier count.
bool Doubles::wait_reports(const std::function<bool(const std::vector<Report>&)>& pred, int timeout_ms) {
  std::unique_lock<std::mutex> g(mutex_);
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return pred(reports_); });
}

void Doubles::add_report(Report r) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    reports_.push_back(std::move(r));
  }
  // Notified after the inner scope has released the mutex, so a woken waiter can take it at once.
  cv_.notify_all();
}
void Doubles::add_profile_check(uint32_t v) {
  std::lock_guard<std::mutex> g(mutex_);
  profile_checks_.push_back(v);
}
void Doubles::add_answer(Answer a) {
  std::lock_guard<std::mutex> g(mutex_);
  answers_.push_back(std::move(a));
}
void Doubles::add_critical(uint32_t app, uint32_t error) {
  std::lock_guard<std::mutex> g(mutex_);
  critical_.emplace_back(app, error);
}

namespace {

// The settings are copied, so a report doesn't depend on the caller's record staying alive; with a
// null info the report keeps its zeroed one. The thread id lets a test tell on which thread the
// callback ran.
void record(const char* who, int32_t result, xrv_in_use_server_info* info) {
  Report r;
  r.who = who;
  r.result = result;
  if (info) r.info = *info;
  r.thread = std::this_thread::get_id();
  Doubles::get().add_report(std::move(r));
}

int32_t state_double() { return Doubles::get().state.load(); }

int64_t time_double() {
  // Any value from 0 up is a fixed time, so 0 itself is usable: 1700000000 is returned as it is,
  // -1 gives the real time.
  int64_t fixed = Doubles::get().fixed_now.load();
  return fixed >= 0 ? fixed : now_seconds();
}

void profile_check_double(uint32_t status) { Doubles::get().add_profile_check(status); }

void critical_double(uint32_t app, uint32_t error, const char*) { Doubles::get().add_critical(app, error); }

int32_t success_double(const at_req_cmd* request, const char* text) {
  Answer a;
  // Kept as an address to compare with, not to read through: the request may be gone when the test
  // looks at the answer.
  a.request = request;
  a.ok = true;
  // Tells a null text from an empty one, which would both leave text empty.
  a.has_text = text != nullptr;
  if (text) a.text = text;
  Doubles::get().add_answer(std::move(a));
  return 0;
}

int32_t exception_double(const at_req_cmd* request) {
  Answer a;
  a.request = request;
  a.ok = false;
  Doubles::get().add_answer(std::move(a));
  return 0;
}

// The initialisers go by position, so they must follow the member order of bootstrap_links.
// client_result stands in the third place, so what the bootstrap reports through the table is
// recorded as "client".
const bootstrap_links kDoubles = {state_double,         time_double,     client_result,
                                  profile_check_double, critical_double, {success_double, exception_double}};

}  // namespace

void client_result(int32_t result, xrv_in_use_server_info* info) { record("client", result, info); }
void other_result(int32_t result, xrv_in_use_server_info* info) { record("other", result, info); }

void install_doubles() { bootstrap_links_set(&kDoubles); }

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// ---- NV ----

std::string read_nv_file(const xrv_test::TempRoot& root, const char* name) {
  // A file that isn't there reads as an empty string, which tests use to show that nothing was
  // stored.
  std::ifstream f(root.at(std::string("/data/ulvex/") + name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes the file directly, past the record functions, so a test can plant short, old or spoiled
// images.
void write_nv_file(const xrv_test::TempRoot& root, const char* name, const std::string& bytes) {
  root.write_file(std::string("/data/ulvex/") + name, bytes);
}

// Built from pointer and length, so zero bytes inside the record are kept.
std::string bytes_of(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

bootstrap_info_list_entry make_entry(const std::string& mcc, int64_t cache_time, const std::string& host) {
  bootstrap_info_list_entry e;
  // Clears the tails of the text fields too, since tests compare whole stored images byte by byte.
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.mcc, sizeof e.mcc, "%s", mcc.c_str());
  e.info.cache_time = cache_time;
  e.info.port = 8883;
  // An empty host becomes "broker-460" for mcc 460. The temporary string lives until the end of
  // the full expression, so its c_str() holds during the call.
  std::snprintf(e.info.host, sizeof e.info.host, "%s", host.empty() ? ("broker-" + mcc).c_str() : host.c_str());
  std::snprintf(e.info.protocol, sizeof e.info.protocol, "mqtts");
  std::snprintf(e.info.username, sizeof e.info.username, "user-%s", mcc.c_str());
  std::snprintf(e.info.password, sizeof e.info.password, "pw-%s-secret", mcc.c_str());
  return e;
}

// Both records must be stored before the init call, which loads them. A failed ASSERT leaves only
// this helper; the calling test goes on.
void seed_nv(const bootstrap_list_nv& list, const bootstrap_fw_version_nv& settings) {
  ASSERT_EQ(0, bootstrap_nv_store_list(&list));
  ASSERT_EQ(0, bootstrap_nv_store_settings(&settings));
  ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
}

void seed_settings(uint32_t flag, uint32_t last_retry_time) {
  bootstrap_list_nv list;
  bootstrap_list_default(&list);
  bootstrap_fw_version_nv settings;
  bootstrap_settings_default(&settings);
  settings.bootstrap_flag = flag;
  settings.last_retry_time = last_retry_time;
  seed_nv(list, settings);
}

bootstrap_list_nv seed_entry(const bootstrap_info_list_entry& entry, uint32_t flag) {
  bootstrap_list_nv list;
  bootstrap_list_default(&list);
  list.info_list[0] = entry;
  bootstrap_fw_version_nv settings;
  bootstrap_settings_default(&settings);
  settings.bootstrap_flag = flag;
  seed_nv(list, settings);
  return list;
}

// ---- Host requests ----

at_req_cmd bs_request(uint32_t oper, const std::string& text, const std::string& mcc) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.bs.head.at_cmd_id = XRV_AT_CMD_ID_BS;
  r.bs.head.oper = oper;
  // Copies at most size - 1 bytes into a zeroed record, so the text stays terminated; a longer one
  // is cut without notice.
  std::strncpy(r.bs.value_text, text.c_str(), sizeof r.bs.value_text - 1);
  std::strncpy(r.bs.mcc, mcc.c_str(), sizeof r.bs.mcc - 1);
  return r;
}

at_req_cmd bs_request(uint32_t oper, uint32_t value, const std::string& mcc) {
  at_req_cmd r = bs_request(oper, std::string(), mcc);
  r.bs.value = value;
  return r;
}

std::vector<Answer> run_op(uint32_t oper, const at_req_cmd& request) {
  // Answers pile up over a test, so the count before the call marks where this operation's own
  // begin.
  size_t before = Doubles::get().answers().size();
  bootstrap_at_operation op = xrv_ulvex_bootstrap_at_operation(oper);
  EXPECT_NE(nullptr, op) << oper;
  // ASSERT can't be used in a function that returns a value, so an unknown operation is reported
  // above and left here with no answers.
  if (!op) return {};
  // The operation reads its parameters from a heap copy, as the dispatcher gives it.
  std::unique_ptr<at_req_cmd> copy(new at_req_cmd(request));
  // The operation only borrows the copy: the unique_ptr frees it on return.
  op(&request, copy.get());
  std::vector<Answer> all = Doubles::get().answers();
  return std::vector<Answer>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

std::vector<std::string> log_lines_with(const std::vector<std::string>& secrets) {
  std::vector<std::string> hits;
  for (const std::string& line : xrv_test::diag_lines()) {
    for (const std::string& s : secrets) {
      // An empty text would be found in every line, so it is skipped. A line that holds two of the
      // texts is listed twice.
      if (!s.empty() && line.find(s) != std::string::npos) hits.push_back(line);
    }
  }
  return hits;
}

// ---- Local platform ----

xrv::sim::LocalPlatform* platform() { return xrv_test::program_platform(); }
std::string platform_error() {
  // Asks for the platform again, this time with a place for the reason, for use in a failure
  // message.
  std::string error;
  xrv_test::program_platform("", &error);
  return error;
}

void use_platform(const xrv_test::TempRoot& root) {
  xrv::sim::LocalPlatform* p = platform();
  ASSERT_NE(nullptr, p) << platform_error();
  std::ifstream ca(p->root() + "/etc/aws-ca_bootstrap.pem", std::ios::binary);
  std::stringstream s;
  s << ca.rdbuf();
  // A CA file that couldn't be opened reads as empty, so this stops the setup before an empty CA
  // is planted.
  ASSERT_FALSE(s.str().empty());
  root.write_file("/etc/aws-ca_bootstrap.pem", s.str());
  // The URL set in BootstrapTest::SetUp may date from before the platform's first use, so it is
  // set again.
  xrv_ulvex_bootstrap_server_url_init();
}

std::string answer_json(int64_t cache_time, const std::string& host) {
  return std::string("{\"code\":0,\"data\":{\"cacheTime\":") + std::to_string(cache_time) +
         ",\"company\":\"ACME\",\"model\":\"X1\",\"access\":{\"sn\":\"SN1\",\"host\":\"" + host +
         "\",\"port\":8883,\"protocol\":\"mqtts\",\"username\":\"u1\",\"password\":\"mqtt-pw-secret\","
         "\"encryptType\":1,\"encryptKey\":\"00112233445566778899aabbccddeeff\"},"
         "\"logger\":{\"url\":\"https://127.0.0.1/api/log/upload\",\"token\":\"logger-token-secret\"},"
         "\"locate\":{\"url\":\"https://127.0.0.1/api/lbs/locate\",\"token\":\"locate-token-secret\"},"
         "\"apns\":[{\"apn\":\"iot.apn,IPV4V6,PAP,apnuser,apn-pw-secret,3\",\"iccid\":[\"8986\"]}],"
         "\"mno\":{\"url\":\"https://127.0.0.1/v1/esim/status\",\"token\":\"mno-token-secret\",\"type\":2,"
         "\"profileCheck\":1}}}";
}

// ---- Fixtures ----

void BootstrapTest::SetUp() {
  xrv_test::RootedTest::SetUp();
  Doubles::get().reset();
  install_doubles();
  xrv_ulvex_bootstrap_settings_reset();
  xrv_seam_host_nv_fail_clear();
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  // A bootstrap thread started by an earlier test may still be running in this process, so the
  // working copies are replaced under the cache lock.
  BootstrapCacheGuard lock;
  bootstrap_list_default(&ctx->list);
  bootstrap_settings_default(&ctx->settings);
  ctx->forces_asked = 0;
  ctx->forces_served = 0;
  // The 15 digits are copied without an end, so the zeros put here terminate them.
  std::memset(ctx->imei, 0, sizeof ctx->imei);
  std::memcpy(ctx->imei, kImei, std::strlen(kImei));
  xrv_ulvex_bootstrap_server_url_init();
}

void BootstrapTest::TearDown() {
  // An armed NV failure that no call used up must not reach the next test.
  xrv_seam_host_nv_fail_clear();
  xrv_test::RootedTest::TearDown();
}

void PlatformTest::SetUp() {
  BootstrapTest::SetUp();
  p_ = platform();
  ASSERT_NE(nullptr, p_) << platform_error();
  // The platform is shared by the whole program, so the records and scripts of earlier tests are
  // dropped first.
  p_->reset_records();
  p_->clear_http_scripts();
  use_platform(root_);
  // As at start: both records exist before the first exchange.
  ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
}

}  // namespace bs_test
