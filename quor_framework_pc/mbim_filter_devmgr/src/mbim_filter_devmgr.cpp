// The MBIM filter link: the exported entry for the host's filter driver, the
// switch request with its confirmation, and the ready-state exchange at start-up.
#include "mbim_filter_devmgr_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_sem.h"
#include "xrv_pal_thread.h"
#include "xrv_ulvex_links.h"

namespace {

// Answers the driver's lines and sends it requests, with the two directions meeting in a
// semaphore, a busy flag and two ready states. An incoming line is parsed into an operation and a
// value, dispatched by operation and answered in the caller's buffer. A switch waits for the
// filter to be ready, clears old confirmations, sends its AT line and blocks until the confirm
// handler, on another thread, posts the semaphore. Questions and reports to the device manager go
// through a record of calls, which has default answers until one is handed in. Start-up creates
// the semaphore before it exchanges ready states.
std::atomic<int32_t> g_filter_ready_state{MBIM_FILTER_STATE_UNKNOWN};
std::atomic<int32_t> g_devmgr_ready_state{MBIM_FILTER_STATE_UNKNOWN};
// Set to 1 by a confirmation with value 2, before the post, so the switch that wakes up can tell a
// refusal from a success.
std::atomic<int32_t> g_busy_flag{0};
std::atomic<xrv_pal_sem_t*> g_filter_sem{nullptr};
// Serialises creation, so two threads that both find no semaphore cannot each make one; readers
// load the atomic pointer without it.
std::mutex g_sem_create_lock;
std::atomic<uint32_t> g_ready_step_ms{MBIM_FILTER_READY_STEP_MS_DEFAULT};
std::atomic<uint32_t> g_confirm_ms{MBIM_FILTER_CONFIRM_MS_DEFAULT};

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";
constexpr uint32_t kPostTries = 4;  // one post and three retries

// Copies the reply text into the caller's buffer, bounded by its capacity; the
// text is terminated when there is room (the caller's buffer is zeroed anyway).
void put_reply(char* reply, uint32_t capacity, const char* text) {
  if (!reply || capacity == 0) return;
  size_t n = std::strlen(text);
  // A text that fills the buffer exactly goes without a terminator: the 6 characters of kOk in a
  // capacity of 6 are all copied, and a capacity of 7 also gets the '\0'.
  if (n > capacity) n = capacity;
  std::memcpy(reply, text, n);
  if (n < capacity) reply[n] = '\0';
}

// ---- The device manager (it hands its calls in) ----

// Until then, what the device manager answers before its start; nothing is
// handed on.
int32_t no_iot_mode() { return 0; }
uint32_t no_os_type() { return 0; }
uint8_t no_mbim_open() { return 0; }
int32_t no_host_event(uint32_t) { return -1; }
int32_t no_report(int32_t) { return -1; }
int32_t no_channel(uint8_t) { return -1; }
// The initialiser is positional, so its order must follow the slots of the record. With these
// answers a switch returns 0 early, since MBIM counts as not open, and host events and channel
// requests are answered with ERROR.
const mbim_filter_devmgr_calls kNoDevmgr = {no_iot_mode, no_os_type, no_mbim_open, no_host_event,
                                            no_report,   no_report,  no_channel,   no_channel};
XrvHandedCalls<mbim_filter_devmgr_calls> g_devmgr("mbim_filter_devmgr_calls", &kNoDevmgr);

const mbim_filter_devmgr_calls& devmgr() { return *g_devmgr.get(); }

// A refused record is just logged, so the caller's own result does not depend on it.
void critical_log(int32_t code) {
  if (devmgr().critical_log(code) != 0) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: critical log %d not recorded", code);
  }
}

// Host events that become device events, and the critical event of each that
// the device manager does not take.
struct EventRow {
  uint32_t value;
  int32_t failure_code;
};
// Events 5 and 6 are answered before this table is searched; a further event that goes to
// host_event needs just a row here.
const EventRow kEventRows[] = {
    {MBIM_FILTER_EVENT_MODE_SWITCH, 3104}, {MBIM_FILTER_EVENT_DRIVER_REMOVED, 3105},
    {MBIM_FILTER_EVENT_APM_ENTRY, 3102},   {MBIM_FILTER_EVENT_APM_EXIT, 3103},
    {MBIM_FILTER_EVENT_USER_INFO, 3106},
};
constexpr uint8_t kHostSource = 0;  // the host filter as owner of the logical channel

