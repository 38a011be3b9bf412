// Manufacture date and USB ids through the AT channel, against a loopback AT
// service that answers each command with a scripted reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "xrv_pal_at_client.h"
#include "xrv_pal_devinfo.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::diag_contains;

// One service for the whole program: the AT channel keeps its port once set.
class ScriptedAtService {
 public:
  // Allocated once and never deleted, because the detached threads go on using its members until
  // the process ends.
  static ScriptedAtService& get() {
    static ScriptedAtService* s = new ScriptedAtService;
    return *s;
  }
  // The text answers every later command, not just the next one, and stays set from one test to
  // the next. Each test therefore sets its own reply before calling the library.
  void reply(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    reply_ = text;
  }
  std::string last_command() {
    std::lock_guard<std::mutex> g(mu_);
    return last_;
  }
  int commands() const { return commands_.load(); }

 private:
  // Binds to port 0 on loopback, so the system picks a free port, and reads the chosen one back
  // with getsockname(). The port is published in XRV_PORT_AT only after listen(), so a client that
  // reads it can already connect.
  ScriptedAtService() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    setenv("XRV_PORT_AT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
    // Started last, since serve() needs listen_ to be a listening socket.
    std::thread([this] { serve(); }).detach();
  }
  void serve() {
    for (;;) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      // Each connection gets its own thread, so one that stays open does not keep another from
      // being accepted.
      std::thread([this, fd] { talk(fd); }).detach();
    }
  }
  // TCP does not keep message borders, so bytes collect in pending until a CR LF ends a command.
  // "AT+CF" followed by "SN\r\n" is one command, and two commands in one read are answered one
  // after the other.
  void talk(int fd) {
    std::string pending;
    char buf[256];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n")) != std::string::npos) {
        std::string reply;
        {
          // The command is recorded and the reply copied under one lock, then sent after the lock
          // is released, so a slow receiver cannot block the test thread. Recording before sending
          // means last_command() is up to date once the library has its answer.
          std::lock_guard<std::mutex> g(mu_);
          last_ = pending.substr(0, end);
          reply = reply_;
        }
        pending.erase(0, end + 2);
        ++commands_;
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }
  int listen_ = -1;
  std::mutex mu_;
  std::string reply_ = "\r\nOK\r\n";
  std::string last_;
  std::atomic<int> commands_{0};
};

class DevinfoAtTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Creates the service, and with it XRV_PORT_AT, before the test body can open the AT channel.
    ScriptedAtService::get();
  }
};

TEST_F(DevinfoAtTest, ManufactureDateFromTheSerialLetters) {
  const struct {
    const char* serial;
    const char* date;
  } cases[] = {
      {"AB12MQ3456", "20210801"}, {"AB12M73456", "20210101"}, {"AB12PQ3456", "20230801"}, {"AB12ZZ3456", "20331201"},
      {"AB12IO3456", "20100101"}, {"AB12AA3456", "20100101"}, {"AB12JB3456", "20180101"}, {"AB12HY3456", "20171201"},
      {"AB12LN3456", "20200701"}, {"ERRORQ3456", "20250801"},  // a serial that reads like an error is still a serial
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    ScriptedAtService::get().reply(std::string("\r\n+CFSN: \"") + c.serial + "\"\r\n\r\nOK\r\n");
    char date[XRV_PAL_MANUFACTURE_DATE_SIZE + 4];
    // The four bytes beyond the required size keep their 'G' unless the library writes too far.
    std::memset(date, 'G', sizeof date);
    EXPECT_EQ(0, xrv_pal_get_manufacture_date(date));
    EXPECT_STREQ(c.date, date);
    EXPECT_EQ(0, std::memcmp(date + XRV_PAL_MANUFACTURE_DATE_SIZE, "GGGG", 4));
    EXPECT_EQ("AT+CFSN", ScriptedAtService::get().last_command());
  }
  EXPECT_TRUE(diag_contains("SN: AB12MQ3456"));
  EXPECT_TRUE(diag_contains("manufacture date: 20210801"));
}

