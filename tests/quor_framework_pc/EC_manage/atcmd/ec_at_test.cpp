// The EC link's operations of AT+QXRVLEC, with the link running against the
// simulated EC: the settings text and setters with their refusals, transparent
// data and the stored answer, and the power status text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "xrv_test_ec_link.h"
#include "xrv_ulvex_ecmgr_at.h"

namespace {

using Bytes = std::vector<uint8_t>;

class EcAtTest : public xrv_test::EcLinkTest {
 protected:
  void SetUp() override {
    EcLinkTest::SetUp();
    seed_hb(1, 300);
  }
  std::string query() {
    char out[ECMGR_AT_ANSWER_SIZE] = {0};
    EXPECT_EQ(0, xrv_ulvex_ecmgr_at_query_all_cfg(out, sizeof out));
    return out;
  }
  std::string read_answer(int32_t* rc) {
    char out[ECMGR_AT_ANSWER_SIZE] = {0};
    *rc = xrv_ulvex_ecmgr_at_read_ec_transdata(out, sizeof out);
    return out;
  }
  int32_t transdata(const std::string& text, uint32_t len, std::string* report) {
    char out[ECMGR_AT_ANSWER_SIZE] = {0};
    int32_t rc = xrv_ulvex_ecmgr_at_transdata(reinterpret_cast<const uint8_t*>(text.c_str()), len, out, sizeof out);
    *report = out;
    return rc;
  }
};

const char kDefaults[] =
    "i2c mode: master, i2c speed: 400kb, i2c device addr: 0x39, retry cnt: 2, retry period: 1s, "
    "heartbeat period: 300s,urc report switch: off";

TEST_F(EcAtTest, SettingsTextAndSetters) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  EXPECT_EQ(kDefaults, query());
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_i2c_cfg(32, 100));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_retry_cfg(5, 3));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_hb_cfg(60));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_urc_cfg(9));
  EXPECT_EQ(
      "i2c mode: master, i2c speed: 100kb, i2c device addr: 0x20, retry cnt: 5, retry period: 3s, "
      "heartbeat period: 60s,urc report switch: on",
      query());
  EXPECT_EQ(1, xrv_ulvex_ecmgr_config_urc_on());
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_i2c_cfg(0x7F, 3400));
  EXPECT_NE(std::string::npos, query().find("i2c speed: 3400kb, i2c device addr: 0x7f, "));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_urc_cfg(0));
  EXPECT_NE(std::string::npos, query().find("urc report switch: off"));
  // A heartbeat period of 0 is stored: it stops the heartbeat.
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_hb_cfg(0));
  EXPECT_NE(std::string::npos, query().find("heartbeat period: 0s,"));
  EXPECT_EQ(7, xrv_ulvex_ecmgr_at_query_all_cfg(nullptr, 10));
}

// Refused settings answer ERROR and store nothing.
TEST_F(EcAtTest, RefusedSettingsChangeNothing) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  const std::string nv_retry = root_.read_file("/data/ulvex/ulvex_ecmgr_retry");
  const std::string nv_i2c = root_.read_file("/data/ulvex/ulvex_ecmgr_i2c");
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_set_i2c_cfg(57, 200));
  EXPECT_TRUE(xrv_test::diag_contains("speed: 200 is error"));
  // The EC's address is a 7-bit one: a frame carries one byte of it, so a
  // larger one would reach another device, or none.
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_set_i2c_cfg(0x10039, 400));
  EXPECT_TRUE(xrv_test::diag_contains("i2c address 65593 refused: out of range (0 to 127)"));
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_set_i2c_cfg(4660, 400));
  EXPECT_TRUE(xrv_test::diag_contains("i2c address 4660 refused: out of range (0 to 127)"));
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_set_i2c_cfg(0x80, 400));
  EXPECT_TRUE(xrv_test::diag_contains("i2c address 128 refused: out of range (0 to 127)"));
  EXPECT_NE(0, xrv_ulvex_ecmgr_at_set_retry_cfg(300, 5));
  EXPECT_NE(0, xrv_ulvex_ecmgr_at_set_retry_cfg(2, 0));
  EXPECT_NE(0, xrv_ulvex_ecmgr_at_set_retry_cfg(2, 4294968));
  EXPECT_NE(0, xrv_ulvex_ecmgr_at_set_hb_cfg(5000000));
  EXPECT_EQ(kDefaults, query());
  EXPECT_EQ(nv_retry, root_.read_file("/data/ulvex/ulvex_ecmgr_retry"));
  EXPECT_EQ(nv_i2c, root_.read_file("/data/ulvex/ulvex_ecmgr_i2c"));
  // The counts up to 255 are taken.
  EXPECT_EQ(0, xrv_ulvex_ecmgr_at_set_retry_cfg(255, 1));
  EXPECT_NE(std::string::npos, query().find("retry cnt: 255, "));
}

