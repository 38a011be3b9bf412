/*
 * Runs location requests one at a time on a service thread and keeps the last result, the last
 * fresh GNSS fix and the retry state. A request is checked on the caller's thread, where a
 * periodic GNSS request must also pass the retry gate, and is then queued. The service thread
 * takes it from the queue, positions by GNSS or LBS, books the outcome in the shared context and
 * calls the requester back. One mutex guards that context; a second one guards the thread's
 * running state, which start and end use. Init must come before requests, because it creates the
 * queue they are put on.
 */
#include "xrv_ulvex_location_srv.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_queue_post.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_location_ctx.h"
#include "xrv_ulvex_location_gps.h"
#include "xrv_ulvex_location_lbs.h"
#include "xrv_ulvex_location_links.h"
#include "xrv_ulvex_links.h"

namespace {

const uint32_t kAgpsNvId = XRV_PAL_NVM_ID_LOCATION_AGPS_CFG;

// Position fields start at LOCATION_NO_VALUE rather than the zero memset leaves, since has_fix and
// the process step test for that value. The failed cell starts with no RSSI index, so no failure
// is on record.
void reset_context(location_srv_context* c) {
  std::memset(c, 0, sizeof *c);
  c->locate_mode = LOCATION_MODE_NONE;
  c->lat = c->lng = c->altitude = c->radius = LOCATION_NO_VALUE;
  c->glat = c->glng = c->galt = c->grad = LOCATION_NO_VALUE;
  c->failed_cell_id = 0;
  c->failed_rssi_index = LOCATION_RSSI_INDEX_NONE;
}

// The context holds its start values before the service starts, so that a
// reader then finds no position rather than one at 0/0.
location_srv_context& context() {
  // The static is initialised by a lambda, so the first caller on whichever thread builds and
  // resets the context exactly once before anyone sees the pointer.
  static location_srv_context* c = [] {
    auto* ctx = new location_srv_context;  // outlives the service's thread at exit
    reset_context(ctx);
    return ctx;
  }();
  return *c;
}

// The thread's life, for start and end.
struct ThreadState {
  // Guards running and is the mutex the condition variable waits with. The functions here take it
  // and the service lock one after the other, never nested, so no lock order between the two has
  // to be kept.
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
  XrvStopSignal ending;  // the end message is on its way
};

// Never freed, for the same reason as the context: a thread still running at process exit must not
// find a destroyed mutex.
ThreadState& thread_state() {
  static ThreadState* t = new ThreadState;
  return *t;
}

// Touches the current result and leaves glat, glng, galt, grad and fix_time alone, so the last
// fresh fix survives a failed run and a read by xrv_ulvex_location_srv_get_location_info.
void clear_result(location_srv_context* c, int32_t mode) {
  c->locate_mode = mode;
  c->lat = c->lng = c->altitude = c->radius = LOCATION_NO_VALUE;
}

bool has_fix(const location_srv_context* c) { return c->glat != LOCATION_NO_VALUE && c->glng != LOCATION_NO_VALUE; }

// Seconds since the last fresh fix; a clock set back gives 0, not a wrap.
uint64_t fix_age(const location_srv_context* c) {
  // Without a fix the age is 0 as well, so a reader tells "no fix" from "just now" by glat and
  // glng, not by the age. With a fix at 1000 and the clock at 1060 the result is 60.
  if (!has_fix(c)) return 0;
  int64_t now = location_now();
  return now > 0 && static_cast<uint64_t>(now) > c->fix_time ? static_cast<uint64_t>(now) - c->fix_time : 0;
}

// The record handed out: the last result and the last fresh fix as they stand.
loc_info make_record(const location_srv_context* c) {
  loc_info r;
  std::memset(&r, 0, sizeof r);
  // Coordinates are handed out only under a mode that can produce them; with another mode they
  // read LOCATION_NO_VALUE whatever the context holds. The caller holds the service lock, and cid
  // stays empty until the caller fills it.
  if (c->locate_mode == LOCATION_MODE_LBS || c->locate_mode == LOCATION_MODE_GNSS) {
    r.locate_mode = c->locate_mode;
    r.lat = c->lat;
    r.lng = c->lng;
    r.altitude = c->altitude;
    r.radius = c->radius;
  } else {
    r.locate_mode = LOCATION_MODE_NONE;
    r.lat = r.lng = r.altitude = r.radius = LOCATION_NO_VALUE;
  }
  r.glat = c->glat;
  r.glng = c->glng;
  r.galt = c->galt;
  r.grad = c->grad;
  r.gdt = fix_age(c);
  r.timestamp = has_fix(c) ? c->fix_time : 0;
  return r;
}

// Tests against UINT32_MAX - b before adding, because the sum itself could wrap. A wrapped waiting
// counter would fall below the retry interval and close the gate again.
uint32_t add_saturating(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// The waiting time after the count-th failure in a row: report period x count x
// 2 in 64 bits, never above six hours.
uint32_t retry_base(int32_t period, uint32_t count) {
  uint64_t p = period > 0 ? static_cast<uint64_t>(period) : 0;
  uint64_t base = p * count * 2u;
  return base > LOCATION_RETRY_CAP ? LOCATION_RETRY_CAP : static_cast<uint32_t>(base);
}

// Reads no further than in_size, so a source without its NUL is accepted and cut to
// LOCATION_CID_MAX characters. The output is terminated in each case.
void copy_cid(char (&out)[LOCATION_CID_MAX + 1], const char* in, size_t in_size) {
  size_t n = strnlen(in, in_size);
  if (n > LOCATION_CID_MAX) n = LOCATION_CID_MAX;
  std::memcpy(out, in, n);
  out[n] = '\0';
}

// Looks at max + 1 characters at most. A text of exactly max characters passes, while one with no
// NUL within max + 1 counts as too long instead of being read past that.
bool fits(const char* text, size_t max) { return strnlen(text, max + 1) <= max; }

void agps_default(ulvex_location_agps_cfg_nv* rec) {
  std::memset(rec, 0, sizeof *rec);
  std::memcpy(rec->version, LOCATION_NV_VERSION, sizeof LOCATION_NV_VERSION);
  rec->agps_setting1 = 6;
  rec->agps_setting2 = 0;
  rec->agps_setting3 = 0;
}

// The flag changes under the lock so that deinit cannot test it, miss the change and then sleep
// through the notification. Both the thread's normal end and a failed thread creation in init come
// through here.
void thread_ended() {
  ThreadState& t = thread_state();
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.running = false;
  }
  t.changed.notify_all();
}

}  // namespace

