// The client's host operations through the dispatcher: AT+QXRVLSPC,
// AT+QXRVLSER, AT+QXRVLDIAG.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mqtts_client_internal.h"
#include "pc_client_at.h"
#include "pc_client_nvm.h"
#include "pc_client_fault_flags.h"
#include "pc_log_recovery_controller.h"
#include "test_at_cmd_handle_internal.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_client_fixture.h"

namespace {

using pc_client_test::ClientTest;

// Sends host requests through the dispatcher's callback and checks the answer, the stored records
// and the log. A request is a zeroed struct filled by a small builder; the fixture's run function
// clears old answers, delivers the request and expects one answer back. Most tests then compare
// the record's file byte for byte with a snapshot taken before, so a change to a neighbouring
// field fails too. Setup puts a configuration record in place first, because the queries and sets
// read it. The service-mode tests reuse this fixture, add two mode records and look for the reboot
// among the recorded system commands.
at_req_cmd spc(uint32_t oper, uint32_t value = 0, uint32_t value2 = 0, uint32_t status = 0) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.head.at_cmd_id = XRV_AT_CMD_ID_SPC;
  r.head.oper = oper;
  r.spc.value = value;
  r.spc.value2 = value2;
  r.spc.mqtt_status = status;
  return r;
}

// Base for the tests of the configuration operations. Each test begins with an initialised record
// in the test root, and two views of it are offered: the fields as the client's reader returns
// them, and the raw bytes of the file.
class SpcTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // A fatal failure here makes the framework skip the test body, so no test runs on a record
    // that could not be set up.
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  }
  // Runs one host request and returns its single answer.
  xrv_test::HostAnswer run(const at_req_cmd& r, uint32_t length = XRV_AT_REQ_SIZE_SPC) {
    // Answers of earlier requests have to go first, or the count below would include them.
    links().clear_answers();
    xrv_ulvex_test_at_cmd_msg_callback(&r, length, 0);
    auto a = links().answers();
    EXPECT_EQ(1u, a.size());
    // A missing answer becomes result -1, which no test here expects, so the caller's comparison
    // fails instead of indexing an empty list.
    return a.empty() ? xrv_test::HostAnswer{-1, "", 0, false} : a[0];
  }
  // Uses EXPECT because ASSERT needs a function that returns void. A failed read is therefore
  // reported, but the caller still gets a record and goes on.
  static mpcclient_nv stored() {
    mpcclient_nv c;
    std::memset(&c, 0, sizeof c);
    EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&c));
    return c;
  }
  std::string file(const char* abs) { return root_.read_file(abs); }
};

// Operation 2 sets the pair and operation 1 queries it. A set answers with a result alone, while
// the query returns one labelled line for each field after a leading line break.
TEST_F(SpcTest, AcSettingsRoundTrip) {
  auto a = run(spc(2, 60, 120));
  EXPECT_EQ(0, a.result);
  EXPECT_FALSE(a.has_text);
  a = run(spc(1));
  EXPECT_EQ(0, a.result);
  EXPECT_EQ("\nAcRpt: 60\nAcSleep: 120\n", a.text);
}

