// The EC link's four NV records (heartbeat, retry, I2C, URC switch), loaded or
// defaulted per OEM at start-up and then kept in one cache under one lock.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "xrv_pal_nv.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

struct ConfigCache {
  std::mutex lock;
  ecmgr_hb_nv hb;
  ecmgr_retry_nv retry;
  ecmgr_i2c_nv i2c;
  ecmgr_urc_nv urc;
  // The four records were loaded by the EC link's start. Before that the cache
  // holds zeros, and a change stored from it would replace a stored record
  // (version and all) with them: changes wait for a loaded cache.
  bool loaded = false;
  // The maker the records were loaded for: their versions and defaults are its.
  std::atomic<uint8_t> oem{0};
};

ConfigCache& cache() {
  static ConfigCache* c = new ConfigCache();  // outlives detached threads at exit
  return *c;
}

// One row per record type: where its record and settings lie in the cache.
struct RecordRow {
  uint32_t type;
  const char* name;
  uint32_t record_size;
  uint32_t settings_size;
  void* (*record)(ConfigCache&);
  const xrv_record::Descriptor* descriptor;
};

void* hb_record(ConfigCache& c) { return &c.hb; }
void* retry_record(ConfigCache& c) { return &c.retry; }
void* i2c_record(ConfigCache& c) { return &c.i2c; }
void* urc_record(ConfigCache& c) { return &c.urc; }

// The version of a record depends on the maker the records are loaded for.
const char* cfg_version_now() { return xrv_ulvex_ecmgr_maker_of(cache().oem.load())->cfg_version; }
const char* i2c_version_now() { return xrv_ulvex_ecmgr_maker_of(cache().oem.load())->i2c_cfg_version; }

template <class Settings, size_t N>
constexpr xrv_record::Group settings_group(const xrv_field::Field (&fields)[N], uint32_t at) {
  return {fields, N, at, 1, 0, nullptr, xrv_record::kNoKey, 1, 0, nullptr, 0, 0};
}
const xrv_record::Group kHbGroups[] = {
    settings_group<ecmgr_hb_cfg>(ecmgr_fields::kHeartbeat, static_cast<uint32_t>(offsetof(ecmgr_hb_nv, cfg)))};
const xrv_record::Group kRetryGroups[] = {
    settings_group<ecmgr_retry_cfg>(ecmgr_fields::kRetry, static_cast<uint32_t>(offsetof(ecmgr_retry_nv, cfg)))};
const xrv_record::Group kI2cGroups[] = {
    settings_group<ecmgr_i2c_cfg>(ecmgr_fields::kI2c, static_cast<uint32_t>(offsetof(ecmgr_i2c_nv, cfg)))};
const xrv_record::Group kUrcGroups[] = {
    settings_group<ecmgr_urc_cfg>(ecmgr_fields::kUrc, static_cast<uint32_t>(offsetof(ecmgr_urc_nv, cfg)))};

void default_record(uint32_t type, uint8_t oem, void* out);
void default_hb(void* out) { default_record(ECMGR_CFG_HEARTBEAT, cache().oem.load(), out); }
void default_retry(void* out) { default_record(ECMGR_CFG_RETRY, cache().oem.load(), out); }
void default_i2c(void* out) { default_record(ECMGR_CFG_I2C, cache().oem.load(), out); }
void default_urc(void* out) { default_record(ECMGR_CFG_URC, cache().oem.load(), out); }

constexpr xrv_record::Descriptor ec_record(const char* name, uint32_t nv_id, uint32_t size,
                                           const char* (*version)(void), const xrv_record::Group* groups,
                                           void (*defaults)(void*)) {
  return {ECMGR_TAG, name,   nv_id, size,    false, nullptr, ECMGR_CFG_VERSION_LEN,
          version,   groups, 1,     nullptr, 0,     nullptr, defaults};
}
const xrv_record::Descriptor kHbRecord =
    ec_record("ecmgr heartbeat", XRV_PAL_NVM_ID_EC_HB, sizeof(ecmgr_hb_nv), cfg_version_now, kHbGroups, default_hb);
const xrv_record::Descriptor kRetryRecord = ec_record("ecmgr retry", XRV_PAL_NVM_ID_EC_RETRY, sizeof(ecmgr_retry_nv),
                                                      cfg_version_now, kRetryGroups, default_retry);
