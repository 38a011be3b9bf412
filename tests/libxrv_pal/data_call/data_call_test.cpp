// The data call against the simulated modem: per-family sessions, the interface
// wait, routes/MTU/DNS through the seam, rollback of what was started, and the
// reports of the network's drops.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "pdp_fixture.h"
#include "xrv_pal_qmi_callbacks.h"

namespace {

using xrv_test::diag_contains;
using xrv_test::diag_lines;
using xrv_test::recorded;

// What the deactivation callback was told.
struct Reports {
  // Guards the list below, which the callback fills while the test may be waiting on it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<xrv_pal_data_conn_deact_ind> got;
  // Waits until at least n reports have come in since the start of the test, not n new ones, so a
  // test expecting a second drop asks for 2. Testing the count under the lock also covers a report
  // that arrived before the wait began. False means the time ran out.
  bool wait_for(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
  }
};
// The callback receives only the report, so it finds the running test's record through this
// pointer.
Reports* g_reports = nullptr;

void on_deact(xrv_pal_data_conn_deact_ind* ind) {
  std::lock_guard<std::mutex> g(g_reports->mu);
  // Stores a copy, so the record does not depend on how long the caller keeps its report.
  g_reports->got.push_back(*ind);
  g_reports->cv.notify_all();
}

// Adds a record of deactivation reports to the simulated modem setup, and helpers that count log
// lines and the sessions the modem still holds.
class DataCallTest : public xrv_test::PdpTest {
 protected:
  void SetUp() override {
    PdpTest::SetUp();
    // Has to come before the registration, since the callback uses the pointer without checking
    // it.
    g_reports = &reports_;
    ASSERT_EQ(0, xrv_pal_data_connection_deactivated_regisetr(on_deact, nullptr));
  }
  // Counts lines, not occurrences: a line that holds the text twice counts once. It works on the
  // whole log since the last clearing.
  size_t count_lines(const std::string& needle) {
    auto lines = diag_lines();
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
  }
  // Asks the simulated modem itself, so a session left open is found even if the library believes
  // it has stopped it.
  size_t live_sessions() { return modem_->state().sessions.size(); }
  Reports reports_;
};

TEST_F(DataCallTest, Ipv4CallRecordsRouteMtuAndServersOnTop) {
  start_modem("[data]\nipv4 = 10.1.2.3\nipv4_dns1 = 9.9.9.9\nipv4_dns2 = 1.1.1.1\n");
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_EQ(1, info.profile_index);
  EXPECT_EQ(inet_addr("10.1.2.3"), info.ipv4_addr);
  EXPECT_EQ(0x09090909u, info.ipv4_dns_primary);
  EXPECT_NE(0u, info.ipv4_pkt_handle);
  // A zero handle marks a family that has no session.
  EXPECT_EQ(0u, info.ipv6_pkt_handle);
  EXPECT_STREQ("internet", info.apn_name);
  // The order matters in this comparison: the route is added first and the MTU set second.
  EXPECT_EQ((std::vector<std::string>{"route add default dev rmnet_data0", "ip link set rmnet_data0 mtu 1340"}),
            recorded("system"));
  // Only the servers the call delivered: no all-zero IPv6 server lines.
  EXPECT_EQ("nameserver 9.9.9.9\nnameserver 1.1.1.1\nnameserver 192.168.1.1\n", root_.read_file("/etc/resolv.conf"));
  EXPECT_EQ(0, xrv_pal_data_conn_release(&info));
  // The release has to end the session at the modem, not just clear the caller's data.
  EXPECT_EQ(0u, live_sessions());
  EXPECT_TRUE(reports_.got.empty()) << "a release is not a network drop";
}

TEST_F(DataCallTest, Ipv6CallPutsOnlyItsServerAndIpv6Route) {
  // No IPv4 server is configured here, so an IPv4 line in the resolver file would have to come
  // from an unset field.
  start_modem("[data]\nipv6_dns1 = 2001:db8::53\n");
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV6);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_EQ(0u, info.ipv4_pkt_handle);
  EXPECT_NE(0u, info.ipv6_pkt_handle);
  EXPECT_EQ((std::vector<std::string>{"ip -6 route add default dev rmnet_data0", "ip link set rmnet_data0 mtu 1340"}),
            recorded("system"));
  std::string conf = root_.read_file("/etc/resolv.conf");
  // Position 0 means that the call's server stands at the very top of the file, ahead of the
  // entries already there.
  EXPECT_EQ(0u, conf.find("nameserver 2001:db8::53\n")) << conf;
  EXPECT_EQ(std::string::npos, conf.find("0.0.0.0")) << conf;
}

