// The AT parameter parser against the parameter texts a host sends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xrv_pal_at_params.h"
#include "xrv_pal_at_params_util.h"
#include "xrv_test_support.h"

namespace {

// Lets List free its ATCmdParams through ATCmdParams_Destroy when a test ends, even when an ASSERT
// leaves it early. unique_ptr skips the deleter for a null pointer, so a refused text needs no
// special care.
struct ListDeleter {
  void operator()(ATCmdParams* l) const { ATCmdParams_Destroy(l); }
};
using List = std::unique_ptr<ATCmdParams, ListDeleter>;

// Parses text the way the handlers do: the count from the text itself.
List parse(const char* text, uint32_t features = 0) {
  // Starts as null so that a parser that fails without touching its output still yields an empty
  // List.
  ATCmdParams* l = nullptr;
  int ok = ATCmdParams_CreateFromStrWFeatures(text, ATCmdParams_GetTotalNumParams(text), &l, nullptr, features);
  // The return code and the output pointer must tell the same story: success comes with a list,
  // failure with null. Tests can therefore check the List alone.
  EXPECT_EQ(ok != 0, l != nullptr);
  return List(l);
}

// Takes the parameter count from the caller instead of from the text, for tests where the two
// differ. The return code is dropped, so a failed parse shows up as an empty List; consumed may be
// null when the number of characters read is of no interest.
List parse_n(const char* text, uint16_t count, uint16_t* consumed = nullptr) {
  ATCmdParams* l = nullptr;
  ATCmdParams_CreateFromStr(text, count, &l, consumed);
  return List(l);
}

// ---- numbers ----

struct NumberCase {
  // One parameter text with the type and the values the parser should store for it. A row fills
  // all the value fields, but the test body skips those that do not apply to its type, so a 0
  // there can be a mere filler.
  const char* text;
  uint32_t type;
  uint32_t u32;
  int32_t s32;
  // For most rows this is the value folded into 16 bits: 65533 - 65536 = -3, and -65535 + 65536 =
  // 1. The two NEGATIVE32 rows expect the fixed value 32766 instead.
  int16_t s16;
};

class NumberTypes : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTypes, TypeAndValues) {
  const NumberCase& c = GetParam();
  List l = parse(c.text);
  ASSERT_TRUE(l) << c.text;
  const ATParamData& p = l->params[0];
  EXPECT_EQ(p.type, c.type) << c.text;
  // The unsigned value is compared for the two unsigned types alone; the 0 in the u32 column of
  // the negative rows is not checked.
  if (c.type == AT_PARAM_DATA_TYPE_UINT16 || c.type == AT_PARAM_DATA_TYPE_UINT32) {
    EXPECT_EQ(p.u32_val, c.u32) << c.text;
  }
  // A UINT32 above 2147483646 has no signed value to compare, which leaves out the 4294967293 row.
  if (c.type != AT_PARAM_DATA_TYPE_UINT32 || c.u32 <= 2147483646u) {
    EXPECT_EQ(p.s32_val, c.s32) << c.text;
  }
  // Among the UINT32 rows only 65534 has its 16-bit value compared (65534 - 65536 = -2). The zeros
  // in the rows for 2147483646 and 4294967293 are fillers.
  if (c.type != AT_PARAM_DATA_TYPE_UINT32 || c.u32 == 65534u) {
    EXPECT_EQ(p.s16_val, c.s16) << c.text;
  }
}

