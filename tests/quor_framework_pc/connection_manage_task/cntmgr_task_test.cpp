// The connection manager with its thread, through the simulated modem: calls up
// and released, the retry chain and its give-up, attempts that cannot run, a
// release that wins over a dial, the redial of a connected call and the network's
// end of the call.
#include <cstring>
#include <thread>

#include "cntmgr_task_fixture.h"
#include "mqe_internal.h"
#include "mqtts_client.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_socket.h"

namespace {

using cntmgr_test::callbacks;
using cntmgr_test::make_req;
using cntmgr_test::on_release;
using cntmgr_test::TaskTest;
using cntmgr_test::wait_until;
using Clock = std::chrono::steady_clock;

TEST_F(TaskTest, StartsInitialWithTheDefaultRecord) {
  if (!started_here_) GTEST_SKIP() << "the manager was started by an earlier test of this process";
  EXPECT_EQ(CNTMGR_INITIAL, state());
  traffic_info rec;
  ASSERT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, reinterpret_cast<uint8_t*>(&rec), sizeof rec));
  EXPECT_STREQ("1.0", rec.version);
  EXPECT_EQ(0, rec.enable);
  EXPECT_TRUE(xrv_test::diag_contains("create queue success!"));
  EXPECT_TRUE(xrv_test::diag_contains("create all timer success!"));
  cntmgr_context* c = xrv_ulvex_cntmgr_get_context();
  EXPECT_NE(nullptr, c->thread);
  EXPECT_EQ(0, xrv_pal_timer_isRunning(c->retry_timer));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(c->traffic_timer));
}

TEST_F(TaskTest, CallComesUpTheFirstAndTheSecondTime) {
  cntmgr_connection_req r = make_req("internet");
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>{"establish 1"}, after(1));
  cntmgr_test::Callback up = callbacks().all()[0];
  EXPECT_NE(std::this_thread::get_id(), up.thread) << "told on the manager's thread";
  EXPECT_EQ(1, up.info.profile_index);
  EXPECT_STREQ("internet", up.info.apn_name);
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  char name[XRV_ULVEX_CNTMGR_IFNAME_SIZE];
  ASSERT_EQ(0, xrv_ulvex_cntmgr_get_network_interface_name_req(name));
  EXPECT_STREQ("rmnet_data0", name);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_EQ(CNTMGR_DISCONNECTING, state());
  ASSERT_EQ(std::vector<std::string>({"establish 1", "release 1"}), after(2));
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ(0u, live_sessions());
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_get_network_interface_name_req(name));
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>({"establish 1", "release 1", "establish 1"}), after(3));
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  // Every message ran under the manager's wake lock.
  EXPECT_GE(wake_locks(), 3u);
  // The last message's lock goes right after its callback: every lock taken is
  // released (a message the manager takes meanwhile counts on both sides).
  EXPECT_TRUE(wait_until([&] { return wake_locks() == wake_locks(false); }));
}

TEST_F(TaskTest, FourFailedAttemptsWithGrowingPausesThenTheGiveUp) {
  xrv_ulvex_cntmgr_set_retry_period_ms(200);
  fail_starts();
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>{"establish 0"}, after(1, 60000));
  EXPECT_EQ(4u, starts()) << "one attempt and three retries";
  // When the modem read each attempt's start, before it refused it: the pause
  // before retry n begins after the refusal of attempt n - 1 and ends before
  // retry n is sent, so it lies wholly between the two stamps, whatever the
  // load delays.
  const std::vector<Clock::time_point> at = start_times();
  ASSERT_EQ(4u, at.size());
  for (size_t n = 1; n < 4; ++n) {
    const double gap_ms = std::chrono::duration<double, std::milli>(at[n] - at[n - 1]).count();
    EXPECT_GE(gap_ms, 200.0 * n) << "pause " << n;
  }
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ(0u, cntmgr::retry_figures().retry_count);
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_cntmgr_get_context()->retry_timer));
  EXPECT_TRUE(xrv_test::diag_contains("Retry maximum number, notify recovery"));
  EXPECT_EQ(3u, lines_with("data call fail, retry count"));
}

TEST_F(TaskTest, AttemptsThatCannotRunWhileUnregisteredEndInTheGiveUp) {
  modem_->set_registration(2, 0, false);
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>{"establish 0"}, after(1));
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ(0u, starts());
  EXPECT_EQ(4u, lines_with("register state: 2, can not start data call"));
  // Not stuck: the next request is taken.
  modem_->set_registration(1, 1, false);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>({"establish 0", "establish 1"}), after(2));
}

