// Reconnects as a broker, a network and a moving module make the device try
// them: a broker that closes every connection right after its CONNACK, a network
// that ends every data call right after it came up, and data calls in other
// countries that come up while the platform reconnect waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

// Connections of the device that the broker accepted (CONNACK 0) since a mark.
size_t accepted(E2eRun& run, uint64_t since) {
  size_t n = 0;
  for (const auto& c : run.platform().connections(run.imei(), since)) {
    if (c.connect_seen && c.return_code == 0) ++n;
  }
  return n;
}

// The most connects a back-off from tmin doubling up to tmax allows within
// window_s seconds from a first connect: each later one waits its step first.
size_t connects_allowed(int window_s, int tmin, int tmax) {
  size_t n = 1;
  long waited = 0;
  long delay = tmin;
  while (waited + delay <= window_s) {
    waited += delay;
    ++n;
    delay = delay * 2 < tmax ? delay * 2 : tmax;
  }
  return n;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Waits until the connection the daemon last took as accepted after log offset
// from ("dqn connect result: 0") has stood ms by the daemon's own stamps: the
// daemon counts a connection's hold from its CONNACK, which a loaded machine
// may handle seconds after the broker sent it, so a wait counted from what the
// broker saw could end before the connection held.
void wait_standing(E2eRun& run, size_t from, int ms) {
  ASSERT_TRUE(run.wait_log("dqn connect result: 0", kStepMs, from)) << "the daemon took no CONNACK 0";
  double at = 0;
  for (const StampedLine& l : stamped_lines(run.daemon_log_from(from))) {
    if (l.text.find("dqn connect result: 0") != std::string::npos) at = l.at_ms;
  }
  ASSERT_GT(at, 0) << "no stamp on the daemon's line";
  const double left = at + ms - wall_ms();
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(left) + 1));
}

void set_config(E2eRun& run, const std::string& txid, const std::string& fields) {
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"" + txid + "\"," + fields + "}");
  auto got = wait_messages(run, "config/set/result", since, 1, kStepMs,
                           [&](const Message& m) { return m.text("txid") == txid; });
  ASSERT_FALSE(got.empty()) << "the configuration was not answered";
  EXPECT_EQ(0, static_cast<int>(got.front().number("error"))) << got.front().fields_json;
}

// A broker that takes every CONNECT and closes the connection right after its
// CONNACK (one that refuses the device's subscription does so): the device asks
// again only as its back-off allows, tmin doubling up to tmax, over two minutes;
// once the broker keeps the connection, a connection that held and is then lost
// reconnects at once, as any long-held connection does.
TEST(ReconnectE2e, ABrokerClosingEachConnectionAfterItsConnackIsAskedAgainAsTheBackOffAllows) {
  const int kTmin = 3, kTmax = 24, kHeart = 5, kWindowS = 120;
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // A keep-alive of 5 s: a connection counts as established once it has held 5 s.
  // The change of the keep-alive reconnects.
  JournalMarks m = run.marks();
  size_t held_from = run.daemon_log_size();
  set_config(run, "931",
             "\"tmin\":" + std::to_string(kTmin) + ",\"tmax\":" + std::to_string(kTmax) +
                 ",\"heart\":" + std::to_string(kHeart));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs, false)) << "no reconnect after the keep-alive change";
  wait_standing(run, held_from, 2 * kHeart * 1000);  // it has held: established
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  run.platform().close_after_connack(true);
  const uint64_t since = run.connection_mark();
  const size_t log_from = run.daemon_log_size();
  run.platform().drop_connections(run.imei());
  // The first connect after the drop, then enough of them to see the back-off work.
  ASSERT_TRUE(wait_until([&] { return accepted(run, since) >= 1; }, kRoadMs)) << "no connect after the drop";
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return accepted(run, since) >= 4; }, kRoadMs)) << "the device stopped reconnecting";
  std::this_thread::sleep_until(first + std::chrono::seconds(kWindowS));
  const size_t connects = accepted(run, since);
  const size_t allowed = connects_allowed(kWindowS, kTmin, kTmax);
  EXPECT_LE(connects, allowed) << "connects in " << kWindowS << " s after a broker closed each one at once";
  for (const auto& c : run.platform().connections(run.imei(), since)) {
    if (c.return_code == 0) {
      EXPECT_EQ("closed-after-connack", c.state);
    }
  }
  // The waits doubled from tmin up to tmax.
  const std::string log = run.daemon_log_from(log_from);
  for (int d = kTmin; d < kTmax; d *= 2) {
    EXPECT_NE(std::string::npos, log.find("retry time:" + std::to_string(d) + " ")) << "no wait of " << d << " s";
  }
  EXPECT_NE(std::string::npos, log.find("retry time:" + std::to_string(kTmax) + " ")) << "tmax not reached";

  // The broker keeps the connection again: the device is back at its next try.
  m = run.marks();
  held_from = run.daemon_log_size();
  run.platform().close_after_connack(false);
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs, false)) << "not back once the broker kept the connection";
  wait_standing(run, held_from, 2 * kHeart * 1000);  // it has held: established
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  m = run.marks();
  const size_t loss_from = run.daemon_log_size();
  run.platform().drop_connections(run.imei());
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs)) << "a connection that held was not reconnected";
  const std::string after = run.daemon_log_from(loss_from);
  EXPECT_NE(std::string::npos, after.find("established, the back-off starts over")) << after;
  EXPECT_EQ(0u, count_of(after, "DQN mqtt retry")) << "the loss of a connection that held waited a back-off";
  run.expect_no_secret_leaks();
}

