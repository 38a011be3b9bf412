// AT+QXESIMICCID? against the simulated eUICC: the slot switch and its undoing,
// the APDUs over AT+CSIM, the status words and the profile list.
#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "at_front_fixture.h"
#include "xrv_pal_at_client.h"
#include "xrv_pal_at_esim_iccid.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sim_ind.h"
#include "xrv_qmi_stub.h"
#include "xrv_qmi_uim.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_modem_state.h"

namespace at_front_test {
namespace {

const char kTwoProfiles[] =
    "[euicc]\nprofiles = 2\n"
    "1.iccid = 89049032000000000011\n1.class = 1\n1.state = disabled\n1.name = prov\n"
    "2.iccid = 89049032000000000022\n2.class = 2\n2.state = enabled\n2.name = oper\n";

class IccidTest : public FrontEndTest {
 protected:
  // The base class goes first because at_->port() is read below. The modem is not started here,
  // since each test passes its own scenario to start_modem.
  void SetUp() override {
    FrontEndTest::SetUp();
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
    // The port differs from run to run, so it is handed over through the environment and has to be
    // set before the first command is sent.
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(20000);
    xrv_pal_sim_ind_set_limits(500, 500);  // an eUICC without an active profile app never reports ready
    xrv_pal_esim_iccid_set_slot_poll(20, 6);
  }
  // Undoes SetUp in the process-wide settings, so short limits and the port do not leak into later
  // tests. The client is closed before the modem is destroyed, because the AT+CSIM handler still
  // holds a raw pointer to it.
  void TearDown() override {
    xrv_pal_at_client_close();
    xrv_pal_at_set_recv_timeout_ms(0);
    xrv_pal_sim_ind_set_limits(0, 0);
    xrv_pal_esim_iccid_set_slot_poll(0, 0);
    unsetenv("XRV_PORT_AT");
    xrv_pal_qmi_host_reset_clients();
    // The pointer is null when a test ended before start_modem, hence the check.
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    FrontEndTest::TearDown();
  }
  // Has to be called before the helpers below, which dereference modem_ unchecked. Failures are
  // reported with EXPECT because ASSERT cannot be used in a function that returns a value, so a
  // bad scenario marks the test failed but does not stop it. The returned reference is valid until
  // TearDown.
  xrv_sim::Modem& start_modem(const std::string& scenario) {
    xrv_sim::Scenario sc;
    std::string err;
    EXPECT_TRUE(sc.load_text(scenario, &err)) << err;
    modem_.reset(new xrv_sim::Modem(sc));
    EXPECT_TRUE(modem_->start());
    xrv_sim::Modem* m = modem_.get();
    // Routes AT+CSIM lines into the same modem object that serves the QMI requests, so the slot
    // state and the recorded APDUs can be checked against each other.
    at_->add_handler("AT+CSIM=", [m](const std::string& line) { return m->csim(line); });
    // The daemon has the SIM indications on, which end the switch's wait.
    EXPECT_EQ(0, xrv_pal_sim_status_indication_register([](uint32_t, uint32_t, uint32_t) {}, nullptr));
    return *modem_;
  }
  // Returns -1 when neither slot is active. Both slots are read from one copy of the state, so a
  // switch in between cannot mix two moments.
  int active_slot() const {
    const xrv_sim::ModemState s = modem_->state();
    return s.slots[0].active ? 0 : s.slots[1].active ? 1 : -1;
  }
  // Counts requests, not completed switches: a modem whose slot never changes still raises this
  // number.
  uint32_t switches() const { return modem_->request_count(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01); }
  std::vector<std::string> apdus() const { return modem_->euicc().apdus(); }
  // True if at least one entry starts with the prefix. An entry shorter than the prefix compares
  // unequal, so no length check is needed.
  static bool has(const std::vector<std::string>& v, const std::string& prefix) {
    return std::any_of(v.begin(), v.end(),
                       [&](const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; });
  }
  std::unique_ptr<xrv_sim::Modem> modem_;
};

struct QueryCase {
  const char* name;
  std::string scenario;
  // Run in order after the modem has started. They change how the eUICC answers, for example in
  // pieces or with an error status at one step.
  std::vector<std::string> euicc;  // console commands of the eUICC before the query
  std::string reply;
  // Two means there and back, which also holds for the cases that end in an error. Zero is for a
  // scenario where the second slot is active from the start.
  uint32_t switches;  // slot switches asked of the modem
};

// Makes googletest print the case name on a failure instead of a dump of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class IccidQueryTest : public IccidTest, public ::testing::WithParamInterface<QueryCase> {};

// The same end state is demanded of successful and failed queries: start slot active, no channel
// open. No enabled profile is a success with an empty quoted ICCID, while an error status at any
// of the tested steps, even the closing of the channel after the list was read, gives a plain
// error.
TEST_P(IccidQueryTest, AnswersAndLeavesTheModuleAsItWas) {
  xrv_sim::Modem& m = start_modem(GetParam().scenario);
  for (const auto& c : GetParam().euicc) ASSERT_EQ(m.command(c), "OK") << c;
  // Taken after the console commands and before the query, so it is the state the query itself has
  // to restore.
  const int slot_before = active_slot();
  EXPECT_EQ(cmd("AT+QXESIMICCID?"), GetParam().reply);
  EXPECT_EQ(switches(), GetParam().switches);
  EXPECT_EQ(active_slot(), slot_before) << "the start slot is active again";
  EXPECT_TRUE(m.euicc().open_channels().empty()) << "no logical channel left open";
  expect_one_answer_each();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IccidQueryTest,
    ::testing::Values(
        QueryCase{"SwitchAndBackOnSuccess", kTwoProfiles, {}, text_ok("+QXESIMICCID: \"89049032000000000022\""), 2},
        QueryCase{"SecondSlotAlreadyActive",
                  std::string(kTwoProfiles) + "[slot1]\nactive = 1\n[slot0]\nactive = 0\n",
                  {},
                  text_ok("+QXESIMICCID: \"89049032000000000022\""),
                  0},
        QueryCase{"NineteenDigits",
                  "[euicc]\nprofiles = 1\n1.iccid = 8901234567890123456\n1.state = enabled\n",
                  {},
                  text_ok("+QXESIMICCID: \"8901234567890123456F\""),
                  2},
        QueryCase{"NoneEnabled",
                  "[euicc]\nprofiles = 1\n1.iccid = 8901234567890123456\n1.state = disabled\n",
                  {},
                  text_ok("+QXESIMICCID: \"\""),
                  2},
        QueryCase{"NoProfiles", "", {}, text_ok("+QXESIMICCID: \"\""), 2},
        QueryCase{"ManyProfilesBeyondOneShortAnswer",
                  "",
                  {"euicc profile add 89000000000000000001 2 disabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "euicc profile add 89000000000000000002 2 disabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "euicc profile add 89000000000000000003 2 disabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "euicc profile add 89000000000000000004 2 disabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "euicc profile add 89000000000000000005 2 disabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "euicc profile add 89000000000000000006 2 disabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "euicc profile add 89000000000000000007 2 disabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   "euicc profile add 89000000000000000008 2 enabled aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                  text_ok("+QXESIMICCID: \"89000000000000000008\""),
                  2},
        QueryCase{"MoreDataFetched",
                  kTwoProfiles,
                  {"euicc csim chunked 0"},
                  text_ok("+QXESIMICCID: \"89049032000000000022\""),
                  2},
        QueryCase{"MoreDataInPieces",
                  kTwoProfiles,
                  {"euicc csim chunked 5"},
                  text_ok("+QXESIMICCID: \"89049032000000000022\""),
                  2},
        QueryCase{
            "ChannelTwo", kTwoProfiles, {"euicc csim channel 2"}, text_ok("+QXESIMICCID: \"89049032000000000022\""), 2},
        QueryCase{"ErrorStatusTerminalCapability", kTwoProfiles, {"euicc csim error tcap 6D00"}, error(), 2},
        QueryCase{"ErrorStatusOpen", kTwoProfiles, {"euicc csim error open 6A81"}, error(), 2},
        QueryCase{"ErrorStatusSelect", kTwoProfiles, {"euicc csim error select 6A82"}, error(), 2},
        QueryCase{"ErrorStatusProfiles", kTwoProfiles, {"euicc csim error profiles 6A88"}, error(), 2},
        QueryCase{"ErrorStatusGetResponse",
                  kTwoProfiles,
                  {"euicc csim chunked 5", "euicc csim error getresponse 6F00"},
                  error(),
                  2},
        QueryCase{"ErrorStatusClose", kTwoProfiles, {"euicc csim error close 6881 2"}, error(), 2},
        QueryCase{"ChannelFourNotServed", kTwoProfiles, {"euicc csim channel 4"}, error(), 2}),
    [](const ::testing::TestParamInfo<QueryCase>& i) { return std::string(i.param.name); });

TEST_F(IccidTest, ApdusOnChannelTwo) {
  xrv_sim::Modem& m = start_modem(kTwoProfiles);
  ASSERT_EQ(m.command("euicc csim channel 2"), "OK");
  ASSERT_EQ(cmd("AT+QXESIMICCID?"), text_ok("+QXESIMICCID: \"89049032000000000022\""));
  // The open command yields channel 2, and from then on the channel number sits in the class byte:
  // 02 for SELECT, 82 for the profile request, and 02 as the parameter of the final close. The
  // close of channel 1 goes out before the open. In the request, 5C025A95 asks for tags 5A and 95,
  // the ICCID and the state.
  const std::vector<std::string> expected = {
      "80AA000005A903830107",       "0070800100", "0070000001", "02A4040010A0000005591010FFFFFFFF890000010000",
      "82E2910008BF2D045C025A9500", "0070800200"};
  EXPECT_EQ(apdus(), expected);
}

TEST_F(IccidTest, MoreDataIsFetchedOnTheQueryChannel) {
  xrv_sim::Modem& m = start_modem(kTwoProfiles);
  // Makes the card hand out its answer in pieces, which forces GET RESPONSE. Without it the prefix
  // below might never be sent.
  ASSERT_EQ(m.command("euicc csim chunked 5"), "OK");
  ASSERT_EQ(cmd("AT+QXESIMICCID?"), text_ok("+QXESIMICCID: \"89049032000000000022\""));
  // The prefix covers class, instruction and both parameters but stops before the length byte, so
  // the size of a piece is not pinned.
  EXPECT_TRUE(has(apdus(), "01C00000")) << "GET RESPONSE on channel 1";
}

// With the switch refused, slot 0 stays active, and an APDU sent now would reach the card in that
// slot instead of the eUICC.
TEST_F(IccidTest, RefusedSwitchSendsNoApdu) {
  xrv_sim::Modem& m = start_modem(kTwoProfiles);
  xrv_sim::Fault refused;
  refused.kind = xrv_sim::Fault::kResult;
  refused.result = 1;
  refused.error = 1;
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_SWITCH_SLOT_REQ_V01, refused);
  EXPECT_EQ(cmd("AT+QXESIMICCID?"), error());
  EXPECT_TRUE(apdus().empty());
  EXPECT_EQ(active_slot(), 0);
  expect_one_answer_each();
}

TEST_F(IccidTest, SlotThatNeverReportsSendsNoApduToTheOtherCard) {
  xrv_sim::Modem& m = start_modem(kTwoProfiles);
  ASSERT_EQ(m.command("slotswitch stuck"), "OK");
  // Shorter than in SetUp because this test sits out the wait for a slot that never changes.
  // TearDown restores the defaults.
  xrv_pal_sim_ind_set_limits(200, 200);
  EXPECT_EQ(cmd("AT+QXESIMICCID?"), error());
  EXPECT_TRUE(apdus().empty());
  EXPECT_EQ(active_slot(), 0);
  EXPECT_EQ(switches(), 2u) << "the switch back is asked all the same";
  expect_one_answer_each();
}

TEST_F(IccidTest, FailedSelectClosesItsChannel) {
  xrv_sim::Modem& m = start_modem(kTwoProfiles);
  ASSERT_EQ(m.command("euicc csim error select 6A82"), "OK");
  ASSERT_EQ(cmd("AT+QXESIMICCID?"), error());
  const std::vector<std::string> a = apdus();
  // Guards back() below, which is undefined on an empty vector.
  ASSERT_FALSE(a.empty());
  // The position matters: the same close of channel 1 is also sent before the open, so merely
  // finding it in the list would prove nothing.
  EXPECT_EQ(a.back(), "0070800100");
}

// ---- The reply parsers ----

struct ReplyCase {
  const char* name;
  const char* reply;
  // 0 for a parsed reply, -1 for a refused one. With -1 the data and sw fields below are not
  // compared.
  int32_t result;
  std::vector<uint8_t> data;
  uint16_t sw;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class CsimReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// The number after +CSIM counts hex digits, not bytes, and the last four digits are the status
// word. So 6,"019000" gives one data byte 01 and status 9000, and 4,"6A82" gives no data. A length
// that is odd, below four or different from the digits present is refused, as is a reply without
// the final OK.
TEST_P(CsimReplyTest, ReadsDataAndStatus) {
  xrv_csim_response r;
  // A non-zero fill, so a length or status the parser forgot to write does not pass as a valid
  // zero.
  std::memset(&r, 0xEE, sizeof r);
  ASSERT_EQ(xrv_pal_csim_parse_reply(GetParam().reply, &r), GetParam().result);
  if (GetParam().result != 0) return;
  EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.len), GetParam().data);
  EXPECT_EQ(r.sw, GetParam().sw);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CsimReplyTest,
    ::testing::Values(ReplyCase{"Channel", "\r\n+CSIM: 6,\"019000\"\r\n\r\nOK\r\n", 0, {1}, 0x9000},
                      ReplyCase{"StatusOnly", "\r\n+CSIM: 4,\"6A82\"\r\n\r\nOK\r\n", 0, {}, 0x6A82},
                      ReplyCase{"Unquoted", "+CSIM: 4,6110\r\nOK\r\n", 0, {}, 0x6110},
                      ReplyCase{"LowerCase", "+CSIM: 6,\"0a9000\"\r\nOK\r\n", 0, {10}, 0x9000},
                      ReplyCase{"NoFinalOk", "\r\n+CSIM: 4,\"9000\"\r\n", -1, {}, 0},
                      ReplyCase{"ErrorReply", "\r\nERROR\r\n", -1, {}, 0},
                      ReplyCase{"OkWithoutCsim", "\r\nOK\r\n", -1, {}, 0},
                      ReplyCase{"LengthLongerThanData", "+CSIM: 8,\"9000\"\r\nOK\r\n", -1, {}, 0},
                      ReplyCase{"LengthShorterThanData", "+CSIM: 4,\"019000\"\r\nOK\r\n", -1, {}, 0},
                      ReplyCase{"OddLength", "+CSIM: 5,\"01900\"\r\nOK\r\n", -1, {}, 0},
                      ReplyCase{"NoStatusWord", "+CSIM: 2,\"90\"\r\nOK\r\n", -1, {}, 0},
                      ReplyCase{"NotHex", "+CSIM: 4,\"90G0\"\r\nOK\r\n", -1, {}, 0},
                      ReplyCase{"HugeLength", "+CSIM: 99999999999,\"9000\"\r\nOK\r\n", -1, {}, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

// Turns each digit pair into a byte, so "BF2D" becomes BF 2D. A single digit left at the end is
// dropped, and the loop condition adds to i rather than subtracting from size(), which would wrap
// on an empty string.
std::vector<uint8_t> hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

struct ListCase {
  const char* name;
  // Nested tag, length, value. In EnabledSecond, BF2D has length 24 hex (36 bytes), inside it A0
  // has 22 hex (34), which is two E3 entries of 17 bytes each. A length above 7F uses the long
  // form, though 8113 for 19 bytes has to be accepted too.
  std::string data;  // hex
  // 1 when an enabled profile was found, 0 for a well-formed list without one, -1 for data that is
  // malformed or not a profile list.
  int32_t result;
  // Digits are stored with the two halves of each byte swapped: 98 10 32 reads as 890123. A
  // 19-digit number ends in the byte F6, read as 6F, and the filler F is kept in the text.
  const char* iccid;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ProfileListTest : public ::testing::TestWithParam<ListCase> {};

// The buffer is deliberately left uninitialised: the parser has to write a terminated string on
// every outcome, an empty one for 0 and -1, or the string comparison reads garbage.
TEST_P(ProfileListTest, EnabledProfileOfOneEntry) {
  const std::vector<uint8_t> d = hex(GetParam().data);
  char iccid[XRV_ICCID_TEXT_SIZE];
  EXPECT_EQ(xrv_pal_csim_enabled_iccid(d.data(), static_cast<uint32_t>(d.size()), iccid), GetParam().result);
  EXPECT_STREQ(iccid, GetParam().iccid);
}

// E3 entries: 5A0A <ICCID> 9501 <state>.
INSTANTIATE_TEST_SUITE_P(
    Lists, ProfileListTest,
    ::testing::Values(
        ListCase{"EnabledSecond", "BF2D24A022E30F5A0A98103254769810325406950100E30F5A0A981032547698103254F6950101", 1,
                 "8901234567890123456F"},
        // The ICCID of one entry never pairs with the state of the next.
        ListCase{"StateOfTheNextEntryNotBorrowed",
                 "BF2D21A01FE30C5A0A98103254769810325406E30F5A0A00000000000000000000950101", 1, "00000000000000000000"},
        ListCase{"EnabledWithoutIccidSkipped", "BF2D07A005E303950101", 0, ""},
        ListCase{"NoneEnabled", "BF2D13A011E30F5A0A98103254769810325406950100", 0, ""},
        ListCase{"EmptyList", "BF2D02A000", 0, ""}, ListCase{"ListError", "BF2D03810101", -1, ""},
        ListCase{"OtherTag", "BF2E02A000", -1, ""},
        ListCase{"TruncatedEntry", "BF2D13A011E30F5A0A981032547698103254", -1, ""},
        ListCase{"LengthBeyondData", "BF2D7FA000", -1, ""},
        ListCase{"LongFormLength", "BF2D8113A011E30F5A0A98103254769810325406950101", 1, "89012345678901234560"},
        ListCase{"Empty", "", -1, ""}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace at_front_test
