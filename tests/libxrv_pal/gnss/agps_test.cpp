// GNSS power and A-GPS control: what each operation sends to the receiver, in
// which order, and what it returns; and the configuration reply parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gnss_fixture.h"
#include "xrv_pal_agps_control.h"

namespace gnss_test {
namespace {

using Lines = std::vector<std::string>;

// Written without CR LF because transcript() lists commands that way; the line ends on the wire
// are checked separately through received_bytes().
const char kPowerQ[] = "AT+QXGPSPOWER?";
const char kPowerOff[] = "AT+QXGPSPOWER=0";
const char kPowerOn[] = "AT+QXGPSPOWER=1";
const char kEpoQ[] = "AT+QXGPSEPO?";
const char kCfgQ[] = "AT+QXGPSCFG?";

// Rows are looked up by number, so each row's type must equal its index. The stored lengths are
// strlen() plus 1; editing a command string means editing its length too.
TEST(AgpsTable, RowsAndLengthsCountingTheTerminator) {
  for (int i = 0; i < XRV_PAL_AGPS_CMD_ROWS; ++i) {
    const xrv_pal_agps_cmd& r = xrv_pal_agps_cmd_table[i];
    EXPECT_EQ(i, r.type);
    EXPECT_EQ(std::strlen(r.query) + 1, r.query_len) << i;
    EXPECT_EQ(std::strlen(r.set) + 1, r.set_len) << i;
    EXPECT_EQ("\r\n", std::string(r.query).substr(std::strlen(r.query) - 2)) << i;
  }
  EXPECT_STREQ("AT+QXGPSCFG=x,x\r\n", xrv_pal_agps_cmd_table[3].set);
  // Pins the offsets of the changeable characters in the set commands. In "AT+QXGPSCFG=x,x" the
  // type sits at 12 and the value at 14, which is where 3 and 1 appear in the "AT+QXGPSCFG=3,1"
  // sent by the SUPL test.
  EXPECT_EQ('x', xrv_pal_agps_cmd_table[3].set[12]);
  EXPECT_EQ('x', xrv_pal_agps_cmd_table[3].set[14]);
  EXPECT_EQ('0', xrv_pal_agps_cmd_table[6].set[14]);
}

class Agps : public GnssTest {};

TEST_F(Agps, PowerSetSendsItsCommandAndNeedsTheModemsOk) {
  // A value other than 0 or 1 is refused before anything is sent, hence the empty transcript.
  EXPECT_EQ(-1, xrv_pal_gnss_set_gps_power(2));
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(0, xrv_pal_gnss_set_gps_power(1));
  EXPECT_TRUE(engine().power());
  EXPECT_EQ(0, xrv_pal_gnss_set_gps_power(0));
  EXPECT_FALSE(engine().power());
  EXPECT_EQ((Lines{kPowerOn, kPowerOff}), transcript());
  // Each sent with its CR LF.
  EXPECT_NE(std::string::npos, service().received_bytes().find("AT+QXGPSPOWER=1\r\nAT+QXGPSPOWER=0\r\n"));
  engine().set_error("power_set", true);
  EXPECT_EQ(15, xrv_pal_gnss_set_gps_power(1)) << "an ERROR answer is no success";
  EXPECT_FALSE(engine().power());
}

struct StateCase {
  const char* reply;
  int32_t rc;
  uint32_t value;  // expected, or the untouched 77
};

TEST_F(Agps, PowerAndEpoStatesFromTheirReplies) {
  // A blank after the colon is optional. The "+X: 1 +Y: 0" row holds both values and reads as 0,
  // so here 0 wins over 1. A reply with neither value gives 15, the same as ERROR.
  const StateCase power[] = {
      {"\r\n+QXGPSPOWER: 1\r\n\r\nOK\r\n", 0, 1}, {"\r\n+QXGPSPOWER:1\r\n\r\nOK\r\n", 0, 1},
      {"\r\n+QXGPSPOWER: 0\r\n\r\nOK\r\n", 0, 0}, {"\r\n+QXGPSPOWER:0\r\n\r\nOK\r\n", 0, 0},
      {"\r\n+X: 1 +Y: 0\r\n\r\nOK\r\n", 0, 0},    {"\r\nERROR\r\n", 15, 77},
      {"\r\n+QXGPSPOWER\r\n\r\nOK\r\n", 15, 77},
  };
  for (const StateCase& c : power) {
    service().set_reply("AT+QXGPSPOWER", c.reply);
    // 77 is a value no reply contains, so finding it afterwards shows that a failed read did not
    // touch the output.
    uint32_t v = 77;
    EXPECT_EQ(c.rc, xrv_pal_gnss_get_gps_power(&v)) << xrv_sim::at_escape(c.reply);
    EXPECT_EQ(c.value, v) << xrv_sim::at_escape(c.reply);
  }
  // Unlike the power state, a 1 or a 2 wins over a 0 in the same reply, whichever comes first.
  const StateCase epo[] = {
      {"\r\n+QXGPSEPO: 2\r\n\r\nOK\r\n", 0, 2}, {"\r\n+QXGPSEPO:2\r\n\r\nOK\r\n", 0, 2},
      {"\r\n+X: 0 +Y: 1\r\n\r\nOK\r\n", 0, 1},  {"\r\n+X: 2 +Y: 0\r\n\r\nOK\r\n", 0, 2},
      {"\r\n+QXGPSEPO: 0\r\n\r\nOK\r\n", 0, 0}, {"\r\nERROR\r\n", 15, 77},
  };
  for (const StateCase& c : epo) {
    service().set_reply("AT+QXGPSEPO", c.reply);
    uint32_t v = 77;
    EXPECT_EQ(c.rc, xrv_pal_gnss_get_agps_status(&v)) << xrv_sim::at_escape(c.reply);
    EXPECT_EQ(c.value, v) << xrv_sim::at_escape(c.reply);
  }
}

TEST_F(Agps, EpoOnAndOffSendOnlyWhatChanges) {
  // Off while off: the query alone.
  EXPECT_EQ(0, xrv_pal_gnss_disable_agps());
  EXPECT_EQ((Lines{kEpoQ}), transcript());
  // 0 or 3: refused without traffic.
  engine().clear_records();
  EXPECT_EQ(-1, xrv_pal_gnss_enable_agps(0));
  EXPECT_EQ(-1, xrv_pal_gnss_enable_agps(3));
  EXPECT_TRUE(transcript().empty());
  // Off to 1, 1 to 1, 1 to 2 directly, 2 off.
  EXPECT_EQ(0, xrv_pal_gnss_enable_epo());
  EXPECT_EQ(0, xrv_pal_gnss_enable_agps(1));
  EXPECT_EQ(0, xrv_pal_gnss_enable_qepo());
  EXPECT_EQ(2u, engine().epo());
  EXPECT_EQ(0, xrv_pal_gnss_disable_agps());
  EXPECT_EQ(0u, engine().epo());
  // Every call starts with a query. Enabling 1 when it is already 1 adds only that query, and the
  // change from 1 to 2 is a single command with no step through 0.
  EXPECT_EQ((Lines{kEpoQ, "AT+QXGPSEPO=1", kEpoQ, kEpoQ, "AT+QXGPSEPO=2", kEpoQ, "AT+QXGPSEPO=0"}), transcript());
  // A failed query: 2, not 15; a refused set: 15.
  engine().set_error("epo_query", true);
  EXPECT_EQ(2, xrv_pal_gnss_disable_agps());
  EXPECT_EQ(2, xrv_pal_gnss_enable_agps(1));
  engine().set_error("epo_query", false);
  engine().set_error("epo_set", true);
  EXPECT_EQ(15, xrv_pal_gnss_enable_agps(1));
  // A refused set leaves the receiver in the state it had, here still off from the disable above.
  EXPECT_EQ(0u, engine().epo());
}

struct ParseCase {
  const char* name;
  const char* reply;
  int32_t rc;
  // Type and value of each pair, in the order of the reply.
  std::vector<std::pair<int, int>> pairs;
};

TEST(AgpsCfgParse, RepliesToPairs) {
  // Builds the pairs 0,100 up to 11,111. The parser keeps at most ten, so 10,110 and 11,111 are
  // the ones left out.
  std::string twelve = "+QXGPSCFG:\r\n";
  for (int i = 0; i < 12; ++i) twelve += std::to_string(i) + "," + std::to_string(100 + i) + "\r\n";
  twelve += "OK\r\n";
  std::vector<std::pair<int, int>> ten;
  for (int i = 0; i < 10; ++i) ten.emplace_back(i, 100 + i);
  // One row points into the string twelve, so that string must stay alive and unchanged while the
  // table is in use. Other rows show that leading blanks and trailing text are tolerated around a
  // pair, while "5;6" and an oversized number skip just their own line.
  const ParseCase cases[] = {
      {"header, two pairs, blank lines", "\r\n+QXGPSCFG:\r\n0,1\r\n3,0\r\n\r\nOK\r\n", 0, {{0, 1}, {3, 0}}},
      {"a pair on the header line is not read", "+QXGPSCFG: 3,1\r\nOK\r\n", 0, {}},
      {"twelve pairs give the first ten", twelve.c_str(), 0, ten},
      {"a line that is no pair is skipped",
       "+QXGPSCFG:\r\n1,2\r\nfoo\r\n  -3, 4 trailing\r\n5;6\r\nOK\r\n",
       0,
       {{1, 2}, {-3, 4}}},
      {"nothing after OK is read", "+QXGPSCFG:\r\n1,2\r\nOK\r\n3,4\r\n", 0, {{1, 2}}},
      {"a number too large for 32 bits is no pair", "+QXGPSCFG:\r\n1,99999999999\r\n2,3\r\nOK\r\n", 0, {{2, 3}}},
      {"no header", "\r\n0,1\r\nOK\r\n", 13, {}},
      {"header without a line end", "\r\n+QXGPSCFG: 0,1", 13, {}},
  };
  for (const ParseCase& c : cases) {
    xrv_pal_gnss_cfg_list list = {nullptr, 0};
    EXPECT_EQ(c.rc, xrv_pal_parse_gnss_cfg_at_response(c.reply, &list)) << c.name;
    std::vector<std::pair<int, int>> got;
    for (uint32_t i = 0; i < list.count; ++i) got.emplace_back(list.items[i].type, list.items[i].value);
    EXPECT_EQ(c.pairs, got) << c.name;
    // Invariant of the list: items is null exactly when count is 0, so an answer without pairs
    // allocates nothing the caller could see.
    EXPECT_EQ(list.count == 0, list.items == nullptr) << c.name;
    // Called for empty and failed lists too. Freeing also clears both fields, which leaves the
    // list ready to be used again.
    xrv_pal_gnss_cfg_list_free(&list);
    EXPECT_EQ(nullptr, list.items);
    EXPECT_EQ(0u, list.count);
  }
  xrv_pal_gnss_cfg_list list = {nullptr, 0};
  EXPECT_EQ(7, xrv_pal_parse_gnss_cfg_at_response(nullptr, &list));
  EXPECT_EQ(7, xrv_pal_parse_gnss_cfg_at_response("+QXGPSCFG:\r\n", nullptr));
}

TEST(AgpsCfgParse, LookupTakesTheFirstPairOfItsType) {
  xrv_pal_gnss_cfg_list list = {nullptr, 0};
  // Type 3 appears twice with different values, so reading 0 shows that the first pair is the one
  // taken.
  ASSERT_EQ(0, xrv_pal_parse_gnss_cfg_at_response("+QXGPSCFG:\r\n3,0\r\n3,1\r\nOK\r\n", &list));
  int32_t v = 55;
  EXPECT_EQ(0, xrv_pal_gnss_cfg_get_value_by_type(&list, 3, &v));
  EXPECT_EQ(0, v);
  v = 55;
  EXPECT_EQ(-1, xrv_pal_gnss_cfg_get_value_by_type(&list, 4, &v));
  EXPECT_EQ(55, v);
  EXPECT_EQ(7, xrv_pal_gnss_cfg_get_value_by_type(&list, 3, nullptr));
  xrv_pal_gnss_cfg_list_free(&list);
  // An empty list gives 7, while a list with pairs but none of the wanted type gives -1. The SUPL
  // test below sees the same two codes come through.
  EXPECT_EQ(7, xrv_pal_gnss_cfg_get_value_by_type(&list, 3, &v)) << "an empty list";
  EXPECT_EQ(7, xrv_pal_gnss_cfg_get_value_by_type(nullptr, 3, &v));
  xrv_pal_gnss_cfg_list_free(nullptr);
}

TEST_F(Agps, SuplOnOnlyWhenType3IsOff) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> cfg;
    int32_t rc;
    Lines sent;
  };
  // The configuration is always queried first, and the set follows only when type 3 is present and
  // 0. Without such a pair nothing is switched on, and the lookup's code is returned: -1 for a
  // missing type, 7 for an empty list.
  const Case cases[] = {
      {"already on", {{0, 1}, {3, 1}}, 0, {kCfgQ}},
      {"off", {{0, 1}, {3, 0}}, 0, {kCfgQ, "AT+QXGPSCFG=3,1"}},
      {"no pair of type 3", {{0, 1}}, -1, {kCfgQ}},
      {"no pair at all", {}, 7, {kCfgQ}},
  };
  for (const Case& c : cases) {
    engine().set_cfg(c.cfg);
    // Clears the record of the previous row, so that the transcript holds this row's commands
    // alone.
    engine().clear_records();
    EXPECT_EQ(c.rc, xrv_pal_gnss_enable_supl()) << c.name;
    EXPECT_EQ(c.sent, transcript()) << c.name;
  }
  engine().set_cfg({{3, 0}});
  engine().set_error("cfg_set", true);
  // A refused set ends in -1 here, not in the 15 that the power and EPO sets return.
  EXPECT_EQ(-1, xrv_pal_gnss_enable_supl());
  engine().set_error("cfg_query", true);
  EXPECT_EQ(13, xrv_pal_gnss_enable_supl()) << "an ERROR reply has no header";
}

