// The access lock (AT+QXAUTHCMD) against the simulated modem's IMEI and the
// notebook's own code tool, and the unsolicited results sent to the AT service.
#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "at_front_fixture.h"
#include "xrv_pal_at_auth_code.h"
#include "xrv_pal_at_auth.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_auth_tool.h"
#include "xrv_sim_modem.h"

namespace at_front_test {
namespace {

// The scenario gives this IMEI to the simulated modem and the code tool computes from it, so the
// library and the tool start from the same fifteen digits.
const char* const kImei = "864508030012345";

// Runs the front end with a simulated modem behind it, because the library reads the IMEI over QMI
// to build the code it expects.
class AuthTest : public FrontEndTest {
 protected:
  void SetUp() override {
    // Clients and stub are reset first, so that no QMI state of an earlier test is met when the
    // front end and the modem start.
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
    // The library keeps its constants for the process: a case of a product's own
    // ones would otherwise leave them to the next.
    ASSERT_EQ(0, xrv_pal_at_auth_set_constants(XRV_AT_AUTH_SCALE_DEFAULT, XRV_AT_AUTH_EXPONENT_DEFAULT,
                                               XRV_AT_AUTH_MODULUS_DEFAULT));
    FrontEndTest::SetUp();
    xrv_sim::Scenario sc;
    ASSERT_TRUE(sc.load_text(std::string("[identity]\nimei = ") + kImei + "\n"));
    modem_.reset(new xrv_sim::Modem(sc));
    ASSERT_TRUE(modem_->start());
    code_ = xrv_sim::auth_code(kImei);
    // At least one character for each of the fifteen digits. The tests change the first character
    // or cut it off, which needs a code that is not empty.
    ASSERT_GE(code_.size(), 15u);
    // Outside factory mode the lock guards the mode commands.
    set_modes(2, 1);
  }
  // The front end goes down while the modem still runs, then the QMI clients are dropped, and the
  // modem stops last. GoogleTest calls TearDown even when an assertion in SetUp failed, so modem_
  // can still be null here.
  void TearDown() override {
    FrontEndTest::TearDown();
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
  }
  std::string auth(const std::string& code) { return cmd("AT+QXAUTHCMD=\"" + code + "\""); }
  // Probes the lock from outside by asking for the other diagnosis mode: 0 if byte 1 of NV 114 is
  // 1, otherwise 1. Open means both an OK and exactly one forwarded request. The probe empties the
  // recorder, so a test must check earlier requests before it calls this.
  bool lock_open() {
    recorder().reset();
    // A changed diagnosis mode is forwarded only behind an open lock.
    const uint8_t diag = nv(114, 3)[1];
    const std::string reply = cmd("AT+QXRVLDIAG=" + std::to_string(diag == 1 ? 0 : 1));
    return reply == ok() && recorder().taken().size() == 1;
  }
  bool code_buffer_empty() const {
    // Looks at the whole array and not just at the first character, so digits left behind a
    // terminator count as well.
    for (char c : RSA_Encrypt_Code) {
      if (c != 0) return false;
    }
    return true;
  }
  // The number of IMEI requests the modem has seen. Compared before and after a command, it tells
  // whether the library went as far as asking for the IMEI.
  uint32_t imei_reads() const {
    return modem_->request_count(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01);
  }

