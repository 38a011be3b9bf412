// The simulated modem's own behaviour, seen through the QMI stand-in: answers,
// indications after state changes, fault knobs, and the control socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "modem_fixture.h"
#include "xrv_pal_seam.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_pdc.h"
#include "xrv_qmi_uim.h"
#include "xrv_qmi_wds.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_modem_state.h"

namespace {

using xrv_sim::Fault;
using xrv_test::IndRecorder;

// The test body mostly works from outside, as a client does: it sends a request through the QMI
// calls, or changes the modem through its object, then reads the answer or the recorded
// indications. start_modem(), client() and the members modem_, clients_ and root_ come from the
// base fixture; this class adds the service objects and the two requests that many tests repeat.
class SimModemTest : public xrv_test::ModemTest {
 protected:
  qmi_idl_service_object_type dms() { return dms_get_service_object_internal_v01(1, 77, 6); }
  qmi_idl_service_object_type nas() { return nas_get_service_object_internal_v01(1, 303, 6); }
  qmi_idl_service_object_type uim() { return uim_get_service_object_internal_v01(1, 97, 6); }
  qmi_idl_service_object_type wds() { return wds_get_service_object_internal_v01(1, 187, 6); }
  qmi_idl_service_object_type pdc() { return pdc_get_service_object_internal_v01(1, 15, 6); }

  // Returns the transport code only; the service's own verdict stays in resp->resp for the caller
  // to check. The answer is cleared before sending, so after a failed send no field of an earlier
  // answer is left, which tests reusing one resp depend on.
  int get_imei(qmi_client_type h, dms_get_device_serial_numbers_resp_msg_v01* resp, unsigned timeout_ms = 1000) {
    dms_get_device_serial_numbers_req_msg_v01 req{};
    *resp = {};
    return qmi_client_send_msg_sync(h, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &req, sizeof req, resp, sizeof *resp,
                                    timeout_ms);
  }

  // Indications of the serving system reach only clients that asked for them, so this must run
  // before the state change a test waits for. ASSERT_EQ returns from this helper alone: after a
  // failure here the calling test still runs on.
  void register_nas(qmi_client_type h) {
    nas_indication_register_req_msg_v01 req{};
    // An optional member counts only with its _valid flag set, so flag and value are set as a
    // pair.
    req.reg_serving_system_events_valid = 1;
    req.reg_serving_system_events = 1;
    nas_indication_register_resp_msg_v01 resp{};
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, &req, sizeof req, &resp,
                                                   sizeof resp, 1000));
    ASSERT_EQ(0u, resp.resp.result);
  }
};

TEST_F(SimModemTest, AnswersIdentityFromTheScenario) {
  start_modem("[identity]\nimei = 351234567890123\nmodel = EM12-X\nfirmware = FW1_B2\n");
  qmi_client_type h = client(dms());
  dms_get_device_serial_numbers_resp_msg_v01 serial;
  ASSERT_EQ(QMI_NO_ERR, get_imei(h, &serial));
  EXPECT_EQ(1, serial.imei_valid);
  EXPECT_STREQ("351234567890123", serial.imei);

  dms_vendor_get_model_req_msg_v01 mreq{};
  dms_vendor_get_model_resp_msg_v01 model{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_DMS_VENDOR_GET_MODEL_REQ_V01, &mreq, sizeof mreq, &model,
                                                 sizeof model, 1000));
  // The model text is carried with a length and no counted terminator: "EM12-X" gives 6. The
  // string is therefore built from pointer and length.
  EXPECT_EQ(6u, model.length);
  EXPECT_EQ("EM12-X", std::string(model.text, model.length));
}

// Reads the shipped example file and builds the modem directly, without start_modem() or a client,
// so only parsing and the initial state are tested. Slot 1 is inactive yet still holds one
// application: being active and having a card are separate facts.
TEST_F(SimModemTest, ExampleScenarioLoads) {
  xrv_sim::Scenario sc;
  std::string err;
  ASSERT_TRUE(sc.load_file(XRV_SIM_MODEM_DIR "/modem_example.scenario", &err)) << err;
  xrv_sim::Modem m(sc);
  xrv_sim::ModemState st = m.state();
  EXPECT_EQ("864508030000001", st.identity.imei);
  EXPECT_TRUE(st.slots[0].active);
  EXPECT_FALSE(st.slots[1].active);
  EXPECT_EQ(1u, st.slots[1].apps);
  EXPECT_EQ("internet", st.profiles.at(1).apn);
}

