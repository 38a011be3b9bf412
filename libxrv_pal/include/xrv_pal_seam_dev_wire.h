// PC build: how the seam's device calls reach the simulated EC. One Unix stream
// connection per opened device; each ioctl is one request and one response.
//   request:  xrv_seam_dev_req, then nmsgs xrv_seam_dev_msg, then the bytes of
//             every write message in order
//   response: xrv_seam_dev_resp, then (when result >= 0) the bytes of every read
//             message in order
#ifndef XRV_PAL_SEAM_DEV_WIRE_H
#define XRV_PAL_SEAM_DEV_WIRE_H

#include <stdint.h>

#define XRV_SEAM_DEV_MAX_MSGS 42u  // as the kernel's I2C_RDWR
#define XRV_SEAM_DEV_MAX_MSG_LEN 8192u
#define XRV_SEAM_GPIO_REQUEST 0x40016702u

typedef struct {
  uint32_t request;  // I2C_SLAVE, I2C_TENBIT, I2C_RDWR or the GPIO request
  uint32_t arg;      // the value of I2C_SLAVE and I2C_TENBIT
  uint32_t nmsgs;    // I2C_RDWR messages that follow
  uint32_t gpio[3];  // the GPIO request's record
} xrv_seam_dev_req;

typedef struct {
  uint16_t addr;
  uint16_t flags;  // I2C_M_RD for a read
  uint16_t len;
  uint16_t reserved;
} xrv_seam_dev_msg;

typedef struct {
  int32_t result;  // what ioctl returns
  int32_t error;   // errno when result < 0
} xrv_seam_dev_resp;

#ifdef __cplusplus
#include <cerrno>
#include <cstddef>
#include <sys/socket.h>

static_assert(sizeof(xrv_seam_dev_req) == 24, "device request");
static_assert(sizeof(xrv_seam_dev_msg) == 8, "device message");
static_assert(sizeof(xrv_seam_dev_resp) == 8, "device response");

// Whole records over the device connection, on both of its ends.
inline bool xrv_seam_dev_write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

inline bool xrv_seam_dev_read_all(int fd, void* data, size_t len) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t n = recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}
#endif

#endif