  std::unique_ptr<xrv_sim::Modem> modem_;
  std::string code_;
};

TEST_F(AuthTest, TheHostToolsCodeOpensTheLockForGood) {
  EXPECT_EQ(cmd("AT+QXRVLSER=1"), error()) << "locked at start";
  EXPECT_FALSE(lock_open());
  EXPECT_EQ(auth(code_), ok());
  EXPECT_TRUE(code_buffer_empty());
  // The library settles the code by itself, so the owner must not have seen the command. This has
  // to come before lock_open(), which clears the recorder.
  expect_forwarded({});
  EXPECT_TRUE(lock_open());
  // A later wrong code does not close it.
  EXPECT_EQ(auth(std::string(code_.size(), '1')), error());
  EXPECT_TRUE(lock_open());
  EXPECT_TRUE(code_buffer_empty());
  expect_one_answer_each();
}

// Calls the generator directly, without an AT line. It leaves its result in RSA_Encrypt_Code, so
// the test clears the buffer between calls; otherwise the null case would find the zeros of the
// call before.
TEST_F(AuthTest, TheLibrarysCodeIsTheToolsCode) {
  xrv_start_auth_imei(kImei);
  EXPECT_EQ(std::string(RSA_Encrypt_Code), code_);
  std::memset(RSA_Encrypt_Code, 0, sizeof RSA_Encrypt_Code);
  // Digits with known parts: 0 gives 0, 1 gives scale^exponent reduced.
  xrv_start_auth_imei("000000000000000");
  // Fifteen characters for fifteen zeros: a part is written without padding, so the length of a
  // code depends on its digits.
  EXPECT_EQ(std::string(RSA_Encrypt_Code), std::string(15, '0'));
  std::memset(RSA_Encrypt_Code, 0, sizeof RSA_Encrypt_Code);
  xrv_start_auth_imei(nullptr);
  EXPECT_TRUE(code_buffer_empty());
}

struct WrongCase {
  const char* name;
  // May hold the marks WRONG or CODE. The real code is known only once SetUp has run, so the test
  // body puts it in.
  std::string params;  // after "AT+QXAUTHCMD="
  bool imei_read;      // the expected code was built
};

class AuthRefusalTest : public AuthTest, public ::testing::WithParamInterface<WrongCase> {};

TEST_P(AuthRefusalTest, OneErrorAndTheLockStaysShut) {
  std::string params = GetParam().params;
  std::string wrong = code_;
  // Differs from the right code in the first digit alone and keeps its length, so the refusal must
  // come from comparing the digits.
  wrong[0] = wrong[0] == '1' ? '2' : '1';
  for (const auto& mark : {std::make_pair(std::string("WRONG"), wrong), std::make_pair(std::string("CODE"), code_)}) {
    const size_t at = params.find(mark.first);
    if (at != std::string::npos) params.replace(at, mark.first.size(), mark.second);
  }
  const uint32_t reads = imei_reads();
  EXPECT_EQ(cmd("AT+QXAUTHCMD=" + params), error());
  // Checked in both directions: a case marked false must be refused for its form, before the modem
  // is asked for anything.
  EXPECT_EQ(imei_reads() > reads, GetParam().imei_read);
  EXPECT_TRUE(code_buffer_empty());
  EXPECT_FALSE(lock_open());
  expect_one_answer_each();
}

// Fifteen digits with parts of at most four characters make 60, so a text of 60 still reaches the
// comparison, while 61 is refused before the IMEI is read. An empty quoted text is well formed and
// is compared too, unlike an omitted one.
INSTANTIATE_TEST_SUITE_P(Codes, AuthRefusalTest,
                         ::testing::Values(WrongCase{"WrongDigit", "\"WRONG\"", true},
                                           WrongCase{"Unquoted", "CODE", false}, WrongCase{"Empty", "\"\"", true},
                                           WrongCase{"Omitted", "", false},
                                           WrongCase{"Sixty", "\"" + std::string(60, '7') + "\"", true},
                                           WrongCase{"SixtyOne", "\"" + std::string(61, '7') + "\"", false},
                                           WrongCase{"WithComma", "\"CODE,1\"", false},
                                           WrongCase{"TwoParameters", "\"CODE\",1", false}),
                         [](const ::testing::TestParamInfo<WrongCase>& i) { return std::string(i.param.name); });

TEST_F(AuthTest, ReadAndTestFormsAreError) {
  EXPECT_EQ(cmd("AT+QXAUTHCMD?"), error());
  EXPECT_EQ(cmd("AT+QXAUTHCMD=?"), error());
  EXPECT_FALSE(lock_open());
}

TEST_F(AuthTest, UnreadableImeiKeepsTheLockShut) {
  xrv_sim::Fault f;
  f.kind = xrv_sim::Fault::kResult;
  f.result = QMI_RESULT_FAILURE_V01;
  f.error = QMI_ERR_INTERNAL_V01;
  modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, f);
  // The code is the right one, so the error can come only from the failed IMEI read. The host sees
  // a plain ERROR; the reason appears in the diagnostic log.
  EXPECT_EQ(auth(code_), error());
  EXPECT_TRUE(code_buffer_empty());
  modem_->clear_faults();
  EXPECT_FALSE(lock_open());
  EXPECT_TRUE(xrv_test::diag_contains("IMEI cannot be read"));
}

TEST_F(AuthTest, TheDiagnosisGateDoesNotApply) {
  set_modes(2, 0);
  EXPECT_EQ(auth(code_), ok());
}

TEST_F(AuthTest, NeitherCodeIsLogged) {
  auth(code_);
  auth("9" + code_.substr(1));
  const std::string log = log_text();
  EXPECT_EQ(log.find(code_), std::string::npos);
  // Searching without the first digit covers both lines sent: the second shares everything behind
  // that digit with the right code.
  EXPECT_EQ(log.find(code_.substr(1)), std::string::npos);
}

// Checks the limits at their edges: modulus 9999 passes and 10000 does not. The product of the
// overflow case is 2,692,710,000, above the signed 32-bit maximum of 2,147,483,647.
TEST(AuthConstants, RangesOfTheSetting) {
  EXPECT_EQ(1, xrv_pal_at_auth_constants_valid(XRV_AT_AUTH_SCALE_DEFAULT, XRV_AT_AUTH_EXPONENT_DEFAULT,
                                               XRV_AT_AUTH_MODULUS_DEFAULT));
  EXPECT_EQ(1, xrv_pal_at_auth_constants_valid(1, 1, 9999));
  EXPECT_EQ(0, xrv_pal_at_auth_constants_valid(1, 1, 10000));      // a five-digit part
  EXPECT_EQ(0, xrv_pal_at_auth_constants_valid(0, 17, 9973));      // no scale
  EXPECT_EQ(0, xrv_pal_at_auth_constants_valid(37, 0, 9973));      // no exponent
  EXPECT_EQ(0, xrv_pal_at_auth_constants_valid(37, 17, 0));        // no modulus
  EXPECT_EQ(0, xrv_pal_at_auth_constants_valid(30000, 17, 9973));  // 9973 x 9 x 30000 overflows
  EXPECT_EQ(-1, xrv_pal_at_auth_set_constants(37, 17, 10000));
}

// A product's own constants: the tool computes with the same setting.
class OwnConstantsTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    // Must follow the base SetUp, which puts the defaults back and computes code_ from them. In
    // this fixture code_ is therefore a wrong code.
    ASSERT_EQ(0, xrv_pal_at_auth_set_constants(113, 23, 8887));
  }
  void TearDown() override {
    EXPECT_EQ(0, xrv_pal_at_auth_set_constants(XRV_AT_AUTH_SCALE_DEFAULT, XRV_AT_AUTH_EXPONENT_DEFAULT,
                                               XRV_AT_AUTH_MODULUS_DEFAULT));
    AuthTest::TearDown();
  }
};

