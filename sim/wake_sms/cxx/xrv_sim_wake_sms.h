// A C++ handle on the wake-up SMS tool (xrv-wake-sms.js): runs it and returns the
// signed text it built, so that tests can hand the very text the console sends to
// the device's own check.
#ifndef XRV_SIM_WAKE_SMS_H
#define XRV_SIM_WAKE_SMS_H

#include <string>

namespace xrv_sim {

struct WakeSmsRequest {
  std::string imei;
  std::string code = "01";
  std::string time;    // empty: the tool's current time
  std::string config;  // the local platform's --config file; empty: its built-in scenario
};

// True with the tool's text (its line end removed); false with the reason (the
// tool's own message for a refused request) in *error.
bool wake_sms_text(const WakeSmsRequest& request, std::string* text, std::string* error);

}  // namespace xrv_sim

#endif
