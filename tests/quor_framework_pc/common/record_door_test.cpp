// The one door of a change and the one writer of a record: a record its owner
// has not loaded, or one of another version, is refused and left as stored; a
// refused change, or a record its table refuses, stores nothing; a stored
// change reaches the owner's working copy only once stored.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "xrv_diag.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_record_door.h"

namespace {

constexpr uint32_t kId = XRV_PAL_NVM_ID_TLS_CFG;

struct Rec {
  char version[8];
  uint32_t value;
  char rest[12];
};

std::atomic<int32_t> g_loaded{1};
Rec g_working;
int g_locks = 0;

int32_t loaded() { return g_loaded.load(); }
int32_t read_rec(Rec* r) { return xrv_ulvex_nv_read_record("TEST", kId, r, sizeof *r); }
// The test's own seeding of the stored record, beside the writer.
int32_t write_rec(const Rec* r) { return xrv_pal_nvm_write(kId, reinterpret_cast<const uint8_t*>(r), sizeof *r); }
void take(const Rec& r) { g_working = r; }
void lock() { ++g_locks; }
void unlock() { --g_locks; }

constexpr xrv_field::Field kFields[] = {
    {xrv_field::number("value", 0, 100), XRV_FIELD_AT(Rec, value)},
    {xrv_field::or_empty(xrv_field::iccid("rest")), XRV_FIELD_AT(Rec, rest)},
};
constexpr xrv_record::Group kGroups[] = {xrv_record::table(kFields)};
constexpr xrv_record::Descriptor kRecord = {"TEST",  "test",  kId, sizeof(Rec), false, "1.0",   8,
                                            nullptr, kGroups, 1,   nullptr,     0,     nullptr, nullptr};

const xrv_record::Door<Rec> kDoor = {&kRecord, "owner", loaded, read_rec, take, lock, unlock};

Rec record(const char* version, uint32_t value) {
  Rec r;
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.version, version, sizeof r.version - 1);
  r.value = value;
  return r;
}

class RecordDoorTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    g_loaded = 1;
    g_working = record("", 0);
  }
  void store(const Rec& r) { ASSERT_EQ(0, write_rec(&r)); }
  Rec stored() {
    Rec r = record("", 0);
    EXPECT_EQ(0, read_rec(&r));
    return r;
  }
};

TEST_F(RecordDoorTest, AChangeIsStoredAndThenTakenByTheOwner) {
  store(record("1.0", 5));
  int seen = -1;
  EXPECT_EQ(xrv_record::Outcome::kStored, xrv_record::update(kDoor, "value change", [&](Rec& r) {
              seen = g_locks;
              r.value = 7;
              return true;
            }));
  EXPECT_EQ(1, seen) << "the change runs under the owner's lock";
  EXPECT_EQ(0, g_locks);
  EXPECT_EQ(7u, stored().value);
  EXPECT_EQ(7u, g_working.value);
}