// The rows sit on both sides of the type limits. 65533 is still UINT16 while 65534 is already
// UINT32, and -65535 is NEGATIVE16 while -65536 is NEGATIVE32. A minus sign alone selects a
// negative type, so "-0" is NEGATIVE16 although its value is 0.
INSTANTIATE_TEST_SUITE_P(
    Parser, NumberTypes,
    ::testing::Values(NumberCase{"0", AT_PARAM_DATA_TYPE_UINT16, 0, 0, 0},
                      NumberCase{"65533", AT_PARAM_DATA_TYPE_UINT16, 65533, 65533, -3},
                      NumberCase{"65534", AT_PARAM_DATA_TYPE_UINT32, 65534, 65534, -2},
                      NumberCase{"2147483646", AT_PARAM_DATA_TYPE_UINT32, 2147483646u, 2147483646, 0},
                      NumberCase{"4294967293", AT_PARAM_DATA_TYPE_UINT32, 4294967293u, 0, 0},
                      NumberCase{"+7", AT_PARAM_DATA_TYPE_UINT16, 7, 7, 7},
                      NumberCase{" 5", AT_PARAM_DATA_TYPE_UINT16, 5, 5, 5},
                      NumberCase{"-0", AT_PARAM_DATA_TYPE_NEGATIVE16, 0, 0, 0},
                      NumberCase{"-1", AT_PARAM_DATA_TYPE_NEGATIVE16, 0, -1, -1},
                      NumberCase{"-65535", AT_PARAM_DATA_TYPE_NEGATIVE16, 0, -65535, 1},
                      NumberCase{"-65536", AT_PARAM_DATA_TYPE_NEGATIVE32, 0, -65536, 32766},
                      NumberCase{"-2147483647", AT_PARAM_DATA_TYPE_NEGATIVE32, 0, -2147483647, 32766}),
    [](const ::testing::TestParamInfo<NumberCase>& i) { return xrv_test::case_name(i.index, i.param.text); });

// 4294967293 fits neither 16 bits nor a signed 32-bit integer. The 16-bit field then holds the
// absent marker, and the signed getter fails instead of returning a wrapped number.
TEST(Parser, UINT32AboveSignedRangeLeavesNoSignedValue) {
  List l = parse("4294967293");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->params[0].u16_val, AT_PARAM_U16_ABSENT);
  int32_t s = 0;
  EXPECT_EQ(ATCmdParams_GetSignedINT32(l.get(), 0, 1, &s), 0);
}

// ---- texts that are refused ----

class Refused : public ::testing::TestWithParam<const char*> {};

// The pointer starts at a non-null dummy that is never dereferenced. Finding null afterwards
// proves that the failing parser cleared the output itself, so a caller cannot pick up a stale
// list.
TEST_P(Refused, ParseFailsAndLeavesNoList) {
  ATCmdParams* l = reinterpret_cast<ATCmdParams*>(0x1);
  EXPECT_EQ(ATCmdParams_CreateFromStr(GetParam(), ATCmdParams_GetTotalNumParams(GetParam()), &l, nullptr), 0);
  EXPECT_EQ(l, nullptr);
}

// Two rows lie one step outside the accepted range: 4294967294 and -2147483648. One leading blank
// is accepted elsewhere in these tests, but two blanks, a tab or a trailing blank are not. In the
// last row the first parameter is well formed, yet the open quote in the second one fails the
// whole text.
INSTANTIATE_TEST_SUITE_P(Parser, Refused,
                         ::testing::Values("4294967294", "-2147483648", "  5", "\t5", "5 ", "12ab", "1.5", "0x10",
                                           "abc", "-", "+a", "\"", "\"abc", "\"abc\"x", " \"abc\"", "1,\"a",
                                           "\"a\",\"b"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return xrv_test::case_name(i.index, i.param);
                         });

// The count is an upper limit on what the text may hold: a parameter beyond it makes the parse
// fail rather than being dropped. The opposite case, a count larger than the text, is filled up
// with omitted parameters.
TEST(Parser, TooManyParametersFail) {
  EXPECT_FALSE(parse_n("1,2", 1));
  EXPECT_FALSE(parse_n("1,2,3", 2));
}

