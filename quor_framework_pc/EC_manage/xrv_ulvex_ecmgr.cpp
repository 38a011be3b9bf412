// The EC manager: the start of the EC link, the table through which the EC
// command handlers hand EC requests to the client, the messages the module sends
// to the EC, and the heartbeat that keeps the EC's power status fresh.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "diagnostics_logging.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

struct EventRow {
  uint32_t event;
  ecmgr_event_cb cb0;
  ecmgr_event_cb cb1;
  void* arg0;
  void* arg1;
};

// The EC events, in the table's order (which only decides the search).
const uint32_t kEventIds[ECMGR_EVENT_COUNT] = {
    ECMGR_EVENT_MODEM_CTRL_SET,
    ECMGR_EVENT_MODEM_MODE_GET,
    ECMGR_EVENT_MODEM_DIAG_SET,
    ECMGR_EVENT_MODEM_DIAG_GET,
    ECMGR_EVENT_PROFILE_CHECK,
    ECMGR_EVENT_TRANS_DATA,
    ECMGR_EVENT_RADIO_SET,
    ECMGR_EVENT_MODULE_STATE_GET,
    ECMGR_EVENT_LOCATION_GET,
    ECMGR_EVENT_LOCATION_ACQUIRE,
    ECMGR_EVENT_SERVER_CONFIG_SET,
    ECMGR_EVENT_SERVER_CONFIG_GET,
    ECMGR_EVENT_TRANSPORT_CONFIG_SET,
    ECMGR_EVENT_TRANSPORT_CONFIG_GET,
    ECMGR_EVENT_DEVICE_CERT_SET,
    ECMGR_EVENT_DEVICE_CERT_GET,
    ECMGR_EVENT_SERVER_CONN_SET,
    ECMGR_EVENT_SERVER_CONN_GET,
    ECMGR_EVENT_DEV_CERT_AUTH_SIGN,
    ECMGR_EVENT_MODULE_MODE_GET,
    ECMGR_EVENT_RAW_DATA,
};

struct Manager {
  // The event table: filled at start-up, read on the receive thread; the lock is
  // held while a row is read or changed, never while a callback runs.
  std::mutex events_lock;
  EventRow events[ECMGR_EVENT_COUNT];
  std::mutex status_lock;
  ecmgr_power_status status;
  // The heartbeat timer; hb_lock serialises its arming with its deletion.
  std::mutex hb_lock;
  xrv_pal_timer_t* hb_timer = nullptr;
  // A heartbeat timer a teardown could not bring to rest, deleted at the next.
  xrv_pal_timer_t* hb_kept = nullptr;
};

const ecmgr_power_status kNoStatus = {0, 0, 0, 0, 0, 0, 0xFF, 0};

std::atomic<uint32_t> g_settle_wait_ms{60000};

Manager& mgr() {
  static Manager* m = [] {
    auto* p = new Manager();  // outlives detached threads at exit
    for (int i = 0; i < ECMGR_EVENT_COUNT; ++i)
      p->events[i] = EventRow{kEventIds[i], nullptr, nullptr, nullptr, nullptr};
    p->status = kNoStatus;
    return p;
  }();
  return *m;
}

EventRow* row_of(Manager& m, uint32_t event) {
  for (EventRow& r : m.events) {
    if (r.event == event) return &r;
  }
  return nullptr;
}

uint32_t hb_period_ms() {
  ecmgr_hb_cfg cfg = {0, 0};
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_HEARTBEAT, &cfg, sizeof cfg);
  uint64_t ms = static_cast<uint64_t>(cfg.period_s) * xrv_ulvex_ecmgr_second_ms();
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Arms the one-shot heartbeat for the configured period: 0, or the timer's
// failure. A period of 0 leaves it disarmed (no status read until the period is
// set again); *armed says which. Under hb_lock.
int arm_heartbeat_locked(Manager& m, bool* armed = nullptr) {
  if (armed) *armed = false;
  const uint32_t ms = hb_period_ms();
  if (ms == 0) {
    ECMGR_LOGD("heartbeat period is 0, %s left disarmed", ECMGR_HB_TIMER);
    return 0;
  }
  const int rc = xrv_pal_timer_start(m.hb_timer, ms, 0);
  if (armed) *armed = rc == 0;
  return rc;
}

void free_frame(uint8_t* frame) {
  if (!frame) return;
  XRV_MEM_TRACE_FREE(frame);
  xrv_pal_free(frame);
}

}  // namespace

