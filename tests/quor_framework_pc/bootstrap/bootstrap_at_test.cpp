// The operations of AT+QXRVLBS: one answer each, their checks, their effect on
// the NV records and the working copies, and the dumps with secrets masked.
#include <cstring>
#include <functional>

#include "bootstrap_fixture.h"
#include "xrv_pal_nv.h"

namespace bs_test {
namespace {

// Each test starts from two cached countries, 460 in slot 0 and 208 in slot 1, and the default
// settings with bootstrap_flag 1. An operation is run through run_op(), which returns the answers
// it gave; the tests then compare the NV records with the working copies, since a setting must
// change both or neither.
class HostOpTest : public BootstrapTest {
 protected:
  void SetUp() override {
    BootstrapTest::SetUp();
    // Far enough ahead that the entries count as fresh, yet below 2000000000, the first value that
    // operation 8 refuses.
    const int64_t far = 1900000000;
    bootstrap_list_nv list;
    bootstrap_list_default(&list);
    list.info_list[0] = make_entry("460", far);
    list.info_list[1] = make_entry("208", far);
    bootstrap_fw_version_nv settings;
    bootstrap_settings_default(&settings);
    settings.bootstrap_flag = 1;
    seed_nv(list, settings);
  }

  // One answer, and what it was.
  static Answer only(const std::vector<Answer>& answers) {
    // A wrong count is reported but does not stop the test; with no answer at all a blank one is
    // returned, so the caller can go on reading it.
    EXPECT_EQ(1u, answers.size());
    return answers.empty() ? Answer{} : answers[0];
  }
  // A plain OK: exactly one answer and no text with it. The dumps answer with a text, so they are
  // checked through only() instead.
  static bool ok(const std::vector<Answer>& a) { return a.size() == 1 && a[0].ok && !a[0].has_text; }
  static bool error(const std::vector<Answer>& a) { return a.size() == 1 && !a[0].ok; }