// Looks for the prefix within the first length characters of line.
const char* find_prefix(const char* line, uint32_t length) {
  const size_t plen = sizeof MBIM_FILTER_LINE_PREFIX - 1;
  // The bound keeps the compare inside length, and a line shorter than the 12-character prefix
  // never enters the loop. The sum is done in size_t, so it does not wrap for a small length.
  for (uint32_t i = 0; i + plen <= length; ++i) {
    if (std::memcmp(line + i, MBIM_FILTER_LINE_PREFIX, plen) == 0) return line + i;
    if (line[i] == '\0') break;
  }
  return nullptr;
}

// One AT exchange of a daemon line; 0 when the reply holds "OK" or "ok".
int32_t send_line(const char* cmd, char* reply, uint32_t reply_size) {
  XRV_LOGI(MBIM_FILTER_TAG, "[mbim filter]: AT cmd is %s", cmd);
  uint32_t reply_len = 0;
  // Cleared first, so the search for OK below cannot match text left over in the buffer.
  std::memset(reply, 0, reply_size);
  if (xrv_pal_at_send(cmd, static_cast<uint32_t>(std::strlen(cmd)), reply, reply_size, &reply_len) != 0) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: AT cmd send failed");
    return -1;
  }
  if (!std::strstr(reply, "OK") && !std::strstr(reply, "ok")) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: AT cmd response ERROR");
    return -1;
  }
  return 0;
}

// Confirmations that arrived while no switch waited (a late one, a stray one)
// are dropped, so that only the answer to this request ends its wait.
void drain_confirmations(xrv_pal_sem_t* sem) {
  const uint32_t no_wait = 0;
  int dropped = 0;
  while (xrv_pal_sem_wait(sem, &no_wait) == 0) ++dropped;
  if (dropped) XRV_LOGW(MBIM_FILTER_TAG, "[mbim filter]: %d stale confirmation(s) dropped", dropped);
}

}  // namespace

