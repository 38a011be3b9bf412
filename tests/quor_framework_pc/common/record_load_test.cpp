// The record writer's load step on a record of its own: what holds is taken as
// stored and nothing is written; a field its table refuses takes its default,
// an element whose fields are one fact takes its default whole (and frees its
// keyed outer element), a pair out of order takes both defaults, a record its
// whole-record rule refuses takes its default image; each is logged by record,
// field and why, never a text's value, and the record is written back once. A
// change through the door mends the record it reads before it changes it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "xrv_diag.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_record_door.h"

namespace record_load_test {

constexpr uint32_t kId = XRV_PAL_NVM_ID_TLS_CFG;

struct Slot {
  char key[4];  // three digits, or empty: a free slot
  uint16_t port;
  char host[10];
  char notes[2][6];
};

struct Rec {
  char version[8];
  uint32_t low;
  uint32_t high;
  char secret[12];
  uint8_t flags[2];
  Slot slots[2];
};

constexpr xrv_field::Field kPlain[] = {
    {xrv_field::number("low", 1, 100), XRV_FIELD_AT(Rec, low)},
    {xrv_field::number("high", 1, 100, " s"), XRV_FIELD_AT(Rec, high)},
    {xrv_field::text("secret", 11), XRV_FIELD_AT(Rec, secret)},
};
constexpr xrv_field::Field kFlag[] = {{xrv_field::number("flag", 0, 1), 0, 1}};
constexpr xrv_field::Field kSlot[] = {
    {xrv_field::mcc("key"), XRV_FIELD_AT(Slot, key)},
    {xrv_field::number("port", 1, 65535), XRV_FIELD_AT(Slot, port)},
    {xrv_field::host("host", 9), XRV_FIELD_AT(Slot, host)},
};
constexpr xrv_field::Field kNote[] = {{xrv_field::text("note", 5), 0, 6}};
constexpr xrv_field::Order kOrders[] = {{0, 1}};
constexpr uint32_t kSlotsAt = static_cast<uint32_t>(offsetof(Rec, slots));

const xrv_record::Group kGroups[] = {
    xrv_record::table(kPlain),
    {kFlag, 1, static_cast<uint32_t>(offsetof(Rec, flags)), 2, 1, "flag", xrv_record::kNoKey, 1, 0, nullptr, 0, 0},
    {kSlot, 3, kSlotsAt, 2, sizeof(Slot), "slot", 0, 1, 0, nullptr, 0, 0, true},
    {kNote, 1, kSlotsAt + static_cast<uint32_t>(offsetof(Slot, notes)), 2, 6, "note", xrv_record::kNoKey, 2,
     sizeof(Slot), "slot", kSlotsAt + static_cast<uint32_t>(offsetof(Slot, key)), 4, true},
};

const char* whole(const void* record) {
  const Rec* r = static_cast<const Rec*>(record);
  return r->low == 50 && r->high == 50 ? "low and high both 50" : nullptr;
}

void defaults(void* out) {
  Rec* r = static_cast<Rec*>(out);
  std::memset(r, 0, sizeof *r);
  std::strcpy(r->version, "1.0");
  r->low = 5;
  r->high = 60;
  std::strcpy(r->secret, "dflt");
}

const xrv_record::Descriptor kRecord = {"TEST",  "load",  kId, sizeof(Rec), false, "1.0", 8,
                                        nullptr, kGroups, 4,   kOrders,     1,     whole, defaults};

int32_t read_rec(Rec* r) { return xrv_record::read(kRecord, r); }
const xrv_record::Door<Rec> kDoor = {&kRecord, "owner", nullptr, read_rec, nullptr, nullptr, nullptr};

// A record that holds: its defaults, both slots in use and a few values of its own.
Rec good() {
  Rec r;
  defaults(&r);
  r.low = 7;
  r.flags[1] = 1;
  for (int i = 0; i < 2; ++i) {
    std::strcpy(r.slots[i].key, i == 0 ? "460" : "262");
    r.slots[i].port = 8883;
    std::strcpy(r.slots[i].host, "h.example");
    std::strcpy(r.slots[i].notes[1], "n");
  }
  return r;
}

std::string bytes(const Rec& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

std::mutex g_lock;
size_t g_writes = 0;
void count_writes(const char* name, void*) {
  std::lock_guard<std::mutex> g(g_lock);
  if (std::strcmp(name, "nvm.before_rename") == 0) ++g_writes;
}

class RecordLoadTest : public xrv_test::RootedTest {
 protected:
  void plant(const Rec& r) { ASSERT_EQ(0, xrv_pal_nvm_write(kId, reinterpret_cast<const uint8_t*>(&r), sizeof r)); }
  std::string stored() { return root_.read_file("/data/ulvex/ulvex_tls_cfg_nv"); }
  // Loads the record; the NV writes it made into writes.
  xrv_record::Loaded load(Rec* out, xrv_record::LoadReport* report, size_t* writes) {
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_writes = 0;
    }
    xrv_seam_host_set_checkpoint_hook(count_writes, nullptr);
    const xrv_record::Loaded l = xrv_record::load(kRecord, out, report);
    xrv_seam_host_set_checkpoint_hook(nullptr, nullptr);
    std::lock_guard<std::mutex> g(g_lock);
    *writes = g_writes;
    return l;
  }
};

TEST_F(RecordLoadTest, EachRefusedValueTakesItsDefaultOnceLoggedAndWrittenBack) {
  struct Case {
    const char* name;
    std::function<void(Rec&)> spoil;
    std::function<void(Rec&)> mended;  // null: the record holds, taken as stored
    std::vector<std::string> lines;
    const char* never_logged;
  };
  const Case cases[] = {
      {"a record that holds", [](Rec&) {}, nullptr, {}, nullptr},
      {"a number below its range",
       [](Rec& r) { r.low = 0; },
       [](Rec& r) { r.low = 5; },
       {"load record: low 0 outside 1-100, the default 5 taken"},
       nullptr},
      {"a number with a unit above its range",
       [](Rec& r) { r.high = 101; },
       [](Rec& r) { r.high = 60; },
       {"load record: high 101 outside 1-100, the default 60 s taken"},
       nullptr},
      {"a secret with a line break",
       [](Rec& r) { std::strcpy(r.secret, "pw\rX-Inj"); },
       [](Rec& r) {
         std::memset(r.secret, 0, sizeof r.secret);
         std::strcpy(r.secret, "dflt");
       },
       {"load record: secret holds a control character (0x0D), the default taken"},
       "X-Inj"},
      {"two fields at once",
       [](Rec& r) {
         r.low = 0;
         r.high = 70000;
       },
       [](Rec& r) {
         r.low = 5;
         r.high = 60;
       },
       {"load record: low 0 outside 1-100", "load record: high 70000 outside 1-100"},
       nullptr},
      {"a pair out of order",
       [](Rec& r) {
         r.low = 80;
         r.high = 20;
       },
       [](Rec& r) {
         r.low = 5;
         r.high = 60;
       },
       {"load record: low 80 above high 20, both take their defaults"},
       nullptr},
      {"an element of a list, one field each",
       [](Rec& r) { r.flags[1] = 7; },
       [](Rec& r) { r.flags[1] = 0; },
       {"load record: flag 1: flag 7 outside 0-1, the default 0 taken"},
       nullptr},
      {"a host with a port in a slot in use",
       [](Rec& r) { std::strcpy(r.slots[1].host, "h.ex:88"); },
       [](Rec& r) { std::memset(&r.slots[1], 0, sizeof r.slots[1]); },
       {"load record: slot 1: host holds a ':', slot 1 takes its default"},
       "h.ex"},
      {"a key of two digits",
       [](Rec& r) { std::strcpy(r.slots[0].key, "46"); },
       [](Rec& r) { std::memset(&r.slots[0], 0, sizeof r.slots[0]); },
       {"load record: slot 0: key shorter than 3 digits, slot 0 takes its default"},
       nullptr},
      {"an element inside a keyed slot",
       [](Rec& r) { std::strcpy(r.slots[0].notes[1], "a\x1b[2J"); },
       [](Rec& r) { std::memset(&r.slots[0], 0, sizeof r.slots[0]); },
       {"load record: slot 0 note 1: note holds a control character (0x1B), slot 0 takes its default"},
       "[2J"},
      {"a field of a free slot is not held",
       [](Rec& r) {
         std::memset(&r.slots[1], 0, sizeof r.slots[1]);
         std::strcpy(r.slots[1].host, "h.ex:88");
       },
       nullptr,
       {},
       nullptr},
      {"the whole-record rule",
       [](Rec& r) {
         r.low = 50;
         r.high = 50;
       },
       [](Rec& r) { defaults(&r); },
       {"load record: low and high both 50, the whole record takes its default"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_diag_sink_clear();
    Rec planted = good();
    c.spoil(planted);
    plant(planted);
    Rec expected = planted;
    if (c.mended) c.mended(expected);
    Rec got;
    std::memset(&got, 0xEE, sizeof got);
    xrv_record::LoadReport report;
    size_t writes = 0;
    const xrv_record::Loaded l = load(&got, &report, &writes);
    EXPECT_EQ(c.mended ? xrv_record::Loaded::kMended : xrv_record::Loaded::kAsStored, l);
    EXPECT_EQ(bytes(expected), bytes(got)) << "the working copy";
    EXPECT_EQ(bytes(expected), stored()) << "the stored record";
    EXPECT_EQ(c.mended ? 1u : 0u, writes) << "written back once, or not at all";
    EXPECT_EQ(0, report.write_rc);
    for (const std::string& line : c.lines) EXPECT_TRUE(xrv_test::diag_contains(line)) << line;
    if (!c.mended) {
      EXPECT_FALSE(xrv_test::diag_contains("load record: ")) << "nothing to say of a record that holds";
    }
    if (c.never_logged) {
      for (const std::string& line : xrv_test::diag_lines()) {
        EXPECT_EQ(std::string::npos, line.find(c.never_logged)) << line;
      }
    }
  }
}

// A record the load step cannot take is left to its owner's defaults, and
// nothing is written: one of another version (its bytes handed back), one of
// another size, none at all. A write-back that fails leaves the mended copy in
// the owner's hands, and says so.
TEST_F(RecordLoadTest, WhatTheLoadCannotTakeIsLeftToItsOwner) {
  Rec r = good();
  std::strcpy(r.version, "0.9");
  r.low = 0;
  plant(r);
  Rec got;
  xrv_record::LoadReport report;
  size_t writes = 0;
  EXPECT_EQ(xrv_record::Loaded::kOtherVersion, load(&got, &report, &writes));
  EXPECT_STREQ("0.9", got.version);
  EXPECT_EQ(0u, writes);
  EXPECT_EQ(bytes(r), stored());

  ASSERT_EQ(0, xrv_pal_nvm_write(kId, reinterpret_cast<const uint8_t*>(&r), sizeof r - 1));
  EXPECT_EQ(xrv_record::Loaded::kUnreadable, load(&got, &report, &writes));
  EXPECT_EQ(0u, writes);

  std::remove(root_.at("/data/ulvex/ulvex_tls_cfg_nv").c_str());
  EXPECT_EQ(xrv_record::Loaded::kUnreadable, load(&got, &report, &writes));
  EXPECT_NE(0, report.read_rc);
  EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_tls_cfg_nv"));

  r = good();
  r.low = 0;
  plant(r);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(kId, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(xrv_record::Loaded::kMended, load(&got, &report, &writes));
  EXPECT_EQ(5u, got.low) << "the mended copy serves";
  EXPECT_NE(0, report.write_rc);
  EXPECT_EQ(bytes(r), stored());
  EXPECT_TRUE(xrv_test::diag_contains("load record: written back mended failed"));
}

// A change through the door of a record whose stored field its table refuses
// (a write-back at the start that failed) stores the change, the field taking
// its default: one field never blocks a change of another.
TEST_F(RecordLoadTest, AChangeThroughTheDoorIsNotBlockedByAnotherStoredField) {
  Rec r = good();
  std::strcpy(r.secret, "pw\nX-Inj");
  plant(r);
  xrv_record::Refusal why;
  EXPECT_EQ(xrv_record::Outcome::kStored, xrv_record::update(
                                              kDoor, "low change",
                                              [](Rec& c) {
                                                c.low = 9;
                                                return true;
                                              },
                                              &why))
      << why.reason;
  Rec expected = good();
  expected.low = 9;
  std::memset(expected.secret, 0, sizeof expected.secret);
  std::strcpy(expected.secret, "dflt");
  EXPECT_EQ(bytes(expected), stored());
  EXPECT_TRUE(xrv_test::diag_contains("load record: secret holds a control character (0x0A), the default taken"));
}

// A record of its own length (a stored log): one its rule refuses is emptied,
// as long as it was, and written back; one that holds is kept.
TEST_F(RecordLoadTest, ARecordOfItsOwnLengthIsEmptiedWhenItsRuleRefusesIt) {
  static const xrv_field::Field kLines[] = {{xrv_field::lines("log", 40), 0, 41}};
  static const xrv_record::Group kLogGroups[] = {xrv_record::table(kLines)};
  static const xrv_record::Descriptor kLog = {"TEST",  "log",      kId, 40,      true, nullptr, 0,
                                              nullptr, kLogGroups, 1,   nullptr, 0,    nullptr, nullptr};
  struct Case {
    std::string stored;
    std::string after;
    xrv_record::Loaded state;
  };
  const Case cases[] = {
      {"one\ntwo\n", "one\ntwo\n", xrv_record::Loaded::kAsStored},
      {"one\ntw\x01o\n", std::string(9, '\0'), xrv_record::Loaded::kMended},
      {"one\ntwo", std::string(7, '\0'), xrv_record::Loaded::kMended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(0, xrv_pal_nvm_write(kId, reinterpret_cast<const uint8_t*>(c.stored.data()),
                                   static_cast<uint32_t>(c.stored.size())));
    char buf[40];
    xrv_record::LoadReport report;
    EXPECT_EQ(c.state, xrv_record::load(kLog, buf, sizeof buf, &report));
    EXPECT_EQ(c.stored.size(), report.length);
    EXPECT_EQ(c.after, stored());
    EXPECT_EQ(c.after, std::string(buf, report.length));
  }
}

}  // namespace record_load_test
