// The MQTT engine: one connection to the broker in one engine instance, MQTT 3.1.1
// on the wire. The MQTT client builds an instance per connection, drives it from its
// two threads (requests and keep-alive work on the client thread, reading on the
// socket thread) and learns of everything through the instance's callbacks.
#ifndef MQE_H
#define MQE_H

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
#include <atomic>
#define MQE_ATOMIC(t) std::atomic<t>
extern "C" {
#else
#define MQE_ATOMIC(t) t
#endif

// Results of the engine. The MQTT client maps them onto its own errors.
enum {
  MQE_RC_SUCCESS = 0,
  MQE_RC_NO_MEMORY = 1,
  MQE_RC_PROTOCOL = 2,
  MQE_RC_INVALID = 3,
  MQE_RC_NO_CONNECTION = 4,
  MQE_RC_TCP_FAILED = 5,
  MQE_RC_NOT_FOUND = 6,
  MQE_RC_CONNECTION_LOST = 7,
  MQE_RC_TLS_FAILED = 8,
  MQE_RC_TOO_LARGE = 9,
  MQE_RC_TRANSPORT = 14,
  MQE_RC_RESOLVE_FAILED = 15,
  // The TLS set-up failed before any connection (a credential of the device that
  // could not be read or parsed): nothing went on the network.
  MQE_RC_TLS_SETUP = 16,
};

// Connection states of an instance.
enum {
  MQE_STATE_NEW = 0,
  MQE_STATE_CONNECTED = 1,
  MQE_STATE_DISCONNECTING = 2,
};

// States of a stored message.
enum {
  MQE_MSG_INVALID = 0,
  MQE_MSG_WAIT_PUBACK = 3,
  MQE_MSG_WAIT_PUBREC = 5,
  MQE_MSG_WAIT_PUBREL = 7,
  MQE_MSG_WAIT_PUBCOMP = 9,
};

enum { MQE_DIR_IN = 0, MQE_DIR_OUT = 1 };

// Control packet types (first byte, flags clear).
enum {
  MQE_CONNECT = 0x10,
  MQE_CONNACK = 0x20,
  MQE_PUBLISH = 0x30,
  MQE_PUBACK = 0x40,
  MQE_PUBREC = 0x50,
  MQE_PUBREL = 0x60,
  MQE_PUBCOMP = 0x70,
  MQE_SUBSCRIBE = 0x80,
  MQE_SUBACK = 0x90,
  MQE_UNSUBSCRIBE = 0xA0,
  MQE_UNSUBACK = 0xB0,
  MQE_PINGREQ = 0xC0,
  MQE_PINGRESP = 0xD0,
  MQE_DISCONNECT = 0xE0,
};

#define MQE_PROTOCOL_V311 2
#define MQE_MAX_REMAINING_LENGTH 268435455u
// The longest text a packet field can carry behind its 16-bit length.
#define MQE_MAX_STRING_LENGTH 65535u
// The largest incoming packet the engine takes in. The platform's largest packet is
// far below it. A larger PUBLISH is read past and dropped (acknowledged as its QoS
// asks), holding no more than its head in memory; any other packet that large is a
// protocol error, never an allocation.
#define MQE_MAX_INCOMING_PACKET 1048576u
// How long a write may make no progress before the connection counts as lost, unless
// the keep-alive is shorter.
#define MQE_DEFAULT_WRITE_TIMEOUT_MS 30000u
#define MQE_DEFAULT_KEEPALIVE 60
#define MQE_DEFAULT_RETRY_INTERVAL 20
#define MQE_DEFAULT_INFLIGHT_MAX 20
#define MQE_DEFAULT_PORT 1883
#define MQE_PLAIN_CHUNK 180

typedef int64_t mqe_time_t;

typedef struct mqe_packet {
  uint8_t* data;
  struct mqe_packet* next;
  uint32_t length_multiplier;
  uint32_t remaining_length;
  uint32_t packet_length;
  uint32_t bytes_left;
  uint32_t pos;
  uint16_t mid;
  uint8_t command;
  int8_t remaining_count;
} mqe_packet;

typedef struct mqe_message {
  int32_t mid;
  char* topic;
  uint8_t* payload;
  int32_t payload_len;
  int32_t qos;
  bool retain;
} mqe_message;

typedef struct mqe_message_rec {
  struct mqe_message_rec* next;
  mqe_time_t timestamp;
  uint32_t msg_state;
  bool dup;
  mqe_message msg;
} mqe_message_rec;

struct mqe_instance;
typedef struct mqe_instance mqe_instance;

typedef void (*mqe_connect_cb)(mqe_instance* mqe, void* user, int rc);
typedef void (*mqe_disconnect_cb)(mqe_instance* mqe, void* user, int rc);
typedef void (*mqe_publish_cb)(mqe_instance* mqe, void* user, int mid);
typedef void (*mqe_message_cb)(mqe_instance* mqe, void* user, const mqe_message* msg);
typedef void (*mqe_subscribe_cb)(mqe_instance* mqe, void* user, int mid, int qos_count, const int* granted_qos);
typedef void (*mqe_unsubscribe_cb)(mqe_instance* mqe, void* user, int mid);
typedef void (*mqe_log_cb)(mqe_instance* mqe, void* user, int level, const char* text);

struct mqe_instance {
  MQE_ATOMIC(int32_t) sock;
  uint32_t protocol;
  char* id;
  char* user_name;
  char* password;
  uint16_t keepalive;
  uint16_t last_message_id;
  MQE_ATOMIC(uint32_t) state;
  MQE_ATOMIC(mqe_time_t) last_packet_in;
  MQE_ATOMIC(mqe_time_t) packet_out_due;
  MQE_ATOMIC(mqe_time_t) ping_t;
  mqe_packet in_packet;
  mqe_packet* writing_packet;
  mqe_packet* out_queue_head;
  mqe_message* will;
  bool clean_session;
  void* user_data;
  MQE_ATOMIC(bool) callback_running;
  uint32_t retry_interval;
  mqe_time_t last_retry_run;
  mqe_message_rec* in_list_head;
  mqe_message_rec* in_list_tail;
  mqe_message_rec* out_list_head;
  mqe_message_rec* out_list_tail;
  mqe_connect_cb connect_callback;
  mqe_disconnect_cb disconnect_callback;
  mqe_publish_cb publish_callback;
  mqe_message_cb message_callback;
  mqe_subscribe_cb subscribe_callback;
  mqe_unsubscribe_cb unsubscribe_callback;
  mqe_log_cb log_callback;
  char* host;
  int32_t port;
  int32_t in_count;
  int32_t out_count;
  char* local_address;
  mqe_packet* out_queue_tail;
  int32_t inflight_count;
  int32_t inflight_max;
  bool tls;
  // Recursive: it guards the outgoing queue and both message lists, and a list
  // change may queue a packet.
  pthread_mutex_t lock;
  // Set when the end of the current connection has been reported: of the threads
  // that see the same end (a written DISCONNECT, a read that finds the socket
  // closed, a failed write, the keep-alive) only the first reports it.
  MQE_ATOMIC(bool) end_reported;
  // The socket of an ended connection. Its end shuts it down at once (the broker
  // sees it, a thread reading or writing it returns); the descriptor is closed
  // only where no thread can use it any more (a new connection, the destruction),
  // so that its number is never handed to another socket under a reader or writer.
  MQE_ATOMIC(int32_t) retired_sock;
  // How long a write may make no progress before the connection counts as lost, in
  // milliseconds; the keep-alive, when shorter, bounds it.
  uint32_t write_timeout_ms;
  // An incoming PUBLISH over MQE_MAX_INCOMING_PACKET: 1 while its head (topic and
  // identifier) is read, 2 while the rest is read past; the bytes still to read
  // past, and the identifier and QoS its acknowledgement needs.
  uint8_t oversize;
  uint8_t oversize_qos;
  uint16_t oversize_mid;
  uint32_t oversize_left;
};

// What the engine needs of the MQTT client and its neighbours: the client's keep
// timer, the hand-off of a connected socket to the socket thread, the host's
// fault-injection switches and the address family a host is reached in over the
// data call. Every slot of the table in force holds a function, and the engine
// calls it without asking. The MQTT client installs its table at start-up; before
// that, and after a reset with null, the engine's own table is in force, for tools
// and tests that drive the engine alone: no keep timer, no hand-off, no faults, a
// name in IPv4 and an address in its own family.
typedef struct {
  // Stops and starts the client's keep timer, after each whole packet written.
  void (*keep_timer_restart)(void);
  // Gives the socket to the socket thread; 0 on success, else the post's result.
  int (*socket_handoff)(int32_t fd);
  // The five fault-injection switches (byte 0: TCP connect, byte 1: CONNECT time-out).
  const uint8_t* (*recovery_flags)(void);
  // The IP type (0 IPv4, 1 IPv6) the host is resolved and reached in: 0, or -1
  // when it cannot be reached over the data call, with why (cut to why_size).
  int32_t (*ip_type_for)(const char* host, uint32_t* ip_type, char* why, size_t why_size);
} mqe_client_hooks;

// Installs a table (null: the engine's own). A table with an empty slot is refused
// with a log line naming the slot, and the table in force stays: -1. Otherwise 0.
int mqe_client_hooks_set(const mqe_client_hooks* hooks);

// Instance.
mqe_instance* mqe_new(const char* id, bool clean_session, void* user_data);
int mqe_reinitialise(mqe_instance* mqe, const char* id, bool clean_session, void* user_data);
void mqe_destroy(mqe_instance* mqe);
void _mqe_destroy(mqe_instance* mqe);
int mqe_will_set(mqe_instance* mqe, const char* topic, int payload_len, const void* payload, int qos, bool retain);
int _mqe_will_set(mqe_instance* mqe, const char* topic, int payload_len, const void* payload, int qos, bool retain);
int _mqe_will_clear(mqe_instance* mqe);
int mqe_username_pw_set(mqe_instance* mqe, const char* user_name, const char* password);
void mqe_connect_callback_set(mqe_instance* mqe, mqe_connect_cb cb);
void mqe_disconnect_callback_set(mqe_instance* mqe, mqe_disconnect_cb cb);
void mqe_publish_callback_set(mqe_instance* mqe, mqe_publish_cb cb);
void mqe_message_callback_set(mqe_instance* mqe, mqe_message_cb cb);
void mqe_subscribe_callback_set(mqe_instance* mqe, mqe_subscribe_cb cb);
void mqe_unsubscribe_callback_set(mqe_instance* mqe, mqe_unsubscribe_cb cb);
void mqe_log_callback_set(mqe_instance* mqe, mqe_log_cb cb);
int mqe_loop_misc(mqe_instance* mqe);
// Ends the current connection and reports it through the disconnect callback with
// rc (0 when a disconnect had been asked for), once per connection: a later end of
// the same connection, seen by another thread, is not reported again. The socket
// is shut down at once. The callback runs once the calling thread holds no engine
// mutex. 1 when this call reported the end, else 0.
int mqe_connection_end(mqe_instance* mqe, int rc, const char* line);
int _mqe_check_keepalive(mqe_instance* mqe);
mqe_time_t mqe_time(void);

// Connection.
int mqe_connect_bind(mqe_instance* mqe, const char* host, int port, int keepalive, const char* bind_address);
int _mqe_connect_init(mqe_instance* mqe, const char* host, int port, int keepalive, const char* bind_address);
int _mqe_reconnect(mqe_instance* mqe, bool blocking);
int _mqe_socket_connect(mqe_instance* mqe, const char* host, uint16_t port, const char* bind_address, bool blocking);
int _mqe_try_connect(mqe_instance* mqe, const char* host, uint16_t port, int32_t* sock, const char* bind_address,
                     bool blocking);
int _mqe_socket_nonblock(int32_t sock);
int mqe_disconnect(mqe_instance* mqe);

// Requests.
int mqe_publish(mqe_instance* mqe, int* mid, const char* topic, int payload_len, const void* payload, int qos,
                bool retain);
int mqe_subscribe(mqe_instance* mqe, int* mid, const char* sub, int qos);
int mqe_unsubscribe(mqe_instance* mqe, int* mid, const char* sub);
int mqe_pub_topic_check(const char* topic);
// 0 when the text can go into a packet field as it is (well-formed UTF-8 of at most
// 65,535 bytes), else 3. Client id, user name, topics, filters and the will's topic
// are held to it before anything is sent.
int mqe_string_check(const char* text);
int mqe_sub_topic_check(const char* sub);
const char* mqe_connack_string(int code);

// Packet layer.
int _mqe_packet_alloc(mqe_packet* packet);
void _mqe_write_byte(mqe_packet* packet, uint8_t byte);
void _mqe_write_bytes(mqe_packet* packet, const void* bytes, uint32_t count);
void _mqe_write_uint16(mqe_packet* packet, uint16_t word);
void _mqe_write_string(mqe_packet* packet, const char* str, uint16_t length);
int _mqe_read_byte(mqe_packet* packet, uint8_t* byte);
int _mqe_read_bytes(mqe_packet* packet, void* bytes, uint32_t count);
int _mqe_read_uint16(mqe_packet* packet, uint16_t* word);
int _mqe_read_string(mqe_packet* packet, char** str);
void _mqe_packet_cleanup(mqe_packet* packet);
int _mqe_packet_queue(mqe_instance* mqe, mqe_packet* packet);
int _mqe_packet_write(mqe_instance* mqe);
int _mqe_packet_read(mqe_instance* mqe);
long _mqe_net_read(mqe_instance* mqe, void* buf, uint32_t count);
long _mqe_net_write(mqe_instance* mqe, const void* buf, uint32_t count);
long send_in_chunks(int32_t sock, const void* buf, uint32_t count);
int mqe_loop_read(mqe_instance* mqe, int max_packets);
int _mqe_loop_rc_handle(mqe_instance* mqe, int rc);
int _mqe_ssl_pending(mqe_instance* mqe);
int mqe_want_write(mqe_instance* mqe);
int _mqe_socket_close(mqe_instance* mqe);

// Outgoing packets.
int _mqe_send_connect(mqe_instance* mqe, uint16_t keepalive, bool clean_session);
int _mqe_send_publish(mqe_instance* mqe, uint16_t mid, const char* topic, uint32_t payload_len, const void* payload,
                      int qos, bool retain, bool dup);
int _mqe_send_real_publish(mqe_instance* mqe, uint16_t mid, const char* topic, uint32_t payload_len,
                           const void* payload, int qos, bool retain, bool dup);
int _mqe_send_subscribe(mqe_instance* mqe, int* mid, const char* topic, uint8_t qos);
int _mqe_send_unsubscribe(mqe_instance* mqe, int* mid, const char* topic);
int _mqe_send_command_with_mid(mqe_instance* mqe, uint8_t command, uint16_t mid, bool dup);
int _mqe_send_puback(mqe_instance* mqe, uint16_t mid);
int _mqe_send_pubrec(mqe_instance* mqe, uint16_t mid);
int _mqe_send_pubrel(mqe_instance* mqe, uint16_t mid);
int _mqe_send_pubcomp(mqe_instance* mqe, uint16_t mid);
int _mqe_send_simple_command(mqe_instance* mqe, uint8_t command);
int _mqe_send_pingreq(mqe_instance* mqe);
int _mqe_send_pingresp(mqe_instance* mqe);
int _mqe_send_disconnect(mqe_instance* mqe);
uint16_t _mqe_mid_generate(mqe_instance* mqe);

// Incoming packets.
int _mqe_packet_handle(mqe_instance* mqe);
int _mqe_handle_connack(mqe_instance* mqe);
int _mqe_handle_publish(mqe_instance* mqe);
int _mqe_handle_pubackcomp(mqe_instance* mqe, const char* type);
int _mqe_handle_pubrec(mqe_instance* mqe);
int _mqe_handle_pubrel(mqe_instance* mqe);
int _mqe_handle_suback(mqe_instance* mqe);
int _mqe_handle_unsuback(mqe_instance* mqe);
int _mqe_handle_pingreq(mqe_instance* mqe);
int _mqe_handle_pingresp(mqe_instance* mqe);

// Message store.
int _mqe_message_queue(mqe_instance* mqe, mqe_message_rec* rec, int dir);
int _mqe_message_remove(mqe_instance* mqe, uint16_t mid, int dir, mqe_message_rec** out);
int _mqe_message_delete(mqe_instance* mqe, uint16_t mid, int dir);
int _mqe_message_out_update(mqe_instance* mqe, uint16_t mid, uint32_t state);
void _mqe_message_cleanup(mqe_message_rec** rec);
void _mqe_message_cleanup_all(mqe_instance* mqe);
void _mqe_messages_reconnect_reset(mqe_instance* mqe);
void _mqe_message_retry_check(mqe_instance* mqe);
void _mqe_message_retry_check_actual(mqe_instance* mqe, mqe_message_rec* list);

// Memory.
void* _mqe_malloc(uint32_t size);
void* _mqe_calloc(uint32_t count, uint32_t size);
void _mqe_free(void* ptr);
char* _mqe_strdup(const char* text);

#ifdef __cplusplus
}
#endif

#endif
