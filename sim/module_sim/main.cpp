// xrv-module-sim: the simulated module as a program, with a console on standard
// input where a person types what the notebook would send.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "xrv_pal_seam.h"
#include "xrv_sim_module.h"

namespace {

// A stop signal may reach any thread of the simulator: its handler wakes the
// main loop through a pipe, which the loop watches beside the console. A flag
// alone could be set between the loop's check and its wait, and be missed.
volatile std::sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};
void on_signal(int) {
  g_stop = 1;
  const char c = 1;
  ssize_t n = write(g_wake[1], &c, 1);
  (void)n;
}

// The longest console line kept whole; a longer one is taken as it stands.
constexpr size_t kMaxLine = 64 * 1024;

// Serves the console until quit, a stop signal, or for ever once standard
// input has closed (without a console the simulator runs until a signal).
void serve_console(xrv_sim::ModuleSim& sim) {
  std::string pending;
  bool input_open = true;
  bool running = true;
  while (running && !g_stop) {
    struct pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, input_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (!input_open || fds[1].revents == 0) continue;
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      input_open = false;
      if (!pending.empty()) running = sim.console_line(pending);
      pending.clear();
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while (running && (nl = pending.find('\n')) != std::string::npos) {
      running = sim.console_line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (running && pending.size() > kMaxLine) {
      running = sim.console_line(pending);
      pending.clear();
    }
  }
}

// How many ports "--at-port N+" tries, N included.
constexpr unsigned kAtPortTries = 201;

int usage() {
  std::cerr << "usage: xrv-module-sim --root DIR --scenario FILE [--at-port N | --at-port N+]\n"
               "  --at-port N+    N or, when it is in use, the first free port of the 200 after it\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, scenario_file;
  long at_port = 0;
  unsigned at_port_tries = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--scenario" && i + 1 < argc) scenario_file = argv[++i];
    else if (a == "--at-port" && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      at_port = std::strtol(text, &end, 10);
      // "N+": N, or the next port that is free when N is in use.
      if (end != text && *end == '+' && at_port > 0) {
        at_port_tries = kAtPortTries;
        ++end;
      }
      if (end == text || *end != '\0') return usage();
    } else return usage();
  }
  if (root.empty() || scenario_file.empty() || at_port < 0 || at_port > 65535) return usage();
  if (root[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    root = std::string(cwd) + "/" + root;
  }
  if (xrv_seam_host_set_root(root.c_str()) != 0) {
    std::cerr << "cannot use run root " << root << "\n";
    return 1;
  }
  xrv_sim::Scenario scenario;
  std::string error;
  if (!scenario.load_file(scenario_file, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "cannot make the stop pipe\n";
    return 1;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // its terminal gone: the same orderly stop
  std::signal(SIGPIPE, SIG_IGN);

  xrv_sim::ModuleSim sim([](const std::string& line) { std::cout << line << std::endl; });
  if (!sim.start(scenario, static_cast<uint16_t>(at_port), &error, at_port_tries)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << "xrv-module-sim: root " << root << ", AT service on 127.0.0.1:" << sim.at().port() << "; type help"
            << std::endl;
  // The console's command in flight (an AT command forwarded to the system, an
  // EC command) may wait for an answer for many seconds on the main thread: a
  // stop signal ends that wait at once, from a thread of its own, so that the
  // main loop sees the signal without delay. It ends after the main loop in any case.
  std::thread stopper([&sim] {
    struct pollfd p = {g_wake[0], POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    sim.interrupt();
  });
  serve_console(sim);
  on_signal(0);  // a quit typed: the same stop, which ends the stopper too
  stopper.join();
  sim.stop();
  return 0;
}
