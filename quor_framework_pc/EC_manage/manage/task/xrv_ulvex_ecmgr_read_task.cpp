// The one thread that takes frames from the EC, "ecmgr_recive": it waits inside
// the protocol's read operation, hands each frame to the protocol's handle
// operation and routes what the handler decides. It has no queue and takes no
// wake lock.
#include <atomic>
#include <pthread.h>

#include "xrv_pal_hexdump.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_thread.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

struct ReadTask {
  xrv_pal_thread_t* thread = nullptr;
  ecmgr::ThreadEnd end;
  std::atomic<bool> stop{false};
};

ReadTask& task() {
  static ReadTask* t = new ReadTask();  // outlives detached threads at exit
  return *t;
}

void route(uint8_t kind, void* data, uint16_t len) {
  switch (kind) {
    case ECMGR_HANDLE_REPLY:
    case ECMGR_HANDLE_ERR_REPLY: {
      if (!data || len == 0) return;
      ecmgr_send_data answer = {ECMGR_DATA_TYPE_RESPONSE, len, static_cast<uint8_t*>(data)};
      if (xrv_ulvex_ecmgr_send_data_put(&answer) != 0) {
        // Not sent: released here, and the line no longer waits for it.
        XRV_MEM_TRACE_FREE(data);
        xrv_pal_free(data);
        xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
      }
      return;
    }
    case ECMGR_HANDLE_ANSWERED:
      if (!data) return;
      xrv_ulvex_ecmgr_retry_data_clear(static_cast<ecmgr_send_data*>(data));
      xrv_ulvex_ecmgr_data_del(static_cast<ecmgr_send_data*>(data));
      return;
    case ECMGR_HANDLE_NONE:
    case ECMGR_HANDLE_NOTHING:
      return;
    default:
      ECMGR_LOGE("unexpected data type: %d", kind);
      return;
  }
}

void read_task_process(void*) {
  // The name shows in the system's thread list (ps, top, /proc).
  pthread_setname_np(pthread_self(), ECMGR_READ_THREAD);
  ReadTask& t = task();
  ecmgr_data_opts* opts = xrv_ulvex_ecmgr_data_opts_get();
  while (!t.stop) {
    uint8_t* frame = nullptr;
    uint16_t len = opts->read(&frame);
    if (t.stop) break;
    if (len == 0 || !frame) {
      ECMGR_LOGE("data_len: %d, p_data is %s", static_cast<int>(len), frame ? "not null" : "null");
      continue;
    }
    xrv_pal_hex_print("[EC]recv", frame, len);
    uint8_t kind = ECMGR_HANDLE_NONE;
    void* data = nullptr;
    uint16_t out_len = 0;
    if (opts->handle(frame, len, &kind, &data, &out_len) != 0) continue;
    route(kind, data, out_len);
  }
  t.end.ended();
}

}  // namespace

extern "C" int32_t xrv_ulvex_ecmgr_read_task_create(void) {
  ReadTask& t = task();
  t.stop = false;
  xrv_pal_thread_attr attr = {ECMGR_THREAD_PRIORITY, ECMGR_THREAD_STACK};
  t.end.started();
  int rc = xrv_pal_thread_create(&t.thread, ECMGR_READ_THREAD, &attr, read_task_process, nullptr);
  if (rc != 0) {
    t.end.ended();
    ECMGR_LOGE("%s task create failed, casue: %d", ECMGR_READ_THREAD, rc);
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  return 0;
}

// Ends the receive thread: it is woken from its wait, and its reads fail from then on.
extern "C" void xrv_ulvex_ecmgr_read_task_delete(void) {
  ReadTask& t = task();
  t.stop = true;
  xrv_ulvex_ecmgr_i2c_stop();
  bool ended = t.end.wait_end(10000);
  if (ended) {
    ECMGR_LOGI("%s task delete success", ECMGR_READ_THREAD);
    ecmgr::free_thread_handle(&t.thread);
  } else {
    ECMGR_LOGE("%s task delete failed, casue: %d", ECMGR_READ_THREAD, -1);
  }
}
