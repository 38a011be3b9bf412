// The platform's messages as the scenarios read and send them: decoded by the
// local platform with the project's message schemas, by kind of topic.
#ifndef E2E_DQN_H
#define E2E_DQN_H

#include "xrv_local_platform_dqn.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace xrv_e2e {

using Message = xrv::sim::DqnPublished;

// The device's messages of one kind ("info", "report", "action/result", ...)
// published after since.
inline std::vector<Message> messages(E2eRun& run, const std::string& kind, uint64_t since = 0) {
  std::vector<Message> out;
  for (auto& m : xrv::sim::dqn_published(run.platform(), run.imei(), since)) {
    if (m.kind == kind) out.push_back(std::move(m));
  }
  return out;
}

// Waits for at least count messages of kind after since that satisfy pred.
template <typename Pred>
std::vector<Message> wait_messages(E2eRun& run, const std::string& kind, uint64_t since, size_t count, int ms,
                                   Pred pred) {
  std::vector<Message> found;
  wait_until(
      [&] {
        found.clear();
        for (auto& m : messages(run, kind, since)) {
          if (pred(m)) found.push_back(m);
        }
        return found.size() >= count;
      },
      ms, 200);
  return found;
}

inline std::vector<Message> wait_messages(E2eRun& run, const std::string& kind, uint64_t since, size_t count, int ms) {
  return wait_messages(run, kind, since, count, ms, [](const Message&) { return true; });
}
// Status values of the answers as the message schema names them.
constexpr int kCommandDone = 6;
constexpr int kCommandFailed = 7;
constexpr int kConfigSetOk = 1;

inline std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The action result answering txid (type given), after since.
inline Message wait_result(E2eRun& run, uint64_t since, const std::string& txid, int type, int ms = kStepMs) {
  auto found = wait_messages(run, "action/result", since, 1, ms, [&](const Message& m) {
    return m.text("txid") == txid && static_cast<int>(m.number("type")) == type;
  });
  return found.empty() ? Message() : found.front();
}

inline void expect_result(const Message& m, const std::string& cid, bool ok) {
  ASSERT_FALSE(m.fields_json.empty()) << "no action result";
  EXPECT_EQ(cid, m.text("cid")) << m.fields_json;
  EXPECT_EQ(ok ? 0 : 1, static_cast<int>(m.number("error"))) << m.fields_json;
  EXPECT_EQ(ok ? kCommandDone : kCommandFailed, static_cast<int>(m.number("status"))) << m.fields_json;
}

inline std::string action(const std::string& txid, int type, const std::string& cid, const std::string& param1 = "",
                          const std::string& param2 = "") {
  std::string j = "{\"txid\":\"" + txid + "\",\"type\":" + std::to_string(type) + ",\"cid\":\"" + cid + "\"";
  if (!param1.empty()) j += ",\"param1\":\"" + param1 + "\"";
  if (!param2.empty()) j += ",\"param2\":\"" + param2 + "\"";
  return j + "}";
}

// The device answers a "report now" action: the platform reaches it and back.
inline void expect_round_trip(E2eRun& run, const std::string& txid) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 6, "trip-" + txid, "0"));
  expect_result(wait_result(run, since, txid, 6, kRoadMs), "trip-" + txid, true);
}

// Frames the module wrote to the EC, as the EC's console lists them.
inline std::vector<std::string> ec_writes(E2eRun& run) {
  size_t mark = run.console("ec show");
  run.console("ec mode");  // its answer closes the listing
  run.wait_console("ec: tqe", mark, kStepMs);
  std::vector<std::string> out;
  for (const auto& l : run.console_lines(mark)) {
    if (l.rfind("ec: written ", 0) == 0) out.push_back(l);
  }
  return out;
}

inline size_t count_with(const std::vector<std::string>& lines, const std::string& needle) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return lower(l).find(lower(needle)) != std::string::npos;
  }));
}

}  // namespace xrv_e2e

#endif  // E2E_DQN_H
