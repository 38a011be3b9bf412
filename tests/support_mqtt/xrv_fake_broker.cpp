/*
 * Listens on an ephemeral loopback port and serves one connection at a time on the broker's own
 * thread, handing each to the test's script. Packet framing sits on three raw calls (read, write,
 * close), which one class implements over a plain socket and the other over Mbed TLS, so a script
 * runs the same on both. Reads wait in short slices and look at the broker's stop flag between
 * them, which lets a shutdown end a script that is waiting for a packet. Only the broker's thread
 * closes the listening socket, after its accept loop has ended. The rest makes certificates with
 * openssl and offers a ready script that answers as an ordinary broker.
 */
#include "xrv_fake_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace xrv_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions are cut off,
// so 0.9 ms left already counts as none.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Owns the descriptor. Once closed it is -1, which makes later reads and writes return -1 and a
// second close do nothing.
class PlainConn : public FakeBrokerConn {
 public:
  explicit PlainConn(int fd) : fd_(fd) {}
  ~PlainConn() override { raw_close(); }

 protected:
  long raw_read(uint8_t* buf, size_t n, int timeout_ms) override {
    if (fd_ < 0) return -1;
    struct pollfd pfd = {fd_, POLLIN, 0};
    int pr = poll(&pfd, 1, timeout_ms);
    if (pr == 0) return -2;
    if (pr < 0) return -1;
    // A 0 from recv is the peer's end of stream and goes through as it is, apart from -1 (error)
    // and -2 (nothing came in time).
    ssize_t r = recv(fd_, buf, n, 0);
    return r < 0 ? -1 : r;
  }
  long raw_write(const uint8_t* buf, size_t n) override {
    if (fd_ < 0) return -1;
    // With MSG_NOSIGNAL a peer that has gone gives an error here; otherwise SIGPIPE would end the
    // whole test process. A short send returns its smaller count, which write() reports as
    // failure.
    return ::send(fd_, buf, n, MSG_NOSIGNAL);
  }
  void raw_close() override {
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

// The server side shared by all TLS connections of one broker. conf keeps pointers to the
// generator, certificates and key beside it, so this object must outlive each TlsConn built on it.
// ok stays false when a setup step fails.
struct TlsServer {
  mbedtls_ssl_config conf;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt cert;
  mbedtls_x509_crt ca;
  mbedtls_pk_context key;
  bool ok = false;

  explicit TlsServer(const FakeBroker::Tls& tls) {
    // Every context is initialised before the first step that can fail, because the destructor
    // frees them all even after an early return.
    mbedtls_ssl_config_init(&conf);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&cert);
    mbedtls_x509_crt_init(&ca);
    mbedtls_pk_init(&key);
    const char pers[] = "fake_broker";
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, reinterpret_cast<const unsigned char*>(pers),
                              sizeof pers - 1) != 0)
      return;
    if (mbedtls_x509_crt_parse_file(&cert, tls.server_crt.c_str()) != 0) return;
    if (mbedtls_pk_parse_keyfile(&key, tls.server_key.c_str(), nullptr) != 0) return;
    if (mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0)
      return;
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    if (mbedtls_ssl_conf_own_cert(&conf, &cert, &key) != 0) return;
    // With a client CA the handshake fails unless the client shows a certificate that chains to
    // it; without one, no client certificate is asked for.
    if (!tls.client_ca.empty()) {
      if (mbedtls_x509_crt_parse_file(&ca, tls.client_ca.c_str()) != 0) return;
      mbedtls_ssl_conf_ca_chain(&conf, &ca, nullptr);
      mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    } else {
      mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
    }
    // Makes a waiting read return MBEDTLS_ERR_SSL_TIMEOUT after 50 ms, so the loops in TlsConn get
    // to check their own deadlines.
    mbedtls_ssl_conf_read_timeout(&conf, 50);
    ok = true;
  }
  ~TlsServer() {
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&cert);
    mbedtls_x509_crt_free(&ca);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
};

