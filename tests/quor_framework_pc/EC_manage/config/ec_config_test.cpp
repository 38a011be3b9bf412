// The EC link's NV records: defaults per OEM, kept and replaced records, and the
// setter's refusals and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_ec_link.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

class EcConfigTest : public xrv_test::RootedTest {
 protected:
  void TearDown() override {
    xrv_ulvex_ecmgr_config_clear();
    RootedTest::TearDown();
  }
  std::string nv_file(const char* name) { return root_.read_file(std::string("/data/ulvex/") + name); }
  template <typename T>
  T cached(uint32_t type) {
    T t;
    std::memset(&t, 0xEE, sizeof t);
    EXPECT_EQ(0, xrv_ulvex_ecmgr_config_copy(type, &t, sizeof t));
    return t;
  }
};

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(EcConfigTest, FirstStartWritesTheOem1Defaults) {
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  // The records as stored, byte for byte.
  EXPECT_EQ(Bytes({'1', '.', '0', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x2C, 0x01, 0, 0}), bytes_of(nv_file("ulvex_ecmgr_hb")));
  EXPECT_EQ(Bytes({'1', '.', '0', 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}), bytes_of(nv_file("ulvex_ecmgr_retry")));
  EXPECT_EQ(Bytes({'1', '.', '0', 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0x39, 0, 0, 0, 0, 0, 0, 0}),
            bytes_of(nv_file("ulvex_ecmgr_i2c")));
  EXPECT_EQ(Bytes({'1', '.', '0', 0, 0, 0, 0}), bytes_of(nv_file("ulvex_ecmgr_urc")));
  auto hb = cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT);
  EXPECT_EQ(1u, hb.enable);
  EXPECT_EQ(300u, hb.period_s);
  EXPECT_EQ(0x39, xrv_ulvex_ecmgr_config_dev_addr());
  EXPECT_EQ(0, xrv_ulvex_ecmgr_config_urc_on());
}

// OEM 2 differs in two values and the I2C version; any other OEM has "null" versions.
TEST_F(EcConfigTest, OtherOemDefaults) {
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(2));
  EXPECT_EQ(0u, cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT).enable);
  EXPECT_EQ(300u, cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT).period_s);
  EXPECT_EQ(0x20, xrv_ulvex_ecmgr_config_dev_addr());
  EXPECT_EQ(std::string("1.1"), nv_file("ulvex_ecmgr_i2c").substr(0, 3));
  EXPECT_EQ(std::string("1.0"), nv_file("ulvex_ecmgr_hb").substr(0, 3));
  xrv_ulvex_ecmgr_config_clear();
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(3));
  for (const char* f : {"ulvex_ecmgr_hb", "ulvex_ecmgr_retry", "ulvex_ecmgr_i2c", "ulvex_ecmgr_urc"}) {
    EXPECT_EQ(std::string("null"), nv_file(f).substr(0, 4)) << f;
  }
  EXPECT_EQ(0x39, xrv_ulvex_ecmgr_config_dev_addr());
}

TEST_F(EcConfigTest, StoredRecordKeptOnlyWithTheSameVersion) {
  ecmgr_hb_cfg c = {1, 60};
  xrv_test::ec_nv_seed(XRV_PAL_NVM_ID_EC_HB, xrv_test::ec_nv_record("1.0", &c, sizeof c, 16));
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  EXPECT_EQ(60u, cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT).period_s);
  EXPECT_EQ(60, static_cast<uint8_t>(nv_file("ulvex_ecmgr_hb")[12]));

  for (const char* other : {"1.1", "1.0x", "", "null"}) {
    xrv_test::ec_nv_seed(XRV_PAL_NVM_ID_EC_HB, xrv_test::ec_nv_record(other, &c, sizeof c, 16));
    ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
    EXPECT_EQ(300u, cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT).period_s) << other;
    EXPECT_EQ(std::string("1.0"), nv_file("ulvex_ecmgr_hb").substr(0, 3)) << other;
  }
  // An I2C record of the OEM 1 variant on an OEM 2 module is replaced.
  ecmgr_i2c_cfg i2c = {2, 2, 0x39, 0, 0};
  xrv_test::ec_nv_seed(XRV_PAL_NVM_ID_EC_I2C, xrv_test::ec_nv_record("1.0", &i2c, sizeof i2c, 24));
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(2));
  EXPECT_EQ(0x20, xrv_ulvex_ecmgr_config_dev_addr());
}

