// What the daemon-bound commands do besides forwarding: the diagnosis gate in
// front of all of them, the device manager's NV record behind AT+QXRVLDEV's APN,
// time and class operations, and the file-logging switch of AT+QXRVLLOG.
#include <algorithm>
#include <atomic>
#include <ostream>
#include <regex>
#include <thread>

#include "at_front_fixture.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace at_front_test {
namespace {

// The device manager's record with every byte set, so that a stray write shows.
std::vector<uint8_t> seeded_devmgr_nv() {
  // Neighbouring bytes of the pattern differ by 7, so a write that lands one byte off shows up.
  // Byte 18, which no field covers, starts at 18 * 7 + 3 = 129.
  return seeded_devmgr_record([](size_t i) { return static_cast<uint8_t>(i * 7 + 3); });
}

// A byte of the record that no field holds (the spare bytes of the times).
constexpr size_t kSpareByte = 18;

// An APN record at offset of the image: name, four types, user name, password.
void put_apn(std::vector<uint8_t>* nv, size_t offset, const std::string& apn, const uint8_t types[4],
             const std::string& user, const std::string& password) {
  // The fields fill the 235 bytes without a gap: name 0 to 100, types 101 to 104, user name 105 to
  // 169, password 170 to 234. Clearing them first gives the texts their closing NUL. The copies
  // below check no length, so a caller has to keep a name within 100 characters and the other two
  // within 64.
  std::fill(nv->begin() + offset, nv->begin() + offset + 235, 0);
  std::copy(apn.begin(), apn.end(), nv->begin() + offset);
  for (int i = 0; i < 4; ++i) (*nv)[offset + 101 + i] = types[i];
  std::copy(user.begin(), user.end(), nv->begin() + offset + 105);
  std::copy(password.begin(), password.end(), nv->begin() + offset + 170);
}

// The order is that of the answer text: APN, PDP, roaming PDP and authentication type. kTypesText
// spells out the same four values, so the two have to change together.
const uint8_t kTypes[4] = {1, 3, 3, 2};

std::string apn_answer(const std::string& which, const std::string& apn, const std::string& types,
                       const std::string& user, const std::string& password_shown) {
  // The caller passes the password as it is to be shown, which for a stored one is the mask and
  // not the text. The blank before the line feed after the types is part of the exact answer.
  return text_ok("+QXRVLDEV: " + which + " apn info:\n APN_NAME: \"" + apn + "\"\n" + types + " \n USERNAME: \"" +
                 user + "\"\n PASSWORD: \"" + password_shown + "\"");
}
const char* const kTypesText = " APN_TYPE: 1\n PDP_TYPE: 3\n ROAM_PDP_TYPE: 3\n AUTH_TYPE: 2";

// ---- The diagnosis gate ----

const char* const kGatedLines[] = {"AT+QXRVLSPC=4",
                                   "AT+QXRVLBS?",
                                   "AT+QXRVLBS=12,\"460\"",
                                   "AT+QXRVLDEV=3",
                                   "AT+QXRVLDEV=11",
                                   "AT+QXRVLDEV=2",
                                   "AT+QXRVLESIM=8",
                                   "AT+QXRVLCNT=1",
                                   "AT+QXRVLLOG=4",
                                   "AT+QXRVLLOG=4,1",
                                   "AT+QXRVLRECO=0,1,0",
                                   "AT+QXRVLSPC=",
                                   "AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\",\"p\""};

// The lines mix read and set forms, forwarded and locally answered ones, and lines with nothing
// after the equals sign. Even such a malformed line has to get the gate's answer, so the gate
// comes before the parameters are looked at.
class GateTest : public FrontEndTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GateTest, ClosedOutsideFactoryWithoutDiagnosisMode) {
  set_modes(2, 0);
  // A read of either record would use up its fault.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(112, XRV_SEAM_NV_READ, 1));
  ASSERT_EQ(0, xrv_seam_host_nv_fail(241, XRV_SEAM_NV_READ, 1));
  EXPECT_EQ(cmd(GetParam()), error_text("need enter diag mode first"));
  expect_forwarded({});
  uint8_t byte = 0;
  EXPECT_NE(0, xrv_pal_nvm_read(241, &byte, 1)) << "NV 241 was read behind the gate";
  std::vector<uint8_t> image(564);
  EXPECT_NE(0, xrv_pal_nvm_read(112, image.data(), 564)) << "NV 112 was read behind the gate";
  expect_one_answer_each();
}

