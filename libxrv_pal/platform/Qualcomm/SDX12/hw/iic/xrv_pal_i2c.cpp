#include "xrv_pal_i2c.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/netlink.h>
#include <chrono>
#include <future>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"

#define I2C_TAG "I2C"

namespace {

// What the interrupt thread shares with open and close. The thread never touches
// the handle; close waits until the cancelled thread has really ended before it
// closes the mail socket under it and frees this record.
struct IrqThreadState {
  int32_t mail_fd;
  xrv_pal_i2c_irq_cb_t cb;
  std::promise<void> running;
  std::promise<void> exited;
};

// Marks the thread's end, also when it ends by cancellation (the stack unwinds).
struct ExitMark {
  IrqThreadState* state;
  ~ExitMark() { state->exited.set_value(); }
};

void i2c_irq_loop(void* arg) {
  auto* args = static_cast<IrqThreadState*>(arg);
  ExitMark mark{args};
  args->running.set_value();
  // A receive that fails keeps failing as a rule: the next comes after a pause
  // that doubles while they fail, each failure said once, so that the thread
  // neither spins nor fills the log. The pause is a cancellation point, as the
  // receive is.
  XrvReadBackoff backoff;
  for (;;) {
    uint8_t buf[XRV_PAL_I2C_MAIL_BUF];
    std::memset(buf, 0, sizeof buf);
    struct sockaddr_nl from;
    std::memset(&from, 0, sizeof from);
    socklen_t from_len = sizeof from;
    ssize_t n;
    if (xrv_seam_fault(XRV_SEAM_FAULT_IRQ_RECV, "")) {
      errno = EBADF;  // as a receive on a socket that is gone
      n = -1;
    } else {
      n = recvfrom(args->mail_fd, buf, sizeof buf, MSG_TRUNC | MSG_WAITALL, reinterpret_cast<struct sockaddr*>(&from),
                   &from_len);
    }
    // No cancellation while the callback or a log statement runs: a cancel inside
    // the log would leave the log mutex locked for every thread.
    int old_state;
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      const uint32_t pause = backoff.failed();
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
      XRV_LOGE(I2C_TAG, "i2c irq receive failed cause: %d %s, next read in %u ms", err, std::strerror(err),
               static_cast<unsigned>(pause));
      pthread_setcancelstate(old_state, nullptr);
      xrv_pal_thread_msleep(pause);
      continue;
    }
    backoff.served();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    if (xrv_seam_irq_sender_allowed(from.nl_pid)) {
      if (args->cb) args->cb(0);
      char text[256];
      std::memset(text, 0, sizeof text);
      size_t got = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
      if (got > NLMSG_HDRLEN) {
        size_t len = got - NLMSG_HDRLEN < sizeof text - 1 ? got - NLMSG_HDRLEN : sizeof text - 1;
        std::memcpy(text, buf + NLMSG_HDRLEN, len);
      }
      XRV_LOGI(I2C_TAG, "i2c irq receive kernel message: %s", text);
    } else {
      XRV_LOGE(I2C_TAG, "i2c irq message from port %u ignored", static_cast<unsigned>(from.nl_pid));
    }
    pthread_setcancelstate(old_state, nullptr);
  }
}

void free_handle(xrv_pal_i2c_handle* h) {
  XRV_MEM_TRACE_FREE(h);
  xrv_pal_free(h);
}

// One I2C_RDWR request; returns the ioctl's result.
int rdwr(int fd, struct i2c_msg* msgs, uint32_t count) {
  struct i2c_rdwr_ioctl_data data;
  data.msgs = msgs;
  data.nmsgs = count;
  return xrv_seam_dev_ioctl(fd, I2C_RDWR, reinterpret_cast<unsigned long>(&data));
}

}  // namespace

extern "C" int32_t set_i2c_irq_gpio_to_input(void) {
  int fd = xrv_seam_dev_open(XRV_PAL_I2C_GPIO_DEVICE, O_RDWR);
  if (fd < 0) {
    std::perror("open device");
    return -1;
  }
  uint32_t req[3] = {XRV_PAL_I2C_IRQ_GPIO, 0, 1};
  int rc = xrv_seam_dev_ioctl(fd, XRV_PAL_I2C_GPIO_REQUEST, reinterpret_cast<unsigned long>(req));
  xrv_seam_dev_close(fd);
  if (rc < 0) {
    XRV_LOGE(I2C_TAG, "ioctl SET failed");
    return -1;
  }
  XRV_LOGI(I2C_TAG, "GPIO%d set to %s success", static_cast<int>(req[0]), req[2] ? "HIGH" : "LOW");
  return 0;
}