TEST_F(RecordDoorTest, NothingIsWrittenIntoARecordTheOwnerCannotKeep) {
  struct Case {
    const char* name;
    int32_t loaded;
    const char* version;
    xrv_record::Outcome outcome;
    const char* line;
  };
  const Case cases[] = {
      {"not loaded", 0, "1.0", xrv_record::Outcome::kNotLoaded, "owner not started, value change refused"},
      {"other version", 1, "0.9", xrv_record::Outcome::kOtherVersion,
       "test record of another version, host setting refused until the owner has started"},
      {"longer version", 1, "1.0x", xrv_record::Outcome::kOtherVersion, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_diag_sink_clear();
    store(record(c.version, 5));
    g_loaded = c.loaded;
    bool changed = false;
    EXPECT_EQ(c.outcome, xrv_record::update(kDoor, "value change", [&](Rec& r) {
                changed = true;
                r.value = 7;
                return true;
              }));
    EXPECT_FALSE(changed);
    EXPECT_EQ(5u, stored().value);
    EXPECT_EQ(0u, g_working.value);
    if (c.line) {
      EXPECT_TRUE(xrv_test::diag_contains(c.line)) << c.line;
    }
  }
  EXPECT_EQ(0, g_locks);
}

TEST_F(RecordDoorTest, ARefusedChangeOrAFailedReadOrWriteStoresNothing) {
  store(record("1.0", 5));
  EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::update(kDoor, "value change", [](Rec& r) {
              r.value = 9;
              return false;
            }));
  EXPECT_EQ(5u, stored().value);
  xrv_seam_host_nv_fail(kId, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(xrv_record::Outcome::kWriteFailed, xrv_record::update(kDoor, "value change", [](Rec& r) {
              r.value = 9;
              return true;
            }));
  EXPECT_EQ(5u, stored().value);
  EXPECT_EQ(0u, g_working.value) << "the working copy takes only a stored record";
  xrv_seam_host_nv_fail(kId, XRV_SEAM_NV_READ, 1);
  EXPECT_EQ(xrv_record::Outcome::kReadFailed, xrv_record::update(kDoor, "value change", [](Rec&) { return true; }));
  EXPECT_EQ(0, g_locks);
}

// An owner that reads its working copy (of its own version) still has the
// stored record's version checked: a stored record of another version is
// refused and kept, not written over from memory.
TEST_F(RecordDoorTest, TheStoredVersionIsCheckedWhenTheOwnerReadsItsWorkingCopy) {
  xrv_record::Door<Rec> from_memory = kDoor;
  from_memory.read = [](Rec* r) -> int32_t {
    *r = g_working;
    return 0;
  };
  g_working = record("1.0", 5);
  store(record("0.9", 5));
  bool changed = false;
  EXPECT_EQ(xrv_record::Outcome::kOtherVersion, xrv_record::update(from_memory, "value change", [&](Rec& r) {
              changed = true;
              r.value = 7;
              return true;
            }));
  EXPECT_FALSE(changed);
  const Rec kept = stored();
  EXPECT_STREQ("0.9", kept.version);
  EXPECT_EQ(5u, g_working.value);
  store(record("1.0", 5));
  EXPECT_EQ(xrv_record::Outcome::kStored, xrv_record::update(from_memory, "value change", [](Rec& r) {
              r.value = 7;
              return true;
            }));
  EXPECT_EQ(7u, stored().value);
}

// The writer holds the record as the change would leave it to its table: a
// value its row refuses stores nothing, and the door hands back the field and
// why (or the writer logs them when no one takes them).
TEST_F(RecordDoorTest, ARecordItsTableRefusesIsNotStored) {
  store(record("1.0", 5));
  xrv_record::Refusal why;
  EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::update(
                                               kDoor, "value change",
                                               [](Rec& r) {
                                                 r.value = 101;
                                                 return true;
                                               },
                                               &why));
  EXPECT_STREQ("value 101 outside 0-100", why.reason);
  EXPECT_EQ(5u, stored().value);
  EXPECT_EQ(0u, g_working.value);
  xrv_diag_sink_clear();
  EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::update(kDoor, "rest change", [](Rec& r) {
              std::memcpy(r.rest, "1", 2);
              return true;
            }));
  EXPECT_TRUE(xrv_test::diag_contains("test record refused: rest not an ICCID of 19 or 20 digits (1 characters)"));
  EXPECT_EQ(std::string(), std::string(stored().rest));
  // A whole record of another version, or of another size, is not written.
  const Rec other = record("0.9", 5);
  EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::write(kRecord, other, &why));
  EXPECT_STREQ("version not \"1.0\"", why.reason);
  EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::write(kRecord, &other, sizeof other - 1, &why));
  EXPECT_STREQ("23 bytes, the record has 24", why.reason);
  EXPECT_STREQ("1.0", stored().version);
  const Rec good = record("1.0", 100);
  EXPECT_EQ(xrv_record::Outcome::kStored, xrv_record::write(kRecord, good));
  EXPECT_EQ(100u, stored().value);
}

}  // namespace