TEST_P(GateTest, UnreadableModesAreError) {
  ASSERT_EQ(0, xrv_seam_host_nv_fail(114, XRV_SEAM_NV_READ, 1));
  // An unreadable mode record gets the plain error, not the hint to enter diagnosis mode, since
  // that hint would claim a mode nobody could read.
  EXPECT_EQ(cmd(GetParam()), error());
  expect_forwarded({});
}

INSTANTIATE_TEST_SUITE_P(Lines, GateTest, ::testing::ValuesIn(kGatedLines),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           // GoogleTest takes letters, digits and underscores in a case name, so
                           // the raw command line with its quotes and commas cannot serve.
                           return xrv_test::case_name(i.index, i.param);
                         });

// Either condition is enough on its own: {0, 0} passes by service mode with diagnosis off, {2, 1}
// by diagnosis alone, and {1, 5} shows that a diagnosis value other than 1 counts as on.
struct ModesCase {
  uint8_t service;
  uint8_t diagnosis;
};

class GateOpenTest : public FrontEndTest, public ::testing::WithParamInterface<ModesCase> {};

TEST_P(GateOpenTest, PassesInFactoryModeOrDiagnosisMode) {
  set_modes(GetParam().service, GetParam().diagnosis);
  EXPECT_EQ(cmd("AT+QXRVLCNT=1"), ok());
  EXPECT_EQ(cmd("AT+QXRVLBS?"), ok());
  EXPECT_EQ(recorder().taken().size(), 2u);
  expect_one_answer_each();
}

INSTANTIATE_TEST_SUITE_P(Modes, GateOpenTest,
                         ::testing::Values(ModesCase{0, 0}, ModesCase{0, 1}, ModesCase{2, 1}, ModesCase{1, 5}),
                         [](const ::testing::TestParamInfo<ModesCase>& i) {
                           // std::to_string gives the digits of a uint8_t, where a stream would
                           // print it as a character: the last row becomes Service1Diag5.
                           return "Service" + std::to_string(i.param.service) + "Diag" +
                                  std::to_string(i.param.diagnosis);
                         });

// ---- AT+QXRVLDEV on the device manager's record ----

// Factory mode: the diagnosis gate is open.
class FactoryTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    set_modes(0, 0);
    // A known 0 in the file-logging record lets the tests tell a changed value from an untouched
    // one.
    put_nv(241, {0});
  }
};

// Adds the patterned record to factory mode. The tests call seeded_devmgr_nv() again for their
// expected image, which works because it builds the same bytes on each call.
class DevNvTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    put_nv(112, seeded_devmgr_nv());
  }
};

TEST_F(DevNvTest, ApnSetIsStoredForwardedAndReadBackMasked) {
  EXPECT_EQ(cmd("AT+QXRVLDEV=11,\"iot.apn\",1,3,3,2,\"user\",\"S3cretPw\""), ok());
  ASSERT_EQ(recorder().taken().size(), 1u);
  std::vector<uint8_t> expected = seeded_devmgr_nv();
  put_apn(&expected, 93, "iot.apn", kTypes, "user", "S3cretPw");
  // Bytes 100, 169 and 234 of the record keep what was read.
  const std::vector<uint8_t> seeded = seeded_devmgr_nv();
  // These are the last bytes of the name, user name and password fields. put_apn has cleared them
  // in the expected image, so they are put back from the seed; a set command that cleared whole
  // fields would fail the comparison.
  for (size_t b : {93 + 100, 93 + 169, 93 + 234}) expected[b] = seeded[b];
  EXPECT_EQ(nv(112, 564), expected);
  // The mask has a fixed six stars, although the stored password has eight characters, so the
  // answer does not give its length away.
  EXPECT_EQ(cmd("AT+QXRVLDEV=11"), apn_answer("attach", "iot.apn", kTypesText, "user", "******"));
  EXPECT_EQ(recorder().taken().size(), 1u) << "the read form is answered here";
  expect_one_answer_each();
}