// The same bare word is refused with features 0 and accepted with features 1. The blank before the
// quote makes the second parameter unquoted text as well, so its quotes stay part of the content.
TEST(Parser, UnquotedTextOnlyWithFeatures) {
  EXPECT_FALSE(parse("abc"));
  List l = parse("abc, \"x\"", 1);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->params[0].type, AT_PARAM_DATA_TYPE_UNQUOTED_STRING);
  EXPECT_STREQ(l->params[0].str, "abc");
  EXPECT_EQ(l->params[1].type, AT_PARAM_DATA_TYPE_UNQUOTED_STRING);
  EXPECT_STREQ(l->params[1].str, " \"x\"");  // leading blank and quotes kept
}

// ---- omitted parameters and counts ----

TEST(Parser, EmptyTextIsOneOmittedParameter) {
  // The count is the number of commas plus one, so an empty text still has one parameter, while a
  // null text has none.
  EXPECT_EQ(ATCmdParams_GetTotalNumParams(""), 1);
  EXPECT_EQ(ATCmdParams_GetTotalNumParams(nullptr), 0);
  List l = parse("");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->count, 1);
  EXPECT_EQ(l->params[0].type, AT_PARAM_DATA_TYPE_OMITTED);
  EXPECT_EQ(ATCmdParams_Create(0), nullptr);
}

// An omitted parameter keeps its place, so the 3 in "1,,3" is found at index 2. consumed covers
// the whole text, commas included: four characters.
TEST(Parser, OmittedInTheMiddleAndAtTheEnd) {
  uint16_t consumed = 0;
  List l = parse_n("1,,3", 3, &consumed);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->params[0].type, AT_PARAM_DATA_TYPE_UINT16);
  EXPECT_EQ(l->params[1].type, AT_PARAM_DATA_TYPE_OMITTED);
  EXPECT_EQ(l->params[2].type, AT_PARAM_DATA_TYPE_UINT16);
  EXPECT_EQ(l->params[2].u32_val, 3u);
  EXPECT_EQ(consumed, 4);

  List trailing = parse_n("1,", 2);
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->params[1].type, AT_PARAM_DATA_TYPE_OMITTED);

  // One number parsed with a count of 4 gives a list of four entries, the last three omitted.
  // ATCmdParams_GetNumActualParams reports 1, the part the text really supplied.
  List more = parse_n("7", 4);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->params[3].type, AT_PARAM_DATA_TYPE_OMITTED);
  EXPECT_EQ(ATCmdParams_GetNumActualParams(more.get()), 1);
}

TEST(Parser, SpaceBeforeNumberCountsInConsumed) {
  uint16_t consumed = 0;
  List l = parse_n(" 5", 1, &consumed);
  ASSERT_TRUE(l);
  EXPECT_EQ(consumed, 2);
}

// ---- quoted texts ----

struct QuotedCase {
  // A quoted parameter, the type its content should get, and the content without the quotes.
  const char* text;
  uint32_t type;
  const char* content;
};

class QuotedTypes : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedTypes, Classified) {
  const QuotedCase& c = GetParam();
  List l = parse_n(c.text, 1);
  ASSERT_TRUE(l) << c.text;
  EXPECT_EQ(l->params[0].type, c.type) << c.text;
  EXPECT_STREQ(l->params[0].str, c.content);
  // str_size counts the closing NUL, so "cmnet" has size 6 and the empty string has size 1.
  EXPECT_EQ(l->params[0].str_size, std::strlen(c.content) + 1);
}

