// The search for a run's secrets finds them in every form a log line could
// carry them, in any file outside the places that keep them by design.
#include <gtest/gtest.h>

#include <string>

#include "e2e_secrets.h"
#include "xrv_test_support.h"

namespace xrv_e2e {
namespace {

// Searching backwards from position 0 can match only at the start, so a path such as
// "/data/vault/x" is not exempt.
bool only_vault(const std::string& rel) { return rel.rfind("/vault/", 0) == 0; }

TEST(SecretsCheck, FindsEachFormOutsideTheVaultAndNothingElse) {
  Secrets s;
  const std::string pw = s.make("password", 12);
  ASSERT_EQ(12u, pw.size());
  ASSERT_EQ(pw, s.value("password"));
  std::string hex_spaced, hex_upper;
  const char* d = "0123456789abcdef";
  const char* u = "0123456789ABCDEF";
  // The unsigned type keeps both nibbles within 0 to 15 as table indexes; a byte 0x6b becomes "6b"
  // in one text and "6B" in the other.
  for (unsigned char c : pw) {
    if (!hex_spaced.empty()) hex_spaced += ' ';
    hex_spaced += d[c >> 4];
    hex_spaced += d[c & 15];
    hex_upper += u[c >> 4];
    hex_upper += u[c & 15];
  }
  struct Case {
    const char* name;
    std::string text;
    bool found;
  };
  // The order matters: the tree search below takes entries 1 (the spaced hex) and 4 (the masked
  // password) by index.
  const Case cases[] = {
      {"plain", "[ MQTT] password: " + pw + " \n", true},
      {"spaced hex dump", "[ NET] str_buf:" + hex_spaced + " \n", true},
      {"upper hex", "key=" + hex_upper, true},
      {"base64", "auth " + Secrets::forms(pw).back(), true},
      {"a different text", "password: ********", false},
      {"a part of it only", "password: " + pw.substr(0, 6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.found, !s.find_in(c.text, "line").empty());
  }

  xrv_test::TempRoot root;
  root.write_file("/data/log.txt", "start\n" + cases[1].text);
  root.write_file("/vault/record", pw);
  root.write_file("/clean.txt", cases[4].text);
  // The record holds the plain password, so only the predicate keeps it out of the result.
  auto found = s.find_in_tree(root.path(), only_vault);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("/data/log.txt: password (spaced hex)", found[0]);
  // With no predicate the record counts too: log and record make 2, and the masked text still adds
  // nothing.
  EXPECT_EQ(2u, s.find_in_tree(root.path(), nullptr).size());
}

}  // namespace
}  // namespace xrv_e2e
