// The bounded text copy into a fixed-size field: the text is cut to the field and
// to what the source may hold, the field always ends and holds nothing behind its
// text, and the source is never read past its bound.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "xrv_ulvex_text.h"

namespace {

struct Case {
  const char* what;
  size_t field;
  const char* src;
  size_t src_max;
  std::string expect;  // the whole field afterwards
};

std::string field_bytes(const char* f, size_t n) { return std::string(f, n); }

TEST(TextCopyTest, FieldHoldsTheCutTextEndedAndClearedBehind) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"fits", 8, "abc", 100, "abc\0\0\0\0\0"s},
      {"cut to the field", 4, "abcdef", 100, "abc\0"s},
      {"exactly the field", 4, "abc", 100, "abc\0"s},
      {"source bound first", 8, "abcdef", 2, "ab\0\0\0\0\0\0"s},
      {"source bound beyond the NUL", 8, "ab\0cd", 5, "ab\0\0\0\0\0\0"s},
      {"empty text", 4, "", 10, "\0\0\0\0"s},
      {"null text", 4, nullptr, 10, "\0\0\0\0"s},
      {"one-byte field", 1, "abc", 10, "\0"s},
  };
  for (const Case& c : cases) {
    char field[16];
    std::memset(field, 'x', sizeof field);
    size_t n = xrv_ulvex_copy_text(field, c.field, c.src, c.src_max);
    EXPECT_EQ(c.expect, field_bytes(field, c.field)) << c.what;
    EXPECT_EQ(std::strlen(c.expect.c_str()), n) << c.what;
    EXPECT_EQ('x', field[c.field]) << c.what << ": written past the field";
  }
}

TEST(TextCopyTest, NoFieldTakesNothing) {
  char field[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0u, xrv_ulvex_copy_text(nullptr, 4, "abc", 4));
  EXPECT_EQ(0u, xrv_ulvex_copy_text(field, 0, "abc", 4));
  EXPECT_EQ(std::string(4, 'x'), field_bytes(field, 4));
}

TEST(TextCopyTest, FieldToFieldReadsTheSourceWithinItsSize) {
  struct {
    char src[4];
    char after[4];
  } rec;
  std::memcpy(rec.src, "abcd", 4);  // fills its field, no end
  std::memcpy(rec.after, "ZZZ", 4);
  char dst[8];
  std::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(4u, xrv_ulvex_copy_text(dst, rec.src));
  EXPECT_EQ(std::string("abcd\0\0\0\0", 8), field_bytes(dst, sizeof dst));
}

// A source that ends where readable memory ends: the copy into a smaller field
// reads only what the field takes.
TEST(TextCopyTest, TextWithoutEndIsReadNoFurtherThanTheFieldTakes) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* mem = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void*>(mem));
  ASSERT_EQ(0, mprotect(mem + page, page, PROT_NONE));
  char* src = mem + page - 3;
  std::memcpy(src, "abc", 3);  // no end before the unreadable page
  char field[4];
  EXPECT_EQ(3u, xrv_ulvex_copy_text(field, sizeof field, src));
  EXPECT_STREQ("abc", field);
  char small[3];
  EXPECT_EQ(2u, xrv_ulvex_copy_text(small, sizeof small, src, 1000));
  EXPECT_STREQ("ab", small);
  munmap(mem, 2 * page);
}

}  // namespace
