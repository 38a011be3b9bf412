// The bootstrap answer: JSON members into the server-info record, refusals,
// the validity midpoint, the APN texts split into their fields, the key and
// the request URL.
#include <cstring>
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
         ",\"access\":{\"host\":\"h\"},\"logger\":{},\"locate\":{}" + extra + "}}";
}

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
  const std::string ok_tail = ",\"access\":{\"host\":\"h\"},\"logger\":{},\"locate\":{}}}";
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
      "{\"code\":0,\"data\":{\"cacheTime\":\"1\"" + ok_tail,                              // cacheTime a string
      "{\"code\":0,\"data\":{\"x\":1" + ok_tail,                                          // no cacheTime
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{},\"logger\":{},\"locate\":{}}}",  // no host
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{\"host\":7},\"logger\":{},\"locate\":{}}}",
      "{\"code\":0,\"data\":{" + cache + ",\"logger\":{},\"locate\":{}}}",                   // no access
      "{\"code\":0,\"data\":{" + cache + ",\"access\":\"h\",\"logger\":{},\"locate\":{}}}",  // access not an object
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{\"host\":\"h\"},\"locate\":{}}}",     // no logger
      "{\"code\":0,\"data\":{" + cache + ",\"access\":{\"host\":\"h\"},\"logger\":{}}}",     // no locate
  };
  for (const std::string& c : built) {
    bootstrap_info_list_entry e{};
    EXPECT_EQ(-1, bootstrap_parse_answer(c.c_str(), kNow, &e)) << c;
  }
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
  // A member of another type counts as absent: a string port, a numeric company.
  bootstrap_info_list_entry odd = parse_ok(
      "{\"code\":0,\"data\":{\"cacheTime\":5,\"company\":7,\"access\":{\"host\":\"h\",\"port\":\"80\"},"
      "\"logger\":{\"url\":1},\"locate\":{},\"service\":\"s\",\"apns\":{}}}");
  EXPECT_EQ(0, odd.info.port);
  EXPECT_STREQ("", odd.info.company);
  EXPECT_STREQ("", odd.info.logger_url);
}

TEST(BootstrapAnswer, LongTextsAreCutToTheirFields) {
  const std::string h80(80, 'h');
  const std::string t200(200, 't');
  bootstrap_info_list_entry e =
      parse_ok("{\"code\":0,\"data\":{\"cacheTime\":5,\"model\":\"" + t200 + "\",\"access\":{\"host\":\"" + h80 +
               "\",\"protocol\":\"mqttsx\",\"password\":\"" + t200 + "\"},\"logger\":{\"url\":\"" + t200 +
               "\",\"token\":\"" + t200 + "\"},\"locate\":{}}}");
  EXPECT_EQ(std::string(72, 'h'), e.info.host);
  EXPECT_EQ(std::string(16, 't'), e.info.model);
  EXPECT_EQ("mqtts", std::string(e.info.protocol));
  EXPECT_EQ(std::string(36, 't'), e.info.password);
  EXPECT_EQ(std::string(150, 't'), e.info.logger_url);
  EXPECT_EQ(std::string(136, 't'), e.info.logger_token);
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

  // Only four items fit; a prefix is cut to 25 characters.
  std::string items;
  for (int k = 0; k < 6; ++k) {
    items += std::string(k ? "," : "") + "{\"apn\":\"n" + std::to_string(k) + ",IPV4,,,,1\",\"iccid\":[\"" +
             std::string(30, static_cast<char>('0' + k)) + "\"]}";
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
