// The connection controller: the requests it makes, what it records of a finished
// call and what it posts after a finished, failed or lost call.
#include <arpa/inet.h>

#include <cstring>

#include "pc_connection_controller.h"
#include "pc_mqtts_controller.h"
#include "pc_ctrl_fixture.h"

namespace pc_ctrl_test {
namespace {

using ConnectionTest = CtrlTest;

cntmgr_connection_req request_of(const Call& c) {
  cntmgr_connection_req r;
  std::memcpy(&r, c.bytes.data(), sizeof r);
  return r;
}

xrv_pal_data_conn_info call_info(uint8_t pdp, const char* v4, uint8_t v6_first) {
  xrv_pal_data_conn_info i;
  std::memset(&i, 0, sizeof i);
  i.interface_id = 4;
  i.pdp_type = pdp;
  inet_pton(AF_INET, v4, &i.ipv4_addr);
  i.ipv6_addr[0] = v6_first;
  return i;
}

TEST_F(ConnectionTest, MessageThreeRequestsTheCallWithTheCopiedApnAndTheCallbacks) {
  reg_info reg = make_reg(1, "iot.example");
  process(XRV_ULVEX_CLIENT_PDN_CONNECT_REQ, heap_copy(&reg, sizeof reg));
  auto calls = ctrl().calls("cntmgr_establish");
  ASSERT_EQ(1u, calls.size());
  cntmgr_connection_req req = request_of(calls[0]);
  EXPECT_STREQ("iot.example", req.profile.apn_name);
  EXPECT_EQ(0u, req.reserved[0]);
  EXPECT_EQ(&xrv_ulvex_pc_client_conmgr_establish_cb, req.establish_cb);
  EXPECT_EQ(&xrv_ulvex_pc_client_conmgr_deactive_notify_cb, req.deact_ind_cb);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_cntmgr_establish_process(nullptr));
  ctrl().set_result("cntmgr_establish", -1);
  EXPECT_EQ(-1, xrv_ulvex_pc_client_cntmgr_establish_process(&reg));
}

TEST_F(ConnectionTest, ReleaseOnlyWhileConnectingOrConnected) {
  struct Row {
    int32_t state;
    size_t releases;
  };
  const Row rows[] = {{CNTMGR_INITIAL, 0},
                      {CNTMGR_DISCONNECTING, 0},
                      {CNTMGR_DISCONNECTED, 0},
                      {CNTMGR_CONNECTING, 1},
                      {CNTMGR_CONNECTED, 1}};
  for (const Row& r : rows) {
    ctrl().clear();
    ctrl().cntmgr_state = r.state;
    EXPECT_EQ(0, xrv_ulvex_pc_client_cntmgr_release_process()) << r.state;
    EXPECT_EQ(r.releases, ctrl().count("cntmgr_release")) << r.state;
  }
  ctrl().set_result("cntmgr_release", -1);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_cntmgr_release_process());
}

TEST_F(ConnectionTest, GoodCallRecordsAddressesPostsBootstrapAndTellsEsim) {
  xrv_pal_data_conn_info v4 = call_info(3, "10.1.2.3", 0xfe);
  xrv_ulvex_pc_client_conmgr_establish_cb(1, &v4);
  EXPECT_EQ(4u, info()->data_ifindex);
  const uint8_t want4[4] = {10, 1, 2, 3};
  EXPECT_EQ(0, std::memcmp(want4, info()->ipv4_addr, 4));
  EXPECT_EQ(0, info()->ipv6_addr[0]) << "a dual call records only the IPv4 address";
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ}, drain());
  EXPECT_EQ(1u, ctrl().count("esimsrv_datacall_success_notify"));

  xrv_pal_data_conn_info v6 = call_info(2, "10.9.9.9", 0x20);
  xrv_ulvex_pc_client_conmgr_establish_cb(1, &v6);
  EXPECT_EQ(0x20, info()->ipv6_addr[0]);
  EXPECT_EQ(0, std::memcmp(want4, info()->ipv4_addr, 4)) << "an IPv6 call leaves the IPv4 address";
}

// The reconnect timer asks for the bootstrap itself; the eSIM service still hears
// of each call that comes up meanwhile.
TEST_F(ConnectionTest, ReconnectTimerRunningMeansNoBootstrapButAnEsimNoticePerCall) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_start_s(&info()->re_con_timer, 600));
  for (unsigned call = 1; call <= 2; ++call) {
    xrv_pal_data_conn_info i = call_info(call, "10.0.0.1", 0);
    xrv_ulvex_pc_client_conmgr_establish_cb(1, &i);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(call, ctrl().count("esimsrv_datacall_success_notify"));
  }
  EXPECT_EQ(10, info()->ipv4_addr[0]);
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
}

// A call that came up but whose bootstrap cannot be queued (the client's queue
// is gone at that moment, as a post refused to break a ring of waiting threads
// would be) gets its bootstrap from re_con_timer: the call never stays without
// its platform connection.
TEST_F(ConnectionTest, AGoodCallWhoseBootstrapCannotBeQueuedGetsItFromTheReconnectTimer) {
  struct Delays {
    Delays() {
      pc_mqtts_delays d = xrv_ulvex_pc_client_dqn_get_delays();
      d.reconnect_ms = 300;
      xrv_ulvex_pc_client_dqn_set_delays(&d);
    }
    ~Delays() { xrv_ulvex_pc_client_dqn_set_delays(nullptr); }
  } delays;
  xrv_pal_data_conn_info i = call_info(1, "10.0.0.1", 0);
  pc_client_test::retire_client_queue();  // a timer under way may still hold it
  xrv_ulvex_pc_client_conmgr_establish_cb(1, &i);
  ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
  EXPECT_EQ(1u, ctrl().count("esimsrv_datacall_success_notify"));
  std::vector<uint32_t> got;
  pc_client_test::wait_for([&] {
    got = drain();
    return !got.empty();
  });
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ}, got) << "the bootstrap was lost";
}

