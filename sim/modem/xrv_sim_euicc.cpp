/*
 * Simulates an eSIM card at APDU level, with console commands that change its profiles and faults.
 * csim_exchange unpacks a CSIM line and passes the bytes to Euicc::apdu for slot 1, or to
 * plain_uicc_apdu for another slot. apdu records the command, applies a configured fault or lets
 * answer carry it out. A profile query needs an open channel with the ISD-R selected, and its
 * reply may wait in that channel's pending buffer for GET RESPONSE. lock_ guards the card state
 * and is released before the listener is called.
 */
#include "xrv_sim_euicc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xrv_sim {

namespace {

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwChannelNotSupported = 0x6881;
constexpr uint16_t kSwConditions = 0x6985;
constexpr uint16_t kSwNotFound = 0x6A82;
constexpr uint16_t kSwNoChannel = 0x6A81;
constexpr uint16_t kSwBadP1P2 = 0x6A86;
constexpr uint16_t kSwInsUnknown = 0x6D00;
// The most data one short answer carries. In the low byte of 61xx this amount appears as 00.
constexpr size_t kShortAnswerMax = 256;

const uint8_t kIsdrAid[] = {0xA0, 0x00, 0x00, 0x05, 0x59, 0x10, 0x10, 0xFF,
                            0xFF, 0xFF, 0xFF, 0x89, 0x00, 0x00, 0x01, 0x00};

constexpr uint8_t kTagIccid = 0x5A;
constexpr uint8_t kTagState = 0x95;
constexpr uint8_t kTagName = 0x92;

// ok stays false until the length has been accepted, so test it before using the other fields.
struct Apdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::vector<uint8_t> data;
  uint32_t le = 0;  // 0: none asked (or 256 for P3 00 in case 2)
  bool ok = false;
};

// Tells the forms of a short APDU apart by size: 4 bytes are a bare header, 5 add Le, more carry
// Lc, data and perhaps Le. For 00 A4 04 00 02 3F 00 the size 7 equals 5 + 2, so the data is 3F 00
// and le stays 0.
Apdu parse_apdu(const std::vector<uint8_t>& c) {
  Apdu a;
  if (c.size() < 4) return a;
  a.cla = c[0];
  a.ins = c[1];
  a.p1 = c[2];
  a.p2 = c[3];
  if (c.size() == 4) {
    a.ok = true;
  } else if (c.size() == 5) {
    a.le = c[4] == 0 ? 256 : c[4];
    a.ok = true;
  } else {
    const size_t lc = c[4];
    // The size has to match Lc exactly, with or without one Le byte. Extended-length APDUs, which
    // have 00 as fifth byte, fail here and are answered 6700.
    if (c.size() != 5 + lc && c.size() != 6 + lc) return a;
    a.data.assign(c.begin() + 5, c.begin() + 5 + static_cast<long>(lc));
    if (c.size() == 6 + lc) a.le = c[5 + lc] == 0 ? 256 : c[5 + lc];
    a.ok = true;
  }
  return a;
}

// The logical channel of an interindustry or proprietary class byte; -1 for the
// further channels, which this card does not offer.
int channel_of(uint8_t cla) {
  // Bit 0x40 marks the class coding for channels above 3. Without it the low two bits are the
  // channel, so 0x81 addresses channel 1.
  if ((cla & 0x40) != 0) return -1;
  return cla & 0x03;
}

std::vector<uint8_t> status(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

std::vector<uint8_t> with_status(std::vector<uint8_t> data, uint16_t sw) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

// BER length in its shortest form: 127 is 7F, 200 becomes 81 C8 and 300 becomes 82 01 2C. Two
// length bytes are the longest form, so len must stay below 0x10000.
void put_length(std::vector<uint8_t>* out, size_t len) {
  if (len < 0x80) {
    out->push_back(static_cast<uint8_t>(len));
  } else if (len < 0x100) {
    out->push_back(0x81);
    out->push_back(static_cast<uint8_t>(len));
  } else {
    out->push_back(0x82);
    out->push_back(static_cast<uint8_t>(len >> 8));
    out->push_back(static_cast<uint8_t>(len));
  }
}

void put_tlv(std::vector<uint8_t>* out, std::initializer_list<uint8_t> tag, const std::vector<uint8_t>& value) {
  out->insert(out->end(), tag);
  put_length(out, value.size());
  out->insert(out->end(), value.begin(), value.end());
}

// The ICCID as stored on the card: digit pairs with swapped nibbles, F-filled.
std::vector<uint8_t> iccid_bcd(const std::string& iccid) {
  // Needs a digit string as valid_iccid accepts it. A leading 89 is stored as 98, and a 19-digit
  // number ending in 7 gets one F, which makes its last byte F7; the result has ten bytes either
  // way.
  std::string digits = iccid;
  while (digits.size() < 20) digits += 'F';
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    auto v = [](char c) { return static_cast<uint8_t>(c == 'F' ? 0xF : c - '0'); };
    out.push_back(static_cast<uint8_t>(v(digits[i + 1]) << 4 | v(digits[i])));
  }
  return out;
}

