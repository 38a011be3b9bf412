/*
 * Checks numbers, reals and texts against rules, words a refusal for the log, and moves field
 * values in and out of raw records by offset and size. The check functions turn a rule and a value
 * into a Verdict; describe puts that Verdict into words, and the accept functions join the two and
 * log what is refused. Storing is a separate step: the put functions check nothing against the
 * rule, so a caller has to accept a value first. For tests of a rule, outside builds samples just
 * beyond it and edges builds samples at its limits, both trimmed to what a carrier can hold.
 */
#include "xrv_ulvex_field_rule.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "xrv_pal_log.h"
#include "xrv_ulvex_text.h"

namespace xrv_field {

namespace {

const char kHttps[] = "https://";
// Without the terminating NUL: 8 characters, which is also the index where the host starts.
constexpr size_t kHttpsLength = sizeof kHttps - 1;

// A character a host or URL may hold: printable ASCII, no space.
bool plain(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > ' ' && u < 0x7f;
}

// What a text's length counts.
const char* unit_of(const Rule& rule) { return rule.kind == Kind::kDigits ? "digits" : "characters"; }

// Both bounds are inclusive and count characters. The length is recorded even when it is refused,
// because describe prints it.
Verdict length_verdict(const Rule& rule, size_t length) {
  Verdict v;
  v.length = length;
  if (static_cast<int64_t>(length) > rule.hi) v.why = Why::kTooLong;
  else if (static_cast<int64_t>(length) < rule.lo) v.why = Why::kTooShort;
  return v;
}

// Appends to out at *used, cut where it is full.
void add(char* out, size_t size, size_t* used, const char* format, ...) __attribute__((format(printf, 4, 5)));
void add(char* out, size_t size, size_t* used, const char* format, ...) {
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out + *used, size - *used, format, args);
  va_end(args);
  // vsnprintf returns the length the whole piece would have had, so the advance is capped. With
  // size 8 and used 5, a piece of 6 characters writes 2 and a NUL, and used becomes 7; later calls
  // then return at once.
  if (n < 0) return;
  *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n) : size - *used - 1;
}

}  // namespace

// The fixed bound still caps the moving one: a rule with hi 100 gives 60 when hi_now returns 60,
// and 100 when it returns 250. hi_now is asked on every call, so the result can differ between two
// calls.
int64_t hi_of(const Rule& rule) {
  if (!rule.hi_now) return rule.hi;
  const int64_t now = rule.hi_now();
  return now < rule.hi ? now : rule.hi;
}

size_t field_not_in_table() { return SIZE_MAX; }

// The rule's bounds play no part: a finite value of whatever size holds, while NaN and both
// infinities are refused.
Verdict check_real(const Rule&, double value) {
  Verdict v;
  if (!std::isfinite(value)) v.why = Why::kNotFinite;
  return v;
}

Verdict check_number(const Rule& rule, int64_t value) {
  Verdict v;
  v.value = value;
  if (rule.kind == Kind::kOneOf) {
    // Refused until a match is found, so a rule with an empty list refuses every value.
    v.why = Why::kNotListed;
    for (size_t i = 0; i < rule.count; ++i) {
      if (rule.values[i] == value) v.why = Why::kHolds;
    }
    return v;
  }
  if (value < rule.lo || value > hi_of(rule)) v.why = Why::kOutOfRange;
  return v;
}

