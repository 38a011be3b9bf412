/*
 * Builds the code digit by digit: part raises each scaled digit to the exponent, over reduces the
 * products on the way, and the decimal results are joined without padding.
 */
#include "xrv_sim_auth_tool.h"

#include <vector>

namespace xrv_sim {

namespace {

// A value equal to m stays as it is: over(7, 7) gives 7, where a plain remainder would give 0.
int64_t over(int64_t v, int64_t m) { return v > m ? v % m : v; }

// Square-and-multiply from the exponent's highest set bit down.
int64_t part(int64_t d, const AuthConstants& c) {
  std::vector<int> bits;
  for (int64_t e = c.exponent; e > 0; e >>= 1) bits.push_back(static_cast<int>(e & 1));
  int64_t r = 1;
  for (auto it = bits.rbegin(); it != bits.rend(); ++it) {
    r = over(r * r, c.modulus);
    if (*it) r = over(r * d * c.scale, c.modulus);
  }
  return r;
}

}  // namespace

std::string auth_code(const std::string& imei, const AuthConstants& c) {
  if (imei.size() < 15) return std::string();
  std::string code;
  for (size_t i = 0; i < 15; ++i) {
    if (imei[i] < '0' || imei[i] > '9') return std::string();
    code += std::to_string(part(imei[i] - '0', c));
  }
  return code;
}

}  // namespace xrv_sim