bool valid_iccid(const std::string& iccid) {
  if (iccid.size() != 19 && iccid.size() != 20) return false;
  return std::all_of(iccid.begin(), iccid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tags asked for by a GetProfilesInfo request (BF2D { 5C <tags> }); all three
// when it has no tag list.
std::vector<uint8_t> requested_tags(const std::vector<uint8_t>& d) {
  // For BF 2D 04 5C 02 5A 95 the end is 3 + 4 = 7; at i = 3 the tag 5C has length 2, so 5A 95 is
  // returned and the answer leaves out the names.
  const std::vector<uint8_t> all = {kTagIccid, kTagState, kTagName};
  if (d.size() < 3 || d[0] != 0xBF || d[1] != 0x2D) return all;
  size_t len = d[2];
  size_t i = 3;
  // The stated length may be larger than what arrived, so the walk stops at the smaller of the
  // two.
  const size_t end = std::min(d.size(), 3 + len);
  while (i + 2 <= end) {
    uint8_t tag = d[i];
    size_t l = d[i + 1];
    // A tag list that runs past the end is not used: the step below then leaves the loop and the
    // full set is returned.
    if (tag == 0x5C && i + 2 + l <= end) return std::vector<uint8_t>(d.begin() + i + 2, d.begin() + i + 2 + l);
    i += 2 + l;
  }
  return all;
}

// The step of the ICCID query an APDU belongs to, by its instruction.
CsimStep step_of(const std::vector<uint8_t>& c) {
  if (c.size() < 4) return CsimStep::kNone;
  switch (c[1]) {
    case 0xAA:
      return CsimStep::kTerminalCapability;
    case 0x70:
      // Opening and closing share one instruction and differ in P1. The class byte is not looked
      // at, so a fault set for a step applies on every channel.
      return c[2] == 0x00 ? CsimStep::kOpenChannel : c[2] == 0x80 ? CsimStep::kCloseChannel : CsimStep::kNone;
    case 0xA4:
      return CsimStep::kSelect;
    case 0xE2:
      return CsimStep::kProfiles;
    case 0xC0:
      return CsimStep::kGetResponse;
    default:
      return CsimStep::kNone;
  }
}

bool parse_step(const std::string& w, CsimStep* out) {
  static const struct {
    const char* name;
    CsimStep step;
  } kSteps[] = {{"none", CsimStep::kNone},         {"tcap", CsimStep::kTerminalCapability},
                {"open", CsimStep::kOpenChannel},  {"select", CsimStep::kSelect},
                {"profiles", CsimStep::kProfiles}, {"getresponse", CsimStep::kGetResponse},
                {"close", CsimStep::kCloseChannel}};
  for (const auto& s : kSteps) {
    if (w == s.name) {
      *out = s.step;
      return true;
    }
  }
  return false;
}

// The whole word must be a number, so 12x and the empty word fail and leave out untouched. With
// base 0 the prefix decides: 0x10 is 16 and 010 is octal 8.
bool number(const std::string& w, long* out, int base = 0) {
  char* end = nullptr;
  long v = std::strtol(w.c_str(), &end, base);
  if (w.empty() || *end) return false;
  *out = v;
  return true;
}

}  // namespace

bool valid_profile_iccid(const std::string& iccid) { return valid_iccid(iccid); }

std::vector<uint8_t> iccid_card_bytes(const std::string& iccid) { return iccid_bcd(iccid); }

std::string csim_hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool csim_unhex(const std::string& text, std::vector<uint8_t>* out) {
  // An odd length leaves out as it was, while a bad digit further on leaves the bytes decoded
  // before it, so use out only after a true result.
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    auto v = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = v(text[i]), lo = v(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

Euicc::Euicc(const Scenario& sc) {
  // The EID in [euicc] goes before the one in [at]; the literal applies when neither is given.
  eid_ = sc.get("euicc", "eid", sc.get("at", "eid", "89049032000000000000000000001234"));
  const long n = sc.get_int("euicc", "profiles", 0);
  for (long i = 1; i <= n; ++i) {
    const std::string k = std::to_string(i) + ".";
    EuiccProfile p;
    p.iccid = sc.get("euicc", k + "iccid", "");
    p.profile_class = static_cast<uint32_t>(sc.get_int("euicc", k + "class", 2));
    p.enabled = sc.get("euicc", k + "state", "disabled") == "enabled";
    p.name = sc.get("euicc", k + "name", "");
    // The result is not looked at: an entry that add_profile refuses, such as a second enabled
    // one, is left out and the following entries still load.
    add_profile(p);
  }
}

bool Euicc::add_profile(const EuiccProfile& p, std::string* why) {
  {
    // The inner block releases the lock before notify, so that the listener may call profiles() or
    // enabled_iccid().
    std::lock_guard<std::mutex> g(lock_);
    auto refuse = [&](const char* reason) {
      if (why) *why = reason;
      return false;
    };
    if (!valid_iccid(p.iccid)) return refuse("an ICCID has 19 or 20 digits");
    if (profiles_.size() >= capacity_) return refuse("the card is full");
    // The whole list is checked before anything is stored, which keeps ICCIDs unique and at most
    // one profile enabled.
    for (const auto& q : profiles_) {
      if (q.iccid == p.iccid) return refuse("ICCID already present");
      if (p.enabled && q.enabled) return refuse("another profile is enabled");
    }
    profiles_.push_back(p);
  }
  notify();
  return true;
}

bool Euicc::set_enabled(const std::string& iccid, bool enabled, std::string* why) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The search comes before the disabling loop, so an unknown ICCID leaves the enabled profile
    // as it is.
    auto it = std::find_if(profiles_.begin(), profiles_.end(), [&](const EuiccProfile& p) { return p.iccid == iccid; });
    if (it == profiles_.end()) {
      if (why) *why = "no such profile";
      return false;
    }
    // Enabling one profile disables the one enabled before, as the card does.
    if (enabled) {
      for (auto& p : profiles_) p.enabled = false;
    }
    it->enabled = enabled;
  }
  // The listener is told even if the profile already had the requested state.
  notify();
  return true;
}

bool Euicc::remove_profile(const std::string& iccid) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(profiles_.begin(), profiles_.end(), [&](const EuiccProfile& p) { return p.iccid == iccid; });
    if (it == profiles_.end()) return false;
    profiles_.erase(it);
  }
  notify();
  return true;
}

