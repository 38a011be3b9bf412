// The EC link's shared pieces on their own: the result records behind the
// message result slots, the pending list and its matching keys, the I2C
// configuration's conversion and the interrupt's semaphore and level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_at.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Got {
  int calls = 0;
  int32_t result = -9;
  bool has_data = false;
};

void record_cb(ecmgr_result* r, void* arg) {
  auto* g = static_cast<Got*>(arg);
  ++g->calls;
  g->result = r->result;
  g->has_data = r->p_data != nullptr;
}

class EcManageTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_ulvex_ecmgr_config_init(1);
    xrv_ulvex_ecmgr_data_list_init();
  }
  void TearDown() override {
    xrv_ulvex_ecmgr_data_list_deinit();
    xrv_ulvex_ecmgr_msg_records_clear();
    xrv_ulvex_ecmgr_config_clear();
    RootedTest::TearDown();
  }
  // A heap frame the pending list can own.
  static ecmgr_send_data frame(const Bytes& b) {
    auto* p = static_cast<uint8_t*>(xrv_pal_malloc(static_cast<uint32_t>(b.size())));
    std::memcpy(p, b.data(), b.size());
    return ecmgr_send_data{ECMGR_DATA_TYPE_CMD, static_cast<uint16_t>(b.size()), p};
  }
};

TEST_F(EcManageTest, ResultRecords) {
  const Bytes f = {0x7E, 0x39, 0x70, 0x0B, 0x00, 0x00, 0x70, 0x00, 0x00, 0xB1, 0x7F};
  Got got;
  const uint32_t token = xrv_ulvex_ecmgr_msg_record_open(ECMGR_MSG_TRANS_DATA, f.data(), 11, record_cb, &got);
  ASSERT_NE(0u, token);
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_open(44, f.data(), 11, record_cb, &got));
  EXPECT_EQ(2, xrv_ulvex_ecmgr_msg_rsp_id(f.data(), 11));
  Bytes other = f;
  other[8] ^= 1;
  EXPECT_EQ(0xFF, xrv_ulvex_ecmgr_msg_rsp_id(other.data(), 11));
  EXPECT_EQ(0xFF, xrv_ulvex_ecmgr_msg_rsp_id(nullptr, 11));
  EXPECT_TRUE(xrv_test::diag_contains("ec_data is error"));
  ecmgr_result r = {0, nullptr};
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_msg_rsp_handle(3, &r));
  EXPECT_TRUE(xrv_test::diag_contains("msg rsp: 0x03 result cb can not be handle"));
  EXPECT_EQ(7, xrv_ulvex_ecmgr_msg_rsp_handle(2, nullptr));
  // An answer reaches only a send whose frame an answer matched.
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_msg_rsp_handle(2, &r));
  EXPECT_TRUE(xrv_test::diag_contains("msg rsp: 0x02 callback is null"));
  xrv_ulvex_ecmgr_msg_record_answered(token);
  EXPECT_EQ(0, xrv_ulvex_ecmgr_msg_rsp_handle(2, &r));
  EXPECT_EQ(1, got.calls);
  EXPECT_EQ(0, got.result);
  // Once answered, nothing more: neither a second answer nor a failure.
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_msg_rsp_handle(2, &r));
  xrv_ulvex_ecmgr_msg_record_fail(token);
  EXPECT_EQ(1, got.calls);
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_count());
}

TEST_F(EcManageTest, PendingListMatchesTheOldestAndHoldsTen) {
  ecmgr_send_data a = frame({0x7E, 0x39, 0x70, 0x0B, 0x00, 0x00, 0x70, 0x01, 0x00, 0xB2, 0x7F});
  ecmgr_send_data b = frame({0x7E, 0x39, 0x70, 0x0B, 0x00, 0x00, 0x70, 0x02, 0x00, 0xB3, 0x7F});
  ecmgr_send_data* sa = xrv_ulvex_ecmgr_data_save(&a);
  ecmgr_send_data* sb = xrv_ulvex_ecmgr_data_save(&b);
  ASSERT_NE(nullptr, sa);
  ASSERT_NE(nullptr, sb);
  EXPECT_EQ(sa, xrv_ulvex_ecmgr_data_find(&a));
  EXPECT_EQ(nullptr, xrv_ulvex_ecmgr_data_find2(0x70, 0x7000, nullptr, nullptr));
  // A transparent-data answer matches the older of two.
  EXPECT_EQ(sa, xrv_ulvex_ecmgr_data_find2(0x70, 0x7000, xrv_ulvex_ecmgr_frame_type_get, xrv_ulvex_ecmgr_reg_id_get));
  // The matched one is taken: the next answer gets the other.
  EXPECT_EQ(sb, xrv_ulvex_ecmgr_data_find2(0x70, 0, xrv_ulvex_ecmgr_frame_type_get, nullptr));
  xrv_ulvex_ecmgr_data_del(sa);
  xrv_ulvex_ecmgr_data_del(sb);
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
  // Ten entries; the eleventh is refused and nothing is dropped.
  for (uint8_t i = 0; i < 10; ++i) {
    ecmgr_send_data d = frame({0x7E, 0x39, 0x00, 0x09, 0x00, i, 0x00, 0x00, 0x7F});
    ASSERT_NE(nullptr, xrv_ulvex_ecmgr_data_save(&d));
  }
  ecmgr_send_data extra = frame({1, 2, 3});
  EXPECT_EQ(nullptr, xrv_ulvex_ecmgr_data_save(&extra));
  EXPECT_TRUE(xrv_test::diag_contains("list is full"));
  EXPECT_TRUE(xrv_test::diag_contains("critical event of EC_SRV, error 2404"));
  EXPECT_EQ(10u, xrv_ulvex_ecmgr_data_count());
  xrv_pal_free(extra.data);
}

