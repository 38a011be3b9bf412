// The bootstrap's three NV records and the functions over their working copies.
//
// NV 96 keeps every settings answer per country (five countries, newest first),
// NV 97 the force flag and the retry interval, NV 98 the service URL the host set
// last. All three are raw images, written whole; integers little-endian, texts
// NUL-terminated and NUL-padded. NV 96 and NV 97 begin with the version "1.1":
// a record of another version is replaced by its default at start.
//
// The working copies live in the bootstrap context and are guarded by the
// recursive bootstrap_cache_mutex (see bootstrap_task.h).
#ifndef BOOTSTRAP_NV_RECORDS_H
#define BOOTSTRAP_NV_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "bootstrap_server_info.h"

#ifdef __cplusplus
#include <array>
#include <utility>

#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_record_door.h"
#include "xrv_ulvex_server_info_fields.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BOOTSTRAP_NV_VERSION "1.1"
#define BOOTSTRAP_NV_VERSION_SIZE 8
#define BOOTSTRAP_MCC_SIZE 8
// The stored list has six slots; the cache uses the first five.
#define BOOTSTRAP_LIST_SLOTS 6
#define BOOTSTRAP_CACHE_SLOTS 5
#define BOOTSTRAP_DEFAULT_RETRY_TIME 7200u
#define BOOTSTRAP_URL_NV_SIZE 150
#define BOOTSTRAP_SERVER_URL_SIZE 151

// One country of the cache, 3472 bytes. An empty mcc marks a free slot.
typedef struct bootstrap_info_list_entry {
  char mcc[BOOTSTRAP_MCC_SIZE];  // at most 5 characters
  xrv_in_use_server_info info;
} bootstrap_info_list_entry;

// NV 96, ulvex_bootstrap_info_list_nv, 20840 bytes.
typedef struct bootstrap_list_nv {
  char version[BOOTSTRAP_NV_VERSION_SIZE];
  bootstrap_info_list_entry info_list[BOOTSTRAP_LIST_SLOTS];
} bootstrap_list_nv;

// NV 97, ulvex_bootstrap_info_fw_version_nv, 92 bytes.
typedef struct bootstrap_fw_version_nv {
  char version[BOOTSTRAP_NV_VERSION_SIZE];
  uint32_t bootstrap_flag;   // 0: the next request ignores the cache; 1: a fresh entry may be used
  uint32_t last_retry_time;  // seconds between retries after the third
  uint8_t reserved[76];
} bootstrap_fw_version_nv;

// NV 98, ulvex_bootstrap_last_retry_time_and_bs_server_nv: the URL followed by
// NUL bytes, BOOTSTRAP_URL_NV_SIZE bytes in all.

// Loads NV 97 and NV 96 into the working copies; a missing, unreadable or
// other-version record is replaced by its default. 0; the NV error when the
// empty list could not be stored; 3 without memory for the work buffers.
int32_t xrv_ulvex_bootstrap_nvram_init(void);
// Sets the working service URL to the built-in default. Always 0.
int32_t xrv_ulvex_bootstrap_server_url_init(void);
// The working service URL is set: the host's URL may take its place from now on.
void bootstrap_url_loaded(void);
// Puts a copy of entry in slot 0 of the working list: the slot of the same MCC
// (among slots 0-4) or the least recently used one is given up. -1 for a null
// mcc or entry, else 0. Stores nothing.
int32_t xrv_ulvex_bootstrap_in_use_info_move_to_front(const char* mcc, const bootstrap_info_list_entry* entry);
// 1 when the settings of mcc must be fetched, 0 when the cached entry may be
// used; with 0 that entry is in slot 0 of the working list. Stores nothing.
int32_t xrv_ulvex_bootstrap_need_bootstrap_request(const char* mcc);

// The same insertion on any list image.
int32_t bootstrap_list_move_to_front(bootstrap_list_nv* list, const char* mcc, const bootstrap_info_list_entry* entry);
// Slot 0-4 holding mcc, or -1.
int32_t bootstrap_list_find(const bootstrap_list_nv* list, const char* mcc);
// The empty list ("1.1", six free slots) and the default settings record.
void bootstrap_list_default(bootstrap_list_nv* list);
void bootstrap_settings_default(bootstrap_fw_version_nv* settings);

// Reads a record back from NV into a zeroed image (a short file reads as zeros
// beyond its end). 0 or the NV error.
int32_t bootstrap_nv_read_list(bootstrap_list_nv* list);
int32_t bootstrap_nv_read_settings(bootstrap_fw_version_nv* settings);
// Stores a whole record. 0 or the NV error.
int32_t bootstrap_nv_store_list(const bootstrap_list_nv* list);
int32_t bootstrap_nv_store_settings(const bootstrap_fw_version_nv* settings);

