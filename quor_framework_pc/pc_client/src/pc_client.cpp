// The client's frame: context and its lock, queue and posting, the ten timers, the
// error record, the client thread and the start-up of the client and every manager.
#include "pc_client.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "pc_client_callbacks.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_queue_post.h"

namespace {

pc_client_info g_info;
std::recursive_mutex g_info_lock;

pc_client_error_record g_error;
std::mutex g_error_lock;

// The client thread is the queue's only reader: a post of its own joins the back
// of the queue, or, while the queue is full, waits here in order until reading
// makes room (it never waits on its own queue).
thread_local bool t_is_client_thread = false;
constexpr size_t kSelfPostLimit = 64;
XrvSelfPosts g_self_posts(sizeof(pc_client_msg), kSelfPostLimit);  // client thread only

// Set when the start-up ended before the client thread ran: nobody will ever read
// the queue, so every post fails at once instead of waiting for room that never
// comes (a host command on the IPC thread would stop every later one).
std::atomic<bool> g_queue_closed{false};

// Set from the start of the start-up until it has started the client thread:
// the queue has no reader yet, and the start-up may wait long (for the
// modem's IMEI), so a post takes the room there is and fails when there is
// none, instead of waiting for a reader that may be minutes away (a host
// command on the IPC thread would stop every later one).
std::atomic<bool> g_queue_unread{false};

// The pauses between reads of the IMEI that failed at start-up.
constexpr uint32_t kImeiFirstPauseMs = 1000;
constexpr uint32_t kImeiMaxPauseMs = 60000;

struct TimerRow {
  pc_client_timer pc_client_info::*member;
  const char* name;
  int8_t msg_id;
};
// The ten timers in creation order, with the message each posts.
const TimerRow kTimers[XRV_ULVEX_PC_CLIENT_TIMER_COUNT] = {
    {&pc_client_info::real_rep_timer, "real_rep_timer", XRV_ULVEX_CLIENT_REAL_INFO_RPT},
    {&pc_client_info::basic_rep_timer, "basic_rep_timer", XRV_ULVEX_CLIENT_BASIC_INFO_RPT},
    {&pc_client_info::short_con_timer, "short_con_timer", XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ},
    {&pc_client_info::re_con_timer, "re_con_timer", XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ},
    {&pc_client_info::kep_online_timer, "kep_online_timer", XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ},
    {&pc_client_info::notify_devmgr_timer, "notify_devmgr_timer", XRV_ULVEX_CLIENT_NOTIFY_DEVMGR},
    {&pc_client_info::start_gnss_timer, "start_gnss_timer", 0},
    {&pc_client_info::online_timer, "online_timer", XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ},
    {&pc_client_info::offline_timer, "offline_timer", XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY},
    {&pc_client_info::de_dis_timer, "de_dis_timer", XRV_ULVEX_CLIENT_ONDEMAND_DELAY_DISCONNECT},
};
// The timers that a lost or closed platform connection stops.
pc_client_timer pc_client_info::*const kStoppedOnDisconnect[] = {
    &pc_client_info::real_rep_timer, &pc_client_info::basic_rep_timer, &pc_client_info::short_con_timer,
    &pc_client_info::re_con_timer, &pc_client_info::kep_online_timer};

// The GNSS timer runs the client controllers' location request instead of posting.
void gnss_timer_expired(void* arg) { xrv_ulvex_pc_client_gnss_timer_callback(arg); }

int32_t post(uint32_t msg_id, void* p1, void* p2, void* p3, bool wait) {
  pc_client_msg* msg = static_cast<pc_client_msg*>(xrv_pal_malloc(sizeof(pc_client_msg)));
  if (!msg) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY, PC_CLIENT_TAG, "1 get memory failed!");
    return XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY;
  }
  msg->msg_id = msg_id;
  msg->param1 = p1;
  msg->param2 = p2;
  msg->param3 = p3;
  int32_t result = 0;
  xrv_pal_mq_t* queue = g_info.queue;
  const uint32_t no_wait = 0;
  if (!queue || g_queue_closed.load()) {
    result = XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  } else if (g_queue_unread.load()) {
    if (xrv_pal_mq_put(queue, msg, sizeof *msg, &no_wait) != 0) result = XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  } else if (t_is_client_thread) {
    if (g_self_posts.put(queue, msg, msg_id, "a message of the client to itself") != 0) {
      result = XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
    }
  } else if (wait ? xrv_ulvex_queue_put(queue, msg, sizeof *msg, msg_id, "the client message") != 0
                  : xrv_pal_mq_put(queue, msg, sizeof *msg, &no_wait) != 0) {
    result = XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  if (result != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, result, PC_CLIENT_TAG, "send msg to pc client queue failed!");
  }
  xrv_pal_free(msg);
  return result;
}

}  // namespace

