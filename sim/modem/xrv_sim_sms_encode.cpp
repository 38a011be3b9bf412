/*
 * Turns a sender, a text and a time into the bytes of an SMS-DELIVER. A reverse alphabet, built
 * once on first use by decoding each 7-bit code with the platform library, maps the text to
 * septets. These are counted against the message limit and then packed behind the header. A failed
 * check gives an empty vector, so a caller must test for that before storing the result.
 */
#include "xrv_sim_sms_encode.h"

#include <array>

#include "xrv_pal_sms_pdu.h"

namespace xrv_sim {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kQuestion = 0x3F;

// Septets of each character (one, or an escape and a code), made from the
// platform library's own alphabet so that the two can never disagree.
struct Alphabet {
  std::array<std::vector<uint8_t>, 256> septets;
  Alphabet() {
    for (unsigned v = 0; v < 128; ++v) {
      if (v == kEscape) continue;
      uint8_t packed[1] = {static_cast<uint8_t>(v)};
      uint8_t ch = 0;
      if (UnpackGsm7Bit(packed, 1, 1, &ch, 1) != 1) continue;
      // Characters the library shows as '?' are taken from '?' itself.
      if (ch == '?' && v != kQuestion) continue;
      if (septets[ch].empty()) septets[ch] = {static_cast<uint8_t>(v)};
    }
    for (unsigned code = 0; code < 128; ++code) {
      // Two septets packed by hand: the escape fills the low seven bits and the code starts at bit
      // 7. Code 0x65 gives 0x9B, 0x32.
      uint8_t packed[2] = {static_cast<uint8_t>(kEscape | (code << 7)), static_cast<uint8_t>(code >> 1)};
      uint8_t ch = 0;
      if (UnpackGsm7Bit(packed, 2, 2, &ch, 1) != 1 || ch == '?') continue;
      // The plain codes were entered first, so a character that has one keeps its one-septet form.
      if (septets[ch].empty()) septets[ch] = {kEscape, static_cast<uint8_t>(code)};
    }
  }
  const std::vector<uint8_t>& of(uint8_t c) const {
    static const std::vector<uint8_t> question = {kQuestion};
    return septets[c].empty() ? question : septets[c];
  }
};

const Alphabet& alphabet() {
  static const Alphabet a;
  return a;
}

std::vector<uint8_t> to_septets(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    const std::vector<uint8_t>& s = alphabet().of(static_cast<uint8_t>(c));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& septets) {
  std::vector<uint8_t> out((septets.size() * 7 + 7) / 8, 0);
  for (size_t i = 0; i < septets.size(); ++i) {
    size_t bit = i * 7;
    unsigned v = septets[i] & 0x7F;
    out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (v << (bit % 8)));
    // A septet starting at bit 0 or 1 fits in its octet; a later start spills over. Septet 1
    // starts at bit 7, leaving one bit in octet 0 and six in octet 1.
    if (bit % 8 > 1) out[bit / 8 + 1] = static_cast<uint8_t>(out[bit / 8 + 1] | (v >> (8 - bit % 8)));
  }
  return out;
}

// Digits as swapped semi-octets, 'F' filling an odd count.
bool semi_octets(const std::string& digits, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned lo = static_cast<unsigned>(digits[i] - '0');
    unsigned hi = i + 1 < digits.size() ? static_cast<unsigned>(digits[i + 1] - '0') : 0xF;
    if (lo > 9 || (hi > 9 && hi != 0xF)) return false;
    out->push_back(static_cast<uint8_t>(lo | (hi << 4)));
  }
  return true;
}

// The units go in the high nibble: 25 becomes 0x52.
uint8_t bcd_swapped(int v) { return static_cast<uint8_t>((v % 10) << 4 | (v / 10 % 10)); }

}  // namespace

size_t sms_septets(const std::string& text) { return to_septets(text).size(); }

std::vector<uint8_t> sms_deliver_7bit(const std::string& sender, const std::string& text, std::time_t when) {
  std::vector<uint8_t> septets = to_septets(text);
  bool international = !sender.empty() && sender[0] == '+';
  std::string digits = international ? sender.substr(1) : sender;
  // The limit is on septets, so an escaped character uses two of the 160, which pack into 140
  // octets.
  if (septets.size() > 160 || digits.empty() || digits.size() > 16) return {};

  std::vector<uint8_t> pdu;
  // Service centre +8613800000000.
  std::vector<uint8_t> smsc;
  semi_octets("8613800000000", &smsc);
  // The length counts the type octet too: 13 digits make 7 octets, so 8 is written.
  pdu.push_back(static_cast<uint8_t>(smsc.size() + 1));
  pdu.push_back(0x91);
  pdu.insert(pdu.end(), smsc.begin(), smsc.end());
  pdu.push_back(0x04);  // SMS-DELIVER, no more messages to send
  // Here the length is in digits, not octets, and leaves out the '+'.
  pdu.push_back(static_cast<uint8_t>(digits.size()));
  pdu.push_back(international ? 0x91 : 0x81);
  if (!semi_octets(digits, &pdu)) return {};
  pdu.push_back(0x00);  // TP-PID
  pdu.push_back(0x00);  // TP-DCS: GSM 7-bit
  std::tm t{};
  gmtime_r(&when, &t);
  for (int v : {t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0}) {
    pdu.push_back(bcd_swapped(v));
  }
  // Counted in septets, as the last packed octet may hold padding bits.
  pdu.push_back(static_cast<uint8_t>(septets.size()));
  std::vector<uint8_t> ud = pack(septets);
  pdu.insert(pdu.end(), ud.begin(), ud.end());
  return pdu;
}

}  // namespace xrv_sim
