// NV items 112 and 116: the images byte for byte, the start-up check, the field
// writers (equal values skipped), and editors on two threads losing nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "xrv_diag.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace {

using devmgr_test::DevmgrTest;
using Bytes = std::vector<uint8_t>;

// The buffer starts as 0xEE, so a byte the read leaves untouched cannot pass for a stored 0. The
// function returns a value, which rules out ASSERT here: a failed read is reported and the test
// goes on with the filler.
Bytes read_nv(uint32_t id, uint32_t size) {
  Bytes b(size, 0xEE);
  EXPECT_EQ(xrv_pal_nvm_read(id, b.data(), size), 0);
  return b;
}
// A failed ASSERT leaves this helper, not the calling test.
void write_nv(uint32_t id, const Bytes& b) {
  ASSERT_EQ(xrv_pal_nvm_write(id, b.data(), static_cast<uint32_t>(b.size())), 0);
}
// The three number helpers copy in host byte order through memcpy, since the record has fields at
// odd offsets. None checks bounds: at plus the field's size must stay within b.
void put_u16(Bytes& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put_u32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
uint32_t get_u32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
// Copies the characters without a terminator, so the text ends properly only where the byte behind
// it is already 0.
void put_text(Bytes& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }

// The default image as the record's table gives it, built byte by byte.
Bytes golden_default() {
  // The offsets are written out here and not taken from the record's struct, so a field that moves
  // or changes width in the struct shows up as a difference. Bytes not set below must be 0 in the
  // stored image too.
  Bytes b(564, 0);
  put_text(b, 0, "1.0");
  put_u32(b, 8, 20);
  put_u16(b, 12, 120);
  put_u16(b, 14, 900);
  put_u16(b, 16, 120);
  put_u32(b, 20, 86400);
  put_u32(b, 24, 600);
  b[69] = 1;  // radio on
  b[92] = 1;  // provisioning profile
  // Two blocks of the same layout, 235 bytes apart: the bytes set to 1 are 194 and 429, those set
  // to 3 are 195 and 430.
  for (size_t base : {size_t{93}, size_t{328}}) {
    put_text(b, base, DEVMGR_DEFAULT_IOT_APN);
    b[base + 101] = 1;
    b[base + 102] = 3;
  }
  return b;
}

// Armed NV failures outlive the call that arms them, so they are cleared before and after each
// test. Otherwise one left behind by an early ASSERT return would hit the next test.
class DevmgrNvmTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    xrv_seam_host_nv_fail_clear();
  }
  void TearDown() override {
    xrv_seam_host_nv_fail_clear();
    DevmgrTest::TearDown();
  }
  Bytes modem() { return read_nv(DEVMGR_NVM_MODEM_ID, DEVMGR_NVM_MODEM_SIZE); }
  // Runs the start-up check, which yields the default image only if no valid record is stored.
  // Called again within a test, it keeps what earlier rounds wrote, so tests that loop take their
  // expectation from modem() and not from golden_default().
  void start_with_default() { ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0); }
};

TEST_F(DevmgrNvmTest, MissingRecordGetsTheDefaultImageByteForByte) {
  EXPECT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("not found valid nvram, create one"));
  EXPECT_EQ(modem(), golden_default());
}

