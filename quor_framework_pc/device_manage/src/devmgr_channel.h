// The logical channel before a switch to IoT, with the outcome told apart: a
// busy channel has its own retry armed, the other failures leave the retry to
// the state machine.
#ifndef DEVMGR_CHANNEL_H
#define DEVMGR_CHANNEL_H

#include <stdint.h>

#include "devmgr_util.h"

enum DevmgrChannelResult {
  DEVMGR_CHANNEL_TAKEN,       // held by the device manager now
  DEVMGR_CHANNEL_NOT_NEEDED,  // the device mode takes no lock
  DEVMGR_CHANNEL_BUSY,        // another user holds it; the working-mode timer is armed for 10 s
  DEVMGR_CHANNEL_GIVEN_UP,    // after thirteen failed attempts; nothing armed
};

DevmgrChannelResult devmgr_channel_take_for_iot(devmgr_context* ctx);
// The failure counters of device modes 3, 4 and 5.
void devmgr_channel_counters(int32_t out[3]);
void devmgr_channel_reset(void);

#endif  // DEVMGR_CHANNEL_H
