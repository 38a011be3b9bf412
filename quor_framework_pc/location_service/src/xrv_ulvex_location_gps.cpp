/*
 * Finds a position for a serving cell, first from fixes kept in an NV item per cell and RSSI
 * range, then from the GNSS receiver. xrv_ulvex_location_get_by_gps runs that order: a lookup by
 * cell id and range index, an acquisition of bounded duration when the lookup fails, and a store
 * of the fresh fix for later requests. Each lookup or update works on its own stack copy of the
 * whole record, read through one descriptor that holds the layout and the default image. The
 * context lock is taken just to settle the duration.
 */
#include "xrv_ulvex_location_gps.h"

#include <cmath>
#include <cstring>

#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_location_links.h"

namespace {

const uint32_t kNvId = XRV_PAL_NVM_ID_LOCATION_CELLID_LIST;

// The rows run from strong to weak and the first whose lowest value is reached wins, so their
// order must stay descending.
struct RssiRow {
  int32_t lowest;  // the range holds RSSI values from here up
  uint8_t index;
};

// Ranges of 10 dB from -50 dBm down; everything below -100 is the last one.
const RssiRow kRssiRanges[] = {{-50, 0}, {-60, 1}, {-70, 2}, {-80, 3}, {-90, 4}, {-100, 5}};

// Zeros mean free entries and empty slots, because cell id 0 and fix time 0 are the marks for
// them. The copied version text is 4 bytes with its terminator, and the rest of the 8 stays 0.
void default_record(ulvex_location_cellid_list* rec) {
  std::memset(rec, 0, sizeof *rec);
  std::memcpy(rec->version, LOCATION_NV_VERSION, sizeof LOCATION_NV_VERSION);
}

// The record as stored, or false when it cannot be read or has another size.
bool read_record(ulvex_location_cellid_list* rec);

// Cell id 0 would match a free entry, and an index of 7, the mark for none recorded, would reach
// past the 7 slots.
bool valid_key(uint64_t cell_id, int8_t index) { return cell_id != 0 && index >= 0 && index < LOCATION_RSSI_RANGES; }

void fill_slot(location_fix_slot* slot, const xrv_pal_gnss_info* fix) {
  slot->lat = static_cast<double>(fix->Latitude);
  slot->lng = static_cast<double>(fix->Longitude);
  slot->accuracy = static_cast<double>(fix->Hdop);
  slot->altitude = static_cast<double>(fix->Altitude);
  slot->time = fix->Timestamp;
}

void no_position(locate_data* out) {
  out->locate_mode = LOCATION_MODE_LBS;
  out->lat = out->lng = out->altitude = out->radius = LOCATION_NO_VALUE;
}

// Each cell's id (0: a free entry) and, per RSSI range, its last fix: finite
// values and the fix's time. A fix is one fact: one whose stored value spoils
// it is cleared whole at load (no fix), never served with a coordinate of 0.
constexpr xrv_field::Field kCellFields[] = {
    {xrv_field::number("cell_id", INT64_MIN, INT64_MAX), XRV_FIELD_AT(location_cell_entry, cell_id)},
};
constexpr xrv_field::Field kSlotFields[] = {
    {xrv_field::real("lat"), XRV_FIELD_AT(location_fix_slot, lat)},
    {xrv_field::real("lng"), XRV_FIELD_AT(location_fix_slot, lng)},
    {xrv_field::real("accuracy"), XRV_FIELD_AT(location_fix_slot, accuracy)},
    {xrv_field::real("altitude"), XRV_FIELD_AT(location_fix_slot, altitude)},
    {xrv_field::number("time", INT64_MIN, INT64_MAX), XRV_FIELD_AT(location_fix_slot, time)},
};
static_assert(xrv_field::all_fit(kCellFields) && xrv_field::all_fit(kSlotFields), "the rules fit their fields");
constexpr uint32_t kEntriesAt = static_cast<uint32_t>(offsetof(ulvex_location_cellid_list, entries));
// The first group covers the 7 entries, the second the 7 slots inside each of them. Slot k of
// entry e starts at 8 + e * 288 + 8 + k * 40, so slot 2 of entry 1 is at 384.
const xrv_record::Group kCellGroups[] = {
    {kCellFields, 1, kEntriesAt, LOCATION_CELLS, sizeof(location_cell_entry), "cell", xrv_record::kNoKey, 1, 0, nullptr,
     0, 0},
    {kSlotFields, sizeof kSlotFields / sizeof kSlotFields[0],
     kEntriesAt + static_cast<uint32_t>(offsetof(location_cell_entry, slots)), LOCATION_RSSI_RANGES,
     sizeof(location_fix_slot), "rssi range", xrv_record::kNoKey, LOCATION_CELLS, sizeof(location_cell_entry), "cell",
     0, 0, true},
};

void default_cells(void* out) { default_record(static_cast<ulvex_location_cellid_list*>(out)); }

const xrv_record::Descriptor kCellsRecord = {LOCATION_SRV_TAG,
                                             "cellid list",
                                             kNvId,
                                             sizeof(ulvex_location_cellid_list),
                                             false,
                                             LOCATION_NV_VERSION,
                                             sizeof(ulvex_location_cellid_list::version),
                                             nullptr,
                                             kCellGroups,
                                             2,
                                             nullptr,
                                             0,
                                             nullptr,
                                             default_cells};

// The buffer is cleared first because the callers pass an uninitialised one from the stack; on
// false they leave without using it.
bool read_record(ulvex_location_cellid_list* rec) {
  std::memset(rec, 0, sizeof *rec);
  return xrv_record::read(kCellsRecord, rec) == 0;
}

}  // namespace

