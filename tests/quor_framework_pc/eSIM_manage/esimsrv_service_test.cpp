// The running service: its start-up on an empty root and the records' version
// rule, bootstrap's setter, the host's operations 0-9 through the service
// thread, and the road from bootstrap's settings to a downloaded, enabled and
// deleted profile against the local platform's status service and SM-DP+.
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "esim_fixture.h"
#include "esim_platform.h"
#include "esimsrv_nvram.h"
#include "esimsrv_task.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_nv.h"

namespace esim_test {
namespace {

const std::string kProv1 = "89860000000000000011";  // enabled at start
const std::string kProv2 = "8986000000000000022";
const std::string kUser = "89490000000000000033";

class ServiceTest : public EsimTest {
 protected:
  // The service as the daemon starts it, its thread included.
  void start_service() {
    ASSERT_EQ(xrv_ulvex_esimsrv_init(), 0);
    ASSERT_EQ(xrv_ulvex_esimsrv_state_get(), ESIMSRV_STATE_READY);
  }
  // One host request of AT+QXRVLESIM.
  int32_t host(uint32_t oper, const std::string& text = std::string(), uint32_t value = 0,
               std::string* answer = nullptr, const std::string& eid = std::string(),
               const std::string& mcc = std::string()) {
    at_req_cmd req;
    std::memset(&req, 0, sizeof req);
    req.esim.head.at_cmd_id = XRV_AT_CMD_ID_ESIM;
    req.esim.head.oper = oper;
    if (!text.empty()) {
      std::snprintf(req.esim.value_text, sizeof req.esim.value_text, "%s", text.c_str());
    } else {
      req.esim.value = value;
    }
    std::snprintf(req.esim.eid, sizeof req.esim.eid, "%s", eid.c_str());
    std::snprintf(req.esim.mcc, sizeof req.esim.mcc, "%s", mcc.c_str());
    char out[ESIMSRV_AT_ANSWER_SIZE];
    const int32_t rc = xrv_ulvex_esimsrv_at_operation(&req, XRV_AT_REQ_SIZE_ESIM, out, sizeof out);
    if (answer) *answer = out;
    return rc;
  }
  std::string check_status_answer() {
    std::string a;
    EXPECT_EQ(host(9, "", 2, &a), 0);
    return a;
  }
  ulvex_esimsrv_query_nvram stored_query() {
    ulvex_esimsrv_query_nvram rec;
    std::memset(&rec, 0, sizeof rec);
    EXPECT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&rec), sizeof rec), 0);
    return rec;
  }
  NVM_esimsrv_url stored_url() {
    NVM_esimsrv_url rec;
    std::memset(&rec, 0, sizeof rec);
    EXPECT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_URL, reinterpret_cast<uint8_t*>(&rec), sizeof rec), 0);
    return rec;
  }
  static int64_t period_of(const ulvex_esimsrv_query_nvram& q) {
    int64_t t;
    std::memcpy(&t, reinterpret_cast<const char*>(&q) + offsetof(ulvex_esimsrv_query_nvram, timeout), sizeof t);
    return t;
  }
  static uint32_t flag_of(const ulvex_esimsrv_query_nvram& q) {
    uint32_t f;
    std::memcpy(&f, reinterpret_cast<const char*>(&q) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag),
                sizeof f);
    return f;
  }
  bool on_card(const std::string& iccid) {
    for (const auto& p : card().profiles()) {
      if (p.iccid == iccid) return true;
    }
    return false;
  }
};

TEST_F(ServiceTest, StartsOnAnEmptyRootWithFiveRecordsAndThreeCaFiles) {
  start_service();
  struct Rec {
    uint32_t id;
    size_t size;
    const char* version;
  } recs[] = {{XRV_PAL_NVM_ID_ESIMSRV_QUERY, 144, "1.1"},
              {XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG, 80, "1.0"},
              {XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID, 153, "1.1"},
              {XRV_PAL_NVM_ID_ESIMSRV_URL, 272, "1.1"},
              {XRV_PAL_NVM_ID_ESIMSRV_PROFILE_CHECK_CTRL, 12, "1.0"}};
  for (const auto& r : recs) {
    SCOPED_TRACE(r.id);
    std::vector<uint8_t> buf(r.size + 8, 0xEE);
    ASSERT_EQ(xrv_pal_nvm_read(r.id, buf.data(), static_cast<uint32_t>(r.size)), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data())), r.version);
  }
  const ulvex_esimsrv_query_nvram q = stored_query();
  EXPECT_EQ(period_of(q), 86400000);
  EXPECT_EQ(flag_of(q), 0u);
  EXPECT_GT(std::strlen(q.static_token), 0u);  // the build's API key
  EXPECT_EQ(std::string(stored_url().query_url).compare(0, 8, "https://"), 0);
  for (const char* ca : {"/etc/tarvix.cer", "/etc/dqn.cer", "/etc/smdp+.cer"}) {
    SCOPED_TRACE(ca);
    ASSERT_TRUE(root_.exists(ca));
    EXPECT_NE(root_.read_file(ca).find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_FALSE(root_.exists(std::string(ca) + ".tmp"));
  }
  // The library was set up: log level, then the module's device information.
  EXPECT_FALSE(card_requests("loglevel").empty());
  ASSERT_EQ(card_requests("config").size(), 1u);
  EXPECT_NE(card_requests("config")[0].find("deviceInfoTlv"), std::string::npos);
  EXPECT_EQ(check_status_answer(), "+PROFILE_CHECK_STATUS: DISABLE\r\n");
}