class TlsConn : public FakeBrokerConn {
 public:
  TlsConn(int fd, TlsServer* server) {
    mbedtls_ssl_init(&ssl_);
    mbedtls_net_init(&net_);
    net_.fd = fd;
    mbedtls_ssl_setup(&ssl_, &server->conf);
    // The read time-out of the configuration takes effect only through the last callback,
    // mbedtls_net_recv_timeout.
    mbedtls_ssl_set_bio(&ssl_, &net_, mbedtls_net_send, mbedtls_net_recv, mbedtls_net_recv_timeout);
  }
  ~TlsConn() override {
    raw_close();
    mbedtls_ssl_free(&ssl_);
  }
  // Retries while the library only wants more data or room; another error, such as a refused
  // certificate, ends it at once. The deadline is looked at between steps, so it can be overrun by
  // about one 50 ms read.
  bool handshake(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int r = mbedtls_ssl_handshake(&ssl_);
      if (r == 0) return true;
      if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE && r != MBEDTLS_ERR_SSL_TIMEOUT)
        return false;
      if (ms_left(deadline) == 0) return false;
    }
  }

 protected:
  long raw_read(uint8_t* buf, size_t n, int timeout_ms) override {
    if (net_.fd < 0) return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int r = mbedtls_ssl_read(&ssl_, buf, n);
      if (r > 0) return r;
      // A TLS close_notify and a bare end of the TCP stream both become 0, the same end of stream
      // PlainConn reports.
      if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF) return 0;
      if (r != MBEDTLS_ERR_SSL_TIMEOUT && r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) return -1;
      if (ms_left(deadline) == 0) return -2;
    }
  }
  // One call may take only part of the data: with 16384-byte records, 20000 bytes need two. After
  // a WANT result the call is repeated with the same arguments, as Mbed TLS requires, since done
  // has not moved.
  long raw_write(const uint8_t* buf, size_t n) override {
    if (net_.fd < 0) return -1;
    size_t done = 0;
    while (done < n) {
      int r = mbedtls_ssl_write(&ssl_, buf + done, n - done);
      if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
      if (r < 0) return -1;
      done += static_cast<size_t>(r);
    }
    return static_cast<long>(n);
  }
  void raw_close() override {
    if (net_.fd >= 0) {
      shutdown(net_.fd, SHUT_RDWR);
      // Closes the descriptor and sets it to -1, the value the other methods test.
      mbedtls_net_free(&net_);
    }
  }

 private:
  mbedtls_ssl_context ssl_;
  mbedtls_net_context net_;
};

}  // namespace

// Big-endian: bytes 0x01 0x02 give 258. A body too short gives 0, which is no valid MQTT
// identifier.
uint16_t MqttPacket::mid_at(size_t offset) const {
  if (body.size() < offset + 2) return 0;
  return static_cast<uint16_t>((body[offset] << 8) | body[offset + 1]);
}

// The length goes out seven bits at a time, lowest first, with the top bit set while more follow.
// A body of 321 bytes gives 0xC1 (65 with the top bit), then 0x02, as 321 = 65 + 2 * 128. The
// do-while still writes one 0 byte for an empty body.
std::vector<uint8_t> mqtt_packet(uint8_t command, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out{command};
  size_t len = body.size();
  do {
    uint8_t b = len % 128;
    len /= 128;
    if (len) b |= 0x80;
    out.push_back(b);
  } while (len);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The length field has 16 bits, so s must not exceed 65535 bytes.
std::vector<uint8_t> mqtt_string(const std::string& s) {
  std::vector<uint8_t> out = mqtt_u16(static_cast<uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::vector<uint8_t> mqtt_u16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)}; }

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The directory must exist and its path must hold no single quote, since the script puts it
// between such quotes. The paths are filled in even when openssl fails later.
bool TestPki::make(const std::string& directory) {
  dir = directory;
  ca_crt = dir + "/ca.crt";
  ca_key = dir + "/ca.key";
  server_crt = dir + "/server.crt";
  server_key = dir + "/server.key";
  client_crt = dir + "/client.crt";
  client_key = dir + "/client.key";
  rogue_server_crt = dir + "/rogue.crt";
  rogue_server_key = dir + "/rogue.key";
  other_name_crt = dir + "/other.crt";
  other_name_key = dir + "/other.key";
  address_as_name_crt = dir + "/address_name.crt";
  octal_as_name_crt = dir + "/octal_name.crt";
  // set -e stops at the first failing command, which gives the script the non-zero status make()
  // looks for. The rogue certificate reuses server.ext, so it carries the right names and differs
  // from the real one by its signer. The two address-as-name certificates are requested with
  // other.key, hence their shared key file.
  const std::string script =
      "set -e; cd '" + dir +
      "'; "
      "openssl genrsa -traditional -out ca.key 2048; "
      "openssl req -x509 -new -key ca.key -sha256 -days 30 -subj '/CN=test CA' -out ca.crt; "
      "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > server.ext; "
      "openssl genrsa -traditional -out server.key 2048; "
      "openssl req -new -key server.key -subj '/CN=localhost' -out server.csr; "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 -days 30 "
      "-extfile server.ext -out server.crt; "
      "printf 'subjectAltName=DNS:broker.invalid\\n' > other.ext; "
      "openssl genrsa -traditional -out other.key 2048; "
      "openssl req -new -key other.key -subj '/CN=broker.invalid' -out other.csr; "
      "openssl x509 -req -in other.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 -days 30 "
      "-extfile other.ext -out other.crt; "
      "printf 'subjectAltName=DNS:127.0.0.1\\n' > address_name.ext; "
      "openssl req -new -key other.key -subj '/CN=127.0.0.1' -out address_name.csr; "
      "openssl x509 -req -in address_name.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 -days 30 "
      "-extfile address_name.ext -out address_name.crt; "
      "printf 'subjectAltName=DNS:0177.0.0.1\\n' > octal_name.ext; "
      "openssl req -new -key other.key -subj '/CN=0177.0.0.1' -out octal_name.csr; "
      "openssl x509 -req -in octal_name.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 -days 30 "
      "-extfile octal_name.ext -out octal_name.crt; "
      "openssl genrsa -traditional -out client.key 2048; "
      "openssl req -new -key client.key -subj '/CN=test client' -out client.csr; "
      "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 -days 30 -out client.crt; "
      "openssl genrsa -traditional -out rogue_ca.key 2048; "
      "openssl req -x509 -new -key rogue_ca.key -sha256 -days 30 -subj '/CN=rogue CA' -out rogue_ca.crt; "
      "openssl genrsa -traditional -out rogue.key 2048; "
      "openssl req -new -key rogue.key -subj '/CN=localhost' -out rogue.csr; "
      "openssl x509 -req -in rogue.csr -CA rogue_ca.crt -CAkey rogue_ca.key -CAcreateserial -sha256 -days 30 "
      "-extfile server.ext -out rogue.crt";
  // Quote for sh -c through a file, which keeps the quoting simple.
  std::string file = dir + "/make.sh";
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  return std::system(("sh '" + file + "' >/dev/null 2>&1").c_str()) == 0;
}

