/*
 * Pins the exact results of a set of C-style conversion helpers: hexadecimal and BCD text,
 * trimming, integer parsing, comparison, check values, GSM 7-bit packing and integer powers. The
 * tests mostly prefill an output with a marker, call the helper, then compare the return code, the
 * stored bytes and the reported length, so that a write past the stated size shows up. Refusals
 * are also checked through the diagnostic lines that the helpers log. Those lines build up within
 * a test, so a test clears the sink wherever an earlier message could satisfy a later check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xrv_pal_utils.h"
#include "xrv_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adds nothing to its base; the separate name groups these tests under one suite.
class UtilsTest : public xrv_test::RootedTest {};

// Copies the characters without the terminating zero, so "abc" gives three bytes and the vector's
// size can be passed as the data length.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- hexadecimal text and bytes ----

TEST_F(UtilsTest, Bin2hexWritesLowerOrUpperDigitsWithoutTerminator) {
  // Two bytes need four digits. The buffer has six places, so the two trailing '#' marks prove
  // that neither a terminator nor anything else follows the digits.
  const uint8_t data[] = {0x0A, 0xFF};
  char out[6];
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(0, xrv_pal_bin2hex1(data, 2, out, 4, 0));
  EXPECT_EQ("0aff##", std::string(out, 6));
  // This variant takes no case argument and writes capitals. It overwrites the lower-case result
  // from above in the same buffer.
  ASSERT_EQ(0, xrv_pal_bin2hex(data, 2, out, 4));
  EXPECT_EQ("0AFF##", std::string(out, 6));
}

TEST_F(UtilsTest, Bin2hexRefusesShortBufferAndNulls) {
  const uint8_t data[] = {0x0A, 0xFF};
  char out[4] = {'#', '#', '#', '#'};
  // Four digits do not fit into three places. The size is checked before the first write, so no
  // partial text is left behind.
  EXPECT_EQ(-1, xrv_pal_bin2hex1(data, 2, out, 3, 0));
  EXPECT_TRUE(xrv_test::diag_contains("out buffer is too small 3"));
  EXPECT_EQ("####", std::string(out, 4));
  EXPECT_EQ(-1, xrv_pal_bin2hex1(nullptr, 2, out, 4, 0));
  EXPECT_TRUE(xrv_test::diag_contains("<buf> param is null"));
  EXPECT_EQ(-1, xrv_pal_bin2hex1(data, 2, nullptr, 4, 0));
  EXPECT_TRUE(xrv_test::diag_contains("<out_buf> param is null"));
  // Zero input bytes need zero places, so an output size of 0 is a success here and not a short
  // buffer.
  EXPECT_EQ(0, xrv_pal_bin2hex1(data, 0, out, 0, 0));
  EXPECT_EQ("####", std::string(out, 4));
}

TEST_F(UtilsTest, Hex2binConvertsBothCases) {
  // Left uninitialised on purpose: six digits fill three bytes, and the fourth reads 0x00 because
  // the helper clears the buffer up to its full size before converting.
  uint8_t out[4];
  ASSERT_EQ(0, xrv_pal_hex2bin("0aFf10", 6, out, sizeof out));
  EXPECT_EQ((Bytes{0x0A, 0xFF, 0x10, 0x00}), Bytes(out, out + 4));
}

TEST_F(UtilsTest, Hex2binStopsAtFirstBadCharacterAfterClearing) {
  uint8_t out[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(-1, xrv_pal_hex2bin("1G", 2, out, sizeof out));
  // The clearing turns 0xEE into 0x00, then '1' is stored as the high half of the first byte,
  // giving 0x10, and 'G' ends the work. After a failure the buffer therefore holds neither its old
  // content nor a complete result.
  EXPECT_EQ((Bytes{0x10, 0x00, 0x00}), Bytes(out, out + 3));
  // A bad digit is reported by the return code alone, unlike the argument failures in the next
  // test.
  EXPECT_EQ(0u, xrv_test::diag_lines().size());
}

TEST_F(UtilsTest, Hex2binArgumentFailures) {
  uint8_t out[2] = {0xEE, 0xEE};
  // Each row breaks one rule: a null input, a null output, an odd digit count, and six digits that
  // need three bytes where two are given.
  struct Case {
    const char* hex;
    uint32_t len;
    uint8_t* out;
    uint32_t size;
    const char* message;
  } cases[] = {
      {nullptr, 2, out, 2, "<buf> param is null"},
      {"ab", 2, nullptr, 2, "<out_buf> param is null"},
      {"abc", 3, out, 2, "invalide hex string"},
      {"abcdef", 6, out, 2, "<out_buf> is too small"},
  };
  for (const Case& c : cases) {
    // Without this, a message logged by an earlier row could make a later row pass.
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_pal_hex2bin(c.hex, c.len, c.out, c.size)) << c.message;
    EXPECT_TRUE(xrv_test::diag_contains(c.message)) << c.message;
  }
  // The argument checks come before the clearing, so the marker bytes survive every row.
  EXPECT_EQ((Bytes{0xEE, 0xEE}), Bytes(out, out + 2));
}

TEST_F(UtilsTest, AtoHexPairsAndFailures) {
  uint8_t out[3] = {0, 0, 0};
  // The length counts digits, not bytes: 4 digits become 2 bytes, and the third byte stays as it
  // was because this helper does not clear the buffer.
  EXPECT_EQ(0, xrv_pal_AtoHex("1fA0", out, 4));
  EXPECT_EQ((Bytes{0x1F, 0xA0, 0x00}), Bytes(out, out + 3));

  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(-1, xrv_pal_AtoHex("1g", out, 2));
  // The byte is stored only once both of its digits are valid, so "1g" leaves 0xEE, where the
  // other hex parser would leave 0x10.
  EXPECT_EQ(0xEE, out[0]);

  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(-1, xrv_pal_AtoHex("1f2", out, 3));
  // An odd digit count is not refused up front. The pair "1f" is converted first, then the lone
  // '2' makes the call fail.
  EXPECT_EQ((Bytes{0x1F, 0xEE, 0xEE}), Bytes(out, out + 3));

  EXPECT_EQ(0, xrv_pal_AtoHex("", out, 0));
  EXPECT_EQ(0u, xrv_test::diag_lines().size());
}

// ---- trimming ----

TEST_F(UtilsTest, TrimTable) {
  // The right trim keeps the first character even when it matches, so "---" becomes "-", while the
  // left and the two-sided trim reduce the same text to an empty string.
  struct Case {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"--a--", "a--", "--a", "a"}, {"---", "", "-", ""},     {"-", "", "-", ""}, {"", "", "", ""},
      {"a-b", "a-b", "a-b", "a-b"}, {"x--", "x--", "x", "x"},
  };
  for (const Case& c : cases) {
    // Every helper gets its own copy, because the right trim shortens the text in place and would
    // spoil the input of the next call.
    std::string l = c.in, r = c.in, b = c.in;
    EXPECT_STREQ(c.left, xrv_pal_str_trim_left(&l[0], '-')) << c.in;
    // The left trim only returns a pointer further into the same text. The result is valid just as
    // long as the caller's buffer is, and it is not the start of that buffer.
    EXPECT_EQ(std::string(c.in), l) << "left trim must not change " << c.in;
    char* rp = xrv_pal_str_trim_right(&r[0], '-');
    EXPECT_EQ(&r[0], rp);
    EXPECT_STREQ(c.right, rp) << c.in;
    EXPECT_STREQ(c.both, xrv_pal_str_trim(&b[0], '-')) << c.in;
  }
  EXPECT_EQ(nullptr, xrv_pal_str_trim_left(nullptr, '-'));
  EXPECT_EQ(nullptr, xrv_pal_str_trim_right(nullptr, '-'));
  EXPECT_EQ(nullptr, xrv_pal_str_trim(nullptr, '-'));
}

// ---- text to integer ----

TEST_F(UtilsTest, Strtoint32Table) {
  // Leading blanks and a sign are accepted, and a value out of range is clamped to the nearest
  // limit with a success code, so 2147483648 gives 2147483647. Anything after the digits is
  // refused, even a single blank. Empty text counts as 0, but text made of blanks alone is
  // refused.
  struct Case {
    const char* text;
    int32_t rc;
    int32_t value;  // stored on success; the sentinel stays otherwise
  } cases[] = {
      {"12", 0, 12},
      {"  -42", 0, -42},
      {"+7", 0, 7},
      {"", 0, 0},
      {"2147483647", 0, 2147483647},
      {"2147483648", 0, 2147483647},
      {"-2147483648", 0, INT32_MIN},
      {"-2147483649", 0, INT32_MIN},
      {"99999999999999999999999", 0, 2147483647},
      {"12 ", -1, 555},
      {"1x", -1, 555},
      {"abc", -1, 555},
      {"   ", -1, 555},
  };
  for (const Case& c : cases) {
    // 555 is not the expected value of any accepted row, so finding it afterwards proves that
    // nothing was stored.
    int32_t v = 555;
    EXPECT_EQ(c.rc, xrv_pal_strtoint32(c.text, &v)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, v) << '"' << c.text << '"';
  }
}

TEST_F(UtilsTest, Strtoint32LogsTheRefusedText) {
  int32_t v = 0;
  EXPECT_EQ(-1, xrv_pal_strtoint32("12 ", &v));
  // The logged text keeps its trailing blank, which is the very character that caused the refusal.
  EXPECT_TRUE(xrv_test::diag_contains("invalid int str:12 "));
  EXPECT_EQ(-1, xrv_pal_strtoint32(nullptr, &v));
  EXPECT_TRUE(xrv_test::diag_contains("str is null"));
  EXPECT_EQ(-1, xrv_pal_strtoint32("1", nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("result is null"));
}

TEST_F(UtilsTest, Strtouint32Table) {
  // A minus sign is accepted and the value wraps modulo 2^32: "-4294967295" gives 4294967296 -
  // 4294967295 = 1. A magnitude that does not fit, such as 4294967296, gives the maximum with or
  // without the sign. Digits are read as decimal, so "0x10" stops at the 'x' and is refused.
  struct Case {
    const char* text;
    int32_t rc;
    uint32_t value;
  } cases[] = {
      {"0", 0, 0},
      {"4294967295", 0, 4294967295u},
      {"4294967296", 0, 4294967295u},
      {"-1", 0, 4294967295u},
      {"-4294967295", 0, 1u},
      {"-4294967296", 0, 4294967295u},
      {"99999999999999999999999", 0, 4294967295u},
      {" 17", 0, 17},
      {"", 0, 0},
      {"17\n", -1, 555},
      {"0x10", -1, 555},
  };
  for (const Case& c : cases) {
    uint32_t v = 555;
    EXPECT_EQ(c.rc, xrv_pal_strtouint32(c.text, &v)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, v) << '"' << c.text << '"';
  }
  uint32_t v = 0;
  EXPECT_EQ(-1, xrv_pal_strtouint32(nullptr, &v));
}

TEST_F(UtilsTest, Strtoint32RangeStoresZeroForBadTextWhenZeroIsInRange) {
  int32_t v = 555;
  // Unreadable text goes through the range check as 0. Since 0 lies within 0 to 10 it is stored,
  // yet the call still returns -1, so a caller has to test the return code and not the value.
  EXPECT_EQ(-1, xrv_pal_strtoint32_range("abc", 0, 10, &v));
  EXPECT_EQ(0, v);
}

TEST_F(UtilsTest, Strtoint32RangeRefusesOutOfRangeAndStoresNothing) {
  int32_t v = 555;
  // With a minimum of 1 the same 0 falls outside the range, and the call ends before it stores
  // anything.
  EXPECT_EQ(-1, xrv_pal_strtoint32_range("abc", 1, 10, &v));
  EXPECT_EQ(555, v);
  EXPECT_TRUE(xrv_test::diag_contains("int out of range: val=0, min=1, max=10"));

  xrv_diag_sink_clear();
  EXPECT_EQ(-1, xrv_pal_strtoint32_range("-1", 0, 10, &v));
  EXPECT_EQ(555, v);
  // The log prints the value as unsigned, so -1 appears as 4294967295; the comparison itself is
  // signed, as the accepted -5 in the next test shows.
  EXPECT_TRUE(xrv_test::diag_contains("int out of range: val=4294967295, min=0, max=10"));

  EXPECT_EQ(-1, xrv_pal_strtoint32_range("11", 0, 10, &v));
  EXPECT_EQ(555, v);
}

TEST_F(UtilsTest, Strtoint32RangeAcceptsBounds) {
  int32_t v = 555;
  // Both ends of the range belong to it: 10 is accepted as the maximum and -5 as the minimum.
  EXPECT_EQ(0, xrv_pal_strtoint32_range("10", 0, 10, &v));
  EXPECT_EQ(10, v);
  EXPECT_EQ(0, xrv_pal_strtoint32_range("-5", -5, 10, &v));
  EXPECT_EQ(-5, v);
}

// ---- equality ----

TEST_F(UtilsTest, MemEqualTable) {
  EXPECT_EQ(1u, xrv_pal_mem_equal("abc", 3, "abc", 3));
  EXPECT_EQ(0u, xrv_pal_mem_equal("abc", 3, "abd", 3));
  // Different lengths make the blocks unequal even where the shared bytes match.
  EXPECT_EQ(0u, xrv_pal_mem_equal("abc", 3, "abc", 2));
  // Two empty blocks are equal whatever the pointers lead to, since no byte is compared.
  EXPECT_EQ(1u, xrv_pal_mem_equal("x", 0, "y", 0));
  EXPECT_EQ(1u, xrv_pal_mem_equal("a\0b", 3, "a\0b", 3));
  // The difference lies behind a zero byte, so a comparison that stopped there, as a string
  // comparison does, would wrongly report equality.
  EXPECT_EQ(0u, xrv_pal_mem_equal("a\0b", 3, "a\0c", 3));
}

TEST_F(UtilsTest, StringEqualityWithAndWithoutCase) {
  // The last argument chooses the comparison: 1 respects letter case and 0 ignores it.
  EXPECT_EQ(1u, xrv_pal_nstr_equal("Hello", 5, "Hello", 5, 1));
  EXPECT_EQ(0u, xrv_pal_nstr_equal("Hello", 5, "hello", 5, 1));
  EXPECT_EQ(1u, xrv_pal_nstr_equal("Hello", 5, "hELLO", 5, 0));
  EXPECT_EQ(0u, xrv_pal_nstr_equal("Hello", 5, "Hello", 4, 0));
  EXPECT_EQ(1u, xrv_pal_nstr_equal("ab\0x", 4, "ab\0y", 4, 1));  // ends at the terminator
  // '[' is 0x5B and '{' is 0x7B, the same distance of 0x20 as between 'A' and 'a'. Folding by that
  // bit without checking for a letter would make them equal.
  EXPECT_EQ(0u, xrv_pal_nstr_equal("[", 1, "{", 1, 0));          // only letters fold

  EXPECT_EQ(1u, xrv_pal_str_equal("APN", "APN", 1));
  EXPECT_EQ(0u, xrv_pal_str_equal("APN", "apn", 1));
  EXPECT_EQ(1u, xrv_pal_str_equal("APN", "apn", 0));
  // The longer text is tried on either side, so that a match of the shared prefix is not enough in
  // one order or the other.
  EXPECT_EQ(0u, xrv_pal_str_equal("APN", "APN2", 0));
  EXPECT_EQ(0u, xrv_pal_str_equal("APN2", "APN", 0));
  EXPECT_EQ(1u, xrv_pal_str_equal("", "", 1));
}

// ---- check values ----

TEST_F(UtilsTest, BccAndCrc16CheckValues) {
  const Bytes abc = text_bytes("abc");
  const Bytes check = text_bytes("123456789");
  // The value is the exclusive-or of the bytes: 0x61 ^ 0x62 is 0x03, and 0x03 ^ 0x63 is 0x60. A
  // zero or negative length leaves the starting value 0.
  EXPECT_EQ(0x60, xrv_pal_bcc(abc.data(), 3));
  EXPECT_EQ(0, xrv_pal_bcc(abc.data(), 0));
  EXPECT_EQ(0, xrv_pal_bcc(abc.data(), -1));
  // 0x31C3 is the well-known check value of the CRC-16 with polynomial 0x1021 and start value 0,
  // known as XMODEM, for these nine digits.
  EXPECT_EQ(0x31C3u, xrv_pal_crc16(check.data(), 9));
  EXPECT_EQ(0u, xrv_pal_crc16(check.data(), 0));
  EXPECT_EQ(0u, xrv_pal_crc16(check.data(), -5));
  const uint8_t one = 0x01;
  // A lone 1 bit is shifted out of the top in the last step only, so the result is the polynomial
  // itself.
  EXPECT_EQ(0x1021u, xrv_pal_crc16(&one, 1));
  const uint8_t ff[] = {0xFF, 0xFF};
  EXPECT_EQ(0, xrv_pal_bcc(ff, 2));
}

// ---- BCD ----

TEST_F(UtilsTest, BcdToAsciiTable) {
  // The low half of a byte comes first: 0x21 reads as "12". The values A to E stand for '*', '#',
  // 'p', 'w' and '+', so 0xDC gives "pw". F in the high half is the filler after an odd number of
  // digits.
  struct Case {
    Bytes bcd;
    uint32_t size;
    const char* text;
  } cases[] = {
      {{0x21, 0x43, 0xF5}, 20, "12345"},
      {{0xA1, 0xB2}, 20, "1*2#"},
      {{0xF1}, 20, "1"},
      {{0xDC, 0xFE}, 20, "pw+"},
      {{0x21, 0x43, 0xF5}, 4, "123"},  // cut to the buffer, terminator kept
      {{0x21, 0x43}, 1, ""},
      {{0xF1, 0x32}, 20, "1"},  // a high filler ends the string
  };
  for (const Case& c : cases) {
    char out[20];
    std::memset(out, '#', sizeof out);
    uint32_t len = 999;
    ASSERT_EQ(0, xrv_pal_bcd_to_ascii(c.bcd.data(), static_cast<uint32_t>(c.bcd.size()), out, c.size, &len)) << c.text;
    EXPECT_STREQ(c.text, out);
    // The reported length leaves out the terminator.
    EXPECT_EQ(std::strlen(c.text), len);
    if (c.size < sizeof out) {
      EXPECT_EQ('#', out[c.size]) << "wrote past the buffer for " << c.text;
    }
  }
}

TEST_F(UtilsTest, BcdToAsciiRefusesLowFiller) {
  // The filler is accepted only in the high half. In 0x1F it comes before the digit 1, so the byte
  // is refused and the length stays unset.
  const uint8_t bcd[] = {0x1F};
  char out[8];
  uint32_t len = 999;
  EXPECT_EQ(-1, xrv_pal_bcd_to_ascii(bcd, 1, out, sizeof out, &len));
  EXPECT_EQ(999u, len);
  EXPECT_TRUE(xrv_test::diag_contains("invalid bcd \x1f"));
}

TEST_F(UtilsTest, BcdToAsciiZeroSizeWritesNothing) {
  const uint8_t bcd[] = {0x21};
  char out[1] = {'#'};
  uint32_t len = 999;
  // There is no room even for the terminator. The call succeeds with length 0, and the output must
  // not be read as a string.
  EXPECT_EQ(0, xrv_pal_bcd_to_ascii(bcd, 1, out, 0, &len));
  EXPECT_EQ('#', out[0]);
  EXPECT_EQ(0u, len);
}

TEST_F(UtilsTest, BcdChecksInOrder) {
  char text[4];
  uint32_t len;
  // Every call repairs just the fault reported before it and leaves the later ones in place, so
  // the message shows which check runs first.
  EXPECT_EQ(-1, xrv_pal_bcd_to_ascii(nullptr, 0, nullptr, 4, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("len is 0"));
  EXPECT_EQ(-1, xrv_pal_bcd_to_ascii(nullptr, 1, nullptr, 4, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("outlen is NULL"));
  EXPECT_EQ(-1, xrv_pal_bcd_to_ascii(nullptr, 1, nullptr, 4, &len));
  EXPECT_TRUE(xrv_test::diag_contains("ascii is NULL"));
  EXPECT_EQ(-1, xrv_pal_bcd_to_ascii(nullptr, 1, text, 4, &len));
  EXPECT_TRUE(xrv_test::diag_contains("bcd is NULL"));

  // The second helper logs the same texts as the first, so the old lines have to go before its
  // order can be checked.
  xrv_diag_sink_clear();
  uint8_t out[2];
  EXPECT_EQ(-1, xrv_pal_ascii_to_bcd(nullptr, 1, nullptr, 2, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("outlen is NULL"));
  EXPECT_EQ(-1, xrv_pal_ascii_to_bcd(nullptr, 1, nullptr, 2, &len));
  EXPECT_TRUE(xrv_test::diag_contains("bcd is NULL"));
  EXPECT_EQ(-1, xrv_pal_ascii_to_bcd(nullptr, 1, out, 2, &len));
  EXPECT_TRUE(xrv_test::diag_contains("ascii is NULL"));
}

TEST_F(UtilsTest, AsciiToBcdTable) {
  // An odd number of digits is completed with F in the high half: "12345" ends in 0xF5. Upper and
  // lower case letters give the same code, so "pP" becomes 0xCC. Too small a buffer cuts the
  // number and still counts as success, so a caller has to compare the length to notice.
  struct Case {
    const char* text;
    uint32_t size;
    Bytes bcd;
  } cases[] = {
      {"12345", 8, {0x21, 0x43, 0xF5}},
      {"1234", 8, {0x21, 0x43}},
      {"1*2#", 8, {0xA1, 0xB2}},
      {"pPwW+", 8, {0xCC, 0xDD, 0xFE}},
      {"12345", 2, {0x21, 0x43}},  // stops at the buffer's end
      {"1", 8, {0xF1}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    uint32_t len = 999;
    ASSERT_EQ(0, xrv_pal_ascii_to_bcd(c.text, static_cast<uint32_t>(std::strlen(c.text)), out, c.size, &len)) << c.text;
    EXPECT_EQ(c.bcd, Bytes(out, out + len)) << c.text;
    EXPECT_EQ(0xEE, out[len]) << c.text;
  }
  uint8_t out[1] = {0xEE};
  uint32_t len = 999;
  EXPECT_EQ(0, xrv_pal_ascii_to_bcd("12", 2, out, 0, &len));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(0xEE, out[0]);
}

TEST_F(UtilsTest, AsciiToBcdRefusesUnknownCharacterAfterEarlierBytes) {
  uint8_t out[2] = {0xEE, 0xEE};
  uint32_t len = 999;
  EXPECT_EQ(-1, xrv_pal_ascii_to_bcd("1x", 2, out, sizeof out, &len));
  // The '1' is stored with the filler already in the high half, and a second digit would replace
  // that filler. When 'x' is refused, the byte 0xF1 therefore remains.
  EXPECT_EQ(0xF1, out[0]);
  EXPECT_EQ(0xEE, out[1]);
  EXPECT_EQ(999u, len);
  EXPECT_TRUE(xrv_test::diag_contains("invalid x"));
}

TEST_F(UtilsTest, BcdRoundTrip) {
  // All fifteen symbols in one odd-length text: 15 digits take 8 bytes, the last with a filler,
  // and that filler ends the text on the way back.
  const char* text = "0123456789*#pw+";
  uint8_t bcd[8];
  uint32_t bcd_len = 0;
  ASSERT_EQ(0, xrv_pal_ascii_to_bcd(text, 15, bcd, sizeof bcd, &bcd_len));
  ASSERT_EQ(8u, bcd_len);
  char back[20];
  uint32_t back_len = 0;
  ASSERT_EQ(0, xrv_pal_bcd_to_ascii(bcd, bcd_len, back, sizeof back, &back_len));
  EXPECT_STREQ(text, back);
}

TEST_F(UtilsTest, RawBcdDecode) {
  const uint8_t raw[] = {0x21, 0xF5, 0xA0};
  char out[8];
  std::memset(out, '#', sizeof out);
  xrv_pal_decode_rawbcd_to_ascii(raw, out, 3);
  // The raw form swaps the halves but gives no value a special meaning: 0xF5 becomes "5F" and 0xA0
  // becomes "0A". Three bytes give six characters and no terminator.
  EXPECT_EQ("125F0A##", std::string(out, 8));
  std::memset(out, '#', sizeof out);
  xrv_pal_decode_rawbcd_to_ascii(raw, out, 0);
  xrv_pal_decode_rawbcd_to_ascii(nullptr, out, 3);
  EXPECT_EQ("########", std::string(out, 8));
}

TEST_F(UtilsTest, RawBcdEncodeTable) {
  // A lone last digit gets 0 in the high half, so "123" ends in 0x03, and the bytes after it are
  // filled with 0xFF up to the size. Empty text sets only the first byte to 0x00.
  struct Case {
    const char* text;
    uint32_t size;
    Bytes out;  // the whole buffer of 4 afterwards
  } cases[] = {
      {"123", 4, {0x21, 0x03, 0xFF, 0xFF}},        {"12345678", 4, {0x21, 0x43, 0x65, 0x87}},
      {"1234567890", 4, {0x21, 0x43, 0x65, 0x87}},  // never past out_size
      {"aF", 4, {0xFA, 0xFF, 0xFF, 0xFF}},         {"", 4, {0x00, 0xEE, 0xEE, 0xEE}},
      {"12", 1, {0x21, 0xEE, 0xEE, 0xEE}},         {"12", 0, {0xEE, 0xEE, 0xEE, 0xEE}},
      {"1 ", 4, {0x01, 0xFF, 0xFF, 0xFF}},  // ' ' counts 0x20, kept to 8 bits
  };
  for (const Case& c : cases) {
    uint8_t out[4];
    std::memset(out, 0xEE, sizeof out);
    xrv_pal_encode_ascii_to_rawbcd(c.text, out, c.size);
    EXPECT_EQ(c.out, Bytes(out, out + 4)) << '"' << c.text << "\" size " << c.size;
  }
}

// ---- GSM 7-bit ----

TEST_F(UtilsTest, SevenBitEncodeKnownPacking) {
  // "hellohello" in the default alphabet packs into these nine bytes.
  const Bytes text = text_bytes("hellohello");
  // Ten septets are 70 bits and fit into 9 bytes. The first byte is 'h', 0x68, with the lowest bit
  // of 'e' on top, which gives 0xE8.
  uint8_t out[16];
  uint32_t out_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_encode(text.data(), 10, out, sizeof out, &out_len));
  EXPECT_EQ((Bytes{0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9, 0xEC, 0x37}), Bytes(out, out + out_len));
}

TEST_F(UtilsTest, SevenBitEncodeLengthsAndCarriageReturnPad) {
  // Seven characters use 49 of 56 bits. The seven spare bits would read as another '@', so a
  // carriage return is put there: 0x0D shifted left by one is 0x1A. Fifteen characters leave the
  // same gap, while eight or sixteen leave none.
  struct Case {
    uint32_t chars;
    uint32_t bytes;
    bool pad;
  } cases[] = {{1, 1, false}, {7, 7, true}, {8, 7, false}, {9, 8, false}, {15, 14, true}, {16, 14, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> text(c.chars, 0x00);  // '@' is septet 0: only the pad sets bits
    uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    uint32_t out_len = 0;
    ASSERT_EQ(0, xrv_pal_7bit_encode(text.data(), c.chars, out, sizeof out, &out_len));
    EXPECT_EQ(c.bytes, out_len) << c.chars;
    EXPECT_EQ(c.pad ? 0x1A : 0x00, out[out_len - 1]) << c.chars;
    EXPECT_EQ(0xEE, out[out_len]) << c.chars;
  }
}

TEST_F(UtilsTest, SevenBitEncodeBoundedByOutputSize) {
  const Bytes text = text_bytes("ABCDEFG");
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  uint32_t out_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_encode(text.data(), 7, out, 3, &out_len));
  EXPECT_EQ(3u, out_len);
  EXPECT_EQ(0xEE, out[3]);
  uint8_t full[8];
  uint32_t full_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_encode(text.data(), 7, full, sizeof full, &full_len));
  // The short output equals the start of the full one, so a small buffer cuts the packing off and
  // does not alter the bytes before the cut.
  EXPECT_EQ(Bytes(full, full + 3), Bytes(out, out + 3));
}

TEST_F(UtilsTest, SevenBitEncodeEmptyAndZeroSize) {
  uint8_t out[2] = {0xEE, 0xEE};
  uint32_t out_len = 99;
  const uint8_t a = 'a';
  EXPECT_EQ(0, xrv_pal_7bit_encode(&a, 0, out, sizeof out, &out_len));
  EXPECT_EQ(1u, out_len);
  EXPECT_EQ(0xEE, out[0]);
  // With no room for output the length is 0 even though there is a character to pack.
  EXPECT_EQ(0, xrv_pal_7bit_encode(&a, 1, out, 0, &out_len));
  EXPECT_EQ(0u, out_len);
  EXPECT_EQ(0xEE, out[0]);
}

TEST_F(UtilsTest, SevenBitDecodeCountsAndFillerSeptet) {
  const Bytes text = text_bytes("ABCDEFGH");
  uint8_t packed[8];
  uint32_t packed_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_encode(text.data(), 8, packed, sizeof packed, &packed_len));
  ASSERT_EQ(7u, packed_len);
  uint8_t out[10];
  uint32_t out_len = 0;
  // Seven bytes hold 56 bits, exactly eight septets.
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed, 7, out, sizeof out, &out_len));
  EXPECT_EQ(8u, out_len);
  EXPECT_EQ(text, Bytes(out, out + 8));

  // Seven characters carry the CR pad: decoding gives it as an eighth septet.
  ASSERT_EQ(0, xrv_pal_7bit_encode(text.data(), 7, packed, sizeof packed, &packed_len));
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed, packed_len, out, sizeof out, &out_len));
  EXPECT_EQ(8u, out_len);
  EXPECT_EQ(Bytes(text.begin(), text.begin() + 7), Bytes(out, out + 7));
  // The decoder cannot tell this pad from a real carriage return, so a caller that knows the
  // character count has to drop it.
  EXPECT_EQ(0x0D, out[7]);
}

TEST_F(UtilsTest, SevenBitDecodeBoundedByOutputSize) {
  const uint8_t packed[] = {0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9, 0xEC, 0x37};
  uint8_t out[12];
  std::memset(out, 0xEE, sizeof out);
  uint32_t out_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed, 9, out, 7, &out_len));
  EXPECT_EQ(7u, out_len);  // the second septet of byte 7 finds no room
  EXPECT_EQ("helloh", std::string(out, out + 6));
  EXPECT_EQ(0xEE, out[7]);
  // Nine bytes are 72 bits: ten septets, with two bits over that do not make a character.
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed, 9, out, sizeof out, &out_len));
  EXPECT_EQ(10u, out_len);
  EXPECT_EQ("hellohello", std::string(out, out + 10));
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed, 0, out, sizeof out, &out_len));
  EXPECT_EQ(0u, out_len);
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed, 9, out, 0, &out_len));
  EXPECT_EQ(0u, out_len);
}

TEST_F(UtilsTest, SevenBitRoundTripAllSeptets) {
  // Each septet value occurs once. 128 septets are 896 bits, exactly 112 bytes, so no pad is added
  // and the counts match both ways.
  std::vector<uint8_t> text(128);
  for (int i = 0; i < 128; ++i) text[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> packed(112);
  uint32_t packed_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_encode(text.data(), 128, packed.data(), 112, &packed_len));
  ASSERT_EQ(112u, packed_len);
  std::vector<uint8_t> out(200);
  uint32_t out_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed.data(), packed_len, out.data(), 200, &out_len));
  ASSERT_EQ(128u, out_len);
  EXPECT_EQ(text, Bytes(out.begin(), out.begin() + 128));
}

TEST_F(UtilsTest, SevenBitLengthsAreSixteenBit) {
  // 70000 bytes hold 80000 septets, more than a 16-bit count can express. The output stops at
  // 65535 and does not wrap to 70000 - 65536 = 4464.
  std::vector<uint8_t> packed(70000, 0x41);
  std::vector<uint8_t> out(70000, 0xEE);
  uint32_t out_len = 0;
  ASSERT_EQ(0, xrv_pal_7bit_decode(packed.data(), 70000, out.data(), 70000, &out_len));
  EXPECT_EQ(65535u, out_len);
  EXPECT_EQ(0xEE, out[65535]);
}

// ---- power ----

TEST_F(UtilsTest, PowTable) {
  // A negative exponent gives the integer part of the fraction: 2^-1 becomes 0, while 1 and -1
  // keep their size and -1 its sign by parity. Results beyond 64 bits are held at the limit: 2^63
  // is one too large, whereas (-2)^63 is exactly the minimum. Zero to a negative power gives the
  // maximum.
  struct Case {
    int32_t base;
    int32_t exponent;
    int64_t result;
  } cases[] = {
      {2, 10, 1024},
      {5, 3, 125},
      {2, -1, 0},
      {5, 0, 1},
      {1, -3, 1},
      {-1, -3, -1},
      {-1, 2, 1},
      {-2, 3, -8},
      {0, 0, 1},
      {5, 4, 625},
      {2, 62, INT64_C(4611686018427387904)},
      {2, 63, INT64_MAX},
      {-2, 63, INT64_MIN},
      {0, -1, INT64_MAX},
      {10, 100, INT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, xrv_pal_pow(c.base, c.exponent)) << c.base << "^" << c.exponent;
  }
}

}  // namespace