void Euicc::clear_profiles() {
  {
    std::lock_guard<std::mutex> g(lock_);
    profiles_.clear();
  }
  notify();
}

std::string Euicc::eid() const {
  std::lock_guard<std::mutex> g(lock_);
  return eid_;
}

void Euicc::set_eid(const std::string& eid) {
  std::lock_guard<std::mutex> g(lock_);
  eid_ = eid;
}

void Euicc::set_listener(std::function<void()> listener) {
  std::lock_guard<std::mutex> g(listener_lock_);
  listener_ = std::move(listener);
}

void Euicc::notify() {
  // Called from a copy with neither lock held, so a listener may read the card or even replace
  // itself.
  std::function<void()> l;
  {
    std::lock_guard<std::mutex> g(listener_lock_);
    l = listener_;
  }
  if (l) l();
}

std::vector<EuiccProfile> Euicc::profiles() const {
  std::lock_guard<std::mutex> g(lock_);
  return profiles_;
}

std::string Euicc::enabled_iccid() const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& p : profiles_) {
    if (p.enabled) return p.iccid;
  }
  return std::string();
}

void Euicc::set_faults(const CsimFaults& f) {
  std::lock_guard<std::mutex> g(lock_);
  faults_ = f;
}

CsimFaults Euicc::faults() const {
  std::lock_guard<std::mutex> g(lock_);
  return faults_;
}

std::vector<std::string> Euicc::apdus() const {
  std::lock_guard<std::mutex> g(lock_);
  return apdus_;
}

std::vector<uint8_t> Euicc::open_channels() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<uint8_t> out;
  // Counting starts at 1 because channel 0 is the basic channel, which the host does not open.
  for (uint8_t c = 1; c < 4; ++c) {
    if (open_[c]) out.push_back(c);
  }
  return out;
}