// An answer without a quoted serial of exactly 10 characters, an error answer
// among them, gives the date of year 2010, month 1, and succeeds.
TEST_F(DevinfoAtTest, AnswerWithoutASerialNumberGivesTheFirstMonthOf2010) {
  // Two error answers, then serials of 9 and 11 characters, one without quotes and one without its
  // closing quote.
  const char* replies[] = {
      "\r\nERROR\r\n",
      "\r\n+CME ERROR: 10\r\n",
      "\r\n+CFSN: \"AB12MQ345\"\r\n\r\nOK\r\n",
      "\r\n+CFSN: \"AB12MQ34567\"\r\n\r\nOK\r\n",
      "\r\n+CFSN: AB12MQ3456\r\n\r\nOK\r\n",
      "\r\n+CFSN: \"AB12MQ3456\r\n\r\nOK\r\n",
  };
  for (const char* r : replies) {
    SCOPED_TRACE(r);
    ScriptedAtService::get().reply(r);
    char date[XRV_PAL_MANUFACTURE_DATE_SIZE + 4];
    std::memset(date, 'G', sizeof date);
    EXPECT_EQ(0, xrv_pal_get_manufacture_date(date));
    EXPECT_STREQ("20100101", date);
    EXPECT_EQ(0, std::memcmp(date + XRV_PAL_MANUFACTURE_DATE_SIZE, "GGGG", 4));
  }
  EXPECT_TRUE(diag_contains("manufacture date: 20100101"));
  EXPECT_EQ(7, xrv_pal_get_manufacture_date(nullptr));
  EXPECT_TRUE(diag_contains("get manufacture date failed for param"));
}

// Only a failed AT channel fails the date: an answer that never ends (no final
// result line before the time-out) leaves the caller's buffer alone.
TEST_F(DevinfoAtTest, ManufactureDateFailsOnlyWithTheAtChannel) {
  ScriptedAtService::get().reply("\r\n+CFSN: \"AB12MQ3456\"\r\n");
  // Keeps the wait for the missing final result line short.
  xrv_pal_at_set_recv_timeout_ms(200);
  char date[XRV_PAL_MANUFACTURE_DATE_SIZE] = "keep";
  EXPECT_EQ(-1, xrv_pal_get_manufacture_date(date));
  // Takes the 200 ms limit off again before the next request, so that neither it nor a later test
  // runs under it.
  xrv_pal_at_set_recv_timeout_ms(0);
  EXPECT_STREQ("keep", date);
  EXPECT_TRUE(diag_contains("get manufacture date for at excute failed"));
  // The channel serves again afterwards.
  ScriptedAtService::get().reply("\r\n+CFSN: \"AB12MQ3456\"\r\n\r\nOK\r\n");
  EXPECT_EQ(0, xrv_pal_get_manufacture_date(date));
  EXPECT_STREQ("20210801", date);
}

TEST_F(DevinfoAtTest, PidVidTakesEightCharactersWithoutCommas) {
  // The comma is dropped before the eight characters are counted, but a space after the colon is
  // not. " 2C7C,0125" therefore yields a space and "2C7C012", losing the last digit.
  const struct {
    const char* reply;
    const char* pidvid;
  } cases[] = {
      {"\r\n+QXOEMUSBID: 2C7C,0125\r\n\r\nOK\r\n", " 2C7C012"},
      {"\r\n+QXOEMUSBID:2C7C,0125\r\n\r\nOK\r\n", "2C7C0125"},
      {"\r\n+QXOEMUSBID:2C7C,01259999\r\n\r\nOK\r\n", "2C7C0125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedAtService::get().reply(c.reply);
    char pidvid[XRV_PAL_PIDVID_SIZE + 4];
    std::memset(pidvid, 'G', sizeof pidvid);
    EXPECT_EQ(0, xrv_pal_get_pidvid(pidvid));
    EXPECT_STREQ(c.pidvid, pidvid);
    EXPECT_EQ(0, std::memcmp(pidvid + XRV_PAL_PIDVID_SIZE, "GGGG", 4));
    EXPECT_EQ("AT+QXOEMUSBID?", ScriptedAtService::get().last_command());
  }
}

TEST_F(DevinfoAtTest, PidVidFailures) {
  // The first answer holds usable ids but ends in ERROR, and the final result decides. The second
  // ends in OK but has no ids to parse.
  const struct {
    const char* reply;
    const char* line;
  } cases[] = {
      {"\r\n+QXOEMUSBID: 2C7C,0125\r\n\r\nERROR\r\n", "AT cmd response ERROR"},
      {"\r\nOK\r\n", "PID VID parse ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedAtService::get().reply(c.reply);
    char pidvid[XRV_PAL_PIDVID_SIZE] = "keep";
    EXPECT_EQ(-1, xrv_pal_get_pidvid(pidvid));
    EXPECT_STREQ("keep", pidvid);
    EXPECT_TRUE(diag_contains(c.line));
  }
  EXPECT_EQ(7, xrv_pal_get_pidvid(nullptr));
}

}  // namespace
