// The request gate and its retry rules, the runs it queues and the reads of
// the last location record, through the simulated modem and receiver.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "location_fixture.h"
#include "xrv_pal_at_client.h"
#include "xrv_test_client_fixture.h"

namespace loc_test {
namespace {

// Failed GNSS runs: a receiver that never fixes, one poll per acquisition.
class Gate : public LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    start_world(kNetwork, "[gnss]\nfault = never\n");
    start_service(1);
  }
  // A periodic GNSS request: true when it was queued (its run is then over),
  // false when the gate refused it, as its log line tells. Nothing else runs
  // meanwhile, so the log is cleared first.
  bool periodic() {
    size_t calls = Doubles::get().count();
    xrv_diag_sink_clear();
    EXPECT_EQ(0, ask(LOCATION_MODE_GNSS));
    if (xrv_test::diag_contains("do not allow start repositioning")) return false;
    EXPECT_TRUE(Doubles::get().wait_calls(calls + 1));
    EXPECT_TRUE(wait_idle());
    return true;
  }
};

void expect_no_position(const loc_info& r, int32_t mode, const char* why) {
  EXPECT_EQ(mode, r.locate_mode) << why;
  EXPECT_EQ(LOCATION_NO_VALUE, r.lat) << why;
  EXPECT_EQ(LOCATION_NO_VALUE, r.lng) << why;
  EXPECT_EQ(LOCATION_NO_VALUE, r.altitude) << why;
  EXPECT_EQ(LOCATION_NO_VALUE, r.radius) << why;
}

TEST_F(Gate, Period600WaitsTwoPeriodsAfterTheFirstFailure) {
  struct Step {
    bool queued;
    uint32_t base_after;
    uint32_t cur_after;
  };
  // Right after start the first request runs; its failure asks for 1200 s.
  const Step steps[] = {{true, 1200, 0},     {false, 1200, 600},  {true, 2400, 0}, {false, 2400, 600},
                        {false, 2400, 1200}, {false, 2400, 1800}, {true, 3600, 0}};
  int i = 0;
  for (const Step& s : steps) {
    size_t calls = Doubles::get().count();
    ASSERT_EQ(0, ask(LOCATION_MODE_GNSS)) << i;
    if (s.queued) {
      ASSERT_TRUE(Doubles::get().wait_calls(calls + 1)) << i;
      ASSERT_TRUE(wait_idle());
      expect_no_position(Doubles::get().calls().back().info, LOCATION_MODE_LBS, "failed GNSS run");
    }
    location_srv_context c = context();
    EXPECT_EQ(s.base_after, c.retry_base_interval) << i;
    EXPECT_EQ(s.cur_after, c.cur_retry_interval) << i;
    EXPECT_EQ(kCell, c.failed_cell_id) << i;
    EXPECT_EQ(kIndex, c.failed_rssi_index) << i;
    ++i;
  }
  expect_no_pending_run();
  EXPECT_EQ(3u, Doubles::get().count() - 1) << "refused requests had no run";
}

TEST_F(Gate, TheWaitStopsGrowingAtSixHours) {
  int failures = 0;
  while (failures < 19) {
    if (periodic()) {
      ++failures;
      location_srv_context c = context();
      uint32_t want = failures * 1200u < LOCATION_RETRY_CAP ? failures * 1200u : LOCATION_RETRY_CAP;
      ASSERT_EQ(want, c.retry_base_interval) << failures;
      ASSERT_EQ(static_cast<uint32_t>(failures < 18 ? failures : 18), c.retry_count) << failures;
    }
  }
  EXPECT_EQ(LOCATION_RETRY_CAP, context().retry_base_interval);
  EXPECT_EQ(18u, context().retry_count);
}

