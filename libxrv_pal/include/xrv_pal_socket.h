// Sockets and name resolution for the daemon's network clients (MQTT over TCP,
// NTP over UDP). Address families hide behind a small IP type, and resolved
// addresses travel in a fixed record, so that no caller builds a system socket
// address itself. The layer keeps no state, sets no socket option and adds no
// time-out: every call blocks as the system call it wraps.
#ifndef XRV_PAL_SOCKET_H
#define XRV_PAL_SOCKET_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// IP type: the family selector of every call.
typedef uint32_t xrv_pal_ip_type;
enum {
  IP_TYPE_IPV4 = 0,    // AF_INET
  IP_TYPE_IPV6 = 1,    // AF_INET6
  IP_TYPE_UNSPEC = 2,  // either family; meaningful only for name resolution
};

// Socket types of xrv_pal_socket_create.
enum {
  XRV_PAL_SOCK_STREAM = 0,  // TCP
  XRV_PAL_SOCK_DGRAM = 1,   // UDP
};

#define XRV_PAL_ADDRINFO_MAX 5
#define XRV_PAL_DNS_FAIL 1502
#define XRV_PAL_DNS_NO_ADDR 1503

// One resolved address. An IPv4 address fills the first 4 bytes of addr only;
// family (2 or 10, the system's values) tells which bytes count.
typedef struct {
  uint8_t addr[16];  // network byte order
  uint16_t port;     // host byte order
  uint8_t family;
} xrv_pal_ip_addr;

// Results: see each function. 7 marks an invalid type or descriptor, 8 a missing
// pointer, -1 a failure of the system call.
XRV_PAL_API int32_t xrv_pal_socket_create(uint32_t ip_type, uint32_t sock_type);
XRV_PAL_API int32_t xrv_pal_inet_pton(uint32_t ip_type, const char* src, void* dst);
XRV_PAL_API char* xrv_pal_inet_ntop(uint32_t ip_type, const void* src, char* dst, int32_t size);
// Fills at most XRV_PAL_ADDRINFO_MAX records in the resolver's order; records
// after the last filled one are left as they were. port may be null (port 0).
XRV_PAL_API int32_t xrv_pal_getaddrinfo(const char* hostname, const uint16_t* port, xrv_pal_ip_addr* records,
                                        uint32_t ip_type);
XRV_PAL_API int32_t xrv_pal_socket_connect(int32_t fd, const uint8_t* addr, uint16_t port, uint32_t ip_type);
// Binds an IPv4 address: the first four bytes of addr.
XRV_PAL_API int32_t xrv_pal_socket_bind(int32_t fd, const uint8_t* addr, uint16_t port);
XRV_PAL_API int32_t xrv_pal_socket_sendto(int32_t fd, const void* data, uint32_t len, const uint8_t* addr,
                                          uint16_t port, uint32_t ip_type);
// Receives one datagram from any sender. addr, port and ip_type name the peer
// the caller expects (the type sets the family of the address area); the true
// sender is written to *sender when sender is not null, so that the caller can
// refuse a datagram that its peer did not send.
XRV_PAL_API int32_t xrv_pal_socket_recvfrom(int32_t fd, void* buf, uint32_t len, const uint8_t* addr, uint16_t port,
                                            uint32_t ip_type, xrv_pal_ip_addr* sender);

#ifdef __cplusplus
}

static_assert(sizeof(xrv_pal_ip_addr) == 20, "address record layout");
#endif

#endif
