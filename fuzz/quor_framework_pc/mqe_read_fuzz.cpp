// Feeds arbitrary broker bytes to the engine's reader over a socket pair and lets it
// handle whatever packets they form, answer them, store and release messages.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "mqe.h"
#include "xrv_pal_log.h"

namespace {

void on_message(mqe_instance* mqe, void*, const mqe_message* msg) {
  // A reply from inside the callback waits for the flush, as the client's does.
  if (msg->payload_len > 0 && msg->payload[0] == 'r') mqe_publish(mqe, nullptr, "reply", 1, "x", 1, false);
}
void on_connect(mqe_instance* mqe, void*, int rc) {
  if (rc == 0) mqe_subscribe(mqe, nullptr, "d/#", 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int buf = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  size_t done = 0;
  while (done < size) {
    ssize_t w = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  shutdown(sv[1], SHUT_WR);

  mqe_instance* mqe = mqe_new("123456789012345", true, nullptr);
  mqe_message_callback_set(mqe, on_message);
  mqe_connect_callback_set(mqe, on_connect);
  mqe->sock = sv[0];
  mqe->state = MQE_STATE_NEW;
  // Something of ours in flight, so that acknowledgements find records.
  mqe_publish(mqe, nullptr, "up", 2, "hi", 1, false);
  mqe_publish(mqe, nullptr, "up", 2, "hi", 2, false);
  for (int i = 0; i < 10000 && mqe->sock != -1; ++i) {
    if (mqe_loop_read(mqe, 1) != 0) break;
    if (mqe_want_write(mqe)) _mqe_packet_write(mqe);
  }
  mqe_destroy(mqe);
  close(sv[1]);
  return 0;
}
