// The simulated module's console: a command with words it does not take
// answers with its own usage, a number that is not one is refused, and neither
// changes the host's state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "xrv_sim_module.h"
#include "xrv_test_support.h"

namespace {

// Feeds lines to a simulated module's console and compares what it prints. SetUp starts the module
// with host power off and USB disconnected, which gives the slips a known state to leave alone.
// say() empties the shared output list, runs one line and returns what the print callback
// collected. The callback and say() share that list under one lock.
class ModuleConsoleTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // The process id makes the endpoint differ between test processes running at once, and AT port
    // 0 asks for an ephemeral port. It is set before start() so that the module comes up with it.
    setenv("XRV_NLPORT_EC_SIM", std::to_string(0x49800000u + static_cast<uint32_t>(getpid())).c_str(), 1);
    xrv_sim::Scenario sc;
    ASSERT_TRUE(sc.load_text("[at]\nport = 0\n[host]\npower = off\nusb = disconnected\n"));
    std::string error;
    ASSERT_TRUE(sim_.start(sc, 0, &error)) << error;
  }
  void TearDown() override {
    sim_.stop();
    RootedTest::TearDown();
  }
  // The lines one console line prints.
  std::vector<std::string> say(const std::string& line) {
    {
      // The lock is let go before console_line runs, because the print callback takes the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> g(lock_);
      out_.clear();
    }
    // A refused line still returns true; false is the answer to "quit".
    EXPECT_TRUE(sim_.console_line(line));
    std::lock_guard<std::mutex> g(lock_);
    return out_;
  }
  std::mutex lock_;
  std::vector<std::string> out_;
  // Declared after lock_ and out_, so it is destroyed before them and its callback never outlives
  // what it writes to.
  xrv_sim::ModuleSim sim_{[this](const std::string& l) {
    std::lock_guard<std::mutex> g(lock_);
    out_.push_back(l);
  }};
};

TEST_F(ModuleConsoleTest, SlipsAnswerWithTheCommandsUsageAndChangeNothing) {
  const struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"power on extra", "usage: power <on|sleep|off> -- host power state (sets the UDC state)"},
      {"power", "usage: power <on|sleep|off> -- host power state (sets the UDC state)"},
      {"power dim", "usage: power <on|sleep|off> -- host power state (sets the UDC state)"},
      {"status now", "usage: status -- host and service state"},
      {"usb after soon", "usb: after takes seconds (e.g. usb after 2.5), not \"soon\""},
      {"usb after 1e3", "usb: after takes seconds (e.g. usb after 2.5), not \"1e3\""},
      {"mbim open x", "mbim: \"x\" is not a number"},
      {"mbim open 3x", "mbim: \"3x\" is not a number"},
      {"mbim slot 1",
       "usage: mbim open <n> -- MBIM open status datagram (id 3); mbim connect <status> [apn] [user] "
       "[password] [auth] [pdp] -- MBIM connect status datagram (id 0) with the whole APN record; mbim pin "
       "<status> [pin] -- SIM PIN status datagram (id 1); mbim slot <opt> <sim_id> -- slot mapping "
       "datagram (id 2)"},
      {"mbim connect 1 apn user pass two", "mbim: \"two\" is not a number"},
      {"frobnicate", "unknown command; type help"},
  };
  for (const auto& c : cases) {
    auto out = say(c.line);
    ASSERT_EQ(1u, out.size()) << c.line;
    EXPECT_EQ(c.want, out[0]) << c.line;
  }
  // Checked after all the slips, so "power on extra" must not have been carried out as "power on".
  EXPECT_EQ(sim_.host().power(), "off");
  EXPECT_EQ(sim_.host().usb_state(), "disconnected\n");
  // The right words still work.
  EXPECT_EQ(say("power on"), std::vector<std::string>{"power: on"});
  EXPECT_EQ(sim_.host().usb_state(), "configured\n");
  EXPECT_FALSE(sim_.console_line("quit"));
}

}  // namespace