  // The working copy in RAM; stored_list() below reads the same list from NV. Checking both shows
  // whether they have drifted apart.
  const bootstrap_info_list_entry& slot(int i) { return xrv_ulvex_bootstrap_get_ctx()->list.info_list[i]; }
  bootstrap_list_nv stored_list() {
    bootstrap_list_nv l;
    EXPECT_EQ(0, bootstrap_nv_read_list(&l));
    return l;
  }
};

// The numbers on either side of the two ranges, 4 and 15, and 254 before 255, must give no
// operation.
TEST_F(HostOpTest, OperationTableNamesEachOperation) {
  for (uint32_t oper : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 255u}) {
    EXPECT_NE(nullptr, xrv_ulvex_bootstrap_at_operation(oper)) << oper;
  }
  for (uint32_t oper : {0u, 4u, 15u, 254u}) EXPECT_EQ(nullptr, xrv_ulvex_bootstrap_at_operation(oper)) << oper;
}

// The refused value 1 equals the flag already set, so the error answer is what shows the refusal.
// The value 0 must then reach both the stored record and the working copy.
TEST_F(HostOpTest, ForcedBootstrapTakesOnlyZero) {
  EXPECT_TRUE(error(run_op(5, bs_request(5, 1u))));
  EXPECT_EQ(1u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
  EXPECT_TRUE(ok(run_op(5, bs_request(5, 0u))));
  bootstrap_fw_version_nv s;
  ASSERT_EQ(0, bootstrap_nv_read_settings(&s));
  EXPECT_EQ(0u, s.bootstrap_flag);
  EXPECT_EQ(0u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
  // The next decision ignores the fresh entry.
  EXPECT_EQ(1, xrv_ulvex_bootstrap_need_bootstrap_request("460"));
}

TEST_F(HostOpTest, FailedReadOrStoreOfTheSettingsRecordAnswersErrorAndChangesNothing) {
  const std::string nv97 = read_nv_file(root_, kNv97);
  struct Case {
    uint32_t oper;
    uint32_t value;
    int op;
  };
  // Each operation is tried with a failing read and with a failing write, as it reads the stored
  // record before it writes it back.
  const Case cases[] = {
      {5, 0, XRV_SEAM_NV_READ}, {5, 0, XRV_SEAM_NV_WRITE}, {13, 60, XRV_SEAM_NV_READ}, {13, 60, XRV_SEAM_NV_WRITE}};
  for (const Case& c : cases) {
    xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION, c.op, 1);
    EXPECT_TRUE(error(run_op(c.oper, bs_request(c.oper, c.value)))) << c.oper;
    xrv_seam_host_nv_fail_clear();
    EXPECT_TRUE(nv97 == read_nv_file(root_, kNv97));
    EXPECT_EQ(1u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
    // 7200 is the default interval that the fixture seeded; operation 13 would have made it 60.
    EXPECT_EQ(7200u, xrv_ulvex_bootstrap_get_ctx()->settings.last_retry_time);
  }
}

TEST_F(HostOpTest, BootstrapUrlMustBeHttpsAndARefusalKeepsTheCurrentOne) {
  char before[BOOTSTRAP_SERVER_URL_SIZE];
  // A copy, because the context's own text is what the operation changes and could not serve as
  // the value from before.
  std::memcpy(before, xrv_ulvex_bootstrap_get_ctx()->bootstrap_server_url, sizeof before);
  ASSERT_EQ(0, std::strncmp(before, "https://", 8));
  // Refused are an empty text, another scheme or none, a missing host, and a space or a tab
  // anywhere in the URL.
  for (const char* bad :
       {"", "http://example.com/bootstrap/v2", "https://", "ftp://x", "HTTP://x", "https://bad host/bootstrap/v2",
        "https://bs.example/boot\tstrap", "https:///bootstrap/v2", "bs.example/bootstrap/v2"}) {
    EXPECT_TRUE(error(run_op(6, bs_request(6, std::string(bad))))) << bad;
    EXPECT_STREQ(before, xrv_ulvex_bootstrap_get_ctx()->bootstrap_server_url) << bad;
  }
  // The refusals must not even create the item: the file appears only with the first accepted URL.
  EXPECT_FALSE(root_.exists("/data/ulvex/" + std::string(kNv98)));

  const std::string url = "https://bs.example.com:8443/bootstrap/v2";
  // One write fails. The working URL must stay as it was, so it may change only after the store
  // has succeeded. The same request passes just below without the failure being cleared, as the
  // single failure is used up by then.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_LAST_RETRY, XRV_SEAM_NV_WRITE, 1);
  EXPECT_TRUE(error(run_op(6, bs_request(6, url))));
  EXPECT_STREQ(before, xrv_ulvex_bootstrap_get_ctx()->bootstrap_server_url);

  EXPECT_TRUE(ok(run_op(6, bs_request(6, url))));
  EXPECT_EQ(url, xrv_ulvex_bootstrap_get_ctx()->bootstrap_server_url);
  std::string stored = read_nv_file(root_, kNv98);
  // The item holds the bare text filled with zeros to 150 bytes: this URL has 40 characters, so
  // 110 zero bytes follow.
  EXPECT_EQ(url + std::string(150 - url.size(), '\0'), stored);
}

// A stored record of another version is replaced by its default at the next
// start: every host operation that writes NV 96 or NV 97 refuses it (ERROR) and
// leaves the stored bytes and the working copies as they were.
TEST_F(HostOpTest, ARecordOfAnotherVersionIsNotWritten) {
  struct Case {
    const char* item;
    uint32_t oper;
    at_req_cmd request;
  };
  // Operation 6 is not among them, as its URL has an item of its own, NV 98.
  const Case cases[] = {
      {kNv97, 5, bs_request(5, 0u)},
      {kNv97, 13, bs_request(13, 100u)},
      {kNv96, 7, bs_request(7, std::string("0"))},
      {kNv96, 8, bs_request(8, 1800000000u, "460")},
      {kNv96, 9, bs_request(9, std::string("mqtt.example"), "460")},
      {kNv96, 10, bs_request(10, std::string("user"), "460")},
      {kNv96, 11, bs_request(11, std::string("pw"), "460")},
      {kNv96, 14, bs_request(14, std::string("mqtt"), "460")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("oper " + std::to_string(c.oper));
    std::string stored = read_nv_file(root_, c.item);
    ASSERT_GE(stored.size(), 8u);
    // The first eight bytes of the record hold its version as text filled with zeros. The length
    // is given to std::string because the literal contains NULs, at the first of which it would
    // otherwise end.
    stored.replace(0, 8, std::string("1.0\0\0\0\0\0", 8));
    write_nv_file(root_, c.item, stored);
    // A copy of the whole context, so that the list and the settings can both be compared
    // whichever record the case is about.
    const bootstrap_global_ver before = *xrv_ulvex_bootstrap_get_ctx();
    xrv_diag_sink_clear();
    EXPECT_TRUE(error(run_op(c.oper, c.request)));
    EXPECT_TRUE(stored == read_nv_file(root_, c.item));
    EXPECT_EQ(0, std::memcmp(&before.list, &xrv_ulvex_bootstrap_get_ctx()->list, sizeof before.list));
    EXPECT_EQ(0, std::memcmp(&before.settings, &xrv_ulvex_bootstrap_get_ctx()->settings, sizeof before.settings));
    EXPECT_TRUE(
        xrv_test::diag_contains("record of another version, host setting refused until the bootstrap has started"));
    // Seeds both records again, so that the next case changes the version of its own item only.
    SetUp();
  }
}

// An empty text is no 0: refused with the MCC texts outside their rule
// (HostGateTest).
TEST_F(HostOpTest, AddMccZeroClearsTheCache) {
  for (const char* text : {"0", "000"}) {
    // The first pass empties the cache, so the second needs the two countries back; on an empty
    // list it would prove nothing.
    SetUp();
    EXPECT_TRUE(ok(run_op(7, bs_request(7, std::string(text))))) << text;
    // Clearing writes the default list, not a deleted item: the file must equal that list byte for
    // byte.
    bootstrap_list_nv empty;
    bootstrap_list_default(&empty);
    EXPECT_TRUE(bytes_of(&empty, sizeof empty) == read_nv_file(root_, kNv96)) << text;
    EXPECT_EQ(0, std::memcmp(&empty, &xrv_ulvex_bootstrap_get_ctx()->list, sizeof empty)) << text;
    EXPECT_EQ(1u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);  // not touched
  }
}

// A sign or a leading space is refused too, although the usual C number conversions such as strtol
// accept both.
TEST_F(HostOpTest, AddMccRefusesWhatIsNotAPlainNumber) {
  const std::string nv96 = read_nv_file(root_, kNv96);
  for (const char* text : {"46a", "-1", "+46", " 46"}) {
    EXPECT_TRUE(error(run_op(7, bs_request(7, std::string(text))))) << text;
  }
  EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96));
  EXPECT_STREQ("460", slot(0).mcc);
}

TEST_F(HostOpTest, AddMccWithoutARunningBootstrapAnswersError) {
  // A country other than 0 is handed to the running bootstrap through its queue. Once another test
  // in the process has started it the queue exists, and this case can no longer be shown.
  if (xrv_ulvex_bootstrap_get_ctx()->queue) GTEST_SKIP() << "bootstrap started earlier in this process";
  EXPECT_TRUE(error(run_op(7, bs_request(7, std::string("262")))));
}

TEST_F(HostOpTest, ClearingFailsCleanlyWhenNvFails) {
  const std::string nv96 = read_nv_file(root_, kNv96);
  // Clearing reads the list record before it replaces it, so either failure must stop it with both
  // countries still in place, stored and working.
  for (int op : {XRV_SEAM_NV_READ, XRV_SEAM_NV_WRITE}) {
    xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, op, 1);
    EXPECT_TRUE(error(run_op(7, bs_request(7, std::string("0"))))) << op;
    xrv_seam_host_nv_fail_clear();
    EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96));
    EXPECT_STREQ("460", slot(0).mcc);
  }
}

