// A restart of the modem's QMI service, as the platform library lives through
// it: every registration of indications made through the QMI client layer is
// made again once the service serves the client anew, so each kind of
// indication reaches its callback again; the registration and the data call are
// read afresh; a renewal the modem refuses is tried again on the back-off.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_data_call.h"
#include "xrv_pal_mbn.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_nas_ind.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sim_ind.h"
#include "xrv_pal_sms.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_uim.h"
#include "xrv_qmi_wds.h"
#include "xrv_qmi_wms.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_sms_encode.h"
#include "xrv_test_pal_modem.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::diag_contains;

constexpr int kWaitMs = 30000;

bool wait_until(const std::function<bool()>& cond, int ms = kWaitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What the library's callbacks were given, as text ("reg 1", "sim 0 0",
// "plug 0", "sms 1 1", "lost 1"), in order.
struct Heard {
  std::mutex mu;
  std::vector<std::string> what;
  void add(const std::string& w) {
    std::lock_guard<std::mutex> g(mu);
    what.push_back(w);
  }
  bool has(const std::string& w) {
    std::lock_guard<std::mutex> g(mu);
    for (const std::string& x : what) {
      if (x == w) return true;
    }
    return false;
  }
  size_t count(const std::string& w) {
    std::lock_guard<std::mutex> g(mu);
    size_t n = 0;
    for (const std::string& x : what) n += x == w;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu);
    what.clear();
  }
};
Heard& heard() {
  static Heard h;
  return h;
}

void on_reg(uint32_t state, uintptr_t) { heard().add("reg " + std::to_string(state)); }
void on_sim(uint32_t slot, uint32_t status, uint32_t) {
  heard().add("sim " + std::to_string(slot) + " " + std::to_string(status));
}
void on_plug(uint32_t plug, void*) { heard().add("plug " + std::to_string(plug)); }
void on_sms(xrv_pal_sms_store_state_t s, void*) {
  heard().add("sms " + std::to_string(s.store_state) + " " + std::to_string(s.msg_storage_type));
}
void on_lost(xrv_pal_data_conn_deact_ind* ind) { heard().add("lost " + std::to_string(ind->call_id)); }

class QmiRestartTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    xrv_pal_nas_host_reset_registration();
    xrv_pal_sim_ind_host_reset();
    xrv_pal_sms_host_reset();
    xrv_pal_data_call_host_reset();
    xrv_pal_data_call_limits l = {5000, 5000, 5, 20};
    xrv_pal_data_call_set_limits(&l);
    xrv_pal_clear_mbn_refresh_status();
    root_.write_file("/etc/resolv.conf", "nameserver 192.168.1.1\n");
    heard().clear();
  }
  void TearDown() override {
    xrv_pal_sms_host_reset();
    PalModemTest::TearDown();
    xrv_pal_data_call_set_limits(nullptr);
    xrv_pal_sim_ind_host_reset();
    xrv_pal_nas_host_reset_registration();
  }
  // Restarts the modem's service and waits until the library has made the
  // client's registrations again and told its owner.
  void restart_and_wait(xrv_sim::Modem& m, xrv_pal_qmi_client_id id) {
    const uint32_t before = xrv_pal_qmi_client_restarts(id);
    m.restart_service(200);
    ASSERT_TRUE(wait_until([&] { return xrv_pal_qmi_client_restarts(id) > before; }))
        << "the client's registrations were not made again";
  }
};

// One kind of indication: how it is registered, the event that raises it, and
// what its callback is then given.
struct Kind {
  const char* name;
  xrv_pal_qmi_client_id client;
  std::function<int()> register_it;
  std::function<void(xrv_sim::Modem&)> raise;
  std::function<bool()> heard_it;
};