TEST_F(TaskTest, AttemptThatFailsAfterRegistrationWasLostIsRetried) {
  fail_starts();
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(wait_until([] { return cntmgr::retry_figures().retry_count >= 1; }));
  modem_->set_registration(2, 0, false);
  modem_->clear_faults();
  ASSERT_TRUE(wait_until([] { return cntmgr::retry_figures().retry_count >= 2; }));
  modem_->set_registration(1, 1, false);
  ASSERT_EQ(std::vector<std::string>{"establish 1"}, after(1)) << "the registration came back during a pause";
  EXPECT_EQ(CNTMGR_CONNECTED, state());
}

TEST_F(TaskTest, ReleaseDuringAPauseEndsTheChain) {
  xrv_ulvex_cntmgr_set_retry_period_ms(300);
  fail_starts();
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  // The first refusal has armed the first pause; the line stays, where the
  // count it reports moves on with the next refusal.
  ASSERT_TRUE(xrv_test::wait_diag("data call fail, retry count 1", 20000));
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts()) << "answered at once";
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  uint32_t dialled = starts();
  EXPECT_FALSE(wait_until([&] { return starts() > dialled; }, 1500)) << "no attempt after the release";
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts());
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
}

TEST_F(TaskTest, ReleaseDuringARunningAttemptLeavesNoCallUp) {
  start_modem("[data]\nconnect_delay_ms = 800\n");
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(wait_until([this] { return starts() == 1; }));
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts());
  ASSERT_TRUE(xrv_test::wait_diag("data call came up after its release was reported, released at once", 20000));
  EXPECT_TRUE(wait_until([this] { return live_sessions() == 0; }));
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts()) << "no late establish callback";
}

TEST_F(TaskTest, RedialOfAConnectedCallGoesThroughTheFourStates) {
  connect();
  xrv_diag_sink_clear();
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_redial_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>{"establish 1"}, after(1));
  EXPECT_EQ(
      std::vector<std::string>({"CNTMGR_CONNECTED -> CNTMGR_DISCONNECTING", "CNTMGR_DISCONNECTING -> CNTMGR_CONNECTING",
                                "CNTMGR_CONNECTING -> CNTMGR_DISCONNECTED", "CNTMGR_DISCONNECTED -> CNTMGR_CONNECTED"}),
      cntmgr_test::transitions());
  EXPECT_EQ(1u, live_sessions());
}

TEST_F(TaskTest, NetworkEndOfItsCallIsReported) {
  connect();
  cntmgr_test::pass_hold();
  modem_->drop_data_session(4);
  ASSERT_EQ(std::vector<std::string>{"deact 1 3"}, after(1));
  EXPECT_NE(std::this_thread::get_id(), callbacks().all()[0].thread);
  EXPECT_EQ(CNTMGR_DISCONNECTED, state());
  char name[XRV_ULVEX_CNTMGR_IFNAME_SIZE];
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_get_network_interface_name_req(name));
  EXPECT_EQ(0u, xrv_ulvex_cntmgr_get_pdp_type());
  xrv_pal_data_conn_info cleared = cntmgr::conn_info_snapshot();
  EXPECT_EQ(0, cleared.profile_index);
}

// A network that accepts each call and ends it right after: the manager dials
// again only as its retry chain allows, four calls for one connect request, then
// gives up and tells recovery; the requester hears of each call and its end.
TEST_F(TaskTest, NetworkThatEndsEachCallAtOnceIsDialledAsTheRetryChainAllows) {
  modem_->end_sessions_after(300);
  cntmgr_connection_req r = make_req();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(xrv_test::wait_diag("Retry maximum number, notify recovery", 60000)) << "no give-up";
  ASSERT_TRUE(wait_until([this] { return state() == CNTMGR_DISCONNECTED; }));
  EXPECT_EQ(1u + XRV_ULVEX_CNTMGR_RETRY_MAX, starts()) << "one call and three retries";
  EXPECT_EQ(1u, lines_with("Retry maximum number, notify recovery"));
  EXPECT_TRUE(wait_until([this] { return live_sessions() == 0; }));
  // Each call reported up was reported lost.
  ASSERT_TRUE(wait_until([] {
    size_t up = 0, lost = 0;
    for (const std::string& t : callbacks().texts()) {
      up += t == "establish 1";
      lost += t == "deact 1 3";
    }
    return up == lost;
  }));
  // The requester decides what comes next: the manager dials no more.
  uint32_t dialled = starts();
  EXPECT_FALSE(wait_until([&] { return starts() > dialled; }, 1000));
}

