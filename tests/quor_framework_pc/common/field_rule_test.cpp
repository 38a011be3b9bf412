// The field rules every door checks through: each kind takes its limits and
// nothing outside them, a refusal reads the same for every door of a style and
// never shows a text's value, and a field is written within its place.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "xrv_diag.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_field_rule.h"

namespace {

using xrv_field::Rule;
using xrv_field::Style;
using xrv_field::Why;

std::string reason(const Rule& r, const xrv_field::Verdict& v, Style s = Style::kSetting) {
  char text[192];
  xrv_field::describe(r, v, s, text, sizeof text);
  return text;
}

TEST(FieldRule, NumbersHoldWithinTheirRangeOnly) {
  const Rule r = xrv_field::number("tmin", 1, 4294967, " s");
  EXPECT_TRUE(xrv_field::check_number(r, 1).holds());
  EXPECT_TRUE(xrv_field::check_number(r, 4294967).holds());
  EXPECT_EQ(Why::kOutOfRange, xrv_field::check_number(r, 0).why);
  EXPECT_EQ(Why::kOutOfRange, xrv_field::check_number(r, 4294968).why);
  EXPECT_EQ(Why::kOutOfRange, xrv_field::check_number(r, -1).why);
  EXPECT_EQ("tmin 0 refused: out of range (1 to 4294967 s)", reason(r, xrv_field::check_number(r, 0)));
  EXPECT_EQ("tmin 0 outside 1-4294967", reason(r, xrv_field::check_number(r, 0), Style::kMember));

  static const int64_t kSwitch[] = {0, 1};
  const Rule s = xrv_field::one_of("status", kSwitch);
  EXPECT_TRUE(xrv_field::check_number(s, 0).holds());
  EXPECT_TRUE(xrv_field::check_number(s, 1).holds());
  EXPECT_EQ(Why::kNotListed, xrv_field::check_number(s, 2).why);
  EXPECT_EQ(Why::kNotListed, xrv_field::check_number(s, -1).why);
  EXPECT_EQ("status 2 refused: not one of 0, 1", reason(s, xrv_field::check_number(s, 2)));
}

TEST(FieldRule, EachTextKindTakesItsFormOnly) {
  struct Case {
    Rule rule;
    std::string text;
    Why why;
    const char* setting;  // the refusal, setting style
  };
  const std::string key(32, 'a');
  const Case cases[] = {
      {xrv_field::text("company", 30), std::string(30, 'c'), Why::kHolds, nullptr},
      {xrv_field::text("company", 30), std::string(31, 'c'), Why::kTooLong,
       "company refused: 31 characters (at most 30)"},
      {xrv_field::text("version", 10), std::string("v1\0x", 4), Why::kNul,
       "version refused: a NUL character inside the text"},
      {xrv_field::host("host", 72), "mqtt.example", Why::kHolds, nullptr},
      {xrv_field::host("host", 72), "", Why::kTooShort, "host refused: empty"},
      {xrv_field::host("host", 72), "bad host", Why::kSpace, "host refused: holds a space"},
      {xrv_field::host("host", 72), "h\x7f", Why::kControl, "host refused: holds a control character (0x7F)"},
      {xrv_field::host("host", 72), std::string(73, 'h'), Why::kTooLong, nullptr},
      {xrv_field::url("url", 72), "https://bs.example/bootstrap/v2", Why::kHolds, nullptr},
      {xrv_field::url("url", 72), "https://bad host/bootstrap/v2", Why::kSpace, "url refused: holds a space"},
      {xrv_field::url("url", 72), "http://bs.example/", Why::kNotHttps, "url refused: not an https url"},
      {xrv_field::url("url", 72), "https://", Why::kNoHost, "url refused: no host after the scheme"},
      {xrv_field::url("url", 72), "https:///path", Why::kNoHost, nullptr},
      {xrv_field::url("url", 72), "", Why::kTooShort, nullptr},
      {xrv_field::url("url", 150, 0), "", Why::kHolds, nullptr},
      {xrv_field::url("url", 20), "https://" + std::string(13, 'h'), Why::kTooLong, nullptr},
      // A URL whose scheme may be left out: none is taken, another is not.
      {xrv_field::url("logurl", 255, 0, false), "log.example/up", Why::kHolds, nullptr},
      {xrv_field::url("logurl", 255, 0, false), "https://log.example/up", Why::kHolds, nullptr},
      {xrv_field::url("logurl", 255, 0, false), "ftp://log.example/up", Why::kNotHttps, nullptr},
      {xrv_field::url("logurl", 255, 0, false), "log example/up", Why::kSpace, nullptr},
      {xrv_field::url("url", 72), "bs.example/bootstrap", Why::kNotHttps, nullptr},
      {xrv_field::hex_key("key", 32, true), key, Why::kHolds, nullptr},
      {xrv_field::hex_key("key", 32, true), "", Why::kHolds, nullptr},
      {xrv_field::hex_key("key", 32, false), "", Why::kTooShort, nullptr},
      {xrv_field::hex_key("key", 32, true), std::string(32, 'z'), Why::kNotHex, "key refused: not hexadecimal"},
      {xrv_field::hex_key("key", 32, true), std::string(31, 'a'), Why::kTooShort,
       "key refused: not 32 hexadecimal digits"},
      {xrv_field::hex_key("key", 32, true), std::string(33, 'a'), Why::kTooLong, nullptr},
      // A text takes printable ASCII, a space among it, and no control
      // character: never a CR or an LF, not DEL, not ESC.
      {xrv_field::text("token", 100), "ApiKey abc", Why::kHolds, nullptr},
      {xrv_field::text("token", 100), "tok\r\nX-Injected: lbs", Why::kControl,
       "token refused: holds a control character (0x0D)"},
      {xrv_field::text("token", 100), "tok\nX", Why::kControl, "token refused: holds a control character (0x0A)"},
      {xrv_field::text("vendor", 30), "\x1b[2J", Why::kControl, "vendor refused: holds a control character (0x1B)"},
      {xrv_field::text("vendor", 30), "a\x7f", Why::kControl, nullptr},
      {xrv_field::text("vendor", 30), "a\tb", Why::kControl, "vendor refused: holds a control character (0x09)"},
      {xrv_field::text("vendor", 30), "\xff", Why::kNotAscii,
       "vendor refused: holds a character outside printable ASCII (0xFF)"},
      {xrv_field::text("vendor", 30), "caf\xc3\xa9", Why::kNotAscii, nullptr},
      // A row that takes UTF-8 takes it well formed, and no C1 control either.
      {xrv_field::utf8(xrv_field::text("model", 16)), "caf\xc3\xa9", Why::kHolds, nullptr},
      {xrv_field::utf8(xrv_field::text("model", 16)), "\xe6\xa8\xa1\xe5\x9e\x8b", Why::kHolds, nullptr},
      {xrv_field::utf8(xrv_field::text("model", 16)), "\xff", Why::kBadUtf8,
       "model refused: holds a byte that is not UTF-8 (0xFF)"},
      {xrv_field::utf8(xrv_field::text("model", 16)), "\xc0\xaf", Why::kBadUtf8, nullptr},
      {xrv_field::utf8(xrv_field::text("model", 16)), "\xed\xa0\x80", Why::kBadUtf8, nullptr},
      {xrv_field::utf8(xrv_field::text("model", 16)), "\xc2\x85", Why::kBadUtf8, nullptr},
      {xrv_field::utf8(xrv_field::text("model", 16)), "caf\xc3", Why::kBadUtf8, nullptr},
      {xrv_field::utf8(xrv_field::text("model", 16)), "a\rb", Why::kControl, nullptr},
      // A URL's port, when it gives one, is 1 to 65535.
      {xrv_field::url("url", 72), "https://x.example:99999/b", Why::kBadPort,
       "url refused: port 99999 outside 1-65535"},
      {xrv_field::url("url", 72), "https://x.example:0/b", Why::kBadPort, "url refused: port 0 outside 1-65535"},
      {xrv_field::url("url", 72), "https://x.example:65536", Why::kBadPort, nullptr},
      {xrv_field::url("url", 72), "https://x.example:99999999999/b", Why::kBadPort,
       "url refused: port of more than 9 digits outside 1-65535"},
      {xrv_field::url("url", 72), "https://x.example:8a/b", Why::kBadPort,
       "url refused: port not a number from 1 to 65535"},
      {xrv_field::url("url", 72), "https://x.example:/b", Why::kBadPort, nullptr},
      {xrv_field::url("url", 72), "https://x.example:65535/b", Why::kHolds, nullptr},
      {xrv_field::url("url", 72), "https://x.example:1", Why::kHolds, nullptr},
      {xrv_field::url("url", 72), "https://x.example/b?at=1:99999", Why::kHolds, nullptr},
      {xrv_field::url("url", 72), "https://u:p@x.example:443/b", Why::kHolds, nullptr},
      // A second '@' before the host: one reader takes "b@127.0.0.1" for the
      // host, another "127.0.0.1"; after the host, an '@' is the path's.
      {xrv_field::url("url", 72), "https://a@b@127.0.0.1:8443/up", Why::kSecondAt,
       "url refused: holds a second '@' before its host"},
      {xrv_field::url("logurl", 255, 0, false), "a@b@log.example/up", Why::kSecondAt, nullptr},
      {xrv_field::url("url", 72), "https://@@x.example/b", Why::kSecondAt, nullptr},
      {xrv_field::url("url", 72), "https://x.example/a@b@c", Why::kHolds, nullptr},
      {xrv_field::url("url", 72), "https://x.example?a@b@c", Why::kHolds, nullptr},
      {xrv_field::url("url", 72), "https://u:99999@x.example:0/b", Why::kBadPort, nullptr},
      {xrv_field::url("url", 72), "https://[::1]:8443/b", Why::kHolds, nullptr},
      {xrv_field::url("url", 72), "https://[::1]:0/b", Why::kBadPort, nullptr},
      {xrv_field::url("url", 72), "https://:443/b", Why::kNoHost, nullptr},
      {xrv_field::url("logurl", 255, 0, false), "log.example:70000/up", Why::kBadPort, nullptr},
      {xrv_field::url("url", 72), "https://x.example/\r\n", Why::kControl, nullptr},
      // An MCC has three digits.
      {xrv_field::mcc("mcc"), "460", Why::kHolds, nullptr},
      {xrv_field::mcc("mcc"), "46", Why::kTooShort, "mcc refused: 2 digits (at least 3)"},
      {xrv_field::mcc("mcc"), "1", Why::kTooShort, nullptr},
      {xrv_field::mcc("mcc"), "4601", Why::kTooLong, nullptr},
      {xrv_field::or_empty(xrv_field::mcc("mcc")), "", Why::kHolds, nullptr},
      {xrv_field::mcc("mcc"), "", Why::kTooShort, nullptr},
      // An ICCID: 19 or 20 characters, digits but for a last padding F.
      {xrv_field::iccid("iccid"), "89860000000000000017", Why::kHolds, nullptr},
      {xrv_field::iccid("iccid"), "8986000000000000001", Why::kHolds, nullptr},
      {xrv_field::iccid("iccid"), "8986000000000000001F", Why::kHolds, nullptr},
      {xrv_field::iccid("iccid"), "1", Why::kNotIccid, "iccid refused: not an ICCID of 19 or 20 digits (1 characters)"},
      {xrv_field::iccid("iccid"), "898600000000000001F7", Why::kNotIccid, nullptr},
      {xrv_field::iccid("iccid"), "8986000000000000001A", Why::kNotIccid, nullptr},
      {xrv_field::iccid("iccid"), "898600000000000000171", Why::kNotIccid, nullptr},
      {xrv_field::iccid("iccid"), "", Why::kNotIccid, nullptr},
      {xrv_field::or_empty(xrv_field::iccid("iccid")), "", Why::kHolds, nullptr},
      // A stored log: printable lines, each with its LF.
      {xrv_field::lines("log", 100), "<8>1 line\n<8>1 next\n", Why::kHolds, nullptr},
      {xrv_field::lines("log", 100), "", Why::kHolds, nullptr},
      {xrv_field::lines("log", 100), "line\r\n", Why::kControl, nullptr},
      {xrv_field::lines("log", 100), "line", Why::kNoLineEnd, "log refused: a last line without its line end"},
      {xrv_field::lines("log", 100), "l\xff\n", Why::kNotAscii, nullptr},
      {xrv_field::digits("mcc", 1, 3), "460", Why::kHolds, nullptr},
      {xrv_field::digits("mcc", 1, 3), "46a", Why::kNotDigits, "mcc refused: not a whole decimal number"},
      {xrv_field::digits("mcc", 1, 3), "4600", Why::kTooLong, nullptr},
      {xrv_field::decimal("txid", 0, 2147483647), "2147483647", Why::kHolds, nullptr},
      {xrv_field::decimal("txid", 0, 2147483647), "2147483648", Why::kOutOfRange,
       "txid 2147483648 refused: out of range (0 to 2147483647)"},
      {xrv_field::decimal("txid", 0, 2147483647), "4294967399", Why::kOutOfRange, nullptr},
      {xrv_field::decimal("txid", 0, 2147483647), "99999999999999999999", Why::kOutOfRange, nullptr},
      {xrv_field::decimal("txid", 0, 2147483647), "12abc", Why::kNotDigits, "txid refused: not a whole decimal number"},
      {xrv_field::decimal("txid", 0, 2147483647), "-1", Why::kNotDigits, nullptr},
      {xrv_field::decimal("txid", 0, 2147483647), "", Why::kTooShort, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.name + (": " + c.text));
    const xrv_field::Verdict v = xrv_field::check_text(c.rule, c.text.data(), c.text.size());
    EXPECT_EQ(static_cast<int>(c.why), static_cast<int>(v.why));
    if (c.setting) {
      EXPECT_EQ(c.setting, reason(c.rule, v));
    }
  }
  EXPECT_EQ(2147483647, xrv_field::check_text(xrv_field::decimal("txid", 0, 2147483647), "2147483647").value);
}

// A host is what the MQTT client connects to by itself: a DNS name, an IPv4
// address or a bare IPv6 address, and nothing besides (the port has a field of
// its own; a path, a user or brackets are no part of a host).
TEST(FieldRule, AHostIsANameOrAnAddressAlone) {
  struct Case {
    std::string text;
    Why why;
    const char* member;  // the refusal, member style
  };
  const std::string label63(63, 'h');
  const Case cases[] = {
      {"mqtt.example", Why::kHolds, nullptr},
      {"localhost", Why::kHolds, nullptr},
      {"h", Why::kHolds, nullptr},
      {"MQTT-1.Example.COM", Why::kHolds, nullptr},
      {"1password.example", Why::kHolds, nullptr},
      {"10.20.30.example", Why::kHolds, nullptr},
      {label63 + ".example", Why::kHolds, nullptr},
      {"127.0.0.1", Why::kHolds, nullptr},
      {"0.0.0.0", Why::kHolds, nullptr},
      {"255.255.255.255", Why::kHolds, nullptr},
      {"::1", Why::kHolds, nullptr},
      {"2001:db8::8883", Why::kHolds, nullptr},
      {"::ffff:127.0.0.1", Why::kHolds, nullptr},
      {"fe80:0:0:0:0:0:0:1", Why::kHolds, nullptr},
      // A port, a path, a query, a user, a scheme.
      {"127.0.0.1:99999", Why::kHostChar, "host holds a ':'"},
      {"mqtt.example:8883", Why::kHostChar, "host holds a ':'"},
      {"127.0.0.1/x?y", Why::kHostChar, "host holds a '/'"},
      {"mqtt.example?x", Why::kHostChar, "host holds a '?'"},
      {"user@mqtt.example", Why::kHostChar, "host holds a '@'"},
      {"mqtts://mqtt.example", Why::kHostChar, "host holds a ':'"},
      {"mqtt_1.example", Why::kHostChar, "host holds a '_'"},
      {"mqtt.example#", Why::kHostChar, "host holds a '#'"},
      // IPv6 as the resolver takes it: bare, without a zone.
      {"[::1]", Why::kHostChar, "host holds a '['"},
      {"fe80::1%eth0", Why::kHostChar, "host holds a '%'"},
      {"1:2:3", Why::kHostChar, "host holds a ':'"},
      {"::1::2", Why::kHostChar, nullptr},
      {"::1:99999", Why::kHostChar, nullptr},
      // Labels.
      {"mqtt..example", Why::kNotHost, "host not a host name or IP address (an empty label)"},
      {".mqtt.example", Why::kNotHost, nullptr},
      {"mqtt.example.", Why::kNotHost, nullptr},
      {".", Why::kNotHost, nullptr},
      {label63 + "h.example", Why::kNotHost, "host not a host name or IP address (a label of more than 63 characters)"},
      {"-mqtt.example", Why::kNotHost, "host not a host name or IP address (a label that begins or ends with '-')"},
      {"mqtt-.example", Why::kNotHost, nullptr},
      {"mqtt.-", Why::kNotHost, nullptr},
      // A text that ends in a number is an address, and must be one the
      // resolver reads (the TLS check reads it alike, as that address).
      {"127.0.0.256", Why::kNotHost, "host not a host name or IP address (a number that is no IPv4 address)"},
      {"1.2.3.4.5", Why::kNotHost, nullptr},
      {"1.2.3.1000", Why::kNotHost, nullptr},
      {"09.0.0.1", Why::kNotHost, nullptr},
      {"0x100.0.0.1", Why::kNotHost, nullptr},
      {"4294967296", Why::kNotHost, nullptr},
      {"mqtt.example.123", Why::kNotHost, nullptr},
      {"0177.0.0.1", Why::kHolds, nullptr},
      {"127.1", Why::kHolds, nullptr},
      {"2130706433", Why::kHolds, nullptr},
      // The characters every text kind refuses, and the length.
      {"mqtt .example", Why::kSpace, "host holds a space"},
      {" mqtt.example", Why::kSpace, nullptr},
      {"mqtt.example ", Why::kSpace, nullptr},
      {"mqtt\t.example", Why::kControl, "host holds a control character (0x09)"},
      {"..", Why::kNotHost, nullptr},
      {"10..0.1", Why::kNotHost, "host not a host name or IP address (an empty label)"},
      {"mqtt." + label63 + "h", Why::kNotHost,
       "host not a host name or IP address (a label of more than 63 characters)"},
      {"mqtt.example\r\n", Why::kControl, "host holds a control character (0x0D)"},
      {"caf\xc3\xa9.example", Why::kNotAscii, nullptr},
      {"", Why::kTooShort, "host empty"},
      {label63 + "." + std::string(8, 'h'), Why::kHolds, nullptr},
      {label63 + "." + std::string(9, 'h'), Why::kTooLong, "host longer than 72 characters"},
  };
  const Rule host = xrv_field::host("host", 72);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const xrv_field::Verdict v = xrv_field::check_text(host, c.text.data(), c.text.size());
    EXPECT_EQ(static_cast<int>(c.why), static_cast<int>(v.why));
    if (c.member) {
      EXPECT_EQ(c.member, reason(host, v, Style::kMember));
    }
  }
  // Every other printable character (punctuation: '*', '!', '$', ...) is none
  // of a host's, wherever in the text it stands, and is the one the refusal names.
  for (char c = 0x21; c < 0x7F; ++c) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':') continue;
    const std::string named = std::string("host holds a '") + c + "'";
    for (const std::string& text : {c + std::string("mqtt.example"), "mqtt" + std::string(1, c) + ".example",
                                    "mqtt.example" + std::string(1, c), "10.0.0" + std::string(1, c) + "1"}) {
      SCOPED_TRACE(text);
      const xrv_field::Verdict v = xrv_field::check_text(host, text.data(), text.size());
      EXPECT_EQ(static_cast<int>(Why::kHostChar), static_cast<int>(v.why));
      EXPECT_EQ(named, reason(host, v, Style::kMember));
    }
  }
  const xrv_field::Verdict port = xrv_field::check_text(host, "127.0.0.1:99999");
  EXPECT_EQ("host refused: holds a ':'", reason(host, port));
  // A token is a word of printable characters: no form of a host.
  const Rule token = xrv_field::token("token", 72);
  EXPECT_TRUE(xrv_field::check_text(token, "a:b/c?d_e").holds());
  EXPECT_EQ(Why::kSpace, xrv_field::check_text(token, "a b").why);
  EXPECT_EQ(Why::kTooShort, xrv_field::check_text(token, "").why);
}

