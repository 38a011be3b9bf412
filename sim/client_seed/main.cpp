// xrv-client-seed: seeds a run root so that the daemon's client starts as a demo
// wants it: the feature switch on, the POC activated (the managers start), and
// working-mode times of a minute or two instead of hours.
//
//   xrv-client-seed --root DIR [--switch-off] [--not-activated] [--default-times]
//                   [--wm-minutes P,L,E,S,H] [--reports] [--diagnosis-off] [--verbose]
//
// It is quiet: its exit status tells whether the root was seeded. --verbose
// shows the platform library's log of the records it writes and a line saying
// what it seeded.
//
// An activated root is in the IoT service mode, as a module gets there (the host's
// AT+QXRVLSER=2 or the EC's service-mode command store it before the POC is
// activated): recovery acts only in that mode, so without it the platform
// connection's success and every abnormal event would be dropped. The diagnosis
// mode is on unless --diagnosis-off is given (log saves and uploads need it).
// A root that is not activated keeps no service-mode record: the daemon creates
// it as a module leaves the factory (factory mode, diagnosis off).
//
// --wm-minutes sets the five working-mode times in minutes: the primary period,
// the MBB polling period, the IoT period, the airplane-mode stay and the
// pending-command window. --reports turns the periodic real-time report on (its
// stored default is off), with the report periods left at their defaults: the
// first report then follows each platform connect by about four seconds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc_client.h"
#include "xrv_pal_seam.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: xrv-client-seed --root DIR [--switch-off] [--not-activated] [--default-times]\n"
               "                       [--wm-minutes P,L,E,S,H] [--reports] [--diagnosis-off] [--verbose]\n");
  return 2;
}

// Five positive minute counts separated by commas.
bool parse_minutes(const std::string& text, int32_t out[5]) {
  const char* p = text.c_str();
  for (int i = 0; i < 5; ++i) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || v <= 0 || v > 0xFFFF) return false;
    out[i] = static_cast<int32_t>(v);
    if (i < 4) {
      if (*end != ',') return false;
      p = end + 1;
    } else if (*end != '\0') {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool switch_on = true, activated = true, short_times = true, reports = false, own_times = false;
  bool diagnosis = true, verbose = false;
  int32_t minutes[5] = {0, 0, 0, 0, 0};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--switch-off") switch_on = false;
    else if (a == "--not-activated") activated = false;
    else if (a == "--default-times") short_times = false;
    else if (a == "--reports") reports = true;
    else if (a == "--diagnosis-off") diagnosis = false;
    else if (a == "--verbose") verbose = true;
    else if (a == "--wm-minutes" && i + 1 < argc && parse_minutes(argv[i + 1], minutes)) {
      own_times = true;
      ++i;
    } else {
      return usage();
    }
  }
  if (root.empty() || root[0] != '/') return usage();
  // The records' log goes to the DIAG channel, which shows at a terminal.
  setenv("XRV_DIAG_STDERR", verbose ? "1" : "0", 1);
  if (xrv_seam_host_set_root(root.c_str()) != 0) return 1;

  pc_client_seed seed;
  std::memset(&seed, 0, sizeof seed);
  seed.switch_on = switch_on ? 1 : 0;
  seed.activated = activated ? 1 : 0;
  seed.diagnosis = diagnosis ? 1 : 0;
  seed.reports = reports ? 1 : 0;
  seed.short_times = short_times ? 1 : 0;
  seed.wm_minutes_given = own_times ? 1 : 0;
  std::memcpy(seed.wm_minutes, minutes, sizeof seed.wm_minutes);
  if (xrv_ulvex_pc_client_seed_run_root(&seed) != 0) return 1;
  if (!verbose) return 0;
  std::printf("client seeded: switch %s, POC %s, working-mode times %s, real-time reports %s\n",
              switch_on ? "on" : "off", activated ? "activated, IoT service mode" : "not activated",
              own_times     ? "as given"
              : short_times ? "short"
                            : "default",
              reports ? "on" : "off");
  return 0;
}
