// A subsystem restart of the simulated modem, as the QMI stand-in's clients see
// it: the end of their service through the error callback, their return through
// the notify callback once the service serves again (connected anew by the
// stand-in's own thread, without a request), and a new connection that carries
// none of their registrations or data sessions.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modem_fixture.h"
#include "xrv_pal_seam.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_stub.h"
#include "xrv_qmi_wds.h"
#include "xrv_sim_modem_state.h"

namespace {

using xrv_test::IndRecorder;

// What one client heard of its service's end and return, in order: "end <error>"
// and "back <event>", with the thread each came on.
struct ServiceNews {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> heard;
  std::vector<std::thread::id> threads;

  static void on_error(qmi_client_type, qmi_client_error_type error, void* data) {
    static_cast<ServiceNews*>(data)->add("end " + std::to_string(error));
  }
  static void on_notify(qmi_client_type, qmi_idl_service_object_type, qmi_client_notify_event_type event, void* data) {
    static_cast<ServiceNews*>(data)->add("back " + std::to_string(static_cast<int>(event)));
  }
  void add(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    heard.push_back(what);
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  }
  bool wait_for(size_t n, int ms = 30000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return heard.size() >= n; });
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(mu);
    return heard;
  }
  void listen_to(qmi_client_type h) {
    ASSERT_EQ(QMI_NO_ERR, qmi_client_register_error_cb(h, on_error, this));
    ASSERT_EQ(QMI_NO_ERR, qmi_client_register_notify_cb(h, on_notify, this));
  }
};

bool wait_until(const std::function<bool()>& cond, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

const std::vector<std::string> kEndThenBack = {"end " + std::to_string(QMI_SERVICE_ERR),
                                               "back " + std::to_string(QMI_CLIENT_SERVICE_COUNT_INC)};

class ModemRestartTest : public xrv_test::ModemTest {
 protected:
  qmi_idl_service_object_type dms() { return dms_get_service_object_internal_v01(1, 77, 6); }
  qmi_idl_service_object_type nas() { return nas_get_service_object_internal_v01(1, 303, 6); }
  qmi_idl_service_object_type wds() { return wds_get_service_object_internal_v01(1, 187, 6); }

  static int register_nas(qmi_client_type h) {
    nas_indication_register_req_msg_v01 req{};
    req.reg_serving_system_events_valid = 1;
    req.reg_serving_system_events = 1;
    nas_indication_register_resp_msg_v01 resp{};
    int rc = qmi_client_send_msg_sync(h, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, &req, sizeof req, &resp, sizeof resp,
                                      2000);
    return rc != QMI_NO_ERR ? rc : static_cast<int>(resp.resp.result);
  }
  static uint32_t session_status(qmi_client_type h) {
    wds_get_pkt_srvc_status_req_msg_v01 req{};
    wds_get_pkt_srvc_status_resp_msg_v01 resp{};
    EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01, &req, sizeof req, &resp,
                                                   sizeof resp, 2000));
    return resp.connection_status;
  }
  static int start_session(qmi_client_type h) {
    wds_start_network_interface_req_msg_v01 req{};
    req.ip_family_preference_valid = 1;
    req.ip_family_preference = WDS_IP_FAMILY_IPV4_V01;
    req.profile_index_valid = 1;
    req.profile_index = 1;
    wds_start_network_interface_resp_msg_v01 resp{};
    int rc = qmi_client_send_msg_sync(h, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, &req, sizeof req, &resp, sizeof resp,
                                      2000);
    return rc != QMI_NO_ERR ? rc : static_cast<int>(resp.resp.result);
  }
  std::string iface() const { return root_.read_file(XRV_SEAM_HOST_IFACE_DIR "rmnet_data0"); }
};

// Every client of every service hears the end once and then the return, on the
// indication thread, with no request of its own: the stand-in's thread connects
// it anew. The new connection carries no registration: a registration change
// before the client registers again is not heard, the one after it is.
TEST_F(ModemRestartTest, EveryClientHearsTheEndThenTheReturnAndRegistersAgain) {
  xrv_sim::Modem& m = start_modem("[network]\nregistration = 1\nps_attach = 1\n");
  IndRecorder inds;
  struct Watched {
    const char* name;
    qmi_client_type handle;
    ServiceNews news;
  };
  Watched watched[3] = {{"nas", client(nas(), &inds), {}}, {"dms", client(dms()), {}}, {"wds", client(wds()), {}}};
  for (Watched& w : watched) w.news.listen_to(w.handle);
  ASSERT_EQ(0, register_nas(watched[0].handle));

  EXPECT_EQ("OK", m.command("restart 300"));
  for (Watched& w : watched) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(w.news.wait_for(2)) << "the client was not served again";
    EXPECT_EQ(kEndThenBack, w.news.all());
    for (const std::thread::id& t : w.news.threads) EXPECT_NE(std::this_thread::get_id(), t);
  }
  EXPECT_EQ(1u, m.service_restarts());

  // Not carried over: this change reaches no one...
  m.set_registration(NAS_NOT_REGISTERED_SEARCHING_V01, NAS_PS_DETACHED_V01, false);
  // ...until the client registers again.
  ASSERT_EQ(0, register_nas(watched[0].handle));
  m.set_registration(NAS_REGISTRATION_DENIED_V01, NAS_PS_DETACHED_V01, false);
  ASSERT_TRUE(inds.wait_for(1));
  auto first = IndRecorder::as<nas_serving_system_ind_msg_v01>(inds.all()[0]);
  EXPECT_EQ(unsigned{NAS_REGISTRATION_DENIED_V01}, first.serving_system.registration_state)
      << "an indication came without the registration being made again";
}

