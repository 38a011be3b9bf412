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

#define XRV_ULVEX_MQTTS_QUEUE_SIZE 20
#define XRV_ULVEX_MQTTS_STACK_SIZE 51200
#define XRV_ULVEX_MQTTS_REQ_TIMEOUT_MS 30000
#define XRV_ULVEX_MQTTS_SELECT_TIMEOUT_S 30
#define XRV_ULVEX_MQTTS_IMEI_LEN 25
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

typedef enum {
  XRV_ULVEX_MQTTS_CLIENT_CONNECT_MSG = 0,
  XRV_ULVEX_MQTTS_CLIENT_SUB_MSG = 1,
  XRV_ULVEX_MQTTS_CLIENT_UNSUB_MSG = 2,
  XRV_ULVEX_MQTTS_CLIENT_PUB_MSG = 3,
  XRV_ULVEX_MQTTS_CLIENT_DISCONNECT_MSG = 4,
  XRV_ULVEX_MQTTS_CLIENT_STOPLIB_MSG = 5,
  XRV_ULVEX_MQTTS_CLIENT_TIMER_MSG = 6,
  XRV_ULVEX_MQTTS_CLIENT_SOCK_MSG = 7,
} mqtts_client_msg_id_enum;

// Timer ids (the callback argument points at one of them).
typedef enum {
  XRV_ULVEX_MQTTS_TIMER_KEEP = 1,
  XRV_ULVEX_MQTTS_TIMER_CONN = 2,
  XRV_ULVEX_MQTTS_TIMER_SUB = 3,
  XRV_ULVEX_MQTTS_TIMER_PUB = 4,
  XRV_ULVEX_MQTTS_TIMER_UNSUB = 5,
  XRV_ULVEX_MQTTS_TIMER_CLOSE = 6,
} mqtts_client_timer_id_enum;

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
  char topic[XRV_ULVEX_MQTTS_TOPIC_LEN];
  int32_t mid;
} unsubparam;

// One queue message: an id and at most one pointer.
typedef struct {
  uint32_t msg_id;
  void* param1;
  void* param2;
  void* param3;
} mqtts_client_msg;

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

// Start-up and context.
int xrv_ulvex_mqtts_client_init(void);
mq_client_info* xrv_ulvex_mqtts_get_client_info(void);
uint32_t xrv_ulvex_mqtts_get_state(void);
void xrv_ulvex_mqtts_client_info_reset(void);
int xrv_ulvex_mqtts_client_queue_init(void);
int xrv_ulvex_mqtts_client_timer_init(void);

// Queue, dispatcher, timers, threads.
int xrv_ulvex_mqtts_send_queue_message(uint32_t msg_id, void* param1);
void xrv_ulvex_mqtts_client_queue_process(mqtts_client_msg* msg);
void xrv_ulvex_mqtts_client_timer_callback(void* arg);
void xrv_ulvex_mqtts_timeout_process(uint32_t* id);
void xrv_ulvex_mqtts_stop_lib(void);
void xrv_ulvex_mqtts_client_write_check(void);
void xrv_ulvex_mqtts_client_thread_entry(void* arg);
void xrv_ulvex_mqtts_select_process_func(void* arg);

// Requests (requester's thread) and their processes (client thread).
int xrv_ulvex_mqtts_connect_req(const conparam* param);
int xrv_ulvex_mqtts_subscribe_req(const subparam* param);
int xrv_ulvex_mqtts_publish_req(const pubparam* param);
int xrv_ulvex_mqtts_disconnect_req(void);
void xrv_ulvex_mqtts_client_set_test_status(uint32_t status);
int xrv_ulvex_mqtts_connect_process(conparam* param);
int xrv_ulvex_mqtts_subcribe_process(subparam* param);
int xrv_ulvex_mqtts_unsubcribe_process(unsubparam* param);
int xrv_ulvex_mqtts_publish_process(pubparam* param);
int xrv_ulvex_mqtts_disconnect_process(void);
// The value conn_cb receives for a failed connect process.
int32_t xrv_ulvex_mqtts_connect_result_code(int error);

// Engine callbacks and time-outs.
void xrv_ulvex_mqtts_handler_callback_set(mqe_instance* mqe);
void xrv_ulvex_mqtts_connect_callback(mqe_instance* mqe, void* user, int rc);
void xrv_ulvex_mqtts_disconnect_callback(mqe_instance* mqe, void* user, int rc);
void xrv_ulvex_mqtts_publish_callback(mqe_instance* mqe, void* user, int mid);
void xrv_ulvex_mqtts_message_callback(mqe_instance* mqe, void* user, const mqe_message* msg);
void xrv_ulvex_mqtts_subscribe_callback(mqe_instance* mqe, void* user, int mid, int qos_count,
                                        const int* granted_qos);
void xrv_ulvex_mqtts_unsubscribe_callback(mqe_instance* mqe, void* user, int mid);
void xrv_ulvex_mqtts_mqe_log_callback(mqe_instance* mqe, void* user, int level, const char* text);
void xrv_ulvex_mqtts_keepalive_timeout_process(void);
void xrv_ulvex_mqtts_connect_timeout_process(void);
void xrv_ulvex_mqtts_sub_timeout_process(void);
void xrv_ulvex_mqtts_pub_timeout_process(void);
void xrv_ulvex_mqtts_unsub_timeout_process(void);

// How often the socket thread has gone round its loop (one pass per select return
// or semaphore wake) since start: how busy an idle connection keeps it.
uint64_t xrv_ulvex_mqtts_socket_loop_count(void);
// 1 while the socket thread is inside the engine (reading, writing, or running a
// callback into the requester), else 0. Once the state is MQTT_IDLE the thread does
// not enter again before the next connect: a requester that takes its own context
// away after a disconnect waits for 0 first.
int xrv_ulvex_mqtts_socket_thread_in_engine(void);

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
static_assert(sizeof(mqtts_client_msg) == 4 * sizeof(void*) || sizeof(void*) == 8,
              "a queue message is an id and three pointer words");
#endif

#endif