TEST_F(ServiceTest, CaFilesAlreadyThereAreKept) {
  root_.write_file("/etc/tarvix.cer", "the platform's own");
  start_service();
  EXPECT_EQ(root_.read_file("/etc/tarvix.cer"), "the platform's own");
  EXPECT_TRUE(root_.exists("/etc/dqn.cer"));
}

TEST_F(ServiceTest, ARecordOfAnotherVersionIsReplacedByItsDefault) {
  struct Case {
    const char* version;
    bool kept;
  } cases[] = {{"1.1", true}, {"1.1x", false}, {"1.0", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ulvex_esimsrv_query_nvram rec;
    std::memset(&rec, 0, sizeof rec);
    std::snprintf(rec.version, sizeof rec.version, "%s", c.version);
    std::snprintf(rec.static_token, sizeof rec.static_token, "%s", "stored-token");
    const int64_t period = 120000;
    std::memcpy(reinterpret_cast<char*>(&rec) + offsetof(ulvex_esimsrv_query_nvram, timeout), &period, sizeof period);
    ASSERT_EQ(xrv_pal_nvm_write(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<const uint8_t*>(&rec), sizeof rec), 0);
    ASSERT_EQ(xrv_ulvex_esimsrv_nvram_init(), 0);
    const ulvex_esimsrv_query_nvram now = stored_query();
    EXPECT_EQ(std::string(now.static_token) == "stored-token", c.kept);
    EXPECT_EQ(period_of(now), c.kept ? 120000 : 86400000);
    EXPECT_EQ(std::string(now.version), "1.1");
  }
}

// A query record cut short or grown is refused with a line naming the item and
// both sizes, and replaced by its default like one of another version.
TEST_F(ServiceTest, AQueryRecordOfAnotherSizeIsReplacedByItsDefault) {
  ulvex_esimsrv_query_nvram rec;
  std::memset(&rec, 0, sizeof rec);
  std::snprintf(rec.version, sizeof rec.version, "%s", "1.1");
  std::snprintf(rec.static_token, sizeof rec.static_token, "%s", "stored-token");
  const int64_t period = 120000;
  std::memcpy(reinterpret_cast<char*>(&rec) + offsetof(ulvex_esimsrv_query_nvram, timeout), &period, sizeof period);
  const std::vector<uint8_t> whole(reinterpret_cast<const uint8_t*>(&rec),
                                   reinterpret_cast<const uint8_t*>(&rec) + sizeof rec);
  struct Case {
    const char* name;
    size_t size;
    bool kept;
  } cases[] = {{"whole", sizeof rec, true},
               {"short", offsetof(ulvex_esimsrv_query_nvram, timeout) + 2, false},
               {"long", sizeof rec + 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stored = whole;
    stored.resize(c.size, 0);
    ASSERT_EQ(xrv_pal_nvm_write(XRV_PAL_NVM_ID_ESIMSRV_QUERY, stored.data(), static_cast<uint32_t>(stored.size())), 0);
    ASSERT_EQ(xrv_ulvex_esimsrv_nvram_init(), 0);
    const ulvex_esimsrv_query_nvram now = stored_query();
    EXPECT_EQ(std::string(now.static_token) == "stored-token", c.kept);
    EXPECT_EQ(period_of(now), c.kept ? 120000 : 86400000);
    const std::string line = "nv 176 holds " + std::to_string(c.size) + " bytes, its record has " +
                             std::to_string(sizeof rec);
    EXPECT_EQ(!c.kept, xrv_test::diag_contains(line));
  }
}

// Stored records whose texts fill their fields without an end: each such text
// takes its default at the start (never a text cut at its field's end), the
// log names the record and the field, and the records are written back.
TEST_F(ServiceTest, TextsOfStoredRecordsEndWithinTheirFields) {
  auto fill = [](char* field, size_t size, char c) { std::memset(field, c, size); };
  auto store = [](uint32_t id, const void* rec, size_t size) {
    ASSERT_EQ(xrv_pal_nvm_write(id, static_cast<const uint8_t*>(rec), static_cast<uint32_t>(size)), 0);
  };
  ulvex_esimsrv_query_nvram query;
  esimsrv_default_query(&query);
  fill(query.static_token, sizeof query.static_token, 'S');
  fill(query.dynamic_token, sizeof query.dynamic_token, 'D');
  store(XRV_PAL_NVM_ID_ESIMSRV_QUERY, &query, sizeof query);
  ulvex_esimsrv_last_query_msg_nvram last;
  esimsrv_default_last_query(&last);
  fill(last.mcc, sizeof last.mcc, '4');
  fill(last.eid, sizeof last.eid, '8');
  fill(last.iccid, sizeof last.iccid, '9');
  store(XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG, &last, sizeof last);
  ulvex_esimsrv_save_switch_iccid tables;
  esimsrv_default_tables(&tables);
  for (auto& slot : tables.provisioning_iccid) fill(slot, sizeof slot, '1');
  for (auto& slot : tables.test_iccid) fill(slot, sizeof slot, '2');
  store(XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID, &tables, sizeof tables);
  NVM_esimsrv_url url;
  esimsrv_default_url(&url);
  fill(url.query_url, sizeof url.query_url, 'u');
  store(XRV_PAL_NVM_ID_ESIMSRV_URL, &url, sizeof url);

  ASSERT_EQ(xrv_ulvex_esimsrv_nvram_init(), 0);
  ASSERT_EQ(xrv_ulvex_esimsrv_url_init(), 0);
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  ulvex_esimsrv_query_nvram query_default;
  esimsrv_default_query(&query_default);
  ulvex_esimsrv_last_query_msg_nvram last_default;
  esimsrv_default_last_query(&last_default);
  ulvex_esimsrv_save_switch_iccid tables_default;
  esimsrv_default_tables(&tables_default);
  NVM_esimsrv_url url_default;
  esimsrv_default_url(&url_default);
  EXPECT_EQ(0, std::memcmp(&query_default, &c->query, sizeof query_default));
  EXPECT_EQ(0, std::memcmp(&last_default, &c->last_query, sizeof last_default));
  EXPECT_EQ(0, std::memcmp(&tables_default, &c->tables, sizeof tables_default));
  EXPECT_EQ(0, std::memcmp(&url_default, &c->url, sizeof url_default));
  const ulvex_esimsrv_query_nvram stored = stored_query();
  EXPECT_EQ(0, std::memcmp(&query_default, &stored, sizeof query_default)) << "written back";
  for (const char* line :
       {"esim query record: static token longer than 60 characters", "esim last query record: eid longer than",
        "esim profile tables record: profile 0: ", "esim url record: query_url longer than"}) {
    EXPECT_TRUE(xrv_test::diag_contains(line)) << line;
  }
}

TEST_F(ServiceTest, BootstrapSetterTakesOnlyWholeSettings) {
  ready_service();
  const NVM_esimsrv_url before = stored_url();
  struct Case {
    const char* token;
    const char* url;
    uint32_t type;
  } refused[] = {{nullptr, "https://a/x", 2}, {"t", nullptr, 2},      {"", "https://a/x", 2}, {"t", "", 2},
                 {"t", "https://a/x", 0},     {"t", "https://a/x", 3}};
  for (const auto& c : refused) EXPECT_EQ(xrv_ulvex_esimsrv_set_info_by_bs(c.token, c.url, c.type), -1);
  EXPECT_EQ(std::memcmp(&before, &(const NVM_esimsrv_url&)stored_url(), sizeof before), 0);
  // Taken: URL and type stored; a new URL goes back to the static token.
  {
    EsimLockGuard g(ctx()->settings_lock);
    const uint32_t one = 1;
    std::memcpy(reinterpret_cast<char*>(&ctx()->query) + offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag),
                &one, sizeof one);
  }
  EXPECT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("bs-token-secret", "https://status.example/v1/esim/status", 2), 0);
  const NVM_esimsrv_url after = stored_url();
  EXPECT_EQ(std::string(after.query_url), "https://status.example/v1/esim/status");
  uint32_t type;
  std::memcpy(&type, reinterpret_cast<const char*>(&after) + offsetof(NVM_esimsrv_url, oem_type), sizeof type);
  EXPECT_EQ(type, 2u);
  const ulvex_esimsrv_query_nvram q = stored_query();
  EXPECT_EQ(std::string(q.static_token), "bs-token-secret");
  EXPECT_EQ(flag_of(q), 0u);
  for (const auto& l : xrv_test::diag_lines()) EXPECT_EQ(l.find("bs-token-secret"), std::string::npos) << l;
}

