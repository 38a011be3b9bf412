// The commands the front end carries out or hands on itself: AT+QXRVLEC,
// AT+QXRVLEN, AT+QXRVLSER, AT+QXRVLDIAG and AT+QXRVLPOC.
#include <algorithm>
#include <ostream>

#include "at_front_fixture.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_mbim_service.h"

namespace at_front_test {
namespace {

// ---- AT+QXRVLEC ----

struct EcCase {
  // Names the row in the test list, through the lambda at the end of the suite and through PrintTo
  // when a check fails.
  const char* name;
  // The whole line as the host types it, so a row can also break the quoting or the number of
  // values.
  std::string line;
  std::vector<uint8_t> request;  // empty: refused by the front end
};

void PrintTo(const EcCase& c, std::ostream* os) { *os << c.name; }

// The fixture runs a fresh front end for each row, so a request seen in one row cannot come from
// another.
class EcCommandTest : public FrontEndTest, public ::testing::WithParamInterface<EcCase> {};

// The row's request decides both expectations: a filled one means OK and that record forwarded, an
// empty one means ERROR and no record.
TEST_P(EcCommandTest, ForwardsTheRecordOrRefuses) {
  const bool forwarded = !GetParam().request.empty();
  EXPECT_EQ(cmd(GetParam().line), forwarded ? ok() : error());
  // Compares the whole record, so a value written at a wrong offset fails the row even though the
  // answer is OK.
  expect_forwarded(GetParam().request);
  expect_one_answer_each();
}

// The operation goes to offset 4 of the 276-byte record and its values follow from offset 8.
// "1,66,400" puts 66 at 8 and 400 at 16. Operation 4 puts the length at 8 and the text at 16, so
// 256 characters fill bytes 16 to 271, and 257 are refused. Operation 6 has no length and its text
// starts at 8; four characters pass and five do not. "A,B" is refused although it has the three
// characters announced, because a comma is not taken even inside quotes.
INSTANTIATE_TEST_SUITE_P(
    Ops, EcCommandTest,
    ::testing::Values(
        EcCase{"QueryConfig", "AT+QXRVLEC=0", golden(276, {{0, 6}, {4, 0}})},
        EcCase{"QueryConfigWithValue", "AT+QXRVLEC=0,1", {}}, EcCase{"OperationEight", "AT+QXRVLEC=8", {}},
        EcCase{"NoParameters", "AT+QXRVLEC=", {}}, EcCase{"BlankParameters", "AT+QXRVLEC=  ", {}},
        EcCase{"NegativeOperation", "AT+QXRVLEC=-1", {}}, EcCase{"UnquotedOperation", "AT+QXRVLEC=x", {}},
        EcCase{"I2cAddressAndSpeed", "AT+QXRVLEC=1,66,400", golden(276, {{0, 6}, {4, 1}, {8, 66}, {16, 400}})},
        EcCase{"RetryParams", "AT+QXRVLEC=2,3,10", golden(276, {{0, 6}, {4, 2}, {8, 3}, {16, 10}})},
        EcCase{"Heartbeat", "AT+QXRVLEC=3,30", golden(276, {{0, 6}, {4, 3}, {8, 30}})},
        EcCase{"HeartbeatThreeParameters", "AT+QXRVLEC=3,30,1", {}},
        EcCase{"Data", "AT+QXRVLEC=4,3,\"ABC\"", golden(276, {{0, 6}, {4, 4}, {8, 3}}, {{16, "ABC"}})},
        EcCase{"DataOf256", "AT+QXRVLEC=4,256,\"" + std::string(256, 'D') + "\"",
               golden(276, {{0, 6}, {4, 4}, {8, 256}}, {{16, std::string(256, 'D')}})},
        EcCase{"DataOf257", "AT+QXRVLEC=4,257,\"" + std::string(257, 'D') + "\"", {}},
        EcCase{"DataWithAComma", "AT+QXRVLEC=4,3,\"A,B\"", {}}, EcCase{"DataUnquoted", "AT+QXRVLEC=4,3,ABC", {}},
        EcCase{"ReadData", "AT+QXRVLEC=5", golden(276, {{0, 6}, {4, 5}})},
        EcCase{"CommandCode", "AT+QXRVLEC=6,\"0003\"", golden(276, {{0, 6}, {4, 6}}, {{8, "0003"}})},
        EcCase{"CommandCodeOfFive", "AT+QXRVLEC=6,\"00031\"", {}},
        EcCase{"CommandCodeUnquoted", "AT+QXRVLEC=6,0003", {}},
        EcCase{"UrcSwitch", "AT+QXRVLEC=7,1", golden(276, {{0, 6}, {4, 7}, {8, 1}})},
        EcCase{"UrcSwitchMissingValue", "AT+QXRVLEC=7,", {}}),
    [](const ::testing::TestParamInfo<EcCase>& i) { return std::string(i.param.name); });

// ---- AT+QXRVLEN, AT+QXRVLSER, AT+QXRVLDIAG ----

struct ModeCase {
  const char* name;
  // False leaves NV 114 unwritten; such rows expect ERROR for reading and setting alike.
  bool nv_present;
  // Byte 0 is the service mode and byte 1 the diagnosis mode. A set changes one of them and must
  // keep the other two bytes.
  std::vector<uint8_t> nv_before;  // NV 114
  // Reaches the fixture through the constructor below. With 0, a set is refused while the service
  // mode is 2 but accepted while it is 0.
  uint8_t auth;
  const char* file_before;  // switch file; null: none
  std::string line;
  // The full answer expected by the host, either OK, ERROR, or information text followed by OK.
  std::string reply;
  std::vector<uint8_t> nv_after;  // empty: as before
  const char* file_after;         // null: as before (or still missing)
  std::vector<uint8_t> request;   // empty: nothing forwarded
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Adds the row's auth value to the common fixture; everything else in the row is set up in the
// test body.
class ModeCommandTest : public FrontEndTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  // Set in the constructor because googletest calls SetUp only after it, so the value is in place
  // before the fixture starts up.
  ModeCommandTest() { auth_at_start_ = GetParam().auth; }
};

// Puts the stored state in place, sends one line, then checks the answer, NV 114, the switch file
// and the forwarded request. Checking all four in each row shows that a refusal leaves nothing
// half done.
TEST_P(ModeCommandTest, AnswersAndStores) {
  const ModeCase& c = GetParam();
  // Both stores are filled before the command is sent, since the row describes the state the front
  // end finds.
  if (c.nv_present) put_nv(114, c.nv_before);
  if (c.file_before) root_.write_file("/etc/ulvex_main_switch_flag.cfg", c.file_before);
  EXPECT_EQ(cmd(c.line), c.reply);
  if (c.nv_present) {
    // An empty nv_after falls back to nv_before, so a refused or unchanged set still has to prove
    // that the three bytes are the same.
    EXPECT_EQ(nv(114, 3), c.nv_after.empty() ? c.nv_before : c.nv_after);
  } else {
    // Without NV 114 the set must fail and must not create the file as a side effect.
    EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_service_diagnosis_mode"));
  }
  // The same fallback as for NV 114. If both pointers are null, the file must still be missing
  // afterwards, as in SwitchFileNeverCreated, where even a valid value gives ERROR.
  const char* file = c.file_after ? c.file_after : c.file_before;
  if (file) {
    EXPECT_EQ(root_.read_file("/etc/ulvex_main_switch_flag.cfg"), file);
  } else {
    EXPECT_FALSE(root_.exists("/etc/ulvex_main_switch_flag.cfg"));
  }
  expect_forwarded(c.request);
  // The front end never reboots the module: the daemon does, after its answer.
  for (const auto& r : xrv_test::recorded("system")) EXPECT_EQ(r.find("reboot"), std::string::npos) << r;
  expect_one_answer_each();
}

// Service mode 2, diagnosis mode 0. This is the locked state: sets need auth. The 7 is a marker
// that no command here may change.
const std::vector<uint8_t> kIot = {2, 0, 7};
// Service mode 0, diagnosis mode 1. In this state sets are accepted without auth.
const std::vector<uint8_t> kFactoryDiag = {0, 1, 7};

// A set that changes a mode stores it and forwards a 12-byte record with 10 (service) or 11
// (diagnosis) at offset 0, 1 at offset 4 and the mode at offset 8. A set to the current mode
// answers OK and forwards nothing. Reads work in the locked state too. The switch replaces only
// the digit, so "1\n" becomes "0\n" and "0" becomes "1" without a line end. 256 is refused rather
// than cut to its low byte 0, which would be a valid mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeCommandTest,
    ::testing::Values(
        ModeCase{"SwitchOffKeepsTheRest", true, kFactoryDiag, 0, "1\n", "AT+QXRVLEN=0", ok(), {}, "0\n", {}},
        ModeCase{"SwitchOn", true, kFactoryDiag, 0, "0", "AT+QXRVLEN=1", ok(), {}, "1", {}},
        ModeCase{"SwitchTwo", true, kFactoryDiag, 0, "1\n", "AT+QXRVLEN=2", error(), {}, nullptr, {}},
        ModeCase{"SwitchEmpty", true, kFactoryDiag, 0, "1\n", "AT+QXRVLEN=", error(), {}, nullptr, {}},
        ModeCase{"SwitchTwoValues", true, kFactoryDiag, 0, "1\n", "AT+QXRVLEN=0,0", error(), {}, nullptr, {}},
        ModeCase{"SwitchText", true, kFactoryDiag, 0, "1\n", "AT+QXRVLEN=\"0\"", error(), {}, nullptr, {}},
        ModeCase{"SwitchFileNeverCreated", true, kFactoryDiag, 0, nullptr, "AT+QXRVLEN=1", error(), {}, nullptr, {}},
        ModeCase{"SwitchLocked", true, kIot, 0, "1\n", "AT+QXRVLEN=0", error(), {}, nullptr, {}},
        ModeCase{"SwitchRead", true, kIot, 0, "1\n", "AT+QXRVLEN?", text_ok("+QXRVLEN: 1"), {}, nullptr, {}},
        ModeCase{"SwitchTest", true, kIot, 0, nullptr, "AT+QXRVLEN=?", text_ok("+QXRVLEN: (0,1)"), {}, nullptr, {}},
        ModeCase{"ServiceUnchanged", true, kIot, 1, nullptr, "AT+QXRVLSER=2", ok(), {}, nullptr, {}},
        ModeCase{"ServiceLocked", true, kIot, 0, nullptr, "AT+QXRVLSER=1", error(), {}, nullptr, {}},
        ModeCase{"ServiceChanged",
                 true,
                 kIot,
                 1,
                 nullptr,
                 "AT+QXRVLSER=1",
                 ok(),
                 {1, 0, 7},
                 nullptr,
                 golden(12, {{0, 10}, {4, 1}, {8, 1}})},
        // Modes outside 0..2 (service) and 0..1 (diagnosis) are refused before
        // anything is stored or forwarded.
        ModeCase{"ServiceThreeRefused", true, kIot, 1, nullptr, "AT+QXRVLSER=3", error(), {}, nullptr, {}},
        ModeCase{"ServiceSevenRefused", true, kIot, 1, nullptr, "AT+QXRVLSER=7", error(), {}, nullptr, {}},
        ModeCase{"Service255Refused", true, kIot, 1, nullptr, "AT+QXRVLSER=255", error(), {}, nullptr, {}},
        ModeCase{"Service256Refused", true, kIot, 1, nullptr, "AT+QXRVLSER=256", error(), {}, nullptr, {}},
        ModeCase{"ServiceInFactoryWithoutAuth",
                 true,
                 kFactoryDiag,
                 0,
                 nullptr,
                 "AT+QXRVLSER=2",
                 ok(),
                 {2, 1, 7},
                 nullptr,
                 golden(12, {{0, 10}, {4, 1}, {8, 2}})},
        ModeCase{"ServiceRead", true, kIot, 0, nullptr, "AT+QXRVLSER?", text_ok("+QXRVLSER: 2"), {}, nullptr, {}},
        ModeCase{
            "ServiceTest", true, kIot, 0, nullptr, "AT+QXRVLSER=?", text_ok("+QXRVLSER: (0,1,2)"), {}, nullptr, {}},
        ModeCase{"DiagUnchanged", true, kFactoryDiag, 0, nullptr, "AT+QXRVLDIAG=1", ok(), {}, nullptr, {}},
        ModeCase{"DiagChanged",
                 true,
                 kFactoryDiag,
                 0,
                 nullptr,
                 "AT+QXRVLDIAG=0",
                 ok(),
                 {0, 0, 7},
                 nullptr,
                 golden(12, {{0, 11}, {4, 1}})},
        ModeCase{"DiagLocked", true, kIot, 0, nullptr, "AT+QXRVLDIAG=1", error(), {}, nullptr, {}},
        ModeCase{"DiagWithAuth",
                 true,
                 kIot,
                 1,
                 nullptr,
                 "AT+QXRVLDIAG=1",
                 ok(),
                 {2, 1, 7},
                 nullptr,
                 golden(12, {{0, 11}, {4, 1}, {8, 1}})},
        ModeCase{"DiagTwoRefused", true, kIot, 1, nullptr, "AT+QXRVLDIAG=2", error(), {}, nullptr, {}},
        ModeCase{"DiagNineRefused", true, kIot, 1, nullptr, "AT+QXRVLDIAG=9", error(), {}, nullptr, {}},
        ModeCase{"Diag256Refused", true, kIot, 1, nullptr, "AT+QXRVLDIAG=256", error(), {}, nullptr, {}},
        ModeCase{
            "DiagRead", true, kFactoryDiag, 0, nullptr, "AT+QXRVLDIAG?", text_ok("+QXRVLDIAG: 1"), {}, nullptr, {}},
        ModeCase{"DiagTestIsError", true, kFactoryDiag, 0, nullptr, "AT+QXRVLDIAG=?", error(), {}, nullptr, {}},
        ModeCase{"ServiceReadNvMissing", false, {}, 1, nullptr, "AT+QXRVLSER?", error(), {}, nullptr, {}},
        ModeCase{"DiagReadNvMissing", false, {}, 1, nullptr, "AT+QXRVLDIAG?", error(), {}, nullptr, {}},
        ModeCase{"ServiceSetNvMissing", false, {}, 1, nullptr, "AT+QXRVLSER=1", error(), {}, nullptr, {}},
        ModeCase{"DiagSetNvMissing", false, {}, 1, nullptr, "AT+QXRVLDIAG=1", error(), {}, nullptr, {}}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// The mode is stored first and forwarded second: when the write fails, the host gets ERROR and the
// daemon never hears of a mode that was not kept.
TEST_F(AuthedTest, ModeNotWrittenIsNotForwarded) {
  put_nv(114, {2, 0, 7});
  // Makes the write to NV 114 fail while reads still work, so the command gets past its checks and
  // stops at the store.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(114, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(cmd("AT+QXRVLSER=1"), error());
  EXPECT_TRUE(recorder().taken().empty());
  EXPECT_EQ(nv(114, 3), (std::vector<uint8_t>{2, 0, 7}));
}

// The daemon has the last word on a mode change. Its ERROR becomes the host's answer, and the
// request is sent once, not tried again.
TEST_F(AuthedTest, DaemonRefusingTheServiceModeIsTheAnswer) {
  put_nv(114, {2, 0, 0});
  recorder().reply = Reply::kError;
  EXPECT_EQ(cmd("AT+QXRVLSER=1"), error());
  EXPECT_EQ(recorder().taken().size(), 1u);
  expect_one_answer_each();
}

// A mode the daemon does not take (its ERROR, or no answer at all) is put back:
// the host told ERROR finds NV 114 as it was.
TEST_F(AuthedTest, AModeTheDaemonDoesNotTakeIsPutBack) {
  // Pairs a line with the way the daemon fails it, so that an ERROR and a missing answer go
  // through the same checks.
  struct Case {
    const char* line;
    Reply reply;
  };
  // The service mode is tried with both failures and the diagnosis mode with an ERROR, since each
  // has its own byte to restore.
  for (const Case& c : {Case{"AT+QXRVLSER=1", Reply::kError}, Case{"AT+QXRVLDIAG=1", Reply::kError},
                        Case{"AT+QXRVLSER=0", Reply::kSilent}}) {
    SCOPED_TRACE(c.line);
    // Written again for each case, so a failed put-back in one case does not spoil the next.
    put_nv(114, {2, 0, 7});
    recorder().reply = c.reply;
    EXPECT_EQ(cmd(c.line), error());
    // The host's next command is served after the put-back, as the queries here.
    EXPECT_EQ(cmd("AT+QXRVLSER?"), text_ok("+QXRVLSER: 2"));
    // Reading both modes shows that the put-back restored the changed byte and did not disturb the
    // other one.
    EXPECT_EQ(cmd("AT+QXRVLDIAG?"), text_ok("+QXRVLDIAG: 0"));
    EXPECT_EQ(nv(114, 3), (std::vector<uint8_t>{2, 0, 7}));
  }
  // After three failures the same set must still work and stay stored: the put-back belongs to the
  // failed command and must not undo a later one that succeeds.
  recorder().reply = Reply::kOk;
  EXPECT_EQ(cmd("AT+QXRVLSER=1"), ok());
  EXPECT_EQ(cmd("AT+QXRVLSER?"), text_ok("+QXRVLSER: 1"));
  EXPECT_EQ(nv(114, 3), (std::vector<uint8_t>{1, 0, 7}));
}

// ---- AT+QXRVLPOC ----

class PocTest : public FrontEndTest {
 protected:
  // The front end's own setup runs first, because it prepares the environment in which the
  // simulated MBIM service starts.
  void SetUp() override {
    FrontEndTest::SetUp();
    mbim_.reset(new xrv_sim::MbimService());
    ASSERT_TRUE(mbim_->start());
  }
  // Reverse order of SetUp: the service stops before the base fixture takes its environment down.
  void TearDown() override {
    mbim_->stop();
    FrontEndTest::TearDown();
  }
  // Waits until at least n notifications have arrived, then returns the whole list. The result of
  // the wait is not checked here: after a timeout the caller gets the short list and its
  // comparison fails, showing what did arrive.
  std::vector<std::string> wait_mbim(size_t n) {
    eventually([&] { return mbim_->urcs().size() >= n; });
    return mbim_->urcs();
  }
  // Created in SetUp for each test, so the list of notifications starts empty.
  std::unique_ptr<xrv_sim::MbimService> mbim_;
};

// One form of the command with its three possible effects: the answer, a record for the daemon,
// and a notification through the MBIM service.
struct PocCase {
  const char* name;
  const char* line;
  std::string reply;
  std::vector<uint8_t> request;  // empty: nothing forwarded
  const char* notification;      // null: none
};

void PrintTo(const PocCase& c, std::ostream* os) { *os << c.name; }

// Needs the MBIM service running, because the notification forms answer ERROR without it.
class PocFormTest : public PocTest, public ::testing::WithParamInterface<PocCase> {};

// The same first value can mean different things depending on how many values follow, so each row
// checks both outlets: the daemon and the MBIM service.
TEST_P(PocFormTest, ChosenByCountAndFirstValue) {
  EXPECT_EQ(cmd(GetParam().line), GetParam().reply);
  expect_forwarded(GetParam().request);
  expect_one_answer_each();
  if (GetParam().notification) {
    // Comparing the whole list also catches a notification sent twice.
    EXPECT_EQ(wait_mbim(1), std::vector<std::string>{GetParam().notification});
  } else {
    EXPECT_TRUE(mbim_->urcs().empty());
  }
}

// With one value, 0, 1 and 2 become notifications and nothing is forwarded, while 3, 6 and 9 are
// forwarded with 4, 6 and 9 at offset 4. Two values are a result: "1,2" gives 1 at offset 4 and
// the values at 8 and 12. Three values store: "3,1,0" gives 3 at offset 4, then 3 and 1. So 1
// alone reports ACTIVE, but "1,2" goes to the daemon. Other counts, and quoted numbers, are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, PocFormTest,
    ::testing::Values(
        PocCase{"Empty", "AT+QXRVLPOC=", error(), {}, nullptr},
        PocCase{"Deactive", "AT+QXRVLPOC=0", ok(), {}, "+QXRVLPOC: DEACTIVE"},
        PocCase{"Active", "AT+QXRVLPOC=1", ok(), {}, "+QXRVLPOC: ACTIVE"},
        PocCase{"Check", "AT+QXRVLPOC=2", ok(), {}, "+QXRVLPOC: CHECK"},
        PocCase{"ProfileSync", "AT+QXRVLPOC=3", ok(), golden(20, {{0, 9}, {4, 4}}), nullptr},
        PocCase{"CheckState", "AT+QXRVLPOC=6", ok(), golden(20, {{0, 9}, {4, 6}}), nullptr},
        PocCase{"OemType", "AT+QXRVLPOC=9", ok(), golden(20, {{0, 9}, {4, 9}}), nullptr},
        PocCase{"SingleSeven", "AT+QXRVLPOC=7", error(), {}, nullptr},
        PocCase{"Result", "AT+QXRVLPOC=1,2", ok(), golden(20, {{0, 9}, {4, 1}, {8, 1}, {12, 2}}), nullptr},
        PocCase{"ResultUnquotedText", "AT+QXRVLPOC=1,x", error(), {}, nullptr},
        PocCase{"ResultQuotedText", "AT+QXRVLPOC=1,\"2\"", error(), {}, nullptr},
        PocCase{"Store", "AT+QXRVLPOC=3,1,0", ok(), golden(20, {{0, 9}, {4, 3}, {8, 3}, {12, 1}}), nullptr},
        PocCase{"FourValues", "AT+QXRVLPOC=1,2,3,4", error(), {}, nullptr},
        PocCase{"FirstNotANumber", "AT+QXRVLPOC=\"1\"", error(), {}, nullptr}),
    [](const ::testing::TestParamInfo<PocCase>& i) { return std::string(i.param.name); });

// Runs on the plain fixture on purpose, so no MBIM service is there to take the notification; the
// host must hear ERROR instead of an OK for something nobody received.
TEST_F(FrontEndTest, PocNotificationWithoutTheMbimServiceIsError) {
  EXPECT_EQ(cmd("AT+QXRVLPOC=1"), error());
  expect_one_answer_each();
}

// The pattern differs from byte to byte (0xA5 for index 0, 0xA4 for index 1), so an overwritten or
// shifted byte shows up, which a record of zeros would hide.
std::vector<uint8_t> seeded_nv112() {
  return seeded_devmgr_record([](size_t i) { return static_cast<uint8_t>(0xA5 ^ i); });
}

// The bytes an APN record gets: text fields NUL-filled; the last byte of each
// text field and every other byte of the record kept.
void expect_apn_record(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, size_t at,
                       const std::string& apn, const uint8_t types[4], const std::string& user,
                       const std::string& password) {
  // Starting from the old record means that bytes not set below are expected to be unchanged,
  // including the other APN record.
  std::vector<uint8_t> expected = before;
  // Writes exactly n bytes: the text, then NULs up to the field's end, so nothing of a longer old
  // value remains.
  auto text = [&](size_t off, const std::string& t, size_t n) {
    for (size_t i = 0; i < n; ++i) expected[at + off + i] = i < t.size() ? static_cast<uint8_t>(t[i]) : 0;
  };
  // Offsets within one record: APN 0 to 99, types 101 to 104, user 105 to 168, password 170 to
  // 233. Bytes 100, 169 and 234 are the ones kept, which makes a record 235 bytes long.
  text(0, apn, 100);
  for (int i = 0; i < 4; ++i) expected[at + 101 + i] = types[i];
  text(105, user, 64);
  text(170, password, 64);
  EXPECT_EQ(after, expected);
}

// One line that writes an APN record, split into its values so that the expected bytes can be
// built from the same data.
struct ApnCase {
  const char* name;
  uint32_t record;  // 4 attach, 5 internet
  std::string apn;
  // Put into the line as it stands, without quotes, so a row can hold values out of range or a
  // quoted one.
  std::string types;
  std::string user;
  std::string password;
  bool accepted;
};

void PrintTo(const ApnCase& c, std::ostream* os) { *os << c.name; }

class PocApnTest : public PocTest, public ::testing::WithParamInterface<ApnCase> {};

// An accepted line changes one record of NV 112 and no other byte; a refused one changes nothing.
// Neither is forwarded to the daemon.
TEST_P(PocApnTest, WritesTheApnRecordOrNothing) {
  const ApnCase& c = GetParam();
  const std::vector<uint8_t> before = seeded_nv112();
  put_nv(112, before);
  // The Attach row becomes AT+QXRVLPOC=4,"iot.apn",1,1,3,2,"user","pw": seven values after the
  // equals sign, with only the texts in quotes.
  const std::string line = "AT+QXRVLPOC=" + std::to_string(c.record) + ",\"" + c.apn + "\"," + c.types + ",\"" +
                           c.user + "\",\"" + c.password + "\"";
  EXPECT_EQ(cmd(line), c.accepted ? ok() : error());
  EXPECT_TRUE(recorder().taken().empty());
  // Reads all 564 bytes, so a write outside the chosen record is noticed.
  const std::vector<uint8_t> after = nv(112, 564);
  if (!c.accepted) {
    EXPECT_EQ(after, before);
    return;
  }
  uint32_t t[4];
  // Parsed only for accepted rows, because a refused one may hold text that is no number.
  ASSERT_EQ(4, std::sscanf(c.types.c_str(), "%u,%u,%u,%u", &t[0], &t[1], &t[2], &t[3]));
  // The cast keeps the low byte, as the record does: 257 is expected as 1.
  const uint8_t types[4] = {static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]), static_cast<uint8_t>(t[2]),
                            static_cast<uint8_t>(t[3])};
  // The attach record starts at byte 93 and the internet record at 328, directly after it (93 +
  // 235).
  expect_apn_record(before, after, c.record == 4 ? 93 : 328, c.apn, types, c.user, c.password);
}

