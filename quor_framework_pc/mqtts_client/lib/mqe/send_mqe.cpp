// Every control packet the engine sends, and the publish, subscribe and unsubscribe
// requests.
#include <cstring>

#include "mqe_internal.h"
#include "xrv_pal_log.h"

namespace {

// Turns requests and protocol answers into encoded MQTT packets. A sender adds up the exact
// remaining length, gets a buffer of that size from new_packet, writes the fields in wire order
// and returns what _mqe_packet_queue says. The public requests at the end sit on top: they check
// arguments and the connection state, which the subscribe and unsubscribe senders below rely on. A
// publish above QoS 0 is also recorded in the outgoing message list, under the instance lock,
// before its packet is queued, so that its acknowledgement finds the record.
const char* client_id(const mqe_instance* mqe) { return mqe->id ? mqe->id : ""; }

// Whether the connection takes a new request. One whose disconnect has been asked
// for takes none: its DISCONNECT ends the writing, and a packet queued behind it
// would never be written while its requester was told that it was on its way.
bool taking_requests(const mqe_instance* mqe) { return mqe->sock != -1 && mqe->state != MQE_STATE_DISCONNECTING; }

// A packet record with its buffer for the given first byte and remaining length.
int new_packet(uint8_t command, uint32_t remaining_length, mqe_packet** out) {
  // Zeroed memory leaves data null, so the cleanup below can run whether or not the buffer was
  // allocated.
  mqe_packet* packet = static_cast<mqe_packet*>(_mqe_calloc(1, sizeof(mqe_packet)));
  if (!packet) return MQE_RC_NO_MEMORY;
  packet->command = command;
  // Must cover every byte the caller will write: the write helpers abort the process when a packet
  // runs past its buffer.
  packet->remaining_length = remaining_length;
  packet->length_multiplier = 1;
  int rc = _mqe_packet_alloc(packet);
  if (rc) {
    _mqe_free(packet->data);
    _mqe_free(packet);
    return rc;
  }
  *out = packet;
  return MQE_RC_SUCCESS;
}

}  // namespace

// Needs a client id, which may be empty and then goes out as a zero-length field. The sizes are
// added up first and the fields written afterwards, so a field added to one half must be added to
// the other under the same condition.
extern "C" int _mqe_send_connect(mqe_instance* mqe, uint16_t keepalive, bool clean_session) {
  if (!mqe || !mqe->id) return MQE_RC_INVALID;
  const uint32_t id_len = static_cast<uint32_t>(std::strlen(mqe->id));
  uint32_t payload = 2 + id_len;
  uint8_t flags = clean_session ? 0x02 : 0x00;
  const mqe_message* will = mqe->will;
  if (will) {
    payload += 2 + static_cast<uint32_t>(std::strlen(will->topic)) + 2 + static_cast<uint32_t>(will->payload_len);
    // The will's QoS sits in bits 3 and 4. A clean session with a retained QoS 1 will, a user name
    // and a password gives 0x02 + 0x04 + 0x08 + 0x20 + 0x80 + 0x40 = 0xEE.
    flags |= 0x04 | static_cast<uint8_t>((will->qos & 0x03) << 3) | (will->retain ? 0x20 : 0x00);
  }
  const bool send_user = mqe->user_name != nullptr;
  // MQTT 3.1.1 allows no password without a user name, so a password set alone is left out.
  const bool send_password = send_user && mqe->password != nullptr;
  if (send_user) {
    payload += 2 + static_cast<uint32_t>(std::strlen(mqe->user_name));
    flags |= 0x80;
  }
  if (send_password) {
    payload += 2 + static_cast<uint32_t>(std::strlen(mqe->password));
    flags |= 0x40;
  }
  mqe_packet* packet = nullptr;
  // The 10 is the fixed header part: 2 + 4 for "MQTT", 1 for the level, 1 for the flags and 2 for
  // the keep-alive. With the id "abc" and nothing else, payload is 5 and the remaining length 15.
  int rc = new_packet(MQE_CONNECT, 10 + payload, &packet);
  if (rc) return rc;

  _mqe_write_string(packet, "MQTT", 4);
  _mqe_write_byte(packet, 4);
  _mqe_write_byte(packet, flags);
  _mqe_write_uint16(packet, keepalive);
  // From here the order is fixed by the protocol: id, will topic, will message, user name,
  // password. The broker tells the fields apart only by the flags and this order.
  _mqe_write_string(packet, mqe->id, static_cast<uint16_t>(id_len));
  if (will) {
    _mqe_write_string(packet, will->topic, static_cast<uint16_t>(std::strlen(will->topic)));
    _mqe_write_string(packet, reinterpret_cast<const char*>(will->payload), static_cast<uint16_t>(will->payload_len));
  }
  if (send_user) _mqe_write_string(packet, mqe->user_name, static_cast<uint16_t>(std::strlen(mqe->user_name)));
  if (send_password) _mqe_write_string(packet, mqe->password, static_cast<uint16_t>(std::strlen(mqe->password)));

  mqe->keepalive = keepalive;
  XRV_LOGD(MQE_TAG, "Client %s sending CONNECT", client_id(mqe));
  return _mqe_packet_queue(mqe, packet);
}

