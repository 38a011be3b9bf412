// The one gate of every value that enters a stored record.
//
// Each stored record is described once, in one table of fields in its owner's
// room: where each field lies in the record, what kind of value it takes and the
// limits that go with it. The record's one writer (xrv_ulvex_record_door.h)
// holds every field of a record it writes to its row, so that no door can store
// a value its row refuses; a door that sets one value may check it through the
// same row first, to answer and log in its own words.
//
// The kinds:
//   number  a whole number from lo to hi (with a unit for the log)
//   one of  one of a few numbers (a switch, an enumeration)
//   real    a finite floating-point value
//   text    lo to hi characters of printable ASCII (a space is one); a row may
//           take UTF-8 beyond ASCII (utf8()), never a control character: no
//           byte below 0x20, no 0x7F, never a CR or an LF, whatever the row says
//   host    a host a connection is made to, at most hi characters: a DNS name
//           (labels of letters, digits and '-', 1 to 63 each, neither beginning
//           nor ending with '-', joined by '.'), an IPv4 address as the
//           resolver reads one (a text whose last label is a number is one, or
//           is refused), or an IPv6 address as written bare (no brackets, no
//           zone); never a port, a path or a user
//   token   1 to hi characters of printable ASCII, no space
//   url     a host and a path of printable ASCII without a space, after
//           "https://" (which some URLs may leave out), at most hi characters;
//           a port, when the URL gives one, from 1 to 65535; at most one '@'
//           before the host (one user)
//   hex key exactly hi hexadecimal digits (lo 0: empty, or those digits)
//   digits  lo to hi decimal digits (a mobile country code: three)
//   decimal a whole number written in decimal digits without a leading zero,
//           its value from lo to hi (a transaction id: the text the answer
//           echoes is then the number the device works with)
//   word    one of a few texts, exactly as listed (case and blanks count)
//   iccid   a SIM's ICCID: 19 or 20 characters, decimal digits but for a last
//           padding F after 19 of them
//   lines   lines of printable ASCII, each ended by one LF (a stored log)
// A text kind may take the empty text besides its form (or_empty()).
//
// A refusal is logged in one of two styles. The setting style, for the doors
// that set one value: "<prefix><name> <value> refused: out of range (lo to hi
// unit)" and "<prefix><name> refused: <n> characters (at most <hi>)". The member
// style, for a record refused whole by one of its members: "<name> <value>
// outside lo-hi" and "<name> longer than <hi> characters". Either way a form
// that does not hold reads "<name> ... <what is wrong>": "holds a space", "holds
// a control character (0x0D)", "port 99999 outside 1-65535", "holds a ':'", "not
// a host name or IP address (an empty label)". No value of a text
// is ever logged (some are credentials), only the one character that is wrong.
#ifndef XRV_ULVEX_FIELD_RULE_H
#define XRV_ULVEX_FIELD_RULE_H

#ifdef __cplusplus

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <type_traits>
#include <vector>

// Both deliverables carry a copy of the engine of their own: none of its
// functions is exported by the platform library. Its types keep the default
// visibility, so that the records and tables of either deliverable may hold them.
#pragma GCC visibility push(hidden)
#define XRV_RECORD_TYPE __attribute__((visibility("default")))

