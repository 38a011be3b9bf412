/*
 * Wraps the system's socket, address conversion and name resolution calls behind the platform's
 * own IP type codes and a fixed address record. Each call that takes an IP type looks it up in one
 * table, and connect, send and receive further insist on IPv4 or IPv6. Outgoing addresses pass
 * through make_sockaddr, and resolved or received ones come back through fill_record, so ports are
 * in host order on the caller's side. Sockets are plain system descriptors owned by the caller,
 * and no state is kept here between calls.
 */
#include "xrv_pal_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "xrv_pal_log.h"

#define SOCKET_TAG "SOCKET"

namespace {

// The IP types and the system families they select.
struct IpTypeRow {
  uint32_t ip_type;
  int family;
  const char* name;
};
// The unspecified type passes the plain lookup, and for name resolution it means either family. It
// names no address format, so text conversion with it fails in the system call.
const IpTypeRow kIpTypes[] = {
    {IP_TYPE_IPV4, AF_INET, "IP_TYPE_IPV4"},
    {IP_TYPE_IPV6, AF_INET6, "IP_TYPE_IPV6"},
    {IP_TYPE_UNSPEC, AF_UNSPEC, "IP_TYPE_UNSPEC"},
};

const IpTypeRow* ip_type_row(uint32_t ip_type) {
  for (const IpTypeRow& row : kIpTypes) {
    if (row.ip_type == ip_type) return &row;
  }
  return nullptr;
}

// Connect, send and receive need a concrete family.
const IpTypeRow* ip_type_row_concrete(uint32_t ip_type) {
  const IpTypeRow* row = ip_type_row(ip_type);
  return row && row->family != AF_UNSPEC ? row : nullptr;
}

// The system socket address of a 16-byte address, a port in host order and a
// concrete family.
socklen_t make_sockaddr(int family, const uint8_t* addr, uint16_t port, sockaddr_storage* out) {
  // Clearing the whole storage also leaves the IPv6 flow information and scope id at 0.
  std::memset(out, 0, sizeof *out);
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    sin->sin_family = AF_INET;
    // Only the port changes byte order: 443 (0x01BB) is stored as the bytes 01 BB. The address
    // bytes are copied as they stand, so they must already be in network order.
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, addr, 4);
    return sizeof *sin;
  }
  // Any family other than AF_INET is treated as IPv6 and reads 16 bytes from addr, which is why
  // callers pass only a concrete family.
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  std::memcpy(&sin6->sin6_addr, addr, 16);
  return sizeof *sin6;
}

// Copies an IPv4 or IPv6 socket address into a record; false for other families.
// Only the bytes of the family are written, so an IPv4 address leaves the last
// 12 bytes of the record's address as they were.
bool fill_record(const sockaddr* sa, xrv_pal_ip_addr* rec) {
  if (sa->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(rec->addr, &sin->sin_addr, 4);
    rec->port = ntohs(sin->sin_port);
    rec->family = AF_INET;
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(rec->addr, &sin6->sin6_addr, 16);
    rec->port = ntohs(sin6->sin6_port);
    rec->family = AF_INET6;
    return true;
  }
  return false;
}

// With EAI_SYSTEM the real cause is in errno, so this has to run before another call can change
// errno.
const char* resolver_error_text(int rc) { return rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc); }

}  // namespace

extern "C" int32_t xrv_pal_socket_create(uint32_t ip_type, uint32_t sock_type) {
  const IpTypeRow* row = ip_type_row(ip_type);
  if (!row) {
    XRV_LOGE(SOCKET_TAG, "ip_type is invalid");
    return 7;
  }
  if (sock_type != XRV_PAL_SOCK_STREAM && sock_type != XRV_PAL_SOCK_DGRAM) {
    XRV_LOGE(SOCKET_TAG, "sock_type is invalid");
    return 7;
  }
  // Protocol 0 lets the system choose the usual one for the type: TCP for a stream, UDP for
  // datagrams.
  int fd = socket(row->family, sock_type == XRV_PAL_SOCK_STREAM ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) {
    XRV_LOGE(SOCKET_TAG, "socket create failed %s", std::strerror(errno));
    return -1;
  }
  XRV_LOGI(SOCKET_TAG, "socket create success");
  return fd;
}