int64_t g_longest = 300;
int64_t longest() { return g_longest; }

TEST(FieldRule, ARangeSetAtRunTimeIsHeldToItsStaticLimit) {
  const Rule gnss = xrv_field::number_upto("gnss", 1, 3600, longest, " s");
  EXPECT_TRUE(xrv_field::check_number(gnss, 300).holds());
  EXPECT_EQ(Why::kOutOfRange, xrv_field::check_number(gnss, 301).why);
  EXPECT_EQ("gnss 301 refused: out of range (1 to 300 s)", reason(gnss, xrv_field::check_number(gnss, 301)));
  g_longest = 100000;
  EXPECT_EQ(Why::kOutOfRange, xrv_field::check_number(gnss, 3601).why);
  EXPECT_TRUE(xrv_field::check_number(gnss, 3600).holds());
  g_longest = 300;
}

// A door that carries a time in minutes into a field of seconds checks the
// minutes whose seconds the field takes.
TEST(FieldRule, ARuleInLargerUnitsTakesTheValuesWhoseMultipleHolds) {
  constexpr Rule seconds = xrv_field::number("offline_time", 1, 4294967, " s");
  constexpr Rule minutes = xrv_field::in_units(seconds, 60, " min");
  static_assert(minutes.lo == 1 && minutes.hi == 71582, "1 to 71582 min");
  EXPECT_EQ(Why::kOutOfRange, xrv_field::check_number(minutes, 71583).why);
  EXPECT_EQ(Why::kOutOfRange, xrv_field::check_number(minutes, 0).why);
  EXPECT_EQ("offline_time 0 refused: out of range (1 to 71582 min)",
            reason(minutes, xrv_field::check_number(minutes, 0)));
  constexpr Rule from_zero = xrv_field::in_units(xrv_field::number("t", -61, 125), 60, "");
  static_assert(from_zero.lo == -1 && from_zero.hi == 2, "-61 s: the minute -1 is taken; 125 s: 2 min");
}

