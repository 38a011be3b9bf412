// The server-info record described once: every field a door writes into a
// country's settings (the bootstrap service's answer, the host's changes of the
// cache through AT+QXRVLBS) with the rule its value is held to, so that the
// exchange, the host's operations and the client's use of the settings agree on
// what a usable value is.
//
//   - The broker: a host of at most 72 characters, a DNS name or an IP address
//     alone (its port is the port field: a ':' after a name, a path or a user
//     is refused), a port of 1 to 65535.
//   - Payload security: encryptType 0 (none) or 1 (the platform's payloads are
//     encrypted with encryptKey); encryptKey is 32 hexadecimal digits (the 16 key
//     bytes), or empty. A type the device does not know, or type 1 without a
//     usable key, is a security setting the device cannot honour: the settings are
//     refused rather than used in the clear.
//   - The protocol of the MQTT connection: "mqtt" (plain) or "mqtts" (TLS), as
//     written, or none (an answer without one: plain, as "mqtt"). Any other
//     ("MQTTS", "tcp", "mqtt ") would connect in the clear while the platform
//     expects TLS, or send the credentials in clear to a TLS port: the settings
//     are refused. The host names one of the two (kHostProtocol).
//   - The services' URLs: printable ASCII without a space, no scheme but https,
//     a port from 1 to 65535 when they give one.
//   - The other texts: at most what their fields hold, of printable ASCII (they
//     reach HTTP headers and the MQTT connect); the model, which the host's dump
//     only shows, may be UTF-8.
//   - cache_time: the exchange sets it from the answer's validity, a time of 32
//     bits (0 for one already past); the host sets 1 to 1999999999.
//
// Numbers of fields the device hands on as they are (mno_type, profileCheck) take
// any 32-bit value.
#ifndef XRV_ULVEX_SERVER_INFO_FIELDS_H
#define XRV_ULVEX_SERVER_INFO_FIELDS_H

#ifdef __cplusplus

#include "bootstrap_server_info.h"
#include "xrv_ulvex_field_rule.h"

