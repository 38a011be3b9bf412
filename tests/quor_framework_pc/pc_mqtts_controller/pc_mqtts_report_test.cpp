// The device's reports: version, basic information, real-time report, single
// report, period query and the shared message counter.
#include "pc_mqtts_fixture.h"
#include "xrv_ulvex_location_links.h"

namespace mqtts_ctl_test {
namespace {

// The module answers the radio and identity queries (without it they wait for
// their time-outs).
class ReportTest : public MqttsTest {
 protected:
  // The base fixture is set up first. QMI clients and stub state are then cleared before the
  // simulated modem starts, so that each test begins without those left by the one before.
  void SetUp() override {
    MqttsTest::SetUp();
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
    xrv_test::start_sim_modem(modem_, "");
  }
  // Undoes SetUp in reverse: clients are reset while the modem still runs, and the modem is
  // stopped and destroyed before the base fixture goes. The null check covers a SetUp that ended
  // before modem_ was filled.
  void TearDown() override {
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    MqttsTest::TearDown();
  }
  std::unique_ptr<xrv_sim::Modem> modem_;
};

TEST_F(ReportTest, InfoWithDefaultsAndFixedNumber) {
  mpcclient_nv c = cfg();
  std::snprintf(c.Pc_vendor, sizeof c.Pc_vendor, "%s", "VendorX");
  store(c);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_rep_basic_info_process(nullptr));
  Fields f = decode_info(mq().published("info").at(0).payload);
  EXPECT_EQ("1978695", f["fixed_number"]);
  // With no profile known the field is still sent, carrying the text "null", unlike cid and time
  // below, which are left out altogether.
  EXPECT_EQ("null", f["provisioning_profile"]);
  // Only the length is checked here, not the date itself.
  EXPECT_EQ(8u, f["manufacture_date"].size());
  EXPECT_EQ(kImei, f["imei"]);
  EXPECT_EQ("VendorX", f["pc_vendor"]);
  EXPECT_EQ(0u, f.count("cid"));
  EXPECT_EQ(0u, f.count("time"));

  // Clearing the recorded calls makes at(0) below the second message instead of the first.
  mq().clear();
  mq().profile = "89860000000000000001";
  mq().ntp_known = true;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_rep_basic_info_process("cid-1"));
  f = decode_info(mq().published("info").at(0).payload);
  EXPECT_EQ("89860000000000000001", f["provisioning_profile"]);
  EXPECT_EQ("cid-1", f["cid"]);
  EXPECT_EQ("20261214090507", f["time"]);
}

TEST_F(ReportTest, RealTimeReportPositionOnceGnssRepeated) {
  // The two fixes carry different coordinates (22.5 against 22.4), so the checks on lat and glat
  // show which one each field was taken from.
  mq().position = loc_info{1, 22.5, 113.25, 10.0, 5.0, 22.4, 113.2, 9.0, 4.0, 42, 0, {}};
  info()->ipv4_addr[0] = 10;
  info()->ipv4_addr[3] = 7;
  info()->ec_power_status.charging_sta = 1;
  info()->ec_power_status.battery_sta = 88;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_rep_real_info_process(nullptr));
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_rep_real_info_process("c"));
  auto r = mq().published("report");
  ASSERT_EQ(2u, r.size());
  Fields a = decode_report(r[0].payload), b = decode_report(r[1].payload);
  EXPECT_EQ("1", a["locate_mode"]);
  EXPECT_EQ("22.5", a["lat"]);
  EXPECT_EQ("113.25", a["lng"]);
  EXPECT_EQ("22.4", a["glat"]);
  EXPECT_EQ("42", a["age"]);
  EXPECT_EQ("10.0.0.7", a["ip"]);
  // For these fields only presence is checked, not the value.
  for (const char* radio : {"data_class", "cell_id", "lac", "rssi"}) EXPECT_EQ(1u, a.count(radio)) << radio;
  EXPECT_EQ("460", a["mcc"]);
  EXPECT_EQ("1", a["mnc"]);
  EXPECT_EQ("1", a["power"]);
  EXPECT_EQ("88", a["battery"]);
  // The position is reported once; the GNSS fix repeats.
  EXPECT_EQ(0u, b.count("lat"));
  EXPECT_EQ(0u, b.count("locate_mode"));
  EXPECT_EQ("22.4", b["glat"]);
  EXPECT_EQ("c", b["cid"]);
  EXPECT_NE(a["txid"], b["txid"]);
}

