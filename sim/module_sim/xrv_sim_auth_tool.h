// The notebook's tool that computes the unlock code of AT+QXAUTHCMD from the
// module's IMEI: for each of the 15 digits d, (d x scale)^exponent, reduced by
// the modulus only when a value exceeds it, written in decimal and joined.
// It shares nothing with the module but the three constants.
#ifndef XRV_SIM_AUTH_TOOL_H
#define XRV_SIM_AUTH_TOOL_H

#include <cstdint>
#include <string>

#include "xrv_pal_at_auth.h"

namespace xrv_sim {

struct AuthConstants {
  int64_t scale = XRV_AT_AUTH_SCALE_DEFAULT;
  int64_t exponent = XRV_AT_AUTH_EXPONENT_DEFAULT;
  int64_t modulus = XRV_AT_AUTH_MODULUS_DEFAULT;
};

// The code of imei; empty when the IMEI has fewer than 15 digits or a
// character that is not a digit among them.
std::string auth_code(const std::string& imei, const AuthConstants& c = AuthConstants());

}  // namespace xrv_sim

#endif
