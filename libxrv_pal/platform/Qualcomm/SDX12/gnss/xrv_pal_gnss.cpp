#include "xrv_pal_gnss.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nmea.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_time.h"

#define GNSS_TAG "GNSS"

namespace {

const char kPowerOn[] = "AT+QXGPSPOWER=1\r\n";
const char kPowerOff[] = "AT+QXGPSPOWER=0\r\n";
const char kQuery[] = "AT+QXGPS?\r\n";
const char kThreadName[] = "LOC_THERA_QUERY";

// One message of the queue: the type word, a zero word, the text, a zero word.
constexpr size_t kTypeSize = sizeof(long);
constexpr size_t kBodyZero = 4;
constexpr size_t kBodyExtra = 8;
constexpr long kMsgType = 1;

// ---- Module state: one acquisition at a time ----

int g_msg_id = -1;
xrv_pal_thread_t* g_gnss_thread = nullptr;
pthread_mutex_t g_gnss_mutex;
pthread_cond_t g_gnss_cond;
// Under g_gnss_mutex: the receiver thread shall end; texts pushed and not yet
// taken; the receiver thread has ended.
uint32_t g_gnss_exit = 0;
uint32_t g_gnss_pending = 0;
uint32_t g_gnss_done = 0;

// ---- Settings ----

constexpr xrv_pal_gnss_timing kDefaultTiming = {500, 1000, 3000, 3000};

struct Settings {
  std::mutex lock;
  xrv_pal_gnss_timing timing = kDefaultTiming;
  xrv_pal_gnss_clock_fn clock = nullptr;
};

Settings& settings() {
  static Settings* s = new Settings;  // outlives a receiver thread still ending at exit
  return *s;
}

xrv_pal_gnss_timing timing() {
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  return s.timing;
}

int read_clock(int64_t* secs) {
  xrv_pal_gnss_clock_fn fn;
  {
    Settings& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    fn = s.clock;
  }
  return fn ? fn(secs) : xrv_pal_getTimestamp(secs);
}

void pause_ms(uint32_t ms) {
  if (ms) xrv_pal_thread_msleep(ms);
}

// ---- NMEA to fix ----

// ddmm.mmmm (or dddmm.mmmm) as a scaled number with its sign, to degrees.
float nmea_coordinate(const nmea_scaled& v) {
  if (v.scale == 0 || v.scale < -21474836 || v.scale > 21474836) return NAN;
  int32_t unit = v.scale * 100;
  int32_t degrees = v.value / unit;
  int32_t rest = v.value % unit;
  return static_cast<float>(degrees) + static_cast<float>(rest) / static_cast<float>(v.scale * 60);
}

float nmea_float(const nmea_scaled& v) {
  if (v.scale == 0) return NAN;
  return static_cast<float>(v.value) / static_cast<float>(v.scale);
}

// The sentence's date and time as seconds since 1970 in UTC; 0 when either is
// missing or out of range.
uint64_t rmc_seconds(const nmea_date_info& d, const nmea_time_info& t) {
  if (d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12 || d.year < 0 || d.year > 99) return 0;
  if (t.hours < 0 || t.hours > 23 || t.minutes < 0 || t.minutes > 59 || t.seconds < 0 || t.seconds > 60) return 0;
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_sec = t.seconds;
  tm.tm_min = t.minutes;
  tm.tm_hour = t.hours;
  tm.tm_mday = d.day;
  tm.tm_mon = d.month - 1;
  tm.tm_year = d.year + 100;
  time_t secs = timegm(&tm);
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

struct SatCount {
  bool seen = false;
  int32_t count = 0;
};

// Satellites in view of one system, from a GSV line of its talker; a GSV line
// counts whatever its checksum.
struct GsvRow {
  const char* prefix;
  const char* log_text;
  SatCount* count;
};

void note_gsv(const char* line, const GsvRow* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::strncmp(line, rows[i].prefix, 6) != 0) continue;
    nmea_gsv_info gsv;
    // A count below zero is no count of satellites.
    if (!nmea_parse_gsv(&gsv, line) || gsv.total_sats < 0) return;
    XRV_LOGI(GNSS_TAG, "%s", rows[i].log_text);
    rows[i].count->seen = true;
    rows[i].count->count = gsv.total_sats;
    return;
  }
}

