// The client side of every packet the broker sends.
#include <cstring>

#include "mqe_internal.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_text.h"

namespace {

// Takes a packet that _mqe_packet_read has completed, picks a handler by packet type, and lets it
// parse the body, send the answer the protocol asks for and run the client's callback. The
// handlers read through in_packet's position, which must start at 0, and leave the packet's buffer
// to the reader to free. A QoS 2 message passes through two of them: PUBLISH stores it and PUBREL
// delivers it. A result other than success goes back to mqe_loop_read, which then ends the
// connection.
const char* client_id(const mqe_instance* mqe) { return mqe->id ? mqe->id : ""; }

// PUBACK and PUBCOMP both finish an outgoing message, so they share one function; the name passed
// is only for the log.
int handle_puback(mqe_instance* mqe) { return _mqe_handle_pubackcomp(mqe, "PUBACK"); }
int handle_pubcomp(mqe_instance* mqe) { return _mqe_handle_pubackcomp(mqe, "PUBCOMP"); }

struct Handler {
  uint8_t type;
  int (*handle)(mqe_instance*);
};
// A type without a row here, such as SUBSCRIBE, is one a client does not receive and ends as a
// protocol error.
const Handler kHandlers[] = {
    {MQE_CONNACK, _mqe_handle_connack},   {MQE_PUBLISH, _mqe_handle_publish},   {MQE_PUBACK, handle_puback},
    {MQE_PUBREC, _mqe_handle_pubrec},     {MQE_PUBREL, _mqe_handle_pubrel},     {MQE_PUBCOMP, handle_pubcomp},
    {MQE_SUBACK, _mqe_handle_suback},     {MQE_UNSUBACK, _mqe_handle_unsuback}, {MQE_PINGREQ, _mqe_handle_pingreq},
    {MQE_PINGRESP, _mqe_handle_pingresp},
};

}  // namespace

extern "C" int _mqe_packet_handle(mqe_instance* mqe) {
  if (!mqe) return MQE_RC_INVALID;
  // The low four bits are flags, not type: 0x32, a QoS 1 PUBLISH, becomes 0x30. Handlers that need
  // the flags read them from command.
  uint8_t type = mqe->in_packet.command & 0xF0;
  for (const Handler& row : kHandlers) {
    if (row.type == type) return row.handle(mqe);
  }
  XRV_LOGE(MQE_TAG, "Error: Unrecognised command %d", type);
  return MQE_RC_PROTOCOL;
}

extern "C" int _mqe_handle_connack(mqe_instance* mqe) {
  XRV_LOGD(MQE_TAG, "Client %s received CONNACK", client_id(mqe));
  uint8_t flags = 0;
  uint8_t code = 0;
  int rc = _mqe_read_byte(&mqe->in_packet, &flags);
  if (rc) return rc;
  rc = _mqe_read_byte(&mqe->in_packet, &code);
  if (rc) return rc;
  // The callback gets a refusal too. A non-zero code then returns success without changing state,
  // so the refusal itself does not make the read loop end the connection.
  MQE_CALLBACK(mqe, connect_callback, code);
  XRV_LOGI(MQE_TAG, "result %d", code);
  if (code != 0) return MQE_RC_SUCCESS;
  // A disconnect under way keeps its state, because _mqe_loop_rc_handle uses it to report the end
  // as a success.
  if (mqe->state != MQE_STATE_DISCONNECTING) mqe->state = MQE_STATE_CONNECTED;
  return MQE_RC_SUCCESS;
}

