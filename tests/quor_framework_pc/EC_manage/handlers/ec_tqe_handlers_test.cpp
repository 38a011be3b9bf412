// The tqe command handlers, every register and status, driven from the simulated
// EC through the EC link's threads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ec_handlers_fixture.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"

namespace {

using ec_handlers::Bytes;
using xrv_test::ScriptedClient;

const char kModule[] =
    "[identity]\nimei = 864508030000001\nfirmware = ABCDEFGHIJKLMNOPQRSTUVWXYZ1234_extra\n"
    "[at]\neid = 89049032004008882600012345678901\n"
    "reply.AT+QXOEMUSBID = \\r\\n+QXOEMUSBID:2C7C,0125\\r\\n\\r\\nOK\\r\\n\n";

class TqeHandlersTest : public ec_handlers::EcHandlersTest {};

TEST_F(TqeHandlersTest, IdentityRegisters) {
  start_all(kModule, 1);
  auto r = ask(tqe(0x30, 0x3000));
  EXPECT_EQ(0xB0, r.type);
  EXPECT_EQ(0x3000, r.reg);
  EXPECT_EQ(26u, r.raw.size());
  Bytes imei = {0, 0x0F};
  for (char c : std::string("864508030000001")) imei.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(imei, r.body);
  r = ask(tqe(0x30, 0x3001));
  EXPECT_EQ(
      Bytes({0, 0x10, 0x89, 0x04, 0x90, 0x32, 0x00, 0x40, 0x08, 0x88, 0x26, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01}),
      r.body);
  // The version text's whole length, then its first 22 characters.
  r = ask(tqe(0x30, 0x3002));
  Bytes fw = {0, 30};
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUV")) fw.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(fw, r.body);
  r = ask(tqe(0x30, 0x3004));
  EXPECT_EQ(Bytes({0, 0x2C, 0x7C, 0x01, 0x25}), r.body);
}

TEST_F(TqeHandlersTest, IdentityRegistersThatCannotBeServedAnswerStatus2) {
  start_all(
      "[identity]\nfirmware = ABCDEFGHIJKLMNOPQRSTU_x\n[at]\neid = 8904903200400888260001234567890g\n"
      "reply.AT+QXOEMUSBID = \\r\\n+QXOEMUSBID: 2C7C,0125\\r\\n\\r\\nOK\\r\\n\n",
      1);
  // A 21-character version, an EID with a letter outside hexadecimal, a USB id
  // text that does not convert.
  for (uint16_t reg : {0x3002, 0x3001, 0x3004}) {
    auto r = ask(tqe(0x30, reg));
    EXPECT_EQ(Bytes({2}), r.body) << std::hex << reg;
  }
}

TEST_F(TqeHandlersTest, EidInLowerCaseConvertsAsUpperCase) {
  start_all("[at]\neid = 89049032004008882600012345abcdef\n", 1);
  auto r = ask(tqe(0x30, 0x3001));
  ASSERT_EQ(18u, r.body.size());
  EXPECT_EQ(Bytes({0xAB, 0xCD, 0xEF}), Bytes(r.body.end() - 3, r.body.end()));
}

struct Row {
  const char* name;
  uint8_t type;
  uint16_t reg;
  Bytes body;
  uint32_t event;                                    // the event the client answers, 0 for none
  std::function<void(void*, ecmgr_result*)> client;  // its answer
  Bytes reply;                                       // status and value
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class TqeRegisterTest : public TqeHandlersTest, public ::testing::WithParamInterface<Row> {};

TEST_P(TqeRegisterTest, Answer) {
  const Row& c = GetParam();
  start_all("", 1);
  if (c.event) client_.on(c.event, c.client);
  client_.data_size(ECMGR_EVENT_MODEM_CTRL_SET, 1);
  client_.data_size(ECMGR_EVENT_MODEM_DIAG_SET, 1);
  client_.data_size(ECMGR_EVENT_SERVER_CONN_SET, 1);
  auto r = ask(tqe(c.type, c.reg, c.body));
  EXPECT_EQ(c.type | 0x80, r.type);
  EXPECT_EQ(c.reg, r.reg);
  EXPECT_EQ(c.reply, r.body);
}

// Client answers.
std::function<void(void*, ecmgr_result*)> value_u8(uint8_t v) {
  return [v](void*, ecmgr_result* r) {
    *static_cast<uint8_t*>(r->p_data) = v;
    r->result = 0;
  };
}
std::function<void(void*, ecmgr_result*)> value_u32(uint32_t v) {
  return [v](void*, ecmgr_result* r) {
    *static_cast<uint32_t*>(r->p_data) = v;
    r->result = 0;
  };
}
std::function<void(void*, ecmgr_result*)> mode_pair(uint8_t wm, uint8_t usage) {
  return [wm, usage](void*, ecmgr_result* r) {
    auto* p = static_cast<uint8_t*>(r->p_data);
    p[0] = wm;
    p[1] = usage;
    r->result = 0;
  };
}
std::function<void(void*, ecmgr_result*)> result(int32_t v) {
  return [v](void*, ecmgr_result* r) { r->result = v; };
}
// Fills the preset value but keeps the failure: the value is not used.
std::function<void(void*, ecmgr_result*)> value_without_result() {
  return [](void*, ecmgr_result* r) { *static_cast<uint8_t*>(r->p_data) = 1; };
}

const std::vector<Row> kRows = {
    // read modem: the connection state codes
    {"state_2_not_registered", 0x30, 0x3050, {}, 0x2a, value_u32(2), {0, 1}},
    {"state_0_registered", 0x30, 0x3050, {}, 0x2a, value_u32(0), {0, 2}},
    {"state_3", 0x30, 0x3050, {}, 0x2a, value_u32(3), {0, 3}},
    {"state_4_idle", 0x30, 0x3050, {}, 0x2a, value_u32(4), {0, 4}},
    {"state_5_connecting", 0x30, 0x3050, {}, 0x2a, value_u32(5), {0, 5}},
    {"state_1_connected", 0x30, 0x3050, {}, 0x2a, value_u32(1), {0, 6}},
    {"state_6_disconnecting", 0x30, 0x3050, {}, 0x2a, value_u32(6), {0, 7}},
    {"state_other", 0x30, 0x3050, {}, 0x2a, value_u32(9), {0, 1}},
    {"state_no_client", 0x30, 0x3050, {}, 0, nullptr, {2}},
    {"module_mode", 0x30, 0x3051, {}, 0x2c, mode_pair(1, 1), {0, 1, 1}},
    {"module_mode_5_usage_0", 0x30, 0x3051, {}, 0x2c, mode_pair(5, 0), {0, 0, 1}},
    {"module_mode_usage_2", 0x30, 0x3051, {}, 0x2c, mode_pair(2, 2), {0, 2, 2}},
    {"module_mode_unset", 0x30, 0x3051, {}, 0x2c, mode_pair(1, 0xFF), {2}},
    {"service_mode_2", 0x30, 0x3060, {}, 0x02, value_u8(2), {0, 2}},
    {"service_mode_7", 0x30, 0x3060, {}, 0x02, value_u8(7), {0, 0}},
    {"service_mode_get_refused", 0x30, 0x3060, {}, 0x02, value_without_result(), {2}},
    {"diag_on", 0x30, 0x3061, {}, 0x04, value_u8(1), {0, 1}},
    {"diag_other", 0x30, 0x3061, {}, 0x04, value_u8(3), {0, 0}},
    {"read_3003_unserved", 0x30, 0x3003, {}, 0, nullptr, {1}},
    {"read_30C0_unserved", 0x30, 0x30C0, {}, 0, nullptr, {1}},
    {"read_3100_unknown", 0x30, 0x3100, {}, 0, nullptr, {1}},
    // write modem
    {"service_mode_set", 0x40, 0x4060, {2}, 0x01, result(0), {0}},
    {"service_mode_3", 0x40, 0x4060, {3}, 0x01, result(0), {3}},
    {"service_mode_two_bytes", 0x40, 0x4060, {1, 1}, 0x01, result(0), {2}},
    {"service_mode_refused", 0x40, 0x4060, {1}, 0x01, result(1), {4}},
    {"service_mode_no_client", 0x40, 0x4060, {1}, 0, nullptr, {4}},
    {"diag_set", 0x40, 0x4061, {1}, 0x03, result(0), {0}},
    {"diag_2", 0x40, 0x4061, {2}, 0x03, result(0), {3}},
    {"write_4062", 0x40, 0x4062, {0, 1, 2}, 0, nullptr, {1}},
    {"write_unknown", 0x40, 0x4099, {0}, 0, nullptr, {1}},
    // control modem
    {"connect", 0x50, 0x5001, {1}, 0x29, result(0), {0}},
    {"disconnect_refused", 0x50, 0x5001, {0}, 0x29, result(1), {4}},
    {"connect_2", 0x50, 0x5001, {2}, 0x29, result(0), {3}},
    {"connect_two_bytes", 0x50, 0x5001, {1, 0}, 0x29, result(0), {2}},
    {"profile_check", 0x50, 0x8000, {}, 0x05, result(0), {0}},
    {"profile_check_no_client", 0x50, 0x8000, {}, 0, nullptr, {4}},
    {"control_5000", 0x50, 0x5000, {1}, 0, nullptr, {1}},
    {"control_5020", 0x50, 0x5020, {1}, 0, nullptr, {1}},
    {"control_unknown", 0x50, 0x5555, {1}, 0, nullptr, {1}},
    // transparent data for the cloud
    {"trans_uploaded", 0x70, 0x7000, {3, 0, 'a', 'b', 'c'}, 0x10, result(0), {0}},
    {"trans_not_connected", 0x70, 0x7000, {1, 0, 'a'}, 0x10, result(2), {2}},
    {"trans_refused", 0x70, 0x7000, {1, 0, 'a'}, 0x10, result(1), {4}},
    {"trans_no_client", 0x70, 0x7000, {1, 0, 'a'}, 0, nullptr, {4}},
    {"trans_body_2", 0x70, 0x7000, {0, 0}, 0x10, result(0), {1}},
    {"trans_length_mismatch", 0x70, 0x7000, {3, 0, 'a', 'b'}, 0x10, result(0), {1}},
    // a body the analysis refuses: the universal error answer
    {"control_without_body", 0x50, 0x5001, {}, 0, nullptr, {0xA2}},
};

INSTANTIATE_TEST_SUITE_P(Registers, TqeRegisterTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

TEST_F(TqeHandlersTest, EventDataReachTheClient) {
  start_all("", 1);
  client_.on(ECMGR_EVENT_MODEM_CTRL_SET, result(0));
  client_.data_size(ECMGR_EVENT_MODEM_CTRL_SET, 1);
  client_.on(ECMGR_EVENT_TRANS_DATA, result(0));
  ask(tqe(0x40, 0x4060, {2}));
  Bytes data(10);
  for (uint8_t i = 0; i < 10; ++i) data[i] = static_cast<uint8_t>(0xF0 + i);
  Bytes body = {10, 0};
  body.insert(body.end(), data.begin(), data.end());
  ask(tqe(0x70, 0x7000, body));
  ASSERT_EQ(1u, client_.seen(ECMGR_EVENT_MODEM_CTRL_SET).size());
  EXPECT_EQ(Bytes({2}), client_.seen(ECMGR_EVENT_MODEM_CTRL_SET)[0].data);
  ASSERT_EQ(1u, client_.seen(ECMGR_EVENT_TRANS_DATA).size());
  EXPECT_EQ(data, client_.seen(ECMGR_EVENT_TRANS_DATA)[0].data);
  // Refused bodies and values never reach the client.
  ask(tqe(0x40, 0x4060, {3}));
  ask(tqe(0x70, 0x7000, {0, 0}));
  EXPECT_EQ(1u, client_.seen(ECMGR_EVENT_MODEM_CTRL_SET).size());
  EXPECT_EQ(1u, client_.seen(ECMGR_EVENT_TRANS_DATA).size());
}

TEST_F(TqeHandlersTest, FramesAtTheLengthLimit) {
  start_all("", 1);
  client_.on(ECMGR_EVENT_TRANS_DATA, result(0));
  // 4096 bytes: 4085 bytes of data.
  Bytes body = {0xF5, 0x0F};
  body.resize(4087, 0x5A);
  Bytes frame = tqe(0x70, 0x7000, body);
  ASSERT_EQ(4096u, frame.size());
  EXPECT_EQ(Bytes({0}), ask(frame).body);
  ASSERT_EQ(1u, client_.seen(ECMGR_EVENT_TRANS_DATA).size());
  EXPECT_EQ(4085u, client_.seen(ECMGR_EVENT_TRANS_DATA)[0].data.size());
  // A length field of 4097 is refused after the head: read out, dropped, not answered.
  body.push_back(0x5A);
  frame = tqe(0x70, 0x7000, body);
  ASSERT_EQ(4097u, frame.size());
  EXPECT_TRUE(unanswered(frame));
  EXPECT_TRUE(xrv_test::diag_contains("data_len: 4097 is too large"));
}

TEST_F(TqeHandlersTest, MalformedFramesAndCodesTheModuleDoesNotTake) {
  start_all("", 1);
  // A length field of 5: read as 5 bytes, answered as a read-EC answer for
  // register 0 with error 0xA2.
  Bytes five = {0x7E, 0x39, 0x30, 0x05, 0x00, 0x00, 0x30, 0x00, 0x7F};
  auto r = ask(five);
  EXPECT_EQ(0x80, r.type);
  EXPECT_EQ(0x0000, r.reg);
  EXPECT_EQ(Bytes({0xA2}), r.body);
  EXPECT_EQ(10u, r.raw.size());
  // A command with a wrong checksum: its answer code, register and 0xA3.
  r = ask(xrv_sim::ecwire::tqe_damaged(tqe(0x30, 0x3050), xrv_sim::ecwire::Damage::Checksum));
  EXPECT_EQ(0xB0, r.type);
  EXPECT_EQ(0x3050, r.reg);
  EXPECT_EQ(Bytes({0xA3}), r.body);
  r = ask(xrv_sim::ecwire::tqe_damaged(tqe(0x40, 0x4060, {1}), xrv_sim::ecwire::Damage::End));
  EXPECT_EQ(0xC0, r.type);
  EXPECT_EQ(Bytes({0xA4}), r.body);
  // Requests of the module's own kinds from the EC.
  for (uint8_t type : {0x00, 0x10, 0x20}) {
    r = ask(tqe(type, 0x0003, {1}));
    EXPECT_EQ(type | 0x80, r.type);
    EXPECT_EQ(Bytes({0xA2}), r.body);
  }
  // Answers the module never asked for, unknown codes and key negotiation get none.
  for (uint8_t type : {0xB0, 0xC0, 0xD0, 0x35}) EXPECT_TRUE(unanswered(tqe(type, 0x3000, {0}))) << int(type);
  EXPECT_TRUE(unanswered(tqe(0x60, 0x6000, {1, 2})));
  EXPECT_TRUE(unanswered(tqe(0x70, 0x7001, {1, 0, 9})));
  EXPECT_TRUE(xrv_test::diag_contains("commandid is error"));
  // A command that gets no answer right after one that did hands over nothing.
  ask(tqe(0x30, 0x3003));
  EXPECT_TRUE(unanswered(tqe(0x70, 0x7001, {1, 0, 9})));
}

// The handle operation on its own: the error bytes of the checks that the read
// never lets through (start and address), and what it hands over.
TEST_F(TqeHandlersTest, HandleOperationErrorBytes) {
  xrv_ulvex_ecmgr_config_init(1);
  uint8_t kind;
  void* data;
  uint16_t len;
  Bytes f = xrv_sim::ecwire::tqe_frame(0x39, 0x30, 0x3000, {});
  const struct {
    xrv_sim::ecwire::Damage damage;
    uint8_t byte;
  } cases[] = {{xrv_sim::ecwire::Damage::Start, 0xA0},
               {xrv_sim::ecwire::Damage::Address, 0xA1},
               {xrv_sim::ecwire::Damage::LengthField, 0xA2},
               {xrv_sim::ecwire::Damage::Checksum, 0xA3},
               {xrv_sim::ecwire::Damage::End, 0xA4}};
  for (const auto& c : cases) {
    Bytes bad = xrv_sim::ecwire::tqe_damaged(f, c.damage);
    ASSERT_EQ(0, xrv_ulvex_ecmgr_data_handle_method(bad.data(), static_cast<uint16_t>(bad.size()), &kind, &data, &len));
    ASSERT_EQ(ECMGR_HANDLE_REPLY, kind);
    ASSERT_EQ(10, len);
    Bytes reply(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
    xrv_pal_free(data);
    EXPECT_EQ(xrv_sim::ecwire::tqe_frame(0x39, 0xB0, 0x3000, {c.byte}), reply);
  }
  // An answer that fails its analysis is no command: nothing to answer, the error back.
  Bytes answer = xrv_sim::ecwire::tqe_damaged(xrv_sim::ecwire::tqe_frame(0x39, 0xF0, 0x7000, {0}),
                                              xrv_sim::ecwire::Damage::Checksum);
  EXPECT_EQ(TQE_ERR_CHECKSUM, xrv_ulvex_ecmgr_data_handle_method(answer.data(), static_cast<uint16_t>(answer.size()),
                                                                 &kind, &data, &len));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(7, xrv_ulvex_ecmgr_data_handle_method(nullptr, 9, &kind, &data, &len));
  EXPECT_EQ(0x70, xrv_ulvex_ecmgr_rsp_type_to_req(0xF0));
  EXPECT_EQ(0xFF, xrv_ulvex_ecmgr_rsp_type_to_req(0x70));
  EXPECT_EQ(0xB0, xrv_ulvex_ecmgr_req_type_to_rsp(0x30));
  EXPECT_EQ(0xFF, xrv_ulvex_ecmgr_req_type_to_rsp(0xB0));
  xrv_ulvex_ecmgr_config_clear();
}

TEST_F(TqeHandlersTest, Data2Bcd) {
  uint8_t out[8];
  EXPECT_EQ(3, xrv_ulvex_ecmgr_data2bcd("0aFf19", 6, out));
  EXPECT_EQ(Bytes({0x0A, 0xFF, 0x19}), Bytes(out, out + 3));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data2bcd("0aF", 3, out));
  EXPECT_TRUE(xrv_test::diag_contains("data_buf_len is error."));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data2bcd("0g", 2, out));
  EXPECT_TRUE(xrv_test::diag_contains("data_buf is error."));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data2bcd("", 0, out));
}

// The module's requests and the EC's answers to them.
class TqeAnswersTest : public TqeHandlersTest {
 protected:
  xrv_test::ResultSink sink_;
  int32_t send(const Bytes& data, intptr_t tag) {
    ecmgr_trans_buf buf = {const_cast<uint8_t*>(data.data()), static_cast<uint16_t>(data.size())};
    return xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &buf, xrv_test::ResultSink::callback, sink_.arg(tag));
  }
};