// ---- Hand-over ----

bool queue_exists() { return g_msg_id != -1; }

void release_thread_handle() {
  if (!g_gnss_thread) return;
  xrv_pal_free(g_gnss_thread->thread_id);
  xrv_pal_free(g_gnss_thread);
  g_gnss_thread = nullptr;
}

// Entered with g_gnss_mutex held: ends the receiver thread and waits for its
// end, which it announces under the mutex, so that no signal can be missed.
void exit_sequence(const xrv_pal_gnss_timing& t) {
  g_gnss_exit = 1;
  pthread_cond_broadcast(&g_gnss_cond);
  pthread_mutex_unlock(&g_gnss_mutex);
  pause_ms(t.exit_pause_ms);
  pthread_mutex_lock(&g_gnss_mutex);
  while (!g_gnss_done) pthread_cond_wait(&g_gnss_cond, &g_gnss_mutex);
  XRV_LOGI(GNSS_TAG, "thread is exited, will delete queue!");
  pthread_mutex_unlock(&g_gnss_mutex);
  release_thread_handle();
}

// Waits up to ms for a valid fix in the record; g_gnss_mutex held.
void wait_for_fix(const xrv_pal_gnss_info* info, uint32_t ms) {
  if (ms == 0) return;
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000u);
  until.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (!info->IsValid) {
    int rc = pthread_cond_timedwait(&g_gnss_cond, &g_gnss_mutex, &until);
    if (rc == ETIMEDOUT) break;
  }
}

// A reply that says the command was carried out.
bool confirmed(const char* reply) { return xrv_pal_at_final_result(reply) == 1; }

bool send_power(const char* cmd, uint32_t len) {
  char reply[XRV_PAL_GNSS_REPLY_SIZE];
  std::memset(reply, 0, sizeof reply);
  uint32_t reply_len = 0;
  int32_t rc = xrv_pal_at_send(cmd, len, reply, sizeof reply, &reply_len);
  if (rc != 0) {
    XRV_LOGE(GNSS_TAG, "Failed to send AT command: %s", cmd);
    return false;
  }
  if (!confirmed(reply)) {
    XRV_LOGE(GNSS_TAG, "AT command not carried out: %s", cmd);
    return false;
  }
  return true;
}

bool power_off() { return send_power(kPowerOff, sizeof kPowerOff); }

// A text that the receiver thread could not take is cut behind its last whole
// sentence; false when not even one sentence fits.
bool fit_text(char* text, int* len) {
  if (*len + 1 <= XRV_PAL_GNSS_TEXT_MAX) return true;
  for (int i = XRV_PAL_GNSS_TEXT_MAX - 1; i > 0; --i) {
    if (text[i] == '\r' || text[i] == '\n') {
      XRV_LOGW(GNSS_TAG, "NMEA text of %d bytes cut to %d", *len, i);
      text[i] = '\0';
      *len = i;
      return true;
    }
  }
  XRV_LOGE(GNSS_TAG, "NMEA text of %d bytes holds no whole sentence that fits", *len);
  return false;
}

// One NMEA query; true when a text was pushed. g_gnss_mutex held.
bool poll_once(char* reply) {
  std::memset(reply, 0, XRV_PAL_GNSS_REPLY_SIZE);
  uint32_t reply_len = 0;
  int32_t rc = xrv_pal_at_send(kQuery, sizeof kQuery, reply, XRV_PAL_GNSS_REPLY_SIZE, &reply_len);
  if (rc != 0 || reply_len == 0 || std::strstr(reply, "ERROR")) {
    XRV_LOGE(GNSS_TAG, "Failed to get location AT response. Ret=%d, RLen=%d", static_cast<int>(rc),
             static_cast<int>(reply_len));
    return false;
  }
  XRV_LOGI(GNSS_TAG, "AT response!!!:%d", static_cast<int>(reply_len));
  char* start = nullptr;
  int len = 0;
  if (xrv_pal_gnss_extract_nmea_data(reply, static_cast<int>(reply_len), &start, &len) != 0) {
    XRV_LOGE(GNSS_TAG, "Failed to process AT response!!!");
    return false;
  }
  if (len >= 0) {
    start[len] = '\0';  // over the CR in front of "OK", or just behind the reply
    if (!fit_text(start, &len)) return false;
    XRV_LOGI(GNSS_TAG, "presp is :%s", start);
  }
  if (xrv_pal_queue_push(start, len + 1) != 0) {
    XRV_LOGE(GNSS_TAG, "Failed to push AT response to queue!!!");
    return false;
  }
  return true;
}

