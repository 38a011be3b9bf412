// The client's NV records and the feature switch, against the NV files of a run root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc_client_nvm.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_diag.h"
#include "xrv_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The paths are the absolute ones the client uses; the fixture's root_ maps each into the run
// root, so a test reads and writes the same file as the client. In order they hold NV items 128,
// 114, 115, 129 and 225, which is how the case names below refer to them.
const char* kDqnFile = "/data/ulvex/ulvex_dqn_cfg_nv";
const char* kSerFile = "/data/ulvex/ulvex_service_diagnosis_mode";
const char* kPocFile = "/data/ulvex/ulvex_poc_mode_nv";
const char* kModeFile = "/data/ulvex/ulvex_work_mode_nv";
const char* kFlagFile = "/data/ulvex/ulvex_flag_nv";

// The value goes in with the host's byte order through memcpy, so the offset needs no alignment.
// The vector must already reach at least four bytes past the offset, since neither helper grows
// it.
void put_i32(Bytes& b, size_t off, int32_t v) { std::memcpy(&b[off], &v, 4); }
// No terminator is written: the text ends properly only because the bytes behind it are already
// zero. A caller that fills the buffer with something else has to zero the field first, as the
// version test does with its first 8 bytes.
void put_text(Bytes& b, size_t off, const std::string& t) { std::memcpy(&b[off], t.data(), t.size()); }
// The scan stops at the field's width, so a text that fills its field without a terminator is
// still read within bounds.
std::string text_at(const Bytes& b, size_t off, size_t width) {
  return std::string(reinterpret_cast<const char*>(&b[off]), strnlen(reinterpret_cast<const char*>(&b[off]), width));
}

// A cloud configuration that holds its table, its fields away from table A and
// the bytes between them (which no row names) set.
Bytes dqn_holding() {
  mpcclient_nv c;
  // The defaults come first because they bring the version text that start-up checks; without it
  // the record would be replaced rather than kept. The assignments after it move fields off those
  // defaults, so a record silently recreated cannot pass for the one stored.
  xrv_ulvex_pc_client_dqn_config_init_defaults(&c);
  c.Mode = XRV_ULVEX_DQN_MODE_ONDEMAND;
  c.AcRpt = 61;
  c.Heart = 45;
  c.Gtype = -3;
  c.Lat = 1.5;
  c.tmin = 7;
  c.tmax = 700;
  c.LogNum = 9;
  std::strcpy(c.Token, "tok-123");
  std::strcpy(c.Company, "ACME");
  std::strcpy(c.Will_topic, "will/t");
  // Start-up has to keep bytes that no row describes as well; a nonzero pattern shows up any
  // rewrite that would clear them.
  std::memset(c.reserved1, 0x5A, sizeof c.reserved1);
  std::memset(c.reserved2, 0x5A, sizeof c.reserved2);
  std::memset(c.reserved3, 0x5A, sizeof c.reserved3);
  return Bytes(reinterpret_cast<const uint8_t*>(&c), reinterpret_cast<const uint8_t*>(&c) + sizeof c);
}

// The initial defaults as stored bytes, laid out from the record's offsets (not from
// the C struct). The three build-setting texts are taken from the stored record.
Bytes table_a(const Bytes& stored) {
  // Whatever is not set below is expected to be zero, including the unused tail of each text field
  // and the gaps between fields. The areas at 504 (256 bytes) and 760 (101 bytes) stay empty here;
  // they are two of the three places where the reset's table differs.
  Bytes b(1160, 0);
  put_text(b, 0, "1.7");
  put_i32(b, 8, 1);
  put_i32(b, 12, 3600);
  put_i32(b, 16, 21600);
  put_i32(b, 20, 3600);
  put_i32(b, 24, 86400);
  put_i32(b, 28, 300);
  put_i32(b, 32, 30);
  put_text(b, 36, "-1");
  put_text(b, 112, "0");
  put_text(b, 123, "geo_crumb");
  // This text is copied from the record under test, so comparing with this table says nothing
  // about its content; the creation test checks the URL separately. Only the part before the
  // terminator is copied, so leftover bytes behind it still make the comparison fail.
  put_text(b, 224, text_at(stored, 224, 256));
  put_i32(b, 480, 5);
  put_i32(b, 484, 14400);
  put_i32(b, 488, 0);
  put_i32(b, 492, 1440);
  put_i32(b, 496, 60);
  put_i32(b, 500, 60);
  put_i32(b, 864, 15);
  put_i32(b, 868, 2);
  put_i32(b, 872, 2);
  put_i32(b, 876, 1440);
  put_i32(b, 880, 10);
  put_i32(b, 884, 5);
  put_i32(b, 888, 30);
  // A single byte, unlike the four-byte numbers around it; put_i32 here would also claim the three
  // bytes that follow.
  b[892] = 1;
  put_text(b, 1101, "pebbled");
  put_i32(b, 1140, 6);
  put_i32(b, 1152, 86400);
  put_i32(b, 1156, 30);
  return b;
}