// Each set changes its own fields only, stores the numbers unchanged (the ends of
// their ranges included) and the following query shows them.
TEST_F(SpcTest, EachSetChangesItsFieldsOnly) {
  struct Case {
    uint32_t set_oper, query_oper, value, value2;
    // Byte offsets into the stored record, each with the four-byte number expected there. They pin
    // the stored layout: moving a field in the struct breaks these rows.
    std::vector<std::pair<size_t, int32_t>> fields;  // offset, value
    const char* answer;                              // query answer, or null
  };
  // Reading the first row: operation 2 with 1 and 7 must put 1 at byte 12 and 7 at byte 16, and
  // operation 1 must then show both. Rows with a null answer are checked through the file only,
  // and their query operation of 0 is not sent.
  const Case cases[] = {
      {2, 1, 1, 7, {{12, 1}, {16, 7}}, "\nAcRpt: 1\nAcSleep: 7\n"},
      {4, 3, 300, 4000, {{20, 300}, {24, 4000}}, "\nDcRpt: 300\nDcSleep: 4000\n"},
      {6, 5, 1, 60, {{480, 1}, {484, 60}}, "\ntmin: 1\ntmax: 60\n"},
      {8, 7, 45, 0, {{32, 45}}, "\nHeart: 45\n"},
      {8, 7, 0, 0, {{32, 0}}, "\nHeart: 0\n"},
      {11, 10, 12, 0, {{888, 12}}, "\nSleep_online_period: 12\n"},
      {15, 0, 90, 0, {{1152, 90}}, nullptr},
      {16, 0, 20, 0, {{1156, 20}}, nullptr},
      {2, 1, 4294967u, 5, {{12, 4294967}, {16, 5}}, "\nAcRpt: 4294967\nAcSleep: 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("oper " + std::to_string(c.set_oper));
    // Taken anew for each row, because the rows build on one another: the second row's record
    // already holds the first row's numbers.
    std::string before = file("/data/ulvex/ulvex_dqn_cfg_nv");
    EXPECT_EQ(0, run(spc(c.set_oper, c.value, c.value2)).result);
    std::string after = file("/data/ulvex/ulvex_dqn_cfg_nv");
    std::string expect = before;
    // Patches the old bytes with the expected numbers and then compares the whole file. For Heart
    // 45 only bytes 32 to 35 may differ; a write anywhere else shows up as a mismatch.
    for (const auto& f : c.fields) std::memcpy(&expect[f.first], &f.second, 4);
    EXPECT_EQ(expect, after);
    if (c.answer) {
      EXPECT_EQ(c.answer, run(spc(c.query_oper)).text);
    }
  }
}

// A vendor text that would be cut to its field is refused and nothing is stored;
// one that fills the field is taken whole.
TEST_F(SpcTest, AVendorTextLongerThanItsFieldIsRefused) {
  at_req_cmd r = spc(13);
  std::memset(r.spc.pc_vendor, 0, sizeof r.spc.pc_vendor);
  // Copies exactly 30 bytes without a terminator; the zeroing above supplies it. It also lets the
  // next step lengthen the text to 31 characters by setting index 30 alone.
  std::memcpy(r.spc.pc_vendor, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 30);  // 30 characters
  EXPECT_EQ(0, run(r).result);
  EXPECT_EQ("\nPc_vendor: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\n", run(spc(12)).text);
  // Taken after the accepted set, so the last comparison proves that both refusals left the
  // 30-character text in place.
  const std::string before = file("/data/ulvex/ulvex_dqn_cfg_nv");
  r.spc.pc_vendor[30] = '4';  // 31 characters
  EXPECT_EQ(1, run(r).result);
  EXPECT_TRUE(xrv_test::diag_contains("set Pc_vendor refused: 31 characters (at most 30)"));
  // A text without its terminator is read within the request, and refused.
  std::memset(r.spc.pc_vendor, 'v', sizeof r.spc.pc_vendor);
  EXPECT_EQ(1, run(r).result);
  EXPECT_TRUE(xrv_test::diag_contains("set Pc_vendor refused: 32 characters (at most 30)"));
  EXPECT_EQ(before, file("/data/ulvex/ulvex_dqn_cfg_nv"));
}

// The host's numbers are held to the ranges of the platform's configuration
// messages: a value that would stop the service it drives (a period or time of 0,
// a negative one stored from a large unsigned number, a keep-alive beyond 16 bits)
// is answered ERROR, nothing of the operation is stored, and the log names the
// field and its range. The ends of each range are taken.
TEST_F(SpcTest, ANumberOutsideItsRangeIsRefusedAndNothingOfItIsStored) {
  struct Case {
    uint32_t oper, value, value2;
    bool taken;
    // Expected in the order in which they are logged. A request with two bad numbers gives two
    // lines, so checking must not stop at the first bad one.
    std::vector<std::string> logged;  // the refusals' lines
  };
  const std::string s = " refused: out of range (1 to 4294967 s)";
  // Large numbers are logged as the host sent them: 4294967293 would be -3 as a signed field, yet
  // the line shows the unsigned form. In the row 2 with 60 and 0 the first number is fine, but
  // AcRpt must keep its old value because AcSleep is refused.
  const Case cases[] = {
      {6, 0, 14400, false, {"set tmin 0" + s}},
      {2, 0, 0, false, {"set AcRpt 0" + s, "set AcSleep 0" + s}},
      {4, 0, 4294967293u, false, {"set DcRpt 0" + s, "set DcSleep 4294967293" + s}},
      {16, 0, 0, false, {"set workTime 0" + s}},
      {16, 0xFFFFFFFFu, 0, false, {"set workTime 4294967295" + s}},
      {2, 60, 0, false, {"set AcSleep 0" + s}},
      {2, 4294968, 60, false, {"set AcRpt 4294968" + s}},
      {6, 5, 0, false, {"set tmax 0" + s}},
      {8, 65536, 0, false, {"set Heart 65536 refused: out of range (0 to 65535 s)"}},
      {11, 0, 0, false, {"set Sleep_online_period 0" + s}},
      {15, 0, 0, false, {"set offline_time 0" + s}},
      {15, 4294968, 0, false, {"set offline_time 4294968" + s}},
      {2, 1, 4294967, true, {}},
      {4, 4294967, 1, true, {}},
      {6, 1, 4294967, true, {}},
      {8, 65535, 0, true, {}},
      {11, 1, 0, true, {}},
      {11, 4294967, 0, true, {}},
      {15, 1, 0, true, {}},
      {15, 4294967, 0, true, {}},
      {16, 1, 0, true, {}},
      {16, 4294967, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("oper " + std::to_string(c.oper) + ": " + std::to_string(c.value) + "," + std::to_string(c.value2));
    // Every row starts with 77 in all ten fields. That number is inside each range, so the writer
    // takes it, and no row sends it, so a half-stored request cannot look like an unchanged
    // record.
    mpcclient_nv start = stored();
    start.AcRpt = start.AcSleep = start.DcRpt = start.DcSleep = 77;
    start.tmin = start.tmax = start.Heart = start.Sleep_online_period = start.offline_time = start.workTime = 77;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&start));
    const std::string before = file("/data/ulvex/ulvex_dqn_cfg_nv");
    // The log keeps growing across the rows; only lines from this index on belong to the current
    // request.
    const size_t mark = xrv_test::diag_lines().size();
    EXPECT_EQ(c.taken ? 0 : 1, run(spc(c.oper, c.value, c.value2)).result);
    const std::vector<std::string> lines = xrv_test::diag_lines();
    std::vector<std::string> refusals;
    for (size_t i = mark; i < lines.size(); ++i) {
      if (lines[i].find(" refused: ") != std::string::npos) refusals.push_back(lines[i]);
    }
    // Fatal on purpose: the loop below indexes both lists with one counter and needs them to be
    // equally long.
    ASSERT_EQ(c.logged.size(), refusals.size()) << ::testing::PrintToString(refusals);
    for (size_t i = 0; i < refusals.size(); ++i) EXPECT_NE(std::string::npos, refusals[i].find(c.logged[i]));
    if (!c.taken) {
      EXPECT_EQ(before, file("/data/ulvex/ulvex_dqn_cfg_nv"));
      // A refused row is finished once the bytes are shown to be unchanged; the field checks below
      // are for accepted values.
      continue;
    }
    const mpcclient_nv after = stored();
    // Maps each set operation to the fields it writes, in the order of the request's two values.
    const std::vector<std::pair<uint32_t, std::vector<int32_t>>> fields = {{2, {after.AcRpt, after.AcSleep}},
                                                                           {4, {after.DcRpt, after.DcSleep}},
                                                                           {6, {after.tmin, after.tmax}},
                                                                           {8, {after.Heart}},
                                                                           {11, {after.Sleep_online_period}},
                                                                           {15, {after.offline_time}},
                                                                           {16, {after.workTime}}};
    for (const auto& f : fields) {
      if (f.first != c.oper) continue;
      EXPECT_EQ(static_cast<int32_t>(c.value), f.second[0]);
      // Operations with one field have no second number to check, so value2 is compared only where
      // a pair exists.
      if (f.second.size() == 2) {
        EXPECT_EQ(static_cast<int32_t>(c.value2), f.second[1]);
      }
    }
  }
}