TEST_F(ReportTest, OneCoordinateIsEnoughAndIpv6IsWritten) {
  // Every coordinate but the radius is 65535.0, which the report treats as absent: glat is left
  // out below. The radius of 3.0 alone still gets the position reported, with locate_mode 0.
  mq().position = loc_info{0, 65535.0, 65535.0, 65535.0, 3.0, 65535.0, 65535.0, 65535.0, 65535.0, 0, 0, {}};
  mq().pdp_type = 1;
  const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(info()->ipv6_addr, v6, 16);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_rep_real_info_process(nullptr));
  Fields a = decode_report(mq().published("report").at(0).payload);
  EXPECT_EQ("3", a["radius"]);
  EXPECT_EQ("0", a["locate_mode"]);
  EXPECT_EQ(0u, a.count("glat"));
  // The address is written in full: eight groups of four digits, with no "::" for the run of
  // zeros.
  EXPECT_EQ("2001:0db8:0000:0000:0000:0000:0000:0001", a["ip"]);
}

TEST_F(ReportTest, SingleReportKinds) {
  // The kind is handed over by pointer: 0 publishes the basic information, 1 the real-time report,
  // and an unknown one such as 7 returns 0 but publishes nothing.
  uint8_t basic = 0, real = 1, other = 7;
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_single_report_process("c1", &other));
  EXPECT_TRUE(mq().published().empty());
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_single_report_process("c1", &basic));
  EXPECT_EQ(1u, mq().published("info").size());
  // Working mode: a GNSS fix first; the location callback reports later.
  info()->work_mode = 1;
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_single_report_process("c2", &real));
  EXPECT_EQ(1u, mq().count("locate 1 c2"));
  EXPECT_TRUE(mq().published("report").empty());
  // Refused fix: the report at once.
  mq().locate_rc = 1;
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_single_report_process("c3", &real));
  EXPECT_EQ("c3", decode_report(mq().published("report").at(0).payload)["cid"]);
}

TEST_F(ReportTest, VersionReportAndCounterWrap) {
  // 9999999 is the last id of seven digits: the first report uses it and the second starts again
  // at 0.
  info()->msg_counter = 9999999;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_report_ver_process("3"));
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_report_ver_process("3"));
  auto v = mq().published("config/get/result");
  EXPECT_EQ("9999999", decode_config(v.at(0).payload)["txid"]);
  EXPECT_EQ("0", decode_config(v.at(1).payload)["txid"]);
  Fields f = decode_config(v.at(0).payload);
  EXPECT_EQ("3", f["version"]);
  EXPECT_EQ("1.7", f["p_ver"]);
  // Exactly txid, version and p_ver are set, so a field added to this report fails here.
  EXPECT_EQ(3u, f.size());
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_report_ver_process(nullptr));
  // The buffer below holds seven digits and the terminator; 4000000000 written as it stands would
  // need ten digits and overrun it.
  info()->msg_counter = 4000000000u;  // any stored value stays within 7 digits
  char id[8];
  xrv_ulvex_pc_client_dqn_next_msg_id(id);
  EXPECT_LE(std::strlen(id), 7u);
}

TEST_F(ReportTest, ReportPeriodFollowsPowerSource) {
  xrv_test::ClientCallsHandedIn handed;
  info()->rpt_cfg.AcRpt = 100;
  info()->rpt_cfg.DcRpt = 200;
  // The power source changes between the calls with nothing else told, so the period has to be
  // worked out from the current source at each call: 100 on 1, 200 on 0.
  mq().power.charging_sta = 1;
  EXPECT_EQ(100, xrv_ulvex_pc_client_dqn_get_report_period());
  EXPECT_EQ(100, location_report_period());  // the location service asks platform messaging
  mq().power.charging_sta = 0;
  EXPECT_EQ(200, xrv_ulvex_pc_client_dqn_get_report_period());
  EXPECT_EQ(200, location_report_period());
}

TEST_F(ReportTest, OversizedMessageIsNotPublished) {
  mqtt_Passthrough_item msg;
  std::memset(&msg, 0, sizeof msg);
  std::string big(9300, 'a');
  xrv_pb_set_text(&msg.data, big.c_str());
  EXPECT_EQ(-1, xrv_ulvex_pc_client_dqn_publish("device/x/passthrough", &mqtt_Passthrough_item_msg, &msg));
  std::string fits(9000, 'a');
  xrv_pb_set_text(&msg.data, fits.c_str());
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_publish("device/x/passthrough", &mqtt_Passthrough_item_msg, &msg));
  // The count of one covers both calls: the refused text of 9300 characters left nothing behind,
  // and the one of 9000 went out.
  EXPECT_EQ(1u, mq().published().size());
}

}  // namespace
}  // namespace mqtts_ctl_test
