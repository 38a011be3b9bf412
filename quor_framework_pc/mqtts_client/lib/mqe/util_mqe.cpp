// Field codec, remaining length, identifiers, topic checks, the engine clock and the
// hooks to the MQTT client.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "mqe_internal.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_links.h"

namespace {

// The engine's own table: nothing to restart, the socket stays with the caller,
// no fault is injected, and a host is reached in IPv4 but for an IPv6 address,
// in its own family: the machine's network has both.
void alone_keep_timer_restart() {}
int alone_socket_handoff(int32_t) { return 0; }
const uint8_t* alone_recovery_flags() {
  static const uint8_t kNone[5] = {0, 0, 0, 0, 0};
  return kNone;
}
int32_t alone_ip_type_for(const char* host, uint32_t* ip_type, char* why, size_t why_size) {
  uint8_t bytes[16];
  *ip_type = host && inet_pton(AF_INET6, host, bytes) == 1 ? 1u : 0u;
  if (why && why_size) why[0] = '\0';
  return 0;
}
constexpr mqe_client_hooks kAlone = {alone_keep_timer_restart, alone_socket_handoff, alone_recovery_flags,
                                     alone_ip_type_for};

mqe_client_hooks g_hooks = kAlone;
pthread_mutex_t g_hooks_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

extern "C" int mqe_client_hooks_set(const mqe_client_hooks* hooks) {
  if (hooks && xrv_ulvex_links_complete(MQE_TAG, "mqe_client_hooks", hooks) != 0) return -1;
  pthread_mutex_lock(&g_hooks_lock);
  g_hooks = hooks ? *hooks : kAlone;
  pthread_mutex_unlock(&g_hooks_lock);
  return 0;
}

const mqe_client_hooks& mqe_hooks_alone() { return kAlone; }

mqe_client_hooks mqe_hooks_get() {
  pthread_mutex_lock(&g_hooks_lock);
  mqe_client_hooks copy = g_hooks;
  pthread_mutex_unlock(&g_hooks_lock);
  return copy;
}

// Seconds of a clock that setting the wall clock (as NTP does) does not move, so that
// keep-alive, ping and retry intervals hold across a clock change. It is the clock
// of the client's keep timer and it goes on in suspend, as the broker's does: when
// the keep timer fires, the ping it is for is due by this clock too. Never 0, which
// the instance uses for "not set".
extern "C" mqe_time_t mqe_time(void) {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<mqe_time_t>(ts.tv_sec) + 1;
}

extern "C" int _mqe_packet_alloc(mqe_packet* packet) {
  if (!packet) return MQE_RC_INVALID;
  uint8_t length_bytes[4];
  uint32_t remaining = packet->remaining_length;
  int count = 0;
  do {
    if (count == 4) return MQE_RC_TOO_LARGE;
    uint8_t byte = remaining % 128;
    remaining /= 128;
    if (remaining > 0) byte |= 0x80;
    length_bytes[count++] = byte;
  } while (remaining > 0);

  packet->packet_length = packet->remaining_length + 1 + static_cast<uint32_t>(count);
  packet->data = static_cast<uint8_t*>(_mqe_malloc(packet->packet_length));
  if (!packet->data) return MQE_RC_NO_MEMORY;
  packet->remaining_count = static_cast<int8_t>(count);
  packet->data[0] = packet->command;
  std::memcpy(packet->data + 1, length_bytes, static_cast<size_t>(count));
  packet->pos = 1 + static_cast<uint32_t>(count);
  return MQE_RC_SUCCESS;
}

namespace {
// Writing past a packet's encoded size is a bug of the builder: stop, in every build.
void check_room(const mqe_packet* packet, uint32_t count) {
  if (static_cast<uint64_t>(packet->pos) + count > packet->packet_length) {
    XRV_LOGF(MQE_TAG, "packet overrun: pos %u count %u length %u", packet->pos, count, packet->packet_length);
    std::abort();
  }
}
}  // namespace

extern "C" void _mqe_write_byte(mqe_packet* packet, uint8_t byte) {
  check_room(packet, 1);
  packet->data[packet->pos++] = byte;
}

extern "C" void _mqe_write_bytes(mqe_packet* packet, const void* bytes, uint32_t count) {
  if (count == 0) return;
  check_room(packet, count);
  std::memcpy(packet->data + packet->pos, bytes, count);
  packet->pos += count;
}

extern "C" void _mqe_write_uint16(mqe_packet* packet, uint16_t word) {
  _mqe_write_byte(packet, static_cast<uint8_t>(word >> 8));
  _mqe_write_byte(packet, static_cast<uint8_t>(word & 0xFF));
}

extern "C" void _mqe_write_string(mqe_packet* packet, const char* str, uint16_t length) {
  _mqe_write_uint16(packet, length);
  _mqe_write_bytes(packet, str, length);
}

extern "C" int _mqe_read_byte(mqe_packet* packet, uint8_t* byte) {
  if (packet->pos + 1 > packet->remaining_length) return MQE_RC_PROTOCOL;
  *byte = packet->data[packet->pos++];
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_read_bytes(mqe_packet* packet, void* bytes, uint32_t count) {
  if (count == 0) return MQE_RC_SUCCESS;
  if (static_cast<uint64_t>(packet->pos) + count > packet->remaining_length) return MQE_RC_PROTOCOL;
  std::memcpy(bytes, packet->data + packet->pos, count);
  packet->pos += count;
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_read_uint16(mqe_packet* packet, uint16_t* word) {
  if (packet->pos + 2 > packet->remaining_length) return MQE_RC_PROTOCOL;
  *word = static_cast<uint16_t>((packet->data[packet->pos] << 8) | packet->data[packet->pos + 1]);
  packet->pos += 2;
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_read_string(mqe_packet* packet, char** str) {
  uint16_t len = 0;
  int rc = _mqe_read_uint16(packet, &len);
  if (rc) return rc;
  if (static_cast<uint64_t>(packet->pos) + len > packet->remaining_length) return MQE_RC_PROTOCOL;
  char* copy = static_cast<char*>(_mqe_malloc(static_cast<uint32_t>(len) + 1));
  if (!copy) return MQE_RC_NO_MEMORY;
  if (len) std::memcpy(copy, packet->data + packet->pos, len);
  copy[len] = '\0';
  packet->pos += len;
  *str = copy;
  return MQE_RC_SUCCESS;
}

extern "C" void _mqe_packet_cleanup(mqe_packet* packet) {
  if (!packet) return;
  _mqe_free(packet->data);
  std::memset(packet, 0, sizeof *packet);
  packet->length_multiplier = 1;
}

extern "C" uint16_t _mqe_mid_generate(mqe_instance* mqe) {
  MqeLock lock(mqe);
  mqe->last_message_id++;
  if (mqe->last_message_id == 0) mqe->last_message_id = 1;
  return mqe->last_message_id;
}

// Every text field of a packet is a 16-bit length and UTF-8 that a broker must be
// able to take: no overlong forms (which is also how U+0000 would have to come in a C
// string), no surrogates, nothing above U+10FFFF, no cut-off sequence.
extern "C" int mqe_string_check(const char* text) {
  if (!text) return MQE_RC_INVALID;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (s[i] != 0) {
    if (i > MQE_MAX_STRING_LENGTH) return MQE_RC_INVALID;
    const unsigned lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Continuation bytes after the lead byte, and the range of the first of them.
    size_t more;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead == 0xE0) {
      more = 2;
      low = 0xA0;
    } else if (lead == 0xED) {
      more = 2;
      high = 0x9F;  // above are the surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      more = 2;
    } else if (lead == 0xF0) {
      more = 3;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      more = 3;
    } else if (lead == 0xF4) {
      more = 3;
      high = 0x8F;
    } else {
      return MQE_RC_INVALID;
    }
    // A terminator inside the sequence fails its range check before anything behind
    // it is read.
    if (s[i + 1] < low || s[i + 1] > high) return MQE_RC_INVALID;
    for (size_t k = 2; k <= more; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return MQE_RC_INVALID;
    }
    i += more + 1;
  }
  return i > MQE_MAX_STRING_LENGTH ? MQE_RC_INVALID : MQE_RC_SUCCESS;
}

extern "C" int mqe_pub_topic_check(const char* topic) {
  if (!topic) return MQE_RC_SUCCESS;
  for (const char* p = topic; *p; ++p) {
    if (*p == '+' || *p == '#') return MQE_RC_INVALID;
  }
  return mqe_string_check(topic);
}

extern "C" int mqe_sub_topic_check(const char* sub) {
  if (!sub) return MQE_RC_SUCCESS;
  if (mqe_string_check(sub) != MQE_RC_SUCCESS) return MQE_RC_INVALID;
  size_t len = std::strlen(sub);
  for (size_t i = 0; i < len; ++i) {
    char c = sub[i];
    bool level_start = (i == 0) || sub[i - 1] == '/';
    if (c == '+') {
      bool level_end = (i + 1 == len) || sub[i + 1] == '/';
      if (!level_start || !level_end) return MQE_RC_INVALID;
    } else if (c == '#') {
      if (!level_start || i + 1 != len) return MQE_RC_INVALID;
    }
  }
  return MQE_RC_SUCCESS;
}

namespace {
struct ConnackText {
  int code;
  const char* text;
};
const ConnackText kConnackTexts[] = {
    {0, "Connection Accepted."},
    {1, "Connection Refused: unacceptable protocol version."},
    {2, "Connection Refused: identifier rejected."},
    {3, "Connection Refused: broker unavailable."},
    {4, "Connection Refused: bad user name or password."},
    {5, "Connection Refused: not authorised."},
    {6, "Connection Refused: force to do boostrap."},
};
}  // namespace

extern "C" const char* mqe_connack_string(int code) {
  for (const ConnackText& row : kConnackTexts) {
    if (row.code == code) return row.text;
  }
  return "Connection Refused: unknown reason.";
}