// An I2C address the record's row refuses (above the 7-bit range): the link's
// start takes the maker's address, names the range in the log and writes the
// record back; the rest of the record stays as stored.
TEST_F(EcConfigTest, StoredI2cAddressOutsideItsRangeTakesTheMakersAtTheStart) {
  struct Case {
    uint8_t oem;
    const char* version;
    uint16_t stored;
    uint16_t used;
    const char* line;
  };
  const Case cases[] = {
      {1, "1.0", 200, 0x39, "ecmgr i2c record: i2c address 200 outside 0-127, the default 57 taken"},
      {2, "1.1", 0x80, 0x20, "ecmgr i2c record: i2c address 128 outside 0-127, the default 32 taken"},
      {1, "1.0", 0x7F, 0x7F, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    xrv_ulvex_ecmgr_config_clear();
    xrv_diag_sink_clear();
    ecmgr_i2c_cfg i2c = {2, 3, k.stored, 0, 0};
    xrv_test::ec_nv_seed(XRV_PAL_NVM_ID_EC_I2C, xrv_test::ec_nv_record(k.version, &i2c, sizeof i2c, 24));
    ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(k.oem));
    EXPECT_EQ(k.used, xrv_ulvex_ecmgr_config_dev_addr());
    ecmgr_i2c_cfg kept = {2, 3, k.used, 0, 0};
    EXPECT_EQ(xrv_test::ec_nv_record(k.version, &kept, sizeof kept, 24), bytes_of(nv_file("ulvex_ecmgr_i2c")));
    if (k.line) {
      EXPECT_TRUE(xrv_test::diag_contains(k.line)) << k.line;
    } else {
      EXPECT_FALSE(xrv_test::diag_contains("ecmgr i2c record: "));
    }
  }
}

TEST_F(EcConfigTest, UnreadableRecordIsRewritten) {
  ecmgr_retry_cfg c = {7, 9};
  xrv_test::ec_nv_seed(XRV_PAL_NVM_ID_EC_RETRY, xrv_test::ec_nv_record("1.0", &c, sizeof c, 16));
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_EC_RETRY, XRV_SEAM_NV_READ, 1));
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  auto r = cached<ecmgr_retry_cfg>(ECMGR_CFG_RETRY);
  EXPECT_EQ(2u, r.count);
  EXPECT_EQ(1u, r.period_s);
  EXPECT_EQ(2, nv_file("ulvex_ecmgr_retry")[8]);
  EXPECT_TRUE(xrv_test::diag_contains("read ecmgr nv(2) failed"));
}

// A record cut short behind its version (its heartbeat period would read as 0)
// or grown is refused with a line naming the item and both sizes, and the
// defaults are written; a whole record stays.
TEST_F(EcConfigTest, RecordOfAnotherSizeIsRewritten) {
  ecmgr_hb_cfg c = {1, 60};
  const Bytes whole = xrv_test::ec_nv_record("1.0", &c, sizeof c, 16);
  struct Case {
    const char* name;
    Bytes stored;
    uint32_t period_s;
    const char* line;
  };
  Bytes long_one = whole;
  long_one.resize(20, 0);
  const Case cases[] = {
      {"whole", whole, 60, nullptr},
      {"short", Bytes(whole.begin(), whole.begin() + 10), 300, "nv 81 holds 10 bytes, its record has 16"},
      {"long", long_one, 300, "nv 81 holds 20 bytes, its record has 16"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    xrv_ulvex_ecmgr_config_clear();
    xrv_test::ec_nv_seed(XRV_PAL_NVM_ID_EC_HB, k.stored);
    ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
    EXPECT_EQ(k.period_s, cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT).period_s);
    EXPECT_EQ(16u, nv_file("ulvex_ecmgr_hb").size());
    if (k.line) {
      EXPECT_TRUE(xrv_test::diag_contains(k.line)) << k.line;
    }
  }
}

