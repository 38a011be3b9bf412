// The device's messages at the platform, seen from outside: with payload
// security the broker carries only sealed payloads that open under the device's
// key, and sealed actions are carried out while plain ones are not; the
// real-time report follows the period of the EC's power state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_pal_seam.h"

namespace xrv_e2e {
namespace {

// One field of a protocol-buffer message as it stands on the wire.
struct WireField {
  uint64_t varint = 0;
  std::string bytes;
  bool is_bytes = false;
};

bool read_varint(const std::string& s, size_t* at, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && *at < s.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(s[(*at)++]);
    *v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The top-level fields of a message by number (the last of a repeated one);
// false when the bytes are not a well-formed message of varint and
// length-delimited fields.
bool parse_message(const std::string& s, std::map<int, WireField>* out) {
  size_t at = 0;
  while (at < s.size()) {
    uint64_t key = 0;
    if (!read_varint(s, &at, &key) || (key >> 3) == 0) return false;
    WireField f;
    if ((key & 7) == 0) {
      if (!read_varint(s, &at, &f.varint)) return false;
    } else if ((key & 7) == 2) {
      uint64_t len = 0;
      if (!read_varint(s, &at, &len) || len > s.size() - at) return false;
      f.bytes = s.substr(at, len);
      f.is_bytes = true;
      at += len;
    } else {
      return false;
    }
    (*out)[static_cast<int>(key >> 3)] = f;
  }
  return true;
}

std::string wire_varint(uint64_t v) {
  std::string s;
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    s += static_cast<char>(b);
  } while (v);
  return s;
}

std::string wire_text(int field, const std::string& text) {
  return wire_varint(static_cast<uint64_t>(field) << 3 | 2) + wire_varint(text.size()) + text;
}

// An action as the platform encodes it: txid (2), type (3), cid (4), param1 (5).
std::string wire_action(const std::string& txid, int type, const std::string& cid, const std::string& param1) {
  return wire_text(2, txid) + wire_varint(3 << 3) + wire_varint(static_cast<uint64_t>(type)) + wire_text(4, cid) +
         wire_text(5, param1);
}

// The device's raw publications under "device/<imei>/<kind>" after since.
std::vector<xrv::sim::MqttPublished> raw(E2eRun& run, const std::string& kind, uint64_t since = 0) {
  std::vector<xrv::sim::MqttPublished> out;
  for (auto& p : run.platform().published(run.imei(), since)) {
    if (!p.will && p.topic == "device/" + run.imei() + "/" + kind) out.push_back(std::move(p));
  }
  return out;
}

// Opens a sealed payload with the run's key and parses the message inside;
// a failure names what did not hold.
std::map<int, WireField> open_message(E2eRun& run, const xrv::sim::MqttPublished& p) {
  std::map<int, WireField> fields;
  std::string plain;
  EXPECT_TRUE(open_payload(run.secrets().value("payload key"), p.payload, &plain))
      << p.topic << ": the payload does not open under the device's key";
  EXPECT_TRUE(parse_message(plain, &fields)) << p.topic << ": the opened payload is not a message";
  return fields;
}

std::string text_of(const std::map<int, WireField>& m, int field) {
  auto it = m.find(field);
  return it != m.end() && it->second.is_bytes ? it->second.bytes : std::string("(absent)");
}

int64_t number_of(const std::map<int, WireField>& m, int field) {
  auto it = m.find(field);
  // int32 negatives travel as ten-byte varints of their 64-bit form.
  return it != m.end() && !it->second.is_bytes ? static_cast<int64_t>(it->second.varint) : INT64_MIN;
}

TEST(MessagingE2e, SealedPayloadsBothWaysWithTheBootstrapKey) {
  RunOptions options;
  options.payload_security = true;
  options.seed_args = {"--reports"};
  E2eRun run(options);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string key = run.secrets().value("payload key");
  ASSERT_EQ(32u, key.size());

  // The CONNECT carries the password sealed with the key the bootstrap handed out.
  auto conns = run.platform().connections(run.imei());
  ASSERT_FALSE(conns.empty());
  EXPECT_EQ(0, conns.front().return_code);
  EXPECT_EQ(seal_payload(key, run.secrets().value("MQTT password")), conns.front().password);

  // The basic information: sealed at the broker (no identity in the clear),
  // opened with the key, field by field against the module.
  auto info = raw(run, "info");
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(std::string::npos, info.front().payload.find(run.imei())) << "the IMEI travels in the clear";
  auto i = open_message(run, info.front());
  EXPECT_EQ("SDX12-LTE", text_of(i, 3));
  EXPECT_EQ(run.imei(), text_of(i, 5));
  EXPECT_EQ(run.iot_iccid(), text_of(i, 6));
  EXPECT_EQ(run.eid(), text_of(i, 9));

  // The version report (the configuration answer after the subscription):
  // its protocol version in field 20.
  auto version = raw(run, "config/get/result");
  ASSERT_FALSE(version.empty());
  EXPECT_EQ("1.7", text_of(open_message(run, version.front()), 20));

  // The first real-time report, against the module's registration and data call.
  ASSERT_TRUE(wait_until([&] { return !raw(run, "report").empty(); }, kStepMs)) << "no real-time report";
  auto r = open_message(run, raw(run, "report").front());
  EXPECT_EQ(460, number_of(r, 12));
  EXPECT_EQ(1, number_of(r, 13));
  EXPECT_EQ(-70, number_of(r, 14));
  EXPECT_EQ(run.data_address(), text_of(r, 8));
  EXPECT_EQ("(absent)", text_of(r, 17)) << "a periodic report carries no command id";

  // Every publication of the device opens under the key: nothing leaves plain.
  for (const auto& p : run.platform().published(run.imei())) {
    if (p.will || p.payload.empty()) continue;
    std::string plain;
    EXPECT_TRUE(open_payload(key, p.payload, &plain)) << p.topic << " is not sealed with the device's key";
  }

  // Inbound: an action sealed with the key is carried out; the same action in
  // the clear fails to open and is dropped unanswered. The plain one goes
  // first: once the sealed one is answered, the plain one was handled.
  uint64_t since = run.published_mark();
  run.platform().publish("device/" + run.imei() + "/action", wire_action("81", 6, "plain", "1"));
  run.platform().publish("device/" + run.imei() + "/action", seal_payload(key, wire_action("82", 6, "sealed", "1")));
  auto sealed_result = wait_result(run, since, "82", 6);
  expect_result(sealed_result, "sealed", true);
  auto requested =
      wait_messages(run, "report", since, 1, kStepMs, [](const Message& m) { return m.text("cid") == "sealed"; });
  EXPECT_EQ(1u, requested.size()) << "the sealed action's report did not come";
  for (const auto& m : messages(run, "action/result", since)) {
    EXPECT_NE("81", m.text("txid")) << "a plain action was carried out: " << m.fields_json;
  }
  for (const auto& m : messages(run, "report", since)) {
    EXPECT_NE("plain", m.text("cid")) << "a plain action was carried out: " << m.fields_json;
  }
  // The result itself is sealed at the broker.
  auto results = raw(run, "action/result", since);
  ASSERT_FALSE(results.empty());
  auto res = open_message(run, results.front());
  EXPECT_EQ("82", text_of(res, 2));
  EXPECT_EQ("sealed", text_of(res, 4));

  // Through the platform's own sealing too (its encoder, the device's key).
  since = run.published_mark();
  xrv::sim::dqn_action(run.platform(), run.imei(), action("83", 6, "platform", "1"));
  expect_result(wait_result(run, since, "83", 6), "platform", true);

  run.expect_no_secret_leaks();
}

// Periodic real-time reports (no command id) after since.
std::vector<Message> periodic(E2eRun& run, uint64_t since) {
  std::vector<Message> out;
  for (auto& m : messages(run, "report", since)) {
    if (!m.has("cid") || m.text("cid").empty()) out.push_back(std::move(m));
  }
  return out;
}

// One expiry of the real-time report's timer as the daemon's log tells it: when
// its message was taken (its "last report" line, before the next expiry is
// armed), the EC's power state it read and the period it armed the next
// expiry with.
struct ReportCycle {
  double taken_ms = 0;
  int power = -1;
  int battery = -1;
  bool ac = false;
  int period = -1;
};

std::vector<ReportCycle> report_cycles(E2eRun& run, size_t from) {
  std::vector<ReportCycle> out;
  for (const StampedLine& l : stamped_lines(run.daemon_log_from(from))) {
    const std::string& t = l.text;
    if (t.find("]-last report ") != std::string::npos) {
      out.push_back(ReportCycle{l.at_ms});
      continue;
    }
    if (out.empty()) continue;
    ReportCycle& c = out.back();
    size_t at = t.find("]-POWER: ");
    if (at != std::string::npos && c.power < 0) {
      std::sscanf(t.c_str() + at, "]-POWER: %d, BATTERY: %d", &c.power, &c.battery);
      continue;
    }
    if (c.power < 0 || c.period >= 0) continue;
    for (const char* mode : {"AC mode, use acRpt: ", "DC mode, use dcRpt: "}) {
      at = t.find(mode);
      if (at == std::string::npos) continue;
      c.ac = mode[0] == 'A';
      c.period = std::atoi(t.c_str() + at + std::strlen(mode));
    }
  }
  return out;
}

// Waits until count whole cycles after from read the power state power (and the
// cycle after the last of them was taken, which bounds its time); the cycles
// from the first of them on.
std::vector<ReportCycle> wait_cycles(E2eRun& run, size_t from, int power, size_t count) {
  std::vector<ReportCycle> got;
  wait_until(
      [&] {
        const std::vector<ReportCycle> all = report_cycles(run, from);
        got.clear();
        for (size_t i = 0; i < all.size(); ++i) {
          if (got.empty() && (all[i].power != power || all[i].period < 0)) continue;
          got.push_back(all[i]);
        }
        // Each counted cycle is followed by the next one's start.
        return got.size() > count;
      },
      kRoadMs, 200);
  return got;
}

// The report period follows the EC's power state: each expiry of the report's
// timer reads the power state and arms the next expiry with AcRpt on AC power,
// DcRpt on battery, and the next expiry comes no earlier than that. What the
// daemon armed is in its log; that it held is in the stamps of its log, both
// ends of each period on the daemon's clock, so that no period is judged by
// when this test happened to look.
TEST(MessagingE2e, ReportPeriodFollowsTheEcPowerState) {
  RunOptions options;
  options.seed_args = {"--reports"};
  options.scenario_extra = "[ec]\ncharging = 1\nbattery = 80\n";
  // The EC's power status is read by its heartbeat: once a second here.
  options.before_start = [](E2eRun& run) {
    ASSERT_EQ(0, xrv_seam_host_set_root(run.root().c_str()));
    ecmgr_hb_nv hb;
    std::memset(&hb, 0, sizeof hb);
    std::memcpy(hb.version, "1.0", 3);
    hb.cfg.enable = 1;
    hb.cfg.period_s = 1;
    ASSERT_EQ(0, xrv_pal_nvm_write(81, reinterpret_cast<const uint8_t*>(&hb), sizeof hb));
  };
  E2eRun run(options);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // Working mode, 2 s on AC power, 10 s on battery.
  constexpr int kAcS = 2, kDcS = 10;
  uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(),
                           "{\"txid\":\"70\",\"mode\":1,\"acrpt\":" + std::to_string(kAcS) +
                               ",\"dc_rpt\":" + std::to_string(kDcS) + "}");
  ASSERT_FALSE(wait_messages(run, "config/set/result", since, 1, kStepMs).empty());
  size_t from = run.daemon_log_size();