// ---- context ----

extern "C" pc_client_info* xrv_ulvex_pc_client_get_info(void) { return &g_info; }
// The context lock is one that no post may wait under: the MQTT and EC callbacks
// take it on the threads that empty the other queues.
extern "C" void xrv_ulvex_pc_client_info_lock(void) {
  g_info_lock.lock();
  xrv_ulvex_queue_lock_taken();
}
extern "C" void xrv_ulvex_pc_client_info_unlock(void) {
  xrv_ulvex_queue_lock_released();
  g_info_lock.unlock();
}

// ---- queue and posting ----

extern "C" int32_t xrv_ulvex_pc_client_queue_init(void) {
  g_info.queue_size = XRV_ULVEX_PC_CLIENT_QUEUE_SIZE;
  g_info.msg_size = sizeof(pc_client_msg);
  g_info.reserved = 0;
  if (xrv_pal_mq_create(g_info.queue_size, g_info.msg_size, XRV_ULVEX_PC_CLIENT_QUEUE_NAME, &g_info.queue) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "fatal error,create queue failed");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_send_queue_message(uint32_t msg_id, void* param1, void* param2, void* param3) {
  return post(msg_id, param1, param2, param3, true);
}

extern "C" int32_t xrv_ulvex_pc_client_try_send_queue_message(uint32_t msg_id, void* param1, void* param2,
                                                              void* param3) {
  return post(msg_id, param1, param2, param3, false);
}

namespace pc_client {

void mark_client_thread() {
  t_is_client_thread = true;
  xrv_ulvex_queue_reader_set(g_info.queue);
}

size_t backlog_size() { return g_self_posts.size(); }

bool take_next_message(pc_client_msg* out, bool wait) {
  std::memset(out, 0, sizeof *out);
  if (!g_info.queue) return g_self_posts.take(out);
  // The client's own posts that waited for room go to the back of the queue
  // first, behind what was queued before them.
  g_self_posts.flush(g_info.queue);
  uint32_t size = sizeof *out;
  const uint32_t no_wait = 0;
  if (xrv_pal_mq_get(g_info.queue, out, &size, wait ? nullptr : &no_wait) != 0) return false;
  if (size != sizeof *out) {
    XRV_LOGE(PC_CLIENT_TAG, "pc client queue gave %u bytes, dropped", static_cast<unsigned>(size));
    std::memset(out, 0, sizeof *out);
    return false;
  }
  return true;
}

}  // namespace pc_client

// ---- timers ----

extern "C" int32_t xrv_ulvex_pc_client_timer_init(void) {
  for (const TimerRow& row : kTimers) {
    pc_client_timer& t = g_info.*(row.member);
    std::memset(t.name, 0, sizeof t.name);
    std::memcpy(t.name, row.name, strnlen(row.name, sizeof t.name - 1));
    t.msg_id = row.msg_id;
  }
  for (const TimerRow& row : kTimers) {
    pc_client_timer& t = g_info.*(row.member);
    xrv_pal_timer_cb_t cb = row.member == &pc_client_info::start_gnss_timer ? gnss_timer_expired
                                                                            : xrv_ulvex_pc_client_timer_callback;
    if (xrv_pal_timer_create(cb, &t.msg_id, t.name, &t.timer) != 0) {
      XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG,
                   "fatal error,create timer failed");
      return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
    }
  }
  return 0;
}

extern "C" void xrv_ulvex_pc_client_timer_callback(void* arg) {
  if (!arg) {
    XRV_LOGE(PC_CLIENT_TAG, "timer callback param is NULL");
    return;
  }
  int32_t id = *static_cast<const int8_t*>(arg);
  if (xrv_ulvex_pc_client_send_queue_message(static_cast<uint32_t>(id), nullptr, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "timer %d: send msg to pc client queue failed", id);
  }
}