void Euicc::reset_channels() {
  std::lock_guard<std::mutex> g(lock_);
  for (int c = 1; c < 4; ++c) {
    open_[c] = false;
    isdr_selected_[c] = false;
    pending_[c].clear();
  }
  // open_[0] is left alone, since answer refuses every command on a channel that is not open; just
  // its selection and waiting data are dropped.
  isdr_selected_[0] = false;
  pending_[0].clear();
}

void Euicc::clear_records() {
  std::lock_guard<std::mutex> g(lock_);
  apdus_.clear();
}

std::vector<uint8_t> Euicc::apdu(const std::vector<uint8_t>& command) {
  std::lock_guard<std::mutex> g(lock_);
  // Recorded before the fault check and the parsing, so faulted and malformed commands show up in
  // apdus() too.
  apdus_.push_back(csim_hex(command));
  // A faulted step answers its error status and changes nothing on the card.
  if (faults_.error_step != CsimStep::kNone && step_of(command) == faults_.error_step && faults_.error_count != 0) {
    // A negative count never runs out. A positive one drops to 0, and from then on the step is
    // answered normally.
    if (faults_.error_count > 0) --faults_.error_count;
    return status(faults_.error_sw);
  }
  return answer(command);
}

// Answers that do not fit a short response (or every GetProfilesInfo answer,
// when asked) wait behind 61xx for GET RESPONSE.
std::vector<uint8_t> Euicc::hand_out(uint8_t channel, std::vector<uint8_t> data) {
  // A 300-byte answer waits and gives 61 00, as 256 does not fit the low byte. A 40-byte answer
  // goes out at once, or gives 61 28 when chunked is set.
  if (!faults_.chunked && data.size() <= kShortAnswerMax) return with_status(std::move(data), kSwOk);
  pending_[channel] = std::move(data);
  const size_t first = std::min<size_t>(pending_[channel].size(), kShortAnswerMax);
  return status(static_cast<uint16_t>(0x6100 | (first & 0xFF)));
}