TEST_F(SpcTest, DumpShowsEveryFieldInOrderAndMasksTheToken) {
  // Read for its Url alone, which is joined into the expected text so that the test does not
  // repeat the default address.
  mpcclient_nv c = stored();
  std::string a = run(spc(0)).text;
  // Compared as one string, so order, spacing and punctuation are part of the contract, including
  // the irregular "Eccfg :5" and "offline time:86400". Whoever renames a label or adds a field to
  // the dump must change this text as well.
  std::string expect = std::string("\n") + "Mode: 1\nAcRpt: 3600\nAcSleep: 21600\nDcRpt: 3600\nDcSleep: 86400\n" +
                       "Gnss: 300\nHeart: 30\nLocate: -1\nGtype: 0\nLng: 0.000000\nLat: 0.000000\n" +
                       "Radius: 0.000000\nlLng: 0.000000\nlLat: 0.000000\nrLng: 0.000000\nrLat: 0.000000\n" +
                       "tmin: 5\ntmax: 14400\nVersion: 0\nToken: ******\nUrl: " + c.Url + "\nIslog: 0\n" +
                       "LogRpt: 1440\nOffLog: 60\nLogNum: 60\nLogUrl: \nCompany: \nMbbcfg1: 15\nMbbcfg2: 2\n" +
                       "Mbbcfg3: 2\nApmcfg1: 1440\nApmcfg2: 10\nEccfg :5\nSleep_online_period: 30\n" +
                       "Mqtt_clean_session: 1\nWill_topic: \nWill_payload: \nWill_qos: 0\nWill_retain: 0\n" +
                       "Pc_vendor: pebbled\nRpt: 0\nNts: 0\nagps1: 6\nagps2: 0\nagpscfg: 0\n" +
                       "offline time:86400\nworkTime: 30\n";
  EXPECT_EQ(expect, a);
  EXPECT_EQ(std::string::npos, a.find("geo_crumb"));
  // An empty token shows nothing after its label.
  std::memset(c.Token, 0, sizeof c.Token);
  // A negative fraction shows that the sign is kept and that six decimals are printed.
  c.Lng = -12.5;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&c));
  a = run(spc(0)).text;
  EXPECT_NE(std::string::npos, a.find("\nToken: \nUrl: "));
  EXPECT_NE(std::string::npos, a.find("\nLng: -12.500000\n"));
}

