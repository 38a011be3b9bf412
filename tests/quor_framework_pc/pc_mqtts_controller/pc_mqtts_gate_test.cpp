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
  // A message carries integers of up to 64 bits on the wire (the device reads
  // 32), doubles and texts of any length.
  if (form == 'i') return {INT64_MIN, INT64_MAX, 0};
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
    // Every rule has a value the message can carry outside it.
    EXPECT_FALSE(outside.empty());
    // The other of a pair goes with each edge: the largest at its highest when
    // the least is walked, the least at its lowest when the largest is.
    Fields partner;
    for (const xrv_field::Order& o : pc_client::kCfgOrders) {
      for (const auto& g : fields) {
        if (o.low == f.row && g.row == o.high) partner[g.label] = std::to_string(xrv_field::hi_of(g.rule));
        if (o.high == f.row && g.row == o.low) partner[g.label] = std::to_string(g.rule.lo);
      }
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
      Fields sent = partner;
      sent["txid"] = std::to_string(++txid);
      sent[f.label] = wire_text(v);
      Fields a = set_and_answer(sent);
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

// The record's pairs as config/set writes them: each message that would leave
// the least above the largest, with both or with either alone, is refused whole;
// one that leaves them equal is taken.
TEST_F(ConfigGateTest, AMessageThatWouldPutAPairOutOfOrderIsRefused) {
  const auto fields = pc_mqtts::config_set_fields();
  size_t walked = 0;
  for (const xrv_field::Order& o : pc_client::kCfgOrders) {
    std::string low, high;
    for (const auto& f : fields) {
      if (f.row == o.low) low = f.label;
      if (f.row == o.high) high = f.label;
    }
    ASSERT_FALSE(low.empty() || high.empty());
    SCOPED_TRACE(low + " " + high);
    const Fields both = {{"txid", "1"}, {low, "10"}, {high, "5"}};
    ASSERT_EQ("0", set_and_answer({{"txid", "2"}, {low, "20"}, {high, "30"}})["error"]);
    const Fields alone_low = {{"txid", "3"}, {low, "31"}};
    const Fields alone_high = {{"txid", "4"}, {high, "19"}};
    for (const Fields& sent : {both, alone_low, alone_high}) {
      const mpcclient_nv before = cfg();
      xrv_diag_sink_clear();
      Fields a = set_and_answer(sent);
      EXPECT_EQ("1", a["error"]);
      const mpcclient_nv after = cfg();
      EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 128 changed";
      EXPECT_TRUE(xrv_test::diag_contains("above " + std::string(pc_client::kCfgFields[o.high].rule.name)));
    }
    EXPECT_EQ("0", set_and_answer({{"txid", "5"}, {low, "30"}})["error"]);
    const mpcclient_nv now = cfg();
    EXPECT_EQ(30, xrv_field::get_number(&now, pc_client::kCfgFields[o.high].field()));
    EXPECT_EQ(30, xrv_field::get_number(&now, pc_client::kCfgFields[o.low].field()));
    ++walked;
  }
  EXPECT_EQ(sizeof pc_client::kCfgOrders / sizeof pc_client::kCfgOrders[0], walked);
}

// A transaction id is echoed as it came, and taken only in the one way of
// writing its number: an empty one or one with a leading zero is refused.
TEST_F(ConfigGateTest, TheTransactionIdIsTakenOnlyAsItsOwnNumberAndEchoedAsReceived) {
  const struct {
    const char* txid;
    const char* error;
  } cases[] = {{"007", "1"}, {"", "1"}, {"0", "0"}, {"2147483647", "0"}, {"2147483648", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.txid);
    Fields a = set_and_answer({{"txid", c.txid}, {"heart", "60"}});
    EXPECT_EQ(c.error, a["error"]);
    EXPECT_EQ(c.txid, a["txid"]);
  }
}

// An action's type is read as it came: one beyond 32 bits is no type the device
// knows, whatever its low half is.
TEST_F(ConfigGateTest, AnActionTypeBeyond32BitsIsRefusedNotCut) {
  for (const char* type : {"4294967318", "4294967302", "-4294967274"}) {
    SCOPED_TRACE(type);
    mq().install();
    inbound("action", encode_command({{"txid", "9"}, {"type", type}, {"cid", "c"}}));
    auto answers = mq().published("action/result");
    ASSERT_EQ(1u, answers.size());
    Fields r = decode_command_result(answers[0].payload);
    EXPECT_EQ("1", r["error"]);
    EXPECT_EQ("9", r["txid"]);
  }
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