class PcClientNvmTest : public xrv_test::RootedTest {
 protected:
  // The bytes travel in a std::string by length and not as a C string, so the zeros inside a
  // record survive in both directions.
  Bytes file(const char* abs) {
    std::string s = root_.read_file(abs);
    return Bytes(s.begin(), s.end());
  }
  void store(const char* abs, const Bytes& b) { root_.write_file(abs, std::string(b.begin(), b.end())); }
};

TEST_F(PcClientNvmTest, MissingCloudConfigurationIsCreatedAsTableA) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  Bytes stored = file(kDqnFile);
  // The size is asserted before anything else because text_at and table_a index the stored bytes
  // directly and would run past the end of a shorter record.
  ASSERT_EQ(1160u, stored.size());
  // The locate URL is a build setting: an HTTPS URL of the cell-location service.
  std::string url = text_at(stored, 224, 256);
  EXPECT_EQ(0u, url.rfind("https://", 0));
  EXPECT_NE(std::string::npos, url.find("/api/lbs/locate"));
  EXPECT_EQ(table_a(stored), stored);
  EXPECT_TRUE(xrv_test::diag_contains("not found valid nvram, create one"));
}

TEST_F(PcClientNvmTest, ResetWritesTableBWhichDiffersOnlyInHeartLogUrlAndCompany) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  Bytes a = file(kDqnFile);
  // Something the platform set, which the reset replaces.
  Bytes changed = a;
  // The word at offset 8 goes from 1 to 2. The expected record is built from the untouched copy a,
  // so the last comparison fails if the reset leaves this change in place.
  put_i32(changed, 8, 2);
  store(kDqnFile, changed);
  ASSERT_EQ(0, xrv_ulvex_pc_client_reset_dqn_config_nvm());
  Bytes b = file(kDqnFile);
  // Offset 32 holds the heartbeat interval: 30 in the created record, 300 after a reset.
  EXPECT_EQ(300, *reinterpret_cast<const int32_t*>(&b[32]));
  std::string log_url = text_at(b, 504, 256);
  EXPECT_NE(std::string::npos, log_url.find("/api/log/upload"));
  EXPECT_FALSE(text_at(b, 760, 101).empty());
  Bytes expect = a;
  put_i32(expect, 32, 300);
  // The log URL and the company are taken over from the result, as they are checked on their own
  // above. The comparison then proves that every other byte equals the created record.
  std::memcpy(&expect[504], &b[504], 256);
  std::memcpy(&expect[760], &b[760], 101);
  EXPECT_EQ(expect, b);
}

TEST_F(PcClientNvmTest, ARecordOfAnotherVersionIsReplaced) {
  // The version must match exactly. "1.70" and "1.7 " begin with the valid "1.7", so a comparison
  // of only the first three characters would wrongly keep them; the empty text covers a zeroed
  // version field.
  for (const std::string version : {"1.6", "", "1.70", "1.7 ", "1.8"}) {
    SCOPED_TRACE("version '" + version + "'");
    // The 0xAB filling lies in every field and gap after the version, so a replacement that
    // rewrote only the version or some of the fields would not equal table A.
    Bytes old(1160, 0xAB);
    std::memset(&old[0], 0, 8);
    put_text(old, 0, version);
    store(kDqnFile, old);
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
    Bytes now = file(kDqnFile);
    EXPECT_EQ(table_a(now), now);
  }
}

