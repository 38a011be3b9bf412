/*
 * Judges numbers, reals and texts against a Rule and returns a Verdict, which describe turns into
 * a sentence and the accept_ functions log. A Verdict starts as holding, and a check that refuses
 * sets why, with the offending byte, number or fault code in value. check_text picks the check by
 * the rule's kind, mostly testing length before characters and characters before structure.
 * Records are plain bytes: the get_ and put_ functions reach a field by its offset, and
 * check_field reads one back to judge it. outside and edges build sample values from the same
 * rules, to be refused and accepted respectively.
 */
#include "xrv_ulvex_field_rule.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "xrv_pal_log.h"

namespace xrv_field {

namespace {

const char kHttps[] = "https://";
// sizeof counts the closing NUL, so one is taken off: 8 characters.
constexpr size_t kHttpsLength = sizeof kHttps - 1;
constexpr int64_t kPortMin = 1;
constexpr int64_t kPortMax = 65535;
// A port refused is shown as its number up to this many digits.
constexpr size_t kPortDigitsShown = 9;
// The two negative codes travel in Verdict::value beside real port numbers. A parsed port is 0 or
// more, so describe can tell the three cases apart by the value alone.
constexpr int64_t kPortNotANumber = -1;
constexpr int64_t kPortTooLong = -2;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_control(unsigned char u) { return u < 0x20 || u == 0x7f; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A DNS label's longest.
constexpr size_t kLabelMax = 63;
// The longest IPv6 address as text, with its NUL.
constexpr size_t kIpv6TextSize = 46;

// What a text's length counts.
const char* unit_of(const Rule& rule) { return rule.kind == Kind::kDigits ? "digits" : "characters"; }

// Both limits are inclusive. The length is cast to signed because lo and hi are int64_t; compared
// unsigned, a negative limit would turn into a huge one.
Verdict length_verdict(const Rule& rule, size_t length) {
  Verdict v;
  v.length = length;
  if (static_cast<int64_t>(length) > rule.hi) v.why = Why::kTooLong;
  else if (static_cast<int64_t>(length) < rule.lo) v.why = Why::kTooShort;
  return v;
}

// The length of the well-formed UTF-8 sequence of a code point from U+00A0 on
// at text[i] (no C1 control, no overlong form, no surrogate, nothing beyond
// U+10FFFF), or 0.
size_t utf8_sequence(const char* text, size_t length, size_t i) {
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  uint32_t cp = 0;
  // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII. A
  // continuation byte (0x80 to 0xbf) in first place falls through to the refusal as well.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
    cp = b0 & 0x1fu;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    cp = b0 & 0x0fu;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    cp = b0 & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop would read past
  // length.
  if (i + n > length) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xc0u) != 0x80u) return 0;
    cp = (cp << 6) | (b & 0x3fu);
  }
  // Indexed by n, the smallest code point a sequence of n bytes may carry; anything smaller is
  // overlong. For two bytes the limit is 0xa0 instead of 0x80, which also shuts out the C1
  // controls: C2 85 decodes to 0x85 and is refused, while C3 A9 gives (3 << 6) | 0x29 = 0xe9 and
  // is taken as 2 bytes.
  const uint32_t least[] = {0, 0, 0xa0, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// The characters of a text kind: no control character ever; a space only where
// spaces are taken; beyond ASCII only well-formed UTF-8 where the row takes it.
Verdict chars_verdict(const Rule& rule, const char* text, size_t length, bool space_taken, bool lf_taken) {
  Verdict v;
  v.length = length;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    // Must come before the control test, since '\n' is itself below 0x20 and would be refused
    // there.
    if (u == '\n' && lf_taken) continue;
    if (is_control(u)) {
      v.why = Why::kControl;
    } else if (u == ' ' && !space_taken) {
      v.why = Why::kSpace;
    } else if (u >= 0x80) {
      if (rule.chars == Chars::kUtf8) {
        const size_t n = utf8_sequence(text, length, i);
        if (n > 0) {
          // Steps to the last byte of the sequence; the loop's own ++i then moves on to the next
          // character. Adding n would skip one byte unchecked.
          i += n - 1;
          continue;
        }
        v.why = Why::kBadUtf8;
      } else {
        v.why = Why::kNotAscii;
      }
    } else {
      continue;
    }
    // Reached only with why set: the first offending byte ends the scan and is kept for describe
    // to print in hexadecimal.
    v.value = u;
    return v;
  }
  return v;
}

// The port of a URL's authority (after its userinfo), when it gives one.
Verdict port_verdict(const char* authority, size_t length) {
  Verdict v;
  const char* at = static_cast<const char*>(std::memchr(authority, '@', length));
  // Drops everything up to the last '@'. url_verdict has already refused a second one, so from
  // there the loop runs at most once.
  while (at) {
    const size_t skip = static_cast<size_t>(at - authority) + 1;
    authority += skip;
    length -= skip;
    at = static_cast<const char*>(std::memchr(authority, '@', length));
  }
  size_t host_end = length;
  // Colons inside brackets belong to the address, so the port is looked for only after the ']'. In
  // "[::1]:8883" the ']' is at 4, host_end becomes 5 and the port is the 4 characters from 6 on.
  // Anything but ':' right after the bracket is refused.
  if (length > 0 && authority[0] == '[') {
    const char* close = static_cast<const char*>(std::memchr(authority, ']', length));
    if (!close) {
      v.why = Why::kNoHost;
      return v;
    }
    host_end = static_cast<size_t>(close - authority) + 1;
    if (host_end < length && authority[host_end] != ':') {
      v.why = Why::kNoHost;
      return v;
    }
  } else {
    const char* colon = static_cast<const char*>(std::memchr(authority, ':', length));
    if (colon) host_end = static_cast<size_t>(colon - authority);
  }
  if (host_end == 0) {
    v.why = Why::kNoHost;
    return v;
  }
  // No ':' after the host, so the URL gives no port and there is nothing more to check.
  if (host_end >= length) return v;
  const char* port = authority + host_end + 1;
  const size_t digits = length - host_end - 1;
  int64_t value = 0;
  // A ':' with nothing after it counts as not numeric, so "h.example:" is refused instead of being
  // read as port 0.
  bool numeric = digits > 0;
  for (size_t i = 0; i < digits; ++i) {
    if (!is_digit(port[i])) numeric = false;
    // Adding up stops after nine digits, which keeps value below 10^9 however long the port text
    // is. Later characters are still looked at, so a letter far along clears numeric.
    if (numeric && i < kPortDigitsShown) value = value * 10 + (port[i] - '0');
  }
  if (!numeric || digits > kPortDigitsShown || value < kPortMin || value > kPortMax) {
    v.why = Why::kBadPort;
    // The order matters: a port with a letter in it is reported as no number even when it is also
    // too long, and value is passed on only when it was read whole.
    v.value = !numeric ? kPortNotANumber : digits > kPortDigitsShown ? kPortTooLong : value;
  }
  return v;
}

// Runs from cheap to specific: length, characters, scheme, extent of the authority, '@' count,
// then the port. The later steps rely on the earlier ones, as the port check relies on there being
// a non-empty authority with at most one '@'.
Verdict url_verdict(const Rule& rule, const char* text, size_t length) {
  Verdict v = length_verdict(rule, length);
  // An empty text that passed the length check is accepted here, which happens only where the
  // rule's lowest length is 0 or less.
  if (!v.holds() || length == 0) return v;
  v = chars_verdict(rule, text, length, false, false);
  if (!v.holds()) return v;
  const bool https = length >= kHttpsLength && std::memcmp(text, kHttps, kHttpsLength) == 0;
  // Another scheme ("http://", "ftp://") is never taken for HTTPS.
  const char* scheme_end = static_cast<const char*>(std::memchr(text, ':', length));
  // The length test keeps scheme_end[2] inside the text. Both slashes are required so that a port
  // is not mistaken for a scheme: in "h.example:443/p" the ':' is followed by '4', so the text
  // goes on as a URL without a scheme.
  const bool other_scheme = !https && scheme_end && static_cast<size_t>(scheme_end - text) + 2 < length &&
                            scheme_end[1] == '/' && scheme_end[2] == '/';
  if ((rule.scheme_required && !https) || other_scheme) {
    v.why = Why::kNotHttps;
    return v;
  }
  const size_t host_at = https ? kHttpsLength : 0;
  size_t end = host_at;
  while (end < length && text[end] != '/' && text[end] != '?' && text[end] != '#') ++end;
  if (end == host_at) {
    v.why = Why::kNoHost;
    return v;
  }
  // "https://a@b@h/": one reader takes the host after the first '@', another
  // after the last; a URL is taken only when every reader finds the same host.
  const char* first_at = static_cast<const char*>(std::memchr(text + host_at, '@', end - host_at));
  if (first_at && std::memchr(first_at + 1, '@', static_cast<size_t>(text + end - first_at - 1))) {
    v.why = Why::kSecondAt;
    return v;
  }
  Verdict p = port_verdict(text + host_at, end - host_at);
  // port_verdict saw only the authority and leaves length unset, so the length of the whole text
  // is put in here.
  p.length = length;
  return p;
}

// The fault travels as a number in Verdict::value; describe casts it back to HostFault to choose
// its words.
Verdict host_fault(size_t length, HostFault fault) {
  Verdict v;
  v.length = length;
  v.why = Why::kNotHost;
  v.value = static_cast<int64_t>(fault);
  return v;
}

// An IPv4 address as the resolver reads one: four decimal numbers 0-255, or a
// form inet_aton takes besides ("127.1", "0177.0.0.1", "2130706433"); the TLS
// check reads the host the same way, and checks it as the address.
bool is_ipv4(const char* text, size_t length) {
  // The copy supplies the closing NUL inet_aton needs, since text is given by length and may run
  // on past it.
  const std::string copy(text, length);
  struct in_addr address;
  return inet_aton(copy.c_str(), &address) != 0;
}

// An IPv6 address as the first length characters of text.
bool is_ipv6(const char* text, size_t length) {
  char copy[kIpv6TextSize] = {0};
  unsigned char address[16];
  // Leaves at least one zero byte of copy after the text, so inet_pton gets a terminated string. A
  // text of 46 characters or more could not be an address anyway.
  if (length >= sizeof copy) return false;
  std::memcpy(copy, text, length);
  return inet_pton(AF_INET6, copy, address) == 1;
}

// A host: a DNS name, an IPv4 address or a bare IPv6 address, as the MQTT
// client's resolver takes it (a name or a numeric address, nothing around it).
Verdict host_verdict(const Rule& rule, const char* text, size_t length) {
  // First looks for an IPv6 address, then names a character that fits no host, and only then
  // splits what is left into labels. By the time labels are checked the text holds just letters,
  // digits, '-' and '.'.
  Verdict v = length_verdict(rule, length);
  if (!v.holds()) return v;
  v = chars_verdict(rule, text, length, false, false);
  if (!v.holds()) return v;
  // The first character no host holds, and the first ':', which only an IPv6
  // address holds.
  size_t bad = length;
  // Both positions start at length, which stands for "none found" and lets them be compared
  // directly below.
  size_t colon = length;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == ':' && colon == length) colon = i;
    if (!is_letter(c) && !is_digit(c) && c != '-' && c != '.' && c != ':' && bad == length) bad = i;
  }
  // With a ':' and no foreign character the whole text has to be an IPv6 address. If it is not,
  // the ':' itself is reported below.
  if (colon < length && bad == length && is_ipv6(text, length)) return v;
  // A ':' after a name (a port) or in no IPv6 address, or another character:
  // the first of them is named; after an IPv6 address (a zone), that character.
  const bool address_before = colon < bad && bad < length && is_ipv6(text, bad);
  // In "h.example:8883" the ':' at 9 is reported, because no address stands before it. In
  // "fe80::1%lo" the ':' is at 4 and the '%' at 7, but the first 7 characters are an IPv6 address,
  // so the '%' is reported instead.
  const size_t wrong = colon < bad && !address_before ? colon : bad;
  if (wrong < length) {
    v.why = Why::kHostChar;
    v.value = static_cast<unsigned char>(text[wrong]);
    return v;
  }
  size_t label_at = 0;
  bool last_numeric = false;
  // Runs one step past the last character so that the end of the text closes the last label just
  // as a '.' would. That is how "h.example." is caught: at i = 10 label_at is also 10, and the
  // label is empty.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '.') continue;
    const size_t n = i - label_at;
    // Must be tested first: the hyphen test below reads the label's first and last characters and
    // needs at least one. An empty text also ends here, even if the rule's lowest length is 0;
    // only empty_taken lets it through, in check_text.
    if (n == 0) return host_fault(length, HostFault::kEmptyLabel);
    if (n > kLabelMax) return host_fault(length, HostFault::kLongLabel);
    if (text[label_at] == '-' || text[i - 1] == '-') return host_fault(length, HostFault::kHyphenEdge);
    // Set anew for each label, so after the loop it speaks of the last one alone. "1.2.3.example"
    // therefore stays a name, while "1.2.3.4.5" has to pass as an IPv4 address and fails.
    last_numeric = true;
    for (size_t k = label_at; k < i; ++k) {
      if (!is_digit(text[k])) last_numeric = false;
    }
    label_at = i + 1;
  }
  // A name never ends in a number: such a text is read as an address, so it
  // must be one ("127.0.0.256", "1.2.3.4.5" and "09.0.0.1" are none).
  if (last_numeric && !is_ipv4(text, length)) return host_fault(length, HostFault::kNotIpv4);
  return v;
}

