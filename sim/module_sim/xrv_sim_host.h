// The notebook on the other side of USB, as the module sees it: the USB device
// controller's state file and the host's power state, plus the device control
// files that the module's drivers would offer.
//
// Scenario keys, section [host]:
//   usb   = configured   the UDC state text: configured, addressed, connected,
//                        disconnected, suspended, "not attached", or missing
//   power = on           on, sleep or off
#ifndef XRV_SIM_HOST_H
#define XRV_SIM_HOST_H

#include <string>

#include "xrv_sim_scenario.h"

namespace xrv_sim {

class Host {
 public:
  static const char* const kUdcStatePath;
  static const char* const kUsbModePath;

  // Creates the control files under the run root and writes the start state.
  bool start(const Scenario& scenario);
  // Writes the UDC state text ("missing" removes the file).
  bool set_usb_state(const std::string& state);
  std::string usb_state() const;
  // on: USB configured; sleep: suspended; off: disconnected.
  bool set_power(const std::string& power);
  std::string power() const { return power_; }
  // What the module last wrote to the USB mode file ("none" once USB is off).
  std::string usb_mode() const;

 private:
  std::string power_ = "on";
};

}  // namespace xrv_sim

#endif
