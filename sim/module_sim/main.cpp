// xrv-module-sim: the simulated module as a program, with a console on standard
// input where a person types what the notebook would send.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "xrv_pal_seam.h"
#include "xrv_sim_module.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int usage() {
  std::cerr << "usage: xrv-module-sim --root DIR --scenario FILE [--at-port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, scenario_file;
  long at_port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--scenario" && i + 1 < argc) scenario_file = argv[++i];
    else if (a == "--at-port" && i + 1 < argc) at_port = std::strtol(argv[++i], nullptr, 10);
    else return usage();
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
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  xrv_sim::ModuleSim sim([](const std::string& line) { std::cout << line << std::endl; });
  if (!sim.start(scenario, static_cast<uint16_t>(at_port), &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << "xrv-module-sim: root " << root << ", AT service on 127.0.0.1:" << sim.at().port()
            << "; type help" << std::endl;
  std::string line;
  bool running = true;
  while (running && !g_stop && std::getline(std::cin, line)) running = sim.console_line(line);
  // Without a console (standard input closed) the simulator serves until a signal.
  while (running && !g_stop && std::cin.eof()) pause();
  sim.stop();
  return 0;
}