// A read-EC answer for register 3 matches the pending read, not a write to register 3.
TEST_F(EcManageTest, AnswerKeysMatchTypeAndRegister) {
  ecmgr_send_data write3 = frame({0x7E, 0x39, 0x10, 0x0A, 0x00, 0x03, 0x00, 0x01, 0xCD, 0x7F});
  ecmgr_send_data read3 = frame({0x7E, 0x39, 0x00, 0x09, 0x00, 0x03, 0x00, 0xC3, 0x7F});
  ecmgr_send_data* w = xrv_ulvex_ecmgr_data_save(&write3);
  ecmgr_send_data* r = xrv_ulvex_ecmgr_data_save(&read3);
  EXPECT_EQ(r, xrv_ulvex_ecmgr_data_find2(xrv_ulvex_ecmgr_rsp_type_to_req(0x80), 3, xrv_ulvex_ecmgr_frame_type_get,
                                          xrv_ulvex_ecmgr_reg_id_get));
  EXPECT_NE(w, r);
  xrv_ulvex_ecmgr_data_del(w);
  xrv_ulvex_ecmgr_data_del(r);
  // brix: a response answers the oldest modem event, whatever its code.
  ecmgr_send_data ev1 = frame({0x82, 0x81, 0x05, 0x00, 0x3C});
  ecmgr_send_data ev2 = frame({0x82, 0x80, 0x06, 0x00, 0x02, 0x11});
  ecmgr_send_data* e1 = xrv_ulvex_ecmgr_data_save(&ev1);
  xrv_ulvex_ecmgr_data_save(&ev2);
  EXPECT_EQ(e1, xrv_ulvex_ecmgr_data_find2(2, 0, xrv_ulvex_ecmgr_packet_type_get, nullptr));
}

TEST_F(EcManageTest, I2cConfigurationConversion) {
  const struct {
    ecmgr_i2c_cfg in;
    xrv_pal_i2c_cfg out;
  } cases[] = {
      {{2, 1, 0x39, 0, 0}, {1, 0, 0x39, 0}},
      {{1, 2, 0x20, 0, 1}, {0, 1, 0x20, 1}},
      {{0, 3, 0x10, 0, 0}, {0, 2, 0x10, 0}},
      {{2, 9, 0x11, 0, 7}, {1, 2, 0x11, 1}},
  };
  for (const auto& c : cases) {
    xrv_pal_i2c_cfg out;
    std::memset(&out, 0xEE, sizeof out);
    xrv_ulvex_ecmgr_i2c_config_switch(&c.in, &out);
    EXPECT_EQ(c.out.i2c_controller_mode, out.i2c_controller_mode);
    EXPECT_EQ(c.out.i2c_bit_rate, out.i2c_bit_rate);
    EXPECT_EQ(c.out.i2c_slave_address, out.i2c_slave_address);
    EXPECT_EQ(c.out.i2c_address_width, out.i2c_address_width);
  }
}