namespace xrv_field {

enum class XRV_RECORD_TYPE Kind : uint8_t {
  kNumber,
  kOneOf,
  kReal,
  kText,
  kHost,
  kToken,
  kUrl,
  kHexKey,
  kDigits,
  kDecimal,
  kWord,
  kIccid,
  kLines,
};

// What a text kind takes beyond its form.
enum class XRV_RECORD_TYPE Chars : uint8_t {
  kAscii,  // printable ASCII only
  kUtf8,   // printable ASCII and UTF-8 beyond it (no C1 control either)
};

// The limits of one field and the name its refusals give it.
struct XRV_RECORD_TYPE Rule {
  const char* name;
  Kind kind;
  int64_t lo;  // number, decimal: least value; text kinds: least characters
  int64_t hi;  // number, decimal: largest value; text kinds: most characters
  const char* unit;
  const int64_t* values;  // one of: the values taken
  size_t count;
  // number: a largest value set at run time (a service's own limit, which
  // tests shorten), held to hi; null: hi alone.
  int64_t (*hi_now)(void);
  bool scheme_required;                // url: "https://" must begin it
  const char* const* words = nullptr;  // word: the texts taken (count of them)
  Chars chars = Chars::kAscii;         // text: what it takes beyond its form
  bool empty_taken = false;            // text kinds: the empty text too
};

constexpr Rule number(const char* name, int64_t lo, int64_t hi, const char* unit = "") {
  return {name, Kind::kNumber, lo, hi, unit, nullptr, 0, nullptr, false};
}
// A number whose largest value is the service's at the time of the check, and
// never above hi.
constexpr Rule number_upto(const char* name, int64_t lo, int64_t hi, int64_t (*hi_now)(void), const char* unit = "") {
  return {name, Kind::kNumber, lo, hi, unit, nullptr, 0, hi_now, false};
}
template <size_t N>
constexpr Rule one_of(const char* name, const int64_t (&values)[N]) {
  return {name, Kind::kOneOf, 0, 0, "", values, N, nullptr, false};
}
constexpr Rule text(const char* name, size_t most, size_t least = 0) {
  return {name, Kind::kText, static_cast<int64_t>(least), static_cast<int64_t>(most), "", nullptr, 0, nullptr, false};
}
constexpr Rule host(const char* name, size_t most) {
  return {name, Kind::kHost, 1, static_cast<int64_t>(most), "", nullptr, 0, nullptr, false};
}
// A word of printable characters without a space (a service's token).
constexpr Rule token(const char* name, size_t most) {
  return {name, Kind::kToken, 1, static_cast<int64_t>(most), "", nullptr, 0, nullptr, false};
}
// A URL the device reaches over HTTPS. With scheme_required it begins
// "https://"; without, a URL without a scheme is taken as one (the log upload's
// is), but one of another scheme is refused all the same. least 0: an empty text
// is taken too (the field not set).
constexpr Rule url(const char* name, size_t most, size_t least = 1, bool scheme_required = true) {
  return {name,    Kind::kUrl,     static_cast<int64_t>(least), static_cast<int64_t>(most), "", nullptr, 0,
          nullptr, scheme_required};
}
constexpr Rule hex_key(const char* name, size_t digits, bool empty_taken) {
  return {name,
          Kind::kHexKey,
          empty_taken ? 0 : static_cast<int64_t>(digits),
          static_cast<int64_t>(digits),
          "",
          nullptr,
          0,
          nullptr,
          false};
}
constexpr Rule digits(const char* name, size_t least, size_t most) {
  return {name, Kind::kDigits, static_cast<int64_t>(least), static_cast<int64_t>(most), "", nullptr, 0, nullptr, false};
}
// A mobile country code: three digits.
constexpr Rule mcc(const char* name) { return digits(name, 3, 3); }
constexpr Rule decimal(const char* name, int64_t lo, int64_t hi) {
  return {name, Kind::kDecimal, lo, hi, "", nullptr, 0, nullptr, false};
}
// One of a few texts, exactly as listed.
template <size_t N>
constexpr Rule word(const char* name, const char* const (&words)[N]) {
  size_t most = 0;
  for (size_t i = 0; i < N; ++i) {
    size_t n = 0;
    while (words[i][n] != '\0') ++n;
    most = n > most ? n : most;
  }
  return {name, Kind::kWord, 0, static_cast<int64_t>(most), "", nullptr, N, nullptr, false, words};
}
// An ICCID as a SIM gives it: 19 or 20 characters.
constexpr Rule iccid(const char* name) { return {name, Kind::kIccid, 19, 20, "", nullptr, 0, nullptr, false}; }
// A stored log: lines of at most most characters in all.
constexpr Rule lines(const char* name, size_t most) {
  return {name, Kind::kLines, 0, static_cast<int64_t>(most), "", nullptr, 0, nullptr, false};
}
// A floating-point value: any finite one.
constexpr Rule real(const char* name) { return {name, Kind::kReal, 0, 0, "", nullptr, 0, nullptr, false}; }

// A text rule that takes UTF-8 beyond ASCII: for a text the platform only shows.
constexpr Rule utf8(Rule r) {
  r.chars = Chars::kUtf8;
  return r;
}
// A text rule that takes the empty text besides its form (a value not known yet).
constexpr Rule or_empty(Rule r) {
  r.empty_taken = true;
  return r;
}

// A number rule as a door that carries the value in larger units sees it (a
// time stored in seconds, sent in minutes): the values whose per_unit multiple
// the rule takes, so that the door checks and logs what it received.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
constexpr Rule in_units(const Rule& r, int64_t per_unit, const char* unit) {
  return {r.name, r.kind, -floor_div(-r.lo, per_unit), floor_div(r.hi, per_unit), unit, nullptr, 0, nullptr, false};
}

// The largest value a number takes now.
int64_t hi_of(const Rule& rule);

constexpr bool is_text(const Rule& r) {
  return r.kind != Kind::kNumber && r.kind != Kind::kOneOf && r.kind != Kind::kReal;
}

// Why a value does not hold.
enum class XRV_RECORD_TYPE Why : uint8_t {
  kHolds,
  kOutOfRange,  // number or decimal outside lo..hi
  kNotListed,   // one of: another value
  kTooLong,
  kTooShort,  // an empty host or URL, a key or MCC too short
  kNul,       // a NUL inside the text
  kSpace,     // a space where the form takes none (a host, a token, a URL)
  kControl,   // a control character (the verdict's value: its byte)
  kNotAscii,  // a byte beyond ASCII where the row takes ASCII only (its byte)
  kBadUtf8,   // a byte that is no part of well-formed UTF-8 (its byte)
  kNotHttps,  // a URL of another scheme
  kNoHost,    // a URL without a host after its scheme
  kBadPort,   // a URL's port outside 1-65535 (the verdict's value: the port, -1 none)
  kHostChar,  // host: a character no host holds, ':' outside an IPv6 address (its byte)
  kNotHost,   // host: not of a name's or an address's form (the value: a HostFault)
  kNotHex,
  kNotDigits,
  kNotFinite,    // a real that is not a number or infinite
  kLeadingZero,  // a decimal text with a 0 before its first other digit
  kNotAWord,     // word: another text
  kNotIccid,     // iccid: not 19 or 20 digits (a last F after 19)
  kNoLineEnd,    // lines: a last line without its LF
  kOutOfOrder,   // a record's pair whose first is above its second
  kSecondAt,     // a URL whose authority holds a second '@' (no one reading it finds the same host)
};

// What is wrong with a text of host characters that is no host.
enum class XRV_RECORD_TYPE HostFault : uint8_t {
  kEmptyLabel = 1,  // "h..example", ".example", "example."
  kLongLabel,       // a label of more than 63 characters
  kHyphenEdge,      // a label beginning or ending with '-'
  kNotIpv4,         // a last label that is a number, but no IPv4 address as a whole
};

struct XRV_RECORD_TYPE Verdict {
  Why why = Why::kHolds;
  size_t length = 0;  // characters of a text as received
  int64_t value = 0;  // a number, a decimal text's value, the wrong byte or port
  bool holds() const { return why == Why::kHolds; }
};

Verdict check_number(const Rule& rule, int64_t value);
Verdict check_real(const Rule& rule, double value);
// A text of length characters (a NUL among them is refused). A decimal text
// gives its value in the verdict.
Verdict check_text(const Rule& rule, const char* text, size_t length);
// A NUL-ended text.
Verdict check_text(const Rule& rule, const char* text);

enum class XRV_RECORD_TYPE Style : uint8_t { kSetting, kMember };

// The refusal of a value that does not hold, as the log gives it: with the
// setting style "<name> <value> refused: <why>" (the value only for numbers),
// with the member style "<name> <value> <why>". Never the text of a text.
// The field is named label when given (a door's own name of it, "acrpt" for
// AcRpt), else by the rule. Returns the characters written (cut to size - 1).
size_t describe(const Rule& rule, const Verdict& verdict, Style style, char* out, size_t size,
                const char* label = nullptr);

// How a door logs its refusals: under its tag, after its prefix ("set ",
// "[bootstrap]: ", ...), in its style.
struct XRV_RECORD_TYPE Voice {
  const char* tag;
  const char* prefix;
  Style style;
};

// Checks a value and logs its refusal. true when the value holds.
bool accept_number(const Voice& voice, const Rule& rule, int64_t value, const char* label = nullptr);
bool accept_real(const Voice& voice, const Rule& rule, double value, const char* label = nullptr);
bool accept_text(const Voice& voice, const Rule& rule, const char* text, size_t length, const char* label = nullptr);
bool accept_text(const Voice& voice, const Rule& rule, const char* text);

// Two number fields of one record, the first never above the second (a least
// and a largest delay). Checked on the record as a write would leave it,
// whichever door writes and whichever of the two it writes, so that a write of
// one of them alone cannot put it on the wrong side of the other.
struct XRV_RECORD_TYPE Order {
  size_t low;  // rows of the record's table
  size_t high;
};
struct XRV_RECORD_TYPE Field;
// Whether the pair holds in the record at base; logs a refusal as "<prefix><low
// name> <value> refused: above <high name> <value>" (the setting style) or
// "<low name> <value> above <high name> <value>".
bool accept_order(const Voice& voice, const Field& low, const Field& high, const void* base);
// The same without a log line: the refusal's text (member style) into out.
bool order_holds(const Field& low, const Field& high, const void* base, char* out, size_t size);

// A value for a door, as the rule's edges give it: the ones just outside the
// rule, which every door that writes the field must refuse, and the ones at its
// edges, which it must take. A door's carrier (a 32-bit number of a host
// request, a text of so many bytes) bounds what can be sent through it; values it
// cannot carry are left out.
struct Sample {
  enum Type : uint8_t { kNumber, kReal, kText } type;
  int64_t number;
  double real;
  std::string text;
  const char* what;  // "below", "above", "too long", "a space", ...
};
struct Carrier {
  int64_t lo;  // the numbers it carries
  int64_t hi;
  size_t chars;  // the longest text it carries
};
std::vector<Sample> outside(const Rule& rule, const Carrier& carrier);
std::vector<Sample> edges(const Rule& rule, const Carrier& carrier);

// One field of a stored record: its rule and its place. A number is stored as
// a little-endian integer of size bytes (signed when lo is below 0); a text as
// NUL-ended, NUL-padded characters of a field of size bytes.
struct XRV_RECORD_TYPE Field {
  Rule rule;
  uint32_t offset;
  uint32_t size;
};

// Whether the rule's values fit the field: every number of the range in its
// width, every text with its NUL. Each table asserts it for all of its rows.
constexpr bool fits(const Field& f) {
  if (f.rule.kind == Kind::kReal) return f.size == 8;
  if (is_text(f.rule)) return f.rule.hi >= 0 && static_cast<uint64_t>(f.rule.hi) < f.size;
  int64_t lo = f.rule.lo, hi = f.rule.hi;
  if (f.rule.kind == Kind::kOneOf) {
    for (size_t i = 0; i < f.rule.count; ++i) {
      if (i == 0 || f.rule.values[i] < lo) lo = f.rule.values[i];
      if (i == 0 || f.rule.values[i] > hi) hi = f.rule.values[i];
    }
  }
  if (f.size == 8) return true;
  if (f.size != 1 && f.size != 2 && f.size != 4) return false;
  const int bits = static_cast<int>(f.size) * 8;
  if (lo < 0) return lo >= -(int64_t{1} << (bits - 1)) && hi < (int64_t{1} << (bits - 1));
  return hi < (int64_t{1} << bits);
}
template <size_t N>
constexpr bool all_fit(const Field (&fields)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (!fits(fields[i])) return false;
  }
  return true;
}

