// One exchange against the local platform's bootstrap service: what it sends,
// which answers it accepts, and what an accepted answer changes.
#include <cstring>
#include <fstream>
#include <sstream>

#include "bootstrap_fixture.h"
#include "xrv_pal_nv.h"

namespace bs_test {
namespace {

using ExchangeTest = PlatformTest;
using xrv::sim::HttpScript;

// Compared as part of one whole query string, so the order of the types and the semicolons between
// them count as much as the names.
const char kQueryTypes[] = "type=access;logger;locate;service2;apns;mno";

// Fills in a plain answer with a body and leaves every other HttpScript field at its default.
// Tests that need chunking set it on the returned copy, and tests that need a redirect or a stall
// build their own script.
HttpScript script(int status, const std::string& body) {
  HttpScript s;
  s.path = "/bootstrap/v2";
  s.status = status;
  s.has_body = true;
  s.body = body;
  s.content_type = "application/json";
  return s;
}

// Nothing of an exchange may have stayed behind.
void expect_nothing_stored(const xrv_test::TempRoot& root) {
  // The expected bytes come from the same default functions the module offers, and the NV files
  // are compared with them whole. This suits only tests that begin with default records; a test
  // that seeds NV has to compare with its own snapshot instead.
  bootstrap_list_nv empty;
  bootstrap_list_default(&empty);
  bootstrap_fw_version_nv defaults;
  bootstrap_settings_default(&defaults);
  EXPECT_TRUE(bytes_of(&empty, sizeof empty) == read_nv_file(root, kNv96));
  EXPECT_TRUE(bytes_of(&defaults, sizeof defaults) == read_nv_file(root, kNv97));
  // The working copy is checked beside the files, because an exchange that changed RAM and then
  // failed to write would pass the two file comparisons above.
  EXPECT_STREQ("", xrv_ulvex_bootstrap_get_ctx()->list.info_list[0].mcc);
  EXPECT_EQ(0u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
  EXPECT_TRUE(Doubles::get().reports().empty());
}

TEST_F(ExchangeTest, QueryHeadersAndKeyReachTheServiceAndTheAnswerIsStored) {
  ASSERT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));

  std::vector<xrv::sim::HttpRequestRecord> reqs = p_->http_requests("/bootstrap/v2");
  // Asserted, not expected, since the lines below index reqs[0]. The count also shows that one
  // call makes exactly one request.
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("GET", reqs[0].method);
  // With the fixture's values the query reads sn=, the IMEI, &bootstrapKey=, its key, &mcc=460&
  // and then the type list, with nothing percent-encoded.
  EXPECT_EQ(std::string("sn=") + kImei + "&bootstrapKey=" + kImeiKey + "&mcc=460&" + kQueryTypes, reqs[0].query);
  EXPECT_EQ("application/json", reqs[0].header("Content-Type"));
  EXPECT_EQ("curl/7.39.0", reqs[0].header("User-Agent"));
  EXPECT_EQ("ok", reqs[0].verdict);
  EXPECT_EQ(200, reqs[0].status);

  // Stored in front of the cache, the flag set, both in NV.
  bootstrap_list_nv list;
  // Read back from NV and not taken from the context, so that the comparison of the two further
  // down proves that RAM and NV hold the same list.
  ASSERT_EQ(0, bootstrap_nv_read_list(&list));
  EXPECT_STREQ("1.1", list.version);
  EXPECT_STREQ("460", list.info_list[0].mcc);
  // No script is set in this test, so the service gives its own answer, which names the simulated
  // broker. Host and port are therefore taken from the platform and not written out here.
  EXPECT_EQ(p_->mqtts().host, std::string(list.info_list[0].info.host));
  EXPECT_EQ(p_->mqtts().port, list.info_list[0].info.port);
  bootstrap_fw_version_nv settings;
  ASSERT_EQ(0, bootstrap_nv_read_settings(&settings));
  EXPECT_EQ(1u, settings.bootstrap_flag);
  // memcmp covers the whole structure, including padding and the bytes behind each string's
  // terminator, so the two must be byte-for-byte copies and not merely equal field by field.
  EXPECT_EQ(0, std::memcmp(&list, &xrv_ulvex_bootstrap_get_ctx()->list, sizeof list));