// Checks only that there is a socket; a connection being closed is refused earlier, in
// mqe_publish.
extern "C" int _mqe_send_publish(mqe_instance* mqe, uint16_t mid, const char* topic, uint32_t payload_len,
                                 const void* payload, int qos, bool retain, bool dup) {
  if (!mqe) return MQE_RC_INVALID;
  if (mqe->sock == -1) return MQE_RC_NO_CONNECTION;
  return _mqe_send_real_publish(mqe, mid, topic, payload_len, payload, qos, retain, dup);
}

extern "C" int _mqe_send_real_publish(mqe_instance* mqe, uint16_t mid, const char* topic, uint32_t payload_len,
                                      const void* payload, int qos, bool retain, bool dup) {
  if (!mqe || !topic) return MQE_RC_INVALID;
  const uint32_t topic_len = static_cast<uint32_t>(std::strlen(topic));
  // Summed in 64 bits, since a payload length near the 32-bit limit would wrap and pass the check
  // below. Topic "a/b" with 5 bytes at QoS 1 gives 2 + 3 + 2 + 5 = 12; at QoS 0 the identifier is
  // absent and it is 10.
  uint64_t remaining = 2ull + topic_len + (qos > 0 ? 2 : 0) + payload_len;
  if (remaining > MQE_MAX_REMAINING_LENGTH) return MQE_RC_TOO_LARGE;
  uint8_t command = static_cast<uint8_t>(MQE_PUBLISH | (dup ? 0x08 : 0) | ((qos & 0x03) << 1) | (retain ? 1 : 0));
  mqe_packet* packet = nullptr;
  int rc = new_packet(command, static_cast<uint32_t>(remaining), &packet);
  if (rc) return rc;
  packet->mid = mid;
  _mqe_write_string(packet, topic, static_cast<uint16_t>(topic_len));
  if (qos > 0) _mqe_write_uint16(packet, mid);
  _mqe_write_bytes(packet, payload, payload_len);
  XRV_LOGD(MQE_TAG, "Client %s sending PUBLISH (d%d, q%d, r%d, m%d, '%s', ... (%ld bytes))", client_id(mqe),
           dup ? 1 : 0, qos, retain ? 1 : 0, mid, topic, static_cast<long>(payload_len));
  return _mqe_packet_queue(mqe, packet);
}

extern "C" int _mqe_send_subscribe(mqe_instance* mqe, int* mid, const char* topic, uint8_t qos) {
  const uint32_t topic_len = static_cast<uint32_t>(std::strlen(topic));
  mqe_packet* packet = nullptr;
  // MQTT requires the flag bits 0x02 on SUBSCRIBE. The length is identifier, topic length, topic
  // and QoS byte: 8 for "a/b".
  int rc = new_packet(MQE_SUBSCRIBE | 0x02, 2 + 2 + topic_len + 1, &packet);
  if (rc) return rc;
  // Taken after the allocation, so running out of memory uses up no identifier and leaves *mid
  // untouched. The caller's copy is set before the packet is queued, thus before the broker can
  // answer it.
  uint16_t local_mid = _mqe_mid_generate(mqe);
  if (mid) *mid = local_mid;
  _mqe_write_uint16(packet, local_mid);
  _mqe_write_string(packet, topic, static_cast<uint16_t>(topic_len));
  _mqe_write_byte(packet, qos);
  XRV_LOGD(MQE_TAG, "Client sending SUBSCRIBE (Topic: %s, QoS: %d)", topic, qos);
  return _mqe_packet_queue(mqe, packet);
}

extern "C" int _mqe_send_unsubscribe(mqe_instance* mqe, int* mid, const char* topic) {
  const uint32_t topic_len = static_cast<uint32_t>(std::strlen(topic));
  mqe_packet* packet = nullptr;
  int rc = new_packet(MQE_UNSUBSCRIBE | 0x02, 2 + 2 + topic_len, &packet);
  if (rc) return rc;
  uint16_t local_mid = _mqe_mid_generate(mqe);
  if (mid) *mid = local_mid;
  _mqe_write_uint16(packet, local_mid);
  _mqe_write_string(packet, topic, static_cast<uint16_t>(topic_len));
  XRV_LOGD(MQE_TAG, "Client %s sending UNSUBSCRIBE (Mid: %d, Topic: %s)", client_id(mqe), local_mid, topic);
  return _mqe_packet_queue(mqe, packet);
}