namespace ecmgr {
void free_thread_handle(xrv_pal_thread_t** thread) {
  if (!thread || !*thread) return;
  xrv_pal_free((*thread)->thread_id);
  xrv_pal_free(*thread);
  *thread = nullptr;
}

bool delete_timer_settled(xrv_pal_timer_t** timer, const char* name) {
  if (!timer || !*timer) return true;
  const uint32_t wait_ms = g_settle_wait_ms.load();
  if (xrv_pal_timer_settle(*timer, wait_ms) != 0) {
    ECMGR_LOGE("%s: a callback still runs after %u ms, the timer and what it reaches are kept", name,
               static_cast<unsigned>(wait_ms));
    return false;
  }
  if (xrv_pal_timer_delete(timer) != 0) {
    ECMGR_LOGE("%s timer delete failed.", name);
    return false;
  }
  return true;
}
}  // namespace ecmgr

extern "C" void xrv_ulvex_ecmgr_settle_wait_set(uint32_t ms) { g_settle_wait_ms = ms ? ms : 60000; }

static_assert(EC_SRV == XRV_ULVEX_ECMGR_APP_ID, "the link logs as EC_SRV");

// Logging and recovery keeps the link's critical events in its critical-event
// log; the line is built on the caller's thread.
extern "C" void xrv_ulvex_ecmgr_critical_event(int32_t error) {
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, error, ECMGR_TAG, "critical event of EC_SRV, error %d", static_cast<int>(error));
  const int32_t rc = xrv_uvlex_logging_critical_log_recoder_req(EC_SRV, error, 0);
  if (rc != 0) ECMGR_LOGE("critical event %d not recorded (%d)", static_cast<int>(error), static_cast<int>(rc));
}

// Every brix frame read from or written to the EC becomes an application-data
// line of the log; logging copies the bytes during the call.
extern "C" void xrv_ulvex_ecmgr_app_data_record(uint32_t type, const uint8_t* data, uint16_t len) {
  ECMGR_LOGD("application data %u, %u bytes", static_cast<unsigned>(type), static_cast<unsigned>(len));
  if (!data || len == 0) return;
  const uint16_t kept = len > INT16_MAX ? static_cast<uint16_t>(INT16_MAX) : len;
  const logging_app_data record = {type, 0, static_cast<int16_t>(kept), data};
  const int32_t rc = xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &record);
  if (rc != 0) ECMGR_LOGD("application data %u not recorded (%d)", static_cast<unsigned>(type), static_cast<int>(rc));
}

