// Tables of functions through which a manager calls its neighbours.
//
// A manager reaches the managers around it through one table of functions, so
// that a test can put recording doubles in its place. Every manager of the
// daemon is always there, so every slot of a table in force holds a function and
// callers call it without asking. A table with an empty slot is a fault of its
// builder (a slot added to the record and not filled in): a manager refuses to
// start with one, with a log line naming the table and the slot.
#ifndef XRV_ULVEX_LINKS_H
#define XRV_ULVEX_LINKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The position (from 0) of the first empty slot of a table of size bytes made
// of function pointers only; -1 when every slot holds a function.
int32_t xrv_ulvex_links_first_empty(const void* table, size_t size);

// 0 when every slot of the table holds a function. Otherwise -1, logged under
// tag: "neighbour table <name>: slot <n> of <count> is empty".
int32_t xrv_ulvex_links_check(const char* tag, const char* name, const void* table, size_t size);

#ifdef __cplusplus
}

#include <type_traits>

// The check for a table record; the record must hold function pointers only.
template <typename Table>
int32_t xrv_ulvex_links_complete(const char* tag, const char* name, const Table* table) {
  static_assert(std::is_standard_layout<Table>::value && std::is_trivially_copyable<Table>::value,
                "a table of functions is a plain record");
  static_assert(sizeof(Table) % sizeof(void (*)(void)) == 0, "a table of functions holds function pointers only");
  return xrv_ulvex_links_check(tag, name, table, sizeof(Table));
}
#endif

#endif  // XRV_ULVEX_LINKS_H