TEST_F(ServiceTest, HostOperationsZeroToNine) {
  nb().connection = 2;  // no data call: a query message is dropped at the gate
  start_service();
  const char kToken[] = "host-token-9d8e7f";
  EXPECT_EQ(host(4, kToken), 0);
  EXPECT_EQ(std::string(stored_query().dynamic_token), kToken);
  std::string a;
  EXPECT_EQ(host(0, "", 0, &a), 0);
  EXPECT_EQ(a.compare(0, 16, "last query time:"), 0) << a;
  EXPECT_NE(a.find("dyn_token:******"), std::string::npos) << a;
  EXPECT_EQ(a.find(kToken), std::string::npos);
  // 9,1 then 9 reads it back; 9,0 switches it off.
  EXPECT_EQ(host(9, "", 1), 0);
  EXPECT_TRUE(wait_until([&] { return check_status_answer() == "+PROFILE_CHECK_STATUS: ENABLE\r\n"; }));
  EXPECT_EQ(host(9, "", 0), 0);
  EXPECT_TRUE(wait_until([&] { return check_status_answer() == "+PROFILE_CHECK_STATUS: DISABLE\r\n"; }));
  EXPECT_EQ(host(9, "", 3), -1);
  // 7: the period.
  EXPECT_EQ(host(7, "", 60000), 0);
  EXPECT_EQ(period_of(stored_query()), 60000);
  // 1: the request values are taken for the query.
  EXPECT_EQ(host(1, kProv2, 0, nullptr, "89049032000000000000000000000011", "460"), 0);
  EXPECT_TRUE(wait_until([&] { return xrv_test::diag_contains("query not made: not connected in IoT mode"); }));
  {
    EsimLockGuard g(ctx()->values_lock);
    EXPECT_EQ(std::string(ctx()->last_query.iccid), kProv2);
    EXPECT_EQ(std::string(ctx()->last_query.mcc), "460");
  }
  // 3: the switch runs on the service thread (APN update first).
  nb().connection = CNTMGR_CONNECTED;
  EXPECT_EQ(host(3, kProv2), 0);
  EXPECT_TRUE(wait_until([&] { return card().enabled_iccid() == kProv2; }));
  EXPECT_EQ(nb().with("apn update").size(), 1u);
  // 5 and 6: disable, then delete (a profile not enabled).
  EXPECT_EQ(host(5, kProv2), 0);
  EXPECT_TRUE(wait_until([&] { return card().enabled_iccid().empty(); }));
  EXPECT_EQ(host(6, kUser), 0);
  EXPECT_TRUE(wait_until([&] { return !on_card(kUser); }));
  // 8: the provisioning profile, shown while the POC is activated.
  EXPECT_EQ(host(8, "", 0, &a), 0);
  EXPECT_EQ(a.compare(0, 12, "+QXRVLESIM: "), 0) << a;
  // Not an operation, or a short record: refused.
  EXPECT_EQ(host(10), -1);
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  char out[ESIMSRV_AT_ANSWER_SIZE];
  EXPECT_EQ(xrv_ulvex_esimsrv_at_operation(&req, XRV_AT_REQ_SIZE_ESIM - 1, out, sizeof out), -1);
  for (const auto& l : xrv_test::diag_lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
}

// The query period drives the status query over the cellular link: a period of
// 0 would arm no timer and end it, one below a minute would run up the metered
// traffic. The host's 7,0 and 7,59999 are refused, logged with the range, and
// the stored period stays; a minute is taken.
TEST_F(ServiceTest, AHostQueryPeriodBelowAMinuteIsRefusedAndTheStoredPeriodStays) {
  nb().connection = 2;
  start_service();
  EXPECT_EQ(host(7, "", 3600000), 0);
  for (uint32_t ms : {0u, 1u, 59999u}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(host(7, "", ms), -1);
    EXPECT_EQ(period_of(stored_query()), 3600000);
    EXPECT_TRUE(xrv_test::diag_contains("query period " + std::to_string(ms) +
                                        " refused: out of range (60000 to 4294967295 ms)"));
  }
  EXPECT_EQ(host(7, "", 60000), 0);
  EXPECT_EQ(period_of(stored_query()), 60000);
  EXPECT_EQ(host(7, "", 4294967295u), 0);
  EXPECT_EQ(period_of(stored_query()), 4294967295LL);
}

// A stored query record of another version than the running service's is not
// written over from the service's copy: the host's change is refused and the
// stored record kept.
TEST_F(ServiceTest, AHostChangeOfAStoredQueryRecordOfAnotherVersionIsRefused) {
  nb().connection = 2;
  start_service();
  ulvex_esimsrv_query_nvram planted = stored_query();
  std::snprintf(planted.version, sizeof planted.version, "%s", "0.9");
  ASSERT_EQ(xrv_pal_nvm_write(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<const uint8_t*>(&planted), sizeof planted),
            0);
  EXPECT_EQ(host(7, "", 70000), -1);
  EXPECT_EQ(host(4, "new-token", 0), -1);
  const ulvex_esimsrv_query_nvram now = stored_query();
  EXPECT_EQ(std::string(now.version), "0.9");
  EXPECT_EQ(period_of(now), period_of(planted));
  EXPECT_EQ(0, std::memcmp(&now, &planted, sizeof now));
  EXPECT_TRUE(xrv_test::diag_contains("esim query record of another version"));
}

// The host's operations on the query record against its description: for each
// operation of the table, the values just outside its field's rule that a request
// carries are refused (the stored record kept), the edges taken and stored.
TEST_F(ServiceTest, EveryQueryRecordFieldTheHostWritesIsHeldToItsRule) {
  nb().connection = 2;
  start_service();
  size_t count = 0;
  const esimsrv_query_op* ops = esimsrv_query_ops(&count);
  ASSERT_GT(count, 0u);
  // A request carries an unsigned 32-bit number, or a text of its value field.
  const xrv_field::Carrier numbers = {0, UINT32_MAX, 0};
  const xrv_field::Carrier texts = {0, 0, sizeof(at_req_cmd_esim::value_text) - 1};
  for (size_t k = 0; k < count; ++k) {
    const xrv_field::Field& f = esimsrv_fields::kQuery[ops[k].row];
    const bool text = xrv_field::is_text(f.rule);
    SCOPED_TRACE(std::string("oper ") + std::to_string(ops[k].oper) + " " + f.rule.name);
    const auto outside = xrv_field::outside(f.rule, text ? texts : numbers);
    EXPECT_FALSE(outside.empty());
    for (const auto& v : outside) {
      SCOPED_TRACE(std::string(v.what) + " " + std::to_string(v.number) + " " + v.text);
      const ulvex_esimsrv_query_nvram before = stored_query();
      xrv_diag_sink_clear();
      EXPECT_EQ(-1, text ? host(ops[k].oper, v.text) : host(ops[k].oper, "", static_cast<uint32_t>(v.number)));
      const ulvex_esimsrv_query_nvram after = stored_query();
      EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
      EXPECT_TRUE(xrv_test::diag_contains(f.rule.name)) << "the refusal names the field";
    }
    for (const auto& v : xrv_field::edges(f.rule, text ? texts : numbers)) {
      if (text && v.text.empty()) continue;  // an empty request text is a number of 0
      SCOPED_TRACE(std::string(v.what) + " " + std::to_string(v.number) + " " + v.text);
      EXPECT_EQ(0, text ? host(ops[k].oper, v.text) : host(ops[k].oper, "", static_cast<uint32_t>(v.number)));
      const ulvex_esimsrv_query_nvram after = stored_query();
      if (text) {
        EXPECT_EQ(v.text, std::string(reinterpret_cast<const char*>(&after) + f.offset));
      } else {
        EXPECT_EQ(v.number, xrv_field::get_number(&after, f));
      }
    }
  }
}

// The host's status query (operation 1) against NV 177's description: each of
// its three texts just outside its field's rule, the others good, is refused and
// nothing is queried; the edges are taken.
TEST_F(ServiceTest, EveryFieldOfTheHostsStatusQueryIsHeldToItsRule) {
  nb().connection = 2;
  start_service();
  using esimsrv_fields::kLastQuery;
  const size_t rows[] = {ESIMSRV_LAST_QUERY_ROW(iccid), ESIMSRV_LAST_QUERY_ROW(eid), ESIMSRV_LAST_QUERY_ROW(mcc)};
  const std::string good[] = {"89860000000000000001", std::string(32, '8'), "460"};
  for (size_t place = 0; place < 3; ++place) {
    const xrv_field::Field& f = kLastQuery[rows[place]];
    SCOPED_TRACE(f.rule.name);
    // The front end carries texts of at most the field's characters.
    const xrv_field::Carrier carrier = {0, 0, f.size - 1};
    const auto outside = xrv_field::outside(f.rule, carrier);
    // The EID and the MCC have a form: values of their length outside it.
    if (rows[place] != ESIMSRV_LAST_QUERY_ROW(iccid)) {
      EXPECT_FALSE(outside.empty());
    }
    for (const auto& v : outside) {
      SCOPED_TRACE(std::string(v.what) + " " + v.text);
      std::string t[3] = {good[0], good[1], good[2]};
      t[place] = v.text;
      xrv_diag_sink_clear();
      EXPECT_EQ(-1, xrv_ulvex_esimsrv_external_query_status_at(t[0].c_str(), t[1].c_str(), t[2].c_str()));
      EXPECT_TRUE(xrv_test::diag_contains(f.rule.name)) << "the refusal names the field";
    }
  }
}

// A token is sent in the status service's requests as it is: one that is empty,
// holds a blank or a character outside printable ASCII is refused and the stored
// one kept.
TEST_F(ServiceTest, AHostTokenThatCannotGoInARequestIsRefused) {
  nb().connection = 2;
  start_service();
  ASSERT_EQ(0, host(4, "tok-en"));
  for (const std::string& token : {std::string("tok en"), std::string("\t"), std::string("\xc3\xa9"), std::string()}) {
    SCOPED_TRACE(token);
    const ulvex_esimsrv_query_nvram before = stored_query();
    EXPECT_EQ(-1, host(4, token));
    const ulvex_esimsrv_query_nvram after = stored_query();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  }
}

// The host's switch, disable and delete of an ICCID with a character that is no
// hex digit: ERROR, and no operation is queued.
// The host's ICCID is one of 19 or 20 digits (a last padding F after 19).
TEST_F(ServiceTest, AHostIccidThatIsNoIccidIsRefused) {
  nb().connection = 2;
  start_service();
  for (uint32_t op : {3u, 5u, 6u}) {
    for (const char* iccid : {"89860000000000000Z11", "1", "898600000000000000F1"}) {
      SCOPED_TRACE(std::to_string(op) + " " + iccid);
      EXPECT_EQ(host(op, iccid), -1);
      EsimLockGuard g(ctx()->oper_lock);
      EXPECT_EQ(ctx()->next_oper, static_cast<uint32_t>(ESIMSRV_OPER_NONE));
    }
  }
  EXPECT_TRUE(xrv_test::diag_contains("[esimsrv_log]: iccid refused: not an ICCID of 19 or 20 digits (1 characters)"));
  // A command with an ICCID is taken.
  EXPECT_EQ(host(5, kProv2), 0);
}

TEST_F(ServiceTest, AHostOperationThatCannotBeQueuedFailsAndLeavesNone) {
  ready_service();  // no queue
  for (uint32_t op : {2u, 3u, 5u, 6u}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(host(op, kProv2), -1);
    EsimLockGuard g(ctx()->oper_lock);
    EXPECT_EQ(ctx()->next_oper, static_cast<uint32_t>(ESIMSRV_OPER_NONE));
  }
  EXPECT_EQ(host(9, "", 1), -1);
  EXPECT_EQ(host(1, kProv2, 0, nullptr, "e", "460"), -1);
}

// Reads of its queue that keep failing do not make the service thread spin:
// each is said once, the pause before the next doubles from the setting's
// first pause (5 ms here), and once the reads succeed again the thread takes
// its messages.
TEST_F(ServiceTest, FailedQueueReadsArePausedAndTheThreadServesAgain) {
  start_service();
  const xrv_test::FailedReads r = xrv_test::fail_queue_reads(ctx()->queue_name, "get msg from esimsrv mq failed: 307",
                                                             4, [] { ASSERT_EQ(esimsrv_post(253, nullptr), 0); });
  xrv_test::expect_backed_off(r, 5, 4);
  ASSERT_EQ(esimsrv_post(254, nullptr), 0);
  EXPECT_TRUE(wait_until([] { return xrv_test::diag_contains("get msg from esimsrv mq success, msg id:254"); }));
}

// The threads of this process by id.
std::set<int> tasks() {
  std::set<int> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') out.insert(std::atoi(e->d_name));
  }
  closedir(d);
  return out;
}