extern "C" int32_t xrv_ulvex_ecmgr_event_register(uint32_t event, ecmgr_event_cb cb, void* arg) {
  Manager& m = mgr();
  std::lock_guard<std::mutex> g(m.events_lock);
  EventRow* r = row_of(m, event);
  if (!r) {
    ECMGR_LOGE("msg: %d msg cb can not be registered", static_cast<int>(event));
    return -1;
  }
  if (!r->cb0) {
    r->cb0 = cb;
    r->arg0 = arg;
  } else if (!r->cb1) {
    r->cb1 = cb;
    r->arg1 = arg;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_event_report(uint32_t event, void* evt_data, ecmgr_result* result) {
  Manager& m = mgr();
  EventRow row;
  {
    std::lock_guard<std::mutex> g(m.events_lock);
    EventRow* r = row_of(m, event);
    if (!r) {
      ECMGR_LOGE("event: 0x%02x can not be handle", static_cast<unsigned>(event));
      return -1;
    }
    row = *r;
  }
  if (row.cb0) row.cb0(evt_data, result, row.arg0);
  if (row.cb1) row.cb1(evt_data, result, row.arg1);
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_msg_send_async(uint32_t msg_id, void* data, ecmgr_msg_result_cb cb, void* arg) {
  if (msg_id != ECMGR_MSG_TRANS_DATA && msg_id != ECMGR_MSG_READ_EC_STATUS) {
    ECMGR_LOGE("msg: %d msg result cb can not be registered", static_cast<int>(msg_id));
    return -1;
  }
  uint8_t* frame = nullptr;
  uint16_t len = xrv_ulvex_ecmgr_data_pack(msg_id, data, &frame);
  if (len == 0 || !frame) {
    free_frame(frame);
    return -1;
  }
  uint32_t token = xrv_ulvex_ecmgr_msg_record_open(msg_id, frame, len, cb, arg);
  ecmgr_send_data cmd = {ECMGR_DATA_TYPE_CMD, len, frame};
  int32_t rc = xrv_ulvex_ecmgr_send_put(&cmd, token);
  if (rc != 0) {
    // Not queued: the sender sees the error and no result follows.
    xrv_ulvex_ecmgr_msg_record_drop(token);
    free_frame(frame);
  }
  return rc;
}

// Platform data goes in the way of the maker's protocol.
extern "C" int32_t xrv_ulvex_ecmgr_trans_data_send_async(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb,
                                                         void* arg) {
  return xrv_ulvex_ecmgr_maker_now()->trans_send(data, len, cb, arg);
}

extern "C" uint16_t xrv_ulvex_ecmgr_trans_data_max(void) { return xrv_ulvex_ecmgr_maker_now()->trans_data_max; }

// The brix protocol carries platform data in its out-of-band record (QoS 1, no
// sub-topic).
extern "C" int32_t xrv_ulvex_ecmgr_trans_send_brix(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb,
                                                   void* arg) {
  ecmgr_oob_data oob;
  std::memset(&oob, 0, sizeof oob);
  oob.qos = 1;
  oob.data_payload = const_cast<uint8_t*>(data);
  oob.oobdatalen = len;
  return xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &oob, cb, arg);
}

// The tqe protocol carries it as transparent data.
extern "C" int32_t xrv_ulvex_ecmgr_trans_send_tqe(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb,
                                                  void* arg) {
  ecmgr_trans_buf buf = {const_cast<uint8_t*>(data), len};
  return xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &buf, cb, arg);
}

extern "C" int32_t xrv_ulvex_ecmgr_msg_send(uint32_t msg_id, void* data) {
  uint8_t* frame = nullptr;
  uint16_t len = xrv_ulvex_ecmgr_data_pack(msg_id, data, &frame);
  if (len == 0 || !frame) {
    free_frame(frame);
    return -1;
  }
  ecmgr_send_data event = {ECMGR_DATA_TYPE_EVENT, len, frame};
  int32_t rc = xrv_ulvex_ecmgr_send_data_put(&event);
  if (rc != 0) free_frame(frame);
  return rc;
}

extern "C" int32_t xrv_ulvex_ecmgr_power_status_get(ecmgr_power_status* out) {
  if (!out) {
    ECMGR_LOGE("parameter is null.");
    return XRV_ULVEX_ECMGR_ERR_INVALID;
  }
  Manager& m = mgr();
  std::lock_guard<std::mutex> g(m.status_lock);
  *out = m.status;
  return 0;
}

extern "C" void xrv_ulvex_ecmgr_power_status_result_cb(ecmgr_result* result, void*) {
  if (!result) return;
  if (result->result != 0) {
    ECMGR_LOGE("result: %d", static_cast<int>(result->result));
    return;
  }
  if (!result->p_data) {
    ECMGR_LOGE("p_data is null.");
    return;
  }
  Manager& m = mgr();
  std::lock_guard<std::mutex> g(m.status_lock);
  std::memcpy(&m.status, result->p_data, sizeof m.status);
}

extern "C" int32_t xrv_ulvex_ecmgr_heartbeat_set(const uint32_t* period) {
  if (!period) {
    ECMGR_LOGE("input param is null");
    return XRV_ULVEX_ECMGR_ERR_INVALID;
  }
  ecmgr_hb_cfg cfg = {0, 0};
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_HEARTBEAT, &cfg, sizeof cfg);
  cfg.period_s = *period;
  const int32_t rc = xrv_ulvex_ecmgr_config_set(ECMGR_CFG_HEARTBEAT, &cfg);
  // A stored period counts from now: a heartbeat that a period of 0 had left
  // disarmed reads the status again without waiting for EC traffic, and a
  // period of 0 stops it. A period that was not stored changes nothing.
  if (rc == 0) xrv_ulvex_ecmgr_heartbeat_restart();
  return rc;
}

// Stops and re-arms the one-shot heartbeat, so that the status read happens only
// after a full period without other EC traffic. Without a heartbeat timer (the
// heartbeat is off) it does nothing.
extern "C" void xrv_ulvex_ecmgr_heartbeat_restart(void) {
  Manager& m = mgr();
  std::lock_guard<std::mutex> g(m.hb_lock);
  if (!m.hb_timer) return;
  if (xrv_pal_timer_isRunning(m.hb_timer)) {
    int rc = xrv_pal_timer_stop(m.hb_timer);
    ECMGR_LOGD("%s stop ret: %d", ECMGR_HB_TIMER, rc);
  }
  bool armed = false;
  int rc = arm_heartbeat_locked(m, &armed);
  if (rc != 0) {
    ECMGR_LOGE("ec heartbeat_timer start failed, cause: %d", rc);
  } else if (armed) {
    ECMGR_LOGD("ec heartbeat_timer restart success");
  }
}

extern "C" void xrv_ulvex_ecmgr_heartbeat_timeout(void*) {
  Manager& m = mgr();
  xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_READ_EC_STATUS, nullptr, xrv_ulvex_ecmgr_power_status_result_cb, nullptr);
  std::lock_guard<std::mutex> g(m.hb_lock);
  if (m.hb_timer) arm_heartbeat_locked(m);
}