TEST_F(TaskTest, EndOfAnotherCallIsIgnored) {
  connect();
  xrv_pal_data_conn_deact_ind other{0, 7, 36};
  xrv_ulvex_cntmgr_connection_deact_callback(&other);
  EXPECT_EQ(CNTMGR_CONNECTED, state());
  EXPECT_TRUE(callbacks().all().empty());
  EXPECT_TRUE(xrv_test::diag_contains("enter deact callback but not the id of cntmgr, not need to be handled"));
  char name[XRV_ULVEX_CNTMGR_IFNAME_SIZE];
  EXPECT_EQ(0, xrv_ulvex_cntmgr_get_network_interface_name_req(name));
}

// A failed read of its queue does not end the manager's thread: it reads again
// after a pause that doubles while the reads keep failing, each failed read said
// once in the log, and then serves the requests that waited meanwhile.
TEST_F(TaskTest, FailedQueueReadsArePausedAndTheThreadServesAgain) {
  // The next four reads fail as on a removed queue. The read already waiting
  // ends with a message the manager ignores; the reads after it fail.
  ASSERT_EQ(0, xrv_seam_host_fail(XRV_SEAM_FAULT_MQ_GET, XRV_ULVEX_CNTMGR_QUEUE_NAME, 4));
  ASSERT_EQ(0, xrv_ulvex_cntmgr_send_queue_message(0));
  ASSERT_TRUE(wait_until([] { return lines_with("get queue message failed, next read in 800 ms") == 1; }));
  std::vector<unsigned> pauses;
  const std::string line = "get queue message failed, next read in ";
  for (const std::string& l : xrv_test::diag_lines()) {
    const size_t at = l.find(line);
    if (at != std::string::npos) pauses.push_back(static_cast<unsigned>(std::stoul(l.substr(at + line.size()))));
  }
  EXPECT_EQ((std::vector<unsigned>{100, 200, 400, 800}), pauses);
  // The pauses the thread really made: each failed read came its pause or more
  // after the one before, as the seam stamped the reads.
  xrv_test::FailedReads r;
  r.reads = xrv_seam_host_fail_hits(XRV_SEAM_FAULT_MQ_GET, XRV_ULVEX_CNTMGR_QUEUE_NAME);
  r.read_times.resize(xrv_seam_host_fail_times(XRV_SEAM_FAULT_MQ_GET, XRV_ULVEX_CNTMGR_QUEUE_NAME, nullptr, 0));
  r.read_times.resize(xrv_seam_host_fail_times(XRV_SEAM_FAULT_MQ_GET, XRV_ULVEX_CNTMGR_QUEUE_NAME, r.read_times.data(),
                                               r.read_times.size()));
  r.pauses = pauses;
  r.lines = pauses.size();
  EXPECT_EQ(4u, r.reads);
  EXPECT_EQ("", xrv_test::not_backed_off(r, 100, 4)) << "the pauses the thread made";
  // Asked after the last failed read, the call comes up once the reads succeed again.
  connect();
  EXPECT_EQ(4u, lines_with("get queue message failed"));
}

TEST_F(TaskTest, Ipv6OnlyCallIsWhatTheMqttEngineAsks) {
  connect("v6.apn", XRV_PAL_PDP_IPV6);
  EXPECT_EQ(1u, xrv_ulvex_cntmgr_get_pdp_type());
  // The client starts once in a process, as the daemon starts it: a repeat of
  // this test finds it running.
  static bool mqtt_started = false;
  if (!mqtt_started) {
    mqtt_started = true;
    ASSERT_EQ(0, xrv_ulvex_mqtts_client_init());
    // A message on the MQTT client's queue, so that the program removes the queue at exit.
    ASSERT_EQ(0, xrv_ulvex_mqtts_disconnect_req());
  }
  mqe_client_hooks hooks = mqe_hooks_get();
  ASSERT_NE(nullptr, hooks.ip_type_for);
  uint32_t type = 9;
  char why[128];
  EXPECT_EQ(0, hooks.ip_type_for("broker.example", &type, why, sizeof why));
  EXPECT_EQ(1u, type);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  ASSERT_EQ(std::vector<std::string>{"release 1"}, after(1));
  connect("internet", XRV_PAL_PDP_IPV4);
  EXPECT_EQ(0, hooks.ip_type_for("broker.example", &type, why, sizeof why));
  EXPECT_EQ(0u, type);
}

