// The EC link's shared pieces on their own: the result records behind the
// message result slots, the pending list and its matching keys, the I2C
// configuration's conversion and the interrupt's semaphore and level.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr.h"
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
