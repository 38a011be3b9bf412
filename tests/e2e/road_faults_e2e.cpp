// No step of the road to the platform ends without a next attempt. Every modem
// request the road makes (the device's identity, the serving system, the card's
// slots, the data call's start and its settings) fails a few times while the
// road is made again from each of its phases: the data call (the network ended
// it), the bootstrap (the platform lost the connection) and the connect (the
// broker was away). Once the fault has run out the device is back at the
// platform within the waits it announced, and no module reboot was needed.
//
// And the cached settings: a broker address from the bootstrap's cache that
// fails every attempt is given up once the back-off waits its longest step: the
// next attempt fetches fresh settings.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <string>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"
#include "xrv_test_support.h"

namespace xrv_e2e {
namespace {

// A modem request of the road: its service and message id as the simulated
// modem's fault command names them, and its name in the library's log.
struct RoadRequest {
  const char* service;
  const char* id;
  const char* name;
};

// Every request the road makes from the data call on, as the daemon's log names
// them after the network ended the call: the reads of the device's identity, its
// registration and its card, and the data call's profile.
const RoadRequest kDataCallReads[] = {
    {"dms", "0x0025", "QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01"},
    {"nas", "0x0024", "QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01"},
    {"uim", "0x0047", "QMI_UIM_GET_SLOTS_STATUS_REQ_V01"},
    {"wds", "0x002A", "QMI_WDS_GET_PROFILE_LIST_REQ_V01"},
    {"wds", "0x002B", "QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01"},
};
// And the data call's start: its data port, its IP family, the start itself and
// the address it got.
const RoadRequest kDataCallStart[] = {
    {"wds", "0x00A2", "QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01"},
    {"wds", "0x004D", "QMI_WDS_SET_CLIENT_IP_FAMILY_PREF_REQ_V01"},
    {"wds", "0x0020", "QMI_WDS_START_NETWORK_INTERFACE_REQ_V01"},
    {"wds", "0x002D", "QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01"},
};
// The requests of the road from the bootstrap on (the settings' country, the
// device's identity for the connect): the rest of the road is made already.
const RoadRequest kBootstrapRoad[] = {
    {"nas", "0x0024", "QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01"},
    {"dms", "0x0025", "QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01"},
};

// How often each fault fails its request before the modem answers again.
constexpr int kFailures = 3;
// The back-off of these runs (s), set by the platform: short, so that a few
// failed steps stay within a case; its longest step well below the waits of
// recovery's escalation.
constexpr int kTmin = 1, kTmax = 60;
// The keep-alive (s): a connection counts as established once it has held that
// long, and the back-off then starts over.
constexpr int kHeart = 5;

enum class Phase { kDataCall, kBootstrap, kConnect };

// One daemon run: the phase the road is made again from, and the requests
// failed in turn (the data call's road in two runs, so that each stays well
// within a test's time under the sanitizers).
struct PhaseCase {
  const char* name;
  Phase phase;
  const RoadRequest* requests;
  size_t count;
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

std::string modem(E2eRun& run, const std::string& command) {
  const size_t mark = run.console("modem " + command);
  return run.wait_console("modem: ", mark, kStepMs);
}

void set_config(E2eRun& run, const std::string& txid, const std::string& fields) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"" + txid + "\"," + fields + "}");
  auto got = wait_messages(run, "config/set/result", since, 1, kStepMs,
                           [&](const Message& m) { return m.text("txid") == txid; });
  ASSERT_FALSE(got.empty()) << "the configuration was not answered";
  ASSERT_EQ(0, static_cast<int>(got.front().number("error"))) << got.front().fields_json;
}

// The device's connection open now has held past its keep-alive interval (the
// broker saw two of its pings): its next end does not take a step of the
// back-off, whatever the case before it left.
bool established(E2eRun& run, uint64_t since) {
  return wait_until(
      [&] {
        for (const auto& c : run.platform().connections(run.imei(), since)) {
          if (c.connect_seen && c.return_code == 0 && !c.closed && c.pings >= 2) return true;
        }
        return false;
      },
      kRoadMs, 200);
}

// Whether cond holds within the waits the daemon announced and kStepMs after
// the last of them, and within a road's time at most however many it keeps
// announcing; waits gets the ones that counted.
bool within_its_waits(E2eRun& run, const std::function<bool()>& cond, std::string* waits) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoadMs);
  run.wait_daemon([&] { return cond() || std::chrono::steady_clock::now() > give_up; }, kStepMs, waits);
  return cond();
}