TEST_F(SimModemTest, ServingSystemIndicationFollowsARegistrationChange) {
  xrv_sim::Modem& m = start_modem("[network]\nregistration = 1\nmcc = 262\nmnc = 1\n");
  // Both recorders belong to clients of the same service; only the first client registers, so the
  // second shows that indications are not simply broadcast.
  IndRecorder registered, silent;
  qmi_client_type h = client(nas(), &registered);
  client(nas(), &silent);
  register_nas(h);

  // The last argument is the roaming flag, seen below as NAS_ROAMING_IND_ON_V01. The country code
  // is not passed here, so the 262 in the indication must come from the scenario.
  m.set_registration(NAS_REGISTERED_V01, NAS_PS_ATTACHED_V01, true);
  // Wait before indexing: the indication arrives on another thread, and got[0] exists only once
  // wait_for(1) has succeeded. ASSERT ends the test otherwise.
  ASSERT_TRUE(registered.wait_for(1));
  auto got = registered.all();
  EXPECT_EQ(unsigned{QMI_NAS_SERVING_SYSTEM_IND_MSG_V01}, got[0].msg_id);
  // The callback does not run on the thread that changed the state, so whatever a callback shares
  // with the test needs its own synchronisation.
  EXPECT_NE(std::this_thread::get_id(), got[0].thread);
  auto ind = IndRecorder::as<nas_serving_system_ind_msg_v01>(got[0]);
  EXPECT_EQ(unsigned{NAS_REGISTERED_V01}, ind.serving_system.registration_state);
  EXPECT_EQ(1, ind.roaming_indicator_valid);
  EXPECT_EQ(NAS_ROAMING_IND_ON_V01, ind.roaming_indicator);
  EXPECT_EQ(262, ind.current_plmn.mobile_country_code);

  // A client that did not register hears nothing.
  EXPECT_FALSE(silent.wait_for(1, 200));
}

// The change is asked for by a DMS client and observed by a NAS client, so it covers the link
// between the two services: low power has to drop both the registration and the packet attachment,
// and to tell those who registered.
TEST_F(SimModemTest, LowPowerModeDeregistersAndIndicates) {
  start_modem();
  IndRecorder rec;
  qmi_client_type n = client(nas(), &rec);
  register_nas(n);
  qmi_client_type d = client(dms());

  dms_set_operating_mode_req_msg_v01 req{DMS_OP_MODE_LOW_POWER_V01};
  dms_set_operating_mode_resp_msg_v01 resp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(d, QMI_DMS_SET_OPERATING_MODE_REQ_V01, &req, sizeof req, &resp,
                                                 sizeof resp, 1000));
  ASSERT_TRUE(rec.wait_for(1));
  auto ind = IndRecorder::as<nas_serving_system_ind_msg_v01>(rec.all()[0]);
  EXPECT_EQ(unsigned{NAS_NOT_REGISTERED_V01}, ind.serving_system.registration_state);
  EXPECT_EQ(unsigned{NAS_PS_DETACHED_V01}, ind.serving_system.ps_attach_state);

  // The mode is read back as well, since the indication alone would not show that the modem keeps
  // the new mode.
  dms_get_operating_mode_req_msg_v01 greq{};
  dms_get_operating_mode_resp_msg_v01 gresp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(d, QMI_DMS_GET_OPERATING_MODE_REQ_V01, &greq, sizeof greq, &gresp,
                                                 sizeof gresp, 1000));
  EXPECT_EQ(unsigned{DMS_OP_MODE_LOW_POWER_V01}, gresp.operating_mode);
}

// One row of the fault table: the knob to set, the time-out to ask with, and what the caller must
// then see. rc is the transport's code, while result and error are read from the answer; where no
// answer arrives they stay 0 because get_imei() cleared it.
struct FaultCase {
  const char* name;
  Fault fault;
  unsigned timeout_ms;
  int rc;
  uint32_t result;
  uint32_t error;
  bool imei;  // the normal answer came
};

// Builds a fault in one expression so that it fits a table row. The default result of 1 means
// refusal, but it matters only for kinds that use it: the kBare row keeps the 1 and still expects
// result 0. Callers that need a limited fault pass count, as 1 or 2 below.
Fault make(Fault::Kind kind, int rc = 0, uint32_t result = 1, uint32_t error = 0, uint32_t delay = 0, int count = -1) {
  Fault f;
  f.kind = kind;
  f.rc = rc;
  f.result = result;
  f.error = error;
  f.delay_ms = delay;
  f.count = count;
  return f;
}

TEST_F(SimModemTest, FaultKnobsTakeEffect) {
  // The two late rows differ only in how delay and time-out compare: 100 ms against 2000 ms still
  // brings the answer, 600 ms against 200 ms ends in a time-out. The bare row succeeds with result
  // 0 but without the IMEI, so a caller must look at imei_valid even after a success.
  const FaultCase cases[] = {
      {"transport code", make(Fault::kRc, QMI_IDL_LIB_UNRECOGNIZED_SERVICE_VERSION), 1000,
       QMI_IDL_LIB_UNRECOGNIZED_SERVICE_VERSION, 0, 0, false},
      {"refused", make(Fault::kResult, 0, 1, QMI_ERR_INFO_UNAVAILABLE_V01), 1000, QMI_NO_ERR, 1,
       QMI_ERR_INFO_UNAVAILABLE_V01, false},
      {"no answer", make(Fault::kTimeout), 200, QMI_TIMEOUT_ERR, 0, 0, false},
      {"late within the time-out", make(Fault::kLate, 0, 0, 0, 100), 2000, QMI_NO_ERR, 0, 0, true},
      {"later than the time-out", make(Fault::kLate, 0, 0, 0, 600), 200, QMI_TIMEOUT_ERR, 0, 0, false},
      {"optional members absent", make(Fault::kBare), 1000, QMI_NO_ERR, 0, 0, false},
  };
  xrv_sim::Modem& m = start_modem();
  // One client serves all rows on purpose: a fault that left its connection in a bad state would
  // show in the plain request at the end of the row or in the next row.
  qmi_client_type h = client(dms());
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault is tied to one service and one message number, so other requests of the same client
    // are not its target.
    m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, c.fault);
    dms_get_device_serial_numbers_resp_msg_v01 resp;
    EXPECT_EQ(c.rc, get_imei(h, &resp, c.timeout_ms));
    EXPECT_EQ(c.result, resp.resp.result);
    EXPECT_EQ(c.error, resp.resp.error);
    EXPECT_EQ(c.imei, resp.imei_valid == 1);
    // These faults are set without a count, so they are removed here before the plain request that
    // follows.
    m.clear_faults();
    // The next request gets its own answer, never a late one of the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.fault.kind == Fault::kLate ? 700 : 0));
    // In the row with the 600 ms delay the request gives up after 200 ms and the sleep adds 700
    // ms, so the late answer falls due before this request is sent, at about 900 ms. It must have
    // been discarded by then and not be taken as the answer to this one.
    ASSERT_EQ(QMI_NO_ERR, get_imei(h, &resp));
    EXPECT_EQ(1, resp.imei_valid);
  }
}