TEST_F(SpcTest, DumpOfARecordWithoutTerminatorsStaysWithinItsFields) {
  mpcclient_nv c;
  // Leaves no zero byte anywhere, so a text field printed without a length limit would run on into
  // the fields behind it.
  std::memset(&c, 'A', sizeof c);
  char out[XRV_ULVEX_SPC_ANSWER_MAX];
  uint32_t n = xrv_ulvex_pc_client_dqn_config_dump(&c, out, sizeof out);
  // The returned length leaves out the terminator, and it must be strictly below the buffer size
  // so that the terminator still fits.
  EXPECT_EQ(std::strlen(out), n);
  EXPECT_LT(n, sizeof out);
  // Locate is 12 bytes: its line shows exactly those.
  EXPECT_NE(std::string::npos, std::string(out).find("\nLocate: AAAAAAAAAAAA\n"));
  // The mask has a fixed width of six, so it does not give away the token's length.
  EXPECT_NE(std::string::npos, std::string(out).find("\nToken: ******\n"));
}

TEST_F(SpcTest, MqttSettingsShowTheStateNameAndNeverThePassword) {
  mq_client_info* mq = xrv_ulvex_mqtts_get_client_info();
  // The client info is shared state that this test edits in place. The copies are put back at the
  // end, and the checks between are EXPECTs, so a failed one does not skip the restore.
  conparam saved = mq->conparam;
  uint32_t saved_state = mq->state;
  std::strcpy(mq->conparam.host, "broker.example");
  mq->conparam.port = 8883;
  std::strcpy(mq->conparam.username, "dev");
  std::strcpy(mq->conparam.password, "pw-XYZ-secret");
  mq->conparam.clean_session = 1;
  std::strcpy(mq->conparam.will_topic, "will/x");
  mq->conparam.tls = 1;
  // State 9 has to come out as the text MQTT_NULL rather than as a number.
  mq->state = 9;
  std::string a = run(spc(9)).text;
  EXPECT_EQ(
      "\ndqn host url: broker.example\ndqn port: 8883\nmqtt usrname: dev\nmqtt password: ******\n"
      "mqtt clean session: 1\nwill topic: will/x\nmqtt status: MQTT_NULL\nssl enable: 1\n",
      a);
  mq->state = MQTT_CONNECTTED;
  // With the password emptied the label stands alone. The six stars thus tell the host that a
  // password is set, without telling which.
  std::memset(mq->conparam.password, 0, sizeof mq->conparam.password);
  a = run(spc(9)).text;
  EXPECT_NE(std::string::npos, a.find("\nmqtt password: \n"));
  EXPECT_NE(std::string::npos, a.find("\nmqtt status: MQTT_CONNECTTED\n"));
  EXPECT_FALSE(xrv_test::diag_contains("pw-XYZ-secret"));
  mq->conparam = saved;
  mq->state = saved_state;
}

TEST_F(SpcTest, DpdStatusNames) {
  struct Case {
    uint8_t status, error;
    const char* name;
  };
  // The error flag changes the name only while a transition is under way: status 1 with error 1 is
  // a failed activation and status 3 with error 1 a failed deactivation. Settled states ignore it,
  // so 0 and 2 keep their names with error 1, and the out-of-table status 9 reads NULL.
  const Case cases[] = {{0, 0, "DPD_DEACTIVATED"},       {0, 1, "DPD_DEACTIVATED"},
                        {1, 0, "DPD_ACTIVATING"},        {1, 1, "DPD_ACTIVATE_FAILED"},
                        {2, 1, "DPD_ACTIVATED"},         {3, 0, "DPD_DEACTIVATING"},
                        {3, 1, "DPD_DEACTIVATE_FAILED"}, {9, 0, "NULL"}};
  // Must come before the loop, whose first write creates the record and makes the query succeed.
  EXPECT_EQ(1, run(spc(17)).result);  // no NV 115
  for (const Case& c : cases) {
    poc_mode_nv poc = {{'1', '.', '0', 0}, {0, 0}, c.status, 1, c.error};
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&poc));
    auto a = run(spc(17));
    EXPECT_EQ(0, a.result);
    // Unlike the other queries, this answer carries the command's name in front of the first line
    // break.
    EXPECT_EQ(std::string("+QXRVLSPC: \ndpd_status: ") + c.name + "\n", a.text);
  }
}

