// The daemon's two host answers: the record each hands on, the hand-over's
// failure, the door a test puts in place (and the front end's back), and the two
// ends of an AT operation over a manager's pair of answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_at_answer.h"

namespace {

struct Handed {
  const at_req_cmd* request;
  int32_t result;
  bool has_text;
  std::string text;
  uint32_t len;
};

std::vector<Handed> g_handed;
int32_t g_send_rc = 0;

int32_t keep(const at_req_cmd* request, const at_result* answer) {
  g_handed.push_back(
      Handed{request, answer->result, answer->text != nullptr, answer->text ? answer->text : "", answer->len});
  return g_send_rc;
}

class AtAnswerTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    g_handed.clear();
    g_send_rc = 0;
    xrv_ulvex_at_answer_set_send(keep);
  }
  void TearDown() override {
    xrv_ulvex_at_answer_set_send(nullptr);
    RootedTest::TearDown();
  }
  at_req_cmd request_{};
};

TEST_F(AtAnswerTest, EachAnswerHandsOnItsRecord) {
  struct Case {
    const char* text;  // null: plain OK; "ERROR": the exception answer
    int32_t result;
    bool has_text;
    uint32_t len;
  } const cases[] = {{nullptr, 0, false, 0}, {"", 0, true, 1}, {"+QXRVLCNT: 3", 0, true, 13}, {"ERROR", 1, false, 0}};
  for (const auto& c : cases) {
    const bool error = c.text && std::string(c.text) == "ERROR";
    EXPECT_EQ(0, error ? xrv_ulvex_at_cmd_exception_response(&request_)
                       : xrv_ulvex_at_cmd_success_response(&request_, c.text));
  }
  ASSERT_EQ(4u, g_handed.size());
  for (size_t i = 0; i < g_handed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(&request_, g_handed[i].request);
    EXPECT_EQ(cases[i].result, g_handed[i].result);
    EXPECT_EQ(cases[i].has_text, g_handed[i].has_text);
    EXPECT_EQ(cases[i].len, g_handed[i].len);
    if (cases[i].has_text) {
      EXPECT_EQ(cases[i].text, g_handed[i].text);
    }
  }
}

// The log line that names func, or "" when none does.
std::string line_naming(const std::string& func) {
  for (const std::string& l : xrv_test::diag_lines()) {
    if (l.find(func) != std::string::npos) return l;
  }
  return std::string();
}

TEST_F(AtAnswerTest, AFailedHandOverIsLoggedAndReturned) {
  g_send_rc = -1;
  EXPECT_EQ(-1, xrv_ulvex_at_cmd_success_response(&request_, "x"));
  EXPECT_EQ(-1, xrv_ulvex_at_cmd_exception_response(&request_));
  // Each failure is logged with the answer that failed and the front end's call.
  for (const char* func : {"xrv_ulvex_at_cmd_success_response", "xrv_ulvex_at_cmd_exception_response"}) {
    const std::string line = line_naming(func);
    EXPECT_NE(std::string::npos, line.find("xrv_pal_at_resp")) << func << ": " << line;
  }
  // A hand-over that succeeds logs nothing of the kind.
  xrv_diag_sink_clear();
  g_send_rc = 0;
  EXPECT_EQ(0, xrv_ulvex_at_cmd_success_response(&request_, "x"));
  EXPECT_EQ("", line_naming("xrv_pal_at_resp"));
}

// The AT service's end of the answer path: the datagrams the front end sends it.
class AnswerSocket {
 public:
  AnswerSocket() {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_EQ(0, xrv_seam_path(XRV_PAL_AT_CLIENT_PATH, addr.sun_path, sizeof addr.sun_path));
    unlink(addr.sun_path);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << std::strerror(errno);
    timeval tv = {10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~AnswerSocket() { close(fd_); }
  // The next answer as {result, text}; result -1 when none came.
  std::pair<int64_t, std::string> next() {
    char buf[1024];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 4) return {-1, ""};
    uint32_t result;
    std::memcpy(&result, buf, 4);
    return {result, std::string(buf + 4, static_cast<size_t>(n) - 4)};
  }

 private:
  int fd_ = -1;
};

TEST_F(AtAnswerTest, WithoutADoubleTheAnswersGoToTheFrontEnd) {
  xrv_ulvex_at_answer_set_send(nullptr);
  AnswerSocket service;
  // The front end hands each answer on to the AT service; the double sees nothing.
  EXPECT_EQ(0, xrv_ulvex_at_cmd_exception_response(&request_));
  EXPECT_EQ(std::make_pair(int64_t{XRV_PAL_AT_RESULT_ERROR}, std::string()), service.next());
  EXPECT_EQ(0, xrv_ulvex_at_cmd_success_response(&request_, "+QXRVLCNT: 3"));
  EXPECT_EQ(std::make_pair(int64_t{XRV_PAL_AT_RESULT_OK}, std::string("+QXRVLCNT: 3")), service.next());
  EXPECT_EQ(0, xrv_ulvex_at_cmd_success_response(&request_, nullptr));
  EXPECT_EQ(std::make_pair(int64_t{XRV_PAL_AT_RESULT_OK}, std::string()), service.next());
  // A refusal is an ERROR that carries its explanation; without one, a plain ERROR.
  EXPECT_EQ(0, xrv_ulvex_at_cmd_refusal_response(&request_, "Heart 65536 refused: out of range (0 to 65535 s)"));
  EXPECT_EQ(
      std::make_pair(int64_t{XRV_PAL_AT_RESULT_ERROR}, std::string("Heart 65536 refused: out of range (0 to 65535 s)")),
      service.next());
  EXPECT_EQ(0, xrv_ulvex_at_cmd_refusal_response(&request_, ""));
  EXPECT_EQ(std::make_pair(int64_t{XRV_PAL_AT_RESULT_ERROR}, std::string()), service.next());
  EXPECT_TRUE(g_handed.empty());
}

TEST_F(AtAnswerTest, TheEndsOfAnOperationOverAPair) {
  // The daemon's pair: the answers above.
  EXPECT_EQ(0, xrv_ulvex_at_ok(xrv_ulvex_daemon_at_answers, &request_, "t"));
  EXPECT_EQ(7, xrv_ulvex_at_error(xrv_ulvex_daemon_at_answers, &request_, 7));
  EXPECT_EQ(-1, xrv_ulvex_at_error(xrv_ulvex_daemon_at_answers, &request_));
  ASSERT_EQ(3u, g_handed.size());
  EXPECT_EQ(0, g_handed[0].result);
  EXPECT_EQ("t", g_handed[0].text);
  EXPECT_EQ(1, g_handed[1].result);
  EXPECT_EQ(1, g_handed[2].result);
  // A success whose hand-over failed ends the operation with -1.
  g_send_rc = -1;
  EXPECT_EQ(-1, xrv_ulvex_at_ok(xrv_ulvex_daemon_at_answers, &request_));
}

}  // namespace
