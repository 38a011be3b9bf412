// The socket layer over loopback sockets and the system resolver.
#include "xrv_pal_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "fake_resolver.h"
#include "xrv_test_support.h"

namespace {

// Checks the socket layer by setting its results beside what plain POSIX calls report for the same
// sockets and addresses. A test opens sockets through the layer or directly and hands each
// descriptor to keep(), so that TearDown closes it even when a failed ASSERT leaves the test
// early. Refusals are checked twice where it matters: by the returned code and by the text left in
// the diagnostic sink. Look-ups of ".xrv-test" names need fake_resolver::script() called first,
// since it sets the list the next look-up returns.
class SocketTest : public xrv_test::RootedTest {
 protected:
  void TearDown() override {
    for (int fd : fds_) close(fd);
    xrv_test::RootedTest::TearDown();
  }
  // Passes the descriptor through so that a creating call can be wrapped in place. A negative
  // value is returned but not recorded, which leaves the check to the test and keeps close() away
  // from it. A test that closes a kept descriptor itself must also take it out of fds_.
  int keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  std::vector<int> fds_;
};

// Sixteen bytes although IPv4 uses four: the UDP test copies and compares 16 bytes from either
// address, so a shorter array would be read past its end.
const uint8_t kLoop4[16] = {127, 0, 0, 1};
const uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The loopback peers of both families.
struct Loopback {
  int family;
  uint32_t ip_type;
  const uint8_t* addr;
  // Also the text looked for in the diagnostics after a successful connect, so it must match what
  // the layer logs for this type.
  const char* name;
};
const Loopback kLoopbacks[] = {{AF_INET, IP_TYPE_IPV4, kLoop4, "IP_TYPE_IPV4"},
                               {AF_INET6, IP_TYPE_IPV6, kLoop6, "IP_TYPE_IPV6"}};

// The port of a socket's own end, or of its peer's.
uint16_t port_of(int fd, bool peer = false) {
  // Large enough for either family. Because it starts zeroed, a call that fails and leaves it
  // untouched yields port 0 through the IPv6 branch.
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  if (peer) getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &sl);
  else getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl);
  // Converted to host order, the order in which the layer takes and reports ports.
  return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}
uint16_t local_port(int fd) { return port_of(fd); }

