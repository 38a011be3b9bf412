// The MQTT client: the daemon's only way to the platform's broker. Requesters post
// connect, subscribe, publish and disconnect requests; the client thread
// "ULVEX MQTTS thread" carries them out on an engine instance, the socket thread
// "ULVEX_SOCKET" reads what the broker sends, and the outcome comes back through the
// seven callbacks of the connect request.
#ifndef MQTTS_CLIENT_H
#define MQTTS_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "mqe.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_sem.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"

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

// What conn_cb receives besides a CONNACK code.
#define XRV_ULVEX_MQTTS_CONN_TIMEOUT 7
#define XRV_ULVEX_MQTTS_CONN_BUSY 8
#define XRV_ULVEX_MQTTS_CONN_DNS 9
#define XRV_ULVEX_MQTTS_CONN_TCP 10
#define XRV_ULVEX_MQTTS_CONN_TLS 11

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

// Slots of the timer table in the context.
typedef enum {
  MQTTS_TIMER_SLOT_KEEP = 0,
  MQTTS_TIMER_SLOT_CONN = 1,
  MQTTS_TIMER_SLOT_PUB = 2,
  MQTTS_TIMER_SLOT_SUB = 3,
  MQTTS_TIMER_SLOT_UNSUB = 4,
  MQTTS_TIMER_SLOT_CLOSE = 5,
  MQTTS_TIMER_COUNT = 6,
} mqtts_client_timer_slot_enum;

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

typedef struct {
  xrv_pal_timer_t* handle;
  char name[24];
  uint32_t id;
} mqtts_client_timer;

typedef struct {
  MQE_ATOMIC(int32_t) sockfd;
} mqtts_sock_info;

// The client context, one for the process. state, sockfd and test_status are
// single words that several threads read and write.
typedef struct {
  mqe_instance* mqe;
  uint32_t queue_size;
  uint32_t msg_size;
  xrv_pal_mq_t* queue;
  xrv_pal_thread_t* client_thread;
  xrv_pal_thread_t* socket_thread;
  mqtts_client_timer timers[MQTTS_TIMER_COUNT];
  conparam conparam;
  MQE_ATOMIC(uint32_t) state;
  mqtts_sock_info sock_info;
  xrv_pal_sem_t* socket_sem;
  char socket_sem_name[65];
  MQE_ATOMIC(uint32_t) test_status;
} mq_client_info;

// Start-up: the queue, the timers and the two threads.
int xrv_ulvex_mqtts_client_init(void);

// The context (for a read-only look at the current connect record) and the state.
mq_client_info* xrv_ulvex_mqtts_get_client_info(void);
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