TEST_F(DevNvTest, EmptyUserAndPasswordReadBackEmpty) {
  EXPECT_EQ(cmd("AT+QXRVLDEV=12,\"net\",1,3,3,2,\"\",\"\""), ok());
  // An empty password is shown as empty and not as stars, so the host can see that none is set.
  // Operation 12 works on the internet record, 11 on the attach record.
  EXPECT_EQ(cmd("AT+QXRVLDEV=12"), apn_answer("internet", "net", kTypesText, "", ""));
}

TEST_F(DevNvTest, LongestStoredNameAndUserAreAnsweredWhole) {
  std::vector<uint8_t> image = seeded_devmgr_nv();
  // 100 and 64 characters leave just the closing NUL in their fields. The set command stops one
  // short of that, at 99 and 63, so the image is written directly.
  const std::string apn(100, 'A');
  const std::string user(64, 'u');
  // 328 is 93 + 235, the start of the second APN record right behind the first.
  put_apn(&image, 328, apn, kTypes, user, std::string(64, 'p'));
  put_nv(112, image);
  EXPECT_EQ(cmd("AT+QXRVLDEV=12"), apn_answer("internet", apn, kTypesText, user, "******"));
}

TEST_F(DevNvTest, UnterminatedStoredTextsStopAtTheirField) {
  std::vector<uint8_t> image = seeded_devmgr_nv();
  // Every byte of the attach record set: no text has its NUL.
  std::fill(image.begin() + 93, image.begin() + 93 + 235, 'Z');
  put_nv(112, image);
  const std::string reply = cmd("AT+QXRVLDEV=11");
  // The bytes after the field are 'Z' as well, so a reader that ran on would give more of them.
  // The closing quote and line feed in the searched text catch that: exactly 100 characters here,
  // 64 for the user name.
  EXPECT_NE(reply.find("APN_NAME: \"" + std::string(100, 'Z') + "\"\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("USERNAME: \"" + std::string(64, 'Z') + "\"\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("PASSWORD: \"******\""), std::string::npos) << reply;
}

TEST_F(DevNvTest, ReadFormsAnswerFromTheRecord) {
  EXPECT_EQ(cmd("AT+QXRVLDEV=3"),
            text_ok("+QXRVLDEV: \n enter_primary_time: 120\n enter_polling_time: 900\n exit_iot_time: 120\n"
                    " stay_airplane_mode_time: 86400\n handle_pending_cmd_time: 600"));
  EXPECT_EQ(cmd("AT+QXRVLDEV=4"), text_ok("+QXRVLDEV: \n exception handling time: 300"));
  EXPECT_EQ(cmd("AT+QXRVLDEV=5"), text_ok("+QXRVLDEV: \n profile class: 1"));
  expect_forwarded({});
}

TEST_F(DevNvTest, SetFormsStoreThenForward) {
  // Item 1 is enter_primary_time, two bytes at offset 12 of the record, so the largest value
  // leaves 0xFF in both.
  EXPECT_EQ(cmd("AT+QXRVLDEV=3,1,65535"), ok());
  EXPECT_EQ(cmd("AT+QXRVLDEV=5,0"), ok());
  const auto taken = recorder().taken();
  ASSERT_EQ(taken.size(), 2u);
  // The request carries the operation at offset 4, the item at 8 and the time at 112, which is
  // unrelated to the layout of the stored record.
  EXPECT_EQ(taken[0], golden(260, {{0, 4}, {4, 3}, {8, 1}, {112, 65535}}));
  // Class 0 is not listed as a word because it equals the zero that stands there anyway.
  EXPECT_EQ(taken[1], golden(260, {{0, 4}, {4, 5}}));
  const auto image = nv(112, 564);
  EXPECT_EQ(image[12], 0xFF);
  EXPECT_EQ(image[13], 0xFF);
  // Byte 92 holds the profile class. It was seeded as 1, so a 0 proves the store.
  EXPECT_EQ(image[92], 0);
}

// The rows without a note of their own have one parameter too many, a type that does not fit in a
// byte, a password of 64 characters where 63 is the limit, and no password at all.
const char* const kRefusedLines[] = {
    "AT+QXRVLDEV=3,1,70000",  // a 16-bit time
    "AT+QXRVLDEV=3,6,100",    // no item 6
    "AT+QXRVLDEV=5,2",        // the device manager takes classes 0 and 1
    "AT+QXRVLDEV=4,30,1",
    "AT+QXRVLDEV=11,\"a\",256,3,3,2,\"u\",\"p\"",
    ("AT+QXRVLDEV=12,\"a\",1,3,3,2,\"u\",\""
     "0123456789012345678901234567890123456789012345678901234567890123\""),
    "AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\"",
};

