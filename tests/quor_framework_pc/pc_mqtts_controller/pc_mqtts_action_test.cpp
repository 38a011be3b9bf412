// The platform's actions: every type and outcome, answered with the right error
// flag, status, txid and cid; undecodable commands; echoed topics; the
// device-manager notification.
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "pc_mqtts_fixture.h"
#include "xrv_pal_seam.h"

namespace mqtts_ctl_test {
namespace {

class ActionTest : public MqttsTest {};

struct ActionCase {
  const char* name;
  Fields fields;                       // the command
  std::function<void(MqLinks&)> knob;  // neighbour behaviour
  bool answered;
  int error;
  int status;
  std::vector<std::string> calls;  // neighbour calls expected (prefix match)
};

TEST_F(ActionTest, EveryTypeAndOutcome) {
  auto none = [](MqLinks&) {};
  // clang-format off
  std::vector<ActionCase> cases = {
      {"report basic", {{"txid", "11"}, {"type", "6"}, {"cid", "c6"}, {"param1", "0"}}, none, true, 0, 6, {}},
      {"report real-time", {{"txid", "12"}, {"type", "6"}, {"cid", "c6"}, {"param1", "1"}}, none, true, 0, 6, {}},
      {"report bad kind", {{"txid", "13"}, {"type", "6"}, {"cid", "c6"}, {"param1", "7"}}, none, true, 1, 7, {}},
      {"report no kind", {{"txid", "14"}, {"type", "6"}, {"cid", "c6"}}, none, true, 1, 7, {}},
      {"wake up", {{"txid", "15"}, {"type", "7"}, {"cid", "c7"}}, none, true, 1, 7, {}},
      {"start up", {{"txid", "16"}, {"type", "8"}, {"cid", "c8"}}, none, true, 1, 7, {}},
      {"unlock", {{"txid", "17"}, {"type", "9"}, {"cid", "c9"}}, none, true, 1, 7, {}},
      {"locate LBS", {{"txid", "18"}, {"type", "14"}, {"cid", "c14"}, {"param1", "0"}}, none, true, 0, 6, {"locate 0 c14"}},
      {"locate GNSS", {{"txid", "19"}, {"type", "14"}, {"cid", "c14"}, {"param1", "1"}}, none, true, 0, 6, {"locate 1 c14"}},
      {"locate refused", {{"txid", "20"}, {"type", "14"}, {"cid", "c14"}, {"param1", "1"}},
       [](MqLinks& l) { l.locate_rc = 5; }, true, 1, 7, {"locate 1 c14"}},
      {"locate bad mode", {{"txid", "21"}, {"type", "14"}, {"cid", "c14"}, {"param1", "2"}}, none, true, 1, 7, {}},
      {"locate no mode", {{"txid", "22"}, {"type", "14"}, {"cid", "c14"}}, none, true, 1, 7, {}},
      {"reset", {{"txid", "23"}, {"type", "17"}, {"cid", "c17"}}, none, true, 0, 6, {"force_bs", "switch_times 2,15,2,1440,10"}},
      {"reset step fails", {{"txid", "24"}, {"type", "17"}, {"cid", "c17"}},
       [](MqLinks& l) { l.force_bs_rc = 1; }, true, 1, 7, {"force_bs", "switch_times 2,15,2,1440,10"}},
      {"log upload", {{"txid", "25"}, {"type", "18"}, {"cid", "c18"}, {"param1", "https://l/u"}, {"param2", "ACME"}}, none,
       true, 0, 6, {"log_url https://l/u|ACME", "log_req 4,0"}},
      {"log upload refused post", {{"txid", "26"}, {"type", "18"}, {"cid", "c18"}},
       [](MqLinks& l) { l.logging_rc = 1; }, true, 1, 7, {"log_url |", "log_req 4,0"}},
      {"log upload company too long", {{"txid", "27"}, {"type", "18"}, {"cid", "c18"}, {"param2", std::string(31, 'c')}},
       none, true, 1, 7, {}},
      {"log upload url too long", {{"txid", "28"}, {"type", "18"}, {"cid", "c18"}, {"param1", std::string(257, 'u')}},
       none, true, 1, 7, {}},
      {"nts query", {{"txid", "29"}, {"type", "22"}, {"cid", "c22"}}, none, true, 0, 6, {"traffic_query"}},
      {"upgrade", {{"txid", "30"}, {"type", "99"}, {"cid", "c99"}}, none, true, 1, 7, {}},
      {"unsupported 23", {{"txid", "31"}, {"type", "23"}, {"cid", "x"}}, none, true, 1, 7, {}},
      {"unsupported 100", {{"txid", "32"}, {"type", "100"}, {"cid", "x"}}, none, true, 1, 7, {}},
      {"unsupported -1", {{"txid", "33"}, {"type", "-1"}, {"cid", "x"}}, none, true, 1, 7, {}},
      {"EC data handed over", {{"txid", "34"}, {"type", "0"}, {"cid", "c0"}, {"param1", "4"}, {"param2", "0a0b"}}, none,
       false, 0, 0, {}},
      {"EC data refused", {{"txid", "35"}, {"type", "0"}, {"cid", "c0"}, {"param1", "4"}, {"param2", "0a0b"}},
       [](MqLinks& l) { l.receive_ec_rc = 2703; }, true, 1, 7, {}},
      {"EC data no length", {{"txid", "36"}, {"type", "0"}, {"cid", "c0"}, {"param2", "0a0b"}}, none, true, 1, 7, {}},
      {"EC data no data", {{"txid", "37"}, {"type", "0"}, {"cid", "c0"}, {"param1", "4"}}, none, true, 1, 7, {}},
      {"EC data odd length", {{"txid", "38"}, {"type", "0"}, {"cid", "c0"}, {"param1", "3"}, {"param2", "0a0"}}, none,
       true, 1, 7, {}},
      {"EC data longer than declared", {{"txid", "39"}, {"type", "0"}, {"cid", "c0"}, {"param1", "8"}, {"param2", "0a0b"}},
       none, true, 1, 7, {}},
      {"EC data shorter than its text", {{"txid", "41"}, {"type", "0"}, {"cid", "c0"}, {"param1", "2"}, {"param2", "0a0b"}},
       none, false, 0, 0, {}},
      {"EC data negative length", {{"txid", "40"}, {"type", "0"}, {"cid", "c0"}, {"param1", "-4"}, {"param2", "0a0b"}},
       none, true, 1, 7, {}},
      // A length that is not a whole number is refused, not read up to its first
      // non-digit.
      {"EC data length with a trailer", {{"txid", "42"}, {"type", "0"}, {"cid", "c0"}, {"param1", "4xyz"},
       {"param2", "0a0b"}}, none, true, 1, 7, {}},
      {"EC data length with a fraction", {{"txid", "43"}, {"type", "0"}, {"cid", "c0"}, {"param1", "4.0"},
       {"param2", "0a0b"}}, none, true, 1, 7, {}},
      {"EC data length with a blank", {{"txid", "44"}, {"type", "0"}, {"cid", "c0"}, {"param1", "4 "},
       {"param2", "0a0b"}}, none, true, 1, 7, {}},
      {"EC data length after a blank", {{"txid", "45"}, {"type", "0"}, {"cid", "c0"}, {"param1", " 4"},
       {"param2", "0a0b"}}, none, true, 1, 7, {}},
      {"EC data length with a sign", {{"txid", "46"}, {"type", "0"}, {"cid", "c0"}, {"param1", "+4"},
       {"param2", "0a0b"}}, none, true, 1, 7, {}},
      {"EC data empty length", {{"txid", "47"}, {"type", "0"}, {"cid", "c0"}, {"param1", ""}, {"param2", "0a0b"}},
       none, true, 1, 7, {}},
      {"EC data length past 16 bits", {{"txid", "48"}, {"type", "0"}, {"cid", "c0"}, {"param1", "4294967300"},
       {"param2", "0a0b"}}, none, true, 1, 7, {}},
      {"EC data length with leading zeros", {{"txid", "49"}, {"type", "0"}, {"cid", "c0"}, {"param1", "0004"},
       {"param2", "0a0b"}}, none, false, 0, 0, {}},
  };
  // clang-format on
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    mq().install();
    c.knob(mq());
    inbound("action", encode_command(c.fields));
    auto answers = mq().published("action/result");
    if (!c.answered) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(1u, answers.size());
    Fields r = decode_command_result(answers[0].payload);
    EXPECT_EQ(c.fields.at("txid"), r["txid"]);
    EXPECT_EQ(c.fields.at("type"), r["type"]);
    EXPECT_EQ(c.fields.at("cid"), r["cid"]);
    EXPECT_EQ(std::to_string(c.error), r["error"]);
    EXPECT_EQ(std::to_string(c.status), r["status"]);
    EXPECT_EQ(0u, r.count("time"));  // no network time
    auto calls = mq().calls();
    for (const std::string& want : c.calls) {
      bool found = false;
      for (auto& got : calls) found = found || got == want;
      EXPECT_TRUE(found) << "missing call " << want;
    }
    // Nothing reaches the EC for an action answered at once, unless the EC
    // link itself refused the data.
    if (c.fields.at("type") != "0" || mq().receive_ec_rc == 0) {
      EXPECT_TRUE(mq().ec_data.empty());
    }
  }
}

TEST_F(ActionTest, EcDataGoesToTheEcWithTxidAndWholeCid) {
  std::string cid20(20, 'k');
  inbound("action",
          encode_command({{"txid", "77"}, {"type", "0"}, {"cid", cid20}, {"param1", "4"}, {"param2", "0a0b"}}));
  ASSERT_EQ(1u, mq().ec_data.size());
  EXPECT_EQ("0a0b|4|77|" + cid20, mq().ec_data[0]);
  // The EC's answer comes back on the client thread with the same txid and cid.
  struct {
    uint32_t txid;
    char cid[21];
  } ctx{77, {}};
  std::memcpy(ctx.cid, cid20.data(), 20);
  process(XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT, heap_value<int32_t>(0), heap_value<int32_t>(400),
          heap_copy(&ctx, sizeof ctx));
  auto answers = mq().published("action/result");
  ASSERT_EQ(1u, answers.size());
  Fields r = decode_command_result(answers[0].payload);
  EXPECT_EQ("77", r["txid"]);
  EXPECT_EQ("0", r["type"]);
  EXPECT_EQ(cid20, r["cid"]);
  EXPECT_EQ("1", r["error"]);
  EXPECT_EQ("7", r["status"]);
}

// The declared length says how much of the data goes to the EC: a shorter one than
// the text is served with its length, the EC link taking length/2 bytes.
TEST_F(ActionTest, AShorterDeclaredLengthIsServed) {
  inbound("action",
          encode_command({{"txid", "78"}, {"type", "0"}, {"cid", "short"}, {"param1", "4"}, {"param2", "BEEF0102"}}));
  ASSERT_EQ(1u, mq().ec_data.size());
  EXPECT_EQ("beef|4|78|short", mq().ec_data[0]);
  EXPECT_TRUE(mq().published("action/result").empty()) << "answered once the EC has answered";
}

// An action whose transaction id is not a whole number within 0 to INT32_MAX is
// not carried out: it is answered at once as a bad request with its type, its
// cid and the id as it came, never another number.
TEST_F(ActionTest, ATxidThatIsNotAWholeNumberInRangeRefusesTheAction) {
  struct {
    std::string txid;
    std::string type;
    const char* logged;
  } cases[] = {
      {"4294967399", "6", "txid 4294967399 refused: out of range (0 to 2147483647)"},
      {"12abc", "6", "txid refused: not a whole decimal number"},
      {"12abc", "0", "txid refused: not a whole decimal number"},
      {"2147483648", "14", "txid 2147483648 refused: out of range (0 to 2147483647)"},
      {"+5", "22", "txid refused: not a whole decimal number"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.txid + " type " + c.type);
    mq().install();
    xrv_diag_sink_clear();
    inbound("action", encode_command({{"txid", c.txid},
                                      {"type", c.type},
                                      {"cid", "cid-t"},
                                      {"param1", c.type == "0" ? "4" : "1"},
                                      {"param2", "0a0b"}}));
    auto answers = mq().published("action/result");
    ASSERT_EQ(1u, answers.size());
    Fields r = decode_command_result(answers[0].payload);
    EXPECT_EQ(c.txid, r["txid"]);
    EXPECT_EQ(c.type, r["type"]);
    EXPECT_EQ("cid-t", r["cid"]);
    EXPECT_EQ("1", r["error"]);
    EXPECT_EQ("7", r["status"]);
    EXPECT_TRUE(mq().calls().empty()) << mq().calls().front();
    EXPECT_TRUE(mq().ec_data.empty());
    pc_client_msg m;
    EXPECT_FALSE(next(&m)) << "a report was asked for";
    EXPECT_TRUE(xrv_test::diag_contains(c.logged)) << c.logged;
  }
  // The largest id is carried out and echoed as it came.
  mq().install();
  inbound("action", encode_command({{"txid", "2147483647"}, {"type", "22"}, {"cid", "n"}}));
  Fields r = decode_command_result(mq().published("action/result").at(0).payload);
  EXPECT_EQ("2147483647", r["txid"]);
  EXPECT_EQ("0", r["error"]);
}

TEST_F(ActionTest, ReportRequestReachesTheClientWithCidAndKind) {
  inbound("action", encode_command({{"txid", "5"}, {"type", "6"}, {"cid", "cid-6"}, {"param1", "1"}}));
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_SINGLE_REPORT_REQ), m.msg_id);
  EXPECT_STREQ("cid-6", static_cast<const char*>(m.param1));
  EXPECT_EQ(1, *static_cast<uint8_t*>(m.param2));
  pc_client::free_message_params(&m);
}