  // Reported once to the client's result function; the profile check handed on.
  std::vector<Report> reports = Doubles::get().reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("client", reports[0].who);
  EXPECT_EQ(0, reports[0].result);
  EXPECT_EQ(0, std::memcmp(&reports[0].info, &list.info_list[0].info, sizeof reports[0].info));
  EXPECT_EQ((std::vector<uint32_t>{1}), Doubles::get().profile_checks());
}

TEST_F(ExchangeTest, WrongKeyIsRefusedByTheService) {
  // The settings are read, changed in one field and written back, so the refusal can only come
  // from the other key prefix.
  bootstrap_settings s;
  xrv_ulvex_bootstrap_settings_get(&s);
  std::snprintf(s.key_prefix, sizeof s.key_prefix, "xRw");
  ASSERT_EQ(0, xrv_ulvex_bootstrap_settings_set(&s));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  std::vector<xrv::sim::HttpRequestRecord> reqs = p_->http_requests("/bootstrap/v2");
  // The request does arrive and is answered with 403, unlike a failure of the connection itself,
  // which leaves no record at the service. One record also means that the refusal is not retried.
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(403, reqs[0].status);
  expect_nothing_stored(root_);
}

TEST_F(ExchangeTest, ServerOfAForeignCaIsRefused) {
  std::ifstream foreign(p_->pki_file("foreign-ca.crt"));
  std::stringstream s;
  s << foreign.rdbuf();
  // A missing certificate file would give an empty string here, and the exchange would then fail
  // for want of a CA instead of because of a foreign one.
  ASSERT_FALSE(s.str().empty());
  root_.write_file("/etc/aws-ca_bootstrap.pem", s.str());
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  // No record may exist: the connection has to fail before the query, which carries the serial
  // number and the key, is sent.
  EXPECT_TRUE(p_->http_requests("/bootstrap/v2").empty());
  expect_nothing_stored(root_);
}

TEST_F(ExchangeTest, RedirectToHttpsIsFollowed) {
  HttpScript redirect;
  redirect.path = "/bootstrap/v2";
  redirect.redirect = "self";
  p_->script_http(redirect);
  EXPECT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  std::vector<xrv::sim::HttpRequestRecord> reqs = p_->http_requests("/bootstrap/v2");
  // The script is used up by the first request, so the first record is the scripted redirect and
  // the second is the service's own 200 to the followed request.
  ASSERT_EQ(2u, reqs.size());
  EXPECT_TRUE(reqs[0].scripted);
  EXPECT_EQ(200, reqs[1].status);
  EXPECT_STREQ("460", xrv_ulvex_bootstrap_get_ctx()->list.info_list[0].mcc);
}

TEST_F(ExchangeTest, PlainHttpIsRefusedAsRedirectAndAsServiceUrl) {
  HttpScript redirect;
  redirect.path = "/bootstrap/v2";
  // Port and path are those of the HTTPS service, so the scheme is what sets this target apart
  // from an acceptable one.
  redirect.redirect = "http://127.0.0.1:" + std::to_string(p_->https().port) + "/bootstrap/v2";
  p_->script_http(redirect);
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  EXPECT_EQ(1u, p_->http_requests("/bootstrap/v2").size());

  {
    // The URL in the shared context is changed under the cache guard, and the block ends before
    // the next exchange starts so that the guard is not held across it.
    BootstrapCacheGuard lock;
    std::snprintf(xrv_ulvex_bootstrap_get_ctx()->bootstrap_server_url, BOOTSTRAP_SERVER_URL_SIZE,
                  "http://127.0.0.1:%u/bootstrap/v2", static_cast<unsigned>(p_->https().port));
  }
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  // Still the one record from the redirect: with a plain HTTP service URL the second call adds no
  // request.
  EXPECT_EQ(1u, p_->http_requests("/bootstrap/v2").size());
  expect_nothing_stored(root_);
}

TEST_F(ExchangeTest, StatusOtherThan200IsNotParsed) {
  // A body the parser would accept: only the status refuses it.
  p_->script_http(script(500, answer_json(now_seconds() + 86400)));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  expect_nothing_stored(root_);
  // Checked separately because expect_nothing_stored looks at the reports but not at the profile
  // checks.
  EXPECT_TRUE(Doubles::get().profile_checks().empty());
}

TEST_F(ExchangeTest, AnswerOf2048BytesIsAcceptedAnd2049Refused) {
  std::string body = answer_json(now_seconds() + 86400, "limit.example");
  // Guards the subtraction below: both operands are unsigned, so a longer body would wrap to a
  // huge padding length.
  ASSERT_LT(body.size(), 2048u);
  // JSON allows white space after the value, so the padding changes the length and nothing else. A
  // 1500-byte answer, for example, would get 548 spaces.
  body.append(2048 - body.size(), ' ');
  p_->script_http(script(200, body));
  EXPECT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  EXPECT_STREQ("limit.example", xrv_ulvex_bootstrap_get_ctx()->list.info_list[0].info.host);

  p_->script_http(script(200, body + " "));
  // Another MCC is asked for than before. An accepted answer goes to the front of the list, so 262
  // would show in slot 0 if the 2049-byte body were taken; 460 still there means it was refused.
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("262"));
  EXPECT_STREQ("460", xrv_ulvex_bootstrap_get_ctx()->list.info_list[0].mcc);
}

