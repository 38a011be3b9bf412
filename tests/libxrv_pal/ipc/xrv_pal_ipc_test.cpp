// The IPC server over real Unix sockets under a temporary run root.
#include "xrv_pal_ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Call {
  std::string handler;
  uint32_t msg_id;
  std::string payload;
  bool terminated;  // the byte after the payload is zero
};

// Collects the handler calls made on "ipc thread".
class Calls {
 public:
  void add(Call c) {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }
  bool wait_count(size_t n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, 5s, [&] { return calls_.size() >= n; });
  }
  bool wait_payload(const std::string& payload) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, 5s, [&] {
      for (const Call& c : calls_)
        if (c.payload == payload) return true;
      return false;
    });
  }
  std::vector<Call> all() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

struct Handler {
  Calls* calls;
  std::string name;
};

void record_cb(uint32_t msg_id, const uint8_t* payload, uint32_t len, void* user) {
  auto* h = static_cast<Handler*>(user);
  h->calls->add(Call{h->name, msg_id, std::string(reinterpret_cast<const char*>(payload), len), payload[len] == 0});
}

std::string datagram(uint32_t msg_id, const std::string& payload) {
  std::string d(sizeof msg_id, '\0');
  std::memcpy(&d[0], &msg_id, sizeof msg_id);
  return d + payload;
}

int send_dgram(const std::string& bytes) {
  return xrv_pal_ipc_send_msg(XRV_PAL_IPC_SERVER_PATH, bytes.data(), static_cast<uint32_t>(bytes.size()),
                              XRV_PAL_IPC_SEND_DGRAM);
}

// The address of a socket file under the run root, as the library makes it (a
// path too long for an address is reached through its folder).
sockaddr_un address_of(const std::string& file) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string root = xrv_seam_host_root();
  const std::string system_path = file.compare(0, root.size(), root) == 0 ? file.substr(root.size()) : file;
  EXPECT_EQ(0, xrv_seam_path(system_path.c_str(), a.sun_path, sizeof a.sun_path)) << file;
  return a;
}

// Sends raw bytes (also fewer than xrv_pal_ipc_send_msg accepts) to a socket file.
bool send_raw(const std::string& file, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_un a = address_of(file);
  ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(fd);
  return n == static_cast<ssize_t>(bytes.size());
}

class IpcServerTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    xrv_test::make_dirs(root_.at("/data"));
    start_server();
  }

  void start_server() {
    ASSERT_EQ(0, xrv_pal_ipc_server_init());
    ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("ipc server listening on"); }))
        << "server did not come up";
  }

  std::string socket_file() const { return root_.at(XRV_PAL_IPC_SERVER_PATH); }

  // Datagrams on one socket arrive in order: once the marker is handled, every
  // datagram sent before it has been dealt with.
  void send_marker_and_wait() {
    ASSERT_EQ(0, send_dgram(datagram(4, "marker")));
    ASSERT_TRUE(calls_.wait_payload("marker"));
  }

  Calls calls_;
  Handler marker_{&calls_, "marker"};
};

TEST_F(IpcServerTest, TwoHandlersForOneIdBothRunInSlotOrder) {
  Handler first{&calls_, "first"}, other{&calls_, "other"}, second{&calls_, "second"};
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &first));
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(3, record_cb, &other));
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &second));

  ASSERT_EQ(0, send_dgram(datagram(4, "AT+QXRVLTEST=1")));
  ASSERT_TRUE(calls_.wait_count(2));
  std::this_thread::sleep_for(50ms);  // a wrong extra call would show up by now
  auto got = calls_.all();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("first", got[0].handler);
  EXPECT_EQ("second", got[1].handler);
  for (const Call& c : got) {
    EXPECT_EQ(4u, c.msg_id);
    EXPECT_EQ("AT+QXRVLTEST=1", c.payload);
  }
  EXPECT_TRUE(xrv_test::diag_contains("receive ipc msg id 4"));
}

TEST_F(IpcServerTest, SeventeenthRegistrationFailsAndTheSixteenStillWork) {
  std::vector<Handler> handlers;
  for (int i = 0; i < 17; ++i) handlers.push_back(Handler{&calls_, "h" + std::to_string(i)});
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(100 + i, record_cb, &handlers[i]));
  EXPECT_EQ(-1, xrv_pal_ipc_msg_register_cmd(116, record_cb, &handlers[16]));
  EXPECT_TRUE(xrv_test::diag_contains("fail to registered ipc callback, msg id: 116"));

  ASSERT_EQ(0, send_dgram(datagram(116, "lost")));
  ASSERT_EQ(0, send_dgram(datagram(100, "a")));
  ASSERT_EQ(0, send_dgram(datagram(115, "b")));
  ASSERT_TRUE(calls_.wait_count(2));
  auto got = calls_.all();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("h0", got[0].handler);
  EXPECT_EQ("h15", got[1].handler);
}

