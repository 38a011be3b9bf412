// Stand-in for the platform socket layer while the platform library has none; it
// compiles to nothing once the library's own socket header exists.
#if !__has_include("xrv_pal_socket.h")
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "mqe_socket_shim.h"

namespace {
// Wraps the BSD socket calls so that the address family travels as a small number: 0 for IPv4, 1
// for IPv6, 2 for either. A connection attempt resolves the host into records, creates a socket
// and connects it to one record's address and port. Ports stay in host order between these calls
// and are in network order only inside the socket structures. No state is kept from one call to
// the next.
int family_of(uint32_t ip_type) { return ip_type == 0 ? AF_INET : ip_type == 1 ? AF_INET6 : AF_UNSPEC; }
}  // namespace

extern "C" int32_t xrv_pal_socket_create(uint32_t ip_type, uint32_t sock_type) {
  if (ip_type > 2 || sock_type > 1) return 7;
  return socket(family_of(ip_type), sock_type == 0 ? SOCK_STREAM : SOCK_DGRAM, 0);
}

extern "C" char* xrv_pal_inet_ntop(uint32_t ip_type, const void* src, char* dst, int32_t size) {
  if (ip_type > 2 || !src || !dst || size < 0) return nullptr;
  return inet_ntop(family_of(ip_type), src, dst, static_cast<socklen_t>(size)) ? dst : nullptr;
}

// The caller must supply room for five records. Those past the last result are left untouched, so
// _mqe_try_connect zeroes the array first and stops at the first family of 0.
extern "C" int32_t xrv_pal_getaddrinfo(const char* hostname, const uint16_t* port, xrv_pal_ip_addr* records,
                                       uint32_t ip_type) {
  if (!hostname || !records) return 8;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_PASSIVE;
  // An ip_type above 2 becomes family -1, which the resolver rejects, so the call ends with 1502.
  hints.ai_family = ip_type > 2 ? -1 : family_of(ip_type);
  char service[8] = {0};
  if (port) std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(*port));
  struct addrinfo* list = nullptr;
  if (getaddrinfo(hostname, port ? service : nullptr, &hints, &list) != 0 || !list) return 1502;
  int filled = 0;
  for (struct addrinfo* ai = list; ai && filled < 5; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      // An IPv4 address fills only the first 4 of the 16 bytes; family tells the reader how many
      // count.
      std::memcpy(records[filled].addr, &sa->sin_addr, 4);
      records[filled].port = ntohs(sa->sin_port);
      records[filled].family = 2;
      ++filled;
    } else if (ai->ai_family == AF_INET6) {
      const sockaddr_in6* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      std::memcpy(records[filled].addr, &sa->sin6_addr, 16);
      records[filled].port = ntohs(sa->sin6_port);
      records[filled].family = 10;
      ++filled;
    }
  }
  freeaddrinfo(list);
  return filled ? 0 : 1503;
}

extern "C" int32_t xrv_pal_socket_connect(int32_t fd, const uint8_t* addr, uint16_t port, uint32_t ip_type) {
  if (fd < 0) return 7;
  if (!addr) return 8;
  if (ip_type == 0) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, addr, 4);
    return connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
  }
  if (ip_type == 1) {
    sockaddr_in6 sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    std::memcpy(&sa.sin6_addr, addr, 16);
    return connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
  }
  // An ip_type of 2 names no single address layout, so it cannot be connected.
  return -1;
}
#endif