TEST_F(ExchangeTest, AnswerInManyChunksIsGatheredWhole) {
  HttpScript chunks = script(200, answer_json(now_seconds() + 86400, "chunked.example"));
  chunks.chunked = true;
  // The 15 characters of chunked.example need at least three chunks of 7 bytes, so the host comes
  // out right only if the pieces are joined before they are parsed.
  chunks.chunk_size = 7;
  chunks.chunk_delay_ms = 1;
  p_->script_http(chunks);
  ASSERT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  const xrv_in_use_server_info& info = xrv_ulvex_bootstrap_get_ctx()->list.info_list[0].info;
  EXPECT_STREQ("chunked.example", info.host);
  EXPECT_STREQ("iot.apn,IPV4V6,PAP,apnuser,apn-pw-secret,3", info.apns[0].apn_text);
}

TEST_F(ExchangeTest, StalledServiceEndsAtTheTimeOut) {
  bootstrap_settings s;
  xrv_ulvex_bootstrap_settings_get(&s);
  // Shortened so that the stalled request is given up after about a second and a half and the test
  // does not wait for the configured time-out.
  s.total_timeout_ms = 1500;
  ASSERT_EQ(0, xrv_ulvex_bootstrap_settings_set(&s));
  HttpScript stall;
  stall.path = "/bootstrap/v2";
  stall.stall = true;
  p_->script_http(stall);
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  expect_nothing_stored(root_);
}

// Covers a null pointer, a non-digit, an empty string and six digits where a country code has
// three. The empty request log shows that each is turned down before anything is sent.
TEST_F(ExchangeTest, NoRequestWithoutAUsableMcc) {
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc(nullptr));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("4a0"));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc(""));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460011"));
  EXPECT_TRUE(p_->http_requests("/bootstrap/v2").empty());
}