// A wrong length and a wrong character get the same reason, kNotIccid, so that describe gives one
// sentence for both.
Verdict iccid_verdict(const Rule& rule, const char* text, size_t length) {
  Verdict v;
  v.length = length;
  if (static_cast<int64_t>(length) < rule.lo || static_cast<int64_t>(length) > rule.hi) {
    v.why = Why::kNotIccid;
    return v;
  }
  for (size_t i = 0; i < length; ++i) {
    // Index 19 is the 20th character, the only place where the filler 'F' may stand after 19
    // digits. An 'F' at index 18 followed by a digit is refused.
    const bool padding = i == 19 && (text[i] == 'F' || text[i] == 'f');
    if (!is_digit(text[i]) && !padding) v.why = Why::kNotIccid;
  }
  return v;
}

// Appends to out at *used, cut where it is full.
void add(char* out, size_t size, size_t* used, const char* format, ...) __attribute__((format(printf, 4, 5)));
void add(char* out, size_t size, size_t* used, const char* format, ...) {
  // No room for even one character beside the NUL: later calls do nothing, so a message that is
  // full stays as it was cut.
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out + *used, size - *used, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what it wrote, so a cut piece is counted only up
  // to the NUL. With size 8, used 5 and a piece of 6 characters, 3 bytes were free and used
  // becomes 7, the place of the NUL.
  if (n < 0) return;
  *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n) : size - *used - 1;
}

}  // namespace