// Builds the answer from the inside out, because put_tlv needs the finished value for its length:
// BF2D { A0 { E3 per profile } }. Without profiles the result is BF 2D 02 A0 00. It reads
// profiles_ directly as apdu already holds lock_; calling profiles() would deadlock.
std::vector<uint8_t> Euicc::profiles_info(const std::vector<uint8_t>& request) {
  const std::vector<uint8_t> tags = requested_tags(request);
  auto asked = [&](uint8_t t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
  std::vector<uint8_t> list;
  for (const auto& p : profiles_) {
    std::vector<uint8_t> info;
    if (asked(kTagIccid)) put_tlv(&info, {kTagIccid}, iccid_bcd(p.iccid));
    if (asked(kTagState)) put_tlv(&info, {kTagState}, {static_cast<uint8_t>(p.enabled ? 1 : 0)});
    if (asked(kTagName)) put_tlv(&info, {kTagName}, std::vector<uint8_t>(p.name.begin(), p.name.end()));
    put_tlv(&list, {0xE3}, info);
  }
  std::vector<uint8_t> ok;
  put_tlv(&ok, {0xA0}, list);
  std::vector<uint8_t> out;
  put_tlv(&out, {0xBF, 0x2D}, ok);
  return out;
}

// Runs with lock_ held by apdu. Length and channel are checked before the instruction, so an
// unknown instruction on a closed channel gets 6881 and not 6D00.
std::vector<uint8_t> Euicc::answer(const std::vector<uint8_t>& command) {
  const Apdu a = parse_apdu(command);
  if (!a.ok) return status(kSwWrongLength);
  const int channel = channel_of(a.cla);
  if (channel < 0) return status(kSwChannelNotSupported);
  if (!open_[channel]) return status(kSwChannelNotSupported);
  switch (a.ins) {
    case 0xAA:
      return status(kSwOk);
    case 0x70:
      if (a.p1 == 0x00) {
        // A configured channel number is handed out as it is; 0 means the lowest free one, so with
        // channel 1 open the host gets 2.
        uint8_t c = faults_.channel;
        if (c == 0) {
          for (uint8_t i = 1; i < 4 && c == 0; ++i) {
            if (!open_[i]) c = i;
          }
          if (c == 0) return status(kSwNoChannel);
        }
        // A configured number of 4 or more is reported to the host but opens nothing, and this
        // bound keeps it from being used as an index.
        if (c < 4) {
          open_[c] = true;
          isdr_selected_[c] = false;
        }
        return with_status({c}, kSwOk);
      }
      if (a.p1 == 0x80) {
        // The basic channel cannot be closed, and the range is tested before a.p2 is used as an
        // index.
        if (a.p2 == 0 || a.p2 > 3 || !open_[a.p2]) return status(kSwChannelNotSupported);
        open_[a.p2] = false;
        isdr_selected_[a.p2] = false;
        // Otherwise the next user of this channel number could fetch the rest of an old answer.
        pending_[a.p2].clear();
        return status(kSwOk);
      }
      return status(kSwBadP1P2);
    case 0xA4: {
      // Matches selection by name with the complete 16-byte AID. The size is compared first so
      // that memcmp stays inside the data.
      const bool isdr = a.p1 == 0x04 && a.data.size() == sizeof kIsdrAid &&
                        std::memcmp(a.data.data(), kIsdrAid, sizeof kIsdrAid) == 0;
      // A failed SELECT also drops the earlier selection, so profile queries on this channel get
      // 6985 until the ISD-R is selected again.
      isdr_selected_[channel] = isdr;
      if (!isdr) return status(kSwNotFound);
      // A short FCI: the DF name.
      std::vector<uint8_t> fci;
      put_tlv(&fci, {0x84}, std::vector<uint8_t>(kIsdrAid, kIsdrAid + sizeof kIsdrAid));
      std::vector<uint8_t> out;
      put_tlv(&out, {0x6F}, fci);
      // The reply is 6F 12 84 10, the AID and 90 00, 22 bytes together. It is returned directly,
      // without hand_out, so the chunked setting does not affect it.
      return with_status(out, kSwOk);
    }
    case 0xE2:
      if (!isdr_selected_[channel]) return status(kSwConditions);
      // Every E2 command counts as a profile query here; data that does not start with BF 2D gets
      // the three default tags.
      return hand_out(static_cast<uint8_t>(channel), profiles_info(a.data));
    case 0xC0: {
      std::vector<uint8_t>& pending = pending_[channel];
      if (pending.empty()) return status(kSwConditions);
      // Le limits the piece and a configured chunk can shrink it further. With 300 bytes waiting,
      // Le 00 and no chunk, 256 go out with 61 2C for the 44 left; the next GET RESPONSE returns
      // those with 90 00.
      size_t take = std::min<size_t>(pending.size(), a.le == 0 ? kShortAnswerMax : a.le);
      if (faults_.chunk > 0) take = std::min<size_t>(take, faults_.chunk);
      std::vector<uint8_t> piece(pending.begin(), pending.begin() + static_cast<long>(take));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
      if (pending.empty()) return with_status(piece, kSwOk);
      const size_t next = std::min<size_t>(pending.size(), kShortAnswerMax);
      return with_status(piece, static_cast<uint16_t>(0x6100 | (next & 0xFF)));
    }
    default:
      return status(kSwInsUnknown);
  }
}

// A known word with the wrong number of arguments matches no branch and ends at the general error
// at the bottom. The public methods called from here lock for themselves, so lock_ must not be
// held.
std::string Euicc::command(const std::vector<std::string>& w) {
  std::string why;
  long v = 0;
  if (w.empty()) return "ERROR empty command";
  if (w[0] == "show") {
    std::string out = "OK";
    for (const auto& p : profiles()) {
      out += " " + p.iccid + "/" + std::to_string(p.profile_class) + "/" + (p.enabled ? "enabled" : "disabled");
      if (!p.name.empty()) out += "/" + p.name;
    }
    return out;
  }
  if (w[0] == "profile" && w.size() >= 2) {
    if (w[1] == "clear" && w.size() == 2) {
      clear_profiles();
      return "OK";
    }
    if (w[1] == "add" && (w.size() == 5 || w.size() == 6) && number(w[3], &v, 10) &&
        (w[4] == "enabled" || w[4] == "disabled")) {
      EuiccProfile p{w[2], static_cast<uint32_t>(v), w[4] == "enabled", w.size() == 6 ? w[5] : ""};
      return add_profile(p, &why) ? "OK" : "ERROR " + why;
    }
    if ((w[1] == "enable" || w[1] == "disable") && w.size() == 3) {
      return set_enabled(w[2], w[1] == "enable", &why) ? "OK" : "ERROR " + why;
    }
    if (w[1] == "remove" && w.size() == 3) return remove_profile(w[2]) ? "OK" : "ERROR no such profile";
  }
  if (w[0] == "eid" && w.size() <= 2) {
    if (w.size() == 2) set_eid(w[1]);
    return "OK " + eid();
  }
  if (w[0] == "lpa") return lpa_command(w);
  if (w[0] == "csim" && w.size() >= 2) {
    // Changes are made on a copy and stored by set_faults after the words have parsed, so a
    // rejected command leaves the card's faults as they were.
    CsimFaults f = faults();
    if (w[1] == "error" && w.size() >= 3 && parse_step(w[2], &f.error_step)) {
      // Without a count the fault stays until it is changed or reset, and without a status word
      // the previous one is kept. The words csim error select 6A82 2 make the next two SELECTs
      // answer 6A82.
      f.error_count = -1;
      if (w.size() >= 4) {
        if (!number(w[3], &v, 16)) return "ERROR status word in hex";
        f.error_sw = static_cast<uint16_t>(v);
      }
      if (w.size() == 5) {
        if (!number(w[4], &v)) return "ERROR bad count";
        f.error_count = static_cast<int>(v);
      }
      set_faults(f);
      return "OK";
    }
    if (w[1] == "chunked" && w.size() == 3) {
      if (w[2] == "off") {
        f.chunked = false;
        f.chunk = 0;
      } else if (number(w[2], &v) && v >= 0) {
        // With size 0 the profile answers still wait behind 61xx, but Le alone decides how large
        // each piece is.
        f.chunked = true;
        f.chunk = static_cast<uint32_t>(v);
      } else {
        return "ERROR chunked <bytes|off>";
      }
      set_faults(f);
      return "OK";
    }
    // 0 returns to picking a free channel; the upper bound keeps the number within the one byte of
    // the open answer.
    if (w[1] == "channel" && w.size() == 3 && number(w[2], &v) && v >= 0 && v < 256) {
      f.channel = static_cast<uint8_t>(v);
      set_faults(f);
      return "OK";
    }
    if (w[1] == "reset" && w.size() == 2) {
      // Faults and channel states are reset, while the profiles and the recorded APDUs stay.
      set_faults(CsimFaults());
      reset_channels();
      return "OK";
    }
  }
  return "ERROR unknown euicc command";
}

// A card without an ISD-R. It keeps no state: each open request is given channel 1, and SELECT
// finds nothing, so the ICCID query ends there with 6A82.
std::vector<uint8_t> plain_uicc_apdu(const std::vector<uint8_t>& command) {
  const Apdu a = parse_apdu(command);
  if (!a.ok) return status(kSwWrongLength);
  switch (a.ins) {
    case 0xAA:
      return status(kSwOk);
    case 0x70:
      if (a.p1 == 0x00) return with_status({0x01}, kSwOk);
      return status(a.p1 == 0x80 ? kSwOk : kSwBadP1P2);
    case 0xA4:
      return status(kSwNotFound);
    default:
      return status(kSwInsUnknown);
  }
}

std::string csim_exchange(const std::string& line, int active_slot, Euicc& euicc) {
  static const char kError[] = "\r\nERROR\r\n";
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return kError;
  const std::string args = line.substr(eq + 1);
  const size_t comma = args.find(',');
  long n = 0;
  if (comma == std::string::npos || !number(args.substr(0, comma), &n, 10)) return kError;
  std::string hex = args.substr(comma + 1);
  // The size test comes first because a single quote character would count as both front and back,
  // and size() - 2 would wrap around.
  if (hex.size() < 2 || hex.front() != '"' || hex.back() != '"') return kError;
  hex = hex.substr(1, hex.size() - 2);
  std::vector<uint8_t> command;
  // The length counts hex digits, not bytes, so the shortest APDU of 4 bytes has n = 8, and
  // 0070000001 needs n = 10.
  if (static_cast<long>(hex.size()) != n || n < 8 || !csim_unhex(hex, &command)) return kError;
  // Malformed lines have been answered by now, so this error is given just for a well-formed
  // command while no slot is active.
  if (active_slot < 0) return "\r\n+CME ERROR: 10\r\n";
  const std::vector<uint8_t> r = active_slot == 1 ? euicc.apdu(command) : plain_uicc_apdu(command);
  const std::string out = csim_hex(r);
  // The length again counts hex digits: the card answer 01 90 00 is reported as 6 followed by the
  // quoted text 019000.
  return "\r\n+CSIM: " + std::to_string(out.size()) + ",\"" + out + "\"\r\n\r\nOK\r\n";
}

}  // namespace xrv_sim
