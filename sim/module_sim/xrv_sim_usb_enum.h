// When the notebook enumerates the module's USB device: at once, after some
// seconds (the host boots while the module is already up) or never (the module
// stays below OS). Until then the UDC state reads "not attached".
//
// Scenario keys, section [host]:
//   usb_after = 0        seconds until the UDC state becomes "configured";
//                        "never" keeps it "not attached"; absent: the usb key
//                        alone decides (see xrv_sim_host.h)
#ifndef XRV_SIM_USB_ENUM_H
#define XRV_SIM_USB_ENUM_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "xrv_sim_host.h"
#include "xrv_sim_scenario.h"

namespace xrv_sim {

class UsbEnumeration {
 public:
  explicit UsbEnumeration(Host& host) : host_(host) {}
  ~UsbEnumeration() { cancel(); }
  UsbEnumeration(const UsbEnumeration&) = delete;
  UsbEnumeration& operator=(const UsbEnumeration&) = delete;

  // Applies [host] usb_after when the scenario has it. False for a bad value.
  bool start(const Scenario& scenario);
  // "not attached" now, "configured" after ms milliseconds; a later call
  // replaces an earlier one.
  void enumerate_after_ms(int ms);
  // "not attached" from now on.
  void never();
  void cancel();

 private:
  Host& host_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace xrv_sim

#endif