extern "C" {

// Does the same draining for callers outside the switch. Called while a switch is waiting, it can
// take the very confirmation that switch needs.
void xrv_ulvex_mbim_filter_drop_confirmations(void) {
  xrv_pal_sem_t* sem = g_filter_sem.load();
  if (!sem) return;
  const uint32_t no_wait = 0;
  while (xrv_pal_sem_wait(sem, &no_wait) == 0) {
  }
}

int32_t xrv_ulvex_mbim_filter_set_devmgr_calls(const mbim_filter_devmgr_calls* calls) {
  return g_devmgr.set(MBIM_FILTER_TAG, calls);
}

void xrv_ulvex_mbim_filter_set_devmgr_ready_state(int32_t state) { g_devmgr_ready_state.store(state); }
int32_t xrv_ulvex_mbim_filter_get_devmgr_ready_state(void) { return g_devmgr_ready_state.load(); }
void xrv_ulvex_mbim_filter_set_filter_ready_state(int32_t state) { g_filter_ready_state.store(state); }
int32_t xrv_ulvex_mbim_filter_get_filter_ready_state(void) { return g_filter_ready_state.load(); }
void xrv_ulvex_mbim_filter_set_busy_flag(int32_t flag) { g_busy_flag.store(flag); }
int32_t xrv_ulvex_mbim_filter_get_busy_flag(void) { return g_busy_flag.load(); }

// Spaces are skipped inside the number too: " 1 2,7" gives 12, stopping at the comma. Text without
// a leading digit gives 0, the same as a real 0, and a value above 32 bits wraps around.
uint32_t xrv_ulvex_mbim_filter_str_to_uint(const char* text, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; text && i < n; ++i) {
    char c = text[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    v = 10u * v + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// Both outputs are written after the last check, so a failed parse leaves them as they were. In
// "AT+QXRVLA2D=3,5" the operation text starts after 12 characters, the comma is found one further
// on, and the results are 3 and 5.
int32_t xrv_ulvex_mbim_filter_parse_params(const char* line, uint32_t length, uint32_t* operation, uint32_t* value) {
  if (!line || !operation || !value) return -1;
  const char* op_text = find_prefix(line, length);
  if (!op_text) return -1;
  // The operation is converted from here with all the remaining length; the conversion stops by
  // itself at the comma.
  op_text += sizeof MBIM_FILTER_LINE_PREFIX - 1;
  const char* end = line + length;
  const char* comma = nullptr;
  for (const char* p = op_text; p < end && *p != '\0'; ++p) {
    if (*p == ',') {
      comma = p;
      break;
    }
  }
  if (!comma) return -1;
  *operation = xrv_ulvex_mbim_filter_str_to_uint(op_text, static_cast<uint32_t>(end - op_text));
  *value = xrv_ulvex_mbim_filter_str_to_uint(comma + 1, static_cast<uint32_t>(end - (comma + 1)));
  return 0;
}

void xrv_ulvex_mbim_filter_error_response(char* reply, uint32_t capacity) { put_reply(reply, capacity, kError); }

// Answers with the device manager's state and marks the filter ready, which is what a switch
// polling for readiness is waiting for. The longest usual reply, with state 255, is 11 + 3 + 6 =
// 20 characters.
void xrv_ulvex_mbim_filter_handshake_response(char* reply, uint32_t capacity) {
  char text[32];
  std::snprintf(text, sizeof text, "+QXRVLA2D: %d\r\nOK\r\n", static_cast<int>(g_devmgr_ready_state.load()));
  put_reply(reply, capacity, text);
  g_filter_ready_state.store(MBIM_FILTER_READY);
}

// Runs on the thread that delivers the line and wakes the one blocked in the switch. The reply is
// OK once the post succeeds and ERROR after the last failed attempt.
void xrv_ulvex_mbim_filter_switch_confirm_response(uint32_t value, char* reply, uint32_t capacity) {
  XRV_LOGI(MBIM_FILTER_TAG, "[mbim filter]: working mode(%u) confirm", value);
  if (value == 2) {
    // Must come before the post: the waiting switch reads the flag as soon as it wakes, and would
    // otherwise report success for a busy driver.
    g_busy_flag.store(1);
    XRV_LOGI(MBIM_FILTER_TAG, "[mbim filter]: busy flag set");
  }
  // Null until the semaphore has been created; then no attempt can post, and the driver gets
  // ERROR.
  xrv_pal_sem_t* sem = g_filter_sem.load();
  for (uint32_t attempt = 0; attempt < kPostTries; ++attempt) {
    if (sem && xrv_pal_sem_post(sem) == 0) {
      put_reply(reply, capacity, kOk);
      return;
    }
    if (attempt + 1 < kPostTries) {
      XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: mbim filter sem wait faield, retry time is %u", attempt + 1);
    }
  }
  XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: mbim filter sem wait faield 3 times, exit");
  critical_log(3101);
  XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: post filter_sem fail");
  put_reply(reply, capacity, kError);
  // No switch was woken to consume the flag, so it is taken back here.
  if (value == 2) g_busy_flag.store(0);
}

// A negative mode means the device manager could not tell and gives ERROR. Otherwise 1 is sent as
// 1, and any other value as 0.
void xrv_ulvex_mbim_filter_working_mode_response(char* reply, uint32_t capacity) {
  const int32_t iot = devmgr().iot_mode();
  if (iot < 0) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: ulvex_devmgr_working_mode_enum get failed");
    put_reply(reply, capacity, kError);
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "+QXRVLA2D: %d\r\nOK\r\n", iot == 1 ? 1 : 0);
  put_reply(reply, capacity, text);
}

void xrv_ulvex_mbim_filter_event_id_response(uint32_t value, char* reply, uint32_t capacity) {
  XRV_LOGI(MBIM_FILTER_TAG, "[mbim filter]: ndis filter filter send event is %u", value);
  // These two acquire and release the logical channel for the host; a failure is answered with
  // ERROR but writes no critical record, unlike the events of the table.
  if (value == 5 || value == 6) {
    int32_t rc = value == 5 ? devmgr().channel_acquire(kHostSource) : devmgr().channel_release(kHostSource);
    put_reply(reply, capacity, rc == 0 ? kOk : kError);
    return;
  }
  for (const EventRow& row : kEventRows) {
    if (row.value != value) continue;
    if (devmgr().host_event(row.value) == 0) {
      put_reply(reply, capacity, kOk);
    } else {
      critical_log(row.failure_code);
      put_reply(reply, capacity, kError);
    }
    return;
  }
  XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: invalid event id(%u), line=%d", value, __LINE__);
  put_reply(reply, capacity, kError);
}

// The comma is required even for operations that ignore the value, so "AT+QXRVLA2D=0" is answered
// with ERROR while "AT+QXRVLA2D=0,0" is a handshake.
void xrv_ulvex_mbim_filter_cmd_msg_callback(const char* line, uint32_t length, char* reply, uint32_t reply_capacity) {
  uint32_t operation = 0;
  uint32_t value = 0;
  if (xrv_ulvex_mbim_filter_parse_params(line, length, &operation, &value) != 0) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: invalid operation params(%u), line=%d", length, __LINE__);
    xrv_ulvex_mbim_filter_error_response(reply, reply_capacity);
    return;
  }
  XRV_LOGD(MBIM_FILTER_TAG, "[mbim filter]: operation(%u)-value(%u)", operation, value);
  switch (operation) {
    case 0:
      xrv_ulvex_mbim_filter_handshake_response(reply, reply_capacity);
      break;
    case 1:
      xrv_ulvex_mbim_filter_switch_confirm_response(value, reply, reply_capacity);
      break;
    case 2:
      xrv_ulvex_mbim_filter_working_mode_response(reply, reply_capacity);
      break;
    case 3:
      xrv_ulvex_mbim_filter_event_id_response(value, reply, reply_capacity);
      break;
    default:
      XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: invalid operation params(%u), line=%d", operation, __LINE__);
      xrv_ulvex_mbim_filter_error_response(reply, reply_capacity);
      break;
  }
}

// Can be called repeatedly: once the semaphore exists, later calls return 0 and keep it. The
// pointer is published after a successful init, so readers see either null or a usable semaphore.
int32_t xrv_ulvex_mbim_filter_create_sem(void) {
  std::lock_guard<std::mutex> guard(g_sem_create_lock);
  if (g_filter_sem.load()) return 0;
  xrv_pal_sem_t* sem = nullptr;
  if (xrv_pal_sem_init(&sem, MBIM_FILTER_SEM_NAME, 1, 0) != 0 || !sem) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: ulvex filter sem init failed");
    return -1;
  }
  g_filter_sem.store(sem);
  return 0;
}