// A count of 2 spoils two requests, and the third is answered normally without clear_faults(). The
// request counter reads 3, so it includes the requests that a fault turned away.
TEST_F(SimModemTest, CountedFaultEndsAfterItsRequests) {
  xrv_sim::Modem& m = start_modem();
  qmi_client_type h = client(dms());
  m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01,
              make(Fault::kRc, QMI_SERVICE_ERR, 1, 0, 0, 2));
  dms_get_device_serial_numbers_resp_msg_v01 resp;
  EXPECT_EQ(QMI_SERVICE_ERR, get_imei(h, &resp));
  EXPECT_EQ(QMI_SERVICE_ERR, get_imei(h, &resp));
  EXPECT_EQ(QMI_NO_ERR, get_imei(h, &resp));
  EXPECT_EQ(3u, m.request_count(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01));
}

TEST_F(SimModemTest, RefusedClientLeavesAHandleToRelease) {
  xrv_sim::Modem& m = start_modem();
  // kFaultClientOpen takes the place of a message number, which aims the fault at the creation of
  // a client instead of at a request. The count of 1 leaves the later client(dms()) untouched.
  m.set_fault(XRV_QMI_SVC_DMS, xrv_sim::kFaultClientOpen, make(Fault::kRc, QMI_INTERNAL_ERR, 1, 0, 0, 1));
  qmi_client_type h = 0;
  qmi_client_os_params os{};
  EXPECT_EQ(QMI_INTERNAL_ERR,
            qmi_client_init_instance(dms(), QMI_CLIENT_INSTANCE_ANY, nullptr, nullptr, &os, 1000, &h));
  // A failed creation can still hand out a handle, and the caller then owns it: here it is
  // non-zero, cannot carry a request, and has to be released. Code that releases only after a
  // success would leak it.
  ASSERT_NE(0, h);
  dms_get_device_serial_numbers_resp_msg_v01 resp;
  EXPECT_NE(QMI_NO_ERR, get_imei(h, &resp, 200));
  EXPECT_EQ(QMI_NO_ERR, qmi_client_release(h));
  // The release of a refused handle is counted like another one, so a test can use this number to
  // detect a handle that was left behind.
  EXPECT_EQ(1u, xrv_qmi_stub_release_count());
  // The knob was for one creation only.
  EXPECT_NE(0, client(dms()));
}

// No start_modem() here, so nothing serves. Unlike a refused creation, this one ends with the
// time-out code after its 100 ms and leaves the handle 0, so there is nothing to release.
TEST_F(SimModemTest, NoModemMeansNoClientAfterTheCreationTimeOut) {
  qmi_client_type h = 0;
  qmi_client_os_params os{};
  EXPECT_EQ(QMI_TIMEOUT_ERR, qmi_client_init_instance(dms(), QMI_CLIENT_INSTANCE_ANY, nullptr, nullptr, &os, 100, &h));
  EXPECT_EQ(0, h);
}

TEST_F(SimModemTest, ClientsReconnectAfterAModemRestart) {
  start_modem("[identity]\nimei = 111111111111111\n");
  qmi_client_type h = client(dms());
  dms_get_device_serial_numbers_resp_msg_v01 resp;
  ASSERT_EQ(QMI_NO_ERR, get_imei(h, &resp));
  // The client is kept while its modem goes away. Its next request fails, but the handle stays
  // valid and must not be released or made anew.
  modem_->stop();
  EXPECT_NE(QMI_NO_ERR, get_imei(h, &resp, 200));
  start_modem("[identity]\nimei = 222222222222222\n");
  // The same handle is used again with no reconnect call: the request itself finds the new modem.
  // The second scenario has another IMEI, so the answer cannot be a remembered one from the first.
  ASSERT_EQ(QMI_NO_ERR, get_imei(h, &resp));
  EXPECT_STREQ("222222222222222", resp.imei);
}