extern "C" int32_t xrv_pal_i2c_mail_create(int32_t* fd_out) {
  if (!fd_out) {
    XRV_LOGE(I2C_TAG, "i2c mail is NULL");
    return -1;
  }
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, XRV_PAL_I2C_MAIL_PROTOCOL);
  if (fd < 0) {
    XRV_LOGE(I2C_TAG, "i2c socket create failed");
    return -1;
  }
  struct sockaddr_nl self;
  std::memset(&self, 0, sizeof self);
  self.nl_family = AF_NETLINK;
  self.nl_pid = xrv_seam_netlink_port("EC_IRQ", XRV_PAL_I2C_MAIL_PORT);
  self.nl_groups = 0;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&self), sizeof self) != 0) {
    XRV_LOGE(I2C_TAG, "i2c socket bind failed");
    close(fd);
    return -1;
  }
  *fd_out = fd;
  XRV_LOGI(I2C_TAG, "i2c socket create success");
  return 0;
}

extern "C" xrv_pal_i2c_handle* xrv_pal_i2c_open(const xrv_pal_i2c_cfg* cfg, xrv_pal_i2c_irq_cb_t cb) {
  if (!cfg) {
    XRV_LOGE(I2C_TAG, "p_cfg is NULL");
    return nullptr;
  }
  if (cfg->i2c_controller_mode > 1) {
    XRV_LOGE(I2C_TAG, "i2c_controller_mode is unsupport");
    return nullptr;
  }
  if (cfg->i2c_bit_rate > 2) {
    XRV_LOGE(I2C_TAG, "i2c_bit_rate is unsupport");
    return nullptr;
  }
  if (cfg->i2c_address_width > 1) {
    XRV_LOGE(I2C_TAG, "i2c_address_width is unsupport");
    return nullptr;
  }
  if (cfg->i2c_controller_mode == 1 && !cb) {
    XRV_LOGE(I2C_TAG, "i2c device mode is master,cb can not NULL");
    return nullptr;
  }
  if (set_i2c_irq_gpio_to_input() != 0) {
    XRV_LOGE(I2C_TAG, "set GPIO to input error!");
    return nullptr;
  }
  auto* h = static_cast<xrv_pal_i2c_handle*>(xrv_pal_calloc(1, sizeof(xrv_pal_i2c_handle)));
  XRV_MEM_TRACE_MALLOC(h, sizeof(xrv_pal_i2c_handle));
  if (!h) {
    XRV_LOGE(I2C_TAG, "i2c device malloc failed");
    return nullptr;
  }
  h->mail_fd = -1;
  h->i2c_fd = xrv_seam_dev_open(XRV_PAL_I2C_DEVICE, O_RDWR);
  if (h->i2c_fd < 0) {
    XRV_LOGE(I2C_TAG, "i2c open fail, i2c_fd = %d", static_cast<int>(h->i2c_fd));
    free_handle(h);
    return nullptr;
  }
  h->cfg = *cfg;
  int rc = xrv_seam_dev_ioctl(h->i2c_fd, I2C_SLAVE, cfg->i2c_slave_address);
  if (rc < 0) {
    XRV_LOGE(I2C_TAG, "i2c ioctl set slave addr fail %d", rc);
    xrv_seam_dev_close(h->i2c_fd);
    free_handle(h);
    return nullptr;
  }
  rc = xrv_seam_dev_ioctl(h->i2c_fd, I2C_TENBIT, cfg->i2c_address_width);
  if (rc < 0) {
    XRV_LOGE(I2C_TAG, "i2c ioctl set address_width fail %d", rc);
    xrv_seam_dev_close(h->i2c_fd);
    free_handle(h);
    return nullptr;
  }
  rc = xrv_pal_i2c_mail_create(&h->mail_fd);
  if (rc != 0) {
    XRV_LOGE(I2C_TAG, "i2c mail create failed %d", rc);
    xrv_seam_dev_close(h->i2c_fd);
    free_handle(h);
    return nullptr;
  }
  h->cb = cb;
  // Open returns once the interrupt thread runs, so that a close right after it
  // never cancels a thread that has not started yet.
  auto* state = new IrqThreadState{h->mail_fd, cb, {}, {}};
  std::future<void> running = state->running.get_future();
  rc = xrv_pal_thread_create(&h->irq_thread, "i2c_irq_th", nullptr, i2c_irq_loop, state);
  if (rc == 0) {
    running.wait();
    h->irq_state = state;
  } else {
    delete state;
    XRV_LOGE(I2C_TAG, "i2c irq thread create failed %d", rc);
    close(h->mail_fd);
    xrv_seam_dev_close(h->i2c_fd);
    free_handle(h);
    return nullptr;
  }
  XRV_LOGI(I2C_TAG, "i2c open success");
  return h;
}