TEST_F(PcClientNvmTest, AValidRecordIsLeftAsStored) {
  const Bytes rec = dqn_holding();
  store(kDqnFile, rec);
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  EXPECT_EQ(rec, file(kDqnFile));
}

TEST_F(PcClientNvmTest, ReadAndWriteRoundTripWholeRecord) {
  mpcclient_nv c;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&c);
  c.AcRpt = 61;
  std::strcpy(c.Will_topic, "will/t");
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&c));
  mpcclient_nv back;
  // Clearing the target first means the equality below can come only from what the read delivered.
  std::memset(&back, 0, sizeof back);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&back));
  EXPECT_EQ(0, std::memcmp(&c, &back, sizeof c));
  // This looks at the file itself: offset 12 is where the table puts this number, so a write and a
  // read that agreed on a wrong layout would still be caught.
  EXPECT_EQ(61, *reinterpret_cast<const int32_t*>(&file(kDqnFile)[12]));
}

// The client's one reader of the cloud configuration: the stored record whole, or
// no copy and why, whether nothing is stored or the read itself fails.
TEST_F(PcClientNvmTest, TheConfigurationReaderGivesTheStoredRecordOrNoneAndWhy) {
  // Before each call the reason is set to the opposite of the expected one, so the check passes
  // only if the reader really writes it.
  pc_client::CfgRead why = pc_client::CfgRead::kRead;
  EXPECT_EQ(nullptr, pc_client::cfg_read(&why));  // nothing stored
  EXPECT_EQ(pc_client::CfgRead::kUnreadable, why);

  const Bytes rec = dqn_holding();
  store(kDqnFile, rec);
  why = pc_client::CfgRead::kUnreadable;
  pc_client::CfgCopy cfg = pc_client::cfg_read(&why);
  ASSERT_NE(nullptr, cfg);
  EXPECT_EQ(pc_client::CfgRead::kRead, why);
  EXPECT_EQ(0, std::memcmp(rec.data(), cfg.get(), rec.size()));
  EXPECT_NE(nullptr, pc_client::cfg_read(nullptr));  // a caller that needs no reason

  // A valid record is still stored at this point, so the missing copy below is due to the injected
  // read failure alone. The reason is the same as for an absent record; callers cannot tell the
  // two apart.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_READ, 1));
  why = pc_client::CfgRead::kRead;
  EXPECT_EQ(nullptr, pc_client::cfg_read(&why));
  EXPECT_EQ(pc_client::CfgRead::kUnreadable, why);
}

// The same reader for the callers that answer with the client's error numbers:
// the record whole and 0, or no copy, 2702 and one line of its own for each
// read that gave none (nothing stored, or the read itself failing).
TEST_F(PcClientNvmTest, TheReaderThatAnswersWithTheClientsNumbersLogsEachUnreadableRecord) {
  // Both texts must occur in the same line for it to count. The log is not cleared during the
  // test, so the count accumulates: 1 after the missing record, still 1 after the good read, 2
  // after the failed one.
  auto unreadable_lines = [] {
    size_t n = 0;
    for (const std::string& l : xrv_test::diag_lines()) {
      if (l.find("DQN_VORNAS") != std::string::npos && l.find("read dqn NV failed") != std::string::npos) ++n;
    }
    return n;
  };
  int32_t err = 0;
  EXPECT_EQ(nullptr, pc_client::cfg_read_logged(&err));  // nothing stored
  EXPECT_EQ(2702, err);
  EXPECT_EQ(1u, unreadable_lines());

  const Bytes rec = dqn_holding();
  store(kDqnFile, rec);
  // Starting from -1 shows that success sets the error to 0 and does not just leave it alone.
  err = -1;
  pc_client::CfgCopy cfg = pc_client::cfg_read_logged(&err);
  ASSERT_NE(nullptr, cfg);
  EXPECT_EQ(0, err);
  EXPECT_EQ(0, std::memcmp(rec.data(), cfg.get(), rec.size()));
  EXPECT_EQ(1u, unreadable_lines());

  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_READ, 1));
  err = 0;
  EXPECT_EQ(nullptr, pc_client::cfg_read_logged(&err));
  EXPECT_EQ(2702, err);
  EXPECT_EQ(2u, unreadable_lines());
}