// The place of a field of a record type, for the tables.
#define XRV_FIELD_AT(type, member) \
  static_cast<uint32_t>(offsetof(type, member)), static_cast<uint32_t>(sizeof(((type*)nullptr)->member))

// The row of a table that holds the field at offset. Used where a door names its
// field in a constant: a field the table does not name is no constant, and the
// door does not build.
size_t field_not_in_table();
template <size_t N>
constexpr size_t row_at(const Field (&table)[N], uint32_t offset) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i].offset == offset) return i;
  }
  return field_not_in_table();
}
// A row as a constant wherever it is named, so that a missing field is always
// found by the compiler, never at run time.
#define XRV_FIELD_CONSTANT(expr) (std::integral_constant<size_t, (expr)>::value)
#define XRV_FIELD_ROW(table, type, member) \
  XRV_FIELD_CONSTANT(xrv_field::row_at(table, static_cast<uint32_t>(offsetof(type, member))))

// Writes a value that its rule accepted into its field of the record at base.
void put_number(void* base, const Field& field, int64_t value);
void put_real(void* base, const Field& field, double value);
// The whole text (length characters), the rest of the field cleared.
void put_text(void* base, const Field& field, const char* text, size_t length);
// The field's value (a number field).
int64_t get_number(const void* base, const Field& field);
double get_real(const void* base, const Field& field);
// The field's value as its record holds it, against its rule: a text is read
// within its field (one that fills its field without an end is too long).
Verdict check_field(const void* base, const Field& field);

}  // namespace xrv_field

#pragma GCC visibility pop

#endif  // __cplusplus

#endif  // XRV_ULVEX_FIELD_RULE_H
