// The simulated modem's message stores, and the scenario keys that fill them.
//
//   [sms]  uim_capacity (20), nv_capacity (50): messages each store holds;
//          default_store (uim|nv; default nv): where an arriving SMS goes when
//          no store is named;
//          uim.<index>, nv.<index> = <gw|cdma> <hex> [read]: a message stored at
//          start (tag: not read, or read), its raw octets in hex.
#ifndef XRV_SIM_WMS_STATE_H
#define XRV_SIM_WMS_STATE_H

#include <cstdint>
#include <map>
#include <vector>

namespace xrv_sim {

// One stored message as the modem keeps it.
struct SmsStored {
  uint32_t tag = 1;             // WMS_TAG_TYPE_*: arrives not read
  uint32_t format = 6;          // WMS_MESSAGE_FORMAT_*: GW point-to-point or CDMA
  uint32_t mode = 1;            // WMS_MESSAGE_MODE_*
  std::vector<uint8_t> octets;  // at most 255
};

struct SmsStore {
  uint32_t capacity = 0;
  std::map<uint32_t, SmsStored> messages;  // by index
};

struct SmsStores {
  SmsStore store[2];           // by WMS_STORAGE_TYPE_*: UIM, NV
  uint32_t default_store = 1;  // NV
  // The message mode of the last read or delete (-1: none yet), for tests.
  int64_t last_request_mode = -1;
  SmsStores() {
    store[0].capacity = 20;
    store[1].capacity = 50;
  }
};

}  // namespace xrv_sim

#endif