TEST_F(TqeAnswersTest, StatusAnswerReachesTheKeptPowerStatus) {
  seed_hb(1, 300);
  start_all("[ec]\ntime = 2024-05-17 13:45:59\ncharging = 1\nbattery = 80\n", 1);
  ecmgr_power_status st;
  ASSERT_TRUE(xrv_test::wait_until([&] {
    xrv_ulvex_ecmgr_power_status_get(&st);
    return st.charging_sta != 0xFF;
  }));
  const ecmgr_power_status want = {24, 5, 17, 13, 45, 59, 1, 80};
  EXPECT_EQ(0, std::memcmp(&want, &st, sizeof st));
}

// A failed or malformed status answer closes the read but keeps the last status.
TEST_F(TqeAnswersTest, BadStatusAnswersKeepTheStatus) {
  seed_hb(1, 300);
  start_all("[ec]\nanswer.status = silent\n", 1);
  ASSERT_TRUE(ec().wait_writes(1, 5000));
  ec().send(xrv_sim::ecwire::tqe_frame(0x39, 0x80, 3, {0, 7, 0x24, 0x05, 0x17, 0x13, 0x45, 0x59, 0x01, 0x50}));
  ASSERT_TRUE(xrv_test::wait_diag("isr error.", 15000));
  ASSERT_TRUE(xrv_test::wait_until([] { return xrv_ulvex_ecmgr_data_count() == 0; }));
  ecmgr_power_status st;
  xrv_ulvex_ecmgr_power_status_get(&st);
  EXPECT_EQ(0xFF, st.charging_sta);
  EXPECT_TRUE(xrv_test::wait_diag("result: 1", 15000));  // the heartbeat's send ends without a status
  // The pending read is not retried after its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(1u, ec().write_count());
}