// Starting state, expected commands and final state for one mode. steps leaves out the power
// commands, as these depend on whether the receiver was on.
struct ModeCase {
  uint32_t mode;
  uint32_t epo_before;
  int32_t rc;
  Lines steps;  // inside the power bracket
  uint32_t epo_after;
  int supl_after;
};

TEST_F(Agps, ModeSwitchTranscriptsWithTheReceiverOnAndOff) {
  // Mode 5 starts with EPO already at 1, so its EPO part is only a query. Modes 4, 7, 8 and 9 fail
  // with -1 and have no steps of their own, yet the power query and, with the receiver on, the off
  // and on commands are still expected around them.
  const ModeCase cases[] = {
      {0, 1, 0, {kEpoQ, "AT+QXGPSEPO=0"}, 0, 0},
      {1, 0, 0, {kEpoQ, "AT+QXGPSEPO=1", kCfgQ, "AT+QXGPSCFG=3,1"}, 1, 1},
      {2, 0, 0, {kEpoQ, "AT+QXGPSEPO=1"}, 1, 0},
      {3, 0, 0, {kEpoQ, "AT+QXGPSEPO=2"}, 2, 0},
      {4, 0, -1, {}, 0, 0},
      {5, 1, 0, {kEpoQ, kCfgQ, "AT+QXGPSCFG=3,1"}, 1, 1},
      {6, 0, 0, {kEpoQ, "AT+QXGPSEPO=2", kCfgQ, "AT+QXGPSCFG=3,1"}, 2, 1},
      {7, 0, -1, {}, 0, 0},
      {8, 0, -1, {}, 0, 0},
      {9, 0, -1, {}, 0, 0},
  };
  for (bool on : {true, false}) {
    for (const ModeCase& c : cases) {
      engine().set_power(on);
      engine().set_epo(c.epo_before);
      // Type 3 has to be the last pair, because the SUPL check at the end of the loop reads
      // cfg().back().
      engine().set_cfg({{0, 1}, {3, 0}});
      engine().clear_records();
      EXPECT_EQ(c.rc, xrv_pal_gnss_set_mode(c.mode)) << "mode " << c.mode << " on " << on;
      // With the receiver on, mode 1 gives seven commands: power query, off, four steps, on. With
      // it off, the power commands drop out, five remain, and the receiver must stay off.
      Lines want = {kPowerQ};
      if (on) want.push_back(kPowerOff);
      want.insert(want.end(), c.steps.begin(), c.steps.end());
      if (on) want.push_back(kPowerOn);
      EXPECT_EQ(want, transcript()) << "mode " << c.mode << " on " << on;
      EXPECT_EQ(on, engine().power()) << "mode " << c.mode;
      EXPECT_EQ(c.epo_after, engine().epo()) << "mode " << c.mode;
      EXPECT_EQ(c.supl_after, engine().cfg().back().second) << "mode " << c.mode;
    }
  }
}