// Blocks in two places, up to 6 readiness pauses of 1000 ms and then 6000 ms for the confirmation
// with the default waits, which makes about 12 seconds. The confirmation arrives through the
// message callback, so calling this on the thread that runs the callback would hold up its own
// answer.
int32_t xrv_ulvex_mbim_filter_switch(uint32_t mode) {
  uint32_t os_type = devmgr().os_type();
  uint32_t mbim_open = devmgr().mbim_open_status();
  XRV_LOGI(MBIM_FILTER_TAG, "[mbim filter]: switch to %u, os type: %u, filter ready state: %d, mbim open: %u", mode,
           os_type, static_cast<int>(g_filter_ready_state.load()), mbim_open);
  // Returning 0 here means that nothing had to be done; no line is sent and the filter's readiness
  // is not checked.
  if (os_type == 1 || mbim_open != 1) {
    XRV_LOGI(MBIM_FILTER_TAG, "Current os stage is no windows, do not need filter switch!");
    return 0;
  }
  bool ready = false;
  for (uint32_t check = 0; check < MBIM_FILTER_READY_CHECKS; ++check) {
    if (g_filter_ready_state.load() == MBIM_FILTER_READY) {
      ready = true;
      break;
    }
    xrv_pal_thread_msleep(g_ready_step_ms.load());
    XRV_LOGI(MBIM_FILTER_TAG, "Current type is above OS, MBIM filter not ready, waiting ready!");
  }
  if (!ready) {
    XRV_LOGE(MBIM_FILTER_TAG, "Current type is above OS, MBIM filter not ready, return failed!");
    return -1;
  }
  // Does nothing after a normal start-up, but lets a switch work when the semaphore was not
  // created earlier.
  if (xrv_ulvex_mbim_filter_create_sem() != 0) return -1;
  xrv_pal_sem_t* sem = g_filter_sem.load();
  // Draining and clearing the flag must both precede the send, because the confirmation can arrive
  // before send_line returns. Done later, they could discard the answer to this very request.
  drain_confirmations(sem);
  g_busy_flag.store(0);

  // The longest line, with a ten-digit mode, is 14 + 10 + 2 = 26 characters and a terminator, so
  // 32 bytes hold it.
  char cmd[32];
  std::snprintf(cmd, sizeof cmd, "AT+QXRVLA2D=5,%u\r\n", mode);
  char reply[MBIM_FILTER_AT_REPLY_SIZE];
  // An OK here says that the line was taken; the result of the switch itself comes with the
  // confirmation.
  if (send_line(cmd, reply, sizeof reply) != 0) return -1;

  const uint32_t wait_ms = g_confirm_ms.load();
  if (xrv_pal_sem_wait(sem, &wait_ms) != 0) {
    critical_log(3100);
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: wait filter_sem timeout(%d)", static_cast<int>(wait_ms));
    if (devmgr().abnormal_event(2202) != 0) {
      XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: abnormal event 2202 not reported");
    }
    return -1;
  }
  if (g_busy_flag.load() == 1) {
    XRV_LOGE(MBIM_FILTER_TAG,
             "[mbim filter]: check busy flag is 1, xrv_ulvex_mbim_filter_switch directly return error code");
    // Consumed here, so the refusal is reported once.
    g_busy_flag.store(0);
    return -1;
  }
  return 0;
}