// The family a host is reached in over a real call of each PDP type: a name in
// the call's own (IPv6 for an IPv6-only call, else IPv4), an address in its
// own when the call has an address of that family, else refused with the
// resolver's reason. A dual-stack call that the network gave one family only
// holds no session of the other: an address of that other family is refused
// as on a call asked for the one family.
TEST_F(TaskTest, ALiteralAddressTakesItsOwnFamilyWhenTheCallHasOne) {
  const char* const kAddrFamily = "Address family for hostname not supported";
  const char* const kNoV6 = "an IPv6 address, and the data call has no IPv6 address";
  const char* const kNoV4 = "an IPv4 address, and the data call has no IPv4 address";
  // The network's side: both families, or a dual-stack call without one of them.
  const char* const kBoth = "";
  const char* const kWithoutV6 = "[data]\nipv6 = ::\n";
  const char* const kWithoutV4 = "[data]\nipv4 = 0.0.0.0\n";
  const struct {
    uint32_t pdp;
    const char* network;
    const char* host;
    int32_t result;
    uint32_t type;
    const char* why;  // the family named, when refused
  } cases[] = {
      // Dual-stack asked, IPv4 given: an IPv4-only call.
      {XRV_PAL_PDP_IPV4V6, kWithoutV6, "broker.example", 0, IP_TYPE_IPV4, nullptr},
      {XRV_PAL_PDP_IPV4V6, kWithoutV6, "10.1.2.3", 0, IP_TYPE_IPV4, nullptr},
      {XRV_PAL_PDP_IPV4V6, kWithoutV6, "::1", -1, IP_TYPE_IPV6, kNoV6},
      {XRV_PAL_PDP_IPV4V6, kWithoutV6, "2001:db8::10", -1, IP_TYPE_IPV6, kNoV6},
      // Dual-stack asked, IPv6 given: an IPv6-only call.
      {XRV_PAL_PDP_IPV4V6, kWithoutV4, "broker.example", 0, IP_TYPE_IPV6, nullptr},
      {XRV_PAL_PDP_IPV4V6, kWithoutV4, "2001:db8::10", 0, IP_TYPE_IPV6, nullptr},
      {XRV_PAL_PDP_IPV4V6, kWithoutV4, "10.1.2.3", -1, IP_TYPE_IPV4, kNoV4},
      {XRV_PAL_PDP_IPV4V6, kWithoutV4, "127.0.0.1", -1, IP_TYPE_IPV4, kNoV4},
      // The network gives both.
      {XRV_PAL_PDP_IPV4, kBoth, "broker.example", 0, IP_TYPE_IPV4, nullptr},
      {XRV_PAL_PDP_IPV4, kBoth, "10.1.2.3", 0, IP_TYPE_IPV4, nullptr},
      {XRV_PAL_PDP_IPV4, kBoth, "::1", -1, IP_TYPE_IPV6, kNoV6},
      {XRV_PAL_PDP_IPV4, kBoth, "2001:db8::10", -1, IP_TYPE_IPV6, kNoV6},
      {XRV_PAL_PDP_IPV6, kBoth, "broker.example", 0, IP_TYPE_IPV6, nullptr},
      {XRV_PAL_PDP_IPV6, kBoth, "::1", 0, IP_TYPE_IPV6, nullptr},
      {XRV_PAL_PDP_IPV6, kBoth, "10.1.2.3", -1, IP_TYPE_IPV4, kNoV4},
      {XRV_PAL_PDP_IPV4V6, kBoth, "broker.example", 0, IP_TYPE_IPV4, nullptr},
      {XRV_PAL_PDP_IPV4V6, kBoth, "10.1.2.3", 0, IP_TYPE_IPV4, nullptr},
      {XRV_PAL_PDP_IPV4V6, kBoth, "::1", 0, IP_TYPE_IPV6, nullptr},
      {XRV_PAL_PDP_IPV4V6, kBoth, "2001:db8::10", 0, IP_TYPE_IPV6, nullptr},
      // A bracketed address, or one with a zone, is no address the resolver reads bare.
      {XRV_PAL_PDP_IPV4, kBoth, "[::1]", 0, IP_TYPE_IPV4, nullptr},
  };
  uint32_t up = 0;
  const char* network = kBoth;
  for (const auto& c : cases) {
    if (c.pdp != up || c.network != network) {
      if (up != 0) {
        callbacks().clear();
        ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
        ASSERT_EQ(std::vector<std::string>{"release 1"}, after(1));
      }
      if (c.network != network) {
        start_modem(c.network);
        network = c.network;
      }
      connect("internet", c.pdp);
      up = c.pdp;
    }
    SCOPED_TRACE(std::string("pdp ") + std::to_string(c.pdp) +
                 (c.network == kWithoutV6   ? ", the network gives no IPv6 address"
                  : c.network == kWithoutV4 ? ", the network gives no IPv4 address"
                                            : ""));
    uint32_t type = 9;
    char why[128];
    std::memset(why, 'x', sizeof why);
    EXPECT_EQ(c.result, xrv_ulvex_cntmgr_ip_type_for_host(c.host, &type, why, sizeof why)) << c.host;
    EXPECT_EQ(c.type, type) << c.host;
    if (c.why) {
      EXPECT_EQ(std::string(c.why) + ": " + kAddrFamily, why) << c.host;
    } else {
      EXPECT_STREQ("", why) << c.host;
    }
  }
  // The reason is cut to the room it is given.
  uint32_t type = 9;
  char small[8];
  EXPECT_EQ(0, xrv_ulvex_cntmgr_ip_type_for_host("10.1.2.3", &type, small, sizeof small));
  callbacks().clear();
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  ASSERT_EQ(std::vector<std::string>{"release 1"}, after(1));
  connect("internet", XRV_PAL_PDP_IPV4);
  EXPECT_EQ(-1, xrv_ulvex_cntmgr_ip_type_for_host("::1", &type, small, sizeof small));
  EXPECT_STREQ("an IPv6", small);
}

