// What logging and recovery use of the managers around them: the device
// manager's working mode, the connection manager's state, the module's state as
// the device manager and the client last learnt it, the client's recovery
// operations and the service core's answers to host requests.
//
// Each is one row of a table of operations, every row filled. Tests put their
// own table in place.
#ifndef DIAGNOSTICS_NEIGHBOURS_H
#define DIAGNOSTICS_NEIGHBOURS_H

#include <stdint.h>

#include "diagnostics_logging.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_ulvex_at_answer.h"

#ifdef __cplusplus
extern "C" {
#endif

// The operations recovery asks the client for.
#define RECOVERY_OPER_RECONNECT 1u
#define RECOVERY_OPER_SIM_RESET 2u

typedef struct {
  // The device manager's working mode (1: IoT).
  int32_t (*get_working_mode)(void);
  // The connection manager's state (3: connected).
  int32_t (*get_connection_status)(void);
  // The module's state as the managers above last learnt it: the active SIM
  // slot and the registration state (the device manager's), the signal
  // strength (the client's). 0 with the value, -1 while none is known; none of
  // them waits for the modem.
  int32_t (*get_sim_slot)(uint8_t* slot);
  int32_t (*get_reg_state)(uint32_t* state);
  int32_t (*get_rssi)(int32_t* rssi);
  // Hands a recovery operation to the client thread: 0 taken, non-zero refused.
  // Must not wait for room in the client's queue: a full queue is a refusal.
  int32_t (*client_recovery_notify)(uint8_t oper);
  // Ends a host request with success (text or null: plain OK) or with ERROR.
  xrv_ulvex_at_answers at;
} diagnostics_neighbour_ops;

// Puts a table in place; null brings back the daemon's own table.
void xrv_ulvex_diagnostics_set_neighbour_ops(const diagnostics_neighbour_ops* ops);
// The daemon's own table.
const diagnostics_neighbour_ops* xrv_ulvex_diagnostics_neighbour_ops_builtin(void);
// 0 when every row of the table in place is filled; -1, logged, otherwise.
int32_t xrv_ulvex_diagnostics_neighbours_complete(void);

// The calls through the table.
int32_t xrv_ulvex_diagnostics_working_mode(void);
int32_t xrv_ulvex_diagnostics_connection_status(void);
int32_t xrv_ulvex_diagnostics_sim_slot(uint8_t* slot);
int32_t xrv_ulvex_diagnostics_reg_state(uint32_t* state);
int32_t xrv_ulvex_diagnostics_rssi(int32_t* rssi);
int32_t xrv_ulvex_diagnostics_client_recovery_notify(uint8_t oper);
// The answers of a host request, as the table in place holds them.
const xrv_ulvex_at_answers* xrv_ulvex_diagnostics_at_answers(void);

#ifdef __cplusplus
}
#endif

#endif