TEST_F(IpcServerTest, LongDatagramReachesHandlersCutToTheLargestPayload) {
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &marker_));
  std::string payload;
  for (int i = 0; i < 1996; ++i) payload.push_back(static_cast<char>('A' + i % 26));
  ASSERT_EQ(0, send_dgram(datagram(4, payload)));
  ASSERT_TRUE(calls_.wait_count(1));
  Call c = calls_.all()[0];
  EXPECT_EQ(static_cast<size_t>(XRV_PAL_IPC_PAYLOAD_MAX), c.payload.size());
  EXPECT_EQ(payload.substr(0, XRV_PAL_IPC_PAYLOAD_MAX), c.payload);
  EXPECT_TRUE(c.terminated) << "a full payload must be followed by a zero byte";
}

// Every payload, the largest one included, is followed by a zero byte, and a
// longer earlier datagram leaves nothing behind in the buffer.
TEST_F(IpcServerTest, PayloadIsAlwaysTerminated) {
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &marker_));
  const size_t sizes[] = {1020, 0, 5, 1019, 1020, 1};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    SCOPED_TRACE(sizes[i]);
    ASSERT_TRUE(send_raw(socket_file(), datagram(4, std::string(sizes[i], 'x'))));
    ASSERT_TRUE(calls_.wait_count(i + 1));
    Call c = calls_.all()[i];
    EXPECT_EQ(sizes[i], c.payload.size());
    EXPECT_EQ(std::string(sizes[i], 'x'), c.payload);
    EXPECT_TRUE(c.terminated);
  }
}

TEST_F(IpcServerTest, DatagramsTooShortForAnIdAreDropped) {
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &marker_));
  // The first bytes of each could be taken for id 4 if read past their end.
  for (const std::string& bytes :
       {std::string(), std::string("\x04", 1), std::string("\x04\0", 2), std::string("\x04\0\0", 3)}) {
    ASSERT_TRUE(send_raw(socket_file(), bytes));
  }
  send_marker_and_wait();
  auto got = calls_.all();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("marker", got[0].payload);
  EXPECT_TRUE(xrv_test::diag_contains("ipc msg of 3 bytes has no msg id, dropped"));
  EXPECT_TRUE(xrv_test::diag_contains("ipc msg of 0 bytes has no msg id, dropped"));
}

TEST_F(IpcServerTest, UnknownIdIsOnlyLogged) {
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &marker_));
  ASSERT_EQ(0, send_dgram(datagram(9, "nobody")));
  send_marker_and_wait();
  EXPECT_EQ(1u, calls_.all().size());
  EXPECT_TRUE(xrv_test::diag_contains("receive ipc msg id 9"));
}

// Receives that keep failing do not make "ipc thread" spin: each is said once,
// the pause before the next doubles, and once they succeed again the thread
// hands the datagrams that came meanwhile to their handlers.
TEST_F(IpcServerTest, FailedReceivesArePausedAndTheThreadServesAgain) {
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &marker_));
  const xrv_test::FailedReads r = xrv_test::fail_reads(XRV_SEAM_FAULT_IPC_RECV, "",
                                                       "recvfrom fail, cause: 9 Bad file descriptor", 4,
                                                       [] { ASSERT_EQ(0, send_dgram(datagram(4, "first"))); });
  xrv_test::expect_backed_off(r, 100, 4);
  send_marker_and_wait();
  EXPECT_TRUE(calls_.wait_payload("first"));
}

TEST_F(IpcServerTest, SocketFileIsNotOpenToOtherUsers) {
  struct stat st;
  ASSERT_EQ(0, stat(socket_file().c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0u, st.st_mode & 0777 & ~0660u) << std::oct << (st.st_mode & 0777);
}

TEST_F(IpcServerTest, DatagramFromARefusedSenderNeverReachesAHandler) {
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root to drop to that user";
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &marker_));
  // The temporary root is private to its owner; let the group through to /data.
  ASSERT_EQ(0, chmod(root_.path().c_str(), 0750));
  const std::string file = socket_file();
  const std::string bytes = datagram(4, "AT+QXRVLFAKE");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Same group, so the file's mode lets the datagram through; only the
    // sender check stands between it and the handlers.
    if (setgroups(0, nullptr) != 0 || setgid(0) != 0 || setuid(65534) != 0) _exit(2);
    _exit(send_raw(file, bytes) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status)) << "the child could not send its datagram";

  send_marker_and_wait();
  auto got = calls_.all();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("marker", got[0].payload);
  EXPECT_TRUE(xrv_test::diag_contains("ipc msg refused, sender uid 65534"));
}

