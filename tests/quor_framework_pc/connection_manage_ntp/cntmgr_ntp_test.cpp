// Network time against the local platform's NTP responder: the clock set from a
// true answer, the second server asked when the first is silent, answers that
// must not set the clock, an IPv6-only call asking server 2 over IPv6, and one
// synchronisation per boot.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

#include "cntmgr_internal.h"
#include "connection_manage.h"
#include "xrv_local_platform.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_time.h"
#include "xrv_test_support.h"

namespace {

using xrv::sim::LocalPlatform;
using xrv::sim::LocalPlatformOptions;
using xrv::sim::NtpMode;

constexpr int64_t kServerTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// Each test calls the synchronisation directly and checks its effects as soon as it returns. The
// sync flag, time record, PDP type and environment belong to the process, not the fixture, so
// SetUp and TearDown both reset them.
class NtpTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // The IPv6 listener is what lets a test point a server at ::1.
    root_.write_file("/platform.json", "{\"listen\": {\"host\": \"127.0.0.1\", \"ipv6\": true}}");
    LocalPlatformOptions o;
    o.root = root_.path();
    o.config_file = root_.at("/platform.json");
    platform_.reset(new LocalPlatform(o));
    // The port is read from the running platform, so the platform has to be constructed first.
    setenv("XRV_PORT_NTP", std::to_string(platform_->ntp().port).c_str(), 1);
    setenv("XRV_HOST_NTP_1", "127.0.0.1", 1);
    // Both servers lead to the same responder, so its request count tells how many servers were
    // asked.
    setenv("XRV_HOST_NTP_2", "127.0.0.1", 1);
    xrv_ulvex_cntmgr_set_ntp_wait_ms(400);
    // With the flag left at 1, the synchronisation would return without asking a server.
    xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
    pc_client_utc_time* rec = xrv_ulvex_cntmgr_get_utc_time_record();
    // Zero here lets the tests of refused answers prove that nothing was stored.
    rec->txTm = 0;
    rec->sys_time = 0;
    set_pdp_type(XRV_PAL_PDP_IPV4);
    platform_->set_ntp(NtpMode::normal, kServerTime);
  }
  void TearDown() override {
    unsetenv("XRV_PORT_NTP");
    unsetenv("XRV_HOST_NTP_1");
    unsetenv("XRV_HOST_NTP_2");
    xrv_ulvex_cntmgr_set_ntp_wait_ms(0);
    xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
    set_pdp_type(0);
    // The platform's configuration lies in the test's root, so it goes before the base class tears
    // down.
    platform_.reset();
    RootedTest::TearDown();
  }
  // Stands in for a real data call: the synchronisation picks the address family from this field,
  // so it must be set beforehand.
  static void set_pdp_type(uint8_t t) {
    std::lock_guard<std::mutex> g(cntmgr::state_mutex());
    xrv_ulvex_cntmgr_get_context()->conn_info.pdp_type = t;
  }
  // One entry per setting of the clock, so an empty list means that it was never set.
  static std::vector<std::string> clock_settings() { return xrv_test::recorded("clock"); }
  std::unique_ptr<LocalPlatform> platform_;
};

TEST_F(NtpTest, TrueAnswerSetsTheClockOncePerBoot) {
  traffic_info rec;
  // Zeroing also clears start_time_flag, so the 1 read back later must come from the
  // synchronisation.
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.version, "1.0", 4);
  rec.enable = 1;
  std::snprintf(rec.start_time, sizeof rec.start_time, "19700101000000");
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&rec), sizeof rec));

  // Taken before the exchange, as the lower bound for the uptime stored with the answer.
  uint32_t up = xrv_pal_get_sys_time();
  xrv_ulvex_cntmgr_sync_ntp_time();
  EXPECT_EQ(1u, xrv_ulvex_cntmgr_get_ntp_sync_flag());
  EXPECT_TRUE(xrv_test::diag_contains("PDP_TYPE_IPV4 set host before NTP"));
  EXPECT_TRUE(xrv_test::diag_contains("sync ntp server success, host1"));
  std::vector<std::string> clock = clock_settings();
  ASSERT_EQ(1u, clock.size());
  // Only the whole seconds are compared: the text must begin with "1700000000.", whatever fraction
  // follows.
  EXPECT_EQ(0u, clock[0].find(std::to_string(kServerTime) + ".")) << clock[0];
  pc_client_utc_time* utc = xrv_ulvex_cntmgr_get_utc_time_record();
  EXPECT_EQ(static_cast<uint32_t>(kServerTime), utc->txTm.load());
  EXPECT_GE(utc->sys_time.load(), up);
  EXPECT_LE(utc->sys_time.load(), up + 5);

  std::vector<xrv::sim::NtpRequestRecord> asked = platform_->ntp_requests();
  ASSERT_EQ(1u, asked.size());
  // 48 bytes is an NTP header without extensions, and mode 3 marks a client request.
  EXPECT_EQ(48, asked[0].length);
  EXPECT_EQ(3, asked[0].version);
  EXPECT_EQ(3, asked[0].mode);
  EXPECT_EQ("normal", asked[0].answered);

  // The traffic record's provisional start time is replaced, once.
  ASSERT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&rec), sizeof rec));
  EXPECT_EQ(1, rec.start_time_flag);
  EXPECT_STRNE("19700101000000", rec.start_time);

  // A query 90 seconds on.
  utc->sys_time = utc->sys_time.load() - 90;
  // Moving the stored uptime back 90 seconds looks the same as 90 seconds passing, because the
  // time returned is the server's time plus the uptime elapsed since it was stored.
  cntmgr_date_time now;
  ASSERT_EQ(0, xrv_ulvex_cntmgr_get_ntp_time(&now));
  EXPECT_GE(now.seconds, static_cast<uint32_t>(kServerTime + 90));
  EXPECT_LE(now.seconds, static_cast<uint32_t>(kServerTime + 95));
  // 22:13:20 plus 90 seconds is 22:14:50 UTC, so the year and hour hold across the five seconds of
  // slack.
  EXPECT_EQ(2023, now.calendar.year);
  EXPECT_EQ(22, now.calendar.hour);

  // The boot's next data call asks nobody.
  size_t seam_records = xrv_test::recorded("system").size();
  xrv_ulvex_cntmgr_sync_ntp_time();
  EXPECT_EQ(1u, platform_->ntp_requests().size());
  EXPECT_EQ(1u, clock_settings().size());
  EXPECT_EQ(seam_records, xrv_test::recorded("system").size()) << "no traffic record write either";
}