// The content decides the type, and near misses fall back to plain STRING: "1.2.3" has three
// groups instead of four, and "fe80::1" uses the short form instead of eight written groups. A
// lone "+" is already NUMERIC_STRING, while an empty text is STRING.
INSTANTIATE_TEST_SUITE_P(
    Parser, QuotedTypes,
    ::testing::Values(QuotedCase{"\"192.168.0.1\"", AT_PARAM_DATA_TYPE_DOTTED_STRING, "192.168.0.1"},
                      QuotedCase{"\"1.2.3\"", AT_PARAM_DATA_TYPE_STRING, "1.2.3"},
                      QuotedCase{"\"fe80:0:0:0:0:0:0:1\"", AT_PARAM_DATA_TYPE_IPV6_STRING, "fe80:0:0:0:0:0:0:1"},
                      QuotedCase{"\"fe80::1\"", AT_PARAM_DATA_TYPE_STRING, "fe80::1"},
                      QuotedCase{"\"+123\"", AT_PARAM_DATA_TYPE_NUMERIC_STRING, "+123"},
                      QuotedCase{"\"+\"", AT_PARAM_DATA_TYPE_NUMERIC_STRING, "+"},
                      QuotedCase{"\"\"", AT_PARAM_DATA_TYPE_STRING, ""},
                      QuotedCase{"\"a,b\"", AT_PARAM_DATA_TYPE_STRING, "a,b"},
                      QuotedCase{"\"cmnet\"", AT_PARAM_DATA_TYPE_STRING, "cmnet"}),
    [](const ::testing::TestParamInfo<QuotedCase>& i) { return xrv_test::case_name(i.index, i.param.text); });

// The counter looks at commas without regard to quotes, whereas the parser treats the quoted text
// as one unit. The count of 2 is therefore one too high here, which does no harm to the first
// parameter.
TEST(Parser, CommaInsideQuotesCountsButParsesAsOne) {
  EXPECT_EQ(ATCmdParams_GetTotalNumParams("\"a,b\""), 2);
  // With the handler's count the second parameter comes out omitted.
  List l = parse("\"a,b\"");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->params[0].type, AT_PARAM_DATA_TYPE_STRING);
  EXPECT_EQ(l->params[1].type, AT_PARAM_DATA_TYPE_OMITTED);
}

TEST(Parser, UnterminatedQuoteAtTheVeryEndOfAnExactBuffer) {
  // The text sits at the end of its allocation: a read past the NUL would be caught
  // by the sanitizer builds.
  const char src[] = "1,\"never closed";
  // sizeof(src) includes the NUL, so the heap block ends exactly at the terminator.
  std::unique_ptr<char[]> exact(new char[sizeof(src)]);
  std::memcpy(exact.get(), src, sizeof(src));
  EXPECT_FALSE(parse_n(exact.get(), 2));
}

// ---- getters ----

TEST(Getters, GetStringRefusesTextThatDoesNotFit) {
  // With a maxlen of 100, 99 characters plus the NUL just fit and 100 characters do not. The
  // buffers hold 101 bytes so that the last one shows whether the getter writes beyond maxlen.
  std::string text99(99, 'x');
  std::string text100(100, 'y');
  std::string line = "\"" + text99 + "\",\"" + text100 + "\"";
  List l = parse(line.c_str());
  ASSERT_TRUE(l);
  std::vector<char> dst(101, '#');
  ASSERT_EQ(ATCmdParams_GetString(l.get(), 0, 1, 100, dst.data()), 1);
  EXPECT_EQ(std::string(dst.data()), text99);
  EXPECT_EQ(dst[99], '\0');
  EXPECT_EQ(dst[100], '#');  // exactly maxlen bytes written

  std::vector<char> untouched(101, '#');
  EXPECT_EQ(ATCmdParams_GetString(l.get(), 1, 1, 100, untouched.data()), 0);
  // A text that does not fit is not cut short: the call fails and leaves the destination as it
  // was.
  EXPECT_EQ(untouched, std::vector<char>(101, '#'));
}

