// Helpers shared by the files of platform messaging.
#ifndef PC_MQTTS_CONTROLLER_INTERNAL_H
#define PC_MQTTS_CONTROLLER_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include <memory>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace pc_mqtts {

inline const pc_mqtts_links& links() { return *xrv_ulvex_pc_mqtts_links(); }

// A heap copy of the cloud configuration (1160 bytes), released on scope exit.
struct CfgFree {
  void operator()(mpcclient_nv* p) const { xrv_pal_free(p); }
};
using CfgCopy = std::unique_ptr<mpcclient_nv, CfgFree>;
// Allocates a zeroed copy (null without memory).
CfgCopy cfg_alloc();
// Allocates and reads NV 128: err is 0, 2701 (no memory) or 2702 (unreadable).
CfgCopy cfg_read(int32_t* err);

// Client timers: one-shot starts in ms or s, stops, running query. A timer the
// client has not created counts as failed.
int32_t timer_start_ms(pc_client_timer& t, uint32_t ms);
int32_t timer_start_s(pc_client_timer& t, int64_t seconds);
int32_t timer_stop(pc_client_timer& t);
bool timer_running(pc_client_timer& t);

// The stored power status: on AC power? Read under the context lock.
bool on_ac_power();
// Refreshes the stored power status from the EC link, outside the context lock.
void refresh_power_status();

// Decimal value of the leading digits of text (an optional sign first), 0 when
// there are none; saturates instead of overflowing.
int32_t leading_int(const char* text);

void sleep_ms(uint32_t ms);

// Builds "device/<imei>/<suffix>" into out (101 bytes).
void topic(char* out, const char* suffix);

// ---- the reconnect back-off ----

// The back-off's next step after a failure (a failed connect, or a connection lost
// before it was established): re_con_timer for the delay, tmin doubling up to
// tmax; at tmax the client's pending error is set to error.
void backoff_wait(const mpcclient_nv& cfg, pc_client_info* info, int32_t error);

// How the connection that a CONNACK 0 opened ended, for the back-off.
enum class ConnectionEnd {
  kUnknown,      // no CONNACK 0 was seen for it
  kEarly,        // it ended before it had held for one keep-alive interval (at most 60 s)
  kEstablished,  // it had held: the back-off started over
};
// Called at every end of a connection, orderly or lost, with the configuration when
// it could be read (null otherwise); any thread.
ConnectionEnd connection_end(const mpcclient_nv* cfg);

}  // namespace pc_mqtts

#endif  // PC_MQTTS_CONTROLLER_INTERNAL_H
