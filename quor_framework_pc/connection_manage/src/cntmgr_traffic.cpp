// IoT traffic statistics: while the platform has switched counting on and the
// module runs its IoT call on the eSIM, a timer samples the data interface's byte
// counters and adds the growth to NV item 192, with the counted period's start and
// end times. Every operation holds one mutex for its whole length, so that a
// read-change-write of the record and the move of the bases are one step.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cntmgr_internal.h"
#include "connection_manage.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_record_door.h"
#include "xrv_pal_pdp_utils.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_time.h"

namespace {

constexpr uint32_t kNvId = XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO;
constexpr int32_t kCounterMax = 2147483647;
constexpr uint8_t kEsimSlot = 1;

std::mutex g_traffic_mutex;
temp_traffic_info g_live;  // under g_traffic_mutex
std::atomic<uint32_t> g_period{XRV_ULVEX_CNTMGR_TRAFFIC_PERIOD_MS};
std::atomic<uint32_t> g_first_save_ms{XRV_ULVEX_CNTMGR_TRAFFIC_FIRST_SAVE_MS};

// The traffic mutex and the record's NV update lock, for one operation.
class TrafficLock {
 public:
  TrafficLock() : lock_(g_traffic_mutex), nv_(kNvId) {}

 private:
  std::lock_guard<std::mutex> lock_;
  XrvNvmUpdateGuard nv_;
};

bool read_record(traffic_info* rec);

void set_version(traffic_info* rec) {
  std::memset(rec->version, 0, sizeof rec->version);
  std::memcpy(rec->version, XRV_ULVEX_CNTMGR_TRAFFIC_VERSION, sizeof XRV_ULVEX_CNTMGR_TRAFFIC_VERSION);
}

// The record's table: the two switches, the counters (at most 2^31 - 1 bytes)
// and the period's times as the clock's digits, or none yet.
constexpr xrv_field::Field kTrafficFields[] = {
    {xrv_field::number("enable", 0, 1), XRV_FIELD_AT(traffic_info, enable)},
    {xrv_field::number("start_time_flag", 0, 1), XRV_FIELD_AT(traffic_info, start_time_flag)},
    {xrv_field::number("tx", 0, kCounterMax), XRV_FIELD_AT(traffic_info, tx)},
    {xrv_field::number("rx", 0, kCounterMax), XRV_FIELD_AT(traffic_info, rx)},
    {xrv_field::digits("start_time", 0, XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE - 1), XRV_FIELD_AT(traffic_info, start_time)},
    {xrv_field::digits("end_time", 0, XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE - 1), XRV_FIELD_AT(traffic_info, end_time)},
};
static_assert(xrv_field::all_fit(kTrafficFields), "the rules fit their fields");
const xrv_record::Group kTrafficGroups[] = {xrv_record::table(kTrafficFields)};

void default_traffic(void* out) {
  auto* rec = static_cast<traffic_info*>(out);
  std::memset(rec, 0, sizeof *rec);
  set_version(rec);
}

const xrv_record::Descriptor kTrafficRecord = {CNTMGR_TAG,
                                               "traffic info",
                                               kNvId,
                                               sizeof(traffic_info),
                                               false,
                                               XRV_ULVEX_CNTMGR_TRAFFIC_VERSION,
                                               sizeof(traffic_info::version),
                                               nullptr,
                                               kTrafficGroups,
                                               1,
                                               nullptr,
                                               0,
                                               nullptr,
                                               default_traffic};

bool read_record(traffic_info* rec) {
  std::memset(rec, 0, sizeof *rec);
  return xrv_record::read(kTrafficRecord, rec) == 0;
}

bool write_record(const traffic_info& rec) { return xrv_record::store(kTrafficRecord, rec) == 0; }

// A time text of the record, terminated within its field.
int text_len(const char* field) { return static_cast<int>(strnlen(field, XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE)); }

xrv_pal_timer_t* timer() { return xrv_ulvex_cntmgr_get_context()->traffic_timer; }

// The end time becomes now and the record is written (a failed write is only
// logged). false, with nothing written, when the clock cannot be read.
bool stamp_and_write(traffic_info& rec) {
  char now[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  if (!cntmgr::time_text_now(now, sizeof now)) {
    TRAFFIC_LOGE("[connection_manage]: error: get data time failed");
    return false;
  }
  std::memcpy(rec.end_time, now, sizeof rec.end_time);
  TRAFFIC_LOGI("[connection_manage]: start time:%.*s, end time:%.*s, tx:%d, rx:%d", text_len(rec.start_time),
               rec.start_time, text_len(rec.end_time), rec.end_time, rec.tx, rec.rx);
  if (write_record(rec)) {
    TRAFFIC_LOGI("[connection_manage]: traffic info nv save succ");
  } else {
    TRAFFIC_LOGE("[connection_manage]: error: traffic info nv write failed");
  }
  return true;
}

enum class Save { kWritten, kNoCounters, kNoClock };

// The save step on a record just read: the growth since the bases goes into the
// record (or, when a sum would pass the signed 32-bit limit, the record restarts
// with the last interval), the end time becomes now and the record is written.
// With move_bases the bases move to the new counts, whether the write succeeded
// or not. The caller holds the lock.
Save save(traffic_info& rec, bool move_bases) {
  uint64_t tx = 0;
  uint64_t rx = 0;
  if (xrv_pal_get_traffic_by_interface_name(g_live.ifname, &tx, &rx) != 0) return Save::kNoCounters;
  uint64_t rx_growth = cntmgr::counter_growth(rx, g_live.rx_base);
  uint64_t tx_growth = cntmgr::counter_growth(tx, g_live.tx_base);
  if (cntmgr::counter_would_overflow(rec.rx, rx_growth) || cntmgr::counter_would_overflow(rec.tx, tx_growth)) {
    TRAFFIC_LOGW("[connection_manage]:int data overflow, max is %d, reset traffic_info", kCounterMax);
    rec.tx = cntmgr::saturated(tx_growth);
    rec.rx = cntmgr::saturated(rx_growth);
    std::memcpy(rec.start_time, rec.end_time, sizeof rec.start_time);
  } else {
    rec.tx = static_cast<int32_t>(rec.tx + static_cast<int64_t>(tx_growth));
    rec.rx = static_cast<int32_t>(rec.rx + static_cast<int64_t>(rx_growth));
  }
  if (!stamp_and_write(rec)) return Save::kNoClock;
  if (move_bases) {
    g_live.tx_base = tx;
    g_live.rx_base = rx;
  }
  return Save::kWritten;
}

// Counting covers the IoT call on the eSIM only: the eSIM slot is active and the
// device manager has switched the module from MBB to IoT mode.
bool gate() { return xrv_pal_get_current_sim_slot() == kEsimSlot && cntmgr::iot_switch_flag() == 1; }

// The expiry's and the stop's save: the record is read and saved, each failure
// logged with the caller's line. The caller holds the lock.
void read_and_save(bool move_bases, const char* read_failed, const char* counters_failed) {
  traffic_info rec;
  if (!read_record(&rec)) {
    TRAFFIC_LOGE("%s", read_failed);
    return;
  }
  if (save(rec, move_bases) == Save::kNoCounters) TRAFFIC_LOGE("%s", counters_failed);
}

}  // namespace

namespace cntmgr {

std::mutex& traffic_mutex() { return g_traffic_mutex; }
uint32_t traffic_first_save_ms() { return g_first_save_ms.load(); }

bool time_text_now(char* out, size_t size) {
  std::memset(out, 0, size);  // the whole field is stored
  xrv_pal_rtc_time rtc;
  std::memset(&rtc, 0, sizeof rtc);
  if (xrv_pal_getRTC(&rtc) != 0) return false;
  std::snprintf(out, size, "%u%02u%02u%02u%02u%02u", rtc.year, rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second);
  return true;
}

bool counter_would_overflow(int32_t stored, uint64_t growth) {
  return growth > static_cast<uint64_t>(kCounterMax) ||
         static_cast<int64_t>(growth) > static_cast<int64_t>(kCounterMax) - static_cast<int64_t>(stored);
}

int32_t saturated(uint64_t growth) {
  return growth > static_cast<uint64_t>(kCounterMax) ? kCounterMax : static_cast<int32_t>(growth);
}

uint64_t counter_growth(uint64_t now, uint64_t base) { return now >= base ? now - base : now; }

int32_t traffic_begin_locked() {
  std::memset(&g_live, 0, sizeof g_live);
  TRAFFIC_LOGI("[connection_manage]: start traffic statistic, step1: reset temp info");
  char name[XRV_ULVEX_CNTMGR_IFNAME_SIZE] = {0};
  if (xrv_ulvex_cntmgr_get_network_interface_name_req(name) != 0) {
    TRAFFIC_LOGE("[connection_manage]: error: get if name failed");
    return -1;
  }
  std::memcpy(g_live.ifname, name, sizeof g_live.ifname);
  g_live.ifname[sizeof g_live.ifname - 1] = '\0';
  uint64_t tx = 0;
  uint64_t rx = 0;
  if (xrv_pal_get_traffic_by_interface_name(g_live.ifname, &tx, &rx) != 0) {
    TRAFFIC_LOGE("[connection_manage]: error: get traffic by interface failed");
    return -1;
  }
  g_live.tx_base = tx;
  g_live.rx_base = rx;
  g_live.active = 1;
  uint32_t first = g_first_save_ms.load();
  TRAFFIC_LOGI("[connection_manage]: step3: temp traffic rx: %" PRIu64 ", tx: %" PRIu64
               ", next start save traffic timer %us",
               rx, tx, first / 1000);
  if (xrv_pal_timer_start(timer(), first, 0) != 0) {
    TRAFFIC_LOGE("[connection_manage]: error: failed for timer start");
    return -1;
  }
  TRAFFIC_LOGI("[connection_manage]: start traffic statistic succ");
  return 0;
}

}  // namespace cntmgr

extern "C" {

void xrv_ulvex_cntmgr_set_traffic_first_save_ms(uint32_t ms) {
  g_first_save_ms = ms ? ms : XRV_ULVEX_CNTMGR_TRAFFIC_FIRST_SAVE_MS;
}

std::atomic<uint32_t>* xrv_ulvex_cntmgr_get_traffic_period(void) { return &g_period; }
temp_traffic_info* xrv_ulvex_cntmgr_get_temp_traffic_info(void) { return &g_live; }
void xrv_ulvex_cntmgr_clear_temp_traffic_info(void) { std::memset(&g_live, 0, sizeof g_live); }

void xrv_ulvex_cntmgr_traffic_nv_check(void) {
  TrafficLock lock;
  traffic_info rec;
  std::memset(&rec, 0, sizeof rec);
  // A record of the version is kept; a value its table refuses (a count
  // below 0, a time that is no clock's digits) is mended and written back.
  const xrv_record::Loaded l = xrv_record::load(kTrafficRecord, &rec);
  if (l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended) return;
  TRAFFIC_LOGW("[connection_manage]: Read failed or nv version not same,nts nv ver:%s, old ver: %.*s!",
               XRV_ULVEX_CNTMGR_TRAFFIC_VERSION, static_cast<int>(strnlen(rec.version, sizeof rec.version)),
               rec.version);
  std::memset(&rec, 0, sizeof rec);
  set_version(&rec);
  if (!write_record(rec)) TRAFFIC_LOGE("[connection_manage]: nts nv init fail!");
}

uint32_t xrv_ulvex_cntmgr_check_if_need_traffic_stat(void) {
  traffic_info rec;
  bool read_ok;
  {
    TrafficLock lock;
    read_ok = read_record(&rec);
  }
  if (!read_ok) {
    TRAFFIC_LOGE("[connection_manage]:read traffic nv file failed");
    return 0;
  }
  // The modem is asked without the lock: a modem indication may be waiting for it.
  if (rec.enable == 1) {
    TRAFFIC_LOGI("[connection_manage]:check nts enable success");
    if (gate()) {
      TRAFFIC_LOGI("[connection_manage]:check iot eSIM provision profile success");
      return 1;
    }
  }
  TRAFFIC_LOGI("[connection_manage]:no need tarffic stat");
  return 0;
}

int32_t xrv_ulvex_cntmgr_start_iot_traffic_stat(void) {
  // The gate asks the modem, which is never done under the lock (a network-side
  // end of the call stops counting from the modem's indication thread).
  bool gate_open = gate();
  TrafficLock lock;
  traffic_info rec;
  bool ok = read_record(&rec);
  if (!ok || rec.enable == 0) {
    TRAFFIC_LOGI("[connection_manage]: first start statistic traffic. need to create nv file");
    // A record made after a failed read carries the current version, or the next
    // start-up would take it for a stale one and switch counting off again.
    if (!ok) set_version(&rec);
    rec.enable = 1;
    char now[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
    if (cntmgr::time_text_now(now, sizeof now)) {
      std::memcpy(rec.start_time, now, sizeof rec.start_time);
      TRAFFIC_LOGI("[connection_manage]:temp start time:%s", now);
      if (xrv_ulvex_cntmgr_get_ntp_sync_flag() == 1) {
        rec.start_time_flag = 1;
        TRAFFIC_LOGI("[connection_manage]:first start time:%s", now);
      }
    }
    if (!write_record(rec)) {
      TRAFFIC_LOGE("[connection_manage]: error: traffic info nv create failed");
      return -1;
    }
    TRAFFIC_LOGI("[connection_manage]: traffic info nv create succ");
  }
  if (!gate_open) {
    TRAFFIC_LOGW("[connection_manage]:check iot eSIM provision profile fail");
    return -1;
  }
  return cntmgr::traffic_begin_locked();
}

void xrv_ulvex_cntmgr_traffic_statistic_timer_callback(void*) {
  TrafficLock lock;
  // A stop that came first leaves nothing to do: no re-arm, no write.
  if (!g_live.active) return;
  uint32_t period = g_period.load();
  if (xrv_pal_timer_start(timer(), period, 0) != 0) {
    TRAFFIC_LOGE("[connection_manage]: error: failed for timer start");
  }
  TRAFFIC_LOGI("[connection_manage]: ulvex_traffic_period is %us", period / 1000);
  read_and_save(true, "[connection_manage]: read traffic nv file failed",
                "[connection_manage]: error: get traffic by interface failed, only report nv traffic info");
}

void xrv_ulvex_cntmgr_stop_iot_traffic_stat(void) {
  TrafficLock lock;
  if (!g_live.active) {
    TRAFFIC_LOGI("[connection_manage]: traffic statistic has already stop.");
    return;
  }
  g_live.active = 0;
  if (xrv_pal_timer_isRunning(timer())) {
    TRAFFIC_LOGI("[connection_manage]: stop traffic timer");
    xrv_pal_timer_stop(timer());
  }
  read_and_save(false, "[connection_manage]: fatal error,read traffic nv file",
                "[connection_manage]: error: get traffic by interface failed");
}

void xrv_ulvex_cntmgr_clear_iot_traffic_recoder(void) {
  TrafficLock lock;
  traffic_info rec;
  if (!read_record(&rec)) {
    TRAFFIC_LOGE("[connection_manage]: read traffic nv file failed");
    return;
  }
  char version[sizeof rec.version];
  std::memcpy(version, rec.version, sizeof version);
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.version, version, sizeof version);
  if (write_record(rec)) {
    TRAFFIC_LOGI("[connection_manage]: traffic info nv clear succ");
  } else {
    TRAFFIC_LOGE("[connection_manage]: error: traffic info nv write failed");
  }
}

int32_t xrv_ulvex_cntmgr_get_iot_traffic_req(cntmgr_traffic_query* out) {
  if (!out) {
    CNTMGR_LOG(XRV_PAL_LOG_ERROR, "The input parameter is incorrect.");
    return 7;
  }
  TrafficLock lock;
  traffic_info rec;
  if (!read_record(&rec)) {
    TRAFFIC_LOGE("[connection_manage]: read traffic nv file failed");
    return -1;
  }
  if (rec.enable == 0) {
    TRAFFIC_LOGI("[connection_manage]:get data null");
    return -1;
  }
  if (g_live.active == 1) {
    // A query while counting is a save point: the figures include the traffic up
    // to now, and the next save counts from here.
    Save s = save(rec, true);
    if (s == Save::kNoClock) return 0;
    if (s == Save::kNoCounters) {
      TRAFFIC_LOGE("[connection_manage]: error: get traffic by interface failed, only report nv traffic info");
    }
  } else {
    // The counters stay; only the end time moves to the query's moment.
    if (!stamp_and_write(rec)) return 0;
  }
  static_assert(sizeof(cntmgr_traffic_query) == sizeof(traffic_info) - offsetof(traffic_info, tx),
                "the query hands back the record from tx on");
  std::memcpy(out, reinterpret_cast<const uint8_t*>(&rec) + offsetof(traffic_info, tx), sizeof *out);
  return 0;
}

void xrv_ulvex_cntmgr_traffic_update_start_time(void) {
  TrafficLock lock;
  traffic_info rec;
  if (!read_record(&rec)) {
    TRAFFIC_LOGE("[connection_manage]: read traffic nv file failed");
    return;
  }
  char now[XRV_ULVEX_CNTMGR_TIME_TEXT_SIZE];
  if (rec.start_time_flag == 0 && cntmgr::time_text_now(now, sizeof now)) {
    rec.start_time_flag = 1;
    std::memcpy(rec.start_time, now, sizeof rec.start_time);
    if (write_record(rec)) {
      TRAFFIC_LOGI("[connection_manage]: start time flag set true, start time nv save succ");
    } else {
      TRAFFIC_LOGE("[connection_manage]: error: traffic info nv write failed");
    }
  }
  TRAFFIC_LOGI("[connection_manage]:first start time:%.*s", text_len(rec.start_time), rec.start_time);
}

}  // extern "C"

const xrv_record::Descriptor* const* cntmgr_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kTrafficRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}