// The third argument says whether the parameter is required. With 1 an omitted parameter fails;
// with 0 it succeeds and yields an empty string. An index beyond the count fails in either case.
TEST(Getters, GetStringFillsWithNulsAndHandlesOmitted) {
  List l = parse("\"ab\",");
  ASSERT_TRUE(l);
  char dst[8];
  std::memset(dst, '#', sizeof(dst));
  ASSERT_EQ(ATCmdParams_GetString(l.get(), 0, 1, 6, dst), 1);
  // The rest of the six bytes is filled with NULs, and the two bytes after them keep their '#'.
  EXPECT_EQ(std::memcmp(dst, "ab\0\0\0\0##", 8), 0);
  EXPECT_EQ(ATCmdParams_GetString(l.get(), 1, 1, 6, dst), 0);
  EXPECT_EQ(ATCmdParams_GetString(l.get(), 1, 0, 6, dst), 1);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(ATCmdParams_GetString(l.get(), 2, 0, 6, dst), 0);  // index beyond count
  EXPECT_EQ(ATCmdParams_GetString(l.get(), 0, 1, 0, dst), 0);
  EXPECT_EQ(ATCmdParams_GetString(nullptr, 0, 1, 6, dst), 0);
}

// Negative numbers and quoted digits are refused, not converted. An optional omitted parameter
// succeeds with 0xFFFFFFFF, so a caller must test for that value before using the result as a
// number.
TEST(Getters, GetUINT32ByType) {
  List l = parse("7,-1,-70000,,\"5\"");
  ASSERT_TRUE(l);
  uint32_t v = 0;
  EXPECT_EQ(ATCmdParams_GetUINT32(l.get(), 0, 1, &v), 1);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(ATCmdParams_GetUINT32(l.get(), 1, 1, &v), 0);
  EXPECT_EQ(ATCmdParams_GetUINT32(l.get(), 2, 1, &v), 0);
  EXPECT_EQ(ATCmdParams_GetUINT32(l.get(), 3, 1, &v), 0);
  EXPECT_EQ(ATCmdParams_GetUINT32(l.get(), 3, 0, &v), 1);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(ATCmdParams_GetUINT32(l.get(), 4, 1, &v), 0);
  EXPECT_EQ(ATCmdParams_GetUINT32(l.get(), 5, 0, &v), 0);
}

// Each getter has its own value for an optional omitted parameter: 32767, 2147483647 and 0xFFFF.
// The signed 16-bit getter accepts 40000 and returns it wrapped, 40000 - 65536 = -25536, but
// refuses -70000.
TEST(Getters, SignedAndSixteenBitGetters) {
  List l = parse("40000,-5,-70000,,3000000000");
  ASSERT_TRUE(l);
  int16_t s16 = 0;
  int32_t s32 = 0;
  uint16_t u16 = 0;
  EXPECT_EQ(ATCmdParams_GetSignedINT16(l.get(), 0, 1, &s16), 1);
  EXPECT_EQ(s16, static_cast<int16_t>(40000 - 65536));
  EXPECT_EQ(ATCmdParams_GetSignedINT16(l.get(), 1, 1, &s16), 1);
  EXPECT_EQ(s16, -5);
  EXPECT_EQ(ATCmdParams_GetSignedINT16(l.get(), 2, 1, &s16), 0);
  EXPECT_EQ(ATCmdParams_GetSignedINT16(l.get(), 3, 0, &s16), 1);
  EXPECT_EQ(s16, 32767);
  EXPECT_EQ(ATCmdParams_GetSignedINT32(l.get(), 2, 1, &s32), 1);
  EXPECT_EQ(s32, -70000);
  EXPECT_EQ(ATCmdParams_GetSignedINT32(l.get(), 3, 0, &s32), 1);
  EXPECT_EQ(s32, 2147483647);
  EXPECT_EQ(ATCmdParams_GetSignedINT32(l.get(), 4, 1, &s32), 0);
  EXPECT_EQ(ATCmdParams_GetUINT16(l.get(), 0, 1, &u16), 1);
  EXPECT_EQ(u16, 40000);
  EXPECT_EQ(ATCmdParams_GetUINT16(l.get(), 4, 1, &u16), 0);
  EXPECT_EQ(ATCmdParams_GetUINT16(l.get(), 3, 0, &u16), 1);
  EXPECT_EQ(u16, 0xFFFF);
}