TEST_F(PcClientNvmTest, NullRecordsAndFailedAccessGive2703) {
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_config_nvm_read(nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_config_nvm_write(nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_ser_diag_nvm_read(nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_ser_diag_nvm_write(nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_poc_nvm_read(nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_poc_nvm_write(nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_mode_control_nvm_read(nullptr));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_mode_control_nvm_write(nullptr));
  // The flag reader is the exception here: it answers a null pointer with 7, while the other
  // accessors give 2703.
  EXPECT_EQ(7, xrv_ulvex_pc_client_download_flag_nvm_read(nullptr));
  // The refused null write must not have created a file, and the read that follows depends on
  // there being none.
  EXPECT_FALSE(root_.exists(kDqnFile));
  mpcclient_nv c;
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_config_nvm_read(&c));  // no file
  poc_mode_nv p;
  EXPECT_EQ(2703, xrv_ulvex_pc_client_poc_nvm_read(&p));
  // With a valid pointer the write gets past the null check, so this 2703 comes from the storage
  // failure; no file may be left behind by it.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_POC_NV_ID, XRV_SEAM_NV_WRITE, 1));
  std::memset(&p, 0, sizeof p);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_poc_nvm_write(&p));
  EXPECT_FALSE(root_.exists(kPocFile));
}

// The small records' start-up validation: a record is created from its default only
// when it cannot be read, or (NV 115, 129) holds another version.
TEST_F(PcClientNvmTest, SmallRecordsAreCreatedOrKept) {
  // Each row is one start-up: the file content beforehand, the init function to run and the exact
  // bytes expected afterwards. Both byte lists describe the file and not the C struct, so they
  // also pin down the record's size and layout.
  struct Case {
    const char* name;
    const char* file;
    int32_t (*init)();
    Bytes stored;  // empty: no file
    Bytes expect;
  };
  // The version text "1.0" padded with zeros, then three mode bytes, 9 bytes in all. Offsets 6 and
  // 7 are the ones poc_active sets to 2 and 1.
  const Bytes poc_default = {'1', '.', '0', 0, 0, 0, 0, 0, 0};
  const Bytes mode_default = {'1', '.', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A 20-byte record without a version whose first word, least significant byte first, is 2. As
  // start-up has no version to compare, the record holding 5 must be kept, including its bytes 9,
  // 9 and 7 further on.
  const Bytes flag_default = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes poc_active = {'1', '.', '0', 0, 0, 0, 2, 1, 0};
  const Bytes mode_on = {'1', '.', '0', 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  const Bytes flag_five = {5, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  // For NV 114 each field is judged separately: {7, 9, 1} becomes {0, 0, 1}, as the first two
  // bytes are out of range and the third is kept. The {2, 1, 9} row shows that even 9 is accepted
  // in the third byte.
  const Case cases[] = {
      {"NV 114 missing", kSerFile, xrv_ulvex_pc_client_ser_diag_nvm_init, {}, {0, 0, 0}},
      {"NV 114 modes kept", kSerFile, xrv_ulvex_pc_client_ser_diag_nvm_init, {2, 1, 9}, {2, 1, 9}},
      {"NV 114 modes outside their ranges take their defaults",
       kSerFile,
       xrv_ulvex_pc_client_ser_diag_nvm_init,
       {7, 9, 1},
       {0, 0, 1}},
      {"NV 115 missing", kPocFile, xrv_ulvex_pc_client_poc_nvm_init, {}, poc_default},
      {"NV 115 valid kept", kPocFile, xrv_ulvex_pc_client_poc_nvm_init, poc_active, poc_active},
      {"NV 115 other version",
       kPocFile,
       xrv_ulvex_pc_client_poc_nvm_init,
       {'0', '.', '9', 0, 0, 0, 2, 1, 0},
       poc_default},
      {"NV 129 missing", kModeFile, xrv_ulvex_pc_client_mode_control_nvm_init, {}, mode_default},
      {"NV 129 valid kept", kModeFile, xrv_ulvex_pc_client_mode_control_nvm_init, mode_on, mode_on},
      {"NV 129 other version",
       kModeFile,
       xrv_ulvex_pc_client_mode_control_nvm_init,
       {'1', '.', '1', 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0},
       mode_default},
      {"NV 225 missing", kFlagFile, xrv_ulvex_pc_client_ulvex_flag_nvm_init, {}, flag_default},
      {"NV 225 holding 5 kept", kFlagFile, xrv_ulvex_pc_client_ulvex_flag_nvm_init, flag_five, flag_five},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows share a file, so the previous row's result has to go first; otherwise a
    // "missing" row would find a record. The call's result is ignored because there may be nothing
    // to remove.
    std::remove(root_.at(c.file).c_str());
    if (!c.stored.empty()) store(c.file, c.stored);
    EXPECT_EQ(0, c.init());
    EXPECT_EQ(c.expect, file(c.file));
  }
}

TEST_F(PcClientNvmTest, AFailedCreationReportsItsError) {
  // Nothing is stored in this test, so each init has to create its record and runs into the
  // injected write failure. Two of them translate it to 2703, while the flag's init passes on the
  // platform's 712.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_POC_NV_ID, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_poc_nvm_init());
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_FLAG_NV_ID, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(712, xrv_ulvex_pc_client_ulvex_flag_nvm_init());  // the platform's number, unchanged
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_config_nvm_init());
  EXPECT_FALSE(root_.exists(kPocFile));
  EXPECT_FALSE(root_.exists(kFlagFile));
  EXPECT_FALSE(root_.exists(kDqnFile));
}

TEST_F(PcClientNvmTest, DownloadFlagWriteChangesOnlyTheFirstWord) {
  // The write reads the record first in order to keep its other bytes, so with no file it stops at
  // the read (19) and creates nothing. A failure of the write itself gives 20, as shown further
  // down.
  EXPECT_EQ(19, xrv_ulvex_pc_client_download_flag_nvm_write(0));
  EXPECT_FALSE(root_.exists(kFlagFile));
  // Bytes 4 to 19 all differ, so any byte lost or moved by the update is noticed. The first word
  // is 5, whose upper three bytes are already zero; writing 0 therefore changes byte 0 alone.
  Bytes rec = {5, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  store(kFlagFile, rec);
  EXPECT_EQ(0, xrv_ulvex_pc_client_download_flag_nvm_write(0));
  Bytes expect = rec;
  expect[0] = 0;
  EXPECT_EQ(expect, file(kFlagFile));
  uint32_t flag = 99;
  EXPECT_EQ(0, xrv_ulvex_pc_client_download_flag_nvm_read(&flag));
  EXPECT_EQ(0u, flag);
  // The failed write of 2 has to leave the file with the earlier flag 0 and the rest of the record
  // intact, which the comparison after it checks.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_FLAG_NV_ID, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(20, xrv_ulvex_pc_client_download_flag_nvm_write(2));
  EXPECT_EQ(expect, file(kFlagFile));
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_FLAG_NV_ID, XRV_SEAM_NV_READ, 1));
  EXPECT_EQ(19, xrv_ulvex_pc_client_download_flag_nvm_read(&flag));
}

TEST_F(PcClientNvmTest, FeatureSwitchCountsOnlyALeadingOne) {
  struct Case {
    const char* content;  // null: no file
    int32_t expect;
  };
  // Only the very first character decides: "1x" and "10\n" switch the feature on although they are
  // not a plain 1, while " 1" stays off because leading blanks are not skipped.
  const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"1x", 1}, {"10\n", 1}, {" 1", 0}, {"x1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? std::string("'") + c.content + "'" : std::string("missing"));
    std::remove(root_.at(XRV_ULVEX_MAIN_SWITCH_FILE).c_str());
    if (c.content) root_.write_file(XRV_ULVEX_MAIN_SWITCH_FILE, c.content);
    EXPECT_EQ(c.expect, xrv_ulvex_feature_main_switch_check());
  }
  // The log is not cleared between the rows, so these lines may come from any of them: the first
  // from the missing file, the second from the empty one, the last two from rows that end on and
  // off.
  EXPECT_TRUE(xrv_test::diag_contains("Failed to open file: No such file or directory"));
  EXPECT_TRUE(xrv_test::diag_contains("File is empty"));
  EXPECT_TRUE(xrv_test::diag_contains("ulvex feature ON"));
  EXPECT_TRUE(xrv_test::diag_contains("ulvex feature OFF"));
}

// The pattern is fixed, so a case can name its bytes: garbage(3) is 17, 148, 23, as 2 * 131 + 17 =
// 279 wraps to 23. The first byte is always 17 and never the '1' of a version text, so versioned
// records are sure to be refused.
Bytes garbage(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + 17) & 0xFF);
  return b;
}

