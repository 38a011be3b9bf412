// The access lock, the diagnosis gate and the feature switch, over the states of
// NV 114 and the auth flag, checked directly and through the commands they gate.
#include <ostream>

#include "at_front_fixture.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace at_front_test {
namespace {

// Runs one table of NV 114 states and auth flag values twice: first on the gate functions
// directly, then through the AT commands whose answers depend on them. A table row holds both the
// starting state and the expected outcome, so the two suites judge by the same expectations. The
// fixtures put the record and the flag in place before a test body runs. Separate tests take what
// a single row cannot express: a read fault that comes and goes, and a flag that outlives the mode
// which set it. A last table covers the contents of the switch file.
enum class Diag { kOpen, kNeedDiagMode, kError };

// The expectations follow from the inputs: the lock is free when the record exists and either
// service is 0 or auth is set. The diagnosis gate is open when the record exists and either
// service is 0 or diagnosis is not 0.
struct GateCase {
  const char* name;
  bool nv_present;
  uint8_t service;
  uint8_t diagnosis;
  uint8_t auth;
  bool access_free;
  Diag diag;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

// The gate functions themselves, on this thread alone.
class GateFunctionTest : public xrv_test::RootedTest, public ::testing::WithParamInterface<GateCase> {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    xrv_test::make_dirs(root_.at("/data/ulvex"));
    // A row without the record must write nothing. Three zero bytes would read as service 0, which
    // is factory mode and opens both gates.
    if (GetParam().nv_present) {
      const uint8_t rec[3] = {GetParam().service, GetParam().diagnosis, 0};
      ASSERT_EQ(0, xrv_pal_nvm_write(114, rec, 3));
    }
    // The flag lives outside the fixture and a factory row leaves it at 1, so the start value is
    // assigned here even when it is 0.
    ulvex_auth_flag = GetParam().auth;
  }
};

TEST_P(GateFunctionTest, AccessLockAndDiagnosisGate) {
  // This call comes before the look at the flag because it is what sets it: FactoryNoAuth starts
  // at 0, gets 1 back and then finds the flag at 1.
  EXPECT_EQ(xrv_auth_flag_check(), GetParam().access_free ? 1u : 0u);
  // The rows without a record also carry service 0, so presence has to be tested too.
  const bool factory = GetParam().nv_present && GetParam().service == 0;
  EXPECT_EQ(ulvex_auth_flag, factory ? 1 : GetParam().auth) << "factory mode opens the lock for good";
  // A closed gate and an unreadable record both give 0 here; the command test below tells them
  // apart by the answer.
  EXPECT_EQ(xrv_ulvex_is_diag_mode(), GetParam().diag == Diag::kOpen ? 1u : 0u);
  EXPECT_EQ(xrv_ulvex_check_diag_mode(), GetParam().diag == Diag::kOpen ? 1u : 0u);
}

// The same states through the commands they gate.
class GateMatrixTest : public FrontEndTest, public ::testing::WithParamInterface<GateCase> {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp, so the value is there when the
  // front end starts.
  GateMatrixTest() { auth_at_start_ = GetParam().auth; }
  void SetUp() override {
    FrontEndTest::SetUp();
    if (GetParam().nv_present) set_modes(GetParam().service, GetParam().diagnosis);
  }
};

TEST_P(GateMatrixTest, AccessLockDecidesTheSwitchCommand) {
  // The line feed has to survive an accepted command: "0\n" becomes "1\n".
  root_.write_file("/etc/ulvex_main_switch_flag.cfg", "0\n");
  EXPECT_EQ(cmd("AT+QXRVLEN=1"), GetParam().access_free ? ok() : error());
  EXPECT_EQ(root_.read_file("/etc/ulvex_main_switch_flag.cfg"), GetParam().access_free ? "1\n" : "0\n");
}

TEST_P(GateMatrixTest, DiagnosisGateDecidesTheRecoveryQuery) {
  const std::string reply = cmd("AT+QXRVLRECO?");
  switch (GetParam().diag) {
    case Diag::kOpen:
      EXPECT_EQ(reply, ok());
      ASSERT_EQ(recorder().taken().size(), 1u);
      EXPECT_EQ(recorder().taken()[0], golden(20, {{0, 8}, {4, 255}}));
      break;
    case Diag::kNeedDiagMode:
      EXPECT_EQ(reply, error_text("need enter diag mode first"));
      EXPECT_TRUE(recorder().taken().empty());
      break;
    case Diag::kError:
      EXPECT_EQ(reply, error());
      EXPECT_TRUE(recorder().taken().empty());
      break;
  }
  expect_one_answer_each();
}

// A row added here runs in both suites.
const auto kGateCases =
    ::testing::Values(GateCase{"FactoryNoAuth", true, 0, 0, 0, true, Diag::kOpen},
                      GateCase{"FactoryDiagOn", true, 0, 1, 0, true, Diag::kOpen},
                      GateCase{"DefaultDiagOffNoAuth", true, 1, 0, 0, false, Diag::kNeedDiagMode},
                      GateCase{"DefaultDiagOffAuth", true, 1, 0, 1, true, Diag::kNeedDiagMode},
                      GateCase{"DefaultDiagOnNoAuth", true, 1, 1, 0, false, Diag::kOpen},
                      GateCase{"IotServiceDiagOnAuth", true, 2, 1, 1, true, Diag::kOpen},
                      GateCase{"IotServiceDiagOffNoAuth", true, 2, 0, 0, false, Diag::kNeedDiagMode},
                      GateCase{"AnyNonZeroDiagIsOn", true, 2, 7, 0, false, Diag::kOpen},
                      GateCase{"UnknownServiceModeIsNotFactory", true, 9, 0, 1, true, Diag::kNeedDiagMode},
                      GateCase{"Nv114MissingNoAuth", false, 0, 0, 0, false, Diag::kError},
                      GateCase{"Nv114MissingAuth", false, 0, 0, 1, false, Diag::kError});

std::string gate_name(const ::testing::TestParamInfo<GateCase>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Nv114, GateFunctionTest, kGateCases, gate_name);
INSTANTIATE_TEST_SUITE_P(Nv114, GateMatrixTest, kGateCases, gate_name);

TEST_F(AuthedTest, UnreadableNv114ClosesBothGates) {
  set_modes(0, 1);
  root_.write_file("/etc/ulvex_main_switch_flag.cfg", "0");
  // The count of -1 keeps the fault armed over both commands until it is cleared. The stored modes
  // would open both gates, so the refusals come from the failed read.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(114, XRV_SEAM_NV_READ, -1));
  EXPECT_EQ(cmd("AT+QXRVLRECO?"), error());
  EXPECT_EQ(cmd("AT+QXRVLEN=1"), error()) << "closed even for an authenticated host";
  xrv_seam_host_nv_fail_clear();
  EXPECT_EQ(cmd("AT+QXRVLRECO?"), ok());
  EXPECT_EQ(cmd("AT+QXRVLEN=1"), ok());
}

TEST_F(FrontEndTest, AuthFlagStaysAfterTheServiceModeLeavesFactory) {
  set_modes(0, 0);
  // The lock sees factory mode (the flag of 2 is refused after it).
  EXPECT_EQ(cmd("AT+QXRVLEN=2"), error());
  // Service 2 gives no access by itself, so the accepted command below rests on the flag that the
  // refused one set.
  set_modes(2, 0);
  root_.write_file("/etc/ulvex_main_switch_flag.cfg", "1");
  EXPECT_EQ(cmd("AT+QXRVLEN=0"), ok());
  EXPECT_EQ(root_.read_file("/etc/ulvex_main_switch_flag.cfg"), "0");
}

TEST_F(FrontEndTest, WithoutFactoryModeOrAuthTheLockStaysClosed) {
  set_modes(2, 0);
  root_.write_file("/etc/ulvex_main_switch_flag.cfg", "1");
  EXPECT_EQ(cmd("AT+QXRVLEN=0"), error());
  EXPECT_EQ(root_.read_file("/etc/ulvex_main_switch_flag.cfg"), "1");
}

struct SwitchCase {
  const char* name;
  const char* content;  // null: no file
  uint32_t on;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchFileTest : public FrontEndTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchFileTest, OnlyTheFirstByteOneIsOn) {
  // An empty text still creates a file, which is a different case from having none; both count as
  // off.
  if (GetParam().content) root_.write_file("/etc/ulvex_main_switch_flag.cfg", GetParam().content);
  EXPECT_EQ(xrv_ulvex_get_main_switch_flag(), GetParam().on);
  EXPECT_EQ(cmd("AT+QXRVLEN?"), text_ok(GetParam().on ? "+QXRVLEN: 1" : "+QXRVLEN: 0"));
  EXPECT_EQ(cmd("AT+QXRVLH2M=0,0,0"), text_ok(GetParam().on ? "+QXRVLH2M: 1" : "+QXRVLH2M: 0"));
}

INSTANTIATE_TEST_SUITE_P(Files, SwitchFileTest,
                         ::testing::Values(SwitchCase{"One", "1", 1}, SwitchCase{"OneThenLineFeed", "1\n", 1},
                                           SwitchCase{"OneAndMore", "1x", 1}, SwitchCase{"Zero", "0", 0},
                                           SwitchCase{"BlankThenOne", " 1", 0}, SwitchCase{"Empty", "", 0},
                                           SwitchCase{"Missing", nullptr, 0}),
                         [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace at_front_test
