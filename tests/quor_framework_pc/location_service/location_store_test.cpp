// The store of GNSS fixes per cell and RSSI range (NV item 144) and the
// service's A-GPS record (NV item 145): layout, eviction, age, start-up.
#include <cstring>

#include "location_fixture.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace loc_test {
namespace {

// Starts each test with the store's record in place and the clock held at kNow, so the age of a
// fix is exact to the second.
class Store : public LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    // Lookups and updates work on the record in NV, so it is made before a test uses it.
    ASSERT_EQ(0, xrv_ulvex_location_srv_cellid_list_nvram_init());
    Doubles::get().fixed_now = kNow;
  }
  static constexpr int64_t kNow = 1700000000;
  // Builds a valid fix. The tests choose values such as 22.5 and 114.25, which a float holds
  // exactly, so they can be compared with == after the store has widened them to double.
  static xrv_pal_gnss_info fix(float lat, float lng, uint64_t time, float alt = 100.5f, float hdop = 1.25f) {
    xrv_pal_gnss_info f;
    std::memset(&f, 0, sizeof f);
    f.IsValid = 1;
    f.Latitude = lat;
    f.Longitude = lng;
    f.Altitude = alt;
    f.Hdop = hdop;
    f.Timestamp = time;
    return f;
  }
};

int32_t store(uint64_t cell, int8_t index, const xrv_pal_gnss_info& f) {
  return wqp_gnss_update_cellid_list(cell, index, &f);
}

// Copies the value out, because a record's bytes in a string promise no alignment for T. The
// caller keeps offset + sizeof(T) within the string.
template <class T>
T at(const std::string& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Each range is ten wide and includes its weaker end: -60 is still 1, -61 is 2. Everything from
// -50 up falls into 0 and everything below -100 into 6. INT32_MIN has no positive counterpart, so
// it would catch a calculation that negates its input.
TEST(RssiRange, IndexTable) {
  const struct {
    int32_t rssi;
    uint8_t index;
  } cases[] = {{50, 0},  {0, 0},   {-1, 0},  {-50, 0}, {-51, 1}, {-60, 1},  {-61, 2},  {-70, 2},
               {-71, 3}, {-80, 3}, {-81, 4}, {-90, 4}, {-91, 5}, {-100, 5}, {-101, 6}, {INT32_MIN, 6}};
  for (const auto& c : cases) EXPECT_EQ(c.index, xrv_pal_calculate_rssi(c.rssi)) << c.rssi;
}

// The record is read as raw bytes, so a change of field order or padding shows here. 8 bytes of
// version and 7 entries of 288 make 2024; an entry is 8 bytes of cell id and 7 slots of 40.
TEST_F(Store, SlotJOfEntryKLiesAt16Plus288KPlus40J) {
  ASSERT_EQ(0, store(1001, 3, fix(22.5f, 114.25f, kNow - 5, 40.5f, 0.75f)));
  ASSERT_EQ(0, store(1002, 6, fix(-1.5f, -2.25f, kNow - 1)));
  std::string b = nv_file(root_, kNv144);
  ASSERT_EQ(2024u, b.size());
  EXPECT_STREQ("1.0", b.c_str());
  // Entry 0 is the cell added last.
  EXPECT_EQ(1002u, at<uint64_t>(b, 8));
  EXPECT_EQ(1001u, at<uint64_t>(b, 8 + 288));
  // Cell 1001 was pushed to entry 1 by cell 1002, and its range is 3: 16 + 288 + 120 = 424. The
  // five 8-byte fields follow from there, the time last at +32.
  size_t slot = 16 + 288 * 1 + 40 * 3;
  EXPECT_EQ(22.5, at<double>(b, slot));
  EXPECT_EQ(114.25, at<double>(b, slot + 8));
  EXPECT_EQ(0.75, at<double>(b, slot + 16)) << "accuracy: the fix's HDOP";
  EXPECT_EQ(40.5, at<double>(b, slot + 24));
  EXPECT_EQ(static_cast<uint64_t>(kNow - 5), at<uint64_t>(b, slot + 32));
  EXPECT_EQ(-1.5, at<double>(b, 16 + 40 * 6));
  // Every other slot is empty.
  EXPECT_EQ(0u, at<uint64_t>(b, 16 + 40 * 3 + 32));
  EXPECT_EQ(0u, at<uint64_t>(b, 16 + 288 + 40 * 6 + 32));
}

// The store holds seven cells, the newest first. The order is that of first storing, so a later
// update does not save a cell from being pushed out.
TEST_F(Store, AnEighthCellPushesTheOldestOut) {
  for (uint64_t cell = 1; cell <= 7; ++cell) {
    ASSERT_EQ(0, store(cell, 0, fix(static_cast<float>(cell), 0, kNow)));
  }
  // An update of a stored cell keeps its place.
  ASSERT_EQ(0, store(3, 4, fix(33, 0, kNow)));
  ulvex_location_cellid_list rec;
  ASSERT_TRUE(read_store(&rec));
  const uint64_t order[] = {7, 6, 5, 4, 3, 2, 1};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(order[k], rec.entries[k].cell_id) << k;
  // Cell 3 is at 7 - 3 = 4. Its new fix goes into slot 4 and leaves the one in slot 0 alone.
  EXPECT_EQ(33.0, rec.entries[4].slots[4].lat);
  EXPECT_EQ(3.0, rec.entries[4].slots[0].lat);

  ASSERT_EQ(0, store(8, 0, fix(8, 0, kNow)));
  ASSERT_TRUE(read_store(&rec));
  const uint64_t after[] = {8, 7, 6, 5, 4, 3, 2};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(after[k], rec.entries[k].cell_id) << k;
  locate_data d{};
  // Cell 1 was the last entry and is gone; the lookup fails as for a cell that was not stored.
  EXPECT_EQ(-1, wqp_find_gnss_info_by_cellid(1, 0, &d));
  EXPECT_EQ(0, wqp_find_gnss_info_by_cellid(8, 0, &d));
  EXPECT_EQ(8.0, d.lat);
}

// Six hours are 21600 s, and the limit itself still counts. A time later than now is refused too,
// so a clock set back cannot make a fix look fresh.
TEST_F(Store, AFixServesSixHoursAndNotASecondLonger) {
  const struct {
    const char* name;
    uint64_t time;
    int32_t rc;
  } cases[] = {
      {"just stored", kNow, 0},
      {"21600 s ago", kNow - 21600, 0},
      {"21601 s ago", kNow - 21601, -1},
      {"after now: the clock was set back", kNow + 1, -1},
      {"empty slot", 0, -1},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same slot, so the fix of an earlier row cannot answer for a later
    // one.
    ASSERT_EQ(0, store(kCell, kIndex, fix(48.5f, 11.5f, c.time, 545.5f, 0.5f)));
    locate_data d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(c.rc, wqp_find_gnss_info_by_cellid(kCell, kIndex, &d)) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(48.5, d.lat) << c.name;
      EXPECT_EQ(11.5, d.lng) << c.name;
      EXPECT_EQ(545.5, d.altitude) << c.name;
      EXPECT_EQ(0.5, d.radius) << c.name;
    }
  }
  // The same cell in another RSSI range has nothing stored.
  ASSERT_EQ(0, store(kCell, kIndex, fix(48.5f, 11.5f, kNow)));
  locate_data d{};
  EXPECT_EQ(-1, wqp_find_gnss_info_by_cellid(kCell, kIndex + 1, &d));
}