// A request of a client whose modem is gone fails at once with the service
// error: one look for a modem serving again, not a wait for its return through
// the request's whole time-out.
TEST_F(SimModemTest, ARequestWhoseModemIsGoneFailsAtOnce) {
  start_modem();
  qmi_client_type h = client(dms());
  dms_get_device_serial_numbers_resp_msg_v01 resp;
  ASSERT_EQ(QMI_NO_ERR, get_imei(h, &resp));
  modem_->stop();
  // Repeated so that the second and third requests, which start with the connection already known
  // to be lost, are held to the same limit as the first.
  for (int i = 0; i < 3; ++i) {
    // The counter runs on across requests, so the attempts of one request are the difference
    // between two readings.
    const uint32_t before = xrv_qmi_stub_connect_count();
    // The long time-out of 10 s separates the two outcomes: a request that waited for the modem
    // would end with the time-out code, not with the service error.
    EXPECT_EQ(QMI_SERVICE_ERR, get_imei(h, &resp, 10000));
    EXPECT_LE(xrv_qmi_stub_connect_count() - before, 1u) << "connection attempts for one request";
  }
}

// A client made while no modem serves waits for the modem's return, up to its
// time-out, and is made as soon as the modem serves: it looks again when the
// modem's socket appears, not every few milliseconds meanwhile.
TEST_F(SimModemTest, ACreationWaitsForTheModemWithoutPolling) {
  // Sets the connection counter back, because the limits of 2 and 10 further down are compared
  // with the plain count and not with a difference.
  xrv_qmi_stub_reset();
  qmi_client_type h = 0;
  // A start value that the test does not expect as a result. rc and h are written by the creating
  // thread and read here only after join(), which is what makes the unlocked access correct.
  int rc = -100;
  // The creation blocks until a modem serves, so it needs its own thread while this one starts the
  // modem. No ASSERT may stand between here and join(): leaving the test with a joinable
  // std::thread ends the whole program.
  std::thread creating([&] {
    qmi_client_os_params os{};
    rc = qmi_client_init_instance(dms(), QMI_CLIENT_INSTANCE_ANY, nullptr, nullptr, &os, 20000, &h);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Read before the modem starts, so it covers only the second without one. A look every 5 ms
  // would have made about 200 attempts by now; at most 2 are allowed.
  const uint32_t while_gone = xrv_qmi_stub_connect_count();
  start_modem("[identity]\nimei = 333333333333333\n");
  creating.join();
  ASSERT_EQ(QMI_NO_ERR, rc);
  // This handle was not made by client(), so it is put on the fixture's list by hand.
  clients_.push_back(h);
  EXPECT_LE(while_gone, 2u) << "connection attempts while no modem served";
  EXPECT_LE(xrv_qmi_stub_connect_count(), 10u);
  dms_get_device_serial_numbers_resp_msg_v01 resp;
  ASSERT_EQ(QMI_NO_ERR, get_imei(h, &resp));
  EXPECT_STREQ("333333333333333", resp.imei);
}

TEST_F(SimModemTest, ReleasedClientGetsNoMoreIndications) {
  xrv_sim::Modem& m = start_modem();
  IndRecorder rec;
  // The client is created by hand because its release is the step under test and happens in the
  // middle of the test.
  qmi_client_type h = 0;
  qmi_client_os_params os{};
  ASSERT_EQ(QMI_NO_ERR,
            qmi_client_init_instance(nas(), QMI_CLIENT_INSTANCE_ANY, IndRecorder::callback, &rec, &os, 1000, &h));
  // Registering first gives the silence its meaning: a client that never registered would hear
  // nothing in any case.
  register_nas(h);
  ASSERT_EQ(QMI_NO_ERR, qmi_client_release(h));
  m.set_registration(NAS_REGISTERED_V01, NAS_PS_ATTACHED_V01, false);
  // A check for absence lasts its whole waiting time when it passes, here 300 ms. A shorter wait
  // could miss an indication that is merely slow.
  EXPECT_FALSE(rec.wait_for(1, 300));
}

TEST_F(SimModemTest, DecodeFaultOfTheStandIn) {
  start_modem();
  qmi_client_type h = client(nas());
  nas_serving_system_ind_msg_v01 ind{};
  ind.serving_system.registration_state = 1;
  nas_serving_system_ind_msg_v01 out{};
  EXPECT_EQ(QMI_NO_ERR, qmi_client_message_decode(h, QMI_IDL_INDICATION, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, &ind,
                                                  sizeof ind, &out, sizeof out));
  EXPECT_EQ(1u, out.serving_system.registration_state);
  xrv_qmi_stub_set_decode_fault(XRV_QMI_SVC_NAS, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, QMI_INTERNAL_ERR);
  EXPECT_EQ(QMI_INTERNAL_ERR, qmi_client_message_decode(h, QMI_IDL_INDICATION, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, &ind,
                                                        sizeof ind, &out, sizeof out));
}

TEST_F(SimModemTest, SimPowerCycleRaisesCardStatusSteps) {
  // The PIN makes the card stop at the PIN request after power-up. That gives a third step to
  // observe before the card is ready.
  start_modem("[slot0]\npin = 1234\n");
  IndRecorder rec;
  qmi_client_type h = client(uim(), &rec);
  // Both event bits are asked for, but the indexes below count on card status indications alone:
  // absent, detected, PIN required, ready. One more indication in between would shift them.
  uim_event_reg_req_msg_v01 reg{UIM_EVENT_CARD_STATUS_BIT_V01 | UIM_EVENT_PHYSICAL_SLOT_STATUS_BIT_V01};
  uim_event_reg_resp_msg_v01 reg_resp{};
  ASSERT_EQ(QMI_NO_ERR,
            qmi_client_send_msg_sync(h, QMI_UIM_EVENT_REG_REQ_V01, &reg, sizeof reg, &reg_resp, sizeof reg_resp, 1000));
  // The request numbers slots from 1, while the scenario's [slot0] and the card_info array count
  // from 0: slot 1 here is card_info[0].
  uim_vendor_power_req_msg_v01 slot{1};
  uim_vendor_power_resp_msg_v01 resp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_UIM_VENDOR_POWER_DOWN_REQ_V01, &slot, sizeof slot, &resp,
                                                 sizeof resp, 1000));
  EXPECT_EQ(0u, resp.result);
  // Waiting for the absent state before powering up keeps the steps apart, so that got[0] is
  // surely the power-down.
  ASSERT_TRUE(rec.wait_for(1));
  ASSERT_EQ(QMI_NO_ERR,
            qmi_client_send_msg_sync(h, QMI_UIM_VENDOR_POWER_UP_REQ_V01, &slot, sizeof slot, &resp, sizeof resp, 1000));
  // wait_for() counts from the start of the recording, so 3 means the one from power-down and two
  // more from power-up.
  ASSERT_TRUE(rec.wait_for(3));
  auto got = rec.all();
  auto down = IndRecorder::as<uim_status_change_ind_msg_v01>(got[0]);
  auto detected = IndRecorder::as<uim_status_change_ind_msg_v01>(got[1]);
  auto pin = IndRecorder::as<uim_status_change_ind_msg_v01>(got[2]);
  EXPECT_EQ(unsigned{UIM_CARD_STATE_ABSENT_V01}, down.card_status.card_info[0].card_state);
  EXPECT_EQ(unsigned{UIM_APP_STATE_DETECTED_V01}, detected.card_status.card_info[0].app_info[0].app_state);
  EXPECT_EQ(unsigned{UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01}, pin.card_status.card_info[0].app_info[0].app_state);

  // A good PIN makes the card ready, told by one more indication.
  uim_verify_pin_req_msg_v01 vreq{};
  vreq.verify_pin.pin_id = 1;
  // The length counts the digits only; the PIN is copied without a terminator.
  vreq.verify_pin.pin_value_len = 4;
  std::memcpy(vreq.verify_pin.pin_value, "1234", 4);
  uim_verify_pin_resp_msg_v01 vresp{};
  ASSERT_EQ(QMI_NO_ERR,
            qmi_client_send_msg_sync(h, QMI_UIM_VERIFY_PIN_REQ_V01, &vreq, sizeof vreq, &vresp, sizeof vresp, 1000));
  EXPECT_EQ(0u, vresp.resp.result);
  ASSERT_TRUE(rec.wait_for(4));
  auto ready = IndRecorder::as<uim_status_change_ind_msg_v01>(rec.all()[3]);
  EXPECT_EQ(unsigned{UIM_APP_STATE_READY_V01}, ready.card_status.card_info[0].app_info[0].app_state);
}

