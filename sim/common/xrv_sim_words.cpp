/*
 * Converts a whole word to a number within a limit, writing the result only on success.
 */
#include "xrv_sim_words.h"

#include <cerrno>
#include <cstdlib>

namespace xrv_sim {

// The sign is refused up front because strtoul would wrap "-1" to a huge value. Base 0 also makes
// a leading zero octal: "010" is 8.
bool word_number(const std::string& word, unsigned long max, unsigned long* out) {
  if (word.empty() || word[0] == '-' || word[0] == '+' || word[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

bool word_seconds(const std::string& word, double max, double* out) {
  if (word.empty() || word[0] == '-' || word[0] == '+' || word[0] == ' ') return false;
  char* end = nullptr;
  // strtod alone would also take "1e3".
  double v = std::strtod(word.c_str(), &end);
  // Digits with at most a decimal point: no exponents, no "inf" or "nan".
  if (*end != '\0' || word.find_first_not_of("0123456789.") != std::string::npos || !(v >= 0.0) || v > max) {
    return false;
  }
  *out = v;
  return true;
}

}  // namespace xrv_sim