// Not recursive: a caller that already holds it must not call the functions here that take it,
// such as xrv_ulvex_location_data_report_info_init or xrv_ulvex_location_srv_get_location_info.
std::mutex& xrv_ulvex_location_srv_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

extern "C" {

// Hands out the context without taking the lock, so whoever reads or writes through the pointer
// takes xrv_ulvex_location_srv_lock around the access.
location_srv_context* xrv_ulvex_location_srv_get_ctx(void) { return &context(); }

void xrv_ulvex_location_data_report_info_init(void) {
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  location_srv_context& c = context();
  xrv_pal_mq_t* queue = c.queue;  // a queue made earlier stays the service's
  reset_context(&c);
  c.queue = queue;
}

// Returns 0 without creating anything when the context already has a queue, so a start after an
// earlier one reuses it. The queue is published in the context only once its creation has
// succeeded.
int32_t xrv_ulvex_location_srv_queue_init(void) {
  {
    std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
    if (context().queue) return 0;
  }
  xrv_pal_mq_t* queue = nullptr;
  if (xrv_pal_mq_create(LOCATION_QUEUE_DEPTH, sizeof(location_srv_msg), LOCATION_QUEUE_NAME, &queue) != 0 || !queue) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]:location srv queue_create failed");
    return -1;
  }
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  context().queue = queue;
  return 0;
}

}  // extern "C"