// A retry period the setter refuses, read from NV, takes the default period
// (the rest of the record is kept), named in the log with its range, and the
// record is written back so mended; a period the setter takes leaves the stored
// record as it is.
TEST_F(EcConfigTest, StoredRetryPeriodThatCannotArmReadsAsTheDefault) {
  struct Case {
    uint32_t period_s;
    uint32_t read_as;
  };
  for (const Case& k : {Case{0, 1}, Case{4294968u, 1}, Case{4294967u, 4294967u}, Case{7, 7}}) {
    SCOPED_TRACE(k.period_s);
    xrv_ulvex_ecmgr_config_clear();
    ecmgr_retry_cfg c = {5, k.period_s};
    const Bytes stored = xrv_test::ec_nv_record("1.0", &c, sizeof c, 16);
    xrv_test::ec_nv_seed(XRV_PAL_NVM_ID_EC_RETRY, stored);
    ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
    EXPECT_EQ(k.read_as, cached<ecmgr_retry_cfg>(ECMGR_CFG_RETRY).period_s);
    EXPECT_EQ(5u, cached<ecmgr_retry_cfg>(ECMGR_CFG_RETRY).count);
    ecmgr_retry_cfg mended = {5, k.read_as};
    EXPECT_EQ(xrv_test::ec_nv_record("1.0", &mended, sizeof mended, 16), bytes_of(nv_file("ulvex_ecmgr_retry")));
    const std::string line = "ecmgr retry record: retry period " + std::to_string(k.period_s) +
                             " outside 1-4294967, the default 1 s taken";
    EXPECT_EQ(k.read_as != k.period_s, xrv_test::diag_contains(line)) << line;
    xrv_diag_sink_clear();
  }
}

// A failed write at start is logged; the defaults hold in RAM.
TEST_F(EcConfigTest, DefaultWriteFailureKeepsTheDefaultsInRam) {
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_EC_URC, XRV_SEAM_NV_WRITE, 1));
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_ecmgr_urc"));
  EXPECT_TRUE(xrv_test::diag_contains("write ecmgr nv(4) failed"));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_config_urc_on());
}

TEST_F(EcConfigTest, SetterWritesTheWholeRecord) {
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  ecmgr_urc_cfg on = {1};
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_URC, &on));
  EXPECT_EQ(Bytes({'1', '.', '0', 0, 0, 0, 1}), bytes_of(nv_file("ulvex_ecmgr_urc")));
  EXPECT_EQ(1, xrv_ulvex_ecmgr_config_urc_on());
  EXPECT_TRUE(xrv_test::diag_contains("write nv(84) success"));
  ecmgr_retry_cfg r = {5, 3};
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_RETRY, &r));
  EXPECT_EQ(Bytes({'1', '.', '0', 0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0}), bytes_of(nv_file("ulvex_ecmgr_retry")));
}

TEST_F(EcConfigTest, SetterRefusalsChangeNothing) {
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  const std::string before = nv_file("ulvex_ecmgr_retry");
  ecmgr_retry_cfg r = {5, 3};
  EXPECT_EQ(7, xrv_ulvex_ecmgr_config_set(5, &r));
  EXPECT_TRUE(xrv_test::diag_contains("id: 5 is error"));
  EXPECT_EQ(7, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_RETRY, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("p_config is null"));
  // Periods whose milliseconds overflow 32 bits are refused, and a retry period
  // of 0 (a heartbeat period of 0 is taken: it stops the heartbeat).
  for (uint32_t bad : {0u, 4294968u, 0xFFFFFFFFu}) {
    r.period_s = bad;
    EXPECT_EQ(7, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_RETRY, &r)) << bad;
    if (bad == 0) continue;
    ecmgr_hb_cfg hb = {1, bad};
    EXPECT_EQ(7, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_HEARTBEAT, &hb)) << bad;
  }
  EXPECT_EQ(before, nv_file("ulvex_ecmgr_retry"));
  EXPECT_EQ(1u, cached<ecmgr_retry_cfg>(ECMGR_CFG_RETRY).period_s);
  ecmgr_hb_cfg off = {1, 0};
  EXPECT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_HEARTBEAT, &off));
  EXPECT_EQ(0u, cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT).period_s);
  r.period_s = 4294967u;
  EXPECT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_RETRY, &r));
  r.period_s = 1;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_RETRY, &r));
  EXPECT_EQ(nullptr, xrv_ulvex_ecmgr_config_get(5));
  EXPECT_EQ(nullptr, xrv_ulvex_ecmgr_config_get(0));
  for (uint32_t t = 1; t <= 4; ++t) EXPECT_NE(nullptr, xrv_ulvex_ecmgr_config_get(t));
  EXPECT_EQ(81u, xrv_ulvex_ecmgr_nv_id_get(1));
  EXPECT_EQ(84u, xrv_ulvex_ecmgr_nv_id_get(4));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_nv_id_get(5));
}

