// What the simulated AT service keeps stays bounded however long it runs: its
// records keep their newest entries, a line is taken up to the system's own
// front end's length and a longer one is cut, said and answered ERROR, and the
// connections served at once, with their threads, are limited.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xrv_sim_at_service.h"
#include "xrv_test_support.h"

namespace {

using Strings = std::vector<std::string>;
using xrv_sim::AtService;

// Waits, within a generous limit, for a condition; false when it never held.
bool wait_for(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

void send_datagram(const char* abs_path, const std::string& data) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  xrv_seam_path(abs_path, addr.sun_path, sizeof addr.sun_path);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

// A datagram socket at the system's IPC path, where the service forwards vendor
// commands; -1 when it cannot be bound.
int bind_system_socket() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  xrv_seam_path("/data/xrv_pal_ipc_server.sock", addr.sun_path, sizeof addr.sun_path);
  unlink(addr.sun_path);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A host connection to the service.
class Host {
 public:
  explicit Host(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Host() { close(fd_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool send_text(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The replies up to the count-th final result line; what came when the
  // service closed the connection or stayed silent too long.
  std::string replies(int count = 1) {
    std::string got;
    char buf[4096];
    while (finals(got) < count) {
      pollfd pfd = {fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20000) <= 0) break;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  bool connected() const { return connected_; }
  bool closed_by_service() const { return closed_; }

 private:
  static int finals(const std::string& s) {
    int n = 0;
    for (const char* f : {"OK\r\n", "ERROR\r\n"}) {
      for (size_t at = s.find(f); at != std::string::npos; at = s.find(f, at + 1)) ++n;
    }
    return n;
  }
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

class AtBoundsTest : public xrv_test::RootedTest {
 protected:
  void start(const std::string& scenario = "") {
    xrv_sim::Scenario sc;
    ASSERT_TRUE(sc.load_text(scenario));
    at_.reset(new AtService(sc));
    at_->set_notice_listener([this](const std::string& n) {
      std::lock_guard<std::mutex> g(lock_);
      notices_.push_back(n);
    });
    ASSERT_TRUE(at_->start(0)) << at_->start_error();
  }
  void TearDown() override {
    at_.reset();
    xrv_test::RootedTest::TearDown();
  }
  Strings notices() {
    std::lock_guard<std::mutex> g(lock_);
    return notices_;
  }
  std::unique_ptr<AtService> at_;
  std::mutex lock_;
  Strings notices_;
};

std::string numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

// Much more of everything than the records hold: the host's commands (unanswered,
// so that the flood is as quick as the service reads), a line that never ends,
// URCs, answers with no command waiting, and forwarded commands with long answers.
TEST_F(AtBoundsTest, KeptBytesStayWithinTheBoundAfterAFloodAndTheNewestAreKept) {
  start("[at]\nsilent = true\nforward_timeout_ms = 5000\n");
  const int kLines = 20000;
  {
    Host flood(at_->port());
    ASSERT_TRUE(flood.connected());
    std::string text;
    for (int i = 0; i < kLines; ++i) text += numbered("AT+QXFLOOD=", i) + "\r\n";
    ASSERT_TRUE(flood.send_text(text));
    ASSERT_TRUE(wait_for([&] {
      const Strings c = at_->commands();
      return !c.empty() && c.back() == numbered("AT+QXFLOOD=", kLines - 1);
    }));
  }
  Host endless(at_->port());
  ASSERT_TRUE(endless.send_text(std::string(1 << 20, 'A')));
  ASSERT_TRUE(wait_for([&] { return at_->lines_cut() == 1; }));

  const std::string urc(200, 'u');
  for (int i = 0; i < 2000; ++i) send_datagram("/data/xrv_pal_fwa.sock", numbered("+QXURC: ", i) + urc);
  for (int i = 0; i < 2000; ++i) send_datagram("/data/xrv_pal_at_client.sock", u32le(0) + numbered("stray ", i) + urc);
  ASSERT_TRUE(wait_for([&] {
    const Strings u = at_->urcs();
    const auto s = at_->stray_answers();
    return !u.empty() && u.back() == numbered("+QXURC: ", 1999) + urc && !s.empty() &&
           s.back().text == numbered("stray ", 1999) + urc;
  }));

  EXPECT_LE(at_->kept_bytes(), AtService::kKeptBytesMax);
  const Strings commands = at_->commands();
  EXPECT_EQ(commands.back(), numbered("AT+QXFLOOD=", kLines - 1));
  EXPECT_NE(commands.front(), numbered("AT+QXFLOOD=", 0)) << "the oldest commands are dropped";
  const std::string received = at_->received_bytes();
  EXPECT_LE(received.size(), AtService::kRecordBytesMax);
  EXPECT_EQ(received.substr(received.size() - 16), std::string(16, 'A')) << "the newest bytes are kept";
  EXPECT_NE(at_->urcs().front(), numbered("+QXURC: ", 0) + urc);
  EXPECT_NE(at_->stray_answers().front().text, numbered("stray ", 0) + urc);
}

TEST_F(AtBoundsTest, ForwardRecordsKeepTheNewestWithinTheBound) {
  start("[at]\nforward_timeout_ms = 5000\n");
  // Plays the system: each forwarded line is answered with a long text.
  const int fd = bind_system_socket();
  ASSERT_GE(fd, 0);
  std::thread fake_system([fd] {
    char buf[1100];
    while (recv(fd, buf, sizeof buf, 0) > 0)
      send_datagram("/data/xrv_pal_at_client.sock", u32le(0) + std::string(4000, 'a'));
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(at_->execute(numbered("AT+QXRVLEN=", i)).substr(0, 3), "\r\na");
  shutdown(fd, SHUT_RDWR);
  fake_system.join();
  close(fd);
  EXPECT_LE(at_->kept_bytes(), AtService::kKeptBytesMax);
  const auto forwards = at_->forwards();
  ASSERT_FALSE(forwards.empty());
  EXPECT_LT(forwards.size(), 100u) << "the oldest forwards are dropped";
  EXPECT_EQ(forwards.back().line, "AT+QXRVLEN=99");
  ASSERT_EQ(forwards.back().answers.size(), 1u);
  EXPECT_TRUE(at_->stray_answers().empty());
}

struct LineCase {
  size_t length;  // of the whole line
  bool cut;
};

class AtLineBoundTest : public AtBoundsTest, public ::testing::WithParamInterface<LineCase> {};

// A line as long as the system's front end takes reaches its handler whole; one
// character more is cut: said, answered ERROR, never run; the next line is served.
TEST_P(AtLineBoundTest, LongerLineIsCutSaidAndAnsweredError) {
  start("[at]\ncfsn = ZX99AB0001\n");
  Strings ran;
  std::mutex ran_lock;
  at_->add_handler("AT+QXLONG=", [&](const std::string& line) {
    std::lock_guard<std::mutex> g(ran_lock);
    ran.push_back(line);
    return std::string("\r\nOK\r\n");
  });
  const std::string head = "AT+QXLONG=";
  const std::string line = head + std::string(GetParam().length - head.size(), '7');
  Host host(at_->port());
  ASSERT_TRUE(host.send_text(line + "\r\nAT+CFSN\r\n"));
  const std::string replies = host.replies(2);
  if (GetParam().cut) {
    EXPECT_EQ(replies, "\r\nERROR\r\n\r\n+CFSN: \"ZX99AB0001\"\r\n\r\nOK\r\n");
    EXPECT_EQ(notices(), Strings{"AT service: a line longer than 1020 characters (AT+QXLONG) was cut; it is answered "
                                 "ERROR"});
    EXPECT_EQ(at_->lines_cut(), 1);
    EXPECT_EQ(at_->commands(), Strings{"AT+CFSN"});
    std::lock_guard<std::mutex> g(ran_lock);
    EXPECT_TRUE(ran.empty());
  } else {
    EXPECT_EQ(replies, "\r\nOK\r\n\r\n+CFSN: \"ZX99AB0001\"\r\n\r\nOK\r\n");
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(at_->lines_cut(), 0);
    std::lock_guard<std::mutex> g(ran_lock);
    EXPECT_EQ(ran, Strings{line});
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, AtLineBoundTest,
                         ::testing::Values(LineCase{AtService::kLineMax, false},
                                           LineCase{AtService::kLineMax + 1, true},
                                           LineCase{3 * AtService::kLineMax, true}),
                         [](const ::testing::TestParamInfo<LineCase>& i) {
                           return std::to_string(i.param.length) + (i.param.cut ? "_cut" : "_whole");
                         });

// A line that fills the front end's payload goes without its NUL, as the front
// end ends a line at the payload's end; a shorter one ends with a NUL.
TEST_F(AtBoundsTest, ForwardedLineFillsThePayloadAtMost) {
  start("[at]\nforward_timeout_ms = 100\n");
  const int fd = bind_system_socket();
  ASSERT_GE(fd, 0);
  const std::string head = "AT+QXRVLEC=";
  for (size_t length : {AtService::kLineMax - 1, AtService::kLineMax}) {
    const std::string line = head + std::string(length - head.size(), '1');
    Host host(at_->port());
    ASSERT_TRUE(host.send_text(line + "\r"));
    EXPECT_EQ(host.replies(), "\r\nERROR\r\n") << "no system answers here";
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    const std::string end = length < AtService::kLineMax ? std::string(1, '\0') : std::string();
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), u32le(4) + line + end) << length;
  }
  close(fd);
}

TEST_F(AtBoundsTest, ConnectionBeyondTheMostIsClosedAtOnceAndSaid) {
  start();
  std::vector<std::unique_ptr<Host>> held;
  for (int i = 0; i < AtService::kConnectionsMax; ++i) {
    held.emplace_back(new Host(at_->port()));
    ASSERT_TRUE(held.back()->send_text("AT\r"));
    ASSERT_EQ(held.back()->replies(), "\r\nOK\r\n") << "connection " << i;
  }
  Host extra(at_->port());
  ASSERT_TRUE(extra.connected());
  extra.send_text("AT\r");
  EXPECT_EQ(extra.replies(), "");
  EXPECT_TRUE(extra.closed_by_service());
  EXPECT_EQ(at_->connections_refused(), 1);
  EXPECT_EQ(notices(), Strings{"AT service: connection refused: 16 connections are open, the most served at once"});
  EXPECT_EQ(at_->connection_threads(), AtService::kConnectionsMax);

  held.pop_back();
  ASSERT_TRUE(wait_for([&] { return at_->connections_open() == AtService::kConnectionsMax - 1; }));
  Host next(at_->port());
  next.send_text("AT\r");
  EXPECT_EQ(next.replies(), "\r\nOK\r\n");
  EXPECT_LE(at_->connection_threads(), AtService::kConnectionsMax);
}

// One connection per command, as the notebook's tools make them: the thread of
// each ended connection is joined, so none is refused and the threads held stay few.
TEST_F(AtBoundsTest, ThreadsOfEndedConnectionsAreJoined) {
  start();
  for (int i = 0; i < 3 * AtService::kConnectionsMax; ++i) {
    {
      Host host(at_->port());
      ASSERT_TRUE(host.send_text("AT\r"));
      ASSERT_EQ(host.replies(), "\r\nOK\r\n") << "connection " << i;
    }
    ASSERT_TRUE(wait_for([&] { return at_->connections_open() == 0; }));
  }
  EXPECT_EQ(at_->connections_refused(), 0);
  EXPECT_LE(at_->connection_threads(), 1);
}

}  // namespace