// A record of the version is kept, each field its table refuses taking its
// default (a time of 0 would arm no timer); one of another version is replaced.
TEST_F(DevmgrNvmTest, StartUpCheckKeepsAValidRecordAndReplacesOthers) {
  struct Case {
    const char* name;
    Bytes stored;
    Bytes expected;
  };
  Bytes zero_valid(564, 0);
  put_text(zero_valid, 0, "1.0");
  // Every time of the all-zero record takes its default; the rest stays 0.
  Bytes zero_mended = zero_valid;
  const Bytes defaults = golden_default();
  // Bytes 8 to 27 span the exception time at 8 and the sixteen bytes of timer durations at 12. The
  // radio state and the APN texts lie outside and keep their zeros: 0 is a value the record takes
  // there.
  std::copy(defaults.begin() + 8, defaults.begin() + 28, zero_mended.begin() + 8);
  Bytes kept = golden_default();
  put_u32(kept, 8, 77);
  Bytes other_version = golden_default();
  put_text(other_version, 0, "1.1");
  put_u32(other_version, 8, 77);
  // Starts with the accepted text "1.0", so a comparison of the first three characters alone would
  // wrongly keep this record.
  Bytes long_version = golden_default();
  put_text(long_version, 0, "1.0.1");
  const Case cases[] = {
      {"version 1.0, every other byte 0", zero_valid, zero_mended},
      {"version 1.0, a time of 77 s", kept, kept},
      {"version 1.1", other_version, golden_default()},
      {"version 1.0.1", long_version, golden_default()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_nv(DEVMGR_NVM_MODEM_ID, c.stored);
    EXPECT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
    EXPECT_EQ(modem(), c.expected);
  }
  // Comes from the all-zero case. The upper bound is the largest number of seconds whose
  // milliseconds fit in 32 bits: 4294967 s is 4294967000 ms, below 4294967295, while one second
  // more is above it.
  EXPECT_TRUE(xrv_test::diag_contains("devmgr record: exc_handling_time 0 outside 1-4294967, the default 20 s taken"));
}

TEST_F(DevmgrNvmTest, UnreadableRecordIsReplacedAndAFailedWriteFailsTheCheck) {
  Bytes old = golden_default();
  put_text(old, 0, "0.9");
  write_nv(DEVMGR_NVM_MODEM_ID, old);
  // One failure is armed: the check's own read uses it up, so the read in modem() below works
  // again.
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_READ, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  EXPECT_EQ(modem(), golden_default());

  // The first half has replaced the old record, so it is stored again. This has to come before the
  // write failure is armed, or this write would use the failure up.
  write_nv(DEVMGR_NVM_MODEM_ID, old);
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_nvm_init(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("write dev mgr nvm fail!"));
  EXPECT_EQ(modem(), old);
}

// The byte writers: a new value lands at its offset; the same value again is
// read, compared and not written (an armed write failure stays unused).
TEST_F(DevmgrNvmTest, ByteWritersChangeTheirOffsetAndSkipEqualValues) {
  struct Case {
    const char* name;
    int32_t (*write)(uint8_t);
    size_t offset;
    uint8_t value;  // not the default's, and another one the record takes
    uint8_t other;
    uint8_t refused;  // one the record does not take
    const char* equal_line;
    const char* refusal;
  };
  const Case cases[] = {
      {"radio state", xrv_ulvex_devmgr_write_user_radio_state_to_nvm, 69, 0, 1, 2,
       "The NV value is the same as the input parameter and does not need to be written again",
       "devmgr record refused: radio_state 2 outside 0-1"},
      {"iot mode flag", xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm, 91, 1, 0, 2,
       "The NV value is the same as the input parameter and does not need to be written again",
       "devmgr record refused: iot_mode_flag 2 outside 0-1"},
      {"profile state", xrv_ulvex_devmgr_write_user_profile_state_to_nvm, 29, 2, 1, 3,
       "The NV value is the same as the input parameter,do not need to be written again!",
       "devmgr record refused: profile_state 3 outside 0-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_with_default();
    // Taken from the store because the record still carries the previous case's change. Comparing
    // whole images also shows that no neighbouring byte moved.
    Bytes expect = modem();
    ASSERT_EQ(c.write(c.value), 0);
    expect[c.offset] = c.value;
    EXPECT_EQ(modem(), expect);

    // A value the record does not take is not written.
    EXPECT_EQ(c.write(c.refused), -1);
    EXPECT_TRUE(xrv_test::diag_contains(c.refusal));
    EXPECT_EQ(modem(), expect);

    xrv_test::diag_lines();  // (the sink keeps everything; the check below is on the newest line)
    // The armed failure works as a probe for writes. For the radio state, 0 is stored: writing 0
    // again returns 0, so no write was tried; writing 1 then has to write, meets the failure and
    // returns -1.
    xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1);
    EXPECT_EQ(c.write(c.value), 0);
    EXPECT_TRUE(xrv_test::diag_contains(c.equal_line));
    EXPECT_EQ(modem(), expect);
    // The armed failure was not used by the skipped write.
    EXPECT_EQ(c.write(c.other), -1);
    xrv_seam_host_nv_fail_clear();
  }
}

TEST_F(DevmgrNvmTest, WritersFailWithoutWritingWhenTheRecordCannotBeRead) {
  start_with_default();
  // Read before the failure is armed, as modem() goes through the same NV read.
  Bytes before = modem();
  // A count of -1 keeps failing until it is cleared, so one arming covers all four writers below.
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_READ, -1);
  EXPECT_EQ(xrv_ulvex_devmgr_write_user_radio_state_to_nvm(0), -1);
  EXPECT_EQ(xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(1), -1);
  EXPECT_EQ(xrv_ulvex_devmgr_write_user_sim_iccid_to_nvm("89860000000000000001"), -1);
  devmgr_timer_duration d{};
  EXPECT_EQ(xrv_ulvex_devmgr_write_timer_duration_to_nvm(d), -1);
  EXPECT_TRUE(xrv_test::diag_contains("read dev mgr nvm fail!"));
  xrv_seam_host_nv_fail_clear();
  EXPECT_EQ(modem(), before);
}