class DevRefusalTest : public DevNvTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DevRefusalTest, LeavesTheRecordAndTheDaemonAlone) {
  EXPECT_EQ(cmd(GetParam()), error());
  expect_forwarded({});
  // The whole image is compared, so a partial store before the refusal would show too.
  EXPECT_EQ(nv(112, 564), seeded_devmgr_nv());
}

INSTANTIATE_TEST_SUITE_P(Lines, DevRefusalTest, ::testing::ValuesIn(kRefusedLines),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return xrv_test::case_name(i.index, i.param);
                         });

// A class or a switch-time item the device manager does not have is refused
// with one line that names the parameter, the value and the range it must lie in.
struct RangeRefusal {
  const char* line;
  const char* logged;
};

void PrintTo(const RangeRefusal& c, std::ostream* os) { *os << c.line; }

// 256 is in the table because cut to a byte it would turn into the valid class 0. The items 0 and
// 6 lie just outside either end of 1-5.
const RangeRefusal kRangeRefusals[] = {
    {"AT+QXRVLDEV=5,2", "xrv_ulvex_device_manager_set_profile_type_req: parameter 1 refused: 2 outside 0-1"},
    {"AT+QXRVLDEV=5,256", "xrv_ulvex_device_manager_set_profile_type_req: parameter 1 refused: 256 outside 0-1"},
    {"AT+QXRVLDEV=3,6,10", "xrv_ulvex_device_manager_set_devmode_switch_time_req: parameter 1 refused: 6 outside 1-5"},
    {"AT+QXRVLDEV=3,0,10", "xrv_ulvex_device_manager_set_devmode_switch_time_req: parameter 1 refused: 0 outside 1-5"},
};

class DevRangeRefusalTest : public DevNvTest, public ::testing::WithParamInterface<RangeRefusal> {};

TEST_P(DevRangeRefusalTest, NamesTheParameterAndItsRange) {
  EXPECT_EQ(cmd(GetParam().line), error());
  expect_forwarded({});
  EXPECT_EQ(nv(112, 564), seeded_devmgr_nv());
  // The pattern has to match a whole log line: any level letter, any source line number, then the
  // expected text and the blank before the line feed. The text is put in without escaping, so a
  // new row must not contain characters that mean something in a regular expression.
  const std::regex whole(R"(\[ +ATR\] \[run_dev_nv_op:\d+\]-)" + std::string(GetParam().logged) + R"( \n)");
  size_t n = 0;
  for (const std::string& l : xrv_test::diag_lines()) n += std::regex_match(l, whole) ? 1 : 0;
  // Exactly one such line is wanted: none would leave the refusal unexplained, and two would mean
  // that it is reported twice.
  EXPECT_EQ(1u, n) << log_text();
  // The general wording must not appear beside the specific one.
  EXPECT_EQ(std::string::npos, log_text().find("value refused")) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Lines, DevRangeRefusalTest, ::testing::ValuesIn(kRangeRefusals),
                         [](const ::testing::TestParamInfo<RangeRefusal>& i) {
                           return xrv_test::case_name(i.index, i.param.line);
                         });

// The host's times against their ranges: a time is stored in the record and
// forwarded at either end of its range; 0, which would leave its timer
// disarmed, and one past the end are refused with the field and the range
// logged, the record and the daemon left alone.
struct TimeCase {
  const char* line;
  size_t offset;  // of the field in the record
  // Gives the number of bytes to compare and also picks the range text: 2 goes with kShort, 4 with
  // kLong.
  size_t width;
  uint32_t value;
  bool taken;
  const char* refusal;  // the logged line of a refused time
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.line; }

const std::string kShort = " refused: out of range (1 to 65535 s)";
// The limit is lower than what the four-byte field could hold, so it cannot be checked by width
// alone.
const std::string kLong = " refused: out of range (1 to 4294967 s)";

