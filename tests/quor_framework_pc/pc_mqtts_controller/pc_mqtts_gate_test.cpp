// config/set against NV 128's description: the walk goes over every field the
// message writes, as the message's own table gives it, and sends the values
// just outside its rule (each refuses the whole message and stores nothing) and
// the values at its edges (each is stored as sent). A field the message comes
// to carry is walked by its row.
#include <cmath>
#include <cstring>
#include <limits>

#include "diagnostics_logging.h"
#include "pc_mqtts_fixture.h"
#include "xrv_ulvex_field_rule.h"

namespace mqtts_ctl_test {
namespace {

class ConfigGateTest : public MqttsTest {
 protected:
  Fields set_and_answer(const Fields& f) {
    mq().clear();
    inbound("config/set", encode_config(f));
    auto answers = mq().published("config/set/result");
    EXPECT_EQ(1u, answers.size());
    return answers.empty() ? Fields{} : decode_config_result(answers[0].payload);
  }
};

std::string wire_text(const xrv_field::Sample& v) {
  char text[64];
  switch (v.type) {
    case xrv_field::Sample::kNumber:
      return std::to_string(v.number);
    case xrv_field::Sample::kReal:
      if (std::isnan(v.real)) return "nan";
      if (std::isinf(v.real)) return v.real > 0 ? "inf" : "-inf";
      std::snprintf(text, sizeof text, "%.17g", v.real);
      return text;
    default:
      return v.text;
  }
}

xrv_field::Carrier carrier_of(char form) {
  // A message carries 32-bit integers, doubles and texts of any length.
  if (form == 'i') return {INT32_MIN, INT32_MAX, 0};
  return {0, 0, 4096};
}

TEST_F(ConfigGateTest, EveryFieldConfigSetWritesIsHeldToItsRule) {
  const auto fields = pc_mqtts::config_set_fields();
  ASSERT_FALSE(fields.empty());
  int txid = 1000;
  size_t refused = 0, taken = 0;
  for (const auto& f : fields) {
    SCOPED_TRACE(f.label);
    const pc_client::CfgField& row = pc_client::kCfgFields[f.row];
    const auto outside = xrv_field::outside(f.rule, carrier_of(f.form));
    // Every rule but "any 32-bit value" has a value the message can carry
    // outside it.
    if (!(f.form == 'i' && f.rule.lo == INT32_MIN && f.rule.hi == INT32_MAX)) {
      EXPECT_FALSE(outside.empty());
    }
    for (const auto& v : outside) {
      SCOPED_TRACE(std::string(v.what) + " " + wire_text(v).substr(0, 40));
      const mpcclient_nv before = cfg();
      xrv_diag_sink_clear();
      Fields a = set_and_answer({{"txid", std::to_string(++txid)}, {f.label, wire_text(v)}});
      EXPECT_EQ("1", a["error"]);
      EXPECT_EQ("2", a["status"]);
      const mpcclient_nv after = cfg();
      EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 128 changed";
      EXPECT_TRUE(xrv_test::diag_contains(std::string("set ") + f.label)) << "the refusal names the field";
      ++refused;
    }
    for (const auto& v : xrv_field::edges(f.rule, carrier_of(f.form))) {
      SCOPED_TRACE(std::string(v.what) + " " + wire_text(v).substr(0, 40));
      Fields a = set_and_answer({{"txid", std::to_string(++txid)}, {f.label, wire_text(v)}});
      EXPECT_EQ("0", a["error"]);
      const mpcclient_nv after = cfg();
      const char* at = reinterpret_cast<const char*>(&after) + row.offset;
      if (v.type == xrv_field::Sample::kText) {
        EXPECT_EQ(v.text, std::string(at, strnlen(at, row.size)));
      } else if (v.type == xrv_field::Sample::kReal) {
        double d;
        std::memcpy(&d, at, sizeof d);
        EXPECT_EQ(v.real, d);
      } else {
        const int64_t per_unit = std::string(f.label) == "offline_time" ? 60 : 1;
        EXPECT_EQ(v.number * per_unit, xrv_field::get_number(&after, row.field()));
      }
      ++taken;
    }
  }
  EXPECT_GT(refused, fields.size());
  EXPECT_GT(taken, fields.size());
}

// The action that writes the logging configuration's one-off upload destination
// (type 18, param1 the URL, param2 the company code) against its rules: each value
// just outside is answered 400 and nothing reaches the logging service; each edge
// is handed on as sent.
TEST_F(ConfigGateTest, TheLogUploadActionsParametersAreHeldToTheirRules) {
  struct Param {
    const char* name;
    const xrv_field::Field* field;
  };
  const Param params[] = {{"param1", &logging_fields::kTempUrl}, {"param2", &logging_fields::kTempCompany}};
  int txid = 2000;
  for (const Param& p : params) {
    SCOPED_TRACE(p.name);
    const auto outside = xrv_field::outside(p.field->rule, {0, 0, 4096});
    EXPECT_FALSE(outside.empty());
    for (const auto& v : outside) {
      SCOPED_TRACE(std::string(v.what) + " " + v.text.substr(0, 40));
      mq().install();
      const std::string id = std::to_string(++txid);
      inbound("action", encode_command({{"txid", id}, {"type", "18"}, {"cid", "c18"}, {p.name, v.text}}));
      auto answers = mq().published("action/result");
      ASSERT_EQ(1u, answers.size());
      Fields r = decode_command_result(answers[0].payload);
      EXPECT_EQ(id, r["txid"]);
      EXPECT_EQ("1", r["error"]);
      EXPECT_EQ(0u, mq().count("log_url"));
      EXPECT_EQ(0u, mq().count("log_req"));
    }
    for (const auto& v : xrv_field::edges(p.field->rule, {0, 0, 4096})) {
      if (v.text.empty()) continue;  // none: the logging service's default
      SCOPED_TRACE(std::string(v.what) + " " + v.text.substr(0, 40));
      mq().install();
      inbound("action", encode_command({{"txid", "1"}, {"type", "18"}, {"cid", "c18"}, {p.name, v.text}}));
      EXPECT_EQ(1u, mq().count("log_req"));
      const std::string want = std::string(p.name) == "param1" ? "log_url " + v.text + "|" : "log_url |" + v.text;
      EXPECT_EQ(1u, mq().count(want));
    }
  }
}

}  // namespace
}  // namespace mqtts_ctl_test