// The accepted times run from 1 to 1999999999, both ends included. A time in range is still an
// error when the country is not cached.
TEST_F(HostOpTest, CacheTimeRange) {
  EXPECT_TRUE(error(run_op(8, bs_request(8, 0u, "460"))));
  EXPECT_TRUE(error(run_op(8, bs_request(8, 2000000000u, "460"))));
  EXPECT_TRUE(error(run_op(8, bs_request(8, 1000u, "262"))));  // not cached
  EXPECT_TRUE(ok(run_op(8, bs_request(8, 1999999999u, "208"))));
  EXPECT_EQ(1999999999, stored_list().info_list[1].info.cache_time);
  EXPECT_EQ(1999999999, slot(1).info.cache_time);
  // A time of 1 makes the next decision for that country fetch.
  EXPECT_TRUE(ok(run_op(8, bs_request(8, 1u, "460"))));
  EXPECT_EQ(1, xrv_ulvex_bootstrap_need_bootstrap_request("460"));
}

// One row is one request followed by a look at 208 in NV and in RAM. Rows run in order on the same
// cache, so the expected text is the last one accepted so far, and a refused row repeats it.
TEST_F(HostOpTest, EntrySetters) {
  struct Case {
    uint32_t oper;
    std::string value;
    const char* mcc;
    bool answer_ok;
    std::function<std::string(const xrv_in_use_server_info&)> field;
    std::string expected;  // of the slot of 208 afterwards
  };
  auto host = [](const xrv_in_use_server_info& i) { return std::string(i.host); };
  auto user = [](const xrv_in_use_server_info& i) { return std::string(i.username); };
  auto pass = [](const xrv_in_use_server_info& i) { return std::string(i.password); };
  auto proto = [](const xrv_in_use_server_info& i) { return std::string(i.protocol); };
  // 72 characters in labels of at most 63.
  const std::string kLongestHost = std::string(63, 'h') + "." + std::string(8, 'h');
  // For a country that is not cached, operation 9 answers ERROR while 10, 11 and 14 answer OK and
  // change nothing. The longest host has 63 + 1 + 8 = 72 characters and fills its field; 73 are
  // refused.
  const Case cases[] = {
      {9, "mqtt.new.example", "208", true, host, "mqtt.new.example"},
      {9, "other.example", "262", false, host, "mqtt.new.example"},  // not cached: ERROR
      {9, std::string(73, 'h'), "208", false, host, "mqtt.new.example"},
      // A broker host that cannot be connected to is refused as in an answer.
      {9, "", "208", false, host, "mqtt.new.example"},
      {9, "mqtt new.example", "208", false, host, "mqtt.new.example"},
      {9, "mqtt.new.example\t", "208", false, host, "mqtt.new.example"},
      // The field is the broker's name or address alone: its port is a field
      // of its own, and a path or a query has no place in it.
      {9, "127.0.0.1:99999", "208", false, host, "mqtt.new.example"},
      {9, "127.0.0.1/x?y", "208", false, host, "mqtt.new.example"},
      {9, "[::1]", "208", false, host, "mqtt.new.example"},
      {9, "-mqtt.example", "208", false, host, "mqtt.new.example"},
      {9, "127.0.0.256", "208", false, host, "mqtt.new.example"},
      {9, "127.0.0.1", "208", true, host, "127.0.0.1"},
      {9, "::1", "208", true, host, "::1"},
      {9, "localhost", "208", true, host, "localhost"},
      {9, kLongestHost, "208", true, host, kLongestHost},
      {10, "new-user", "208", true, user, "new-user"},
      {10, "x", "262", true, user, "new-user"},  // not cached: OK, nothing changed
      {11, "new-pass", "208", true, pass, "new-pass"},
      {11, "x", "262", true, pass, "new-pass"},
      {14, "mqtt", "208", true, proto, "mqtt"},
      {14, "mqtts", "262", true, proto, "mqtt"},
      {14, "x", "208", false, proto, "mqtt"},       // no protocol the device speaks
      {14, "mqttss", "208", false, proto, "mqtt"},  // six characters leave no room for the NUL
      {14, "", "208", false, proto, "mqtt"},
  };
  for (const Case& c : cases) {
    std::vector<Answer> a = run_op(c.oper, bs_request(c.oper, c.value, c.mcc));
    EXPECT_EQ(c.answer_ok, ok(a)) << c.oper << " " << c.value;
    // Not the same check as the line above: two answers, or an OK with a text, would be neither
    // ok() nor error().
    EXPECT_EQ(!c.answer_ok, error(a)) << c.oper << " " << c.value;
    EXPECT_EQ(c.expected, c.field(stored_list().info_list[1].info)) << c.oper << " " << c.value;
    EXPECT_EQ(c.expected, c.field(slot(1).info)) << c.oper << " " << c.value;
  }
  // No row names 460, so its entry must have kept its own user name.
  EXPECT_STREQ("user-460", slot(0).info.username);
}

