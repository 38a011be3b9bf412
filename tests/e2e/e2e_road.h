// Steps of a road watched together: each step is a condition on what the peers
// recorded; the watch polls all of them and notes when each first held, so a
// scenario can assert that they came in the road's order.
#ifndef E2E_ROAD_H
#define E2E_ROAD_H

#include <functional>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace xrv_e2e {

class RoadWatch {
 public:
  explicit RoadWatch(E2eRun& run) : run_(run) {}
  void step(const std::string& name, std::function<bool()> seen) { steps_.push_back({name, std::move(seen), -1}); }
  // Polls until every step was seen or ms pass; true when all were.
  bool wait(int ms);
  // A failure for each step not seen, and for each seen before the one ahead of it.
  void expect_in_order() const;

 private:
  struct Step {
    std::string name;
    std::function<bool()> seen;
    int seen_at;
  };
  [[maybe_unused]] E2eRun& run_;
  std::vector<Step> steps_;
};

// Line number of the first line of the host seam's journal holding needle
// after line `after` (-1: from the start); -1 when none.
int journal_line(const E2eRun& run, const std::string& needle, int after = -1);

// The road from power-up below OS to the platform, as its peers see it:
// below-OS operation (W_DISABLE, GPIO group and USB off), the data call and its
// default route, the bootstrap answered, CONNECT accepted, the subscription,
// and the basic information; only what the journals recorded after marks
// counts.
struct RoadParts {
  bool below_os = true;           // false: the module was below OS before (a restart)
  bool bootstrap_request = true;  // false: the bootstrap may answer from its cache
};
void add_power_up_road(RoadWatch& road, E2eRun& run, const JournalMarks& marks = JournalMarks(),
                       RoadParts parts = RoadParts());
// The road back after a daemon restart in a root that reached the platform before.
inline void add_restart_road(RoadWatch& road, E2eRun& run, const JournalMarks& marks) {
  RoadParts p;
  p.below_os = false;
  p.bootstrap_request = false;
  add_power_up_road(road, run, marks, p);
}

// Whether a connection of the device opened after conn_since was accepted and
// is open (or, with may_have_left, was open).
bool connected_since(E2eRun& run, uint64_t conn_since, bool may_have_left = false);
// Back at the platform after m: connected, subscribed again and its
// configuration version reported, the step after the subscription (actions
// sent before the subscription would be lost).
// With may_have_left, a connection that has closed since counts as well: a
// module in on-demand mode stays online only for its short online time.
bool back_at_platform(E2eRun& run, const JournalMarks& m, int ms, bool may_have_left = false);

// Starts the run and waits until the device has reached the platform (its
// basic information published); a fatal failure otherwise.
void start_connected(E2eRun& run);

// The eSIM status service was asked on the road, each time with the bootstrap's
// token and never refused (the first query waits for the bootstrap's settings).
void expect_esim_status_asked_with_the_bootstraps_token(E2eRun& run);

}  // namespace xrv_e2e

#endif  // E2E_ROAD_H
