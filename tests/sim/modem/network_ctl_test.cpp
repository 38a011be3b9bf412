// The serving network changed at run time, through the API and the control
// language, as the platform library reads it.
#include "modem_fixture.h"
#include "xrv_pal_nas.h"
#include "xrv_qmi_nas.h"
#include "xrv_test_pal_modem.h"

namespace {

using xrv_test::IndRecorder;

// Changes a running simulated modem's network and checks that each change reaches its readers. A
// test starts the modem from scenario text and alters it with set_serving_cell or with command
// lines. It then reads the result through the xrv_pal getters, the modem's own state and, where
// watch() was called, a NAS indication. watch() has to follow start_modem, since it opens a client
// on the running modem's NAS service. TearDown releases that client, if there is one, before the
// base class cleans up.
class NetworkControl : public xrv_test::PalModemTest {
 protected:
  void TearDown() override {
    if (nas_) qmi_client_release(nas_);
    PalModemTest::TearDown();
  }
  // A client of the modem's NAS registered for serving-system indications.
  // The recorder is the fixture's: it outlives the client, which TearDown
  // releases, so no indication reaches a recorder already gone.
  void watch(IndRecorder* rec) {
    qmi_client_os_params os{};
    ASSERT_EQ(QMI_NO_ERR,
              qmi_client_init_instance(nas_get_service_object_internal_v01(1, 303, 6), QMI_CLIENT_INSTANCE_ANY,
                                       IndRecorder::callback, rec, &os, 2000, &nas_));
    nas_indication_register_req_msg_v01 req{};
    req.reg_serving_system_events_valid = 1;
    req.reg_serving_system_events = 1;
    nas_indication_register_resp_msg_v01 resp{};
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(nas_, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, &req, sizeof req,
                                                   &resp, sizeof resp, 1000));
  }
  IndRecorder rec_;
  qmi_client_type nas_ = 0;
};

TEST_F(NetworkControl, CellAreaCodesPlmnAndSignalFollowTheControl) {
  // Each value here differs from the one set later (cell 1000 then 4242, tac 10 then 4660), so a
  // control line without effect would show.
  xrv_sim::Modem& m = start_modem("[network]\ncell_id = 1000\ntac = 10\nmcc = 460\nmnc = 1\nrssi_lte = -70\n");
  IndRecorder& rec = rec_;
  watch(&rec);

  m.set_serving_cell(0xABCDEF);
  ASSERT_TRUE(rec.wait_for(1)) << "a new cell is indicated";
  auto ind = IndRecorder::as<nas_serving_system_ind_msg_v01>(rec.all()[0]);
  EXPECT_EQ(0xABCDEFu, ind.cell_id);
  uint64_t cell = 0;
  ASSERT_EQ(0, xrv_pal_get_cellid(&cell));
  EXPECT_EQ(0xABCDEFu, cell);

  EXPECT_EQ("OK", m.command("cell 4242"));
  EXPECT_EQ("OK", m.command("tac 4660"));
  EXPECT_EQ("OK", m.command("plmn 262 2"));
  EXPECT_EQ("OK", m.command("rssi lte -101"));
  ASSERT_EQ(0, xrv_pal_get_cellid(&cell));
  EXPECT_EQ(4242u, cell);
  uint32_t lac = 0;
  // The expected value is the one set by "tac"; lac is a separate field, which the network line
  // prints by itself.
  ASSERT_EQ(0, xrv_pal_get_lac(&lac));
  EXPECT_EQ(4660u, lac);
  xrv_pal_register_info_t reg{};
  ASSERT_EQ(0, xrv_pal_get_register_info(&reg));
  EXPECT_EQ(262, reg.mcc);
  EXPECT_EQ(2, reg.mnc);
  int32_t rssi = 0;
  ASSERT_EQ(0, xrv_pal_get_rssi(&rssi));
  EXPECT_EQ(-101, rssi);
  EXPECT_EQ("OK cell 4242 lac " + std::to_string(m.state().network.lac) + " tac 4660 plmn 262 2 rssi lte=-101",
            m.command("network"));

  // No RSSI reported: the library's value stays as it was.
  EXPECT_EQ("OK", m.command("rssi lte none"));
  // 5 is a marker no earlier step set: the call returns 0 yet must not write the variable.
  rssi = 5;
  EXPECT_EQ(0, xrv_pal_get_rssi(&rssi));
  EXPECT_EQ(5, rssi);
}

TEST_F(NetworkControl, BadControlLinesAreRefused) {
  xrv_sim::Modem& m = start_modem();
  // Several entries sit one past a limit: 4294967296 is 2^32 and 65536 is 2^16. Others lack a
  // word, or end in one that is not understood, such as "pcx" beside the valid "pcs" below.
  const char* bad[] = {"cell",          "cell -1",      "cell 4294967296", "cell x",         "lac 65536",
                       "tac",           "plmn 1000 1",  "plmn 460",        "plmn 460 1 pcx", "rssi lte",
                       "rssi lte -129", "rssi foo -70", "rssi lte 12x"};
  for (const char* line : bad) EXPECT_EQ(0u, m.command(line).rfind("ERROR", 0)) << line;
  EXPECT_EQ(0x0123456u, m.state().network.cell_id);
  EXPECT_EQ("OK", m.command("plmn 310 260 pcs"));
  EXPECT_TRUE(m.state().network.pcs);
}

TEST_F(NetworkControl, FurtherControlWordsReachTheirInterpreter) {
  xrv_sim::Modem& m = start_modem();
  std::string seen;
  m.add_command("gadget", [&](const std::string& rest) {
    seen = rest;
    return std::string("OK gadget");
  });
  EXPECT_EQ("OK gadget", m.command("gadget  on 3"));
  // The handler gets everything after the command word, with both blanks kept.
  EXPECT_EQ("  on 3", seen);
  EXPECT_EQ("ERROR unknown command (modem help lists the commands)", m.command("gizmo"));
}

}  // namespace