  // Each cycle armed the period of the power state it read; the next one was
  // taken no earlier than that period after it. The timer runs on the boot
  // clock, the stamps on the wall clock, which may be slewed a little.
  static constexpr double kClockSlackMs = 20;
  auto expect_periods = [](const std::vector<ReportCycle>& cycles, size_t count, int power, int period) {
    for (size_t i = 0; i < count && i + 1 < cycles.size(); ++i) {
      const ReportCycle& c = cycles[i];
      EXPECT_EQ(power, c.power) << "cycle " << i;
      EXPECT_EQ(power != 0, c.ac) << "cycle " << i;
      EXPECT_EQ(period, c.period) << "cycle " << i << " armed the other period";
      const double gap = cycles[i + 1].taken_ms - c.taken_ms;
      EXPECT_GE(gap, period * 1000.0 - kClockSlackMs) << "cycle " << i << " came back before its period";
      std::printf("power %d: the next expiry %.0f ms after one armed for %d s\n", c.power, gap, c.period);
    }
  };

  // On AC power: the reports carry the EC's status and each arms AcRpt.
  auto on_ac = wait_messages(run, "report", since, 1, kStepMs, [](const Message& m) {
    return m.number("power") != 0 && static_cast<int>(m.number("battery")) == 80;
  });
  ASSERT_FALSE(on_ac.empty()) << "no report with the EC's AC status";
  const auto ac = wait_cycles(run, from, 1, 3);
  ASSERT_GT(ac.size(), 3u) << "no three report cycles on AC power";
  expect_periods(ac, 3, 1, kAcS);