// Dials of the data call the modem has seen so far (the run's IoT APN is IPv4v6:
// one IPv4 session start per dial); -1 when it did not say.
long modem_starts(E2eRun& run) {
  const size_t mark = run.console("modem get starts 4");
  const std::string line = run.wait_console("modem: ", mark, kStepMs);
  long n = -1;
  if (std::sscanf(line.c_str(), "modem: OK %ld", &n) != 1) return -1;
  return n;
}

// The most data-call starts that the connection manager's retry chain allows
// within window_ms from a start, whatever step of the chain that start was: a
// connect request's call, then retry n after n x period up to retry_max, then
// the give-up, after which the client asks again at once.
size_t starts_allowed(long window_ms, long period_ms, int retry_max) {
  size_t most = 0;
  for (int phase = 0; phase <= retry_max; ++phase) {
    size_t n = 1;
    long at = 0;
    for (int step = phase;; step = step < retry_max ? step + 1 : 0) {
      const long pause = step < retry_max ? (step + 1) * period_ms : 0;
      if (at + pause > window_ms) break;
      at += pause;
      ++n;
    }
    most = std::max(most, n);
  }
  return most;
}

// A network that accepts every data call and ends it right after it came up: the
// device dials again only as the connection manager's retry chain allows (the
// retry pauses, the give-up to recovery, the client's new request), over a
// window without a SIM reset; once calls stay up, the loss of one that has held
// is dialled again at once.
TEST(ReconnectE2e, ANetworkEndingEachDataCallAtOnceIsDialledAsTheRetryChainAllows) {
  const long kPeriodMs = 3000, kHoldMs = 6000, kWindowMs = 30000;
  RunOptions o;
  o.daemon_env = {"XRV_E2E_DATA_RETRY_MS=" + std::to_string(kPeriodMs),
                  "XRV_E2E_CALL_HOLD_MS=" + std::to_string(kHoldMs)};
  E2eRun run(o);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The call the network ends first has held: its loss is dialled again at once
  // and the chain after it has all its steps. A road quicker than the hold time
  // reaches the platform on a call that has not held yet, whose loss would take
  // the chain's first retry instead, one dial short; the device tells which
  // when asked for its retry figures.
  const size_t up_from = run.daemon_log_size();
  ASSERT_TRUE(wait_until(
      [&] {
        run.host_at("AT+QXRVLCNT=3");
        return run.log_find("the retry chain starts over", up_from) != std::string::npos;
      },
      kRoadMs, 500))
      << "the first call never held";

  size_t mark = run.console("modem drop after 300");
  ASSERT_EQ("modem: OK", run.wait_console("modem: ", mark, kStepMs));
  const long before = modem_starts(run);
  ASSERT_GE(before, 1);
  const size_t log_from = run.daemon_log_size();
  // The network ends the whole call, both of its sessions: a session left up
  // from before would never be ended, and a call that lost its IPv4 session
  // while it was set up would go on with that IPv6 session and stay.
  mark = run.console("modem drop 4");
  ASSERT_FALSE(run.wait_console("modem: ", mark, kStepMs).empty());
  mark = run.console("modem drop 6");
  ASSERT_FALSE(run.wait_console("modem: ", mark, kStepMs).empty());
  ASSERT_TRUE(wait_until([&] { return modem_starts(run) > before; }, kRoadMs)) << "no call after the drop";
  const auto first = std::chrono::steady_clock::now();
  const long first_count = modem_starts(run);
  std::this_thread::sleep_until(first + std::chrono::milliseconds(kWindowMs));
  const long dialled = modem_starts(run) - first_count + 1;
  const size_t allowed = starts_allowed(kWindowMs, kPeriodMs, 3);
  EXPECT_LE(static_cast<size_t>(dialled), allowed) << "data calls in " << kWindowMs << " ms of a network ending each";
  // A slow set-up stretches the chain past the window: its give-up is awaited,
  // not assumed within it.
  EXPECT_TRUE(run.wait_log("Retry maximum number, notify recovery", kRoadMs, log_from)) << "no give-up";
  // Every call of the chain started after the drop: counted from the modem's
  // count before it, not from the moment a poll first saw one of them.
  EXPECT_GE(modem_starts(run) - before, 4) << "the device stopped dialling";
  const std::string log = run.daemon_log_from(log_from);
  // The network's end lands after the call came up (lost before it held) or, on
  // a slow set-up, while the call is still being set up (the attempt fails):
  // either is the device seeing the early end.
  const bool lost_early = log.find("before it held for " + std::to_string(kHoldMs) + " ms") != std::string::npos;
  const bool ended_in_set_up = log.find("data call ended by the network before it was up") != std::string::npos;
  EXPECT_TRUE(lost_early || ended_in_set_up) << "no early end";
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(std::string::npos, log.find("data call fail, retry count " + std::to_string(n))) << "no retry " << n;
  }

  // Calls stay up again: the chain's next call stays; once it has held, its loss
  // is dialled again at once and the device is back at the platform.
  // A call up when the network stops ending calls may still be ended, and one
  // being set up may come up with its IPv6 session alone, its IPv4 session
  // ended by the network while the call was set up. The call that stays is the
  // one the device finds has held; it tells so when asked for its retry figures.
  const size_t off_from = run.daemon_log_size();
  mark = run.console("modem drop after off");
  ASSERT_EQ("modem: OK", run.wait_console("modem: ", mark, kStepMs));
  ASSERT_TRUE(wait_until(
      [&] {
        if (run.data_address().empty()) return false;
        run.host_at("AT+QXRVLCNT=3");
        return run.log_find("the retry chain starts over", off_from) != std::string::npos;
      },
      kRoadMs, 500))
      << "no call held once calls stayed up";
  const long staying = modem_starts(run);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kHoldMs));  // it holds on
  ASSERT_EQ(staying, modem_starts(run)) << "the call did not stay up";
  const std::string address = run.data_address();
  ASSERT_FALSE(address.empty()) << "the call did not stay up";
  const JournalMarks m = run.marks();
  const size_t loss_from = run.daemon_log_size();
  // The network ends the call that held: the interface shows an IPv4 address
  // while the call's IPv4 session is up, else the call is its IPv6 session.
  const bool ipv6_only = address.find(':') != std::string::npos;
  mark = run.console(ipv6_only ? "modem drop 6" : "modem drop 4");
  ASSERT_FALSE(run.wait_console("modem: ", mark, kStepMs).empty());
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs)) << "a call that held was not dialled again";
  const std::string after = run.daemon_log_from(loss_from);
  EXPECT_EQ(0u, count_of(after, "after it came up, before it held")) << "a call that held was lost as one that had not";
  EXPECT_EQ(0u, count_of(after, "data call fail, retry count")) << "the loss of a call that held waited a retry";
  run.expect_no_secret_leaks();
}

