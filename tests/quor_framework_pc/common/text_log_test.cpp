// Outside text on its way into the log, and the look for a NUL in a JSON
// answer: a peer's text never breaks a log line apart or reaches the reader's
// terminal as a control sequence, and a NUL a JSON parser would end a text at
// is found, escaped or as a byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xrv_ulvex_text.h"

namespace {

std::string shown(const std::string& text, size_t room = 256) {
  std::string out(room, '#');
  const size_t n = xrv_ulvex_log_text(&out[0], room, text.data(), text.size());
  EXPECT_EQ(n, std::strlen(out.c_str()));
  return out.substr(0, n);
}

TEST(TextLog, ControlCharactersAndBytesBeyondAsciiAreShownEscaped) {
  struct Case {
    std::string text;
    const char* shown;
  } const cases[] = {
      {"cid-42 ok", "cid-42 ok"},
      {"1\xff\r\nX\x1b[2J", "1\\xFF\\r\\nX\\x1B[2J"},
      {"a\tb", "a\\tb"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\x01\x1f", "\\x7F\\x01\\x1F"},
      {"caf\xc3\xa9", "caf\\xC3\\xA9"},
      // A backslash of the text is doubled, so that no text reads as an escape.
      {"a\\x0Db", "a\\\\x0Db"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.text), c.shown) << c.shown;
    for (char ch : shown(c.text)) {
      const unsigned char u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(u >= 0x20 && u < 0x7f) << c.shown;
    }
  }
}

TEST(TextLog, ATextThatDoesNotFitIsCutAfterAWholeCharacter) {
  // Room for four characters: "ab" and the next escape (four characters) do not fit.
  EXPECT_EQ(shown("ab\x1b"
                  "cd",
                  5),
            "ab");
  EXPECT_EQ(shown("abcdef", 5), "abcd");
  EXPECT_EQ(shown("\r\n", 4), "\\r");
  EXPECT_EQ(shown("x", 1), "");
  // A null text shows as nothing; the class takes a NUL-ended one.
  EXPECT_EQ(shown(std::string(), 8), "");
  EXPECT_STREQ(XrvLogText<16>("t\x1b").c_str(), "t\\x1B");
  EXPECT_STREQ(XrvLogText<16>(nullptr).c_str(), "");
}

TEST(TextLog, ANulInAJsonTextIsFoundEscapedOrAsAByte) {
  struct Case {
    std::string json;
    int holds;
  } const cases[] = {
      {R"({"token":"tok\u0000\r\nX-Injected: 1"})", 1},
      {R"({"iccid":"8986000000000000011\u0000zz"})", 1},
      {std::string("{\"token\":\"tok\0zz\"}", 18), 1},
      // An escaped backslash before "u0000" is a backslash and the text "u0000".
      {R"({"token":"a\\u0000"})", 0},
      {R"({"token":"a\\\u0000"})", 1},
      {R"({"token":"\u0001\u00000"})", 1},
      {R"({"token":"\u0010"})", 0},
      {R"({"token":"plain"})", 0},
      {R"({"token":"\u000"})", 0},
      {R"(\)", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xrv_ulvex_json_holds_nul(c.json.data(), c.json.size()), c.holds) << c.json;
  }
  // Only the length given is looked at.
  const std::string after = "{}\\u0000";
  EXPECT_EQ(xrv_ulvex_json_holds_nul(after.data(), 2), 0);
  EXPECT_EQ(xrv_ulvex_json_holds_nul(nullptr, 5), 0);
}

}  // namespace