// AT+QXRVLEC's setters against the EC link's field table: for each field a setter
// writes, the values just outside its rule that a request carries are refused and
// change nothing (the settings and the stored records as they were); the edges
// are taken and shown.
TEST_F(EcAtTest, EveryFieldASetterWritesIsHeldToItsRule) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  struct Door {
    const xrv_field::Field* field;
    std::function<int32_t(int64_t)> set;  // the setter with the value at the field's place
    std::function<int64_t()> now;         // the field's value as the link keeps it
  };
  auto copy = [](uint32_t type, auto* out) {
    std::memset(out, 0, sizeof *out);
    xrv_ulvex_ecmgr_config_copy(type, out, sizeof *out);
  };
  const Door doors[] = {
      {&ecmgr_fields::kI2cAddress,
       [](int64_t v) { return xrv_ulvex_ecmgr_at_set_i2c_cfg(static_cast<uint32_t>(v), 400); },
       [&] {
         ecmgr_i2c_cfg c;
         copy(ECMGR_CFG_I2C, &c);
         return static_cast<int64_t>(c.address);
       }},
      {&ecmgr_fields::kRetryCount,
       [](int64_t v) { return xrv_ulvex_ecmgr_at_set_retry_cfg(static_cast<uint32_t>(v), 1); },
       [&] {
         ecmgr_retry_cfg c;
         copy(ECMGR_CFG_RETRY, &c);
         return static_cast<int64_t>(c.count & 0xFF);
       }},
      {&ecmgr_fields::kRetryPeriod,
       [](int64_t v) { return xrv_ulvex_ecmgr_at_set_retry_cfg(2, static_cast<uint32_t>(v)); },
       [&] {
         ecmgr_retry_cfg c;
         copy(ECMGR_CFG_RETRY, &c);
         return static_cast<int64_t>(c.period_s);
       }},
      {&ecmgr_fields::kHeartbeatPeriod,
       [](int64_t v) { return xrv_ulvex_ecmgr_at_set_hb_cfg(static_cast<uint32_t>(v)); },
       [&] {
         ecmgr_hb_cfg c;
         copy(ECMGR_CFG_HEARTBEAT, &c);
         return static_cast<int64_t>(c.period_s);
       }},
  };
  const xrv_field::Carrier request = {0, UINT32_MAX, 0};  // unsigned 32-bit numbers
  for (const Door& d : doors) {
    SCOPED_TRACE(d.field->rule.name);
    const auto outside = xrv_field::outside(d.field->rule, request);
    EXPECT_FALSE(outside.empty());
    for (const auto& v : outside) {
      SCOPED_TRACE(v.number);
      const std::string before = query();
      const std::string nv = root_.read_file("/data/ulvex/ulvex_ecmgr_retry") +
                             root_.read_file("/data/ulvex/ulvex_ecmgr_i2c") +
                             root_.read_file("/data/ulvex/ulvex_ecmgr_hb");
      EXPECT_NE(0, d.set(v.number));
      EXPECT_EQ(before, query());
      EXPECT_EQ(nv, root_.read_file("/data/ulvex/ulvex_ecmgr_retry") + root_.read_file("/data/ulvex/ulvex_ecmgr_i2c") +
                        root_.read_file("/data/ulvex/ulvex_ecmgr_hb"));
    }
    for (const auto& v : xrv_field::edges(d.field->rule, request)) {
      SCOPED_TRACE(v.number);
      EXPECT_EQ(0, d.set(v.number));
      EXPECT_EQ(v.number, d.now());
    }
  }
}