// A usable key is a cell id other than 0 with an index from 0 to 6. Everything else is refused by
// both the update and the lookup.
TEST_F(Store, InvalidKeysAndNvFailures) {
  locate_data d{};
  xrv_pal_gnss_info f = fix(1, 2, kNow);
  EXPECT_EQ(-1, wqp_gnss_update_cellid_list(0, 0, &f));
  EXPECT_EQ(-1, wqp_gnss_update_cellid_list(5, 7, &f));
  EXPECT_EQ(-1, wqp_gnss_update_cellid_list(5, -1, &f));
  EXPECT_EQ(-1, wqp_gnss_update_cellid_list(5, 0, nullptr));
  EXPECT_EQ(-1, wqp_find_gnss_info_by_cellid(0, 0, &d));
  EXPECT_EQ(-1, wqp_find_gnss_info_by_cellid(5, 7, &d));
  EXPECT_EQ(-1, wqp_find_gnss_info_by_cellid(5, 0, nullptr));

  // With a good fix stored, the next failure can only come from the injected read error.
  ASSERT_EQ(0, wqp_gnss_update_cellid_list(5, 0, &f));
  // The last argument lets one read fail. The second lookup succeeds, which shows that a read
  // error does not damage or reset the store.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_LOCATION_CELLID_LIST, XRV_SEAM_NV_READ, 1);
  EXPECT_EQ(-1, wqp_find_gnss_info_by_cellid(5, 0, &d)) << "an unreadable store has no fix";
  EXPECT_EQ(0, wqp_find_gnss_info_by_cellid(5, 0, &d));
  // A fix that could not be written must not be served afterwards, so the lookup of cell 6 fails
  // as well.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_LOCATION_CELLID_LIST, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(-1, wqp_gnss_update_cellid_list(6, 0, &f));
  EXPECT_EQ(-1, wqp_find_gnss_info_by_cellid(6, 0, &d));
  xrv_seam_host_nv_fail_clear();
}