// Operation 14 takes its number from value, operation 18 from the status field. For 18 the top
// accepted number is 6, 7 is answered ERROR, and 0 switches the hook off again. Operation 19
// stands for one the dispatcher's handler does not take.
TEST_F(SpcTest, TestHooksCheckTheirRange) {
  EXPECT_EQ(1, run(spc(14, 5)).result);
  EXPECT_EQ(0, run(spc(14, 2)).result);
  EXPECT_EQ(1, xrv_ulvex_pc_client_recovery_test_flag(2));
  // The flags outlive the request, so they are cleared here to keep later tests from running with
  // one raised.
  xrv_ulvex_pc_client_recovery_test_flags_clear();
  EXPECT_EQ(1, run(spc(18, 0, 0, 7)).result);
  EXPECT_EQ(0, run(spc(18, 0, 0, 6)).result);
  EXPECT_EQ(6u, xrv_ulvex_mqtts_get_client_info()->test_status.load());
  EXPECT_EQ(0, run(spc(18, 0, 0, 0)).result);
  EXPECT_EQ(0u, xrv_ulvex_mqtts_get_client_info()->test_status.load());
  EXPECT_EQ(1, run(spc(19)).result);
}

TEST_F(SpcTest, AnUnreadableRecordAnswersErrorAndIsNotWritten) {
  std::remove(root_.at("/data/ulvex/ulvex_dqn_cfg_nv").c_str());
  // Operations 9, 14, 17 and 18 are left out; their own tests show them working on the client
  // info, the test hooks and NV 115. The values 1 and 1 lie within each range, so ERROR can only
  // come from the failed read.
  for (uint32_t oper : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 15u, 16u}) {
    SCOPED_TRACE(oper);
    EXPECT_EQ(1, run(spc(oper, 1, 1)).result);
  }
  // A set must not build a new record out of one it could not read, as that would replace the
  // other settings with made-up ones.
  EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_dqn_cfg_nv"));
}

TEST_F(SpcTest, AFailedWriteAnswersErrorAndKeepsTheRecord) {
  std::string before = file("/data/ulvex/ulvex_dqn_cfg_nv");
  // 99 is a valid Heart, so with this write failure armed the ERROR below comes from storing and
  // not from the range check.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(1, run(spc(8, 99)).result);
  EXPECT_EQ(before, file("/data/ulvex/ulvex_dqn_cfg_nv"));
  EXPECT_TRUE(xrv_test::diag_contains("fatal error! write dqn NV failed"));
}

// A record an older release or an update cut short left with a line break in
// its token, stored after the start: the host's set reads it through the
// writer, which holds it to its table, so the set is stored and the token takes
// its default; a field never blocks the writes of the others.
TEST_F(SpcTest, AStoredFieldItsTableRefusesNeverBlocksAHostSet) {
  mpcclient_nv old = stored();
  std::memcpy(old.Token, "ApiKey X\r\nX-Old-Cfg: 1", sizeof "ApiKey X\r\nX-Old-Cfg: 1");
  // Goes straight to the storage layer, because the client's own writer would mend the token
  // before it was stored. The copy above includes the terminator, since sizeof of the literal
  // counts it.
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_DQN_CFG_NV_ID, reinterpret_cast<const uint8_t*>(&old), sizeof old));
  EXPECT_EQ(0, run(spc(8, 99)).result);
  const mpcclient_nv now = stored();
  EXPECT_EQ(99, now.Heart);
  EXPECT_STREQ(XRV_ULVEX_DQN_DEFAULT_TOKEN, now.Token);
  EXPECT_FALSE(xrv_test::diag_contains("record refused"));
}

