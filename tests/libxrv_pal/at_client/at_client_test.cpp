// The AT channel against the simulated AT service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "xrv_pal_at_client.h"
#include "xrv_pal_ipc.h"
#include "xrv_sim_at_service.h"
#include "xrv_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

struct Reply {
  int32_t rc = -99;
  std::string text;
  uint32_t len = 12345;
};

// The buffer is filled with x and the length starts at 12345, so a call that leaves out the
// terminator or the length shows up in the compared values.
Reply send_at(const std::string& cmd, uint32_t size = 512) {
  Reply r;
  std::string buf(size, 'x');
  r.rc = xrv_pal_at_send(cmd.c_str(), static_cast<uint32_t>(cmd.size()), &buf[0], size, &r.len);
  r.text = std::string(buf.c_str());
  return r;
}

class AtChannelTest : public xrv_test::RootedTest {
 protected:
  // The port is read after start, and the variable has to be set before the first command, which
  // is what opens the connection.
  void SetUp() override {
    RootedTest::SetUp();
    xrv_sim::Scenario sc;
    sc.load_text("[at]\ncfsn = AB12MQ3456\nsegment_delay_ms = 30\n");
    service_.reset(new xrv_sim::AtService(sc));
    ASSERT_TRUE(service_->start(0));
    setenv("XRV_PORT_AT", std::to_string(service_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(5000);
  }
  // The client's connection and receive timeout are process-wide, so both are put back here.
  // Otherwise the next test would begin with a connection to a service that is gone.
  void TearDown() override {
    xrv_pal_at_client_close();
    service_.reset();
    xrv_pal_at_set_recv_timeout_ms(0);
    RootedTest::TearDown();
  }
  void faults(const xrv_sim::AtFaults& f) { service_->set_faults(f); }
  std::unique_ptr<xrv_sim::AtService> service_;
};

const char* const kCfsnReply = "\r\n+CFSN: \"AB12MQ3456\"\r\n\r\nOK\r\n";

TEST_F(AtChannelTest, SendsTheCommandUpToItsFirstCrLfAndReturnsTheReply) {
  // Two commands are passed with their full length. The service must see 9 bytes, the first
  // command and its CR LF, and nothing of AT+CFUN=0.
  Reply r = send_at("AT+CFSN\r\nAT+CFUN=0\r\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, kCfsnReply);
  EXPECT_EQ(r.len, std::strlen(kCfsnReply));
  EXPECT_EQ(service_->received_bytes(), "AT+CFSN\r\n");
}

TEST_F(AtChannelTest, ZeroCommandLengthIsRefusedAndNothingIsSent) {
  char reply[64];
  uint32_t len = 77;
  EXPECT_EQ(xrv_pal_at_send("AT+CFSN\r\n", 0, reply, sizeof reply, &len), -1);
  // The length was 77 before the call, so 0 shows that a refused call still writes it.
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(xrv_pal_at_send("AT+CFSN\r\n", 9, reply, 0, &len), -1);
  EXPECT_EQ(xrv_pal_at_send("AT+CFSN\r\n", 9, nullptr, sizeof reply, &len), -1);
  EXPECT_TRUE(xrv_test::diag_contains("Invalid parameter!"));
  EXPECT_EQ(service_->received_bytes(), "");
}

// Replies however the service cuts them: the collected text is judged, not one read.
struct SplitCase {
  const char* name;
  int segments;
  bool split_ok;
  const char* reply;
};

class AtReplySplitTest : public AtChannelTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(AtReplySplitTest, CollectsTheWholeReplyUpToItsFinalResult) {
  const SplitCase& c = GetParam();
  // The reply and the faults must be in place before the command is sent, since the service cuts
  // its answer by them.
  service_->set_reply("AT+CFSN", c.reply);
  xrv_sim::AtFaults f;
  f.segments = c.segments;
  f.split_ok = c.split_ok;
  f.segment_delay_ms = 40;
  faults(f);
  Reply r = send_at("AT+CFSN\r\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, c.reply);
  EXPECT_EQ(r.len, std::strlen(c.reply));
  // The next command gets its own reply, not a leftover of this one.
  service_->clear_reply("AT+CFSN");
  faults(xrv_sim::AtFaults());
  EXPECT_EQ(send_at("AT+CFSN\r\n").text, kCfsnReply);
}

// In ok_inside_data, OK stands in quotes, after a comma and at the start of OKAY; none of these
// may end the collecting, only the line that is OK alone. In bare_ok_split the reply has no line
// ends at all and still counts as complete.
INSTANTIATE_TEST_SUITE_P(
    Forms, AtReplySplitTest,
    ::testing::Values(SplitCase{"three_reads", 3, false, "\r\n+CFSN: \"AB12MQ3456\"\r\n\r\nOK\r\n"},
                      SplitCase{"o_and_k_apart", 1, true, "\r\n+CFSN: \"AB12MQ3456\"\r\n\r\nOK\r\n"},
                      SplitCase{"ok_inside_data", 2, false, "\r\n+CFSN: \"OK\",OK\r\n+CFSN: OKAY\r\n\r\nOK\r\n"},
                      SplitCase{"error_reply", 1, false, "\r\nERROR\r\n"},
                      SplitCase{"cme_error", 2, false, "\r\n+CME ERROR: 10\r\n"},
                      SplitCase{"bare_ok_split", 1, true, "OK"}),
    [](const ::testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

TEST_F(AtChannelTest, TenReadsWithoutFinalResultReturnWhatWasCollected) {
  service_->set_reply("AT+CFSN", "abcdefghijklmnopqrst");  // no final result, 20 bytes
  xrv_sim::AtFaults f;
  // Twenty bytes in twenty segments make one byte each, sent 40 ms apart so that a read mostly
  // finds a single one.
  f.segments = 20;
  f.segment_delay_ms = 40;
  faults(f);
  Reply r = send_at("AT+CFSN\r\n");
  EXPECT_EQ(r.rc, 0);
  // Ten reads of at least one byte give 10 or more. A read may pick up two segments at once, so
  // the exact count is open, but all 20 would mean that the reads were not limited.
  EXPECT_GE(r.text.size(), 10u);
  EXPECT_LT(r.text.size(), 20u);
  EXPECT_EQ(r.text, std::string("abcdefghijklmnopqrst").substr(0, r.text.size()));
}

TEST_F(AtChannelTest, ReplyIsCutToTheCallersCapacityAndTerminated) {
  // A capacity of 8 holds 7 characters and the terminator: CR, LF and +CFSN. The returned length
  // leaves the terminator out.
  Reply r = send_at("AT+CFSN\r\n", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.len, 7u);
  EXPECT_EQ(r.text, std::string(kCfsnReply).substr(0, 7));
}

TEST_F(AtChannelTest, CloseBeforeTheReplyIsFollowedByOneResendAndItsReplyAlone) {
  xrv_sim::AtFaults f;
  f.close_before_reply = 1;
  faults(f);
  Reply r = send_at("AT+CFSN\r\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, kCfsnReply);
  // The command arrives twice, once on each of two connections, while the caller sees a single
  // successful call.
  EXPECT_EQ(service_->commands(), (std::vector<std::string>{"AT+CFSN", "AT+CFSN"}));
  EXPECT_EQ(service_->connections_accepted(), 2);
  EXPECT_TRUE(xrv_test::diag_contains("server disconnected, will reconnect!"));
}

TEST_F(AtChannelTest, ASecondCloseIsNotFollowedByASecondResend) {
  xrv_sim::AtFaults f;
  // Five closes are more than the client may use up, so the count of two commands comes from the
  // client's own limit and not from the service recovering.
  f.close_before_reply = 5;
  faults(f);
  Reply r = send_at("AT+BODYSARON=1,3\r\n");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(service_->commands().size(), 2u);
}

TEST_F(AtChannelTest, ServiceDownCostsAboutThreeSecondsThenFailsAndTheNextCommandTriesAgain) {
  xrv_sim::AtFaults f;
  f.refuse = true;
  faults(f);
  // The pause lets the refusal take effect before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = Clock::now();
  Reply r = send_at("AT+CFSN\r\n");
  long took = ms_since(t0);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.len, 0u);
  // The lower bound shows that the client keeps trying instead of giving up at the first refusal;
  // the upper one leaves room for a slow machine.
  EXPECT_GE(took, 2900);
  EXPECT_LT(took, 6000);
  EXPECT_TRUE(xrv_test::diag_contains("tcp connect faild:30!"));

  faults(xrv_sim::AtFaults());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(send_at("AT+CFSN\r\n").text, kCfsnReply);
}

TEST_F(AtChannelTest, InitReportsFailureWhenItNeverConnected) {
  xrv_sim::AtFaults f;
  f.refuse = true;
  faults(f);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(xrv_pal_ipc_at_clinet_init(), -1);
  faults(xrv_sim::AtFaults());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A failed init leaves nothing behind that blocks a later one. The call after this finds the
  // open connection, logs that and also returns 0.
  EXPECT_EQ(xrv_pal_ipc_at_clinet_init(), 0);
  EXPECT_EQ(xrv_pal_ipc_at_clinet_init(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("sock handle is already exit!"));
}

TEST_F(AtChannelTest, StalledServiceTimesOutAndTheNextCallerProceeds) {
  xrv_pal_at_set_recv_timeout_ms(400);
  xrv_sim::AtFaults f;
  f.silent = true;
  faults(f);
  Reply stalled;
  auto t0 = Clock::now();
  std::thread first([&] { stalled = send_at("AT+CFSN\r\n"); });
  while (service_->commands().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The fault is lifted only once the first command has reached the service, so that one stays
  // unanswered while the next gets its reply.
  faults(xrv_sim::AtFaults());
  Reply next = send_at("AT+QXOEMUSBID?\r\n");  // waits on the lock the stalled call holds
  long took = ms_since(t0);
  first.join();
  EXPECT_EQ(stalled.rc, -1);
  EXPECT_EQ(stalled.len, 0u);
  EXPECT_EQ(next.rc, 0);
  EXPECT_EQ(next.text, "\r\n+QXOEMUSBID: 2C7C,0125\r\n\r\nOK\r\n");
  // The time is taken after the second call returned. At least 350 ms, just under the 400 ms
  // timeout, means that it waited for the stalled call to give up.
  EXPECT_GE(took, 350);
  EXPECT_LT(took, 3000);
}

TEST_F(AtChannelTest, TwoFirstCallersShareOneConnection) {
  Reply a, b;
  std::thread t1([&] { a = send_at("AT+CFSN\r\n"); });
  std::thread t2([&] { b = send_at("AT+CFSN\r\n"); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.text, kCfsnReply);
  EXPECT_EQ(b.text, kCfsnReply);
  // Both threads may find no connection and try to open one; a second accepted connection would
  // mean that the check and the connect are not under one lock.
  EXPECT_EQ(service_->connections_accepted(), 1);
}

// A stand-in for the IPC thread: receives the AT service's forwarded lines
// (message 4) and answers each on the answer socket, running a handler first.
class FakeIpcThread {
 public:
  // The old socket file is removed because bind fails on an existing path. Binding comes before
  // the thread starts, so a line forwarded right after construction waits in the socket. The 100
  // ms receive timeout lets the thread notice the stop flag.
  explicit FakeIpcThread(std::function<std::string(const std::string&)> handler) : handler_(std::move(handler)) {
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    xrv_seam_path("/data/xrv_pal_ipc_server.sock", addr.sun_path, sizeof addr.sun_path);
    unlink(addr.sun_path);
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    struct timeval tv = {0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
  }
  // The thread is joined before the socket is closed, so it never receives on a closed or reused
  // descriptor. With nothing arriving, the join takes up to about 100 ms.
  ~FakeIpcThread() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }

 private:
  void run() {
    char buf[1025];
    while (!stop_) {
      ssize_t n = recv(fd_, buf, 1024, 0);
      // A timeout gives -1 and lands here too, which leads back to the check of the stop flag.
      if (n < 4) continue;
      uint32_t id;
      std::memcpy(&id, buf, 4);
      // The datagram need not end in a zero byte, so the search for one stops at the received
      // size.
      std::string line(buf + 4, strnlen(buf + 4, static_cast<size_t>(n) - 4));
      {
        // The line is recorded before the handler runs and the lock is released in between. A test
        // can thus see the line through lines() while the handler is still blocked.
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(line);
      }
      if (id != 4) continue;
      std::string text = handler_(line);
      // An answer is four zero bytes followed by the text. With an empty text only the four bytes
      // go out, and the relayed command then completes with a plain OK.
      std::string dgram(4, '\0');
      dgram += text;
      struct sockaddr_un to;
      std::memset(&to, 0, sizeof to);
      to.sun_family = AF_UNIX;
      xrv_seam_path("/data/xrv_pal_at_client.sock", to.sun_path, sizeof to.sun_path);
      int s = socket(AF_UNIX, SOCK_DGRAM, 0);
      sendto(s, dgram.data(), dgram.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
      close(s);
    }
  }
  std::function<std::string(const std::string&)> handler_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST_F(AtChannelTest, VendorCommandIsRelayedThroughTheIpcThreadAndCompletedWithItsAnswer) {
  FakeIpcThread ipc([](const std::string&) { return std::string("+QXRVLA2D: 0,1"); });
  Reply r = send_at("AT+QXRVLA2D=4,2\r\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "\r\n+QXRVLA2D: 0,1\r\n\r\nOK\r\n");
  EXPECT_EQ(ipc.lines(), (std::vector<std::string>{"AT+QXRVLA2D=4,2"}));
}

// The daemon's A2D relay holds its transaction open until the IPC thread has
// handled the forwarded line; the handler there needs the AT channel itself.
TEST_F(AtChannelTest, RelayCompletesWhileTheIpcThreadNeedsTheAtChannel) {
  // The timeout is far above the 5000 ms allowed below, so a deadlock that ends only by timing out
  // fails the test.
  xrv_pal_at_set_recv_timeout_ms(20000);
  Reply inner;
  FakeIpcThread ipc([&](const std::string&) {
    // This runs on the IPC thread while the relayed command still waits for its answer. If the
    // relay kept the channel locked, each would wait for the other.
    inner = send_at("AT+CFSN\r\n");
    return std::string();
  });
  auto t0 = Clock::now();
  Reply relay;
  std::thread devmgr([&] { relay = send_at("AT+QXRVLA2D=5,1\r\n"); });
  devmgr.join();
  long took = ms_since(t0);
  EXPECT_EQ(relay.rc, 0);
  EXPECT_EQ(relay.text, "\r\nOK\r\n");
  EXPECT_EQ(inner.rc, 0);
  EXPECT_EQ(inner.text, kCfsnReply);
  EXPECT_LT(took, 5000);
}

// While a relay is held open, other threads' modem commands go on.
TEST_F(AtChannelTest, ModemCommandsAreNotHeldUpByAnOpenRelay) {
  // Declared before the IPC thread object, and so destroyed after it, because the handler reads it
  // until that thread is joined.
  std::atomic<bool> release{false};
  FakeIpcThread ipc([&](const std::string&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("+QXRVLA2D: 0,2");
  });
  Reply relay;
  std::thread devmgr([&] { relay = send_at("AT+QXRVLA2D=4,2\r\n"); });
  while (ipc.lines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The handler is still spinning here and is released only after this call returns, so the reply
  // cannot depend on the relay having been answered.
  Reply other = send_at("AT+CFSN\r\n");
  EXPECT_EQ(other.text, kCfsnReply);
  release = true;
  devmgr.join();
  EXPECT_EQ(relay.text, "\r\n+QXRVLA2D: 0,2\r\n\r\nOK\r\n");
}

// The same relay through the library's own IPC server: the handler of the
// forwarded line runs on "ipc thread" and uses the AT channel before it answers.
std::atomic<int> g_inner_rc{-99};
// The A2D answer is four zero bytes and 14 characters, 18 bytes in all; any other line gets the
// four bytes alone. The inner command is sent first, so the relay is still open while it runs.
void a2d_handler(uint32_t, const uint8_t* payload, uint32_t, void*) {
  g_inner_rc = send_at("AT+QXOEMUSBID?\r\n").rc;
  uint8_t answer[4 + 16] = {};
  std::memcpy(answer + 4, "+QXRVLA2D: 0,1", 14);
  bool a2d = std::strncmp(reinterpret_cast<const char*>(payload), "AT+QXRVLA2D=", 12) == 0;
  xrv_pal_ipc_send_msg("/data/xrv_pal_at_client.sock", answer, a2d ? 18 : 4, XRV_PAL_IPC_SEND_DGRAM);
}

TEST_F(AtChannelTest, RelayThroughTheIpcServerCompletesWhileItsHandlerUsesTheAtChannel) {
  xrv_pal_at_set_recv_timeout_ms(20000);
  ASSERT_EQ(xrv_pal_ipc_server_init(), 0);
  // Init can return before the server listens, so the log line is awaited for up to 300 times 10
  // ms, about 3 seconds.
  for (int i = 0; i < 300 && !xrv_test::diag_contains("ipc server listening on"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(xrv_pal_ipc_msg_register_cmd(4, a2d_handler, nullptr), 0);
  auto t0 = Clock::now();
  Reply relay;
  std::thread devmgr([&] { relay = send_at("AT+QXRVLA2D=4,2\r\n"); });
  devmgr.join();
  EXPECT_EQ(relay.rc, 0);
  EXPECT_EQ(relay.text, "\r\n+QXRVLA2D: 0,1\r\n\r\nOK\r\n");
  // The value starts at -99, so 0 proves both that the handler ran and that its own command
  // succeeded.
  EXPECT_EQ(g_inner_rc.load(), 0);
  EXPECT_LT(ms_since(t0), 5000);
}

}  // namespace
