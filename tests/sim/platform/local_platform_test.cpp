// The C++ handle on the local platform: it starts the real platform, its
// control operations take effect on the real services, and it leaves no
// process behind. MQTT is spoken here in raw packets over the plain TCP
// listener, HTTPS through libcurl with the test CA that the platform wrote
// into the run root.

#include "xrv_local_platform.h"
#include "xrv_test_support.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using xrv::sim::HttpScript;
using xrv::sim::LocalPlatform;
using xrv::sim::LocalPlatformOptions;
using xrv::sim::MqttConnection;
using xrv::sim::NtpMode;

// Two suites drive the platform from the client side and then ask the platform what it saw.
// LocalPlatformTest shares one running platform: each case clears the records first, acts over a
// raw MQTT socket, libcurl or a UDP socket, and compares the answers with the records the handle
// returns. Because the platform is shared, a case that changes a mode or stops the broker sets it
// back before it ends. LocalPlatformLifetime starts platforms of its own, to check shutdown, a
// second start on the same root and refused starts.
const char kImei[] = "866123456789012";
const char kUser[] = "xrv-device";
const char kPassword[] = "xrv-device-secret";

// Throws rather than returning an empty path: callers append to the result, and an empty root plus
// "/run" would name the system's own /run directory.
std::string make_temp_root() {
  std::string dir = xrv_test::make_temp_dir("xrv-platform-cxx");
  if (dir.empty()) throw std::runtime_error("mkdtemp failed");
  return dir;
}

