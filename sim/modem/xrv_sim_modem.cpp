// The simulated modem's public face: events and the control command language.
#include "xrv_sim_modem.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "xrv_qmi_client.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

// Service names of the control language, or numbers.
// The forms of each command word, given back when the word comes alone.
const struct {
  // Compared with the first word of a command only after no branch of command() has taken the
  // line.
  const char* word;
  // Both the help text from usage() and the "ERROR usage:" reply come from here, so a new form of
  // a command has to be added here as well.
  const char* forms;
} kUsage[] = {
    {"reg", "reg <state> <ps_attach> <roaming 0|1>"},
    {"opmode", "opmode <mode>"},
    {"sim", "sim plug|unplug <slot 0|1>"},
    {"euicc",
     "euicc profiles <n> | euicc show | euicc profile ... | euicc csim ... | euicc lpa ... | euicc eid [<eid>]"},
    {"euiccprofile", "euiccprofile <iccid>|none"},
    {"cardreg", "cardreg on <delay_ms> <default 0-4>|off | cardreg <iccid> <state 0-4>"},
    {"slotswitch", "slotswitch stuck|normal"},
    {"drop",
     "drop <4|6> (the network ends the data call's IPv4 or IPv6 session) | "
     "drop after <ms>|off (it ends each call that long after it is up, or no more)"},
    {"traffic", "traffic <rx bytes> <tx bytes>"},
    {"pdc", "pdc refresh [nocomplete]"},
    {"restart",
     "restart [<ms down>] (the QMI service ends, every client's connection and data session with it, and serves "
     "again that long after, 1000 by default)"},
    {"faults", "faults clear"},
    {"fault",
     "fault <dms|nas|uim|wds|pdc|wms> <msg id> none|timeout|bare|rc <rc>|result <result> <error>|late <ms> [count]"},
    {"indfault", "indfault <dms|nas|uim|wds|pdc|wms> <msg id> none|never|twice|other|late <ms> [count]"},
    {"get",
     "get imei|opmode|reg|slot|attach|traffic | get starts <4|6> (how many IPv4 or IPv6 data sessions the modem "
     "started so far)"},
    {"cell", "cell <id> (the serving cell)"},
    {"lac", "lac <0-65535>"},
    {"tac", "tac <0-65535>"},
    {"plmn", "plmn <mcc> <mnc> [pcs] (0-999 each)"},
    {"rssi", "rssi <lte|gsm|wcdma|cdma|tdscdma> <dBm -128..127>|none"},
    {"network", "network (shows the serving cell, area codes, network and signal)"},
};

// Tries the names first and then a number. Base 0 lets the prefix choose the notation, so 0x0B and
// 11 are the same service.
bool service_of(const std::string& word, uint32_t* out) {
  static const struct {
    const char* name;
    uint32_t id;
  } kNames[] = {{"dms", XRV_QMI_SVC_DMS}, {"nas", XRV_QMI_SVC_NAS}, {"uim", XRV_QMI_SVC_UIM},
                {"wds", XRV_QMI_SVC_WDS}, {"pdc", XRV_QMI_SVC_PDC}, {"wms", XRV_QMI_SVC_WMS}};
  for (const auto& n : kNames) {
    if (word == n.name) {
      *out = n.id;
      return true;
    }
  }
  char* end = nullptr;
  unsigned long v = std::strtoul(word.c_str(), &end, 0);
  if (word.empty() || *end) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Base 0 applies to every numeric argument read through this: "0x10" is 16 and "010" is octal, 8.
// Signs are accepted, so callers that need a range check it themselves.
bool number(const std::string& word, long* out) {
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 0);
  if (word.empty() || *end) return false;
  *out = v;
  return true;
}

// A byte count: decimal digits only, up to 2^64 - 1.
bool counter(const std::string& word, unsigned long long* out) {
  // The digit test comes first because strtoull accepts a sign and would turn "-1" into 2^64 - 1.
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number. 18446744073709551616 is one too many and fails.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(word.c_str(), &end, 10);
  if (errno == ERANGE || *end) return false;
  *out = v;
  return true;
}

}  // namespace

