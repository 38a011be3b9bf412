// The HTTPS exchange that the daemon's HTTPS clients share, against the local
// platform's HTTPS services: what a request carries, https only for the URL and
// every redirect, the redirect limit, only the named CA file vouching for the
// peer, the peer's host name checked, the answer bounded, and both time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xrv_local_platform.h"
#include "xrv_test_platform.h"
#include "xrv_diag.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_https.h"

namespace {

using xrv::sim::HttpRequestRecord;
using xrv::sim::HttpScript;
using xrv::sim::LocalPlatform;
using xrv_ulvex::HttpsMethod;
using xrv_ulvex::HttpsOverflow;
using xrv_ulvex::HttpsRedirects;
using xrv_ulvex::HttpsRequest;
using xrv_ulvex::HttpsResult;

constexpr const char* kPath = "/api/lbs/locate";
constexpr const char* kCa = "/etc/exchange-ca.pem";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// What one exchange gave: its result and what reached the sink.
struct Outcome {
  int rc = 0;
  HttpsResult result;
  std::string answer;
};

HttpScript answer(int status, const std::string& body) {
  HttpScript s;
  s.path = kPath;
  s.status = status;
  s.has_body = true;
  s.body = body;
  s.content_type = "text/plain";
  return s;
}

HttpScript redirect_to(const std::string& location, int times = 1) {
  HttpScript s;
  s.path = kPath;
  s.redirect = location;
  s.times = times;
  return s;
}

// A peer that takes the connection and never speaks: the TLS handshake waits.
// It hangs up itself only long after any connect time-out of these tests, or
// once the client has gone.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentPeer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kHangUpMs) != 1) return;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangUpMs);
    char buf[512];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd q{c, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&q, 1, static_cast<int>(left.count())) != 1) break;
      if (::read(c, buf, sizeof buf) <= 0) break;  // the client hung up
    }
    ::close(c);
  }

  static constexpr int kHangUpMs = 20000;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class HttpsExchangeTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    std::string error;
    p_ = xrv_test::program_platform("", &error);
    ASSERT_NE(nullptr, p_) << error;
    p_->reset_records();
    root_.write_file(kCa, read_all(p_->ca_file()));
  }
  void TearDown() override {
    if (p_) p_->clear_http_scripts();
    RootedTest::TearDown();
  }

  HttpsRequest request(const std::string& url) {
    url_ = url;
    HttpsRequest r;
    r.url = url_.c_str();
    r.ca_file = kCa;
    r.connect_timeout_ms = 10000;
    r.total_timeout_ms = 30000;
    r.answer_max = 4096;
    return r;
  }
  HttpsRequest request() { return request(p_->https_url(kPath)); }

  static Outcome run(HttpsRequest r) {
    Outcome o;
    if (!r.sink) {
      r.sink = keep;
      r.sink_data = &o.answer;
    }
    xrv_ulvex::CurlHandle h;
    EXPECT_NE(nullptr, h.get());
    o.rc = xrv_ulvex::https_exchange(h.get(), r, &o.result);
    return o;
  }

  std::vector<HttpRequestRecord> requests() { return p_->http_requests(kPath); }

  // An exchange with a service that sends every request back to the same URL,
  // each answer after delay_ms.
  Outcome endless_redirects(HttpsRedirects mode, long max_redirects, uint32_t total_timeout_ms, int delay_ms) {
    p_->reset_records();
    HttpScript back = redirect_to("self", 0);
    back.delay_ms = delay_ms;
    p_->script_http(back);
    HttpsRequest r = request();
    r.redirects = mode;
    r.max_redirects = max_redirects;
    r.total_timeout_ms = total_timeout_ms;
    const Outcome o = run(r);
    p_->clear_http_scripts();
    return o;
  }

  LocalPlatform* p_ = nullptr;
  std::string url_;
};