  // On battery: once a report shows it, each cycle arms DcRpt.
  size_t mark = run.console("ec status 26 12 14 20 0 0 0 55");
  EXPECT_FALSE(run.wait_console("ec: status set", mark, kStepMs).empty());
  from = run.daemon_log_size();
  auto on_battery = wait_messages(run, "report", on_ac.front().seq, 1, kStepMs, [](const Message& m) {
    return m.has("power") && m.number("power") == 0 && static_cast<int>(m.number("battery")) == 55;
  });
  ASSERT_FALSE(on_battery.empty()) << "no report with the EC's battery status";
  const auto dc = wait_cycles(run, from, 0, 2);
  ASSERT_GT(dc.size(), 2u) << "no two report cycles on battery";
  expect_periods(dc, 2, 0, kDcS);
  for (const auto& m : periodic(run, on_battery.front().seq)) {
    EXPECT_EQ(0, static_cast<int>(m.number("power"))) << m.fields_json;
  }

  // Back on AC power: the short period again.
  mark = run.console("ec status 26 12 14 20 1 0 1 60");
  EXPECT_FALSE(run.wait_console("ec: status set", mark, kStepMs).empty());
  from = run.daemon_log_size();
  auto back = wait_messages(run, "report", on_battery.front().seq, 1, kStepMs, [](const Message& m) {
    return m.number("power") != 0 && static_cast<int>(m.number("battery")) == 60;
  });
  ASSERT_FALSE(back.empty()) << "no report with the EC's AC status again";
  const auto again = wait_cycles(run, from, 1, 2);
  ASSERT_GT(again.size(), 2u) << "AcRpt did not come back";
  expect_periods(again, 2, 1, kAcS);
}

// The simulated EC switched to brix, handed a brix command the daemon (on tqe)
// never answers, and switched back: the switch drops that command and releases
// the line, and the EC answers the daemon again, so that the reports carry its
// power state, not the 255 and 0 of an EC that never answers.
TEST(MessagingE2e, TheEcAnswersAgainAfterItsProtocolWasSwitchedAndBack) {
  RunOptions options;
  options.seed_args = {"--reports"};
  options.scenario_extra = "[ec]\ncharging = 1\nbattery = 80\n";
  options.before_start = [](E2eRun& run) {
    ASSERT_EQ(0, xrv_seam_host_set_root(run.root().c_str()));
    ecmgr_hb_nv hb;
    std::memset(&hb, 0, sizeof hb);
    std::memcpy(hb.version, "1.0", 3);
    hb.cfg.enable = 1;
    hb.cfg.period_s = 1;
    ASSERT_EQ(0, xrv_pal_nvm_write(81, reinterpret_cast<const uint8_t*>(&hb), sizeof hb));
  };
  E2eRun run(options);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"71\",\"mode\":1,\"acrpt\":2,\"dc_rpt\":2}");
  ASSERT_FALSE(wait_messages(run, "config/set/result", since, 1, kStepMs).empty());

