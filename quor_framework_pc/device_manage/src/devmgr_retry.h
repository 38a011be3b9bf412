// Steps of the device manager that need an answer of the modem: a read that
// fails is no answer, so the step is taken again on the manager's own timer
// "devmgr_retry_timer", after a pause that starts at one second and doubles up
// to a minute while the reads keep failing. A step is pending until its read
// succeeds or a newer event of its kind takes its place.
#ifndef DEVMGR_RETRY_H
#define DEVMGR_RETRY_H

#include <stdint.h>

enum devmgr_retry_step : uint32_t {
  // Telling the client its ready state: the registration or the network's
  // MCC/MNC could not be read, or the client could not take the notice.
  DEVMGR_RETRY_READY = 1u << 0,
  // A registration change of the IoT side: the registration could not be read.
  DEVMGR_RETRY_REG_CHANGE = 1u << 1,
  // The below-OS boot-up check: the SIM slot could not be read.
  DEVMGR_RETRY_BELOW_OS = 1u << 2,
  // The boot-up checks behind a POC activation or deactivation under way: the
  // SIM slot could not be read.
  DEVMGR_RETRY_DPD = 1u << 3,
  // The SIM boot-up check: the SIM slot or its status could not be read.
  DEVMGR_RETRY_SIM = 1u << 4,
  // The registration of the modem's indications (SIM status, hot-plug,
  // registration state): the modem did not take it.
  DEVMGR_RETRY_INDICATIONS = 1u << 5,
};

// The business message that carries the retry timer's expiry to the state
// machine's thread (the steps due are taken there). Not a device event.
constexpr uint32_t kDevmgrRetryEvent = 0xFFFFu;

// The step failed (failure: what failed, for the line logged): it is taken
// again after the pause, which the line says. cause: the cause of the
// registration change taken again, or the ready state (0 or 1) to tell the
// client again.
void devmgr_retry_due(devmgr_retry_step step, uint32_t cause, const char* failure);
// The step's read succeeded: the step is no longer pending, and once none is,
// the next failure waits the first pause again.
void devmgr_retry_done(devmgr_retry_step step);
// A newer event took the step's place: the step is no longer pending (the pause
// goes on growing).
void devmgr_retry_drop(devmgr_retry_step step);
// Business thread: takes the steps pending now.
void devmgr_retry_run();
// Expiry of "devmgr_retry_timer".
void devmgr_retry_timeout_callback(void* arg);
// PC build: forgets every pending step and the pause.
void devmgr_retry_reset();

#endif  // DEVMGR_RETRY_H