// A thread's state letter and its user plus system clock ticks.
bool task_stat(int tid, char* state, unsigned long long* ticks) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 3) *state = field[0];
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  *ticks = utime + stime;
  return true;
}

// The service's own threads, idle (nothing queued, no timer armed), use no CPU
// over the window: XRV_ESIM_IDLE_SECONDS, 2 by default (60 for the measurement).
TEST_F(ServiceTest, AnIdleServiceUsesNoCpu) {
  const std::set<int> before = tasks();
  start_service();
  std::vector<int> mine;
  for (int t : tasks()) {
    if (!before.count(t)) mine.push_back(t);
  }
  ASSERT_FALSE(mine.empty());
  // Every new thread has reached its wait.
  ASSERT_TRUE(wait_until([&] {
    for (int t : mine) {
      char st = '?';
      unsigned long long k = 0;
      if (task_stat(t, &st, &k) && st == 'R') return false;
    }
    return true;
  }));
  auto total = [&] {
    unsigned long long sum = 0;
    for (int t : mine) {
      char st;
      unsigned long long k = 0;
      if (task_stat(t, &st, &k)) sum += k;
    }
    return sum;
  };
  const char* env = std::getenv("XRV_ESIM_IDLE_SECONDS");
  const int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 2;
  const unsigned long long start = total();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const unsigned long long used = total() - start;
  std::printf("idle service: %zu threads, %llu clock ticks over %d s\n", mine.size(), used, seconds);
  EXPECT_EQ(used, 0u);
}