TEST_F(TqeAnswersTest, BadChecksumAnswerLeavesItsFramePendingAndRetried) {
  start_all("[ec]\nanswer.data = damage:checksum\n", 1);
  seed_retry(2, 1);
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1, 10000));
  EXPECT_EQ(1, sink_.results()[0].result);
  size_t data_writes = 0;
  for (const auto& w : ec().writes()) data_writes += w.type == 0x70 ? 1 : 0;
  EXPECT_EQ(3u, data_writes);
}

TEST_F(TqeAnswersTest, TransparentDataAnswers) {
  seed_retry(2, 100);  // no resend and no give-up while a case runs
  start_all("[ec]\nanswer.data = silent\n", 1);
  struct {
    Bytes body;  // after the register
    int32_t result;
    bool has_data;
    Bytes data;
  } cases[] = {
      {{0, 5, 0, 'h', 'e', 'l', 'l', 'o'}, 0, true, {'h', 'e', 'l', 'l', 'o'}},
      {{0, 6, 0, 'h', 'e', 'l', 'l', 'o'}, 1, false, {}},  // inner length off: a garbled answer fails
      {{0, 4, 0, 'h', 'e', 'l', 'l', 'o'}, 1, false, {}},
      {{0, 0, 0, 'x'}, 1, false, {}},  // inner length 0
      {{0}, 0, false, {}},
      {{3}, 1, false, {}},
      {{0, 9}, 1, false, {}},  // one byte of reply data
  };
  intptr_t tag = 0;
  for (const auto& c : cases) {
    ++tag;
    ASSERT_EQ(0, send({static_cast<uint8_t>(tag)}, tag));
    ASSERT_TRUE(xrv_test::wait_until([&] { return xrv_ulvex_ecmgr_data_count() == 1; }));
    ec().send(xrv_sim::ecwire::tqe_frame(0x39, 0xF0, 0x7000, c.body));
    ASSERT_TRUE(sink_.wait(static_cast<size_t>(tag)));
    const auto r = sink_.results().back();
    EXPECT_EQ(tag, r.tag);
    EXPECT_EQ(c.result, r.result) << tag;
    EXPECT_EQ(c.has_data, r.has_data) << tag;
    EXPECT_EQ(c.data, r.data) << tag;
  }
  // An answer for another register still completes message 1, with failure, at
  // once: the frame leaves the pending list and is not resent.
  const size_t results = sink_.results().size();
  ASSERT_EQ(0, send({0x77}, 99));
  ASSERT_TRUE(xrv_test::wait_until([&] { return xrv_ulvex_ecmgr_data_count() == 1; }));
  ec().send(xrv_sim::ecwire::tqe_frame(0x39, 0xF0, 0x7001, {0}));
  ASSERT_TRUE(sink_.wait(results + 1));  // the give-up would come only after 300 s
  const auto r = sink_.results().back();
  EXPECT_EQ(99, r.tag);
  EXPECT_EQ(1, r.result);
  EXPECT_FALSE(r.has_data);
  EXPECT_TRUE(xrv_test::diag_contains("commandid is error"));
  // The receive thread drops the frame right after the answer's result.
  EXPECT_TRUE(xrv_test::wait_until(
      [] { return xrv_ulvex_ecmgr_data_count() == 0 && xrv_ulvex_ecmgr_retry_slots_busy() == 0; }));
  ASSERT_TRUE(ec().wait_idle(5000));
  size_t writes = 0;
  for (const auto& w : ec().writes()) writes += (w.type == 0x70 && w.body.size() == 3 && w.body[2] == 0x77) ? 1 : 0;
  EXPECT_EQ(1u, writes);
  EXPECT_EQ(results + 1, sink_.results().size());
}