TEST_F(DataCallTest, DualStackWithIpv4RefusedGoesOnWithIpv6) {
  xrv_sim::Modem& m = start_modem();
  // The last argument limits the fault to one request. IPv4 is started first and is refused, and
  // the IPv6 start that follows goes through.
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, result_fault(QMI_ERR_CALL_FAILED_V01, 1));
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4V6);
  xrv_pal_data_conn_info info;
  // One family is enough for success, so the caller has to look at the handles to learn which one
  // it got.
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_EQ(0u, info.ipv4_pkt_handle);
  EXPECT_NE(0u, info.ipv6_pkt_handle);
  EXPECT_TRUE(diag_contains("start ipv4 data call fail"));
  EXPECT_EQ((std::vector<std::string>{"ip -6 route add default dev rmnet_data0", "route add default dev rmnet_data0",
                                      "ip link set rmnet_data0 mtu 1340"}),
            recorded("system"));
  EXPECT_EQ(1u, live_sessions());
}

TEST_F(DataCallTest, DualStackWithBothFamiliesFailingFails) {
  xrv_sim::Modem& m = start_modem();
  // Without a count the fault also hits the second start, so both families are refused.
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, result_fault(QMI_ERR_CALL_FAILED_V01));
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4V6);
  xrv_pal_data_conn_info info;
  EXPECT_EQ(-1, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_TRUE(diag_contains("ipv4 & ipv6 data call fail"));
  // Two start requests prove that IPv6 was still tried after IPv4 had failed.
  EXPECT_EQ(2u, wds_requests(QMI_WDS_START_NETWORK_INTERFACE_REQ_V01));
  EXPECT_TRUE(recorded("system").empty());
}

TEST_F(DataCallTest, InterfaceNeverUpProbesThenStopsTheSessions) {
  // The sessions start normally, but the network interface stays down, so the call fails only
  // after there is something to undo.
  start_modem("[data]\niface = down\n");
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4V6);
  xrv_pal_data_conn_info info;
  EXPECT_EQ(-1, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_EQ(3u, count_lines("wait rmnet_data0 setup"));
  EXPECT_TRUE(diag_contains("fail to setup interface"));
  // One stop for each family: a failed call must not leave sessions behind, because the caller has
  // no valid result with which to release them.
  EXPECT_EQ(2u, wds_requests(QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01));
  EXPECT_EQ(0u, live_sessions());
  EXPECT_TRUE(recorded("system").empty());
  // These stops were made by the library itself, so they must not reach the user as a network
  // drop.
  EXPECT_TRUE(reports_.got.empty());
}

TEST_F(DataCallTest, InterfaceUpWithoutAddressIsNotReady) {
  start_modem("[data]\niface = noaddr\n");
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  EXPECT_EQ(-1, xrv_pal_data_conn_sync(&p, &info));
  // An interface that is up but has no address is probed again like one that is down, and after
  // three tries the started session is stopped.
  EXPECT_EQ(3u, count_lines("has no valid IPv4/IPv6 address"));
  EXPECT_EQ(0u, live_sessions());
}

TEST_F(DataCallTest, InvalidPdpTypeIsRefusedBeforeAnythingStarts) {
  start_modem();
  // Values on both sides of the accepted types, including the one just above them.
  for (uint32_t type : {0u, 4u, 255u}) {
    apn_profile p = profile("internet", type);
    xrv_pal_data_conn_info info;
    EXPECT_EQ(-1, xrv_pal_data_conn_sync(&p, &info)) << type;
  }
  // Not even the profile list is requested, so the type is checked before the first message to
  // this modem service.
  EXPECT_EQ(0u, wds_requests(QMI_WDS_GET_PROFILE_LIST_REQ_V01));
  EXPECT_EQ(0u, wds_requests(QMI_WDS_START_NETWORK_INTERFACE_REQ_V01));
  EXPECT_TRUE(recorded("system").empty());
}