// Each kind is heard after its event before the restart, and again after the
// restart: its registration survived the service's end.
TEST_F(QmiRestartTest, EveryKindOfIndicationIsHeardAgainAfterARestart) {
  const std::vector<uint8_t> pdu = xrv_sim::sms_deliver_7bit("+4912345", "hello", 0);
  const Kind kinds[] = {
      {"serving system", XRV_PAL_QMI_CLIENT_NAS,
       [] { return xrv_pal_register_state_indication_register(on_reg, nullptr); },
       [](xrv_sim::Modem& m) { m.set_registration(NAS_REGISTRATION_DENIED_V01, NAS_PS_DETACHED_V01, false); },
       [] { return heard().has("reg 3"); }},
      {"card status", XRV_PAL_QMI_CLIENT_UIM, [] { return xrv_pal_sim_status_indication_register(on_sim, nullptr); },
       [](xrv_sim::Modem& m) { m.unplug_sim(0); }, [] { return heard().has("sim 0 0"); }},
      {"slot status", XRV_PAL_QMI_CLIENT_UIM,
       [] { return xrv_pal_hotplug_status_indication_register(on_plug, nullptr); },
       [](xrv_sim::Modem& m) { m.unplug_sim(0); }, [] { return heard().has("plug 0"); }},
      {"refresh", XRV_PAL_QMI_CLIENT_PDC, [] { return xrv_pal_qmi_pdc_event_register(); },
       [](xrv_sim::Modem& m) { m.pdc_refresh(true); },
       [] { return xrv_pal_get_mbn_refresh_status() == XRV_PAL_MBN_REFRESH_COMPLETE; }},
      {"new message", XRV_PAL_QMI_CLIENT_WMS,
       [] { return xrv_pal_sms_store_state_indication_register(on_sms, nullptr); },
       [&pdu](xrv_sim::Modem& m) { m.sms_arrive(WMS_STORAGE_TYPE_UIM_V01, WMS_MESSAGE_MODE_GW_V01, pdu); },
       [] { return heard().has("sms 1 1"); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    xrv_sim::Modem& m = start_modem("[network]\nregistration = 1\nps_attach = 1\n");
    xrv_pal_nas_host_reset_registration();
    xrv_pal_sim_ind_host_reset();
    xrv_pal_sms_host_reset();
    heard().clear();
    ASSERT_EQ(0, k.register_it());
    // Heard before the restart...
    k.raise(m);
    ASSERT_TRUE(wait_until(k.heard_it)) << "not heard before the restart";
    // ...and after it, once the registration has been made again.
    m.plug_sim(0);
    m.set_registration(NAS_REGISTERED_V01, NAS_PS_ATTACHED_V01, false);
    restart_and_wait(m, k.client);
    // What came before the restart was heard before the client heard its end.
    heard().clear();
    xrv_pal_clear_mbn_refresh_status();
    k.raise(m);
    EXPECT_TRUE(wait_until(k.heard_it)) << "not heard after the restart";
  }
}

// The registration is read afresh once the NAS service serves again, and given
// to the callback as a report would: a change made while the service was away
// is heard.
TEST_F(QmiRestartTest, TheRegistrationIsReadAfreshAfterARestart) {
  xrv_sim::Modem& m = start_modem("[network]\nregistration = 1\nps_attach = 1\n");
  ASSERT_EQ(0, xrv_pal_register_state_indication_register(on_reg, nullptr));
  const uint32_t before = xrv_pal_qmi_client_restarts(XRV_PAL_QMI_CLIENT_NAS);
  m.restart_service(300);
  // While the service is away the network is lost: no report can say so.
  m.set_registration(NAS_NOT_REGISTERED_SEARCHING_V01, NAS_PS_DETACHED_V01, false);
  ASSERT_TRUE(wait_until([&] { return xrv_pal_qmi_client_restarts(XRV_PAL_QMI_CLIENT_NAS) > before; }));
  EXPECT_TRUE(wait_until([] { return heard().has("reg " + std::to_string(XRV_PAL_REG_STATE_SEARCHING)); }))
      << "the registration was not read afresh";
  EXPECT_TRUE(diag_contains("reg state after the NAS service's restart: 2"));
}

// A data call the modem no longer has after the restart is reported lost, as a
// network's end is, once per session; a call made afterwards is reported when
// the network ends it.
TEST_F(QmiRestartTest, ACallTheModemNoLongerHasIsReportedLost) {
  xrv_sim::Modem& m = start_modem("[profiles]\ncount = 2\n");
  ASSERT_EQ(0, xrv_pal_data_connection_deactivated_regisetr(on_lost, nullptr));
  apn_profile p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.apn_name, sizeof p.apn_name, "apn2");
  p.pdp_type = XRV_PAL_PDP_IPV4V6;
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  ASSERT_EQ(2, info.profile_index);

  m.restart_service(200);
  ASSERT_TRUE(wait_until([] { return heard().count("lost 2") == 2; })) << "the call's end was not reported";
  EXPECT_TRUE(diag_contains("WDS service serves again: the ipv4 data session ended with it"));
  EXPECT_TRUE(diag_contains("WDS service serves again: the ipv6 data session ended with it"));

  heard().clear();
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  m.drop_data_session(4);
  EXPECT_TRUE(wait_until([] { return heard().has("lost 2"); })) << "the new call's end was not reported";
}

// The reading of the call after the restart fails at first: it is tried again
// on the back-off, and the call is then reported lost.
TEST_F(QmiRestartTest, AFailedReadingOfTheCallIsTriedAgain) {
  xrv_sim::Modem& m = start_modem();
  ASSERT_EQ(0, xrv_pal_data_connection_deactivated_regisetr(on_lost, nullptr));
  apn_profile p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.apn_name, sizeof p.apn_name, "internet");
  p.pdp_type = XRV_PAL_PDP_IPV4;
  xrv_pal_data_conn_info info;
  ASSERT_EQ(0, xrv_pal_data_conn_sync(&p, &info));
  xrv_sim::Fault unread;
  unread.kind = xrv_sim::Fault::kRc;
  unread.rc = QMI_INTERNAL_ERR;
  unread.count = 1;
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01, unread);
  m.restart_service(200);
  ASSERT_TRUE(wait_until([] { return heard().has("lost 1"); })) << "the call's end was not reported";
  EXPECT_EQ(2u, m.request_count(XRV_QMI_SVC_WDS, QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01)) << "one failed, one read";
  EXPECT_TRUE(diag_contains("what its service said while away not read"));
  EXPECT_EQ(1u, heard().count("lost 1"));
}