TEST_F(SimModemTest, UnpluggingTheSimRaisesSlotStatus) {
  xrv_sim::Modem& m = start_modem("[slot0]\niccid = 8901\n");
  IndRecorder rec;
  qmi_client_type h = client(uim(), &rec);
  uim_event_reg_req_msg_v01 reg{UIM_EVENT_PHYSICAL_SLOT_STATUS_BIT_V01};
  uim_event_reg_resp_msg_v01 reg_resp{};
  ASSERT_EQ(QMI_NO_ERR,
            qmi_client_send_msg_sync(h, QMI_UIM_EVENT_REG_REQ_V01, &reg, sizeof reg, &reg_resp, sizeof reg_resp, 1000));
  uim_get_slots_status_req_msg_v01 sreq{};
  uim_get_slots_status_resp_msg_v01 sresp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, &sreq, sizeof sreq, &sresp,
                                                 sizeof sresp, 1000));
  // The ICCID is packed two digits to a byte with the low half first: "8901" becomes 0x98 for "89"
  // and 0x10 for "01", so four digits give a length of 2.
  ASSERT_EQ(2u, sresp.physical_slot_status[0].iccid_len);
  EXPECT_EQ(0x98, sresp.physical_slot_status[0].iccid[0]);
  EXPECT_EQ(0x10, sresp.physical_slot_status[0].iccid[1]);

  // unplug_sim() counts slots from 0, unlike the power requests of the UIM service.
  m.unplug_sim(0);
  ASSERT_TRUE(rec.wait_for(1));
  auto got = rec.all();
  EXPECT_EQ(unsigned{QMI_UIM_SLOT_STATUS_CHANGE_IND_V01}, got[0].msg_id);
  auto ind = IndRecorder::as<uim_slot_status_change_ind_msg_v01>(got[0]);
  EXPECT_EQ(unsigned{UIM_CARD_STATE_ABSENT_V01}, ind.physical_slot_status[0].physical_card_status);
  EXPECT_EQ(0u, ind.physical_slot_info[0].atr_value_len);
  // The indication describes the other slot too: slot 1 is still reported as an eUICC although
  // only slot 0 changed.
  EXPECT_EQ(1, ind.physical_slot_info[1].is_euicc);
}