// Leaves a usable record in both buf and storage when it returns 0, either the one loaded or the
// defaults just stored. On -1 buf holds the defaults but storage does not. buf must have room for
// record.size bytes.
int32_t location_nv_record_init(const xrv_record::Descriptor& record, void* buf) {
  const uint32_t nv_id = record.nv_id;
  const uint32_t size = record.size;
  // Held from the load to the store, so that reading, judging and replacing the record form one
  // update of this id.
  XrvNvmUpdateGuard guard(nv_id);
  auto* bytes = static_cast<uint8_t*>(buf);
  std::memset(bytes, 0, size);
  // A record of the version is kept (a value its table refuses is mended and
  // the record written back by the load step); any other is replaced.
  const xrv_record::Loaded l = xrv_record::load(record, bytes, size);
  if (l == xrv_record::Loaded::kUnreadable) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: read file fail, creat");
  } else if (l == xrv_record::Loaded::kOtherVersion) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: current nv version not same as the latest, to creat");
  } else {
    return 0;
  }
  // Clears what the refused load may have left, so that none of the old bytes are stored between
  // the default fields.
  std::memset(bytes, 0, size);
  record.defaults(buf);
  if (xrv_record::store(record, bytes, size) != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: nvram init fail, creat fail");
    return -1;
  }
  return 0;
}

namespace {

// The A-GPS settings are handed on as they are: any 32-bit value.
constexpr xrv_field::Field kAgpsFields[] = {
    {xrv_field::number("agps_setting1", 0, UINT32_MAX), XRV_FIELD_AT(ulvex_location_agps_cfg_nv, agps_setting1)},
    {xrv_field::number("agps_setting2", 0, UINT32_MAX), XRV_FIELD_AT(ulvex_location_agps_cfg_nv, agps_setting2)},
    {xrv_field::number("agps_setting3", 0, UINT32_MAX), XRV_FIELD_AT(ulvex_location_agps_cfg_nv, agps_setting3)},
};
// Checked at compile time: a range in the table that its record field cannot hold stops the build
// instead of cutting values at run time.
static_assert(xrv_field::all_fit(kAgpsFields), "the rules fit their fields");
const xrv_record::Group kAgpsGroups[] = {xrv_record::table(kAgpsFields)};

void default_agps(void* out) { agps_default(static_cast<ulvex_location_agps_cfg_nv*>(out)); }

// The initialisers go by position, so their order must follow xrv_record::Descriptor. The count of
// 1 belongs to kAgpsGroups and has to grow with that array.
const xrv_record::Descriptor kAgpsRecord = {LOCATION_SRV_TAG,
                                            "agps config",
                                            kAgpsNvId,
                                            sizeof(ulvex_location_agps_cfg_nv),
                                            false,
                                            LOCATION_NV_VERSION,
                                            sizeof(ulvex_location_agps_cfg_nv::version),
                                            nullptr,
                                            kAgpsGroups,
                                            1,
                                            nullptr,
                                            0,
                                            nullptr,
                                            default_agps};

}  // namespace

const xrv_record::Descriptor& location_agps_record() { return kAgpsRecord; }

// Lists both records the service stores. The array is static, so the returned pointer stays valid;
// count is written without a check and must not be null.
const xrv_record::Descriptor* const* location_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&location_cells_record(), &kAgpsRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

