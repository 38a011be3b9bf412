// The working-mode machine's cost per MBB -> IoT -> MBB cycle of the polling
// mode: the busy time of the business thread (wall and CPU time of the two
// messages that make the cycle: the MBB period's end and the IoT period's end)
// and the NV item 112 writes per cycle. The simulated modem answers at once (no
// registration, refresh or card delay); the host's filter driver confirms at
// once; the device manager's own pauses are 1 ms. The messages run on the
// benchmark's thread exactly as the thread "device_manage" runs them.
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "devmgr_wm_fixture.h"
#include "xrv_diag.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace {

namespace t = devmgr_test;

// The user on the physical SIM; every delay of the modem is 0.
std::string zero_delay_scenario() {
  return "[slot0]\nactive = 1\npin = 1234\niccid = 89860012345678901234\n"
         "[slot1]\nactive = 0\napps = 0\n"
         "[registration]\nper_card = 1\ndelay_ms = 0\n"
         "[uim]\ncard_delay_percent = 0\n"
         "[profiles]\ncount = 1\n1.apn = user.apn\n1.pdp_type = 0\nattach = 1\n"
         "[pdc]\nstart_delay_ms = 0\nrefresh_delay_ms = 0\n";
}

// The module of the working-mode tests, set up outside a test.
class CycleModule : public t::DevmgrWmTest {
 public:
  void TestBody() override {}
  bool up() {
    SetUp();
    if (HasFailure()) return false;
    for (int p = 0; p < DEVMGR_PAUSE_COUNT; ++p) xrv_ulvex_devmgr_set_pause_ms(static_cast<devmgr_pause>(p), 1);
    xrv_ulvex_mbim_filter_set_waits(1, 2000);
    module(zero_delay_scenario());
    if (HasFailure()) return false;
    host_up();
    state(MBBIOT_POLLING_MODE, DEVMGR_MBB_WORKING_MODE);
    return true;
  }
  void down() { TearDown(); }
  // One cycle; false when the machine did not go to IoT and back.
  bool cycle() {
    handle(EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_POLLING_PMODE_TIMER_EXPIRED);
    if (devmgr_get(ctx()->working_mode) != DEVMGR_IOT_WORKING_MODE) return false;
    handle(EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_POLLING_SMODE_TIMER_EXPIRED);
    return devmgr_get(ctx()->working_mode) == DEVMGR_MBB_WORKING_MODE;
  }
  std::string nv_dir() const { return xrv_seam::path(XRV_PAL_NVM_DIR); }
};

double now(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Counts the NV item 112 file replaced in the NV directory (each write puts a
// new file in place).
class NvWrites {
 public:
  explicit NvWrites(const std::string& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~NvWrites() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Writes of the item since the last call.
  int64_t take() {
    int64_t n = 0;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t len = read(fd_, buf, sizeof buf);
      if (len <= 0) break;
      for (ssize_t off = 0; off < len;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + off);
        if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::strcmp(e->name, "ulvex_devmgr_modem") == 0) ++n;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return n;
  }

 private:
  int fd_ = -1;
};

void trace_one_cycle(CycleModule& m) {
  xrv_diag_sink_clear();
  std::atomic<bool> done{false};
  double t0 = now(CLOCK_MONOTONIC);
  std::thread watcher([&] {
    size_t seen = 0;
    std::vector<char> text(4096);
    for (;;) {
      bool last = done.load();
      size_t n = xrv_diag_sink_count();
      for (; seen < n; ++seen) {
        if (xrv_diag_sink_get(seen, nullptr, text.data(), text.size()) >= 0) {
          std::fprintf(stderr, "%8.1f %s\n", (now(CLOCK_MONOTONIC) - t0) * 1e3, text.data());
        }
      }
      if (last) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  m.cycle();
  done.store(true);
  watcher.join();
}

void BM_MbbIotMbbCycle(benchmark::State& state) {
  CycleModule m;
  if (!m.up()) {
    state.SkipWithError("the module did not start");
    m.down();
    return;
  }
  NvWrites nv(m.nv_dir());
  if (!nv.ok()) {
    state.SkipWithError("no inotify");
    m.down();
    return;
  }
  // One cycle first: the record of the user's state is made once per stay.
  if (!m.cycle()) {
    state.SkipWithError("no cycle");
    m.down();
    return;
  }
  nv.take();
  // DEVMGR_BENCH_TRACE=1: one cycle's log lines with the milliseconds since its
  // start (seen by polling the log every millisecond), to find where it waits.
  if (std::getenv("DEVMGR_BENCH_TRACE")) trace_one_cycle(m);
  double wall = 0, cpu = 0;
  int64_t cycles = 0, writes = 0;
  for (auto _ : state) {
    double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_THREAD_CPUTIME_ID);
    bool done = m.cycle();
    wall += now(CLOCK_MONOTONIC) - w0;
    cpu += now(CLOCK_THREAD_CPUTIME_ID) - c0;
    if (!done) {
      state.SkipWithError("a cycle did not complete");
      break;
    }
    ++cycles;
    writes += nv.take();
    state.PauseTiming();
    xrv_diag_sink_clear();
    xrv_seam_host_records_clear();
    state.ResumeTiming();
  }
  if (cycles > 0) {
    state.counters["busy_ms_per_cycle"] = wall * 1e3 / static_cast<double>(cycles);
    state.counters["cpu_ms_per_cycle"] = cpu * 1e3 / static_cast<double>(cycles);
    state.counters["nv112_writes_per_cycle"] = static_cast<double>(writes) / static_cast<double>(cycles);
  }
  m.down();
}
BENCHMARK(BM_MbbIotMbbCycle)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