Verdict check_text(const Rule& rule, const char* text, size_t length) {
  // A null text counts as empty whatever length came with it, so it holds wherever the rule allows
  // an empty text.
  if (!text) length = 0;
  Verdict v;
  v.length = length;
  // strnlen stops at the first NUL: "ab", NUL, "cd" with length 5 gives 2 and is refused.
  // Otherwise such a text would be judged at its full length, yet end early for code that reads it
  // as a C string.
  if (length > 0 && ::strnlen(text, length) != length) {
    v.why = Why::kNul;
    return v;
  }
  switch (rule.kind) {
    case Kind::kText:
      return length_verdict(rule, length);
    case Kind::kHost:
      v = length_verdict(rule, length);
      if (!v.holds()) return v;
      for (size_t i = 0; i < length; ++i) {
        if (!plain(text[i])) v.why = Why::kBadChar;
      }
      return v;
    case Kind::kUrl:
      v = length_verdict(rule, length);
      // An empty URL that passes the length bound holds here, even where the scheme is required;
      // the tests below need at least one character.
      if (!v.holds() || length == 0) return v;
      for (size_t i = 0; i < length; ++i) {
        if (!plain(text[i])) {
          v.why = Why::kBadChar;
          return v;
        }
      }
      {
        const bool https = length >= kHttpsLength && std::memcmp(text, kHttps, kHttpsLength) == 0;
        // Another scheme ("http://", "ftp://") is never taken for HTTPS.
        const char* scheme_end = static_cast<const char*>(std::memchr(text, ':', length));
        // A colon alone does not make a scheme: "host:8443/x" passes as host and port, because no
        // two slashes follow. The length test keeps both slash reads inside the text.
        const bool other_scheme = !https && scheme_end && static_cast<size_t>(scheme_end - text) + 2 < length &&
                                  scheme_end[1] == '/' && scheme_end[2] == '/';
        if ((rule.scheme_required && !https) || other_scheme) {
          v.why = Why::kNotHttps;
          return v;
        }
        const size_t host_at = https ? kHttpsLength : 0;
        if (length == host_at || text[host_at] == '/') v.why = Why::kNoHost;
      }
      return v;
    case Kind::kHexKey:
      // A key has exactly hi digits. A lo of 0 adds just one more accepted form, the empty key; it
      // does not admit shorter keys.
      if (length == 0 && rule.lo == 0) return v;
      if (static_cast<int64_t>(length) != rule.hi) {
        v.why = static_cast<int64_t>(length) > rule.hi ? Why::kTooLong : Why::kTooShort;
        return v;
      }
      for (size_t i = 0; i < length; ++i) {
        if (xrv_ulvex_hex_value(text[i]) < 0) v.why = Why::kNotHex;
      }
      return v;
    case Kind::kDigits:
      v = length_verdict(rule, length);
      if (!v.holds()) return v;
      for (size_t i = 0; i < length; ++i) {
        if (!xrv_ulvex_is_digit(text[i])) v.why = Why::kNotDigits;
      }
      return v;
    // Here lo and hi bound the parsed value, not the number of characters as in the other text
    // kinds. The upper bound is the fixed one; hi_now is not asked.
    case Kind::kDecimal: {
      if (length == 0) {
        v.why = Why::kTooShort;
        return v;
      }
      // More digits than any 64-bit value of the range has: out of range
      // whatever they are, once they are all digits.
      bool too_long = length > 18;
      int64_t value = 0;
      for (size_t i = 0; i < length; ++i) {
        if (!xrv_ulvex_is_digit(text[i])) {
          v.why = Why::kNotDigits;
          return v;
        }
        // Eighteen digits reach at most 999999999999999999, which fits int64_t, so this cannot
        // overflow. Longer texts skip the sum but are still scanned, so a letter in them is
        // reported as not digits. Leading zeros count towards the 18.
        if (!too_long) value = value * 10 + (text[i] - '0');
      }
      v.value = value;
      if (too_long || value < rule.lo || value > rule.hi) v.why = Why::kOutOfRange;
      return v;
    }
    // Kinds that are not text, such as kNumber or kReal, are refused when a text is offered for
    // them.
    default:
      v.why = Why::kNotListed;
      return v;
  }
}

// strlen ends at the first NUL, so this form never yields kNul; a caller that knows the length
// should use the other one.
Verdict check_text(const Rule& rule, const char* text) { return check_text(rule, text, text ? std::strlen(text) : 0); }