  size_t mark = run.console("ec mode brix");
  ASSERT_FALSE(run.wait_console("ec: brix, address", mark, kStepMs).empty());
  mark = run.console("ec brix 1 0x83 - 1000");
  ASSERT_FALSE(run.wait_console("ec: no reply", mark, kStepMs).empty()) << "the daemon answered a brix command";
  mark = run.console("ec mode tqe");
  const std::string dropped = run.wait_console("ec: the switch to tqe dropped the brix frame in flight", mark, kStepMs);
  EXPECT_FALSE(dropped.empty()) << "the switch did not say what it dropped";
  EXPECT_FALSE(run.wait_console("ec: tqe, address 0x39, line released", mark, kStepMs).empty());

  // The daemon reads the EC's status again: on battery now.
  mark = run.console("ec status 26 12 14 20 0 0 0 55");
  ASSERT_FALSE(run.wait_console("ec: status set", mark, kStepMs).empty());
  since = run.published_mark();
  auto on_battery = wait_messages(run, "report", since, 1, kRoadMs, [](const Message& m) {
    return m.has("power") && m.number("power") == 0 && static_cast<int>(m.number("battery")) == 55;
  });
  ASSERT_FALSE(on_battery.empty()) << "no report with the EC's status after the switch back";
  for (const auto& m : periodic(run, on_battery.front().seq)) {
    EXPECT_NE(255, static_cast<int>(m.number("power"))) << "a report without the EC's answer: " << m.fields_json;
  }
}

}  // namespace
}  // namespace xrv_e2e