// A socket of the family bound to its loopback address on a free port.
int bound_loopback(int family, int type) {
  int fd = socket(family, type, 0);
  if (fd < 0) return -1;
  // The zeroed port makes bind() pick a free one; callers read it back with local_port().
  sockaddr_storage ss{};
  socklen_t sl;
  if (family == AF_INET) {
    auto* s = reinterpret_cast<sockaddr_in*>(&ss);
    s->sin_family = AF_INET;
    s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sl = sizeof *s;
  } else {
    auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
    s->sin6_family = AF_INET6;
    s->sin6_addr = in6addr_loopback;
    sl = sizeof *s;
  }
  // On failure nothing is left open, so the caller gets only -1. For IPv6 the tests take that as a
  // machine without the loopback address and skip.
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SocketTest, UnknownIpTypeIsRefusedEverywhere) {
  uint8_t bytes[16] = {};
  char text[64];
  xrv_pal_ip_addr recs[5] = {};
  // A real descriptor, so that the refusals below come from the type 3 and not from the descriptor
  // check that connect makes first.
  int fd = keep(socket(AF_INET, SOCK_DGRAM, 0));
  char buf[4];
  // The refusal of an unknown type differs by call: 7 from create and pton, a null pointer from
  // ntop, the DNS failure code from the resolver, and -1 from connect, sendto and recvfrom.
  EXPECT_EQ(7, xrv_pal_socket_create(3, XRV_PAL_SOCK_STREAM));
  EXPECT_TRUE(xrv_test::diag_contains("ip_type is invalid"));
  EXPECT_EQ(7, xrv_pal_inet_pton(3, "127.0.0.1", bytes));
  EXPECT_EQ(nullptr, xrv_pal_inet_ntop(3, kLoop4, text, sizeof text));
  EXPECT_EQ(XRV_PAL_DNS_FAIL, xrv_pal_getaddrinfo("localhost", nullptr, recs, 3));
  EXPECT_TRUE(xrv_test::diag_contains("DNS resolution failure"));
  EXPECT_EQ(-1, xrv_pal_socket_connect(fd, kLoop4, 1, 3));
  EXPECT_EQ(-1, xrv_pal_socket_sendto(fd, "x", 1, kLoop4, 1, 3));
  EXPECT_EQ(-1, xrv_pal_socket_recvfrom(fd, buf, sizeof buf, kLoop4, 1, 3, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("ip is not IPV4 or IPV6"));
}

TEST_F(SocketTest, UnspecifiedTypeHasNoSocketAndNoPeer) {
  int fd = keep(socket(AF_INET, SOCK_DGRAM, 0));
  char buf[4];
  // Unlike the unknown type 3, which create answers with 7, the unspecified type gets -1 and the
  // message of a failed creation.
  EXPECT_EQ(-1, xrv_pal_socket_create(IP_TYPE_UNSPEC, XRV_PAL_SOCK_DGRAM));
  EXPECT_TRUE(xrv_test::diag_contains("socket create failed"));
  EXPECT_EQ(-1, xrv_pal_socket_connect(fd, kLoop4, 1, IP_TYPE_UNSPEC));
  EXPECT_EQ(-1, xrv_pal_socket_sendto(fd, "x", 1, kLoop4, 1, IP_TYPE_UNSPEC));
  EXPECT_EQ(-1, xrv_pal_socket_recvfrom(fd, buf, sizeof buf, kLoop4, 1, IP_TYPE_UNSPEC, nullptr));
}

TEST_F(SocketTest, SocketCreation) {
  EXPECT_EQ(7, xrv_pal_socket_create(IP_TYPE_IPV4, 2));
  EXPECT_TRUE(xrv_test::diag_contains("sock_type is invalid"));
  struct Case {
    uint32_t ip_type, sock_type;
    int family, type;
  } cases[] = {{IP_TYPE_IPV4, XRV_PAL_SOCK_STREAM, AF_INET, SOCK_STREAM},
               {IP_TYPE_IPV4, XRV_PAL_SOCK_DGRAM, AF_INET, SOCK_DGRAM},
               {IP_TYPE_IPV6, XRV_PAL_SOCK_STREAM, AF_INET6, SOCK_STREAM},
               {IP_TYPE_IPV6, XRV_PAL_SOCK_DGRAM, AF_INET6, SOCK_DGRAM}};
  for (const Case& c : cases) {
    int fd = keep(xrv_pal_socket_create(c.ip_type, c.sock_type));
    ASSERT_GE(fd, 0);
    int family = 0, type = 0;
    socklen_t l = sizeof family;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &l);
    // getsockopt() writes the length back through l, so it is set again before the second query.
    l = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l);
    EXPECT_EQ(c.family, family);
    EXPECT_EQ(c.type, type);
  }
  EXPECT_TRUE(xrv_test::diag_contains("socket create success"));
}

