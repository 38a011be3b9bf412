/*
 * Follows a device from power-up to the platform by polling what the run leaves behind: the host
 * seam's journal, the data call's address and the platform's own records. A road is a list of
 * named conditions that add_power_up_road fills in, wait polls until they have held, and
 * expect_in_order then judges by the poll numbers wait stored. Marks taken earlier keep traces of
 * a previous road from counting for the journal and platform steps. The remaining helpers ask for
 * the end state without judging order.
 */
#include "e2e_road.h"

#include <gtest/gtest.h>

#include <sstream>

#include "xrv_test_daemon.h"

namespace xrv_e2e {

bool RoadWatch::wait(int ms) {
  int poll = 0;
  return wait_until(
      [&] {
        // The last steps are asked first: a step asked after a later one of
        // the same poll cannot be taken for late because it came true between
        // the two questions, as an earlier step of the road always comes true
        // before a later one.
        bool all = true;
        for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
          // A step is latched at the first poll that sees it and not asked again, so a condition
          // that later turns false still counts.
          if (s->seen_at < 0 && s->seen()) s->seen_at = poll;
          all = all && s->seen_at >= 0;
        }
        ++poll;
        return all;
      },
      ms, 100);
}

void RoadWatch::expect_in_order() const {
  const Step* before = nullptr;
  for (const auto& s : steps_) {
    if (s.seen_at < 0) {
      ADD_FAILURE() << "road step not seen: " << s.name;
      continue;
    }
    // Steps first seen in the same poll are equal and pass. An unseen step is skipped as a
    // reference: with polls 3, unseen, 2 the third step is compared with the first and fails.
    if (before && s.seen_at < before->seen_at) {
      ADD_FAILURE() << "road step \"" << s.name << "\" came before \"" << before->name << "\"";
    }
    before = &s;
  }
}

// Returns the 0-based number of the first matching line strictly after the given one, or -1.
// Passing -1 searches from the first line.
int journal_line(const E2eRun& run, const std::string& needle, int after) {
  std::istringstream in(run.seam_journal());
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n > after && line.find(needle) != std::string::npos) return n;
  }
  return -1;
}

void add_power_up_road(RoadWatch& road, E2eRun& run, const JournalMarks& m, RoadParts parts) {
  E2eRun* r = &run;
  const int j0 = m.journal_lines - 1;
  const uint64_t pub_since = m.published, conn_since = m.connections, sub_since = m.subscriptions, http_since = m.http;
  // Below-OS operation, in the journal's own order: W_DISABLE, the GPIO group, USB off.
  if (parts.below_os)
    road.step("below OS: W_DISABLE, GPIO group and USB off", [r, j0] {
      int w = journal_line(*r, "control: /dev/quor_wdis_ctl", j0);
      int g = journal_line(*r, "control: /dev/quor_ulvex_ctl", w);
      // A missing line gives -1, which would make the next search start at the top, so w and g
      // must be checked too.
      return w >= 0 && g >= 0 && journal_line(*r, "/mode none", g) >= 0;
    });
  road.step("data call up on rmnet_data0", [r] { return !r->data_address().empty(); });
  road.step("default route over the data call",
            [r, j0] { return journal_line(*r, "route add default dev rmnet_data0", j0) >= 0; });
  if (parts.bootstrap_request)
    road.step("bootstrap answered for the current country", [r, http_since] {
      for (const auto& q : r->platform().http_requests("/bootstrap/v2", http_since)) {
        if (q.status == 200 && q.query.find("mcc=460") != std::string::npos) return true;
      }
      return false;
    });
  road.step("CONNECT accepted", [r, conn_since] {
    for (const auto& c : r->platform().connections(r->imei(), conn_since)) {
      if (c.connect_seen && c.return_code == 0) return true;
    }
    return false;
  });
  road.step("subscription device/<imei>/#", [r, sub_since] {
    for (const auto& s : r->platform().subscriptions(r->imei(), sub_since)) {
      // 128 is the MQTT SUBACK failure code: a refused subscription does not count.
      if (s.topic == "device/" + r->imei() + "/#" && s.granted != 128) return true;
    }
    return false;
  });
  road.step("basic information published", [r, pub_since] { return !r->published("info", pub_since).empty(); });
}

bool connected_since(E2eRun& run, uint64_t conn_since, bool may_have_left) {
  for (const auto& c : run.platform().connections(run.imei(), conn_since)) {
    if (c.connect_seen && c.return_code == 0 && (may_have_left || !c.closed)) return true;
  }
  return false;
}

// Back at the platform after m: connected, subscribed again and its
// configuration version reported, the step after the subscription (actions
// sent before the subscription would be lost).
bool back_at_platform(E2eRun& run, const JournalMarks& m, int ms, bool may_have_left) {
  return wait_until(
      [&] {
        if (!connected_since(run, m.connections, may_have_left)) return false;
        bool subscribed = false;
        for (const auto& s : run.platform().subscriptions(run.imei(), m.subscriptions)) {
          subscribed = subscribed || s.topic == "device/" + run.imei() + "/#";
        }
        return subscribed && !run.published("config/get/result", m.published).empty();
      },
      ms, 200);
}

void start_connected(E2eRun& run) {
  run.start();
  // A fatal assertion leaves just the function it is in, so callers must check HasFatalFailure()
  // after this one as well.
  if (::testing::Test::HasFatalFailure()) return;
  RoadWatch road(run);
  add_power_up_road(road, run);
  ASSERT_TRUE(road.wait(kRoadMs)) << "the device did not reach the platform\n"
                                  << xrv_test::thread_report(run.daemon_pid());
}

void expect_esim_status_asked_with_the_bootstraps_token(E2eRun& run) {
  // Without a query the loop below would pass having checked nothing.
  ASSERT_TRUE(wait_until([&] { return !run.platform().http_requests("/v1/esim/status").empty(); }, kStepMs))
      << "no eSIM status query on the road";
  for (const auto& q : run.platform().http_requests("/v1/esim/status")) {
    EXPECT_NE(401, q.status);
    EXPECT_EQ(run.secrets().value("eSIM status token"), q.header("API-Token"));
  }
}

}  // namespace xrv_e2e