const xrv_record::Descriptor kI2cRecord =
    ec_record("ecmgr i2c", XRV_PAL_NVM_ID_EC_I2C, sizeof(ecmgr_i2c_nv), i2c_version_now, kI2cGroups, default_i2c);
const xrv_record::Descriptor kUrcRecord =
    ec_record("ecmgr urc", XRV_PAL_NVM_ID_EC_URC, sizeof(ecmgr_urc_nv), cfg_version_now, kUrcGroups, default_urc);

const RecordRow kRecords[] = {
    {ECMGR_CFG_HEARTBEAT, "heartbeat", sizeof(ecmgr_hb_nv), sizeof(ecmgr_hb_cfg), hb_record, &kHbRecord},
    {ECMGR_CFG_RETRY, "retry", sizeof(ecmgr_retry_nv), sizeof(ecmgr_retry_cfg), retry_record, &kRetryRecord},
    {ECMGR_CFG_I2C, "i2c", sizeof(ecmgr_i2c_nv), sizeof(ecmgr_i2c_cfg), i2c_record, &kI2cRecord},
    {ECMGR_CFG_URC, "urc", sizeof(ecmgr_urc_nv), sizeof(ecmgr_urc_cfg), urc_record, &kUrcRecord},
};

const RecordRow* row_of(uint32_t type) {
  for (const RecordRow& r : kRecords) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

// The settings follow the version (and the reserved bytes where there are some).
uint8_t* settings_of(const RecordRow& row, void* record) {
  return static_cast<uint8_t*>(record) + (row.record_size - row.settings_size);
}

void set_version(char* version, const char* text) {
  std::memset(version, 0, ECMGR_CFG_VERSION_LEN);
  std::strncpy(version, text, ECMGR_CFG_VERSION_LEN - 1);
}

// The built-in record of a type for an OEM, in a zeroed buffer of its size.
void default_record(uint32_t type, uint8_t oem, void* out) {
  std::memset(out, 0, row_of(type) ? row_of(type)->record_size : 0);
  const ecmgr_maker& maker = *xrv_ulvex_ecmgr_maker_of(oem);
  switch (type) {
    case ECMGR_CFG_HEARTBEAT: {
      auto* r = static_cast<ecmgr_hb_nv*>(out);
      set_version(r->version, maker.cfg_version);
      r->cfg.enable = maker.hb_enable;
      r->cfg.period_s = 300;
      break;
    }
    case ECMGR_CFG_RETRY: {
      auto* r = static_cast<ecmgr_retry_nv*>(out);
      set_version(r->version, maker.cfg_version);
      r->cfg.count = 2;
      r->cfg.period_s = 1;
      break;
    }
    case ECMGR_CFG_I2C: {
      auto* r = static_cast<ecmgr_i2c_nv*>(out);
      set_version(r->version, maker.i2c_cfg_version);
      r->cfg.mode = 2;
      r->cfg.speed = 2;
      r->cfg.address = maker.i2c_address;
      r->cfg.addr_type = 0;
      break;
    }
    case ECMGR_CFG_URC: {
      auto* r = static_cast<ecmgr_urc_nv*>(out);
      set_version(r->version, maker.cfg_version);
      r->cfg.urc_report = 0;
      break;
    }
    default:
      break;
  }
}

// Periods whose milliseconds do not fit 32 bits are refused. A retry period of
// 0 is refused too: it would arm no retry timer, and every command would fail
// right after its first write. A heartbeat period of 0 is taken: it leaves the
// heartbeat disarmed.
bool period_ok(uint32_t type, uint32_t period_s) {
  const xrv_field::Field& f = type == ECMGR_CFG_HEARTBEAT ? ecmgr_fields::kHeartbeatPeriod : ecmgr_fields::kRetryPeriod;
  return xrv_field::check_number(f.rule, period_s).holds();
}

// The load of one record, the same steps for all four. A record of the
// maker's version is taken; a setting its table refuses (an I2C address above
// 0x7F, a retry period of 0) takes its default, named in the log with its range,
// and the record is written back (the writer's load step). Any other record is
// replaced by the default.
void update_record(uint32_t type, uint8_t oem) {
  const RecordRow* row = row_of(type);
  uint8_t working[32];
  uint8_t stored[32];
  std::memset(working, 0, sizeof working);
  std::memset(stored, 0, sizeof stored);
  default_record(type, oem, working);
  xrv_record::LoadReport report;
  const xrv_record::Loaded l = xrv_record::load(*row->descriptor, stored, row->record_size, &report);
  char stored_version[ECMGR_CFG_VERSION_LEN + 1] = {0};
  std::memcpy(stored_version, stored, ECMGR_CFG_VERSION_LEN);
  if (l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended) {
    std::memcpy(working, stored, row->record_size);
  } else {
    if (l == xrv_record::Loaded::kOtherVersion) {
      ECMGR_LOGW("%s cfg version %s is not %s, write the default", row->name, stored_version,
                 reinterpret_cast<const char*>(working));
    } else {
      ECMGR_LOGE("read ecmgr nv(%d) failed, ret: %d", static_cast<int>(type), static_cast<int>(report.read_rc));
      ECMGR_LOGW("%s cfg read failed, write the default", row->name);
    }
    // A failed write leaves the defaults in RAM; the next start tries again.
    xrv_ulvex_ecmgr_nv_write(type, working, row->record_size);
  }
  ConfigCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  std::memcpy(row->record(c), working, row->record_size);
  ECMGR_LOGI("%s cfg cache updated, version: %s", row->name, reinterpret_cast<const char*>(working));
}

}  // namespace