TEST_F(SimModemTest, DataSessionConnectsAndDropsOnItsOwnClient) {
  xrv_sim::Modem& m = start_modem("[data]\nconnect_delay_ms = 50\n");
  IndRecorder v4_rec, v6_rec;
  qmi_client_type v4 = client(wds(), &v4_rec);
  // This client never starts a session. It is there to show that the status of a session goes to
  // the client that started it and not to every WDS client.
  client(wds(), &v6_rec);
  wds_start_network_interface_req_msg_v01 req{};
  req.ip_family_preference_valid = 1;
  req.ip_family_preference = WDS_IP_FAMILY_IPV4_V01;
  req.profile_index_valid = 1;
  req.profile_index = 1;
  wds_start_network_interface_resp_msg_v01 resp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(v4, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, &req, sizeof req, &resp,
                                                 sizeof resp, 1000));
  ASSERT_EQ(0u, resp.resp.result);
  // The answer to the start only gives the handle; that the connection is up is told later by an
  // indication, after the configured delay of 50 ms.
  EXPECT_NE(0u, resp.pkt_data_handle);
  ASSERT_TRUE(v4_rec.wait_for(1));
  auto up = IndRecorder::as<wds_pkt_srvc_status_ind_msg_v01>(v4_rec.all()[0]);
  EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_CONNECTED_V01}, up.status.connection_status);
  EXPECT_EQ(unsigned{WDS_IP_FAMILY_IPV4_V01}, up.ip_family);

  // A second start on the same client has no effect.
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(v4, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, &req, sizeof req, &resp,
                                                 sizeof resp, 1000));
  // The transport code is still QMI_NO_ERR; the refusal is found only in the answer's error field.
  EXPECT_EQ(unsigned{QMI_ERR_NO_EFFECT_V01}, resp.resp.error);

  // The network's side ends the session, chosen by address family. The client did not ask for it,
  // so the indication has to carry a reason for the end.
  m.drop_data_session(WDS_IP_FAMILY_IPV4_V01);
  ASSERT_TRUE(v4_rec.wait_for(2));
  auto down = IndRecorder::as<wds_pkt_srvc_status_ind_msg_v01>(v4_rec.all()[1]);
  EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_DISCONNECTED_V01}, down.status.connection_status);
  EXPECT_EQ(1, down.call_end_reason_valid);
  EXPECT_FALSE(v6_rec.wait_for(1, 200));
}

// A network that ends each session right after it came up, set and cleared by
// control commands: every session started meanwhile is reported connected, then
// disconnected by the network; the starts are counted by family.
TEST_F(SimModemTest, NetworkEndsEachSessionAfterItCameUpWhileAsked) {
  xrv_sim::Modem& m = start_modem("[data]\nconnect_delay_ms = 20\n");
  IndRecorder rec;
  qmi_client_type v4 = client(wds(), &rec);
  wds_start_network_interface_req_msg_v01 req{};
  req.ip_family_preference_valid = 1;
  req.ip_family_preference = WDS_IP_FAMILY_IPV4_V01;
  req.profile_index_valid = 1;
  req.profile_index = 1;
  // ASSERT inside a lambda leaves only the lambda, so after a failed start the test goes on to the
  // wait that follows, which then fails with the session's number.
  auto start = [&] {
    wds_start_network_interface_resp_msg_v01 resp{};
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(v4, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, &req, sizeof req, &resp,
                                                   sizeof resp, 1000));
    ASSERT_EQ(0u, resp.resp.result);
  };
  // Reads the i-th indication since the start of the test, so the caller must first have waited
  // for at least i + 1 of them.
  auto status = [&](size_t i) {
    return IndRecorder::as<wds_pkt_srvc_status_ind_msg_v01>(rec.all()[i]).status.connection_status;
  };
  // find() giving 0 means that the answer begins with this text. A negative number and a word are
  // both refused with the usage line.
  EXPECT_EQ(0u, m.command("drop after -1").find("ERROR usage: drop "));
  EXPECT_EQ(0u, m.command("drop after soon").find("ERROR usage: drop "));
  EXPECT_EQ("OK", m.command("drop after 30"));
  for (size_t n = 0; n < 2; ++n) {
    start();
    // Each session brings two indications, connected and disconnected. Session 0 waits for 2 and
    // reads 0 and 1; session 1 waits for 4 and reads 2 and 3.
    ASSERT_TRUE(rec.wait_for(2 * n + 2)) << "session " << n;
    EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_CONNECTED_V01}, status(2 * n));
    EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_DISCONNECTED_V01}, status(2 * n + 1));
    // The ended session must also be gone from the modem's state, or the next start on this client
    // would be answered with "no effect".
    EXPECT_TRUE(m.state().sessions.empty());
  }
  EXPECT_EQ("OK 2", m.command("get starts 4"));
  EXPECT_EQ("OK 0", m.command("get starts 6"));
  EXPECT_EQ("OK", m.command("drop after off"));
  start();
  // Four indications came from the two dropped sessions, so the fifth, at index 4, is the third
  // session coming up.
  ASSERT_TRUE(rec.wait_for(5));
  EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_CONNECTED_V01}, status(4));
  EXPECT_FALSE(rec.wait_for(6, 300)) << "the session stays up";
  EXPECT_EQ(1u, m.state().sessions.size());
  // The count of starts goes on over "drop after off": two sessions that were dropped and one that
  // stayed give 3.
  EXPECT_EQ("OK 3", m.command("get starts 4"));
}