// dst must have room for 4 bytes with IPv4 and 16 with IPv6; the result is in network order, as
// make_sockaddr expects.
extern "C" int32_t xrv_pal_inet_pton(uint32_t ip_type, const char* src, void* dst) {
  const IpTypeRow* row = ip_type_row(ip_type);
  if (!row) {
    XRV_LOGE(SOCKET_TAG, "ip_type is invalid");
    return 7;
  }
  if (!src || !dst) {
    XRV_LOGE(SOCKET_TAG, "src or dst is NULL");
    return 7;
  }
  int rc = inet_pton(row->family, src, dst);
  // inet_pton returns 0 for text that is no valid address and leaves errno alone, so that case
  // gets its own wording. Only -1, an unsupported family, sets errno.
  if (rc != 1) {
    XRV_LOGE(SOCKET_TAG, "pton switch failed %s", rc == 0 ? "not an address of the family" : std::strerror(errno));
    return -1;
  }
  XRV_LOGI(SOCKET_TAG, "pton switch success");
  return 0;
}

extern "C" char* xrv_pal_inet_ntop(uint32_t ip_type, const void* src, char* dst, int32_t size) {
  const IpTypeRow* row = ip_type_row(ip_type);
  if (!row) {
    XRV_LOGE(SOCKET_TAG, "ip_type is invalid");
    return nullptr;
  }
  if (!src || !dst) {
    XRV_LOGE(SOCKET_TAG, "src or dst is NULL");
    return nullptr;
  }
  // Has to come before the cast below: socklen_t is unsigned, so a negative size would turn into a
  // huge one.
  if (size < 0) {
    XRV_LOGE(SOCKET_TAG, "size num is invalid");
    return nullptr;
  }
  // A buffer too small for the text makes inet_ntop fail instead of cutting it. 46 bytes
  // (INET6_ADDRSTRLEN) hold any IPv6 text with its NUL.
  if (!inet_ntop(row->family, src, dst, static_cast<socklen_t>(size))) {
    XRV_LOGE(SOCKET_TAG, "ntop switch failed %s", std::strerror(errno));
    return nullptr;
  }
  XRV_LOGI(SOCKET_TAG, "ntop switch success");
  return dst;
}

// Resolves a name into at most XRV_PAL_ADDRINFO_MAX records, so the caller's array must hold that
// many. The number filled is not returned, and records beyond it keep their earlier content.
// Without a port the records carry port 0.
extern "C" int32_t xrv_pal_getaddrinfo(const char* hostname, const uint16_t* port, xrv_pal_ip_addr* records,
                                       uint32_t ip_type) {
  if (!hostname || !records) {
    XRV_LOGE(SOCKET_TAG, "hostname or addrinfo is NULL");
    return 8;
  }
  XRV_LOGD(SOCKET_TAG, "ip_type: %d", static_cast<int>(ip_type));
  // The socket type stays open, so the resolver may list one address once per type, and each entry
  // takes a record of its own.
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  const IpTypeRow* row = ip_type_row(ip_type);
  // An unknown type asks for a family the resolver refuses.
  hints.ai_family = row ? row->family : -1;
  // The largest port, 65535, needs 6 bytes with its NUL.
  char service[8];
  if (port) std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(*port));

  addrinfo* list = nullptr;
  int rc = getaddrinfo(hostname, port ? service : nullptr, &hints, &list);
  if (rc != 0) {
    XRV_LOGE(SOCKET_TAG, "DNS resolution failure %s", resolver_error_text(rc));
    return XRV_PAL_DNS_FAIL;
  }
  if (!list) {
    XRV_LOGE(SOCKET_TAG, "getaddrinfo result is NULL");
    return XRV_PAL_DNS_FAIL;
  }
  int filled = 0;
  // The index moves on only when a record was filled, so entries of other families leave no gaps.
  for (const addrinfo* ai = list; ai && filled < XRV_PAL_ADDRINFO_MAX; ai = ai->ai_next) {
    if (ai->ai_addr && fill_record(ai->ai_addr, &records[filled])) ++filled;
  }
  // The records hold copies of the address bytes, so the list can go before they are used.
  freeaddrinfo(list);
  if (filled == 0) {
    XRV_LOGE(SOCKET_TAG, "IP ontaining failure");
    return XRV_PAL_DNS_NO_ADDR;
  }
  return 0;
}