// hi_now can only lower the limit, not raise it above rule.hi. It is asked again on each call, so
// the limit in a message is the one in force when the message is written, not necessarily the one
// the check used.
int64_t hi_of(const Rule& rule) {
  if (!rule.hi_now) return rule.hi;
  const int64_t now = rule.hi_now();
  return now < rule.hi ? now : rule.hi;
}

size_t field_not_in_table() { return SIZE_MAX; }

// The rule is not consulted: an infinity or a NaN is refused, and a finite value of whatever size
// holds.
Verdict check_real(const Rule&, double value) {
  Verdict v;
  if (!std::isfinite(value)) v.why = Why::kNotFinite;
  return v;
}

Verdict check_number(const Rule& rule, int64_t value) {
  Verdict v;
  v.value = value;
  if (rule.kind == Kind::kOneOf) {
    // Starts as refused and is turned by a match, so a rule with an empty list refuses every
    // value. lo and hi play no part for this kind.
    v.why = Why::kNotListed;
    for (size_t i = 0; i < rule.count; ++i) {
      if (rule.values[i] == value) v.why = Why::kHolds;
    }
    return v;
  }
  if (value < rule.lo || value > hi_of(rule)) v.why = Why::kOutOfRange;
  return v;
}

// A null text is treated as an empty one. The checks common to the kinds come first, and the
// switch then applies the kind's own form.
Verdict check_text(const Rule& rule, const char* text, size_t length) {
  if (!text) length = 0;
  Verdict v;
  v.length = length;
  // strnlen stops at the first NUL, so "ab\0c" given as 4 characters yields 2 and is refused.
  // Without this, later readers that stop at a NUL would see a shorter text than the one checked.
  if (length > 0 && ::strnlen(text, length) != length) {
    v.why = Why::kNul;
    return v;
  }
  // Comes before the switch so that an empty text can be taken even where the kind's lowest length
  // is above 0.
  if (length == 0 && rule.empty_taken) return v;
  switch (rule.kind) {
    case Kind::kText:
      v = length_verdict(rule, length);
      return v.holds() ? chars_verdict(rule, text, length, true, false) : v;
    case Kind::kHost:
      return host_verdict(rule, text, length);
    case Kind::kToken:
      v = length_verdict(rule, length);
      return v.holds() ? chars_verdict(rule, text, length, false, false) : v;
    case Kind::kUrl:
      return url_verdict(rule, text, length);
    case Kind::kHexKey:
      // A key has exactly hi digits or, where lo is 0, may be missing altogether; no length in
      // between is taken.
      if (length == 0 && rule.lo == 0) return v;
      if (static_cast<int64_t>(length) != rule.hi) {
        v.why = static_cast<int64_t>(length) > rule.hi ? Why::kTooLong : Why::kTooShort;
        return v;
      }
      for (size_t i = 0; i < length; ++i) {
        if (!is_hex(text[i])) v.why = Why::kNotHex;
      }
      return v;
    case Kind::kDigits:
      v = length_verdict(rule, length);
      if (!v.holds()) return v;
      for (size_t i = 0; i < length; ++i) {
        if (!is_digit(text[i])) v.why = Why::kNotDigits;
      }
      return v;
    case Kind::kDecimal: {
      if (length == 0) {
        v.why = Why::kTooShort;
        return v;
      }
      // More digits than any 64-bit value of the range has: out of range
      // whatever they are, once they are all digits.
      bool too_long = length > 18;
      // "007" is 7 to the device but not what the sender will look for in
      // the answer: only the one way of writing a number is taken.
      const bool leading_zero = length > 1 && text[0] == '0';
      // Eighteen digits reach at most 999999999999999999, which fits int64_t, so the sum below
      // cannot overflow. For a longer text value stays 0 and too_long alone decides. It follows
      // that no rule can accept a number of 19 digits through this kind.
      int64_t value = 0;
      for (size_t i = 0; i < length; ++i) {
        // A non-digit ends the check at once, so it outweighs both a leading zero and the length.
        // A minus sign is no digit either, so negative numbers are refused here.
        if (!is_digit(text[i])) {
          v.why = Why::kNotDigits;
          return v;
        }
        if (!too_long) value = value * 10 + (text[i] - '0');
      }
      v.value = value;
      // A leading zero is reported ahead of the range: "007" gets this reason whatever the limits
      // are. A lone "0" has length 1 and is judged by its value.
      if (leading_zero) v.why = Why::kLeadingZero;
      else if (too_long || value < rule.lo || value > rule.hi) v.why = Why::kOutOfRange;
      return v;
    }
    case Kind::kWord:
      v.why = Why::kNotAWord;
      for (size_t i = 0; i < rule.count; ++i) {
        // The length is compared first, which makes this an exact match, case included, and keeps
        // memcmp within both texts.
        if (std::strlen(rule.words[i]) == length && std::memcmp(rule.words[i], text, length) == 0) v.why = Why::kHolds;
      }
      return v;
    case Kind::kIccid:
      return iccid_verdict(rule, text, length);
    case Kind::kLines:
      v = length_verdict(rule, length);
      if (!v.holds()) return v;
      // Line feeds are taken but a carriage return is still a control character, so lines ending
      // in "\r\n" are refused.
      v = chars_verdict(rule, text, length, true, true);
      if (v.holds() && length > 0 && text[length - 1] != '\n') v.why = Why::kNoLineEnd;
      return v;
    // Kinds that have no text form here, such as kNumber, kOneOf and kReal, are refused when a
    // text is checked against them.
    default:
      v.why = Why::kNotListed;
      return v;
  }
}

