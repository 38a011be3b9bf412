#include "xrv_pal_mq.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "xrv_pal_log.h"
#include "xrv_pal_read_failure.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"

#define MQ_TAG "MQ"

namespace {

// Every message of the system has this type; every get takes the oldest.
const long kMessageType = 1;
// A kernel message is the type word (a long) followed by the payload.
const size_t kTypeBytes = sizeof(long);

int wait_flag(const uint32_t* timeout) { return (timeout && *timeout == 0) ? IPC_NOWAIT : 0; }

void* alloc_traced(size_t size) {
  void* p = xrv_pal_malloc(static_cast<uint32_t>(size));
  XRV_MEM_TRACE_MALLOC(p, size);
  return p;
}

void free_traced(void* p) {
  XRV_MEM_TRACE_FREE(p);
  xrv_pal_free(p);
}

}  // namespace

extern "C" int xrv_pal_mq_create(uint32_t count, uint32_t msg_size, const char* name, xrv_pal_mq_t** mq) {
  if (!name || !mq) {
    XRV_LOGE(MQ_TAG, "the mq or name is NULL");
    return 7;
  }
  auto* info = static_cast<xrv_pal_mq_t*>(alloc_traced(sizeof(xrv_pal_mq_t)));
  if (!info) {
    XRV_LOGE(MQ_TAG, "malloc message queue info failed.");
    return 3;
  }
  size_t name_len = std::strlen(name);
  if (name_len > XRV_PAL_MQ_NAME_MAX) {
    XRV_LOGE(MQ_TAG, "the input name len is too long.");
    free_traced(info);
    return 22;
  }
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->name, name, name_len);
  // Private to the process, and readable and writable by its user only: the
  // messages carry pointers that the receiver frees.
  info->queue_id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (info->queue_id < 0) {
    XRV_LOGE(MQ_TAG, "msgget failed: %s", std::strerror(errno));
    free_traced(info);
    return 306;
  }
  struct msqid_ds ds;
  if (msgctl(info->queue_id, IPC_STAT, &ds) != 0) {
    XRV_LOGE(MQ_TAG, "msgctl IPC_STAT failed: %s", std::strerror(errno));
    msgctl(info->queue_id, IPC_RMID, nullptr);
    free_traced(info);
    return -1;
  }
  ds.msg_qbytes = static_cast<msglen_t>(xrv_seam_mq_capacity(count)) * (msg_size + XRV_PAL_MQ_TYPE_WORD);
  if (msgctl(info->queue_id, IPC_SET, &ds) != 0) {
    XRV_LOGE(MQ_TAG, "msgctl IPC_SET failed: %s", std::strerror(errno));
    msgctl(info->queue_id, IPC_RMID, nullptr);
    free_traced(info);
    return -1;
  }
  *mq = info;
  XRV_LOGI(MQ_TAG, "mq: %s created, id: %d", info->name, info->queue_id);
  return 0;
}

extern "C" int xrv_pal_mq_put(xrv_pal_mq_t* mq, const void* data, uint32_t size, const uint32_t* timeout) {
  if (!mq || !data || size == 0) {
    XRV_LOGE(MQ_TAG, "The input parameter is incorrect.");
    return 7;
  }
  int flags = wait_flag(timeout);
  auto* staging = static_cast<unsigned char*>(alloc_traced(kTypeBytes + size));
  if (!staging) return 308;  // nothing sent
  std::memcpy(staging, &kMessageType, kTypeBytes);
  std::memcpy(staging + kTypeBytes, data, size);
  if (msgsnd(mq->queue_id, staging, size, flags) != 0) {
    int err = errno;
    if (err == EAGAIN) {
      XRV_LOGE(MQ_TAG, "msgsnd failed: %s,mq full.", std::strerror(err));
    } else {
      XRV_LOGE(MQ_TAG, "msgsnd failed: %s", std::strerror(err));
    }
    free_traced(staging);
    return 308;
  }
  XRV_LOGI(MQ_TAG, "mq: %s, id: %d put success", mq->name, mq->queue_id);
  free_traced(staging);
  return 0;
}

extern "C" int xrv_pal_mq_get(xrv_pal_mq_t* mq, void* buffer, uint32_t* size, const uint32_t* timeout) {
  if (!mq || !buffer || !size || *size == 0) {
    XRV_LOGE(MQ_TAG, "Invalid parameters");
    return 7;
  }
  struct msqid_ds ds;
  if (msgctl(mq->queue_id, IPC_STAT, &ds) != 0) {
    const int err = errno;
    if (xrv_pal_read_failure_to_say(mq, mq->queue_id)) {
      XRV_LOGE(MQ_TAG, "msgctl IPC_STAT failed: %s", std::strerror(err));
    }
    return -1;
  }
  // Room for the largest message the queue can hold, so that any message
  // comes off whole; only what fits the caller's buffer is copied out.
  size_t max_payload = ds.msg_qbytes;
  auto* receive = static_cast<unsigned char*>(alloc_traced(kTypeBytes + max_payload));
  if (!receive) return 307;  // nothing taken off the queue
  ssize_t n;
  if (xrv_seam_fault(XRV_SEAM_FAULT_MQ_GET, mq->name)) {
    errno = EIDRM;  // as a read of a queue removed under its reader
    n = -1;
  } else {
    n = msgrcv(mq->queue_id, receive, max_payload, kMessageType, wait_flag(timeout));
  }
  if (n < 0) {
    int err = errno;
    // An empty queue without waiting is no failed read of a series: said each time.
    if (err == ENOMSG) {
      XRV_LOGE(MQ_TAG, "msgrcv failed: %s, queue is empty.", std::strerror(err));
      XRV_LOGE(MQ_TAG, "msgrcv failed: %s", std::strerror(err));
    } else if (xrv_pal_read_failure_to_say(mq, mq->queue_id)) {
      XRV_LOGE(MQ_TAG, "msgrcv failed: %s", std::strerror(err));
    }
    free_traced(receive);
    return 307;
  }
  if (static_cast<size_t>(n) > *size) {
    XRV_LOGE(MQ_TAG, "msgrcv failed: message of %d bytes dropped, buffer holds %u", static_cast<int>(n), *size);
    free_traced(receive);
    return 307;
  }
  xrv_pal_read_served(mq);
  std::memcpy(buffer, receive + kTypeBytes, static_cast<size_t>(n));
  *size = static_cast<uint32_t>(n);
  XRV_LOGI(MQ_TAG, "mq: %s, id: %d get success", mq->name, mq->queue_id);
  free_traced(receive);
  return 0;
}

extern "C" int xrv_pal_mq_delete(xrv_pal_mq_t** mq) {
  if (!mq || !*mq) {
    XRV_LOGE(MQ_TAG, "the mq is NULL");
    return 5;
  }
  xrv_pal_mq_t* info = *mq;
  if (msgctl(info->queue_id, IPC_RMID, nullptr) != 0) {
    XRV_LOGE(MQ_TAG, "msgctl IPC_RMID failed: %s", std::strerror(errno));
    return -1;
  }
  XRV_LOGI(MQ_TAG, "mq: %s, id: %d delete.", info->name, info->queue_id);
  free_traced(info);
  *mq = nullptr;
  return 0;
}
