/*
 * Checks conversions between bytes or integers and their text forms: base64, decimal, any-radix
 * and hexadecimal. Most tests run a table of inputs through one converter and compare the result,
 * the output buffer and the diagnostic log. Buffers are filled with a marker first, so a test can
 * see that a failed call wrote nothing and that a successful one stopped after its zero byte. The
 * log is shared by all calls within a test, so loops that judge a single case clear it before the
 * call. Round trips at the end of the base64 and hexadecimal groups tie each encoder to its
 * decoder.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "xrv_pal_codeTrans.h"
#include "xrv_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Some tests compare the exact number of log lines without clearing the log first, so the fixture
// has to start each test with an empty one.
class CodeTransTest : public xrv_test::RootedTest {};

// Copies by length rather than up to a zero byte, which keeps the final 0x00 of the "//4A" rows.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- base64 ----

TEST_F(CodeTransTest, Base64EncodeTable) {
  // The input is a std::string built with an explicit length where it contains a zero byte; built
  // from the bare literal it would lose that byte.
  struct Case {
    std::string in;
    const char* text;
  } cases[] = {
      {"M", "TQ=="},        {"Ma", "TWE="},         {"Man", "TWFu"},
      {"Many", "TWFueQ=="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    const Bytes in = text_bytes(c.in);
    const int n = xrv_pal_base64_encode(out, sizeof out, in.data(), static_cast<uint32_t>(in.size()));
    // The return value is the number of characters without the zero byte, while the size passed in
    // must include it.
    EXPECT_EQ(static_cast<int>(std::strlen(c.text)), n) << c.text;
    EXPECT_STREQ(c.text, out);
  }
}

// One, two or three bytes all encode to four characters, so each needs five bytes of room. A size
// of 4 would hold the characters but not the terminator, and the call refuses it before writing.
TEST_F(CodeTransTest, Base64EncodeNeedsRoomForTheZeroByte) {
  const uint8_t in[] = {'a', 'b', 'c'};
  for (uint32_t len = 1; len <= 3; ++len) {
    char out[5];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(-1, xrv_pal_base64_encode(out, 4, in, len)) << len;
    EXPECT_EQ("#####", std::string(out, 5)) << "failure must leave the buffer";
    EXPECT_EQ(4, xrv_pal_base64_encode(out, 5, in, len)) << len;
  }
  EXPECT_TRUE(xrv_test::diag_contains("dsize too small"));
}

TEST_F(CodeTransTest, Base64EncodeArgumentErrors) {
  char out[8];
  const uint8_t in[] = {1};
  EXPECT_EQ(-1, xrv_pal_base64_encode(nullptr, 8, in, 1));
  EXPECT_EQ(-1, xrv_pal_base64_encode(out, 8, nullptr, 1));
  EXPECT_EQ(-1, xrv_pal_base64_encode(out, 8, in, 0));
  // Each refused call logs exactly one line.
  EXPECT_EQ(3u, xrv_test::diag_lines().size());
  EXPECT_TRUE(xrv_test::diag_contains("input num error"));
}

// Line breaks and trailing blanks are skipped but count towards the length, which must be a
// multiple of 4. That is why some rows carry extra newlines: "TWFu\nTWFu\n\n\n" comes to 12
// characters.
TEST_F(CodeTransTest, Base64DecodeTable) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"TQ==", "M"},
      {"TWE=", "Ma"},
      {"TWFu", "Man"},
      {"TWFueQ==", "Many"},
      {"//4A", std::string("\xff\xfe\x00", 3)},
      {"TWFu\r\nTWFu\r\n", "ManMan"},
      {"TWFu\nTWFu\n\n\n", "ManMan"},
      {"TWFu\r\nTWE=\r\n", "ManMa"},
      {"TWFu  \nTWE=\n", "ManMa"},  // blanks may end a line
      {"TWFuTWE=    ", "ManMa"},    // and the text
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    const uint32_t len = static_cast<uint32_t>(std::strlen(c.text));
    // Guards the table itself: a row of the wrong length would be refused for its length and say
    // nothing about its content.
    if (len % 4 != 0) ADD_FAILURE() << "bad case " << c.text;
    const int n = xrv_pal_base64_decode(out, sizeof out, c.text, len);
    ASSERT_EQ(static_cast<int>(c.bytes.size()), n) << c.text;
    EXPECT_EQ(text_bytes(c.bytes), Bytes(out, out + n)) << c.text;
    // A zero byte follows the decoded bytes but is not part of the returned count, so the result
    // can be used as a string.
    EXPECT_EQ(0, out[n]) << "zero byte after " << c.text;
  }
}

// "TQ==" decodes to one byte, and the zero byte after it makes two the smallest size that works.
TEST_F(CodeTransTest, Base64DecodeTwoPadsNeedsSizeTwo) {
  uint8_t out[2] = {0xEE, 0xEE};
  EXPECT_EQ(-1, xrv_pal_base64_decode(out, 1, "TQ==", 4));
  EXPECT_TRUE(xrv_test::diag_contains("dsize too small"));
  EXPECT_EQ(0xEE, out[0]);
  EXPECT_EQ(1, xrv_pal_base64_decode(out, 2, "TQ==", 4));
  EXPECT_EQ('M', out[0]);
  EXPECT_EQ(0, out[1]);
}

TEST_F(CodeTransTest, Base64DecodeRefusesBadTextWithoutWriting) {
  const char* bad[] = {
      "TQ=Q",         // alphabet after "="
      "T===",         // a third "="
      "TWFu====",     // more "=" than two
      "TW Fu\nTWE=",  // a blank inside a line (length 10: padded below)
      "TWF\x80",      // byte above 0x7F
      "TWF*",         // outside the alphabet
      "TWFu\rTWE",    // CR without LF
      "TWF\n",        // symbols do not fill a group
      "  TWFu  ",     // a line that starts with blanks
  };
  for (const char* text : bad) {
    // Fills the text up with newlines to a multiple of 4, so that its content, not its length,
    // causes the refusal. The 10 characters of the row with the inner blank become 12.
    std::string t = text;
    while (t.size() % 4) t += '\n';
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_pal_base64_decode(out, sizeof out, t.data(), static_cast<uint32_t>(t.size()))) << text;
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(out, out + 16)) << text;
    // Malformed content fails silently, in contrast to bad arguments and lengths, which are
    // logged.
    EXPECT_EQ(0u, xrv_test::diag_lines().size()) << text;
  }
}

// Five characters cannot form whole groups of four, so the text is refused although it starts with
// a valid group. Unlike malformed content, each of these four calls leaves one log line.
TEST_F(CodeTransTest, Base64DecodeLengthAndArgumentErrors) {
  uint8_t out[8];
  EXPECT_EQ(-1, xrv_pal_base64_decode(out, sizeof out, "TWFuT", 5));
  EXPECT_EQ(-1, xrv_pal_base64_decode(out, sizeof out, "", 0));
  EXPECT_EQ(-1, xrv_pal_base64_decode(nullptr, sizeof out, "TWFu", 4));
  EXPECT_EQ(-1, xrv_pal_base64_decode(out, sizeof out, nullptr, 4));
  EXPECT_EQ(4u, xrv_test::diag_lines().size());
  EXPECT_TRUE(xrv_test::diag_contains("The input parameters is incorrect"));
}

// A text without symbols is not an error. It returns 0 and does not even write the zero byte, so a
// caller must not read the buffer as a string after a result of 0.
TEST_F(CodeTransTest, Base64DecodeBlanksOnlyGivesZeroAndWritesNothing) {
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(0, xrv_pal_base64_decode(out, sizeof out, "    ", 4));
  EXPECT_EQ(0, xrv_pal_base64_decode(out, sizeof out, "  \r\n", 4));
  EXPECT_EQ(Bytes(8, 0xEE), Bytes(out, out + 8));
}

TEST_F(CodeTransTest, Base64RoundTripAllLengths) {
  Bytes data(200);
  // The step of 37 is odd, so the 200 bytes are all different and a swapped or shifted byte would
  // show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (uint32_t len = 1; len <= data.size(); ++len) {
    // Each started group of three bytes takes four characters, plus one for the zero byte. For 200
    // bytes that is 202 / 3 = 67 groups, 67 * 4 + 1 = 269.
    std::vector<char> text((len + 2) / 3 * 4 + 1);
    const int n = xrv_pal_base64_encode(text.data(), static_cast<uint32_t>(text.size()), data.data(), len);
    ASSERT_EQ(static_cast<int>(text.size()) - 1, n);
    Bytes back(len + 1);
    ASSERT_EQ(static_cast<int>(len),
              xrv_pal_base64_decode(back.data(), static_cast<uint32_t>(back.size()), text.data(), n));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + len), Bytes(back.begin(), back.begin() + len));
  }
}

// ---- decimal text ----

TEST_F(CodeTransTest, AtoiTable) {
  // Leading blanks are skipped but a tab is not, and reading stops at the first non-digit. Values
  // too large for an int wrap modulo 2^32 instead of failing: 4294967297 gives 1. The log message
  // is what separates a real "0" from a text without digits, since both return 0.
  struct Case {
    const char* text;
    int value;
    bool logs;
  } cases[] = {
      {"  -12ab", -12, false},
      {"+7", 7, false},
      {"+-3", 0, true},
      {"abc", 0, true},
      {"\t5", 0, true},
      {"0", 0, false},
      {"", 0, true},
      {"-", 0, true},
      {"2147483647", 2147483647, false},
      {"-2147483648", INT_MIN, false},
      {"2147483648", INT_MIN, false},
      {"4294967297", 1, false},
      {"4294967295", -1, false},
      {"99999999999999999999", 1661992959, false},  // 10^20 - 1 modulo 2^32
      {"007", 7, false},
  };
  for (const Case& c : cases) {
    xrv_diag_sink_clear();
    EXPECT_EQ(c.value, xrv_pal_atoi(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.logs, xrv_test::diag_contains("there are no numbers in the string")) << '"' << c.text << '"';
  }
}

// Null returns -1, which the texts "-1" and "4294967295" can produce as well, so the result alone
// does not reveal the error.
TEST_F(CodeTransTest, AtoiNull) {
  EXPECT_EQ(-1, xrv_pal_atoi(nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("src is NULL"));
}

// Unlike xrv_pal_atoi, this reader reports errors through its return code and refuses overflow:
// UINT64_MAX passes and one more fails. Blanks around the number and a final newline are allowed,
// but other trailing characters and a minus sign are not.
TEST_F(CodeTransTest, Atou64ReadsCountersBeyond32Bits) {
  struct Case {
    const char* text;
    int rc;
    uint64_t value;
  } cases[] = {
      {"0", 0, 0},
      {"2147483648\n", 0, 2147483648ull},
      {"4294967297", 0, 4294967297ull},
      {"  123456789012 \n", 0, 123456789012ull},
      {"18446744073709551615", 0, UINT64_MAX},
      {"18446744073709551616", -1, 7},
      {"", -1, 7},
      {"-1", -1, 7},
      {"12x", -1, 7},
      {"\n", -1, 7},
  };
  for (const Case& c : cases) {
    // The 7 is a marker: failing rows expect it back, which shows that an error leaves the output
    // unchanged.
    uint64_t v = 7;
    EXPECT_EQ(c.rc, xrv_pal_atou64(c.text, &v)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, v) << '"' << c.text << '"';
  }
  uint64_t v = 7;
  EXPECT_EQ(-1, xrv_pal_atou64(nullptr, &v));
  EXPECT_EQ(-1, xrv_pal_atou64("1", nullptr));
}

// ---- integer to text ----

TEST_F(CodeTransTest, ItoaTable) {
  // A minus sign appears in radix 10 alone. In radix 2 and 16 a negative value is printed as its
  // 32-bit pattern, so -1 becomes 32 ones or FFFFFFFF. Digits above 9 are upper case.
  struct Case {
    int value;
    int radix;
    const char* text;
  } cases[] = {
      {255, 16, "FF"},
      {-255, 10, "-255"},
      {0, 2, "0"},
      {0, 10, "0"},
      {35, 36, "Z"},
      {INT_MAX, 10, "2147483647"},
      {INT_MIN, 10, "-2147483648"},
      {-1, 2, "11111111111111111111111111111111"},
      {-1, 16, "FFFFFFFF"},
      {460, 10, "460"},
      {1, 10, "1"},
  };
  for (const Case& c : cases) {
    char out[XRV_PAL_ITOA_BUF_SIZE + 4];
    std::memset(out, '#', sizeof out);
    // On success the function returns the caller's buffer, so the call can be used directly as a
    // string.
    EXPECT_EQ(out, xrv_pal_itoa(c.value, out, sizeof out, c.radix)) << c.text;
    EXPECT_STREQ(c.text, out);
  }
}

// The radix must lie between 2 and 36. "-255" has four characters and needs a size of 5; the
// marker check comes after all the refused calls, so it covers every one of them.
TEST_F(CodeTransTest, ItoaRefusesBadRadixAndShortBuffer) {
  char out[5] = {'#', '#', '#', '#', '#'};
  EXPECT_EQ(nullptr, xrv_pal_itoa(5, out, sizeof out, 0));
  EXPECT_TRUE(xrv_test::diag_contains("The input radix is NULL"));
  EXPECT_EQ(nullptr, xrv_pal_itoa(5, out, sizeof out, 1));
  EXPECT_EQ(nullptr, xrv_pal_itoa(5, out, sizeof out, 37));
  EXPECT_EQ(nullptr, xrv_pal_itoa(-255, out, 4, 10));  // "-255" needs 5
  EXPECT_TRUE(xrv_test::diag_contains("dsize is too small"));
  EXPECT_EQ("#####", std::string(out, 5));
  EXPECT_EQ(out, xrv_pal_itoa(-255, out, 5, 10));
  EXPECT_STREQ("-255", out);
  EXPECT_EQ(nullptr, xrv_pal_itoa(5, nullptr, 4, 10));
}

// -1 in radix 2 is the longest result: 32 digits plus the zero byte. One byte less than
// XRV_PAL_ITOA_BUF_SIZE is refused, so the constant has no slack.
TEST_F(CodeTransTest, ItoaExactFitBinaryNeedsBufSize) {
  char out[XRV_PAL_ITOA_BUF_SIZE];
  EXPECT_EQ(nullptr, xrv_pal_itoa(-1, out, XRV_PAL_ITOA_BUF_SIZE - 1, 2));
  EXPECT_EQ(out, xrv_pal_itoa(-1, out, XRV_PAL_ITOA_BUF_SIZE, 2));
  EXPECT_EQ(32u, std::strlen(out));
}

// ---- hexadecimal text ----

TEST_F(CodeTransTest, Hex2strConvertsAndTerminates) {
  uint8_t out[4];
  std::memset(out, 0xEE, sizeof out);
  // Four digits become two bytes, and the size of 3 leaves just enough room for the zero byte. The
  // fourth byte keeps its marker.
  EXPECT_EQ(2, xrv_pal_hex2str("0aFf", 4, out, 3));
  EXPECT_EQ((Bytes{0x0A, 0xFF, 0x00, 0xEE}), Bytes(out, out + 4));
}

// In "0a0g" the fault comes after a valid pair, yet nothing is written, so the text must be
// checked in full before the first byte is stored. An odd length, an empty text and a character
// that is not a hexadecimal digit share one message.
TEST_F(CodeTransTest, Hex2strFailuresLeaveBufferUntouched) {
  struct Case {
    const char* hex;
    uint32_t len;
    uint32_t size;
    const char* message;
  } cases[] = {
      {"0aFf", 4, 2, "dsize is too small"},
      {"zz", 2, 4, "The input parameters is incorrect"},
      {"0a0g", 4, 4, "The input parameters is incorrect"},
      {"0a ", 3, 4, "The input parameters is incorrect"},
      {"abc", 3, 4, "The input parameters is incorrect"},
      {"", 0, 4, "The input parameters is incorrect"},
      {nullptr, 2, 4, "The input parameters is incorrect"},
  };
  for (const Case& c : cases) {
    uint8_t out[4];
    std::memset(out, 0xEE, sizeof out);
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_pal_hex2str(c.hex, c.len, out, c.size)) << (c.hex ? c.hex : "null");
    EXPECT_EQ(Bytes(4, 0xEE), Bytes(out, out + 4)) << (c.hex ? c.hex : "null");
    EXPECT_TRUE(xrv_test::diag_contains(c.message)) << (c.hex ? c.hex : "null");
  }
  EXPECT_EQ(-1, xrv_pal_hex2str("00", 2, nullptr, 4));
}

// Two bytes need four digits and a zero byte, hence failure at 4 and success at 5. The digits are
// lower case, whereas xrv_pal_itoa writes upper case.
TEST_F(CodeTransTest, Str2hexWritesLowerCase) {
  const uint8_t in[] = {0xAB, 0x01};
  char out[6];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(-1, xrv_pal_str2hex(in, 2, out, 4));
  EXPECT_TRUE(xrv_test::diag_contains("dsize is too small"));
  EXPECT_EQ("######", std::string(out, 6));
  EXPECT_EQ(4, xrv_pal_str2hex(in, 2, out, 5));
  EXPECT_STREQ("ab01", out);
  EXPECT_EQ(-1, xrv_pal_str2hex(in, 0, out, 5));
  EXPECT_EQ(-1, xrv_pal_str2hex(nullptr, 2, out, 5));
  EXPECT_EQ(-1, xrv_pal_str2hex(in, 2, nullptr, 5));
  EXPECT_TRUE(xrv_test::diag_contains("The src is NULL"));
}

// Covers all 256 byte values, including 0x00. The sizes 513 and 257 are exact fits with the zero
// byte.
TEST_F(CodeTransTest, HexRoundTrip) {
  Bytes data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
  std::vector<char> text(513);
  ASSERT_EQ(512, xrv_pal_str2hex(data.data(), 256, text.data(), 513));
  Bytes back(257);
  ASSERT_EQ(256, xrv_pal_hex2str(text.data(), 512, back.data(), 257));
  EXPECT_EQ(data, Bytes(back.begin(), back.begin() + 256));
}

}  // namespace
