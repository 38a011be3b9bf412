// Numbers typed at the simulator's console. A word that is not wholly a number
// in range is refused, never read as far as it goes or replaced by a default.
#ifndef XRV_SIM_WORDS_H
#define XRV_SIM_WORDS_H

#include <string>

namespace xrv_sim {

// A whole number, decimal or 0x hexadecimal, without a sign, up to max.
bool word_number(const std::string& word, unsigned long max, unsigned long* out);

// A count of seconds, with or without a fraction, from 0 up to max.
bool word_seconds(const std::string& word, double max, double* out);

}  // namespace xrv_sim

#endif  // XRV_SIM_WORDS_H