extern "C" int32_t xrv_ulvex_pc_client_timer_stop(void) {
  for (auto member : kStoppedOnDisconnect) xrv_pal_timer_stop((g_info.*member).timer);
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_timer_start_s(pc_client_timer* timer, int64_t seconds) {
  if (!timer) return -1;
  if (seconds <= 0) {
    XRV_LOGW(PC_CLIENT_TAG, "%s: period %lld s, not started", timer->name, static_cast<long long>(seconds));
    return -1;
  }
  const int64_t kLimitMs = UINT32_MAX;
  int64_t ms = seconds > kLimitMs / 1000 ? kLimitMs : seconds * 1000;
  return xrv_pal_timer_start(timer->timer, static_cast<uint32_t>(ms), 0);
}

// ---- error record ----

extern "C" void xrv_ulvex_pc_client_error_code_set(uint8_t if_error, int32_t error_code) {
  {
    std::lock_guard<std::mutex> g(g_error_lock);
    g_error.if_error = if_error;
    g_error.error_code = error_code;
  }
  XRV_LOGI(PC_CLIENT_TAG, "set error record: if_error %d, code %d", if_error, error_code);
}

extern "C" pc_client_error_record* xrv_ulvex_pc_client_get_error_record(void) { return &g_error; }

extern "C" void xrv_ulvex_check_logging_error_code(pc_client_error_record* record) {
  if (!record) return;
  uint8_t pending;
  int32_t code;
  {
    std::lock_guard<std::mutex> g(g_error_lock);
    pending = record->if_error;
    code = record->error_code;
    record->if_error = 0;
  }
  if (pending != 1) return;
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, code, PC_CLIENT_TAG, "pc client error pending, report it");
  const pc_client_links* l = xrv_ulvex_pc_client_links();
  if (l->recovery_abnormal_event_recovery(code) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "[pc_client]: send msg to recovery failed");
  }
  if (l->logging_critical_log_recorder_req(6, code, 0) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send critical log to logging failed");
  }
}

// ---- the client thread ----

namespace {

// Applies the stored cloud configuration to the device manager, the location
// service and logging. A failure is logged and the thread goes on to serve its
// queue: posters must never wait on a queue without a reader.
void thread_preamble() {
  const pc_client_links* l = xrv_ulvex_pc_client_links();
  xrv_ulvex_pc_client_devmgr_install_callbacks();
  pc_client::CfgRead why;
  const pc_client::CfgCopy cfg = pc_client::cfg_read(&why);
  if (why == pc_client::CfgRead::kNoMemory) {
    XRV_LOGE(PC_CLIENT_TAG, "failed for malloc failed");
    return;
  }
  if (why == pc_client::CfgRead::kUnreadable) {
    XRV_LOGE(PC_CLIENT_TAG, "read dqn config failed, stored settings not applied");
    return;
  }
  if (l->devmgr_set_wm_switch_time(static_cast<uint16_t>(cfg->Mbbcfg3), static_cast<uint16_t>(cfg->Mbbcfg1),
                                   static_cast<uint16_t>(cfg->Mbbcfg2), static_cast<uint32_t>(cfg->Apmcfg1),
                                   static_cast<uint32_t>(cfg->Apmcfg2)) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "initial devmgr time failed");
  }
  xrv_ulvex_pc_client_locate_srv_cfg_set(cfg.get());
  xrv_ulvex_pc_client_logger_srv_cfg_set(cfg.get());
}

}  // namespace

extern "C" void xrv_ulvex_pc_client_thread_entry(void*) {
  pc_client::mark_client_thread();
  thread_preamble();
  // A queue that fails keeps failing: pause, longer each time, instead of spinning.
  XrvReadBackoff backoff;
  for (;;) {
    pc_client_msg msg;
    if (!pc_client::take_next_message(&msg, true)) {
      const uint32_t pause = backoff.failed();
      XRV_LOGE(PC_CLIENT_TAG, "receive from pc client queue failed, next read in %u ms", static_cast<unsigned>(pause));
      xrv_pal_thread_msleep(pause);
      continue;
    }
    backoff.served();
    xrv_pal_acquire_wake_lock(XRV_ULVEX_PC_CLIENT_WAKE_LOCK);
    xrv_ulvex_pc_client_queue_process(&msg);
    xrv_pal_release_wake_lock(XRV_ULVEX_PC_CLIENT_WAKE_LOCK);
  }
}

// ---- start-up ----

namespace pc_client {

int32_t run_startup(const StartupStep* steps, size_t count, StartupState& state) {
  for (size_t i = 0; i < count; ++i) {
    const StartupStep& s = steps[i];
    if (s.gated && state.activate_status == XRV_ULVEX_POC_DEACTIVATED) continue;
    int32_t rc = s.action(state);
    if (rc == 0 || s.error == 0) continue;
    if (s.fail_log) XRV_LOG_CODE(XRV_PAL_LOG_ERROR, s.error, PC_CLIENT_TAG, "%s", s.fail_log);
    if (s.on_failure) s.on_failure();
    return s.error;
  }
  return 0;
}

}  // namespace pc_client

