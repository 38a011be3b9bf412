// One exchange with the HTTPS bootstrap service: the device's key, the GET, the
// answer's JSON into a server-info record, and the record stored at the front of
// the cache, made the record in use and reported to the client.
#ifndef BOOTSTRAP_EXCHANGE_H
#define BOOTSTRAP_EXCHANGE_H

#include <stddef.h>
#include <stdint.h>

#include "bootstrap_nv_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The longest answer accepted.
#define BOOTSTRAP_ANSWER_MAX 2048
#define BOOTSTRAP_KEY_DIGITS 16
#define BOOTSTRAP_KEY_SIZE 17
// Room for the longest base URL (150 characters) and the query behind it.
#define BOOTSTRAP_REQUEST_URL_SIZE 320
// The query's fixed list of parts asked for.
#define BOOTSTRAP_QUERY_TYPES "access;logger;locate;service2;apns;mno"

// The answer of one exchange, gathered over all deliveries.
typedef struct curl_resp_buffer {
  uint8_t success;                      // 1 once data came and all of it fitted
  uint32_t len;                         // bytes gathered
  char data[BOOTSTRAP_ANSWER_MAX + 1];  // the answer, NUL-terminated
} curl_resp_buffer;

// One exchange for mcc (1 to 5 decimal digits). 0 when the answer was accepted
// and stored; -1 on any failure, which changes nothing. Bootstrap thread only.
int32_t xrv_ulvex_bootstrap_start_req_by_mcc(const char* mcc);

// Writes the 16 hexadecimal digits of digest bytes 4 to 11 into out; returns out.
char* xrv_ulvex_bootstrap_key_hex_middle(char* out, const uint8_t* digest);

// The HTTPS GET of the service with sn, key and mcc; the answer into buffer.
// 0 when the service answered status 200 and the whole answer fitted, else -1.
int32_t xrv_ulvex_bootstrap_curl_request(const char* sn, const char* key, const char* mcc, curl_resp_buffer* buffer);
// The HTTP client's write function: appends one delivery; a delivery that does
// not fit marks the answer failed and ends the transfer.
size_t xrv_ulvex_bootstrap_callback(char* data, size_t size, size_t count, void* buffer);

// The request URL for a base URL, into out. 0, or -1 when it does not fit (never
// cut).
int32_t bootstrap_request_url(const char* base, const char* sn, const char* key, const char* mcc, char* out,
                              size_t out_size);

// Parses a NUL-terminated answer into entry->info (entry->mcc is left alone).
// 0 when accepted, -1 when refused; a refused answer may have filled parts.
// Refused too: a text longer than its field, a number that is not a whole
// 32-bit one, a broker host or port that cannot be connected to.
// now: the network time, for the midpoint of the validity.
int32_t bootstrap_parse_answer(const char* text, int64_t now, bootstrap_info_list_entry* entry);
// The same, with now taken from the network time.
int32_t xrv_ulvex_bootstrap_parse_curl_response_buffer(const char* text, bootstrap_info_list_entry* entry);
// Splits apns[i].apn_text into its fields (an item longer than its field is cut;
// the parse refuses an answer with such an item). Always 0.
int32_t xrv_ulvex_bootstrap_prase_apns_info(bootstrap_info_list_entry* entry, uint32_t i);

// The broker address of an answer (and of the host's change of it): a host name
// or IP address of at most 72 characters, a port of 1 to 65535 (the rows of the
// server-info record).
#define BOOTSTRAP_BROKER_HOST_MAX 72
#define BOOTSTRAP_BROKER_PORT_MIN 1
#define BOOTSTRAP_BROKER_PORT_MAX 65535

// cache_time of an answer: halfway between now and cacheTime, never below 0.
int64_t bootstrap_cache_time_midpoint(int64_t now, int32_t cache_time);

#ifdef __cplusplus
}

// A member of the answer the server-info record takes: its object ("data" for the
// answer's data object itself), its name and its row of the record's field table
// (xrv_ulvex_server_info_fields.h), whose rule it is held to.
struct bootstrap_answer_member {
  const char* object;
  const char* name;
  size_t row;
};
// The answer's members, the table the parse reads them by.
const bootstrap_answer_member* bootstrap_answer_members(size_t* count);
#endif

#endif  // BOOTSTRAP_EXCHANGE_H