Verdict check_text(const Rule& rule, const char* text) { return check_text(rule, text, text ? std::strlen(text) : 0); }

// Builds "<label or name> [value] [refused:] <reason>" piece by piece with add and returns the
// characters written. A result too long for out is cut but still ends in a NUL. For 70000 against
// 1 to 65535 with an empty unit, the setting style gives "x 70000 refused: out of range (1 to
// 65535)" and the other "x 70000 outside 1-65535".
size_t describe(const Rule& rule, const Verdict& v, Style style, char* out, size_t size, const char* label) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  size_t used = 0;
  const bool setting = style == Style::kSetting;
  // For these cases v.value is the number that was checked. For the other kinds it may be a byte,
  // a port or a fault code, which must not be printed as the field's value.
  const bool numeric = rule.kind == Kind::kNumber || rule.kind == Kind::kOneOf ||
                       (rule.kind == Kind::kDecimal && v.why == Why::kOutOfRange);
  add(out, size, &used, "%s", label ? label : rule.name);
  // A decimal text of more than 18 digits was not added up, so its value is left at 0 and would
  // mislead if shown.
  if (numeric && !(rule.kind == Kind::kDecimal && v.length > 18)) add(out, size, &used, " %" PRId64, v.value);
  add(out, size, &used, setting ? " refused: " : " ");
  switch (v.why) {
    case Why::kHolds:
      add(out, size, &used, "holds");
      break;
    case Why::kOutOfRange:
      if (setting) {
        // The unit follows the upper limit directly, so a space between them has to be part of
        // rule.unit.
        add(out, size, &used, "out of range (%" PRId64 " to %" PRId64 "%s)", rule.lo, hi_of(rule), rule.unit);
      } else {
        add(out, size, &used, "outside %" PRId64 "-%" PRId64, rule.lo, hi_of(rule));
      }
      break;
    case Why::kNotListed:
      add(out, size, &used, "not one of ");
      for (size_t i = 0; i < rule.count; ++i) add(out, size, &used, i ? ", %" PRId64 : "%" PRId64, rule.values[i]);
      break;
    case Why::kTooLong:
      // A key has one right length, so too long and too short share the same words.
      if (rule.kind == Kind::kHexKey) {
        add(out, size, &used, "not %" PRId64 " hexadecimal digits", rule.hi);
      } else if (setting) {
        add(out, size, &used, "%zu %s (at most %" PRId64 ")", v.length, unit_of(rule), rule.hi);
      } else {
        add(out, size, &used, "longer than %" PRId64 " %s", rule.hi, unit_of(rule));
      }
      break;
    case Why::kTooShort:
      if (rule.kind == Kind::kHexKey) {
        add(out, size, &used, "not %" PRId64 " hexadecimal digits", rule.hi);
      } else if (v.length == 0) {
        add(out, size, &used, "empty");
      } else if (setting) {
        add(out, size, &used, "%zu %s (at least %" PRId64 ")", v.length, unit_of(rule), rule.lo);
      } else {
        add(out, size, &used, "shorter than %" PRId64 " %s", rule.lo, unit_of(rule));
      }
      break;
    case Why::kNul:
      add(out, size, &used, "a NUL character inside the text");
      break;
    case Why::kSpace:
      add(out, size, &used, "holds a space");
      break;
    case Why::kControl:
      add(out, size, &used, "holds a control character (0x%02X)", static_cast<unsigned>(v.value));
      break;
    case Why::kNotAscii:
      add(out, size, &used, "holds a character outside printable ASCII (0x%02X)", static_cast<unsigned>(v.value));
      break;
    case Why::kBadUtf8:
      add(out, size, &used, "holds a byte that is not UTF-8 (0x%02X)", static_cast<unsigned>(v.value));
      break;
    case Why::kNotHttps:
      add(out, size, &used, "not an https url");
      break;
    case Why::kNoHost:
      add(out, size, &used, "no host after the scheme");
      break;
    case Why::kBadPort:
      // The two codes set by port_verdict are sorted out before the value may be printed as a
      // port.
      if (v.value == kPortNotANumber) {
        add(out, size, &used, "port not a number from %" PRId64 " to %" PRId64, kPortMin, kPortMax);
      } else if (v.value == kPortTooLong) {
        add(out, size, &used, "port of more than %zu digits outside %" PRId64 "-%" PRId64, kPortDigitsShown, kPortMin,
            kPortMax);
      } else {
        add(out, size, &used, "port %" PRId64 " outside %" PRId64 "-%" PRId64, v.value, kPortMin, kPortMax);
      }
      break;
    case Why::kHostChar:
      add(out, size, &used, "holds a '%c'", static_cast<char>(v.value));
      break;
    case Why::kNotHost: {
      // Undoes the cast made in host_fault; the last arm of the choice below stands for kNotIpv4.
      const HostFault fault = static_cast<HostFault>(v.value);
      add(out, size, &used, "not a host name or IP address (%s)",
          fault == HostFault::kEmptyLabel   ? "an empty label"
          : fault == HostFault::kLongLabel  ? "a label of more than 63 characters"
          : fault == HostFault::kHyphenEdge ? "a label that begins or ends with '-'"
                                            : "a number that is no IPv4 address");
      break;
    }
    case Why::kNotHex:
      add(out, size, &used, "not hexadecimal");
      break;
    case Why::kNotDigits:
      add(out, size, &used, "not a whole decimal number");
      break;
    case Why::kNotFinite:
      add(out, size, &used, "not a finite number");
      break;
    case Why::kLeadingZero:
      add(out, size, &used, "a leading zero");
      break;
    case Why::kNotAWord:
      add(out, size, &used, "not one of ");
      for (size_t i = 0; i < rule.count; ++i) add(out, size, &used, i ? ", \"%s\"" : "\"%s\"", rule.words[i]);
      break;
    case Why::kNotIccid:
      add(out, size, &used, "not an ICCID of 19 or 20 digits (%zu characters)", v.length);
      break;
    case Why::kNoLineEnd:
      add(out, size, &used, "a last line without its line end");
      break;
    case Why::kOutOfOrder:
      add(out, size, &used, "out of order");
      break;
    case Why::kSecondAt:
      add(out, size, &used, "holds a second '@' before its host");
      break;
  }
  return used;
}