TEST_F(ActionTest, TrafficQueryCarriesReceivedFirst) {
  inbound("action", encode_command({{"txid", "9"}, {"type", "22"}, {"cid", "n"}}));
  Fields r = decode_command_result(mq().published("action/result").at(0).payload);
  EXPECT_EQ("4", r["params.count"]);
  EXPECT_EQ("rx", r["params.0.key"]);
  EXPECT_EQ("1000", r["params.0.value"]);
  EXPECT_EQ("tx", r["params.1.key"]);
  EXPECT_EQ("500", r["params.1.value"]);
  EXPECT_EQ("start", r["params.2.key"]);
  EXPECT_EQ("2026-12-01 00:00:00", r["params.2.value"]);
  EXPECT_EQ("end", r["params.3.key"]);

  mq().install();
  mq().traffic_ok = false;
  inbound("action", encode_command({{"txid", "10"}, {"type", "22"}, {"cid", "n"}}));
  r = decode_command_result(mq().published("action/result").at(0).payload);
  EXPECT_EQ("6", r["status"]);
  EXPECT_EQ(0u, r.count("params.count"));
}

TEST_F(ActionTest, UndecodableAnsweredOnceAs255With400AndTxid0) {
  inbound("action", std::string("\x0a\x05\x41", 3));  // a text field cut short
  auto answers = mq().published("action/result");
  ASSERT_EQ(1u, answers.size());
  Fields r = decode_command_result(answers[0].payload);
  EXPECT_EQ("255", r["type"]);
  EXPECT_EQ("0", r["txid"]);
  EXPECT_EQ("1", r["error"]);
  EXPECT_EQ("7", r["status"]);
}

