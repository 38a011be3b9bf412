// Arbitrary bytes as the texts of the engine's requests: client id, user name,
// password, will, topics and filters, with any QoS. Every request either is refused
// with the invalid-argument result or puts on the wire a packet that a broker must
// take: each judged here by a decoder of its own, written apart from the engine's.
//
// Input: byte 0 chooses QoS values and flags, the rest is split at its first NUL
// into text A (id, topic, filter, user name) and text B (payload, password). Inputs
// whose length is a multiple of four also go on the wire.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mqe.h"
#include "xrv_pal_log.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Decodes code point by code point and judges the result, rather than checking byte
// ranges.
bool utf8_ok(const std::string& s) {
  if (s.size() > 65535) return false;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    size_t n;
    uint32_t cp;
    if ((b & 0x80) == 0) {
      n = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("+#") != std::string::npos; }

// Level by level: "+" alone in its level, "#" alone in the last one.
bool filter_ok(const std::string& s) {
  if (s.empty() || !utf8_ok(s)) return false;
  std::vector<std::string> levels;
  size_t from = 0;
  for (;;) {
    size_t slash = s.find('/', from);
    levels.push_back(s.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    const std::string& l = levels[i];
    if (l.find('#') != std::string::npos && (l != "#" || i + 1 != levels.size())) return false;
    if (l.find('+') != std::string::npos && l != "+") return false;
  }
  return true;
}

bool topic_ok(const std::string& s) { return !s.empty() && utf8_ok(s) && !has_wildcard(s); }

int g_sv[2] = {-1, -1};

std::vector<uint8_t> take_written() {
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t r = recv(g_sv[1], buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// A reader over the bytes the engine wrote: every field must lie inside its packet.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t pos;
  size_t end;
  uint8_t byte() {
    check(pos < end);
    return b[pos++];
  }
  uint16_t u16() {
    uint16_t hi = byte();
    return static_cast<uint16_t>((hi << 8) | byte());
  }
  std::string text() {
    size_t n = u16();
    check(pos + n <= end);
    std::string s(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n));
    pos += n;
    return s;
  }
};

// Walks the packets written and checks each one a broker must take. Returns the types.
std::vector<uint8_t> judge(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> types;
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t first = bytes[at++];
    uint32_t remaining = 0;
    uint32_t mult = 1;
    for (int k = 0;; ++k) {
      check(k < 4 && at < bytes.size());
      const uint8_t d = bytes[at++];
      remaining += (d & 0x7Fu) * mult;
      mult *= 128;
      if ((d & 0x80) == 0) break;
    }
    check(at + remaining <= bytes.size());
    Reader r{bytes, at, at + remaining};
    switch (first & 0xF0) {
      case MQE_CONNECT: {
        check(first == 0x10);
        check(r.text() == "MQTT");
        check(r.byte() == 4);
        const uint8_t flags = r.byte();
        check((flags & 0x01) == 0);
        r.u16();
        check(utf8_ok(r.text()));  // client id
        if (flags & 0x04) {
          check(((flags >> 3) & 0x03) <= 2);
          check(topic_ok(r.text()));
          r.text();  // will payload: any bytes
        } else {
          check((flags & 0x38) == 0);
        }
        if (flags & 0x80) check(utf8_ok(r.text()));
        if (flags & 0x40) {
          check(flags & 0x80);
          r.text();
        }
        break;
      }
      case MQE_PUBLISH: {
        const int qos = (first >> 1) & 0x03;
        check(qos <= 2);
        check(topic_ok(r.text()));
        if (qos > 0) check(r.u16() != 0);
        r.pos = r.end;
        break;
      }
      case MQE_SUBSCRIBE:
        check(first == 0x82);
        check(r.u16() != 0);
        check(filter_ok(r.text()));
        check(r.byte() <= 2);
        break;
      case MQE_UNSUBSCRIBE:
        check(first == 0xA2);
        check(r.u16() != 0);
        check(filter_ok(r.text()));
        break;
      default:
        check(false);
    }
    check(r.pos == r.end);
    types.push_back(first & 0xF0);
    at += remaining;
  }
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_sv) != 0) std::abort();
  int room = 1 << 20;
  setsockopt(g_sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(g_sv[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Room for every packet of one input in the socket's buffer.
  if (size < 1 || size > 16384) return 0;
  const uint8_t ctl = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string a = rest.substr(0, nul);
  const std::string b = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  // QoS values run one past the valid ones on either side.
  const int qos = static_cast<int>(ctl & 0x03) - ((ctl & 0x04) ? 1 : 0);
  const int will_qos = static_cast<int>((ctl >> 3) & 0x03) + ((ctl & 0x20) ? 1 : 0);
  const bool retain = (ctl & 0x40) != 0;
  const bool qos_ok = qos >= 0 && qos <= 2;

  check(mqe_string_check(a.c_str()) == (utf8_ok(a) ? 0 : 3));
  check((mqe_pub_topic_check(a.c_str()) == 0) == (a.empty() || topic_ok(a)));
  check((mqe_sub_topic_check(a.c_str()) == 0) == (a.empty() || filter_ok(a)));

  // The text as client id: an instance only for an id a CONNECT can carry.
  mqe_instance* mqe = mqe_new(a.c_str(), (ctl & 0x80) != 0, nullptr);
  check((mqe != nullptr) == utf8_ok(a));
  if (!mqe) mqe = mqe_new("866123456789012", true, nullptr);
  check(mqe != nullptr);

  // Without a connection: refused for the argument first, else for the connection.
  const int offline = MQE_RC_NO_CONNECTION;
  check(mqe_subscribe(mqe, nullptr, a.c_str(), qos) == (filter_ok(a) && qos_ok ? offline : MQE_RC_INVALID));
  check(mqe_unsubscribe(mqe, nullptr, a.c_str()) == (filter_ok(a) ? offline : MQE_RC_INVALID));
  check(mqe_publish(mqe, nullptr, a.c_str(), static_cast<int>(b.size()), b.data(), qos, retain) ==
        (topic_ok(a) && qos_ok ? offline : MQE_RC_INVALID));
  check(mqe->out_count == 0);

  const int will = mqe_will_set(mqe, a.c_str(), static_cast<int>(b.size()), b.data(), will_qos, retain);
  check((will == 0) == (topic_ok(a) && will_qos <= 2));
  check((mqe->will != nullptr) == (will == 0));
  const int cred = mqe_username_pw_set(mqe, a.c_str(), b.c_str());
  check((cred == 0) == utf8_ok(a));

  // On a connection: what is accepted goes out well-formed, what is refused not at all.
  // Writing costs system calls: one input in four (by its length) goes this far.
  if (size % 4 != 0) {
    mqe_destroy(mqe);
    return 0;
  }
  mqe->sock = g_sv[0];
  mqe->state = MQE_STATE_CONNECTED;
  std::vector<uint8_t> expected;
  check(_mqe_send_connect(mqe, 60, true) == 0);
  expected.push_back(MQE_CONNECT);
  int rc = mqe_subscribe(mqe, nullptr, a.c_str(), qos);
  check(rc == (filter_ok(a) && qos_ok ? 0 : MQE_RC_INVALID));
  if (rc == 0) expected.push_back(MQE_SUBSCRIBE);
  rc = mqe_unsubscribe(mqe, nullptr, a.c_str());
  check(rc == (filter_ok(a) ? 0 : MQE_RC_INVALID));
  if (rc == 0) expected.push_back(MQE_UNSUBSCRIBE);
  rc = mqe_publish(mqe, nullptr, a.c_str(), static_cast<int>(b.size()), b.data(), qos, retain);
  check(rc == (topic_ok(a) && qos_ok ? 0 : MQE_RC_INVALID));
  if (rc == 0) expected.push_back(MQE_PUBLISH);
  check(judge(take_written()) == expected);

  mqe->sock = -1;  // the socket pair stays for the next input
  mqe_destroy(mqe);
  return 0;
}
