// The business state machine's vocabulary: every mode handler is composed of
// these actions, each defined once here, and of the tables that pick a row per
// message (devmgr_sm_table.h).
#ifndef DEVMGR_ACTIONS_H
#define DEVMGR_ACTIONS_H

#include <stdint.h>

#include "devmgr_settings.h"
#include "devmgr_sm.h"

// Working-mode timer ids and what their expiry posts (one timer, re-created per id).
enum : uint32_t {
  DEVMGR_TIMER_IOT_CONNECTING_P = 1,     // enter_primary_time   -> 7 / 70
  DEVMGR_TIMER_IOT_APM_P = 2,            // stay_apm_time        -> 7 / 71
  DEVMGR_TIMER_IOT_APM_S = 3,            // handle_pending_time  -> 7 / 72
  DEVMGR_TIMER_MBBIOT_CONNECTING_P = 4,  // enter_primary_time -> 7 / 73
  DEVMGR_TIMER_MBB_APM_WAITING = 5,      // enter_primary_time   -> 8 / 83
  DEVMGR_TIMER_MBB_APM_P = 6,            // stay_apm_time        -> 7 / 74
  DEVMGR_TIMER_MBB_APM_S = 7,            // handle_pending_time  -> 7 / 75
  DEVMGR_TIMER_POLLING_P = 8,            // enter_polling_time   -> 7 / 76
  DEVMGR_TIMER_POLLING_S = 9,            // exit_iot_time        -> 7 / 77
};

// What the working-mode switch answers (xrv_ulvex_devmgr_mbb_iot_mode_switch).
enum : int32_t {
  DEVMGR_SWITCH_DONE = 0,
  // The switch failed; the module is wholly on the side it started from (what
  // the switch had changed is undone). A return to MBB that failed leaves the
  // module in IoT, also the first start's return.
  DEVMGR_SWITCH_FAILED = -1,
  // The logical channel is held by another user: nothing was changed, and the
  // working-mode timer is armed for the next attempt already.
  DEVMGR_SWITCH_CHANNEL_BUSY = -2,
  // The switch failed and so did its undo: the module is between the sides and
  // 2208 has been reported (recovery takes it from there).
  DEVMGR_SWITCH_BETWEEN = -3,
};

// One message being handled.
struct DevmgrRun {
  devmgr_context* ctx;
  DevmgrSmMessage* msg;
  // Read for EVENT_IOT_DEVICE_STATE_CHANGE before the rows are matched; a read
  // that failed is neither registered nor not (no row of either is taken).
  bool registered;
  bool registration_read;
};

namespace devmgr_act {

// record (M, E, W)
void record(DevmgrRun& r, uint32_t device_mode, uint32_t event, uint32_t working_mode);
// notify (r): the client hears only changes, and ready 1 only when it can be served.
void notify(uint32_t ready);
// arm N: the duration of N from the message's snapshot; replaces a running timer.
void arm(const DevmgrRun& r, uint32_t timer_id);
// Milliseconds of timer N from a snapshot.
uint32_t timer_ms(const DevmgrSnapshot& snap, uint32_t timer_id);
void cancel();
// The mode-switch guard: the exception-handling timer, armed for the message's
// exc_handling_time from the guard's taking (its construction) until its
// release. A step releases it where its switch is over; a way out of the step
// that has not released it yet releases it on leaving. Releasing twice stops
// the timer once.
class ModeSwitchGuard {
 public:
  explicit ModeSwitchGuard(const DevmgrRun& r);
  ~ModeSwitchGuard() { release(); }
  ModeSwitchGuard(const ModeSwitchGuard&) = delete;
  ModeSwitchGuard& operator=(const ModeSwitchGuard&) = delete;
  void release();

 private:
  bool held_ = true;
};
// The working-mode switch, to IoT (1), back to MBB (3), and its first-start form.
int32_t switch_to_iot(DevmgrRun& r);
int32_t switch_to_mbb(DevmgrRun& r);
int32_t restore_mbb(DevmgrRun& r);
// A return to MBB (or an IoT window's end) that did not happen: the module is
// still in IoT, and the client, told "not ready" before the return, is told
// ready again, so that the IoT period goes on with its data call and platform
// connection. result is the switch's answer (DEVMGR_SWITCH_FAILED when no
// switch was made); between the sides the client is told nothing more.
void return_not_made(int32_t result = DEVMGR_SWITCH_FAILED);
// filter to IoT / MBB: 0 when done or not needed.
int32_t filter_to_iot();
int32_t filter_to_mbb();
// radio (retry): one request, and after a failure a pause and a second one.
// first_fail and second_fail are the lines of the two failures. true when set.
bool radio_retry(uint32_t state, const char* first_fail, const char* second_fail);
// The user's own SIM lent for an IoT window (user SIM only): the host filter to
// IoT, then the radio on. A window that cannot open gives the filter back and
// arms timer_p for the next try; an open one is recorded in device_mode, tells
// ready 1 and arms timer_s. filter_fail is the line of a filter failure.
void open_user_sim_window(DevmgrRun& r, uint32_t device_mode, uint32_t timer_p, uint32_t timer_s,
                          const char* filter_fail);
// radio on if off: only an off radio (or one whose state cannot be read) is
// switched on, once. true when the radio is on afterwards.
bool radio_on_if_off();
// radio test: true when it fired (the flag is consumed, 2208 reported): the
// handling then ends.
bool radio_test(devmgr_context* ctx);
void report(uint32_t code);
// post (event, cause) for the message's card. On the business thread the post
// never waits: it is handled right after the current message.
void post(const DevmgrRun& r, uint32_t event, uint32_t cause);
void store_iot_flag(uint8_t flag);
void attach_start();
void attach_stop();
// read registration: true when registered (1 or 4); a failed read is not (for
// a step that a needless nudge of the modem does no harm to).
bool read_registered();
// read registration for a step that goes by the answer: false when the modem
// gave none; else *registered says whether it is registered (1 or 4).
bool read_registration(bool* registered);
void reset_sim(uint32_t slot);
void ps_attach();
void backup_context(const devmgr_context* ctx);
void ready_for_filter();
void reboot();
// Sleeps one of the machine's pauses.
void pause(devmgr_pause which);
// The end-user SIM-plug flag.
bool enduser_flag();
void clear_enduser_flag();
// The APN of the host's connection into the context's MBB APN (message data).
void apn_capture(DevmgrRun& r);
// The context's MBB APN into NV item 116.
void apn_save(const devmgr_context* ctx);
// The user left airplane mode while an IoT window was open, which the window
// does not act on: once the window has closed, the exit is handled as if it
// came now (posted to the machine itself).
void apm_exit_if_left(const DevmgrRun& r);
// Wake lock "apm_event".
void apm_lock_take();
void apm_lock_release();

}  // namespace devmgr_act

// The handlers of the device modes and of the user-information update.
void devmgr_default_mode_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_iot_connecting_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_iot_apm_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_mbbiot_connecting_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_mbb_apm_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_polling_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_mbb_connecting_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_dpd_handler(devmgr_context* ctx, DevmgrSmMessage* msg);
void devmgr_user_info_update_handler(devmgr_context* ctx, DevmgrSmMessage* msg);

#endif  // DEVMGR_ACTIONS_H