// The module moves into two other countries while the platform reconnect waits
// (the broker is down): each data call reaches the eSIM service, whose status
// query then carries the country of that call.
TEST(ReconnectE2e, DataCallsWhileTheReconnectTimerRunsEachReachTheEsimService) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  expect_esim_status_asked_with_the_bootstraps_token(run);
  // Long waits: every call below comes up while re_con_timer runs.
  set_config(run, "932", "\"tmin\":30,\"tmax\":14400");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  size_t log_from = run.daemon_log_size();
  run.platform().stop_broker();
  const char* waits[] = {"retry time:30 ", "retry time:60 "};
  const char* countries[] = {"262", "208"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(countries[k]);
    ASSERT_TRUE(run.wait_log(waits[k], kRoadMs, log_from)) << "the reconnect timer was not armed";
    uint64_t http_since = 0;
    for (const auto& q : run.platform().http_requests("/v1/esim/status")) http_since = std::max(http_since, q.seq);
    const size_t moved_from = run.daemon_log_size();
    // The network is lost and the call released; the module registers in the other
    // country and the next call comes up.
    size_t mark = run.console("modem reg 2 0 0");
    ASSERT_FALSE(run.wait_console("modem: ", mark, kStepMs).empty());
    ASSERT_TRUE(wait_until([&] { return run.data_address().empty(); }, kStepMs)) << "the call stayed up";
    mark = run.console(std::string("modem plmn ") + countries[k] + " 1");
    ASSERT_FALSE(run.wait_console("modem: ", mark, kStepMs).empty());
    mark = run.console("modem reg 1 1 0");
    ASSERT_FALSE(run.wait_console("modem: ", mark, kStepMs).empty());
    ASSERT_TRUE(run.wait_log("re connect mqtt timer is running", kRoadMs, moved_from))
        << "the call did not come up while the reconnect timer ran";
    log_from = run.daemon_log_size();
    EXPECT_TRUE(wait_until(
        [&] {
          for (const auto& q : run.platform().http_requests("/v1/esim/status", http_since)) {
            if (q.body.find(std::string("\"") + countries[k] + "\"") != std::string::npos) return true;
          }
          return false;
        },
        kRoadMs))
        << "no eSIM status query from the call in " << countries[k];
  }
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