// lpa_ is built on *euicc_, so the class must declare euicc_ before it: members are initialised in
// order of declaration, not in the order written here.
Modem::Modem(const Scenario& scenario)
    : core_(new ModemCore(scenario)), euicc_(new Euicc(scenario)), lpa_(new EuiccLpaServer(*euicc_)) {
  // Lines that reach the core's control hook run through the same command() as direct calls.
  core_->control = [this](const std::string& line) { return command(line); };
  add_command("sms", [this](const std::string& rest) { return sms_command(rest); });
  // A scenario that lists the eUICC's profiles sets slot 1 from them; afterwards
  // every change of the enabled profile reaches slot 1 with its indications.
  if (scenario.get_int("euicc", "profiles", 0) > 0) core_->uim_follow_euicc(euicc_->enabled_iccid(), false);
  // Set only after the initial take-over above, so that one does not also arrive as a change.
  euicc_->set_listener([this] { core_->uim_follow_euicc(euicc_->enabled_iccid(), true); });
}

Modem::~Modem() {
  // The listener reaches into core_, so it is taken off first. The LPA server then waits out its
  // connections while the card and the core they act on still exist.
  euicc_->set_listener(nullptr);
  lpa_->stop();
  core_->stop();
}

// The LPA server starts only once the core is up. If it is the one that fails, the core keeps
// running until stop() or the destructor.
bool Modem::start() { return core_->start() && lpa_->start(); }
void Modem::stop() {
  // Goes first because an LPA request that changes a profile reaches the core through the card's
  // listener.
  lpa_->stop();
  core_->stop();
}

void Modem::set_fault(uint32_t service, uint32_t msg_id, const Fault& fault) {
  core_->set_fault(service, msg_id, fault);
}
void Modem::clear_faults() { core_->clear_faults(); }
void Modem::set_indication_fault(uint32_t service, uint32_t msg_id, const IndicationFault& fault) {
  core_->set_indication_fault(service, msg_id, fault);
}

void Modem::set_registration(uint32_t reg_state, uint32_t ps_attach, bool roaming) {
  core_->nas_set_registration(reg_state, ps_attach, roaming);
}
void Modem::set_operating_mode(uint32_t mode) { core_->dms_set_operating_mode(mode); }
void Modem::plug_sim(int slot) { core_->uim_set_card(slot, true); }
void Modem::unplug_sim(int slot) { core_->uim_set_card(slot, false); }
void Modem::set_euicc_profiles(int count) { core_->uim_set_euicc_profiles(count); }
void Modem::set_euicc_profile(const std::string& iccid) { core_->uim_profile_changed(iccid); }
void Modem::set_card_registration(bool per_card, uint32_t delay_ms, uint32_t default_state) {
  // The settings change together under the core's lock. States given for single ICCIDs are not
  // touched, so they outlast "cardreg off" and a new "cardreg on".
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  CardNetwork& n = core_->st.card_network;
  n.per_card = per_card;
  n.delay_ms = delay_ms;
  n.default_state = default_state;
}
void Modem::set_card_registration_state(const std::string& iccid, uint32_t state) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  // Adds the ICCID or replaces its earlier state, whether or not per-card registration is switched
  // on.
  core_->st.card_network.states[iccid] = state;
}
void Modem::drop_data_session(uint32_t family) { core_->wds_drop(family); }
void Modem::end_sessions_after(int32_t ms) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  // Any negative value is stored as -1, meaning off; 0 is kept as a delay of its own.
  core_->st.data.end_after_ms = ms < 0 ? -1 : ms;
}
bool Modem::add_traffic(uint64_t rx_bytes, uint64_t tx_bytes) { return core_->traffic_add(rx_bytes, tx_bytes); }
void Modem::pdc_refresh(bool complete) { core_->pdc_refresh_events(complete); }
void Modem::restart_service(uint32_t down_ms) { core_->restart_service(down_ms); }
uint32_t Modem::service_restarts() const { return core_->service_restarts(); }
void Modem::send_indication(uint32_t service, uint32_t msg_id, const void* bytes, size_t len) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  // The filter accepts each client, so none is left out on its account.
  core_->indicate(service, msg_id, bytes, len, [](const ClientConn&) { return true; });
}

