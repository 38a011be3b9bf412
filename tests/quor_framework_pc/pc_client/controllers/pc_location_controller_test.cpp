// The location controller: the GNSS pre-fix timer, the settings handed to the
// location service, the report of a requested run with its presence rules, and
// the EC's location query.
#include <cstring>
#include <string>

#include "pc_client_nvm.h"
#include "pc_ctrl_fixture.h"
#include "pc_ec_controller.h"
#include "pc_location_controller.h"
#include "xrv_pal_nv.h"
#include "pb_decode.h"
#include "xrv_pb.h"

namespace pc_ctrl_test {
namespace {

// Checks how the stored configuration and the location service's results turn into timers,
// requests, reports and answers to the EC. A trigger arms the pre-fix timer, whose expiry asks the
// service for a GNSS run; a finished run comes back through a callback and, if it carries a cid,
// is queued and published as a report. The tests build the run with run_result and decode the
// published payload to see which fields are present. Stored settings and the states in ctrl() and
// info() must be in place before the call under test.
class LocationTest : public CtrlTest {
 protected:
  // Reads the record, changes two fields and writes it back, so the rest of the configuration is
  // kept.
  static void set_locate(const char* locate, int32_t gnss) {
    mpcclient_nv cfg;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
    std::snprintf(cfg.Locate, sizeof cfg.Locate, "%s", locate);
    cfg.Gnss = gnss;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg));
  }
  // The two flags are independent: result fills the position of the run, fix fills the GNSS
  // fields, and a missing group is marked with LOCATION_NO_VALUE. The age of a fix is above 32
  // bits on purpose, to show how the report narrows it.
  static loc_info run_result(const char* cid, bool result, bool fix) {
    loc_info i;
    std::memset(&i, 0, sizeof i);
    i.locate_mode = 1;
    i.lat = result ? 47.5 : LOCATION_NO_VALUE;
    i.lng = result ? 8.25 : LOCATION_NO_VALUE;
    i.altitude = result ? 410.0 : LOCATION_NO_VALUE;
    i.radius = result ? 12.0 : LOCATION_NO_VALUE;
    i.glat = fix ? 47.123456 : LOCATION_NO_VALUE;
    i.glng = fix ? -33.856789 : LOCATION_NO_VALUE;
    i.galt = fix ? 400.0 : LOCATION_NO_VALUE;
    i.grad = fix ? 9.0 : LOCATION_NO_VALUE;
    i.gdt = fix ? 0x100000005ull : 0;
    std::snprintf(i.cid, sizeof i.cid, "%s", cid);
    return i;
  }
  // Text is to be read from the strings here, not from item, because the decoder's texts are freed
  // before decode returns. The numbers and has_ flags in item stay usable.
  struct Report {
    mqtt_Report_item item;
    std::string time, txid, ip, cid;
  };
  static Report decode(const std::vector<uint8_t>& payload) {
    Report r;
    str_info_state t{}, x{}, ip{}, c{};
    r.item = mqtt_Report_item_init_zero;
    xrv_pb_set_text_state(&r.item.time, &t);
    xrv_pb_set_text_state(&r.item.txid, &x);
    xrv_pb_set_text_state(&r.item.ip, &ip);
    xrv_pb_set_text_state(&r.item.cid, &c);
    xrv_pb_istream s = xrv_pb_istream_from_buffer(payload.data(), payload.size());
    EXPECT_EQ(0, xrv_pb_decode(&s, &mqtt_Report_item_msg, &r.item));
    r.time = t.text ? t.text : "";
    r.txid = x.text ? x.text : "";
    r.ip = ip.text ? ip.text : "";
    r.cid = c.text ? c.text : "";
    free_str_info_state(&t);
    free_str_info_state(&x);
    free_str_info_state(&ip);
    free_str_info_state(&c);
    return r;
  }
};

