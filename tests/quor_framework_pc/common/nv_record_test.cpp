// Reading a record as a whole: a stored item of another size than the record is
// refused with a line naming the item and both sizes, and the caller's buffer
// keeps what it held; a whole record reads as stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xrv_diag.h"
#include "xrv_pal_nv.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_nv_record.h"

namespace {

constexpr uint32_t kId = XRV_PAL_NVM_ID_TLS_CFG;
constexpr uint32_t kSize = 24;

std::string item_file(uint32_t id) {
  return std::string(XRV_PAL_NVM_DIR) + xrv_nvm_tab[xrv_pal_nvm_tab_index_get(id)].file_name;
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed) & 0xFF);
  return s;
}

class NvRecordTest : public xrv_test::RootedTest {};

TEST_F(NvRecordTest, OnlyARecordOfItsOwnSizeIsRead) {
  struct Case {
    const char* name;
    bool present;
    size_t stored;  // bytes in the item's file
    int result;
    const char* line;  // the refusal's line, or null
  };
  const Case cases[] = {
      {"whole", true, kSize, 0, nullptr},
      {"short", true, 5, XRV_ULVEX_NV_RECORD_NOT_WHOLE, "nv 130 holds 5 bytes, its record has 24"},
      {"one byte short", true, kSize - 1, XRV_ULVEX_NV_RECORD_NOT_WHOLE, "nv 130 holds 23 bytes, its record has 24"},
      {"long", true, kSize + 9, XRV_ULVEX_NV_RECORD_NOT_WHOLE, "nv 130 holds 33 bytes, its record has 24"},
      {"empty", true, 0, XRV_ULVEX_NV_RECORD_NOT_WHOLE, "nv 130 holds 0 bytes, its record has 24"},
      {"missing", false, 0, 711, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_diag_sink_clear();
    const std::string stored = pattern(c.stored, 3);
    std::remove(root_.at(item_file(kId)).c_str());
    if (c.present) root_.write_file(item_file(kId), stored);
    std::vector<uint8_t> buf(kSize, 0xC5);
    EXPECT_EQ(c.result, xrv_ulvex_nv_read_record("TEST", kId, buf.data(), kSize));
    if (c.result == 0) {
      EXPECT_EQ(stored, std::string(buf.begin(), buf.end()));
    } else {
      EXPECT_EQ(std::vector<uint8_t>(kSize, 0xC5), buf) << "a refused record leaves the buffer as it was";
    }
    if (c.line) {
      EXPECT_TRUE(xrv_test::diag_contains(c.line)) << c.line;
    }
    EXPECT_FALSE(!c.line && xrv_test::diag_contains("its record has"));
  }
}

TEST_F(NvRecordTest, AnIdOutsideTheTableGivesTheReadsOwnResult) {
  uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(710, xrv_ulvex_nv_read_record("TEST", XRV_PAL_NVM_ID_INVALID, buf, sizeof buf));
  EXPECT_EQ(1, buf[0]);
}

}  // namespace