// A read of more than 2048 bytes is one transaction of several read messages of
// at most 2048 bytes each (repeated start, one stop): the EC starts a frame at
// each new transaction, so reading the chunks as separate transactions would
// hand back the frame's head again instead of its continuation.
extern "C" int32_t xrv_pal_i2c_readBuff(xrv_pal_i2c_handle* handle, uint8_t* buf, uint32_t len) {
  if (!handle || !buf || len > XRV_PAL_I2C_MAX_LEN) return 1402;
  if (len == 0) return 0;
  struct i2c_msg msgs[(XRV_PAL_I2C_MAX_LEN + XRV_PAL_I2C_READ_CHUNK - 1) / XRV_PAL_I2C_READ_CHUNK];
  uint32_t count = 0;
  for (uint32_t off = 0; off < len; off += XRV_PAL_I2C_READ_CHUNK) {
    uint32_t chunk = len - off < XRV_PAL_I2C_READ_CHUNK ? len - off : XRV_PAL_I2C_READ_CHUNK;
    msgs[count].addr = handle->cfg.i2c_slave_address;
    msgs[count].flags = I2C_M_RD;
    msgs[count].len = static_cast<uint16_t>(chunk);
    msgs[count].buf = buf + off;
    ++count;
  }
  int rc = rdwr(handle->i2c_fd, msgs, count);
  if (rc < 0) {
    XRV_LOGE(I2C_TAG, "ioctl returned %d,%s", rc, std::strerror(errno));
    return 1405;
  }
  XRV_LOGI(I2C_TAG, "read success!");
  return 0;
}

extern "C" int32_t xrv_pal_i2c_writeBuff(xrv_pal_i2c_handle* handle, const uint8_t* buf, uint32_t len) {
  if (!handle) {
    XRV_LOGE(I2C_TAG, "i2c handle is NULL");
    return 1402;
  }
  if (!buf) {
    XRV_LOGE(I2C_TAG, "i2c buf is NULL");
    return 1402;
  }
  if (len > XRV_PAL_I2C_MAX_LEN) {
    XRV_LOGE(I2C_TAG, "i2c buf len is too long!");
    return 1402;
  }
  struct i2c_msg msg;
  msg.addr = handle->cfg.i2c_slave_address;
  msg.flags = 0;
  msg.len = static_cast<uint16_t>(len);
  msg.buf = const_cast<uint8_t*>(buf);
  int rc = rdwr(handle->i2c_fd, &msg, 1);
  if (rc < 0) {
    XRV_LOGE(I2C_TAG, "ioctl returned %d,%s", rc, std::strerror(errno));
    return 1406;
  }
  XRV_LOGI(I2C_TAG, "write success!");
  return 0;
}

extern "C" int32_t xrv_pal_i2c_close(xrv_pal_i2c_handle* handle) {
  if (!handle) {
    XRV_LOGE(I2C_TAG, "i2c handle is NULL");
    return 1402;
  }
  auto* state = static_cast<IrqThreadState*>(handle->irq_state);
  std::future<void> exited;
  if (state) exited = state->exited.get_future();
  if (handle->irq_thread && xrv_pal_thread_delete(&handle->irq_thread) != 0) {
    XRV_LOGE(I2C_TAG, "i2c thread delete failed");
    return 1404;
  }
  if (state) {
    // A thread that does not end within a second keeps its record (and the
    // socket it may still read): leaked rather than used after free.
    if (exited.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      XRV_LOGE(I2C_TAG, "i2c irq thread did not end");
      handle->mail_fd = -1;
    } else {
      delete state;
    }
    handle->irq_state = nullptr;
  }
  if (handle->mail_fd >= 0) {
    close(handle->mail_fd);
    handle->mail_fd = -1;
  }
  if (xrv_seam_dev_close(handle->i2c_fd) != 0) {
    XRV_LOGE(I2C_TAG, "i2c close failed");
    return 1404;
  }
  free_handle(handle);
  XRV_LOGI(I2C_TAG, "i2c_close success");
  return 0;
}