// Returns the characters written, without the NUL; a message too long for out is cut but stays
// terminated. For a rule named "port" with bounds 1 to 65535, an empty unit and the value 70000,
// kSetting gives "port 70000 refused: out of range (1 to 65535)" and the other style "port 70000
// outside 1-65535".
size_t describe(const Rule& rule, const Verdict& v, Style style, char* out, size_t size, const char* label) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  size_t used = 0;
  const bool setting = style == Style::kSetting;
  const bool numeric = rule.kind == Kind::kNumber || rule.kind == Kind::kOneOf ||
                       (rule.kind == Kind::kDecimal && v.why == Why::kOutOfRange);
  add(out, size, &used, "%s", label ? label : rule.name);
  // check_text leaves the value at 0 for a decimal of more than 18 digits, so printing it would
  // show a number nobody sent.
  if (numeric && !(rule.kind == Kind::kDecimal && v.length > 18)) add(out, size, &used, " %" PRId64, v.value);
  add(out, size, &used, setting ? " refused: " : " ");
  switch (v.why) {
    case Why::kHolds:
      add(out, size, &used, "holds");
      break;
    case Why::kOutOfRange:
      if (setting) {
        // The unit follows the upper bound directly, so a space between them has to be part of the
        // unit.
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
      // A key's length is exact, so too long and too short get the same wording.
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
    case Why::kBadChar:
      add(out, size, &used, "holds a character outside printable ASCII");
      break;
    case Why::kNotHttps:
      add(out, size, &used, "not an https url");
      break;
    case Why::kNoHost:
      add(out, size, &used, "no host after the scheme");
      break;
    case Why::kNotHex:
      add(out, size, &used, "not hexadecimal");
      break;
    case Why::kNotDigits:
      add(out, size, &used, "not a whole decimal number");
      break;
    case Why::kNotFinite:
      add(out, size, &used, "not a finite number");
      break;
  }
  return used;
}

namespace {

// A value that holds costs no formatting and no log line. Of a refused text the message shows at
// most its length or, for a decimal, the parsed number, so keys and URLs are not copied into the
// log; a reason beyond 191 characters is cut.
bool logged(const Voice& voice, const Rule& rule, const Verdict& v, const char* label) {
  if (v.holds()) return true;
  char reason[192];
  describe(rule, v, voice.style, reason, sizeof reason, label);
  XRV_LOGE(voice.tag ? voice.tag : "FIELD", "%s%s", voice.prefix ? voice.prefix : "", reason);
  return false;
}

}  // namespace

// True means only that the value holds; nothing is stored, so the caller goes on to put_number
// itself.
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