// ---- the road, against the local platform ----

class RoadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    p_ = use_platform(root_);
    ASSERT_NE(nullptr, p_);
  }
  void TearDown() override {
    if (p_) p_->clear_http_scripts();
    ServiceTest::TearDown();
  }
  void answer_next(const std::string& body) {
    xrv::sim::HttpScript s;
    s.path = "/v1/esim/status";
    s.status = 200;
    s.has_body = true;
    s.body = body;
    s.content_type = "application/json";
    p_->script_http(s);
  }
  size_t queries() { return p_->http_requests("/v1/esim/status").size(); }
  // The status query waits for the bootstrap's settings: none goes before them,
  // and once they come one goes with their token and is answered.
  void expect_query_waits_for_settings() {
    EXPECT_TRUE(wait_until([] { return xrv_test::diag_contains("status query waits for the bootstrap's settings"); }));
    EXPECT_EQ(0u, queries()) << "no query before the bootstrap's settings";
    ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("local-esim-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
    ASSERT_TRUE(wait_until([&] { return queries() >= 1; }));
    const auto q = p_->http_requests("/v1/esim/status").at(0);
    EXPECT_EQ("local-esim-token", q.header("API-Token"));
    EXPECT_NE(401, q.status);
    EXPECT_EQ("ok", q.verdict);
    // The wait ended: the timer holds the period again, and one query was made.
    EXPECT_TRUE(wait_until([] { return xrv_test::diag_contains("query esim profile status pass"); }));
    EXPECT_EQ(1u, queries());
  }
  xrv::sim::LocalPlatform* p_ = nullptr;
};