TEST(FieldRule, RealsAreFinite) {
  const Rule lat = xrv_field::real("lat");
  EXPECT_TRUE(xrv_field::check_real(lat, -1e300).holds());
  EXPECT_EQ(Why::kNotFinite, xrv_field::check_real(lat, std::nan("")).why);
  EXPECT_EQ(Why::kNotFinite, xrv_field::check_real(lat, HUGE_VAL).why);
  EXPECT_EQ("lat refused: not a finite number", reason(lat, xrv_field::check_real(lat, HUGE_VAL)));
}

TEST(FieldRule, MemberStyleNamesTheLimit) {
  const Rule host = xrv_field::host("access.host", 72);
  EXPECT_EQ("access.host longer than 72 characters",
            reason(host, xrv_field::check_text(host, std::string(80, 'h').c_str()), Style::kMember));
  EXPECT_EQ("access.host empty", reason(host, xrv_field::check_text(host, ""), Style::kMember));
  const Rule port = xrv_field::number("access.port", 1, 65535);
  EXPECT_EQ("access.port 65536 outside 1-65535", reason(port, xrv_field::check_number(port, 65536), Style::kMember));
}

// A refusal is logged with the door's prefix, the field and why, and never the
// text itself.
TEST(FieldRule, ARefusalIsLoggedWithoutTheText) {
  xrv_diag_sink_clear();
  const Rule token = xrv_field::text("token", 5);
  const xrv_field::Voice set{"TEST", "set ", Style::kSetting};
  EXPECT_FALSE(xrv_field::accept_text(set, token, "secret-token"));
  EXPECT_TRUE(xrv_test::diag_contains("set token refused: 12 characters (at most 5)"));
  EXPECT_FALSE(xrv_test::diag_contains("secret-token"));
  EXPECT_TRUE(xrv_field::accept_text(set, token, "ok"));
  const Rule period = xrv_field::number("query period", 60000, 4294967295LL, " ms");
  const xrv_field::Voice bare{"TEST", "", Style::kSetting};
  EXPECT_FALSE(xrv_field::accept_number(bare, period, 1));
  EXPECT_TRUE(xrv_test::diag_contains("query period 1 refused: out of range (60000 to 4294967295 ms)"));
  EXPECT_TRUE(xrv_field::accept_number(bare, period, 60000));
  // A door's own name of the field.
  EXPECT_FALSE(xrv_field::accept_number(set, xrv_field::number("AcRpt", 1, 4294967, " s"), 0, "acrpt"));
  EXPECT_TRUE(xrv_test::diag_contains("set acrpt 0 refused: out of range (1 to 4294967 s)"));
}