namespace {

// The shared end of the accept_ functions that take one value: it formats and logs only on a
// refusal and returns whether the value holds. A reason longer than 191 characters is cut. It is
// logged through "%s", so a '%' taken from the checked text is not read as a format.
bool logged(const Voice& voice, const Rule& rule, const Verdict& v, const char* label) {
  if (v.holds()) return true;
  char reason[192];
  describe(rule, v, voice.style, reason, sizeof reason, label);
  XRV_LOGE(voice.tag ? voice.tag : "FIELD", "%s%s", voice.prefix ? voice.prefix : "", reason);
  return false;
}

}  // namespace

// Like the other accept_ functions this only judges and logs. Nothing is written to a record, so
// storing the value is a separate step after a true result.
bool accept_number(const Voice& voice, const Rule& rule, int64_t value, const char* label) {
  return logged(voice, rule, check_number(rule, value), label);
}

bool accept_real(const Voice& voice, const Rule& rule, double value, const char* label) {
  return logged(voice, rule, check_real(rule, value), label);
}

bool accept_text(const Voice& voice, const Rule& rule, const char* text, size_t length, const char* label) {
  return logged(voice, rule, check_text(rule, text, length), label);
}

bool accept_text(const Voice& voice, const Rule& rule, const char* text) {
  return accept_text(voice, rule, text, text ? std::strlen(text) : 0);
}

// Compares two fields of the same record; equal values are in order. out is written only when the
// order is broken, so after a true result it still holds whatever it held before.
bool order_holds(const Field& low, const Field& high, const void* base, char* out, size_t size) {
  const int64_t a = get_number(base, low);
  const int64_t b = get_number(base, high);
  if (a <= b) return true;
  if (out && size > 0) {
    std::snprintf(out, size, "%s %" PRId64 " above %s %" PRId64, low.rule.name, a, high.rule.name, b);
  }
  return false;
}

bool accept_order(const Voice& voice, const Field& low, const Field& high, const void* base) {
  const int64_t a = get_number(base, low);
  const int64_t b = get_number(base, high);
  if (a <= b) return true;
  const bool setting = voice.style == Style::kSetting;
  // The middle piece brings its own spaces, giving "low 9 refused: above high 5" for a setting and
  // "low 9 above high 5" otherwise.
  XRV_LOGE(voice.tag ? voice.tag : "FIELD", "%s%s %" PRId64 "%sabove %s %" PRId64, voice.prefix ? voice.prefix : "",
           low.rule.name, a, setting ? " refused: " : " ", high.rule.name, b);
  return false;
}