// A failed store after an accepted answer leaves the working copies and NV as
// they were, and reports nothing.
TEST_F(ExchangeTest, FailedStoreKeepsRamAndNvAlike) {
  bootstrap_list_nv list;
  bootstrap_list_default(&list);
  // The seeded entry is for 208 while the exchanges ask for 460, so any part of the new answer
  // that stays behind shows up in the comparisons.
  list.info_list[0] = make_entry("208", now_seconds() + 1000);
  bootstrap_fw_version_nv settings;
  bootstrap_settings_default(&settings);
  seed_nv(list, settings);
  // The snapshots must be taken after seeding, as they are what every failed exchange is measured
  // against.
  const std::string nv96 = read_nv_file(root_, kNv96);
  const std::string nv97 = read_nv_file(root_, kNv97);

  struct Fault {
    uint32_t id;
    int op;
  };
  // Each row makes one access to one NV item fail. The last is the hardest: the settings are
  // already written when the list write fails, so NV 97 matches its snapshot only if the old
  // settings are put back.
  const Fault faults[] = {
      {XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION, XRV_SEAM_NV_READ},
      {XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, XRV_SEAM_NV_READ},
      {XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION, XRV_SEAM_NV_WRITE},
      {XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, XRV_SEAM_NV_WRITE},  // after NV 97 was stored
  };
  for (const Fault& f : faults) {
    xrv_seam_host_nv_fail(f.id, f.op, 1);
    EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460")) << f.id << "/" << f.op;
    // Cleared before the results are read, so that a fault the exchange did not use up cannot
    // reach the next row.
    xrv_seam_host_nv_fail_clear();
    EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96)) << f.id << "/" << f.op;
    EXPECT_TRUE(nv97 == read_nv_file(root_, kNv97)) << f.id << "/" << f.op;
    EXPECT_EQ(0, std::memcmp(&list, &xrv_ulvex_bootstrap_get_ctx()->list, sizeof list));
    EXPECT_EQ(0u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
    EXPECT_TRUE(Doubles::get().reports().empty());
  }
}

// The client forces a bootstrap after a refused connection. An exchange begun
// after the force answers it; a force that comes while the request is out (here
// as the answer is handed on, before it is stored) is not answered by it: the
// answer is stored and reported, but the force stays pending and the next query
// goes to the service again instead of the cache.
TEST_F(ExchangeTest, OnlyAnExchangeBegunAfterAForceAnswersIt) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  // The pending state goes 0, then 1 with the force, then 0 again once an exchange begun after it
  // succeeds. The flag is then 1 and a query for 460 is served from the cache.
  EXPECT_EQ(0, xrv_ulvex_bootstrap_external_pc_client_force_pending());
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_pc_client_forece_bs());
  EXPECT_EQ(1, xrv_ulvex_bootstrap_external_pc_client_force_pending());
  ASSERT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  EXPECT_EQ(0, xrv_ulvex_bootstrap_external_pc_client_force_pending());
  EXPECT_EQ(1u, ctx->settings.bootstrap_flag);
  EXPECT_EQ(0, xrv_ulvex_bootstrap_need_bootstrap_request("460"));

  const bootstrap_links* own = bootstrap_links_get();
  // A copy of the links in use with one function replaced; the rest still lead to the test
  // doubles, so the reports go on being counted.
  bootstrap_links forcing = *own;
  // Runs inside the exchange, after the answer has come in and before it is stored. ASSERT_EQ may
  // be used here because the lambda returns void.
  forcing.profile_check_ctl = [](uint32_t) { ASSERT_EQ(0, xrv_ulvex_bootstrap_external_pc_client_forece_bs()); };
  bootstrap_links_set(&forcing);
  // The result is kept and checked only after the links are restored: a failing ASSERT leaves the
  // test at once and would leave the forcing function in place.
  const int32_t rc = xrv_ulvex_bootstrap_start_req_by_mcc("460");
  bootstrap_links_set(own);
  ASSERT_EQ(0, rc);
  // One report from each exchange so far: the one overtaken by the force still reports its answer.
  EXPECT_EQ(2u, Doubles::get().reports().size());
  EXPECT_EQ(1, xrv_ulvex_bootstrap_external_pc_client_force_pending());
  bootstrap_fw_version_nv settings;
  ASSERT_EQ(0, bootstrap_nv_read_settings(&settings));
  // The entry is stored but the flag stays 0, in NV as in RAM, so need_bootstrap_request asks for
  // a query although 460 is in the cache.
  EXPECT_EQ(0u, settings.bootstrap_flag);
  EXPECT_EQ(0u, ctx->settings.bootstrap_flag);
  EXPECT_EQ(1, xrv_ulvex_bootstrap_need_bootstrap_request("460"));

  ASSERT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  EXPECT_EQ(0, xrv_ulvex_bootstrap_external_pc_client_force_pending());
  EXPECT_EQ(1u, ctx->settings.bootstrap_flag);
  EXPECT_EQ(3u, p_->http_requests("/bootstrap/v2").size());
}