TEST_F(Gate, ManyFailuresAtAShortPeriodNeverWrap) {
  Doubles::get().period = 60;
  for (int n = 1; n <= 130; ++n) {
    // The cloud configuration ends the waiting time but keeps the count.
    set_duration(1, 0);
    ASSERT_TRUE(periodic()) << n;
  }
  location_srv_context c = context();
  EXPECT_EQ(130u, c.retry_count);
  EXPECT_EQ(60u * 130u * 2u, c.retry_base_interval);
  // 260 periods of 60 s later a request is allowed again, not in 136 years.
  int refused = 0;
  while (!periodic()) ++refused;
  EXPECT_EQ(259, refused);
  // And the cap holds whatever the count.
  for (int n = 0; n < 60; ++n) {
    set_duration(1, 0);
    ASSERT_TRUE(periodic());
  }
  EXPECT_EQ(LOCATION_RETRY_CAP, context().retry_base_interval);
}

TEST_F(Gate, ANewCellOrSignalRangeIsAllowedAtOnce) {
  // Each request right after a failure is one period into a two-period wait:
  // only the change lets it through.
  ASSERT_TRUE(periodic());
  ASSERT_EQ(1200u, context().retry_base_interval);

  modem_->set_serving_cell(654321);
  ASSERT_TRUE(periodic());
  location_srv_context c = context();
  EXPECT_EQ(1u, c.retry_count) << "cleared by the gate, then one new failure";
  EXPECT_EQ(1200u, c.retry_base_interval);
  EXPECT_EQ(654321u, c.failed_cell_id);

  ASSERT_EQ("OK", modem_->command("rssi lte -95"));
  ASSERT_TRUE(periodic()) << "another RSSI range";
  c = context();
  EXPECT_EQ(1u, c.retry_count);
  EXPECT_EQ(5, c.failed_rssi_index);

  EXPECT_FALSE(periodic()) << "nothing changed since";
  EXPECT_EQ(3u, Doubles::get().count());
}

TEST_F(Gate, RequestsThatNeedNoRunOrAreRefused) {
  // A cell-based request without cid is answered with nothing queued.
  EXPECT_EQ(0, ask(LOCATION_MODE_LBS));
  EXPECT_EQ(kCell, context().gate.cell_id) << "the gate read the cell all the same";
  EXPECT_EQ(kIndex, context().gate.rssi_index);
  expect_no_pending_run();
  // Invalid requests.
  EXPECT_EQ(-1, xrv_ulvex_location_srv_a_locate_req(nullptr));
  locate_request r = request(LOCATION_MODE_NONE);
  EXPECT_EQ(-1, xrv_ulvex_location_srv_a_locate_req(&r));
  r = request(LOCATION_MODE_GNSS);
  r.callback = nullptr;
  EXPECT_EQ(-1, xrv_ulvex_location_srv_a_locate_req(&r));
  expect_no_pending_run();
}

TEST_F(Gate, AnUnknownModeWithCidRunsAndReportsNothing) {
  loc_info r = run(5, "cmd-5");
  expect_no_position(r, LOCATION_MODE_NONE, "mode 5");
  EXPECT_STREQ("cmd-5", r.cid);
  EXPECT_EQ(LOCATION_NO_VALUE, r.glat);
  EXPECT_EQ(0u, r.gdt);
}