extern "C" {

// The local record is dropped afterwards. What counts is the effect on storage, which holds a
// record of the current version once this returns 0.
int32_t xrv_ulvex_location_srv_agps_cfg_nvram_init(void) {
  ulvex_location_agps_cfg_nv rec;
  return location_nv_record_init(kAgpsRecord, &rec);
}

// A value that cannot be read stays 0 and the call still returns a cell, so there is no error to
// handle. The index is worked out from the stored rssi, which means from 0 after a failed read.
location_cell location_read_cell(void) {
  location_cell cell;
  std::memset(&cell, 0, sizeof cell);
  uint64_t id = 0;
  if (xrv_pal_get_cellid(&id) == 0) cell.cell_id = id;
  int32_t rssi = 0;
  if (xrv_pal_get_rssi(&rssi) == 0) cell.rssi = rssi;
  cell.rssi_index = static_cast<int8_t>(xrv_pal_calculate_rssi(cell.rssi));
  return cell;
}

// Order matters: the neighbour table is checked before anything is changed, and the context, queue
// and records are prepared before the thread that uses them starts. A second call while the thread
// runs changes nothing and returns 0. A record that cannot be initialised is logged and does not
// stop the start.
int32_t xrv_ulvex_location_srv_init(void) {
  if (xrv_ulvex_links_complete(LOCATION_SRV_TAG, "location_links", location_links_get()) != 0) return LOCATION_ERR_INIT;
  {
    ThreadState& t = thread_state();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.running) {
      XRV_LOGW(LOCATION_SRV_TAG, "[location_srv]: location_service already started");
      return 0;
    }
  }
  // Wipes results, retry state and configuration, so a URL or token set before the start is lost
  // and has to be set after it.
  xrv_ulvex_location_data_report_info_init();
  if (xrv_ulvex_location_srv_queue_init() != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: location_service queue init failed");
  }
  if (xrv_ulvex_location_srv_cellid_list_nvram_init() != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: location_service cellid list nvram init failed");
  }
  if (xrv_ulvex_location_srv_agps_cfg_nvram_init() != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: location_service agps cfg nvram init failed");
  }
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  xrv_pal_thread_attr attr = {LOCATION_THREAD_PRIORITY, s.thread_stack_size};
  xrv_pal_thread_t* thread = nullptr;
  {
    ThreadState& t = thread_state();
    std::lock_guard<std::mutex> g(t.lock);
    // Set before the thread exists. Set afterwards, it could overwrite the false of a thread that
    // ended at once, and deinit would then wait for a thread that is gone. The end signal is
    // cleared too, or one left by an earlier stop would end the new thread at its first failed
    // read.
    t.running = true;
    t.ending.clear();
  }
  if (xrv_pal_thread_create(&thread, LOCATION_THREAD_NAME, &attr, quor_ulvex_location_srv_task_process, &context()) !=
      0) {
    thread_ended();
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: location_service thread create failed");
    return LOCATION_ERR_INIT;
  }
  // The handle is not needed: the thread is detached and ends by a message.
  xrv_pal_free(thread->thread_id);
  xrv_pal_free(thread);
  if (xrv_pal_ipc_at_clinet_init() != 0) {
    // Not reachable yet is no reason to stop: every AT command connects again.
    XRV_LOGE("GNSS", "AT client IPC init failed.");
    XRV_LOGW(LOCATION_SRV_TAG, "[location_srv]: AT service not reachable yet, commands will connect again");
  }
  return 0;
}

// Returns 0 only once the thread is no longer running. On -1 the queue and context are left in
// place because the thread may still be using them, and the call can be repeated.
int32_t xrv_ulvex_location_srv_deinit(void) {
  xrv_pal_mq_t* queue;
  {
    std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
    queue = context().queue;
  }
  location_settings s;
  xrv_ulvex_location_settings_get(&s);
  ThreadState& t = thread_state();
  if (queue) {
    location_srv_msg end;
    std::memset(&end, 0, sizeof end);
    end.msg_id = LOCATION_MSG_END;
    bool running;
    {
      std::lock_guard<std::mutex> g(t.lock);
      running = t.running;
    }
    // Raised before the message is put, so that a thread whose queue reads keep failing ends as
    // well: it looks at this signal after each failed read.
    t.ending.raise();
    if (running && xrv_pal_mq_put(queue, &end, sizeof end, nullptr) == 0) {
      std::unique_lock<std::mutex> g(t.lock);
      // The predicate is tested before the first sleep, so a thread that ended between the put and
      // this wait is noticed at once.
      if (!t.changed.wait_for(g, std::chrono::milliseconds(s.stop_timeout_ms), [&] { return !t.running; })) {
        XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: location_service did not end in time");
        return -1;
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (t.running) return -1;  // without a queue the thread has already ended
  }
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  // The reader registration made by the thread is taken back while the queue still exists, then
  // the queue is deleted and the pointer cleared, so later requests find no queue and return -1.
  xrv_ulvex_queue_reader_clear(context().queue);
  if (context().queue) xrv_pal_mq_delete(&context().queue);
  context().queue = nullptr;
  context().location_status = 0;
  return 0;
}

void quor_ulvex_location_srv_task_process(void* arg) {
  (void)arg;
  xrv_pal_mq_t* reading = nullptr;
  // A queue that fails keeps failing: pause, longer each time, instead of spinning.
  XrvReadBackoff backoff;
  for (;;) {
    xrv_pal_mq_t* queue;
    {
      std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
      queue = context().queue;
    }
    // Done once per queue, not once per message; reading remembers which queue this thread has
    // registered for.
    if (queue && queue != reading) {
      xrv_ulvex_queue_reader_set(queue);
      reading = queue;
    }
    if (!queue) {
      // Nothing can ever arrive: the thread ends instead of spinning.
      XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: no queue, location_service ends");
      break;
    }
    location_srv_msg msg;
    std::memset(&msg, 0, sizeof msg);
    // Passed by pointer to the read, so it is set to the full message size again on each round.
    uint32_t size = sizeof msg;
    if (xrv_pal_mq_get(queue, &msg, &size, nullptr) != 0) {
      const uint32_t pause = backoff.failed();
      XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]:get queue msg fail, next read in %u ms", static_cast<unsigned>(pause));
      // The end message may never be read: the thread ends without it.
      if (thread_state().ending.raised()) break;
      xrv_pal_pause_unless(pause, thread_state().ending);
      continue;
    }
    backoff.served();
    // Held for the whole message, which includes the positioning and the requester's callback,
    // since both run on this thread. It is released before the end check so that the end message
    // leaves none held.
    xrv_pal_acquire_wake_lock(LOCATION_WAKE_LOCK);
    int32_t end = xrv_ulvex_location_srv_msg_process(&msg);
    xrv_pal_release_wake_lock(LOCATION_WAKE_LOCK);
    if (end) break;
  }
  thread_ended();
}

// A non-zero result tells the thread loop to stop, and the end message alone gives one. A null
// message or an unknown id is logged and returns 0, so the loop carries on.
int32_t xrv_ulvex_location_srv_msg_process(const location_srv_msg* msg) {
  if (!msg) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]fatal error,msg is NULL!");
    return 0;
  }
  switch (msg->msg_id) {
    case LOCATION_MSG_LOCATE:
      xrv_ulvex_a_locate_process(&msg->req);
      return 0;
    case LOCATION_MSG_AGPS:
      return 0;
    case LOCATION_MSG_END:
      return 1;
    default:
      XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]error,Unknow message id!");
      return 0;
  }
}

