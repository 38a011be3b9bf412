// Helpers shared by the files of platform messaging.
#ifndef PC_MQTTS_CONTROLLER_INTERNAL_H
#define PC_MQTTS_CONTROLLER_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include <memory>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "pc_controller_publish.h"
#include "pc_location_controller.h"
#include "pc_mqtts_controller.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace pc_mqtts {

inline const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

// A single positioning, built by the location controller (pc_location_controller.h).
using pc_location::locate_once;

// The client's heap copy of the cloud configuration and its reads (pc_client_nvm.h).
using pc_client::cfg_alloc;
using pc_client::cfg_read_logged;
using pc_client::CfgCopy;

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

// "device/<imei>/<suffix>" (pc_controller_publish.h).
using pc_publish::topic;

// ---- the attempt to reach the platform and the wait after its end ----

// How far an attempt had come when it ended.
enum class AttemptStage {
  kSettings,         // the settings were not fetched: the bootstrap could make no request, or the request
                     // for them was not queued; or the settings could not be handed to the client thread
  kRequested,        // asked of the MQTT client, which did not start it
  kResolving,        // the broker's host name
  kConnecting,       // the TCP connection
  kTls,              // the TLS set-up (the device's credentials) or handshake
  kAwaitingConnack,  // the CONNECT sent, no CONNACK 0 (yet)
  kHolding,          // CONNACK 0, not yet held for one keep-alive interval (at most 60 s)
  kEstablished,      // it has held
};

// Why it ended.
enum class EndReason {
  kBusy,      // another attempt was under way: this one was never made
  kFailed,    // its stage failed; a CONNACK refusal that spends nothing
  kTimedOut,  // no CONNACK within the connect time
  kRefused,   // CONNACK 4, 5 or 6: the broker refused the settings or asked for new ones
  kLost,      // the connection ended without the device asking
  kOwnEnd,    // the device ended it (a settings change, the end of its online time, ...)
};

struct AttemptEnd {
  AttemptStage stage;
  EndReason reason;
};

// What re_con_timer does after the end.
enum class WaitKind {
  kNone,         // nothing: the attempt under way goes on
  kAtOnce,       // the short reconnect delay
  kBackOff,      // the back-off's next step: tmin doubling up to tmax
  kRebootstrap,  // the short delay of a forced bootstrap's settings
};

struct Wait {
  WaitKind kind;
  int32_t error;  // kBackOff: the pending error once the back-off is at tmax
  // kBackOff: the attempt was made with settings in hand (cached ones, mostly);
  // once the back-off waits its longest step for such a failure, the next
  // attempt fetches the settings afresh.
  bool refetch_at_tmax;
};

// The one rule for the wait after an attempt. Only the loss of an established
// connection, and an end the device asked for, reconnect at once; the first refusal
// of the settings asks for new ones after the short delay; every other attempt that
// did not reach an established connection takes the back-off's next step.
Wait wait_after(const AttemptEnd& end, bool first_refusal);

// Where an attempt ended and why, as its connect result tells.
AttemptEnd end_of_result(int32_t result);

// A connect request with the keep-alive given is handed to the MQTT client (client
// thread); a CONNACK 0 accepted it (the MQTT client's thread).
void attempt_requested(int32_t keepalive_s);
void attempt_accepted();

// The end of an attempt that its connect result (or the refused request) tells,
// on the client thread: the attempt is over, and the wait is decided and logged.
Wait attempt_end(const AttemptEnd& end, const mpcclient_nv& cfg, pc_client_info* info);
// The end of a connection, lost or ended by the device (kLost or kOwnEnd), on any
// thread, with the configuration when it could be read (null otherwise): the
// connection's stage is taken from its watch, and the wait is decided and logged.
Wait connection_end(EndReason reason, const mpcclient_nv* cfg);

// Arms re_con_timer for the wait decided: the back-off's step (at tmax it sets the
// client's pending error, once per step), the short reconnect delay, or the delay
// of a forced bootstrap.
void reconnect_after(const mpcclient_nv& cfg, pc_client_info* info, const Wait& w);
// re_con_timer at the short reconnect delay, and at the forced bootstrap's delay.
void reconnect_soon(pc_client_info* info);
void arm_rebootstrap(pc_client_info* info);

// An attempt that ended before any connection stood (client thread): a failed
// connect result, a CONNACK refusal, a connect request the MQTT client did not
// take, settings that were not fetched. The wait is decided by the one rule and
// armed while the data call is up; with the data call down the call's return
// starts the road again.
void attempt_failed(const AttemptEnd& end, const mpcclient_nv& cfg, pc_client_info* info);
// The next settings request goes past the bootstrap's cache (unless the host's
// cloud-reconnect test keeps the cached ones).
void force_bootstrap();

// NV 128 as stored, or, when it cannot be read, its first-start defaults (logged
// with why): the waits after an attempt never depend on the record being
// readable.
CfgCopy cfg_or_defaults(const char* why);

// ---- no step of the road without a next attempt ----

// What of the road to the platform is under way or due next, as a text for the
// log; null when nothing is: the road has stopped. A connection made or being
// made, a wait of the client's timers (re_con_timer, the sleep mode's
// short_con_timer, the on-demand offline_timer), the EC's switch-off of the cloud
// connection, settings asked of the bootstrap and not yet answered, the
// bootstrap's own retry, the data call being dialled, and, with the data call
// down, the device manager's next ready report while it does not report ready.
const char* next_attempt_due(pc_client_info* info);

// A step of the road failed (client thread). Unless another attempt is under
// way or due, the back-off takes its step while the data call is up; with the
// data call down and the device manager ready, the call is asked for again.
void road_step_failed(AttemptStage stage, const char* what);

}  // namespace pc_mqtts

#endif  // PC_MQTTS_CONTROLLER_INTERNAL_H
