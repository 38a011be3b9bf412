/*
 * Simulates a GNSS receiver driven by AT commands. A line enters through at(), which waits out the
 * configured delay, records the line and has answer() build the reply, with NMEA sentences made
 * from the stored position, poll count and fault. Control words given to command() and the setters
 * change that same state from the test side. One non-recursive mutex, lock_, guards it: the public
 * setters and getters take it themselves, while answer(), nmea_reply(), state_reply() and
 * change_power() run with it held and must not call those public methods.
 */
#include "xrv_sim_gnss.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include "xrv_sim_at_service.h"

namespace xrv_sim {

namespace {

const char* const kOk = "\r\nOK\r\n";
const char* const kError = "\r\nERROR\r\n";

// set_error accepts only these names, and answer() looks up the same spellings, so a new failing
// command needs an entry here and a check there.
const char* const kErrorNames[] = {"power_set", "power_on",  "power_off", "power_query",
                                   "epo_set",   "epo_query", "cfg_set",   "cfg_query"};

const struct {
  GnssFault fault;
  const char* name;
} kFaults[] = {{GnssFault::none, "none"},         {GnssFault::never, "never"},  {GnssFault::garbage, "garbage"},
               {GnssFault::oversize, "oversize"}, {GnssFault::empty, "empty"},  {GnssFault::error, "error"},
               {GnssFault::nook, "nook"},         {GnssFault::silent, "silent"}};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The whole word must be a number: end has to reach the terminator, so "12x" is refused. The empty
// word needs its own test because strtol stops on the terminator there too. *out is written only
// on success.
bool to_long(const std::string& w, long* out) {
  char* end = nullptr;
  long v = std::strtol(w.c_str(), &end, 10);
  if (w.empty() || *end) return false;
  *out = v;
  return true;
}

bool to_double(const std::string& w, double* out) {
  char* end = nullptr;
  double v = std::strtod(w.c_str(), &end);
  // strtod also accepts "nan" and "inf", which would otherwise end up in the position.
  if (w.empty() || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  // When nothing but blanks was given, the line above has emptied the string, and npos + 1 wraps
  // to 0, which is a valid erase position.
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// "0,1;3,0" gives the pairs (0,1) and (3,0). Empty items are skipped, so a trailing ";" is
// accepted and empty text succeeds with an empty list. One bad item fails the whole text and
// leaves *out untouched.
bool parse_pairs(const std::string& text, std::vector<std::pair<int, int>>* out) {
  std::vector<std::pair<int, int>> pairs;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';')) {
    item = trim(item);
    if (item.empty()) continue;
    size_t comma = item.find(',');
    long t = 0, v = 0;
    if (comma == std::string::npos || !to_long(trim(item.substr(0, comma)), &t) ||
        !to_long(trim(item.substr(comma + 1)), &v)) {
      return false;
    }
    pairs.emplace_back(static_cast<int>(t), static_cast<int>(v));
  }
  *out = pairs;
  return true;
}

// ddmm.mmmm (latitude, 2 degree digits) or dddmm.mmmm (longitude, 3) and the
// direction letter.
std::string coordinate(double deg, bool latitude) {
  // The sign survives only as the direction letter: latitude 45.5 gives "4530.0000,N" and
  // longitude -73.25 gives "07315.0000,W".
  double a = std::fabs(deg);
  int whole = static_cast<int>(a);
  double minutes = (a - whole) * 60.0;
  // 60.0000 minutes after rounding belongs to the next degree.
  if (std::lround(minutes * 10000.0) >= 600000) {
    whole += 1;
    minutes = 0.0;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, latitude ? "%02d%07.4f,%c" : "%03d%07.4f,%c", whole, minutes,
                latitude ? (deg < 0 ? 'S' : 'N') : (deg < 0 ? 'W' : 'E'));
  return buf;
}

struct Utc {
  std::string time;  // hhmmss.00
  std::string date;  // ddmmyy
};

Utc utc_now() {
  time_t now = std::time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char t[32], d[32];
  std::snprintf(t, sizeof t, "%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(d, sizeof d, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
  return {t, d};
}

// The block opens with a line break and ends each sentence with one, so the "\r\nOK\r\n" that
// callers append is set off by a blank line.
std::string lines(const std::vector<std::string>& sentences) {
  std::string out = "\r\n";
  for (const auto& s : sentences) out += s + "\r\n";
  return out;
}

// The GSV sentences of one system: every satellite in view, four per sentence.
void add_gsv(std::vector<std::string>* out, const char* talker, int count, int first_prn) {
  if (count <= 0) return;
  // Rounds up: 9 satellites need (9 + 3) / 4 = 3 sentences, the last holding one satellite.
  int total = (count + 3) / 4;
  for (int m = 1; m <= total; ++m) {
    char head[48];
    std::snprintf(head, sizeof head, "%sGSV,%d,%d,%02d", talker, total, m, count);
    std::string body = head;
    for (int i = (m - 1) * 4; i < count && i < m * 4; ++i) {
      char sat[32];
      // Number, elevation, azimuth and signal strength follow from the index alone, so replies
      // repeat exactly and stay in range. With first_prn 1, i = 9 gives 10, 73, 333, 39.
      std::snprintf(sat, sizeof sat, ",%02d,%02d,%03d,%02d", first_prn + i, 10 + (i * 7) % 80, (i * 37) % 360,
                    30 + i % 20);
      body += sat;
    }
    out->push_back(gnss_sentence(body));
  }
}

}  // namespace

// XOR over the characters between "$" and "*", neither of which may be part of the body passed in.
uint8_t gnss_nmea_checksum(const std::string& body) {
  uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  return sum;
}

std::string gnss_sentence(const std::string& body) {
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", gnss_nmea_checksum(body));
  return "$" + body + tail;
}

bool GnssEngine::parse_fault(const std::string& word, GnssFault* out) {
  for (const auto& f : kFaults) {
    if (word == f.name) {
      *out = f.fault;
      return true;
    }
  }
  return false;
}

const char* GnssEngine::fault_name(GnssFault fault) {
  for (const auto& f : kFaults) {
    if (f.fault == fault) return f.name;
  }
  return "none";
}

GnssEngine::GnssEngine(const Scenario& sc) : rng_(std::random_device{}()) {
  // A key that is missing or is not a finite number leaves the member's default in place.
  auto real = [&](const char* key, double* v) {
    double d = 0;
    if (sc.has("gnss", key) && to_double(sc.get("gnss", key), &d)) *v = d;
  };
  real("lat", &pos_.lat);
  real("lon", &pos_.lon);
  real("alt", &pos_.alt);
  real("hdop", &pos_.hdop);
  pos_.gps = static_cast<int>(sc.get_int("gnss", "gps", pos_.gps));
  pos_.glonass = static_cast<int>(sc.get_int("gnss", "glonass", pos_.glonass));
  pos_.beidou = static_cast<int>(sc.get_int("gnss", "beidou", pos_.beidou));
  pos_.talker = upper(sc.get("gnss", "talker", pos_.talker)) == "GN" ? "GN" : "GP";
  nofix_polls_ = static_cast<int>(sc.get_int("gnss", "nofix_polls", nofix_polls_));
  // The result can be ignored because parse_fault writes only on a match; an unknown word keeps
  // the initial fault.
  parse_fault(sc.get("gnss", "fault", "none"), &fault_);
  std::stringstream errors(sc.get("gnss", "errors"));
  for (std::string name; std::getline(errors, name, ',');) set_error(trim(name), true);
  compact_ = sc.get("gnss", "format", "blank") == "compact";
  delay_min_ms_ = static_cast<int>(sc.get_int("gnss", "delay_ms_min", 0));
  delay_max_ms_ = static_cast<int>(sc.get_int("gnss", "delay_ms_max", 0));
  epo_ = static_cast<uint32_t>(sc.get_int("gnss", "epo", 0));
  if (!parse_pairs(sc.get("gnss", "cfg", "0,1;3,0"), &cfg_)) cfg_ = {{0, 1}, {3, 0}};
  // Starting powered begins the on-time now but adds nothing to power_changes_, which holds only
  // accepted AT commands.
  if (sc.get_int("gnss", "power", 0) != 0) {
    power_ = true;
    on_since_ = Clock::now();
  }
}

void GnssEngine::attach(AtService& at) {
  // The handler captures this, so the engine must live for as long as the service can call it.
  auto handler = [this](const std::string& line) { return this->at(line); };
  at.add_handler("AT+QXGPS", handler);
  at.add_handler("AT+QXAGPS", handler);
}

int GnssEngine::delay_ms() {
  std::lock_guard<std::mutex> g(lock_);
  // Without a usable upper bound the delay is fixed at the minimum: min 200 and max 0 always wait
  // 200 ms, while 100 and 300 draw a value from 100 to 300 inclusive.
  if (delay_max_ms_ <= 0 || delay_max_ms_ < delay_min_ms_) return delay_min_ms_ > 0 ? delay_min_ms_ : 0;
  std::uniform_int_distribution<int> d(delay_min_ms_ > 0 ? delay_min_ms_ : 0, delay_max_ms_);
  return d(rng_);
}

std::string GnssEngine::at(const std::string& line) {
  // delay_ms() takes and releases lock_ itself, so it has to run before the guard below. Sleeping
  // without the lock lets other threads read and change the state during a long delay.
  int wait = delay_ms();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  std::lock_guard<std::mutex> g(lock_);
  // Recorded as received and before it is judged, so refused commands show up in commands() too.
  commands_.push_back(line);
  return answer(line);
}

std::string GnssEngine::state_reply(const char* name, long value) const {
  return std::string("\r\n") + name + (compact_ ? ":" : ": ") + std::to_string(value) + "\r\n\r\nOK\r\n";
}

// Call with lock_ held. Only a real transition counts: switching on twice keeps the first start
// time, and switching off adds the finished span to on_ms_. Each off-to-on change clears polls_,
// so the polls without a fix start over.
void GnssEngine::change_power(bool on) {
  if (on && !power_) {
    on_since_ = Clock::now();
    polls_ = 0;
  } else if (!on && power_) {
    on_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - on_since_).count();
  }
  power_ = on;
}

// Held: lock_.
std::string GnssEngine::answer(const std::string& raw) {
  const std::string line = upper(raw);
  auto failing = [&](const char* name) { return errors_.count(name) != 0; };
  if (line == "AT+QXGPSPOWER=0" || line == "AT+QXGPSPOWER=1") {
    bool on = line.back() == '1';
    // "power_set" fails both directions, the other two names just one. Returning here leaves the
    // power state and its record unchanged.
    if (failing("power_set") || failing(on ? "power_on" : "power_off")) return kError;
    // A repeated command is recorded even if the power state stays the same.
    power_changes_.push_back(on ? 1 : 0);
    change_power(on);
    return kOk;
  }
  if (line == "AT+QXGPSPOWER?") return failing("power_query") ? kError : state_reply("+QXGPSPOWER", power_ ? 1 : 0);
  if (line == "AT+QXGPS?") {
    if (!power_) return kError;
    // Counted before the reply is built, because nmea_reply() compares a number that includes this
    // poll. Polls refused while the power is off do not count.
    ++polls_;
    return nmea_reply();
  }
  if (line == "AT+QXGPSEPO?") return failing("epo_query") ? kError : state_reply("+QXGPSEPO", epo_);
  if (line.rfind("AT+QXGPSEPO=", 0) == 0) {
    long mode = 0;
    // 12 is the length of "AT+QXGPSEPO="; what follows must be a whole number from 0 to 2.
    if (failing("epo_set") || !to_long(line.substr(12), &mode) || mode < 0 || mode > 2) return kError;
    epo_ = static_cast<uint32_t>(mode);
    return kOk;
  }
  if (line == "AT+QXGPSCFG?") {
    if (failing("cfg_query")) return kError;
    std::string out = "\r\n+QXGPSCFG: " + std::to_string(cfg_.size()) + "\r\n";
    for (const auto& p : cfg_) out += std::to_string(p.first) + "," + std::to_string(p.second) + "\r\n";
    return out + "\r\nOK\r\n";
  }
  if (line.rfind("AT+QXGPSCFG=", 0) == 0) {
    std::vector<std::pair<int, int>> pair;
    // Exactly one pair is taken per command. A known first number has its value replaced in place
    // and a new one goes to the end, so the query keeps its order.
    if (failing("cfg_set") || !parse_pairs(line.substr(12), &pair) || pair.size() != 1) return kError;
    for (auto& p : cfg_) {
      if (p.first == pair[0].first) {
        p.second = pair[0].second;
        return kOk;
      }
    }
    cfg_.push_back(pair[0]);
    return kOk;
  }
  // Anything not matched above ends here, including every line that starts with AT+QXAGPS.
  return kError;
}

// Held: lock_.
std::string GnssEngine::nmea_reply() {
  const Utc now = utc_now();
  const std::string t = pos_.talker;
  const std::string no_fix = gnss_sentence(t + "RMC," + now.time + ",V,,,,,,," + now.date + ",,");
  // The faults that return inside this switch take precedence over the poll count; oversize, nook
  // and none go on below.
  switch (fault_) {
    case GnssFault::error:
      return kError;
    case GnssFault::silent:
      return "";
    case GnssFault::never:
      return lines({no_fix}) + "\r\nOK\r\n";
    // Status "A" and fix quality 1 claim a valid fix while the coordinate fields stay blank.
    case GnssFault::empty:
      return lines({gnss_sentence(t + "RMC," + now.time + ",A,,,,,0.0,0.0," + now.date + ",,"),
                    gnss_sentence(t + "GGA," + now.time + ",,,,,1,08,0.9,545.4,M,46.9,M,,")}) +
             "\r\nOK\r\n";
    case GnssFault::garbage: {
      const std::string fix_body = t + "RMC," + now.time + ",A," + coordinate(pos_.lat, true) + "," +
                                   coordinate(pos_.lon, false) + ",0.0,0.0," + now.date + ",,";
      char wrong[8];
      // XOR with a nonzero constant always yields a checksum different from the right one.
      std::snprintf(wrong, sizeof wrong, "*%02X", gnss_nmea_checksum(fix_body) ^ 0x5A);
      std::string out = "\r\n$" + fix_body + wrong + "\r\n";
      out += "$GPTXT," + std::string(300, 'Z') + "\r\n";
      // The explicit length takes the nine literal bytes and the terminator, so zero bytes really
      // get into the line instead of ending the string.
      out += std::string("\x01\x02\xfe\xff$\x80\x7fGP", 10) + std::string(1, '\0') + "\r\n";
      out += fix_body + "\r\n";  // no "$"
      return out + "\r\nOK\r\n";
    }
    default:
      break;
  }
  // With nofix_polls_ at 2, polls 1 and 2 after power-on report no fix and the third reports one.
  // The oversize fault skips this wait.
  if (fault_ != GnssFault::oversize && polls_ <= nofix_polls_) return lines({no_fix}) + "\r\nOK\r\n";
  char fixed[96];
  std::snprintf(fixed, sizeof fixed, "1,%02d,%.1f,%.1f,M,46.9,M,,", pos_.gps + pos_.glonass + pos_.beidou, pos_.hdop,
                pos_.alt);
  std::vector<std::string> s = {gnss_sentence(t + "RMC," + now.time + ",A," + coordinate(pos_.lat, true) + "," +
                                              coordinate(pos_.lon, false) + ",0.0,0.0," + now.date + ",,"),
                                gnss_sentence(t + "GGA," + now.time + "," + coordinate(pos_.lat, true) + "," +
                                              coordinate(pos_.lon, false) + "," + fixed)};
  add_gsv(&s, "GP", pos_.gps, 1);
  add_gsv(&s, "GL", pos_.glonass, 65);
  add_gsv(&s, "BD", pos_.beidou, 201);
  // The size measured is that of the joined text, line breaks included. The fallback of 4
  // satellites matters because add_gsv adds nothing for a count of zero, and the loop would then
  // never end.
  if (fault_ == GnssFault::oversize) {
    // The fix first, then more satellite lines than the query's buffer holds.
    while (lines(s).size() < 2600) add_gsv(&s, "GP", pos_.gps > 0 ? pos_.gps : 4, 1);
  }
  // Complete sentences, but the closing OK is left out.
  if (fault_ == GnssFault::nook) return lines(s);
  return lines(s) + "\r\nOK\r\n";
}

// Replies begin with "OK" or "ERROR". Most branches test word count and value ranges in their
// condition, so a known word with bad arguments usually falls through to "ERROR unknown command".
std::string GnssEngine::command(const std::string& line) {
  std::vector<std::string> w = words(line);
  if (w.empty()) return "ERROR empty command";
  const std::string& op = w[0];
  long a = 0, b = 0, c = 0;
  if (op == "show" && w.size() == 1) {
    // position() locks by itself and so must finish before the guard two lines down; the other way
    // round would deadlock.
    GnssPosition p = position();
    std::ostringstream out;
    std::lock_guard<std::mutex> g(lock_);
    out << "OK power " << (power_ ? 1 : 0) << " epo " << epo_ << " polls " << polls_ << " changes "
        << power_changes_.size() << " fault " << fault_name(fault_) << " nofix " << nofix_polls_ << " fix " << p.lat
        << " " << p.lon << " " << p.alt << " " << p.hdop << " sats " << p.gps << "/" << p.glonass << "/" << p.beidou
        << " talker " << p.talker << " cfg";
    for (const auto& pr : cfg_) out << " " << pr.first << "," << pr.second;
    return out.str();
  }
  if (op == "fix" && (w.size() >= 3 && w.size() <= 5)) {
    // Starting from the current position keeps altitude and hdop when they are not given. Nothing
    // is stored until all values have parsed, so an error changes nothing.
    GnssPosition p = position();
    if (!to_double(w[1], &p.lat) || !to_double(w[2], &p.lon) || std::fabs(p.lat) > 90 || std::fabs(p.lon) > 180) {
      return "ERROR bad position";
    }
    if (w.size() >= 4 && !to_double(w[3], &p.alt)) return "ERROR bad altitude";
    if (w.size() == 5 && (!to_double(w[4], &p.hdop) || p.hdop < 0)) return "ERROR bad hdop";
    set_position(p);
    return "OK";
  }
  // The limit of 99 keeps each count within the two digits of its GSV field.
  if (op == "sats" && w.size() == 4 && to_long(w[1], &a) && to_long(w[2], &b) && to_long(w[3], &c) && a >= 0 &&
      b >= 0 && c >= 0 && a < 100 && b < 100 && c < 100) {
    GnssPosition p = position();
    p.gps = static_cast<int>(a);
    p.glonass = static_cast<int>(b);
    p.beidou = static_cast<int>(c);
    set_position(p);
    return "OK";
  }
  if (op == "talker" && w.size() == 2 && (upper(w[1]) == "GP" || upper(w[1]) == "GN")) {
    GnssPosition p = position();
    p.talker = upper(w[1]);
    set_position(p);
    return "OK";
  }
  if (op == "nofix" && w.size() == 2 && to_long(w[1], &a) && a >= 0) {
    set_nofix_polls(static_cast<int>(a));
    return "OK";
  }
  GnssFault f;
  // f has no initial value; it is read only after parse_fault has returned true and set it.
  if (op == "fault" && w.size() == 2 && parse_fault(w[1], &f)) {
    set_fault(f);
    return "OK";
  }
  if (op == "error" && w.size() == 3 && (w[2] == "on" || w[2] == "off")) {
    return set_error(w[1], w[2] == "on") ? "OK" : "ERROR unknown command name";
  }
  if (op == "format" && w.size() == 2 && (w[1] == "blank" || w[1] == "compact")) {
    set_compact_format(w[1] == "compact");
    return "OK";
  }
  if (op == "delay" && w.size() == 3 && to_long(w[1], &a) && to_long(w[2], &b) && a >= 0 && b >= a) {
    set_delay(static_cast<int>(a), static_cast<int>(b));
    return "OK";
  }
  if (op == "power" && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
    set_power(w[1] == "1");
    return "OK";
  }
  if (op == "epo" && w.size() == 2 && to_long(w[1], &a) && a >= 0 && a <= 2) {
    set_epo(static_cast<uint32_t>(a));
    return "OK";
  }
  if (op == "cfg" && w.size() == 2 && w[1] == "clear") {
    set_cfg({});
    return "OK";
  }
  if (op == "cfg" && w.size() == 3 && to_long(w[1], &a) && to_long(w[2], &b)) {
    // Edits cfg_ in place and therefore takes the lock here, unlike the branches that go through a
    // setter.
    std::lock_guard<std::mutex> g(lock_);
    for (auto& p : cfg_) {
      if (p.first == a) {
        p.second = static_cast<int>(b);
        return "OK";
      }
    }
    cfg_.emplace_back(static_cast<int>(a), static_cast<int>(b));
    return "OK";
  }
  if (op == "records" && w.size() == 2 && w[1] == "clear") {
    clear_records();
    return "OK";
  }
  return "ERROR unknown command";
}

void GnssEngine::set_position(const GnssPosition& position) {
  std::lock_guard<std::mutex> g(lock_);
  pos_ = position;
}

// Returns a copy, so the caller's values stay consistent after the lock is released.
GnssPosition GnssEngine::position() const {
  std::lock_guard<std::mutex> g(lock_);
  return pos_;
}

void GnssEngine::set_nofix_polls(int polls) {
  std::lock_guard<std::mutex> g(lock_);
  nofix_polls_ = polls;
}

void GnssEngine::set_fault(GnssFault fault) {
  std::lock_guard<std::mutex> g(lock_);
  fault_ = fault;
}

// False means an unknown name and no change. Setting a name that is already set, or clearing one
// that is not, still returns true.
bool GnssEngine::set_error(const std::string& name, bool on) {
  for (const char* known : kErrorNames) {
    if (name != known) continue;
    std::lock_guard<std::mutex> g(lock_);
    if (on) {
      errors_.insert(name);
    } else {
      errors_.erase(name);
    }
    return true;
  }
  return false;
}

void GnssEngine::set_compact_format(bool compact) {
  std::lock_guard<std::mutex> g(lock_);
  compact_ = compact;
}

// The values are stored unchecked; delay_ms() treats a maximum below the minimum as a fixed delay.
void GnssEngine::set_delay(int min_ms, int max_ms) {
  std::lock_guard<std::mutex> g(lock_);
  delay_min_ms_ = min_ms;
  delay_max_ms_ = max_ms;
}

// Unlike the AT command, this leaves power_changes_ alone, so that list shows only what came in
// over AT.
void GnssEngine::set_power(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  change_power(on);
}

void GnssEngine::set_epo(uint32_t state) {
  std::lock_guard<std::mutex> g(lock_);
  epo_ = state;
}

void GnssEngine::set_cfg(const std::vector<std::pair<int, int>>& pairs) {
  std::lock_guard<std::mutex> g(lock_);
  cfg_ = pairs;
}

bool GnssEngine::power() const {
  std::lock_guard<std::mutex> g(lock_);
  return power_;
}

uint32_t GnssEngine::epo() const {
  std::lock_guard<std::mutex> g(lock_);
  return epo_;
}

std::vector<std::pair<int, int>> GnssEngine::cfg() const {
  std::lock_guard<std::mutex> g(lock_);
  return cfg_;
}

std::vector<int> GnssEngine::power_changes() const {
  std::lock_guard<std::mutex> g(lock_);
  return power_changes_;
}

// Adds the span still running to the finished ones without storing it: 500 ms from earlier plus
// 200 ms since the last power-on gives 700.
int64_t GnssEngine::on_time_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  int64_t ms = on_ms_;
  if (power_) ms += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - on_since_).count();
  return ms;
}

int GnssEngine::polls() const {
  std::lock_guard<std::mutex> g(lock_);
  return polls_;
}

std::vector<std::string> GnssEngine::commands() const {
  std::lock_guard<std::mutex> g(lock_);
  return commands_;
}

void GnssEngine::clear_records() {
  std::lock_guard<std::mutex> g(lock_);
  power_changes_.clear();
  commands_.clear();
  on_ms_ = 0;
  // While powered, the running span must restart as well, or on_time_ms() would still include time
  // from before the clear. The poll count is not reset here.
  if (power_) on_since_ = Clock::now();
}

}  // namespace xrv_sim