TEST_F(Store, StartUpReplacesAnotherVersionOrSizeAndKeepsItsOwn) {
  ASSERT_EQ(0, store(42, 1, fix(1, 2, kNow)));
  std::string kept = nv_file(root_, kNv144);
  ASSERT_EQ(0, xrv_ulvex_location_srv_cellid_list_nvram_init());
  EXPECT_EQ(kept, nv_file(root_, kNv144)) << "its own record is taken as it is";

  // The default record is all zeros but for the version; the 4 bytes copied are "1.0" and its
  // terminator.
  std::string defaults(2024, '\0');
  std::memcpy(&defaults[0], "1.0", 4);
  std::string other = kept;
  std::memcpy(&other[0], "0.9", 4);
  // The first has the right size and another version, the next two the right version and a wrong
  // size, and the last is an empty file. Each reason must suffice by itself.
  const std::string cases[] = {other, kept.substr(0, 2000), kept + std::string(8, '\0'), ""};
  for (const std::string& bytes : cases) {
    root_.write_file("/data/ulvex/ulvex_location_cellid_list", bytes);
    ASSERT_EQ(0, xrv_ulvex_location_srv_cellid_list_nvram_init()) << bytes.size();
    EXPECT_EQ(defaults, nv_file(root_, kNv144)) << bytes.size();
  }
  // The test writes the old record straight to the file, so the injected error waits for
  // start-up's own write of the defaults, and start-up must report it.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_LOCATION_CELLID_LIST, XRV_SEAM_NV_WRITE, 1);
  root_.write_file("/data/ulvex/ulvex_location_cellid_list", other);
  EXPECT_EQ(-1, xrv_ulvex_location_srv_cellid_list_nvram_init());
  xrv_seam_host_nv_fail_clear();
}

// The same rule for the A-GPS record of 20 bytes: a matching version and size keep it, anything
// else brings the defaults back.
TEST_F(Store, AgpsRecordDefaultsAndReplacement) {
  std::string defaults(20, '\0');
  std::memcpy(&defaults[0], "1.0", 4);
  defaults[8] = 6;
  ASSERT_EQ(0, xrv_ulvex_location_srv_agps_cfg_nvram_init());
  EXPECT_EQ(defaults, nv_file(root_, kNv145));

  std::string own = defaults;
  // A byte outside the version differs from the defaults, so a replaced record would show.
  own[12] = 9;  // settings of its own are kept
  root_.write_file("/data/ulvex/ulvex_location_agps_cfg_nv", own);
  ASSERT_EQ(0, xrv_ulvex_location_srv_agps_cfg_nvram_init());
  EXPECT_EQ(own, nv_file(root_, kNv145));

  std::string other = own;
  std::memcpy(&other[0], "2.0", 4);
  // Another version at the right size, then 12 and 22 bytes with the right version. All three must
  // end as the defaults and lose the changed byte.
  for (const std::string& bytes : {other, own.substr(0, 12), own + "xx"}) {
    root_.write_file("/data/ulvex/ulvex_location_agps_cfg_nv", bytes);
    ASSERT_EQ(0, xrv_ulvex_location_srv_agps_cfg_nvram_init());
    EXPECT_EQ(defaults, nv_file(root_, kNv145)) << bytes.size();
  }
}

TEST_F(Store, StartUpMakesBothRecordsAndGoesOnWithoutTheAtService) {
  // No AT service listens: start-up still succeeds; commands connect later.
  setenv("XRV_PORT_AT", "1", 1);
  // Four bytes that match neither size nor version, so start-up itself must replace the record to
  // reach the 20 bytes checked below.
  root_.write_file("/data/ulvex/ulvex_location_agps_cfg_nv", "junk");
  ASSERT_EQ(0, xrv_ulvex_location_srv_init());
  EXPECT_EQ(2024u, nv_file(root_, kNv144).size());
  EXPECT_EQ(20u, nv_file(root_, kNv145).size());
  // The queue exists although the AT client failed, so start-up went on past that step.
  EXPECT_NE(nullptr, context().queue);
  EXPECT_TRUE(xrv_test::diag_contains("AT client IPC init failed."));
  EXPECT_EQ(0, xrv_ulvex_location_srv_init()) << "a second start changes nothing";
}

}  // namespace
}  // namespace loc_test