// The record belongs to this function until it is queued for QoS 2; every other way out frees it.
extern "C" int _mqe_handle_publish(mqe_instance* mqe) {
  mqe_packet* in = &mqe->in_packet;
  mqe_message_rec* rec = static_cast<mqe_message_rec*>(_mqe_calloc(1, sizeof(mqe_message_rec)));
  if (!rec) return MQE_RC_NO_MEMORY;
  // For example, 0x3D gives dup 1, QoS 2 and retain 1.
  const uint8_t header = in->command;
  rec->dup = (header & 0x08) != 0;
  rec->msg.qos = (header & 0x06) >> 1;
  rec->msg.retain = (header & 0x01) != 0;

  int rc = _mqe_read_string(in, &rec->msg.topic);
  if (rc) {
    _mqe_message_cleanup(&rec);
    return rc;
  }
  if (rec->msg.topic[0] == '\0') {
    _mqe_message_cleanup(&rec);
    return MQE_RC_PROTOCOL;
  }
  // A QoS 0 message carries no identifier, so its mid stays 0.
  if (rec->msg.qos > 0) {
    uint16_t mid = 0;
    rc = _mqe_read_uint16(in, &mid);
    if (rc) {
      _mqe_message_cleanup(&rec);
      return rc;
    }
    rec->msg.mid = mid;
  }
  // What follows the topic and identifier is payload: with 20 bytes in all, topic "a/b" takes 2 +
  // 3 and the identifier 2, leaving 13. With none left, payload stays null.
  uint32_t payload_len = in->remaining_length - in->pos;
  rec->msg.payload_len = static_cast<int32_t>(payload_len);
  if (payload_len > 0) {
    // The extra byte holds a terminating zero that payload_len does not count.
    rec->msg.payload = static_cast<uint8_t*>(_mqe_malloc(payload_len + 1));
    if (!rec->msg.payload) {
      _mqe_message_cleanup(&rec);
      return MQE_RC_NO_MEMORY;
    }
    rc = _mqe_read_bytes(in, rec->msg.payload, payload_len);
    if (rc) {
      _mqe_message_cleanup(&rec);
      return rc;
    }
    rec->msg.payload[payload_len] = '\0';
  }
  XRV_LOGD(MQE_TAG, "Client %s received PUBLISH (d%d, q%d, r%d, m%d, '%s', ... (%ld bytes))", client_id(mqe),
           rec->dup ? 1 : 0, rec->msg.qos, rec->msg.retain ? 1 : 0, rec->msg.mid,
           XrvLogText<160>(rec->msg.topic).c_str(), static_cast<long>(payload_len));
  rec->timestamp = mqe_time();

  switch (rec->msg.qos) {
    case 0:
      MQE_CALLBACK(mqe, message_callback, &rec->msg);
      _mqe_message_cleanup(&rec);
      return MQE_RC_SUCCESS;
    case 1:
      // The message is delivered even when sending the PUBACK failed; the failure is returned
      // afterwards.
      rc = _mqe_send_puback(mqe, static_cast<uint16_t>(rec->msg.mid));
      MQE_CALLBACK(mqe, message_callback, &rec->msg);
      _mqe_message_cleanup(&rec);
      return rc;
    case 2: {
      rc = _mqe_send_pubrec(mqe, static_cast<uint16_t>(rec->msg.mid));
      // The lock covers both the search and the insertion, so the list cannot change between them.
      MqeLock lock(mqe);
      // A broker that sends the same QoS 2 message again before its PUBREL gets the
      // PUBREC again; the message is stored and delivered only once.
      for (mqe_message_rec* r = mqe->in_list_head; r; r = r->next) {
        if (r->msg.mid == rec->msg.mid) {
          _mqe_message_cleanup(&rec);
          return rc;
        }
      }
      rec->msg_state = MQE_MSG_WAIT_PUBREL;
      // The list owns the record from here on, until _mqe_handle_pubrel takes it out.
      _mqe_message_queue(mqe, rec, MQE_DIR_IN);
      return rc;
    }
    // Both QoS bits set give 3, which MQTT does not allow.
    default:
      _mqe_message_cleanup(&rec);
      return MQE_RC_PROTOCOL;
  }
}