// A stored record of another version than the link's (one an older build wrote,
// which the next start replaces with its default) is not written over: every
// setting of it is refused, the file left as it is, the cache unchanged.
TEST_F(EcAtTest, ARecordOfAnotherVersionIsNotWrittenOver) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  struct Case {
    const char* file;
    uint32_t id;
    std::function<int32_t()> set;
    const char* logged;
  };
  const Case cases[] = {
      {"ulvex_ecmgr_hb", XRV_PAL_NVM_ID_EC_HB, [] { return xrv_ulvex_ecmgr_at_set_hb_cfg(600); },
       "ecmgr heartbeat record of another version, host setting refused until the ec link has started"},
      {"ulvex_ecmgr_retry", XRV_PAL_NVM_ID_EC_RETRY, [] { return xrv_ulvex_ecmgr_at_set_retry_cfg(3, 2); },
       "ecmgr retry record of another version"},
      {"ulvex_ecmgr_i2c", XRV_PAL_NVM_ID_EC_I2C, [] { return xrv_ulvex_ecmgr_at_set_i2c_cfg(0x20, 100); },
       "ecmgr i2c record of another version"},
      {"ulvex_ecmgr_urc", XRV_PAL_NVM_ID_EC_URC, [] { return xrv_ulvex_ecmgr_at_set_urc_cfg(1); },
       "ecmgr urc record of another version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string("/data/ulvex/") + c.file;
    std::string other = root_.read_file(path);
    ASSERT_GE(other.size(), 3u);
    other.replace(0, 3, "1.9");
    ASSERT_EQ(0, xrv_pal_nvm_write(c.id, reinterpret_cast<const uint8_t*>(other.data()),
                                   static_cast<uint32_t>(other.size())));
    const std::string shown = query();
    EXPECT_NE(0, c.set());
    EXPECT_TRUE(xrv_test::diag_contains(c.logged));
    EXPECT_EQ(other, root_.read_file(path));
    EXPECT_EQ(shown, query());
  }
}

TEST_F(EcAtTest, TransparentDataAndTheStoredAnswer) {
  start_ec("[ec]\nanswer.data = reply:68656C6C6F\n");
  ASSERT_EQ(0, start_link(1));
  int32_t rc;
  EXPECT_EQ("length: 0\r\n", read_answer(&rc));
  EXPECT_EQ(0, rc);
  std::string report;
  EXPECT_EQ(-1, transdata(std::string(257, 'x'), 257, &report));
  EXPECT_TRUE(xrv_test::diag_contains("data_len is too long"));
  // Three bytes of a six-character text are sent as they are.
  ASSERT_EQ(0, transdata("A1B2C3", 3, &report));
  EXPECT_EQ("send data len: 3 result: 0", report);
  ASSERT_TRUE(xrv_test::wait_until([&] { return read_answer(&rc) != "length: 0\r\n"; }));
  const auto w = ec().writes();
  ASSERT_FALSE(w.empty());
  const auto sent = w.back();
  EXPECT_EQ(0x70, sent.type);
  EXPECT_EQ(Bytes({3, 0, 'A', '1', 'B'}), sent.body);
  EXPECT_EQ("length: 5\r\nhello", read_answer(&rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("length: 5\r\nhello", read_answer(&rc));
  // Too little room for the answer.
  char small[16] = {0};
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_read_ec_transdata(small, sizeof small));
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_transdata(nullptr, 3, small, sizeof small));
}