namespace {

using pc_client::StartupState;

const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

// The client's table of the calls that leave it, every slot filled, and
// the managers' tables of what they ask of the client.
int32_t step_links(StartupState&) {
  if (xrv_ulvex_links_complete(PC_CLIENT_TAG, "pc_client_links", xrv_ulvex_pc_client_links()) != 0) return -1;
  // And the client's own calls, which the managers started below make of it.
  return xrv_ulvex_pc_client_hand_in_calls();
}

int32_t step_queue(StartupState&) { return xrv_ulvex_pc_client_queue_init(); }
int32_t step_timers(StartupState&) { return xrv_ulvex_pc_client_timer_init(); }
int32_t step_logging(StartupState&) { return links().diagnostics_manage_init(); }

// The IMEI names the device to the platform, and nothing of the client starts
// without it. The modem may not give it yet (its service still starting or
// restarting, a request that failed): the read is not an answer, and it is
// made again after a pause that doubles from a second up to a minute, each
// failure said with its pause, until the IMEI is read.
int32_t step_imei(StartupState&) {
  XrvReadBackoff backoff(kImeiFirstPauseMs, kImeiMaxPauseMs);
  for (;;) {
    char imei[XRV_ULVEX_PC_CLIENT_IMEI_LEN];
    std::memset(imei, 0, sizeof imei);
    if (xrv_pal_get_imei(imei) == 0 && imei[0] != '\0') {
      std::memcpy(g_info.imei, imei, sizeof g_info.imei - 1);
      if (backoff.failures() > 0) {
        XRV_LOGI(PC_CLIENT_TAG, "imei read after %u failed reads, start-up goes on",
                 static_cast<unsigned>(backoff.failures()));
      }
      return 0;
    }
    const uint32_t pause = backoff.failed();
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG,
                 "invalid imei, failed read %u, next read in %u ms", static_cast<unsigned>(backoff.failures()),
                 static_cast<unsigned>(pause));
    xrv_pal_thread_msleep(pause);
  }
}

int32_t step_ser_diag(StartupState&) { return xrv_ulvex_pc_client_ser_diag_nvm_init(); }
int32_t step_mode_ctrl(StartupState&) { return xrv_ulvex_pc_client_mode_control_nvm_init(); }
int32_t step_dqn_cfg(StartupState&) { return xrv_ulvex_pc_client_dqn_config_nvm_init(); }
int32_t step_poc(StartupState&) { return xrv_ulvex_pc_client_poc_nvm_init(); }
int32_t step_flag(StartupState&) { return xrv_ulvex_pc_client_ulvex_flag_nvm_init(); }

int32_t step_read_mode_ctrl(StartupState&) {
  mode_ctrl_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_ulvex_pc_client_mode_control_nvm_read(&rec) != 0) return -1;
  XRV_LOGI(PC_CLIENT_TAG, "sub-manager enable: %d %d %d %d %d %d %d %d", rec.enable[0], rec.enable[1], rec.enable[2],
           rec.enable[3], rec.enable[4], rec.enable[5], rec.enable[6], rec.enable[7]);
  return 0;
}

int32_t step_read_poc(StartupState& state) {
  poc_mode_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_ulvex_pc_client_poc_nvm_read(&rec) != 0) return -1;
  XRV_LOGI(PC_CLIENT_TAG, "activate_status: %d, usage_type: %d, error_code: %d", rec.activate_status, rec.usage_type,
           rec.error_code);
  state.activate_status = rec.activate_status;
  return 0;
}

int32_t step_ec_link(StartupState&) { return links().ecmgr_init(); }

int32_t step_ec_callbacks(StartupState&) {
  xrv_ulvex_pc_client_register_init(static_cast<uint8_t>(g_info.oem_type));
  return 0;
}

int32_t step_esim(StartupState&) { return links().esimsrv_init(); }
int32_t step_bootstrap(StartupState&) { return links().bootstrap_external_init(); }
int32_t step_cntmgr(StartupState&) { return links().connection_manage_init(); }
int32_t step_mqtts(StartupState&) { return links().mqtts_client_init(); }
int32_t step_location(StartupState&) { return links().location_srv_init(); }
int32_t step_devmgr(StartupState&) { return links().devmgr_init(); }

int32_t step_thread(StartupState&) {
  const xrv_pal_thread_attr attr = {0, XRV_ULVEX_PC_CLIENT_THREAD_STACK};
  const int32_t rc = xrv_pal_thread_create(&g_info.thread, XRV_ULVEX_PC_CLIENT_THREAD_NAME, &attr,
                                           xrv_ulvex_pc_client_thread_entry, nullptr);
  if (rc == 0) g_queue_unread.store(false);
  return rc;
}