namespace {
struct MidCommand {
  uint8_t command;
  const char* name;
};
// The lookup compares the whole first byte, so the PUBREL row carries its flag bits too.
const MidCommand kMidCommands[] = {
    {MQE_PUBACK, "PUBACK"},
    {MQE_PUBREC, "PUBREC"},
    {MQE_PUBREL | 0x02, "PUBREL"},
    {MQE_PUBCOMP, "PUBCOMP"},
};
const MidCommand kSimpleCommands[] = {
    {MQE_PINGREQ, "PINGREQ"},
    {MQE_PINGRESP, "PINGRESP"},
    {MQE_DISCONNECT, "DISCONNECT"},
};
const char* command_name(const MidCommand* table, size_t rows, uint8_t command) {
  for (size_t i = 0; i < rows; ++i) {
    if (table[i].command == command) return table[i].name;
  }
  // Affects the log line only; a command missing from the table is still sent.
  return "?";
}
}  // namespace

extern "C" int _mqe_send_command_with_mid(mqe_instance* mqe, uint8_t command, uint16_t mid, bool dup) {
  if (!mqe) return MQE_RC_INVALID;
  XRV_LOGD(MQE_TAG, "Client %s sending %s (Mid: %d)", client_id(mqe),
           command_name(kMidCommands, sizeof kMidCommands / sizeof kMidCommands[0], command), mid);
  mqe_packet* packet = nullptr;
  // The dup bit is added after the name lookup, which would not match with it. The body is just
  // the identifier, high byte first: 0x1234 goes out as 12 34.
  int rc = new_packet(static_cast<uint8_t>(command | (dup ? 0x08 : 0)), 2, &packet);
  if (rc) return rc;
  _mqe_write_uint16(packet, mid);
  return _mqe_packet_queue(mqe, packet);
}

extern "C" int _mqe_send_puback(mqe_instance* mqe, uint16_t mid) {
  return _mqe_send_command_with_mid(mqe, MQE_PUBACK, mid, false);
}
extern "C" int _mqe_send_pubrec(mqe_instance* mqe, uint16_t mid) {
  return _mqe_send_command_with_mid(mqe, MQE_PUBREC, mid, false);
}
extern "C" int _mqe_send_pubrel(mqe_instance* mqe, uint16_t mid) {
  return _mqe_send_command_with_mid(mqe, MQE_PUBREL | 0x02, mid, false);
}
extern "C" int _mqe_send_pubcomp(mqe_instance* mqe, uint16_t mid) {
  return _mqe_send_command_with_mid(mqe, MQE_PUBCOMP, mid, false);
}

extern "C" int _mqe_send_simple_command(mqe_instance* mqe, uint8_t command) {
  if (!mqe) return MQE_RC_INVALID;
  XRV_LOGD(MQE_TAG, "Client %s sending %s", client_id(mqe),
           command_name(kSimpleCommands, sizeof kSimpleCommands / sizeof kSimpleCommands[0], command));
  mqe_packet* packet = nullptr;
  // A remaining length of 0 still takes one length byte, so the packet is two bytes long.
  int rc = new_packet(command, 0, &packet);
  if (rc) return rc;
  return _mqe_packet_queue(mqe, packet);
}

extern "C" int _mqe_send_pingreq(mqe_instance* mqe) {
  if (!mqe) return MQE_RC_INVALID;
  // Outstanding before it leaves: the socket thread may read the answer before
  // this call returns, and a mark made after that would never be cleared (the
  // next keep-alive check would then drop a healthy connection).
  mqe->ping_t = mqe_time();
  int rc = _mqe_send_simple_command(mqe, MQE_PINGREQ);
  // No answer will come to a ping that was not queued. Zero means none outstanding, which mqe_time
  // never returns.
  if (rc != MQE_RC_SUCCESS) mqe->ping_t = 0;
  return rc;
}
extern "C" int _mqe_send_pingresp(mqe_instance* mqe) { return _mqe_send_simple_command(mqe, MQE_PINGRESP); }
extern "C" int _mqe_send_disconnect(mqe_instance* mqe) { return _mqe_send_simple_command(mqe, MQE_DISCONNECT); }