// A failing answer, and an answer without data, leave the stored answer.
TEST_F(EcAtTest, FailedAnswerKeepsTheStoredOne) {
  start_ec("[ec]\nanswer.data = reply:6F6B\n");
  ASSERT_EQ(0, start_link(1));
  std::string report;
  ASSERT_EQ(0, transdata("x", 1, &report));
  int32_t rc;
  ASSERT_TRUE(xrv_test::wait_until([&] { return read_answer(&rc) == "length: 2\r\nok"; }));
  xrv_sim::EcAnswer fail;
  fail.result = 3;
  ec().set_answer(xrv_sim::EcModel::tqe_key(0x70, 0x7000), fail);
  ASSERT_EQ(0, transdata("y", 1, &report));
  ASSERT_TRUE(xrv_test::wait_diag("Transparent Data Transmission Result failed.", 15000));
  ec().set_answer(xrv_sim::EcModel::tqe_key(0x70, 0x7000), xrv_sim::EcAnswer());
  xrv_diag_sink_clear();
  ASSERT_EQ(0, transdata("z", 1, &report));
  ASSERT_TRUE(ec().wait_idle(15000));
  ASSERT_TRUE(xrv_test::wait_until([] { return xrv_ulvex_ecmgr_msg_record_count() == 0; }));
  EXPECT_EQ("length: 2\r\nok", read_answer(&rc));
}

TEST_F(EcAtTest, PowerStatusText) {
  start_ec("[ec]\ntime = 2024-05-17 09:30:00\ncharging = 1\nbattery = 80\n");
  char out[ECMGR_AT_ANSWER_SIZE] = {0};
  // Before any heartbeat answer, without EC traffic.
  ASSERT_EQ(0, xrv_ulvex_ecmgr_at_read_ec_command("0003", out, sizeof out));
  EXPECT_STREQ("Time: 00-00-00 00:00:00, Charging state: 255, battary: 0%\r\n", out);
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_read_ec_command("0004", out, sizeof out));
  EXPECT_NE(0, xrv_ulvex_ecmgr_at_read_ec_command("0001", out, sizeof out));
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_at_read_ec_command(nullptr, out, sizeof out));
  ASSERT_EQ(0, start_link(1));
  ASSERT_TRUE(xrv_test::wait_until([&] {
    xrv_ulvex_ecmgr_at_read_ec_command("0003", out, sizeof out);
    return std::string(out).find("255") == std::string::npos;
  }));
  EXPECT_STREQ("Time: 24-05-17 09:30:00, Charging state: 1, battary: 80%\r\n", out);
  const size_t writes = ec().write_count();
  ASSERT_EQ(0, xrv_ulvex_ecmgr_at_read_ec_command("0003", out, sizeof out));
  EXPECT_EQ(writes, ec().write_count());
}

TEST_F(EcAtTest, BrixSendsOutOfBandDataAndStoresNothing) {
  start_ec("[ec]\nprotocol = brix\n");
  ASSERT_EQ(0, start_link(2));
  int32_t rc;
  read_answer(&rc);
  EXPECT_EQ(10, rc);
  std::string report;
  ASSERT_EQ(0, transdata("abc", 3, &report));
  EXPECT_EQ("send data len: 3 result: 0", report);
  ASSERT_TRUE(ec().wait_writes(1, 5000));
  const auto w = ec().writes()[0];
  EXPECT_TRUE(w.ok) << w.error;
  EXPECT_EQ(2, w.type);
  EXPECT_EQ(0xA1, w.code);
  const std::string payload("\x01testSubtopic\0abc", 17);
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), w.body);
  EXPECT_EQ(-1, transdata("", 0, &report));
}

}  // namespace

