// The walk of every stored record through its owner's start: for each row of
// each record's table and each value just outside the row's bound (as its field
// can hold it), a record that holds everywhere else is stored with that value,
// as an older release or an update cut short could leave it; the owner's real
// start loads it. The field takes its default (an element of a list whose
// fields are one fact takes its default whole), a log line names the record and
// the field and never the value of a text, the record is written back once, and
// then another field of the record is stored through a real door of the owner:
// the bad field never blocks it. The values come from the bounds written down
// apart from the rules (record_bounds.h), so that a rule widened by mistake lets
// the planted value through and fails the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bootstrap_nv_records.h"
#include "cntmgr_internal.h"
#include "devmgr_nvm.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_recovery.h"
#include "esimsrv_context.h"
#include "esimsrv_internal.h"
#include "esimsrv_nvram.h"
#include "mqtts_tls.h"
#include "pc_client_nvm.h"
#include "record_bounds.h"
#include "xrv_diag.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_location_ctx.h"
#include "xrv_ulvex_location_gps.h"
#include "xrv_ulvex_record_door.h"

namespace load_walk {

using record_bounds::carrier_of;
using record_bounds::put;

using Bytes = std::vector<uint8_t>;
using xrv_record::Descriptor;
using xrv_record::Group;
// Changes a record image (as the door reads it) before the door stores it.
using Change = std::function<void(uint8_t* record)>;

// ---- what a field holds ----

std::string describe(const xrv_field::Sample& v) {
  switch (v.type) {
    case xrv_field::Sample::kNumber:
      return std::string(v.what) + " " + std::to_string(v.number);
    case xrv_field::Sample::kReal:
      return std::string(v.what) + " " + std::to_string(v.real);
    default:
      return std::string(v.what) + " (" + std::to_string(v.text.size()) + " characters)";
  }
}

const xrv_field::Rule& bound(const Descriptor& d, size_t group, size_t row) {
  const xrv_field::Rule* b = record_bounds::bound_of(d.nv_id, static_cast<uint32_t>(group), row);
  const xrv_field::Rule& rule = d.groups[group].fields[row].rule;
  EXPECT_TRUE(b && record_bounds::same_row(rule, *b)) << d.record << ": no bound written down for " << rule.name;
  return b && record_bounds::same_row(rule, *b) ? *b : rule;
}

size_t at(const Group& g, uint32_t outer, uint32_t element) {
  return static_cast<size_t>(outer) * g.outer_stride + g.offset + static_cast<size_t>(element) * g.stride;
}

Bytes default_image(const Descriptor& d) {
  Bytes r(d.size, 0);
  if (d.defaults) {
    d.defaults(r.data());
  } else if (const char* version = xrv_record::version_of(d)) {
    std::memcpy(r.data(), version, std::strlen(version));
  }
  return r;
}

bool in_pair(const Descriptor& d, size_t group, size_t row) {
  for (size_t k = 0; group == 0 && k < d.order_count; ++k) {
    if (d.orders[k].low == row || d.orders[k].high == row) return true;
  }
  return false;
}

// A record that holds everywhere: the default image with every field of every
// element at the first edge of its bound (a key at its last, so that the
// element is in use), the high one of a pair at its last edge.
Bytes base_record(const Descriptor& d) {
  Bytes r = default_image(d);
  for (size_t gi = 0; gi < d.group_count; ++gi) {
    const Group& g = d.groups[gi];
    const uint32_t outers = g.outer_repeat > 1 ? g.outer_repeat : 1;
    for (uint32_t o = 0; o < outers; ++o) {
      for (uint32_t e = 0; e < g.repeat; ++e) {
        for (size_t i = 0; i < g.count; ++i) {
          const xrv_field::Field& f = g.fields[i];
          const auto edges = xrv_field::edges(bound(d, gi, i), carrier_of(f));
          if (edges.empty()) continue;
          bool last = i == g.key;
          for (size_t k = 0; gi == 0 && k < d.order_count; ++k) last = last || d.orders[k].high == i;
          put(r.data() + at(g, o, e), f, last ? edges.back() : edges.front());
        }
      }
    }
  }
  return r;
}

// The record as stored now (empty when there is none).
Bytes stored(uint32_t nv) {
  uint32_t size = 0;
  if (xrv_pal_nvm_get_nv_size(nv, &size) != 0 || size == 0) return Bytes();
  Bytes b(size, 0);
  if (xrv_pal_nvm_read(nv, b.data(), size) != 0) return Bytes();
  return b;
}

// The test's own seeding of a stored record, beside the writer.
void plant(uint32_t nv, const Bytes& b) {
  ASSERT_EQ(0, xrv_pal_nvm_write(nv, b.data(), static_cast<uint32_t>(b.size())));
}

// ---- the writes the NV layer makes ----

std::mutex g_writes_lock;
size_t g_writes = 0;

void count_writes(const char* name, void*) {
  if (std::strcmp(name, "nvm.before_rename") != 0) return;
  std::lock_guard<std::mutex> g(g_writes_lock);
  ++g_writes;
}

// How many NV writes run() made.
size_t writes_of(const std::function<void()>& run) {
  {
    std::lock_guard<std::mutex> g(g_writes_lock);
    g_writes = 0;
  }
  xrv_seam_host_set_checkpoint_hook(count_writes, nullptr);
  run();
  xrv_seam_host_set_checkpoint_hook(nullptr, nullptr);
  std::lock_guard<std::mutex> g(g_writes_lock);
  return g_writes;
}

// ---- the owners ----

// A door of the owner: reads the record as the owner holds it, lets change
// alter it and stores it the owner's way; true when the owner answered success.
using Door = std::function<bool(const Change& change)>;

template <class Record>
Door through(const xrv_record::Door<Record>& door) {
  return [&door](const Change& change) {
    return xrv_record::update(door, "walk", [&](Record& r) {
             change(reinterpret_cast<uint8_t*>(&r));
             return true;
           }) == xrv_record::Outcome::kStored;
  };
}

template <class Record>
Door read_write(int32_t (*read)(Record*), int32_t (*write)(const Record*)) {
  return [read, write](const Change& change) {
    Record r;
    std::memset(&r, 0, sizeof r);
    if (read(&r) != 0) return false;
    change(reinterpret_cast<uint8_t*>(&r));
    return write(&r) == 0;
  };
}

struct Owner {
  uint32_t nv;
  std::function<void()> start;  // the owner's start, which loads the record
  Door door;
  // The rows the door stores (empty: any row).
  std::vector<std::string> door_rows;
  // The owner never loads the record at its start: why (the walk then only
  // stores another field over a planted record).
  const char* not_loaded = nullptr;
  // The door stores what the change made (false: it stores a change of its
  // own, as a positioning stores its fix).
  bool stores_change = true;
};

// The EC link's records: the settings through the link's own setter.
Door ec_door(uint32_t type) {
  return [type](const Change& change) {
    size_t n = 0;
    const Descriptor* const* all = xrv_ulvex_ecmgr_records(&n);
    const Descriptor* d = nullptr;
    for (size_t i = 0; i < n; ++i) {
      if (all[i]->nv_id == xrv_ulvex_ecmgr_nv_id_get(static_cast<uint8_t>(type))) d = all[i];
    }
    if (!d) return false;
    Bytes r(d->size, 0);
    const uint32_t settings_at = d->groups[0].offset;
    if (xrv_ulvex_ecmgr_config_copy(type, r.data() + settings_at, d->size - settings_at) != 0) return false;
    change(r.data());
    return xrv_ulvex_ecmgr_config_set(type, r.data() + settings_at) == 0;
  };
}

// A record the eSIM service keeps whole in its context, stored the service's way.
template <class Record>
Door esim_image_door(Record esimsrv_context::*image, uint32_t type) {
  return [image, type](const Change& change) {
    esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
    Record r = c->*image;
    change(reinterpret_cast<uint8_t*>(&r));
    if (xrv_ulvex_esimsrv_nvram_write(&r, type) != 0) return false;
    c->*image = r;
    return true;
  };
}

// A table of the recovery engine, stored from its context.
template <class Table>
Door recovery_door(Table recovery_context::*table, int32_t (*to_nvm)(void)) {
  return [table, to_nvm](const Change& change) {
    recovery_context* c = xrv_ulvex_recovery_get_ctx();
    Table t = c->*table;
    change(reinterpret_cast<uint8_t*>(&t));
    c->*table = t;
    return to_nvm() == 0;
  };
}

const std::vector<Owner>& owners() {
  static const std::vector<Owner> kOwners = {
      // The client.
      {XRV_PAL_NVM_ID_DQN_CFG, [] { xrv_ulvex_pc_client_dqn_config_nvm_init(); }, through(pc_client::cfg_door()), {}},
      {XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE,
       [] { xrv_ulvex_pc_client_ser_diag_nvm_init(); },
       read_write(xrv_ulvex_pc_client_ser_diag_nvm_read, xrv_ulvex_pc_client_ser_diag_nvm_write),
       {}},
      {XRV_PAL_NVM_ID_POC_MODE, [] { xrv_ulvex_pc_client_poc_nvm_init(); }, through(pc_client::poc_door()), {}},
      {XRV_PAL_NVM_ID_WORK_MODE,
       [] { xrv_ulvex_pc_client_mode_control_nvm_init(); },
       through(pc_client::mode_control_door()),
       {}},
      {XRV_PAL_NVM_ID_FLAG,
       [] { xrv_ulvex_pc_client_ulvex_flag_nvm_init(); },
       [](const Change& change) {
         ulvex_flag_nv r;
         std::memset(&r, 0, sizeof r);
         if (xrv_ulvex_pc_client_download_flag_nvm_read(&r.dl_flag) != 0) return false;
         change(reinterpret_cast<uint8_t*>(&r));
         return xrv_ulvex_pc_client_download_flag_nvm_write(r.dl_flag) == 0;
       },
       {}},
      // The bootstrap.
      {XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST,
       [] { xrv_ulvex_bootstrap_nvram_init(); },
       through(bootstrap_list_door()),
       {}},
      {XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION,
       [] { xrv_ulvex_bootstrap_nvram_init(); },
       through(bootstrap_settings_door()),
       {}},
      {XRV_PAL_NVM_ID_BOOTSTRAP_LAST_RETRY,
       [] {
         xrv_ulvex_bootstrap_nvram_init();
         bootstrap_url_loaded();
       },
       through(bootstrap_url_door()),
       {},
       "the host's URL is written whole and never read back"},
      // The device manager: its record's times and the radio state through their writers.
      {XRV_PAL_NVM_ID_DEVMGR_MODEM,
       [] { xrv_ulvex_devmgr_nvm_init(); },
       [](const Change& change) {
         devmgr_nv_modem r;
         if (xrv_ulvex_devmgr_read_all_cfg_from_nvm(reinterpret_cast<uint8_t*>(&r)) != 0) return false;
         devmgr_nv_modem changed = r;
         change(reinterpret_cast<uint8_t*>(&changed));
         if (std::memcmp(&changed.durations, &r.durations, sizeof r.durations) != 0 &&
             xrv_ulvex_devmgr_write_timer_duration_to_nvm(changed.durations) != 0) {
           return false;
         }
         return changed.user_sim_info.radio_state == r.user_sim_info.radio_state ||
                xrv_ulvex_devmgr_write_user_radio_state_to_nvm(changed.user_sim_info.radio_state) == 0;
       },
       {"enter_polling_time", "radio_state"}},
      {XRV_PAL_NVM_ID_DEVMGR_MBB_APN_INFO,
       [] { xrv_ulvex_devmgr_mbb_apn_nvm_init(); },
       [](const Change& change) {
         devmgr_nv_mbb_apn r;
         if (xrv_ulvex_devmgr_mbb_apn_nvm_read(reinterpret_cast<uint8_t*>(&r)) != 0) return false;
         change(reinterpret_cast<uint8_t*>(&r));
         return xrv_ulvex_devmgr_mbb_apn_nvm_write(reinterpret_cast<const uint8_t*>(&r)) == 0;
       },
       {}},
      // Recovery.
      {XRV_PAL_NVM_ID_RECOVERY_INTERVAL,
       [] { xrv_ulvex_recovery_config_init(); },
       through(recovery_interval_door()),
       {}},
      {XRV_PAL_NVM_ID_RECOVERY_TABLE,
       [] { xrv_ulvex_recovery_config_init(); },
       recovery_door(&recovery_context::RecoveryAbnoramlRecodeTable, xrv_ulvex_recovery_record_table_to_nvm),
       {}},
      {XRV_PAL_NVM_ID_RECOVERY_LEVEL,
       [] { xrv_ulvex_recovery_config_init(); },
       recovery_door(&recovery_context::OperationThreshold, xrv_ulvex_recovery_operation_threshold_to_nvm),
       {}},
      // Logging.
      {XRV_PAL_NVM_ID_LOGGING_CONFIG,
       [] { xrv_ulvex_logging_nvram_init(); },
       read_write(xrv_ulvex_logging_nvram_read, xrv_ulvex_logging_nvram_write),
       {}},
      {XRV_PAL_NVM_ID_LOGGING_MESSAGE,
       [] { xrv_ulvex_logging_nvram_init(); },
       [](const Change&) { return xrv_ulvex_logging_save_log_to_file("walk line\n") == 0; },
       {},
       nullptr,
       false},
      {XRV_PAL_NVM_ID_FILE_LOGGING, [] { xrv_ulvex_logging_nvram_init(); }, nullptr, {}},
      // The eSIM service.
      {XRV_PAL_NVM_ID_ESIMSRV_QUERY,
       [] {
         xrv_ulvex_esimsrv_nvram_init();
         xrv_ulvex_esimsrv_ctx_get()->state.store(ESIMSRV_STATE_READY);
       },
       through(esimsrv_query_door()),
       {}},
      {XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG,
       [] { xrv_ulvex_esimsrv_nvram_init(); },
       esim_image_door(&esimsrv_context::last_query, ESIMSRV_NV_LAST_QUERY),
       {}},
      {XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID,
       [] { xrv_ulvex_esimsrv_nvram_init(); },
       esim_image_door(&esimsrv_context::tables, ESIMSRV_NV_TABLES),
       {}},
      {XRV_PAL_NVM_ID_ESIMSRV_PROFILE_CHECK_CTRL,
       [] { xrv_ulvex_esimsrv_nvram_init(); },
       esim_image_door(&esimsrv_context::check, ESIMSRV_NV_CHECK),
       {}},
      {XRV_PAL_NVM_ID_ESIMSRV_URL,
       [] { xrv_ulvex_esimsrv_url_init(); },
       [](const Change& change) {
         NVM_esimsrv_url r = xrv_ulvex_esimsrv_ctx_get()->url;
         change(reinterpret_cast<uint8_t*>(&r));
         return xrv_ulvex_esimsrv_set_query_url(&r) == 0;
       },
       {}},
      // The location service: a fix of a cell, as a positioning stores it.
      {XRV_PAL_NVM_ID_LOCATION_CELLID_LIST,
       [] { xrv_ulvex_location_srv_cellid_list_nvram_init(); },
       [](const Change&) {
         xrv_pal_gnss_info fix;
         std::memset(&fix, 0, sizeof fix);
         fix.IsValid = 1;
         fix.Latitude = 31.25;
         fix.Longitude = 121.5;
         fix.Timestamp = 1700000000;
         return wqp_gnss_update_cellid_list(4242, 2, &fix) == 0;
       },
       {},
       nullptr,
       false},
      {XRV_PAL_NVM_ID_LOCATION_AGPS_CFG, [] { xrv_ulvex_location_srv_agps_cfg_nvram_init(); }, nullptr, {}},
      // The connection manager's traffic record: the first start time stored.
      {XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO,
       [] { xrv_ulvex_cntmgr_traffic_nv_check(); },
       [](const Change&) {
         xrv_ulvex_cntmgr_traffic_update_start_time();
         return true;
       },
       {},
       nullptr,
       false},
      // The EC link: its four records through its setter.
      {XRV_PAL_NVM_ID_EC_HB, [] { xrv_ulvex_ecmgr_config_init(1); }, ec_door(ECMGR_CFG_HEARTBEAT), {}},
      {XRV_PAL_NVM_ID_EC_RETRY, [] { xrv_ulvex_ecmgr_config_init(1); }, ec_door(ECMGR_CFG_RETRY), {}},
      {XRV_PAL_NVM_ID_EC_I2C, [] { xrv_ulvex_ecmgr_config_init(1); }, ec_door(ECMGR_CFG_I2C), {}},
      {XRV_PAL_NVM_ID_EC_URC, [] { xrv_ulvex_ecmgr_config_init(1); }, ec_door(ECMGR_CFG_URC), {}},
      // TLS.
      {XRV_PAL_NVM_ID_TLS_CFG,
       [] { xrv_ulvex_mbedtls_nvm_init(); },
       read_write(xrv_ulvex_mbedtls_read_custom_cfg_file, xrv_ulvex_mbedtls_save_custom_cfg_file),
       {}},
  };
  return kOwners;
}

std::vector<const Descriptor*> all_records() {
  using Lister = const Descriptor* const* (*)(size_t*);
  const Lister listers[] = {pc_client::records,      bootstrap_records, devmgr_records,   recovery_records,
                            logging_records,         esimsrv_records,   location_records, cntmgr_records,
                            xrv_ulvex_ecmgr_records, mqtts_tls_records};
  std::vector<const Descriptor*> out;
  for (Lister l : listers) {
    size_t n = 0;
    const Descriptor* const* list = l(&n);
    for (size_t i = 0; i < n; ++i) out.push_back(list[i]);
  }
  return out;
}

const Owner* owner_of(uint32_t nv) {
  for (const Owner& o : owners()) {
    if (o.nv == nv) return &o;
  }
  return nullptr;
}

// Where a planted value lands: the element, and the span of the record that
// takes its default with it (the field, the element, or the keyed outer element).
struct Place {
  size_t field_at;
  size_t span_at;
  size_t span;
};

Place place_of(const Group& g, const xrv_field::Field& f) {
  const size_t field_at = at(g, 0, 0) + f.offset;
  if (g.whole_element && g.outer_key_size > 0 && g.outer_element) return {field_at, g.outer_key_offset, g.outer_stride};
  if (g.whole_element && g.stride > 0) return {field_at, at(g, 0, 0), g.stride};
  return {field_at, field_at, f.size};
}

// A field the door can store and a value its bound takes that it does not
// hold now: outside what the planted value's default took with it, or (within)
// inside it.
bool find_field(const Descriptor& d, const Owner& owner, const Place& planted, const Bytes& now, bool within,
                size_t* at_out, const xrv_field::Field** field, xrv_field::Sample* value) {
  for (size_t gi = 0; gi < d.group_count; ++gi) {
    const Group& g = d.groups[gi];
    for (size_t i = 0; i < g.count; ++i) {
      const xrv_field::Field& f = g.fields[i];
      if (!owner.door_rows.empty() &&
          std::find(owner.door_rows.begin(), owner.door_rows.end(), f.rule.name) == owner.door_rows.end()) {
        continue;
      }
      if (i == g.key || in_pair(d, gi, i)) continue;
      // The first element whose field lies outside (within) what the planted
      // value's default took with it.
      const uint32_t outers = g.outer_repeat > 1 ? g.outer_repeat : 1;
      for (uint32_t o = 0; o < outers; ++o) {
        for (uint32_t e = 0; e < g.repeat; ++e) {
          const size_t where = at(g, o, e) + f.offset;
          const bool inside = where + f.size > planted.span_at && where < planted.span_at + planted.span;
          if (inside != within) continue;
          for (const auto& v : xrv_field::edges(bound(d, gi, i), carrier_of(f))) {
            Bytes changed = now;
            put(changed.data() + at(g, o, e), f, v);
            if (changed == now) continue;
            *at_out = at(g, o, e);
            *field = &f;
            *value = v;
            return true;
          }
        }
      }
    }
  }
  return false;
}

// Another field the door can store, away from the planted one and from what its
// default took with it: its place and a value its bound takes that it does not
// hold now. A record of one field (one element) has no other: the door then
// stores that one anew (within is true). False when the record has none.
bool another_field(const Descriptor& d, const Owner& owner, const Place& planted, const Bytes& now, size_t* at_out,
                   const xrv_field::Field** field, xrv_field::Sample* value, bool* within) {
  for (int pass = 0; pass < 2; ++pass) {
    *within = pass == 1;
    if (find_field(d, owner, planted, now, *within, at_out, field, value)) return true;
  }
  return false;
}

class RecordLoadWalkTest : public xrv_test::RootedTest {};

// Every record the managers write has its owner's start here.
TEST_F(RecordLoadWalkTest, EveryRecordHasItsOwnersStart) {
  for (const Descriptor* d : all_records()) {
    EXPECT_NE(nullptr, owner_of(d->nv_id)) << d->record << " (NV " << d->nv_id << ")";
  }
  EXPECT_EQ(all_records().size(), owners().size());
}

TEST_F(RecordLoadWalkTest, EveryValueJustOutsideARowTakesItsDefaultAtTheStartAndBlocksNoOtherField) {
  size_t plants = 0;
  for (const Descriptor* d : all_records()) {
    const Owner* owner = owner_of(d->nv_id);
    ASSERT_NE(nullptr, owner) << d->record;
    SCOPED_TRACE(std::string(d->record) + " (NV " + std::to_string(d->nv_id) + ")");
    if (d->variable) {
      // The stored log: its one row is all of it; a log that its rule refuses
      // is emptied (as long as it was) and written back.
      const xrv_field::Field& f = d->groups[0].fields[0];
      for (const auto& v : xrv_field::outside(bound(*d, 0, 0), {0, 0, d->size})) {
        if (v.text.empty() || v.text.size() > d->size) continue;  // no record, or one of another size
        SCOPED_TRACE(describe(v));
        xrv_diag_sink_clear();
        plant(d->nv_id, Bytes(v.text.begin(), v.text.end()));
        const size_t writes = writes_of(owner->start);
        EXPECT_EQ(Bytes(v.text.size(), 0), stored(d->nv_id));
        EXPECT_EQ(1u, writes);
        EXPECT_TRUE(xrv_test::diag_contains(std::string(d->record) + " record: " + f.rule.name));
        ASSERT_TRUE(owner->door(nullptr)) << "the next store";
        const Bytes next = stored(d->nv_id);
        EXPECT_EQ(std::string("walk line\n"), std::string(next.begin(), next.end()));
        ++plants;
      }
      continue;
    }
    // The owner's first start makes its records (and settles what its records
    // depend on: the EC link's maker gives its versions and defaults).
    owner->start();
    const Bytes base = base_record(*d);
    const Bytes defaults = default_image(*d);
    xrv_record::Refusal why;
    ASSERT_TRUE(xrv_record::check(*d, base.data(), d->size, &why)) << why.reason;
    // A record that holds is taken as stored: the start writes nothing of it.
    plant(d->nv_id, base);
    const size_t quiet = writes_of(owner->start);
    EXPECT_EQ(base, stored(d->nv_id)) << "a record that holds is kept byte for byte";
    for (size_t gi = 0; gi < d->group_count; ++gi) {
      const Group& g = d->groups[gi];
      for (size_t i = 0; i < g.count; ++i) {
        const xrv_field::Field& f = g.fields[i];
        SCOPED_TRACE(std::string("row ") + f.rule.name);
        for (const auto& v : xrv_field::outside(bound(*d, gi, i), carrier_of(f))) {
          SCOPED_TRACE(describe(v));
          Bytes planted_record = base;
          put(planted_record.data() + at(g, 0, 0), f, v);
          const Place p = place_of(g, f);
          Bytes expected = planted_record;
          std::memcpy(expected.data() + p.span_at, defaults.data() + p.span_at, p.span);
          xrv_diag_sink_clear();
          plant(d->nv_id, planted_record);
          const size_t writes = writes_of(owner->start);
          const Bytes after = stored(d->nv_id);
          ++plants;
          if (owner->not_loaded) {
            EXPECT_EQ(planted_record, after) << owner->not_loaded;
          } else {
            EXPECT_EQ(expected, after) << "the field (or its element) takes its default";
            EXPECT_EQ(quiet + 1, writes) << "written back once";
            bool named = false;
            for (const std::string& line : xrv_test::diag_lines()) {
              if (line.find(std::string(d->record) + " record: ") == std::string::npos) continue;
              if (line.find(f.rule.name) != std::string::npos) named = true;
              if (v.type == xrv_field::Sample::kText && v.text.size() >= 6) {
                EXPECT_EQ(std::string::npos, line.find(v.text)) << "the value of a text is never logged: " << line;
              }
            }
            EXPECT_TRUE(named) << "a line names the record and the field";
          }
          // Another field of the record through a real door of its owner.
          if (!owner->door) continue;
          size_t other_at = 0;
          const xrv_field::Field* other = nullptr;
          xrv_field::Sample value{};
          bool within = false;
          const bool has_other = owner->stores_change &&
                                 another_field(*d, *owner, p, after, &other_at, &other, &value, &within);
          const Change change = [&](uint8_t* r) {
            if (has_other) put(r + other_at, *other, value);
          };
          ASSERT_TRUE(owner->door(change)) << "a store of another field";
          const Bytes next = stored(d->nv_id);
          EXPECT_NE(after, next) << "the door stored something";
          EXPECT_TRUE(xrv_record::check(*d, next.data(), static_cast<uint32_t>(next.size()), &why)) << why.reason;
          if (has_other) {
            Bytes want = after;
            put(want.data() + other_at, *other, value);
            EXPECT_EQ(0, std::memcmp(want.data() + other_at + other->offset, next.data() + other_at + other->offset,
                                     other->size))
                << other->rule.name << " stored";
            if (!owner->not_loaded && !within) {
              EXPECT_EQ(0, std::memcmp(expected.data() + p.field_at, next.data() + p.field_at, f.size))
                  << "the planted field keeps its default";
            }
          }
        }
      }
    }
  }
  RecordProperty("plants", static_cast<int>(plants));
  EXPECT_GT(plants, 300u);
}

}  // namespace load_walk