// The length rows sit on both sides of each limit: 99 characters for the APN and 63 for user and
// password, which leaves room for a closing NUL in fields of 100 and 64. Types are judged by their
// low byte: 257 passes as 1, but 259 in the last place is refused as 3, although 3 is accepted in
// the second and third places. 200 fits a byte and is still refused.
INSTANTIATE_TEST_SUITE_P(Records, PocApnTest,
                         ::testing::Values(ApnCase{"Attach", 4, "iot.apn", "1,1,3,2", "user", "pw", true},
                                           ApnCase{"Internet", 5, "net.apn", "1,3,3,1", "u", "p", true},
                                           ApnCase{"Apn99", 4, std::string(99, 'a'), "1,1,1,0", "", "", true},
                                           ApnCase{"Apn100", 4, std::string(100, 'a'), "1,1,1,0", "", "", false},
                                           ApnCase{"User63", 5, "x", "1,1,1,1", std::string(63, 'u'), "p", true},
                                           ApnCase{"User64", 5, "x", "1,1,1,1", std::string(64, 'u'), "p", false},
                                           ApnCase{"Password63", 5, "x", "1,1,1,1", "u", std::string(63, 'p'), true},
                                           ApnCase{"Password64", 5, "x", "1,1,1,1", "u", std::string(64, 'p'), false},
                                           ApnCase{"TypeStoredAsLowByte", 4, "x", "257,2,2,0", "u", "p", true},
                                           // A type the record does not take, as its low byte or whole.
                                           ApnCase{"TypeOutsideTheRecord", 4, "x", "1,200,2,0", "u", "p", false},
                                           ApnCase{"LowByteOutsideTheRecord", 5, "x", "1,1,1,259", "u", "p", false},
                                           ApnCase{"ControlCharacterInTheApn", 4, "a\x1b[2J", "1,1,1,0", "u", "p",
                                                   false},
                                           ApnCase{"CommaInsideTheApn", 4, "a,b", "1,1,1,0", "u", "p", false},
                                           ApnCase{"RecordSix", 6, "x", "1,1,1,0", "u", "p", false},
                                           ApnCase{"TypeAsText", 4, "x", "\"1\",1,1,0", "u", "p", false}),
                         [](const ::testing::TestParamInfo<ApnCase>& i) { return std::string(i.param.name); });