TEST_F(SocketTest, MissingPointers) {
  int fd = keep(socket(AF_INET, SOCK_DGRAM, 0));
  uint8_t bytes[16];
  char text[64];
  char buf[4];
  xrv_pal_ip_addr recs[5];
  // Three arguments are wrong at once: descriptor, address and type. The answer 7 with the
  // descriptor's message fixes the order of the checks; a null address alone gives 8, as the next
  // call shows.
  EXPECT_EQ(7, xrv_pal_socket_connect(-1, nullptr, 1, 3)) << "a bad descriptor comes first";
  EXPECT_TRUE(xrv_test::diag_contains("fd is invalid param"));
  EXPECT_EQ(8, xrv_pal_socket_connect(fd, nullptr, 1, IP_TYPE_IPV4));
  EXPECT_EQ(8, xrv_pal_socket_bind(fd, nullptr, 1));
  EXPECT_TRUE(xrv_test::diag_contains("ip_addr is NULL"));
  EXPECT_EQ(8, xrv_pal_socket_sendto(fd, nullptr, 1, kLoop4, 1, IP_TYPE_IPV4));
  EXPECT_EQ(8, xrv_pal_socket_sendto(fd, "x", 1, nullptr, 1, IP_TYPE_IPV4));
  EXPECT_EQ(8, xrv_pal_socket_recvfrom(fd, nullptr, 4, kLoop4, 1, IP_TYPE_IPV4, nullptr));
  EXPECT_EQ(8, xrv_pal_socket_recvfrom(fd, buf, sizeof buf, nullptr, 1, IP_TYPE_IPV4, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("ip_addr is NULL or data is NULL"));
  EXPECT_EQ(8, xrv_pal_getaddrinfo(nullptr, nullptr, recs, IP_TYPE_IPV4));
  EXPECT_EQ(8, xrv_pal_getaddrinfo("localhost", nullptr, nullptr, IP_TYPE_IPV4));
  EXPECT_TRUE(xrv_test::diag_contains("hostname or addrinfo is NULL"));
  // The text conversions do not use 8 for a missing pointer: pton answers 7 and ntop a null
  // pointer.
  EXPECT_EQ(7, xrv_pal_inet_pton(IP_TYPE_IPV4, nullptr, bytes));
  EXPECT_EQ(7, xrv_pal_inet_pton(IP_TYPE_IPV4, "1.2.3.4", nullptr));
  EXPECT_EQ(nullptr, xrv_pal_inet_ntop(IP_TYPE_IPV4, nullptr, text, sizeof text));
  EXPECT_EQ(nullptr, xrv_pal_inet_ntop(IP_TYPE_IPV4, kLoop4, nullptr, 16));
  EXPECT_TRUE(xrv_test::diag_contains("src or dst is NULL"));
}

TEST_F(SocketTest, AddressTextConversions) {
  struct Case {
    uint32_t ip_type;
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {IP_TYPE_IPV4, "192.0.2.7", {192, 0, 2, 7}},
      {IP_TYPE_IPV6, "2001:db8::1", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t bytes[16] = {};
    ASSERT_EQ(0, xrv_pal_inet_pton(c.ip_type, c.text, bytes));
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(bytes, bytes + c.bytes.size()));
    char text[64];
    // Compares pointers, not text: on success ntop returns the caller's own buffer. The contents
    // are compared on the next line.
    EXPECT_EQ(text, xrv_pal_inet_ntop(c.ip_type, bytes, text, sizeof text));
    EXPECT_STREQ(c.text, text);
    // Exactly room for the text and its terminator, then one byte less.
    int32_t need = static_cast<int32_t>(std::strlen(c.text)) + 1;
    EXPECT_EQ(text, xrv_pal_inet_ntop(c.ip_type, bytes, text, need));
    EXPECT_EQ(nullptr, xrv_pal_inet_ntop(c.ip_type, bytes, text, need - 1));
  }
  uint8_t bytes[16];
  EXPECT_EQ(-1, xrv_pal_inet_pton(IP_TYPE_IPV4, "300.1.1.1", bytes));
  // Valid IPv6 text is still a failure under the IPv4 type; the family is not guessed from the
  // text.
  EXPECT_EQ(-1, xrv_pal_inet_pton(IP_TYPE_IPV4, "::1", bytes));
  EXPECT_EQ(-1, xrv_pal_inet_pton(IP_TYPE_UNSPEC, "127.0.0.1", bytes));
  EXPECT_TRUE(xrv_test::diag_contains("pton switch failed"));

  char text[64];
  // The loop above has already made ntop fail, so the sink is emptied to tie the next message to
  // the call with size 0.
  xrv_diag_sink_clear();
  EXPECT_EQ(nullptr, xrv_pal_inet_ntop(IP_TYPE_IPV4, kLoop4, text, 0));
  EXPECT_TRUE(xrv_test::diag_contains("ntop switch failed"));
  // A negative size has its own message, while size 0 ends in the same one as a failed conversion.
  EXPECT_EQ(nullptr, xrv_pal_inet_ntop(IP_TYPE_IPV4, kLoop4, text, -1));
  EXPECT_TRUE(xrv_test::diag_contains("size num is invalid"));
  EXPECT_EQ(nullptr, xrv_pal_inet_ntop(IP_TYPE_UNSPEC, kLoop4, text, sizeof text));
}

// The records must be the resolver's own list, in its order, at most five, and
// nothing beyond the filled records may be written.
TEST_F(SocketTest, ResolutionMatchesTheSystemResolver) {
  struct Case {
    const char* host;
    uint32_t ip_type;
    int family;
  } cases[] = {{"localhost", IP_TYPE_IPV4, AF_INET},     {"localhost", IP_TYPE_IPV6, AF_INET6},
               {"localhost", IP_TYPE_UNSPEC, AF_UNSPEC}, {"127.0.0.1", IP_TYPE_IPV4, AF_INET},
               {"::1", IP_TYPE_IPV6, AF_INET6},          {"::1", IP_TYPE_IPV4, AF_INET}};
  for (const Case& c : cases) {
    for (bool with_port : {false, true}) {
      SCOPED_TRACE(std::string(c.host) + " type " + std::to_string(c.ip_type) + (with_port ? " port 123" : ""));
      addrinfo hints{};
      // The socket type is left open in the hints, so the resolver may list one address several
      // times, once per socket type. The repeats are kept in want and count towards the five.
      hints.ai_flags = AI_PASSIVE;
      hints.ai_family = c.family;
      addrinfo* list = nullptr;
      int sys = getaddrinfo(c.host, with_port ? "123" : nullptr, &hints, &list);
      std::vector<std::vector<uint8_t>> want;
      // Counts usable addresses, not list entries: an entry of another family is passed over
      // without using up one of the five places.
      for (addrinfo* ai = list; ai && want.size() < 5; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
          auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
          want.emplace_back(a, a + 4);
        } else if (ai->ai_family == AF_INET6) {
          auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
          want.emplace_back(a, a + 16);
        }
      }
      if (list) freeaddrinfo(list);

      // Two records more than the limit of five. They and the 0xAB fill reveal a write past the
      // last filled record.
      xrv_pal_ip_addr recs[7];
      std::memset(recs, 0xAB, sizeof recs);
      uint16_t port = 123;
      int32_t rc = xrv_pal_getaddrinfo(c.host, with_port ? &port : nullptr, recs, c.ip_type);
      // Taken, for example, by "::1" asked for as IPv4. With want empty, the tail check below
      // starts at recs[0], so a failed look-up must leave the whole array untouched.
      if (sys != 0) {
        EXPECT_EQ(XRV_PAL_DNS_FAIL, rc);
        want.clear();
      } else {
        ASSERT_EQ(0, rc);
      }
      for (size_t i = 0; i < want.size(); ++i) {
        const size_t n = want[i].size();
        // 2 and 10 are the Linux values of AF_INET and AF_INET6; the record's family field is held
        // to these numbers.
        EXPECT_EQ(n == 4 ? 2 : 10, recs[i].family);
        EXPECT_EQ(want[i], std::vector<uint8_t>(recs[i].addr, recs[i].addr + n));
        // An IPv4 record has only its first 4 address bytes written. Bytes 4 to 15 keep what the
        // caller had there, so code reading a record must go by its family.
        for (size_t b = n; b < 16; ++b) EXPECT_EQ(0xAB, recs[i].addr[b]) << "byte " << b << " of an IPv4 record";
        EXPECT_EQ(with_port ? 123 : 0, recs[i].port);
      }
      const auto* tail = reinterpret_cast<const uint8_t*>(&recs[want.size()]);
      const auto* end = reinterpret_cast<const uint8_t*>(&recs[7]);
      for (const uint8_t* p = tail; p < end; ++p) ASSERT_EQ(0xAB, *p) << "written beyond the filled records";
    }
  }
}