// Four rows a field: 0, the lowest time, the highest and one past it. One past the 16-bit end
// matters most, as 65536 cut to two bytes would be stored as 0.
const TimeCase kTimeCases[] = {
    {"AT+QXRVLDEV=3,1,0", 12, 2, 0, false, "set enter_primary_time 0"},
    {"AT+QXRVLDEV=3,1,1", 12, 2, 1, true, ""},
    {"AT+QXRVLDEV=3,1,65535", 12, 2, 65535, true, ""},
    {"AT+QXRVLDEV=3,1,65536", 12, 2, 65536, false, "set enter_primary_time 65536"},
    {"AT+QXRVLDEV=3,2,0", 14, 2, 0, false, "set enter_polling_time 0"},
    {"AT+QXRVLDEV=3,2,1", 14, 2, 1, true, ""},
    {"AT+QXRVLDEV=3,2,65535", 14, 2, 65535, true, ""},
    {"AT+QXRVLDEV=3,2,65536", 14, 2, 65536, false, "set enter_polling_time 65536"},
    {"AT+QXRVLDEV=3,3,0", 16, 2, 0, false, "set exit_iot_time 0"},
    {"AT+QXRVLDEV=3,3,1", 16, 2, 1, true, ""},
    {"AT+QXRVLDEV=3,3,65535", 16, 2, 65535, true, ""},
    {"AT+QXRVLDEV=3,3,65536", 16, 2, 65536, false, "set exit_iot_time 65536"},
    {"AT+QXRVLDEV=3,4,0", 20, 4, 0, false, "set stay_airplane_mode_time 0"},
    {"AT+QXRVLDEV=3,4,1", 20, 4, 1, true, ""},
    {"AT+QXRVLDEV=3,4,4294967", 20, 4, 4294967, true, ""},
    {"AT+QXRVLDEV=3,4,4294968", 20, 4, 4294968, false, "set stay_airplane_mode_time 4294968"},
    {"AT+QXRVLDEV=3,5,0", 24, 4, 0, false, "set handle_pending_cmd_time 0"},
    {"AT+QXRVLDEV=3,5,1", 24, 4, 1, true, ""},
    {"AT+QXRVLDEV=3,5,4294967", 24, 4, 4294967, true, ""},
    {"AT+QXRVLDEV=3,5,4294968", 24, 4, 4294968, false, "set handle_pending_cmd_time 4294968"},
    {"AT+QXRVLDEV=4,0", 8, 4, 0, false, "set exc_handling_time 0"},
    {"AT+QXRVLDEV=4,1", 8, 4, 1, true, ""},
    {"AT+QXRVLDEV=4,4294967", 8, 4, 4294967, true, ""},
    {"AT+QXRVLDEV=4,4294968", 8, 4, 4294968, false, "set exc_handling_time 4294968"},
};

