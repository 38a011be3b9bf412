// The simulated GNSS receiver: its answers to the GNSS commands, its NMEA
// output read back with the system's own parser, its faults and records, its
// scenario keys and its control language, alone and inside the module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "xrv_pal_gnss.h"
#include "xrv_pal_nmea.h"
#include "xrv_sim_gnss.h"
#include "xrv_sim_modem_state.h"
#include "xrv_sim_module.h"
#include "xrv_test_support.h"

namespace {

using xrv_sim::GnssEngine;

// Feeds AT commands and control lines to a simulated receiver, compares the raw replies, and reads
// the NMEA in them back through the PAL parser, so a position put in must come out again within a
// small tolerance. Receivers come from an empty scenario or from text loaded here; the last test
// reaches one through a whole module. State carries on inside a test: power, error knobs, the
// fault in force and the polls since power-on shape later answers, so the order of commands
// matters. Text that fails to load marks the test failed, yet a receiver is still returned.
GnssEngine engine_of(const std::string& text) {
  xrv_sim::Scenario sc;
  std::string err;
  EXPECT_TRUE(sc.load_text(text, &err)) << err;
  return GnssEngine(sc);
}

// Splits at the line feed and drops a carriage return before it, so "\r\nOK\r\n" gives the single
// entry "OK"; the blank lines that frame a reply vanish.
std::vector<std::string> lines_of(const std::string& reply) {
  std::vector<std::string> out;
  std::istringstream in(reply);
  for (std::string l; std::getline(in, l, '\n');) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// The parser gets the whole reply, framing and final OK included, as a C string. Its return value
// is not looked at: callers judge the outcome by IsValid.
xrv_pal_gnss_info fix_of(const std::string& reply) {
  xrv_pal_gnss_info info;
  xrv_pal_parse_gnss_nmea_data(reply.c_str(), &info);
  return info;
}

TEST(SimGnss, PowerAndQueries) {
  xrv_sim::Scenario none;
  GnssEngine g(none);
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPS?")) << "receiver off";
  EXPECT_EQ("\r\n+QXGPSPOWER: 0\r\n\r\nOK\r\n", g.at("AT+QXGPSPOWER?"));
  EXPECT_EQ("\r\nOK\r\n", g.at("AT+QXGPSPOWER=1"));
  // Command names are matched without regard to case.
  EXPECT_EQ("\r\n+QXGPSPOWER: 1\r\n\r\nOK\r\n", g.at("at+qxgpspower?"));
  g.set_compact_format(true);
  EXPECT_EQ("\r\n+QXGPSPOWER:1\r\n\r\nOK\r\n", g.at("AT+QXGPSPOWER?"));
  EXPECT_EQ("\r\n+QXGPSEPO:0\r\n\r\nOK\r\n", g.at("AT+QXGPSEPO?"));
  EXPECT_EQ("\r\nOK\r\n", g.at("AT+QXGPSEPO=2"));
  // A refused value leaves the setting alone: epo() still gives the 2 set just before.
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPSEPO=3"));
  EXPECT_EQ(2u, g.epo());
  // The reply gives the number of pairs, then one pair a line. The compact format set above does
  // not take the space out of this one.
  EXPECT_EQ("\r\n+QXGPSCFG: 2\r\n0,1\r\n3,0\r\n\r\nOK\r\n", g.at("AT+QXGPSCFG?"));
  EXPECT_EQ("\r\nOK\r\n", g.at("AT+QXGPSCFG=3,1"));
  EXPECT_EQ("\r\nOK\r\n", g.at("AT+QXGPSCFG=5,7"));
  // Setting a known key replaces its value (3,0 becomes 3,1), while an unknown key is added as a
  // new pair.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 1}, {3, 1}, {5, 7}}), g.cfg());
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPSCERT?"));
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXAGPSSERV?"));
  EXPECT_EQ("\r\nOK\r\n", g.at("AT+QXGPSPOWER=0"));
  EXPECT_EQ((std::vector<int>{1, 0}), g.power_changes());
  // Refused commands are recorded too: the 14 include the three queries answered with ERROR and
  // the rejected EPO value.
  EXPECT_EQ(14u, g.commands().size());
  EXPECT_EQ("AT+QXGPS?", g.commands().front());
}

TEST(SimGnss, NoFixForTheScriptedPollsThenAFullFix) {
  xrv_sim::Scenario none;
  GnssEngine g(none);
  ASSERT_EQ("\r\nOK\r\n", g.at("AT+QXGPSPOWER=1"));
  for (int poll = 1; poll <= 3; ++poll) {
    std::string reply = g.at("AT+QXGPS?");
    // The closing OK with its line ends is six characters; a shorter reply would make the
    // subtraction below wrap and substr throw.
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ("\r\nOK\r\n", reply.substr(reply.size() - 6));
    for (const std::string& l : lines_of(reply)) {
      if (l == "OK") continue;
      EXPECT_TRUE(nmea_check(l.c_str(), true)) << l;  // every checksum right
    }
    xrv_pal_gnss_info f = fix_of(reply);
    // Without a scenario the first two polls after power-on have no fix and the third has one.
    EXPECT_EQ(poll == 3 ? 1u : 0u, f.IsValid) << poll;
    if (poll < 3) continue;
    EXPECT_NEAR(48.1173, f.Latitude, 1e-4);
    EXPECT_NEAR(11.516667, f.Longitude, 1e-4);
    EXPECT_NEAR(545.4, f.Altitude, 1e-3);
    EXPECT_NEAR(0.9, f.Hdop, 1e-6);
    EXPECT_EQ(XRV_PAL_GNSS_SAT_GPS, f.SatType);
    EXPECT_EQ(8, f.Satellite_num);
    // The sentence's UTC time is the machine's clock.
    EXPECT_LE(std::llabs(static_cast<long long>(f.Timestamp) - static_cast<long long>(std::time(nullptr))), 2);
  }
  // A new power-on starts the script again.
  g.at("AT+QXGPSPOWER=0");
  g.at("AT+QXGPSPOWER=1");
  // The first poll after the new power-on has no fix again, although the last poll before it had
  // one.
  EXPECT_EQ(0u, fix_of(g.at("AT+QXGPS?")).IsValid);
}

// The keys replace the defaults rather than add to them: cfg holds just the two pairs given, power
// is on without a command, and with nofix_polls at 0 the first poll has a fix.
TEST(SimGnss, ScenarioKeys) {
  GnssEngine g = engine_of(
      "[gnss]\nlat = -22.9068\nlon = -43.1729\nalt = 11\nhdop = 2.5\ngps = 0\nglonass = 3\nbeidou = 5\n"
      "talker = gn\nnofix_polls = 0\nerrors = epo_set, cfg_query\nformat = compact\npower = 1\nepo = 1\n"
      "cfg = 3,1;7,2\n");
  EXPECT_TRUE(g.power());
  EXPECT_EQ(1u, g.epo());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 1}, {7, 2}}), g.cfg());
  // An error key refuses one form of a command: setting EPO fails here, while the EPO query below
  // still answers with the scenario's 1.
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPSEPO=2"));
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPSCFG?"));
  EXPECT_EQ("\r\n+QXGPSEPO:1\r\n\r\nOK\r\n", g.at("AT+QXGPSEPO?"));
  std::string reply = g.at("AT+QXGPS?");
  EXPECT_NE(std::string::npos, reply.find("$GNRMC,"));
  EXPECT_NE(std::string::npos, reply.find("$GNGGA,"));
  xrv_pal_gnss_info f = fix_of(reply);
  EXPECT_EQ(1u, f.IsValid);
  EXPECT_NEAR(-22.9068, f.Latitude, 1e-4);
  EXPECT_NEAR(-43.1729, f.Longitude, 1e-4);
  EXPECT_EQ(XRV_PAL_GNSS_SAT_MIXED, f.SatType);
  // The three constellations are summed: 0 GPS, 3 GLONASS and 5 BeiDou make 8.
  EXPECT_EQ(8, f.Satellite_num);
}