TEST_F(RoadTest, BootstrapSettingsThenDownloadSwitchAndDelete) {
  start_service();
  // Bootstrap hands over the URL, the token and the profile check.
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("local-esim-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
  xrv_ulvex_esimsrv_external_profile_check_ctl_status(1);
  EXPECT_TRUE(wait_until([&] { return queries() == 1; }));  // the enable's due check: a first query
  // Download: the SM-DP+ hands out the profile, it is installed disabled and the tables sync.
  const std::string kNew = "89860000000000000077";
  p_->add_smdp_profile("MATCH-road-1", kNew, 1, "road profile");
  answer_next("{\"operation\":\"download\",\"activationCode\":\"LPA:1$" + p_->smdp_address() + "$MATCH-road-1\"}");
  // A data call comes up (first flag 0: the query is due), and its bootstrap hands
  // the settings over again, as the client does after every data call.
  xrv_ulvex_esimsrv_external_datacall_success_notify();
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("local-esim-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
  ASSERT_TRUE(wait_until([&] { return on_card(kNew); }, 30000));
  const auto downloads = p_->smdp_downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].verdict, "ok");
  EXPECT_EQ(downloads[0].eid, card().eid());
  EXPECT_TRUE(wait_until([&] { return xrv_ulvex_esimsrv_external_check_profile_iccid(kNew.c_str()) == 1; }));
  EXPECT_EQ(card().enabled_iccid(), kProv1);
  for (const auto& l : xrv_test::diag_lines()) EXPECT_EQ(l.find("MATCH-road-1"), std::string::npos) << l;
  // Switch: the APN first, then the card, and slot 1 follows.
  answer_next("{\"operation\":\"switch\",\"iccid\":\"" + kNew + "\"}");
  xrv_ulvex_esimsrv_external_query_status_at(kProv1.c_str(), card().eid().c_str(), "460");
  ASSERT_TRUE(wait_until([&] { return card().enabled_iccid() == kNew; }, 30000));
  EXPECT_TRUE(wait_until([&] { return modem_->state().slots[1].iccid == kNew; }));
  EXPECT_EQ(provisioning()[0], kNew);
  EXPECT_GE(nb().with("apn update").size(), 1u);
  // The service thread gives the channel back once the card has answered.
  EXPECT_TRUE(wait_until([] { return xrv_ulvex_esimsrv_logical_channel_owner_get() == ESIMSRV_CHANNEL_FREE; }));
  EXPECT_TRUE(wait_until([&] { return !notices().empty() && notices().back() == "AT+QXRVLA2D=6,0"; }));
  // The host heard of the channel being taken and given back, in that order.
  const Strings n = notices();
  ASSERT_GE(n.size(), 2u);
  EXPECT_EQ(n[n.size() - 2], "AT+QXRVLA2D=6,1");
  EXPECT_EQ(n.back(), "AT+QXRVLA2D=6,0");
  // The next query carries the new ICCID.
  ASSERT_EQ(xrv_ulvex_esimsrv_get_query_info(), 0);
  const size_t before = queries();
  xrv_ulvex_esimsrv_timer_callback(nullptr);
  ASSERT_TRUE(wait_until([&] { return queries() == before + 1; }));
  EXPECT_NE(p_->http_requests("/v1/esim/status").back().body.find(kNew), std::string::npos);
  // Delete: disabled first, then deleted; the tables follow the card.
  answer_next("{\"operation\":\"delete\",\"iccid\":\"" + kNew + "\"}");
  xrv_ulvex_esimsrv_timer_callback(nullptr);
  ASSERT_TRUE(wait_until([&] { return !on_card(kNew); }, 30000));
  const Strings dis = card_requests("disable");
  ASSERT_FALSE(dis.empty());
  EXPECT_TRUE(wait_until([&] { return xrv_ulvex_esimsrv_external_check_profile_iccid(kNew.c_str()) == 0; }));
}