// Records planted before the start with fields the table refuses: the start
// gives each such field its default, logs the record, the field and why (never
// the text), writes the record back once, and a host set of another field is
// then stored.
TEST_F(SpcTest, StoredFieldsItsTableRefusesTakeTheirDefaultsAtTheStart) {
  // One function damages the record and the other describes the repair. Both work on the same
  // planted values, so the expected record differs from the planted one only in the damaged
  // fields.
  struct Case {
    const char* name;
    void (*spoil)(mpcclient_nv&);
    void (*mended)(mpcclient_nv&);
    std::vector<std::string> lines;
    const char* secret;  // a text that no line may show
  };
  // Where a text holds several control characters the first one is reported: "\r\n" gives 0x0D,
  // not 0x0A. In the vendor row the bracket ends the hex escape, so the byte is 0x1B followed by
  // "[2J".
  const Case cases[] = {
      {"tmin 0 and heart 70000",
       [](mpcclient_nv& c) {
         c.tmin = 0;
         c.Heart = 70000;
       },
       [](mpcclient_nv& c) {
         c.tmin = 5;
         c.Heart = 30;
       },
       {"dqn config record: Heart 70000 outside 0-65535, the default 30 s taken",
        "dqn config record: tmin 0 outside 1-4294967, the default 5 s taken"},
       nullptr},
      {"a token with a line break",
       [](mpcclient_nv& c) { std::strcpy(c.Token, "tok\rX-Injected: 1"); },
       [](mpcclient_nv& c) {
         // The whole field is zeroed before the default goes in, because the comparison covers all
         // its bytes: remains of the bad text behind the terminator would count as a difference.
         std::memset(c.Token, 0, sizeof c.Token);
         std::strcpy(c.Token, XRV_ULVEX_DQN_DEFAULT_TOKEN);
       },
       {"dqn config record: Token holds a control character (0x0D), the default taken"},
       "X-Injected"},
      {"a will topic with a line break",
       [](mpcclient_nv& c) { std::strcpy(c.Will_topic, "dev/will\r\nx"); },
       [](mpcclient_nv& c) { std::memset(c.Will_topic, 0, sizeof c.Will_topic); },
       {"dqn config record: Will_topic holds a control character (0x0D), the default taken"},
       "dev/will"},
      {"a vendor text with an escape",
       [](mpcclient_nv& c) { std::strcpy(c.Pc_vendor, "acme\x1b[2J"); },
       [](mpcclient_nv& c) {
         std::memset(c.Pc_vendor, 0, sizeof c.Pc_vendor);
         std::strcpy(c.Pc_vendor, "pebbled");
       },
       {"dqn config record: Pc_vendor holds a control character (0x1B), the default taken"},
       "acme"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this, a line logged for an earlier row could satisfy the checks of this one.
    xrv_diag_sink_clear();
    mpcclient_nv planted;
    xrv_ulvex_pc_client_dqn_config_init_defaults(&planted);
    planted.AcRpt = 61;  // a stored value of its own, which the start keeps
    k.spoil(planted);
    ASSERT_EQ(0,
              xrv_pal_nvm_write(XRV_ULVEX_DQN_CFG_NV_ID, reinterpret_cast<const uint8_t*>(&planted), sizeof planted));
    // Repeats the start on the damaged record; the start in the fixture's setup saw nothing of it.
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
    mpcclient_nv expected = planted;
    k.mended(expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&expected), sizeof expected),
              file("/data/ulvex/ulvex_dqn_cfg_nv"));
    for (const std::string& line : k.lines) EXPECT_TRUE(xrv_test::diag_contains(line)) << line;
    // The record has to be mended in place. Creating a new one would also lose the stored AcRpt of
    // 61.
    EXPECT_FALSE(xrv_test::diag_contains("not found valid nvram, create one"));
    if (k.secret) {
      for (const std::string& line : xrv_test::diag_lines()) {
        EXPECT_EQ(std::string::npos, line.find(k.secret)) << line;
      }
    }
    // Shows that the mended record accepts a later set, with AcRpt going from 61 to 60.
    EXPECT_EQ(0, run(spc(2, 60, 120)).result);
    EXPECT_EQ(60, stored().AcRpt);
  }
}

// A refused set is answered ERROR with the field and what is wrong with it as
// its explanation, in the words of the log; a set taken is a plain OK, and one
// that could not be stored a plain ERROR.
TEST_F(SpcTest, ARefusedSetsErrorNamesTheFieldAndWhy) {
  struct Case {
    at_req_cmd request;
    bool plant_token;  // a token with a line break, as an older version stored it
    int32_t result;
    const char* text;  // null: no text
  };
  const std::string s = " refused: out of range (1 to 4294967 s)";
  // Two refusals in one request share a single answer, joined by a semicolon. This string must
  // stay alive as long as the table, which keeps only a pointer into it.
  const std::string two = "AcRpt 0" + s + "; AcSleep 0" + s;
  // In the third row 70 and 60 are each within their range; the refusal comes from comparing them,
  // since tmin may not lie above tmax.
  const Case cases[] = {
      {spc(8, 65536), false, 1, "Heart 65536 refused: out of range (0 to 65535 s)"},
      {spc(2, 0, 0), false, 1, two.c_str()},
      {spc(6, 70, 60), false, 1, "tmin 70 refused: above tmax 60"},
      {spc(8, 45), true, 0, nullptr},  // the stored field is mended, never a reason to refuse
      {spc(8, 45), false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "taken");
    // Writing the defaults before each row removes the planted token and earlier sets, so no row
    // depends on the one before it.
    mpcclient_nv fresh;
    std::memset(&fresh, 0, sizeof fresh);
    xrv_ulvex_pc_client_dqn_config_init_defaults(&fresh);
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&fresh));
    if (c.plant_token) {
      mpcclient_nv old = stored();
      std::memcpy(old.Token, "ApiKey X\r\nX-Old-Cfg: 1", sizeof "ApiKey X\r\nX-Old-Cfg: 1");
      ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_DQN_CFG_NV_ID, reinterpret_cast<const uint8_t*>(&old), sizeof old));
    }
    const xrv_test::HostAnswer a = run(c.request);
    EXPECT_EQ(c.result, a.result);
    // Checked apart from the text, because an answer without text and one with an empty text would
    // both compare equal to "".
    EXPECT_EQ(c.text != nullptr, a.has_text);
    EXPECT_EQ(c.text ? c.text : "", a.text);
  }
  // The number is valid but the write fails, so there is no field to blame and the ERROR must come
  // without an explanation.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_WRITE, 1));
  const xrv_test::HostAnswer failed = run(spc(8, 99));
  EXPECT_EQ(1, failed.result);
  EXPECT_FALSE(failed.has_text);
}