// A broker host with a port or a path, or that is neither a name nor an address,
// answers ERROR with the reason logged, and the cache, stored and working, keeps
// the country's broker: the next connect still finds one.
TEST_F(HostOpTest, ABrokerHostThatIsNoHostIsRefusedWithItsReasonAndNothingStored) {
  const std::string nv96 = read_nv_file(root_, kNv96);
  struct Case {
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {"127.0.0.1:99999", "[bootstrap]: host holds a ':'"},
      {"127.0.0.1/x?y", "[bootstrap]: host holds a '/'"},
      {"mqtt..example", "[bootstrap]: host not a host name or IP address (an empty label)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Empties the log, so that the reason found below comes from this request and not from an
    // earlier row.
    xrv_diag_sink_clear();
    EXPECT_TRUE(error(run_op(9, bs_request(9, std::string(c.value), "460"))));
    EXPECT_TRUE(xrv_test::diag_contains(c.reason));
    EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96));
    EXPECT_STREQ("broker-460", slot(0).info.host);
    const Answer dump = only(run_op(12, bs_request(12, std::string("460"))));
    EXPECT_NE(std::string::npos, dump.text.find("\nmqtt_url: broker-460\n")) << dump.text;
  }
}

// The new host may reach the working copy only once the record is stored; otherwise the device
// would use a broker that is gone after a restart.
TEST_F(HostOpTest, FailedStoreOfAnEntryKeepsRamAndNvAlike) {
  const std::string nv96 = read_nv_file(root_, kNv96);
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, XRV_SEAM_NV_WRITE, 1);
  EXPECT_TRUE(error(run_op(9, bs_request(9, std::string("x.example"), "460"))));
  EXPECT_TRUE(nv96 == read_nv_file(root_, kNv96));
  EXPECT_STREQ("broker-460", slot(0).info.host);
}