TEST_F(DataCallTest, FailedProfileCreationFailsTheCall) {
  xrv_sim::Modem& m = start_modem();
  // The name is not among the modem's profiles, so one has to be created, and that request is the
  // one refused.
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_CREATE_PROFILE_REQ_V01, result_fault(QMI_ERR_EXTENDED_INTERNAL_V01));
  apn_profile p = profile("iot.example", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  EXPECT_EQ(-1, xrv_pal_data_conn_sync(&p, &info));
  // Without a profile there is nothing to connect with, so the call ends before a session is
  // requested.
  EXPECT_EQ(0u, wds_requests(QMI_WDS_START_NETWORK_INTERFACE_REQ_V01));
}

TEST_F(DataCallTest, NewApnGetsItsOwnProfile) {
  start_modem();
  apn_profile p = profile("IoT.Example", XRV_PAL_PDP_IPV4, XRV_PAL_AUTH_PAP, "dev", "pw1");
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  // Index 1 is taken by the existing "internet" profile, so the new one gets 2.
  EXPECT_EQ(2, info.profile_index);
  xrv_sim::ModemState st = modem_->state();
  EXPECT_EQ("IoT.Example", st.profiles[2].apn);
  EXPECT_EQ("dev", st.profiles[2].user);
  // Ties the session to the new profile: creating it would be of no use if the call still ran on
  // profile 1.
  EXPECT_EQ(st.sessions.at(0).profile, 2);
}

TEST_F(DataCallTest, FoundProfileWithOtherCredentialsIsRewrittenOnce) {
  start_modem("[profiles]\n1.apn = internet\n1.user = old\n1.password = oldpw\n1.auth = 1\n");
  // The capitals still find "internet", since names are compared without regard to case. User,
  // password, authentication and type all differ from what the modem holds.
  apn_profile p = profile("INTERNET", XRV_PAL_PDP_IPV4V6, XRV_PAL_AUTH_CHAP, "new", "S3cret-pw");
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_EQ(1, info.profile_index);
  xrv_sim::Profile got = modem_->state().profiles[1];
  EXPECT_EQ("new", got.user);
  EXPECT_EQ("S3cret-pw", got.password);
  EXPECT_EQ(WDS_AUTH_PREF_CHAP_V01, got.auth);
  EXPECT_EQ(static_cast<uint32_t>(WDS_PDP_TYPE_PDP_IPV4V6_V01), got.pdp_type);
  // All the differences are sent in one request, not one request for each setting.
  EXPECT_EQ(1u, wds_requests(QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01));
  ASSERT_EQ(0, xrv_pal_data_conn_release(&info));
  // The same settings again: nothing to rewrite.
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  // The count runs from the start of the test, so an unchanged 1 means that the second call wrote
  // nothing.
  EXPECT_EQ(1u, wds_requests(QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01));
  EXPECT_EQ(0u, wds_requests(QMI_WDS_CREATE_PROFILE_REQ_V01));
  // Goes through the log of both calls, because the password must not appear in it even while the
  // profile is being written.
  for (const std::string& l : diag_lines()) EXPECT_EQ(std::string::npos, l.find("S3cret-pw")) << l;
}

TEST_F(DataCallTest, SessionAlreadyUpIsUsedWithItsHandleAndReleased) {
  start_modem();
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info first, second;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &first));
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &second));
  EXPECT_TRUE(diag_contains("the data session is already started"));
  // The second call gets the handle of the session already running, not a new one. Both results
  // name one session, so releasing either of them ends it for both.
  EXPECT_EQ(first.ipv4_pkt_handle, second.ipv4_pkt_handle);
  EXPECT_EQ(0, xrv_pal_data_conn_release(&second));
  EXPECT_EQ(0u, live_sessions());
}