namespace server_info {

constexpr int64_t kPortMin = 1;
constexpr int64_t kPortMax = 65535;
constexpr size_t kHostMax = sizeof(xrv_in_use_server_info::host) - 1;  // 72
constexpr size_t kKeyDigits = 32;
constexpr int64_t kCacheTimeMax = 1999999999;
constexpr int64_t kEncryptNone = 0;
constexpr int64_t kEncryptPayload = 1;
inline constexpr int64_t kEncryptTypes[] = {kEncryptNone, kEncryptPayload};
inline constexpr const char* kProtocols[] = {"mqtt", "mqtts"};

#define SERVER_INFO_TEXT(member) \
  xrv_field::text(#member, sizeof(xrv_in_use_server_info::member) - 1), XRV_FIELD_AT(xrv_in_use_server_info, member)
#define SERVER_INFO_URL(member)                                                  \
  xrv_field::url(#member, sizeof(xrv_in_use_server_info::member) - 1, 0, false), \
      XRV_FIELD_AT(xrv_in_use_server_info, member)

inline constexpr xrv_field::Field kFields[] = {
    {xrv_field::number("port", kPortMin, kPortMax), XRV_FIELD_AT(xrv_in_use_server_info, port)},
    {xrv_field::one_of("encryptType", kEncryptTypes), XRV_FIELD_AT(xrv_in_use_server_info, encryptType)},
    {xrv_field::number("cache_time", 0, UINT32_MAX), XRV_FIELD_AT(xrv_in_use_server_info, cache_time)},
    {SERVER_INFO_TEXT(company)},
    {xrv_field::utf8(xrv_field::text("model", sizeof(xrv_in_use_server_info::model) - 1)),
     XRV_FIELD_AT(xrv_in_use_server_info, model)},
    {SERVER_INFO_TEXT(sn)},
    {xrv_field::or_empty(xrv_field::word("protocol", kProtocols)), XRV_FIELD_AT(xrv_in_use_server_info, protocol)},
    {xrv_field::hex_key("encryptKey", kKeyDigits, true), XRV_FIELD_AT(xrv_in_use_server_info, encryptKey)},
    {SERVER_INFO_TEXT(username)},
    {SERVER_INFO_TEXT(password)},
    {xrv_field::host("host", kHostMax), XRV_FIELD_AT(xrv_in_use_server_info, host)},
    {SERVER_INFO_URL(logger_url)},
    {SERVER_INFO_URL(locate_url)},
    {SERVER_INFO_URL(service_url)},
    {SERVER_INFO_TEXT(logger_token)},
    {SERVER_INFO_TEXT(locate_token)},
    {SERVER_INFO_TEXT(service_token)},
    {SERVER_INFO_URL(pecUrl)},
    {SERVER_INFO_URL(mno_url)},
    {SERVER_INFO_TEXT(mno_token)},
    {xrv_field::number("mno_type", INT32_MIN, INT32_MAX), XRV_FIELD_AT(xrv_in_use_server_info, mno_type)},
    {xrv_field::number("profileCheck", INT32_MIN, INT32_MAX), XRV_FIELD_AT(xrv_in_use_server_info, profileCheck)},
};
#undef SERVER_INFO_TEXT
#undef SERVER_INFO_URL
static_assert(xrv_field::all_fit(kFields), "every rule of the server-info record fits its field");

// The cache time and the protocol the host sets (AT+QXRVLBS=8 and 14).
inline constexpr xrv_field::Rule kHostCacheTime = xrv_field::number("cache_time", 1, kCacheTimeMax);
inline constexpr xrv_field::Rule kHostProtocol = xrv_field::word("protocol", kProtocols);

// The fields of one APN entry: the service's text as received, the ICCID
// prefixes it serves and the items split from the text.
#define SERVER_INFO_APN_TEXT(name, member) \
  xrv_field::text(name, sizeof(bootstrap_apns_entry::member) - 1), XRV_FIELD_AT(bootstrap_apns_entry, member)
#define SERVER_INFO_APN_PREFIX(j)                                                                                  \
  xrv_field::text("iccid", sizeof(bootstrap_apns_entry::iccid[0]) - 1),                                            \
      static_cast<uint32_t>(offsetof(bootstrap_apns_entry, iccid) + (j) * sizeof(bootstrap_apns_entry::iccid[0])), \
      sizeof(bootstrap_apns_entry::iccid[0])
inline constexpr xrv_field::Field kApnFields[] = {
    {SERVER_INFO_APN_TEXT("apn", apn_text)},
    {SERVER_INFO_APN_PREFIX(0)},
    {SERVER_INFO_APN_PREFIX(1)},
    {SERVER_INFO_APN_PREFIX(2)},
    {SERVER_INFO_APN_PREFIX(3)},
    {SERVER_INFO_APN_PREFIX(4)},
    {SERVER_INFO_APN_TEXT("apn_type", apn_type)},
    {SERVER_INFO_APN_TEXT("verification_method", verification_method)},
    {SERVER_INFO_APN_TEXT("ip_type", ip_type)},
    {SERVER_INFO_APN_TEXT("apn name", apn)},
    {SERVER_INFO_APN_TEXT("username", username)},
    {SERVER_INFO_APN_TEXT("password", password)},
};
#undef SERVER_INFO_APN_TEXT
#undef SERVER_INFO_APN_PREFIX
static_assert(xrv_field::all_fit(kApnFields), "every rule of an APN entry fits its field");

#define SERVER_INFO_ROW(member) XRV_FIELD_ROW(server_info::kFields, xrv_in_use_server_info, member)

inline const xrv_field::Field& field(size_t row) { return kFields[row]; }

// The payload security of a record, as a door and the client's connect check it:
// nullptr when the device can honour it, else why not (never the key).
const char* security_problem(const xrv_in_use_server_info& info);

}  // namespace server_info

#endif  // __cplusplus

#endif  // XRV_ULVEX_SERVER_INFO_FIELDS_H