// n must not exceed the record's length, as the end iterator is computed without a check.
Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }
// The record is taken by value, so the caller's copy stays whole for the next case. The added
// bytes are nonzero and sit behind a valid record, so only the length can give it away.
Bytes grown(Bytes b, size_t extra) {
  b.insert(b.end(), extra, 0x11);
  return b;
}

// Records spoiled before start: one cut short or grown (a power cut, another
// layout) is refused like an unreadable one and replaced by its default, with a
// line naming the item; garbage of the record's own size is replaced where the
// record has a version to check; where it has none, each field its table refuses
// takes its default (logged) and what the table takes is kept.
TEST_F(PcClientNvmTest, SpoiledRecordsAtStartUp) {
  const Bytes dqn_valid = dqn_holding();
  const Bytes ser_valid = {2, 1, 0};
  const Bytes poc_valid = {'1', '.', '0', 0, 0, 0, 2, 1, 0};
  const Bytes mode_valid = {'1', '.', '0', 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  const Bytes flag_valid = {5, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const Bytes poc_default = {'1', '.', '0', 0, 0, 0, 0, 0, 0};
  const Bytes mode_default = {'1', '.', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes flag_default = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::string name;
    const char* file;
    int32_t (*init)();
    Bytes stored;
    Bytes expect;      // empty: table A of the cloud configuration
    const char* line;  // the refusal's line, or null
    // Set where a record of the right size is corrected field by field. Its bytes change, but it
    // is not created anew, so the usual creation line must not appear.
    bool mended = false;
  };
  // In the mended NV 114 row the stored bytes are 17, 148, 23: the first two are refused and
  // become 0, while 23 is kept. NV 225 garbage of the right size stays as it is, as that record
  // has neither a version nor a refused field.
  const std::vector<Case> cases = {
      {"NV 128 whole", kDqnFile, xrv_ulvex_pc_client_dqn_config_nvm_init, dqn_valid, dqn_valid, nullptr},
      {"NV 128 short",
       kDqnFile,
       xrv_ulvex_pc_client_dqn_config_nvm_init,
       cut(dqn_valid, 5),
       {},
       "nv 128 holds 5 bytes, its record has 1160"},
      {"NV 128 long",
       kDqnFile,
       xrv_ulvex_pc_client_dqn_config_nvm_init,
       grown(dqn_valid, 40),
       {},
       "nv 128 holds 1200 bytes, its record has 1160"},
      {"NV 128 garbage", kDqnFile, xrv_ulvex_pc_client_dqn_config_nvm_init, garbage(1160), {}, nullptr},
      {"NV 114 whole", kSerFile, xrv_ulvex_pc_client_ser_diag_nvm_init, ser_valid, ser_valid, nullptr},
      {"NV 114 short",
       kSerFile,
       xrv_ulvex_pc_client_ser_diag_nvm_init,
       cut(ser_valid, 1),
       {0, 0, 0},
       "nv 114 holds 1 bytes, its record has 3"},
      {"NV 114 long",
       kSerFile,
       xrv_ulvex_pc_client_ser_diag_nvm_init,
       grown(ser_valid, 2),
       {0, 0, 0},
       "nv 114 holds 5 bytes, its record has 3"},
      {"NV 114 garbage mended",
       kSerFile,
       xrv_ulvex_pc_client_ser_diag_nvm_init,
       garbage(3),
       {0, 0, garbage(3)[2]},
       "service diagnosis mode record: service mode 17 outside 0-2, the default 0 taken",
       true},
      {"NV 115 whole", kPocFile, xrv_ulvex_pc_client_poc_nvm_init, poc_valid, poc_valid, nullptr},
      {"NV 115 short", kPocFile, xrv_ulvex_pc_client_poc_nvm_init, cut(poc_valid, 7), poc_default,
       "nv 115 holds 7 bytes, its record has 9"},
      {"NV 115 long", kPocFile, xrv_ulvex_pc_client_poc_nvm_init, grown(poc_valid, 1), poc_default,
       "nv 115 holds 10 bytes, its record has 9"},
      {"NV 115 garbage", kPocFile, xrv_ulvex_pc_client_poc_nvm_init, garbage(9), poc_default, nullptr},
      {"NV 129 whole", kModeFile, xrv_ulvex_pc_client_mode_control_nvm_init, mode_valid, mode_valid, nullptr},
      {"NV 129 short", kModeFile, xrv_ulvex_pc_client_mode_control_nvm_init, cut(mode_valid, 8), mode_default,
       "nv 129 holds 8 bytes, its record has 15"},
      {"NV 129 long", kModeFile, xrv_ulvex_pc_client_mode_control_nvm_init, grown(mode_valid, 3), mode_default,
       "nv 129 holds 18 bytes, its record has 15"},
      {"NV 129 garbage", kModeFile, xrv_ulvex_pc_client_mode_control_nvm_init, garbage(15), mode_default, nullptr},
      {"NV 225 whole", kFlagFile, xrv_ulvex_pc_client_ulvex_flag_nvm_init, flag_valid, flag_valid, nullptr},
      {"NV 225 short", kFlagFile, xrv_ulvex_pc_client_ulvex_flag_nvm_init, cut(flag_valid, 4), flag_default,
       "nv 225 holds 4 bytes, its record has 20"},
      {"NV 225 long", kFlagFile, xrv_ulvex_pc_client_ulvex_flag_nvm_init, grown(flag_valid, 4), flag_default,
       "nv 225 holds 24 bytes, its record has 20"},
      {"NV 225 garbage kept", kFlagFile, xrv_ulvex_pc_client_ulvex_flag_nvm_init, garbage(20), garbage(20), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row also checks that the creation line is absent where nothing was created, so a line
    // left over from an earlier row would spoil the result.
    xrv_diag_sink_clear();
    store(c.file, c.stored);
    EXPECT_EQ(0, c.init());
    const Bytes now = file(c.file);
    EXPECT_EQ(c.expect.empty() ? table_a(now) : c.expect, now);
    if (c.line) {
      EXPECT_TRUE(xrv_test::diag_contains(c.line)) << c.line;
    }
    // The creation line is expected exactly when the record was replaced. A row with an empty
    // expect differs from its stored bytes and so counts as replaced; a kept record has equal
    // bytes; the mended one differs but is exempt.
    EXPECT_EQ(c.expect != c.stored && !c.mended, xrv_test::diag_contains("not found valid nvram, create one"));
  }
}

// At run time a record of another size reads as a failed read: the caller gets
// the failure, not a record with zeros or stale bytes behind the stored ones.
TEST_F(PcClientNvmTest, ARecordOfAnotherSizeFailsItsRead) {
  mpcclient_nv c;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&c);
  Bytes whole(reinterpret_cast<const uint8_t*>(&c), reinterpret_cast<const uint8_t*>(&c) + sizeof c);
  // The 900 bytes are a correct beginning of the record, version included, so only the size check
  // can refuse them.
  store(kDqnFile, cut(whole, 900));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_config_nvm_read(&c));
  // These four bytes contain the complete flag word, yet the read still fails because the whole
  // record has 20 bytes. The caller's 77 must survive, as a failed read leaves the output
  // untouched.
  store(kFlagFile, {2, 0, 0, 0});
  uint32_t flag = 77;
  EXPECT_EQ(19, xrv_ulvex_pc_client_download_flag_nvm_read(&flag));
  EXPECT_EQ(77u, flag);
  // The answer is 19 and not 20: the update fails at its initial read, before it gets to write
  // anything.
  EXPECT_EQ(19, xrv_ulvex_pc_client_download_flag_nvm_write(0));
  EXPECT_EQ(4u, file(kFlagFile).size()) << "nothing is written over a record that was not read";
  store(kSerFile, {2});
  ser_mode_nv ser;
  EXPECT_EQ(2703, xrv_ulvex_pc_client_ser_diag_nvm_read(&ser));
}

}  // namespace