// The subscription "device/<id>/#" brings the device's own publications back:
// they are dropped quietly; a topic nobody publishes to the device is an error.
TEST_F(ActionTest, OwnResultTopicsAndForeignTopicsAreDropped) {
  std::string cmd = encode_command({{"txid", "1"}, {"type", "7"}, {"cid", "x"}});
  for (const char* own : {"info", "report", "passthrough", "action/result", "config/set/result", "config/get/result"}) {
    SCOPED_TRACE(own);
    xrv_diag_sink_clear();
    inbound(own, cmd);
    EXPECT_FALSE(xrv_test::diag_contains("unhandled topic"));
    for (const std::string& line : xrv_test::diag_lines())
      EXPECT_EQ(std::string::npos, line.find("Error Code")) << line;
  }
  std::string other = std::string("device/866000000000000/action");
  std::string copy = cmd;
  xrv_diag_sink_clear();
  xrv_ulvex_pc_client_dqn_message_callback(other.c_str(), &copy[0], static_cast<uint32_t>(copy.size()));
  EXPECT_TRUE(xrv_test::diag_contains("unhandled topic: device/866000000000000/action"));
  xrv_diag_sink_clear();
  inbound("config/other", cmd);
  EXPECT_TRUE(xrv_test::diag_contains("unhandled topic"));
  xrv_ulvex_pc_client_dqn_message_callback(nullptr, &copy[0], 1);
  EXPECT_TRUE(mq().published().empty());
}