TEST_F(DevmgrNvmTest, UserSimInfoWithoutIccidAndPinChangesOnlyTheFourBytes) {
  start_with_default();
  // Fills both texts first, so that the second call has something to lose if a null pointer were
  // taken as an empty text.
  ASSERT_EQ(xrv_ulvex_devmgr_write_user_sim_info_to_nvm(1, 1, "89860011112222333344", 7, "1234", 1), 0);
  Bytes expect = modem();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&expect[30])), "89860011112222333344");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&expect[52])), "1234");

  // The numbers land at 28, 29, 51 and 69 in argument order. The null ICCID and PIN leave the
  // texts at 30 and 52 as the first call stored them.
  ASSERT_EQ(xrv_ulvex_devmgr_write_user_sim_info_to_nvm(0, 2, nullptr, 3, nullptr, 0), 0);
  expect[28] = 0;
  expect[29] = 2;
  expect[51] = 3;
  expect[69] = 0;
  EXPECT_EQ(modem(), expect);
  EXPECT_TRUE(xrv_test::diag_contains("user_sim_info nvm write success"));
  // The PIN must not reach the log. The ICCID above does not contain these four digits in a row,
  // so a match could not come from it.
  EXPECT_FALSE(xrv_test::diag_contains("1234"));
}

TEST_F(DevmgrNvmTest, PinIsCutAtSixteenCharacters) {
  start_with_default();
  // The PIN field has 16 characters at 52 to 67 and its terminator at 68, directly before the
  // radio state at 69. Copying all 20 characters would run through both.
  ASSERT_EQ(xrv_ulvex_devmgr_write_user_sim_info_to_nvm(0, 2, nullptr, 7, "12345678901234567890", 1), 0);
  Bytes b = modem();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[52]), 16), "1234567890123456");
  EXPECT_EQ(b[68], 0);
  EXPECT_FALSE(xrv_test::diag_contains("12345678901234567890"));
}

TEST_F(DevmgrNvmTest, IccidWritersTakeTwentyCharactersAndKeepTheTerminator) {
  struct Case {
    const char* name;
    int32_t (*write)(const char*);
    size_t offset;
  };
  const Case cases[] = {
      {"user sim iccid", xrv_ulvex_devmgr_write_user_sim_iccid_to_nvm, 30},
      {"user ex sim iccid", xrv_ulvex_devmgr_write_user_ex_sim_iccid_to_nvm, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_with_default();
    // Of the 25 characters given, 20 are kept. The terminator behind them, at 50 or 90, is the
    // last byte before another field: 51 is set by the SIM info writer, 91 is the IoT mode flag.
    ASSERT_EQ(c.write("8986001234567890123456789"), 0);
    Bytes b = modem();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[c.offset]), 20), "89860012345678901234");
    EXPECT_EQ(b[c.offset + 20], 0);

    // The same 20 characters again, whatever follows them: no write.
    xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1);
    EXPECT_EQ(c.write("89860012345678901234XYZ"), 0);
    xrv_seam_host_nv_fail_clear();

    Bytes before = modem();
    // A null ICCID counts as nothing to do: the writer logs it, returns success and leaves the
    // record alone.
    EXPECT_EQ(c.write(nullptr), 0);
    EXPECT_TRUE(xrv_test::diag_contains("user_sim_iccid is NULL!"));
    EXPECT_EQ(modem(), before);
  }
  // Room for 20 characters and the terminator. The first read returns what the loop's last round
  // stored at offset 70.
  char out[21] = {0};
  ASSERT_EQ(xrv_ulvex_devmgr_read_user_ex_sim_iccid_from_nvm(out), 0);
  EXPECT_STREQ(out, "89860012345678901234");
  ASSERT_EQ(xrv_ulvex_devmgr_write_user_ex_sim_iccid_to_nvm("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_read_user_ex_sim_iccid_from_nvm(out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(DevmgrNvmTest, DurationWriterStoresTheSixteenBytesAsGiven) {
  start_with_default();
  Bytes expect = modem();
  devmgr_timer_duration d{};
  d.enter_primary_time = 60;
  d.enter_polling_time = 1800;
  d.exit_iot_time = 65535;
  // A spare byte with a value shows that the block is copied whole, not field by field.
  d.spare[0] = 0xAB;
  d.stay_apm_time = 172800;
  d.handle_pending_time = 5;
  // The block covers bytes 12 to 27: three 16-bit times, the spare bytes, then two 32-bit times at
  // 20 and 24.
  ASSERT_EQ(xrv_ulvex_devmgr_write_timer_duration_to_nvm(d), 0);
  put_u16(expect, 12, 60);
  put_u16(expect, 14, 1800);
  put_u16(expect, 16, 65535);
  expect[18] = 0xAB;
  put_u32(expect, 20, 172800);
  put_u32(expect, 24, 5);
  EXPECT_EQ(modem(), expect);
}

TEST_F(DevmgrNvmTest, MbbApnRecordDefaultsAndKeepsAValidRecord) {
  EXPECT_EQ(xrv_ulvex_devmgr_mbb_apn_nvm_init(), 0);
  Bytes expect(260, 0);
  put_text(expect, 0, "1.0");
  EXPECT_EQ(read_nv(DEVMGR_NVM_MBB_APN_ID, 260), expect);

  // Differs from the default in a text and a number, so an unneeded rewrite by the second check
  // would be seen.
  put_text(expect, 8, "internet.user");
  put_u32(expect, 116, 3);
  write_nv(DEVMGR_NVM_MBB_APN_ID, expect);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb_apn_nvm_init(), 0);
  EXPECT_EQ(read_nv(DEVMGR_NVM_MBB_APN_ID, 260), expect);

  EXPECT_EQ(xrv_ulvex_devmgr_mbb_apn_nvm_read(nullptr), -1);
  EXPECT_EQ(xrv_ulvex_devmgr_mbb_apn_nvm_write(nullptr), -1);
  EXPECT_TRUE(xrv_test::diag_contains("invalid mbb apn param"));
}