// The caller owns the copy and must release it with __qx_free, which takes the address of the
// pointer and sets it to null. An optional omitted parameter also yields an allocation, an empty
// string that has to be freed too.
TEST(Getters, StringWithAllocIsAnOwnedCopy) {
  List l = parse("\"apn.example\",");
  ASSERT_TRUE(l);
  char* copy = nullptr;
  ASSERT_EQ(ATCmdParams_GetStringWithAlloc(l.get(), 0, 1, &copy), 1);
  EXPECT_STREQ(copy, "apn.example");
  EXPECT_NE(copy, l->params[0].str);
  __qx_free(reinterpret_cast<void**>(&copy), __LINE__, __func__);
  EXPECT_EQ(copy, nullptr);
  ASSERT_EQ(ATCmdParams_GetStringWithAlloc(l.get(), 1, 0, &copy), 1);
  EXPECT_STREQ(copy, "");
  __qx_free(reinterpret_cast<void**>(&copy), __LINE__, __func__);
  EXPECT_EQ(ATCmdParams_GetStringWithAlloc(l.get(), 1, 1, &copy), 0);
}

TEST(Getters, HexStrings) {
  // The prefix may be "0x" or "0X" and must be followed by one to eight hexadecimal digits of
  // either case; nine digits would not fit 32 bits.
  struct {
    const char* text;
    int ok;
    uint32_t value;
  } cases[] = {{"0x1F", 1, 0x1F}, {"0XaBcDeF12", 1, 0xABCDEF12},
               {"0x", 0, 0},      {"0x123456789", 0, 0},
               {"1x10", 0, 0},    {"0x1G", 0, 0},
               {"", 0, 0}};
  for (const auto& c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(ConvertHexStringToHex(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  List l = parse("\"0x20\"");
  ASSERT_TRUE(l);
  uint32_t v = 0;
  EXPECT_EQ(ATCmdParams_GetStringAndConvertToHex(l.get(), 0, 5, &v), 1);
  EXPECT_EQ(v, 0x20u);
  EXPECT_EQ(ATCmdParams_GetStringAndConvertToHex(l.get(), 0, 4, &v), 0);  // text not shorter than maxlen
  // The limit itself is bounded too: 257 is refused although the four characters of "0x20" are far
  // shorter.
  EXPECT_EQ(ATCmdParams_GetStringAndConvertToHex(l.get(), 0, 257, &v), 0);
}

// The arguments after the list are the first index and the number of parameters. Results go to
// vals[index], not to vals[0] onwards, so the array needs first + count entries: 1 + 3 = 4 here.
// An omitted parameter stores 0xFFFF and is left out of present.
TEST(Getters, UINT16ValsArrayUsesParameterIndexes) {
  List l = parse("9,1,,4");
  ASSERT_TRUE(l);
  uint16_t vals[4] = {0, 0, 0, 0};
  uint16_t present = 0;
  ASSERT_EQ(ATCmdParams_GetUINT16ValsArray(l.get(), 1, 3, vals, &present), 1);
  EXPECT_EQ(vals[0], 0);
  EXPECT_EQ(vals[1], 1);
  EXPECT_EQ(vals[2], 0xFFFF);
  EXPECT_EQ(vals[3], 4);
  EXPECT_EQ(present, 2);
  // 2 + 3 = 5 exceeds the four parameters, so the call fails. A count of 0 is valid and reports
  // none present.
  EXPECT_EQ(ATCmdParams_GetUINT16ValsArray(l.get(), 2, 3, vals, &present), 0);  // beyond count
  EXPECT_EQ(ATCmdParams_GetUINT16ValsArray(l.get(), 0, 0, vals, &present), 1);
  EXPECT_EQ(present, 0);
}

// The type of address comes from the parameter after the number if there is one, and otherwise
// from the number: 145 with a '+', 129 without. A given type must be numeric and have bit 7 set,
// as 129 and 145 do.
TEST(Getters, TelephoneNumberAndTypeOfAddress) {
  char number[AT_PARAM_TELNUM_SIZE];
  uint16_t toa = 0;
  List a = parse("\"+8613800000000\"");
  ASSERT_TRUE(a);
  ASSERT_EQ(ATCmdParams_GetTelNumAndType(a.get(), 0, 1, number, &toa), 1);
  EXPECT_STREQ(number, "+8613800000000");
  EXPECT_EQ(toa, 145);

  List b = parse("\"10086\",129");
  ASSERT_TRUE(b);
  ASSERT_EQ(ATCmdParams_GetTelNumAndType(b.get(), 0, 1, number, &toa), 1);
  EXPECT_EQ(toa, 129);
  List c = parse("\"10086\",1");  // bit 7 clear
  ASSERT_TRUE(c);
  EXPECT_EQ(ATCmdParams_GetTelNumAndType(c.get(), 0, 1, number, &toa), 0);
  List d = parse("\"10086\",\"x\"");
  ASSERT_TRUE(d);
  EXPECT_EQ(ATCmdParams_GetTelNumAndType(d.get(), 0, 1, number, &toa), 0);

  // The limit is 80 digits, and a leading '+' does not count towards it. The longest accepted text
  // thus has 81 characters, and the buffer needs one more byte for the NUL.
  std::string n80(80, '1'), n81(81, '1');
  List e80 = parse(("\"" + n80 + "\"").c_str());
  List e81 = parse(("\"" + n81 + "\"").c_str());
  List plus81 = parse(("\"+" + n80 + "\"").c_str());
  ASSERT_TRUE(e80 && e81 && plus81);
  EXPECT_EQ(ATCmdParams_GetTelNumAndType(e80.get(), 0, 1, number, nullptr), 1);
  EXPECT_EQ(ATCmdParams_GetTelNumAndType(e81.get(), 0, 1, number, nullptr), 0);
  EXPECT_EQ(ATCmdParams_GetTelNumAndType(plus81.get(), 0, 1, number, nullptr), 1);
  EXPECT_EQ(std::strlen(number), 81u);

  // With 2 as the last argument the number is read as groups of four hexadecimal digits, so 002B
  // is the '+'. In "0032B0" the characters "2B" straddle that grouping and do not count. With 3
  // even a plain '+' gives 129.
  List u = parse("\"002B0031\"");
  ASSERT_TRUE(u);
  ASSERT_EQ(ATCmdParams_GetTelNumAndTypewithCSCS(u.get(), 0, 1, number, &toa, 2), 1);
  EXPECT_EQ(toa, 145);
  EXPECT_EQ(ATUtil_GetTypeOfAddressOfPhoneNumberwithCSCS("0032B0", 2), 129);  // '2' at an odd offset
  EXPECT_EQ(ATUtil_GetTypeOfAddressOfPhoneNumberwithCSCS("+1", 3), 129);
  EXPECT_EQ(ATUtil_GetTypeOfAddressOfPhoneNumber(nullptr), 129);
  EXPECT_EQ(ATUtil_GetTypeOfAddressOfPhoneNumber("12+3"), 145);
}

// ---- small utilities ----

TEST(Utilities, NumberReaders) {
  // The length output tells the caller where to go on: "-123,4" stops before the comma after four
  // characters. u receives the magnitude and the sign is reported apart. On failure the outputs
  // become the same maximum values that mark an omitted parameter in the getters.
  uint32_t minus = 0, u = 0;
  int32_t s = 0;
  uint16_t len = 0;
  EXPECT_EQ(ATParseUtil_ParseOneSignedINT32("-123,4", &minus, &s, &u, &len), 1);
  EXPECT_EQ(minus, 1u);
  EXPECT_EQ(s, -123);
  EXPECT_EQ(u, 123u);
  EXPECT_EQ(len, 4);
  minus = 0;
  EXPECT_EQ(ATParseUtil_ParseOneSignedINT32("x", &minus, &s, &u, &len), 0);
  EXPECT_EQ(s, 0x7FFFFFFF);
  EXPECT_EQ(u, 0xFFFFFFFFu);

  EXPECT_EQ(ATParseUtil_ParseOneUINT32("4294967293x", &u, &len), 1);
  EXPECT_EQ(u, 4294967293u);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(ATParseUtil_ParseOneUINT32("4294967294", &u, &len), 0);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  // This reader takes digits only, whereas the list parser accepts "+7".
  EXPECT_EQ(ATParseUtil_ParseOneUINT32("+1", &u, &len), 0);
}

// White space here means blank, tab, CR and LF. Vertical tab and form feed are excluded, unlike in
// the C library's isspace.
TEST(Utilities, WhiteSpace) {
  EXPECT_EQ(ATParseUtil_ParseAndVerifyNoParams(" \t\r\n"), 1);
  EXPECT_EQ(ATParseUtil_ParseAndVerifyNoParams(""), 1);
  EXPECT_EQ(ATParseUtil_ParseAndVerifyNoParams(" 1"), 0);
  EXPECT_EQ(ATParseUtil_ParseAndVerifyNoParams("\v"), 0);
  EXPECT_EQ(quorvel_at_util_isspace('\f'), 0);
  char text[] = " \t x";
  char* p = text;
  ATParseUtil_ParseWhiteSpace(&p);
  EXPECT_EQ(*p, 'x');
  EXPECT_EQ(quorvel_at_util_strlen(nullptr), 0u);
  char* d = quorvel_at_strdup("abcdef", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "abc");
  __qx_free(reinterpret_cast<void**>(&d), __LINE__, __func__);
}

TEST(Utilities, StringTypeGroups) {
  // Walks past both ends of the two groups, so the types that belong to neither are checked as
  // well.
  for (uint32_t t = 0; t <= 10; ++t) {
    EXPECT_EQ(ATParseUtil_IsParamDataTypeAStringType(t), (t >= 3 && t <= 7) ? 1 : 0) << t;
    EXPECT_EQ(ATParseUtil_IsParamDataTypeANumericType(t), (t == 1 || t == 2) ? 1 : 0) << t;
  }
}

// This reader differs from the main parser: 12 is stored as UINT32, not UINT16, and an empty field
// between commas is a 0 rather than omitted. Only places after the end of the text are marked
// omitted.
TEST(Utilities, NumericListReader) {
  ATCmdParams* l = nullptr;
  ASSERT_EQ(ATCmdParams_is_numeric_type("12,,-7", 4, &l), 1);
  // owned takes over the list and destroys it at the end of the test; l stays valid as a plain
  // view until then.
  List owned(l);
  EXPECT_EQ(l->params[0].type, AT_PARAM_DATA_TYPE_UINT32);
  EXPECT_EQ(l->params[0].num_val, 12);
  EXPECT_EQ(l->params[1].num_val, 0);  // empty field between two commas
  EXPECT_EQ(l->params[2].num_val, -7);
  EXPECT_EQ(l->params[3].type, AT_PARAM_DATA_TYPE_OMITTED);

  const char* refused[] = {"1,2,3", "1a", "-", "2147483648", "12345678901,1", "1 "};
  for (const char* t : refused) {
    ATCmdParams* r = reinterpret_cast<ATCmdParams*>(0x1);
    EXPECT_EQ(ATCmdParams_is_numeric_type(t, 2, &r), 0) << t;
    EXPECT_EQ(r, nullptr) << t;
  }
  ATCmdParams* m = nullptr;
  // The lowest 32-bit value is accepted here, although ATCmdParams_CreateFromStr refuses the same
  // text.
  ASSERT_EQ(ATCmdParams_is_numeric_type("-2147483648", 1, &m), 1);
  EXPECT_EQ(m->params[0].num_val, INT32_MIN);
  ATCmdParams_Destroy(m);
}

}  // namespace