// addr must hold 4 bytes for IPv4 or 16 for IPv6. On a non-blocking socket a connection still in
// progress also comes back as -1.
extern "C" int32_t xrv_pal_socket_connect(int32_t fd, const uint8_t* addr, uint16_t port, uint32_t ip_type) {
  if (fd < 0) {
    XRV_LOGE(SOCKET_TAG, "fd is invalid param");
    return 7;
  }
  if (!addr) {
    XRV_LOGE(SOCKET_TAG, "ip_addr is NULL");
    return 8;
  }
  const IpTypeRow* row = ip_type_row_concrete(ip_type);
  if (!row) {
    XRV_LOGE(SOCKET_TAG, "ip is not IPV4 or IPV6");
    return -1;
  }
  XRV_LOGD(SOCKET_TAG, "%s", row->name);
  sockaddr_storage ss;
  socklen_t sl = make_sockaddr(row->family, addr, port, &ss);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&ss), sl) != 0) {
    XRV_LOGE(SOCKET_TAG, "connect failed %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_pal_socket_bind(int32_t fd, const uint8_t* addr, uint16_t port) {
  if (!addr) {
    XRV_LOGE(SOCKET_TAG, "ip_addr is NULL");
    return 8;
  }
  sockaddr_storage ss;
  socklen_t sl = make_sockaddr(AF_INET, addr, port, &ss);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&ss), sl) != 0) {
    XRV_LOGE(SOCKET_TAG, "bind failed %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_pal_socket_sendto(int32_t fd, const void* data, uint32_t len, const uint8_t* addr, uint16_t port,
                                         uint32_t ip_type) {
  if (!addr || !data) {
    XRV_LOGE(SOCKET_TAG, "ip_addr is NULL or data is NULL");
    return 8;
  }
  const IpTypeRow* row = ip_type_row_concrete(ip_type);
  if (!row) {
    XRV_LOGE(SOCKET_TAG, "ip is not IPV4 or IPV6");
    return -1;
  }
  sockaddr_storage ss;
  socklen_t sl = make_sockaddr(row->family, addr, port, &ss);
  ssize_t n = sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(&ss), sl);
  if (n < 0) {
    XRV_LOGE(SOCKET_TAG, "send failed %s", std::strerror(errno));
    return -1;
  }
  // The number of bytes taken, which on a stream socket can be less than len.
  return static_cast<int32_t>(n);
}

// addr and ip_type are checked but do not filter: data from any sender is accepted, and the real
// source is reported through sender, which may be null.
extern "C" int32_t xrv_pal_socket_recvfrom(int32_t fd, void* buf, uint32_t len, const uint8_t* addr, uint16_t port,
                                           uint32_t ip_type, xrv_pal_ip_addr* sender) {
  (void)port;
  if (!addr || !buf) {
    XRV_LOGE(SOCKET_TAG, "ip_addr is NULL or data is NULL");
    return 8;
  }
  if (!ip_type_row_concrete(ip_type)) {
    XRV_LOGE(SOCKET_TAG, "ip is not IPV4 or IPV6");
    return -1;
  }
  // Room for either family, so that the sender is reported whole whatever the
  // caller expected.
  sockaddr_storage from;
  std::memset(&from, 0, sizeof from);
  // Goes in as the room available and comes back as the size of the address, so it must be set
  // before each call.
  socklen_t from_len = sizeof from;
  ssize_t n = recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) {
    XRV_LOGE(SOCKET_TAG, "recive failed %s", std::strerror(errno));
    return -1;
  }
  if (sender) {
    // Clears the 12 address bytes that fill_record leaves alone for IPv4. If the system supplies
    // no address, the record stays all zero.
    std::memset(sender, 0, sizeof *sender);
    if (from_len > 0) fill_record(reinterpret_cast<const sockaddr*>(&from), sender);
  }
  // 0 means an empty datagram or, on a stream, that the peer has closed its side.
  return static_cast<int32_t>(n);
}