TEST_F(IpcServerTest, HandlerMayRegisterAnotherHandler) {
  static Handler later{nullptr, "later"};
  later.calls = &calls_;
  ASSERT_EQ(
      0, xrv_pal_ipc_msg_register_cmd(
             4, [](uint32_t, const uint8_t*, uint32_t, void*) { xrv_pal_ipc_msg_register_cmd(5, record_cb, &later); },
             nullptr));
  ASSERT_EQ(0, send_dgram(datagram(4, "x")));
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("registered ipc callback, msg id: 5"); }));
  ASSERT_EQ(0, send_dgram(datagram(5, "y")));
  ASSERT_TRUE(calls_.wait_count(1));
  EXPECT_EQ("later", calls_.all()[0].handler);
}

// Registrations from other threads while datagrams are handled; run under TSan.
TEST_F(IpcServerTest, RegistrationsWhileReceiving) {
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &marker_));
  std::vector<Handler> hs(15, Handler{&calls_, "late"});
  std::thread reg([&] {
    for (Handler& h : hs) xrv_pal_ipc_msg_register_cmd(7, record_cb, &h);
  });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0, send_dgram(datagram(7, "z")));
  reg.join();
  send_marker_and_wait();
  for (const Call& c : calls_.all()) {
    if (c.msg_id == 7) {
      EXPECT_EQ("late", c.handler);
      EXPECT_EQ("z", c.payload);
    }
  }
}

class IpcServerStartTest : public xrv_test::RootedTest {};

size_t diag_count(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : xrv_test::diag_lines()) n += line.find(needle) != std::string::npos;
  return n;
}

TEST_F(IpcServerStartTest, RegistrationBeforeInitIsErased) {
  xrv_test::make_dirs(root_.at("/data"));
  Calls calls;
  Handler early{&calls, "early"}, late{&calls, "late"};
  // Whatever an earlier start left in the table, this start empties it.
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  ASSERT_TRUE(wait_until([] { return diag_count("ipc server listening on") == 1; }));
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &early));
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  EXPECT_TRUE(xrv_test::diag_contains("ipc thread thread create success"));
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &late));
  ASSERT_TRUE(wait_until([] { return diag_count("ipc server listening on") == 2; }));
  ASSERT_EQ(0, send_dgram(datagram(4, "x")));
  ASSERT_TRUE(calls.wait_count(1));
  std::this_thread::sleep_for(50ms);
  auto got = calls.all();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("late", got[0].handler);
}

// Threads of this process that carry the server thread's name.
int ipc_threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "ipc thread") ++n;
  }
  closedir(d);
  return n;
}

// Each further start ends the server before it: one thread reads the socket,
// and a datagram runs the handlers of the last start once.
TEST_F(IpcServerStartTest, FurtherStartsLeaveOneServerThread) {
  xrv_test::make_dirs(root_.at("/data"));
  Calls calls;
  Handler h{&calls, "h"};
  size_t ended_before = 0;  // a server of an earlier test in this process ends at the first start
  for (size_t start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    ASSERT_EQ(0, xrv_pal_ipc_server_init());
    if (start == 1) ended_before = diag_count("earlier ipc server thread ended");
    ASSERT_TRUE(wait_until([&] { return diag_count("ipc server listening on") == start; }));
    EXPECT_TRUE(wait_until([] { return ipc_threads() == 1; })) << ipc_threads() << " server threads";
  }
  EXPECT_EQ(ended_before + 2, diag_count("earlier ipc server thread ended"));
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &h));
  ASSERT_EQ(0, send_dgram(datagram(4, "once")));
  ASSERT_TRUE(calls.wait_count(1));
  std::this_thread::sleep_for(50ms);  // a second reader's call would show by now
  EXPECT_EQ(1u, calls.all().size());
}

// A start while the earlier server still retries its bind ends those retries;
// the new server binds as soon as it can.
TEST_F(IpcServerStartTest, FurtherStartEndsAServerStillRetryingItsBind) {
  xrv_test::remove_tree(root_.at("/data"));
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("bind fail"); }));
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  EXPECT_TRUE(xrv_test::diag_contains("earlier ipc server thread ended"));
  EXPECT_TRUE(wait_until([] { return ipc_threads() == 1; })) << ipc_threads() << " server threads";

  Calls calls;
  Handler h{&calls, "h"};
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &h));
  xrv_test::make_dirs(root_.at("/data"));
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("ipc server listening on"); }));
  ASSERT_EQ(0, send_dgram(datagram(4, "bound")));
  ASSERT_TRUE(calls.wait_count(1));
  EXPECT_EQ(1u, diag_count("ipc server listening on"));
}