TEST_F(EcManageTest, InterruptSemaphoreAndLevel) {
  ASSERT_EQ(0, xrv_ulvex_ecmgr_i2c_int_init());
  // Two interrupts before the reader waits let it pass two waits.
  xrv_ulvex_ecmgr_i2c_int_cb(0);
  xrv_ulvex_ecmgr_i2c_int_cb(0);
  xrv_ulvex_ecmgr_i2c_int_wait();
  xrv_ulvex_ecmgr_i2c_int_wait();
  // Without tracking the level reads 0 whatever happened.
  EXPECT_EQ(0, xrv_ulvex_ecmgr_i2c_int_sta_get());
  xrv_ulvex_ecmgr_i2c_int_mode_set(1);
  EXPECT_EQ(ECMGR_INT_LEVEL_NONE, xrv_ulvex_ecmgr_i2c_int_sta_get());
  xrv_ulvex_ecmgr_i2c_int_cb(0);
  xrv_ulvex_ecmgr_i2c_int_cb(0);
  EXPECT_EQ(ECMGR_INT_LEVEL_LOW, xrv_ulvex_ecmgr_i2c_int_sta_get());
  // Each announced frame is released once; the line is high after the last.
  xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
  EXPECT_EQ(ECMGR_INT_LEVEL_LOW, xrv_ulvex_ecmgr_i2c_int_sta_get());
  xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
  EXPECT_EQ(ECMGR_INT_LEVEL_HIGH, xrv_ulvex_ecmgr_i2c_int_sta_get());
  xrv_ulvex_ecmgr_i2c_int_mode_set(0);
  xrv_ulvex_ecmgr_i2c_int_deinit();
}

}  // namespace

// The protocol operations are called without asking whether they are there: a
// table with an empty slot is refused whole and the one in force stays whole.
TEST_F(EcManageTest, ProtocolOperationsAreTakenOnlyWhole) {
  const ecmgr_data_opts before = *xrv_ulvex_ecmgr_data_opts_get();
  EXPECT_NE(nullptr, before.read);
  EXPECT_NE(nullptr, before.write);
  EXPECT_NE(nullptr, before.handle);
  const ecmgr_data_opts brix = {xrv_ulvex_ecmgr_data_read_method2, xrv_ulvex_ecmgr_data_write_method2,
                                xrv_ulvex_ecmgr_data_handle_method2};
  for (int empty = 0; empty < 3; ++empty) {
    SCOPED_TRACE(empty);
    ecmgr_data_opts holed = brix;
    if (empty == 0) holed.read = nullptr;
    if (empty == 1) holed.write = nullptr;
    if (empty == 2) holed.handle = nullptr;
    EXPECT_EQ(XRV_ULVEX_ECMGR_ERR_INVALID, xrv_ulvex_ecmgr_data_opts_register(&holed));
    EXPECT_EQ(before.read, xrv_ulvex_ecmgr_data_opts_get()->read);
    EXPECT_EQ(before.write, xrv_ulvex_ecmgr_data_opts_get()->write);
    EXPECT_EQ(before.handle, xrv_ulvex_ecmgr_data_opts_get()->handle);
  }
  EXPECT_EQ(XRV_ULVEX_ECMGR_ERR_INVALID, xrv_ulvex_ecmgr_data_opts_register(nullptr));
  ASSERT_EQ(0, xrv_ulvex_ecmgr_data_opts_register(&brix));
  EXPECT_EQ(brix.handle, xrv_ulvex_ecmgr_data_opts_get()->handle);
  ASSERT_EQ(0, xrv_ulvex_ecmgr_data_opts_register(&before));
  // The bus operations are always both there, with or without an open device.
  EXPECT_NE(nullptr, xrv_ulvex_ecmgr_i2c_opts_get()->read);
  EXPECT_NE(nullptr, xrv_ulvex_ecmgr_i2c_opts_get()->write);
}

namespace {

using Packers = std::vector<std::pair<uint32_t, ecmgr_packer>>;

Packers packers_of(const ecmgr_maker& m) {
  Packers rows;
  for (uint32_t i = 0; i < m.packer_count; ++i) rows.emplace_back(m.packers[i].msg_id, m.packers[i].pack);
  return rows;
}

}  // namespace

