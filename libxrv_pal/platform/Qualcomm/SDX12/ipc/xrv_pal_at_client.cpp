#include "xrv_pal_at_client.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "xrv_pal_log.h"
#include "xrv_pal_mbim.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"

#define AT_TAG "IPC_AT"

extern "C" {
int sock_cli = -1;
struct sockaddr_in servaddr;
xrv_pal_mutex_t* at_mutex = nullptr;
}

namespace {

// One connection to the AT service with the lock that makes its transactions
// atomic. The socket and the address are only touched with the lock held.
struct AtChannel {
  int* sock;
  xrv_pal_mutex_t** mutex;
  struct sockaddr_in* addr;
};

// Vendor commands are not run by the modem: the AT service forwards them to
// this process's IPC thread and completes them with the front end's answer. They
// travel on a connection of their own, so that a relay held open while the IPC
// thread is busy never blocks that thread's own modem commands on at_mutex.
int g_relay_sock = -1;
xrv_pal_mutex_t* g_relay_mutex = nullptr;
struct sockaddr_in g_relay_addr;

AtChannel g_modem_channel{&sock_cli, &at_mutex, &servaddr};
AtChannel g_relay_channel{&g_relay_sock, &g_relay_mutex, &g_relay_addr};

// Creation of the channel locks is serialised so that two first callers never
// create two locks.
std::mutex g_create_lock;
std::atomic<uint32_t> g_recv_timeout_ms{XRV_PAL_AT_RECV_TIMEOUT_MS};

const char* const kRelayPrefixes[] = {"AT+QXRVL", "AT+QXAUTHCMD", "AT+QXESIMICCID"};

bool is_relay_command(const char* cmd) {
  for (const char* prefix : kRelayPrefixes) {
    if (strncasecmp(cmd, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

xrv_pal_mutex_t* channel_lock(AtChannel& ch) {
  std::lock_guard<std::mutex> g(g_create_lock);
  if (!*ch.mutex && xrv_pal_mutex_create(ch.mutex, nullptr) != 0) *ch.mutex = nullptr;
  return *ch.mutex;
}

void close_channel(AtChannel& ch) {
  if (*ch.sock != -1) {
    close(*ch.sock);
    *ch.sock = -1;
  }
}

// Up to 30 attempts 100 ms apart; the caller holds the channel's lock.
int connect_channel(AtChannel& ch) {
  for (int attempt = 1; attempt <= XRV_PAL_AT_CONNECT_TRIES; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *ch.sock = fd;
    std::memset(ch.addr, 0, sizeof *ch.addr);
    ch.addr->sin_family = AF_INET;
    ch.addr->sin_port = htons(xrv_seam_port("AT", XRV_PAL_AT_PORT));
    ch.addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(ch.addr), sizeof *ch.addr) == 0) {
      XRV_LOGE(AT_TAG, "tcp connect ok:%dth!", attempt);
      return 0;
    }
    close_channel(ch);
    XRV_LOGE(AT_TAG, "tcp connect faild:%d!", attempt);
    usleep(100000);
  }
  return -1;
}

// Bytes left over from an earlier transaction (the tail of a reply judged
// complete, or a reply that arrived after its time-out) are not this command's
// reply. A service that closed the idle connection is reconnected here, which
// does not count as the command's one resend.
int drain_stale_input(AtChannel& ch) {
  char scratch[256];
  for (;;) {
    ssize_t n = recv(*ch.sock, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      XRV_LOGD(AT_TAG, "dropped %d stale bytes", static_cast<int>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n < 0 && errno == EINTR) continue;
    XRV_LOGE(AT_TAG, "server disconnected, will reconnect!");
    close_channel(ch);
    return connect_channel(ch);
  }
}

int send_all(int fd, const char* data, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = send(fd, data + done, len - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

bool is_final_line(const char* line, size_t len) {
  auto is = [&](const char* word) { return len == std::strlen(word) && std::memcmp(line, word, len) == 0; };
  auto starts = [&](const char* word) {
    size_t n = std::strlen(word);
    return len >= n && std::memcmp(line, word, n) == 0;
  };
  return is("OK") || is("ERROR") || starts("+CME ERROR") || starts("+CMS ERROR");
}

// The transaction ends on a final result line of the collected reply, wherever
// the reads split it; an "OK" inside an information line does not end it. A last
// line without its line end counts too: some answers are a bare "OK".
bool has_final_result(const char* text, size_t len) {
  size_t start = 0;
  for (size_t i = 0; i <= len; ++i) {
    if (i == len || text[i] == '\r' || text[i] == '\n') {
      if (i > start && is_final_line(text + start, i - start)) return true;
      start = i + 1;
    }
  }
  return false;
}

// Length of the command as sent: up to and including the first CR LF, or the
// whole text when it has none.
size_t command_send_length(const char* cmd) {
  const char* crlf = std::strstr(cmd, "\r\n");
  return crlf ? static_cast<size_t>(crlf - cmd) + 2 : std::strlen(cmd);
}

struct Buffers {
  char* recvbuf = nullptr;
  char* collect_buf = nullptr;
  ~Buffers() {
    if (collect_buf) {
      XRV_MEM_TRACE_FREE(collect_buf);
      xrv_pal_free(collect_buf);
    }
    if (recvbuf) {
      XRV_MEM_TRACE_FREE(recvbuf);
      xrv_pal_free(recvbuf);
    }
  }
};

int32_t fail(uint32_t* reply_len) {
  *reply_len = 0;
  return -1;
}

int32_t transact(AtChannel& ch, const char* cmd, char* reply, uint32_t reply_size, uint32_t* reply_len) {
  size_t send_len = command_send_length(cmd);
  if (send_len >= XRV_PAL_AT_BUF_SIZE) {
    XRV_LOGE(AT_TAG, "Invalid parameter!");
    return fail(reply_len);
  }
  if (*ch.sock == -1 && connect_channel(ch) != 0) {
    XRV_LOGE(AT_TAG, "Send to at server error, sent_size fail :%d", -1);
    return fail(reply_len);
  }

  Buffers b;
  b.recvbuf = static_cast<char*>(xrv_pal_calloc(1, XRV_PAL_AT_BUF_SIZE));
  XRV_MEM_TRACE_MALLOC(b.recvbuf, XRV_PAL_AT_BUF_SIZE);
  if (!b.recvbuf) {
    XRV_LOGE(AT_TAG, "malloc recvbuf error");
    return 3;
  }
  b.collect_buf = static_cast<char*>(xrv_pal_calloc(1, XRV_PAL_AT_BUF_SIZE));
  XRV_MEM_TRACE_MALLOC(b.collect_buf, XRV_PAL_AT_BUF_SIZE);
  if (!b.collect_buf) {
    XRV_LOGE(AT_TAG, "malloc collect_buf error, free recvbuf");
    return fail(reply_len);
  }

  if (drain_stale_input(ch) != 0) {
    XRV_LOGE(AT_TAG, "Send to at server error, sent_size fail :%d", -1);
    return fail(reply_len);
  }

  std::memcpy(b.recvbuf, cmd, send_len);
  int sent = send_all(*ch.sock, b.recvbuf, send_len);
  if (sent < 0) {
    XRV_LOGE(AT_TAG, "Send to at server error, sent_size fail :%d", sent);
    close_channel(ch);
    return fail(reply_len);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_recv_timeout_ms.load());
  size_t collected = 0;
  int reads_left = XRV_PAL_AT_MAX_READS;
  bool resent = false;
  for (;;) {
    std::memset(b.recvbuf, 0, XRV_PAL_AT_BUF_SIZE);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd pfd = {*ch.sock, POLLIN, 0};
    int ready = left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // A late reply must not be taken for the next command's: drop the connection.
      XRV_LOGE(AT_TAG, "recv timeout, no final result after %u ms", g_recv_timeout_ms.load());
      close_channel(ch);
      return fail(reply_len);
    }
    ssize_t n = recv(*ch.sock, b.recvbuf, XRV_PAL_AT_BUF_SIZE - 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      XRV_LOGE(AT_TAG, "recv_size fail:%d", static_cast<int>(n));
      close_channel(ch);
      return fail(reply_len);
    }
    if (n == 0) {
      XRV_LOGE(AT_TAG, "server disconnected, will reconnect!");
      close_channel(ch);
      // One resend at most: the command may already have run once.
      if (resent) {
        XRV_LOGE(AT_TAG, "server disconnected again, command not resent");
        return fail(reply_len);
      }
      resent = true;
      if (connect_channel(ch) != 0) {
        XRV_LOGE(AT_TAG, "Send to at server error, sent_size fail :%d", -1);
        return fail(reply_len);
      }
      std::memcpy(b.recvbuf, cmd, send_len);
      sent = send_all(*ch.sock, b.recvbuf, send_len);
      if (sent < 0) {
        XRV_LOGE(AT_TAG, "Send to at server error, sent_size fail :%d", sent);
        close_channel(ch);
        return fail(reply_len);
      }
      std::memset(b.collect_buf, 0, XRV_PAL_AT_BUF_SIZE);
      collected = 0;
      reads_left = XRV_PAL_AT_MAX_READS;
      continue;
    }
    size_t room = XRV_PAL_AT_BUF_SIZE - 1 - collected;
    size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    std::memcpy(b.collect_buf + collected, b.recvbuf, take);
    collected += take;
    XRV_LOGE(AT_TAG, "+++++++++++recv_buf len :%d", static_cast<int>(n));
    if (has_final_result(b.collect_buf, collected)) {
      XRV_LOGE(AT_TAG, "recv_size ok, will resp:%d", static_cast<int>(collected));
      break;
    }
    if (collected == XRV_PAL_AT_BUF_SIZE - 1) {
      XRV_LOGE(AT_TAG, "reply fills the collect buffer, cut at %d", static_cast<int>(collected));
      break;
    }
    XRV_LOGE(AT_TAG, "recv_size ok, but bot find error or ok will rerecv:%d, total_size:%d", static_cast<int>(n),
             static_cast<int>(collected));
    if (--reads_left == 0) break;
  }

  std::memset(reply, 0, reply_size);
  size_t copy = collected < reply_size - 1 ? collected : reply_size - 1;
  std::memcpy(reply, b.collect_buf, copy);
  *reply_len = static_cast<uint32_t>(copy);
  XRV_LOGE(AT_TAG, "at resp ok:+len:%d", static_cast<int>(copy));
  XRV_LOGI(AT_TAG, "at resp %s", reply);
  return 0;
}

}  // namespace

extern "C" int32_t xrv_pal_ipc_at_clinet_init(void) {
  xrv_pal_mutex_t* lock = channel_lock(g_modem_channel);
  if (!lock) {
    XRV_LOGE(AT_TAG, "creat nutex error!");
    return -1;
  }
  XrvPalMutexGuard guard(lock);
  if (sock_cli != -1) {
    XRV_LOGI(AT_TAG, "sock handle is already exit!");
    return 0;
  }
  return connect_channel(g_modem_channel);
}

extern "C" int32_t xrv_pal_at_client_close(void) {
  for (AtChannel* ch : {&g_modem_channel, &g_relay_channel}) {
    std::lock_guard<std::mutex> g(g_create_lock);
    if (!*ch->mutex) continue;
    xrv_pal_mutex_lock(*ch->mutex);
    if (*ch->sock != -1) {
      close_channel(*ch);
    } else if (ch == &g_modem_channel) {
      XRV_LOGI(AT_TAG, "socket is  already closed");
    }
    xrv_pal_mutex_unlock(*ch->mutex);
    xrv_pal_mutex_delete(ch->mutex);
    *ch->mutex = nullptr;
  }
  return 0;
}

extern "C" int32_t xrv_pal_at_send(const char* cmd, uint32_t cmd_len, char* reply, uint32_t reply_size,
                                   uint32_t* reply_len) {
  if (!cmd || !reply || !reply_len || cmd_len == 0 || reply_size == 0) {
    XRV_LOGE(AT_TAG, "Invalid parameter!");
    if (reply_len) *reply_len = 0;
    return -1;
  }
  AtChannel& ch = is_relay_command(cmd) ? g_relay_channel : g_modem_channel;
  xrv_pal_mutex_t* lock = channel_lock(ch);
  if (!lock) {
    XRV_LOGE(AT_TAG, "creat nutex error!");
    XRV_LOGE(AT_TAG, "socket is not init or init error!");
    *reply_len = 0;
    return -1;
  }
  XrvPalMutexGuard guard(lock);
  return transact(ch, cmd, reply, reply_size, reply_len);
}

extern "C" int32_t xrv_pal_dpd_at_process(uint32_t state) {
  static const char* const kPocUrc[] = {"+QXRVLPOC: DEACTIVE", "+QXRVLPOC: ACTIVE", "+QXRVLPOC: CHECK"};
  XRV_LOGI(AT_TAG, "QXRVLPOC: value1 is : %d", static_cast<int>(state));
  if (state < sizeof kPocUrc / sizeof kPocUrc[0] && xrv_pal_ulvex_mbim_notify_urc(kPocUrc[state]) != 0) {
    XRV_LOGE(AT_TAG, "send MBIM notify fail!");
  }
  return 0;
}

extern "C" void print_hex(const uint8_t* data, uint32_t len) {
  XRV_LOGE(AT_TAG, "*****************************>|Hex dump start|<*******************************");
  XRV_LOGE(AT_TAG, "Data:");
  for (uint32_t i = 0; data && i < len; ++i) {
    XRV_LOGE(AT_TAG, "[%dth]:0x%02X---%c", static_cast<int>(i), data[i], static_cast<char>(data[i]));
  }
  XRV_LOGE(AT_TAG, "*****************************>|Hex dump end|<*********************************");
}

extern "C" void xrv_pal_at_set_recv_timeout_ms(uint32_t ms) {
  g_recv_timeout_ms.store(ms ? ms : XRV_PAL_AT_RECV_TIMEOUT_MS);
}

extern "C" int32_t xrv_pal_at_final_result(const char* reply) {
  if (!reply) return 0;
  int32_t verdict = 0;
  const char* line = reply;
  while (*line) {
    size_t len = std::strcspn(line, "\r\n");
    if (len > 0 && is_final_line(line, len)) verdict = (len == 2 && std::memcmp(line, "OK", 2) == 0) ? 1 : -1;
    line += len;
    while (*line == '\r' || *line == '\n') ++line;
  }
  return verdict;
}
