// The data interface's byte counters, where the kernel keeps them: the files
// rx_bytes and tx_bytes of /sys/devices/virtual/net/rmnet_data0/statistics under
// the run root. They appear at zero when the interface comes up with a call, grow
// when a test or the console counts traffic (64-bit, as the kernel's), and go
// away when the call ends or drops.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "xrv_pal_seam.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

const char* const kStatsDir = "/sys/devices/virtual/net/rmnet_data0/statistics";

void make_parents(const std::string& dir) {
  for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(dir.substr(0, pos).c_str(), 0755);
  }
  mkdir(dir.c_str(), 0755);
}

// Written whole under another name and renamed, so that a reader never sees a
// half-written count.
void write_counter(const std::string& dir, const char* name, uint64_t value) {
  std::string file = dir + "/" + name;
  std::string temp = file + ".new";
  if (FILE* f = std::fopen(temp.c_str(), "w")) {
    std::fprintf(f, "%llu\n", static_cast<unsigned long long>(value));
    std::fclose(f);
    std::rename(temp.c_str(), file.c_str());
  }
}

void write_counters(const Traffic& t) {
  std::string dir = xrv_seam::path(kStatsDir);
  if (dir.empty()) return;
  make_parents(dir);
  write_counter(dir, "rx_bytes", t.rx_bytes);
  write_counter(dir, "tx_bytes", t.tx_bytes);
}

void remove_counters() {
  std::string dir = xrv_seam::path(kStatsDir);
  if (dir.empty()) return;
  unlink((dir + "/rx_bytes").c_str());
  unlink((dir + "/tx_bytes").c_str());
}

}  // namespace

void ModemCore::traffic_follow_interface(bool up) {
  std::lock_guard<std::recursive_mutex> g(mu);
  Traffic& t = st.traffic;
  if (up && !t.present) {
    t = Traffic();
    t.present = true;
    write_counters(t);
  } else if (!up && t.present) {
    t = Traffic();
    remove_counters();
  }
}

bool ModemCore::traffic_add(uint64_t rx_bytes, uint64_t tx_bytes) {
  std::lock_guard<std::recursive_mutex> g(mu);
  Traffic& t = st.traffic;
  if (!t.present) return false;
  t.rx_bytes += rx_bytes;
  t.tx_bytes += tx_bytes;
  write_counters(t);
  return true;
}

}  // namespace xrv_sim
