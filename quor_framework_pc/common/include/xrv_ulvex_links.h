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

#include <atomic>
#include <type_traits>

// The check for a table record; the record must hold function pointers only.
template <typename Table>
int32_t xrv_ulvex_links_complete(const char* tag, const char* name, const Table* table) {
  static_assert(std::is_standard_layout<Table>::value && std::is_trivially_copyable<Table>::value,
                "a table of functions is a plain record");
  static_assert(sizeof(Table) % sizeof(void (*)(void)) == 0, "a table of functions holds function pointers only");
  return xrv_ulvex_links_check(tag, name, table, sizeof(Table));
}

// What the daemon knows of one table of calls handed in (below): its name,
// whether a handed table is in force, and how many calls found nobody there
// since one last was. Every such table is listed from the program's start, so
// that the client's hand-in can tell one it left unset.
struct XrvHandedState {
  const char* name;
  std::atomic<bool> handed;
  std::atomic<uint32_t> found_nobody;
};

// Lists a table and takes it off the list (the table's own lifetime).
void xrv_ulvex_links_enlist(XrvHandedState* state);
void xrv_ulvex_links_delist(XrvHandedState* state);
// A call that found nobody there: counted, and the first one since the table
// was last handed in logged, "neighbour table <name>: called before it was
// handed in".
void xrv_ulvex_links_found_nobody(XrvHandedState* state);
// A table handed in (calls non-null) or taken back. A hand-in that follows
// calls which found nobody is logged under tag, with their number: those
// calls came before the table they needed.
void xrv_ulvex_links_handed(const char* tag, XrvHandedState* state, bool handed);
// 0 when every listed table has a handed table in force. Otherwise -1, each
// other one logged under tag: "neighbour table <name>: not handed in".
int32_t xrv_ulvex_links_all_handed(const char* tag);

// The calls a manager makes of a manager above it, which that manager hands in
// (the client hands its own to the managers it starts, before any of them can
// call it): the manager does not include the caller's header. Until a table is
// handed in, or after a null one, the manager's own table stands in, whose
// calls tell that nobody is there. A table with an empty slot is refused.
template <typename Table>
class XrvHandedCalls {
 public:
  XrvHandedCalls(const char* name, const Table* none) : none_(none), calls_(none), state_{name, {false}, {0}} {
    xrv_ulvex_links_enlist(&state_);
  }
  ~XrvHandedCalls() { xrv_ulvex_links_delist(&state_); }
  XrvHandedCalls(const XrvHandedCalls&) = delete;
  XrvHandedCalls& operator=(const XrvHandedCalls&) = delete;
  const Table* get() const {
    const Table* calls = calls_.load(std::memory_order_acquire);
    if (calls == none_) xrv_ulvex_links_found_nobody(&state_);
    return calls;
  }
  // 0, or -1 (logged under tag, the table in force kept) for a table with an
  // empty slot. The table is kept by pointer: it must outlive its use.
  int32_t set(const char* tag, const Table* calls) {
    if (calls && xrv_ulvex_links_complete(tag, state_.name, calls) != 0) return -1;
    calls_.store(calls ? calls : none_, std::memory_order_release);
    xrv_ulvex_links_handed(tag, &state_, calls != nullptr);
    return 0;
  }

 private:
  const Table* const none_;
  std::atomic<const Table*> calls_;
  mutable XrvHandedState state_;
};
#endif

#endif  // XRV_ULVEX_LINKS_H