TEST_F(TqeAnswersTest, WriteEcAnswerIsOnlyLogged) {
  start_all("", 1);
  uint8_t data[] = {1};
  ecmgr_trans_buf buf = {data, 1};
  ASSERT_EQ(0, xrv_ulvex_ecmgr_msg_send(ECMGR_MSG_WRITE_EC, &buf));
  ASSERT_TRUE(xrv_test::wait_diag("result: 0x00", 15000));
  ASSERT_TRUE(ec().wait_idle(5000));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
}

// Which traffic postpones the heartbeat: every frame written but the module's
// status read, every frame received that passes the analysis but the status answer.
struct HbCase {
  const char* name;
  Bytes frame;  // sent by the EC at short intervals
  bool postpones;
};

void PrintTo(const HbCase& c, std::ostream* os) { *os << c.name; }

class TqeHeartbeatTest : public TqeHandlersTest, public ::testing::WithParamInterface<HbCase> {};

TEST_P(TqeHeartbeatTest, Restart) {
  seed_hb(1, 15);
  start_all("", 1, 100);  // a period of 1.5 s
  auto status_reads = [&] {
    size_t n = 0;
    for (const auto& w : ec().writes()) n += (w.type == 0x00 && w.reg == 3) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(xrv_test::wait_until([&] { return status_reads() == 1; }));
  ASSERT_TRUE(ec().wait_idle(5000));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  while (std::chrono::steady_clock::now() < until) {
    ec().send(GetParam().frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (GetParam().postpones) {
    EXPECT_EQ(1u, status_reads());
  } else {
    EXPECT_GE(status_reads(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TqeHeartbeatTest,
    ::testing::Values(HbCase{"read_command", xrv_sim::ecwire::tqe_frame(0x39, 0x30, 0x3003, {}), true},
                      HbCase{"key_negotiation", xrv_sim::ecwire::tqe_frame(0x39, 0x60, 0x6000, {1}), true},
                      HbCase{"status_answer", xrv_sim::ecwire::tqe_frame(0x39, 0x80, 3, {0, 7}), false},
                      HbCase{"register_3_command", xrv_sim::ecwire::tqe_frame(0x39, 0x30, 3, {}), false},
                      HbCase{"unknown_code", xrv_sim::ecwire::tqe_frame(0x39, 0xB0, 0x3000, {0}), false}),
    [](const ::testing::TestParamInfo<HbCase>& i) { return std::string(i.param.name); });

}  // namespace
