// The MQTT client: the daemon's only way to the platform's broker. Requesters post
// connect, subscribe, publish and disconnect requests; the client thread
// "ULVEX MQTTS thread" carries them out on an engine instance, the socket thread
// "ULVEX_SOCKET" reads what the broker sends, and the outcome comes back through the
// seven callbacks of the connect request.
#ifndef MQTTS_CLIENT_H
#define MQTTS_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Error numbers of the client.
#define XRV_ULVEX_MQTTS_ERR_DNS 2000
#define XRV_ULVEX_MQTTS_ERR_TCP 2001
#define XRV_ULVEX_MQTTS_ERR_TLS 2002
#define XRV_ULVEX_MQTTS_ERR_POST 2005
#define XRV_ULVEX_MQTTS_ERR_NO_MEMORY 2006
#define XRV_ULVEX_MQTTS_ERR_INVALID 2007
#define XRV_ULVEX_MQTTS_ERR_IMEI 2008
#define XRV_ULVEX_MQTTS_ERR_STATE 2010
#define XRV_ULVEX_MQTTS_ERR_BUSY 2011
// The TLS set-up failed before any connection: a credential of the device (CA,
// client certificate or key) could not be read or parsed.
#define XRV_ULVEX_MQTTS_ERR_TLS_SETUP 2012

// What conn_cb receives besides a CONNACK code.
#define XRV_ULVEX_MQTTS_CONN_TIMEOUT 7
#define XRV_ULVEX_MQTTS_CONN_BUSY 8
#define XRV_ULVEX_MQTTS_CONN_DNS 9
#define XRV_ULVEX_MQTTS_CONN_TCP 10
#define XRV_ULVEX_MQTTS_CONN_TLS 11
#define XRV_ULVEX_MQTTS_CONN_TLS_SETUP 12  // no connection made: a credential unreadable

#define XRV_ULVEX_MQTTS_TOPIC_LEN 104

typedef enum {
  MQTT_IDLE = 0,
  MQTT_CONNECTTED = 1,
  MQTT_CONNECTTING = 2,
  MQTT_PUBLISH = 3,
  MQTT_SUBSCRIBE = 4,
  MQTT_UNSUBSCRIBE = 5,
  MQTT_DISCONNECT = 6,
} mqtts_client_status_enum;

typedef void (*mqtts_result_cb)(int32_t result);
typedef void (*mqtts_message_cb)(const char* topic, void* payload, uint32_t length);

// The connect request: a fixed 1024-byte block, cleared by the requester before
// it fills it, copied whole by the client.
typedef struct {
  char host[256];
  uint32_t port;
  char username[65];
  char password[65];
  uint8_t clean_session;
  char will_topic[101];
  char will_payload[101];
  uint32_t will_qos;
  uint8_t will_retain;
  uint32_t keepalive;
  uint32_t userdata;
  uint8_t tls;
  uint8_t payload_security;
  uint8_t key[32];
  uint8_t iv[12];
  uint32_t key_len;
  uint32_t ifindex;
  mqtts_result_cb conn_cb;
  mqtts_result_cb dis_cb;
  mqtts_result_cb pub_cb;
  mqtts_result_cb sub_cb;
  mqtts_result_cb unsub_cb;
  mqtts_message_cb message_cb;
  mqtts_result_cb abnormal_dis_cb;
  uint8_t reserved[1024 - (sizeof(void*) == 8 ? 672 : 668) - 7 * sizeof(void*)];
} conparam;

typedef struct {
  char topic[XRV_ULVEX_MQTTS_TOPIC_LEN];
  int32_t mid;
  uint32_t qos;
} subparam;

typedef struct {
  char topic[XRV_ULVEX_MQTTS_TOPIC_LEN];
  int32_t mid;
  uint32_t payload_len;
  void* payload;
  uint32_t qos;
  uint8_t retain;
} pubparam;

// Start-up: the queue, the timers and the two threads.
int xrv_ulvex_mqtts_client_init(void);

// The connect record in use, for a read-only look without a lock: the client
// thread copies each connect request into it, so a reader takes each text
// within its field. Never null.
const conparam* xrv_ulvex_mqtts_get_connect_record(void);
// The client's state (mqtts_client_status_enum).
uint32_t xrv_ulvex_mqtts_get_state(void);
// Non-zero for the states in which a connection is established (connected, or a
// subscribe, publish or unsubscribe handed to the engine).
int xrv_ulvex_mqtts_state_connected(uint32_t state);

// Requests, posted from the requester's thread; 0 when the request is queued.
int xrv_ulvex_mqtts_connect_req(const conparam* param);
int xrv_ulvex_mqtts_subscribe_req(const subparam* param);
int xrv_ulvex_mqtts_publish_req(const pubparam* param);
int xrv_ulvex_mqtts_disconnect_req(void);
// Holds the client in one state for a test from the host (0 lets it go).
void xrv_ulvex_mqtts_client_set_test_status(uint32_t status);

// What the MQTT client asks of the client (the service core): the host's
// fault-injection switches, five bytes the engine reads before its steps (a
// copy for the calling thread). The client hands them in before it starts the
// MQTT client; until then no switch is set.
typedef struct mqtts_core_calls {
  const uint8_t* (*fault_flags)(void);
} mqtts_core_calls;
// 0, or -1 (logged, nothing changed) for a record with an empty slot; NULL
// takes the MQTT client's own back. The record is kept by pointer.
int32_t xrv_ulvex_mqtts_set_core_calls(const mqtts_core_calls* calls);

#ifdef __cplusplus
}

static_assert(sizeof(conparam) == 1024, "the connect request is a 1024-byte block");
static_assert(offsetof(conparam, port) == 256, "port after the host text");
static_assert(offsetof(conparam, keepalive) == 604, "keepalive at 604");
static_assert(offsetof(conparam, key_len) == 660, "key_len at 660");
static_assert(offsetof(conparam, conn_cb) == 672 || sizeof(void*) != 8, "callbacks from 672");
static_assert(sizeof(subparam) == 112, "the subscribe request is 112 bytes");
static_assert(offsetof(pubparam, payload) == 112, "payload pointer after topic, mid and length");
static_assert(sizeof(pubparam) == (sizeof(void*) == 8 ? 128 : 124), "publish request");
#endif

#endif