// The values a walk of a table sends through a door: every one just outside a
// rule is refused by it, every edge is taken, and each kind has both, within what
// the door's carrier can hold.
TEST(FieldRule, TheValuesJustOutsideEachRuleAreRefusedAndItsEdgesTaken) {
  static const int64_t kCodes[] = {1, 2, 3};
  const Rule rules[] = {
      xrv_field::number("n", 1, 4294967, " s"),
      xrv_field::number("z", 0, 255),
      xrv_field::one_of("c", kCodes),
      xrv_field::text("t", 30),
      xrv_field::text("t1", 30, 1),
      xrv_field::host("h", 72),
      xrv_field::host("h10", 10),
      xrv_field::token("tk", 60),
      xrv_field::url("u", 150),
      xrv_field::url("u0", 255, 0, false),
      xrv_field::hex_key("k", 32, true),
      xrv_field::hex_key("k1", 32, false),
      xrv_field::digits("m", 1, 5),
      xrv_field::mcc("mcc"),
      xrv_field::or_empty(xrv_field::mcc("mcc0")),
      xrv_field::iccid("iccid"),
      xrv_field::or_empty(xrv_field::iccid("iccid0")),
      xrv_field::utf8(xrv_field::text("u8", 16)),
      xrv_field::lines("lines", 200),
      xrv_field::decimal("d", 0, INT32_MAX),
      xrv_field::real("r"),
  };
  const xrv_field::Carrier wide = {INT64_MIN + 1, INT64_MAX - 1, 1024};
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.name);
    const auto out = xrv_field::outside(r, wide);
    const auto in = xrv_field::edges(r, wide);
    EXPECT_FALSE(out.empty());
    EXPECT_FALSE(in.empty());
    auto holds = [&](const xrv_field::Sample& v) {
      switch (v.type) {
        case xrv_field::Sample::kNumber:
          return xrv_field::check_number(r, v.number).holds();
        case xrv_field::Sample::kReal:
          return xrv_field::check_real(r, v.real).holds();
        default:
          return xrv_field::check_text(r, v.text.data(), v.text.size()).holds();
      }
    };
    for (const auto& v : out) EXPECT_FALSE(holds(v)) << v.what << " " << v.number << " " << v.text;
    for (const auto& v : in) EXPECT_TRUE(holds(v)) << v.what << " " << v.number << " " << v.text;
  }
  // A carrier of unsigned 32-bit numbers cannot send -1, one of eight
  // characters no 9-character text.
  EXPECT_EQ(1u, xrv_field::outside(xrv_field::number("z", 0, 255), {0, UINT32_MAX, 0}).size());
  for (const auto& v : xrv_field::outside(xrv_field::text("t", 8), {0, 0, 8})) EXPECT_LE(v.text.size(), 8u);
}

