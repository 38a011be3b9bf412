// Registration, signal and cell data against the simulated modem.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_pal_nas.h"
#include "xrv_pal_nas_ind.h"
#include "xrv_pal_pdp_utils.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_test_pal_modem.h"

namespace {

using xrv_test::diag_contains;

// What the registration callback was given, and on which thread.
struct RegCalls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> states;
  // Entry i belongs to states[i]; both vectors are appended to and cleared together under the
  // lock.
  std::vector<std::thread::id> threads;

  // The signature has no user pointer, only the state and a reserved value that must be 0, so the
  // recorder is reached through get(). The notification follows both appends, so a woken waiter
  // finds the two vectors at the same length.
  static void cb(uint32_t state, uintptr_t reserved) {
    RegCalls& self = get();
    std::lock_guard<std::mutex> g(self.mu);
    EXPECT_EQ(0u, reserved);
    self.states.push_back(state);
    self.threads.push_back(std::this_thread::get_id());
    self.cv.notify_all();
  }
  static RegCalls& get() {
    // One instance serves the whole process, so its entries outlive a test and even a restarted
    // modem. It has to be cleared before a step that counts from zero, or old entries would
    // satisfy wait_for() too early.
    static RegCalls calls;
    return calls;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu);
    states.clear();
    threads.clear();
  }
  // Returns true once at least n states are stored, including those that arrived before the call,
  // and false after ms milliseconds. Because n is only a minimum, a test that forbids further
  // calls has to compare the whole list.
  bool wait_for(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return states.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return states.size();
  }
};

// Gives each test a modem fixture with no registration left over and an empty recorder. The tests
// then start their own simulated modem, passing scenario text where they need something other than
// its defaults.
class NasTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    // The reset comes before the clear, so that a callback left by an earlier test cannot add to
    // the recorder once it has been emptied. The test for an indication before any callback also
    // depends on this reset.
    xrv_pal_nas_host_reset_registration();
    RegCalls::get().clear();
  }
};

// Each row pairs a registration value R, an attach value P and a roaming flag with the state that
// both the callback and the getter must report. With R=1 the attach value matters: P=1 gives home
// or roaming, while P=2, 0 or 7 gives none, even with the roaming flag set. The rows with another
// R follow R alone: 0 and 2 are searching, 3 is denied, 4 and 9 are none.
TEST_F(NasTest, RegistrationTableThroughIndicationAndGetter) {
  struct Case {
    uint32_t r, p;
    bool roaming;
    bool no_roaming_indicator;
    uint32_t state;
  };
  const Case cases[] = {
      {1, 1, false, false, XRV_PAL_REG_STATE_HOME},      {1, 1, true, false, XRV_PAL_REG_STATE_ROAMING},
      {1, 1, true, true, XRV_PAL_REG_STATE_HOME},  // no indicator: home
      {1, 2, false, false, XRV_PAL_REG_STATE_NONE},      {1, 0, false, false, XRV_PAL_REG_STATE_NONE},
      {1, 7, true, false, XRV_PAL_REG_STATE_NONE},       {0, 1, false, false, XRV_PAL_REG_STATE_SEARCHING},
      {2, 0, false, false, XRV_PAL_REG_STATE_SEARCHING}, {3, 2, false, false, XRV_PAL_REG_STATE_DENIED},
      {4, 1, false, false, XRV_PAL_REG_STATE_NONE},      {9, 1, false, false, XRV_PAL_REG_STATE_NONE},
  };
  // The missing roaming indicator is a scenario setting, fixed when the modem starts. The table is
  // therefore walked twice, each time with a new modem and a new registration: ten rows run in the
  // first pass and the single no-indicator row in the second.
  for (bool no_ind : {false, true}) {
    xrv_sim::Modem& m = start_modem(no_ind ? "[network]\nno_roaming_indicator = 1\n" : "");
    ASSERT_EQ(0, xrv_pal_register_state_indication_register(RegCalls::cb, nullptr));
    EXPECT_EQ(1u, m.request_count(XRV_QMI_SVC_NAS, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01));
    for (const Case& c : cases) {
      if (c.no_roaming_indicator != no_ind) continue;
      SCOPED_TRACE(testing::Message() << "R=" << c.r << " P=" << c.p << " roaming=" << c.roaming);
      // Cleared before the change, so that the wait below is not satisfied by the entry of the
      // previous row.
      RegCalls::get().clear();
      m.set_registration(c.r, c.p, c.roaming);
      ASSERT_TRUE(RegCalls::get().wait_for(1));
      EXPECT_EQ(c.state, RegCalls::get().states[0]);
      // The callback must run on a thread other than the one that made the change.
      EXPECT_NE(std::this_thread::get_id(), RegCalls::get().threads[0]);
      // The preset 77 makes a getter fail that returns 0 without writing its result.
      uint32_t state = 77;
      ASSERT_EQ(0, xrv_pal_get_register_state(&state));
      EXPECT_EQ(c.state, state);
    }
  }
}