TEST_F(SocketTest, LocalhostResolvesToLoopbackForIpv4) {
  xrv_pal_ip_addr recs[5] = {};
  uint16_t port = 8883;
  ASSERT_EQ(0, xrv_pal_getaddrinfo("localhost", &port, recs, IP_TYPE_IPV4));
  EXPECT_EQ(AF_INET, recs[0].family);
  EXPECT_EQ(0, std::memcmp(kLoop4, recs[0].addr, 4));
  EXPECT_EQ(8883, recs[0].port);
  // The records are reused without clearing, so the family and address seen here must come from
  // this second look-up.
  ASSERT_EQ(0, xrv_pal_getaddrinfo("::1", &port, recs, IP_TYPE_IPV6));
  EXPECT_EQ(AF_INET6, recs[0].family);
  EXPECT_EQ(0, std::memcmp(kLoop6, recs[0].addr, 16));
}

TEST_F(SocketTest, UnknownHostFailsResolution) {
  xrv_pal_ip_addr recs[5];
  // The top-level name "invalid" is reserved and does not resolve, so the failure does not depend
  // on the network.
  EXPECT_EQ(XRV_PAL_DNS_FAIL, xrv_pal_getaddrinfo("no-such-host.invalid", nullptr, recs, IP_TYPE_UNSPEC));
  EXPECT_TRUE(xrv_test::diag_contains("DNS resolution failure"));
}