TEST_F(HttpsExchangeTest, AGetAndAPostReachTheServiceAsBuilt) {
  p_->script_http(answer(200, "first answer"));
  HttpsRequest get = request();
  get.user_agent = "exchange-test/1";
  const xrv_ulvex::HttpsHeader get_headers[] = {{"Content-Type", "application/json", true}, {"X-One", "1", true}};
  xrv_ulvex::https_headers(&get, get_headers);
  Outcome o = run(get);
  EXPECT_EQ(0, o.rc) << xrv_ulvex::https_error_text(o.result.code);
  EXPECT_EQ(200, o.result.status);
  EXPECT_EQ("first answer", o.answer);
  EXPECT_FALSE(o.result.answer_too_long);

  p_->script_http(answer(201, "second answer"));
  HttpsRequest post = request();
  post.method = HttpsMethod::post;
  post.body = "{\"cell\": 1}";
  const xrv_ulvex::HttpsHeader post_headers[] = {{"Content-Type", "application/json", true},
                                                 {"Authorization", "ApiKey x", false}};
  xrv_ulvex::https_headers(&post, post_headers);
  post.http_1_1 = true;
  o = run(post);
  EXPECT_EQ(0, o.rc) << xrv_ulvex::https_error_text(o.result.code);
  EXPECT_EQ(201, o.result.status);
  EXPECT_EQ("second answer", o.answer);

  const std::vector<HttpRequestRecord> reqs = requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("GET", reqs[0].method);
  EXPECT_EQ("exchange-test/1", reqs[0].header("User-Agent"));
  EXPECT_EQ("1", reqs[0].header("X-One"));
  EXPECT_EQ("", reqs[0].body);
  EXPECT_EQ("POST", reqs[1].method);
  EXPECT_EQ("{\"cell\": 1}", reqs[1].body);
  EXPECT_EQ("ApiKey x", reqs[1].header("Authorization"));
  EXPECT_EQ("", reqs[1].header("User-Agent"));
}

