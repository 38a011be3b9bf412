// The business state machine's frame and its hooks: what every message passes
// through, and the places where the handling of each device mode and of the
// user-information update plugs in.
#ifndef DEVMGR_SM_H
#define DEVMGR_SM_H

#include <stdint.h>

#include "devmgr_types.h"
#include "devmgr_util.h"

// The context values a handler works with for one whole message: a change made
// by another thread meanwhile takes effect with the next message.
struct DevmgrSnapshot {
  uint32_t exc_handling_time;
  uint32_t device_mode;
  uint32_t working_mode;
  uint16_t enter_primary_time;
  uint16_t enter_polling_time;
  uint16_t exit_iot_time;
  uint32_t stay_apm_time;
  uint32_t handle_pending_time;
};

// One business message as the handlers see it.
struct DevmgrSmMessage {
  uint32_t card;
  uint32_t event;
  uint32_t cause;
  // The message's data block; a handler that keeps it sets this to null, the
  // frame releases what is left.
  void* data;
  uint32_t current_slot;  // read once by the frame
  DevmgrSnapshot snap;
};

using DevmgrModeHandler = void (*)(devmgr_context* ctx, DevmgrSmMessage* msg);

// The handler of each device mode 0-7, and of EVENT_USER_INFO_UPDATE in any mode.
extern const DevmgrModeHandler devmgr_mode_handlers[DEVMGR_DEVICE_MODE_COUNT];
extern const DevmgrModeHandler devmgr_user_info_handler;

#endif  // DEVMGR_SM_H