ModemState Modem::state() const {
  // Returns a copy made under the lock, so the caller gets one consistent moment that later
  // changes do not reach.
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  return core_->st;
}

uint32_t Modem::request_count(uint32_t service, uint32_t msg_id) const { return core_->request_count(service, msg_id); }

std::vector<std::chrono::steady_clock::time_point> Modem::request_times(uint32_t service, uint32_t msg_id) const {
  return core_->request_times(service, msg_id);
}

std::vector<std::string> Modem::usage() {
  std::vector<std::string> lines;
  for (const auto& u : kUsage) lines.emplace_back(u.forms);
  return lines;
}

// Each branch tests word count, keywords and numbers together, so a line that does not fit falls
// on to the next branch and in the end to the usage reply. The reply starts with "OK" or "ERROR",
// except that network_command's is passed on as it is.
std::string Modem::command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty()) return "ERROR empty command";
  // network_command sees the line before any branch below and ends the matter by returning true.
  if (std::string mine; network_command(line, w, &mine)) return mine;
  // Shared scratch numbers. A branch that fails may leave a value in them, so each branch parses
  // its own before use.
  long a = 0, b = 0, c = 0;
  const std::string& op = w[0];
  if (op == "reg" && w.size() == 4 && number(w[1], &a) && number(w[2], &b) && number(w[3], &c)) {
    set_registration(static_cast<uint32_t>(a), static_cast<uint32_t>(b), c != 0);
    return "OK";
  }
  if (op == "opmode" && w.size() == 2 && number(w[1], &a)) {
    set_operating_mode(static_cast<uint32_t>(a));
    return "OK";
  }
  // Slots are 0 and 1. A second word other than plug or unplug runs out of this block and gets the
  // usage reply.
  if (op == "sim" && w.size() == 3 && number(w[2], &a) && (a == 0 || a == 1)) {
    if (w[1] == "plug") {
      plug_sim(static_cast<int>(a));
      return "OK";
    }
    if (w[1] == "unplug") {
      unplug_sim(static_cast<int>(a));
      return "OK";
    }
  }
  // Has to stand before the general euicc branch further down, which would otherwise take this
  // line. A negative count does go there.
  if (op == "euicc" && w.size() == 3 && w[1] == "profiles" && number(w[2], &a) && a >= 0) {
    set_euicc_profiles(static_cast<int>(a));
    return "OK";
  }
  if (op == "euiccprofile" && w.size() == 2) {
    // "none" is passed on as an empty ICCID.
    set_euicc_profile(w[1] == "none" ? std::string() : w[1]);
    return "OK";
  }
  if (op == "cardreg" && w.size() == 2 && w[1] == "off") {
    set_card_registration(false);
    return "OK";
  }
  // "cardreg on 500 2" makes registration per card with a delay of 500 ms and state 2 as the
  // default for cards without one of their own.
  if (op == "cardreg" && w.size() == 4 && w[1] == "on" && number(w[2], &a) && number(w[3], &b) && a >= 0 && b >= 0 &&
      b <= 4) {
    set_card_registration(true, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    return "OK";
  }
  if (op == "cardreg" && w.size() == 3 && number(w[2], &a) && a >= 0 && a <= 4) {
    set_card_registration_state(w[1], static_cast<uint32_t>(a));
    return "OK";
  }
  // The word "euicc" is cut off, so the card's own command parser sees "profile", "csim", "lpa"
  // and so on as its first word.
  if (op == "euicc" && w.size() >= 2) return euicc_->command(std::vector<std::string>(w.begin() + 1, w.end()));
  if (op == "slotswitch" && w.size() == 2 && (w[1] == "stuck" || w[1] == "normal")) {
    std::lock_guard<std::recursive_mutex> g(core_->mu);
    core_->st.slot_switch_stuck = w[1] == "stuck";
    return "OK";
  }
  if (op == "drop" && w.size() == 2 && number(w[1], &a) && (a == 4 || a == 6)) {
    drop_data_session(static_cast<uint32_t>(a));
    return "OK";
  }
  // The upper bound keeps the cast to int32_t below from changing the value. For "off" the number
  // is never parsed and -1 goes in its place.
  if (op == "drop" && w.size() == 3 && w[1] == "after" &&
      (w[2] == "off" || (number(w[2], &a) && a >= 0 && a <= INT32_MAX))) {
    end_sessions_after(w[2] == "off" ? -1 : static_cast<int32_t>(a));
    return "OK";
  }
  // Three words are enough to claim the line, so a bad number gets its own error here and not the
  // usage reply.
  if (op == "traffic" && w.size() == 3) {
    unsigned long long rx = 0, tx = 0;
    if (!counter(w[1], &rx) || !counter(w[2], &tx)) return "ERROR bad byte count";
    return add_traffic(rx, tx) ? "OK" : "ERROR data interface down";
  }
  if (op == "pdc" && (w.size() == 2 || (w.size() == 3 && w[2] == "nocomplete")) && w[1] == "refresh") {
    // Two words ask for a complete refresh; the third, "nocomplete", makes this false.
    pdc_refresh(w.size() == 2);
    return "OK";
  }
  // The down time may be at most 600000 ms, ten minutes; a bare "restart" uses kRestartDownMs.
  if (op == "restart" && (w.size() == 1 || (w.size() == 2 && number(w[1], &a) && a >= 0 && a <= 600000))) {
    restart_service(w.size() == 1 ? kRestartDownMs : static_cast<uint32_t>(a));
    return "OK";
  }
  if (op == "faults" && w.size() == 2 && w[1] == "clear") {
    clear_faults();
    return "OK";
  }
  uint32_t svc = 0;
  if (op == "fault" && w.size() >= 4 && service_of(w[1], &svc) && number(w[2], &a)) {
    Fault f;
    // Index of the word after the kind and its arguments, where an optional count may stand. For
    // "fault nas 0x24 rc 5 2" it becomes 5, so the last word is the count, 2.
    size_t next = 4;
    const std::string& kind = w[3];
    if (kind == "none") {
      f.kind = Fault::kNone;
    } else if (kind == "timeout") {
      f.kind = Fault::kTimeout;
    } else if (kind == "bare") {
      // A kind with missing or bad arguments fails its own test and drops through to "ERROR bad
      // fault".
      f.kind = Fault::kBare;
    } else if (kind == "rc" && w.size() >= 5 && number(w[4], &b)) {
      f.kind = Fault::kRc;
      f.rc = static_cast<int>(b);
      next = 5;
    } else if (kind == "result" && w.size() >= 6 && number(w[4], &b) && number(w[5], &c)) {
      f.kind = Fault::kResult;
      f.result = static_cast<uint32_t>(b);
      f.error = static_cast<uint32_t>(c);
      next = 6;
    } else if (kind == "late" && w.size() >= 5 && number(w[4], &b) && b >= 0) {
      f.kind = Fault::kLate;
      f.delay_ms = static_cast<uint32_t>(b);
      next = 5;
    } else {
      return "ERROR bad fault";
    }
    if (w.size() > next) {
      // Exactly one word may follow, and it must be a number. Nothing is set before this check
      // passes, so a bad line leaves earlier faults alone; without a count, the default of Fault
      // holds.
      if (w.size() != next + 1 || !number(w[next], &c)) return "ERROR bad fault count";
      f.count = static_cast<int>(c);
    }
    set_fault(svc, static_cast<uint32_t>(a), f);
    return "OK";
  }
  if (op == "indfault" && w.size() >= 4 && service_of(w[1], &svc) && number(w[2], &a)) {
    IndicationFault f;
    // Same scheme as for faults: 4 after a plain kind, 5 after "late" with its delay.
    size_t next = 4;
    const std::string& kind = w[3];
    if (kind == "none") {
      f.kind = IndicationFault::kNone;
    } else if (kind == "never") {
      f.kind = IndicationFault::kNever;
    } else if (kind == "twice") {
      f.kind = IndicationFault::kTwice;
    } else if (kind == "other") {
      f.kind = IndicationFault::kOtherClients;
    } else if (kind == "late" && w.size() >= 5 && number(w[4], &b) && b >= 0) {
      f.kind = IndicationFault::kLate;
      f.delay_ms = static_cast<uint32_t>(b);
      next = 5;
    } else {
      return "ERROR bad indication fault";
    }
    if (w.size() > next) {
      if (w.size() != next + 1 || !number(w[next], &c)) return "ERROR bad fault count";
      f.count = static_cast<int>(c);
    }
    set_indication_fault(svc, static_cast<uint32_t>(a), f);
    return "OK";
  }
  if (op == "get" && w.size() == 3 && w[1] == "starts" && number(w[2], &a) && (a == 4 || a == 6)) {
    std::lock_guard<std::recursive_mutex> g(core_->mu);
    auto n = core_->st.session_starts.find(static_cast<uint32_t>(a));
    // A family that has no entry yet has started no session, so it reads as 0.
    return "OK " + std::to_string(n == core_->st.session_starts.end() ? 0u : n->second);
  }
  if (op == "get" && w.size() == 2) {
    // One copy serves all the queries below, so values printed together, such as rx and tx, belong
    // to the same moment and no lock is held while formatting.
    ModemState s = state();
    if (w[1] == "imei") return "OK " + s.identity.imei;
    if (w[1] == "opmode") return "OK " + std::to_string(s.operating_mode);
    if (w[1] == "reg") {
      return "OK " + std::to_string(s.network.registration) + " " + std::to_string(s.network.ps_attach) + " " +
             (s.network.roaming ? "1" : "0");
    }
    if (w[1] == "traffic") {
      if (!s.traffic.present) return "OK none";
      return "OK " + std::to_string(s.traffic.rx_bytes) + " " + std::to_string(s.traffic.tx_bytes);
    }
    if (w[1] == "attach") {
      // The LTE attach APN: the first profile of the attach list, by its APN.
      if (!s.attach_list_valid || s.attach_list.empty()) return "OK none";
      // The list holds profile numbers, and one may name a profile that does not exist; that reads
      // as "none" too. Otherwise the reply is the number and the APN, such as "OK 1 internet".
      auto p = s.profiles.find(static_cast<uint8_t>(s.attach_list.front()));
      return p == s.profiles.end() ? "OK none" : "OK " + std::to_string(p->first) + " " + p->second.apn;
    }
    if (w[1] == "slot") {
      for (int i = 0; i < 2; ++i) {
        // The lowest active slot is reported.
        if (s.slots[i].active) return "OK " + std::to_string(i);
      }
      return "OK none";
    }
  }
  // A command word alone or in a form it does not take: its forms tell what
  // it takes.
  for (const auto& u : kUsage) {
    // Reached by a known word in a form no branch accepted; a word missing from the table is
    // reported as unknown.
    if (op == u.word) return std::string("ERROR usage: ") + u.forms;
  }
  return "ERROR unknown command (modem help lists the commands)";
}

std::string Modem::csim(const std::string& line) {
  int slot;
  {
    // The core's lock covers only the choice of slot and is released before the exchange, so a
    // slow exchange does not hold up the modem.
    std::lock_guard<std::recursive_mutex> g(core_->mu);
    slot = core_->active_slot();
    // A slot whose card is not in state 1, or is not powered, counts as no card, -1.
    if (slot >= 0 && (core_->st.slots[slot].card_state != 1 || !core_->st.slots[slot].powered)) slot = -1;
  }
  // Lets one caller at a time compare the slot, reset the channels and run the exchange, so no
  // other APDU can slip in between the reset and its command.
  std::lock_guard<std::mutex> g(csim_lock_);
  // A card that was switched away from and back has been reset meanwhile.
  if (slot != csim_slot_) euicc_->reset_channels();
  // Remembered even when it is -1, so calls that see slot 1, then no card, then slot 1 again reset
  // the channels both times.
  csim_slot_ = slot;
  return csim_exchange(line, slot, *euicc_);
}

}  // namespace xrv_sim