TEST_F(LocationTest, PreFixTimerLeadsTheReportByGnssPlusTwo) {
  set_locate("1", 300);
  // The lead is 300 + 2 = 302 s, so the timer is set to 3600 - 302 = 3298 s and no request may
  // have been made yet.
  xrv_ulvex_pc_client_locate_trigger(3600);
  EXPECT_EQ(1u, xrv_pal_timer_isRunning(info()->start_gnss_timer.timer));
  EXPECT_EQ(0u, ctrl().count("location_a_locate_req"));
  // 303 s: the fix starts after 1 s and asks the location service for GNSS.
  xrv_ulvex_pc_client_locate_trigger(303);
  // The request arriving within 20 s also shows that the new trigger replaced the 3298 s still
  // running.
  ASSERT_TRUE(pc_client_test::wait_for([] { return ctrl().count("location_a_locate_req") == 1; }, 20000));
  std::vector<locate_request> reqs = ctrl().locate_requests;
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(LOCATION_MODE_GNSS, reqs[0].locate_mode);
  // With an empty cid the result of this run will not be turned into a report.
  EXPECT_EQ('\0', reqs[0].cid[0]);
  // 301 s, less than the lead: 2 s from now, never a zero or negative delay.
  xrv_ulvex_pc_client_locate_trigger(301);
  EXPECT_EQ(1u, xrv_pal_timer_isRunning(info()->start_gnss_timer.timer));
  ASSERT_TRUE(pc_client_test::wait_for([] { return ctrl().count("location_a_locate_req") == 2; }, 20000));
}

TEST_F(LocationTest, PreFixOffByDefault) {
  // The GNSS time is the same 300 as in the test above, so the locate setting alone keeps the
  // timer off.
  set_locate("-1", 300);
  xrv_ulvex_pc_client_locate_trigger(3600);
  EXPECT_EQ(0u, xrv_pal_timer_isRunning(info()->start_gnss_timer.timer));
}

TEST_F(LocationTest, OnlyARunWithACidBecomesAReport) {
  xrv_ulvex_pc_client_dqn_a_locate_callback(run_result("", true, true));
  EXPECT_TRUE(drain().empty());
  xrv_ulvex_pc_client_dqn_a_locate_callback(run_result("locate-7", true, true));
  ASSERT_TRUE(run_one());
  ASSERT_EQ(1u, ctrl().publishes.size());
  EXPECT_EQ("device/" + ctrl().imei + "/report", ctrl().publishes[0].topic);
  EXPECT_EQ("locate-7", decode(ctrl().publishes[0].payload).cid);
}

TEST_F(LocationTest, ReportFieldsAndPresenceRules) {
  info()->msg_counter = 9;
  info()->ec_power_status.charging_sta = 1;
  info()->ec_power_status.battery_sta = 77;
  ctrl().devmgr_reg = make_reg(1);
  ctrl().pdp_type = 1;
  // Gives the bytes 20 01 02 03 up to 0f, so each group of the printed address shows whether the
  // byte order was kept.
  for (int i = 0; i < 16; ++i) info()->ipv6_addr[i] = static_cast<uint8_t>(i == 0 ? 0x20 : i);
  loc_info run = run_result("c1", false, true);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_report_loacation_info_process(&run));
  Report r = decode(ctrl().publishes[0].payload);
  EXPECT_EQ("20261214090507", r.time);
  // The transaction id is the message counter before it advances: 9 here, 10 in the second report.
  EXPECT_EQ("9", r.txid);
  EXPECT_FALSE(r.item.has_lat) << "no result of the run: fields 3 to 7 absent";
  EXPECT_FALSE(r.item.has_locate_mode);
  EXPECT_TRUE(r.item.has_glat);
  EXPECT_DOUBLE_EQ(47.123456, r.item.glat);
  // 0x100000005 keeps only its low part, which is 5.
  EXPECT_EQ(5, r.item.age) << "the low 32 bits of the age";
  // Each group is written with four digits and nothing is shortened.
  EXPECT_EQ("2001:0203:0405:0607:0809:0a0b:0c0d:0e0f", r.ip);
  EXPECT_EQ(1u, r.item.data_class);
  EXPECT_EQ(0x1234567u, r.item.cell_id);
  EXPECT_EQ(0x2au, r.item.lac);
  EXPECT_EQ(460, r.item.mcc);
  EXPECT_EQ(1, r.item.mnc);
  EXPECT_EQ(0, r.item.rssi);
  EXPECT_EQ(1u, r.item.power);
  EXPECT_EQ(77u, r.item.battery);

  // A run with a result and no fix, IPv4, no network time.
  ctrl().pdp_type = 0;
  ctrl().ntp_rc = -1;
  const uint8_t v4[4] = {10, 0, 0, 42};
  // The IPv6 bytes are still set, so it is pdp_type that chooses the address and not which one is
  // filled.
  std::memcpy(info()->ipv4_addr, v4, 4);
  run = run_result("c2", true, false);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_report_loacation_info_process(&run));
  r = decode(ctrl().publishes[1].payload);
  EXPECT_EQ("", r.time);
  EXPECT_EQ("10", r.txid);
  EXPECT_TRUE(r.item.has_lat);
  EXPECT_DOUBLE_EQ(47.5, r.item.lat);
  EXPECT_EQ(1, r.item.locate_mode);
  EXPECT_FALSE(r.item.has_glat);
  EXPECT_FALSE(r.item.has_age);
  EXPECT_EQ("10.0.0.42", r.ip);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_report_loacation_info_process(nullptr));
}

