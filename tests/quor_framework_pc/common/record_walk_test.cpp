// The walk of every stored record through the record writer itself: each
// record's descriptor, as its owner lists it, with every row of its table and
// every ordered pair. For each row, the values just outside its bound (as the
// field can hold them) are refused with the field named and the stored record
// left as it was; the values at its edges are stored as given. The bounds are
// written down apart from the rules (record_bounds.h), so that a rule widened
// or narrowed by mistake fails the walk; a row a manager adds fails it until
// its bound is written down.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bootstrap_nv_records.h"
#include "cntmgr_internal.h"
#include "devmgr_nvm.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_recovery.h"
#include "esimsrv_nvram.h"
#include "mqtts_tls.h"
#include "pc_client_nvm.h"
#include "record_bounds.h"
#include "xrv_pal_nv.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_location_ctx.h"
#include "xrv_ulvex_record_door.h"

namespace {

using record_bounds::carrier_of;
using record_bounds::put;

using Bytes = std::vector<uint8_t>;
using xrv_record::Descriptor;
using xrv_record::Group;

// Every record the managers write, as each lists its own.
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

// The items the system names for its records (xrv_pal_nv.h): each has exactly
// one descriptor.
const uint32_t kNamedItems[] = {
    XRV_PAL_NVM_ID_EC_HB,
    XRV_PAL_NVM_ID_EC_RETRY,
    XRV_PAL_NVM_ID_EC_I2C,
    XRV_PAL_NVM_ID_EC_URC,
    XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST,
    XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION,
    XRV_PAL_NVM_ID_BOOTSTRAP_LAST_RETRY,
    XRV_PAL_NVM_ID_DEVMGR_MODEM,
    XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE,
    XRV_PAL_NVM_ID_POC_MODE,
    XRV_PAL_NVM_ID_DEVMGR_MBB_APN_INFO,
    XRV_PAL_NVM_ID_DQN_CFG,
    XRV_PAL_NVM_ID_WORK_MODE,
    XRV_PAL_NVM_ID_TLS_CFG,
    XRV_PAL_NVM_ID_LOCATION_CELLID_LIST,
    XRV_PAL_NVM_ID_LOCATION_AGPS_CFG,
    XRV_PAL_NVM_ID_LOGGING_CONFIG,
    XRV_PAL_NVM_ID_LOGGING_MESSAGE,
    XRV_PAL_NVM_ID_RECOVERY_INTERVAL,
    XRV_PAL_NVM_ID_RECOVERY_TABLE,
    XRV_PAL_NVM_ID_RECOVERY_LEVEL,
    XRV_PAL_NVM_ID_ESIMSRV_QUERY,
    XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG,
    XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID,
    XRV_PAL_NVM_ID_ESIMSRV_URL,
    XRV_PAL_NVM_ID_ESIMSRV_PROFILE_CHECK_CTRL,
    XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO,
    XRV_PAL_NVM_ID_FLAG,
    XRV_PAL_NVM_ID_FILE_LOGGING,
};

// The bound of a row, as written down apart from its rule; the rule itself
// (and a failure) when none is written down.
const xrv_field::Rule& bound(const Descriptor& d, size_t group, size_t row) {
  const xrv_field::Rule* b = record_bounds::bound_of(d.nv_id, static_cast<uint32_t>(group), row);
  const xrv_field::Rule& rule = d.groups[group].fields[row].rule;
  EXPECT_TRUE(b && record_bounds::same_row(rule, *b)) << d.record << ": no bound written down for " << rule.name;
  return b && record_bounds::same_row(rule, *b) ? *b : rule;
}

// The first value at the edges of a bound: one its row takes.
xrv_field::Sample first_edge(const xrv_field::Rule& rule, const xrv_field::Field& f) {
  const auto e = xrv_field::edges(rule, carrier_of(f));
  EXPECT_FALSE(e.empty()) << rule.name << ": a bound that takes nothing";
  return e.empty() ? xrv_field::Sample{xrv_field::Sample::kNumber, 0, 0, std::string(), "none"} : e.front();
}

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

// The base of element e of outer element o of a group, within the record.
uint8_t* element_at(uint8_t* record, const Group& g, uint32_t o, uint32_t e) {
  return record + static_cast<size_t>(o) * g.outer_stride + g.offset + static_cast<size_t>(e) * g.stride;
}

// A record that holds: the owner's default image (or zeros and the version),
// with every field of every element a value its row takes.
Bytes base_record(const Descriptor& d) {
  Bytes r(d.size, 0);
  if (d.defaults) d.defaults(r.data());
  const char* version = xrv_record::version_of(d);
  if (version) {
    std::memset(r.data(), 0, d.version_size);
    std::memcpy(r.data(), version, std::strlen(version));
  }
  for (size_t gi = 0; gi < d.group_count; ++gi) {
    const Group& g = d.groups[gi];
    const uint32_t outers = g.outer_repeat > 1 ? g.outer_repeat : 1;
    for (uint32_t o = 0; o < outers; ++o) {
      for (uint32_t e = 0; e < g.repeat; ++e) {
        for (size_t i = 0; i < g.count; ++i) {
          // An element is in use by its key: the key gets its last edge (the
          // longest text, the highest number), never the empty or 0 of a free one.
          const xrv_field::Field& f = g.fields[i];
          const xrv_field::Rule& b = bound(d, gi, i);
          put(element_at(r.data(), g, o, e), f,
              i == g.key ? xrv_field::edges(b, carrier_of(f)).back() : first_edge(b, f));
        }
      }
    }
  }
  return r;
}

Bytes stored(const Descriptor& d) {
  uint32_t size = 0;
  if (xrv_pal_nvm_get_nv_size(d.nv_id, &size) != 0) return Bytes();
  Bytes b(size, 0);
  EXPECT_EQ(0, xrv_pal_nvm_read(d.nv_id, b.data(), size));
  return b;
}

class RecordWalkTest : public xrv_test::RootedTest {};

// Every row of every record has its bound written down, in the order of the
// tables, and no bound is left without its row.
TEST_F(RecordWalkTest, EveryRowHasItsBoundWrittenDown) {
  size_t rows = 0;
  for (const Descriptor* d : all_records()) {
    for (size_t gi = 0; gi < d->group_count; ++gi) {
      for (size_t i = 0; i < d->groups[gi].count; ++i) {
        const xrv_field::Rule* b = record_bounds::bound_of(d->nv_id, static_cast<uint32_t>(gi), i);
        const xrv_field::Rule& rule = d->groups[gi].fields[i].rule;
        ASSERT_NE(nullptr, b) << d->record << ": no bound for " << rule.name;
        EXPECT_TRUE(record_bounds::same_row(rule, *b)) << d->record << ": " << rule.name << " beside " << b->name;
        ++rows;
      }
    }
  }
  EXPECT_EQ(sizeof record_bounds::kBounds / sizeof record_bounds::kBounds[0], rows) << "a bound without its row";
}

TEST_F(RecordWalkTest, EveryItemTheSystemNamesHasOneDescriptor) {
  const std::vector<const Descriptor*> records = all_records();
  std::multiset<uint32_t> ids;
  for (const Descriptor* d : records) ids.insert(d->nv_id);
  for (uint32_t id : kNamedItems) EXPECT_EQ(1u, ids.count(id)) << "NV " << id;
  EXPECT_EQ(sizeof kNamedItems / sizeof kNamedItems[0], records.size());
}

// Every owner's default image holds its own table: the start-up writes of the
// defaults go through the writer like every other write.
TEST_F(RecordWalkTest, EveryDefaultImageHoldsItsTable) {
  for (const Descriptor* d : all_records()) {
    if (!d->defaults) continue;
    SCOPED_TRACE(std::string(d->record) + " (NV " + std::to_string(d->nv_id) + ")");
    Bytes image(d->size, 0);
    d->defaults(image.data());
    xrv_record::Refusal why;
    EXPECT_TRUE(xrv_record::check(*d, image.data(), d->variable ? 0 : d->size, &why)) << why.reason;
  }
}

TEST_F(RecordWalkTest, EveryRowRefusesWhatIsJustOutsideItAndStoresItsEdges) {
  size_t rows = 0;
  size_t refused = 0;
  for (const Descriptor* d : all_records()) {
    SCOPED_TRACE(std::string(d->record) + " (NV " + std::to_string(d->nv_id) + ")");
    if (d->variable) {
      // A record of its own length: its one row is the whole of it.
      ASSERT_EQ(1u, d->group_count);
      const xrv_field::Field& f = d->groups[0].fields[0];
      const xrv_field::Carrier c = {0, 0, d->size};
      ++rows;
      const xrv_field::Rule& b = bound(*d, 0, 0);
      for (const auto& v : xrv_field::edges(b, c)) {
        SCOPED_TRACE(describe(v));
        if (v.text.empty()) continue;  // the NV layer writes no record of no bytes
        EXPECT_EQ(xrv_record::Outcome::kStored, xrv_record::write(*d, v.text.data(), v.text.size()));
        EXPECT_EQ(Bytes(v.text.begin(), v.text.end()), stored(*d));
      }
      const Bytes before = stored(*d);
      for (const auto& v : xrv_field::outside(b, c)) {
        SCOPED_TRACE(describe(v));
        xrv_record::Refusal why;
        EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::write(*d, v.text.data(), v.text.size(), &why));
        EXPECT_NE(std::string::npos, std::string(why.reason).find(f.rule.name)) << why.reason;
        EXPECT_EQ(before, stored(*d));
        ++refused;
      }
      continue;
    }
    const Bytes base = base_record(*d);
    xrv_record::Refusal why;
    ASSERT_TRUE(xrv_record::check(*d, base.data(), d->size, &why)) << why.reason;
    ASSERT_EQ(xrv_record::Outcome::kStored, xrv_record::write(*d, base.data(), d->size));
    ASSERT_EQ(base, stored(*d));
    for (size_t gi = 0; gi < d->group_count; ++gi) {
      const Group& g = d->groups[gi];
      for (size_t i = 0; i < g.count; ++i) {
        const xrv_field::Field& f = g.fields[i];
        SCOPED_TRACE(std::string("row ") + f.rule.name);
        ++rows;
        const xrv_field::Rule& b = bound(*d, gi, i);
        for (const auto& v : xrv_field::outside(b, carrier_of(f))) {
          SCOPED_TRACE(describe(v));
          Bytes r = base;
          put(element_at(r.data(), g, 0, 0), f, v);
          EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::write(*d, r.data(), d->size, &why));
          EXPECT_NE(std::string::npos, std::string(why.reason).find(f.rule.name)) << why.reason;
          EXPECT_EQ(base, stored(*d)) << "nothing stored";
          ++refused;
        }
        for (const auto& v : xrv_field::edges(b, carrier_of(f))) {
          SCOPED_TRACE(describe(v));
          Bytes r = base;
          put(element_at(r.data(), g, 0, 0), f, v);
          // A pair keeps its order: the other of the two at its own edge.
          for (size_t k = 0; gi == 0 && k < d->order_count; ++k) {
            const xrv_field::Order& o = d->orders[k];
            if (o.low == i)
              put(element_at(r.data(), g, 0, 0), g.fields[o.high],
                  xrv_field::edges(bound(*d, 0, o.high), carrier_of(g.fields[o.high])).back());
            if (o.high == i)
              put(element_at(r.data(), g, 0, 0), g.fields[o.low], first_edge(bound(*d, 0, o.low), g.fields[o.low]));
          }
          EXPECT_EQ(xrv_record::Outcome::kStored, xrv_record::write(*d, r.data(), d->size, &why)) << why.reason;
          EXPECT_EQ(r, stored(*d));
        }
        ASSERT_EQ(xrv_record::Outcome::kStored, xrv_record::write(*d, base.data(), d->size));
      }
    }
    // Each pair: the first above the second is refused.
    for (size_t k = 0; k < d->order_count; ++k) {
      const Group& g = d->groups[0];
      const xrv_field::Field& low = g.fields[d->orders[k].low];
      const xrv_field::Field& high = g.fields[d->orders[k].high];
      SCOPED_TRACE(std::string("pair ") + low.rule.name + ", " + high.rule.name);
      Bytes r = base;
      put(element_at(r.data(), g, 0, 0), low, xrv_field::edges(bound(*d, 0, d->orders[k].low), carrier_of(low)).back());
      put(element_at(r.data(), g, 0, 0), high, first_edge(bound(*d, 0, d->orders[k].high), high));
      EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::write(*d, r.data(), d->size, &why));
      EXPECT_NE(std::string::npos, std::string(why.reason).find(std::string(low.rule.name) + " ")) << why.reason;
      EXPECT_NE(std::string::npos, std::string(why.reason).find(" above ")) << why.reason;
      EXPECT_EQ(base, stored(*d));
      ++refused;
    }
    // A record of another version, and one of another size, are not written.
    if (const char* version = xrv_record::version_of(*d)) {
      Bytes r = base;
      r[0] = static_cast<uint8_t>(version[0] == '9' ? '8' : '9');
      EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::write(*d, r.data(), d->size, &why));
      EXPECT_NE(std::string::npos, std::string(why.reason).find("version not")) << why.reason;
    }
    EXPECT_EQ(xrv_record::Outcome::kRefused, xrv_record::write(*d, base.data(), d->size - 1, &why));
    EXPECT_EQ(base, stored(*d));
  }
  RecordProperty("rows", static_cast<int>(rows));
  RecordProperty("refused", static_cast<int>(refused));
  EXPECT_GT(rows, 100u);
  EXPECT_GT(refused, rows);
}

}  // namespace