TEST_F(NasTest, UnchangedIndicationsStillReachTheCallback) {
  xrv_sim::Modem& m = start_modem();
  ASSERT_EQ(0, xrv_pal_register_state_indication_register(RegCalls::cb, nullptr));
  m.set_registration(1, 1, false);
  m.set_registration(1, 1, false);
  ASSERT_TRUE(RegCalls::get().wait_for(2));
  // Two equal changes give two entries, so a new state must not be filtered by comparing it with
  // the last one. The value 1 is the home state that R=1, P=1 without roaming produces.
  EXPECT_EQ((std::vector<uint32_t>{1, 1}), RegCalls::get().states);
}

TEST_F(NasTest, UnusableIndicationsAreDropped) {
  xrv_sim::Modem& m = start_modem();
  ASSERT_EQ(0, xrv_pal_register_state_indication_register(RegCalls::cb, nullptr));
  nas_serving_system_ind_msg_v01 ind{};
  // These values would read as registered and attached, so a handler that did not check the
  // message id would add a home state to the recorder.
  ind.serving_system.registration_state = 1;
  ind.serving_system.ps_attach_state = 1;
  m.send_indication(XRV_QMI_SVC_NAS, 0x2E, &ind, sizeof ind);
  xrv_qmi_stub_set_decode_fault(XRV_QMI_SVC_NAS, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, QMI_INTERNAL_ERR);
  m.set_registration(1, 1, false);
  // The decode fault has to stay on until this indication has been handled. Removing it sooner
  // could let the message decode and reach the callback.
  ASSERT_TRUE(xrv_test::wait_diag("QMI NAS status change ind decode failed err :-1"));
  xrv_qmi_stub_set_decode_fault(XRV_QMI_SVC_NAS, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, 0);
  // A good one behind them shows that the others were handled and dropped.
  m.set_registration(3, 0, false);
  ASSERT_TRUE(RegCalls::get().wait_for(1));
  // wait_for(1) proves only that one state arrived. The extra 100 ms lets a stray call show up
  // before the whole list is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ((std::vector<uint32_t>{XRV_PAL_REG_STATE_DENIED}), RegCalls::get().states);
  EXPECT_TRUE(diag_contains("unknown indication msg_id: 46."));
}

TEST_F(NasTest, IndicationBeforeAnyCallbackIsLoggedAndDropped) {
  xrv_sim::Modem& m = start_modem();
  uint32_t state = 0;
  ASSERT_EQ(0, xrv_pal_get_register_state(&state));  // the client exists, no callback yet
  nas_serving_system_ind_msg_v01 ind{};
  ind.serving_system.registration_state = 1;
  ind.serving_system.ps_attach_state = 1;
  m.send_indication(XRV_QMI_SVC_NAS, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, &ind, sizeof ind);
  EXPECT_TRUE(xrv_test::wait_diag("reg_ind_info.cb is NULL"));
  // The message above is logged when the indication is handled, so the zero is checked after the
  // moment at which a call could have happened.
  EXPECT_EQ(0u, RegCalls::get().count());
}

TEST_F(NasTest, RefusedRegistrationKeepsTheCallback) {
  xrv_sim::Modem& m = start_modem();
  ASSERT_EQ(0, xrv_pal_register_state_indication_register(RegCalls::cb, nullptr));
  // The first registration was accepted, so the refused one must not replace its callback. The
  // lambda fails the test if it is ever reached, and the next change still has to land in
  // RegCalls.
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, refused());
  EXPECT_EQ(-1,
            xrv_pal_register_state_indication_register(
                [](uint32_t, uintptr_t) { ADD_FAILURE() << "callback of a refused registration called"; }, nullptr));
  EXPECT_TRUE(diag_contains(" qmi_client_send_msg_sync QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01 fail"));
  m.set_registration(2, 0, false);
  ASSERT_TRUE(RegCalls::get().wait_for(1));
  EXPECT_EQ(XRV_PAL_REG_STATE_SEARCHING, RegCalls::get().states[0]);
}