enum class Exit { fix, timeout, count };

}  // namespace

extern "C" {

int xrv_pal_gnss_extract_nmea_data(char* reply, int reply_len, char** nmea_start, int* nmea_len) {
  if (!reply || reply_len < 1 || !nmea_start || !nmea_len) {
    XRV_LOGE(GNSS_TAG, "Invalid input params!");
    return -1;
  }
  int start = -1;
  for (int i = 0; i < reply_len; ++i) {
    if (reply[i] == '$') {
      start = i;
      break;
    }
  }
  if (start < 0) {
    *nmea_start = nullptr;
    *nmea_len = 0;
    return -1;
  }
  int end = reply_len;
  for (int i = reply_len - 4; i >= 0; --i) {
    if (reply[i] == '\r' && reply[i + 1] == '\n' && reply[i + 2] == 'O' && reply[i + 3] == 'K') {
      end = i;
      break;
    }
  }
  XRV_LOGI(GNSS_TAG, "end_idx is %d,start_idx is %d", end, start);
  *nmea_start = reply + start;
  *nmea_len = end - start;
  return 0;
}

int xrv_pal_parse_gnss_nmea_data(const char* data, xrv_pal_gnss_info* info) {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  XRV_LOGI(GNSS_TAG, "enter will process data!");
  SatCount gps, beidou, glonass;
  const GsvRow gsv_rows[] = {
      {"$GPGSV", "enter GPGSV!", &gps}, {"$BDGSV", "enter BDGSV!", &beidou}, {"$GLGSV", "enter GLGSV!", &glonass}};
  const char* p = data ? data : "";
  char line[XRV_PAL_GNSS_LINE_MAX + 1];
  while (*p) {
    while (*p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    size_t n = 0;
    while (p[n] && p[n] != '\r' && p[n] != '\n' && n < XRV_PAL_GNSS_LINE_MAX) ++n;
    std::memcpy(line, p, n);
    line[n] = '\0';
    p += n;

    int id = nmea_sentence_id(line, false);
    XRV_LOGI(GNSS_TAG, "sid:%d", id);
    if (id == NMEA_SENTENCE_GGA) {
      XRV_LOGI(GNSS_TAG, "enter!");
      nmea_gga_info gga;
      if (nmea_parse_gga(&gga, line)) {
        info->Altitude = nmea_float(gga.altitude);
        info->Hdop = nmea_float(gga.hdop);
      } else {
        XRV_LOGE(GNSS_TAG, "Error!");
      }
    } else if (id == NMEA_SENTENCE_RMC) {
      XRV_LOGI(GNSS_TAG, "enter!");
      nmea_rmc_info rmc;
      if (nmea_parse_rmc(&rmc, line)) {
        info->Latitude = nmea_coordinate(rmc.latitude);
        info->Longitude = nmea_coordinate(rmc.longitude);
        // Status "A" alone is no fix: both coordinates must be there.
        info->IsValid = (rmc.valid && std::isfinite(info->Latitude) && std::isfinite(info->Longitude)) ? 1u : 0u;
        info->Timestamp = rmc_seconds(rmc.date, rmc.time);
      } else {
        XRV_LOGE(GNSS_TAG, "Error!");
      }
    } else {
      XRV_LOGI(GNSS_TAG, "enter default!");
      note_gsv(line, gsv_rows, sizeof gsv_rows / sizeof gsv_rows[0]);
    }
  }
  int systems = (gps.seen ? 1 : 0) + (beidou.seen ? 1 : 0) + (glonass.seen ? 1 : 0);
  if (systems > 1) {
    info->SatType = XRV_PAL_GNSS_SAT_MIXED;
  } else if (gps.seen) {
    info->SatType = XRV_PAL_GNSS_SAT_GPS;
  } else if (glonass.seen) {
    info->SatType = XRV_PAL_GNSS_SAT_GLONASS;
  } else if (beidou.seen) {
    info->SatType = XRV_PAL_GNSS_SAT_BEIDOU;
  } else {
    info->SatType = XRV_PAL_GNSS_SAT_NONE;
  }
  int64_t total = static_cast<int64_t>(gps.count) + beidou.count + glonass.count;
  info->Satellite_num = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  XRV_LOGI(GNSS_TAG,
           "[Processed]:IsValid: %d,\n Latitude: %.6f,\n Longitude: %.6f,\n Satellite_num: %d,\n Altitude: %.2f,\n "
           "SatType: %d,\n Timestamp: %llu",
           static_cast<int>(info->IsValid), static_cast<double>(info->Latitude), static_cast<double>(info->Longitude),
           static_cast<int>(info->Satellite_num), static_cast<double>(info->Altitude), static_cast<int>(info->SatType),
           static_cast<unsigned long long>(info->Timestamp));
  return 0;
}

int xrv_pal_queue_init(void) {
  XRV_LOGI(GNSS_TAG, "g_msg_id enter init");
  if (queue_exists()) {
    XRV_LOGI(GNSS_TAG, "g_msg_id is already exit, loc is running");
    return -1;
  }
  // A queue of this process alone: no other local process may feed it positions.
  int id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (id < 0) {
    XRV_LOGE(GNSS_TAG, "Queue init failed.");
    return -1;
  }
  g_msg_id = id;
  XRV_LOGI(GNSS_TAG, "g_msg_id is :%d", g_msg_id);
  if (pthread_mutex_init(&g_gnss_mutex, nullptr) != 0) {
    XRV_LOGE(GNSS_TAG, "init mutex error!");
    return -1;
  }
  XRV_LOGI(GNSS_TAG, "mutex init ok!");
  pthread_condattr_t attr;
  bool cond_ok = pthread_condattr_init(&attr) == 0;
  if (cond_ok) {
    // Timed waits must not move with the wall clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    cond_ok = pthread_cond_init(&g_gnss_cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!cond_ok) {
    XRV_LOGE(GNSS_TAG, "init cond error!");
    pthread_mutex_destroy(&g_gnss_mutex);
    msgctl(g_msg_id, IPC_RMID, nullptr);
    g_msg_id = -1;
    return -1;
  }
  g_gnss_exit = 0;
  g_gnss_pending = 0;
  g_gnss_done = 0;
  XRV_LOGI(GNSS_TAG, "Queue init success. MsgID = %d", g_msg_id);
  return 0;
}

int xrv_pal_queue_push(const char* text, int text_len) {
  if (!queue_exists() || !text || text_len <= 0 || text_len > XRV_PAL_GNSS_TEXT_MAX) {
    XRV_LOGE(GNSS_TAG, "Queue push failed: invalid param:g_msg_id:%d, text_len:%d", g_msg_id, text_len);
    return -1;
  }
  size_t body = static_cast<size_t>(text_len) + kBodyExtra;
  auto* buf = static_cast<char*>(xrv_pal_malloc(kTypeSize + body));
  if (!buf) {
    XRV_LOGE(GNSS_TAG, "Queue push failed: malloc error.");
    return -1;
  }
  std::memset(buf, 0, kTypeSize + body);
  std::memcpy(buf, &kMsgType, kTypeSize);
  std::memcpy(buf + kTypeSize + kBodyZero, text, static_cast<size_t>(text_len));
  // Never waits: the sender holds the hand-over mutex.
  int rc = msgsnd(g_msg_id, buf, body, IPC_NOWAIT);
  xrv_pal_free(buf);
  if (rc != 0) {
    XRV_LOGE(GNSS_TAG, "Queue push failed: msgsnd error.");
    return -1;
  }
  XRV_LOGI(GNSS_TAG, "Queue push success:%d", text_len);
  return 0;
}

int xrv_pal_queue_pop(void** msg, uint32_t max_len, int* text_len) {
  if (!queue_exists() || !msg || !text_len || max_len < 1 || max_len > XRV_PAL_GNSS_MSG_BODY_MAX) {
    XRV_LOGE(GNSS_TAG, "Queue pop failed: invalid param.");
    return -1;
  }
  auto* buf = static_cast<char*>(xrv_pal_malloc(kTypeSize + max_len + 1));
  if (!buf) {
    XRV_LOGE(GNSS_TAG, "Queue pop failed: malloc error.");
    return -1;
  }
  // Never waits: the receiver holds the hand-over mutex.
  ssize_t n = msgrcv(g_msg_id, buf, max_len, kMsgType, IPC_NOWAIT);
  if (n < static_cast<ssize_t>(kBodyExtra)) {
    xrv_pal_free(buf);
    XRV_LOGE(GNSS_TAG, "Queue pop failed: msgrcv error.");
    return -1;
  }
  buf[kTypeSize + static_cast<size_t>(n)] = '\0';  // a text without its NUL stays a text
  *msg = buf;
  *text_len = static_cast<int>(n) - static_cast<int>(kBodyExtra);
  XRV_LOGI(GNSS_TAG, "Queue pop success:%d", static_cast<int>(n));
  return 0;
}

const char* xrv_pal_queue_msg_text(const void* msg) {
  return msg ? static_cast<const char*>(msg) + kTypeSize + kBodyZero : nullptr;
}

int xrv_pal_queue_deinit(void) {
  if (!queue_exists()) {
    XRV_LOGI(GNSS_TAG, "Queue already deinitialized.");
    return 0;
  }
  if (msgctl(g_msg_id, IPC_RMID, nullptr) != 0) XRV_LOGE(GNSS_TAG, "Queue deinit failed.");
  if (pthread_mutex_destroy(&g_gnss_mutex) != 0) XRV_LOGE(GNSS_TAG, "Queue deinit mutex error.");
  if (pthread_cond_destroy(&g_gnss_cond) != 0) XRV_LOGE(GNSS_TAG, "Queue deinit cond error.");
  g_msg_id = -1;
  XRV_LOGI(GNSS_TAG, "Queue deinit success.");
  return 0;
}

void xrv_pal_gnss_recive_nmea_data(void* arg) {
  auto* data = static_cast<xrv_pal_gnss_info*>(arg);
  if (!data) {
    XRV_LOGE(GNSS_TAG, "para data is NULL");
    return;
  }
  pthread_mutex_lock(&g_gnss_mutex);
  XRV_LOGI(GNSS_TAG, "GNSS receive thread started is exit %d.", static_cast<int>(g_gnss_exit));
  for (;;) {
    // The state is tested under the mutex before every wait: neither a text
    // nor the exit can be signalled unseen.
    XRV_LOGI(GNSS_TAG, "GNSS data recive thread will lock, and wait signal wakeup!");
    while (!g_gnss_exit && g_gnss_pending == 0) pthread_cond_wait(&g_gnss_cond, &g_gnss_mutex);
    // Texts pushed before the exit are converted first: the last poll's fix
    // counts even when the acquisition ends right behind it.
    if (g_gnss_pending == 0) {
      XRV_LOGI(GNSS_TAG, "recived exit thread signal,will return.");
      break;
    }
    XRV_LOGE(GNSS_TAG, "GNSS data recive thread  locked, and signal wakeuped!!!");
    --g_gnss_pending;
    void* msg = nullptr;
    int len = 0;
    if (xrv_pal_queue_pop(&msg, XRV_PAL_GNSS_MSG_BODY_MAX, &len) != 0 || !msg) {
      XRV_LOGE(GNSS_TAG, "Failed to pop message from queue.");
      continue;
    }
    const char* text = xrv_pal_queue_msg_text(msg);
    XRV_LOGI(GNSS_TAG, "get gnss msg: %s.", text);
    xrv_pal_gnss_info fresh;
    xrv_pal_parse_gnss_nmea_data(text, &fresh);
    if (!fresh.IsValid) {
      XRV_LOGE(GNSS_TAG, "GNSS data is invalid.");
    } else {
      XRV_LOGI(GNSS_TAG, "GNSS data is valid. Latitude: %f, Longitude: %f", static_cast<double>(fresh.Latitude),
               static_cast<double>(fresh.Longitude));
      int64_t now = 0;
      if (read_clock(&now) == 0 && now >= 0) fresh.Timestamp = static_cast<uint64_t>(now);
    }
    // A fix once taken is not undone by a later text without one.
    if (fresh.IsValid || !data->IsValid) *data = fresh;
    XRV_LOGI(GNSS_TAG, "GNSS data parse finished.");
    xrv_pal_free(msg);
    pthread_cond_broadcast(&g_gnss_cond);
  }
  g_gnss_done = 1;
  XRV_LOGI(GNSS_TAG, "GNSS receive thread exited.");
  pthread_cond_broadcast(&g_gnss_cond);
  pthread_mutex_unlock(&g_gnss_mutex);
}

int xrv_pal_gnss_info_acquire(uint32_t duration, xrv_pal_gnss_info* location_data) {
  XRV_LOGI(GNSS_TAG, "Enter %s, acquisition_duration=%u", __func__, duration);
  if (duration == 0 || !location_data) {
    XRV_LOGE(GNSS_TAG, "Invalid parameter: duration=%u, location_data=%p", duration, static_cast<void*>(location_data));
    return -1;
  }
  const xrv_pal_gnss_timing t = timing();
  if (!send_power(kPowerOn, sizeof kPowerOn)) {
    power_off();  // the receiver may have come on all the same
    return -1;
  }
  pause_ms(t.power_on_pause_ms);
  int64_t start = 0;
  read_clock(&start);

  if (!queue_exists()) {
    if (xrv_pal_queue_init() != 0) {
      XRV_LOGE(GNSS_TAG, "GNSS Mesg queue creation failed.");
      power_off();
      return -1;
    }
  } else {
    XRV_LOGI(GNSS_TAG, "g-msg-id is:%d.", g_msg_id);
  }

  pthread_mutex_lock(&g_gnss_mutex);
  g_gnss_exit = 0;
  g_gnss_done = 0;
  g_gnss_pending = 0;
  if (xrv_pal_thread_create(&g_gnss_thread, kThreadName, nullptr, xrv_pal_gnss_recive_nmea_data, location_data) != 0) {
    XRV_LOGE(GNSS_TAG, "GNSS thread creation failed.");
    g_gnss_thread = nullptr;
    pthread_mutex_unlock(&g_gnss_mutex);
    xrv_pal_queue_deinit();
    power_off();
    return -1;
  }

  char* reply = static_cast<char*>(xrv_pal_malloc(XRV_PAL_GNSS_REPLY_SIZE));
  Exit how = Exit::timeout;
  uint32_t polls = 0;
  int64_t now = start;
  for (;;) {
    // g_gnss_mutex is held at the loop top.
    read_clock(&now);
    uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(start);
    if (location_data->IsValid) {
      how = Exit::fix;
      break;
    }
    if (elapsed > duration) {
      how = Exit::timeout;
      break;
    }
    bool pushed = reply ? poll_once(reply) : false;
    if (!reply) XRV_LOGE(GNSS_TAG, "Failed to get location AT response. Ret=%d, RLen=%d", -1, 0);
    ++polls;
    if (pushed) {
      ++g_gnss_pending;
      pthread_cond_broadcast(&g_gnss_cond);
    }
    if (polls >= duration) {
      how = Exit::count;
      break;
    }
    wait_for_fix(location_data, t.poll_interval_ms);
  }
  xrv_pal_free(reply);

  if (how == Exit::fix) XRV_LOGI(GNSS_TAG, "location is get succeed, will return.");
  if (how == Exit::timeout) XRV_LOGE(GNSS_TAG, "Timeout: location data is invalid.");
  exit_sequence(t);
  xrv_pal_queue_deinit();
  // The receiver thread has ended: the record is the caller's alone again.
  bool valid = location_data->IsValid != 0;
  bool off = power_off();
  if (valid) {
    // The fix stands even when the receiver did not confirm its power-off.
    if (off) pause_ms(t.power_off_pause_ms);
    XRV_LOGI(GNSS_TAG, "xrv_pal_gnss_info_acquire done");
    return 0;
  }
  if (how == Exit::count && off) XRV_LOGE(GNSS_TAG, "GNSS acquisition failed: timeout loop ended.");
  return -1;
}

void xrv_pal_gnss_timing_set(const xrv_pal_gnss_timing* in) {
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.timing = in ? *in : kDefaultTiming;
}

void xrv_pal_gnss_set_clock(xrv_pal_gnss_clock_fn fn) {
  Settings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.clock = fn;
}

}  // extern "C"