// The front end's editor of offset 8 (an AT+QXRVLDEV handler) and the daemon's
// writers run at once on item 112: every change survives.
TEST_F(DevmgrNvmTest, FrontEndAndDaemonEditorsLoseNothing) {
  start_with_default();
  constexpr int kRounds = 150;
  std::atomic<bool> failed{false};
  std::thread front_end([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The guard must span both the read and the write. Without it the daemon could read 20 here,
      // this thread store 21, and the daemon write its copy with 20 back, losing the increment. It
      // is released after each round, so the two editors can interleave.
      XrvNvmUpdateGuard guard(DEVMGR_NVM_MODEM_ID);
      Bytes b(564);
      if (xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, b.data(), 564) != 0) failed = true;
      put_u32(b, 8, get_u32(b, 8) + 1);
      if (xrv_pal_nvm_write(DEVMGR_NVM_MODEM_ID, b.data(), 564) != 0) failed = true;
    }
  });
  devmgr_timer_duration stored{};
  // Copied before the threads start. The vector modem() returns lives until the end of this
  // statement, long enough for the copy.
  std::memcpy(&stored, &modem()[12], sizeof stored);
  std::thread daemon([&] {
    for (int i = 0; i < kRounds; ++i) {
      devmgr_timer_duration d = stored;
      // Runs from 1 to 150 and the radio state below alternates from 0, against a default of 1.
      // Every round therefore changes both fields, and no write is skipped as equal.
      d.enter_polling_time = static_cast<uint16_t>(i + 1);
      if (xrv_ulvex_devmgr_write_timer_duration_to_nvm(d) != 0) failed = true;
      if (xrv_ulvex_devmgr_write_user_radio_state_to_nvm(static_cast<uint8_t>(i & 1)) != 0) failed = true;
    }
  });
  front_end.join();
  daemon.join();
  EXPECT_FALSE(failed.load());
  Bytes b = modem();
  // 20 plus 150 increments gives 170; one lost update would leave it lower. The daemon's last
  // round leaves a polling time of 150 and a radio state of 149 & 1, which is 1.
  EXPECT_EQ(get_u32(b, 8), 20u + kRounds);
  uint16_t polling;
  std::memcpy(&polling, &b[14], 2);
  EXPECT_EQ(polling, kRounds);
  EXPECT_EQ(b[69], (kRounds - 1) & 1);
}

// Asks for the item's own length, which a read of a fixed size would not reveal.
uint32_t stored_size(uint32_t id) {
  uint32_t n = 0;
  EXPECT_EQ(xrv_pal_nvm_get_nv_size(id, &n), 0);
  return n;
}

Bytes garbage(size_t n) {
  Bytes b(n);
  // A fixed pattern, so a failure can be repeated: 17, 148, 23 and so on. The first byte is 17 and
  // not the character '1' (49), so the version check refuses it.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + 17) & 0xFF);
  return b;
}