struct Rec {
  char version[4];
  uint16_t short_time;
  int32_t signed_value;
  uint8_t flag;
  char name[8];
};

constexpr int64_t kFlags[] = {0, 1};
constexpr xrv_field::Field kRec[] = {
    {xrv_field::number("short_time", 1, 65535), XRV_FIELD_AT(Rec, short_time)},
    {xrv_field::number("signed_value", -5, 5), XRV_FIELD_AT(Rec, signed_value)},
    {xrv_field::one_of("flag", kFlags), XRV_FIELD_AT(Rec, flag)},
    {xrv_field::text("name", 7), XRV_FIELD_AT(Rec, name)},
};
static_assert(xrv_field::all_fit(kRec), "the rules fit their fields");
// A range wider than its field, a text without room for its NUL: do not fit.
static_assert(!xrv_field::fits({xrv_field::number("x", 0, 65536), XRV_FIELD_AT(Rec, short_time)}), "16 bits");
static_assert(!xrv_field::fits({xrv_field::number("x", -129, 1), XRV_FIELD_AT(Rec, flag)}), "a signed byte");
static_assert(!xrv_field::fits({xrv_field::text("x", 8), XRV_FIELD_AT(Rec, name)}), "the NUL");

TEST(FieldRule, AFieldIsWrittenWithinItsPlace) {
  Rec r;
  std::memset(&r, 0xEE, sizeof r);
  xrv_field::put_number(&r, kRec[0], 65535);
  xrv_field::put_number(&r, kRec[1], -5);
  xrv_field::put_number(&r, kRec[2], 1);
  xrv_field::put_text(&r, kRec[3], "abc", 3);
  EXPECT_EQ(65535, r.short_time);
  EXPECT_EQ(-5, r.signed_value);
  EXPECT_EQ(1, r.flag);
  EXPECT_STREQ("abc", r.name);
  EXPECT_EQ(0, r.name[7]) << "the rest of the field cleared";
  EXPECT_EQ(static_cast<char>(0xEE), r.version[0]) << "nothing outside the fields";
  EXPECT_EQ(65535, xrv_field::get_number(&r, kRec[0]));
  EXPECT_EQ(-5, xrv_field::get_number(&r, kRec[1]));
  EXPECT_EQ(1, xrv_field::get_number(&r, kRec[2]));
}

}  // namespace