// The transaction id is echoed as it came, never as another number: a whole
// number as its digits, none as 0, and a refused one as received (at most 15
// characters of it).
TEST_F(ActionTest, TxidIsEchoedAsReceived) {
  struct {
    std::string text;
    const char* echoed;
  } cases[] = {{"123abc", "123abc"},   {"", ""},
               {"abc", "abc"},         {"99999999999999", "99999999999999"},
               {"1234567", "1234567"}, {std::string(40, '1'), "111111111111111"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    mq().install();
    inbound("action", encode_command({{"txid", c.text}, {"type", "7"}, {"cid", "x"}}));
    EXPECT_EQ(c.echoed, decode_command_result(mq().published("action/result").at(0).payload)["txid"]);
  }
}

// The ids go back to the platform as they came, and into the log the console
// reads: a command id the device cannot echo safely (a control character, a
// NUL, a byte that is not UTF-8) refuses its action, answered with no command
// id; a refused transaction id of that kind is answered as 0. No line of the
// log holds a control character or a byte beyond ASCII of either.
TEST_F(ActionTest, IdsTheDeviceCannotEchoSafelyAreRefusedAndNeverReachTheLogRaw) {
  struct Case {
    std::string txid;
    std::string cid;
    const char* txid_answered;
    const char* cid_answered;
    const char* logged;  // null: carried out
  };
  const Case cases[] = {
      {"7", "c\r\nX-Injected: 1", "7", "", "action cid refused: holds a control character (0x0D)"},
      {"7", "c\x1b[2J", "7", "", "action cid refused: holds a control character (0x1B)"},
      {"7", "c\xff", "7", "", "action cid refused: holds a byte that is not UTF-8 (0xFF)"},
      {"7", std::string("c\0d", 3), "7", "", "action cid refused: a NUL character inside the text"},
      {"1\xff\r\nX\x1b[2J", "c1", "0", "c1", "txid refused: not a whole decimal number"},
      {"1\xff\r\nX\x1b[2J", "c\x1b", "0", "", "action cid refused: holds a control character (0x1B)"},
      // Text the device can echo goes back as it came.
      {"8", "caf\xc3\xa9-1", "8", "caf\xc3\xa9-1", nullptr},
      {"12abc", "c2", "12abc", "c2", "txid refused: not a whole decimal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cid_answered);
    mq().install();
    xrv_diag_sink_clear();
    inbound("action", encode_command({{"txid", c.txid}, {"type", "6"}, {"cid", c.cid}, {"param1", "0"}}));
    auto answers = mq().published("action/result");
    ASSERT_EQ(1u, answers.size());
    Fields r = decode_command_result(answers[0].payload);
    EXPECT_EQ(c.txid_answered, r["txid"]);
    EXPECT_EQ(c.cid_answered, r["cid"]);
    EXPECT_EQ("6", r["type"]);
    pc_client_msg m;
    if (c.logged) {
      EXPECT_EQ("1", r["error"]);
      EXPECT_TRUE(xrv_test::diag_contains(c.logged)) << c.logged;
      EXPECT_FALSE(next(&m)) << "a report was asked for";
    } else {
      EXPECT_EQ("0", r["error"]);
      ASSERT_TRUE(next(&m));
      EXPECT_STREQ(c.cid_answered, static_cast<const char*>(m.param1));
      pc_client::free_message_params(&m);
    }
    for (std::string line : xrv_test::diag_lines()) {
      if (!line.empty() && line.back() == '\n') line.pop_back();  // the line's own end
      for (char ch : line) {
        const unsigned char u = static_cast<unsigned char>(ch);
        EXPECT_TRUE(u >= 0x20 && u < 0x7f) << "a raw byte 0x" << std::hex << static_cast<int>(u) << " in: " << line;
      }
    }
  }
  // The command id the daemon logs is shown escaped where it is taken.
  xrv_diag_sink_clear();
  inbound("action", encode_command({{"txid", "9"}, {"type", "7"}, {"cid", "caf\xc3\xa9"}}));
  EXPECT_TRUE(xrv_test::diag_contains("cid: caf\\xC3\\xA9"));
}

// A topic is the broker's text: it is logged escaped.
TEST_F(ActionTest, ATopicIsLoggedEscaped) {
  const std::string topic = std::string("device/") + kImei + "/act\x1b[2J\r\nion";
  std::string cmd = encode_command({{"txid", "1"}, {"type", "7"}, {"cid", "x"}});
  xrv_diag_sink_clear();
  xrv_ulvex_pc_client_dqn_message_callback(topic.c_str(), &cmd[0], static_cast<uint32_t>(cmd.size()));
  EXPECT_TRUE(xrv_test::diag_contains(std::string("unhandled topic: device/") + kImei + "/act\\x1B[2J\\r\\nion"));
  EXPECT_TRUE(mq().published().empty());
}

TEST_F(ActionTest, LongCidIsCutNeverRefused) {
  inbound("action", encode_command({{"txid", "1"}, {"type", "7"}, {"cid", std::string(40, 'c')}}));
  Fields r = decode_command_result(mq().published("action/result").at(0).payload);
  EXPECT_EQ("7", r["type"]);
  EXPECT_EQ("1", r["txid"]);
  EXPECT_EQ(std::string(20, 'c'), r["cid"]);
}

TEST_F(ActionTest, CmdContinueZeroArmsOneNotificationAfterTheDelay) {
  // Long enough that both commands come before it ends, on a loaded machine too.
  pc_mqtts_delays d{0, 60000, 60000, 2000};
  xrv_ulvex_pc_client_dqn_set_delays(&d);
  inbound("action", encode_command({{"txid", "1"}, {"type", "7"}, {"cid", "x"}, {"cmd_continue", "5"}}));
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->notify_devmgr_timer.timer));
  inbound("action", encode_command({{"txid", "2"}, {"type", "7"}, {"cid", "x"}, {"cmd_continue", "0"}}));
  inbound("action",
          encode_command(
              {{"txid", "3"}, {"type", "0"}, {"cid", "x"}, {"param1", "2"}, {"param2", "0a"}, {"cmd_continue", "0"}}));
  // Both re-arm the one timer: a single notification.
  ASSERT_TRUE(pc_client_test::wait_for(
      [&] {
        drain();
        for (uint32_t id : seen_) {
          if (id == XRV_ULVEX_CLIENT_NOTIFY_DEVMGR) return true;
        }
        return false;
      },
      20000));
  ASSERT_TRUE(
      pc_client_test::wait_for([&] { return xrv_pal_timer_isRunning(info()->notify_devmgr_timer.timer) == 0; }));
  drain();
  size_t n = 0;
  for (uint32_t id : seen_) n += id == XRV_ULVEX_CLIENT_NOTIFY_DEVMGR;
  EXPECT_EQ(1u, n);
}