// The range is 1 to 7200 seconds, both ends included: 0 and 7201 are refused.
TEST_F(HostOpTest, RetryIntervalRange) {
  EXPECT_TRUE(error(run_op(13, bs_request(13, 0u))));
  EXPECT_TRUE(error(run_op(13, bs_request(13, 7201u))));
  EXPECT_TRUE(ok(run_op(13, bs_request(13, 7200u))));
  // Taken after the accepted 7200, so that the two images differ by the change to 60 alone.
  const std::string before = read_nv_file(root_, kNv97);
  EXPECT_TRUE(ok(run_op(13, bs_request(13, 60u))));
  std::string after = read_nv_file(root_, kNv97);
  // Only last_retry_time changed.
  ASSERT_EQ(92u, after.size());
  // The interval is the four bytes at offset 12, lowest byte first: 60 is 0x3c, followed by three
  // zero bytes.
  EXPECT_EQ(std::string("\x3c\0\0\0", 4), after.substr(12, 4));
  EXPECT_EQ(before.substr(0, 12), after.substr(0, 12));
  EXPECT_EQ(before.substr(16), after.substr(16));
  EXPECT_EQ(60u, xrv_ulvex_bootstrap_get_ctx()->settings.last_retry_time);
}

TEST_F(HostOpTest, DumpOfOneCountry) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  {
    // Only the working copy is filled here and nothing is stored, so the dump has to come from
    // RAM.
    bootstrap_info_list_entry& e = ctx->list.info_list[1];
    std::snprintf(e.info.model, sizeof e.info.model, "XK208T");
    std::snprintf(e.info.sn, sizeof e.info.sn, "SN9");
    std::snprintf(e.info.service_url, sizeof e.info.service_url, "https://svc");
    std::snprintf(e.info.mno_url, sizeof e.info.mno_url, "https://mno");
    std::snprintf(e.info.mno_token, sizeof e.info.mno_token, "mno-token-secret");
    e.info.mno_type = 2;
    std::snprintf(e.info.apns[0].apn_text, sizeof e.info.apns[0].apn_text, "iot,IPV4V6,PAP,u,apn-pw-secret,3");
    // Prefix 0 stays empty and prefixes 1 and 2 are set. The dump shows just the first one that is
    // not empty, 8986. Item 1 has no text and is left out, and item 2 has no prefix and so gets no
    // iccid_info line.
    std::snprintf(e.info.apns[0].iccid[1], sizeof e.info.apns[0].iccid[1], "8986");
    std::snprintf(e.info.apns[0].iccid[2], sizeof e.info.apns[0].iccid[2], "8944");
    std::snprintf(e.info.apns[2].apn_text, sizeof e.info.apns[2].apn_text, "web,IPV4,,,,2");
  }
  Answer a = only(run_op(12, bs_request(12, std::string("208"))));
  EXPECT_TRUE(a.ok);
  // The text is compared to the letter, labels and spacing included: this dump writes "protocal"
  // and the dump of all countries "protocol", and cache_time has no space after its colon in
  // either.
  EXPECT_EQ(
      "mcc: 208\nbootstrap_flag: 1\nport: 8883\ncache_time:1900000000\nmodel: XK208T\ndevice_sn: SN9\n"
      "protocal: mqtts\nuser_name: user-208\npass_word: ****\nmqtt_url: broker-208\nservice_url: https://svc\n"
      "mno_url: https://mno\nmno_token: ****\nmno_type: 2\n"
      "apn_info: iot,IPV4V6,PAP,u,****,3\niccid_info: 8986\n"
      "apn_info: web,IPV4,,,,2\n",
      a.text);

  // A country that is not cached is no error: the answer is OK with an empty text, which has_text
  // tells apart from an OK without one.
  Answer none = only(run_op(12, bs_request(12, std::string("262"))));
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.has_text);
  EXPECT_EQ("", none.text);
}