TEST_F(DataCallTest, NetworkDropReachesCallbackWithTheCallsProfile) {
  // Three profiles are set up so that the call runs on index 3. A report that always named profile
  // 1 would then be noticed.
  xrv_sim::Modem& m = start_modem("[profiles]\ncount = 3\n");
  apn_profile p = profile("apn3", XRV_PAL_PDP_IPV4V6);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  ASSERT_EQ(3, info.profile_index);
  m.drop_data_session(6);
  // Waiting between the two drops shows that each family's drop makes its own report, and not just
  // the last one.
  ASSERT_TRUE(reports_.wait_for(1));
  m.drop_data_session(4);
  ASSERT_TRUE(reports_.wait_for(2));
  for (const auto& r : reports_.got) {
    EXPECT_EQ(3, r.call_id);
    EXPECT_EQ(3u, r.network_error_code);  // the simulated network's end reason
    EXPECT_EQ(0u, r.reserved);
  }
  EXPECT_TRUE(diag_contains("wds abnormal disconnected event"));
}

TEST_F(DataCallTest, ReleaseTimeOutDoesNotSwallowTheNextDrop) {
  xrv_sim::Modem& m = start_modem();
  // The second value limits how long a release waits for its report. It is short here because that
  // report is going to be lost.
  xrv_pal_data_call_limits l = {2000, 300, 3, 20};
  xrv_pal_data_call_set_limits(&l);
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  xrv_sim::IndicationFault lost;
  lost.kind = xrv_sim::IndicationFault::kNever;
  lost.count = 1;
  // Set only after the call is up, so the one lost report is that of the stop and not that of the
  // start.
  m.set_indication_fault(XRV_QMI_SVC_WDS, QMI_WDS_PKT_SRVC_STATUS_IND_V01, lost);
  EXPECT_EQ(-1, xrv_pal_data_conn_release(&info));
  EXPECT_TRUE(diag_contains("[platform]: Wait sim sem failed, ret=17."));
  // A release that ran out of time must leave no mark saying that the next disconnect was
  // requested. If it did, the drop below would be taken for the library's own stop and the
  // callback would stay silent.
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  m.drop_data_session(4);
  ASSERT_TRUE(reports_.wait_for(1));
  EXPECT_EQ(1, reports_.got[0].call_id);
}

TEST_F(DataCallTest, DropOfOneFamilyDuringTheOthersReleaseIsReported) {
  xrv_sim::Modem& m = start_modem();
  // The release may wait 1500 ms, well beyond the pause of 200 ms below, so the drop arrives while
  // it is still waiting.
  xrv_pal_data_call_limits l = {2000, 1500, 3, 20};
  xrv_pal_data_call_set_limits(&l);
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4V6);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  xrv_sim::IndicationFault lost;
  lost.kind = xrv_sim::IndicationFault::kNever;
  lost.count = 1;
  m.set_indication_fault(XRV_QMI_SVC_WDS, QMI_WDS_PKT_SRVC_STATUS_IND_V01, lost);
  // The release blocks, so it needs a thread of its own; a deferred launch would not begin until
  // get(). The future is declared after info, so even if an assertion leaves the test early, its
  // destructor waits for the thread before info goes away.
  auto release = std::async(std::launch::async, [&] { return xrv_pal_data_conn_release(&info); });
  // The IPv4 stop's own report is lost; the IPv6 session drops meanwhile. That
  // report belongs to the IPv6 session, not to the IPv4 stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  m.drop_data_session(6);
  ASSERT_TRUE(reports_.wait_for(1));
  EXPECT_EQ(1, reports_.got[0].call_id);
  // The IPv4 stop did not get its report, and the IPv6 drop must not stand in for it, so the
  // release still fails.
  EXPECT_EQ(-1, release.get());
}