#ifdef __cplusplus
}

// The three records' tables, beside the server-info record of each cache slot
// (xrv_ulvex_server_info_fields.h):
//   - a slot's MCC: three decimal digits (it goes into the request URL); a slot
//     without one is free, all zeros;
//   - NV 97: the force flag, 0 or 1 (the host forces a bootstrap with 0, a
//     successful exchange sets 1), and the retry interval, 1 to 7200 s;
//   - NV 98: the service's URL, https and at most 149 characters (the record
//     keeps its NUL), or none.
namespace bootstrap_fields {
inline constexpr xrv_field::Field kSlotMcc = {xrv_field::mcc("mcc"), XRV_FIELD_AT(bootstrap_info_list_entry, mcc)};
inline constexpr int64_t kFlags[] = {0, 1};
inline constexpr int64_t kHostFlags[] = {0};
inline constexpr xrv_field::Rule kHostFlag = xrv_field::one_of("bootstrap_flag", kHostFlags);
inline constexpr xrv_field::Field kSettings[] = {
    {xrv_field::one_of("bootstrap_flag", kFlags), XRV_FIELD_AT(bootstrap_fw_version_nv, bootstrap_flag)},
    {xrv_field::number("last_retry_time", 1, BOOTSTRAP_DEFAULT_RETRY_TIME, " s"),
     XRV_FIELD_AT(bootstrap_fw_version_nv, last_retry_time)},
};
#define BOOTSTRAP_SETTINGS_ROW(member) XRV_FIELD_ROW(bootstrap_fields::kSettings, bootstrap_fw_version_nv, member)
inline constexpr xrv_field::Rule kServiceUrl = xrv_field::url("bootstrap url", BOOTSTRAP_URL_NV_SIZE - 1, 1, true);
static_assert(xrv_field::fits(kSlotMcc) && xrv_field::all_fit(kSettings), "the rules fit their fields");
static_assert(BOOTSTRAP_URL_NV_SIZE < BOOTSTRAP_SERVER_URL_SIZE, "the working URL keeps the longest with its NUL");

// A cache slot's table: its MCC, then the server-info record's fields at their
// place within the slot.
template <size_t... I>
constexpr std::array<xrv_field::Field, 1 + sizeof...(I)> slot_table(std::index_sequence<I...>) {
  constexpr uint32_t at = static_cast<uint32_t>(offsetof(bootstrap_info_list_entry, info));
  return {
      {kSlotMcc, {server_info::kFields[I].rule, server_info::kFields[I].offset + at, server_info::kFields[I].size}...}};
}
inline constexpr auto kSlotFields =
    slot_table(std::make_index_sequence<sizeof server_info::kFields / sizeof server_info::kFields[0]>());
}  // namespace bootstrap_fields

// NV 98 as stored: the URL, then NUL bytes.
struct bootstrap_url_nv {
  char url[BOOTSTRAP_URL_NV_SIZE];
};

// The one door of each record for the host's writes: under the cache lock and the
// item's update lock, only once the bootstrap's start has loaded the working
// copies (and, for NV 96 and NV 97, into a record of version "1.1"); the working
// copy takes what was stored.
const xrv_record::Door<bootstrap_list_nv>& bootstrap_list_door();
const xrv_record::Door<bootstrap_fw_version_nv>& bootstrap_settings_door();
const xrv_record::Door<bootstrap_url_nv>& bootstrap_url_door();

// The descriptors of the three records, each with its table: every write of one
// goes through the record writer.
const xrv_record::Descriptor* const* bootstrap_records(size_t* count);

static_assert(sizeof(bootstrap_info_list_entry) == 3472, "cache entry is 3472 bytes");
static_assert(offsetof(bootstrap_info_list_entry, info) == 8, "info after the MCC text");
static_assert(sizeof(bootstrap_list_nv) == 20840, "NV 96 is 20840 bytes");
static_assert(offsetof(bootstrap_list_nv, info_list) == 8, "slot 0 at 8");
static_assert(sizeof(bootstrap_fw_version_nv) == 92, "NV 97 is 92 bytes");
static_assert(offsetof(bootstrap_fw_version_nv, bootstrap_flag) == 8, "bootstrap_flag at 8");
static_assert(offsetof(bootstrap_fw_version_nv, last_retry_time) == 12, "last_retry_time at 12");
static_assert(offsetof(bootstrap_fw_version_nv, reserved) == 16, "reserved from 16");
#endif

#endif  // BOOTSTRAP_NV_RECORDS_H