TEST(SimGnss, Faults) {
  xrv_sim::Scenario none;
  GnssEngine g(none);
  // Removes the polls without a fix, so that a missing position below is the work of the fault and
  // not of the start-up script.
  g.set_nofix_polls(0);
  g.at("AT+QXGPSPOWER=1");
  g.set_fault(xrv_sim::GnssFault::never);
  EXPECT_EQ(0u, fix_of(g.at("AT+QXGPS?")).IsValid);
  g.set_fault(xrv_sim::GnssFault::empty);
  std::string empty = g.at("AT+QXGPS?");
  // Status A claims a valid fix, but the four fields after it, latitude and longitude with their
  // hemispheres, are empty. The parser must not take the status alone for a position.
  EXPECT_NE(std::string::npos, empty.find(",A,,,,,"));
  EXPECT_EQ(0u, fix_of(empty).IsValid);
  g.set_fault(xrv_sim::GnssFault::error);
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPS?"));
  g.set_fault(xrv_sim::GnssFault::silent);
  EXPECT_EQ("", g.at("AT+QXGPS?"));
  g.set_fault(xrv_sim::GnssFault::nook);
  std::string nook = g.at("AT+QXGPS?");
  EXPECT_EQ(std::string::npos, nook.find("OK"));
  // The position still parses although the closing OK is missing.
  EXPECT_EQ(1u, fix_of(nook).IsValid);
  g.set_fault(xrv_sim::GnssFault::oversize);
  std::string big = g.at("AT+QXGPS?");
  EXPECT_GT(big.size(), 2048u);
  // find gives npos when the text is absent, so this bound also proves that an RMC sentence is
  // there at all.
  EXPECT_LT(big.find("RMC,"), 16u) << "the fix comes first";
  g.set_fault(xrv_sim::GnssFault::garbage);
  std::string junk = g.at("AT+QXGPS?");
  EXPECT_EQ(0u, fix_of(junk).IsValid);
  bool long_line = false, binary = false;
  for (const std::string& l : lines_of(junk)) long_line = long_line || l.size() > 255;
  // The cast matters where char is signed: a byte such as 0x80 would be negative there and never
  // reach the limit.
  for (char c : junk) binary = binary || static_cast<unsigned char>(c) >= 0x80 || c == '\0';
  EXPECT_TRUE(long_line);
  EXPECT_TRUE(binary);
  EXPECT_NE(std::string::npos, junk.find("\r\nGPRMC,")) << "a line without its dollar";
}