// Removes the finished outgoing message and reports it as published. QoS 0 messages are reported
// by _mqe_packet_write instead, once written. An identifier that is not found, as with a repeated
// acknowledgement, raises no callback and is no error.
extern "C" int _mqe_handle_pubackcomp(mqe_instance* mqe, const char* type) {
  uint16_t mid = 0;
  int rc = _mqe_read_uint16(&mqe->in_packet, &mid);
  if (rc) return rc;
  XRV_LOGD(MQE_TAG, "Client %s received %s (Mid: %d)", client_id(mqe), type, mid);
  int deleted = _mqe_message_delete(mqe, mid, MQE_DIR_OUT);
  if (deleted == MQE_RC_SUCCESS) {
    MQE_CALLBACK(mqe, publish_callback, mid);
  } else if (deleted != MQE_RC_NOT_FOUND) {
    // The record was removed, but sending a waiting message failed.
    MQE_CALLBACK(mqe, publish_callback, mid);
    return deleted;
  }
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_handle_pubrec(mqe_instance* mqe) {
  uint16_t mid = 0;
  int rc = _mqe_read_uint16(&mqe->in_packet, &mid);
  if (rc) return rc;
  XRV_LOGD(MQE_TAG, "Client %s received PUBREC (Mid: %d)", client_id(mqe), mid);
  rc = _mqe_message_out_update(mqe, mid, MQE_MSG_WAIT_PUBCOMP);
  // An unknown identifier is still answered with PUBREL below, so that the broker can finish its
  // side of the exchange.
  if (rc == MQE_RC_NOT_FOUND) {
    XRV_LOGW(MQE_TAG, "Warning: Received PUBREC from %s for an unknown packet identifier %d.", client_id(mqe), mid);
  } else if (rc) {
    return rc;
  }
  return _mqe_send_pubrel(mqe, mid);
}

extern "C" int _mqe_handle_pubrel(mqe_instance* mqe) {
  // MQTT fixes the low bits of a PUBREL at 0010, so the whole first byte must be 0x62.
  if ((mqe->in_packet.command & 0x0F) != 0x02) return MQE_RC_PROTOCOL;
  uint16_t mid = 0;
  int rc = _mqe_read_uint16(&mqe->in_packet, &mid);
  if (rc) return rc;
  XRV_LOGD(MQE_TAG, "Client %s received PUBREL (Mid: %d)", client_id(mqe), mid);
  mqe_message_rec* rec = nullptr;
  // Removal comes before delivery, so a repeated PUBREL finds nothing and does not deliver twice.
  // PUBCOMP is sent either way, which also completes an oversized QoS 2 message that was
  // acknowledged but never stored.
  if (_mqe_message_remove(mqe, mid, MQE_DIR_IN, &rec) == MQE_RC_SUCCESS && rec) {
    MQE_CALLBACK(mqe, message_callback, &rec->msg);
    _mqe_message_cleanup(&rec);
  }
  return _mqe_send_pubcomp(mqe, mid);
}

extern "C" int _mqe_handle_suback(mqe_instance* mqe) {
  XRV_LOGD(MQE_TAG, "Client %s received SUBACK", client_id(mqe));
  mqe_packet* in = &mqe->in_packet;
  uint16_t mid = 0;
  int rc = _mqe_read_uint16(in, &mid);
  if (rc) return rc;
  // One result byte follows the identifier for each topic filter: 5 bytes with 2 read leave 3
  // results.
  uint32_t count = in->remaining_length - in->pos;
  int* granted = nullptr;
  if (count > 0) {
    granted = static_cast<int*>(_mqe_calloc(count, sizeof(int)));
    if (!granted) return MQE_RC_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t q = 0;
      rc = _mqe_read_byte(in, &q);
      if (rc) {
        _mqe_free(granted);
        return rc;
      }
      granted[i] = q;
    }
  }
  // The array is freed right after the callback, which must copy what it wants to keep. It is null
  // when count is 0.
  MQE_CALLBACK(mqe, subscribe_callback, mid, static_cast<int>(count), granted);
  _mqe_free(granted);
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_handle_unsuback(mqe_instance* mqe) {
  XRV_LOGD(MQE_TAG, "Client %s received UNSUBACK", client_id(mqe));
  uint16_t mid = 0;
  int rc = _mqe_read_uint16(&mqe->in_packet, &mid);
  if (rc) return rc;
  MQE_CALLBACK(mqe, unsubscribe_callback, mid);
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_handle_pingreq(mqe_instance* mqe) {
  XRV_LOGD(MQE_TAG, "Client %s received PINGREQ", client_id(mqe));
  return _mqe_send_pingresp(mqe);
}

extern "C" int _mqe_handle_pingresp(mqe_instance* mqe) {
  XRV_LOGD(MQE_TAG, "Client %s received PINGRESP", client_id(mqe));
  mqe->ping_t = 0;
  return MQE_RC_SUCCESS;
}