// The path goes into a shell command between single quotes, so it must not hold one itself. A
// failure is recorded with ADD_FAILURE, which does not abort, so this can run from a destructor.
void remove_tree(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

// A root of one case, removed however the case ends.
struct CaseRoot {
  // Declared before any platform in a case, so it is destroyed after it: the directory goes only
  // once the process that uses it has been stopped.
  const std::string path = make_temp_root();
  ~CaseRoot() { remove_tree(path); }
};

// A file that cannot be opened reads as an empty string, so a caller that compares contents must
// also check that they are not empty.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Signal 0 delivers nothing and only tests the pid; EPERM means that the process exists but
// belongs to someone else. A child that has ended but was not waited for still counts as existing,
// so a false result for a child also shows that it was reaped.
bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// --- a minimal MQTT 3.1.1 client in raw packets ---

void put16(std::string& out, size_t v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

// MQTT strings carry a two-byte length in front, so "MQTT" goes out as 00 04 and its four letters.
// The bytes are not changed, and a size above 65535 would not fit the prefix.
void put_str(std::string& out, const std::string& s) {
  put16(out, s.size());
  out += s;
}

// Puts the fixed header in front of the body: the type and flags byte, then the body length in
// groups of seven bits, lowest first, with the top bit set while more follow. A body of 200 bytes
// gives 200 % 128 = 72 with the top bit set, c8, then 01.
std::string packet(uint8_t head, const std::string& body) {
  std::string out(1, static_cast<char>(head));
  size_t n = body.size();
  // The loop runs at least once, since an empty body still needs a length byte of 00.
  do {
    uint8_t b = n % 128;
    n /= 128;
    if (n > 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (n > 0);
  return out + body;
}

class RawMqtt {
 public:
  // A failed connect does not throw: the cases read connected() and error(), as a refused
  // connection is sometimes the expected result.
  explicit RawMqtt(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
    // errno is saved at once, before another call can overwrite it.
    if (!connected_) error_ = errno;
  }
  ~RawMqtt() { close(fd_); }
  RawMqtt(const RawMqtt&) = delete;
  RawMqtt& operator=(const RawMqtt&) = delete;

  bool connected() const { return connected_; }
  int error() const { return error_; }

  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would end the whole test program. ASSERT_GT
  // returns from this function only, so the caller goes on and meets the failure at its next read.
  void send_all(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << std::strerror(errno);
      off += static_cast<size_t>(n);
    }
  }

  // Returns the CONNACK return code, or -1.
  int connect_mqtt(const std::string& client_id, const std::string& user, const std::string& pass,
                   const std::string& will_topic = {}, const std::string& will_payload = {}, int timeout_ms = 5000) {
    std::string body;
    put_str(body, "MQTT");
    body += '\x04';
    // Clean session, user name and password: c2. A will adds its own flag and QoS 1 in bits 3 and
    // 4, which makes ce.
    uint8_t flags = 0x02 | 0x80 | 0x40;
    if (!will_topic.empty()) flags |= 0x04 | (1 << 3);
    body += static_cast<char>(flags);
    put16(body, 30);
    // The payload order is fixed by the protocol: client id, will topic, will message, user name,
    // password. The will fields may be there only when the will flag is set, hence the same
    // condition as for the flags.
    put_str(body, client_id);
    if (!will_topic.empty()) {
      put_str(body, will_topic);
      put_str(body, will_payload);
    }
    put_str(body, user);
    put_str(body, pass);
    send_all(packet(0x10, body));
    std::string connack;
    // A CONNACK is four bytes: 20, the length 02, the acknowledge flags and the return code, which
    // is why the code is read at index 3.
    if (!read_packet(&connack, timeout_ms) || connack.size() != 4 || static_cast<uint8_t>(connack[0]) != 0x20)
      return -1;
    return static_cast<uint8_t>(connack[3]);
  }

  // Returns the SUBACK code, or -1.
  int subscribe(const std::string& topic, uint8_t qos) {
    std::string body;
    // Incremented before use, so the first id is 1; MQTT does not allow 0 here.
    put16(body, ++packet_id_);
    put_str(body, topic);
    body += static_cast<char>(qos);
    send_all(packet(0x82, body));
    std::string suback;
    // The SUBACK for one topic is five bytes: 90, the length 03, the two id bytes and the code. A
    // code of 0x80 is the broker's refusal, and is returned as such, not as -1.
    if (!read_packet(&suback) || static_cast<uint8_t>(suback[0]) != 0x90 || suback.size() != 5) return -1;
    return static_cast<uint8_t>(suback[4]);
  }

  // At QoS 0 there is no packet id and no acknowledgement, so nothing is awaited. The payload
  // follows the topic without a length of its own; the packet length marks its end.
  void publish0(const std::string& topic, const std::string& payload) {
    std::string body;
    put_str(body, topic);
    send_all(packet(0x30, body + payload));
  }

  // Reads one whole packet (fixed header included) within timeout_ms.
  bool read_packet(std::string* out, int timeout_ms = 5000) {
    out->clear();
    uint8_t b = 0;
    if (!read_exact(&b, 1, timeout_ms)) return false;
    *out += static_cast<char>(b);
    // The reverse of packet(): each length byte adds its low seven bits times 1, 128, 16384 and so
    // on, until one comes without the top bit. c8 01 gives 72 + 1 * 128 = 200.
    size_t len = 0;
    size_t mult = 1;
    do {
      if (!read_exact(&b, 1, timeout_ms)) return false;
      *out += static_cast<char>(b);
      len += (b & 0x7f) * mult;
      mult *= 128;
    } while ((b & 0x80) != 0);
    std::string body(len, '\0');
    if (len > 0 && !read_exact(reinterpret_cast<uint8_t*>(&body[0]), len, timeout_ms)) return false;
    *out += body;
    return true;
  }

  // True when the broker closes the connection within timeout_ms.
  bool closed_by_peer(int timeout_ms) {
    // An ended connection also wakes poll, and recv then gives 0 or an error. If data is waiting
    // instead, one byte of it is consumed and the answer is false, so read the expected packets
    // first.
    uint8_t b;
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    return recv(fd_, &b, 1, 0) <= 0;
  }

 private:
  // TCP may deliver a packet in pieces, so this collects until n bytes are there. The timeout
  // applies to each wait for more bytes and starts anew after each piece. Bytes already taken are
  // not put back on failure.
  bool read_exact(uint8_t* buf, size_t n, int timeout_ms) {
    size_t got = 0;
    while (got < n) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      ssize_t r = recv(fd_, buf + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  int error_ = 0;
  uint16_t packet_id_ = 0;
};

// Topic and payload of a QoS 0 PUBLISH packet.
bool split_publish(const std::string& pk, std::string* topic, std::string* payload) {
  if (pk.empty() || (static_cast<uint8_t>(pk[0]) & 0xf0) != 0x30) return false;
  size_t i = 1;
  while (i < pk.size() && (static_cast<uint8_t>(pk[i]) & 0x80) != 0) ++i;
  // Steps over the last length byte, the one without the top bit, so that i stands on the topic
  // length. For a 29-byte topic and a 5-byte payload the packet length is 36, one byte, so i is 2,
  // the topic starts at 4 and the payload at 33.
  ++i;
  if (i + 2 > pk.size()) return false;
  size_t tlen = (static_cast<uint8_t>(pk[i]) << 8) | static_cast<uint8_t>(pk[i + 1]);
  *topic = pk.substr(i + 2, tlen);
  *payload = pk.substr(i + 2 + tlen);
  return true;
}

// --- HTTPS through libcurl, as the device's services send it ---

struct HttpAnswer {
  // A transport failure shows in rc and an HTTP refusal in status: a 401 still has rc CURLE_OK,
  // and status stays 0 when no response came.
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string body;
};

// libcurl may call this several times for one response, so it appends. Returning any number other
// than the bytes given would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

HttpAnswer https_post(const std::string& url, const std::string& ca_file, const std::vector<std::string>& headers,
                      const std::string& body, long timeout_ms = 10000) {
  HttpAnswer a;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // The transfer uses the header list without copying it, so the list has to live until
  // curl_easy_perform has returned; this owner frees it on leaving the function.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(list, &curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so body must outlive the transfer. No size is set, so the
  // length is taken up to the first zero byte: text bodies only.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Keeps proxy settings in the environment from sending these loopback requests elsewhere.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  a.rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  return a;
}

// The order matters: the HTTPS case replaces the entry at index 1 to send a wrong token.
const std::vector<std::string> kLogHeaders = {
    "Content-Type: text/plain", "Api-Authorization: ApiKey local-logger-token", "company: ACME", "model: XK208T"};

// One platform shared by the cases that only use its services. A platform that
// cannot start fails every case with its reason.
class LocalPlatformTest : public ::testing::Test {
 protected:
  // An exception from the start is kept as text, and platform_ stays null, so that SetUp can
  // report the reason in each case.
  static void SetUpTestSuite() {
    root_ = new std::string(make_temp_root());
    start_error_ = new std::string;
    LocalPlatformOptions o;
    o.root = *root_ + "/run";
    try {
      platform_ = new LocalPlatform(o);
    } catch (const std::exception& e) {
      *start_error_ = e.what();
    }
  }

  static void TearDownTestSuite() {
    // GoogleTest calls this even when the platform did not start. The pid is taken before the
    // delete, as the handle cannot be asked afterwards, and the directory is removed only after
    // the process has ended.
    if (platform_ != nullptr) {
      pid_t pid = platform_->pid();
      delete platform_;
      platform_ = nullptr;
      EXPECT_FALSE(process_exists(pid));
    }
    remove_tree(*root_);
    delete root_;
    root_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the case body, so the bodies may use p()
    // without a null check.
    ASSERT_NE(platform_, nullptr) << *start_error_;
    // The cases check exact record counts, which would be off if an earlier case's traffic were
    // still listed.
    platform_->reset_records();
  }

  static LocalPlatform& p() { return *platform_; }

  // Static because GoogleTest makes a new fixture object for each case, while the platform has to
  // outlast them all.
  static std::string* root_;
  static std::string* start_error_;
  static LocalPlatform* platform_;
};

std::string* LocalPlatformTest::root_ = nullptr;
std::string* LocalPlatformTest::start_error_ = nullptr;
LocalPlatform* LocalPlatformTest::platform_ = nullptr;

TEST_F(LocalPlatformTest, ReadyLineGivesDistinctLoopbackServicesAndTheDeviceFilesExist) {
  EXPECT_TRUE(p().running());
  EXPECT_EQ(p().mqtts().host, "127.0.0.1");
  EXPECT_NE(p().mqtts().port, 0);
  EXPECT_NE(p().mqtts().port, p().mqtt().port);
  EXPECT_NE(p().https().port, p().mqtts().port);
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(p().control_url().rfind("http://127.0.0.1:", 0), 0u) << p().control_url();
  EXPECT_EQ(p().https_url("/x"), "https://127.0.0.1:" + std::to_string(p().https().port) + "/x");

  const std::string ca = read_file(p().ca_file());
  EXPECT_NE(ca.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  for (const char* f : {"aws-ca_bootstrap.pem", "aws-ca_logging.pem", "tarvix.cer", "dqn.cer", "smdp+.cer"}) {
    EXPECT_EQ(read_file(p().root() + "/etc/" + f), ca) << f;
  }
  EXPECT_NE(read_file(p().root() + "/etc/client.crt").find("BEGIN CERTIFICATE"), std::string::npos);
  struct stat st = {};
  ASSERT_EQ(stat((p().root() + "/etc/client.key").c_str(), &st), 0);
  // No permission bit for group or others may be set on the private key.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(LocalPlatformTest, MqttConnectionsSubscriptionsAndPublishesAreSeenAndDriven) {
  RawMqtt refused(p().mqtt().port);
  ASSERT_TRUE(refused.connected());
  // Code 4 is MQTT's refusal for a bad user name or password.
  EXPECT_EQ(refused.connect_mqtt(kImei, kUser, "wrong"), 4);

  RawMqtt dev(p().mqtt().port);
  ASSERT_TRUE(dev.connected());
  ASSERT_EQ(dev.connect_mqtt(kImei, kUser, kPassword, std::string("device/") + kImei + "/status", "bye"), 0);

  auto conns = p().connections(kImei);
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[0].state, "refused");
  EXPECT_EQ(conns[0].return_code, 4);
  // A reference into conns, which stays unchanged to the end of the case; its seq identifies this
  // connection in the later checks.
  const auto& c = conns[1];
  EXPECT_EQ(c.transport, "tcp");
  EXPECT_TRUE(c.connect_seen);
  EXPECT_EQ(c.protocol_id, "MQTT");
  EXPECT_EQ(c.protocol_version, 4);
  EXPECT_EQ(c.keepalive, 30);
  EXPECT_TRUE(c.clean);
  EXPECT_EQ(c.username, kUser);
  EXPECT_EQ(c.password, kPassword);
  ASSERT_TRUE(c.has_will);
  EXPECT_EQ(c.will.topic, std::string("device/") + kImei + "/status");
  EXPECT_EQ(c.will.payload, "bye");
  EXPECT_EQ(c.will.qos, 1);
  EXPECT_EQ(c.return_code, 0);

  // The topic belongs to another IMEI, so the broker refuses it with 0x80, which is the 128 in the
  // record below. The refused attempt is recorded too, hence two subscriptions.
  EXPECT_EQ(dev.subscribe("device/866000000000002/#", 0), 0x80);
  ASSERT_EQ(dev.subscribe(std::string("device/") + kImei + "/#", 0), 0);
  auto subs = p().subscriptions(kImei);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].granted, 128);
  EXPECT_EQ(subs[1].granted, 0);

  // Platform to device, with bytes that are not text.
  const std::string action("\x08\x01\x12\x00\xff", 5);
  p().publish(std::string("device/") + kImei + "/action", action, 0);
  std::string pk;
  std::string topic;
  std::string payload;
  ASSERT_TRUE(dev.read_packet(&pk));
  ASSERT_TRUE(split_publish(pk, &topic, &payload));
  EXPECT_EQ(topic, std::string("device/") + kImei + "/action");
  EXPECT_EQ(payload, action);
  // The broker's record of what it handed to which connection.
  auto handed = p().deliveries(kImei);
  // Checked before the device publishes: the device is subscribed to its own topics, so its report
  // would add a second delivery.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].connection, c.seq);
  EXPECT_EQ(handed[0].topic, std::string("device/") + kImei + "/action");
  EXPECT_EQ(handed[0].txid, "");
  EXPECT_GT(handed[0].at_ms, 0);

  // Device to platform; its own subscription gets the message back.
  const std::string report("\x00\x01report", 8);
  dev.publish0(std::string("device/") + kImei + "/report", report);
  // Reading the echo first also makes sure that the broker has taken the message before its record
  // is asked for.
  ASSERT_TRUE(dev.read_packet(&pk));
  auto pub = p().published(kImei);
  ASSERT_EQ(pub.size(), 1u);
  EXPECT_EQ(pub[0].topic, std::string("device/") + kImei + "/report");
  EXPECT_EQ(pub[0].qos, 0);
  EXPECT_EQ(pub[0].payload, report);
  EXPECT_TRUE(pub[0].allowed);
  // The second argument leaves out records up to and including that number, so asking past the
  // newest one gives nothing.
  EXPECT_EQ(p().published(kImei, pub[0].seq).size(), 0u);

  EXPECT_EQ(p().drop_connections(kImei), 1);
  EXPECT_TRUE(dev.closed_by_peer(5000));
  // The end of the connection, with its time, once the broker has seen it.
  MqttConnection ended;
  // The broker may note the end later than the client sees it, so this polls up to 600 times with
  // 100 ms between, about a minute. Asking from c.seq - 1 makes this connection the first one in
  // the answer.
  for (int i = 0; i < 600 && !ended.closed; ++i) {
    ended = p().connections(kImei, c.seq - 1).at(0);
    if (!ended.closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(ended.closed);
  EXPECT_GE(ended.closed_at_ms, handed[0].at_ms);
}

TEST_F(LocalPlatformTest, BrokerStopsStartsMutesAndTakesNewDevices) {
  p().stop_broker();
  RawMqtt down(p().mqtt().port);
  EXPECT_FALSE(down.connected());
  EXPECT_EQ(down.error(), ECONNREFUSED);
  p().start_broker();

  p().set_device("866000000000009", "late", "pw9");
  RawMqtt late(p().mqtt().port);
  ASSERT_TRUE(late.connected());
  EXPECT_EQ(late.connect_mqtt("866000000000009", "late", "pw9"), 0);

  p().mute_broker(true);
  RawMqtt unanswered(p().mqtt().port);
  ASSERT_TRUE(unanswered.connected());
  // The TCP connection is accepted but no CONNACK comes; the short timeout of 500 ms keeps this
  // expected wait brief.
  EXPECT_EQ(unanswered.connect_mqtt(kImei, kUser, kPassword, {}, {}, 500), -1);
  p().mute_broker(false);
  auto conns = p().connections(kImei);
  ASSERT_FALSE(conns.empty());
  EXPECT_EQ(conns.back().state, "unanswered");

  p().restart_broker(200);
  // This connection was opened before the restart, so its end shows that the broker really went
  // down.
  EXPECT_TRUE(late.closed_by_peer(5000));
  // The cases that follow share the platform: the broker takes devices again
  // before this case ends, whatever order the cases run in.
  bool back = false;
  // Connecting alone is not enough: the probe also needs return code 0. Each probe closes its
  // socket at the end of its round.
  for (int i = 0; i < 200 && !back; ++i) {
    RawMqtt probe(p().mqtt().port);
    back = probe.connected() && probe.connect_mqtt("866000000000009", "late", "pw9") == 0;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(back) << "the broker did not come back after its restart";
}

TEST_F(LocalPlatformTest, HttpsServiceAnswersThroughLibcurlAndScriptsTakeEffect) {
  const std::string url = p().https_url("/api/log/upload");
  const std::string ca = p().root() + "/etc/aws-ca_logging.pem";
  HttpAnswer ok = https_post(url, ca, kLogHeaders, "line 1\nline 2\n");
  ASSERT_EQ(ok.rc, CURLE_OK) << curl_easy_strerror(ok.rc);
  EXPECT_EQ(ok.status, 200);

  std::vector<std::string> bad_token = kLogHeaders;
  bad_token[1] = "Api-Authorization: ApiKey wrong";
  EXPECT_EQ(https_post(url, ca, bad_token, "x\n").status, 401);

  auto reqs = p().http_requests("/api/log/upload");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "line 1\nline 2\n");
  // Sent as "model" and looked up as "MODEL": header names match whatever their case.
  EXPECT_EQ(reqs[0].header("MODEL"), "XK208T");
  EXPECT_EQ(reqs[0].verdict, "ok");
  EXPECT_EQ(reqs[1].status, 401);

  HttpScript fault;
  fault.path = "/api/log/upload";
  fault.status = 503;
  fault.has_body = true;
  fault.body = "busy";
  p().script_http(fault);
  HttpAnswer scripted = https_post(url, ca, kLogHeaders, "x\n");
  EXPECT_EQ(scripted.status, 503);
  EXPECT_EQ(scripted.body, "busy");
  // The script answered one request only; the next gets the normal answer again.
  EXPECT_EQ(https_post(url, ca, kLogHeaders, "x\n").status, 200);

  HttpScript stall;
  stall.path = "*";
  stall.stall = true;
  p().script_http(stall);
  EXPECT_EQ(https_post(url, ca, kLogHeaders, "x\n", 500).rc, CURLE_OPERATION_TIMEDOUT);

  // Queued and then cleared without a request between, so a 503 below would mean that the script
  // survived the clearing.
  p().script_http(fault);
  p().clear_http_scripts();
  EXPECT_EQ(https_post(url, ca, kLogHeaders, "x\n").status, 200);

  // Only the test CA vouches for the server.
  HttpAnswer foreign = https_post(url, p().pki_file("foreign-ca.crt"), kLogHeaders, "x\n");
  EXPECT_EQ(foreign.rc, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(LocalPlatformTest, NtpAnswersTheSetTimeAndFallsSilentOnRequest) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(p().ntp().port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The first byte says version 3, mode 3 (client); the other 47 bytes are zero, which makes a
  // full 48-byte NTP request.
  uint8_t req[48] = {0x1b};
  // Sends one request and returns the answer's length, or -1 after 500 ms of silence. It uses
  // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  auto ask = [&](uint8_t* answer, size_t cap) -> ssize_t {
    EXPECT_EQ(sendto(fd, req, sizeof req, 0, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 48);
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, 500) <= 0) return -1;
    return recv(fd, answer, cap, 0);
  };

  p().set_ntp(NtpMode::normal, 1700000000);
  uint8_t ans[64] = {};
  ASSERT_EQ(ask(ans, sizeof ans), 48);
  uint32_t secs = (uint32_t{ans[40]} << 24) | (uint32_t{ans[41]} << 16) | (uint32_t{ans[42]} << 8) | ans[43];
  // Bytes 40 to 43 hold the transmit time in seconds since 1900, high byte first; 2208988800 is
  // the distance from 1900 to 1970. The sum, 3908988800, still fits 32 bits unsigned.
  EXPECT_EQ(secs, 1700000000u + 2208988800u);
  // The low three bits are the mode, and 4 marks a server's answer.
  EXPECT_EQ(ans[0] & 0x07, 4);

  p().set_ntp(NtpMode::silent);
  EXPECT_EQ(ask(ans, sizeof ans), -1);
  p().set_ntp(NtpMode::short_answer);
  EXPECT_EQ(ask(ans, sizeof ans), 10);
  // Leaves the shared platform answering normally for the cases that follow.
  p().set_ntp(NtpMode::normal);
  close(fd);

  auto log = p().ntp_requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].answered, "normal");
  EXPECT_EQ(log[0].length, 48);
  EXPECT_EQ(log[1].answered, "silent");
  EXPECT_EQ(log[2].answered, "short");
}

TEST_F(LocalPlatformTest, ControlRefusalsBecomeExceptions) {
  EXPECT_THROW(p().publish("device/#", "x"), std::runtime_error);
  EXPECT_THROW(p().set_client_cert_mode("sometimes"), std::runtime_error);
  HttpScript bad;
  bad.path = "no-slash";
  EXPECT_THROW(p().script_http(bad), std::runtime_error);
  EXPECT_THROW(p().control("GET", "/no/such/operation"), std::runtime_error);
}

TEST(LocalPlatformLifetime, DestructorStopsTheProcessAndClosesItsPorts) {
  const CaseRoot case_root;
  const std::string& root = case_root.path;
  pid_t pid = -1;
  uint16_t port = 0;
  {
    LocalPlatformOptions o;
    o.root = root;
    LocalPlatform platform(o);
    pid = platform.pid();
    port = platform.mqtt().port;
    ASSERT_TRUE(process_exists(pid));
  }
  // The inner block has ended, so the destructor has run; pid and port were copied out for this.
  EXPECT_FALSE(process_exists(pid));
  RawMqtt after(port);
  EXPECT_FALSE(after.connected());

  LocalPlatformOptions o;
  o.root = root;
  // Starting again on the same root shows that the first run left nothing there that blocks a new
  // one.
  LocalPlatform again(o);
  // stop() is true when it ends the running platform and false when there is nothing left to stop;
  // control calls after it throw.
  EXPECT_TRUE(again.stop());
  EXPECT_FALSE(again.running());
  EXPECT_FALSE(again.stop());
  EXPECT_THROW(again.reset_records(), std::runtime_error);
}

TEST(LocalPlatformLifetime, AConfigThatNamesAnotherAddressIsRefusedAtStart) {
  const CaseRoot case_root;
  const std::string& root = case_root.path;
  const std::string cfg = root + "/config.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // platform reads it.
  std::ofstream(cfg) << R"({"listen": {"host": "0.0.0.0"}})";
  LocalPlatformOptions o;
  o.root = root + "/run";
  o.config_file = cfg;
  try {
    LocalPlatform platform(o);
    ADD_FAILURE() << "the platform started";
  } catch (const std::runtime_error& e) {
    // The platform's own words, not only that it ended.
    EXPECT_NE(std::string(e.what()).find("listen.host 0.0.0.0 is not a loopback address"), std::string::npos)
        << e.what();
  }

  // Without this the refused config could cause the failure, and the missing program would not be
  // what is tested.
  o.config_file.clear();
  o.program = root + "/no-such-program";
  EXPECT_THROW({ LocalPlatform platform(o); }, std::runtime_error);
}

}  // namespace