// Returns -1 when the request is invalid, a run is in progress or the message cannot be queued. 0
// means either queued or not needed now, so a caller must not count on its callback after a 0. A
// non-empty cid marks a platform request, which passes by the retry gate; without one, GNSS is the
// mode that can go on to the queue.
int32_t xrv_ulvex_location_srv_a_locate_req(const locate_request* req) {
  if (!req || !req->callback || req->locate_mode == LOCATION_MODE_NONE) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]fatal error,callback=%p,locate_mode=%d.",
             req ? reinterpret_cast<void*>(req->callback) : nullptr,
             req ? static_cast<int>(req->locate_mode) : LOCATION_MODE_NONE);
    return -1;
  }
  location_srv_msg msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_id = LOCATION_MSG_LOCATE;
  msg.req.locate_mode = req->locate_mode;
  msg.req.callback = req->callback;
  copy_cid(msg.req.cid, req->cid, sizeof req->cid);
  const bool platform = msg.req.cid[0] != '\0';
  const bool periodic_gnss = !platform && req->locate_mode == LOCATION_MODE_GNSS;
  // The modem and the neighbour are asked before the context is locked.
  location_cell cell;
  std::memset(&cell, 0, sizeof cell);
  if (!platform) cell = location_read_cell();
  int32_t period = periodic_gnss ? location_report_period() : 0;

  xrv_pal_mq_t* queue;
  {
    std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
    location_srv_context& c = context();
    // Stands before the retry counter is touched, so requests refused during a run add no waiting
    // time.
    if (c.location_status == 1) {
      XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]In positioning, the location status is %d", c.location_status);
      return -1;
    }
    if (platform) {
      XRV_LOGI(LOCATION_SRV_TAG, "receive single dqn location cmd");
    } else {
      c.gate = cell;
      if (!periodic_gnss) {
        XRV_LOGI(LOCATION_SRV_TAG, "No need start gnss");
        return 0;
      }
      // Waiting time is counted in report periods per request, not read from a clock. After one
      // failure at 300 s the interval is 600: the next request brings the counter to 300 and is
      // held back in the same cell, the one after reaches 600 and goes through.
      c.cur_retry_interval = add_saturating(c.cur_retry_interval, period > 0 ? static_cast<uint32_t>(period) : 0u);
      XRV_LOGI(LOCATION_SRV_TAG, "retry base interval is %u s,report_period is %d s,cur_retry_interval is %u s",
               c.retry_base_interval, static_cast<int>(period), c.cur_retry_interval);
      if (c.cur_retry_interval >= c.retry_base_interval) {
        XRV_LOGI(LOCATION_SRV_TAG, "More than the time of retry interval, allow start repositioning");
      } else if (c.gate.cell_id == c.failed_cell_id && c.gate.rssi_index == c.failed_rssi_index) {
        XRV_LOGI(LOCATION_SRV_TAG,
                 "Less than the time of retry interval, do not allow start repositioning, wait for time");
        XRV_LOGI(LOCATION_SRV_TAG, "No need start gnss");
        return 0;
      } else {
        XRV_LOGI(LOCATION_SRV_TAG, "cell id or rssi index changed, allow start repositioning,need clear retry value");
        c.retry_count = 0;
        c.retry_base_interval = 0;
        c.cur_retry_interval = 0;
      }
      // The cell travels with the message, so a failure is booked on the cell this decision was
      // made for, even if the module has moved by the time the thread runs it.
      msg.req.cell = cell;
    }
    queue = c.queue;
  }
  if (!queue || xrv_ulvex_queue_put(queue, &msg, sizeof msg, msg.msg_id, "the locate request") != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]:xrv_location_srv_timer_callback send msg failed.");
    return -1;
  }
  return 0;
}