// A host set and the platform's configuration write editing NV 128 at the same
// time: each holds the record's update lock from read to write, so neither change
// is lost.
TEST_F(SpcTest, ASetRacingAConfigurationWriteLosesNothing) {
  // Each side counts up in its own field of the same record, so at the end both must hold 150.
  const int kRounds = 150;
  std::atomic<bool> go{false};
  std::thread platform([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 1; i <= kRounds; ++i) {
      // Held for the whole round. Without it the platform could read Heart 5, the host store Heart
      // 6, and the platform's write then put 5 back.
      XrvNvmUpdateGuard guard(XRV_ULVEX_DQN_CFG_NV_ID);
      mpcclient_nv c;
      ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&c));
      c.DcSleep = i;
      // Gives the other thread a chance to run between the read and the write, where an
      // unprotected update would be lost.
      std::this_thread::yield();
      ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&c));
    }
  });
  go = true;
  for (int i = 1; i <= kRounds; ++i) {
    // Calls the callback directly, since the answers are of no interest here. The numbers from 1
    // to 150 are all valid for Heart, so no round is refused.
    at_req_cmd r = spc(8, static_cast<uint32_t>(i));
    xrv_ulvex_test_at_cmd_msg_callback(&r, XRV_AT_REQ_SIZE_SPC, 0);
  }
  // The record may be judged only after the platform's last write is done.
  platform.join();
  mpcclient_nv c = stored();
  EXPECT_EQ(kRounds, c.DcSleep);
  EXPECT_EQ(kRounds, c.Heart);
}

// ---- service and diagnosis mode ----

at_req_cmd ser(uint32_t value) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.head.at_cmd_id = XRV_AT_CMD_ID_SER;
  // The mode requests here use operation 1 throughout; the mode itself travels in value.
  r.head.oper = 1;
  r.ser.value = value;
  return r;
}

// Inherits the request runner and the file view, and adds the two records that a mode change
// rewrites: NV 115 and NV 129.
class SerTest : public SpcTest {
 protected:
  void store(const poc_mode_nv& poc, const mode_ctrl_nv& mode) {
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&poc));
    ASSERT_EQ(0, xrv_ulvex_pc_client_mode_control_nvm_write(&mode));
    // Forgets commands recorded so far. Otherwise a reboot from an earlier round would count for
    // the next request.
    xrv_seam_host_records_clear();
  }
  // The reboot is only recorded as a system command, which lets the test go on and inspect the
  // files afterwards.
  static bool rebooted() {
    auto sys = xrv_test::recorded("system");
    return std::find(sys.begin(), sys.end(), "reboot -f") != sys.end();
  }
  // Starts with usage type 3 and the error flag set, so a test can tell a field that is kept from
  // one that is cleared.
  const poc_mode_nv poc_ = {{'1', '.', '0', 0}, {0, 0}, 0, 3, 1};
  const mode_ctrl_nv mode_ = {{'1', '.', '0', 0}, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0};
};