TEST_F(Gate, ARequestDuringARunIsRefused) {
  // Two polls of a silent receiver keep the run busy for a while.
  xrv_pal_at_set_recv_timeout_ms(1500);
  engine().set_fault(xrv_sim::GnssFault::silent);
  set_duration(2);
  ASSERT_EQ(0, ask(LOCATION_MODE_GNSS, "long"));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (context().location_status == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(1, context().location_status);
  EXPECT_EQ(-1, ask(LOCATION_MODE_GNSS, "second"));
  EXPECT_EQ(-1, ask(LOCATION_MODE_LBS));
  ASSERT_TRUE(Doubles::get().wait_calls(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_STREQ("long", Doubles::get().calls()[0].info.cid);
  expect_no_pending_run();
}

TEST_F(Gate, EveryAcceptedRequestGetsItsOwnRunAndCallback) {
  // Both requests pass the gate before the thread takes the first one.
  ASSERT_EQ(0, xrv_ulvex_location_srv_deinit());
  ASSERT_EQ(0, xrv_ulvex_location_srv_queue_init());
  ASSERT_EQ(0, ask(7, "first-command"));
  ASSERT_EQ(0, ask(LOCATION_MODE_GNSS, "second-command"));
  ASSERT_EQ(0, xrv_ulvex_location_srv_init());
  set_duration(1);
  ASSERT_TRUE(Doubles::get().wait_calls(2));
  std::vector<Call> calls = Doubles::get().calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_STREQ("first-command", calls[0].info.cid);
  EXPECT_EQ(LOCATION_MODE_NONE, calls[0].info.locate_mode);
  EXPECT_STREQ("second-command", calls[1].info.cid);
  EXPECT_EQ(LOCATION_MODE_LBS, calls[1].info.locate_mode) << "a failed GNSS run";
}

TEST_F(Gate, TheCidKeepsTwentyCharacters) {
  loc_info r = run(6, "ABCDEFGHIJKLMNOPQRSTUVW");  // 23 characters
  EXPECT_STREQ("ABCDEFGHIJKLMNOPQRST", r.cid);
}

TEST_F(Gate, CallbacksRunOnTheServiceThreadUnderItsWakeLock) {
  run(8, "where");
  Call c = Doubles::get().calls().back();
  EXPECT_NE(std::this_thread::get_id(), c.thread);
  EXPECT_FALSE(c.wake_lock_released_before);
  EXPECT_TRUE(wait_idle());
  EXPECT_TRUE(xrv_test::diag_contains("release_wake_lock location"));
}

// The receiver, the wake lock "location" and every later request wait for an
// acquisition's end: it comes within the longest duration, whatever duration the
// settings hold (a negative cloud value reads as 4294967295 s).
TEST_F(Gate, EveryAcquisitionEndsAndReleasesItsWakeLockWhateverItsDuration) {
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  s.gnss_max_s = 4;
  s.stop_timeout_ms = 5000;  // a run that never ends fails the test instead of holding it
  ASSERT_EQ(0, xrv_ulvex_location_settings_set(&s));
  ASSERT_EQ(4u, xrv_ulvex_location_srv_gnss_max_s());
  for (uint32_t d : {UINT32_MAX, 0x80000000u, 5u, 4u, 2u}) {
    SCOPED_TRACE(d);
    set_duration(d);
    engine().clear_records();
    xrv_diag_sink_clear();
    size_t calls = Doubles::get().count();
    ASSERT_EQ(0, ask(LOCATION_MODE_GNSS, "dur"));
    ASSERT_TRUE(Doubles::get().wait_calls(calls + 1, 10000)) << "the acquisition did not end";
    ASSERT_TRUE(wait_idle(10000));
    EXPECT_LE(engine().polls(), static_cast<int>(std::min(d, 4u)));
    EXPECT_GE(engine().polls(), 1);
    EXPECT_FALSE(engine().power()) << "the receiver stays on";
    // The thread gives the wake lock back once the run is over.
    size_t acquired = 0, released = 0;
    EXPECT_TRUE(pc_client_test::wait_for(
        [&] {
          acquired = released = 0;
          for (const std::string& l : xrv_test::diag_lines()) {
            acquired += l.find("acquire_wake_lock location") != std::string::npos ? 1 : 0;
            released += l.find("release_wake_lock location") != std::string::npos ? 1 : 0;
          }
          return released >= 1;
        },
        10000));
    EXPECT_EQ(1u, acquired);
    EXPECT_EQ(acquired, released);
  }
}

TEST_F(Gate, TheServiceThreadEndsWithoutAQueueInsteadOfSpinning) {
  ASSERT_EQ(0, xrv_ulvex_location_srv_deinit());
  ASSERT_EQ(nullptr, context().queue);
  // Runs on this thread and must come back.
  quor_ulvex_location_srv_task_process(xrv_ulvex_location_srv_get_ctx());
  EXPECT_TRUE(xrv_test::diag_contains("no queue, location_service ends"));
  EXPECT_EQ(-1, ask(LOCATION_MODE_GNSS, "nowhere")) << "nothing can be queued";
}

// Reads of its queue that keep failing do not make the service thread spin:
// each is said once, the pause before the next doubles, and once the reads
// succeed again the thread runs the next request.
TEST_F(Gate, FailedQueueReadsArePausedAndTheThreadServesAgain) {
  const xrv_test::FailedReads r =
      xrv_test::fail_queue_reads(LOCATION_QUEUE_NAME, "[location_srv]:get queue msg fail", 4, [] {
        location_srv_msg m;
        std::memset(&m, 0, sizeof m);
        m.msg_id = LOCATION_MSG_AGPS;  // taken, and nothing done
        ASSERT_EQ(0, xrv_pal_mq_put(context().queue, &m, sizeof m, nullptr));
      });
  xrv_test::expect_backed_off(r, 100, 4);
  run(8, "again");
}

// ---- Reads ----

class Reads : public LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    start_world(kNetwork, "[gnss]\nnofix_polls = 0\n");
  }
};

TEST_F(Reads, BeforeStartThereIsNoPosition) {
  loc_info r = xrv_ulvex_location_srv_get_location_info();
  expect_no_position(r, LOCATION_MODE_NONE, "before start");
  EXPECT_EQ(LOCATION_NO_VALUE, r.glat);
  EXPECT_EQ(LOCATION_NO_VALUE, r.glng);
  EXPECT_EQ(LOCATION_NO_VALUE, r.galt);
  EXPECT_EQ(LOCATION_NO_VALUE, r.grad);
  EXPECT_EQ(0u, r.gdt);
  EXPECT_EQ(0u, r.timestamp);
  EXPECT_STREQ("", r.cid);
}

TEST_F(Reads, TheResultIsConsumedAndTheLastFixAges) {
  start_service(30);
  Doubles::get().fixed_now = 1700000000;
  loc_info cb = run(LOCATION_MODE_GNSS, "cmd-1");
  EXPECT_EQ(LOCATION_MODE_GNSS, cb.locate_mode);
  EXPECT_NEAR(48.1173, cb.lat, 1e-4);
  EXPECT_NEAR(11.516667, cb.lng, 1e-4);
  EXPECT_NEAR(545.4, cb.altitude, 1e-3);
  EXPECT_NEAR(0.9, cb.radius, 1e-6);
  // The callback shows the last fresh fix as it stood before this run.
  EXPECT_EQ(LOCATION_NO_VALUE, cb.glat);
  EXPECT_EQ(0u, cb.gdt);
  EXPECT_EQ(0u, cb.timestamp);

  Doubles::get().fixed_now = 1700000030;
  loc_info first = xrv_ulvex_location_srv_get_location_info();
  EXPECT_EQ(LOCATION_MODE_GNSS, first.locate_mode);
  EXPECT_EQ(cb.lat, first.lat);
  EXPECT_EQ(cb.lat, first.glat);
  EXPECT_EQ(cb.lng, first.glng);
  EXPECT_EQ(cb.altitude, first.galt);
  EXPECT_EQ(cb.radius, first.grad);
  EXPECT_EQ(30u, first.gdt);
  EXPECT_EQ(1700000000u, first.timestamp) << "the time of the last fresh fix";
  EXPECT_STREQ("", first.cid);

  Doubles::get().fixed_now = 1700000100;
  loc_info second = xrv_ulvex_location_srv_get_location_info();
  expect_no_position(second, LOCATION_MODE_NONE, "read once already");
  EXPECT_EQ(first.glat, second.glat);
  EXPECT_EQ(100u, second.gdt);
  EXPECT_EQ(1700000000u, second.timestamp);

  // A clock set back before the fix gives no age rather than a wrap.
  Doubles::get().fixed_now = 1600000000;
  EXPECT_EQ(0u, xrv_ulvex_location_srv_get_location_info().gdt);

  // The next callback shows this fix as the last fresh one.
  Doubles::get().fixed_now = 1700000200;
  loc_info next = run(LOCATION_MODE_GNSS, "cmd-2");
  EXPECT_EQ(cb.lat, next.glat);
  EXPECT_EQ(200u, next.gdt);
  EXPECT_EQ(1700000000u, next.timestamp);
}

// ---- Settings ----

TEST_F(Reads, UrlAndTokenKeepBootstrapsLengthsAndAreNeverCut) {
  const std::string url150 = "https://example.invalid/" + std::string(150 - 24, 'u');
  const std::string token136 = std::string(136, 't');
  ASSERT_EQ(150u, url150.size());
  xrv_ulvex_location_srv_set_url_token(url150.c_str(), token136.c_str());
  EXPECT_EQ(url150, context().url);
  EXPECT_EQ(token136, context().token);
  xrv_ulvex_location_srv_set_url_token((url150 + "x").c_str(), "short");
  xrv_ulvex_location_srv_set_url_token("https://a.invalid/", (token136 + "x").c_str());
  xrv_ulvex_location_srv_set_url_token(nullptr, "t");
  xrv_ulvex_location_srv_set_url_token("https://a.invalid/", nullptr);
  EXPECT_EQ(url150, context().url) << "refused, not cut";
  EXPECT_EQ(token136, context().token);
  EXPECT_TRUE(xrv_test::diag_contains("too long, not taken"));
  EXPECT_TRUE(xrv_test::diag_contains("[location_srv]failed for invalid param."));
  EXPECT_TRUE(xrv_test::diag_lines().size() > 0);
  for (const std::string& l : xrv_test::diag_lines()) EXPECT_EQ(std::string::npos, l.find(token136)) << l;

  // The cloud settings: a URL over 150 is refused with its token; the rest applies.
  locate_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.acquisition_duration = 45;
  cfg.retry_base_interval = 7;
  std::memset(cfg.url, 'v', 151);
  std::strcpy(cfg.token, "cloud-token");
  xrv_ulvex_location_srv_set_cfg(&cfg);
  location_srv_context c = context();
  EXPECT_EQ(45u, c.acquisition_duration);
  EXPECT_EQ(7u, c.retry_base_interval);
  EXPECT_EQ(url150, c.url);
  EXPECT_EQ(token136, c.token);
  std::memset(cfg.url, 0, sizeof cfg.url);
  std::strcpy(cfg.url, "https://cloud.invalid/api/lbs/locate");
  xrv_ulvex_location_srv_set_cfg(&cfg);
  EXPECT_STREQ("https://cloud.invalid/api/lbs/locate", context().url);
  EXPECT_STREQ("cloud-token", context().token);
}

// Cloud settings without a URL or token (the platform changed other fields) keep
// the bootstrap's; the rest of them applies.
TEST_F(Reads, CloudSettingsWithoutUrlOrTokenKeepTheBootstraps) {
  xrv_ulvex_location_srv_set_url_token("https://boot.invalid/api/lbs/locate", "ApiKey boot-token");
  locate_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.acquisition_duration = 77;
  xrv_ulvex_location_srv_set_cfg(&cfg);
  EXPECT_EQ(77u, context().acquisition_duration);
  EXPECT_STREQ("https://boot.invalid/api/lbs/locate", context().url);
  EXPECT_STREQ("ApiKey boot-token", context().token);
  std::strcpy(cfg.token, "cloud-token");  // a token alone replaces the token alone
  xrv_ulvex_location_srv_set_cfg(&cfg);
  EXPECT_STREQ("https://boot.invalid/api/lbs/locate", context().url);
  EXPECT_STREQ("cloud-token", context().token);
}

}  // namespace
}  // namespace loc_test