TEST_F(SimModemTest, PdcRefreshStartsThenCompletes) {
  xrv_sim::Modem& m = start_modem("[pdc]\nrefresh_delay_ms = 100\n");
  IndRecorder rec;
  qmi_client_type h = client(pdc(), &rec);
  // Of the two pairs only the last is set, and it is enough for the refresh indications this test
  // waits for.
  pdc_indication_register_req_msg_v01 req{0, 0, 1, 1};
  pdc_indication_register_resp_msg_v01 resp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_PDC_INDICATION_REGISTER_REQ_V01, &req, sizeof req, &resp,
                                                 sizeof resp, 1000));
  m.pdc_refresh();
  ASSERT_TRUE(rec.wait_for(2));
  auto got = rec.all();
  EXPECT_EQ(unsigned{PDC_EVENT_REFRESH_START_V01}, IndRecorder::as<pdc_refresh_ind_msg_v01>(got[0]).refresh_event);
  EXPECT_EQ(unsigned{PDC_EVENT_REFRESH_COMPLETE_V01}, IndRecorder::as<pdc_refresh_ind_msg_v01>(got[1]).refresh_event);
}

TEST_F(SimModemTest, PdcRefreshWithoutCompletion) {
  start_modem("[pdc]\nrefresh_delay_ms = 50\n");
  IndRecorder rec;
  qmi_client_type h = client(pdc(), &rec);
  pdc_indication_register_req_msg_v01 req{0, 0, 1, 1};
  pdc_indication_register_resp_msg_v01 resp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_PDC_INDICATION_REGISTER_REQ_V01, &req, sizeof req, &resp,
                                                 sizeof resp, 1000));
  // Goes through the text command, as this form of refresh is asked for with a word. The wait of
  // 400 ms below is well beyond the 50 ms after which a completion would be due.
  EXPECT_EQ("OK", modem_->command("pdc refresh nocomplete"));
  ASSERT_TRUE(rec.wait_for(1));
  EXPECT_FALSE(rec.wait_for(2, 400));
  EXPECT_EQ(unsigned{PDC_EVENT_REFRESH_START_V01},
            IndRecorder::as<pdc_refresh_ind_msg_v01>(rec.all()[0]).refresh_event);
}

TEST_F(SimModemTest, AuthenticatingBeforeConnected) {
  start_modem("[data]\nauthenticating = 1\nconnect_delay_ms = 20\n");
  IndRecorder rec;
  qmi_client_type h = client(wds(), &rec);
  // Neither a family nor a profile is given, and the session must come up all the same.
  wds_start_network_interface_req_msg_v01 req{};
  wds_start_network_interface_resp_msg_v01 resp{};
  ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, &req, sizeof req, &resp,
                                                 sizeof resp, 1000));
  // With authenticating = 1 a start yields two indications instead of one, and their order
  // matters: authenticating first, then connected.
  ASSERT_TRUE(rec.wait_for(2));
  auto got = rec.all();
  EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_AUTHENTICATING_V01},
            IndRecorder::as<wds_pkt_srvc_status_ind_msg_v01>(got[0]).status.connection_status);
  EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_CONNECTED_V01},
            IndRecorder::as<wds_pkt_srvc_status_ind_msg_v01>(got[1]).status.connection_status);
}

// The endpoint numbers are taken from the scenario and returned by the library's lookup by
// interface name. An unknown name gives -1, so callers must check the return value before using
// the three outputs.
TEST_F(SimModemTest, DataEndpointOfTheInterface) {
  start_modem("[data]\nep_type = 4\nep_id = 7\nmux_id = 3\n");
  int ep_type = 0, ep_id = 0, mux_id = 0;
  EXPECT_EQ(0, qmi_linux_get_conn_id_by_name_ex("rmnet_data0", &ep_type, &ep_id, &mux_id));
  EXPECT_EQ(4, ep_type);
  EXPECT_EQ(7, ep_id);
  EXPECT_EQ(3, mux_id);
  EXPECT_EQ(-1, qmi_linux_get_conn_id_by_name_ex("eth9", &ep_type, &ep_id, &mux_id));
}

// Sends one command over a connection of its own and returns the answer without its newline. When
// no modem listens it returns "connect failed", which matches neither "OK" nor "ERROR" in the
// tests.
std::string control(const std::string& root, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The module's control socket under the run root, by the address the module
  // itself listens on (a root too deep is reached through the socket's folder).
  EXPECT_EQ(root, xrv_seam_host_root());
  EXPECT_EQ(0, xrv_seam_path(XRV_SIM_CONTROL_SOCKET, addr.sun_path, sizeof addr.sun_path));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // The newline ends the command, just as the answer is read up to its own newline.
  std::string text = line + "\n";
  // MSG_NOSIGNAL turns a connection closed by the modem into a failed expectation; without it
  // SIGPIPE would end the whole test program.
  EXPECT_EQ(static_cast<ssize_t>(text.size()), ::send(fd, text.data(), text.size(), MSG_NOSIGNAL));
  std::string answer;
  // The answer is read byte by byte up to the newline. If the modem closes earlier, or an error
  // occurs, the loop ends as well and what came so far is returned.
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
  ::close(fd);
  return answer;
}