// Bytes above the field's width are dropped without notice. In a field of 2 bytes, 0x1234 is
// stored as 34 12 and -2 as FE FF.
void put_number(void* base, const Field& field, int64_t value) {
  auto* at = static_cast<uint8_t*>(base) + field.offset;
  // Little-endian, as the records are stored; the range of the rule fits the
  // width (asserted per table).
  for (uint32_t i = 0; i < field.size && i < 8; ++i)
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

void put_real(void* base, const Field& field, double value) {
  // A field of another width is left untouched, and the caller is not told.
  if (field.size != sizeof value) return;
  std::memcpy(static_cast<uint8_t*>(base) + field.offset, &value, sizeof value);
}

int64_t get_number(const void* base, const Field& field) {
  const auto* at = static_cast<const uint8_t*>(base) + field.offset;
  uint64_t u = 0;
  for (uint32_t i = 0; i < field.size && i < 8; ++i) u |= static_cast<uint64_t>(at[i]) << (8 * i);
  // A field whose values go below 0 is signed.
  bool is_signed = field.rule.lo < 0;
  // A list rule is judged by its listed values as well, since one negative entry is enough to make
  // the field signed.
  for (size_t i = 0; field.rule.kind == Kind::kOneOf && i < field.rule.count; ++i) {
    if (field.rule.values[i] < 0) is_signed = true;
  }
  // Extends the sign of a narrow field: FE FF in 2 bytes reads as 0xFFFE, bit 15 is set, and
  // filling the upper 48 bits gives -2. In an unsigned field the same bytes stay 65534. A field of
  // 8 bytes needs no filling, and shifting by 64 would be undefined.
  if (is_signed && field.size < 8 && (u >> (field.size * 8 - 1)) & 1u) u |= ~uint64_t{0} << (field.size * 8);
  return static_cast<int64_t>(u);
}

void put_text(void* base, const Field& field, const char* text, size_t length) {
  char* at = static_cast<char*>(base) + field.offset;
  xrv_ulvex_copy_text(at, field.size, text, length);
}

namespace {

Sample number_sample(int64_t v, const char* what) { return {Sample::kNumber, v, 0, std::string(), what}; }
Sample text_sample(std::string t, const char* what) { return {Sample::kText, 0, 0, std::move(t), what}; }

// A text of n characters of the rule's form.
std::string of_form(const Rule& rule, size_t n) {
  switch (rule.kind) {
    case Kind::kUrl:
      if (!rule.scheme_required) return std::string(n, 'h');
      return n > kHttpsLength ? std::string(kHttps) + std::string(n - kHttpsLength, 'h') : std::string();
    case Kind::kHexKey:
      return std::string(n, 'a');
    case Kind::kDigits:
    case Kind::kDecimal:
      return std::string(n, '1');
    case Kind::kHost:
      return std::string(n, 'h');
    default:
      return std::string(n, 't');
  }
}

// A sample the carrier cannot transport is left out rather than cut, since a cut text could
// satisfy the rule.
void add_text(std::vector<Sample>& out, const Carrier& c, std::string t, const char* what) {
  if (t.size() <= c.chars) out.push_back(text_sample(std::move(t), what));
}

// With a carrier of 0 to 255 and a rule that ends at 255, the sample 256 is dropped and no "above"
// case exists.
void add_number(std::vector<Sample>& out, const Carrier& c, int64_t v, const char* what) {
  if (v >= c.lo && v <= c.hi) out.push_back(number_sample(v, what));
}

}  // namespace

std::vector<Sample> outside(const Rule& rule, const Carrier& c) {
  std::vector<Sample> out;
  switch (rule.kind) {
    case Kind::kNumber:
      // The guards keep the step past a bound from overflowing when that bound is already the end
      // of int64_t.
      if (rule.lo > INT64_MIN) add_number(out, c, rule.lo - 1, "below");
      if (hi_of(rule) < INT64_MAX) add_number(out, c, hi_of(rule) + 1, "above");
      return out;
    case Kind::kOneOf: {
      // The list must have at least one value, because the first is read before the loop. Only the
      // extremes are stepped over: for 1, 2 and 5 the samples are 0 and 6, not the gap at 3.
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
      // Reals are added whatever the carrier's limits are.
      out.push_back({Sample::kReal, 0, HUGE_VAL, std::string(), "infinite"});
      out.push_back({Sample::kReal, 0, std::nan(""), std::string(), "not a number"});
      return out;
    case Kind::kDecimal:
      add_text(out, c, "12abc", "not digits");
      if (rule.hi < INT64_MAX) add_text(out, c, std::to_string(rule.hi + 1), "above");
      return out;
    default:
      break;
  }
  // For the kinds that get this far, hi is a length.
  const size_t most = static_cast<size_t>(rule.hi);
  // Keys are left out here because their wrong lengths are added in their own case below.
  if (rule.kind != Kind::kHexKey) add_text(out, c, of_form(rule, most + 1), "too long");
  if (rule.lo > 0 && rule.kind != Kind::kHexKey)
    add_text(out, c, of_form(rule, static_cast<size_t>(rule.lo) - 1), "too short");
  switch (rule.kind) {
    case Kind::kHost:
      add_text(out, c, "bad host", "a space");
      add_text(out, c, "bad\x01host", "a control character");
      break;
    case Kind::kUrl:
      add_text(out, c, "https://bad host/path", "a space");
      // Refused whether or not the rule requires a scheme, unlike the sample without one further
      // down.
      add_text(out, c, "http://plain.example/path", "another scheme");
      add_text(out, c, "https:///path", "no host");
      if (rule.scheme_required) add_text(out, c, "bs.example/path", "no scheme");
      break;
    case Kind::kHexKey:
      // The length is right, so only the digit test can refuse this one.
      add_text(out, c, std::string(most, 'z'), "not hexadecimal");
      add_text(out, c, of_form(rule, most - 1), "a digit short");
      add_text(out, c, of_form(rule, most + 1), "a digit over");
      if (rule.lo > 0) add_text(out, c, "", "empty");
      break;
    case Kind::kDigits:
      // The sample has two characters; under a bound of 1 it would be refused for its length and
      // never reach the digit test.
      if (most >= 2) add_text(out, c, "1a", "not digits");
      break;
    default:
      break;
  }
  return out;
}

// The counterpart of outside: values the rule should accept, with inclusive bounds. The highest
// number comes from hi_of, so with a moving bound it is the limit at the time of the call.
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
      add_text(out, c, std::to_string(rule.lo), "lowest");
      add_text(out, c, std::to_string(rule.hi), "highest");
      return out;
    default:
      break;
  }
  add_text(out, c, of_form(rule, static_cast<size_t>(rule.hi)), "longest");
  // A rule with a higher lo gets no sample of its shortest length, only the longest one above.
  if (rule.lo == 0) add_text(out, c, "", "empty");
  return out;
}

}  // namespace xrv_field
