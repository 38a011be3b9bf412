// The bootstrap answer: JSON members into the server-info record, refusals,
// the validity midpoint, the APN texts split into their fields, the key and
// the request URL.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bootstrap_fixture.h"

namespace bs_test {
namespace {

const int64_t kNow = 1700000000;

bootstrap_info_list_entry parse_ok(const std::string& json) {
  bootstrap_info_list_entry e;
  std::memset(&e, 0, sizeof e);
  EXPECT_EQ(0, bootstrap_parse_answer(json.c_str(), kNow, &e)) << json;
  return e;
}

// A minimal accepted answer with extra members in data.
std::string with_data(const std::string& extra) {
  return "{\"code\":0,\"data\":{\"cacheTime\":" + std::to_string(kNow + 86400) +
         ",\"access\":{\"host\":\"h\",\"port\":8883},\"logger\":{},\"locate\":{}" + extra + "}}";
}

// A host name of n characters, in labels of at most 63.
std::string host_of(size_t n) {
  std::string h(n, 'h');
  for (size_t i = 63; i < n; i += 64) h[i] = '.';
  return h;
}

bool refused(const std::string& json) {
  bootstrap_info_list_entry e{};
  return bootstrap_parse_answer(json.c_str(), kNow, &e) == -1;
}

// A minimal accepted answer whose object (data, access, logger, locate, service,
// mno) carries one more member, given as its JSON text; a member of the same name
// already there (data.cacheTime, access.host, access.port) gives way to it.
std::string answer_with(const std::string& object, const std::string& name, const std::string& value) {
  struct Object {
    std::string name;
    std::string members;
  };
  Object objects[] = {
      {"access", "\"host\":\"h\",\"port\":8883"}, {"logger", ""}, {"locate", ""}, {"service", ""}, {"mno", ""}};
  const std::string member = "\"" + name + "\":" + value;
  std::string data = "\"cacheTime\":" + std::to_string(kNow + 86400);
  if (object == "data") data = name == "cacheTime" ? member : data + "," + member;
  std::string text = "{\"code\":0,\"data\":{" + data;
  for (Object& o : objects) {
    if (o.name == object) {
      if (name == "host") o.members = "\"port\":8883";
      if (name == "port") o.members = "\"host\":\"h\"";
      o.members += (o.members.empty() ? "" : ",") + member;
    }
    if ((o.name == "service" || o.name == "mno") && o.name != object) continue;
    text += ",\"" + o.name + "\":{" + o.members + "}";
  }
  return text + "}}";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(BootstrapAnswer, EveryMemberLandsInItsField) {
  bootstrap_info_list_entry e = parse_ok(answer_json(kNow + 86400, "mqtt.example"));
  const xrv_in_use_server_info& i = e.info;
  struct Text {
    const char* field;
    std::string got;
    const char* want;
  };
  const Text texts[] = {
      {"company", i.company, "ACME"},
      {"model", i.model, "X1"},
      {"sn", i.sn, "SN1"},
      {"host", i.host, "mqtt.example"},
      {"protocol", i.protocol, "mqtts"},
      {"username", i.username, "u1"},
      {"password", i.password, "mqtt-pw-secret"},
      {"encryptKey", i.encryptKey, "00112233445566778899aabbccddeeff"},
      {"logger_url", i.logger_url, "https://127.0.0.1/api/log/upload"},
      {"logger_token", i.logger_token, "logger-token-secret"},
      {"locate_url", i.locate_url, "https://127.0.0.1/api/lbs/locate"},
      {"locate_token", i.locate_token, "locate-token-secret"},
      {"mno_url", i.mno_url, "https://127.0.0.1/v1/esim/status"},
      {"mno_token", i.mno_token, "mno-token-secret"},
      {"apn_text", i.apns[0].apn_text, "iot.apn,IPV4V6,PAP,apnuser,apn-pw-secret,3"},
      {"iccid 0", i.apns[0].iccid[0], "8986"},
      {"service_url", i.service_url, ""},
  };
  for (const Text& t : texts) EXPECT_EQ(t.want, t.got) << t.field;
  EXPECT_EQ(8883, i.port);
  EXPECT_EQ(1, i.encryptType);
  EXPECT_EQ(2, i.mno_type);
  EXPECT_EQ(1, i.profileCheck);
  EXPECT_EQ(kNow + 43200, i.cache_time);
  EXPECT_EQ(0u, i.ssl_enable);
  EXPECT_STREQ("", e.mcc);  // the parser leaves the MCC alone
}

TEST(BootstrapAnswer, RefusedAnswers) {
  const std::string ok_tail = ",\"access\":{\"host\":\"h\",\"port\":1},\"logger\":{},\"locate\":{}}}";
  const std::string cache = "\"cacheTime\":" + std::to_string(kNow + 100);
  const char* cases[] = {
      "not json",     "",    "{\"code\":1,\"data\":{}}", "{\"code\":\"0\",\"data\":{}}", "{\"data\":{}}",
      "{\"code\":0}", "[0]",
  };
  for (const char* c : cases) {
    bootstrap_info_list_entry e{};
    EXPECT_EQ(-1, bootstrap_parse_answer(c, kNow, &e)) << c;
  }
  const std::string built[] = {
      "{\"code\":1,\"data\":{" + cache + ok_tail,
      "{\"code\":0,\"data\":{\"cacheTime\":\"1\"" + ok_tail,  // cacheTime a string
      "{\"code\":0,\"data\":{\"x\":1" + ok_tail,              // no cacheTime
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{\"port\":1},\"logger\":{},\"locate\":{}}}",  // no host
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{\"host\":7,\"port\":1},\"logger\":{},\"locate\":{}}}",
      "{\"code\":0,\"data\":{" + cache + ",\"logger\":{},\"locate\":{}}}",                   // no access
      "{\"code\":0,\"data\":{" + cache + ",\"access\":\"h\",\"logger\":{},\"locate\":{}}}",  // access not an object
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{\"host\":\"h\",\"port\":1},\"locate\":{}}}",  // no logger
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{\"host\":\"h\",\"port\":1},\"logger\":{}}}",  // no locate
      "{\"code\":0.5,\"data\":{" + cache + ok_tail,  // code not a whole number
  };
  for (const std::string& c : built) {
    bootstrap_info_list_entry e{};
    EXPECT_EQ(-1, bootstrap_parse_answer(c.c_str(), kNow, &e)) << c;
  }
  // The same answer with the missing part put back is taken.
  EXPECT_EQ(0,
            bootstrap_parse_answer(("{\"code\":0,\"data\":{" + cache + ok_tail).c_str(), kNow,
                                   std::unique_ptr<bootstrap_info_list_entry>(new bootstrap_info_list_entry{}).get()));
}

// The broker's address must be one a connection can be made to: an empty host,
// one longer than its field, one with a space or a control character, and a port
// outside 1-65535 (or none) refuse the whole answer; a cut host would name another
// server and a wrapped port another port.
TEST(BootstrapAnswer, BrokerAddressMustBeUsable) {
  struct Case {
    const char* name;
    const char* member;
    std::string value;  // JSON text
    bool taken;
  };
  const Case cases[] = {
      {"empty host", "host", quoted(""), false},
      {"host of 73", "host", quoted(std::string(73, 'h')), false},
      {"host of 300", "host", quoted(std::string(300, '0')), false},
      {"host with a space", "host", quoted("mqtt .example"), false},
      {"host with a line feed", "host", quoted("mqtt.example\\n"), false},
      {"host cut by a NUL", "host", quoted("mqtt.example\\u0000.evil"), false},
      {"host of 72", "host", quoted(host_of(72)), true},
      {"port 0", "port", "0", false},
      {"port -1", "port", "-1", false},
      {"port 65536", "port", "65536", false},
      {"port 106857", "port", "106857", false},
      {"port 8883.5", "port", "8883.5", false},
      {"port as text", "port", quoted("8883"), false},
      {"port 1", "port", "1", true},
      {"port 65535", "port", "65535", true},
  };
  for (const Case& c : cases) {
    const std::string json = answer_with("access", c.member, c.value);
    bootstrap_info_list_entry e{};
    EXPECT_EQ(c.taken ? 0 : -1, bootstrap_parse_answer(json.c_str(), kNow, &e)) << c.name << ": " << json;
  }
  // Without a port at all.
  EXPECT_TRUE(
      refused("{\"code\":0,\"data\":{\"cacheTime\":5,\"access\":{\"host\":\"h\"},\"logger\":{},\"locate\":{}}}"));
  bootstrap_info_list_entry e = parse_ok(answer_with("access", "port", "65535"));
  EXPECT_EQ(65535, e.info.port);
  e = parse_ok(answer_with("access", "host", quoted(host_of(72))));
  EXPECT_EQ(host_of(72), e.info.host);
}

TEST(BootstrapAnswer, OptionalPartsAbsentStayZero) {
  bootstrap_info_list_entry e = parse_ok(with_data(""));
  bootstrap_apns_entry zero_apn{};
  for (const auto& a : e.info.apns) EXPECT_EQ(0, std::memcmp(&a, &zero_apn, sizeof a));
  EXPECT_EQ(0, e.info.profileCheck);
  EXPECT_STREQ("", e.info.mno_url);
  EXPECT_STREQ("", e.info.service_url);
  EXPECT_EQ(-1, parse_ok(with_data(",\"mno\":{\"url\":\"u\"}")).info.profileCheck);
  EXPECT_EQ(-1, parse_ok(with_data(",\"mno\":{\"profileCheck\":\"1\"}")).info.profileCheck);
  EXPECT_EQ(0, parse_ok(with_data(",\"mno\":{\"profileCheck\":0}")).info.profileCheck);
  // An object of another type counts as absent ("service" a text, "apns" an
  // object); a member of another type refuses the answer (BootstrapGate walks
  // every member): a string encryptType is never taken as none.
  bootstrap_info_list_entry odd = parse_ok(
      "{\"code\":0,\"data\":{\"cacheTime\":5,\"access\":{\"host\":\"h\",\"port\":80},"
      "\"logger\":{},\"locate\":{},\"service\":\"s\",\"apns\":{}}}");
  EXPECT_EQ(80, odd.info.port);
  EXPECT_STREQ("", odd.info.service_url);
  EXPECT_TRUE(
      refused("{\"code\":0,\"data\":{\"cacheTime\":5,\"access\":{\"host\":\"h\",\"port\":80,"
              "\"encryptType\":\"1\"},\"logger\":{},\"locate\":{}}}"));
}

// Every text of the answer lands whole in its field or the answer is refused:
// a text that fills its field exactly is taken, one character more refuses the
// whole answer (a cut URL, token or key is corrupted data).
TEST(BootstrapAnswer, TextsLandWholeOrTheAnswerIsRefused) {
  struct Case {
    const char* object;
    const char* member;
    size_t limit;
    const char* (*field)(const xrv_in_use_server_info&);
  };
#define BS_FIELD(f) [](const xrv_in_use_server_info& i) -> const char* { return i.f; }
  const Case cases[] = {
      {"data", "company", 16, BS_FIELD(company)},
      {"data", "model", 16, BS_FIELD(model)},
      {"access", "sn", 20, BS_FIELD(sn)},
      {"access", "host", 72, BS_FIELD(host)},
      {"access", "username", 36, BS_FIELD(username)},
      {"access", "password", 36, BS_FIELD(password)},
      {"logger", "url", 150, BS_FIELD(logger_url)},
      {"logger", "token", 136, BS_FIELD(logger_token)},
      {"locate", "url", 150, BS_FIELD(locate_url)},
      {"locate", "token", 136, BS_FIELD(locate_token)},
      {"service", "url", 150, BS_FIELD(service_url)},
      {"service", "pecUrl", 150, BS_FIELD(pecUrl)},
      {"service", "token", 136, BS_FIELD(service_token)},
      {"mno", "url", 150, BS_FIELD(mno_url)},
      {"mno", "token", 136, BS_FIELD(mno_token)},
  };
#undef BS_FIELD
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + "." + c.member);
    // The host in labels, as a host name is written.
    const bool host = std::strcmp(c.member, "host") == 0;
    const std::string whole = host ? host_of(c.limit) : std::string(c.limit, 'u');
    bootstrap_info_list_entry e = parse_ok(answer_with(c.object, c.member, quoted(whole)));
    EXPECT_EQ(whole, c.field(e.info));
    EXPECT_TRUE(refused(answer_with(c.object, c.member, quoted(whole + "u"))));
  }
  // The APN texts: the whole item text, each ICCID prefix, and each of the five
  // items that have a field of their own.
  auto apns = [](const std::string& apn, const std::string& prefix) {
    return with_data(",\"apns\":[{\"apn\":\"" + apn + "\",\"iccid\":[\"8986\",\"" + prefix + "\"]}]");
  };
  struct ApnCase {
    std::string apn;
    std::string prefix;
    bool taken;
  };
  const std::string n50(50, 'n');
  const ApnCase apn_cases[] = {
      {std::string(170, 'a'), "1", true},
      {std::string(171, 'a'), "1", false},
      {"a,IPV4,,,,1", std::string(25, '9'), true},
      {"a,IPV4,,,,1", std::string(26, '9'), false},
      {n50 + ",IPV4V6,CHAP," + n50 + "," + n50 + ",3", "1", true},
      {n50 + "n,IPV4,,,,1", "1", false},
      {"a,IPV4V6XY,,,,1", "1", false},
      {"a,IPV4,CHAPPY,,,1", "1", false},
      {"a,IPV4,,," + n50 + "n,1", "1", false},
      {"a,IPV4,," + n50 + "n,,1", "1", false},
  };
  for (const ApnCase& c : apn_cases) {
    const std::string json = apns(c.apn, c.prefix);
    bootstrap_info_list_entry e{};
    ASSERT_EQ(c.taken ? 0 : -1, bootstrap_parse_answer(json.c_str(), kNow, &e)) << json;
    if (c.taken) {
      EXPECT_EQ(c.apn, e.info.apns[0].apn_text);
      EXPECT_EQ(c.prefix, e.info.apns[0].iccid[1]);
    }
  }
  // The refusal names the member and its limit, never the value.
  ASSERT_TRUE(refused(answer_with("access", "password", quoted(std::string(37, 's')))));
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: answer refused: access.password longer than 36 characters"));
  EXPECT_FALSE(xrv_test::diag_contains(std::string(37, 's')));
}

// Numbers are whole 32-bit numbers: one with a fraction or beyond 32 bits is not
// rounded or held at a limit; the answer is refused.
TEST(BootstrapAnswer, NumbersAreWholeAndWithin32Bits) {
  struct Case {
    const char* object;
    const char* member;
    const char* value;
  };
  const Case cases[] = {
      {"data", "cacheTime", "1700086400.5"},   {"data", "cacheTime", "4294967296"}, {"access", "encryptType", "1.5"},
      {"access", "encryptType", "2147483648"}, {"mno", "type", "-2147483649"},      {"mno", "profileCheck", "0.5"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(refused(answer_with(c.object, c.member, c.value))) << c.object << "." << c.member << " " << c.value;
  }
  EXPECT_EQ(INT32_MIN, parse_ok(answer_with("mno", "type", "-2147483648")).info.mno_type);
  EXPECT_EQ(INT32_MAX, parse_ok(answer_with("mno", "type", "2147483647")).info.mno_type);
}

// Payload security is taken only as the device can honour it: encryptType 0 or 1,
// and with 1 a key of 32 hexadecimal digits. Any other type, a key of another
// form (whatever the type), or type 1 without a key refuses the whole answer,
// named without the key: the device never falls back to clear text on its own.
TEST(BootstrapAnswer, PayloadSecurityTheDeviceCannotHonourRefusesTheAnswer) {
  const std::string k32 = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string members;  // of access, after host and port
    const char* reason;   // nullptr: taken
  };
  const Case cases[] = {
      {",\"encryptType\":1,\"encryptKey\":\"" + k32 + "\"", nullptr},
      {",\"encryptType\":1,\"encryptKey\":\"00112233445566778899AABBCCDDEEFF\"", nullptr},
      {",\"encryptType\":0,\"encryptKey\":\"\"", nullptr},
      {",\"encryptType\":0,\"encryptKey\":\"" + k32 + "\"", nullptr},
      {"", nullptr},
      {",\"encryptType\":1,\"encryptKey\":\"" + std::string(32, 'z') + "\"", "access.encryptKey not hexadecimal"},
      {",\"encryptType\":1,\"encryptKey\":\"" + k32.substr(0, 31) + "\"",
       "access.encryptKey not 32 hexadecimal digits"},
      {",\"encryptType\":1,\"encryptKey\":\"" + k32 + "0\"", "access.encryptKey not 32 hexadecimal digits"},
      {",\"encryptType\":1", "access encryptType 1 without a payload key"},
      {",\"encryptType\":1,\"encryptKey\":\"\"", "access encryptType 1 without a payload key"},
      {",\"encryptType\":0,\"encryptKey\":\"not-a-key\"", "access.encryptKey not 32 hexadecimal digits"},
      {",\"encryptType\":2,\"encryptKey\":\"" + k32 + "\"", "access.encryptType 2 not one of 0, 1"},
      {",\"encryptType\":-1", "access.encryptType -1 not one of 0, 1"},
      {",\"encryptType\":2147483647", "access.encryptType 2147483647 not one of 0, 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    xrv_diag_sink_clear();
    const std::string json = "{\"code\":0,\"data\":{\"cacheTime\":" + std::to_string(kNow + 86400) +
                             ",\"access\":{\"host\":\"h\",\"port\":8883" + c.members +
                             "},\"logger\":{},\"locate\":{}}}";
    bootstrap_info_list_entry e{};
    if (!c.reason) {
      EXPECT_EQ(0, bootstrap_parse_answer(json.c_str(), kNow, &e));
      continue;
    }
    EXPECT_EQ(-1, bootstrap_parse_answer(json.c_str(), kNow, &e));
    EXPECT_TRUE(xrv_test::diag_contains(std::string("[bootstrap]: answer refused: ") + c.reason)) << c.reason;
    EXPECT_FALSE(xrv_test::diag_contains(k32.substr(0, 31)));
  }
}

TEST(BootstrapAnswer, ValidityMidpoint) {
  struct Case {
    int64_t now;
    int64_t cache_time;
    int64_t want;
  };
  const Case cases[] = {
      {kNow, kNow + 86400, kNow + 43200},
      {kNow, kNow, kNow},
      {kNow, kNow + 1, kNow},  // the halving is the floor
      {kNow, kNow - 100, kNow - 50},
      {kNow, kNow - 101, kNow - 51},  // floor, also below now
      {kNow, INT32_MIN, 0},           // before 1970 is no time, not decades ahead
      {0, INT32_MAX, INT32_MAX / 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, bootstrap_cache_time_midpoint(c.now, static_cast<int32_t>(c.cache_time)))
        << c.now << " " << c.cache_time;
  }
}

struct SplitCase {
  const char* text;
  const char* apn;
  const char* ip_type;
  const char* method;
  const char* user;
  const char* password;
  const char* type;
};

TEST(BootstrapAnswer, ApnTextSplit) {
  const std::string long_name(60, 'n');
  const SplitCase cases[] = {
      {"iot.apn,IPV4V6,PAP,user,pw,3", "iot.apn", "IPV4V6", "PAP", "user", "pw", "3"},
      {"iot.apn,IPV4,,,,2", "iot.apn", "IPV4", "", "", "", "2"},
      {"iot.apn,IPV4", "iot.apn", "", "", "", "", "IP"},
      {"noComma", "", "", "", "", "", "no"},
      {"a,IPV6,CHAP,u,p,3,x,y", "a", "IPV6", "CHAP", "u", "p", "3,"},
      {"a,IPV6,CHAP,u,p,123", "a", "IPV6", "CHAP", "u", "p", "12"},
      {"", "", "", "", "", "", ""},
      {"a,IPV4V6EXTRA,CHAPPY,u,p,1", "a", "IPV4V6E", "CHAPP", "u", "p", "1"},  // cut, never without NUL
  };
  for (const SplitCase& c : cases) {
    bootstrap_info_list_entry e{};
    std::snprintf(e.info.apns[1].apn_text, sizeof e.info.apns[1].apn_text, "%s", c.text);
    EXPECT_EQ(0, xrv_ulvex_bootstrap_prase_apns_info(&e, 1));
    const bootstrap_apns_entry& a = e.info.apns[1];
    EXPECT_STREQ(c.apn, a.apn) << c.text;
    EXPECT_STREQ(c.ip_type, a.ip_type) << c.text;
    EXPECT_STREQ(c.method, a.verification_method) << c.text;
    EXPECT_STREQ(c.user, a.username) << c.text;
    EXPECT_STREQ(c.password, a.password) << c.text;
    EXPECT_STREQ(c.type, a.apn_type) << c.text;
  }
  bootstrap_info_list_entry e{};
  std::snprintf(e.info.apns[0].apn_text, sizeof e.info.apns[0].apn_text, "%s,IPV4,,,,1", long_name.c_str());
  xrv_ulvex_bootstrap_prase_apns_info(&e, 0);
  EXPECT_EQ(std::string(50, 'n'), e.info.apns[0].apn);
  EXPECT_STREQ("IPV4", e.info.apns[0].ip_type);
}

TEST(BootstrapAnswer, ApnItemsAndIccidPrefixes) {
  bootstrap_info_list_entry e = parse_ok(with_data(
      ",\"apns\":[{\"apn\":\"a,IPV4,,,,1\",\"iccid\":[7,\"8986\"]},{\"iccid\":[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"]}]"));
  EXPECT_STREQ("", e.info.apns[0].iccid[0]);
  EXPECT_STREQ("8986", e.info.apns[0].iccid[1]);
  EXPECT_STREQ("a", e.info.apns[0].apn);
  // An item without "apn" keeps its prefixes and splits from an empty text.
  EXPECT_STREQ("", e.info.apns[1].apn_text);
  EXPECT_STREQ("5", e.info.apns[1].iccid[4]);
  bootstrap_apns_entry zero{};
  EXPECT_EQ(0, std::memcmp(&e.info.apns[2], &zero, sizeof zero));
  EXPECT_EQ(0, std::memcmp(&e.info.apns[3], &zero, sizeof zero));

  // Only four items fit, and the items beyond are dropped whole; a prefix of 25
  // characters fills its field.
  std::string items;
  for (int k = 0; k < 6; ++k) {
    items += std::string(k ? "," : "") + "{\"apn\":\"n" + std::to_string(k) + ",IPV4,,,,1\",\"iccid\":[\"" +
             std::string(25, static_cast<char>('0' + k)) + "\"]}";
  }
  bootstrap_info_list_entry many = parse_ok(with_data(",\"apns\":[" + items + "]"));
  EXPECT_STREQ("n3", many.info.apns[3].apn);
  EXPECT_EQ(std::string(25, '3'), many.info.apns[3].iccid[0]);
}

// ---- Key ----

TEST(BootstrapKey, VectorsComputedOutside) {
  // MD5("xRv" + IMEI + "b00tK3y9"), bytes 4 to 11 in lowercase hex.
  const std::pair<const char*, const char*> vectors[] = {
      {"866123456789012", "73c2dfb18585145f"},
      {"864508030000001", "7087f3667535505d"},
      {"000000000000000", "98865b1af954a9cc"},
      {"359881234567897", "8b132ffa245c50b8"},
      {"1", "d05bc122a9419233"},
  };
  xrv_ulvex_bootstrap_settings_reset();
  for (const auto& v : vectors) {
    char key[BOOTSTRAP_KEY_SIZE + 1];
    std::memset(key, 0, sizeof key);
    ASSERT_EQ(0, xrv_ulvex_bootstrap_key_calculate(v.first, key));
    EXPECT_STREQ(v.second, key) << v.first;
    char sms_key[BOOTSTRAP_KEY_SIZE] = {};
    ASSERT_EQ(0, xrv_ulvex_bootstrap_security_key_calculate(v.first, sms_key));
    EXPECT_STREQ(v.second, sms_key);
  }
  char key[BOOTSTRAP_KEY_SIZE] = {};
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_key_calculate(nullptr, key));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_key_calculate("1", nullptr));
}

TEST(BootstrapKey, ConstantsAreSettings) {
  bootstrap_settings s;
  xrv_ulvex_bootstrap_settings_get(&s);
  std::snprintf(s.key_prefix, sizeof s.key_prefix, "ABC");
  std::snprintf(s.key_suffix, sizeof s.key_suffix, "12345678");
  ASSERT_EQ(0, xrv_ulvex_bootstrap_settings_set(&s));
  char key[BOOTSTRAP_KEY_SIZE] = {};
  ASSERT_EQ(0, xrv_ulvex_bootstrap_key_calculate("866123456789012", key));
  EXPECT_STREQ("f7c1d1a21a5521c5", key);
  // The text of the digest has room for 31 characters: a longer one is refused.
  std::snprintf(s.key_suffix, sizeof s.key_suffix, "123456789012345");
  ASSERT_EQ(0, xrv_ulvex_bootstrap_settings_set(&s));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_key_calculate("86612345678901234", key));
  xrv_ulvex_bootstrap_settings_reset();
}

// ---- Request URL ----

TEST(BootstrapRequestUrl, LongestBaseKeepsTheWholeQuery) {
  const std::string tail = std::string("?sn=") + kImei + "&bootstrapKey=" + kImeiKey +
                           "&mcc=46001&type=access;logger;locate;service2;apns;mno";
  char url[BOOTSTRAP_REQUEST_URL_SIZE];
  for (size_t base_len : {size_t(20), size_t(60), size_t(150)}) {
    std::string base = "https://" + std::string(base_len - 8, 'b');
    ASSERT_EQ(0, bootstrap_request_url(base.c_str(), kImei, kImeiKey, "46001", url, sizeof url)) << base_len;
    EXPECT_EQ(base + tail, url);
  }
  // What does not fit is refused, never cut.
  std::string too_long = "https://" + std::string(BOOTSTRAP_REQUEST_URL_SIZE, 'b');
  EXPECT_EQ(-1, bootstrap_request_url(too_long.c_str(), kImei, kImeiKey, "460", url, sizeof url));
  EXPECT_STREQ("", url);
}

}  // namespace
}  // namespace bs_test