// The line itself is valid, so the ERROR comes from the missing record. The front end must not
// create one, since it would have no old bytes to keep.
TEST_F(PocTest, ApnRecordWithoutNv112IsError) {
  EXPECT_EQ(cmd("AT+QXRVLPOC=4,\"x\",1,1,1,0,\"u\",\"p\""), error());
  EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_devmgr_modem"));
}

// A valid line whose store fails must not be answered OK, and the old record must remain complete.
TEST_F(PocTest, ApnRecordNotWrittenIsError) {
  const std::vector<uint8_t> before = seeded_nv112();
  put_nv(112, before);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(112, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(cmd("AT+QXRVLPOC=4,\"x\",1,1,1,0,\"u\",\"p\""), error());
  EXPECT_EQ(nv(112, 564), before);
}

// No parameter text reaches the log: command names and forms only.
TEST_F(PocTest, NoParameterTextInTheLog) {
  // NV 112, NV 114 and the switch file are all present, so the commands get as far as they can and
  // their handlers have a chance to log.
  put_nv(112, seeded_nv112());
  put_nv(114, {0, 1, 0});
  root_.write_file("/etc/ulvex_main_switch_flag.cfg", "1");
  // Each marker stands for one kind of parameter: APN, user, password, data and command code.
  const char* secrets[] = {"apnSECRET", "userSECRET", "pwSECRET", "dataSECRET", "C0DE"};
  cmd("AT+QXRVLPOC=4,\"apnSECRET\",1,1,1,0,\"userSECRET\",\"pwSECRET\"");
  // The comma before the closing quote makes the line invalid. Refusals are covered as well,
  // because an error message is a likely place to quote the input.
  cmd("AT+QXRVLPOC=5,\"apnSECRET\",1,1,1,0,\"userSECRET\",\"pwSECRET,\"");  // refused
  cmd("AT+QXRVLEC=4,10,\"dataSECRET\"");
  cmd("AT+QXRVLEC=6,\"C0DE\"");
  // Refused for its length: eight characters where a command code has four.
  cmd("AT+QXRVLEC=6,\"pwSECRET\"");  // refused
  cmd("AT+QXRVLH2M=\"pwSECRET\",1,1");
  cmd("AT+QXRVLSER=\"pwSECRET\"");
  // Read after the last command, so the log covers accepted and refused lines alike.
  const std::string log = log_text();
  // Without this check an empty log would pass the search below and prove nothing.
  ASSERT_NE(log.find("AT+QXRVLPOC"), std::string::npos) << "the log was written";
  for (const char* s : secrets) EXPECT_EQ(log.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace at_front_test
