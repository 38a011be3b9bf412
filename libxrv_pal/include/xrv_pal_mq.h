// Message queues: every manager's worker thread blocks on its own queue, and
// other threads talk to it by putting fixed-size messages there. A message is
// copied in on put and out on get.
#ifndef XRV_PAL_MQ_H
#define XRV_PAL_MQ_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_MQ_NAME_MAX 64
// The size of the type word counted in a queue's byte limit.
#define XRV_PAL_MQ_TYPE_WORD 4

typedef struct {
  char name[XRV_PAL_MQ_NAME_MAX + 1];  // used only in log lines
  int32_t queue_id;
} xrv_pal_mq_t;

// A queue limited to count x (msg_size + 4) bytes; msg_size is the sizeof of the
// message record. 0 and the handle in *mq; 3, 7, 22, 306 or -1 otherwise.
XRV_PAL_API int xrv_pal_mq_create(uint32_t count, uint32_t msg_size, const char* name, xrv_pal_mq_t** mq);
// The time-out of put and get: null or pointing to a non-zero value waits as
// long as needed; pointing to 0 does not wait.
// 0 when the message was queued; 7 or 308 (failed, or full without waiting).
XRV_PAL_API int xrv_pal_mq_put(xrv_pal_mq_t* mq, const void* data, uint32_t size, const uint32_t* timeout);
// *size holds the capacity of buffer on entry and the payload length on return.
// 0 with the oldest message in buffer; 7, 307 (failed, empty without waiting, or
// a message larger than the buffer, which is taken off and dropped) or -1.
XRV_PAL_API int xrv_pal_mq_get(xrv_pal_mq_t* mq, void* buffer, uint32_t* size, const uint32_t* timeout);
// 0 and *mq set to null; 5 for a null handle, -1 when the queue cannot be removed.
XRV_PAL_API int xrv_pal_mq_delete(xrv_pal_mq_t** mq);

#ifdef __cplusplus
}
#endif

#endif
