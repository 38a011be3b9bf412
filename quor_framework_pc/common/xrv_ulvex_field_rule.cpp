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
constexpr size_t kHttpsLength = sizeof kHttps - 1;

// A character a host or URL may hold: printable ASCII, no space.
bool plain(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > ' ' && u < 0x7f;
}

// What a text's length counts.
const char* unit_of(const Rule& rule) { return rule.kind == Kind::kDigits ? "digits" : "characters"; }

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
  if (n < 0) return;
  *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n) : size - *used - 1;
}

}  // namespace

int64_t hi_of(const Rule& rule) {
  if (!rule.hi_now) return rule.hi;
  const int64_t now = rule.hi_now();
  return now < rule.hi ? now : rule.hi;
}

size_t field_not_in_table() { return SIZE_MAX; }

Verdict check_real(const Rule&, double value) {
  Verdict v;
  if (!std::isfinite(value)) v.why = Why::kNotFinite;
  return v;
}

Verdict check_number(const Rule& rule, int64_t value) {
  Verdict v;
  v.value = value;
  if (rule.kind == Kind::kOneOf) {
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
  if (!text) length = 0;
  Verdict v;
  v.length = length;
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
        if (!too_long) value = value * 10 + (text[i] - '0');
      }
      v.value = value;
      if (too_long || value < rule.lo || value > rule.hi) v.why = Why::kOutOfRange;
      return v;
    }
    default:
      v.why = Why::kNotListed;
      return v;
  }
}

Verdict check_text(const Rule& rule, const char* text) { return check_text(rule, text, text ? std::strlen(text) : 0); }

size_t describe(const Rule& rule, const Verdict& v, Style style, char* out, size_t size, const char* label) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  size_t used = 0;
  const bool setting = style == Style::kSetting;
  const bool numeric = rule.kind == Kind::kNumber || rule.kind == Kind::kOneOf ||
                       (rule.kind == Kind::kDecimal && v.why == Why::kOutOfRange);
  add(out, size, &used, "%s", label ? label : rule.name);
  if (numeric && !(rule.kind == Kind::kDecimal && v.length > 18)) add(out, size, &used, " %" PRId64, v.value);
  add(out, size, &used, setting ? " refused: " : " ");
  switch (v.why) {
    case Why::kHolds:
      add(out, size, &used, "holds");
      break;
    case Why::kOutOfRange:
      if (setting) {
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

bool logged(const Voice& voice, const Rule& rule, const Verdict& v, const char* label) {
  if (v.holds()) return true;
  char reason[192];
  describe(rule, v, voice.style, reason, sizeof reason, label);
  XRV_LOGE(voice.tag ? voice.tag : "FIELD", "%s%s", voice.prefix ? voice.prefix : "", reason);
  return false;
}

}  // namespace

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

void put_number(void* base, const Field& field, int64_t value) {
  auto* at = static_cast<uint8_t*>(base) + field.offset;
  // Little-endian, as the records are stored; the range of the rule fits the
  // width (asserted per table).
  for (uint32_t i = 0; i < field.size && i < 8; ++i)
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

void put_real(void* base, const Field& field, double value) {
  if (field.size != sizeof value) return;
  std::memcpy(static_cast<uint8_t*>(base) + field.offset, &value, sizeof value);
}

int64_t get_number(const void* base, const Field& field) {
  const auto* at = static_cast<const uint8_t*>(base) + field.offset;
  uint64_t u = 0;
  for (uint32_t i = 0; i < field.size && i < 8; ++i) u |= static_cast<uint64_t>(at[i]) << (8 * i);
  // A field whose values go below 0 is signed.
  bool is_signed = field.rule.lo < 0;
  for (size_t i = 0; field.rule.kind == Kind::kOneOf && i < field.rule.count; ++i) {
    if (field.rule.values[i] < 0) is_signed = true;
  }
  if (is_signed && field.size < 8 && (u >> (field.size * 8 - 1)) & 1u) u |= ~uint64_t{0} << (field.size * 8);
  return static_cast<int64_t>(u);
}

void put_text(void* base, const Field& field, const char* text, size_t length) {
  char* at = static_cast<char*>(base) + field.offset;
  xrv_ulvex_copy_text(at, field.size, text, length);
}

}  // namespace xrv_field