TEST_F(SimModemTest, ControlSocketRunsTheSameOperations) {
  start_modem("[identity]\nimei = 867000000000042\n");
  EXPECT_EQ("OK 867000000000042", control(root_.path(), "get imei"));
  // The text form of set_fault(): service, message number, kind, code and count. 0x25 is the
  // request that get_imei() sends, -48 is the code expected below, and the final 1 lets the second
  // request through.
  EXPECT_EQ("OK", control(root_.path(), "fault dms 0x25 rc -48 1"));
  qmi_client_type h = client(dms());
  dms_get_device_serial_numbers_resp_msg_v01 resp;
  EXPECT_EQ(QMI_IDL_LIB_UNRECOGNIZED_SERVICE_VERSION, get_imei(h, &resp));
  EXPECT_EQ(QMI_NO_ERR, get_imei(h, &resp));
  EXPECT_EQ("OK", control(root_.path(), "reg 3 2 0"));
  // Reading the values back by a second connection shows that the change was made in the modem and
  // not just acknowledged.
  EXPECT_EQ("OK 3 2 0", control(root_.path(), "get reg"));
  EXPECT_EQ("OK", control(root_.path(), "sim unplug 0"));
  EXPECT_EQ(0u, modem_->state().slots[0].card_state);
  // rfind() with position 0 looks only at the beginning, so "ERROR" later in the text would not
  // pass.
  EXPECT_EQ(0, control(root_.path(), "fault dms 0x25 sometimes").rfind("ERROR", 0));
  EXPECT_EQ(0, control(root_.path(), "reboot").rfind("ERROR", 0));
}

}  // namespace

// Every command word typed without what follows it, or in a form it does not
// take, answers with its forms, where "ERROR unknown command" told nothing of
// what was missing; a word the modem does not know stays unknown, with where
// the commands are listed.
TEST_F(SimModemTest, ACommandWordAloneAnswersItsUsage) {
  xrv_sim::Scenario sc;
  std::string err;
  ASSERT_TRUE(sc.load_file(XRV_SIM_MODEM_DIR "/modem_example.scenario", &err)) << err;
  // The modem is built but never started: command() needs neither the control socket nor a client.
  xrv_sim::Modem m(sc);
  const char* const words[] = {"reg",     "opmode", "sim",    "euiccprofile", "cardreg",  "slotswitch", "drop",
                               "traffic", "pdc",    "faults", "fault",        "indfault", "get",        "euicc"};
  for (const char* word : words) {
    const std::string answer = m.command(word);
    // The blank after the word is part of the comparison. It keeps "fault" from being satisfied by
    // the usage of "faults", and "euicc" by that of "euiccprofile".
    EXPECT_EQ(0u, answer.find(std::string("ERROR usage: ") + word + " ")) << word << ": " << answer;
  }
  EXPECT_NE(std::string::npos, m.command("fault").find("none|timeout|bare|rc <rc>"));
  EXPECT_EQ("ERROR unknown command (modem help lists the commands)", m.command("frobnicate"));
  EXPECT_EQ(0u, m.command("drop 5").find("ERROR usage: drop "));
  // A known word in a form it does not take answers with its forms too.
  EXPECT_EQ(0u, m.command("fault wds").find("ERROR usage: fault "));
  // A service name the modem does not know is treated as a wrong form of a known command, not as
  // an unknown command.
  EXPECT_EQ(0u, m.command("fault xyz 1 timeout").find("ERROR usage: fault "));
}

// "modem help" prints the same forms: every command word the modem takes has
// its line there, the network's too, so that no command is found only by
// reading the source.
TEST_F(SimModemTest, HelpListsEveryCommandWord) {
  // Both word lists are written out by hand, so a new command has to be added here, and to the
  // list of the test above if its bare word answers with a usage line.
  const char* const words[] = {"reg",     "opmode", "sim",     "euiccprofile", "cardreg", "slotswitch", "drop",
                               "traffic", "pdc",    "restart", "faults",       "fault",   "indfault",   "get",
                               "euicc",   "cell",   "lac",     "tac",          "plmn",    "rssi",       "network"};
  const std::vector<std::string> help = xrv_sim::Modem::usage();
  for (const char* word : words) {
    // The head ends in a blank for the same reason as above, so a help line must have something
    // after its command word.
    const std::string head = std::string(word) + " ";
    EXPECT_TRUE(std::any_of(help.begin(), help.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }))
        << word << " has no line in modem help";
  }
  // Matches the wording of the help line itself; rewording that line means changing this text too.
  EXPECT_TRUE(std::any_of(help.begin(), help.end(), [](const std::string& l) {
    return l.find("get starts <4|6> (how many") != std::string::npos;
  }));
}
