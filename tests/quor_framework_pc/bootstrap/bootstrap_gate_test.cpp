// The bootstrap's doors against the server-info record's description and the
// rules of its own records: the walks go over every member the answer's table
// reads and every field an AT+QXRVLBS operation writes, and send the values just
// outside each field's rule (the answer or the command refused, nothing stored)
// and the values at its edges (taken as sent).
#include <cstdio>
#include <cstring>
#include <string>

#include "bootstrap_fixture.h"
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_server_info_fields.h"

namespace bs_test {
namespace {

// Handed to the parser as the current time, so the outcome doesn't hang on the machine's clock.
const int64_t kNow = 1700000000;
const std::string kKey = "00112233445566778899aabbccddeeff";

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    char esc[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Texts go out quoted and escaped, numbers bare, so the parser meets the JSON type that the sample
// stands for.
std::string json_value(const xrv_field::Sample& v) {
  return v.type == xrv_field::Sample::kText ? json_text(v.text) : std::to_string(v.number);
}

// An answer that is taken as it is, with one member of one object set to value.
// Its payload key is a usable one unless the key itself is the member.
std::string answer_with(const std::string& object, const std::string& name, const std::string& value) {
  struct Object {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
  };
  // The least that makes an acceptable answer: an end of validity one day after kNow (1700086400),
  // a host and a port. The other objects start empty and are there to receive the member under
  // test.
  std::vector<Object> objects = {{"data", {{"cacheTime", std::to_string(kNow + 86400)}}},
                                 {"access", {{"host", "\"h\""}, {"port", "8883"}}},
                                 {"logger", {}},
                                 {"locate", {}},
                                 {"service", {}},
                                 {"mno", {}}};
  if (name != "encryptKey") objects[1].members.push_back({"encryptKey", json_text(kKey)});
  for (Object& o : objects) {
    if (o.name != object) continue;
    // A member that already has a value is overwritten and a new one is appended, so its name
    // appears once in the object. Setting access.port to 0 thus replaces 8883 and doesn't add a
    // second port.
    bool replaced = false;
    for (auto& m : o.members) {
      if (m.first == name) m.second = value, replaced = true;
    }
    if (!replaced) o.members.push_back({name, value});
  }
  std::string data;
  // The members of data are written straight into it, while the other objects are nested in it by
  // name. With mno, type and 2 the text ends in "mno":{"type":2}}}.
  for (const auto& m : objects[0].members) data += (data.empty() ? "" : ",") + ("\"" + m.first + "\":" + m.second);
  for (size_t i = 1; i < objects.size(); ++i) {
    std::string members;
    for (const auto& m : objects[i].members) {
      members += (members.empty() ? "" : ",") + ("\"" + m.first + "\":" + m.second);
    }
    data += ",\"" + objects[i].name + "\":{" + members + "}";
  }
  return "{\"code\":0,\"data\":{" + data + "}}";
}

// Each row of the answer's table leads to a field description with rule, offset and size, and the
// samples are derived from the rule. A member added to the table is therefore tested without a
// change here, as long as answer_with knows its object.
TEST(BootstrapGate, EveryMemberTheAnswerTakesIsHeldToItsFieldsRule) {
  size_t count = 0;
  const bootstrap_answer_member* members = bootstrap_answer_members(&count);
  // An empty table would let the loops pass without testing anything.
  ASSERT_GT(count, 0u);
  // The answer carries whole 32-bit numbers and texts of any length.
  const xrv_field::Carrier numbers = {INT32_MIN, INT32_MAX, 0};
  const xrv_field::Carrier texts = {0, 0, 1024};
  size_t refused = 0;
  for (size_t i = 0; i < count; ++i) {
    const bootstrap_answer_member& m = members[i];
    const xrv_field::Field& f = server_info::field(m.row);
    const bool text = xrv_field::is_text(f.rule);
    SCOPED_TRACE(std::string(m.object) + "." + m.name);
    for (const auto& v : xrv_field::outside(f.rule, text ? texts : numbers)) {
      SCOPED_TRACE(std::string(v.what) + " " + json_value(v).substr(0, 40));
      // Cleared for each sample, so that the refusal logged for the one before can't satisfy the
      // check below.
      xrv_diag_sink_clear();
      bootstrap_info_list_entry e{};
      EXPECT_EQ(-1, bootstrap_parse_answer(answer_with(m.object, m.name, json_value(v)).c_str(), kNow, &e));
      EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: answer refused: " + std::string(m.object) + "." + m.name))
          << "the refusal names the member";
      ++refused;
    }
    for (const auto& v : xrv_field::edges(f.rule, text ? texts : numbers)) {
      SCOPED_TRACE(std::string(v.what) + " " + json_value(v).substr(0, 40));
      // Payload type 1 takes a key; the answer here has one.
      bootstrap_info_list_entry e{};
      ASSERT_EQ(0, bootstrap_parse_answer(answer_with(m.object, m.name, json_value(v)).c_str(), kNow, &e));
      // Reads the field by its described offset, so a value that the parser put into a
      // neighbouring field is noticed.
      const char* at = reinterpret_cast<const char*>(&e.info) + f.offset;
      if (text) {
        // strnlen stops at the field's size, so a text without an end can't lead the read beyond
        // the field.
        EXPECT_EQ(v.text, std::string(at, strnlen(at, f.size)));
      } else {
        EXPECT_EQ(v.number, xrv_field::get_number(&e.info, f));
      }
    }
  }
  // Shows that samples were really produced: with 20 members, for instance, at least 21 refusals
  // are needed.
  EXPECT_GT(refused, count);
}

// Starts from stored records with one cached country, 460, in slot 0 and the flag set, so
// operations that write to a country's entry find one.
class HostGateTest : public BootstrapTest {
 protected:
  void SetUp() override {
    BootstrapTest::SetUp();
    bootstrap_list_nv list;
    bootstrap_list_default(&list);
    list.info_list[0] = make_entry("460", 1900000000);
    bootstrap_fw_version_nv settings;
    bootstrap_settings_default(&settings);
    settings.bootstrap_flag = 1;
    seed_nv(list, settings);
  }
  // Joins all three NV files, so a refused command that touched any one of them changes the
  // result.
  std::string records() {
    return read_nv_file(root_, kNv96) + "|" + read_nv_file(root_, kNv97) + "|" + read_nv_file(root_, kNv98);
  }
};

TEST_F(HostGateTest, EveryFieldAnOperationWritesIsHeldToItsRule) {
  const auto fields = bootstrap_host_fields();
  ASSERT_FALSE(fields.empty());
  // A request carries a 32-bit number, or a text of its value field's bytes.
  const xrv_field::Carrier numbers = {0, UINT32_MAX, 0};
  // One byte less than the field, because bs_request would cut a longer text and the sample
  // wouldn't arrive as meant.
  const xrv_field::Carrier texts = {0, 0, sizeof(at_req_cmd_bs::value_text) - 1};
  size_t refused = 0;
  for (const bootstrap_host_field& f : fields) {
    SCOPED_TRACE("oper " + std::to_string(f.oper) + " " + f.rule.name);
    // Fields kept per country need the mcc of the seeded entry; the others are sent with none.
    const std::string mcc = f.mcc ? "460" : "";
    for (const auto& v : xrv_field::outside(f.rule, f.text ? texts : numbers)) {
      SCOPED_TRACE(std::string(v.what) + " " + std::to_string(v.number) + " " + v.text);
      // Taken anew for each sample, since the accepted values of earlier fields have changed the
      // files.
      const std::string before = records();
      const at_req_cmd r = f.text ? bs_request(f.oper, v.text, mcc)
                                  : bs_request(f.oper, static_cast<uint32_t>(v.number), mcc);
      const auto answers = run_op(f.oper, r);
      // One command must give exactly one answer. ASSERT is needed because answers[0] is read
      // next.
      ASSERT_EQ(1u, answers.size());
      EXPECT_FALSE(answers[0].ok);
      EXPECT_EQ(before, records());
      ++refused;
    }
    for (const auto& v : xrv_field::edges(f.rule, f.text ? texts : numbers)) {
      SCOPED_TRACE(std::string(v.what) + " " + std::to_string(v.number) + " " + v.text);
      const at_req_cmd r = f.text ? bs_request(f.oper, v.text, mcc)
                                  : bs_request(f.oper, static_cast<uint32_t>(v.number), mcc);
      const auto answers = run_op(f.oper, r);
      ASSERT_EQ(1u, answers.size());
      EXPECT_TRUE(answers[0].ok);
      const std::string stored = records();
      if (v.type == xrv_field::Sample::kText) {
        EXPECT_NE(std::string::npos, stored.find(v.text)) << "the value is stored as sent";
        continue;
      }
      bootstrap_list_nv list;
      bootstrap_fw_version_nv settings;
      // Read back from NV and not from the working copy, so the check covers the store itself.
      ASSERT_EQ(0, bootstrap_nv_read_list(&list));
      ASSERT_EQ(0, bootstrap_nv_read_settings(&settings));
      // Operation 5 writes the flag, 13 the retry interval, and any other number is looked for in
      // the cache time of slot 0. A further numeric field that a host command can write needs its
      // own branch here. All are widened to int64_t to compare with the sample.
      const int64_t now = f.oper == 5    ? settings.bootstrap_flag
                          : f.oper == 13 ? settings.last_retry_time
                                         : list.info_list[0].info.cache_time;
      EXPECT_EQ(v.number, now) << "the value is stored as sent";
    }
  }
  // Asks for at least as many refusals as there are fields, so empty sample lists can't pass.
  EXPECT_GE(refused, fields.size());
}

}  // namespace
}  // namespace bs_test
