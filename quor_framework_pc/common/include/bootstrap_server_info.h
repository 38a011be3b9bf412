// The cloud settings of one mobile country as the bootstrap hands them out: MQTT
// access to the platform, the URLs and tokens of the log upload, the cell-based
// location service and the eSIM status service, and up to four IoT APN entries with
// the ICCID prefixes they serve.
//
// The record is a plain value without pointers and is copied whole wherever it
// travels. It is also the stored format of each slot of the bootstrap cache in NV,
// so its byte layout is fixed: integers little-endian, every text NUL-terminated and
// NUL-padded, holding at most its size less one characters.
//
// The MQTT password, each APN password, encryptKey and the three tokens are
// credentials handed out at run time: no reader logs them or shows them unmasked.
#ifndef BOOTSTRAP_SERVER_INFO_H
#define BOOTSTRAP_SERVER_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOOTSTRAP_APN_ENTRY_COUNT 4
#define BOOTSTRAP_ICCID_PREFIX_COUNT 5

// One IoT APN as the bootstrap service describes it, 471 bytes.
typedef struct bootstrap_apns_entry {
  char apn_type[3];             // "1" attach APN, "2" internet APN, "3" both
  char verification_method[6];  // "PAP" or "CHAP", any letter case
  char ip_type[8];              // "IPV4", "IPV6" or "IPV4V6", any letter case
  char apn[51];
  char username[51];
  char password[51];
  char iccid[BOOTSTRAP_ICCID_PREFIX_COUNT][26];  // ICCID prefixes; empty = absent
  char apn_text[171];  // the service's "apn" text as received: the fields above joined by commas
} bootstrap_apns_entry;

// The settings of one country, 3464 bytes.
typedef struct xrv_in_use_server_info {
  uint32_t ssl_enable;  // always 0 here; TLS follows from protocol
  int32_t port;         // MQTT broker port
  int32_t encryptType;  // 1: platform payloads encrypted with encryptKey
  uint32_t reserved;
  int64_t cache_time;  // Unix seconds from which the settings must be fetched again
  char company[17];
  char model[17];
  char sn[21];
  char protocol[6];     // "mqtts" turns TLS on for the platform connection
  char encryptKey[37];  // payload key, 32 hexadecimal digits
  char username[37];
  char password[37];
  char host[73];  // MQTT broker host
  char logger_url[151];
  char locate_url[151];
  char service_url[151];
  char logger_token[137];
  char locate_token[137];
  char service_token[137];
  char pecUrl[151];
  char mno_url[151];  // eSIM status service
  char mno_token[137];
  int32_t mno_type;
  int32_t profileCheck;  // 1 on, 0 off, -1 "mno" given without a numeric profileCheck
  bootstrap_apns_entry apns[BOOTSTRAP_APN_ENTRY_COUNT];
} xrv_in_use_server_info;

#ifdef __cplusplus
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the server-info record is stored little-endian as it lies in memory");

static_assert(sizeof(bootstrap_apns_entry) == 471, "APN entry is 471 bytes");
static_assert(offsetof(bootstrap_apns_entry, verification_method) == 3, "verification_method at 3");
static_assert(offsetof(bootstrap_apns_entry, ip_type) == 9, "ip_type at 9");
static_assert(offsetof(bootstrap_apns_entry, apn) == 17, "apn at 17");
static_assert(offsetof(bootstrap_apns_entry, username) == 68, "username at 68");
static_assert(offsetof(bootstrap_apns_entry, password) == 119, "password at 119");
static_assert(offsetof(bootstrap_apns_entry, iccid) == 170, "iccid at 170");
static_assert(offsetof(bootstrap_apns_entry, apn_text) == 300, "apn_text at 300");

static_assert(sizeof(xrv_in_use_server_info) == 3464, "server-info record is 3464 bytes");
static_assert(offsetof(xrv_in_use_server_info, port) == 4, "port at 4");
static_assert(offsetof(xrv_in_use_server_info, encryptType) == 8, "encryptType at 8");
static_assert(offsetof(xrv_in_use_server_info, cache_time) == 16, "cache_time at 16");
static_assert(offsetof(xrv_in_use_server_info, company) == 24, "company at 24");
static_assert(offsetof(xrv_in_use_server_info, model) == 41, "model at 41");
static_assert(offsetof(xrv_in_use_server_info, sn) == 58, "sn at 58");
static_assert(offsetof(xrv_in_use_server_info, protocol) == 79, "protocol at 79");
static_assert(offsetof(xrv_in_use_server_info, encryptKey) == 85, "encryptKey at 85");
static_assert(offsetof(xrv_in_use_server_info, username) == 122, "username at 122");
static_assert(offsetof(xrv_in_use_server_info, password) == 159, "password at 159");
static_assert(offsetof(xrv_in_use_server_info, host) == 196, "host at 196");
static_assert(offsetof(xrv_in_use_server_info, logger_url) == 269, "logger_url at 269");
static_assert(offsetof(xrv_in_use_server_info, locate_url) == 420, "locate_url at 420");
static_assert(offsetof(xrv_in_use_server_info, service_url) == 571, "service_url at 571");
static_assert(offsetof(xrv_in_use_server_info, logger_token) == 722, "logger_token at 722");
static_assert(offsetof(xrv_in_use_server_info, locate_token) == 859, "locate_token at 859");
static_assert(offsetof(xrv_in_use_server_info, service_token) == 996, "service_token at 996");
static_assert(offsetof(xrv_in_use_server_info, pecUrl) == 1133, "pecUrl at 1133");
static_assert(offsetof(xrv_in_use_server_info, mno_url) == 1284, "mno_url at 1284");
static_assert(offsetof(xrv_in_use_server_info, mno_token) == 1435, "mno_token at 1435");
static_assert(offsetof(xrv_in_use_server_info, mno_type) == 1572, "mno_type at 1572");
static_assert(offsetof(xrv_in_use_server_info, profileCheck) == 1576, "profileCheck at 1576");
static_assert(offsetof(xrv_in_use_server_info, apns) == 1580, "apns at 1580");
#endif

#endif  // BOOTSTRAP_SERVER_INFO_H
