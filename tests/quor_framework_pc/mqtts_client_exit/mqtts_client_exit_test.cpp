// The MQTT client's threads run for ever and are never joined, so they are still at
// work while the process's exit handlers run. A process that ends while its socket
// thread is busy with a stream of messages must end cleanly: nothing those threads
// use may be destroyed under them. A sanitizer build reports such a use; the exit
// status of the process shows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "mqtts_client.h"
#include "xrv_fake_broker.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

using xrv_test::operator+;

namespace {

constexpr const char* kImei = "866123456789012";

std::atomic<int> g_messages{0};
std::atomic<int> g_connected{-1};

void on_message(const char*, void*, uint32_t) { ++g_messages; }
void on_conn(int32_t r) { g_connected = r; }

// A broker that accepts and then sends QoS 0 messages as fast as it can, until the
// connection goes.
void flood(xrv_test::FakeBrokerConn& c) {
  if (!c.expect(0x10)) return;
  c.send(0x20, {0, 0});
  const std::vector<uint8_t> body = xrv_test::mqtt_string("device/866123456789012/action") +
                                    std::vector<uint8_t>{'t', 'i', 'c', 'k'};
  while (c.send(0x30, body)) {
  }
}

bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The child: starts the client, lets messages stream in and leaves by exit() with
// the socket thread in the middle of them. Exit status 10 and up: the set-up failed.
[[noreturn]] void run_child() {
  signal(SIGPIPE, SIG_IGN);
  // The child's own run root; its exit handlers remove it.
  static xrv_test::TempRoot* root = new xrv_test::TempRoot();
  if (root->path().empty()) _exit(15);
  xrv_sim::Scenario scenario;
  scenario.load_text(std::string("[identity]\nimei = ") + kImei + "\n");
  static xrv_sim::Modem* modem = new xrv_sim::Modem(scenario);  // answers the IMEI
  if (!modem->start()) _exit(10);
  static xrv_test::FakeBroker* broker = new xrv_test::FakeBroker(flood);
  if (xrv_ulvex_mqtts_client_init() != 0) _exit(11);
  conparam cp;
  std::memset(&cp, 0, sizeof cp);
  std::snprintf(cp.host, sizeof cp.host, "127.0.0.1");
  cp.port = broker->port();
  cp.clean_session = 1;
  cp.keepalive = 60;
  cp.conn_cb = on_conn;
  cp.message_cb = on_message;
  if (xrv_ulvex_mqtts_connect_req(&cp) != 0) _exit(12);
  if (!wait_for([] { return g_connected == 0; }, 20000)) _exit(13);
  if (!wait_for([] { return g_messages > 2000; }, 30000)) _exit(14);
  // Whatever the threads are doing now, the process ends under them.
  std::exit(0);
}

TEST(ClientAtExit, AProcessEndsCleanlyWhileTheSocketThreadIsBusy) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) run_child();
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

}  // namespace
