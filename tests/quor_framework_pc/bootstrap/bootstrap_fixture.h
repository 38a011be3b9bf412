// What the bootstrap tests share: recording doubles of the neighbours the
// bootstrap calls, NV helpers, request records of AT+QXRVLBS, the local
// platform (one per test program) and the simulated modem.
#ifndef BOOTSTRAP_FIXTURE_H
#define BOOTSTRAP_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bootstrap.h"
#include "bootstrap_internal.h"
#include "bootstrap_exchange.h"
#include "bootstrap_links.h"
#include "bootstrap_nv_records.h"
#include "bootstrap_task.h"
#include "xrv_local_platform.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

namespace bs_test {

// The simulated modem's IMEI and its key with the built-in constants (computed
// outside this code).
constexpr const char* kImei = "864508030000001";
constexpr const char* kImeiKey = "7087f3667535505d";

// One report to a result callback.
struct Report {
  std::string who;  // "client" (the client's result function) or "other"
  int32_t result = 0;
  xrv_in_use_server_info info{};
  std::thread::id thread;
};

// One answer to a host command.
struct Answer {
  const void* request = nullptr;
  bool ok = false;
  bool has_text = false;
  std::string text;
};

// Recording neighbours.
class Doubles {
 public:
  static Doubles& get();
  void reset();

  std::atomic<int32_t> state{CNTMGR_CONNECTED};
  std::atomic<int64_t> fixed_now{-1};  // -1: the machine's clock
  std::atomic<bool> client_present{true};

  std::vector<Report> reports();
  std::vector<uint32_t> profile_checks();
  std::vector<Answer> answers();
  std::vector<std::pair<uint32_t, uint32_t>> critical_events();
  // Waits until pred holds over the reports; false after timeout_ms, a bound
  // that only stops a case that will never see it.
  bool wait_reports(const std::function<bool(const std::vector<Report>&)>& pred, int timeout_ms = 120000);

  void add_report(Report r);
  void add_profile_check(uint32_t v);
  void add_answer(Answer a);
  void add_critical(uint32_t app, uint32_t error);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
  std::vector<uint32_t> profile_checks_;
  std::vector<Answer> answers_;
  std::vector<std::pair<uint32_t, uint32_t>> critical_;
};

// The client's result function as the exchange and the registered callback see it.
void client_result(int32_t result, xrv_in_use_server_info* info);
// Another registered callback.
void other_result(int32_t result, xrv_in_use_server_info* info);
// Puts the recording table in place.
void install_doubles();
int64_t now_seconds();

// ---- NV ----
std::string read_nv_file(const xrv_test::TempRoot& root, const char* name);
void write_nv_file(const xrv_test::TempRoot& root, const char* name, const std::string& bytes);
constexpr const char* kNv96 = "ulvex_bootstrap_info_list_nv";
constexpr const char* kNv97 = "ulvex_bootstrap_info_fw_version_nv";
constexpr const char* kNv98 = "ulvex_bootstrap_last_retry_time_and_bs_server_nv";
std::string bytes_of(const void* p, size_t n);
// A cache entry for mcc with recognisable settings.
bootstrap_info_list_entry make_entry(const std::string& mcc, int64_t cache_time, const std::string& host = "");
// Stores list and settings in NV and loads them as at start.
void seed_nv(const bootstrap_list_nv& list, const bootstrap_fw_version_nv& settings);
// The same with an empty cache and the given flag and retry interval.
void seed_settings(uint32_t flag, uint32_t last_retry_time = BOOTSTRAP_DEFAULT_RETRY_TIME);
// The same with entry alone in slot 0 and the given flag; the list stored.
bootstrap_list_nv seed_entry(const bootstrap_info_list_entry& entry, uint32_t flag);

// ---- Host requests ----
at_req_cmd bs_request(uint32_t oper, const std::string& text, const std::string& mcc = "");
at_req_cmd bs_request(uint32_t oper, uint32_t value, const std::string& mcc = "");
// Runs an operation and returns the answers it gave.
std::vector<Answer> run_op(uint32_t oper, const at_req_cmd& request);

// ---- Secrets ----
// Lines of the log that hold any of the texts.
std::vector<std::string> log_lines_with(const std::vector<std::string>& secrets);

// ---- Local platform ----
// The platform of this test program (started on first use), or null.
xrv::sim::LocalPlatform* platform();
std::string platform_error();
// Copies the platform's bootstrap CA into the test's root and points the
// bootstrap URL at the platform.
void use_platform(const xrv_test::TempRoot& root);
// A settings answer with the given validity end.
std::string answer_json(int64_t cache_time, const std::string& host = "127.0.0.1");

// A test with its own root, fresh doubles, default settings and working copies.
class BootstrapTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// With the local platform.
class PlatformTest : public BootstrapTest {
 protected:
  void SetUp() override;
  xrv::sim::LocalPlatform* p_ = nullptr;
};

}  // namespace bs_test

#endif