extern "C" int mqe_publish(mqe_instance* mqe, int* mid, const char* topic, int payload_len, const void* payload,
                           int qos, bool retain) {
  if (!mqe || !topic || qos < 0 || qos > 2) return MQE_RC_INVALID;
  // Needed separately, as mqe_pub_topic_check accepts an empty topic.
  if (topic[0] == '\0') return MQE_RC_INVALID;
  if (payload_len < 0) return MQE_RC_INVALID;
  // A first bound on the payload alone; _mqe_send_real_publish checks again with the topic and
  // identifier added.
  if (static_cast<uint32_t>(payload_len) > MQE_MAX_REMAINING_LENGTH) return MQE_RC_TOO_LARGE;
  if (payload_len > 0 && !payload) return MQE_RC_INVALID;
  if (mqe_pub_topic_check(topic) != MQE_RC_SUCCESS) return MQE_RC_INVALID;

  // Drawn before the connection check, so a refused publish also uses up an identifier and sets
  // *mid.
  uint16_t local_mid = _mqe_mid_generate(mqe);
  if (mid) *mid = local_mid;

  // Without a connection, or on one that is closing, the message is not taken: a
  // caller told "no connection" may publish it again, and must not find the first
  // one sent later as well.
  if (!taking_requests(mqe)) return MQE_RC_NO_CONNECTION;
  if (qos == 0) {
    return _mqe_send_publish(mqe, local_mid, topic, static_cast<uint32_t>(payload_len), payload, 0, retain, false);
  }

  // The record holds its own copies of topic and payload, so it does not depend on the caller's
  // buffers after the return.
  mqe_message_rec* rec = static_cast<mqe_message_rec*>(_mqe_calloc(1, sizeof(mqe_message_rec)));
  if (!rec) return MQE_RC_NO_MEMORY;
  rec->timestamp = mqe_time();
  rec->msg.mid = local_mid;
  rec->msg.topic = _mqe_strdup(topic);
  if (!rec->msg.topic) {
    _mqe_message_cleanup(&rec);
    return MQE_RC_NO_MEMORY;
  }
  if (payload_len > 0) {
    rec->msg.payload = static_cast<uint8_t*>(_mqe_malloc(static_cast<uint32_t>(payload_len)));
    if (!rec->msg.payload) {
      _mqe_message_cleanup(&rec);
      return MQE_RC_NO_MEMORY;
    }
    std::memcpy(rec->msg.payload, payload, static_cast<size_t>(payload_len));
  }
  rec->msg.payload_len = payload_len;
  rec->msg.qos = qos;
  rec->msg.retain = retain;
  rec->dup = false;

  MqeLock lock(mqe);
  if (_mqe_message_queue(mqe, rec, MQE_DIR_OUT) != MQE_RC_SUCCESS) {
    rec->msg_state = MQE_MSG_INVALID;
    return MQE_RC_SUCCESS;
  }
  // QoS 1 is finished by a PUBACK, while QoS 2 first waits for a PUBREC. Set before sending, so
  // the record already expects the right answer.
  rec->msg_state = qos == 1 ? MQE_MSG_WAIT_PUBACK : MQE_MSG_WAIT_PUBREC;
  int rc = _mqe_send_publish(mqe, local_mid, rec->msg.topic, static_cast<uint32_t>(rec->msg.payload_len),
                             rec->msg.payload, qos, retain, rec->dup);
  // A failed publish is reported as failed, so it is not kept to be sent later. The
  // lock has been held since the record went in: nothing can have acknowledged it.
  if (rc != MQE_RC_SUCCESS) mqe_message_out_withdraw(mqe, rec);
  return rc;
}

namespace {
// A filter a SUBSCRIBE or UNSUBSCRIBE can carry: the broker ends the connection on an
// empty or malformed one.
bool filter_ok(const char* sub) { return sub && sub[0] != '\0' && mqe_sub_topic_check(sub) == MQE_RC_SUCCESS; }
}  // namespace

extern "C" int mqe_subscribe(mqe_instance* mqe, int* mid, const char* sub, int qos) {
  // The QoS range is checked before the cast to a byte below, which would turn 257 into a
  // valid-looking 1. filter_ok also refuses null and empty filters, which mqe_sub_topic_check lets
  // through, and misplaced wildcards such as "a+" or "a/#/b".
  if (!mqe || !filter_ok(sub) || qos < 0 || qos > 2) return MQE_RC_INVALID;
  if (!taking_requests(mqe)) return MQE_RC_NO_CONNECTION;
  return _mqe_send_subscribe(mqe, mid, sub, static_cast<uint8_t>(qos));
}

extern "C" int mqe_unsubscribe(mqe_instance* mqe, int* mid, const char* sub) {
  // These checks must stay ahead of the sender, which takes the length of the filter without
  // testing it for null.
  if (!mqe || !filter_ok(sub)) return MQE_RC_INVALID;
  if (!taking_requests(mqe)) return MQE_RC_NO_CONNECTION;
  return _mqe_send_unsubscribe(mqe, mid, sub);
}