const xrv_record::Descriptor& location_cells_record() { return kCellsRecord; }

extern "C" {

// An RSSI of 0 is logged as an error but still gets an index: it reaches the first row, so the
// result is 0.
uint8_t xrv_pal_calculate_rssi(int32_t rssi) {
  if (rssi == 0) XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]fatal error! Input parameter is null.");
  // For -73 the rows -50, -60 and -70 are not reached and -80 is, which gives index 3; -100 still
  // gives 5 and -101 falls through to 6.
  for (const RssiRow& row : kRssiRanges) {
    if (rssi >= row.lowest) return row.index;
  }
  return 6;
}

// Reads the record from NV anew. out is written just on a hit, and its locate_mode is left to the
// caller.
int32_t wqp_find_gnss_info_by_cellid(uint64_t cell_id, int8_t index, locate_data* out) {
  if (!valid_key(cell_id, index) || !out) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]fatal error! Input parameter is null.");
    return -1;
  }
  ulvex_location_cellid_list rec;
  if (!read_record(&rec)) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: read file fail");
    return -1;
  }
  // The first entry with this id decides: an empty or old slot in it ends the search with -1, even
  // if another range of the same cell holds a recent fix.
  for (const location_cell_entry& e : rec.entries) {
    if (e.cell_id != cell_id) continue;
    const location_fix_slot& slot = e.slots[index];
    // Unsigned: a fix time after now (the clock was set back) is too old.
    uint64_t age = static_cast<uint64_t>(location_now()) - slot.time;
    // A failed clock makes location_now return 0, which would give an empty slot an age of 0; the
    // test for time 0 keeps it out. A fix from 1000000 still counts at 1021600, where its age is
    // exactly 21600, and no longer one second later.
    if (slot.time == 0 || age > LOCATION_STORE_VALID_S) {
      XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]: The cellid list morethan 6 hours, start gnss positioning");
      return -1;
    }
    XRV_LOGI(LOCATION_SRV_TAG, "The cell id list is valid for 6 hours");
    out->lat = slot.lat;
    out->lng = slot.lng;
    out->altitude = slot.altitude;
    out->radius = slot.accuracy;
    return 0;
  }
  return -1;
}

