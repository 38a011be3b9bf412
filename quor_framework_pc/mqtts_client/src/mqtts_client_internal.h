// Shared by the client's own files only.
#ifndef MQTTS_CLIENT_INTERNAL_H
#define MQTTS_CLIENT_INTERNAL_H

#include <cstdint>

#include "mqe.h"
#include "mqtts_client.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_sem.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"

#define MQTTS_TAG "MQTT"

#define XRV_ULVEX_MQTTS_QUEUE_SIZE 20
#define XRV_ULVEX_MQTTS_STACK_SIZE 51200
#define XRV_ULVEX_MQTTS_REQ_TIMEOUT_MS 30000
#define XRV_ULVEX_MQTTS_SELECT_TIMEOUT_S 30
#define XRV_ULVEX_MQTTS_IMEI_LEN 25

extern "C" {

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

// The context; tests look at its handles.
mq_client_info* xrv_ulvex_mqtts_get_client_info(void);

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

static_assert(sizeof(mqtts_client_msg) == 4 * sizeof(void*) || sizeof(void*) == 8,
              "a queue message is an id and three pointer words");

// Context set-up.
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

// The processes of the requests (client thread).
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
void xrv_ulvex_mqtts_subscribe_callback(mqe_instance* mqe, void* user, int mid, int qos_count, const int* granted_qos);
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

}  // extern "C"

namespace mqtts {

// The one context.
mq_client_info& info();

// true for the states in which a connection is established.
inline bool connected_state(uint32_t state) { return xrv_ulvex_mqtts_state_connected(state) != 0; }

// Moves the state of an established connection to `to` (a connected state). A
// connection that is closing, closed or not yet up keeps its state, whichever thread
// changes it meanwhile: an acknowledgement or a request handed to the engine never
// makes a connection whose DISCONNECT has been asked for look established again, or
// new requests would be taken behind that DISCONNECT and never written.
void set_if_established(uint32_t to);

// Starts (or restarts) the timer of a slot once, or stops it.
void timer_start(int slot, uint32_t ms);
void timer_stop(int slot);

// The keep-alive of the current connection in seconds, as the connect process set it.
void set_keepalive(uint32_t seconds);

// The number of the socket last handed to the socket thread, counted up at each
// hand-over: it names a connection in messages that may be handled after the next.
uint64_t socket_generation();

// How long the keep timer runs after the last whole packet written: the keep-alive
// itself, so that a connection with nothing to send pings the broker in time, which
// counts from what it last received and gives up after one and a half times that.
inline uint32_t keep_timer_ms(uint32_t keepalive_s) { return keepalive_s * 1000; }

// Makes the socket thread look again at the socket, the state and its own plan.
void wake_socket_thread();

// Publishes a new instance (or none) for the socket thread. The connect process calls
// it before it sets the state that lets the socket thread use the instance.
void publish_instance(mqe_instance* mqe);

// Waits until the socket thread uses no instance any more (it may be finishing the
// callback of a connection that has just ended). The client thread calls it before it
// destroys an instance; while it waits it keeps the queue moving, so that a socket
// thread blocked on a full queue can go on.
void wait_socket_thread_out();

// Clears the socket that the socket thread watches (it goes back to waiting).
void clear_socket();

// Calls a requester callback of the current connect request when it is set.
void report(mqtts_result_cb conparam::*slot, int32_t result);

}  // namespace mqtts

#endif