// Each maker's row as its EC needs it, field by field: the protocol and its
// frame operations, the messages packed for it and by which builder, whether the
// interrupt line is tracked, the defaults of its NV records, the platform data
// limit and send, and the host's transparent data. OEM type 1 is a tqe EC,
// 2 a brix EC; any other type speaks no protocol and packs nothing, while its
// tasks run the tqe operations.
TEST_F(EcManageTest, EachMakerRowIsWhatItsEcNeeds) {
  const ecmgr_data_opts tqe_ops = {xrv_ulvex_ecmgr_data_read_method, xrv_ulvex_ecmgr_data_write_method,
                                   xrv_ulvex_ecmgr_data_handle_method};
  const ecmgr_data_opts brix_ops = {xrv_ulvex_ecmgr_data_read_method2, xrv_ulvex_ecmgr_data_write_method2,
                                    xrv_ulvex_ecmgr_data_handle_method2};
  const Packers tqe_packers = {{1, xrv_ulvex_ecmgr_transData_pack},
                               {3, xrv_ulvex_ecmgr_data_ReadEcSta_pack},
                               {44, xrv_ulvex_ecmgr_writeEc_pack}};
  const Packers brix_packers = {{1, xrv_ulvex_ecmgr_event_oob_data_recv},
                                {32, xrv_ulvex_ecmgr_event_device_reset},
                                {33, xrv_ulvex_ecmgr_event_firmware_load_fail},
                                {34, xrv_ulvex_ecmgr_event_server_config_load_fail},
                                {35, xrv_ulvex_ecmgr_event_oob_server_connect_status},
                                {36, xrv_ulvex_ecmgr_event_tls_hs_notify},
                                {37, xrv_ulvex_ecmgr_event_tls_hs_auth},
                                {38, xrv_ulvex_ecmgr_event_enter_power_saving_mode},
                                {39, xrv_ulvex_ecmgr_event_enter_ota_fw_update_mode},
                                {40, xrv_ulvex_ecmgr_event_enter_ota_fw_update_cmplt},
                                {41, xrv_ulvex_ecmgr_event_net_profile_sta_change},
                                {42, xrv_ulvex_ecmgr_event_loc_acq_failed},
                                {43, xrv_ulvex_ecmgr_event_loc_ready}};
  using TransSend = int32_t (*)(const uint8_t*, uint16_t, ecmgr_msg_result_cb, void*);
  using AtTrans = bool (*)(const uint8_t*, uint32_t, int32_t*);
  struct Case {
    uint32_t oem;
    uint32_t protocol;
    const ecmgr_data_opts* ops;
    const Packers* packers;
    uint8_t int_mode;
    uint8_t hb_enable;
    uint16_t i2c_address;
    const char* cfg_version;
    const char* i2c_cfg_version;
    uint16_t trans_data_max;
    TransSend trans_send;
    AtTrans at_trans;
    bool at_trans_readable;
  };
  const Packers none;
  const Case cases[] = {
      {1, ECMGR_PROTOCOL_TQE, &tqe_ops, &tqe_packers, 0, 1, 0x39, "1.0", "1.0", 4085, xrv_ulvex_ecmgr_trans_send_tqe,
       xrv_ulvex_ecmgr_at_trans_tqe, true},
      {2, ECMGR_PROTOCOL_BRIX, &brix_ops, &brix_packers, 1, 0, 0x20, "1.0", "1.1", 1272,
       xrv_ulvex_ecmgr_trans_send_brix, xrv_ulvex_ecmgr_at_trans_brix, false},
      {0, ECMGR_PROTOCOL_NONE, &tqe_ops, &none, 0, 0, 0x39, "null", "null", 4085, xrv_ulvex_ecmgr_trans_send_tqe,
       xrv_ulvex_ecmgr_at_trans_none, true},
      {3, ECMGR_PROTOCOL_NONE, &tqe_ops, &none, 0, 0, 0x39, "null", "null", 4085, xrv_ulvex_ecmgr_trans_send_tqe,
       xrv_ulvex_ecmgr_at_trans_none, true},
      {258, ECMGR_PROTOCOL_NONE, &tqe_ops, &none, 0, 0, 0x39, "null", "null", 4085, xrv_ulvex_ecmgr_trans_send_tqe,
       xrv_ulvex_ecmgr_at_trans_none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("OEM type " + std::to_string(c.oem));
    const ecmgr_maker* m = xrv_ulvex_ecmgr_maker_of(c.oem);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(c.protocol, m->protocol);
    EXPECT_EQ(c.ops->read, m->ops.read);
    EXPECT_EQ(c.ops->write, m->ops.write);
    EXPECT_EQ(c.ops->handle, m->ops.handle);
    EXPECT_EQ(*c.packers, packers_of(*m));
    EXPECT_EQ(c.int_mode, m->int_mode) << "interrupt line tracking";
    EXPECT_EQ(c.hb_enable, m->hb_enable) << "heartbeat default";
    EXPECT_EQ(c.i2c_address, m->i2c_address);
    EXPECT_STREQ(c.cfg_version, m->cfg_version);
    EXPECT_STREQ(c.i2c_cfg_version, m->i2c_cfg_version);
    EXPECT_EQ(c.trans_data_max, m->trans_data_max);
    EXPECT_EQ(c.trans_send, m->trans_send);
    EXPECT_EQ(c.at_trans, m->at_trans);
    EXPECT_EQ(c.at_trans_readable, m->at_trans_readable);
  }
}