int32_t wqp_gnss_update_cellid_list(uint64_t cell_id, int8_t index, const xrv_pal_gnss_info* fix) {
  if (!valid_key(cell_id, index) || !fix) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]fatal error! Input parameter is invalid");
    return -1;
  }
  // The guard lives until the function returns, so it spans the read, the change and the store of
  // the record.
  XrvNvmUpdateGuard guard(kNvId);
  ulvex_location_cellid_list rec;
  if (!read_record(&rec)) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: read file fail");
    return -1;
  }
  location_cell_entry* found = nullptr;
  for (int k = 0; k < LOCATION_CELLS; ++k) {
    if (rec.entries[k].cell_id == cell_id) {
      XRV_LOGI(LOCATION_SRV_TAG, "Find the current cellid in the cellid list%d", k);
      found = &rec.entries[k];
      break;
    }
  }
  // A known cell keeps its place, so the entry dropped from a full list is the one added first,
  // not the one used least recently. The six moved entries overlap their old places, which is why
  // memmove is needed.
  if (!found) {
    // The newest cell goes first; the oldest one added falls off the end.
    std::memmove(&rec.entries[1], &rec.entries[0], sizeof(location_cell_entry) * (LOCATION_CELLS - 1));
    found = &rec.entries[0];
    // After the move entry 0 still holds the previous newest cell; without the clearing the new
    // cell would take over that cell's fixes for the other ranges.
    std::memset(found, 0, sizeof *found);
    found->cell_id = cell_id;
  }
  // The other ranges of the cell keep their fixes and times, so each slot ages on its own.
  fill_slot(&found->slots[index], fix);
  if (xrv_record::store(kCellsRecord, rec) != 0) {
    XRV_LOGE(LOCATION_SRV_TAG, "[location_srv]: write file fail");
    return -1;
  }
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]Update the Cell ID list success.");
  return 0;
}

int32_t xrv_ulvex_location_srv_cellid_list_nvram_init(void) {
  ulvex_location_cellid_list rec;
  return location_nv_record_init(kCellsRecord, &rec);
}

int32_t xrv_ulvex_location_get_by_gps(const location_cell* cell, locate_data* out) {
  if (!cell || !out) return -1;
  XRV_LOGI(LOCATION_SRV_TAG, "[location_srv]cellid:%llu, rssi:%d, signalindex:%d",
           static_cast<unsigned long long>(cell->cell_id), static_cast<int>(cell->rssi),
           static_cast<int>(cell->rssi_index));
  // An unknown cell has no key in the store and goes straight to the receiver. A hit is reported
  // as mode 0, although its values came from an earlier GNSS fix.
  if (cell->cell_id != 0 && wqp_find_gnss_info_by_cellid(cell->cell_id, cell->rssi_index, out) == 0) {
    XRV_LOGI(LOCATION_SRV_TAG, "get location info from cellid list: lat %f, lng %f", out->lat, out->lng);
    out->locate_mode = LOCATION_MODE_LBS;
    return 0;
  }
  uint32_t duration;
  {
    // The inner block releases the lock before the acquisition, which can take the whole duration.
    // A duration of 0 is replaced in the context itself, so later readers see 120.
    std::lock_guard<std::mutex> g(xrv_ulvex_location_srv_lock());
    location_srv_context* ctx = xrv_ulvex_location_srv_get_ctx();
    if (ctx->acquisition_duration == 0) ctx->acquisition_duration = LOCATION_DEFAULT_DURATION;
    duration = ctx->acquisition_duration;
  }
  // The receiver, its wake lock and every later request wait for the end of the
  // acquisition: it ends within the longest duration, whatever asked for more.
  const uint32_t longest = xrv_ulvex_location_srv_gnss_max_s();
  if (duration > longest) {
    XRV_LOGW(LOCATION_SRV_TAG, "[location_srv]gnss duration %u s cut to %u s", duration, longest);
    duration = longest;
  }
  xrv_pal_gnss_info fix;
  std::memset(&fix, 0, sizeof fix);
  // Success of the call is not enough: the fix must be marked valid and have finite coordinates,
  // or neither out nor the store receives it.
  if (xrv_pal_gnss_info_acquire(duration, &fix) != 0 || !fix.IsValid || !std::isfinite(fix.Latitude) ||
      !std::isfinite(fix.Longitude)) {
    no_position(out);
    return -1;
  }
  out->locate_mode = LOCATION_MODE_GNSS;
  out->lat = static_cast<double>(fix.Latitude);
  out->lng = static_cast<double>(fix.Longitude);
  out->altitude = static_cast<double>(fix.Altitude);
  out->radius = static_cast<double>(fix.Hdop);
  // A failed store does not change the result: the fix is already in out and just cannot be reused
  // later.
  if (cell->cell_id != 0) wqp_gnss_update_cellid_list(cell->cell_id, cell->rssi_index, &fix);
  return 0;
}

}  // extern "C"