TEST_F(NasTest, RegistrationFailures) {
  xrv_sim::Modem& m = start_modem();
  EXPECT_EQ(-1, xrv_pal_register_state_indication_register(nullptr, nullptr));
  EXPECT_TRUE(diag_contains("Wrong cb param"));
  // The null callback is turned away before any request is sent to the modem.
  EXPECT_EQ(0u, m.request_count(XRV_QMI_SVC_NAS, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01));

  // A null output pointer gives 7, which callers can tell from the -1 of a failed exchange.
  EXPECT_EQ(7, xrv_pal_get_register_state(nullptr));
  EXPECT_TRUE(diag_contains("reg_state pointer is NULL"));
  uint32_t state = 77;
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, transport(QMI_TIMEOUT_ERR));
  EXPECT_EQ(-1, xrv_pal_get_register_state(&state));
  // The caller's value stays as it was, both when the exchange times out and when the modem
  // refuses the request below.
  EXPECT_EQ(77u, state);
  EXPECT_TRUE(diag_contains(" qmi_client_send_msg_sync QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 fail"));
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, refused());
  EXPECT_EQ(-1, xrv_pal_get_register_state(&state));
  EXPECT_EQ(77u, state);
}

TEST_F(NasTest, NoNasServiceFailsEveryQuery) {
  start_modem();
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_NAS, 0);
  // The presets show that a query failing for want of a client leaves the caller's variable alone,
  // whatever its width or type.
  uint32_t u32 = 5;
  uint64_t u64 = 5;
  int32_t i32 = 5;
  uint16_t u16 = 5;
  char text[8] = "x";
  EXPECT_EQ(-1, xrv_pal_register_state_indication_register(RegCalls::cb, nullptr));
  EXPECT_EQ(-1, xrv_pal_get_register_state(&u32));
  EXPECT_EQ(-1, xrv_pal_ps_attach());
  EXPECT_EQ(-1, xrv_pal_get_cellid(&u64));
  EXPECT_EQ(-1, xrv_pal_get_rssi(&i32));
  EXPECT_EQ(-1, xrv_pal_get_current_dataclass(&u16));
  EXPECT_EQ(-1, xrv_pal_get_lac(&u32));
  EXPECT_EQ(-1, xrv_pal_get_mnc_info(text));
  EXPECT_EQ(5u, u32);
  EXPECT_EQ(5u, u64);
  EXPECT_EQ(5, i32);
  EXPECT_EQ(5u, u16);
  EXPECT_STREQ("x", text);
  EXPECT_TRUE(diag_contains("Fail to get nas client"));
  // The MCC is the SIM's, read without the network access service.
  char mcc[4] = {0};
  EXPECT_EQ(0, xrv_pal_get_mcc_info(mcc));
  EXPECT_STREQ("460", mcc);
  // The service comes up: the next call creates the client.
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_NAS, 1);
  EXPECT_EQ(0, xrv_pal_get_register_state(&u32));
  EXPECT_EQ(XRV_PAL_REG_STATE_HOME, u32);
}

TEST_F(NasTest, PsAttachAsksTheNetwork) {
  // An attach value of 2 keeps the state at none although the module is registered, so the change
  // to home further down is the work of the attach call.
  xrv_sim::Modem& m = start_modem("[network]\nps_attach = 2\n");
  uint32_t state = 0;
  ASSERT_EQ(0, xrv_pal_get_register_state(&state));
  EXPECT_EQ(XRV_PAL_REG_STATE_NONE, state);
  EXPECT_EQ(0, xrv_pal_ps_attach());
  ASSERT_EQ(0, xrv_pal_get_register_state(&state));
  EXPECT_EQ(XRV_PAL_REG_STATE_HOME, state);
  // Already attached: the modem answers "no effect", which is a refusal here.
  EXPECT_EQ(-1, xrv_pal_ps_attach());
  EXPECT_TRUE(diag_contains("send attach QMI fail"));
  // Both calls sent a request: an existing attachment is noticed by the modem, not by a check
  // before sending.
  EXPECT_EQ(2u, m.request_count(XRV_QMI_SVC_NAS, QMI_NAS_INITIATE_ATTACH_REQ_MSG_V01));
}

