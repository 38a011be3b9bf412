// The neighbours' operations of logging and recovery (see diagnostics_neighbours.h).
#include <atomic>

#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "xrv_ulvex_links.h"

namespace {

// ---- The device manager and the connection manager (each hands its own in) ----

// Until handed in, the answers of both managers before their start: nothing
// learnt of the module yet.
uint32_t no_working_mode() { return 0; }
// Leaves the caller's slot unwritten: its value may be used only after the result has been
// checked.
int32_t no_sim_slot(uint8_t*) { return -1; }
int32_t no_reg_state(uint32_t*) { return -1; }
int32_t no_connection_status() { return 0; }
const diagnostics_devmgr_calls kNoDevmgr = {no_working_mode, no_sim_slot, no_reg_state};
const diagnostics_cntmgr_calls kNoCntmgr = {no_connection_status};
XrvHandedCalls<diagnostics_devmgr_calls> g_devmgr("diagnostics_devmgr_calls", &kNoDevmgr);
XrvHandedCalls<diagnostics_cntmgr_calls> g_cntmgr("diagnostics_cntmgr_calls", &kNoCntmgr);

// The handed-in calls are looked up at the time of the call, so the daemon's table below can stay
// constant while a manager hands its functions in later. The cast fits the manager's unsigned mode
// to the signed result of get_working_mode.
int32_t devmgr_working_mode() { return static_cast<int32_t>(g_devmgr.get()->working_mode()); }
int32_t devmgr_sim_slot(uint8_t* slot) { return g_devmgr.get()->last_sim_slot(slot); }
int32_t devmgr_reg_state(uint32_t* state) { return g_devmgr.get()->last_reg_state(state); }
int32_t cntmgr_connection_status() { return g_cntmgr.get()->connection_status(); }

// ---- The client ----

// Until the client has handed its calls in, it takes no operation and has read
// no signal strength.
int32_t no_recovery_notify(uint8_t) { return -1; }
int32_t no_rssi(int32_t*) { return -1; }
const diagnostics_core_calls kNoCore = {no_recovery_notify, no_rssi};
XrvHandedCalls<diagnostics_core_calls> g_core("diagnostics_core_calls", &kNoCore);

int32_t core_recovery_notify(uint8_t oper) { return g_core.get()->recovery_notify(oper); }
int32_t core_rssi(int32_t* rssi) { return g_core.get()->last_rssi(rssi); }

// The daemon's own table.
const diagnostics_neighbour_ops kDaemonNeighbours = {
    devmgr_working_mode,          // get_working_mode
    cntmgr_connection_status,     // get_connection_status
    devmgr_sim_slot,              // get_sim_slot
    devmgr_reg_state,             // get_reg_state
    core_rssi,                    // get_rssi
    core_recovery_notify,         // client_recovery_notify
    xrv_ulvex_daemon_at_answers,  // at
};

// Holds a pointer, not a copy: a table in force must outlive its last use by any thread. It starts
// at the daemon's table, and the setter never stores a null, so the accessors below need no check.
std::atomic<const diagnostics_neighbour_ops*> g_neighbours{&kDaemonNeighbours};

// Acquire pairs with the release store in the setter: a thread that sees a new table also sees the
// entries written into it before it was set.
const diagnostics_neighbour_ops* ops() { return g_neighbours.load(std::memory_order_acquire); }

}  // namespace

// Null puts the daemon's own table back. A call that has already loaded the old pointer still runs
// through the old table after this returns.
extern "C" void xrv_ulvex_diagnostics_set_neighbour_ops(const diagnostics_neighbour_ops* table) {
  g_neighbours.store(table ? table : &kDaemonNeighbours, std::memory_order_release);
}

extern "C" const diagnostics_neighbour_ops* xrv_ulvex_diagnostics_neighbour_ops_builtin(void) {
  return &kDaemonNeighbours;
}

extern "C" int32_t xrv_ulvex_diagnostics_set_core_calls(const diagnostics_core_calls* calls) {
  return g_core.set(LOGGING_TAG, calls);
}

extern "C" int32_t xrv_ulvex_diagnostics_set_devmgr_calls(const diagnostics_devmgr_calls* calls) {
  return g_devmgr.set(LOGGING_TAG, calls);
}

extern "C" int32_t xrv_ulvex_diagnostics_set_cntmgr_calls(const diagnostics_cntmgr_calls* calls) {
  return g_cntmgr.set(LOGGING_TAG, calls);
}

// First step of start-up, where a non-zero result ends it. It examines the table in force at that
// moment; one set later is not examined until this runs again.
extern "C" int32_t xrv_ulvex_diagnostics_neighbours_complete(void) {
  return xrv_ulvex_links_complete(LOGGING_TAG, "diagnostics_neighbour_ops", ops());
}

extern "C" int32_t xrv_ulvex_diagnostics_working_mode(void) { return ops()->get_working_mode(); }

extern "C" int32_t xrv_ulvex_diagnostics_connection_status(void) { return ops()->get_connection_status(); }

extern "C" int32_t xrv_ulvex_diagnostics_sim_slot(uint8_t* slot) { return ops()->get_sim_slot(slot); }

extern "C" int32_t xrv_ulvex_diagnostics_reg_state(uint32_t* state) { return ops()->get_reg_state(state); }

extern "C" int32_t xrv_ulvex_diagnostics_rssi(int32_t* rssi) { return ops()->get_rssi(rssi); }

extern "C" int32_t xrv_ulvex_diagnostics_client_recovery_notify(uint8_t oper) {
  return ops()->client_recovery_notify(oper);
}

// Points into the table in force now, not at a copy: a pointer kept across a change of table still
// gives the old table's answers.
extern "C" const xrv_ulvex_at_answers* xrv_ulvex_diagnostics_at_answers(void) { return &ops()->at; }