class DevTimeRangeTest : public DevNvTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(DevTimeRangeTest, StoresATimeInItsRangeAndRefusesTheRest) {
  const TimeCase& c = GetParam();
  std::vector<uint8_t> expected = seeded_devmgr_nv();
  if (!c.taken) {
    EXPECT_EQ(cmd(c.line), error());
    expect_forwarded({});
    EXPECT_EQ(nv(112, 564), expected);
    // The logged range belongs to the field, so a two-byte time reported with the four-byte limit
    // fails here.
    const std::string range = c.width == 2 ? kShort : kLong;
    EXPECT_NE(log_text().find(std::string(c.refusal) + range), std::string::npos) << log_text();
    return;
  }
  EXPECT_EQ(cmd(c.line), ok());
  // The record holds its times lowest byte first: 4294967 is 0x00418937 and is expected as 37 89
  // 41 00 in hexadecimal. The rest of the expected image keeps its seed, so a store that is too
  // wide shows.
  for (size_t b = 0; b < c.width; ++b) expected[c.offset + b] = static_cast<uint8_t>(c.value >> (8 * b));
  EXPECT_EQ(nv(112, 564), expected);
  EXPECT_EQ(recorder().taken().size(), 1u);
  EXPECT_EQ(log_text().find("refused: out of range"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Times, DevTimeRangeTest, ::testing::ValuesIn(kTimeCases),
                         [](const ::testing::TestParamInfo<TimeCase>& i) {
                           return xrv_test::case_name(i.index, i.param.line);
                         });

// A record of another version (one an earlier tree stored, which the device
// manager's start replaces with its default image): every set form is refused
// and the record kept, so that no change is lost after its OK; the read forms
// still show it.
class DevOtherVersionTest : public DevNvTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DevOtherVersionTest, SetFormsLeaveTheRecordAlone) {
  std::vector<uint8_t> image = seeded_devmgr_nv();
  // Four characters are copied, so the NUL after "0.9" goes in with it and the version text at the
  // start of the record is complete.
  std::copy_n("0.9", 4, image.begin());
  put_nv(112, image);
  EXPECT_EQ(cmd(GetParam()), error());
  expect_forwarded({});
  EXPECT_EQ(nv(112, 564), image);
  EXPECT_NE(log_text().find("devmgr record of another version, not changed until the device manager has started"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(cmd("AT+QXRVLDEV=4"), text_ok("+QXRVLDEV: \n exception handling time: 300"));
}

// AT+QXRVLPOC=5 stands among the lines because it also takes an APN with its types and credentials
// and has to stop at the same version check.
INSTANTIATE_TEST_SUITE_P(Lines, DevOtherVersionTest,
                         ::testing::Values("AT+QXRVLDEV=3,2,1000", "AT+QXRVLDEV=4,30", "AT+QXRVLDEV=5,0",
                                           "AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\",\"p\"",
                                           "AT+QXRVLDEV=12,\"a\",1,3,3,2,\"u\",\"p\"",
                                           "AT+QXRVLPOC=5,\"a\",1,3,3,2,\"u\",\"p\""),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return xrv_test::case_name(i.index, i.param);
                         });

struct NvFailCase {
  const char* line;
  int op;
  const char* text;
};

void PrintTo(const NvFailCase& c, std::ostream* os) { *os << c.line; }

class DevNvFailTest : public DevNvTest, public ::testing::WithParamInterface<NvFailCase> {};

TEST_P(DevNvFailTest, AnswersErrorWithItsReason) {
  // The fault is good for one operation. The command uses it up, so the nv() call further down can
  // read the record again.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(112, GetParam().op, 1));
  EXPECT_EQ(cmd(GetParam().line), error_text(GetParam().text));
  expect_forwarded({});
  EXPECT_EQ(nv(112, 564), seeded_devmgr_nv());
  expect_one_answer_each();
}

// The incomplete line with just a name and one type expects the read failure and not a parameter
// error: the record is read before the list is found to be too short.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevNvFailTest,
    ::testing::Values(NvFailCase{"AT+QXRVLDEV=11", XRV_SEAM_NV_READ, "devmgr NV read failed"},
                      NvFailCase{"AT+QXRVLDEV=12,\"a\",1,3,3,2,\"u\",\"p\"", XRV_SEAM_NV_READ, "devmgr NV read failed"},
                      NvFailCase{"AT+QXRVLDEV=12,\"a\",1", XRV_SEAM_NV_READ, "devmgr NV read failed"},
                      NvFailCase{"AT+QXRVLDEV=3", XRV_SEAM_NV_READ, "devmgr NV read failed"},
                      NvFailCase{"AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\",\"p\"", XRV_SEAM_NV_WRITE,
                                 "devmgr NV write failed"},
                      NvFailCase{"AT+QXRVLDEV=5,1", XRV_SEAM_NV_WRITE, "devmgr NV write failed"}),
    [](const ::testing::TestParamInfo<NvFailCase>& i) { return xrv_test::case_name(i.index, i.param.line); });

// The device manager rewrites its record on its own thread while the host's
// commands rewrite it on "ipc thread": neither loses the other's change.
TEST_F(DevNvTest, HostAndDeviceManagerEditsDoNotLoseEachOther) {
  // The checks at the end compare single bytes, so the count has to stay below 256.
  constexpr int kRounds = 60;
  std::atomic<bool> failed{false};
  std::thread devmgr([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The guard is held over the read, the change and the write together. Without it a host
      // command could store between the read and the write, and this write would put the old bytes
      // back over it.
      XrvNvmUpdateGuard lock(112);
      uint8_t image[564];
      if (xrv_pal_nvm_read(112, image, sizeof image) != 0) failed = true;
      image[kSpareByte] = static_cast<uint8_t>(image[kSpareByte] + 1);
      if (xrv_pal_nvm_write(112, image, sizeof image) != 0) failed = true;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(cmd("AT+QXRVLDEV=11,\"apn" + n + "\",1,3,3,2,\"u\",\"p\""), ok());
    // An exception time of 0 would disarm the mode-switch guard: refused.
    EXPECT_EQ(cmd("AT+QXRVLDEV=4," + n), i == 0 ? error() : ok());
  }
  // The final image is read after the join, since the other thread may still have rounds to do
  // when the host's loop ends.
  devmgr.join();
  EXPECT_FALSE(failed);
  const auto image = nv(112, 564);
  // The spare byte counts the rounds of the other thread: from 129 it must reach 189. A lower
  // value means that a host command wrote back a stale copy.
  EXPECT_EQ(image[kSpareByte], static_cast<uint8_t>(seeded_devmgr_nv()[kSpareByte] + kRounds));
  // The last accepted exception time is 59, and byte 8 is its lowest byte.
  EXPECT_EQ(image[8], kRounds - 1);
  const std::string last = "apn" + std::to_string(kRounds - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[93])), last);
}