extern "C" int32_t xrv_ulvex_ecmgr_heartbeat_timer_init(void) {
  Manager& m = mgr();
  // The first status read goes out at start; its result is ignored.
  xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_READ_EC_STATUS, nullptr, xrv_ulvex_ecmgr_power_status_result_cb, nullptr);
  ecmgr_hb_cfg cfg = {0, 0};
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_HEARTBEAT, &cfg, sizeof cfg);
  ECMGR_LOGI("get heartbeat cfg: period(%ds)", static_cast<int>(cfg.period_s));
  std::lock_guard<std::mutex> g(m.hb_lock);
  int rc = xrv_pal_timer_create(xrv_ulvex_ecmgr_heartbeat_timeout, nullptr, ECMGR_HB_TIMER, &m.hb_timer);
  if (rc != 0) {
    ECMGR_LOGE("ec heartbeat timer create failed, cause: %d", rc);
    m.hb_timer = nullptr;
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  rc = arm_heartbeat_locked(m);
  if (rc != 0) {
    ECMGR_LOGE("ec heartbeat_timer start failed, cause: %d", rc);
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  ECMGR_LOGI("ec heartbeat_timer start success");
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_task_init(void) {
  int32_t send_rc = xrv_ulvex_ecmgr_send_task_init();
  int32_t read_rc = xrv_ulvex_ecmgr_read_task_create();
  if (send_rc != 0 || read_rc != 0) {
    if (send_rc == 0) xrv_ulvex_ecmgr_send_task_delete();
    if (read_rc == 0) xrv_ulvex_ecmgr_read_task_delete();
    return send_rc | read_rc;
  }
  return 0;
}

extern "C" void xrv_ulvex_ecmgr_task_deinit(void) {
  xrv_ulvex_ecmgr_read_task_delete();
  xrv_ulvex_ecmgr_send_task_delete();
}

// The start of the EC link, in the order of its steps; the first failure ends it
// with that step's value and what started before stays.
extern "C" int32_t xrv_ulvex_ecmgr_init(void) {
  const uint8_t oem = static_cast<uint8_t>(xrv_pal_get_current_oem() & 0xFF);
  int32_t rc = xrv_ulvex_ecmgr_config_init(oem);
  if (rc != 0) {
    ECMGR_LOGE("nv config init failed.");
    return rc;
  }
  rc = xrv_ulvex_ecmgr_data_manage_init(oem);
  if (rc != 0) {
    ECMGR_LOGE("data manage init failed.");
    return rc;
  }
  rc = xrv_ulvex_ecmgr_task_init();
  if (rc != 0) {
    ECMGR_LOGE("task init failed.");
    return rc;
  }
  ecmgr_hb_cfg hb = {0, 0};
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_HEARTBEAT, &hb, sizeof hb);
  if ((hb.enable & 0xFF) != 0) {
    rc = xrv_ulvex_ecmgr_heartbeat_timer_init();
    if (rc != 0) {
      ECMGR_LOGE("heatbeat timer init failed.");
      return XRV_ULVEX_ECMGR_ERR_OS;
    }
  }
  return 0;
}

extern "C" void xrv_ulvex_ecmgr_deinit(void) {
  Manager& m = mgr();
  xrv_pal_timer_t* hb = nullptr;
  {
    // Taken from the manager first: a heartbeat already in its callback arms
    // no timer any more.
    std::lock_guard<std::mutex> g(m.hb_lock);
    hb = m.hb_timer;
    m.hb_timer = nullptr;
  }
  // Such a heartbeat still posts its status read: it ends before the send
  // queue goes (its callback takes the lock above, so not under it). One that
  // does not end in time is kept, and the send queue with it; a heartbeat kept
  // by an earlier teardown is deleted once it is at rest.
  if (m.hb_kept && ecmgr::delete_timer_settled(&m.hb_kept, ECMGR_HB_TIMER)) m.hb_kept = nullptr;
  if (!ecmgr::delete_timer_settled(&hb, ECMGR_HB_TIMER)) {
    m.hb_kept = m.hb_kept ? m.hb_kept : hb;
    ecmgr::send_queue_keep();
  }
  if (m.hb_kept) ecmgr::send_queue_keep();
  xrv_ulvex_ecmgr_task_deinit();
  xrv_ulvex_ecmgr_data_list_deinit();
  xrv_ulvex_ecmgr_msg_records_clear();
  xrv_ulvex_ecmgr_i2c_adaptor_deinit();
  xrv_ulvex_ecmgr_config_clear();
  {
    std::lock_guard<std::mutex> g(m.events_lock);
    for (int i = 0; i < ECMGR_EVENT_COUNT; ++i)
      m.events[i] = EventRow{kEventIds[i], nullptr, nullptr, nullptr, nullptr};
  }
  {
    std::lock_guard<std::mutex> g(m.status_lock);
    m.status = kNoStatus;
  }
}
