// The simulated module's GNSS receiver, behind its AT command service.
//
// It answers the vendor GNSS commands: the power set and query
// (AT+QXGPSPOWER=0|1, AT+QXGPSPOWER?), the NMEA query AT+QXGPS?, the EPO state
// and modes (AT+QXGPSEPO?, AT+QXGPSEPO=0|1|2) and the configuration pairs
// (AT+QXGPSCFG?, AT+QXGPSCFG=<type>,<value>; type 3 is SUPL). With the receiver
// off the NMEA query is answered ERROR; with it on, the first nofix_polls
// queries after each power-on get an RMC without a fix, the later ones RMC, GGA
// and GSV sentences at the configured position, with the UTC time of the
// machine's clock. It records every power change and the time the receiver
// was on.
//
// Scenario keys, section [gnss]:
//   lat = 48.1173, lon = 11.516667   position in degrees (south and west negative)
//   alt = 545.4, hdop = 0.9          GGA altitude (m) and horizontal dilution
//   gps = 8, glonass = 0, beidou = 0 satellites in view per system (0: no GSV)
//   talker = GP                      GP or GN: the talker of RMC and GGA
//   nofix_polls = 2                  queries after power-on answered without a fix
//   fault = none                     what the NMEA query gets instead: never (no fix
//                                    ever), garbage (bad checksums, a line over 255,
//                                    binary bytes, a line without "$"), oversize (a
//                                    reply over 2048 bytes, fix first), empty ("A"
//                                    with empty coordinates), error (ERROR), nook
//                                    (sentences without the final OK), silent (no
//                                    answer at all)
//   errors = epo_set, cfg_set        commands answered ERROR: power_set (both),
//                                    power_on, power_off, power_query, epo_set,
//                                    epo_query, cfg_set, cfg_query
//   format = blank                   state in query answers after ": " (blank) or
//                                    ":" (compact)
//   power = 0, epo = 0               start state of the receiver and of EPO
//   cfg = 0,1;3,0                    configuration pairs, type,value;...
//   delay_ms_min = 0, delay_ms_max = 0   each answer waits a random time in between
//
// Console and control socket (the word "gnss" first): show | fix <lat> <lon>
// [alt [hdop]] | sats <gps> <glonass> <beidou> | talker GP|GN | nofix <polls> |
// fault <kind> | error <name> on|off | format blank|compact | delay <min> <max> |
// power 0|1 | epo 0|1|2 | cfg <type> <value> | cfg clear | records clear.
// Answers are "OK ..." or "ERROR <reason>".
#ifndef XRV_SIM_GNSS_H
#define XRV_SIM_GNSS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xrv_sim_scenario.h"

namespace xrv_sim {

class AtService;

struct GnssPosition {
  double lat = 48.1173;
  double lon = 11.516667;
  double alt = 545.4;
  double hdop = 0.9;
  int gps = 8;
  int glonass = 0;
  int beidou = 0;
  std::string talker = "GP";
};

enum class GnssFault { none, never, garbage, oversize, empty, error, nook, silent };

class GnssEngine {
 public:
  explicit GnssEngine(const Scenario& scenario = Scenario());
  GnssEngine(const GnssEngine&) = delete;
  GnssEngine& operator=(const GnssEngine&) = delete;

  // Answers the GNSS commands of the AT service (add_handler of its prefixes).
  void attach(AtService& at);
  // One GNSS command line (without CR LF): the whole reply text; "" for no answer.
  std::string at(const std::string& line);
  // One console or control command (without the word "gnss").
  std::string command(const std::string& line);

  void set_position(const GnssPosition& position);
  GnssPosition position() const;
  void set_nofix_polls(int polls);
  void set_fault(GnssFault fault);
  // name: power_set (on and off), power_on, power_off, power_query, epo_set,
  // epo_query, cfg_set, cfg_query. false for an unknown name.
  bool set_error(const std::string& name, bool on);
  void set_compact_format(bool compact);
  void set_delay(int min_ms, int max_ms);
  void set_power(bool on);
  void set_epo(uint32_t state);
  void set_cfg(const std::vector<std::pair<int, int>>& pairs);

  bool power() const;
  uint32_t epo() const;
  std::vector<std::pair<int, int>> cfg() const;
  // Every power set the receiver carried out (0 or 1), in order.
  std::vector<int> power_changes() const;
  // Milliseconds the receiver has been on, the current stretch included.
  int64_t on_time_ms() const;
  int polls() const;                          // NMEA queries answered since the last power-on
  std::vector<std::string> commands() const;  // GNSS command lines, in order
  void clear_records();

  static bool parse_fault(const std::string& word, GnssFault* out);
  static const char* fault_name(GnssFault fault);

 private:
  using Clock = std::chrono::steady_clock;
  std::string answer(const std::string& line);
  std::string nmea_reply();
  std::string state_reply(const char* name, long value) const;
  void change_power(bool on);
  int delay_ms();

  mutable std::mutex lock_;
  GnssPosition pos_;
  int nofix_polls_ = 2;
  GnssFault fault_ = GnssFault::none;
  std::set<std::string> errors_;
  bool compact_ = false;
  int delay_min_ms_ = 0;
  int delay_max_ms_ = 0;
  bool power_ = false;
  uint32_t epo_ = 0;
  std::vector<std::pair<int, int>> cfg_;
  std::vector<int> power_changes_;
  int64_t on_ms_ = 0;
  Clock::time_point on_since_;
  int polls_ = 0;
  std::vector<std::string> commands_;
  std::mt19937 rng_;
};

// NMEA helpers, shared with the tests: the checksum of a sentence between "$"
// and "*", and a complete sentence "$<body>*HH".
uint8_t gnss_nmea_checksum(const std::string& body);
std::string gnss_sentence(const std::string& body);

}  // namespace xrv_sim

#endif