// Runs on the service thread and takes the lock in three short stretches: to mark the run, to book
// the outcome and to end the run. The slow positioning and the callback happen between them, so
// readers of the context are not held up.
void xrv_ulvex_a_locate_process(const location_srv_request* req) {
  if (!req) return;
  location_cell cell = req->cell;
  // A platform request positions for the cell it is served in, not for the
  // last periodic request's.
  if (req->cid[0]) cell = location_read_cell();
  {
    std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
    context().location_status = 1;
  }
  locate_data d;
  std::memset(&d, 0, sizeof d);
  // Stays -1 for a mode that is neither GNSS nor LBS, which then ends in the branch that clears
  // the result.
  int32_t rc = -1;
  int32_t period = 0;
  if (req->locate_mode == LOCATION_MODE_GNSS) {
    rc = xrv_ulvex_location_get_by_gps(&cell, &d);
    // Needed only to work out the next retry interval, and asked here because the lock is not held
    // yet.
    if (rc != 0) period = location_report_period();
  } else if (req->locate_mode == LOCATION_MODE_LBS) {
    rc = xrv_ulvex_location_get_by_lbs(&d);
  }

  loc_info record;
  a_locate_cb cb = req->callback;
  {
    std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
    location_srv_context& c = context();
    if (req->locate_mode == LOCATION_MODE_GNSS) {
      if (rc == 0) {
        c.locate_mode = d.locate_mode;
        c.lat = d.lat;
        c.lng = d.lng;
        c.altitude = d.altitude;
        c.radius = d.radius;
        // A fix ends the run of failures, so the next periodic request passes the gate at once (0
        // >= 0). Platform requests by GNSS come through here too and change the same retry state.
        c.retry_count = 0;
        c.retry_base_interval = 0;
        c.cur_retry_interval = 0;
        c.failed_cell_id = 0;
        c.failed_rssi_index = LOCATION_RSSI_INDEX_NONE;
      } else {
        XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]get location data by gps fail");
        clear_result(&c, d.locate_mode);
        c.failed_cell_id = cell.cell_id;
        c.failed_rssi_index = cell.rssi_index;
        // Below the cap the interval grows with the count; once there it stays, and the count
        // stops. An interval above the cap, which xrv_ulvex_location_srv_set_cfg can set, is
        // brought down to it by the other branch.
        if (c.retry_base_interval < LOCATION_RETRY_CAP) {
          if (c.retry_count < UINT32_MAX) ++c.retry_count;
          c.retry_base_interval = retry_base(period, c.retry_count);
        } else {
          c.retry_base_interval = LOCATION_RETRY_CAP;
        }
        c.cur_retry_interval = 0;
      }
    } else if (req->locate_mode == LOCATION_MODE_LBS) {
      if (rc == 0) {
        c.locate_mode = LOCATION_MODE_LBS;
        c.lat = d.lat;
        c.lng = d.lng;
        c.altitude = d.altitude;
        c.radius = d.radius;
      } else {
        XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]get location data by lbs fail");
        clear_result(&c, LOCATION_MODE_NONE);
      }
    } else {
      XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]unknow location mode %d", static_cast<int>(req->locate_mode));
      clear_result(&c, LOCATION_MODE_NONE);
    }
    // The record shows the last fresh fix as it stood before this run.
    record = make_record(&c);
    std::memcpy(record.cid, req->cid, sizeof record.cid);
    // Only a GNSS result with both coordinates becomes the fresh fix; an LBS position leaves the
    // previous one standing. The callback's record was made above, so this fix appears as glat and
    // glng from the next record on.
    if (c.locate_mode == LOCATION_MODE_GNSS && c.lat != LOCATION_NO_VALUE && c.lng != LOCATION_NO_VALUE) {
      c.glat = c.lat;
      c.glng = c.lng;
      c.galt = c.altitude;
      c.grad = c.radius;
      int64_t now = location_now();
      c.fix_time = now > 0 ? static_cast<uint64_t>(now) : 0;
    }
  }
  // Called without the lock, so the callback may read the location info. The status is still 1 at
  // this point, so a new request made from inside the callback is refused with -1.
  if (cb) cb(record);
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  context().location_status = 0;
}

