// The serving network at run time: cell, area codes, PLMN and signal, and the
// control words that further parts of the module add to the modem's language.
#include <cstdlib>
#include <sstream>

#include "xrv_sim_modem.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

// An unsigned value up to max, decimal or 0x hexadecimal.
bool unsigned_of(const std::string& word, unsigned long max, unsigned long* out) {
  // strtoul accepts a sign and would turn "-1" into a huge value, so signs are refused before
  // parsing.
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(word.c_str(), &end, 0);
  // Text left after the number, as in "12x", is refused, and out is written only on success.
  if (*end || v > max) return false;
  *out = v;
  return true;
}

// Decimal only, with both bounds included: for the range -128 to 127, "-128" passes and "-129"
// fails. A number too large for long is clamped by strtol and then fails the range check. On
// failure out is untouched.
bool signed_of(const std::string& word, long min, long max, long* out) {
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

void Modem::set_serving_cell(uint32_t cell_id) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  core_->st.network.cell_id = cell_id;
  core_->nas_serving_system_changed();
}

// Both codes change under one lock and raise a single indication, so clients don't see a new LAC
// paired with an old TAC.
void Modem::set_area_codes(uint16_t lac, uint16_t tac) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  core_->st.network.lac = lac;
  core_->st.network.tac = tac;
  core_->nas_serving_system_changed();
}

void Modem::set_plmn(uint16_t mcc, uint16_t mnc, bool three_digit_mnc) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  core_->st.network.mcc = mcc;
  core_->st.network.mnc = mnc;
  core_->st.network.pcs = three_digit_mnc;
  core_->nas_serving_system_changed();
}

// Returns false for an unknown radio name and changes nothing. No indication is raised; clients
// see the new value at their next signal query.
bool Modem::set_rssi(const std::string& rat, bool present, int dbm) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  Network& n = core_->st.network;
  // An int8_t holds -128 to 127, the range that the rssi command enforces before it calls this.
  int8_t v = static_cast<int8_t>(dbm);
  if (rat == "lte") {
    n.has_rssi_lte = present;
    n.rssi_lte = v;
  } else if (rat == "gsm") {
    n.has_rssi_gsm = present;
    n.rssi_gsm = v;
  } else if (rat == "wcdma") {
    n.has_rssi_wcdma = present;
    n.rssi_wcdma = v;
  } else if (rat == "cdma") {
    n.has_rssi_cdma = present;
    n.rssi_cdma = v;
  } else if (rat == "tdscdma") {
    n.has_rssi_tdscdma = present;
    n.rssi_tdscdma = static_cast<float>(dbm);
  } else {
    return false;
  }
  return true;
}

// Adding a word a second time replaces its function. The table has its own lock, separate from the
// modem state's mutex.
void Modem::add_command(const std::string& word, std::function<std::string(const std::string& rest)> fn) {
  std::lock_guard<std::mutex> g(extensions_lock_);
  extensions_[word] = std::move(fn);
}

// True means the word was handled, even if the answer is an error; false leaves answer unwritten.
// The word list must not be empty, since w[0] is read at once.
bool Modem::network_command(const std::string& line, const std::vector<std::string>& w, std::string* answer) {
  const std::string& op = w[0];
  std::function<std::string(const std::string&)> ext;
  {
    // The function is copied out and called after the lock is released, so an extension may itself
    // call add_command without deadlock. Extensions are looked up first and so take precedence
    // over the built-in words below.
    std::lock_guard<std::mutex> g(extensions_lock_);
    auto it = extensions_.find(op);
    if (it != extensions_.end()) ext = it->second;
  }
  if (ext) {
    // The extension gets the raw text after its word, leading space included: "foo a b" passes " a
    // b".
    size_t at = line.find(op) + op.size();
    *answer = ext(line.substr(at));
    return true;
  }
  unsigned long a = 0, b = 0;
  long dbm = 0;
  if (op == "cell") {
    if (w.size() != 2 || !unsigned_of(w[1], 0xFFFFFFFFul, &a)) {
      *answer = "ERROR cell <id>";
    } else {
      set_serving_cell(static_cast<uint32_t>(a));
      *answer = "OK";
    }
    return true;
  }
  if (op == "lac" || op == "tac") {
    if (w.size() != 2 || !unsigned_of(w[1], 0xFFFFul, &a)) {
      *answer = "ERROR " + op + " <0-65535>";
    } else {
      // set_area_codes writes both codes, so the one not named is read first and passed back
      // unchanged.
      Network n = state().network;
      set_area_codes(op == "lac" ? static_cast<uint16_t>(a) : n.lac, op == "tac" ? static_cast<uint16_t>(a) : n.tac);
      *answer = "OK";
    }
    return true;
  }
  if (op == "plmn") {
    if ((w.size() != 3 && !(w.size() == 4 && w[3] == "pcs")) || !unsigned_of(w[1], 999, &a) ||
        !unsigned_of(w[2], 999, &b)) {
      *answer = "ERROR plmn <mcc> <mnc> [pcs]";
    } else {
      // The check above lets a fourth word through only if it is "pcs", so the word count alone
      // tells whether the MNC has three digits.
      set_plmn(static_cast<uint16_t>(a), static_cast<uint16_t>(b), w.size() == 4);
      *answer = "OK";
    }
    return true;
  }
  if (op == "rssi") {
    bool none = w.size() == 3 && w[2] == "none";
    // The order matters: set_rssi runs only once the value has parsed, and its false for an
    // unknown radio gives the same error. With "none" dbm stays 0 and the radio's signal is marked
    // absent.
    if (w.size() != 3 || (!none && !signed_of(w[2], -128, 127, &dbm)) ||
        !set_rssi(w[1], !none, static_cast<int>(dbm))) {
      *answer = "ERROR rssi <lte|gsm|wcdma|cdma|tdscdma> <dBm>|none";
    } else {
      *answer = "OK";
    }
    return true;
  }
  if (op == "network" && w.size() == 1) {
    Network n = state().network;
    std::ostringstream out;
    // With the default network this gives "OK cell 1193046 lac 4660 tac 22136 plmn 460 1 rssi
    // lte=-70". The casts to int are needed because a stream prints an int8_t as a character.
    out << "OK cell " << n.cell_id << " lac " << n.lac << " tac " << n.tac << " plmn " << n.mcc << " " << n.mnc
        << (n.pcs ? " pcs" : "") << " rssi";
    if (n.has_rssi_lte) out << " lte=" << static_cast<int>(n.rssi_lte);
    if (n.has_rssi_gsm) out << " gsm=" << static_cast<int>(n.rssi_gsm);
    if (n.has_rssi_wcdma) out << " wcdma=" << static_cast<int>(n.rssi_wcdma);
    if (n.has_rssi_cdma) out << " cdma=" << static_cast<int>(n.rssi_cdma);
    if (n.has_rssi_tdscdma) out << " tdscdma=" << n.rssi_tdscdma;
    *answer = out.str();
    return true;
  }
  return false;
}

}  // namespace xrv_sim