// The status service knows the device by the bootstrap's token: the first query
// after a data call comes up waits for the bootstrap's settings instead of going
// out with the built-in token, being refused and waiting a day.
TEST_F(RoadTest, TheFirstQueryWaitsForTheBootstrapsSettings) {
  start_service();
  // An earlier data call's settings, whose token the service no longer takes.
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("stale-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
  xrv_diag_sink_clear();
  // The data call comes up; the bootstrap's exchange switches the check on before
  // its settings reach the client's callback.
  xrv_ulvex_esimsrv_external_datacall_success_notify();
  xrv_ulvex_esimsrv_external_profile_check_ctl_status(1);
  expect_query_waits_for_settings();
}

// Two data calls in two countries: the first call's bootstrap hands over country
// A's settings, and the call ends. The second call comes up in country B while
// the client's platform reconnect is pending, so the service is not told of it;
// its bootstrap switches the check on before its settings reach the client. The
// first status query of that call waits for country B's settings instead of
// going out with country A's token.
TEST_F(RoadTest, TheNextCallsFirstQueryWaitsForItsOwnCountrysSettings) {
  start_service();
  xrv_ulvex_esimsrv_external_datacall_success_notify();
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("country-a-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("no need to do establish connect query check"); }));
  xrv_ulvex_esimsrv_external_datacall_end_notify();
  xrv_diag_sink_clear();
  xrv_ulvex_esimsrv_external_profile_check_ctl_status(1);
  expect_query_waits_for_settings();  // country B's token is the one the service takes
}

// Without the bootstrap's settings the query goes once the wait is over; refused
// with the token it had, it goes again as soon as the settings come, not a day later.
TEST_F(RoadTest, AQueryRefusedBeforeTheBootstrapsSettingsGoesAgainWithThem) {
  esimsrv_settings s;
  xrv_ulvex_esimsrv_settings_get(&s);
  s.bootstrap_wait_ms = 200;
  xrv_ulvex_esimsrv_settings_set(&s);
  start_service();
  // An earlier data call's settings, whose token the service no longer takes.
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("stale-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
  xrv_ulvex_esimsrv_external_datacall_success_notify();
  xrv_ulvex_esimsrv_external_profile_check_ctl_status(1);
  ASSERT_TRUE(wait_until([&] { return queries() == 1; }));
  EXPECT_EQ(401, p_->http_requests("/v1/esim/status").at(0).status);
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("local-esim-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
  ASSERT_TRUE(wait_until([&] { return queries() == 2; }));
  const auto q = p_->http_requests("/v1/esim/status").at(1);
  EXPECT_EQ("local-esim-token", q.header("API-Token"));
  EXPECT_EQ("ok", q.verdict);
  // Answered: a later bootstrap answer (a refresh, say) queries nothing more.
  EXPECT_TRUE(wait_until([] { return xrv_test::diag_contains("query esim profile status pass"); }));
  ASSERT_EQ(xrv_ulvex_esimsrv_set_info_by_bs("local-esim-token", p_->https_url("/v1/esim/status").c_str(), 2), 0);
  EXPECT_FALSE(ctx()->query_waits_for_bs.load());
}

}  // namespace
}  // namespace esim_test