// A locate request in sleep mode starts the keep-online timer again for the
// online period and the GNSS time together (here two and four seconds, where it
// ran for fifty minutes), even though the locate mode was bad: its disconnect
// follows both. A timer never ends early, so the disconnect cannot come before
// six seconds; with either time alone it would come after two or four. The
// upper bound only keeps the wait finite on a loaded machine.
TEST_F(ActionTest, LocateInSleepModeKeepsTheConnectionForTheFix) {
  mpcclient_nv c = cfg();
  c.Mode = 0;
  c.Sleep_online_period = 2;
  c.Gnss = 4;
  store(c);
  ASSERT_EQ(0, xrv_pal_timer_start(info()->kep_online_timer.timer, 3000000, 0));
  const auto start = std::chrono::steady_clock::now();
  inbound("action", encode_command({{"txid", "1"}, {"type", "14"}, {"cid", "x"}, {"param1", "9"}}));
  EXPECT_TRUE(xrv_test::diag_contains("a locate req in sleep mode, need to restart timer"));
  ASSERT_TRUE(wait_posted(XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ, 40000)) << "no disconnect within 40 s";
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 5800) << "the disconnect came after " << waited
                          << " ms, before the online period and the GNSS time";
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->kep_online_timer.timer));
}

TEST_F(ActionTest, ResetSetsTheBootstrapFlagAndRewritesTheDefaults) {
  mpcclient_nv c = cfg();
  c.Heart = 77;
  store(c);
  inbound("action", encode_command({{"txid", "1"}, {"type", "17"}, {"cid", "x"}}));
  EXPECT_EQ(1, info()->reset_need_bootstrap.load());
  EXPECT_EQ(300, cfg().Heart);  // the reset table
  EXPECT_TRUE(armed(info()->kep_online_timer));
}

