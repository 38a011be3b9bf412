// The verdict of a collected reply, as the AT users judge it.
#include <gtest/gtest.h>

#include "xrv_pal_at_client.h"

namespace {

TEST(AtFinalResult, LastFinalResultLineDecides) {
  struct Case {
    const char* reply;
    int verdict;
  };
  const Case cases[] = {
      {"\r\nOK\r\n", 1},
      {"OK", 1},
      {"\r\n+CFSN: \"AB12MQ3456\"\r\n\r\nOK\r\n", 1},
      {"\r\nERROR\r\n", -1},
      {"\r\n+CME ERROR: 10\r\n", -1},
      {"\r\n+CMS ERROR: 500\r\n", -1},
      {"\r\nOK\r\n\r\nERROR\r\n", -1},  // an error after an OK is the answer
      {"\r\nERROR\r\nOK\r\n", 1},
      {"\r\n+TEXT: OK\r\n", 0},  // OK inside data is no result
      {"\r\nOKAY\r\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.verdict, xrv_pal_at_final_result(c.reply)) << c.reply;
  EXPECT_EQ(0, xrv_pal_at_final_result(nullptr));
}

}  // namespace
