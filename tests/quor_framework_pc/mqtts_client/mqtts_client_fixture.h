// What the MQTT client tests share: one run root, one local platform and one started
// client per test program (the client's threads run for ever), and a recorder of the
// seven requester callbacks.
#ifndef MQTTS_CLIENT_FIXTURE_H
#define MQTTS_CLIENT_FIXTURE_H

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqtts_client.h"
#include "mqtts_client_internal.h"
#include "xrv_local_platform.h"

namespace mqtts_test {

constexpr const char* kImei = "866123456789012";
constexpr const char* kUser = "xrv-device";
constexpr const char* kPassword = "xrv-device-secret";

// One requester callback as it arrived.
struct Event {
  std::string what;  // "conn", "dis", "pub", "sub", "unsub", "msg", "abn"
  int32_t result = 0;
  std::string topic;
  std::string payload;
  pthread_t thread{};
};

class Recorder {
 public:
  void add(Event e);
  std::vector<Event> events();
  // Events of one kind, in order.
  std::vector<Event> of(const std::string& what);
  // Waits until pred holds over the events; false after timeout.
  bool wait(const std::function<bool(const std::vector<Event>&)>& pred, int timeout_ms = 10000);
  bool wait_count(const std::string& what, size_t n, int timeout_ms = 10000);
  void clear();
  // Runs inside message_cb (on the socket thread) before it records.
  void set_message_hook(std::function<void()> hook);
  // Runs inside pub_cb (on the thread that wrote the publish) before it records.
  void set_publish_hook(std::function<void()> hook);

 private:
  friend void on_message(const char*, void*, uint32_t);
  friend void on_publish(int32_t);
  // Runs one of the hooks outside the recorder's lock.
  void run_hook(std::function<void()> Recorder::*which);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::function<void()> message_hook_;
  std::function<void()> publish_hook_;
};

Recorder& rec();

// A connect request with the seven recording callbacks.
conparam make_conparam(const std::string& host, uint16_t port, bool tls, uint32_t keepalive = 60);

// "device/<imei>/" followed by rest.
std::string device_topic(const std::string& rest);
// Requests of the client as its users make them; the request function's result.
int subscribe(const std::string& topic, uint32_t qos);
int publish(const std::string& topic, const std::string& payload, uint32_t qos);

// The platform of this test program, or null when it could not start.
xrv::sim::LocalPlatform* platform();

// Waits until the client's state is one of the given values.
bool wait_state(std::initializer_list<uint32_t> states, int timeout_ms = 10000);

// Brings the client back to MQTT_IDLE between tests.
void back_to_idle();
// Returns once the client thread has handled everything posted to it before.
void client_settled();

pthread_t socket_thread_id();
pthread_t client_thread_id();

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

class BrokerTest : public ClientTest {
 protected:
  void SetUp() override;
  // Connects over TLS with the default device; true once conn_cb(0) arrived.
  bool connect_tls(uint32_t keepalive = 60);
  xrv::sim::LocalPlatform* p_ = nullptr;
};

// AES-GCM (fixed key and IV) and Base64, done here with the library directly, to
// check the client's wire form from outside.
std::string seal(const std::string& plain, const uint8_t* key, size_t key_len, const uint8_t* iv);
std::string open_sealed(const std::string& text, const uint8_t* key, size_t key_len, const uint8_t* iv);

}  // namespace mqtts_test

#endif
