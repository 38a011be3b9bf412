// On-demand mode: the module keeps no platform connection while idle and an
// SMS signed with the bootstrap key wakes it. Texts that are not such a
// message are deleted and wake nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

// A wake-up text as the platform's SMS gateway sends it.
std::string wake_text(const std::string& code, const std::string& time, const std::string& sign) {
  return "{\"code\":\"" + code + "\",\"time\":\"" + time + "\",\"sign\":\"" + sign + "\"}";
}

// Messages in the SIM's store, as the module's console counts them.
int stored_sms(E2eRun& run) {
  size_t mark = run.console("modem sms list");
  std::string line = run.wait_console("modem: OK", mark, kStepMs);
  size_t p = line.find(" uim ");
  return p == std::string::npos ? -1 : std::atoi(line.c_str() + p + 5);
}

bool offline(E2eRun& run) {
  for (const auto& c : run.platform().connections(run.imei())) {
    if (!c.closed) return false;
  }
  return run.data_address().empty();
}

TEST(OnDemandE2e, SignedSmsWakesTheModuleOtherTextsAreDeleted) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // 1. The platform switches the module to on-demand mode with a short online
  //    time: it goes offline, no connection and no data call.
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"61\",\"mode\":2,\"work_time\":3}");
  ASSERT_FALSE(wait_messages(run, "config/set/result", since, 1, kStepMs).empty());
  ASSERT_TRUE(wait_until([&] { return offline(run); }, kRoadMs)) << "the module stayed online";
  JournalMarks m = run.marks();

  // 2. Texts that are not a signed wake-up: each is read and deleted, and the
  //    module stays offline.
  const std::string key = bootstrap_key(run.imei());
  const std::string good_sign = md5_hex("code=01&time=20261214&key=" + key);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case bad[] = {
      {"wrong signature", wake_text("01", "20261214", md5_hex("code=01&time=20261214&key=wrong-key"))},
      {"missing member", "{\"code\":\"01\",\"sign\":\"" + good_sign + "\"}"},
      {"not JSON", "wake up, please"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    size_t mark = run.console("modem sms text uim " + c.text);
    ASSERT_FALSE(run.wait_console("modem: OK", mark, kStepMs).empty());
    EXPECT_TRUE(wait_until([&] { return stored_sms(run) == 0; }, kStepMs)) << "the text was not deleted";
    EXPECT_TRUE(offline(run));
    EXPECT_TRUE(run.platform().connections(run.imei(), m.connections).empty());
  }

  // 3. The signed wake-up: deleted as well, and the module comes to the platform
  //    (for its online time of a few seconds: it may have left again when the
  //    platform's records are read).
  size_t mark = run.console("modem sms text uim " + wake_text("01", "20261214", good_sign));
  ASSERT_FALSE(run.wait_console("modem: OK", mark, kStepMs).empty());
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs, true)) << "the signed wake-up did not bring the module online";
  EXPECT_EQ(0, stored_sms(run));
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
