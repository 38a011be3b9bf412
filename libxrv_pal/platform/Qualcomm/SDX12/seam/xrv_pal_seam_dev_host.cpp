// PC build of the seam's device calls: the device nodes are Unix sockets under
// the run root, served by the simulated EC.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "xrv_pal_seam.h"
#include "xrv_pal_seam_dev_wire.h"

namespace {

// Lets the device calls run against a socket peer: an open connects and records the descriptor in
// a shared set, an ioctl is packed into one request and answered by one response on that
// connection, and a close drops the record first. Ioctls are refused for descriptors that are not
// in the set. The lock guards the set alone; it is not held during the exchange on the socket.
std::mutex g_dev_lock;
// Allocated once and never freed, so a thread still running at exit finds it intact. Callers hold
// g_dev_lock.
std::set<int>& dev_fds() {
  static std::set<int>* s = new std::set<int>;
  return *s;
}

bool is_dev_fd(int fd) {
  std::lock_guard<std::mutex> g(g_dev_lock);
  return dev_fds().count(fd) != 0;
}

// One round trip; read messages get their bytes from the response.
int transact(int fd, const xrv_seam_dev_req& req, const std::vector<xrv_seam_dev_msg>& msgs,
             const std::vector<uint8_t*>& bufs) {
  // The wire order is the request, every message header, then the bytes of the write messages. A
  // 1-byte write followed by a 2-byte read sends two headers and one byte, and takes two bytes
  // back after the response.
  std::vector<char> out(reinterpret_cast<const char*>(&req), reinterpret_cast<const char*>(&req) + sizeof req);
  for (const auto& m : msgs) {
    out.insert(out.end(), reinterpret_cast<const char*>(&m), reinterpret_cast<const char*>(&m) + sizeof m);
  }
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (!(msgs[i].flags & I2C_M_RD)) out.insert(out.end(), bufs[i], bufs[i] + msgs[i].len);
  }
  xrv_seam_dev_resp resp;
  if (!xrv_seam_dev_write_all(fd, out.data(), out.size()) || !xrv_seam_dev_read_all(fd, &resp, sizeof resp)) {
    errno = EIO;
    return -1;
  }
  // A failed request ends with its response: no read bytes are expected after it, and the peer's
  // error becomes errno.
  if (resp.result < 0) {
    errno = resp.error;
    return -1;
  }
  for (size_t i = 0; i < msgs.size(); ++i) {
    if ((msgs[i].flags & I2C_M_RD) && !xrv_seam_dev_read_all(fd, bufs[i], msgs[i].len)) {
      errno = EIO;
      return -1;
    }
  }
  return resp.result;
}

}  // namespace

extern "C" int xrv_seam_dev_open(const char* abs_path, int) {
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (!abs_path || xrv_seam_path(abs_path, addr.sun_path, sizeof addr.sun_path) != 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, so it is saved first. A socket file with nobody listening reports
    // ENXIO, like a node without its device.
    int e = errno;
    close(fd);
    errno = e == ECONNREFUSED ? ENXIO : e;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_dev_lock);
  dev_fds().insert(fd);
  return fd;
}

extern "C" int xrv_seam_dev_ioctl(int fd, unsigned long request, unsigned long arg) {
  if (!is_dev_fd(fd)) {
    errno = EBADF;
    return -1;
  }
  xrv_seam_dev_req req;
  std::memset(&req, 0, sizeof req);
  req.request = static_cast<uint32_t>(request);
  std::vector<xrv_seam_dev_msg> msgs;
  std::vector<uint8_t*> bufs;
  if (request == I2C_SLAVE || request == I2C_TENBIT) {
    req.arg = static_cast<uint32_t>(arg);
  } else if (request == I2C_RDWR) {
    auto* data = reinterpret_cast<struct i2c_rdwr_ioctl_data*>(arg);
    if (!data || !data->msgs || data->nmsgs == 0 || data->nmsgs > XRV_SEAM_DEV_MAX_MSGS) {
      errno = EINVAL;
      return -1;
    }
    req.nmsgs = data->nmsgs;
    for (uint32_t i = 0; i < data->nmsgs; ++i) {
      const struct i2c_msg& m = data->msgs[i];
      // An empty message may have a null buffer; any other length needs one.
      if (m.len > XRV_SEAM_DEV_MAX_MSG_LEN || (!m.buf && m.len)) {
        errno = EINVAL;
        return -1;
      }
      msgs.push_back(xrv_seam_dev_msg{m.addr, m.flags, m.len, 0});
      // Only the pointer is kept: transact stores read bytes straight into the caller's buffer.
      bufs.push_back(m.buf);
    }
  } else if (request == XRV_SEAM_GPIO_REQUEST) {
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    // The argument is an address here, and nothing is copied back through it; the outcome is the
    // return value.
    std::memcpy(req.gpio, reinterpret_cast<const void*>(arg), sizeof req.gpio);
  } else {
    errno = ENOTTY;
    return -1;
  }
  return transact(fd, req, msgs, bufs);
}

extern "C" int xrv_seam_dev_close(int fd) {
  {
    // Erased before the close: once closed, the number can be handed to another open, whose fresh
    // entry would then be the one removed.
    std::lock_guard<std::mutex> g(g_dev_lock);
    dev_fds().erase(fd);
  }
  return close(fd);
}

extern "C" uint32_t xrv_seam_netlink_port(const char* name, uint32_t default_port) {
  if (!name) return default_port;
  std::string var = std::string("XRV_NLPORT_") + name;
  const char* v = std::getenv(var.c_str());
  if (!v || !*v) return default_port;
  char* end = nullptr;
  // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Trailing text, zero or a value above 32
  // bits falls back to the default.
  unsigned long p = std::strtoul(v, &end, 0);
  if (*end != '\0' || p == 0 || p > 0xFFFFFFFFul) return default_port;
  return static_cast<uint32_t>(p);
}

// Netlink port 0 is the kernel; the other accepted port is looked up on each call, so an override
// in the environment applies here too.
extern "C" int xrv_seam_irq_sender_allowed(uint32_t sender_port) {
  return sender_port == 0 || sender_port == xrv_seam_netlink_port("EC_SIM", 0xFFFF0011u);
}