// A broker address that cannot be connected to refuses the answer in the real
// exchange: -1, the stored records and the working copies as they were, nothing
// handed on, the reason logged; the request process then takes its failure path.
// The limits themselves are taken.
TEST_F(ExchangeTest, AnswerWithAnUnusableBrokerAddressIsRefusedAndTheStoredRecordKept) {
  // The seeded record has the MCC the exchanges ask for but its own host, kept.example, so an
  // answer that replaced it would be seen in NV and in RAM.
  const bootstrap_list_nv list = seed_entry(make_entry("460", now_seconds() - 10, "kept.example"), 1);
  const std::string nv96 = read_nv_file(root_, kNv96);
  const std::string nv97 = read_nv_file(root_, kNv97);

  struct Case {
    std::string host;
    int port;
    const char* reason;  // nullptr: taken
  };
  // The refused rows must stay in front of the taken ones. A taken answer rewrites NV and RAM and
  // adds a profile check, after which the comparisons with the seeded state no longer hold. Port
  // 106857 would become 41321, a valid port, if it were cut to 16 bits before the range check, and
  // 65536 would become 0.
  const Case cases[] = {
      {"", 8883, "access.host empty"},
      {std::string(73, 'h'), 8883, "access.host longer than 72 characters"},
      {std::string(300, '0'), 8883, "access.host longer than 72 characters"},
      {"mqtt.example", 0, "access.port 0 outside 1-65535"},
      {"mqtt.example", 65536, "access.port 65536 outside 1-65535"},
      {"mqtt.example", 106857, "access.port 106857 outside 1-65535"},
      // The host is the broker's name or address alone.
      {"127.0.0.1:99999", 8883, "access.host holds a ':'"},
      {"127.0.0.1/x?y", 8883, "access.host holds a '/'"},
      {"mqtt.example.", 8883, "access.host not a host name or IP address (an empty label)"},
      {"127.0.0.256", 8883, "access.host not a host name or IP address (a number that is no IPv4 address)"},
      // 72 characters, in labels of at most 63.
      {std::string(63, 'h') + "." + std::string(8, 'h'), 8883, nullptr},
      {"::1", 8883, nullptr},
      {"mqtt.example", 1, nullptr},
      {"mqtt.example", 65535, nullptr},
  };
  for (const Case& c : cases) {
    // The host is cut to 20 characters and its length added, so the rows with 73 and 300
    // characters stay readable and distinct in a failure message.
    SCOPED_TRACE(c.host.substr(0, 20) + "(" + std::to_string(c.host.size()) + "):" + std::to_string(c.port));
    std::string body = answer_json(now_seconds() + 86400, c.host);
    const std::string port = "\"port\":8883";
    // Only the first port of 8883 in the body is replaced, by an unquoted number. If the text were
    // not found, replace would throw and the test would fail instead of running with an unchanged
    // answer.
    body.replace(body.find(port), port.size(), "\"port\":" + std::to_string(c.port));
    p_->script_http(script(200, body));
    // Compared as a difference because reports add up over the loop: a refused row must add none,
    // a taken row exactly one.
    const size_t reports_before = Doubles::get().reports().size();
    if (c.reason) {
      EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
      EXPECT_TRUE(xrv_test::diag_contains(std::string("[bootstrap]: answer refused: ") + c.reason));
      EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96));
      EXPECT_TRUE(nv97 == read_nv_file(root_, kNv97));
      EXPECT_EQ(0, std::memcmp(&list, &xrv_ulvex_bootstrap_get_ctx()->list, sizeof list));
      EXPECT_EQ(reports_before, Doubles::get().reports().size());
      EXPECT_TRUE(Doubles::get().profile_checks().empty());
    } else {
      ASSERT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
      bootstrap_list_nv stored;
      ASSERT_EQ(0, bootstrap_nv_read_list(&stored));
      EXPECT_EQ(c.host, stored.info_list[0].info.host);
      EXPECT_EQ(c.port, stored.info_list[0].info.port);
      ASSERT_EQ(reports_before + 1, Doubles::get().reports().size());
      EXPECT_EQ(c.host, std::string(Doubles::get().reports().back().info.host));
    }
  }
  // One exchange per case.
  EXPECT_EQ(sizeof cases / sizeof cases[0], p_->http_requests("/bootstrap/v2").size());
}