TEST_F(NasTest, RadioState) {
  xrv_sim::Modem& m = start_modem();
  struct Case {
    uint32_t mode;
    uint32_t state;
  };
  // Of the listed modes only 0 reads as on; each of the others reads as off.
  const Case cases[] = {{0, XRV_PAL_RADIO_STATE_ON},  {1, XRV_PAL_RADIO_STATE_OFF}, {2, XRV_PAL_RADIO_STATE_OFF},
                        {3, XRV_PAL_RADIO_STATE_OFF}, {5, XRV_PAL_RADIO_STATE_OFF}, {6, XRV_PAL_RADIO_STATE_OFF}};
  for (const Case& c : cases) {
    m.set_operating_mode(c.mode);
    uint32_t state = 99;
    ASSERT_EQ(0, xrv_pal_get_radio_state(&state)) << c.mode;
    EXPECT_EQ(c.state, state) << c.mode;
  }
  struct Set {
    uint32_t arg;
    uint32_t mode;
  };
  // The loop above left mode 6, so each row has to change the mode and a call that does nothing
  // would fail. The last row passes a plain 2, which must set mode 1 as the off constant does.
  const Set sets[] = {{XRV_PAL_RADIO_STATE_ON, 0}, {XRV_PAL_RADIO_STATE_OFF, 1}, {XRV_PAL_RADIO_STATE_ON, 0}, {2, 1}};
  for (const Set& s : sets) {
    ASSERT_EQ(0, xrv_pal_set_radio_state(s.arg)) << s.arg;
    EXPECT_EQ(s.mode, m.state().operating_mode) << s.arg;
  }
  EXPECT_EQ(-1, xrv_pal_get_radio_state(nullptr));
  EXPECT_TRUE(diag_contains("radio_state pointer is NULL"));
  m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_OPERATING_MODE_REQ_V01, refused());
  m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, transport(QMI_SERVICE_ERR));
  uint32_t state = 99;
  EXPECT_EQ(-1, xrv_pal_get_radio_state(&state));
  EXPECT_EQ(99u, state);
  EXPECT_EQ(-1, xrv_pal_set_radio_state(XRV_PAL_RADIO_STATE_ON));
  EXPECT_TRUE(diag_contains(" qmi_client_send_msg_sync QMI_DMS_GET_OPERATING_MODE_REQ_V01 fail"));
  EXPECT_TRUE(diag_contains(" qmi_client_send_msg_sync QMI_DMS_SET_OPERATING_MODE_REQ_V01 fail"));
  // The last successful call set mode 1. The failed request to switch on must not have moved it to
  // 0.
  EXPECT_EQ(1u, m.state().operating_mode);
}

TEST_F(NasTest, CellId) {
  // 4294967295 is 0xFFFFFFFF, the largest 32-bit value. Widened with its sign it would become
  // 0xFFFFFFFFFFFFFFFF and fail the comparison.
  start_modem("[network]\ncell_id = 4294967295\n");
  uint64_t cell = 0;
  ASSERT_EQ(0, xrv_pal_get_cellid(&cell));
  EXPECT_EQ(0xFFFFFFFFull, cell);  // zero-extended, never sign-extended
  EXPECT_EQ(7, xrv_pal_get_cellid(nullptr));
  EXPECT_TRUE(diag_contains("get_cellid pointer is NULL"));

  start_modem("[network]\nno_cell_id = 1\n");
  cell = 42;
  // The request itself succeeds here, but an answer without a cell id still counts as a failure
  // and must not overwrite the 42.
  EXPECT_EQ(-1, xrv_pal_get_cellid(&cell));
  EXPECT_EQ(42u, cell);
  EXPECT_TRUE(diag_contains("cell_id  invalid"));

  xrv_sim::Modem& m = start_modem();
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, refused());
  EXPECT_EQ(-1, xrv_pal_get_cellid(&cell));
  EXPECT_EQ(42u, cell);
}