// The road is made again from the phase's start.
void restart_road(E2eRun& run, Phase phase) {
  switch (phase) {
    case Phase::kDataCall:
      // The network ends the whole call, both of its sessions.
      ASSERT_EQ("modem: OK", modem(run, "drop 4"));
      ASSERT_EQ("modem: OK", modem(run, "drop 6"));
      return;
    case Phase::kBootstrap:
      run.platform().drop_connections(run.imei());
      return;
    case Phase::kConnect:
      // Already waiting at the connect (see run_case); the broker is back.
      run.platform().start_broker();
      return;
  }
}

// One request failed kFailures times while the road is made again from the
// phase's start; then the device is back at the platform within the waits it
// announced.
void run_case(E2eRun& run, Phase phase, const RoadRequest& r) {
  SCOPED_TRACE(std::string(r.service) + " " + r.id + " (" + r.name + ")");
  const JournalMarks m = run.marks();
  const size_t log_from = run.daemon_log_size();
  if (phase == Phase::kConnect) {
    // The device loses its connection and cannot make another: it waits at the
    // connect for its back-off's next step.
    run.platform().stop_broker();
    run.platform().drop_connections(run.imei());
    ASSERT_TRUE(run.wait_log("attempt ended at connecting (failed): back-off", kRoadMs, log_from))
        << run.daemon_log_from(log_from);
  }
  ASSERT_EQ("modem: OK",
            modem(run, std::string("fault ") + r.service + " " + r.id + " result 1 3 " + std::to_string(kFailures)));
  restart_road(run, phase);
  const std::string failed = std::string("Sending ") + r.name + " failed";
  ASSERT_TRUE(run.wait_log(failed, kRoadMs, log_from)) << "the road did not make the request";
  std::string waits;
  const bool back = within_its_waits(
      run, [&] { return back_at_platform(run, m, 0); }, &waits);
  EXPECT_TRUE(back) << "not back at the platform once the fault ran out; the device's waits:\n"
                    << waits << run.daemon_log_from(log_from);
  EXPECT_GE(count_of(run.daemon_log_from(log_from), failed), 1u);
  ASSERT_EQ("modem: OK", modem(run, "faults clear"));
  if (!back) return;
  ASSERT_TRUE(established(run, m.connections)) << "the connection did not hold";
}

class RoadFaultsE2e : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(RoadFaultsE2e, EveryModemRequestOfTheRoadFailingAFewTimesEndsBackAtThePlatform) {
  const PhaseCase& c = GetParam();
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  JournalMarks m = run.marks();
  set_config(run, "951",
             "\"tmin\":" + std::to_string(kTmin) + ",\"tmax\":" + std::to_string(kTmax) +
                 ",\"heart\":" + std::to_string(kHeart));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The new keep-alive reconnects.
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "no reconnect after the keep-alive change";
  ASSERT_TRUE(established(run, m.connections));