TEST_F(ConnectionTest, EcStayOffFlagMeansNoBootstrapButEsimNotice) {
  info()->ec_mqtt_off.store(1);
  xrv_pal_data_conn_info i = call_info(1, "10.0.0.1", 0);
  xrv_ulvex_pc_client_conmgr_establish_cb(1, &i);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(1u, ctrl().count("esimsrv_datacall_success_notify"));
}

TEST_F(ConnectionTest, FailedCallIsAskedAgainOnlyWhileReady) {
  xrv_pal_data_conn_info i = call_info(1, "10.0.0.1", 0);
  ctrl().devmgr_reg = make_reg(0, "old.apn");
  xrv_ulvex_pc_client_conmgr_establish_cb(0, &i);
  EXPECT_TRUE(drain().empty());
  ctrl().devmgr_reg = make_reg(1, "now.apn");
  xrv_ulvex_pc_client_conmgr_establish_cb(0, &i);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
  ASSERT_EQ(1u, connect_copies.size());
  EXPECT_STREQ("now.apn", connect_copies[0].apn.apn_name);
  // Without a record nothing is recorded or posted.
  xrv_ulvex_pc_client_conmgr_establish_cb(1, nullptr);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ConnectionTest, LostCallLeavesThePlatformThenDialsAgain) {
  ctrl().devmgr_reg = make_reg(1);
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_start_s(&info()->real_rep_timer, 600));
  ctrl().mqtt_state = MQTT_CONNECTTED;
  xrv_ulvex_pc_client_conmgr_deactive_notify_cb(-1, 36);
  EXPECT_EQ((std::vector<uint32_t>{XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ, XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}), drain());
  EXPECT_EQ(0u, xrv_pal_timer_isRunning(info()->real_rep_timer.timer));
  ctrl().mqtt_state = MQTT_IDLE;
  xrv_ulvex_pc_client_conmgr_deactive_notify_cb(-1, 36);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
}

// A call lost before it held is dialled again by the connection manager after its
// retry pause (its state shows the retry): the client leaves the platform and asks
// for no call of its own, which would only be refused. A call that held is asked
// for again at once.
TEST_F(ConnectionTest, LostCallIsAskedForAgainUnlessTheManagerRedialsItself) {
  struct Row {
    int32_t manager_state;  // after the loss
    std::vector<uint32_t> posted;
  };
  const Row rows[] = {
      {CNTMGR_DISCONNECTED, {XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ, XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}},
      {CNTMGR_CONNECTING, {XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ}},
  };
  ctrl().devmgr_reg = make_reg(1);
  ctrl().mqtt_state = MQTT_CONNECTTED;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.manager_state);
    ctrl().cntmgr_state = r.manager_state;
    xrv_ulvex_pc_client_conmgr_deactive_notify_cb(1, 36);
    EXPECT_EQ(r.posted, drain());
  }
}

// The eSIM service hears of every end of the call, lost or released, so that the
// next call's status query waits for that call's bootstrap settings; a release
// that failed left the call up and says nothing.
TEST_F(ConnectionTest, AnEndedCallTellsTheEsimService) {
  ctrl().devmgr_reg = make_reg(1);
  ctrl().mqtt_state = MQTT_IDLE;
  xrv_ulvex_pc_client_conmgr_deactive_notify_cb(-1, 36);
  EXPECT_EQ(1u, ctrl().count("esimsrv_datacall_end_notify"));
  drain();
  xrv_ulvex_pc_client_conmgr_release_cb(DATA_CALL_DISCONNECTED);
  EXPECT_EQ(2u, ctrl().count("esimsrv_datacall_end_notify"));
  xrv_ulvex_pc_client_conmgr_release_cb(DATA_CALL_CONNECTED);
  EXPECT_EQ(2u, ctrl().count("esimsrv_datacall_end_notify"));
  EXPECT_EQ(0u, ctrl().count("esimsrv_datacall_success_notify"));
}

// A lost call whose platform leave cannot be queued asks for no new call: here
// the client's queue is gone just when the leave is posted, and back by the time a
// new call would be asked for.
TEST_F(ConnectionTest, LostCallWhoseLeaveCannotBeQueuedDialsNoNewCall) {
  ctrl().devmgr_reg = make_reg(1);
  ctrl().table().mqtts_get_state = []() -> uint32_t {
    pc_client_test::retire_client_queue();  // a timer under way may still hold it
    return MQTT_CONNECTTED;
  };
  ctrl().table().devmgr_get_reg_info = []() -> const reg_info* {
    if (!xrv_ulvex_pc_client_get_info()->queue) xrv_ulvex_pc_client_queue_init();
    return &CtrlLinks::get().devmgr_reg;
  };
  xrv_ulvex_pc_client_conmgr_deactive_notify_cb(-1, 36);
  if (!info()->queue) {
    ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
  }
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(xrv_test::diag_contains("send pc client queue fail."));
}

TEST_F(ConnectionTest, RedialUsesTheDeviceManagersCurrentApn) {
  ctrl().devmgr_reg = make_reg(0, "redial.apn");
  EXPECT_EQ(0, xrv_ulvex_pc_client_cntmgr_redial_process());
  auto calls = ctrl().calls("cntmgr_redial");
  ASSERT_EQ(1u, calls.size());
  EXPECT_STREQ("redial.apn", request_of(calls[0]).profile.apn_name);
  ctrl().set_result("cntmgr_redial", 2104);
  EXPECT_EQ(2104, xrv_ulvex_pc_client_cntmgr_redial_process());
}

}  // namespace
}  // namespace pc_ctrl_test