// A dual-stack call that comes up with one side only is dialled again while
// its chain has retries: a side lost to a passing fault comes back.
TEST_F(TaskTest, DualStackCallWithoutItsIpv4SideIsDialledAgain) {
  xrv_sim::Fault f = refused(QMI_ERR_CALL_FAILED_V01);
  f.count = 1;  // the first start of the call, its IPv4 side's
  modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, f);
  callbacks().clear();
  cntmgr_connection_req r = make_req("internet", XRV_PAL_PDP_IPV4V6);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>{"establish 1"}, after(1));
  const xrv_pal_data_conn_info told = callbacks().all()[0].info;
  EXPECT_NE(0u, told.ipv4_addr);
  EXPECT_NE(0u, told.ipv6_pkt_handle);
  EXPECT_EQ(4u, starts()) << "two sides of two attempts";
  EXPECT_EQ(1u, lines_with("dual-stack data call up without its IPv4 side: dialled again"));
  EXPECT_EQ(2u, live_sessions()) << "the one-sided call's session was stopped";
  uint32_t type = 9;
  char why[128];
  EXPECT_EQ(0, xrv_ulvex_cntmgr_ip_type_for_host("10.1.2.3", &type, why, sizeof why));
  EXPECT_EQ(0u, xrv_ulvex_cntmgr_get_pdp_type());
}

// The one side that came up is stopped before the pause: a release during the
// pause leaves nothing running in the modem.
TEST_F(TaskTest, OneSidedDualStackCallLeavesNothingUpDuringItsPause) {
  xrv_ulvex_cntmgr_set_retry_period_ms(600000);  // the pause outlasts the test
  xrv_sim::Fault f = refused(QMI_ERR_CALL_FAILED_V01);
  f.count = 1;
  modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, f);
  cntmgr_connection_req r = make_req("internet", XRV_PAL_PDP_IPV4V6);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_TRUE(wait_until([] { return lines_with("data call fail, retry count 1") == 1; }));
  EXPECT_EQ(0u, live_sessions());
  ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
  EXPECT_EQ(std::vector<std::string>{"release 1"}, callbacks().texts());
  EXPECT_EQ(0u, live_sessions());
}