TEST_F(NasTest, RssiPriority) {
  struct Case {
    const char* radios;
    int32_t rssi;
  };
  // The rows fix the precedence: GSM beats CDMA, WCDMA beats GSM, LTE beats WCDMA, and TD-SCDMA
  // replaces even LTE. Strength plays no part, since -70 wins over the stronger -65 in the
  // TD-SCDMA row. Fractions are cut, so -70.9 gives -70 where rounding down would give -71, and
  // -128 is passed on as an ordinary reading.
  const Case cases[] = {
      {"rssi_cdma = -90\n", -90},
      {"rssi_cdma = -90\nrssi_gsm = -80\n", -80},
      {"rssi_gsm = -80\nrssi_wcdma = -75\n", -75},
      {"rssi_wcdma = -75\nrssi_lte = -65\n", -65},
      {"rssi_cdma = -90\nrssi_gsm = -80\nrssi_wcdma = -75\nrssi_lte = -65\n", -65},
      {"rssi_lte = -65\nrssi_tdscdma = -70.9\n", -70},  // toward zero
      {"rssi_tdscdma = -70.2\n", -70},
      {"rssi_lte = -128\n", -128},
  };
  for (const Case& c : cases) {
    start_modem(std::string("[network]\n") + c.radios);
    int32_t rssi = 1;
    ASSERT_EQ(0, xrv_pal_get_rssi(&rssi)) << c.radios;
    EXPECT_EQ(c.rssi, rssi) << c.radios;
  }
  // No radio reports: success, and the caller's value stays.
  xrv_sim::Modem& m = start_modem("[radio]\noperating_mode = 1\n");
  int32_t rssi = 12;
  EXPECT_EQ(0, xrv_pal_get_rssi(&rssi));
  EXPECT_EQ(12, rssi);
  EXPECT_EQ(7, xrv_pal_get_rssi(nullptr));
  // Silence from every radio was a success above, but a refused request is a failure; the 12
  // survives both.
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01, refused());
  EXPECT_EQ(-1, xrv_pal_get_rssi(&rssi));
  EXPECT_EQ(12, rssi);
}

// The first of GSM, WCDMA and LTE that the system information carries decides
// (GSM beside LTE reads as 2G); none of them reads as 4G; a request that cannot
// be sent reads as 0, with success.
TEST_F(NasTest, DataClassOfTheFirstRadioReported) {
  struct Case {
    const char* scenario;
    uint16_t cls;
    // The bearer named in the diagnostics can differ from the class returned: with nr5g alone it
    // says unknown while the class is 4G.
    const char* line;
  };
  const Case cases[] = {
      {"[network]\nrats = gsm\n", XRV_PAL_DATACLASS_2G, "nw_bearer:2G"},
      {"[network]\nrats = wcdma\n", XRV_PAL_DATACLASS_3G, "nw_bearer:3G"},
      {"[network]\nrats = lte\n", XRV_PAL_DATACLASS_4G, "nw_bearer:4G"},
      {"[network]\nrats = gsm,lte\n", XRV_PAL_DATACLASS_2G, "nw_bearer:2G"},
      {"[network]\nrats = gsm,wcdma\n", XRV_PAL_DATACLASS_2G, "nw_bearer:2G"},
      {"[network]\nrats = wcdma,lte\n", XRV_PAL_DATACLASS_3G, "nw_bearer:3G"},
      {"[network]\nrats = gsm,wcdma,lte,nr5g\n", XRV_PAL_DATACLASS_2G, "nw_bearer:2G"},
      {"[network]\nrats = nr5g\n", XRV_PAL_DATACLASS_4G, "nw_bearer:unknown"},
      {"[radio]\noperating_mode = 1\n", XRV_PAL_DATACLASS_4G, "nw_bearer:unknown"},  // no system information
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    start_modem(c.scenario);
    // Several rows share the same bearer text, so without the clear a line logged for an earlier
    // row would satisfy the check below.
    xrv_diag_sink_clear();
    uint16_t cls = 99;
    ASSERT_EQ(0, xrv_pal_get_current_dataclass(&cls));
    EXPECT_EQ(c.cls, cls);
    EXPECT_TRUE(diag_contains(c.line));
  }
  xrv_sim::Modem& m = start_modem("[network]\nrats = gsm,lte\n");
  // An answer with an error result carries no system information.
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, refused());
  uint16_t cls = 99;
  EXPECT_EQ(0, xrv_pal_get_current_dataclass(&cls));
  EXPECT_EQ(XRV_PAL_DATACLASS_4G, cls);
  // A request that cannot be exchanged gives the class of a failed request.
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, transport(QMI_TIMEOUT_ERR));
  xrv_diag_sink_clear();
  // Set back to 99 so that the class left by the previous call cannot pass for a fresh result.
  cls = 99;
  EXPECT_EQ(0, xrv_pal_get_current_dataclass(&cls));
  EXPECT_EQ(XRV_PAL_DATACLASS_NONE, cls);
  EXPECT_TRUE(diag_contains("nw_bearer:  \n"));
}