TEST_F(NtpTest, SilentFirstServerThenTheSecondAnswers) {
  setenv("XRV_HOST_NTP_1", "127.0.0.2", 1);  // nothing listens there
  xrv_ulvex_cntmgr_sync_ntp_time();
  EXPECT_EQ(1u, xrv_ulvex_cntmgr_get_ntp_sync_flag());
  EXPECT_TRUE(xrv_test::diag_contains("ntp: select failed, continue result: 0"));
  EXPECT_TRUE(xrv_test::diag_contains("sync first ntp server failed, need to sync another one"));
  EXPECT_TRUE(xrv_test::diag_contains("sync ntp server success, host2"));
  // The responder sees only the second server's request, as the first went to an address where it
  // does not listen.
  EXPECT_EQ(1u, platform_->ntp_requests().size());
  EXPECT_EQ(1u, clock_settings().size());
}

TEST_F(NtpTest, AnswersThatMustNotSetTheClock) {
  struct Case {
    NtpMode mode;
    const char* log;
  };
  const Case cases[] = {
      {NtpMode::silent, "ntp: select failed, continue result: 0"},
      {NtpMode::zero, "ntp: answer ignored"},
      {NtpMode::short_answer, "ntp: answer ignored (length 10"},
      {NtpMode::foreign_port, "ntp: answer from another peer ignored"},
      {NtpMode::wrong_origin, "ntp: answer ignored"},
      {NtpMode::unsynchronised, "ntp: answer ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Several cases expect the same log text, and each expects exactly two requests, so leftovers
    // from the case before would satisfy or spoil these checks.
    xrv_diag_sink_clear();
    platform_->reset_records();
    platform_->set_ntp(c.mode, kServerTime);
    xrv_ulvex_cntmgr_sync_ntp_time();
    // A flag still at 0 is also what lets the next case ask again.
    EXPECT_EQ(0u, xrv_ulvex_cntmgr_get_ntp_sync_flag());
    EXPECT_TRUE(clock_settings().empty()) << "the clock stays untouched";
    EXPECT_EQ(0u, xrv_ulvex_cntmgr_get_utc_time_record()->txTm.load());
    EXPECT_TRUE(xrv_test::diag_contains(c.log));
    // A refused answer moves on to the second server just as silence does.
    EXPECT_EQ(2u, platform_->ntp_requests().size()) << "both servers asked";
    cntmgr_date_time d;
    EXPECT_EQ(-1, xrv_ulvex_cntmgr_get_ntp_time(&d));
  }
  // Once the server answers truly, the next data call synchronises.
  platform_->set_ntp(NtpMode::normal, kServerTime);
  xrv_ulvex_cntmgr_sync_ntp_time();
  EXPECT_EQ(1u, xrv_ulvex_cntmgr_get_ntp_sync_flag());
}

TEST_F(NtpTest, Ipv6OnlyCallAsksServerTwoFirstOverIpv6) {
  set_pdp_type(XRV_PAL_PDP_IPV6);
  setenv("XRV_HOST_NTP_1", "127.0.0.1", 1);
  setenv("XRV_HOST_NTP_2", "::1", 1);
  xrv_ulvex_cntmgr_sync_ntp_time();
  EXPECT_EQ(1u, xrv_ulvex_cntmgr_get_ntp_sync_flag());
  EXPECT_TRUE(xrv_test::diag_contains("PDP_TYPE_IPV6 set host before NTP"));
  // In the log, host1 is the host asked first, which on this call is the one from XRV_HOST_NTP_2.
  EXPECT_TRUE(xrv_test::diag_contains("sync ntp server success, host1"));
  std::vector<xrv::sim::NtpRequestRecord> asked = platform_->ntp_requests();
  ASSERT_EQ(1u, asked.size());
  // The sender's address may be written with or without brackets before its port.
  EXPECT_TRUE(std::regex_search(asked[0].from, std::regex("^::1:|^\\[::1\\]:"))) << asked[0].from;
}

TEST_F(NtpTest, Ipv6OnlyCallDoesNotAskAnIpv4OnlyServer) {
  set_pdp_type(XRV_PAL_PDP_IPV6);
  setenv("XRV_HOST_NTP_2", "127.0.0.1", 1);  // the IPv6 family finds no address in it
  xrv_ulvex_cntmgr_sync_ntp_time();
  EXPECT_EQ(0u, xrv_ulvex_cntmgr_get_ntp_sync_flag());
  EXPECT_TRUE(xrv_test::diag_contains(
      "ntp: server address 127.0.0.1 refused: an IPv4 address, and the data call has no IPv4 address: Address family "
      "for hostname not supported"));
  EXPECT_TRUE(xrv_test::diag_contains("ntp: dns failed"));
  // The refusal comes before anything is sent, so the responder sees no request at all.
  EXPECT_TRUE(platform_->ntp_requests().empty());
}

}  // namespace
