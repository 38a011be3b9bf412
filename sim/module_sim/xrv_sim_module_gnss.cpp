// The console's "gnss" commands: the GNSS receiver's control language, with
// its help.
#include "xrv_sim_module.h"

namespace xrv_sim {

namespace {

// These lines are only printed, one per entry in this order, and nothing is parsed from them. A
// command that the receiver gains or loses shows up here only when its line is edited as well.
const char* const kGnssHelp[] = {
    "gnss show                            power, EPO, polls, fault, position, satellites, configuration",
    "gnss fix <lat> <lon> [alt [hdop]]    position of the fixes (degrees; south and west negative)",
    "gnss sats <gps> <glonass> <beidou>   satellites in view per system",
    "gnss talker GP|GN                    talker of RMC and GGA",
    "gnss nofix <polls>                   queries after power-on answered without a fix",
    "gnss fault none|never|garbage|oversize|empty|error|nook|silent",
    "gnss error <power_set|power_on|power_off|power_query|epo_set|epo_query|cfg_set|cfg_query> on|off",
    "gnss format blank|compact            \": 1\" or \":1\" in query answers",
    "gnss delay <min_ms> <max_ms>         random wait before each answer",
    "gnss power 0|1 | epo 0|1|2 | cfg <type> <value> | cfg clear | records clear",
};

}  // namespace

// Just the exact word "help" is answered here. Any other text, the empty string included, goes
// unparsed to gnss_->command(), and whatever that returns is printed behind "gnss: ".
void ModuleSim::gnss_console(const std::string& rest) {
  if (rest == "help") {
    for (const char* h : kGnssHelp) print(h);
    return;
  }
  print("gnss: " + gnss_->command(rest));
}

}  // namespace xrv_sim