TEST(SimGnss, ErrorKnobsAndOnTime) {
  xrv_sim::Scenario none;
  GnssEngine g(none);
  // An unknown knob name is reported by the return value.
  EXPECT_FALSE(g.set_error("bogus", true));
  ASSERT_TRUE(g.set_error("power_off", true));
  EXPECT_EQ("\r\nOK\r\n", g.at("AT+QXGPSPOWER=1"));
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPSPOWER=0"));
  EXPECT_TRUE(g.power());
  EXPECT_EQ(std::vector<int>{1}, g.power_changes()) << "a refused command changes nothing";
  int64_t first = g.on_time_ms();
  // Spins until the on-time count moves, which shows that the receiver kept running through the
  // refused power-off and makes the comparison with the first reading below a strict one.
  while (g.on_time_ms() == first) {
  }
  g.set_error("power_off", false);
  EXPECT_EQ("\r\nOK\r\n", g.at("AT+QXGPSPOWER=0"));
  int64_t total = g.on_time_ms();
  EXPECT_GT(total, first);
  EXPECT_EQ(total, g.on_time_ms()) << "off: no more time counts";
  // Clearing the records resets both the on-time and the list of power changes.
  g.clear_records();
  EXPECT_EQ(0, g.on_time_ms());
  EXPECT_TRUE(g.power_changes().empty());
}

