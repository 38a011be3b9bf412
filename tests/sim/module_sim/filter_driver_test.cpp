// The simulated host's MBIM filter driver: its answers to a switch request (at
// once, late, none, absent), its own handshake after a set time, the record of
// what it heard and sent, and its scenario keys and console words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "xrv_sim_filter_driver.h"
#include "xrv_sim_module.h"
#include "xrv_test_support.h"

namespace {

using Confirm = xrv_sim::FilterDriver::Confirm;
using Strings = std::vector<std::string>;
// Exercises the simulated filter driver, first alone and then inside a simulated module. Alone, it
// is handed request text through on_mbim_text, and its AT lines go to a Port that notes them and
// answers OK. Answers and handshakes may go out later from the driver's side, so tests wait on its
// record or confirmations, or call stop() before comparing. The module test reaches the same
// settings through scenario keys and console words.
constexpr int kLong = 30000;  // generous limit of every wait

// The module's AT port as the driver sees it: it takes every line and answers
// OK.
struct Port {
  // Guards lines, since the driver may send from a thread of its own while the test reads.
  std::mutex lock;
  Strings lines;
  // The returned function keeps a pointer to this Port, so the Port must outlive the driver. Tests
  // declare it first, which makes it the last to be destroyed.
  xrv_sim::FilterDriver::Send send() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back(line);
      return std::string("\r\nOK\r\n");
    };
  }
  Strings taken() {
    std::lock_guard<std::mutex> g(lock);
    return lines;
  }
};

const char kRequest[] = "+QXRVLH2M: 1,2,1\r";

// One scripted reaction to kRequest. The last number of the sent row follows confirm: 1 for
// enabled, 0 for disabled, 2 for busy. In record, control characters appear escaped, so the
// request's carriage return is a backslash and an r.
struct AnswerCase {
  const char* name;
  Confirm confirm;
  bool present;
  Strings sent;    // the rows the driver sends for the request
  Strings record;  // what it keeps of it
};