namespace {

// The request records of AT+QXRVLEC as the front end builds them.
at_req_cmd ec_request(uint32_t oper, uint32_t value1, uint32_t value2, const char* text1 = nullptr,
                      const char* text2 = nullptr) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.ec.head.at_cmd_id = XRV_AT_CMD_ID_EC;
  r.ec.head.oper = oper;
  r.ec.value1 = value1;
  r.ec.value2 = value2;
  if (text1) std::memcpy(r.ec.value1_text, text1, std::min(std::strlen(text1), sizeof r.ec.value1_text));
  if (text2) std::memcpy(r.ec.value2_text, text2, std::strlen(text2));
  return r;
}

// A setting whose store fails (the disk full) is answered ERROR and changes
// nothing: not the stored record, not the settings in force the query shows and
// the link uses, and a heartbeat period is not taken up by the heartbeat. The
// same setting stored afterwards shows that only the store refused it.
TEST_F(EcAtTest, SettingsWhoseStoreFailsChangeNothing) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  char answer[ECMGR_AT_ANSWER_SIZE];
  auto run = [&](const at_req_cmd& r) {
    return xrv_ulvex_ecmgr_at_request(&r, XRV_AT_REQ_SIZE_EC, answer, sizeof answer);
  };
  // The heartbeat runs every 300 s: a period taken up restarts it.
  struct Case {
    at_req_cmd request;
    uint32_t nv_id;
    const char* file;
  };
  const Case cases[] = {
      {ec_request(1, 0x20, 100), XRV_PAL_NVM_ID_EC_I2C, "ulvex_ecmgr_i2c"},
      {ec_request(2, 5, 3), XRV_PAL_NVM_ID_EC_RETRY, "ulvex_ecmgr_retry"},
      {ec_request(3, 2345, 0), XRV_PAL_NVM_ID_EC_HB, "ulvex_ecmgr_hb"},
      {ec_request(7, 1, 0), XRV_PAL_NVM_ID_EC_URC, "ulvex_ecmgr_urc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string("/data/ulvex/") + c.file;
    const std::string shown = query();
    const std::string stored = root_.read_file(path);
    xrv_diag_sink_clear();
    ASSERT_EQ(0, xrv_seam_host_nv_fail(c.nv_id, XRV_SEAM_NV_WRITE, 1));
    EXPECT_NE(0, run(c.request));
    EXPECT_EQ(shown, query());
    EXPECT_EQ(stored, root_.read_file(path));
    EXPECT_FALSE(xrv_test::diag_contains("ec heartbeat_timer restart success"));
    EXPECT_EQ(0, run(c.request));
    EXPECT_NE(shown, query());
  }
}