// Waits in slices of at most 50 ms to notice the stop flag. When the deadline has passed, one last
// read with a time-out of 0 still takes bytes that have already arrived. On failure the bytes read
// so far are lost to the caller.
bool FakeBrokerConn::read_exact(uint8_t* buf, size_t n, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t got = 0;
  while (got < n) {
    if (stopping && stopping->load()) return false;
    int left = ms_left(deadline);
    long r = raw_read(buf + got, n - got, left < 50 ? left : 50);
    if (r == -2 && left > 0) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The time-out applies anew to the first byte, each length byte and the body, so a slow packet can
// take up to six times as long.
bool FakeBrokerConn::read_packet(MqttPacket* out, int timeout_ms) {
  uint8_t b = 0;
  if (!read_exact(&b, 1, timeout_ms)) return false;
  out->command = b;
  size_t len = 0;
  size_t mult = 1;
  // Undoes the encoding of mqtt_packet: 0xC1 0x02 gives 65 + 2 * 128 = 321. Four bytes limit the
  // body to 268435455 bytes.
  for (int i = 0; i < 4; ++i) {
    if (!read_exact(&b, 1, timeout_ms)) return false;
    len += (b & 0x7F) * mult;
    mult *= 128;
    if (!(b & 0x80)) break;
  }
  out->body.assign(len, 0);
  return len == 0 || read_exact(out->body.data(), len, timeout_ms);
}

// type is the command's high half with the low bits zero: 0x80 matches a SUBSCRIBE, sent as 0x82.
// The deadline is shared by the packets read, and those passed over stay in skipped in order of
// arrival.
bool FakeBrokerConn::expect(uint8_t type, MqttPacket* out, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    MqttPacket p;
    if (!read_packet(&p, ms_left(deadline))) return false;
    if (p.type() == type) {
      if (out) *out = p;
      return true;
    }
    skipped.push_back(p);
  }
}

bool FakeBrokerConn::write(const std::vector<uint8_t>& bytes) {
  return raw_write(bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

// Data that still arrives is read and dropped, since the end of the stream comes only after it. A
// broker shutdown gives false, not closed.
bool FakeBrokerConn::wait_closed(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (stopping && stopping->load()) return false;
    uint8_t b;
    int left = ms_left(deadline);
    long r = raw_read(&b, 1, left < 50 ? left : 50);
    if (r == 0 || r == -1) return true;  // a reset counts as closed
    if (r == -2 && left == 0) return false;
  }
}

void FakeBrokerConn::close() { raw_close(); }

// The socket listens before the constructor returns, so a client may connect at once and wait in
// the kernel's queue. The TLS settings are copied, so the caller's need not live on.
FakeBroker::FakeBroker(BrokerScript script, const Tls* tls) : script_(std::move(script)) {
  if (tls) tls_.reset(new Tls(*tls));
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which makes the kernel pick a free one; getsockname then tells
  // which.
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listen_fd_, 8);
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // Started last, because run() uses the socket and the TLS settings set up above.
  thread_ = std::thread([this] { run(); });
}

FakeBroker::~FakeBroker() {
  stop();
  if (thread_.joinable()) thread_.join();
}

// Only raises the flag; the thread sees it within one 20 ms poll, or once the running script
// returns.
void FakeBroker::stop() { stop_ = true; }

// The join must come before the count is read, because run() adds the queued connections at its
// very end.
int FakeBroker::stop_and_count() {
  stop();
  if (thread_.joinable()) thread_.join();
  return connections_.load();
}

// done_ also rises for connections whose TLS setup or handshake failed and whose script never ran,
// so waiting for those ends too.
bool FakeBroker::wait_done(int n, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (done_.load() < n) {
    if (ms_left(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeBroker::run() {
  std::unique_ptr<TlsServer> server;
  if (tls_) server.reset(new TlsServer(*tls_));
  while (!stop_) {
    struct pollfd pfd = {listen_fd_, POLLIN, 0};
    if (poll(&pfd, 1, 20) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_++;
    if (server) {
      if (!server->ok) {
        ::close(fd);
        done_++;
        continue;
      }
      TlsConn conn(fd, server.get());
      conn.stopping = &stop_;
      if (conn.handshake(10000)) script_(conn);
    } else {
      PlainConn conn(fd);
      conn.stopping = &stop_;
      script_(conn);
    }
    // The connection object has gone out of scope by now, so its socket is closed before wait_done
    // can see the new count.
    done_++;
  }
  // The connections the kernel completed that were not taken yet count too;
  // they are closed unserved.
  fcntl(listen_fd_, F_SETFL, fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
  // Non-blocking mode makes accept4 fail once the queue is empty, which ends the loop. done_ is
  // left alone for these.
  for (int fd; (fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    connections_++;
    ::close(fd);
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
}

void well_behaved_broker(FakeBrokerConn& c) { watched_well_behaved_broker(c, nullptr); }

// Answers until the client disconnects, closes, stays silent for 60 seconds or the broker stops.
void watched_well_behaved_broker(FakeBrokerConn& c, const std::function<void(const MqttPacket&)>& observe) {
  // Identifiers for the broker's own publishes, separate from those the client chooses.
  uint16_t next_mid = 1;
  for (;;) {
    MqttPacket p;
    if (!c.read_packet(&p, 60000)) return;
    if (observe) observe(p);
    switch (p.type()) {
      case 0x10:
        c.send(0x20, {0, 0});
        break;
      case 0x80: {
        std::vector<uint8_t> body = mqtt_u16(p.mid_at(0));
        size_t i = 2;
        // One granted QoS for each topic filter, in order. For a body of identifier, length 3,
        // "a/b" and QoS 1, i goes from 2 to 7, where the QoS byte is taken, then to 8, the end.
        while (i + 2 <= p.body.size()) {
          size_t tl = (p.body[i] << 8) | p.body[i + 1];
          i += 2 + tl;
          if (i < p.body.size()) body.push_back(p.body[i] & 0x03);
          ++i;
        }
        c.send(0x90, body);
        break;
      }
      case 0xA0:
        c.send(0xB0, mqtt_u16(p.mid_at(0)));
        break;
      case 0x30: {
        int qos = (p.command >> 1) & 3;
        size_t tl = (p.body[0] << 8) | p.body[1];
        std::string topic(p.body.begin() + 2, p.body.begin() + 2 + static_cast<long>(tl));
        size_t pos = 2 + tl;
        uint16_t mid = 0;
        // A QoS 0 publish carries no identifier, so its payload starts right after the topic.
        if (qos > 0) {
          mid = p.mid_at(pos);
          pos += 2;
        }
        std::vector<uint8_t> payload(p.body.begin() + static_cast<long>(pos), p.body.end());
        if (qos == 1) c.send(0x40, mqtt_u16(mid));
        if (qos == 2) c.send(0x50, mqtt_u16(mid));
        // Only topics beginning with "echo/" come back; others are just acknowledged.
        if (topic.rfind("echo/", 0) == 0) {
          std::vector<uint8_t> body = mqtt_string(topic);
          if (qos > 0) body = body + mqtt_u16(next_mid++);
          // After 65535 the counter wraps to 0, which MQTT does not allow as an identifier.
          if (next_mid == 0) next_mid = 1;
          body = body + payload;
          // QoS 1 gives 0x32 and QoS 2 gives 0x34; a DUP or RETAIN flag of the client's publish is
          // not carried over.
          c.send(static_cast<uint8_t>(0x30 | (qos << 1)), body);
        }
        break;
      }
      case 0x60:
        c.send(0x70, mqtt_u16(p.mid_at(0)));
        break;
      case 0x50:
        // The client's PUBREC for a QoS 2 echo is answered with PUBREL, whose low bits MQTT fixes
        // at 2.
        c.send(0x62, mqtt_u16(p.mid_at(0)));
        break;
      case 0xC0:
        c.send(0xD0, {});
        break;
      case 0xE0:
        return;
      // The client's PUBACK and PUBCOMP for echoes end up here; they need no answer.
      default:
        break;
    }
  }
}

}  // namespace xrv_test
