// What the location service tests share: the simulated modem (serving cell and
// signal over QMI), the simulated AT service with its GNSS receiver, recording
// doubles of the neighbours (report period, clock), a recorder of the result
// callbacks, NV helpers and the local platform for the cell-based service.
#ifndef LOCATION_FIXTURE_H
#define LOCATION_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_local_platform.h"
#include "xrv_pal_gnss.h"
#include "xrv_sim_at_service.h"
#include "xrv_sim_gnss.h"
#include "xrv_test_pal_modem.h"
#include "xrv_ulvex_location_ctx.h"
#include "xrv_ulvex_location_gps.h"
#include "xrv_ulvex_location_lbs.h"
#include "xrv_ulvex_location_links.h"
#include "xrv_ulvex_location_srv.h"

namespace loc_test {

// The scenario's serving cell: id 123456, TAC 4660, PLMN 262/02, RSSI -71 dBm
// (range index 3).
constexpr uint64_t kCell = 123456;
constexpr int8_t kIndex = 3;
constexpr const char* kNetwork = "[network]\ncell_id = 123456\ntac = 4660\nmcc = 262\nmnc = 2\nrssi_lte = -71\n";

struct Call {
  loc_info info;
  std::thread::id thread;
  bool wake_lock_released_before;  // "location" released when the callback ran
};

// The recording neighbours and callbacks.
class Doubles {
 public:
  static Doubles& get();
  void reset();

  std::atomic<int32_t> period{600};
  std::atomic<int64_t> fixed_now{-1};  // -1: the machine's clock

  std::vector<Call> calls();
  size_t count();
  // Waits until n callbacks came; false after timeout_ms.
  bool wait_calls(size_t n, int timeout_ms = 30000);
  void add(const Call& c);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

void record_callback(loc_info info);
// The recording table: the report period and the clock the test sets.
void install_doubles();
int64_t now_seconds();

locate_request request(int32_t mode, const std::string& cid = "");

// A snapshot of the context under its lock.
location_srv_context context();
// Waits until no run is in progress.
bool wait_idle(int timeout_ms = 30000);

// NV item 144 as stored, and a record written as it stands.
bool read_store(ulvex_location_cellid_list* out);
void write_store(const ulvex_location_cellid_list& rec);
std::string nv_file(const xrv_test::TempRoot& root, const char* name);
constexpr const char* kNv144 = "ulvex_location_cellid_list";
constexpr const char* kNv145 = "ulvex_location_agps_cfg_nv";

// The local platform of this test program (started on first use), or null.
xrv::sim::LocalPlatform* platform();
std::string platform_error();
// The authorization values the platform accepts for the cell-based service.
constexpr const char* kToken = "ApiKey local-locate-token";
std::string default_authorization();

class LocationTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the modem and the AT service with its receiver from scenario texts.
  void start_world(const std::string& modem_scenario = kNetwork, const std::string& gnss_scenario = "");
  // Starts the service; acquisitions of duration s (set through the cloud settings).
  void start_service(uint32_t duration = 30);
  void set_duration(uint32_t duration, uint32_t retry_base = 0);
  // A request through the gate, and its callback awaited when it was queued.
  int32_t ask(int32_t mode, const std::string& cid = "");
  // A request that is known to reach a run: the gate's result and its callback.
  loc_info run(int32_t mode, const std::string& cid = "");
  // Nothing was queued before: a platform request of an unknown mode is the next run.
  void expect_no_pending_run();

  xrv_sim::GnssEngine& engine() { return *engine_; }
  std::unique_ptr<xrv_sim::GnssEngine> engine_;
  std::unique_ptr<xrv_sim::AtService> at_;
};

// With the local platform: its CA in the test's root and the default URL at it.
class LbsTest : public LocationTest {
 protected:
  void SetUp() override;
  xrv::sim::LocalPlatform* p_ = nullptr;
};

}  // namespace loc_test

#endif
