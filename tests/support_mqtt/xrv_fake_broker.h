// A scripted MQTT broker for tests: it does what a real broker will not (refuse with
// any CONNACK code, never answer a ping, play QoS 2 games, send malformed or huge
// packets, split frames, close early). Each accepted connection runs the test's
// script on the broker's thread. Plain TCP or TLS (Mbed TLS server side).
#ifndef XRV_FAKE_BROKER_H
#define XRV_FAKE_BROKER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xrv_test {

struct MqttPacket {
  uint8_t command = 0;
  std::vector<uint8_t> body;
  uint8_t type() const { return command & 0xF0; }
  // Message identifier at the start of the body (PUBACK & co, SUBSCRIBE).
  uint16_t mid_at(size_t offset = 0) const;
};

// Encodes a whole packet: first byte, remaining length, body.
std::vector<uint8_t> mqtt_packet(uint8_t command, const std::vector<uint8_t>& body);
// A 16-bit length and the bytes.
std::vector<uint8_t> mqtt_string(const std::string& s);
std::vector<uint8_t> mqtt_u16(uint16_t v);
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

// A test certificate set made with the openssl command in a directory: a CA, a
// server certificate for "localhost" and 127.0.0.1 (and optionally another name),
// a client certificate, and a second CA that signed nothing we trust.
struct TestPki {
  std::string dir;
  std::string ca_crt, ca_key, server_crt, server_key, client_crt, client_key;
  std::string rogue_server_crt, rogue_server_key;  // signed by the untrusted CA
  std::string other_name_crt, other_name_key;      // for "broker.invalid" only
  // "127.0.0.1" as a name (subject and DNS entry), no address entry; other_name_key.
  std::string address_as_name_crt;
  // "0177.0.0.1", a spelling of 127.0.0.1, as a name only; other_name_key.
  std::string octal_as_name_crt;
  // Creates the files; false when openssl fails.
  bool make(const std::string& directory);
};

class FakeBrokerConn {
 public:
  virtual ~FakeBrokerConn() = default;
  // One whole packet, or false on close, error or time-out.
  bool read_packet(MqttPacket* out, int timeout_ms = 5000);
  // Reads packets until one of the given type arrives (others are kept in skipped).
  bool expect(uint8_t type, MqttPacket* out = nullptr, int timeout_ms = 5000);
  bool write(const std::vector<uint8_t>& bytes);
  bool send(uint8_t command, const std::vector<uint8_t>& body) { return write(mqtt_packet(command, body)); }
  // True once the peer has closed (end of stream) within the time.
  bool wait_closed(int timeout_ms);
  void close();
  std::vector<MqttPacket> skipped;
  // Set by the broker when it shuts down: pending reads give up.
  const std::atomic<bool>* stopping = nullptr;

 protected:
  // Reads up to n bytes within the time; 0 end of stream, -1 error, -2 time-out.
  virtual long raw_read(uint8_t* buf, size_t n, int timeout_ms) = 0;
  virtual long raw_write(const uint8_t* buf, size_t n) = 0;
  virtual void raw_close() = 0;
  bool read_exact(uint8_t* buf, size_t n, int timeout_ms);
};

using BrokerScript = std::function<void(FakeBrokerConn&)>;

class FakeBroker {
 public:
  struct Tls {
    std::string server_crt, server_key;
    std::string client_ca;  // empty: no client certificate asked for
  };
  // Runs script for every connection accepted on 127.0.0.1 (an ephemeral port).
  explicit FakeBroker(BrokerScript script, const Tls* tls = nullptr);
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  int scripts_done() const { return done_.load(); }
  // Waits until n scripts have run to their end.
  bool wait_done(int n, int timeout_ms);
  // Stops accepting and closes the listening socket.
  void stop();
  // Stops the broker and counts every connection made to it: those its thread
  // took and those still waiting in the listening socket's queue, which the
  // thread, polling, had not come to yet. Asked once a client's attempt has
  // ended, it tells whether that attempt connected at all.
  int stop_and_count();

 private:
  void run();
  BrokerScript script_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> done_{0};
  std::thread thread_;
};

// A broker that behaves: CONNACK 0, SUBACK granting what was asked, PUBACK / PUBREC /
// PUBCOMP for the client's publishes, PINGRESP, and an echo of every PUBLISH back to
// the client with the same QoS (completing QoS 1 and 2 towards the client).
void well_behaved_broker(FakeBrokerConn& c);
// The same, telling observe of every packet it receives before it answers it.
void watched_well_behaved_broker(FakeBrokerConn& c, const std::function<void(const MqttPacket&)>& observe);

}  // namespace xrv_test

#endif