// Stores the low field.size bytes without any check, so the value must have been accepted first; a
// wider one would lose its upper bytes. In a field of 2 bytes, 300 (0x012c) is stored as 2c 01.
// Writing single bytes also removes any need for alignment or for a particular byte order of the
// processor.
void put_number(void* base, const Field& field, int64_t value) {
  auto* at = static_cast<uint8_t*>(base) + field.offset;
  // Little-endian, as the records are stored; the range of the rule fits the
  // width (asserted per table).
  for (uint32_t i = 0; i < field.size && i < 8; ++i)
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

void put_real(void* base, const Field& field, double value) {
  // A field of another width is left untouched without a sign to the caller.
  if (field.size != sizeof value) return;
  // Copied with memcpy because the offset need not be aligned for a double. Unlike put_number this
  // keeps the processor's own byte order.
  std::memcpy(static_cast<uint8_t*>(base) + field.offset, &value, sizeof value);
}

int64_t get_number(const void* base, const Field& field) {
  const auto* at = static_cast<const uint8_t*>(base) + field.offset;
  uint64_t u = 0;
  // The limit of 8 keeps the shift below 64 bits, beyond which it would be undefined.
  for (uint32_t i = 0; i < field.size && i < 8; ++i) u |= static_cast<uint64_t>(at[i]) << (8 * i);
  // A field whose values go below 0 is signed.
  bool is_signed = field.rule.lo < 0;
  // A kOneOf rule is described by its list, so the sign is looked for among the listed values too;
  // one negative entry makes the field signed.
  for (size_t i = 0; field.rule.kind == Kind::kOneOf && i < field.rule.count; ++i) {
    if (field.rule.values[i] < 0) is_signed = true;
  }
  // Extends the sign of a narrow field. A single byte 0xfb under a rule with lo -10 has bit 7 set,
  // so the bits from 8 up are filled and the result is -5; under a rule with lo 0 the same byte
  // reads as 251. A field of 8 bytes needs no filling, and a shift by 64 would be undefined.
  if (is_signed && field.size < 8 && (u >> (field.size * 8 - 1)) & 1u) u |= ~uint64_t{0} << (field.size * 8);
  return static_cast<int64_t>(u);
}

double get_real(const void* base, const Field& field) {
  // Stays the result when the field is not as wide as a double.
  double value = 0;
  if (field.size == sizeof value) std::memcpy(&value, static_cast<const uint8_t*>(base) + field.offset, sizeof value);
  return value;
}

// Cuts the text to field.size - 1 characters, or at an earlier NUL, and fills the rest with zeros.
// The field thus ends in a NUL and keeps nothing of a longer text it held before: "abc" in 8 bytes
// is 3 characters and 5 zeros. The cut is silent, so the length has to be checked beforehand.
void put_text(void* base, const Field& field, const char* text, size_t length) {
  char* at = static_cast<char*>(base) + field.offset;
  if (field.size == 0) return;
  const size_t room = field.size - 1;
  const size_t n = text ? ::strnlen(text, length < room ? length : room) : 0;
  if (n) std::memcpy(at, text, n);
  std::memset(at + n, 0, field.size - n);
}

// Reads the field the way its kind is stored and hands it to the matching check, so stored values
// meet the same rules as new ones.
Verdict check_field(const void* base, const Field& field) {
  switch (field.rule.kind) {
    case Kind::kNumber:
    case Kind::kOneOf:
      return check_number(field.rule, get_number(base, field));
    case Kind::kReal:
      return check_real(field.rule, get_real(base, field));
    default: {
      const char* at = static_cast<const char*>(base) + field.offset;
      // Bounded by the field, since a text without a NUL would otherwise be read on into the bytes
      // that follow it.
      const size_t length = ::strnlen(at, field.size);
      if (length == field.size) {
        // No end within the field: longer than the field takes.
        Verdict v;
        v.why = Why::kTooLong;
        v.length = length;
        return v;
      }
      return check_text(field.rule, at, length);
    }
  }
}

namespace {

Sample number_sample(int64_t v, const char* what) { return {Sample::kNumber, v, 0, std::string(), what}; }
Sample text_sample(std::string t, const char* what) { return {Sample::kText, 0, 0, std::move(t), what}; }

// A text of n characters of the rule's form.
std::string of_form(const Rule& rule, size_t n) {
  // The filling is chosen to pass the kind's character and structure checks, so that a sample of a
  // chosen length tests the length and nothing else.
  switch (rule.kind) {
    case Kind::kUrl:
      if (!rule.scheme_required) return std::string(n, 'h');
      // With 8 characters or fewer the scheme would leave no room for a host, so the result is
      // empty.
      return n > kHttpsLength ? std::string(kHttps) + std::string(n - kHttpsLength, 'h') : std::string();
    case Kind::kHexKey:
      return std::string(n, 'a');
    case Kind::kDigits:
    case Kind::kDecimal:
    case Kind::kIccid:
      return std::string(n, '1');
    case Kind::kHost: {
      // Labels of 31 letters and a dot, the last one never empty.
      std::string t(n, 'h');
      // Dots fall at 31, 63, 95 and so on. The i + 1 < n test keeps a dot off the last place: 32
      // characters stay one label, still below the 63 allowed, and 33 become 31 letters, a dot and
      // one letter.
      for (size_t i = 31; i + 1 < n; i += 32) t[i] = '.';
      return t;
    }
    case Kind::kToken:
      return std::string(n, 'h');
    case Kind::kLines:
      return n > 0 ? std::string(n - 1, 't') + "\n" : std::string();
    default:
      return std::string(n, 't');
  }
}

// A text the carrier holds; of a text kind, one character over the rule's most
// at the longest (a longer one says no more about the rule).
void add_text(std::vector<Sample>& out, const Rule& rule, const Carrier& c, std::string t, const char* what) {
  // Samples that do not fit are dropped silently, so the lists of outside and edges may be shorter
  // than the calls that build them.
  if (t.size() > c.chars) return;
  // For kDecimal hi is a value and not a length, so the comparison would make no sense there.
  if (rule.kind != Kind::kDecimal && static_cast<int64_t>(t.size()) > rule.hi + 1) return;
  out.push_back(text_sample(std::move(t), what));
}

void add_number(std::vector<Sample>& out, const Carrier& c, int64_t v, const char* what) {
  if (v >= c.lo && v <= c.hi) out.push_back(number_sample(v, what));
}

// A text of the rule's form of at most the rule's length, with bad in its middle.
std::string with_inside(const Rule& rule, const std::string& bad) {
  const size_t most = rule.hi > 0 ? static_cast<size_t>(rule.hi) : 0;
  std::string t = of_form(rule, most < 8 ? most : 8);
  // of_form may return less than is needed, as it does for a URL with a required scheme at 8
  // characters. The filler is one longer than bad, so that at least one ordinary character stays
  // in front of it.
  if (t.size() < bad.size() + 1) t = std::string(bad.size() + 1, 't');
  t.replace(t.size() / 2, bad.size(), bad);
  // Keeps the text within the rule's length, so that the bad bytes and not the length are the
  // reason for refusal.
  if (t.size() > most) t.resize(most);
  // The replacement may have overwritten the last line feed; it is put back so that a missing line
  // end is not a second fault.
  if (rule.kind == Kind::kLines && !t.empty()) t.back() = '\n';
  return t;
}

}  // namespace

// Builds values the rule has to refuse, limited to what the carrier can hold. The numeric kinds
// return early from the first switch; the text kinds get general samples of length and characters,
// then those of their own form.
std::vector<Sample> outside(const Rule& rule, const Carrier& c) {
  std::vector<Sample> out;
  switch (rule.kind) {
    case Kind::kNumber:
      // At the ends of int64_t there is no value beyond the limit, and stepping past it would
      // overflow.
      if (rule.lo > INT64_MIN) add_number(out, c, rule.lo - 1, "below");
      if (hi_of(rule) < INT64_MAX) add_number(out, c, hi_of(rule) + 1, "above");
      return out;
    case Kind::kOneOf: {
      // Reads the first entry unconditionally, so the rule must list at least one value. Only the
      // outer neighbours are sampled: for 1, 2 and 5 these are 0 and 6, and the gap at 3 and 4 is
      // not tried.
      int64_t lo = rule.values[0], hi = rule.values[0];
      for (size_t i = 0; i < rule.count; ++i) {
        lo = rule.values[i] < lo ? rule.values[i] : lo;
        hi = rule.values[i] > hi ? rule.values[i] : hi;
      }
      add_number(out, c, lo - 1, "below");
      add_number(out, c, hi + 1, "above");
      return out;
    }
    case Kind::kReal:
      out.push_back({Sample::kReal, 0, HUGE_VAL, std::string(), "infinite"});
      out.push_back({Sample::kReal, 0, std::nan(""), std::string(), "not a number"});
      return out;
    case Kind::kDecimal:
      add_text(out, rule, c, "12abc", "not digits");
      add_text(out, rule, c, "", "empty");
      // A limit above 0 gets a zero in front, as 5 becomes "05"; otherwise "07" serves.
      add_text(out, rule, c, "0" + std::to_string(rule.lo > 0 ? rule.lo : 7), "a leading zero");
      if (rule.hi < INT64_MAX) add_text(out, rule, c, std::to_string(rule.hi + 1), "above");
      return out;
    default:
      break;
  }
  const size_t most = static_cast<size_t>(rule.hi);
  // These kinds are not described by a plain length range: a key has one length, a word is
  // compared whole, and an ICCID reports its length as kNotIccid. Their own samples follow in the
  // second switch.
  const bool fixed = rule.kind == Kind::kHexKey || rule.kind == Kind::kWord || rule.kind == Kind::kIccid;
  if (!fixed) add_text(out, rule, c, of_form(rule, most + 1), "too long");
  // Skipped where an empty text is taken, because with lo 1 the sample would be that empty text.
  if (rule.lo > 0 && !fixed && !rule.empty_taken)
    add_text(out, rule, c, of_form(rule, static_cast<size_t>(rule.lo) - 1), "too short");
  // No text kind ever takes a control character or a byte that is not UTF-8.
  if (rule.kind != Kind::kWord && rule.kind != Kind::kDecimal && most >= 3) {
    // The condition asks for 3 characters because with_inside needs room for a two-byte fault and
    // one character before it.
    add_text(out, rule, c, with_inside(rule, "\r\n"), "a line break");
    add_text(out, rule, c, with_inside(rule, "\x1b"), "a control character");
    add_text(out, rule, c, with_inside(rule, "\x7f"), "DEL");
    add_text(out, rule, c, with_inside(rule, "\xff"), "a byte that is not UTF-8");
    // C3 A9 is well-formed UTF-8 for U+00E9, so only a rule limited to ASCII refuses it.
    if (rule.chars == Chars::kAscii) add_text(out, rule, c, with_inside(rule, "\xc3\xa9"), "beyond ASCII");
    // C2 85 has the right shape of bytes but decodes to U+0085, below the 0xa0 that utf8_sequence
    // asks for.
    if (rule.chars == Chars::kUtf8) add_text(out, rule, c, with_inside(rule, "\xc2\x85"), "a C1 control character");
  }
  switch (rule.kind) {
    case Kind::kHost:
      add_text(out, rule, c, "bad host", "a space");
      add_text(out, rule, c, "127.0.0.1:99999", "a port");
      add_text(out, rule, c, "h.example:8883", "a port after a name");
      add_text(out, rule, c, "127.0.0.1/x?y", "a path");
      add_text(out, rule, c, "u@h.example", "a user");
      add_text(out, rule, c, "h_1.example", "an underscore");
      add_text(out, rule, c, "[::1]", "an IPv6 address in brackets");
      add_text(out, rule, c, "fe80::1%lo", "an IPv6 zone");
      add_text(out, rule, c, "1:2:3", "no IPv6 address");
      add_text(out, rule, c, "h..example", "an empty label");
      add_text(out, rule, c, ".h.example", "an empty first label");
      add_text(out, rule, c, "h.example.", "an empty last label");
      add_text(out, rule, c, "-h.example", "a label beginning with '-'");
      add_text(out, rule, c, "h-.example", "a label ending with '-'");
      add_text(out, rule, c, std::string(kLabelMax + 1, 'h') + ".example", "a label of 64");
      // This and the next three end in a label of digits only, which sends them to is_ipv4.
      // "4294967296" is 2^32, one more than an address of 32 bits can hold.
      add_text(out, rule, c, "127.0.0.256", "an IPv4 number above 255");
      add_text(out, rule, c, "1.2.3.4.5", "five numbers");
      add_text(out, rule, c, "09.0.0.1", "an octal number with a 9");
      add_text(out, rule, c, "4294967296", "one number above 32 bits");
      break;
    case Kind::kToken:
      add_text(out, rule, c, "bad token", "a space");
      break;
    case Kind::kUrl:
      add_text(out, rule, c, "https://bad host/path", "a space");
      add_text(out, rule, c, "http://plain.example/path", "another scheme");
      add_text(out, rule, c, "https:///path", "no host");
      add_text(out, rule, c, "https://h.example:0/p", "port 0");
      add_text(out, rule, c, "https://h.example:65536/p", "port above");
      add_text(out, rule, c, "https://h.example:99999/p", "port far above");
      add_text(out, rule, c, "https://h.example:8a/p", "port not a number");
      add_text(out, rule, c, "https://a@b@h.example/p", "two users");
      // Without a required scheme this text is a valid URL, so it is a sample only where the
      // scheme is asked for.
      if (rule.scheme_required) add_text(out, rule, c, "bs.example/path", "no scheme");
      break;
    case Kind::kHexKey:
      // The length is right, so the digit test alone has to refuse it.
      add_text(out, rule, c, std::string(most, 'z'), "not hexadecimal");
      add_text(out, rule, c, of_form(rule, most - 1), "a digit short");
      add_text(out, rule, c, of_form(rule, most + 1), "a digit over");
      if (rule.lo > 0) add_text(out, rule, c, "", "empty");
      break;
    case Kind::kDigits:
      if (most >= 2) add_text(out, rule, c, std::string(most - 1, '1') + "a", "not digits");
      if (rule.lo > 1 && most >= 2) add_text(out, rule, c, "1", "one digit");
      break;
    case Kind::kIccid:
      add_text(out, rule, c, "1", "one digit");
      add_text(out, rule, c, std::string(18, '1'), "18 digits");
      add_text(out, rule, c, std::string(21, '1'), "21 digits");
      // The 'F' stands at index 18 with a digit after it, while iccid_verdict takes one only at
      // index 19.
      add_text(out, rule, c, std::string(18, '1') + "F1", "padding inside");
      add_text(out, rule, c, std::string(19, '1') + "A", "a letter other than the padding");
      if (!rule.empty_taken) add_text(out, rule, c, "", "empty");
      break;
    case Kind::kLines:
      if (most >= 2) add_text(out, rule, c, "tt", "no line end");
      break;
    case Kind::kWord: {
      // Each word changed in case and with a blank after it, and none at all.
      for (size_t i = 0; i < rule.count; ++i) {
        std::string upper(rule.words[i]);
        for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        // A word without small letters comes out unchanged and would be a listed word, not a
        // sample to refuse.
        if (upper != rule.words[i]) add_text(out, rule, c, upper, "another case");
        add_text(out, rule, c, std::string(rule.words[i]) + " ", "a trailing space");
      }
      if (!rule.empty_taken) add_text(out, rule, c, "", "empty");
      // Suits only rules that do not list "tcp" among their words.
      add_text(out, rule, c, "tcp", "not listed");
      break;
    }
    default:
      break;
  }
  return out;
}

// The counterpart of outside: values at or near the limits that the rule has to accept, again
// limited to what the carrier holds.
std::vector<Sample> edges(const Rule& rule, const Carrier& c) {
  std::vector<Sample> out;
  switch (rule.kind) {
    case Kind::kNumber:
      add_number(out, c, rule.lo, "lowest");
      add_number(out, c, hi_of(rule), "highest");
      return out;
    case Kind::kOneOf:
      for (size_t i = 0; i < rule.count; ++i) add_number(out, c, rule.values[i], "listed");
      return out;
    case Kind::kReal:
      out.push_back({Sample::kReal, 0, -180.5, std::string(), "finite"});
      return out;
    case Kind::kDecimal:
      add_text(out, rule, c, std::to_string(rule.lo), "lowest");
      add_text(out, rule, c, std::to_string(rule.hi), "highest");
      return out;
    case Kind::kWord:
      for (size_t i = 0; i < rule.count; ++i) add_text(out, rule, c, rule.words[i], "listed");
      if (rule.empty_taken) add_text(out, rule, c, "", "empty");
      return out;
    case Kind::kIccid:
      add_text(out, rule, c, std::string(20, '8'), "20 digits");
      add_text(out, rule, c, std::string(19, '8'), "19 digits");
      add_text(out, rule, c, std::string(19, '8') + "F", "19 digits and the padding");
      if (rule.empty_taken) add_text(out, rule, c, "", "empty");
      return out;
    default:
      break;
  }
  add_text(out, rule, c, of_form(rule, static_cast<size_t>(rule.hi)), "longest");
  if (rule.lo == 0 || rule.empty_taken) add_text(out, rule, c, "", "empty");
  if (rule.kind == Kind::kText && rule.hi >= 3 && rule.lo <= 3) add_text(out, rule, c, "t t", "a space");
  // The limit is 4 although the text shows three characters, because lengths count bytes and the
  // middle one takes two.
  if (rule.kind == Kind::kText && rule.chars == Chars::kUtf8 && rule.hi >= 4 && rule.lo <= 4)
    add_text(out, rule, c, "t\xc3\xa9t", "UTF-8 beyond ASCII");
  // The longer of the two URLs has 25 characters, so both fit well within the limit asked for.
  if (rule.kind == Kind::kUrl && rule.hi >= 30) {
    add_text(out, rule, c, "https://h.example:65535/p", "the highest port");
    add_text(out, rule, c, "https://h.example:1/p", "the lowest port");
  }
  if (rule.kind == Kind::kLines && rule.hi >= 6) add_text(out, rule, c, "t t\nt\n", "two lines");
  if (rule.kind == Kind::kHost) {
    // Each within the rule's length, where the rule's length is short.
    const auto add_host = [&](std::string t, const char* what) {
      // add_text lets through one character over the rule's length, which is wanted for samples to
      // be refused. These must be accepted, so the limit here is the exact one.
      if (static_cast<int64_t>(t.size()) <= rule.hi) add_text(out, rule, c, std::move(t), what);
    };
    add_host("127.0.0.1", "an IPv4 address");
    add_host("255.255.255.255", "the highest IPv4 address");
    add_host("::1", "an IPv6 address");
    add_host("2001:db8::ffff:192.0.2.1", "an IPv6 address ending in IPv4");
    add_host("localhost", "one label");
    add_host("H-1.Example-2.com", "letters, digits and '-'");
    // Only the last label decides whether a text is read as an address, so the numbers in front do
    // no harm.
    add_host("1.2.3.example", "numeric labels before a name");
    add_host("0177.0.0.1", "an IPv4 address in octal");
    // The longest label host_verdict takes; outside uses one of 64 for the refusal.
    add_host(std::string(kLabelMax, 'h') + ".e", "a label of 63");
  }
  return out;
}

}  // namespace xrv_field