int32_t step_poc_bootup(StartupState&) { return xrv_ulvex_pc_client_poc_bootup_process(); }

void cntmgr_failed() {
  const pc_client_links& l = links();
  if (l.logging_critical_log_recorder_req(5, 2100, 0) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send critical log to logging failed");
  }
  if (l.recovery_abnormal_event_recovery(2100) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "[pc_client]: send msg to recovery failed");
  }
}

void devmgr_failed() {
  const pc_client_links& l = links();
  if (l.devmgr_send_error_to_logging_recovery(XRV_ULVEX_PC_CLIENT_ERR_DEVMGR) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "report 2200 to logging and recovery failed");
  }
}

// The start-up order. The queue and the timers come first, right after the context
// is cleared: the managers started below may post to the client at once, and a
// post made before the queue exists would be lost.
const pc_client::StartupStep kStartup[] = {
    {"neighbour tables", step_links, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, nullptr, false, nullptr},
    {"client queue", step_queue, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, "create queue fail", false, nullptr},
    {"client timers", step_timers, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, "create timer fail", false, nullptr},
    {"logging and recovery", step_logging, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "diagnostics mgr initial failed", false,
     nullptr},
    {"IMEI", step_imei, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, nullptr, false, nullptr},
    {"NV 114", step_ser_diag, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "ser_diag_nvm initial failed", false, nullptr},
    {"NV 129", step_mode_ctrl, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, "mode nvm init failed", false, nullptr},
    {"NV 128", step_dqn_cfg, XRV_ULVEX_PC_CLIENT_ERR_NV_INIT, "fatal error,init dqn config nvm fail", false, nullptr},
    {"NV 115", step_poc, XRV_ULVEX_PC_CLIENT_ERR_NV_INIT, "fatal error,init POC nvm fail", false, nullptr},
    {"NV 225", step_flag, XRV_ULVEX_PC_CLIENT_ERR_NV_INIT, "fatal error,init download flag nvm fail", false, nullptr},
    {"NV 129 read", step_read_mode_ctrl, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, "mode nvm read failed", false, nullptr},
    {"NV 115 read", step_read_poc, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, nullptr, false, nullptr},
    {"EC link", step_ec_link, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "ec mgr initial failed", false, nullptr},
    {"client EC callbacks", step_ec_callbacks, 0, nullptr, false, nullptr},
    {"eSIM service", step_esim, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "esim mgr initial failed", true, nullptr},
    {"bootstrap", step_bootstrap, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "bootstrap mgr initial failed", true, nullptr},
    {"connection manager", step_cntmgr, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "connection mgr initial failed", true,
     cntmgr_failed},
    {"MQTT client", step_mqtts, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "mqtts client initial failed", true, nullptr},
    {"location service", step_location, XRV_ULVEX_PC_CLIENT_ERR_MANAGER, "location service initial failed", true,
     nullptr},
    {"device manager", step_devmgr, XRV_ULVEX_PC_CLIENT_ERR_DEVMGR, "devmgr initial failed", true, devmgr_failed},
    {"client thread", step_thread, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, "create thread failed", false, nullptr},
    {"POC boot-up", step_poc_bootup, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, "poc init process fail", false, nullptr},
};

}  // namespace

namespace pc_client {
void close_queue() {
  g_queue_closed.store(true);
  // Posts that were already waiting for room get it and return; what they and
  // the others left is released here, as the client thread would after handling.
  pc_client_msg msg;
  while (take_next_message(&msg, false)) free_message_params(&msg);
}

}  // namespace pc_client

extern "C" int32_t xrv_ulvex_pc_client_init(void) {
  std::memset(static_cast<void*>(&g_info), 0, sizeof g_info);
  g_queue_closed.store(false);
  g_queue_unread.store(true);
  g_info.oem_type = static_cast<uint32_t>(xrv_pal_get_current_oem());
  StartupState state;
  const int32_t rc = pc_client::run_startup(kStartup, sizeof kStartup / sizeof kStartup[0], state);
  if (rc != 0 && !g_info.thread) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, rc, PC_CLIENT_TAG, "client start-up failed before its thread ran, queue closed");
    pc_client::close_queue();
  }
  g_queue_unread.store(false);
  return rc;
}

extern "C" int32_t xrv_ulvex_pc_client_host_register(const xrv_pal_at_register_param* param) {
  return xrv_ulvex_pc_client_links()->at_register(param);
}