extern "C" uint32_t xrv_ulvex_ecmgr_nv_id_get(uint8_t type) {
  return type >= ECMGR_CFG_HEARTBEAT && type <= ECMGR_CFG_URC ? 80u + type : 0u;
}

extern "C" int32_t xrv_ulvex_ecmgr_nv_read(uint32_t type, uint8_t* buf, uint32_t len) {
  const uint8_t t = static_cast<uint8_t>(type & 0xFF);
  const RecordRow* row = row_of(t);
  int rc = row ? xrv_record::read(*row->descriptor, buf, len) : XRV_PAL_NVM_ID_INVALID;
  if (rc != 0) {
    ECMGR_LOGE("read ecmgr nv(%d) failed, ret: %d", static_cast<int>(t), rc);
    return -1;
  }
  return 0;
}

const xrv_record::Descriptor* const* xrv_ulvex_ecmgr_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kHbRecord, &kRetryRecord, &kI2cRecord, &kUrcRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

extern "C" int32_t xrv_ulvex_ecmgr_nv_write(uint32_t type, const void* buf, uint32_t len) {
  const uint8_t t = static_cast<uint8_t>(type & 0xFF);
  const RecordRow* row = row_of(t);
  int rc = row ? xrv_record::store(*row->descriptor, buf, len) : XRV_PAL_NVM_ID_INVALID;
  if (rc != 0) {
    ECMGR_LOGE("write ecmgr nv(%d) failed, ret: %d", static_cast<int>(t), rc);
    return -1;
  }
  return 0;
}

extern "C" void xrv_ulvex_ecmgr_config_hb_update(uint8_t oem) { update_record(ECMGR_CFG_HEARTBEAT, oem); }
extern "C" void xrv_ulvex_ecmgr_config_retry_update(uint8_t oem) { update_record(ECMGR_CFG_RETRY, oem); }
extern "C" void xrv_ulvex_ecmgr_config_i2c_update(uint8_t oem) { update_record(ECMGR_CFG_I2C, oem); }
extern "C" void xrv_ulvex_ecmgr_config_urc_update(uint8_t oem) { update_record(ECMGR_CFG_URC, oem); }

