// The road of a GNSS request: the gate, the run, the receiver's fix, the
// callback and the store; then the store sparing the receiver.
#include <cstring>

#include "location_fixture.h"
#include "pc_client_links.h"
#include "pc_mqtts_controller_internal.h"
#include "xrv_test_client_fixture.h"

namespace loc_test {
namespace {

class Road : public LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    start_world(kNetwork, "");  // a fix on the receiver's third poll
    start_service(30);
  }
};

TEST_F(Road, AFixIsStoredForItsCellAndReusedThereWithoutTheReceiver) {
  int64_t before = now_seconds();
  loc_info first = run(LOCATION_MODE_GNSS);
  ASSERT_EQ(LOCATION_MODE_GNSS, first.locate_mode);
  EXPECT_NEAR(48.1173, first.lat, 1e-4);
  EXPECT_NEAR(11.516667, first.lng, 1e-4);
  EXPECT_NEAR(545.4, first.altitude, 1e-3);
  EXPECT_NEAR(0.9, first.radius, 1e-6);
  EXPECT_STREQ("", first.cid);
  EXPECT_GE(engine().polls(), 3) << "the first fix is in the third reply";
  EXPECT_EQ((std::vector<int>{1, 0}), engine().power_changes());
  EXPECT_FALSE(engine().power());

  ulvex_location_cellid_list rec;
  ASSERT_TRUE(read_store(&rec));
  ASSERT_EQ(kCell, rec.entries[0].cell_id);
  const location_fix_slot& slot = rec.entries[0].slots[kIndex];
  EXPECT_EQ(first.lat, slot.lat);
  EXPECT_EQ(first.lng, slot.lng);
  EXPECT_EQ(first.altitude, slot.altitude);
  EXPECT_EQ(first.radius, slot.accuracy);
  EXPECT_GE(static_cast<int64_t>(slot.time), before);
  EXPECT_LE(static_cast<int64_t>(slot.time), now_seconds());
  for (int j = 0; j < LOCATION_RSSI_RANGES; ++j) {
    if (j != kIndex) {
      EXPECT_EQ(0u, rec.entries[0].slots[j].time) << j;
    }
  }

  // The next request in this cell, within six hours, takes the stored fix.
  engine().clear_records();
  loc_info second = run(LOCATION_MODE_GNSS);
  EXPECT_EQ(LOCATION_MODE_LBS, second.locate_mode) << "a stored fix is no fresh one";
  EXPECT_EQ(first.lat, second.lat);
  EXPECT_EQ(first.lng, second.lng);
  EXPECT_EQ(first.radius, second.radius);
  EXPECT_EQ(first.lat, second.glat) << "the last fresh fix is still the first one";
  EXPECT_TRUE(engine().commands().empty()) << "the receiver was never powered";
  EXPECT_EQ(0u, context().retry_count);

  // A platform request in a new cell positions for that cell.
  modem_->set_serving_cell(424242);
  engine().set_nofix_polls(0);
  loc_info third = run(LOCATION_MODE_GNSS, "cmd-new-cell");
  EXPECT_EQ(LOCATION_MODE_GNSS, third.locate_mode);
  ASSERT_TRUE(read_store(&rec));
  EXPECT_EQ(424242u, rec.entries[0].cell_id) << "stored under the cell of its run, not the last gate's";
  EXPECT_EQ(kCell, rec.entries[1].cell_id);
}

TEST_F(Road, AFixWithoutCoordinatesIsNeitherReportedNorStored) {
  engine().set_fault(xrv_sim::GnssFault::empty);
  set_duration(2);
  loc_info r = run(LOCATION_MODE_GNSS, "empty");
  EXPECT_EQ(LOCATION_MODE_LBS, r.locate_mode) << "a failed GNSS run";
  EXPECT_EQ(LOCATION_NO_VALUE, r.lat);
  ulvex_location_cellid_list rec;
  ASSERT_TRUE(read_store(&rec));
  for (const location_cell_entry& e : rec.entries) EXPECT_EQ(0u, e.cell_id);
  EXPECT_FALSE(engine().power());
}

TEST_F(Road, TheDefaultDurationIs120Seconds) {
  set_duration(0);
  engine().set_nofix_polls(0);
  run(LOCATION_MODE_GNSS, "default");
  EXPECT_EQ(120u, context().acquisition_duration);
  EXPECT_TRUE(xrv_test::diag_contains("acquisition_duration=120"));
}

// Platform messaging's single positioning goes through the location service, and
// its result comes back to the client queue with the action's command id; the
// next real-time report reads the same fix.
TEST_F(Road, APlatformRequestComesBackToTheClientWithItsCommandId) {
  pc_client_test::forget_client();
  ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
  xrv_ulvex_pc_client_links_set(nullptr);
  ASSERT_EQ(0, pc_mqtts::locate_once(LOCATION_MODE_GNSS, "cmd-42"));
  pc_client_msg m{};
  ASSERT_TRUE(pc_client_test::wait_for([&] { return pc_client::take_next_message(&m, false); }, 60000));
  ASSERT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_LOCATION_INFO_RPT), m.msg_id);
  auto* fix = static_cast<loc_info*>(m.param1);
  ASSERT_NE(nullptr, fix);
  EXPECT_STREQ("cmd-42", fix->cid);
  EXPECT_EQ(LOCATION_MODE_GNSS, fix->locate_mode);
  EXPECT_NEAR(48.1173, fix->lat, 1e-4);
  pc_client::free_message_params(&m);
  EXPECT_TRUE(wait_idle());

  const loc_info pos = xrv_ulvex_pc_client_links_default()->location_get_info();
  EXPECT_EQ(LOCATION_MODE_GNSS, pos.locate_mode);
  EXPECT_NEAR(48.1173, pos.lat, 1e-4);
  EXPECT_NEAR(11.516667, pos.lng, 1e-4);
  EXPECT_NEAR(545.4, pos.altitude, 1e-3);
  EXPECT_NEAR(48.1173, pos.glat, 1e-4);
  EXPECT_NEAR(11.516667, pos.glng, 1e-4);
  pc_client_test::forget_client();
}

}  // namespace
}  // namespace loc_test
