// The platform's socket layer as the engine uses it. Until the platform library
// provides its socket header, a minimal local equivalent with the same names and
// arguments stands in (mqe_socket_shim.cpp).
#ifndef MQE_SOCKET_SHIM_H
#define MQE_SOCKET_SHIM_H

#if __has_include("xrv_pal_socket.h")
#include "xrv_pal_socket.h"
#else
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint8_t addr[16];
  uint16_t port;
  uint8_t family;
} xrv_pal_ip_addr;

int32_t xrv_pal_socket_create(uint32_t ip_type, uint32_t sock_type);
char* xrv_pal_inet_ntop(uint32_t ip_type, const void* src, char* dst, int32_t size);
int32_t xrv_pal_getaddrinfo(const char* hostname, const uint16_t* port, xrv_pal_ip_addr* records,
                            uint32_t ip_type);
int32_t xrv_pal_socket_connect(int32_t fd, const uint8_t* addr, uint16_t port, uint32_t ip_type);

#ifdef __cplusplus
}
#endif
#endif

#endif