// Reading takes the result: a second call before the next run returns LOCATION_MODE_NONE with no
// position, while the last fresh fix and its age are still reported.
loc_info xrv_ulvex_location_srv_get_location_info(void) {
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  location_srv_context& c = context();
  loc_info r = make_record(&c);
  clear_result(&c, LOCATION_MODE_NONE);
  return r;
}

// URL and token are judged together: if either is too long, neither is taken, but the other
// settings have already been applied by then. The retry interval is replaced while the failure
// count and the counted waiting time stay as they are.
void xrv_ulvex_location_srv_set_cfg(const locate_cfg* cfg) {
  if (!cfg) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]failed for invalid param.");
    return;
  }
  const bool url_ok = fits(cfg->url, LOCATION_URL_MAX) && fits(cfg->token, LOCATION_TOKEN_MAX);
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  location_srv_context& c = context();
  c.retry_base_interval = cfg->retry_base_interval;
  c.acquisition_duration = cfg->acquisition_duration;
  c.geofence_shape = cfg->geofence_shape;
  std::memcpy(c.geofence, cfg->geofence, sizeof c.geofence);
  // A locate text that fills its array without a NUL loses its last character to make room for the
  // terminator.
  size_t n = strnlen(cfg->locate, sizeof cfg->locate - 1);
  std::memcpy(c.locate, cfg->locate, n);
  c.locate[n] = '\0';
  if (!url_ok) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]locate url (max %d) or token (max %d) too long, not taken",
             LOCATION_URL_MAX, LOCATION_TOKEN_MAX);
    return;
  }
  // The configuration carries a URL or token only when the platform set one: an
  // empty one must not replace the bootstrap's.
  if (cfg->url[0] != '\0') {
    std::memset(c.url, 0, sizeof c.url);
    std::memcpy(c.url, cfg->url, strnlen(cfg->url, LOCATION_URL_MAX));
  }
  if (cfg->token[0] != '\0') {
    std::memset(c.token, 0, sizeof c.token);
    std::memcpy(c.token, cfg->token, strnlen(cfg->token, LOCATION_TOKEN_MAX));
  }
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]locate cfg: duration %u s, url %s", c.acquisition_duration, c.url);
}

// Takes both texts or neither. Unlike xrv_ulvex_location_srv_set_cfg, an empty text here does
// replace the stored one.
void xrv_ulvex_location_srv_set_url_token(const char* url, const char* token) {
  if (!url || !token) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]failed for invalid param.");
    return;
  }
  if (!fits(url, LOCATION_URL_MAX) || !fits(token, LOCATION_TOKEN_MAX)) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]locate url (max %d) or token (max %d) too long, not taken",
             LOCATION_URL_MAX, LOCATION_TOKEN_MAX);
    return;
  }
  std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
  location_srv_context& c = context();
  // Cleared in full first, so that a shorter text leaves no tail of the previous one and is
  // terminated by the zeros behind it.
  std::memset(c.url, 0, sizeof c.url);
  std::memset(c.token, 0, sizeof c.token);
  std::memcpy(c.url, url, std::strlen(url));
  std::memcpy(c.token, token, std::strlen(token));
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]locate url %s", c.url);
}

}  // extern "C"