TEST(SimGnss, ControlLanguage) {
  xrv_sim::Scenario none;
  GnssEngine g(none);
  EXPECT_EQ("OK", g.command("fix 51.5 -0.12 35 1.1"));
  EXPECT_EQ("OK", g.command("sats 4 2 0"));
  EXPECT_EQ("OK", g.command("talker GN"));
  EXPECT_EQ("OK", g.command("nofix 0"));
  EXPECT_EQ("OK", g.command("power 1"));
  EXPECT_EQ("OK", g.command("cfg 3 1"));
  xrv_pal_gnss_info f = fix_of(g.at("AT+QXGPS?"));
  EXPECT_NEAR(51.5, f.Latitude, 1e-4);
  EXPECT_NEAR(-0.12, f.Longitude, 1e-4);
  EXPECT_EQ(6, f.Satellite_num);
  std::string show = g.command("show");
  // rfind with position 0 can match at the very start alone, so a result of 0 means "begins with";
  // the bad lines below are tested in the same way.
  EXPECT_EQ(0u, show.rfind("OK power 1 ", 0)) << show;
  EXPECT_NE(std::string::npos, show.find("talker GN"));
  EXPECT_NE(std::string::npos, show.find("cfg 0,1 3,1"));
  EXPECT_EQ("OK", g.command("fault garbage"));
  EXPECT_EQ("OK", g.command("error cfg_set on"));
  EXPECT_EQ("\r\nERROR\r\n", g.at("AT+QXGPSCFG=3,0"));
  // Among these are a latitude beyond 90, a fix without a longitude, a negative satellite count
  // and names that do not exist. The error knob is called power_off, so plain "power" is refused.
  const char* bad[] = {"fix 91 0",  "fix 1",     "fault weird", "error power on", "sats -1 0 0",
                       "talker XX", "delay 5 1", "epo 3",       "power 2",        "frobnicate"};
  for (const char* line : bad) EXPECT_EQ(0u, g.command(line).rfind("ERROR", 0)) << line;
}

// The module as a whole: the receiver answers on the AT port, and its control
// language is reached from the console and through the modem's control words.
TEST(SimGnssModule, ConsoleControlAndAtPort) {
  xrv_test::TempRoot root;
  ASSERT_EQ(0, xrv_seam_host_set_root(root.path().c_str()));
  // The lock and the list are declared before the simulator so that they are destroyed after it:
  // its print callback holds references to both.
  std::mutex lock;
  std::vector<std::string> printed;
  xrv_sim::ModuleSim sim([&](const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    printed.push_back(line);
  });
  xrv_sim::Scenario sc;
  ASSERT_TRUE(sc.load_text("[at]\nport = 0\n[gnss]\nnofix_polls = 0\n"));
  std::string err;
  ASSERT_TRUE(sim.start(sc, 0, &err)) << err;
  // Searches everything printed since the start, not just the answer to the latest line, so each
  // text looked for must be one that earlier output could not contain.
  auto has = [&](const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& l : printed) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  };
  sim.console_line("gnss fix 10.5 20.25");
  EXPECT_TRUE(has("gnss: OK"));
  sim.console_line("AT+QXGPSPOWER=1");
  sim.console_line("AT+QXGPSPOWER?");
  EXPECT_TRUE(has("+QXGPSPOWER: 1"));
  sim.console_line("AT+QXGPS?");
  EXPECT_TRUE(has("RMC,"));
  // NMEA writes degrees and minutes together: 10.5 degrees is 10 degrees 30 minutes, or 1030.0000,
  // and 20.25 is 20 degrees 15 minutes, or 02015.0000.
  EXPECT_TRUE(has(",1030.0000,N,02015.0000,E,"));
  // The modem's control words reach the same receiver: it reports the power that was switched on
  // by the AT command above.
  EXPECT_EQ(0u, sim.modem().command("gnss show").rfind("OK power 1", 0));
  sim.console_line("modem cell 99");
  EXPECT_EQ(99u, sim.modem().state().network.cell_id);
  sim.console_line("gnss help");
  EXPECT_TRUE(has("gnss fault none|never"));
  sim.stop();
}

}  // namespace