TEST(SimFilterDriver, AnswersASwitchRequestAsScripted) {
  const AnswerCase cases[] = {
      {"enabled",
       Confirm::kEnabled,
       true,
       {"AT+QXRVLH2M=1,1,1"},
       {"saw +QXRVLH2M: 1,2,1\\r", "sent AT+QXRVLH2M=1,1,1 -> \\r\\nOK\\r\\n"}},
      {"disabled",
       Confirm::kDisabled,
       true,
       {"AT+QXRVLH2M=1,1,0"},
       {"saw +QXRVLH2M: 1,2,1\\r", "sent AT+QXRVLH2M=1,1,0 -> \\r\\nOK\\r\\n"}},
      {"busy",
       Confirm::kBusy,
       true,
       {"AT+QXRVLH2M=1,1,2"},
       {"saw +QXRVLH2M: 1,2,1\\r", "sent AT+QXRVLH2M=1,1,2 -> \\r\\nOK\\r\\n"}},
      {"none", Confirm::kNone, true, {}, {"saw +QXRVLH2M: 1,2,1\\r", "no answer to +QXRVLH2M: 1,2,1\\r"}},
      {"absent", Confirm::kEnabled, false, {}, {"unheard +QXRVLH2M: 1,2,1\\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Port port;
    xrv_sim::FilterDriver driver(port.send());
    driver.set_confirmation(c.confirm);
    driver.set_present(c.present);
    // Text that is not a request must leave no trace: neither record nor urcs below contains it.
    driver.on_mbim_text("some other text");
    driver.on_mbim_text(kRequest);
    driver.stop();  // waits for the answer's thread
    EXPECT_EQ(port.taken(), c.sent);
    EXPECT_EQ(driver.record(), c.record);
    // An absent driver notes the request as unheard in its record but does not count it among the
    // URCs it received.
    EXPECT_EQ(driver.urcs(), c.present ? Strings{kRequest} : Strings{});
    EXPECT_EQ(driver.confirmations().size(), c.sent.size());
  }
}

TEST(SimFilterDriver, ALateAnswerGoesOutLaterOrIsDroppedWhenTheDriverStops) {
  Port port;
  xrv_sim::FilterDriver driver(port.send());
  driver.set_answer_delay_ms(100);
  driver.on_mbim_text(kRequest);
  ASSERT_TRUE(driver.wait_confirmations(1, kLong));
  EXPECT_EQ(port.taken(), Strings{"AT+QXRVLH2M=1,1,1"});

  // An answer still pending when the driver stops never goes out.
  driver.set_answer_delay_ms(600000);
  driver.set_confirmation(Confirm::kBusy);
  driver.on_mbim_text(kRequest);
  driver.stop();
  EXPECT_EQ(port.taken(), Strings{"AT+QXRVLH2M=1,1,1"});
  EXPECT_EQ(driver.record().back(), "late answer 2 dropped");
}

TEST(SimFilterDriver, HandshakesByItselfAfterTheSetTimeUnlessReplacedOrAbsent) {
  Port port;
  xrv_sim::FilterDriver driver(port.send());
  driver.handshake_after(50);
  // wait_record is content with part of a row: the full one goes on with an arrow and the port's
  // answer.
  ASSERT_TRUE(driver.wait_record("sent AT+QXRVLH2M=0,1,0", kLong));
  EXPECT_EQ(port.taken(), Strings{"AT+QXRVLH2M=0,1,0"});

  // A new plan replaces the pending one; "never" drops it.
  driver.handshake_after(600000);
  // A negative time means never. If either plan were still alive, the port would hold more than
  // the one handshake already sent.
  driver.handshake_after(-1);
  driver.stop();
  EXPECT_EQ(port.taken().size(), 1u);

  // An absent driver does not handshake.
  driver.set_present(false);
  // The driver accepts a new plan after stop(). With 0 the plan falls due at once, and its outcome
  // is recorded although nothing is sent.
  driver.handshake_after(0);
  ASSERT_TRUE(driver.wait_record("no handshake (absent)", kLong));
  driver.stop();
  EXPECT_EQ(port.taken().size(), 1u);
}

TEST(SimFilterDriver, ScenarioKeys) {
  // For rows with ok false only the refusal and its error text are checked; the loop skips their
  // remaining columns. "absent" changes present alone and leaves the confirmation at enabled.
  struct {
    const char* text;
    bool ok;
    Confirm confirm;
    bool present;
    int answer_ms;
  } cases[] = {
      {"", true, Confirm::kEnabled, true, 0},
      {"[host]\nfilter = busy\nfilter_answer_ms = 2500\n", true, Confirm::kBusy, true, 2500},
      {"[host]\nfilter = absent\nfilter_handshake_ms = never\n", true, Confirm::kEnabled, false, 0},
      {"[host]\nfilter = none\nfilter_handshake_ms = 10\n", true, Confirm::kNone, true, 0},
      {"[host]\nfilter = maybe\n", false, Confirm::kEnabled, true, 0},
      {"[host]\nfilter_answer_ms = -5\n", false, Confirm::kEnabled, true, 0},
      {"[host]\nfilter_answer_ms = soon\n", false, Confirm::kEnabled, true, 0},
      {"[host]\nfilter_handshake_ms = later\n", false, Confirm::kEnabled, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Port port;
    // A fresh driver for each case keeps one scenario's settings from passing for the next one's
    // defaults.
    xrv_sim::FilterDriver driver(port.send());
    xrv_sim::Scenario sc;
    ASSERT_TRUE(sc.load_text(c.text));
    std::string error;
    EXPECT_EQ(driver.configure(sc, &error), c.ok);
    EXPECT_EQ(error.empty(), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(driver.confirmation(), c.confirm);
    EXPECT_EQ(driver.present(), c.present);
    EXPECT_EQ(driver.answer_delay_ms(), c.answer_ms);
  }
  // The scenario's handshake time is kept.
  Port port;
  xrv_sim::FilterDriver driver(port.send());
  xrv_sim::Scenario sc;
  ASSERT_TRUE(sc.load_text("[host]\nfilter_handshake_ms = 20\n"));
  // Configuring is enough to schedule the handshake: handshake_after is never called here. The
  // error pointer may be null.
  ASSERT_TRUE(driver.configure(sc, nullptr));
  EXPECT_TRUE(driver.wait_record("sent AT+QXRVLH2M=0,1,0", kLong));
}

class SimFilterDriverModule : public xrv_test::RootedTest {};

TEST_F(SimFilterDriverModule, ConsoleWordsAndScenarioOfTheSimulatedModule) {
  // The lock and the list come before sim, whose callback refers to both, so they are still there
  // when it is destroyed.
  std::mutex lock;
  Strings out;
  xrv_sim::ModuleSim sim([&](const std::string& l) {
    std::lock_guard<std::mutex> g(lock);
    out.push_back(l);
  });
  auto printed = [&](const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    return std::find(out.begin(), out.end(), line) != out.end();
  };
  xrv_test::use_netlink_ports();
  xrv_sim::Scenario bad;
  ASSERT_TRUE(bad.load_text("[at]\nport = 0\n[host]\nfilter = maybe\n"));
  std::string error;
  {
    // A bad filter key makes the whole module refuse to start, with an error naming the key. The
    // block destroys this module before the next one starts.
    xrv_sim::ModuleSim refused(nullptr);
    EXPECT_FALSE(refused.start(bad, 0, &error));
    EXPECT_NE(error.find("[host] filter"), std::string::npos) << error;
  }
  xrv_sim::Scenario sc;
  ASSERT_TRUE(
      sc.load_text("[at]\nport = 0\n[host]\nusb_after = never\nfilter "
                   "= busy\nfilter_answer_ms = 700\n"));
  ASSERT_TRUE(sim.start(sc, 0, &error)) << error;
  EXPECT_EQ(sim.filter().confirmation(), Confirm::kBusy);
  EXPECT_EQ(sim.filter().answer_delay_ms(), 700);

  sim.console_line("filter late 0");
  EXPECT_EQ(sim.filter().answer_delay_ms(), 0);
  // The negative delay is refused and the 0 set just before stays.
  sim.console_line("filter late -3");
  EXPECT_EQ(sim.filter().answer_delay_ms(), 0);
  sim.console_line("filter auto absent");
  EXPECT_FALSE(sim.filter().present());
  // Naming a confirmation also brings back a driver that was absent.
  sim.console_line("filter auto none");
  EXPECT_TRUE(sim.filter().present());
  EXPECT_EQ(sim.filter().confirmation(), Confirm::kNone);
  // The handshake goes out even though the confirmation is none, which governs only answers to
  // requests.
  sim.console_line("filter handshake after 10");
  ASSERT_TRUE(sim.filter().wait_record("sent AT+QXRVLH2M=0,1,0", kLong));
  sim.console_line("filter handshake after never");
  EXPECT_TRUE(printed("filter: handshakes by itself never"));
  sim.console_line("filter record");
  {
    // The block releases the lock before stop(), as anything the module prints needs it.
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& l) {
      return l.rfind("filter: sent AT+QXRVLH2M=0,1,0 -> ", 0) == 0;
    }));
  }
  sim.stop();
}

}  // namespace
