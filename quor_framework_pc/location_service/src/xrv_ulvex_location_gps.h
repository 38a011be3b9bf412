// Positioning by GNSS with the store of fixes per serving cell and RSSI range
// (NV item 144): a stored fix of the same cell and range at most six hours old
// is reused instead of starting the receiver.
#ifndef XRV_ULVEX_LOCATION_GPS_H
#define XRV_ULVEX_LOCATION_GPS_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_gnss.h"
#include "xrv_ulvex_location_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCATION_CELLS 7
#define LOCATION_RSSI_RANGES 7
// A stored fix is valid this long after its time.
#define LOCATION_STORE_VALID_S 21600u

// One fix of a cell and range; time 0 marks an empty slot.
typedef struct location_fix_slot {
  double lat;
  double lng;
  double accuracy;  // the fix's Hdop
  double altitude;
  uint64_t time;  // seconds since 1970
} location_fix_slot;

typedef struct location_cell_entry {
  uint64_t cell_id;  // 0: empty entry
  location_fix_slot slots[LOCATION_RSSI_RANGES];
} location_cell_entry;

// NV item 144: entry 0 is the one added last.
typedef struct ulvex_location_cellid_list {
  char version[8];
  location_cell_entry entries[LOCATION_CELLS];
} ulvex_location_cellid_list;

// The RSSI range index of an RSSI in dBm: 0 for -50 and above (and 0), one
// step per 10 dB, 6 below -100.
uint8_t xrv_pal_calculate_rssi(int32_t rssi);

// A stored fix for cell and index no older than six hours: 0 with lat, lng,
// altitude and radius set; -1 otherwise.
int32_t wqp_find_gnss_info_by_cellid(uint64_t cell_id, int8_t index, locate_data* out);
// Stores a fresh fix for cell and index: 0, or -1 for bad input or a failed
// NV read or write.
int32_t wqp_gnss_update_cellid_list(uint64_t cell_id, int8_t index, const xrv_pal_gnss_info* fix);
// Loads NV item 144 at start-up, writing the default record when it is
// unreadable, of another size or of another version: 0, or -1 when that write fails.
int32_t xrv_ulvex_location_srv_cellid_list_nvram_init(void);
// Positioning by GNSS for a cell: 0 with a fix (stored: mode 0; fresh: mode
// 1), -1 with mode 0 and 65535.0 when no fix came.
int32_t xrv_ulvex_location_get_by_gps(const location_cell* cell, locate_data* out);

#ifdef __cplusplus
}
static_assert(sizeof(location_fix_slot) == 40, "fix slot layout");
static_assert(sizeof(location_cell_entry) == 288, "cell entry layout");
static_assert(sizeof(ulvex_location_cellid_list) == 2024, "NV 144 layout");
static_assert(offsetof(ulvex_location_cellid_list, entries) == 8, "entry 0 at 8");
static_assert(offsetof(location_cell_entry, slots) == 8, "slot 0 at 8 in its entry");
static_assert(offsetof(location_fix_slot, time) == 32, "fix time at 32 in its slot");
#endif

#endif
