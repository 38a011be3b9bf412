// The profile tables' inner operations and the ICCID conversions between the
// text the tables hold and the card's bytes.
#ifndef ESIMSRV_TABLES_H
#define ESIMSRV_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include "korlpa.h"

extern "C" {
// Bytes to text: each byte as two lower-case hex digits into out (out_size
// bytes, which must exceed 2n). 2n, or -1 for null pointers or a buffer too
// small (out then holds an empty text).
int32_t xrv_ulvex_esimsrv_iccid_ArrayToStr(const uint8_t* bytes, uint32_t n, char* out, uint32_t out_size);
// Swaps the two characters of every pair in place: 0, or -1 for an odd length
// (the text is left as it was).
int32_t xrv_ulvex_esimsrv_iccid_exchange_bytes(char* text);
// Text to bytes, two hex digits a byte (first in the high half); an odd last
// digit makes one further byte of its own value. Writes at most out_size bytes;
// the count (n + 1) / 2, capped at out_size, goes to *count and is returned. A
// text with any character that is no hex digit gives 0 bytes (out untouched).
uint32_t xrv_ulvex_esimsrv_iccid_StrToArray(const char* text, uint8_t* out, uint32_t out_size, uint32_t* count);

// Reads the chip into a zeroed request record: 1 read (also with no profile),
// 0 failure. The caller frees info->profileInfoList.
int32_t xrv_ulvex_esimsrv_retrieve_profile_info(ProfilesInfo* info);
void xrv_ulvex_esimsrv_print_all_profiles_info(const ProfilesInfo* info, const ProfileInfo* list);
void xrv_ulvex_esimsrv_remove_no_exist_profile_from_nv_profile_list(const ProfilesInfo* info, const ProfileInfo* list);
void xrv_ulvex_esimsrv_sync_all_profile_to_nv_profile_list(const ProfilesInfo* info, const ProfileInfo* list);
void xrv_ulvex_esimsrv_sync_test_profile_list_table(const char* iccid, uint32_t preferred);
void xrv_ulvex_esimsrv_sync_provisioning_profile_list_table(const char* iccid);
}

// true when the ICCID text, as far as an ICCID goes (20 characters), holds hex
// digits only; false for null. An ICCID from outside (the host, the status
// service) with any other character is refused: read as bytes it would name some
// other profile.
bool esimsrv_iccid_is_hex(const char* iccid);
// The card's bytes of a table text, as the profile operations hand them to the
// library: a 19-digit text gets its filler F, then the pairs are swapped and
// packed. Returns the byte count (at most 10).
uint32_t esimsrv_iccid_to_card(const char* iccid, uint8_t out[10]);
// The table text of a chip entry into out (21 bytes): false when the entry is
// to be skipped (more than 10 ICCID bytes, an empty ICCID).
bool esimsrv_entry_text(const ProfileInfo& entry, char out[21]);
// How many entries of a read list are valid: the filled count, never more than
// the room the caller made.
uint32_t esimsrv_entries(const ProfilesInfo* info);
// The matching rule: equal ignoring case and a trailing filler F on either
// side; an empty key matches nothing.
bool esimsrv_iccid_match(const char* slot, const char* key);

#endif  // ESIMSRV_TABLES_H