TEST_F(Agps, ModeSwitchFailures) {
  // A failing EPO step: the receiver comes on again, the step's code returns,
  // and no SUPL step follows.
  engine().set_power(true);
  engine().set_error("epo_set", true);
  engine().clear_records();
  // Mode 6 would go on to SUPL after EPO, so it is the mode that can show the second step being
  // left out.
  EXPECT_EQ(15, xrv_pal_gnss_set_mode(6));
  EXPECT_EQ((Lines{kPowerQ, kPowerOff, kEpoQ, "AT+QXGPSEPO=2", kPowerOn}), transcript());
  EXPECT_TRUE(engine().power());
  // The receiver does not go off: no mode step, not switched on again.
  engine().set_error("epo_set", false);
  engine().set_error("power_off", true);
  engine().clear_records();
  EXPECT_EQ(15, xrv_pal_gnss_set_mode(3));
  EXPECT_EQ((Lines{kPowerQ, kPowerOff}), transcript());
  // The power state cannot be read: 2 and nothing else sent.
  engine().set_error("power_off", false);
  engine().set_error("power_query", true);
  engine().clear_records();
  EXPECT_EQ(2, xrv_pal_gnss_set_mode(3));
  EXPECT_EQ((Lines{kPowerQ}), transcript());
  // It does not come back on: that code.
  engine().set_error("power_query", false);
  engine().set_error("power_on", true);
  // The receiver must be on at the start, or the switch would never try to power it up again and
  // the injected error would not be reached.
  engine().set_power(true);
  engine().clear_records();
  EXPECT_EQ(15, xrv_pal_gnss_set_mode(0));
  // The off command had already worked when the on command failed, so the receiver is left off.
  EXPECT_FALSE(engine().power());
}

TEST_F(Agps, SettingValidatesAndAppliesItsMode) {
  engine().set_epo(1);
  // Mode 5 would leave EPO at 1, so the 0 found afterwards can only come from mode 0 being
  // applied.
  EXPECT_EQ(0, xrv_pal_agps_config_setting(0, 5));
  EXPECT_EQ(0u, engine().epo()) << "switch off applies mode 0 whatever the mode";
  EXPECT_TRUE(xrv_test::diag_contains("agps=0, agpscfg=0"));
  engine().clear_records();
  // Mode 7 is rejected even though the switch is off, and a switch value of 2 is rejected as well,
  // both before any command is sent.
  EXPECT_EQ(7, xrv_pal_agps_config_setting(0, 7));
  EXPECT_EQ(7, xrv_pal_agps_config_setting(2, 0));
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(0, xrv_pal_agps_config_setting(1, 3));
  EXPECT_EQ(2u, engine().epo());
  // Mode 4 passes the check on its range and fails later in the mode switch itself, so the code is
  // -1 and not 7.
  EXPECT_EQ(-1, xrv_pal_agps_config_setting(1, 4));
}

}  // namespace
}  // namespace gnss_test