// A network that gives a dual-stack call no IPv4 address on any attempt: the
// last attempt of the chain takes the IPv6 side alone. It is an IPv6-only call
// for everyone who picks a family or an address by it, and an IPv4 peer is
// refused with its reason, never reached from the all-zero address.
TEST_F(TaskTest, DualStackCallThatNeverGetsItsIpv4SideIsAnIpv6OnlyCall) {
  start_modem("[data]\nipv4 = 0.0.0.0\n");
  callbacks().clear();
  cntmgr_connection_req r = make_req("internet", XRV_PAL_PDP_IPV4V6);
  ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
  ASSERT_EQ(std::vector<std::string>{"establish 1"}, after(1));
  EXPECT_EQ(3u, lines_with("dual-stack data call up without its IPv4 side: dialled again"));
  const xrv_pal_data_conn_info told = callbacks().all()[0].info;
  ASSERT_EQ(0u, told.ipv4_addr);
  ASSERT_NE(0u, told.ipv6_pkt_handle);
  // The requester is told of an IPv6-only call: it keeps the IPv6 address.
  EXPECT_EQ(XRV_PAL_PDP_IPV6, told.pdp_type);
  EXPECT_EQ(1u, xrv_ulvex_cntmgr_get_pdp_type()) << "the address reported is the IPv6 one";

  const std::string kNoV4 =
      "an IPv4 address, and the data call has no IPv4 address: Address family for hostname not supported";
  const struct {
    const char* host;
    int32_t result;
    uint32_t type;
    const char* why;
  } cases[] = {
      {"10.1.2.3", -1, IP_TYPE_IPV4, kNoV4.c_str()},
      {"127.0.0.1", -1, IP_TYPE_IPV4, kNoV4.c_str()},
      {"broker.example", 0, IP_TYPE_IPV6, ""},
      {"2001:db8::10", 0, IP_TYPE_IPV6, ""},
  };
  for (const auto& c : cases) {
    uint32_t type = 9;
    char why[128];
    std::memset(why, 'x', sizeof why);
    EXPECT_EQ(c.result, xrv_ulvex_cntmgr_ip_type_for_host(c.host, &type, why, sizeof why)) << c.host;
    EXPECT_EQ(c.type, type) << c.host;
    EXPECT_EQ(std::string(c.why), why) << c.host;
  }
}

// A call that comes up holding no address at all carries nothing to the
// platform: the attempt fails as a refused one does, what it left is stopped,
// and the retry chain dials again until a call with an address is up, or gives
// up with nothing left running.
TEST_F(TaskTest, CallUpWithoutAnyAddressIsAFailedAttemptAndDialledAgain) {
  const struct {
    int without;  // attempts whose runtime settings name no address
    const char* told;
    uint32_t starts;
    size_t live;
  } cases[] = {
      {2, "establish 1", 3, 1}, {4, "establish 0", 4, 0},  // the first attempt and its three retries
  };
  for (const auto& c : cases) {
    const char* const kFailed = "data call up without an IPv4 or an IPv6 address: counted as failed";
    const size_t failed_before = lines_with(kFailed);
    const uint32_t starts_before = starts();
    xrv_sim::Fault f = bare();
    f.count = c.without;
    modem_->set_fault(XRV_QMI_SVC_WDS, QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01, f);
    callbacks().clear();
    cntmgr_connection_req r = make_req("internet", XRV_PAL_PDP_IPV4);
    ASSERT_EQ(0, xrv_ulvex_cntmgr_establish_connection_req(&r));
    ASSERT_EQ(std::vector<std::string>{c.told}, after(1)) << c.without;
    EXPECT_EQ(c.starts, starts() - starts_before) << c.without;
    EXPECT_EQ(static_cast<size_t>(c.without), lines_with(kFailed) - failed_before) << c.without;
    EXPECT_EQ(c.live, live_sessions()) << c.without << ": the sessions of the calls without an address were stopped";
    if (c.live) {
      EXPECT_EQ(CNTMGR_CONNECTED, state());
      EXPECT_NE(0u, callbacks().all()[0].info.ipv4_addr);
      callbacks().clear();
      ASSERT_EQ(0, xrv_ulvex_cntmgr_release_connection_req(on_release));
      ASSERT_EQ(std::vector<std::string>{"release 1"}, after(1));
    } else {
      EXPECT_EQ(CNTMGR_DISCONNECTED, state());
    }
    modem_->clear_faults();
  }
}

}  // namespace
