// The engine's byte layer: the outgoing queue and its writer, the incremental reader,
// the transport (TLS connection or plain TCP socket), the read loop, and the TCP
// connection to the broker.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "mqe_internal.h"
#include "xrv_pal_socket.h"
#include "mqtts_tls.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_text.h"
#include "xrv_ulvex_fd.h"

namespace {

// Outcome of a one-byte read of the fixed header.
constexpr int kReadAgain = -1;

int pending_socket_error(int32_t sock) {
  int err = 0;
  socklen_t len = sizeof err;
  if (sock < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
  return err;
}

bool fd_readable(int32_t sock) {
  struct pollfd pfd = {sock, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

using Clock = std::chrono::steady_clock;

// The head of an incoming PUBLISH over the size limit: the longest topic with its
// length and the identifier. It is all the engine keeps of such a packet.
constexpr uint32_t kOversizeHead = 2 + MQE_MAX_STRING_LENGTH + 2;
enum : uint8_t { kOversizeNone = 0, kOversizeHeadRead = 1, kOversizeSkip = 2 };

// How long a write of this connection may make no progress: the setting, or the
// keep-alive when that is shorter (the broker would give up on a silent client
// after one and a half keep-alives anyway).
uint32_t write_bound_ms(const mqe_instance* mqe) {
  uint32_t ms = mqe->write_timeout_ms ? mqe->write_timeout_ms : MQE_DEFAULT_WRITE_TIMEOUT_MS;
  const uint32_t keepalive_ms = static_cast<uint32_t>(mqe->keepalive) * 1000u;
  if (keepalive_ms > 0 && keepalive_ms < ms) ms = keepalive_ms;
  return ms;
}

// Waits until the socket is ready for events (or has failed, which the next write
// finds out) or the deadline has passed; false at the deadline.
bool wait_socket(int32_t sock, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    struct pollfd pfd = {sock, events, 0};
    const int r = poll(&pfd, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;
  }
}

// One write of the transport: the bytes taken (> 0); 0 when the socket takes
// nothing now, with *wait the poll events to wait for; -1 when the transport failed.
long net_write(mqe_instance* mqe, const void* buf, uint32_t count, short* wait) {
  *wait = POLLOUT;
  if (mqe->tls) {
    xrv_ulvex_mbedtls_ctx* ctx = xrv_ulvex_mbedtls_get_ctx();
    xrv_ulvex_mbedtls_io_lock();
    const int ret = mbedtls_ssl_write(&ctx->ssl, static_cast<const unsigned char*>(buf), count);
    xrv_ulvex_mbedtls_io_unlock();
    if (ret == MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
    if (ret == MBEDTLS_ERR_SSL_WANT_READ) {
      *wait = POLLIN;
      return 0;
    }
    if (ret < 0) {
      XRV_LOGE(MQE_TAG, "Mbedtls write failed");
      XRV_LOGE(MQE_TAG, "mbedtls_ssl_write returned -0x%x", static_cast<unsigned>(-ret));
      return -1;
    }
    XRV_LOGD(MQE_TAG, "SockSend result = %d", ret);
    return ret;
  }
  const long r = send_in_chunks(mqe->sock, buf, count);
  if (r > 0) return r;
  if (r < 0 && would_block(errno)) return 0;
  XRV_LOGE(MQE_TAG, "SockSend error=%d,ret:%d", pending_socket_error(mqe->sock), static_cast<int>(r));
  return -1;
}

// One byte of the fixed header: 0 with the byte, kReadAgain when nothing is there yet,
// else the engine's result for the failure.
int read_header_byte(mqe_instance* mqe, uint8_t* byte) {
  long r = _mqe_net_read(mqe, byte, 1);
  if (r == 1) return 0;
  if (r == 0) return MQE_RC_CONNECTION_LOST;
  int err = errno;
  if (would_block(err)) return kReadAgain;
  if (err == 0 || err == ENOTCONN || err == ECONNREFUSED) return MQE_RC_CONNECTION_LOST;
  return MQE_RC_TRANSPORT;
}

}  // namespace

void mqe_keep_timer_restart() { mqe_hooks_get().keep_timer_restart(); }

// Never waits for room: what the socket does not take now is left to the caller,
// which waits for it with a bound. The result is the total sent, or -1 when nothing
// could be sent (errno tells whether the socket was only full).
extern "C" long send_in_chunks(int32_t sock, const void* buf, uint32_t count) {
  if (count == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  uint32_t left = count;
  long total = 0;
  while (left > 0) {
    uint32_t n = left < MQE_PLAIN_CHUNK ? left : MQE_PLAIN_CHUNK;
    // MSG_NOSIGNAL: a broker that has gone away must not end the daemon by SIGPIPE.
    ssize_t r = send(sock, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int err = errno;
    XRV_LOGD(MQE_TAG, "chunks SockSend = %d", static_cast<int>(r));
    if (r < 0) {
      errno = err;
      return total > 0 && would_block(err) ? total : -1;
    }
    p += r;
    left -= static_cast<uint32_t>(r);
    total += r;
  }
  return total;
}

extern "C" long _mqe_net_read(mqe_instance* mqe, void* buf, uint32_t count) {
  int32_t sock = mqe->sock;
  if (mqe->tls) {
    xrv_ulvex_mbedtls_ctx* ctx = xrv_ulvex_mbedtls_get_ctx();
    int ret;
    xrv_ulvex_mbedtls_io_lock();
    // Nothing decrypted and nothing on the socket: the read would block, which is not
    // a lost connection; the caller keeps its partial packet for the next call.
    if (mbedtls_ssl_get_bytes_avail(&ctx->ssl) == 0 && !fd_readable(sock)) {
      xrv_ulvex_mbedtls_io_unlock();
      errno = EAGAIN;
      return -1;
    }
    ret = mbedtls_ssl_read(&ctx->ssl, static_cast<unsigned char*>(buf), count);
    xrv_ulvex_mbedtls_io_unlock();
    if (ret > 0) return ret;
    if (ret == 0 || ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || ret == MBEDTLS_ERR_SSL_CONN_EOF) return 0;
    int err;
    if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE || ret == MBEDTLS_ERR_SSL_TIMEOUT) {
      err = EAGAIN;
    } else {
      err = pending_socket_error(sock);
      XRV_LOGE(MQE_TAG, "SockRecvFrom error=%d,ret:%d", err, ret);
    }
    errno = err;
    return -1;
  }
  ssize_t r = recv(sock, buf, count, MSG_DONTWAIT);
  if (r >= 0) return r;
  int err = errno;
  if (!would_block(err)) {
    err = pending_socket_error(sock);
    XRV_LOGE(MQE_TAG, "SockRecvFrom error=%d,ret:%d", err, static_cast<int>(r));
  }
  errno = err;
  return -1;
}

extern "C" long _mqe_net_write(mqe_instance* mqe, const void* buf, uint32_t count) {
  short wait = 0;
  const long r = net_write(mqe, buf, count, &wait);
  if (r == 0) {
    errno = EAGAIN;
    return -1;
  }
  return r;
}

extern "C" int _mqe_socket_close(mqe_instance* mqe) {
  int32_t sock = mqe->sock.exchange(-1);
  if (sock < 0) return 0;
  // The connection ends now: the broker sees it, and a thread reading or writing the
  // socket at this moment returns. The number stays taken until no thread can use it
  // (mqe_retired_socket_close), so that it never names another socket under them.
  int r = shutdown(sock, SHUT_RDWR);
  if (r != 0 && errno == ENOTCONN) r = 0;
  int32_t older = mqe->retired_sock.exchange(sock);
  if (older >= 0) close(older);
  XRV_LOGI(MQE_TAG, "socket: %d, result: %d", sock, r);
  return r;
}

void mqe_retired_socket_close(mqe_instance* mqe) {
  int32_t sock = mqe->retired_sock.exchange(-1);
  if (sock >= 0) close(sock);
}

extern "C" int _mqe_ssl_pending(mqe_instance* mqe) {
  if (!mqe || !mqe->tls) return 0;
  xrv_ulvex_mbedtls_ctx* ctx = xrv_ulvex_mbedtls_get_ctx();
  xrv_ulvex_mbedtls_io_lock();
  size_t avail = mbedtls_ssl_get_bytes_avail(&ctx->ssl);
  xrv_ulvex_mbedtls_io_unlock();
  return avail > 0 ? 1 : 0;
}

extern "C" int mqe_want_write(mqe_instance* mqe) {
  if (!mqe) return 0;
  MqeLock lock(mqe);
  return (mqe->writing_packet || mqe->out_queue_head) ? 1 : 0;
}

extern "C" int _mqe_packet_queue(mqe_instance* mqe, mqe_packet* packet) {
  if (!mqe || !packet) return MQE_RC_INVALID;
  packet->pos = 0;
  packet->bytes_left = packet->packet_length;
  packet->next = nullptr;
  MqeLock lock(mqe);
  if (mqe->out_queue_tail) {
    mqe->out_queue_tail->next = packet;
  } else {
    mqe->out_queue_head = packet;
  }
  mqe->out_queue_tail = packet;
  if (mqe->callback_running) return MQE_RC_SUCCESS;
  return _mqe_packet_write(mqe);
}

extern "C" int _mqe_packet_write(mqe_instance* mqe) {
  if (!mqe) return MQE_RC_INVALID;
  MqeLock lock(mqe);
  if (mqe->sock == -1) return MQE_RC_NO_CONNECTION;
  for (;;) {
    if (!mqe->writing_packet) {
      mqe->writing_packet = mqe->out_queue_head;
      if (!mqe->writing_packet) break;
      mqe->out_queue_head = mqe->out_queue_head->next;
      if (!mqe->out_queue_head) mqe->out_queue_tail = nullptr;
    }
    mqe_packet* packet = mqe->writing_packet;
    // A broker that stops reading fills the socket: the write waits for room, but
    // no longer than the bound from its last progress, and then the connection is
    // lost. The lock stays held meanwhile; no thread waits on it for longer.
    const uint32_t bound_ms = write_bound_ms(mqe);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (packet->bytes_left > 0) {
      const int32_t sock = mqe->sock;
      if (sock < 0) return MQE_RC_NO_CONNECTION;
      short wait = 0;
      long w = net_write(mqe, packet->data + packet->pos, packet->bytes_left, &wait);
      if (w < 0) {
        mqe_connection_end(mqe, MQE_RC_TRANSPORT, "mqtt write failed, connection lost");
        return MQE_RC_TRANSPORT;
      }
      if (w == 0) {
        if (!wait_socket(sock, wait, deadline)) {
          XRV_LOGE(MQE_TAG, "write made no progress for %u ms, %u bytes left: connection lost", bound_ms,
                   packet->bytes_left);
          mqe_connection_end(mqe, MQE_RC_TRANSPORT, "mqtt write stalled, connection lost");
          return MQE_RC_TRANSPORT;
        }
        continue;
      }
      packet->pos += static_cast<uint32_t>(w);
      packet->bytes_left -= static_cast<uint32_t>(w);
      deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
    }
    uint8_t command = packet->data[0];
    if ((command & 0xF6) == MQE_PUBLISH) {
      const int mid = packet->mid;
      mqe_after_unlock([mqe, mid] { MQE_CALLBACK(mqe, publish_callback, mid); });
    } else if ((command & 0xF0) == MQE_DISCONNECT) {
      mqe->writing_packet = nullptr;
      _mqe_free(packet->data);
      _mqe_free(packet);
      mqe->packet_out_due = mqe_time() + mqe->keepalive;
      mqe_connection_end(mqe, MQE_RC_SUCCESS, "mqtt disconnect callback caller6");
      return MQE_RC_SUCCESS;
    }
    mqe->writing_packet = nullptr;
    _mqe_free(packet->data);
    _mqe_free(packet);
    mqe->packet_out_due = mqe_time() + mqe->keepalive;
    mqe_keep_timer_restart();
  }
  return MQE_RC_SUCCESS;
}

namespace {

// The head of an oversized PUBLISH is in: what it says is logged, and the rest is
// to be read past. A head that is no valid PUBLISH is the protocol error it would be
// in a packet of any size.
int take_oversize_head(mqe_instance* mqe) {
  mqe_packet* in = &mqe->in_packet;
  const uint8_t* p = in->data;
  const uint32_t head = in->pos;
  const int qos = (in->command & 0x06) >> 1;
  if (qos == 3 || head < 2) return MQE_RC_PROTOCOL;
  const uint32_t topic_len = (static_cast<uint32_t>(p[0]) << 8) | p[1];
  if (topic_len == 0) return MQE_RC_PROTOCOL;
  if (2 + topic_len + (qos > 0 ? 2u : 0u) > head) return MQE_RC_PROTOCOL;
  uint16_t mid = 0;
  if (qos > 0) mid = static_cast<uint16_t>((p[2 + topic_len] << 8) | p[3 + topic_len]);
  const size_t shown = topic_len > 100 ? 100 : topic_len;
  XRV_LOGE(MQE_TAG, "incoming PUBLISH of %u bytes over the limit of %u, read past and dropped (q%d, m%d, '%s')",
           in->remaining_length, MQE_MAX_INCOMING_PACKET, qos, mid,
           XrvLogText<160>(reinterpret_cast<const char*>(p + 2), shown).c_str());
  mqe->oversize = kOversizeSkip;
  mqe->oversize_qos = static_cast<uint8_t>(qos);
  mqe->oversize_mid = mid;
  return MQE_RC_SUCCESS;
}

// Reads the rest of an oversized PUBLISH into its head's buffer, throwing it away;
// once the whole packet is read, acknowledges it as its QoS asks. kReadAgain while
// bytes are still to come.
int read_past_oversize(mqe_instance* mqe) {
  mqe_packet* in = &mqe->in_packet;
  while (mqe->oversize_left > 0) {
    const uint32_t n = mqe->oversize_left < kOversizeHead ? mqe->oversize_left : kOversizeHead;
    const long r = _mqe_net_read(mqe, in->data, n);
    if (r == 0) return MQE_RC_TRANSPORT;
    if (r < 0) return would_block(errno) ? kReadAgain : MQE_RC_TRANSPORT;
    mqe->oversize_left -= static_cast<uint32_t>(r);
  }
  const int qos = mqe->oversize_qos;
  const uint16_t mid = mqe->oversize_mid;
  mqe->oversize = kOversizeNone;
  _mqe_packet_cleanup(in);
  mqe->last_packet_in = mqe_time();
  // Acknowledged like a message that was taken: the broker would send it again and
  // again otherwise. (A QoS 2 message gets its PUBCOMP when its PUBREL comes.)
  if (qos == 1) return _mqe_send_puback(mqe, mid);
  if (qos == 2) return _mqe_send_pubrec(mqe, mid);
  return MQE_RC_SUCCESS;
}

}  // namespace

extern "C" int _mqe_packet_read(mqe_instance* mqe) {
  if (!mqe) return MQE_RC_INVALID;
  if (mqe->sock == -1) return MQE_RC_NO_CONNECTION;
  mqe_packet* in = &mqe->in_packet;
  if (mqe->oversize == kOversizeSkip) {
    const int r = read_past_oversize(mqe);
    return r == kReadAgain ? MQE_RC_SUCCESS : r;
  }
  if (in->command == 0) {
    uint8_t byte = 0;
    int r = read_header_byte(mqe, &byte);
    if (r == kReadAgain) return MQE_RC_SUCCESS;
    if (r) return r;
    in->command = byte;
    XRV_LOGD(MQE_TAG, "in_packet.command = 0x%x", byte);
  }
  while (in->remaining_count <= 0) {
    uint8_t byte = 0;
    int r = read_header_byte(mqe, &byte);
    if (r == kReadAgain) return MQE_RC_SUCCESS;
    if (r) return r;
    in->remaining_count--;
    if (in->remaining_count < -4) return MQE_RC_PROTOCOL;
    in->remaining_length += (byte & 0x7Fu) * in->length_multiplier;
    in->length_multiplier *= 128;
    if ((byte & 0x80) == 0) {
      in->remaining_count = static_cast<int8_t>(-in->remaining_count);
      uint32_t take = in->remaining_length;
      if (in->remaining_length > MQE_MAX_INCOMING_PACKET) {
        // Only a PUBLISH may be that large: it is read past. Anything else is no
        // packet the broker sends.
        if ((in->command & 0xF0) != MQE_PUBLISH) {
          XRV_LOGE(MQE_TAG, "incoming packet too large: %u", in->remaining_length);
          return MQE_RC_PROTOCOL;
        }
        take = kOversizeHead;
        mqe->oversize = kOversizeHeadRead;
        mqe->oversize_left = in->remaining_length - take;
      }
      if (take > 0) {
        in->data = static_cast<uint8_t*>(_mqe_malloc(take));
        if (!in->data) return MQE_RC_NO_MEMORY;
        in->bytes_left = take;
      }
    }
  }
  while (in->bytes_left > 0) {
    long r = _mqe_net_read(mqe, in->data + in->pos, in->bytes_left);
    if (r == 0) return MQE_RC_TRANSPORT;
    if (r < 0) {
      // The rest of the packet has not arrived yet: keep what we have.
      if (would_block(errno)) return MQE_RC_SUCCESS;
      return MQE_RC_TRANSPORT;
    }
    in->pos += static_cast<uint32_t>(r);
    in->bytes_left -= static_cast<uint32_t>(r);
  }
  if (mqe->oversize == kOversizeHeadRead) {
    int rc = take_oversize_head(mqe);
    if (rc) return rc;
    rc = read_past_oversize(mqe);
    return rc == kReadAgain ? MQE_RC_SUCCESS : rc;
  }
  in->pos = 0;
  int rc = _mqe_packet_handle(mqe);
  _mqe_packet_cleanup(in);
  // Only writes move the keep timer: what arrives does not tell the broker that this
  // side is alive.
  mqe->last_packet_in = mqe_time();
  return rc;
}

extern "C" int _mqe_loop_rc_handle(mqe_instance* mqe, int rc) {
  if (mqe->state == MQE_STATE_DISCONNECTING) rc = MQE_RC_SUCCESS;
  mqe_connection_end(mqe, rc, "mqtt disconnect callback caller4");
  return rc;
}

extern "C" int mqe_loop_read(mqe_instance* mqe, int max_packets) {
  if (!mqe || max_packets < 1) return MQE_RC_INVALID;
  int count;
  {
    MqeLock lock(mqe);
    count = mqe->in_count + mqe->out_count;
  }
  if (count < 1) count = 1;
  for (int i = 0; i < count; ++i) {
    int rc = _mqe_packet_read(mqe);
    if (rc) return _mqe_loop_rc_handle(mqe, rc);
  }
  while (_mqe_ssl_pending(mqe)) {
    int rc = _mqe_packet_read(mqe);
    if (rc) return _mqe_loop_rc_handle(mqe, rc);
  }
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_socket_nonblock(int32_t sock) {
  int on = 1;
  ioctl(sock, FIONBIO, &on);
  return 0;
}

namespace {

// The TLS set-up of a secure connection, before anything goes on the network: the
// device's own credentials are read and checked first, so that one that cannot be
// read fails the attempt without a connection the broker would see reset.
int prepare_tls(mqe_instance* mqe) {
  if (!mqe->tls) return MQE_RC_SUCCESS;
  xrv_ulvex_mbedtls_ctx* ctx = xrv_ulvex_mbedtls_get_ctx();
  if (xrv_ulvex_mbedtls_prepare(ctx, &ctx->cfg) == 0) return MQE_RC_SUCCESS;
  const char* step = ctx->failed_step ? ctx->failed_step : "set-up";
  if (ctx->failed_file) {
    XRV_LOGE(MQE_TAG, "mqtt tls not set up, %s failed: no handshake tried (file %s)", step, ctx->failed_file);
  } else {
    XRV_LOGE(MQE_TAG, "mqtt tls not set up, %s failed: no handshake tried", step);
  }
  return MQE_RC_TLS_SETUP;
}

// Gives back the TLS objects of a set-up whose connection was not made.
void release_tls(mqe_instance* mqe) {
  if (mqe->tls) xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
}

}  // namespace

extern "C" int _mqe_try_connect(mqe_instance* mqe, const char* host, uint16_t port, int32_t* sock,
                                const char* bind_address, bool blocking) {
  (void)bind_address;
  mqe_client_hooks hooks = mqe_hooks_get();
  const uint8_t* flags = hooks.recovery_flags();

  const int tls_rc = prepare_tls(mqe);
  if (tls_rc != MQE_RC_SUCCESS) return tls_rc;

  // A name resolves in the data call's family; an address in its own, or not at
  // all when the call has no address of that family.
  uint32_t ip_type = 0;
  char why[128] = {0};
  const bool reachable = hooks.ip_type_for(host, &ip_type, why, sizeof why) == 0;
  ip_type = ip_type == 1 ? 1u : 0u;
  if (!reachable) XRV_LOGE(MQE_TAG, "broker address %s refused: %s", host, why);
  xrv_pal_ip_addr addrs[5];
  std::memset(addrs, 0, sizeof addrs);
  if (!reachable || xrv_pal_getaddrinfo(host, &port, addrs, ip_type) != 0) {
    XRV_LOGE(MQE_TAG, "mqtt dns failed");
    release_tls(mqe);
    return MQE_RC_RESOLVE_FAILED;
  }

  // A fresh socket for every address tried: a socket whose connect failed is not
  // reused. The socket is the attempt's own until it is handed on at the end:
  // every way out before that closes it.
  xrv_ulvex::UniqueFd fd;
  int used = -1;
  for (int i = 0; i < 5 && addrs[i].family != 0; ++i) {
    fd.reset(xrv_pal_socket_create(ip_type, 0));
    if (!fd.valid()) continue;
    if (xrv_pal_socket_connect(fd.get(), addrs[i].addr, addrs[i].port, ip_type) == 0) {
      used = i;
      break;
    }
    fd.reset();
  }
  if (used < 0) {
    XRV_LOGE(MQE_TAG, "tcp connect falid");
    release_tls(mqe);
    return MQE_RC_TCP_FAILED;
  }
  char text[64] = {0};
  if (!xrv_pal_inet_ntop(ip_type, addrs[used].addr, text, sizeof text)) text[0] = '\0';
  XRV_LOGI(MQE_TAG, "socket connect success,ipstr %s, port %d", text, addrs[used].port);

  if (flags && flags[0] == 1) {
    XRV_LOGE(MQE_TAG, "recovery_errorcode->fail_for_mqtt_tcp_connect:%d", flags[0]);
    XRV_LOGE(MQE_TAG, "tcp connect falid");
    release_tls(mqe);
    return MQE_RC_TCP_FAILED;
  }
  *sock = fd.get();
  XRV_LOGI(MQE_TAG, "tcp connect success,socket: %d", fd.get());

  if (mqe->tls) {
    XRV_LOGI(MQE_TAG, "prepare to ssl handshake");
    xrv_ulvex_mbedtls_ctx* ctx = xrv_ulvex_mbedtls_get_ctx();
    // The certificate is checked for the host as the resolver read it: a name as
    // that name, an address (in whatever spelling) as the address just reached.
    xrv_ulvex_mbedtls_set_peer(ctx, host, addrs[used].addr, addrs[used].family == AF_INET6 ? 16u : 4u);
    if (xrv_ulvex_mbedtls_handshake(ctx, fd.get()) == XRV_ULVEX_TLS_ERROR) {
      // Only a handshake that ran failed as one; the host name could stop it before.
      const char* step = ctx->failed_step;
      if (!step || std::strcmp(step, XRV_ULVEX_TLS_STEP_HANDSHAKE) == 0) {
        XRV_LOGE(MQE_TAG, "mqtt tls handshake failed");
      } else {
        XRV_LOGE(MQE_TAG, "mqtt tls not set up, %s failed: no handshake tried", step);
      }
      *sock = -1;
      return MQE_RC_TLS_FAILED;
    }
    xrv_ulvex_mbedtls_io_nonblocking(ctx);
  }

  int r = hooks.socket_handoff(fd.get());
  if (r != 0) {
    XRV_LOGE(MQE_TAG, "xrv_pal_sem_post, ret=%d.", r);
    *sock = -1;
    return MQE_RC_TCP_FAILED;
  }
  if (!blocking) _mqe_socket_nonblock(fd.get());
  // Handed on: the caller keeps the socket through *sock.
  fd.release();
  return MQE_RC_SUCCESS;
}

extern "C" int _mqe_socket_connect(mqe_instance* mqe, const char* host, uint16_t port, const char* bind_address,
                                   bool blocking) {
  if (!mqe || !host || port == 0) return MQE_RC_INVALID;
  int32_t fd = -1;
  int rc = _mqe_try_connect(mqe, host, port, &fd, bind_address, blocking);
  if (rc == MQE_RC_SUCCESS) mqe->sock = fd;
  return rc;
}