TEST_F(NasTest, AreaCodeOrder) {
  struct Case {
    const char* scenario;
    bool bare_sys_info;
    uint32_t lac;
  };
  // The expected codes are the scenario's decimal numbers in hexadecimal: 4660 is 0x1234 and 22136
  // is 0x5678. Where the system information includes LTE, its TAC wins over a LAC that is also
  // present. With the TAC missing the result is 0xFFFF and not the LAC, and the call still
  // succeeds.
  const Case cases[] = {
      // LTE only: the serving system carries no LAC; the TAC decides.
      {"[network]\nrats = lte\nlac = 4660\ntac = 22136\n", false, 0x5678},
      {"[network]\nrats = gsm\nlac = 4660\n", false, 0x1234},
      {"[network]\nrats = gsm,wcdma,lte\nlac = 4660\ntac = 22136\n", false, 0x5678},
      {"[network]\nrats = gsm,lte\nlac = 4660\nno_tac = 1\n", false, 0xFFFF},
      {"[network]\nrats = wcdma\nlac = 4660\n", true, 0x1234},  // no system information at all
      {"[network]\nrats = lte\nlac = 4660\n", true, 0xFFFF},    // neither gives a code
  };
  for (const Case& c : cases) {
    xrv_sim::Modem& m = start_modem(c.scenario);
    // A bare answer is exchanged successfully but brings no system information, which leaves the
    // serving system as the only possible source of a code.
    if (c.bare_sys_info) m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, bare());
    uint32_t lac = 7;
    ASSERT_EQ(0, xrv_pal_get_lac(&lac)) << c.scenario;
    EXPECT_EQ(c.lac, lac) << c.scenario;
  }
  EXPECT_TRUE(diag_contains("cueernt lac: 22136"));

  // One request failing is enough for an answer; both failing is a failure.
  xrv_sim::Modem& m = start_modem("[network]\nrats = gsm\nlac = 4660\n");
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, refused());
  uint32_t lac = 7;
  ASSERT_EQ(0, xrv_pal_get_lac(&lac));
  EXPECT_EQ(0x1234u, lac);
  // The refusal set above is still active, so now both sources fail and the preset 7 has to
  // survive.
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, transport(QMI_TIMEOUT_ERR));
  lac = 7;
  EXPECT_EQ(-1, xrv_pal_get_lac(&lac));
  EXPECT_EQ(7u, lac);
}

TEST_F(NasTest, NetworkCodesKeepTheirLeadingZeros) {
  struct Case {
    const char* scenario;
    const char* mcc;
    const char* mnc;
    // The numeric form loses the width: MNC "01" and MNC "001" both read as 1, so only the string
    // getters can tell them apart.
    int32_t mcc_value, mnc_value;
  };
  // The pcs flag sets the width of a small MNC: the value 1 becomes "01" without it and "001" with
  // it. An MCC is padded to three digits in either case.
  const Case cases[] = {
      {"[network]\nmcc = 1\nmnc = 1\n", "001", "01", 1, 1},
      {"[network]\nmcc = 1\nmnc = 1\npcs = 1\n", "001", "001", 1, 1},
      {"[network]\nmcc = 460\nmnc = 0\n", "460", "00", 460, 0},
      {"[network]\nmcc = 310\nmnc = 260\npcs = 1\n", "310", "260", 310, 260},
      {"[network]\nmcc = 234\nmnc = 15\n", "234", "15", 234, 15},
      {"[network]\nmcc = 405\nmnc = 854\n", "405", "854", 405, 854},  // three digits without the flag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    start_modem(c.scenario);
    char mnc[8];
    // The marker exposes writes past the field: three digits and the terminator fill indexes 0 to
    // 3 at most, so index 4 must still hold 'G'.
    std::memset(mnc, 'G', sizeof mnc);
    ASSERT_EQ(0, xrv_pal_get_mnc_info(mnc));
    EXPECT_STREQ(c.mnc, mnc);
    EXPECT_EQ('G', mnc[4]);

    // This MCC is the serving network's, unlike the one from xrv_pal_get_mcc_info(), which comes
    // from the SIM. The MNC has to match the one read above.
    char mcc2[4] = {0}, mnc2[4] = {0};
    ASSERT_EQ(0, xrv_pal_get_register_info_str(mcc2, mnc2));
    EXPECT_STREQ(c.mcc, mcc2);
    EXPECT_STREQ(c.mnc, mnc2);

    xrv_pal_register_info_t info{-1, -1};
    ASSERT_EQ(0, xrv_pal_get_register_info(&info));
    EXPECT_EQ(c.mcc_value, info.mcc);
    EXPECT_EQ(c.mnc_value, info.mnc);
  }
}