// Every header line is built by the one builder: a value with a control
// character (a CR with or without an LF after it, an LF, any other below 0x20,
// DEL) or a name that is not a token ends the exchange before anything is sent,
// naming the header, never its value.
TEST_F(HttpsExchangeTest, AHeaderWithAControlCharacterIsRefusedAndNothingIsSent) {
  struct Case {
    xrv_ulvex::HttpsHeader header;
    const char* why;
  };
  const Case cases[] = {
      {{"Authorization", "tok\r\nX-Injected: lbs", false},
       "header Authorization refused: its value holds a control character (0x0D)"},
      {{"company", "a\nX-Injected: yes", true}, "header company refused: its value holds a control character (0x0A)"},
      {{"X-Token", "a\rX-Injected: cr", true}, "header X-Token refused: its value holds a control character (0x0D)"},
      {{"X-Tail", "token\r", false}, "header X-Tail refused: its value holds a control character (0x0D)"},
      {{"API-Token", "t\tok", false}, "header API-Token refused: its value holds a control character (0x09)"},
      {{"model", "x\x7f", true}, "header model refused: its value holds a control character (0x7F)"},
      {{"X Bad", "v", true}, "header refused: its name is not a token"},
      {{"X-Bad:", "v", true}, "header refused: its name is not a token"},
      {{"", "v", true}, "header refused: its name is not a token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string line = "before";
    std::string why;
    EXPECT_FALSE(xrv_ulvex::https_header_line(c.header, &line, &why));
    EXPECT_EQ("", line);
    EXPECT_EQ(c.why, why);
    EXPECT_EQ(std::string::npos, why.find("X-Injected")) << "never the value";
    xrv_diag_sink_clear();
    HttpsRequest r = request();
    const xrv_ulvex::HttpsHeader headers[] = {{"Content-Type", "application/json", true}, c.header};
    xrv_ulvex::https_headers(&r, headers);
    const Outcome o = run(r);
    EXPECT_EQ(-1, o.rc);
    EXPECT_STREQ("header", o.result.failed_step);
    EXPECT_EQ(c.why, o.result.refused_header);
    EXPECT_TRUE(xrv_test::diag_contains(std::string(c.why) + ", nothing sent"));
  }
  EXPECT_TRUE(requests().empty()) << "nothing reached the service";
  // Printable values, a blank among them, go as built.
  std::string line;
  ASSERT_TRUE(xrv_ulvex::https_header_line({"Api-Authorization", "ApiKey k-1", true}, &line, nullptr));
  EXPECT_EQ("Api-Authorization: ApiKey k-1", line);
  ASSERT_TRUE(xrv_ulvex::https_header_line({"API-Token", "t", false}, &line, nullptr));
  EXPECT_EQ("API-Token:t", line);
}

// Plain http is refused as the URL and as the target of a redirect, in every
// redirect mode; https redirects go as the mode says.
struct RedirectCase {
  const char* name;
  bool plain_url;      // the URL itself is http://
  const char* target;  // where a scripted redirect sends the client; null: no redirect
  HttpsRedirects mode;
  int code;         // libcurl's result
  long status;      // the status of the last answer
  size_t requests;  // requests the service saw
  bool refused;     // a redirect to another origin was refused
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class HttpsRedirectTest : public HttpsExchangeTest, public ::testing::WithParamInterface<RedirectCase> {};

const RedirectCase kRedirectCases[] = {
    {"plain URL", true, nullptr, HttpsRedirects::follow, CURLE_UNSUPPORTED_PROTOCOL, 0, 0, false},
    {"plain URL, same origin mode", true, nullptr, HttpsRedirects::same_origin, CURLE_UNSUPPORTED_PROTOCOL, 0, 0,
     false},
    {"redirect to plain http followed", false, "http", HttpsRedirects::follow, CURLE_UNSUPPORTED_PROTOCOL, 302, 1,
     false},
    {"redirect to plain http, same origin", false, "http", HttpsRedirects::same_origin, CURLE_OK, 302, 1, true},
    {"redirect to https followed", false, "self", HttpsRedirects::follow, CURLE_OK, 200, 2, false},
    {"redirect to the same origin", false, "self", HttpsRedirects::same_origin, CURLE_OK, 200, 2, false},
    {"redirect to another host, same origin", false, "localhost", HttpsRedirects::same_origin, CURLE_OK, 302, 1, true},
    {"redirect to another host followed", false, "localhost", HttpsRedirects::follow, CURLE_OK, 200, 2, false},
    {"redirect not followed", false, "self", HttpsRedirects::none, CURLE_OK, 302, 1, false},
};

TEST_P(HttpsRedirectTest, OnlyHttpsForTheUrlAndEveryRedirect) {
  const RedirectCase& c = GetParam();
  const std::string port = std::to_string(p_->https().port);
  const std::string target = !c.target                              ? ""
                             : std::string(c.target) == "http"      ? "http://127.0.0.1:" + port + kPath
                             : std::string(c.target) == "localhost" ? "https://localhost:" + port + kPath
                                                                    : "self";
  if (c.target) p_->script_http(redirect_to(target));
  p_->script_http(answer(200, "arrived"));
  HttpsRequest r = c.plain_url ? request("http://127.0.0.1:" + port + kPath) : request();
  r.redirects = c.mode;
  r.max_redirects = 3;
  const Outcome o = run(r);
  EXPECT_EQ(c.code, o.result.code) << xrv_ulvex::https_error_text(o.result.code);
  EXPECT_EQ(c.code == CURLE_OK ? 0 : -1, o.rc);
  EXPECT_EQ(c.status, o.result.status);
  EXPECT_EQ(c.requests, requests().size());
  EXPECT_EQ(c.refused, o.result.redirect_refused);
  EXPECT_EQ(c.status == 200 ? "arrived" : "", o.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpsRedirectTest, ::testing::ValuesIn(kRedirectCases),
                         [](const ::testing::TestParamInfo<RedirectCase>& i) {
                           return xrv_test::case_name(i.index, i.param.name);
                         });

TEST_F(HttpsExchangeTest, RedirectsEndAtTheLimit) {
  for (HttpsRedirects mode : {HttpsRedirects::follow, HttpsRedirects::same_origin}) {
    const Outcome o = endless_redirects(mode, 2, 10000, 0);
    EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, o.result.code) << xrv_ulvex::https_error_text(o.result.code);
    EXPECT_EQ(-1, o.rc);
    EXPECT_EQ(3u, requests().size()) << "the request and two redirects";
  }
}

// The time-out bounds the whole chain of redirects, not each hop: eleven hops
// of 400 ms each end at a time-out of one second, before the limit of ten.
TEST_F(HttpsExchangeTest, TheTimeOutBoundsTheWholeChainOfRedirects) {
  for (HttpsRedirects mode : {HttpsRedirects::follow, HttpsRedirects::same_origin}) {
    const Outcome o = endless_redirects(mode, 10, 1000, 400);
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, o.result.code) << xrv_ulvex::https_error_text(o.result.code);
    EXPECT_GT(11u, requests().size());
  }
}

// Only the CA file the client names vouches for the peer: another CA's file,
// a file that is not there, or no file at all trusts no one, and nothing is sent.
// A file that is not there stops the request before any connection.
TEST_F(HttpsExchangeTest, OnlyTheNamedCaFileVouchesForThePeer) {
  root_.write_file("/etc/foreign-ca.pem", read_all(p_->pki_file("foreign-ca.crt")));
  struct Case {
    const char* file;
    const char* failed_step;
  };
  const Case cases[] = {{"/etc/foreign-ca.pem", nullptr}, {"/etc/absent-ca.pem", "CA file"}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no CA file");
    HttpsRequest r = request();
    r.ca_file = c.file;
    const Outcome o = run(r);
    EXPECT_EQ(-1, o.rc);
    EXPECT_NE(CURLE_OK, o.result.code);
    EXPECT_STREQ(c.failed_step, o.result.failed_step);
    EXPECT_EQ(0, o.result.status);
  }
  EXPECT_TRUE(requests().empty());
}

// A port that takes connections and never answers them: whether anything
// connected to it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // A connection made to it waits to be taken (the kernel completes it alone).
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A CA file that cannot be read is named with the reason before the exchange,
// and no connection is tried: nothing claims a TLS failure that never happened.
TEST_F(HttpsExchangeTest, ACaFileThatCannotBeReadIsNamedAndNoConnectionIsTried) {
  struct Case {
    const char* name;
    void (*make)(xrv_test::TempRoot& root, const char* file);
    const char* says;
  };
  const Case cases[] = {
      {"missing", [](xrv_test::TempRoot&, const char*) {}, "cannot be opened: No such file or directory"},
      {"a link to itself",
       [](xrv_test::TempRoot& root, const char* file) {
         ASSERT_EQ(0, ::symlink(root.at(file).c_str(), root.at(file).c_str()));
       },
       "cannot be opened: Too many levels of symbolic links"},
      {"a directory",
       [](xrv_test::TempRoot& root, const char* file) { ASSERT_EQ(0, ::mkdir(root.at(file).c_str(), 0755)); },
       "is not a regular file"},
      {"a pipe",
       [](xrv_test::TempRoot& root, const char* file) { ASSERT_EQ(0, ::mkfifo(root.at(file).c_str(), 0644)); },
       "is not a regular file"},
      {"empty", [](xrv_test::TempRoot& root, const char* file) { root.write_file(file, ""); }, "holds 0 bytes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "/etc/unreadable-" + std::to_string(++n) + ".pem";
    c.make(root_, file.c_str());
    Listener service;
    ASSERT_NE(0, service.port());
    xrv_diag_sink_clear();
    HttpsRequest r = request("https://127.0.0.1:" + std::to_string(service.port()) + kPath);
    r.ca_file = file.c_str();
    const Outcome o = run(r);
    EXPECT_EQ(-1, o.rc);
    EXPECT_STREQ("CA file", o.result.failed_step);
    EXPECT_EQ(CURLE_SSL_CACERT_BADFILE, o.result.code);
    EXPECT_FALSE(service.connected()) << "a connection was tried";
    EXPECT_TRUE(xrv_test::diag_contains("CA file " + file + " " + c.says + "; no connection tried"));
  }
}

// A service whose certificate the CA vouches for, but for other names than the
// one in the URL, is refused.
TEST_F(HttpsExchangeTest, AHostNameTheCertificateDoesNotNameIsRefused) {
  // A second platform on another loopback address; its certificate names
  // localhost, 127.0.0.1 and ::1 only.
  xrv_test::TempRoot other_root;
  xrv_seam_host_set_root(root_.path().c_str());  // the test's root stays the run root
  other_root.write_file("/overlay.json", "{\"listen\": {\"host\": \"127.0.0.2\"}}");
  xrv::sim::LocalPlatformOptions options;
  options.root = other_root.path() + "/platform";
  options.config_file = other_root.at("/overlay.json");
  LocalPlatform other(options);
  ASSERT_EQ("127.0.0.2", other.https().host);
  root_.write_file(kCa, read_all(other.ca_file()));
  const Outcome o = run(request(other.https_url(kPath)));
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, o.result.code) << xrv_ulvex::https_error_text(o.result.code);
  EXPECT_TRUE(other.http_requests().empty());
}

// Beyond the bound an answer ends the transfer or is read and dropped, as the
// client asks; the sink never gets more than the bound, in one delivery or many.
struct BoundCase {
  const char* name;
  size_t body_size;
  HttpsOverflow overflow;
  bool chunked;
  int code;
  bool too_long;
  size_t kept;  // bytes the sink got, the answer's first ones
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class HttpsBoundTest : public HttpsExchangeTest, public ::testing::WithParamInterface<BoundCase> {};

constexpr size_t kBound = 100;

const BoundCase kBoundCases[] = {
    {"exactly the bound, ending", kBound, HttpsOverflow::end_transfer, false, CURLE_OK, false, kBound},
    {"exactly the bound in chunks, dropping", kBound, HttpsOverflow::drop_rest, true, CURLE_OK, false, kBound},
    {"one byte more ends the transfer", kBound + 1, HttpsOverflow::end_transfer, false, CURLE_WRITE_ERROR, true, 0},
    {"one byte more is dropped", kBound + 1, HttpsOverflow::drop_rest, false, CURLE_OK, true, kBound},
    {"many chunks more, dropped", 3 * kBound, HttpsOverflow::drop_rest, true, CURLE_OK, true, kBound},
};

TEST_P(HttpsBoundTest, TheAnswerIsBoundedAsAsked) {
  const BoundCase& c = GetParam();
  std::string body;
  for (size_t i = 0; body.size() < c.body_size; ++i) body += static_cast<char>('a' + i % 26);
  HttpScript s = answer(200, body);
  if (c.chunked) {
    s.chunked = true;
    s.chunk_size = 7;
    s.chunk_delay_ms = 1;
  }
  p_->script_http(s);
  HttpsRequest r = request();
  r.answer_max = kBound;
  r.overflow = c.overflow;
  const Outcome o = run(r);
  EXPECT_EQ(c.code, o.result.code) << xrv_ulvex::https_error_text(o.result.code);
  EXPECT_EQ(c.too_long, o.result.answer_too_long);
  EXPECT_EQ(200, o.result.status);
  if (c.overflow == HttpsOverflow::end_transfer && c.too_long) {
    // Whatever came before the delivery that passed the bound, never more.
    EXPECT_LE(o.answer.size(), kBound);
  } else {
    EXPECT_EQ(c.kept, o.answer.size());
  }
  EXPECT_EQ(body.substr(0, o.answer.size()), o.answer);
  EXPECT_EQ(o.answer.size(), o.result.answer_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpsBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& i) {
                           return xrv_test::case_name(i.index, i.param.name);
                         });

TEST_F(HttpsExchangeTest, WithoutASinkTheAnswerIsReadAndDropped) {
  p_->script_http(answer(200, std::string(5000, 'x')));
  HttpsRequest r = request();
  r.answer_max = 0;
  r.sink = nullptr;
  xrv_ulvex::CurlHandle h;
  HttpsResult got;
  EXPECT_EQ(0, xrv_ulvex::https_exchange(h.get(), r, &got));
  EXPECT_EQ(200, got.status);
  EXPECT_EQ(0u, got.answer_bytes);
}

// A service that takes the request and holds it far longer than the time-out
// (then cuts it) ends the exchange at the time-out.
TEST_F(HttpsExchangeTest, AServiceThatHoldsTheRequestEndsAtTheTotalTimeOut) {
  HttpScript hold;
  hold.path = kPath;
  hold.stall_ms = 20000;
  p_->script_http(hold);
  HttpsRequest r = request();
  r.total_timeout_ms = 1000;
  const Outcome o = run(r);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, o.result.code) << xrv_ulvex::https_error_text(o.result.code);
  EXPECT_EQ(1u, requests().size());
}

// A peer that takes the connection and never answers the TLS handshake ends
// the exchange at the connect time-out, with no bound on the whole transfer.
TEST_F(HttpsExchangeTest, ASilentPeerEndsAtTheConnectTimeOut) {
  SilentPeer peer;
  ASSERT_NE(0, peer.port());
  HttpsRequest r = request("https://127.0.0.1:" + std::to_string(peer.port()) + kPath);
  r.connect_timeout_ms = 500;
  r.total_timeout_ms = 0;
  const Outcome o = run(r);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, o.result.code) << xrv_ulvex::https_error_text(o.result.code);
}

TEST_F(HttpsExchangeTest, ARequestThatCannotBeSetUpSendsNothingAndNamesItsStep) {
  HttpsRequest no_url = request();
  no_url.url = nullptr;
  Outcome o = run(no_url);
  EXPECT_EQ(-1, o.rc);
  EXPECT_STREQ("url", o.result.failed_step);

  HttpsRequest unreadable = request("https://[::1");
  unreadable.redirects = HttpsRedirects::same_origin;
  o = run(unreadable);
  EXPECT_EQ(-1, o.rc);
  EXPECT_STREQ("redirects", o.result.failed_step);
  EXPECT_TRUE(requests().empty());
}

}  // namespace
