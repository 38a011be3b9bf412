#include "xrv_pal_mbim.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

#define MBIM_TAG "MBIM"

namespace {

// One stream connection per message, carrying only the text's characters. A
// service that closes at once must not end the process: no SIGPIPE.
int send_to_mbim_service(const char* text, size_t len) {
  if (!text || len == 0) return -1;
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (xrv_seam_path(XRV_PAL_MBIM_SOCKET, addr.sun_path, sizeof addr.sun_path) != 0) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = -1;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
    size_t done = 0;
    while (done < len) {
      ssize_t n = send(fd, text + done, len - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == len) rc = 0;
  }
  close(fd);
  return rc;
}

}  // namespace

extern "C" int32_t xrv_pal_ulvex_mbim_status_sync(void) {
  if (send_to_mbim_service(XRV_PAL_MBIM_SYNC_TEXT, std::strlen(XRV_PAL_MBIM_SYNC_TEXT)) != 0) {
    XRV_LOGE(MBIM_TAG, "send mbim sync failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_pal_ulvex_mbim_notify_urc(const char* urc) {
  XRV_LOGI(MBIM_TAG, "entering");
  if (!urc) {
    XRV_LOGE(MBIM_TAG, "Invaild urc string");
    return -1;
  }
  char buf[XRV_PAL_MBIM_URC_MAX];
  std::memset(buf, 0, sizeof buf);
  size_t len = strnlen(urc, sizeof buf);
  std::memcpy(buf, urc, len);
  XRV_LOGI(MBIM_TAG, "send_length %d", static_cast<int>(len));
  if (send_to_mbim_service(buf, len) != 0) {
    XRV_LOGE(MBIM_TAG, "Send mbim urc failed");
    return -1;
  }
  return 0;
}