// The modem refuses the renewal at first: it is tried again on the back-off
// until the modem takes it, and the indications come again.
TEST_F(QmiRestartTest, ARefusedRenewalIsTriedAgainUntilTaken) {
  xrv_sim::Modem& m = start_modem("[network]\nregistration = 1\nps_attach = 1\n");
  ASSERT_EQ(0, xrv_pal_register_state_indication_register(on_reg, nullptr));
  const uint32_t made = m.request_count(XRV_QMI_SVC_NAS, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01);
  xrv_sim::Fault refused;
  refused.kind = xrv_sim::Fault::kResult;
  refused.result = QMI_RESULT_FAILURE_V01;
  refused.error = QMI_ERR_INTERNAL_V01;
  refused.count = 2;
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, refused);
  restart_and_wait(m, XRV_PAL_QMI_CLIENT_NAS);
  EXPECT_EQ(3u, m.request_count(XRV_QMI_SVC_NAS, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01) - made)
      << "two refused, then the one taken";
  EXPECT_TRUE(diag_contains("renewed again in 500 ms"));
  EXPECT_TRUE(diag_contains("renewed again in 1000 ms"));
  heard().clear();
  m.set_registration(NAS_REGISTRATION_DENIED_V01, NAS_PS_DETACHED_V01, false);
  EXPECT_TRUE(wait_until([] { return heard().has("reg 3"); }));
}

}  // namespace