// ---- AT+QXRVLLOG=4, the file-logging switch ----

TEST_F(FactoryTest, FileLoggingSwitchIsKeptInItsRecord) {
  EXPECT_EQ(cmd("AT+QXRVLLOG=4,1"), ok());
  EXPECT_EQ(cmd("AT+QXRVLLOG=4"), text_ok("+QXRVLLOG: \nfile logging: 1"));
  EXPECT_EQ(cmd("AT+QXRVLLOG=4,0"), ok());
  EXPECT_EQ(nv(241, 1), std::vector<uint8_t>{0});
  // One byte: 256 or 257 would be stored cut, so they are refused.
  EXPECT_EQ(cmd("AT+QXRVLLOG=4,257"), error());
  // 257 cut to one byte would have been stored as 1, so the 0 here shows that the refusal left the
  // record alone.
  EXPECT_EQ(cmd("AT+QXRVLLOG=4"), text_ok("+QXRVLLOG: \nfile logging: 0"));
  EXPECT_EQ(cmd("AT+QXRVLLOG=4,255"), ok());
  EXPECT_EQ(nv(241, 1), std::vector<uint8_t>{255});
  expect_forwarded({});
  expect_one_answer_each();
}

TEST_F(FactoryTest, FileLoggingSwitchUnreadableOrUnwritableIsError) {
  // Two faults, one for each of the next two commands: the set form fails as well when the record
  // cannot be read, although it brings a new value.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(241, XRV_SEAM_NV_READ, 2));
  EXPECT_EQ(cmd("AT+QXRVLLOG=4"), error());
  EXPECT_EQ(cmd("AT+QXRVLLOG=4,1"), error());
  ASSERT_EQ(0, xrv_seam_host_nv_fail(241, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(cmd("AT+QXRVLLOG=4,1"), error());
  // The read works again and still gives 0, so the failed write changed nothing.
  EXPECT_EQ(cmd("AT+QXRVLLOG=4"), text_ok("+QXRVLLOG: \nfile logging: 0"));
  expect_one_answer_each();
}

// ---- Secrets stay out of the log ----

TEST_F(FactoryTest, NoParameterTextReachesTheLog) {
  put_nv(112, seeded_devmgr_nv());
  // Accepted lines stand next to refused ones, such as those with a parameter too many or a
  // four-digit "4600", because both ways through the code write to the log.
  const char* const lines[] = {
      "AT+QXRVLDEV=11,\"apnQ7\",1,3,3,2,\"userQ7\",\"PwdQ7x\"",
      "AT+QXRVLDEV=11,\"apnQ7\",1,3,3,2,\"userQ7\",\"PwdQ7x\",9",
      "AT+QXRVLBS=11,\"BsPwQ7\",\"460\"",
      "AT+QXRVLBS=11,\"BsPwQ7\",\"4600\"",
      "AT+QXRVLESIM=4,\"TokQ7tok\"",
      "AT+QXRVLESIM=2,\"LPA:1$smdp.example$ActQ7\"",
      "AT+QXRVLESIM=2,\"LPA:1$smdp.example$ActQ7\",1",
      "AT+QXAUTHCMD=\"AuthQ7\"",
  };
  for (const char* l : lines) cmd(l);
  const std::string log = log_text();
  for (const char* secret : {"PwdQ7x", "userQ7", "apnQ7", "BsPwQ7", "TokQ7tok", "ActQ7", "AuthQ7"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // Without this check an empty log would pass the loop above.
  EXPECT_NE(log.find("AT+QXRVLDEV"), std::string::npos) << "the command name is logged";
}

}  // namespace
}  // namespace at_front_test
