/*
 * Checks the text that the two dump functions send to the diagnostic log. Each test dumps a small
 * or oversized buffer, strips the log prefix through messages() and compares the remaining lines,
 * their number or their length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xrv_pal_hexdump.h"
#include "xrv_test_support.h"

namespace {

class HexdumpTest : public xrv_test::RootedTest {};

// The message part of each DIAG line, after the "[func:line]-" prefix.
std::vector<std::string> messages() {
  std::vector<std::string> out;
  for (const std::string& l : xrv_test::diag_lines()) {
    // Cuts at the first "]-", which ends the prefix. A line without one is kept whole, so a
    // changed log format shows up as a mismatch instead of a lost line.
    const size_t p = l.find("]-");
    out.push_back(p == std::string::npos ? l : l.substr(p + 2));
  }
  return out;
}

// 20 bytes fill one row of 16 and leave 4. The 12 missing bytes are padded with 3 blanks each, 36
// in all, which keeps the letter column aligned.
TEST_F(HexdumpTest, TwentyLettersGiveHeaderAndTwoLines) {
  std::vector<uint8_t> data;
  for (char c = 'A'; c <= 'T'; ++c) data.push_back(static_cast<uint8_t>(c));
  xrv_pal_hexdump("ECLINK", "send_frame", 42, "frame", data.data(), static_cast<uint32_t>(data.size()));
  const std::vector<std::string> m = messages();
  ASSERT_EQ(3u, m.size());
  EXPECT_EQ("[  ECLINK] [send_frame:42] dumping 'frame' (20 bytes) \n", m[0]);
  EXPECT_EQ(
      "[  ECLINK] [send_frame:42] 0000:  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  "
      "ABCDEFGHIJKLMNOP\n \n",
      m[1]);
  EXPECT_EQ("[  ECLINK] [send_frame:42] 0010:  51 52 53 54" + std::string(36, ' ') + "  QRST\n \n", m[2]);
  EXPECT_NE(std::string::npos, xrv_test::diag_lines()[0].find("[ HEXDUMP]"));
}

// 0x20 to 0x7E are shown as they are, so the blank stays a blank.
TEST_F(HexdumpTest, NonPrintableBytesShowAsDots) {
  const uint8_t data[] = {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0xFF};
  xrv_pal_hexdump("T", "f", 1, "n", data, sizeof data);
  const std::vector<std::string> m = messages();
  ASSERT_EQ(2u, m.size());
  EXPECT_EQ("[       T] [f:1] 0000:  00 1f 20 7e 7f ff" + std::string(30, ' ') + "  .. ~..\n \n", m[1]);
}

TEST_F(HexdumpTest, LongBufferStopsAt4096Bytes) {
  std::vector<uint8_t> data(5000, 0x55);
  xrv_pal_hexdump("T", "f", 1, "big", data.data(), 5000);
  const std::vector<std::string> m = messages();
  // One header and 4096 / 16 = 256 rows; the last starts at 4080, which is 0x0ff0. The header
  // still gives the full 5000 bytes.
  ASSERT_EQ(257u, m.size());
  EXPECT_NE(std::string::npos, m[0].find("dumping 'big' (5000 bytes)"));
  EXPECT_NE(std::string::npos, m[256].find("0ff0: "));
}

TEST_F(HexdumpTest, ZeroLengthLogsHeaderOnly) {
  const uint8_t b = 0;
  xrv_pal_hexdump("T", "f", 1, "empty", &b, 0);
  const std::vector<std::string> m = messages();
  ASSERT_EQ(1u, m.size());
  EXPECT_NE(std::string::npos, m[0].find("dumping 'empty' (0 bytes)"));
}

// 300 bytes split into 128, 128 and 44, each line repeating the label.
TEST_F(HexdumpTest, HexPrintPiecesOf128) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  xrv_pal_hex_print("rx", data.data(), 300);
  const std::vector<std::string> m = messages();
  ASSERT_EQ(3u, m.size());
  std::string first = "rx: ";
  for (int i = 0; i < 128; ++i) {
    char cell[4];
    snprintf(cell, sizeof cell, "%02x ", i);
    first += cell;
  }
  EXPECT_EQ(first + "\n \n", m[0]);
  EXPECT_EQ(std::string("rx: 80 81 "), m[1].substr(0, 10));
  EXPECT_EQ(4u + 44u * 3u + 3u, m[2].size());
  EXPECT_EQ(std::string("rx: 00 01 "), m[2].substr(0, 10));  // bytes 256, 257
}

// The length is signed, and a negative one is treated like 0.
TEST_F(HexdumpTest, HexPrintNothingForEmptyOrNegative) {
  const uint8_t b = 1;
  xrv_pal_hex_print("rx", &b, 0);
  xrv_pal_hex_print("rx", &b, -4);
  EXPECT_EQ(0u, xrv_test::diag_lines().size());
}

}  // namespace
