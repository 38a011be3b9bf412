// Helpers of the engine tests: a callback recorder, an engine wired to one end of a
// socket pair, and a pump that plays the socket thread.
#ifndef MQE_TEST_UTIL_H
#define MQE_TEST_UTIL_H

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqe.h"
#include "mqe_internal.h"
#include "xrv_fake_broker.h"
#include "xrv_pal_log.h"
#include "xrv_test_support.h"

namespace mqe_test {

// Lets a test act as the broker, byte by byte, against a real engine. PairTest gives the engine
// one end of a socket pair and keeps the other; feed writes to the engine, read_all or pump_until
// makes it read, and drain collects what it wrote. Callbacks fired on the way land in Recorder,
// which is the engine's user data.
struct Message {
  int mid;
  std::string topic;
  std::string payload;
  int payload_len;
  int qos;
  bool retain;
};

struct Recorder {
  std::mutex m;
  std::vector<int> connects, disconnects, publishes, unsubscribes;
  std::vector<Message> messages;
  std::vector<std::pair<int, std::vector<int>>> subacks;
  // Called without the mutex held, so set it before messages can arrive.
  std::function<void(mqe_instance*, const mqe_message*)> on_message;

  size_t count(const std::vector<int>& v) {
    std::lock_guard<std::mutex> l(m);
    return v.size();
  }
  size_t message_count() {
    std::lock_guard<std::mutex> l(m);
    return messages.size();
  }

  // Holds only if the Recorder was given to the engine as user data; with null the engine passes
  // itself and this cast would be wrong.
  static Recorder* of(void* user) { return static_cast<Recorder*>(user); }
  static void connect_cb(mqe_instance*, void* u, int rc) {
    std::lock_guard<std::mutex> l(of(u)->m);
    of(u)->connects.push_back(rc);
  }
  static void disconnect_cb(mqe_instance*, void* u, int rc) {
    std::lock_guard<std::mutex> l(of(u)->m);
    of(u)->disconnects.push_back(rc);
  }
  static void publish_cb(mqe_instance*, void* u, int mid) {
    std::lock_guard<std::mutex> l(of(u)->m);
    of(u)->publishes.push_back(mid);
  }
  static void unsubscribe_cb(mqe_instance*, void* u, int mid) {
    std::lock_guard<std::mutex> l(of(u)->m);
    of(u)->unsubscribes.push_back(mid);
  }
  static void subscribe_cb(mqe_instance*, void* u, int mid, int n, const int* q) {
    std::lock_guard<std::mutex> l(of(u)->m);
    // Copies the n granted QoS values: n = 2 with {0, 1} is stored as {mid, {0, 1}}.
    of(u)->subacks.emplace_back(mid, std::vector<int>(q, q + n));
  }
  static void message_cb(mqe_instance* mqe, void* u, const mqe_message* msg) {
    {
      // The inner block releases the lock before on_message runs; a hook calling message_count()
      // would otherwise deadlock on this non-recursive mutex.
      std::lock_guard<std::mutex> l(of(u)->m);
      of(u)->messages.push_back(Message{
          msg->mid, msg->topic,
          msg->payload ? std::string(reinterpret_cast<const char*>(msg->payload), static_cast<size_t>(msg->payload_len))
                       : std::string(),
          msg->payload_len, msg->qos, msg->retain});
    }
    if (of(u)->on_message) of(u)->on_message(mqe, msg);
  }
  void install(mqe_instance* mqe) {
    mqe_connect_callback_set(mqe, connect_cb);
    mqe_disconnect_callback_set(mqe, disconnect_cb);
    mqe_publish_callback_set(mqe, publish_cb);
    mqe_message_callback_set(mqe, message_cb);
    mqe_subscribe_callback_set(mqe, subscribe_cb);
    mqe_unsubscribe_callback_set(mqe, unsubscribe_cb);
  }
};

// Bytes the peer end received within wait_ms of quiet.
inline std::vector<uint8_t> drain(int fd, int wait_ms = 100) {
  std::vector<uint8_t> out;
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    // The wait starts anew after each chunk, so wait_ms bounds the silence, not the total time;
    // every call that ends in silence costs one full wait.
    if (poll(&pfd, 1, wait_ms) <= 0) break;
    uint8_t buf[65536];
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

inline void send_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A stream socket may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a
    // closed peer into an error return, which ends the sending without a report.
    ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

// Plays the socket thread: reads whenever the socket is readable, until pred holds.
inline bool pump_until(mqe_instance* mqe, const std::function<bool()>& pred, int timeout_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    int fd = mqe->sock;
    // No socket is not a failure here: a connection may still come up, or pred may be waiting for
    // the loss.
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    // The 20 ms limit brings the loop back to pred and the deadline on a silent socket.
    if (poll(&pfd, 1, 20) > 0) mqe_loop_read(mqe, 1);
  }
  return true;
}

// An engine whose socket is one end of a socket pair; the test holds the other end.
class PairTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Tests close the peer end and then let the engine write; the signal would kill the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    mqe_client_hooks_set(nullptr);
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
    mqe_ = mqe_new("123456789012345", true, &rec_);
    ASSERT_NE(nullptr, mqe_);
    rec_.install(mqe_);
    // Skips CONNECT and CONNACK, so connects stays empty. The engine now owns sv_[0], and TearDown
    // closes only the other end.
    mqe_->sock = sv_[0];
    mqe_->state = MQE_STATE_CONNECTED;
  }
  void TearDown() override {
    mqe_destroy(mqe_);
    if (sv_[1] >= 0) close(sv_[1]);
    mqe_client_hooks_set(nullptr);
    RootedTest::TearDown();
  }
  // Sends bytes from the broker's side and lets the engine read them.
  void feed(const std::vector<uint8_t>& bytes) { send_all(sv_[1], bytes); }
  int read_all() {
    int rc = 0;
    // Ends after 20 ms of silence, at the first error or once the engine has dropped its socket;
    // 50 rounds cap it. With nothing to read the result is 0.
    for (int i = 0; i < 50 && mqe_->sock >= 0; ++i) {
      struct pollfd pfd = {mqe_->sock.load(), POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) break;
      rc = mqe_loop_read(mqe_, 1);
      if (rc) break;
    }
    return rc;
  }
  int peer() const { return sv_[1]; }

  // -1 means not open; a test that closes its end must put -1 back.
  int sv_[2] = {-1, -1};
  mqe_instance* mqe_ = nullptr;
  Recorder rec_;
};

}  // namespace mqe_test

#endif
