// The local wire between the QMI stand-in and the simulated modem.
//
// One stream connection per client. Every frame is a fixed header followed by
// len payload bytes; payloads are the bytes of the message records of the
// xrv_qmi_<service>.h headers (both ends are built from the same headers).
//
// A client opens with OPEN {instance, major, minor}; the modem answers OPEN_ACK
// with rc 0 or a refusal code. Requests carry a transaction id that the response
// echoes; rc in a response is the transport code the client's call returns.
// CONN_ID asks the modem for the data endpoint of an interface name.
#ifndef XRV_QMI_WIRE_H
#define XRV_QMI_WIRE_H

#include <stdint.h>

#define XRV_QMI_MODEM_SOCKET "/dev/socket/xrv_sim_qmi"
#define XRV_QMI_WIRE_MAGIC 0x514D4958u  // "XIMQ"
#define XRV_QMI_WIRE_MAX_PAYLOAD 8192u

enum {
  XRV_QMI_FRAME_OPEN = 1,
  XRV_QMI_FRAME_OPEN_ACK = 2,
  XRV_QMI_FRAME_REQUEST = 3,
  XRV_QMI_FRAME_RESPONSE = 4,
  XRV_QMI_FRAME_INDICATION = 5,
  XRV_QMI_FRAME_CONN_ID = 6,
  XRV_QMI_FRAME_CONN_ID_ACK = 7,
};

typedef struct {
  uint32_t magic;
  uint32_t kind;     // XRV_QMI_FRAME_*
  uint32_t service;  // XRV_QMI_SVC_*
  uint32_t msg_id;
  uint32_t txn;
  int32_t rc;    // transport code (responses, acks)
  uint32_t len;  // payload bytes that follow
} xrv_qmi_frame_hdr;

typedef struct {
  uint32_t instance;
  int32_t major;
  int32_t minor;
} xrv_qmi_open_payload;

typedef struct {
  char ifname[32];
} xrv_qmi_conn_id_req;

typedef struct {
  int32_t conn_id;  // -1: no such interface
  int32_t ep_type;
  int32_t ep_id;
  int32_t mux_id;
} xrv_qmi_conn_id_ack;

#ifdef __cplusplus
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

// Writes all bytes to a stream socket; false when the peer is gone.
inline bool xrv_qmi_wire_send_all(int fd, const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

static_assert(sizeof(xrv_qmi_frame_hdr) == 28, "wire header");
static_assert(sizeof(xrv_qmi_open_payload) == 12, "open payload");
static_assert(sizeof(xrv_qmi_conn_id_req) == 32, "conn id request");
static_assert(sizeof(xrv_qmi_conn_id_ack) == 16, "conn id answer");
#endif

#endif
