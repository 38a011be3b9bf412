// The character classes the daemon's readers of outside text share: a hex digit
// of either case has its value and every other character is refused, never read
// as some digit; only 0-9 are decimal digits.
#include <gtest/gtest.h>

#include "xrv_ulvex_text.h"

namespace {

TEST(TextChars, HexValuesAndRefusals) {
  struct Case {
    char c;
    int value;
  } const cases[] = {{'0', 0},  {'7', 7},  {'9', 9},  {'a', 10},  {'c', 12},  {'f', 15},    {'A', 10},    {'F', 15},
                     {'/', -1}, {':', -1}, {'@', -1}, {'G', -1},  {'`', -1},  {'g', -1},    {'Z', -1},    {'z', -1},
                     {'x', -1}, {'-', -1}, {' ', -1}, {'\0', -1}, {'\n', -1}, {'\x7f', -1}, {'\xb2', -1}, {'\xff', -1}};
  for (const auto& c : cases) EXPECT_EQ(xrv_ulvex_hex_value(c.c), c.value) << static_cast<int>(c.c);
}

TEST(TextChars, DecimalDigits) {
  for (char c : {'0', '5', '9'}) EXPECT_EQ(xrv_ulvex_is_digit(c), 1) << c;
  // Around the digits, the hex letters, and a superscript two of Latin-1.
  for (char c : {'/', ':', 'a', 'A', 'f', ' ', '+', '-', '\0', '\xb2', '\xff'}) {
    EXPECT_EQ(xrv_ulvex_is_digit(c), 0) << static_cast<int>(c);
  }
}

}  // namespace
