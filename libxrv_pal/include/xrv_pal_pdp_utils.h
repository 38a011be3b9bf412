// Small helpers of the data-call module: address texts, bytes as hex text, the
// call's DNS servers on top of the resolver file, an interface's byte counters,
// and the serving network's codes as text.
#ifndef XRV_PAL_PDP_UTILS_H
#define XRV_PAL_PDP_UTILS_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_IPV4_STR_MIN 16
#define XRV_PAL_IPV6_STR_MIN 46
#define XRV_PAL_RESOLV_CONF "/etc/resolv.conf"
// Old resolver lines carried over below the new servers.
#define XRV_PAL_RESOLV_KEEP_LINES 16

// The modem's IPv4 value (first octet in the most significant byte) as dotted
// text; ip_str must hold at least 16 bytes. 0 or -1.
XRV_PAL_API int32_t xrv_pal_covert_ip_to_str(uint32_t ip, char* ip_str, uint32_t size);

// A 16-byte IPv6 address (network order) as text; ip_str must hold at least
// 46 bytes. 0 or -1.
XRV_PAL_API int32_t xrv_pal_covert_ipv6_to_str(const uint8_t* ipv6, char* ip_str, uint32_t size);

// Bytes as upper-case hex digits, high nibble first, with a terminator.
// Returns the number of digits written (2 * count), or -1 when str cannot hold
// them and the terminator (nothing is written then).
XRV_PAL_API int32_t xrv_pal_hex_BinaryToString(const uint8_t* bin, uint32_t count, char* str, uint32_t size);

// Rewrites the resolver file with the two servers on top, followed by at most 16
// of its old lines that name neither server. 0 or -1 (file unchanged).
XRV_PAL_API int32_t xrv_pal_insert_dns_addr_top(const char* primary, const char* secondary);

// The transmitted and received byte counts of a network interface, from its
// sysfs statistics. The counters are 64-bit: a busy link passes 4 GiB.
// 0 or -1.
XRV_PAL_API int32_t xrv_pal_get_traffic_by_interface_name(const char* ifname, uint64_t* tx_bytes, uint64_t* rx_bytes);

// The serving network's MCC (three digits) and MNC (two or three digits, as the
// network gives them), leading zeros kept, each into a buffer of at least 4
// bytes. 0; 7 for a null buffer; -1 on any other failure.
XRV_PAL_API int32_t xrv_pal_get_register_info_str(char* mcc, char* mnc);

// The data call's PDP IP type: not kept by this module, always 0.
XRV_PAL_API int32_t xrv_pal_get_pdp_ip_type(void);

#ifdef __cplusplus
}
#endif

#endif