TEST_F(HostOpTest, DumpOfAllCountries) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  // Slots 2 to 4 stay empty and must leave no trace, so the block of 999 follows that of 208
  // directly.
  ctx->list.info_list[5] = make_entry("999", 5);  // slot 5 is shown when it holds something
  Answer a = only(run_op(255, bs_request(255, 0u)));
  EXPECT_EQ(
      "mcc: 460\nport: 8883\ncache_time:1900000000\nmodel: \ndevice_sn: \nprotocol: mqtts\nuser_name: user-460\n"
      "pass_word: ****\nmqtt_url: broker-460\n"
      "mcc: 208\nport: 8883\ncache_time:1900000000\nmodel: \ndevice_sn: \nprotocol: mqtts\nuser_name: user-208\n"
      "pass_word: ****\nmqtt_url: broker-208\n"
      "mcc: 999\nport: 8883\ncache_time:5\nmodel: \ndevice_sn: \nprotocol: mqtts\nuser_name: user-999\n"
      "pass_word: ****\nmqtt_url: broker-999\n"
      "\nbootstrap_server_url: " +
          std::string(ctx->bootstrap_server_url) + "\n",
      a.text);

  // With an empty list only the URL line remains, with its leading line feed.
  bootstrap_list_default(&ctx->list);
  EXPECT_EQ("\nbootstrap_server_url: " + std::string(ctx->bootstrap_server_url) + "\n",
            only(run_op(255, bs_request(255, 0u))).text);
}

TEST_F(HostOpTest, DumpsStayWithinTheirLimits) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  // Fills every slot, with long hosts, APN texts and prefixes, to bring the dump to its largest
  // size. The last byte of each text is left alone so that it keeps its NUL.
  for (int s = 0; s < BOOTSTRAP_LIST_SLOTS; ++s) {
    bootstrap_info_list_entry& e = ctx->list.info_list[s];
    e = make_entry(std::to_string(100 + s), 1);
    std::memset(e.info.host, 'h', sizeof e.info.host - 1);
    for (auto& apn : e.info.apns) {
      std::memset(apn.apn_text, 'a', sizeof apn.apn_text - 1);
      std::memset(apn.iccid[0], '8', sizeof apn.iccid[0] - 1);
    }
  }
  std::string url(150, 'u');
  std::memcpy(ctx->bootstrap_server_url, url.data(), url.size());
  std::string all = only(run_op(255, bs_request(255, 0u))).text;
  EXPECT_LE(all.size(), 7999u);
  // The URL line is cut to 149 characters.
  size_t pos = all.find("\nbootstrap_server_url: ");
  ASSERT_NE(std::string::npos, pos);
  // The 149 count from the leading line feed. Line feed, label, colon and space take 23 of them,
  // which leaves room for 126 of the 150 characters of the URL.
  EXPECT_EQ(149u, all.size() - pos);
  std::string one = only(run_op(12, bs_request(12, std::string("100")))).text;
  EXPECT_LE(one.size(), 7999u);
  // The prefix line must be there in full, with all 25 digits and its line feed, behind an APN
  // text that fills its field.
  EXPECT_NE(std::string::npos, one.find("iccid_info: " + std::string(25, '8') + "\n"));
}