// Items spoiled before start: one cut short behind its version text (whose
// missing timer durations would read as 0) or grown is refused, with a line
// naming the item and both sizes, and replaced by the default image; garbage of
// the item's own size fails the version check; a whole valid item stays.
TEST_F(DevmgrNvmTest, SpoiledItemsAreReplacedAtStartUp) {
  Bytes valid = golden_default();
  // 300 in place of the default 120 tells a kept record from one replaced by the default.
  put_u16(valid, 12, 300);
  // Five bytes hold "1.0" and its terminator, so the version alone would pass; the length is what
  // gets it refused.
  const Bytes short_one(valid.begin(), valid.begin() + 5);
  Bytes long_one = valid;
  // 564 valid bytes and 36 more make 600: a check that looked at the first 564 alone would accept
  // it.
  long_one.insert(long_one.end(), 36, 0);
  Bytes apn_valid(260, 0);
  put_text(apn_valid, 0, "1.0");
  put_text(apn_valid, 8, "internet.user");
  Bytes apn_default(260, 0);
  put_text(apn_default, 0, "1.0");
  struct Case {
    const char* name;
    uint32_t id;
    int32_t (*init)();
    Bytes stored;
    Bytes expect;
    // Null where the stored size is right and no line about sizes is expected.
    const char* line;
  };
  const Case cases[] = {
      {"112 whole", DEVMGR_NVM_MODEM_ID, xrv_ulvex_devmgr_nvm_init, valid, valid, nullptr},
      {"112 short", DEVMGR_NVM_MODEM_ID, xrv_ulvex_devmgr_nvm_init, short_one, golden_default(),
       "nv 112 holds 5 bytes, its record has 564"},
      {"112 long", DEVMGR_NVM_MODEM_ID, xrv_ulvex_devmgr_nvm_init, long_one, golden_default(),
       "nv 112 holds 600 bytes, its record has 564"},
      {"112 garbage", DEVMGR_NVM_MODEM_ID, xrv_ulvex_devmgr_nvm_init, garbage(564), golden_default(), nullptr},
      {"116 whole", DEVMGR_NVM_MBB_APN_ID, xrv_ulvex_devmgr_mbb_apn_nvm_init, apn_valid, apn_valid, nullptr},
      {"116 short", DEVMGR_NVM_MBB_APN_ID, xrv_ulvex_devmgr_mbb_apn_nvm_init,
       Bytes(apn_valid.begin(), apn_valid.begin() + 100), apn_default, "nv 116 holds 100 bytes, its record has 260"},
      {"116 garbage", DEVMGR_NVM_MBB_APN_ID, xrv_ulvex_devmgr_mbb_apn_nvm_init, garbage(260), apn_default, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the last check of the loop, which also expects the line to be absent: one left by
    // an earlier case would fail a whole item.
    xrv_diag_sink_clear();
    write_nv(c.id, c.stored);
    EXPECT_EQ(c.init(), 0);
    EXPECT_EQ(stored_size(c.id), c.expect.size());
    EXPECT_EQ(read_nv(c.id, static_cast<uint32_t>(c.expect.size())), c.expect);
    if (c.line) {
      EXPECT_TRUE(xrv_test::diag_contains(c.line)) << c.line;
    }
    // Both sides must agree: the line appears exactly when the expected image differs from the
    // stored one, so a whole item must be kept without it.
    EXPECT_EQ(c.expect != c.stored, xrv_test::diag_contains("not found valid nvram, create one"));
  }
}

// A short item at run time: the field writers and readers fail without writing,
// as for an unreadable one.
TEST_F(DevmgrNvmTest, WritersRefuseAShortItem) {
  Bytes cut_item = golden_default();
  // The 100 bytes still contain every field used below: durations at 12 to 27, radio state at 69,
  // ICCID at 70 to 90. The refusal thus depends on the item's full size, not on whether the field
  // is there.
  cut_item.resize(100);
  write_nv(DEVMGR_NVM_MODEM_ID, cut_item);
  EXPECT_EQ(xrv_ulvex_devmgr_write_user_radio_state_to_nvm(0), -1);
  devmgr_timer_duration d{};
  d.enter_primary_time = 5;
  EXPECT_EQ(xrv_ulvex_devmgr_write_timer_duration_to_nvm(d), -1);
  char iccid[21] = {};
  EXPECT_EQ(xrv_ulvex_devmgr_read_user_ex_sim_iccid_from_nvm(iccid), -1);
  // Still 100 bytes: no writer has padded the item to full length, which would have turned the
  // missing fields into stored values.
  EXPECT_EQ(stored_size(DEVMGR_NVM_MODEM_ID), 100u);
  EXPECT_TRUE(xrv_test::diag_contains("read dev mgr nvm fail!"));
}

}  // namespace
