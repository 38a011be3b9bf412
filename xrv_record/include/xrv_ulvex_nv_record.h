// Reading a stored record as a whole. The platform library's NV read takes a
// file shorter than the buffer as read (the rest of the buffer keeps what it
// held) and hands back the front of a longer one, so a record cut short by a
// power cut, or one of another layout, would pass for a stored record. The
// record writer reads through here: a stored item of another size is refused
// like an unreadable one, with one log line naming the item and both sizes, and
// the owner's own failed-read path (its defaults) takes over.
#ifndef XRV_ULVEX_NV_RECORD_H
#define XRV_ULVEX_NV_RECORD_H

#include <stddef.h>
#include <stdint.h>

// Both deliverables carry a copy of their own: the platform library exports none.
#pragma GCC visibility push(hidden)

#ifdef __cplusplus
extern "C" {
#endif

// The result of a refused record: the NV read's own number for an item that
// cannot be read, so that callers which tell results apart see one case.
#define XRV_ULVEX_NV_RECORD_NOT_WHOLE 711

// Reads NV item logic_id into buf only when the stored item holds exactly size
// bytes. 0 on success; XRV_ULVEX_NV_RECORD_NOT_WHOLE (buf untouched, logged
// under tag) when the stored item is empty or of another size; otherwise the
// NV read's result (a missing item, an id outside the NV table, ...).
int xrv_ulvex_nv_read_record(const char* tag, uint32_t logic_id, void* buf, uint32_t size);

// 1 when a record's version field of size bytes holds exactly version (what comes
// after its NUL does not matter), else 0. An owner's start replaces a record of
// another version with its defaults, so whatever is written into one before that
// start is lost at it.
int xrv_ulvex_nv_record_version_is(const char* field, size_t size, const char* version);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#endif