TEST_F(LocationTest, SettingsCutTheUrlAndKeepTheToken) {
  mpcclient_nv cfg;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  // Fills the field to its last usable character, so the URL is longer than the service's field
  // can hold.
  std::memset(cfg.Url, 'u', sizeof cfg.Url - 1);
  cfg.Url[sizeof cfg.Url - 1] = '\0';
  std::snprintf(cfg.Token, sizeof cfg.Token, "%s", "tok-123");
  cfg.Gnss = 250;
  cfg.Lat = 1.5;
  cfg.rLng = 7.5;
  xrv_ulvex_pc_client_locate_srv_cfg_set(&cfg);
  ASSERT_EQ(1u, ctrl().locate_cfgs.size());
  const locate_cfg& c = ctrl().locate_cfgs[0];
  EXPECT_EQ(100u, std::strlen(c.url));
  EXPECT_STREQ("tok-123", c.token);
  EXPECT_EQ(250u, c.acquisition_duration);
  EXPECT_EQ(0u, c.retry_base_interval);
  // The geofence is a flat array: Lat goes to index 0 and rLng to index 6.
  EXPECT_DOUBLE_EQ(1.5, c.geofence[0]);
  EXPECT_DOUBLE_EQ(7.5, c.geofence[6]);
}

// ---- the EC's location query (OEM 2) ----

TEST_F(LocationTest, EcLocationQuery) {
  ser_mode_nv ser = {2, 0, 0};
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_SER_DIAG_NV_ID, reinterpret_cast<const uint8_t*>(&ser), sizeof ser));
  loc_resp resp;
  // The fill pattern makes a field that the callback fails to write stand out from a real answer.
  std::memset(&resp, 0xAB, sizeof resp);
  ecmgr_result r{1, &resp};
  xrv_ulvex_pc_client_location_get_cb(nullptr, &r, nullptr);
  EXPECT_EQ(1, r.result) << "a named service mode never admits the query";
  // Written through the NV layer directly. Only the service mode differs from the refused query
  // above.
  ser.ulvex_service_mode = 3;
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_SER_DIAG_NV_ID, reinterpret_cast<const uint8_t*>(&ser), sizeof ser));
  ctrl().location = run_result("", false, false);
  ctrl().location.locate_mode = -1;
  r = ecmgr_result{1, &resp};
  xrv_ulvex_pc_client_location_get_cb(nullptr, &r, nullptr);
  EXPECT_EQ(0, r.result);
  // Without a position the query still succeeds, and each missing value is shown by the largest
  // value of its field.
  EXPECT_EQ(0xFFu, resp.data_type);
  EXPECT_EQ(0xFFFF, resp.time.year);
  EXPECT_EQ(INT32_MAX, resp.latitude);
  EXPECT_EQ(INT32_MAX, resp.radius);
  ctrl().location = run_result("", false, true);
  ctrl().location.locate_mode = 0;
  // 86400 s is exactly one day after the epoch, hence 2 January 1970.
  ctrl().location.timestamp = 86400;
  r = ecmgr_result{1, &resp};
  xrv_ulvex_pc_client_location_get_cb(nullptr, &r, nullptr);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(1u, resp.data_type);
  // Degrees are multiplied by 100000 and cut toward zero: 47.123456 gives 4712345 and -33.856789
  // gives -3385678, where rounding would give 4712346 and -3385679. The altitude is not scaled.
  EXPECT_EQ(4712345, resp.latitude);
  EXPECT_EQ(-3385678, resp.longitude);
  EXPECT_EQ(400, resp.altitude);
  EXPECT_EQ(1970, resp.time.year);
  EXPECT_EQ(2, resp.time.day);
  // 65535 * 100000 is 6553500000, beyond the 2147483647 an int32_t holds, so an unchecked
  // conversion would not give a usable value.
  ctrl().location.glng = 65535.0;
  r = ecmgr_result{1, &resp};
  xrv_ulvex_pc_client_location_get_cb(nullptr, &r, nullptr);
  EXPECT_EQ(INT32_MAX, resp.longitude) << "a product over the i32 range is held at its limit";
}

}  // namespace
}  // namespace pc_ctrl_test