TEST_F(OwnConstantsTest, CodeOfTheSameSettingOpens) {
  xrv_sim::AuthConstants c;
  c.scale = 113;
  c.exponent = 23;
  c.modulus = 8887;
  const std::string own = xrv_sim::auth_code(kImei, c);
  // If both settings gave the same code, the refusal expected next would prove nothing.
  ASSERT_NE(own, code_);
  EXPECT_EQ(auth(code_), error());
  EXPECT_EQ(auth(own), ok());
  EXPECT_TRUE(lock_open());
}

// ---- Unsolicited results ----

// How many log lines are, whole, the URC sender's line with this message: the
// tag, "[xrv_pal_at_send_urc:<line>]-", the message and " \n", each once.
size_t urc_lines(const std::string& message) {
  // The message goes into the pattern unescaped, so callers must pass text without regex
  // characters. The match covers the whole line, so extra text before or behind it is not counted.
  const std::regex whole(R"(\[ +ATR\] \[xrv_pal_at_send_urc:\d+\]-)" + message + R"( \n)");
  size_t n = 0;
  for (const std::string& l : xrv_test::diag_lines()) n += std::regex_match(l, whole) ? 1 : 0;
  return n;
}

TEST_F(FrontEndTest, UrcIsOneDatagramOfTheBareText) {
  xrv_diag_sink_clear();
  xrv_pal_at_send_urc("ab");
  // The text arrives on another thread, so the test waits for it. The logged length of 2 counts
  // the characters without a terminator.
  ASSERT_TRUE(eventually([&] { return !at_->urcs().empty(); }));
  EXPECT_EQ(at_->urcs(), std::vector<std::string>{"ab"});
  EXPECT_EQ(1u, urc_lines("at urc send_length 2"));
}

TEST_F(FrontEndTest, EmptyOrNullUrcSendsNothing) {
  xrv_diag_sink_clear();
  xrv_pal_at_send_urc("");
  EXPECT_EQ(1u, urc_lines("at urc send_length 0"));
  EXPECT_EQ(1u, urc_lines("send AT urc failed"));
  xrv_pal_at_send_urc(nullptr);
  EXPECT_EQ(1u, urc_lines("at urc text is NULL, nothing sent"));
  // A marker sent last: had one of the two calls before sent a datagram, it would stand in the
  // list ahead of this one. That shows their silence without a timed wait.
  xrv_pal_at_send_urc("+MARK");
  ASSERT_TRUE(eventually([&] { return !at_->urcs().empty(); }));
  EXPECT_EQ(at_->urcs(), std::vector<std::string>{"+MARK"});
}

TEST_F(FrontEndTest, UrcWithoutListenerIsLoggedAndTheCallerGoesOn) {
  at_->stop();
  at_.reset(new xrv_sim::AtService());
  xrv_sim::AtFaults f;
  f.urc_unbound = true;
  // The fault is set before start(), so the new service comes up with it.
  at_->set_faults(f);
  ASSERT_TRUE(at_->start(0));
  xrv_diag_sink_clear();
  xrv_pal_at_send_urc("+QXRVLEC: 1,7E");
  EXPECT_EQ(1u, urc_lines("send AT urc failed"));
  EXPECT_TRUE(at_->urcs().empty());
  // The AT service itself still works.
  EXPECT_EQ(cmd("AT+QXRVLEN=?"), text_ok("+QXRVLEN: (0,1)"));
}

TEST_F(FrontEndTest, UrcsFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) xrv_pal_at_send_urc(("+U" + std::to_string(t) + "." + std::to_string(i)).c_str());
    });
  }
  for (auto& t : threads) t.join();
  // Waits for 4 x 25 = 100 texts; the equality below then catches any surplus. Their order is left
  // open, since the threads run side by side.
  ASSERT_TRUE(eventually([&] { return at_->urcs().size() >= kThreads * kEach; }));
  EXPECT_EQ(at_->urcs().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace at_front_test