TEST_F(SocketTest, TcpConnect) {
  for (const Loopback& c : kLoopbacks) {
    SCOPED_TRACE(c.name);
    int listener = keep(bound_loopback(c.family, SOCK_STREAM));
    // Skipping leaves the whole test, which costs nothing because IPv4 comes first in kLoopbacks
    // and has been checked by then. A missing IPv4 loopback fails at the next line instead.
    if (listener < 0 && c.family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_GE(listener, 0);
    // The backlog lets the kernel complete the connection before accept() is called, so one thread
    // can play both ends.
    ASSERT_EQ(0, listen(listener, 1));
    uint16_t port = local_port(listener);
    int fd = keep(xrv_pal_socket_create(c.ip_type, XRV_PAL_SOCK_STREAM));
    ASSERT_EQ(0, xrv_pal_socket_connect(fd, c.addr, port, c.ip_type));
    EXPECT_TRUE(xrv_test::diag_contains(c.name));
    int peer = keep(accept(listener, nullptr, nullptr));
    // The accepted socket's peer port equals the connecting socket's own port, which shows that
    // the connection came from fd.
    EXPECT_EQ(local_port(fd), port_of(peer, true));
    // Nothing listens on the port once the listener is gone.
    close(listener);
    // Without this TearDown would close the number a second time. The kernel hands out the lowest
    // free descriptor, so the socket created next may well have that same number.
    fds_.erase(std::find(fds_.begin(), fds_.end(), listener));
    int again = keep(xrv_pal_socket_create(c.ip_type, XRV_PAL_SOCK_STREAM));
    EXPECT_EQ(-1, xrv_pal_socket_connect(again, c.addr, port, c.ip_type));
    EXPECT_TRUE(xrv_test::diag_contains("connect failed"));
  }
}

// A datagram from someone other than the expected peer is delivered, and the
// true sender is reported so that the caller can refuse it.
TEST_F(SocketTest, UdpLoopbackReportsTheTrueSender) {
  for (const Loopback& c : kLoopbacks) {
    SCOPED_TRACE(c.name);
    int server = keep(bound_loopback(c.family, SOCK_DGRAM));
    if (server < 0 && c.family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_GE(server, 0);
    int client = keep(xrv_pal_socket_create(c.ip_type, XRV_PAL_SOCK_DGRAM));
    int stranger = keep(bound_loopback(c.family, SOCK_DGRAM));
    ASSERT_GE(client, 0);
    ASSERT_GE(stranger, 0);
    const uint16_t server_port = local_port(server);

    // The client is not bound, so it gets its port only with this first send. Reading client_port
    // any earlier would give 0.
    ASSERT_EQ(48, xrv_pal_socket_sendto(client, std::string(48, 'q').data(), 48, c.addr, server_port, c.ip_type));
    const uint16_t client_port = local_port(client);
    // Both datagrams are queued before the first receive, and the two receives below count on
    // getting them in the order sent.
    ASSERT_EQ(5, xrv_pal_socket_sendto(stranger, "spoof", 5, c.addr, server_port, c.ip_type));

    // A writable copy, so that the check after the second receive can show that the layer did not
    // put the sender's address into it.
    uint8_t expected[16];
    std::memcpy(expected, c.addr, 16);
    char buf[64];
    xrv_pal_ip_addr from;
    ASSERT_EQ(48, xrv_pal_socket_recvfrom(server, buf, sizeof buf, expected, client_port, c.ip_type, &from));
    EXPECT_EQ(c.family, from.family);
    EXPECT_EQ(client_port, from.port);
    // For IPv4 only 4 bytes are compared: from is not initialised, and the rest of its address is
    // not promised.
    EXPECT_EQ(0, std::memcmp(c.addr, from.addr, c.family == AF_INET ? 4 : 16));

    // Expecting the client, the stranger's datagram still arrives, under its own name.
    ASSERT_EQ(5, xrv_pal_socket_recvfrom(server, buf, sizeof buf, expected, client_port, c.ip_type, &from));
    EXPECT_EQ(0, std::memcmp("spoof", buf, 5));
    EXPECT_EQ(local_port(stranger), from.port);
    EXPECT_NE(client_port, from.port);
    EXPECT_EQ(0, std::memcmp(c.addr, expected, 16)) << "the caller's address is left alone";

    // Reporting the sender is optional.
    ASSERT_EQ(1, xrv_pal_socket_sendto(client, "z", 1, c.addr, server_port, c.ip_type));
    EXPECT_EQ(1, xrv_pal_socket_recvfrom(server, buf, sizeof buf, expected, client_port, c.ip_type, nullptr));
  }
}

TEST_F(SocketTest, SendAndReceiveErrors) {
  char buf[4];
  // The bad descriptor is answered here with -1 and the message of a failed send, whereas connect
  // answers 7 for the same descriptor.
  EXPECT_EQ(-1, xrv_pal_socket_sendto(-1, "x", 1, kLoop4, 9, IP_TYPE_IPV4));
  EXPECT_TRUE(xrv_test::diag_contains("send failed"));
  EXPECT_EQ(-1, xrv_pal_socket_recvfrom(-1, buf, sizeof buf, kLoop4, 9, IP_TYPE_IPV4, nullptr));
  // The spelling is that of the logged text and has to match it.
  EXPECT_TRUE(xrv_test::diag_contains("recive failed"));
}

TEST_F(SocketTest, BindUsesTheFirstFourAddressBytes) {
  int fd = keep(xrv_pal_socket_create(IP_TYPE_IPV4, XRV_PAL_SOCK_DGRAM));
  // bind takes no address type. The bytes after the fourth are non-zero on purpose, so that a bind
  // that made use of them would not end up at 127.0.0.1.
  const uint8_t addr[16] = {127, 0, 0, 1, 0xfe, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(0, xrv_pal_socket_bind(fd, addr, 0));
  sockaddr_in sin{};
  socklen_t sl = sizeof sin;
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &sl));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), sin.sin_addr.s_addr);
  // The port is now taken by this socket.
  int other = keep(xrv_pal_socket_create(IP_TYPE_IPV4, XRV_PAL_SOCK_DGRAM));
  // The port read back is in network order and the layer takes host order, hence ntohs(). The same
  // address and port are already held by fd, so this bind must fail.
  EXPECT_EQ(-1, xrv_pal_socket_bind(other, addr, ntohs(sin.sin_port)));
  EXPECT_TRUE(xrv_test::diag_contains("bind failed"));
}