// A data session lives in the client's connection: after the restart the modem
// no longer has it, the data interface is down, and the client's own session
// reads as disconnected.
TEST_F(ModemRestartTest, DataSessionsEndWithTheService) {
  xrv_sim::Modem& m = start_modem();
  qmi_client_type h = client(wds());
  ServiceNews news;
  news.listen_to(h);
  ASSERT_EQ(0, start_session(h));
  ASSERT_TRUE(wait_until([&] { return session_status(h) == WDS_CONNECTION_STATUS_CONNECTED_V01; }, 10000));
  ASSERT_EQ(0u, iface().find("up")) << iface();

  m.restart_service(200);
  ASSERT_TRUE(news.wait_for(2));
  EXPECT_TRUE(m.state().sessions.empty());
  EXPECT_EQ("down\n", iface());
  EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_DISCONNECTED_V01}, session_status(h));
}

// While the service is away the stand-in's thread waits for the modem's socket
// to appear, not looking again and again; callers' requests meanwhile fail at
// once with one look each.
TEST_F(ModemRestartTest, TheReconnectThreadWaitsForTheSocketWithoutPolling) {
  xrv_sim::Modem& m = start_modem();
  qmi_client_type h = client(dms());
  ServiceNews news;
  news.listen_to(h);
  const uint32_t before = xrv_qmi_stub_reconnect_count();
  m.restart_service(1500);
  ASSERT_TRUE(news.wait_for(1));
  dms_get_device_serial_numbers_req_msg_v01 req{};
  dms_get_device_serial_numbers_resp_msg_v01 resp{};
  const uint32_t callers = xrv_qmi_stub_connect_count();
  int rc = qmi_client_send_msg_sync(h, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &req, sizeof req, &resp, sizeof resp,
                                    10000);
  if (news.all().size() == 1) {
    // Still away when the request was made (the usual case): refused at once.
    EXPECT_EQ(QMI_SERVICE_ERR, rc);
    EXPECT_LE(xrv_qmi_stub_connect_count() - callers, 1u);
  }
  ASSERT_TRUE(news.wait_for(2));
  EXPECT_EQ(kEndThenBack, news.all());
  // A look when the end was heard, one at each change of the socket's folder
  // (the socket made again), and one for a connection the modem was not yet
  // listening on.
  EXPECT_LE(xrv_qmi_stub_reconnect_count() - before, 4u) << "looks for the modem while it was away";
  EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &req, sizeof req, &resp,
                                                 sizeof resp, 2000));
}

// A modem back on its socket that does not take the client yet (its opening
// refused, or never answered) is tried again on the back-off until it does; the
// client hears its end once and its return once.
TEST_F(ModemRestartTest, AModemThatTakesNoClientYetIsTriedAgainUntilItDoes) {
  struct Case {
    const char* name;
    xrv_sim::Fault::Kind kind;
  };
  const Case cases[] = {{"refused", xrv_sim::Fault::kRc}, {"unanswered", xrv_sim::Fault::kTimeout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_sim::Modem& m = start_modem();
    qmi_client_type h = client(nas());
    ServiceNews news;
    news.listen_to(h);
    xrv_sim::Fault f;
    f.kind = c.kind;
    f.rc = QMI_SERVICE_ERR;
    f.count = 2;
    m.set_fault(XRV_QMI_SVC_NAS, xrv_sim::kFaultClientOpen, f);
    const uint32_t opens = m.request_count(XRV_QMI_SVC_NAS, xrv_sim::kFaultClientOpen);
    m.restart_service(100);
    ASSERT_TRUE(news.wait_for(2)) << "the client was not served again";
    EXPECT_EQ(kEndThenBack, news.all());
    EXPECT_EQ(3u, m.request_count(XRV_QMI_SVC_NAS, xrv_sim::kFaultClientOpen) - opens)
        << "openings: two not taken, then the one taken";
    EXPECT_EQ(0, register_nas(h));
    qmi_client_release(h);
    clients_.clear();
    modem_->stop();
  }
}

TEST_F(ModemRestartTest, ControlWords) {
  xrv_sim::Modem& m = start_modem();
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {{"restart", "OK"},
               {"restart 0", "OK"},
               {"restart 600001", "ERROR usage: restart [<ms down>]"},
               {"restart soon", "ERROR usage: restart [<ms down>]"},
               {"restart 1 2", "ERROR usage: restart [<ms down>]"}};
  for (const auto& c : cases) {
    const std::string answer = m.command(c.line);
    EXPECT_EQ(0u, answer.rfind(c.answer, 0)) << c.line << ": " << answer;
  }
  EXPECT_EQ(2u, m.service_restarts()) << "restarts begun";
}

}  // namespace