// A reset whose defaults the device could not store changes nothing: the
// bootstrap cache is not reset, the switch times stay, no disconnect is due, and
// the stored record is as it was; the answer says it failed. Once the store
// works again the same action takes effect.
TEST_F(ActionTest, AResetTheDeviceCouldNotStoreChangesNothing) {
  const std::string blocker = root_.at("/data/ulvex/ulvex_dqn_cfg_nv.tmp");
  struct Case {
    const char* name;
    std::function<void()> spoil;  // makes the next write of NV 128 fail
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"the NV layer refuses the write",
       [] { ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_WRITE, 1)); }, [] {}},
      {"a directory stands where the record's new copy goes", [&] { xrv_test::make_dirs(blocker); },
       [&] { ASSERT_EQ(0, rmdir(blocker.c_str())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpcclient_nv before = cfg();
    before.Heart = 77;
    store(before);
    info()->reset_need_bootstrap.store(0);
    xrv_pal_timer_stop(info()->kep_online_timer.timer);
    drain();
    seen_.clear();
    mq().install();
    xrv_diag_sink_clear();
    c.spoil();
    inbound("action", encode_command({{"txid", "5"}, {"type", "17"}, {"cid", "c17"}}));
    auto answers = mq().published("action/result");
    ASSERT_EQ(1u, answers.size());
    Fields r = decode_command_result(answers[0].payload);
    EXPECT_EQ("1", r["error"]);
    EXPECT_EQ("7", r["status"]);
    EXPECT_TRUE(xrv_test::diag_contains("reset dqn nv to default failed"));
    for (const std::string& call : mq().calls()) {
      EXPECT_EQ(std::string::npos, call.find("force_bs")) << "bootstrap cache reset";
      EXPECT_EQ(std::string::npos, call.find("switch_times")) << "switch times reset";
    }
    EXPECT_EQ(0, info()->reset_need_bootstrap.load());
    EXPECT_FALSE(armed(info()->kep_online_timer)) << "a disconnect is due";
    const mpcclient_nv after = cfg();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 128 changed";
    c.mend();
    mq().install();
    inbound("action", encode_command({{"txid", "6"}, {"type", "17"}, {"cid", "c17"}}));
    answers = mq().published("action/result");
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("0", decode_command_result(answers[0].payload)["error"]);
    EXPECT_EQ(300, cfg().Heart);
    EXPECT_EQ(1, info()->reset_need_bootstrap.load());
    EXPECT_EQ(1u, mq().count("force_bs"));
  }
}

}  // namespace
}  // namespace mqtts_ctl_test