// A handler cannot restart the server it runs on: the call is refused and the
// server goes on receiving with its handlers.
TEST_F(IpcServerStartTest, StartFromAHandlerIsRefusedAndTheServerGoesOn) {
  xrv_test::make_dirs(root_.at("/data"));
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("ipc server listening on"); }));
  static std::atomic<int> result{1};
  Calls calls;
  Handler h{&calls, "h"};
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(
                   5, [](uint32_t, const uint8_t*, uint32_t, void*) { result = xrv_pal_ipc_server_init(); }, nullptr));
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &h));
  ASSERT_EQ(0, send_dgram(datagram(5, "restart")));
  ASSERT_EQ(0, send_dgram(datagram(4, "after")));
  ASSERT_TRUE(calls.wait_count(1));
  EXPECT_EQ(-1, result.load());
  EXPECT_TRUE(xrv_test::diag_contains("ipc server cannot be started again from its own thread"));
  EXPECT_EQ("after", calls.all()[0].payload);
}

TEST_F(IpcServerStartTest, BindFailureIsLoggedAndRetried) {
  // No /data directory: the bind cannot succeed.
  xrv_test::remove_tree(root_.at("/data"));
  Calls calls;
  Handler h{&calls, "h"};
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &h));
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("bind fail"); }));
  EXPECT_FALSE(xrv_test::diag_contains("ipc server listening on"));

  xrv_test::make_dirs(root_.at("/data"));
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("ipc server listening on"); }))
      << "the server did not retry its bind";
  ASSERT_EQ(0, send_dgram(datagram(4, "after retry")));
  ASSERT_TRUE(calls.wait_count(1));
  EXPECT_EQ("after retry", calls.all()[0].payload);
}

// Its own fixture: the root is set once, straight to a deep directory.
class IpcServerDeepRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xrv_diag_sink_clear();
    base_ = xrv_test::make_temp_dir("xrv_test");
    ASSERT_FALSE(base_.empty());
  }
  void TearDown() override {
    if (!base_.empty()) xrv_test::remove_tree(base_);
  }
  std::string base_;
};

// A root too deep for the server's socket address: the server's folder is
// reached through a handle of it, and the server takes datagrams as usual; a
// file in place of its folder fails the bind as under any root (the bind is
// retried), never as a path too long.
TEST_F(IpcServerDeepRootTest, ServerUnderARootTooDeepForASocketAddress) {
  const struct {
    const char* what;
    bool folder;
  } cases[] = {// The second start ends the first's retries of its bind.
               {"a file in place of its folder", false},
               {"its folder there", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xrv_diag_sink_clear();
    const std::string deep = base_ + "/" + std::string(120, c.folder ? 'r' : 'q');
    ASSERT_EQ(0, xrv_seam_host_set_root(deep.c_str()));
    if (!c.folder) {
      xrv_test::remove_tree(deep + "/data");
      std::ofstream(deep + "/data") << "not a folder";
    }
    Calls calls;
    Handler h{&calls, "deep"};
    ASSERT_EQ(0, xrv_pal_ipc_server_init());
    ASSERT_EQ(0, xrv_pal_ipc_msg_register_cmd(4, record_cb, &h));
    if (c.folder) {
      ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("ipc server listening on"); }));
      ASSERT_EQ(0, send_dgram(datagram(4, "deep")));
      ASSERT_TRUE(calls.wait_count(1));
      EXPECT_EQ("deep", calls.all()[0].payload);
      EXPECT_FALSE(xrv_test::diag_contains("ipc path too long"));
    } else {
      ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("bind fail"); }));
      EXPECT_FALSE(xrv_test::diag_contains("ipc path too long"));
      EXPECT_FALSE(xrv_test::diag_contains("ipc server listening on"));
    }
  }
}

// ---- sending ----

class IpcSendTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    xrv_test::make_dirs(root_.at("/data"));
  }
};

// A listening stream server that accepts one connection.
class StreamPeer {
 public:
  StreamPeer(const std::string& file, bool close_at_once) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address_of(file);
    unlink(file.c_str());
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
    if (!ok_) return;
    thread_ = std::thread([this, close_at_once] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (!close_at_once) {
        char buf[4096];
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0) received_.append(buf, static_cast<size_t>(n));
      }
      close(c);
    });
  }
  ~StreamPeer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::string received_;
};

