// The dispatcher, the answer path and the registration, through the simulated AT
// service and the real sockets.
#include <ostream>

#include "at_front_fixture.h"
#include "xrv_pal_ipc.h"

namespace at_front_test {
namespace {

// Sends lines through the simulated AT service and checks how they are sorted into test, read and
// set forms, how answers travel back, and how owners register. A line is either answered by the
// front end itself or handed to the registered callback, where the recorder keeps the request and
// plays the daemon's reply. The host must get one answer per command, whether the daemon is silent
// or answers twice. Answers that arrive with no command pending are collected apart as stray ones.
// The registration rows run without the front-end fixture, because they test that very step.
struct FormCase {
  const char* name;
  const char* line;
  std::string reply;
  int forwarded;  // requests that reached the owner
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// A fresh front end per row, so the count of forwarded requests belongs to that row's line alone.
class DispatchFormTest : public FrontEndTest, public ::testing::WithParamInterface<FormCase> {};

// Checks the answer together with the number of requests, which tells a line the front end
// answered itself from one the daemon answered with the same OK.
TEST_P(DispatchFormTest, LineGetsTheAnswerOfItsForm) {
  // The read rows expect the service mode 0, so the modes are set before the line is sent.
  set_modes(0, 0);
  EXPECT_EQ(cmd(GetParam().line), GetParam().reply);
  EXPECT_EQ(static_cast<int>(recorder().taken().size()), GetParam().forwarded);
  expect_one_answer_each();
}

// Names match without regard to case, but a blank before the question mark is an error. A known
// name is not enough: the row must also support the form, so AT+QXRVLEC? fails although AT+QXRVLEC
// takes sets. Nothing may follow the mark of a read or test.
INSTANTIATE_TEST_SUITE_P(
    Forms, DispatchFormTest,
    ::testing::Values(FormCase{"Test", "AT+QXRVLEN=?", text_ok("+QXRVLEN: (0,1)"), 0},
                      FormCase{"TestWithoutCase", "at+qxrvlen=?", text_ok("+QXRVLEN: (0,1)"), 0},
                      FormCase{"Read", "AT+QXRVLSER?", text_ok("+QXRVLSER: 0"), 0},
                      FormCase{"ReadWithoutCase", "at+qxrvlser?", text_ok("+QXRVLSER: 0"), 0},
                      FormCase{"BlankBeforeQuestionMark", "AT+QXRVLEN ?", error(), 0},
                      FormCase{"SetWithoutEquals", "AT+QXRVLEN", error(), 0},
                      FormCase{"ReadOfARowWithoutRead", "AT+QXRVLEC?", error(), 0},
                      FormCase{"TestOfARowWithoutTest", "AT+QXRVLDIAG=?", error(), 0},
                      FormCase{"SetOfARowWithoutSet", "AT+QXESIMICCID=1", error(), 0},
                      FormCase{"DaemonBoundSetForwarded", "AT+QXRVLCNT=1", ok(), 1},
                      FormCase{"UnknownName", "AT+QXRVLXYZ=1", error(), 0},
                      FormCase{"NameOf64Characters",
                               "AT+QXRVL"
                               "ENAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA?",
                               error(), 0},
                      FormCase{"TrailingTextAfterRead", "AT+QXRVLSER?x", error(), 0},
                      FormCase{"TrailingTextAfterTest", "AT+QXRVLSER=?1", error(), 0},
                      // The form is read right after the name: parameters may hold "=?" or end in "?".
                      FormCase{"QuotedTestMarkInParameters", "AT+QXRVLEC=4,3,\"a=?\"", ok(), 1},
                      FormCase{"QuestionMarkEndingParameters", "AT+QXRVLEC=6,\"?\"", ok(), 1},
                      FormCase{"ReadForwarded", "AT+QXRVLPOC?", ok(), 1}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

// The row above only counts the request; this shows that the text "a=?" arrives whole at offset
// 16, with its length 3 at offset 8, and is not taken for a test form.
TEST_F(FrontEndTest, QuotedTestMarkReachesTheDaemonInTheData) {
  ASSERT_EQ(cmd("AT+QXRVLEC=4,3,\"a=?\""), ok());
  ASSERT_EQ(recorder().taken().size(), 1u);
  EXPECT_EQ(recorder().taken()[0], golden(276, {{0, 6}, {4, 4}, {8, 3}}, {{16, "a=?"}}));
}

// Calls the dispatcher directly, without the AT service, to hand it lines with no name and a null
// owner.
TEST_F(FrontEndTest, DirectDispatchOfEmptyOrNamelessLinesIsError) {
  at_info owner{};
  owner.cb = recording_cb;
  // The empty line and the three marks without a name in front: test, read and set.
  for (const char* line : {"", "=?", "?", "=1"}) {
    at_->clear_records();
    // The return value is 0 even for a line that names no command, so it does not tell a caller
    // whether the command succeeded.
    EXPECT_EQ(0, xrv_pal_at_dispatch_command(&owner, line)) << line;
  }
  // A null owner is accepted too, here with a test line that needs no callback.
  EXPECT_EQ(0, xrv_pal_at_dispatch_command(nullptr, "AT+QXRVLEN=?"));
  EXPECT_TRUE(recorder().taken().empty());
}

// Checks both sides of the limit on the parameter text with one command whose value stays the same
// however many zeros are added.
TEST_F(FrontEndTest, ParameterTextOf511ReachesTheHandlerAnd512IsRefused) {
  // A number may carry leading zeros: the whole text counts, and the handler
  // still sees the row 0,0,0 (the switch query, off without a switch file).
  const std::string fits = "0,0," + std::string(507, '0');
  // "0,0," has 4 characters and 507 zeros make 511; the check guards that sum if the text is
  // edited.
  ASSERT_EQ(fits.size(), 511u);
  EXPECT_EQ(cmd("AT+QXRVLH2M=" + fits), text_ok("+QXRVLH2M: 0"));
  // One more zero makes 512. The value is still 0, so only the length can be the reason for the
  // ERROR.
  EXPECT_EQ(cmd("AT+QXRVLH2M=" + fits + "0"), error());
  expect_one_answer_each();
}

// A text that is too long is shortened, not refused: of 9000 characters the first 8188 arrive, and
// the result is still 0.
TEST_F(FrontEndTest, InformationTextIsCutTo8188Characters) {
  recorder().reply = Reply::kText;
  recorder().text = std::string(9000, 'x');
  cmd("AT+QXRVLPOC?");
  // The counts are asserted before the indexing below, which would otherwise read past an empty
  // list.
  ASSERT_EQ(at_->forwards().size(), 1u);
  ASSERT_EQ(at_->forwards()[0].answers.size(), 1u);
  EXPECT_EQ(at_->forwards()[0].answers[0].result, 0u);
  EXPECT_EQ(at_->forwards()[0].answers[0].text, std::string(8188, 'x'));
}

// The same line is sent three times with a different daemon reply, so a difference in the answer
// can only come from the daemon.
TEST_F(FrontEndTest, DaemonAnswersAreSentAsTheyCome) {
  struct Case {
    Reply reply;
    const char* text;
    std::string expected;
  } cases[] = {{Reply::kOk, "", ok()},
               {Reply::kText, "+QXRVLPOC: 6,1", text_ok("+QXRVLPOC: 6,1")},
               {Reply::kError, "", error()}};
  for (const auto& c : cases) {
    recorder().reply = c.reply;
    recorder().text = c.text;
    EXPECT_EQ(cmd("AT+QXRVLPOC=6"), c.expected);
  }
  expect_one_answer_each();
}

// The callback returns without answering. The front end then sends ERROR itself, so the host is
// not left waiting, and notes it in the log.
TEST_F(FrontEndTest, SilentDaemonCallbackIsAnsweredErrorOnce) {
  recorder().reply = Reply::kSilent;
  EXPECT_EQ(cmd("AT+QXRVLPOC?"), error());
  EXPECT_EQ(recorder().taken().size(), 1u);
  expect_one_answer_each();
  EXPECT_NE(log_text().find("command left without an answer"), std::string::npos);
}

// The first answer wins: the host sees OK, and the later ERROR is dropped and logged instead of
// being taken as the answer to a following command.
TEST_F(FrontEndTest, SecondAnswerOfTheDaemonIsDropped) {
  recorder().reply = Reply::kTwice;  // OK, then ERROR
  EXPECT_EQ(cmd("AT+QXRVLPOC?"), ok());
  expect_one_answer_each();
  EXPECT_NE(log_text().find("second answer to one command dropped"), std::string::npos);
}

TEST_F(FrontEndTest, RespWithResultZeroAndNoLengthIsPlainOk) {
  // The length, not the pointer, decides whether there is text: with length 0 the word "ignored"
  // must not be sent.
  at_result r{0, "ignored", 0};
  EXPECT_EQ(0, xrv_pal_at_resp(nullptr, &r));
  EXPECT_EQ(-1, xrv_pal_at_resp(nullptr, nullptr));
  // The answer arrives through a socket after the call has returned, so it has to be waited for.
  // No command is pending, which is why it is listed as stray.
  ASSERT_TRUE(eventually([this] { return !at_->stray_answers().empty(); }));
  ASSERT_EQ(at_->stray_answers().size(), 1u);
  EXPECT_EQ(at_->stray_answers()[0].result, 0u);
  EXPECT_EQ(at_->stray_answers()[0].text, "");
}

TEST_F(FrontEndTest, AnswerWithoutAListenerIsReported) {
  // Stopped before the answer is sent, so there is nobody to receive it and the sender must report
  // -1.
  at_->stop();
  EXPECT_EQ(-1, xrv_pal_at_send_ipc_response(0, "x"));
}

// One set of registration parameters. The null flags are separate because a std::string cannot
// express a null name, only an empty one.
struct RegisterCase {
  const char* name;
  bool null_param;
  std::string owner_name;
  bool null_name;
  uint32_t id;
  bool null_cb;
  int32_t result;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

// Uses the rooted fixture rather than the front-end one, which already registers an owner of its
// own.
class RegisterTest : public xrv_test::RootedTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterTest, ResultOfTheRegistration) {
  // The test prepares the directory and the IPC server itself, in this order, before it registers
  // an owner.
  xrv_test::make_dirs(root_.at("/data"));
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  const RegisterCase& c = GetParam();
  // The name pointer refers to the string in the test parameter, which outlives the call.
  xrv_pal_at_register_param p{c.null_name ? nullptr : c.owner_name.c_str(), c.id, 0,
                              c.null_cb ? nullptr : recording_cb};
  EXPECT_EQ(c.result, xrv_pal_at_register(c.null_param ? nullptr : &p));
}

// Bad parameters give 7. A name needs 1 to 255 characters, the id must not be 0, and the callback
// must be set; 255 and 256 test the upper limit.
INSTANTIATE_TEST_SUITE_P(Params, RegisterTest,
                         ::testing::Values(RegisterCase{"Valid", false, "owner", false, 1, false, 0},
                                           RegisterCase{"NameOf255", false, std::string(255, 'n'), false, 1, false, 0},
                                           RegisterCase{"NameOf256", false, std::string(256, 'n'), false, 1, false, 7},
                                           RegisterCase{"EmptyName", false, "", false, 1, false, 7},
                                           RegisterCase{"NullName", false, "", true, 1, false, 7},
                                           RegisterCase{"IdZero", false, "owner", false, 0, false, 7},
                                           RegisterCase{"NullCallback", false, "owner", false, 1, true, 7},
                                           RegisterCase{"NullParam", true, "owner", false, 1, false, 7}),
                         [](const ::testing::TestParamInfo<RegisterCase>& i) { return std::string(i.param.name); });

// Does nothing; it only occupies IPC slots in the next test.
void other_handler(uint32_t, const uint8_t*, uint32_t, void*) {}

TEST_F(FrontEndTest, RegistrationWithoutAFreeIpcSlotIsRefused) {
  // The fixture took one slot; the rest go to another id.
  for (int i = 1; i < XRV_PAL_IPC_CMD_SLOTS; ++i)
    ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(99, other_handler, nullptr));
  xrv_pal_at_register_param p{"second owner", 2, 0, recording_cb};
  // The parameters are valid, so the result is -1 for the missing slot and not the 7 used for bad
  // parameters.
  EXPECT_EQ(-1, xrv_pal_at_register(&p));
  // The first owner still serves.
  EXPECT_EQ(cmd("AT+QXRVLEN=?"), text_ok("+QXRVLEN: (0,1)"));
}

TEST_F(FrontEndTest, OwnerRecordKeepsNameAndSignExtendedId) {
  // As a signed 32-bit number 0x80000001 is 2147483649 - 4294967296 = -2147483647, which is the
  // form expected in the log.
  xrv_pal_at_register_param p{"named owner", 0x80000001u, 0, recording_cb};
  ASSERT_EQ(0, xrv_pal_at_register(&p));
  EXPECT_NE(log_text().find("AT owner named owner registered, id -2147483647"), std::string::npos);
}

// A new owner is added beside the first and does not replace it. Both use the recording callback,
// so one line from the host leaves two requests: the first answer settles the command, the second
// is stray.
TEST_F(FrontEndTest, EachRegistrationDispatchesTheLineOnceMore) {
  xrv_pal_at_register_param p{"second owner", 2, 0, recording_cb};
  ASSERT_EQ(0, xrv_pal_at_register(&p));
  EXPECT_EQ(cmd("AT+QXRVLPOC?"), ok());
  // The second dispatch's answer arrives with nothing pending.
  EXPECT_TRUE(eventually([this] { return !at_->stray_answers().empty(); }));
  EXPECT_EQ(at_->stray_answers().size(), 1u);
  EXPECT_EQ(recorder().taken().size(), 2u);
}

}  // namespace
}  // namespace at_front_test
