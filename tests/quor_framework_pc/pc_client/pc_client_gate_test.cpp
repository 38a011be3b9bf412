// AT+QXRVLSPC's set operations against NV 128's description: the walk goes over
// every set operation, as its table gives it, and over each field it writes
// sends the values just outside the field's rule that a host request can carry
// (each answered ERROR, nothing of the operation stored) and the values at its
// edges (each stored as sent).
#include <cstring>
#include <string>
#include <vector>

#include "pc_client_at.h"
#include "pc_client_nvm.h"
#include "test_at_cmd_handle_internal.h"
#include "xrv_test_client_fixture.h"
#include "xrv_ulvex_field_rule.h"

namespace {

using pc_client_test::ClientTest;

class SpcGateTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  }
  xrv_test::HostAnswer run(const at_req_cmd& r) {
    links().clear_answers();
    xrv_ulvex_test_at_cmd_msg_callback(&r, XRV_AT_REQ_SIZE_SPC, 0);
    auto a = links().answers();
    EXPECT_EQ(1u, a.size());
    return a.empty() ? xrv_test::HostAnswer{-1, "", 0, false} : a[0];
  }
  std::string stored() { return root_.read_file("/data/ulvex/ulvex_dqn_cfg_nv"); }
};

// A request of the operation with value at the field's place and values at its
// other places that are taken.
at_req_cmd request(const pc_client::SpcSet& op, size_t place, const xrv_field::Sample& v) {
  at_req_cmd r;
  std::memset(&r, 0, sizeof r);
  r.head.at_cmd_id = XRV_AT_CMD_ID_SPC;
  r.head.oper = op.oper;
  if (op.vendor) {
    std::memcpy(r.spc.pc_vendor, v.text.data(), std::min(v.text.size(), sizeof r.spc.pc_vendor));
    return r;
  }
  uint32_t values[2];
  for (size_t i = 0; i < op.count; ++i) {
    values[i] = static_cast<uint32_t>(pc_client::kCfgFields[op.rows[i]].rule.lo);
  }
  values[place] = static_cast<uint32_t>(v.number);
  r.spc.value = values[0];
  r.spc.value2 = values[1];
  return r;
}

TEST_F(SpcGateTest, EverySetOperationHoldsEachOfItsFieldsToItsRule) {
  size_t count = 0;
  const pc_client::SpcSet* ops = pc_client::spc_sets(&count);
  ASSERT_GT(count, 0u);
  // A request carries unsigned 32-bit numbers and a vendor text of 32 bytes.
  const xrv_field::Carrier numbers = {0, UINT32_MAX, 0};
  const xrv_field::Carrier vendor = {0, 0, sizeof(at_req_cmd_spc::pc_vendor)};
  size_t refused = 0;
  for (size_t k = 0; k < count; ++k) {
    const pc_client::SpcSet& op = ops[k];
    const size_t places = op.vendor ? 1 : op.count;
    for (size_t place = 0; place < places; ++place) {
      const pc_client::CfgField& row = pc_client::kCfgFields[op.rows[place]];
      SCOPED_TRACE("oper " + std::to_string(op.oper) + " " + row.rule.name);
      const xrv_field::Carrier& carrier = op.vendor ? vendor : numbers;
      const auto outside = xrv_field::outside(row.rule, carrier);
      EXPECT_FALSE(outside.empty());
      for (const auto& v : outside) {
        SCOPED_TRACE(std::string(v.what) + " " + std::to_string(v.number) + " " + v.text);
        const std::string before = stored();
        xrv_diag_sink_clear();
        EXPECT_NE(0, run(request(op, place, v)).result);
        EXPECT_EQ(before, stored());
        EXPECT_TRUE(xrv_test::diag_contains(std::string("set ") + row.rule.name)) << "the refusal names the field";
        ++refused;
      }
      for (const auto& v : xrv_field::edges(row.rule, carrier)) {
        SCOPED_TRACE(std::string(v.what) + " " + std::to_string(v.number) + " " + v.text);
        EXPECT_EQ(0, run(request(op, place, v)).result);
        mpcclient_nv c;
        ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&c));
        const char* at = reinterpret_cast<const char*>(&c) + row.offset;
        if (v.type == xrv_field::Sample::kText) {
          EXPECT_EQ(v.text, std::string(at, strnlen(at, row.size)));
        } else {
          EXPECT_EQ(v.number, xrv_field::get_number(&c, row.field()));
        }
      }
    }
  }
  EXPECT_GE(refused, count);
}

}  // namespace
