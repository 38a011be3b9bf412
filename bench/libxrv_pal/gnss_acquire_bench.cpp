// GNSS acquisitions at their real pace (0.5 s, 1 s and 3 s pauses, a query
// every 3 s) against the simulated receiver in a child process, so that the
// CPU time measured is the library's alone:
//   - BM_AcquireNoFix60s: a 60 s acquisition that never gets a fix; counters
//     cpu_ms (user + system of this process) and wall_ms.
//   - BM_FixReplyToReturn: a fix in the third reply; fix_to_return_ms is the
//     time from the receiver's fix reply to the acquisition's return.
//   - BM_ConvertNmea: the conversion of one typical NMEA text into a fix.
// Run by hand: build/dev/bench/gnss_acquire_bench (about 80 s).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "xrv_pal_at_client.h"
#include "xrv_pal_gnss.h"
#include "xrv_pal_log.h"
#include "xrv_sim_at_service.h"
#include "xrv_sim_gnss.h"
#include "xrv_test_support.h"

namespace {

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double cpu_ms() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The receiver in a child process. The child reports its port, then the
// monotonic time of every reply that carried a fix.
struct Receiver {
  pid_t pid = -1;
  int from_child = -1;
  uint16_t port = 0;

  bool start(const std::string& scenario) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[0]);
      signal(SIGPIPE, SIG_IGN);
      xrv_sim::Scenario sc;
      sc.load_text(scenario);
      xrv_sim::GnssEngine engine(sc);
      xrv_sim::AtService at(sc);
      int out = fds[1];
      auto answer = [&engine, out](const std::string& line) {
        std::string reply = engine.at(line);
        if (line == "AT+QXGPS?" && reply.find("RMC,") != std::string::npos && reply.find(",A,") != std::string::npos) {
          int64_t t = monotonic_ns();
          (void)!write(out, &t, sizeof t);
        }
        return reply;
      };
      at.add_handler("AT+QXGPS", answer);
      if (!at.start(0)) _exit(1);
      uint16_t p = at.port();
      (void)!write(out, &p, sizeof p);
      for (;;) pause();
    }
    close(fds[1]);
    from_child = fds[0];
    if (read(from_child, &port, sizeof port) != sizeof port) return false;
    setenv("XRV_PORT_AT", std::to_string(port).c_str(), 1);
    return true;
  }
  // The time of the last fix reply so far; 0 when none came.
  int64_t last_fix_reply() {
    int64_t t = 0, last = 0;
    struct timeval none = {0, 0};
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(from_child, &set);
      if (select(from_child + 1, &set, nullptr, nullptr, &none) <= 0) return last;
      if (read(from_child, &t, sizeof t) != sizeof t) return last;
      last = t;
    }
  }
  ~Receiver() {
    xrv_pal_at_client_close();
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (from_child >= 0) close(from_child);
  }
};

void BM_AcquireNoFix60s(benchmark::State& state) {
  xrv_test::TempRoot root;
  xrv_pal_gnss_timing_set(nullptr);
  Receiver r;
  if (!r.start("[gnss]\nfault = never\n")) {
    state.SkipWithError("no receiver");
    return;
  }
  for (auto _ : state) {
    double cpu0 = cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    xrv_pal_gnss_info info;
    std::memset(&info, 0, sizeof info);
    int rc = xrv_pal_gnss_info_acquire(60, &info);
    auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_ms"] = cpu_ms() - cpu0;
    state.counters["wall_ms"] = wall;
    state.counters["rc"] = rc;
    state.SetIterationTime(wall / 1000.0);
  }
  xrv_diag_sink_clear();
}
BENCHMARK(BM_AcquireNoFix60s)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FixReplyToReturn(benchmark::State& state) {
  xrv_test::TempRoot root;
  xrv_pal_gnss_timing_set(nullptr);
  Receiver r;
  if (!r.start("[gnss]\nnofix_polls = 2\n")) {
    state.SkipWithError("no receiver");
    return;
  }
  for (auto _ : state) {
    xrv_pal_gnss_info info;
    std::memset(&info, 0, sizeof info);
    int rc = xrv_pal_gnss_info_acquire(60, &info);
    int64_t returned = monotonic_ns();
    int64_t reply = r.last_fix_reply();
    double ms = reply > 0 ? (returned - reply) / 1e6 : -1.0;
    state.counters["fix_to_return_ms"] = ms;
    state.counters["rc"] = rc;
    state.SetIterationTime(ms / 1000.0);
  }
  xrv_diag_sink_clear();
}
BENCHMARK(BM_FixReplyToReturn)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConvertNmea(benchmark::State& state) {
  xrv_pal_log_set_level(XRV_PAL_LOG_ERROR);
  const char text[] =
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
      "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n"
      "$GPGSV,2,2,08,15,40,083,46,16,17,308,41,17,07,344,39,18,22,228,45*76\r\n"
      "$GLGSV,1,1,02,65,40,083,46,66,17,308,41*61\r\n";
  for (auto _ : state) {
    xrv_pal_gnss_info info;
    xrv_pal_parse_gnss_nmea_data(text, &info);
    benchmark::DoNotOptimize(info);
  }
  xrv_diag_sink_clear();
}
BENCHMARK(BM_ConvertNmea);

}  // namespace