// The output is written just on success. The state is the single character after the first comma
// of the reply, so ",1" gives ready and ",2" gives unknown, while a space or the end of the text
// there is a parse failure.
int32_t xrv_ulvex_mbim_filter_ready_state_sync(int32_t* filter_state) {
  if (!filter_state) return -1;
  char cmd[32];
  std::snprintf(cmd, sizeof cmd, "AT+QXRVLA2D=4,%d\r\n", static_cast<int>(g_devmgr_ready_state.load()));
  char reply[MBIM_FILTER_AT_REPLY_SIZE];
  if (send_line(cmd, reply, sizeof reply) != 0) return -1;
  const char* comma = std::strchr(reply, ',');
  if (!comma) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: AT rsp parse failed");
    return -1;
  }
  char c = comma[1];
  XRV_LOGI(MBIM_FILTER_TAG, "[mbim filter]: get mbim filter ready state is %c", c ? c : ' ');
  switch (c) {
    case '0':
      *filter_state = 0;
      return 0;
    case '1':
      *filter_state = MBIM_FILTER_READY;
      return 0;
    case '2':
      *filter_state = MBIM_FILTER_STATE_UNKNOWN;
      return 0;
    default:
      XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: AT rsp parse failed");
      return -1;
  }
}

// The values are read anew at each pause and at the start of each confirmation wait, so a change
// can affect a switch already under way.
void xrv_ulvex_mbim_filter_set_waits(uint32_t ready_step_ms, uint32_t confirm_ms) {
  g_ready_step_ms.store(ready_step_ms ? ready_step_ms : MBIM_FILTER_READY_STEP_MS_DEFAULT);
  g_confirm_ms.store(confirm_ms ? confirm_ms : MBIM_FILTER_CONFIRM_MS_DEFAULT);
}

// The semaphore comes first, so a confirmation has something to post to once the driver knows of
// the device manager. If the exchange fails, the semaphore stays and a repeated call uses it
// again.
int32_t xrv_ulvex_mbim_filter_init(void) {
  if (xrv_ulvex_mbim_filter_create_sem() != 0) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: xrv_ulvex_mbim_filter_create_sem failed");
    return -1;
  }
  // Set before the exchange, which sends this very state: the line goes out as "AT+QXRVLA2D=4,2".
  g_devmgr_ready_state.store(MBIM_FILTER_DEVMGR_STARTING);
  int32_t state = MBIM_FILTER_STATE_UNKNOWN;
  if (xrv_ulvex_mbim_filter_ready_state_sync(&state) != 0) {
    XRV_LOGE(MBIM_FILTER_TAG, "[mbim filter]: device manager ready state sync failed");
    return -1;
  }
  g_filter_ready_state.store(state);
  return 0;
}

}  // extern "C"