  for (size_t i = 0; i < c.count; ++i) {
    run_case(run, c.phase, c.requests[i]);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Every way back was the daemon's own: no module reboot, no new start.
  EXPECT_EQ(-1, journal_line(run, "system: reboot", -1)) << run.seam_journal();
  EXPECT_EQ(1, run.daemon_starts());
  run.expect_no_secret_leaks();
}

INSTANTIATE_TEST_SUITE_P(
    RoadFaultsE2e, RoadFaultsE2e,
    ::testing::Values(PhaseCase{"FromTheDataCallItsReads", Phase::kDataCall, kDataCallReads, std::size(kDataCallReads)},
                      PhaseCase{"FromTheDataCallItsStart", Phase::kDataCall, kDataCallStart, std::size(kDataCallStart)},
                      PhaseCase{"FromTheBootstrap", Phase::kBootstrap, kBootstrapRoad, std::size(kBootstrapRoad)},
                      PhaseCase{"AtTheConnect", Phase::kConnect, kBootstrapRoad, std::size(kBootstrapRoad)}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

// The bootstrap service's next answer sends the device to a broker port where
// nothing listens; every later answer is the service's own.
xrv::sim::HttpScript answer_with_broker_port(E2eRun& run, uint16_t port) {
  xrv::sim::HttpScript s;
  s.path = "/bootstrap/v2";
  s.has_body = true;
  s.content_type = "application/json";
  s.body =
      "{\"code\":0,\"data\":{\"cacheTime\":${now+86400},\"company\":\"XRVLOCAL\",\"model\":\"XK208T\","
      "\"access\":{\"sn\":\"" +
      run.imei() + "\",\"host\":\"${mqtts.host}\",\"port\":" + std::to_string(port) +
      ",\"protocol\":\"mqtts\",\"username\":\"e2e-device\",\"password\":\"" + run.secrets().value("MQTT password") +
      "\",\"encryptKey\":\"\",\"encryptType\":0},"
      "\"logger\":{\"url\":\"${https.url}/api/log/upload\",\"token\":\"${tokens.logger}\"},"
      "\"locate\":{\"url\":\"${https.url}/api/lbs/locate\",\"token\":\"${tokens.locate}\"},"
      "\"mno\":{\"url\":\"${https.url}/v1/esim/status\",\"token\":\"${tokens.mno}\",\"type\":2,"
      "\"profileCheck\":1}}}";
  s.times = 1;
  return s;
}

// The first bootstrap answer names a broker port that refuses every connection;
// the device caches it for half a day. Its attempts back off, from tmin doubling
// to tmax; once the back-off waits its longest step the next attempt fetches
// fresh settings (the service's own answer, with the broker's port) and
// connects, long before the cached answer would have expired.
TEST(CachedSettingsE2e, ACachedBrokerAddressFailingEveryAttemptIsFetchedAfreshOnceTheBackOffWaitsItsLongest) {
  const int kShortTmax = 4;
  // Held, not listening: every connection to it is refused, for the whole test.
  const xrv_test::HeldPort closed;
  const uint16_t port = closed.port();
  ASSERT_NE(0, port);
  RunOptions o;
  o.before_start = [port](E2eRun& r) { r.platform().script_http(answer_with_broker_port(r, port)); };
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The reconnect delays, set once the daemon's client has started and before
  // the road reaches the platform (the working-mode wait comes first): 1, 2,
  // then 4 s, the longest.
  ASSERT_TRUE(run.wait_log("PC client init done", kRoadMs)) << "the daemon's client did not start";
  const std::string answer = run.host_at("AT+QXRVLSPC=3," + std::to_string(kTmin) + "," + std::to_string(kShortTmax));
  ASSERT_NE(std::string::npos, answer.find("OK")) << answer;
  const std::string refused = "attempt ended at connecting (failed): back-off";
  ASSERT_TRUE(run.wait_log(refused, kRoadMs)) << "the cached port was not tried";
  std::string waits;
  const bool back = within_its_waits(
      run, [&] { return connected_since(run, 0); }, &waits);
  const std::string log = run.daemon_log();
  ASSERT_TRUE(back) << "still on the cached settings; the device's waits:\n" << waits << log;
  // The way there: attempts on the cached port until the back-off's longest
  // wait, which forced the bootstrap; one fresh answer after the first.
  const size_t longest = log.find("retry time:" + std::to_string(kShortTmax) + " ");
  ASSERT_NE(std::string::npos, longest) << log;
  const size_t fresh = log.find("the next attempt fetches fresh settings");
  ASSERT_NE(std::string::npos, fresh) << log;
  EXPECT_LT(fresh, longest) << "the bootstrap was forced before the longest wait";
  EXPECT_GE(count_of(log.substr(0, fresh), refused), 3u) << log;
  size_t answered = 0;
  for (const auto& q : run.platform().http_requests("/bootstrap/v2")) answered += q.status == 200;
  EXPECT_EQ(2u, answered) << "the cached answer, then one fresh one";
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