TEST_F(DataCallTest, ConnectedReportOnTheOtherClientDoesNotEndTheWait) {
  xrv_sim::Modem& m = start_modem();
  // The IPv4 session's report goes to the IPv6 client: the IPv4 start must not
  // take it as its own, and the IPv6 start that follows must not see it either.
  xrv_sim::IndicationFault other;
  other.kind = xrv_sim::IndicationFault::kOtherClients;
  other.count = 1;
  // The first value limits the wait for the connected report. It is short because the IPv4 wait is
  // expected to run out.
  xrv_pal_data_call_limits l = {400, 2000, 3, 20};
  xrv_pal_data_call_set_limits(&l);
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4V6);
  xrv_pal_data_conn_info info;
  // Make both clients before the fault so the report has another client to go to.
  ASSERT_NE(0, xrv_pal_qmi_get_wds_client(0));
  ASSERT_NE(0, xrv_pal_qmi_get_wds_client(1));
  // Installed last and for one report only, so it hits the IPv4 start and leaves the IPv6 report
  // to its rightful client.
  m.set_indication_fault(XRV_QMI_SVC_WDS, QMI_WDS_PKT_SRVC_STATUS_IND_V01, other);
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  // Two connected reports arrived, and the IPv4 wait ran to its limit: its one
  // post came from nobody (the SEM layer logs every post it makes).
  EXPECT_EQ(1u, count_lines("post sem_id"));
  // The IPv4 session is really up, so it counts as part of the call although its wait ran out.
  EXPECT_NE(0u, info.ipv4_pkt_handle);
  EXPECT_NE(0u, info.ipv6_pkt_handle);
}

TEST_F(DataCallTest, RegistrationRefusesNullCallback) {
  EXPECT_EQ(-1, xrv_pal_data_connection_deactivated_regisetr(nullptr, nullptr));
  EXPECT_TRUE(diag_contains("data_connection_deact_ind_cb is invalid"));
}

TEST_F(DataCallTest, ReleaseWithoutHandlesFails) {
  // Zeroed handles mean that there is no session to stop. That is reported as a failure and not as
  // an empty success, just like a null pointer.
  xrv_pal_data_conn_info info;
  std::memset(&info, 0, sizeof info);
  EXPECT_EQ(-1, xrv_pal_data_conn_release(&info));
  EXPECT_EQ(-1, xrv_pal_data_conn_release(nullptr));
}

}  // namespace

namespace {

TEST_F(DataCallTest, SessionCountedUpWithoutItsReportIsLiveForItsDrop) {
  // "apn2" sits at index 2, so the report has to carry the number of this call and cannot pass
  // with a default of 1.
  xrv_sim::Modem& m = start_modem("[profiles]\ncount = 2\n");
  xrv_pal_data_call_limits l = {300, 2000, 3, 20};
  xrv_pal_data_call_set_limits(&l);
  // The connected report never comes: the wait runs out, and the runtime settings
  // show the session up, which counts as a call.
  xrv_sim::IndicationFault lost;
  lost.kind = xrv_sim::IndicationFault::kNever;
  lost.count = 1;
  m.set_indication_fault(XRV_QMI_SVC_WDS, QMI_WDS_PKT_SRVC_STATUS_IND_V01, lost);
  apn_profile p = profile("apn2", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  ASSERT_EQ(2, info.profile_index);
  // Drops are reported only for sessions the library regards as live. One accepted without its
  // connected report has to be marked live as well, or this drop would be ignored.
  m.drop_data_session(4);
  ASSERT_TRUE(reports_.wait_for(1));
  EXPECT_EQ(2, reports_.got[0].call_id) << "the drop of a counted session names its call";
}

TEST_F(DataCallTest, StartWithoutSessionHandleIsAFailedStart) {
  xrv_sim::Modem& m = start_modem();
  xrv_sim::Fault cut;
  // A start that claims success is not enough: the handle is what a later release needs to stop
  // the session, so the call has to fail here.
  cut.kind = xrv_sim::Fault::kBare;  // success, every member absent: no handle
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, cut);
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  EXPECT_EQ(-1, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_TRUE(diag_contains("start network interface answered without a session handle"));
  EXPECT_EQ(0u, wds_requests(QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01)) << "no settings of a session it cannot stop";
}

TEST_F(DataCallTest, CallWithoutResolverFileCreatesItWithItsServers) {
  // Removed before the call, so the resolver file has to be created and not merely extended.
  std::remove(root_.at("/etc/resolv.conf").c_str());
  start_modem("[data]\nipv4_dns1 = 9.9.9.9\nipv4_dns2 = 1.1.1.1\n");
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4);
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  EXPECT_EQ("nameserver 9.9.9.9\nnameserver 1.1.1.1\n", root_.read_file("/etc/resolv.conf"));
  EXPECT_EQ(0, xrv_pal_data_conn_release(&info));
}

}  // namespace