TEST_F(HostOpTest, MaskingOfApnPasswordItem) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // The password is the fifth item between commas. It is masked also when the text ends with it,
  // and an empty one stays empty, so the dump still shows that none is set.
  const Case cases[] = {
      {"a,IPV4,PAP,u,secret,1", "a,IPV4,PAP,u,****,1"},
      {"a,IPV4,,,,2", "a,IPV4,,,,2"},  // no password: an empty fifth item
      {"a,IPV4,PAP,u,secret", "a,IPV4,PAP,u,****"},
      {"a,IPV4", "a,IPV4"},
  };
  for (const Case& c : cases) {
    bootstrap_info_list_entry& e = xrv_ulvex_bootstrap_get_ctx()->list.info_list[0];
    // Clears all items, so that a line left by an earlier case cannot satisfy the search.
    std::memset(e.info.apns, 0, sizeof e.info.apns);
    std::snprintf(e.info.apns[0].apn_text, sizeof e.info.apns[0].apn_text, "%s", c.text);
    std::string text = only(run_op(12, bs_request(12, std::string("460")))).text;
    EXPECT_NE(std::string::npos, text.find(std::string("apn_info: ") + c.shown + "\n")) << text;
  }
}

TEST_F(HostOpTest, EveryOperationAnswersExactlyOnceAndNoSecretAppears) {
  struct Case {
    uint32_t oper;
    at_req_cmd request;
  };
  // The order matters. Operation 11 sets the new password before the dumps 12 and 255 run, so they
  // have it to hide. Clearing the cache comes last, because the setters need 460 to be cached.
  const Case cases[] = {
      {5, bs_request(5, 0u)},
      {5, bs_request(5, 3u)},
      {6, bs_request(6, std::string("https://a.example/bootstrap/v2"))},
      {6, bs_request(6, std::string("nope"))},
      {7, bs_request(7, std::string("x"))},
      {8, bs_request(8, 5u, "460")},
      {9, bs_request(9, std::string("h"), "460")},
      {10, bs_request(10, std::string("u"), "460")},
      {11, bs_request(11, std::string("fresh-pw-secret"), "460")},
      {12, bs_request(12, std::string("460"))},
      {13, bs_request(13, 60u)},
      {14, bs_request(14, std::string("mqtts"), "460")},
      {255, bs_request(255, 0u)},
      {7, bs_request(7, std::string("0"))},
  };
  for (const Case& c : cases) {
    std::vector<Answer> a = run_op(c.oper, c.request);
    ASSERT_EQ(1u, a.size()) << c.oper;
    // Compares addresses, not contents. The requests live in the array for the whole loop, so the
    // operation has to pass on the pointer it was given.
    EXPECT_EQ(&c.request, a[0].request) << c.oper;  // the request given is the one answered
    for (const char* secret : {"fresh-pw-secret", "pw-460-secret", "pw-208-secret"}) {
      EXPECT_EQ(std::string::npos, a[0].text.find(secret)) << c.oper;
    }
  }
  // Checked once after all the requests, so a secret logged by any one of them is found.
  EXPECT_TRUE(log_lines_with({"fresh-pw-secret", "pw-460-secret", "pw-208-secret"}).empty());
}

TEST_F(HostOpTest, NoRecordNoAnswerMissingCopyError) {
  bootstrap_at_operation op = xrv_ulvex_bootstrap_at_operation(12);
  at_req_cmd r = bs_request(12, std::string("460"));
  // Without a request there is nothing an answer could belong to, so the operation reports -1 to
  // its caller and sends none.
  EXPECT_EQ(-1, op(nullptr, &r));
  EXPECT_TRUE(Doubles::get().answers().empty());
  // Here the request is known and only its copy is missing, so the host must still get its one
  // answer, an ERROR. The count of 1 below covers both calls, as the answers are not cleared in
  // between.
  op(&r, nullptr);
  std::vector<Answer> a = Doubles::get().answers();
  ASSERT_EQ(1u, a.size());
  EXPECT_FALSE(a[0].ok);
}

}  // namespace
}  // namespace bs_test