extern "C" int32_t xrv_ulvex_ecmgr_config_init(uint8_t oem) {
  cache().oem.store(oem);
  xrv_ulvex_ecmgr_config_hb_update(oem);
  xrv_ulvex_ecmgr_config_retry_update(oem);
  xrv_ulvex_ecmgr_config_i2c_update(oem);
  xrv_ulvex_ecmgr_config_urc_update(oem);
  ConfigCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  c.loaded = true;
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_config_loaded(void) {
  ConfigCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  return c.loaded ? 1 : 0;
}

extern "C" void* xrv_ulvex_ecmgr_config_get(uint32_t type) {
  const RecordRow* row = row_of(type);
  if (!row) return nullptr;
  return settings_of(*row, row->record(cache()));
}

extern "C" int32_t xrv_ulvex_ecmgr_config_copy(uint32_t type, void* out, uint32_t size) {
  const RecordRow* row = row_of(type);
  if (!row || !out || size < row->settings_size) return XRV_ULVEX_ECMGR_ERR_INVALID;
  ConfigCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  std::memcpy(out, settings_of(*row, row->record(c)), row->settings_size);
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_config_set(uint32_t type, const void* settings) {
  if (!settings) {
    ECMGR_LOGE("p_config is null");
    return XRV_ULVEX_ECMGR_ERR_INVALID;
  }
  const RecordRow* row = row_of(type);
  if (!row) {
    ECMGR_LOGE("id: %d is error", static_cast<int>(type));
    return XRV_ULVEX_ECMGR_ERR_INVALID;
  }
  if (type == ECMGR_CFG_HEARTBEAT || type == ECMGR_CFG_RETRY) {
    uint32_t period = type == ECMGR_CFG_HEARTBEAT ? static_cast<const ecmgr_hb_cfg*>(settings)->period_s
                                                  : static_cast<const ecmgr_retry_cfg*>(settings)->period_s;
    if (!period_ok(type, period)) {
      ECMGR_LOGE("period: %u is error", static_cast<unsigned>(period));
      return XRV_ULVEX_ECMGR_ERR_INVALID;
    }
  }
  ConfigCache& c = cache();
  // Held through the NV write, so that the item always matches the cache.
  std::lock_guard<std::mutex> g(c.lock);
  XrvNvmUpdateGuard item(row->descriptor->nv_id);
  if (!c.loaded) {
    ECMGR_LOGE("ec link not started, %s cfg change refused", row->name);
    return XRV_ULVEX_ECMGR_ERR_INVALID;
  }
  // The change goes into the record as stored, and only into one of the
  // cache's version: the link's start replaces a record of another version by
  // its default, so a change written into it would be gone at the next start.
  uint8_t stored[32];
  char what[48];
  std::snprintf(what, sizeof what, "%s cfg change", row->name);
  if (xrv_record::may_change(*row->descriptor, "ec link", nullptr, what, stored, row->record_size) !=
      xrv_record::Outcome::kStored) {
    return XRV_ULVEX_ECMGR_ERR_INVALID;
  }
  uint8_t changed[32];
  std::memcpy(changed, row->record(c), row->record_size);
  std::memcpy(settings_of(*row, changed), settings, row->settings_size);
  const xrv_record::Outcome o = xrv_record::write(*row->descriptor, changed, row->record_size);
  if (o == xrv_record::Outcome::kRefused) return XRV_ULVEX_ECMGR_ERR_INVALID;
  ECMGR_LOGI("write nv(%d) %s", static_cast<int>(xrv_ulvex_ecmgr_nv_id_get(static_cast<uint8_t>(type))),
             o == xrv_record::Outcome::kStored ? "success" : "failed");
  // The cache takes only what the item holds: a change whose store failed
  // changes nothing, so that what the host was answered ERROR for never runs
  // until the next start (and the item and the cache never differ).
  if (o != xrv_record::Outcome::kStored) {
    ECMGR_LOGE("%s cfg change not stored, the settings in force stay", row->name);
    return -1;
  }
  std::memcpy(row->record(c), changed, row->record_size);
  return 0;
}

extern "C" uint16_t xrv_ulvex_ecmgr_config_dev_addr(void) {
  ConfigCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  return c.i2c.cfg.address;
}

extern "C" uint8_t xrv_ulvex_ecmgr_config_urc_on(void) {
  ConfigCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  return c.urc.cfg.urc_report ? 1 : 0;
}

extern "C" void xrv_ulvex_ecmgr_config_clear(void) {
  ConfigCache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  c.loaded = false;
  std::memset(&c.hb, 0, sizeof c.hb);
  std::memset(&c.retry, 0, sizeof c.retry);
  std::memset(&c.i2c, 0, sizeof c.i2c);
  std::memset(&c.urc, 0, sizeof c.urc);
}