// The MCC is the subscriber's: the first three digits of the SIM's IMSI, also
// while the module roams on another country's network. Three characters, no
// terminator.
TEST_F(NasTest, MccIsTheFirstThreeDigitsOfTheImsi) {
  struct Case {
    const char* scenario;
    const char* mcc;
  };
  const Case cases[] = {
      {"", "460"},  // the scenario's SIM: 460011234567890
      {"[slot0]\nimsi = 001010123456789\n", "001"},
      {"[slot0]\nimsi = 31026012345678\n", "310"},                                                // 14 digits
      {"[slot0]\nimsi = 460011234567890\n[network]\nmcc = 234\nmnc = 15\nroaming = 1\n", "460"},  // roaming
      {"[slot0]\nimsi = 262019876543210\nimsi_path = 7f20\n", "262"},  // EF IMSI under the second path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    start_modem(c.scenario);
    xrv_diag_sink_clear();
    char mcc[8];
    std::memset(mcc, 'G', sizeof mcc);
    ASSERT_EQ(0, xrv_pal_get_mcc_info(mcc));
    // All eight bytes are compared, for example "460GGGGG". A comparison as C strings could not
    // work without a terminator, and a terminator written at index 3 would fail here.
    EXPECT_EQ(std::string(c.mcc) + "GGGGG", std::string(mcc, sizeof mcc));
    EXPECT_TRUE(diag_contains(std::string("mcc:") + c.mcc));
  }
  // No IMSI to read: a failure, and the buffer as it was.
  start_modem("[slot0]\ncard = absent\n");
  char mcc[4] = "ab";
  EXPECT_EQ(-1, xrv_pal_get_mcc_info(mcc));
  EXPECT_STREQ("ab", mcc);
  EXPECT_TRUE(diag_contains("get mcc failed"));
  EXPECT_EQ(7, xrv_pal_get_mcc_info(nullptr));
}

TEST_F(NasTest, NetworkCodesWithoutServingNetworkFail) {
  // Registration value 2 means that the module is still searching, so there is no current network
  // whose codes could be read. The presets below show that the failing getters write nothing, not
  // even one of their two outputs.
  xrv_sim::Modem& m = start_modem("[network]\nregistration = 2\n");
  char mcc[4] = "ab", mnc[4] = "cd";
  xrv_pal_register_info_t info{11, 22};
  EXPECT_EQ(-1, xrv_pal_get_mnc_info(mnc));
  EXPECT_EQ(-1, xrv_pal_get_register_info_str(mcc, mnc));
  EXPECT_EQ(-1, xrv_pal_get_register_info(&info));
  EXPECT_STREQ("ab", mcc);
  EXPECT_STREQ("cd", mnc);
  EXPECT_EQ(11, info.mcc);
  EXPECT_EQ(22, info.mnc);
  EXPECT_TRUE(diag_contains("mnc info is invaild"));
  EXPECT_TRUE(diag_contains("current_plmn  invalid"));

  // Registers the module again, so that the next failures come from the refused request and not
  // from a missing network.
  m.set_registration(1, 1, false);
  m.set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, refused());
  EXPECT_EQ(-1, xrv_pal_get_register_info_str(mcc, mnc));
  EXPECT_EQ(-1, xrv_pal_get_register_info(&info));
  EXPECT_TRUE(diag_contains(" qmi_client_send_msg_sync QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 fail"));

  EXPECT_EQ(7, xrv_pal_get_mnc_info(nullptr));
  // The refusal is still set and would give -1, so the 7 shows that the pointers are checked
  // before the request. Either of the two being null is enough.
  EXPECT_EQ(7, xrv_pal_get_register_info_str(nullptr, mnc));
  EXPECT_EQ(7, xrv_pal_get_register_info_str(mcc, nullptr));
  EXPECT_EQ(7, xrv_pal_get_register_info(nullptr));
  EXPECT_TRUE(diag_contains("mcc/mnc pointer is NULL"));
  EXPECT_EQ(0, xrv_pal_get_pdp_ip_type());
}

}  // namespace