TEST_F(IpcSendTest, InvalidParametersAreRefused) {
  const char data[] = "x";
  struct Case {
    const char* path;
    const void* data;
    uint32_t len;
  } cases[] = {{nullptr, data, 1}, {"/data/peer.sock", nullptr, 1}, {"/data/peer.sock", data, 0}};
  for (const Case& c : cases) {
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_pal_ipc_send_msg(c.path, c.data, c.len, XRV_PAL_IPC_SEND_DGRAM));
    EXPECT_TRUE(xrv_test::diag_contains("invalid param"));
  }
}

TEST_F(IpcSendTest, StreamMessageReachesAListeningServer) {
  StreamPeer peer(root_.at("/data/peer.sock"), false);
  ASSERT_TRUE(peer.ok());
  std::string text(3000, 'u');
  text.replace(0, 17, "XRV_PAL_MBIM_SYNC");
  ASSERT_EQ(0, xrv_pal_ipc_send_msg("/data/peer.sock", text.data(), static_cast<uint32_t>(text.size()),
                                    XRV_PAL_IPC_SEND_STREAM));
  EXPECT_EQ(text, peer.received());
}

TEST_F(IpcSendTest, NothingListeningFailsInBothModes) {
  const char text[] = "+QXRVLPOC: CHECK";
  EXPECT_EQ(-1, xrv_pal_ipc_send_msg("/data/absent.sock", text, sizeof text - 1, XRV_PAL_IPC_SEND_STREAM));
  EXPECT_TRUE(xrv_test::diag_contains("fail to connect server: "));
  xrv_diag_sink_clear();
  EXPECT_EQ(-1, xrv_pal_ipc_send_msg("/data/absent.sock", text, sizeof text - 1, XRV_PAL_IPC_SEND_DGRAM));
  EXPECT_TRUE(xrv_test::diag_contains("fail to send socket data: "));
}

TEST_F(IpcSendTest, PeerClosingAtOnceDoesNotKillTheSender) {
  // The default action of SIGPIPE ends the process: the send itself must avoid it.
  struct sigaction dfl {
  }, old{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  StreamPeer peer(root_.at("/data/peer.sock"), true);
  ASSERT_TRUE(peer.ok());
  // Far more than a socket buffer holds, so the peer is gone before it is all sent.
  std::string big(8u << 20, 'p');
  int rc =
      xrv_pal_ipc_send_msg("/data/peer.sock", big.data(), static_cast<uint32_t>(big.size()), XRV_PAL_IPC_SEND_STREAM);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(-1, rc);
  EXPECT_TRUE(xrv_test::diag_contains("fail to send socket data: "));
}

// A resolved socket path that fits a Unix socket address (with its terminator)
// is used as it is; a longer one, under a deep run root, is reached through a
// handle of its folder; a name too long even for that is refused.
TEST_F(IpcSendTest, PathLengthLimit) {
  // Sends hello to system_path and reads it at the socket bound to address.
  auto delivered = [](const std::string& system_path, const sockaddr_un& address) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) << std::strerror(errno);
    EXPECT_EQ(0, xrv_pal_ipc_send_msg(system_path.c_str(), "hello", 5, XRV_PAL_IPC_SEND_DGRAM));
    char buf[16] = {};
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    close(fd);
    return n == 5 && std::string(buf) == "hello";
  };
  const size_t root_len = root_.path().size();
  if (root_len + 7 < 107) {
    const std::string fits = "/data/" + std::string(107 - root_len - 6, 'f');
    ASSERT_EQ(107u, root_.at(fits).size());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, root_.at(fits).c_str(), 108);
    EXPECT_TRUE(delivered(fits, a)) << "a path of 107 characters";
  }
  // One character more than an address holds, whatever the root.
  const size_t name_len = root_len + 6 < 107 ? 107 - root_len - 6 + 1 : 60;
  const std::string longer = "/data/" + std::string(name_len, 'g');
  ASSERT_GT(root_.at(longer).size(), 107u);
  EXPECT_TRUE(delivered(longer, address_of(root_.at(longer)))) << "a path of " << root_.at(longer).size();

  EXPECT_EQ(-1, xrv_pal_ipc_send_msg(("/data/" + std::string(100, 'h')).c_str(), "hello", 5, XRV_PAL_IPC_SEND_DGRAM));
  EXPECT_TRUE(xrv_test::diag_contains("ipc path too long"));
}

}  // namespace