TEST_F(SerTest, IotServiceModeEnablesTheManagersAndActivatesThenReboots) {
  store(poc_, mode_);
  // Starts as true so that the check below also fails if the answer hook never runs.
  bool rebooted_before_answer = true;
  // Samples the recorded commands at the moment the answer goes out: the host must get its OK
  // before the reboot takes the link away.
  links().on_call("at_resp", [&] { rebooted_before_answer = rebooted(); });
  auto a = run(ser(2), XRV_AT_REQ_SIZE_SER);
  EXPECT_EQ(0, a.result);
  EXPECT_FALSE(rebooted_before_answer);
  EXPECT_TRUE(rebooted());
  std::string poc = file("/data/ulvex/ulvex_poc_mode_nv");
  // The length is given because the text holds zero bytes, at which a plain literal would end. The
  // status goes from 0 to 2 and the error from 1 to 0.
  EXPECT_EQ(std::string("1.0\0\0\0\x02\x03\0", 9), poc);  // usage type 3 kept
  std::string mode = file("/data/ulvex/ulvex_work_mode_nv");
  // All eight manager flags become 1, while the last byte stays 0.
  EXPECT_EQ(std::string("1.0\0\0\0\x01\x01\x01\x01\x01\x01\x01\x01\0", 15), mode);
}

TEST_F(SerTest, DefaultAndFactoryModeClearEverythingAndAnotherValueWritesBackAsRead) {
  for (uint32_t value : {1u, 0u}) {
    SCOPED_TRACE(value);
    // Begins with everything switched on, status 2 and eight flags at 1, so the zeros expected
    // below can only come from the request.
    poc_mode_nv on = {{'1', '.', '0', 0}, {0, 0}, 2, 0, 0};
    mode_ctrl_nv enabled = {{'1', '.', '0', 0}, {0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, 0};
    store(on, enabled);
    EXPECT_EQ(0, run(ser(value), XRV_AT_REQ_SIZE_SER).result);
    EXPECT_TRUE(rebooted());
    EXPECT_EQ(std::string("1.0\0\0\0\0\0\0", 9), file("/data/ulvex/ulvex_poc_mode_nv"));
    EXPECT_EQ(std::string("1.0\0\0\0\0\0\0\0\0\0\0\0\0", 15), file("/data/ulvex/ulvex_work_mode_nv"));
  }
  // The error flag of 1 in this record matters: a value of 3 must leave even that byte alone,
  // although it still answers OK and reboots.
  store(poc_, mode_);
  std::string poc_before = file("/data/ulvex/ulvex_poc_mode_nv");
  std::string mode_before = file("/data/ulvex/ulvex_work_mode_nv");
  EXPECT_EQ(0, run(ser(3), XRV_AT_REQ_SIZE_SER).result);
  EXPECT_TRUE(rebooted());
  EXPECT_EQ(poc_before, file("/data/ulvex/ulvex_poc_mode_nv"));
  EXPECT_EQ(mode_before, file("/data/ulvex/ulvex_work_mode_nv"));
}

TEST_F(SerTest, AnNvFailureAnswersErrorDoesNotRebootAndLeavesBothRecords) {
  struct Case {
    const char* name;
    uint32_t nv;
    int op;
  };
  // Covers the read and the write of each record. Whichever write fails, the other record must end
  // with its old bytes too, so that the two never disagree about the mode.
  const Case cases[] = {{"NV 129 read", XRV_ULVEX_MODE_CTRL_NV_ID, XRV_SEAM_NV_READ},
                        {"NV 115 read", XRV_ULVEX_POC_NV_ID, XRV_SEAM_NV_READ},
                        {"NV 129 write", XRV_ULVEX_MODE_CTRL_NV_ID, XRV_SEAM_NV_WRITE},
                        {"NV 115 write", XRV_ULVEX_POC_NV_ID, XRV_SEAM_NV_WRITE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(poc_, mode_);
    std::string poc_before = file("/data/ulvex/ulvex_poc_mode_nv");
    std::string mode_before = file("/data/ulvex/ulvex_work_mode_nv");
    // Armed only after the records are stored, as storing them uses the same writes that are made
    // to fail.
    ASSERT_EQ(0, xrv_seam_host_nv_fail(c.nv, c.op, 1));
    EXPECT_EQ(1, run(ser(2), XRV_AT_REQ_SIZE_SER).result);
    EXPECT_FALSE(rebooted());
    EXPECT_EQ(poc_before, file("/data/ulvex/ulvex_poc_mode_nv"));
    EXPECT_EQ(mode_before, file("/data/ulvex/ulvex_work_mode_nv"));
    // Drops a failure that was not used up, which would otherwise hit the next row's preparation.
    xrv_seam_host_nv_fail_clear();
  }
}

TEST_F(SerTest, DiagnosisModeIsConfirmedOnly) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.head.at_cmd_id = XRV_AT_CMD_ID_DIAG;
  r.head.oper = 1;
  r.diag.value = 1;
  // Clears the recorded commands as well, so the check for no reboot looks at this request alone.
  store(poc_, mode_);
  EXPECT_EQ(0, run(r, XRV_AT_REQ_SIZE_DIAG).result);
  EXPECT_FALSE(rebooted());
}

}  // namespace
