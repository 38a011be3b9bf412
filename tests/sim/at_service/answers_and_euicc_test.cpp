// The simulator's record of answer datagrams and its eUICC behind AT+CSIM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xrv_sim_at_service.h"
#include "xrv_sim_euicc.h"
#include "xrv_test_support.h"

namespace {

std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

void send_answer(uint32_t result, const std::string& text) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  xrv_seam_path("/data/xrv_pal_at_client.sock", addr.sun_path, sizeof addr.sun_path);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  const std::string d = u32le(result) + text;
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

// Plays the system: takes each forwarded line and answers it as told.
class FakeSystem {
 public:
  explicit FakeSystem(int answers_per_line) : per_line_(answers_per_line) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    xrv_seam_path("/data/xrv_pal_ipc_server.sock", addr.sun_path, sizeof addr.sun_path);
    unlink(addr.sun_path);
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    thread_ = std::thread([this] {
      char buf[1100];
      while (recv(fd_, buf, sizeof buf, 0) > 0) {
        for (int i = 0; i < per_line_; ++i) send_answer(static_cast<uint32_t>(i), "answer " + std::to_string(i));
      }
    });
  }
  ~FakeSystem() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

 private:
  int per_line_;
  int fd_ = -1;
  std::thread thread_;
};

class AnswerRecordTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    xrv_test::make_dirs(root_.at("/data"));
    ASSERT_TRUE(at_.start(0));
  }
  void wait_strays(size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (at_.stray_answers().size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  xrv_sim::AtService at_;
};

TEST_F(AnswerRecordTest, FirstAnswerCompletesTheCommandAndASecondIsKeptApart) {
  FakeSystem system(2);
  EXPECT_EQ(at_.execute("AT+QXRVLEN?"), "\r\nanswer 0\r\n\r\nOK\r\n");
  wait_strays(1);
  ASSERT_EQ(at_.forwards().size(), 1u);
  EXPECT_EQ(at_.forwards()[0].line, "AT+QXRVLEN?");
  ASSERT_EQ(at_.forwards()[0].answers.size(), 1u);
  EXPECT_EQ(at_.forwards()[0].answers[0].text, "answer 0");
  ASSERT_EQ(at_.stray_answers().size(), 1u);
  EXPECT_EQ(at_.stray_answers()[0].result, 1u);
  EXPECT_EQ(at_.stray_answers()[0].text, "answer 1");
}

TEST_F(AnswerRecordTest, UnansweredCommandIsRecordedWithoutAnswer) {
  FakeSystem system(0);
  xrv_sim::Scenario sc;
  ASSERT_TRUE(sc.load_text("[at]\nforward_timeout_ms = 100\n"));
  xrv_sim::AtService quick(sc);
  at_.stop();
  ASSERT_TRUE(quick.start(0));
  EXPECT_EQ(quick.execute("AT+QXRVLEN?"), "\r\nERROR\r\n");
  ASSERT_EQ(quick.forwards().size(), 1u);
  EXPECT_TRUE(quick.forwards()[0].answers.empty());
  EXPECT_EQ(quick.forward_counts().unanswered, 1);
  EXPECT_EQ(quick.forward_counts().answered, 0);
}

// The host reads ERROR both from the system and from the service's own time-out:
// only the counts tell them apart, and they keep what the records let go.
TEST_F(AnswerRecordTest, CountsTellTheSystemsAnswersFromTheServicesOwn) {
  auto counts = [&] {
    const xrv_sim::AtForwardCounts n = at_.forward_counts();
    return std::vector<long>{n.forwarded, n.answered, n.unanswered, n.strays};
  };
  {
    FakeSystem system(2);
    EXPECT_EQ(at_.execute("AT+QXRVLEN?"), "\r\nanswer 0\r\n\r\nOK\r\n");
    wait_strays(1);
  }
  EXPECT_EQ(counts(), (std::vector<long>{1, 1, 0, 1}));
  at_.clear_records();
  // Nobody reads the IPC socket now: the service answers by itself.
  EXPECT_EQ(at_.execute("AT+QXRVLEN?"), "\r\nERROR\r\n");
  EXPECT_EQ(counts(), (std::vector<long>{2, 1, 1, 1}));
  ASSERT_EQ(at_.forwards().size(), 1u);
  EXPECT_TRUE(at_.forwards()[0].answers.empty());
}

TEST_F(AnswerRecordTest, AnswerWithNothingPendingIsCounted) {
  send_answer(0, "late");
  wait_strays(1);
  ASSERT_EQ(at_.stray_answers().size(), 1u);
  EXPECT_EQ(at_.stray_answers()[0].text, "late");
  at_.clear_records();
  EXPECT_TRUE(at_.stray_answers().empty());
}

// ---- The eUICC ----

struct ProfileCase {
  const char* name;
  std::string iccid;
  bool enabled;
  bool accepted;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class EuiccProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(EuiccProfileTest, AddsValidProfilesOnly) {
  xrv_sim::Euicc e;
  ASSERT_TRUE(e.add_profile({"89000000000000000001", 2, true, "first"}));
  std::string why;
  EXPECT_EQ(e.add_profile({GetParam().iccid, 2, GetParam().enabled, ""}, &why), GetParam().accepted) << why;
  EXPECT_EQ(e.profiles().size(), GetParam().accepted ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, EuiccProfileTest,
                         ::testing::Values(ProfileCase{"TwentyDigits", "89000000000000000002", false, true},
                                           ProfileCase{"NineteenDigits", "8900000000000000002", false, true},
                                           ProfileCase{"EighteenDigits", "890000000000000002", false, false},
                                           ProfileCase{"TwentyOneDigits", "890000000000000000002", false, false},
                                           ProfileCase{"NotDigits", "8900000000000000000A", false, false},
                                           ProfileCase{"Duplicate", "89000000000000000001", false, false},
                                           ProfileCase{"SecondEnabled", "89000000000000000002", true, false}),
                         [](const ::testing::TestParamInfo<ProfileCase>& i) { return std::string(i.param.name); });

TEST(EuiccTest, EnablingOneProfileDisablesTheOther) {
  xrv_sim::Euicc e;
  ASSERT_TRUE(e.add_profile({"89000000000000000001", 2, true, ""}));
  ASSERT_TRUE(e.add_profile({"89000000000000000002", 1, false, ""}));
  ASSERT_TRUE(e.set_enabled("89000000000000000002", true));
  EXPECT_EQ(e.enabled_iccid(), "89000000000000000002");
  EXPECT_FALSE(e.profiles()[0].enabled);
  EXPECT_FALSE(e.set_enabled("89000000000000000009", true));
}

std::string csim(xrv_sim::Euicc& e, const std::string& apdu, int slot = 1) {
  return xrv_sim::csim_exchange("AT+CSIM=" + std::to_string(apdu.size()) + ",\"" + apdu + "\"", slot, e);
}

std::string rsp(const std::string& hex) {
  return "\r\n+CSIM: " + std::to_string(hex.size()) + ",\"" + hex + "\"\r\n\r\nOK\r\n";
}

TEST(EuiccTest, ProfileListCarriesTheAskedTagsOfEachProfile) {
  xrv_sim::Euicc e;
  ASSERT_TRUE(e.add_profile({"8901234567890123456", 2, true, "op"}));
  EXPECT_EQ(csim(e, "0070000001"), rsp("019000"));
  EXPECT_EQ(csim(e, "01A4040010A0000005591010FFFFFFFF890000010000"),
            rsp("6F128410A0000005591010FFFFFFFF89000001009000"));
  // ICCID and state asked: 5A with swapped nibbles and a filler F, 95 enabled.
  EXPECT_EQ(csim(e, "81E2910008BF2D045C025A9500"), rsp("BF2D13A011E30F5A0A981032547698103254F69501019000"));
  // No tag list: the name too.
  EXPECT_EQ(csim(e, "81E2910003BF2D00"), rsp("BF2D17A015E3135A0A981032547698103254F6950101"
                                             "92026F709000"));
  EXPECT_EQ(csim(e, "0070800100"), rsp("9000"));
  EXPECT_TRUE(e.open_channels().empty());
}

TEST(EuiccTest, ChunkedAnswerIsFetchedPieceByPiece) {
  xrv_sim::Euicc e;
  ASSERT_TRUE(e.add_profile({"8901234567890123456", 2, true, ""}));
  ASSERT_EQ(e.command({"csim", "chunked", "8"}), "OK");
  csim(e, "0070000001");
  csim(e, "01A4040010A0000005591010FFFFFFFF890000010000");
  EXPECT_EQ(csim(e, "81E2910008BF2D045C025A9500"), rsp("6116"));
  EXPECT_EQ(csim(e, "01C0000016"), rsp("BF2D13A011E30F5A"
                                       "610E"));
  EXPECT_EQ(csim(e, "01C000000E"), rsp("0A98103254769810"
                                       "6106"));
  EXPECT_EQ(csim(e, "01C0000006"), rsp("3254F6950101"
                                       "9000"));
  EXPECT_EQ(csim(e, "01C0000003"), rsp("6985")) << "nothing left to fetch";
}

TEST(EuiccTest, FaultedStepAnswersItsStatusAndChangesNothing) {
  xrv_sim::Euicc e;
  ASSERT_EQ(e.command({"csim", "error", "open", "6A81", "1"}), "OK");
  EXPECT_EQ(csim(e, "0070000001"), rsp("6A81"));
  EXPECT_TRUE(e.open_channels().empty());
  EXPECT_EQ(csim(e, "0070000001"), rsp("019000")) << "the fault was for one answer";
}

TEST(EuiccTest, StoreDataWithoutTheIsdrSelectedIsRefused) {
  xrv_sim::Euicc e;
  csim(e, "0070000001");
  EXPECT_EQ(csim(e, "81E2910008BF2D045C025A9500"), rsp("6985"));
  EXPECT_EQ(csim(e, "02A4040010A0000005591010FFFFFFFF890000010000"), rsp("6881")) << "channel 2 is not open";
}

TEST(EuiccTest, RemovableSimHasNoIsdrAndNoCardMeansCmeError) {
  xrv_sim::Euicc e;
  EXPECT_EQ(csim(e, "0070000001", 0), rsp("019000"));
  EXPECT_EQ(csim(e, "01A4040010A0000005591010FFFFFFFF890000010000", 0), rsp("6A82"));
  EXPECT_EQ(csim(e, "0070000001", -1), "\r\n+CME ERROR: 10\r\n");
  EXPECT_EQ(xrv_sim::csim_exchange("AT+CSIM=12,\"0070000001\"", 1, e), "\r\nERROR\r\n") << "length mismatch";
  EXPECT_TRUE(e.apdus().empty()) << "only the eUICC's own APDUs are recorded";
}

}  // namespace