// Payload security the device cannot honour refuses the answer in the real
// exchange, as an unusable broker address does: -1, the stored records and the
// working copies as they were, nothing handed on, the reason logged without the
// key. The device never takes such settings to publish in the clear.
TEST_F(ExchangeTest, AnAnswerWithPayloadSecurityTheDeviceCannotHonourIsRefusedAndTheStoredRecordKept) {
  const bootstrap_list_nv list = seed_entry(make_entry("460", now_seconds() - 10, "kept.example"), 1);
  const std::string nv96 = read_nv_file(root_, kNv96);
  const std::string nv97 = read_nv_file(root_, kNv97);
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::string security = "\"encryptType\":1,\"encryptKey\":\"" + key + "\"";
  struct Case {
    std::string security;
    const char* reason;
  };
  // Each row breaks one rule and keeps the rest: 32 characters that are not hexadecimal, 30 proper
  // digits, no key at all, and a good key with an unknown type.
  const Case cases[] = {
      {"\"encryptType\":1,\"encryptKey\":\"" + std::string(32, 'z') + "\"", "access.encryptKey not hexadecimal"},
      {"\"encryptType\":1,\"encryptKey\":\"" + key.substr(0, 30) + "\"", "access.encryptKey not 32 hexadecimal digits"},
      {"\"encryptType\":1,\"encryptKey\":\"\"", "access encryptType 1 without a payload key"},
      {"\"encryptType\":2,\"encryptKey\":\"" + key + "\"", "access.encryptType 2 not one of 0, 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::string body = answer_json(now_seconds() + 86400);
    // The fixture's answer must contain this exact text. The check gives a clear failure if its
    // wording or field order changes.
    ASSERT_NE(std::string::npos, body.find(security));
    body.replace(body.find(security), security.size(), c.security);
    p_->script_http(script(200, body));
    const size_t reports_before = Doubles::get().reports().size();
    // Emptied for each row, so that the reason found afterwards was logged by this exchange.
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
    EXPECT_TRUE(xrv_test::diag_contains(std::string("[bootstrap]: answer refused: ") + c.reason));
    EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96));
    EXPECT_TRUE(nv97 == read_nv_file(root_, kNv97));
    EXPECT_EQ(0, std::memcmp(&list, &xrv_ulvex_bootstrap_get_ctx()->list, sizeof list));
    EXPECT_EQ(reports_before, Doubles::get().reports().size());
    // The first 30 digits are searched for and not all 32, since one row sends just those 30; the
    // shorter text finds both the cut and the whole key. The run of z covers the row with the key
    // that is not hexadecimal.
    EXPECT_TRUE(log_lines_with({key.substr(0, 30), std::string(32, 'z')}).empty());
  }
  // The same answer with the key it should carry is taken.
  p_->script_http(script(200, answer_json(now_seconds() + 86400)));
  ASSERT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  bootstrap_list_nv stored;
  ASSERT_EQ(0, bootstrap_nv_read_list(&stored));
  EXPECT_EQ(1, stored.info_list[0].info.encryptType);
  EXPECT_EQ(key, stored.info_list[0].info.encryptKey);
}

// A successful exchange is used so that sending, parsing, storing and reporting all run and may
// log. The device key goes out in the query and the other values come in with the answer; a secret
// added to the fixture's answer has to be added to this list too.
TEST_F(ExchangeTest, NoSecretInAnyLogLine) {
  p_->script_http(script(200, answer_json(now_seconds() + 86400)));
  ASSERT_EQ(0, xrv_ulvex_bootstrap_start_req_by_mcc("460"));
  EXPECT_TRUE(log_lines_with({kImeiKey, "mqtt-pw-secret", "logger-token-secret", "locate-token-secret",
                              "mno-token-secret", "apn-pw-secret", "00112233445566778899aabbccddeeff"})
                  .empty());
}

}  // namespace
}  // namespace bs_test