// Scripted resolver answers: more entries than records, families to skip,
// nothing usable, nothing at all.
TEST_F(SocketTest, ResolutionKeepsTheFirstFiveUsableEntriesInOrder) {
  using fake_resolver::Entry;
  fake_resolver::script({{AF_INET, "10.0.0.1", 53},
                         {AF_UNIX, "", 0},
                         {AF_INET6, "2001:db8::2", 53},
                         {AF_INET, "10.0.0.3", 53},
                         {AF_INET, "10.0.0.3", 53},
                         {AF_INET6, "2001:db8::5", 53},
                         {AF_INET, "10.0.0.6", 53},
                         {AF_INET, "10.0.0.7", 53}});
  xrv_pal_ip_addr recs[8];
  std::memset(recs, 0xAB, sizeof recs);
  ASSERT_EQ(0, xrv_pal_getaddrinfo("many.xrv-test", nullptr, recs, IP_TYPE_UNSPEC));
  const char* want[] = {"10.0.0.1", "2001:db8::2", "10.0.0.3", "10.0.0.3", "2001:db8::5"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const bool v6 = std::strchr(want[i], ':') != nullptr;
    EXPECT_EQ(v6 ? AF_INET6 : AF_INET, recs[i].family);
    uint8_t bytes[16];
    // The system's inet_pton() gives the expected bytes, so a mistake in the layer's own
    // conversion could not hide here. It returns 1 on success, where the layer's returns 0.
    ASSERT_EQ(1, inet_pton(v6 ? AF_INET6 : AF_INET, want[i], bytes));
    EXPECT_EQ(0, std::memcmp(bytes, recs[i].addr, v6 ? 16 : 4));
    // No port was passed, so the record carries the one from the resolver's entry.
    EXPECT_EQ(53, recs[i].port);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(&recs[5]);
  for (; p < reinterpret_cast<const uint8_t*>(&recs[8]); ++p) ASSERT_EQ(0xAB, *p) << "record 6 or later was written";
  EXPECT_EQ(0, fake_resolver::outstanding()) << "the result list was not freed";
}

TEST_F(SocketTest, ResolutionWithoutUsableAddresses) {
  xrv_pal_ip_addr recs[5];
  fake_resolver::script({{AF_UNIX, "", 0}, {AF_PACKET, "", 0}});
  // A list that holds entries but no usable address has its own code, apart from the failure
  // reported below for an empty list.
  EXPECT_EQ(XRV_PAL_DNS_NO_ADDR, xrv_pal_getaddrinfo("odd.xrv-test", nullptr, recs, IP_TYPE_UNSPEC));
  EXPECT_TRUE(xrv_test::diag_contains("IP ontaining failure"));
  fake_resolver::script({});
  EXPECT_EQ(XRV_PAL_DNS_FAIL, xrv_pal_getaddrinfo("empty.xrv-test", nullptr, recs, IP_TYPE_UNSPEC));
  EXPECT_TRUE(xrv_test::diag_contains("getaddrinfo result is NULL"));
  // Covers the first look-up above all: its list must be freed although no record was filled from
  // it.
  EXPECT_EQ(0, fake_resolver::outstanding());
}

}  // namespace