// Before the EC link's start has loaded the records (a start-up that stopped
// earlier, the feature switch off), the cache holds zeros: a change is refused
// and the stored record kept, version and all; once loaded, the same change is
// stored over the loaded record.
TEST_F(EcConfigTest, ChangesWaitForTheLoadedRecords) {
  const std::string stored("1.0\0\0\0\0\0\x01\0\0\0\x3C\0\0\0", 16);  // heartbeat on, 60 s
  root_.write_file("/data/ulvex/ulvex_ecmgr_hb", stored);
  EXPECT_EQ(0, xrv_ulvex_ecmgr_config_loaded());
  ecmgr_hb_cfg hb = {0, 5};
  EXPECT_EQ(7, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_HEARTBEAT, &hb));
  EXPECT_TRUE(xrv_test::diag_contains("ec link not started, heartbeat cfg change refused"));
  EXPECT_EQ(stored, nv_file("ulvex_ecmgr_hb"));
  EXPECT_EQ(0u, cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT).period_s);
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  EXPECT_EQ(1, xrv_ulvex_ecmgr_config_loaded());
  hb = cached<ecmgr_hb_cfg>(ECMGR_CFG_HEARTBEAT);
  EXPECT_EQ(60u, hb.period_s);
  hb.period_s = 5;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_HEARTBEAT, &hb));
  EXPECT_EQ(std::string("1.0\0\0\0\0\0\x01\0\0\0\x05\0\0\0", 16), nv_file("ulvex_ecmgr_hb"));
  // Cleared (the link's stop), the cache is no longer taken as loaded.
  xrv_ulvex_ecmgr_config_clear();
  EXPECT_EQ(0, xrv_ulvex_ecmgr_config_loaded());
  EXPECT_EQ(7, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_HEARTBEAT, &hb));
}

// A change whose NV write fails returns -1 and changes nothing of any record:
// neither the item nor the settings in force (the readers' copy).
TEST_F(EcConfigTest, SetterNvFailureChangesNothing) {
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_init(1));
  ecmgr_i2c_cfg i2c = cached<ecmgr_i2c_cfg>(ECMGR_CFG_I2C);
  i2c.address = 0x21;
  const ecmgr_hb_cfg hb = {1, 2345};
  const ecmgr_retry_cfg retry = {5, 3};
  const ecmgr_urc_cfg urc = {1};
  struct Case {
    uint32_t type;
    const void* settings;
    size_t size;
    const char* file;
    const char* logged;
  };
  const Case cases[] = {
      {ECMGR_CFG_HEARTBEAT, &hb, sizeof hb, "ulvex_ecmgr_hb", "write nv(81) failed"},
      {ECMGR_CFG_RETRY, &retry, sizeof retry, "ulvex_ecmgr_retry", "write nv(82) failed"},
      {ECMGR_CFG_I2C, &i2c, sizeof i2c, "ulvex_ecmgr_i2c", "write nv(83) failed"},
      {ECMGR_CFG_URC, &urc, sizeof urc, "ulvex_ecmgr_urc", "write nv(84) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string stored = nv_file(c.file);
    Bytes before(c.size), after(c.size);
    ASSERT_EQ(0, xrv_ulvex_ecmgr_config_copy(c.type, before.data(), static_cast<uint32_t>(c.size)));
    ASSERT_EQ(0, xrv_seam_host_nv_fail(xrv_ulvex_ecmgr_nv_id_get(static_cast<uint8_t>(c.type)), XRV_SEAM_NV_WRITE, 1));
    EXPECT_EQ(-1, xrv_ulvex_ecmgr_config_set(c.type, c.settings));
    EXPECT_TRUE(xrv_test::diag_contains(c.logged));
    ASSERT_EQ(0, xrv_ulvex_ecmgr_config_copy(c.type, after.data(), static_cast<uint32_t>(c.size)));
    EXPECT_EQ(before, after);
    EXPECT_EQ(stored, nv_file(c.file));
  }
  EXPECT_EQ(0x39, xrv_ulvex_ecmgr_config_dev_addr());
  EXPECT_EQ(0, xrv_ulvex_ecmgr_config_urc_on());
}

}  // namespace