TEST_F(EcAtTest, RequestRecordsPickTheirOperation) {
  start_ec("[ec]\nanswer.data = reply:6F6B\n");
  seed_hb(0, 300);  // no status read in flight when the address changes
  ASSERT_EQ(0, start_link(1));
  char answer[ECMGR_AT_ANSWER_SIZE];
  auto run = [&](const at_req_cmd& r, uint32_t length = XRV_AT_REQ_SIZE_EC) {
    return xrv_ulvex_ecmgr_at_request(&r, length, answer, sizeof answer);
  };
  EXPECT_EQ(0, run(ec_request(0, 0, 0)));
  EXPECT_STREQ(kDefaults, answer);
  EXPECT_EQ(0, run(ec_request(1, 32, 100)));
  EXPECT_STREQ("", answer);
  EXPECT_NE(0, run(ec_request(1, 57, 200)));
  EXPECT_EQ(0, run(ec_request(2, 5, 3)));
  EXPECT_NE(0, run(ec_request(2, 300, 5)));
  EXPECT_EQ(0, run(ec_request(3, 0, 0)));
  EXPECT_EQ(0, run(ec_request(3, 60, 0)));
  EXPECT_EQ(0, run(ec_request(7, 9, 0)));
  EXPECT_EQ(0, run(ec_request(0, 0, 0)));
  EXPECT_STREQ(
      "i2c mode: master, i2c speed: 100kb, i2c device addr: 0x20, retry cnt: 5, retry period: 3s, "
      "heartbeat period: 60s,urc report switch: on",
      answer);
  // The address now is 0x20: the simulated EC follows.
  ec().set_address(0x20);
  EXPECT_EQ(0, run(ec_request(5, 0, 0)));
  EXPECT_STREQ("length: 0\r\n", answer);
  EXPECT_EQ(0, run(ec_request(4, 3, 0, nullptr, "A1B2C3")));
  EXPECT_STREQ("send data len: 3 result: 0", answer);
  ASSERT_TRUE(xrv_test::wait_until([&] {
    run(ec_request(5, 0, 0));
    return std::string(answer) == "length: 2\r\nok";
  }));
  EXPECT_NE(0, run(ec_request(4, 257, 0, nullptr, "x")));
  EXPECT_EQ(0, run(ec_request(6, 0, 0, "0003")));
  EXPECT_STREQ("Time: 00-00-00 00:00:00, Charging state: 255, battary: 0%\r\n", answer);
  EXPECT_NE(0, run(ec_request(6, 0, 0, "0004")));
  EXPECT_NE(0, run(ec_request(6, 0, 0, "00030003")));  // eight characters, no terminator
  // Records the dispatcher should never pass on.
  EXPECT_NE(0, run(ec_request(8, 0, 0)));
  EXPECT_TRUE(xrv_test::diag_contains("oper code invalid"));
  EXPECT_NE(0, run(ec_request(0, 0, 0), XRV_AT_REQ_SIZE_EC - 1));
  EXPECT_TRUE(xrv_test::diag_contains("msg len invalid"));
  at_req_cmd other = ec_request(0, 0, 0);
  other.head.at_cmd_id = XRV_AT_CMD_ID_LOG;
  EXPECT_NE(0, run(other));
}

}  // namespace

namespace {

// What differs by the EC's maker, asked at each call: the host's transparent
// data goes to a tqe or a brix EC (a maker the link does not know takes none,
// with no text), its answers are read back only from a tqe EC or an unknown
// one, and the platform data limit is the protocol's. The client chooses its
// event rows by the protocol of the maker.
TEST_F(EcAtTest, WhatDiffersByMaker) {
  struct Case {
    int oem;
    uint32_t protocol;
    bool takes_data;
    int32_t read_rc;
    uint16_t data_max;
  };
  const Case cases[] = {
      {1, ECMGR_PROTOCOL_TQE, true, 0, 4085},
      {2, ECMGR_PROTOCOL_BRIX, true, 10, 1272},
      {3, ECMGR_PROTOCOL_NONE, false, 0, 4085},
      {5, ECMGR_PROTOCOL_NONE, false, 0, 4085},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oem);
    xrv_seam_host_set_oem(c.oem);
    EXPECT_EQ(c.protocol, xrv_ulvex_ecmgr_protocol_of(static_cast<uint32_t>(c.oem)));
    EXPECT_EQ(c.data_max, xrv_ulvex_ecmgr_trans_data_max());
    int32_t rc = -2;
    read_answer(&rc);
    EXPECT_EQ(c.read_rc, rc);
    std::string report;
    const int32_t sent = transdata("A1", 2, &report);
    if (c.takes_data) {
      // No link runs: the send is refused, and its value reported.
      EXPECT_EQ("send data len: 2 result: " + std::to_string(sent), report);
    } else {
      EXPECT_EQ(-1, sent);
      EXPECT_EQ("", report);
    }
  }
  EXPECT_EQ(ECMGR_PROTOCOL_NONE, xrv_ulvex_ecmgr_protocol_of(0));
  EXPECT_EQ(ECMGR_PROTOCOL_NONE, xrv_ulvex_ecmgr_protocol_of(258));
  xrv_seam_host_set_oem(1);
}

}  // namespace
