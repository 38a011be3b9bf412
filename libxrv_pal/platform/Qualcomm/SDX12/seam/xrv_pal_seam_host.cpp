// PC build of the seam: the system's absolute paths live under a run root, and
// nothing that would change this machine (reboot, routes, MTU, remount, clock,
// device control files outside the root) is ever carried out; it is recorded.
#include "xrv_pal_seam.h"

#include "xrv_run_root.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct CommandRule {
  std::string prefix;
  int status;
};

struct NvFault {
  uint32_t logic_id;
  int op;
  int count;  // < 0: until cleared
};

struct NamedFault {
  std::string point;
  std::string what;
  int count;  // < 0: until cleared
};

// How many times of failed calls a named fault keeps.
constexpr size_t kHitTimesKept = 1024;

// Microseconds on the monotonic clock, which the pauses of the readers use too.
uint64_t monotonic_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// How many records the recorder keeps in memory by default: the newest, for the
// process's own tests. The journal file under the root keeps every one.
constexpr size_t kRecordsKept = 4096;

struct HostSeam {
  std::mutex lock;
  std::vector<NvFault> nv_faults;
  std::vector<NamedFault> named_faults;
  // Calls that each named fault made fail since it was last armed, and when
  // (the first kHitTimesKept of them).
  std::map<std::pair<std::string, std::string>, uint64_t> named_hits;
  std::map<std::pair<std::string, std::string>, std::vector<uint64_t>> named_hit_times;
  std::deque<xrv_seam_record> records;
  size_t records_kept = kRecordsKept;
  std::vector<CommandRule> rules;
  xrv_seam_checkpoint_hook hook = nullptr;
  void* hook_user = nullptr;
};

HostSeam& seam() {
  static HostSeam* s = new HostSeam;  // outlives detached threads at exit
  return *s;
}

// The run root is kept with the stand-ins of the vendor libraries, which resolve
// their sockets under it too.
std::string root() { return xrv_run_root(); }

void journal(const char* kind, const std::string& text) {
  xrv_seam_record rec{};
  std::snprintf(rec.kind, sizeof rec.kind, "%s", kind);
  std::snprintf(rec.text, sizeof rec.text, "%s", text.c_str());
  HostSeam& s = seam();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.records_kept > 0) {
      if (s.records.size() >= s.records_kept) s.records.pop_front();
      s.records.push_back(rec);
    }
  }
  std::string dir = root() + "/seam";
  std::string line = std::string(kind) + ": " + text + "\n";
  // The directory is made only when it is missing: every wake-lock take and
  // release comes through here, and a mkdir per path component costs more than
  // the write itself. The root itself is never made here: a root that is gone
  // belongs to a run that is over, and a thread of it that writes late must
  // not bring it back.
  const std::string file = dir + "/journal.log";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT && (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST)) {
    fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd >= 0) {
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
  }
}

}  // namespace

extern "C" int xrv_seam_path(const char* abs_path, char* out, size_t out_size) {
  return xrv_run_root_path(abs_path, out, out_size);
}

namespace {

bool is_reboot(const char* cmd) { return std::strncmp(cmd, "reboot", 6) == 0 && (cmd[6] == '\0' || cmd[6] == ' '); }

// The opt-in of a run that plays a reboot by ending the process.
bool reboot_ends_process() {
  const char* v = std::getenv("XRV_SEAM_REBOOT_EXIT");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

extern "C" int xrv_seam_system(const char* cmd) {
  if (!cmd) return -1;
  journal("system", cmd);
  int status = 0;
  {
    HostSeam& s = seam();
    std::lock_guard<std::mutex> g(s.lock);
    for (const CommandRule& rule : s.rules) {
      if (std::strncmp(cmd, rule.prefix.c_str(), rule.prefix.size()) == 0) {
        status = rule.status;
        break;
      }
    }
  }
  // The journal line is on disk already (written without buffering); nothing of the
  // process is torn down, as with a real reboot.
  if (status == 0 && is_reboot(cmd) && reboot_ends_process()) _exit(XRV_SEAM_REBOOT_EXIT_STATUS);
  return status;
}

extern "C" int xrv_seam_iface_up(const char* name, char* addr, size_t addr_size) {
  if (!name || !addr || addr_size == 0 || std::strchr(name, '/')) return XRV_SEAM_IFACE_NO_FLAGS;
  addr[0] = '\0';
  std::string file = root() + XRV_SEAM_HOST_IFACE_DIR + name;
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return XRV_SEAM_IFACE_DOWN;
  char line[128] = {0};
  bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return XRV_SEAM_IFACE_DOWN;
  char state[16] = {0}, text[64] = {0};
  int n = std::sscanf(line, "%15s %63s", state, text);
  if (n < 1) return XRV_SEAM_IFACE_DOWN;
  if (std::strcmp(state, "error") == 0) return XRV_SEAM_IFACE_NO_FLAGS;
  if (std::strcmp(state, "up") != 0) return XRV_SEAM_IFACE_DOWN;
  if (n == 2) std::snprintf(addr, addr_size, "%s", text);
  return XRV_SEAM_IFACE_UP;
}

extern "C" int xrv_seam_settimeofday(const struct timeval* tv) {
  if (!tv) {
    errno = EINVAL;
    return -1;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(tv->tv_sec), static_cast<long>(tv->tv_usec));
  journal("clock", text);
  return 0;
}

extern "C" int xrv_seam_write_control(const char* abs_path, const char* text) {
  if (!abs_path || !text) return -1;
  journal("control", std::string(abs_path) + " " + text);
  // Like a sysfs attribute or a device node, the file has to exist already: a
  // missing node is a failure the caller must see.
  std::string full = xrv_seam::path(abs_path);
  // The text replaces the content: written from the start, then the rest cut
  // off. Not opened with O_TRUNC: a file cut to nothing and written again is
  // flushed to disk on close by some file systems, which made every wake-lock
  // write cost milliseconds.
  int fd = open(full.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t n = std::strlen(text);
  ssize_t w = pwrite(fd, text, n, 0);
  // Cut only what is left of a longer old text: a truncate is a journalled
  // change of the file system even when the size stays.
  struct stat st;
  if (w >= 0 && (fstat(fd, &st) != 0 || st.st_size > w) && ftruncate(fd, static_cast<off_t>(w)) != 0) w = -1;
  close(fd);
  return w < 0 ? -1 : static_cast<int>(w);
}

extern "C" uint16_t xrv_seam_port(const char* name, uint16_t default_port) {
  if (!name) return default_port;
  std::string var = std::string("XRV_PORT_") + name;
  const char* v = std::getenv(var.c_str());
  if (!v || !*v) return default_port;
  char* end = nullptr;
  long p = std::strtol(v, &end, 10);
  if (*end != '\0' || p <= 0 || p > 65535) return default_port;
  return static_cast<uint16_t>(p);
}

extern "C" uint32_t xrv_seam_mq_capacity(uint32_t count) {
  const char* v = std::getenv("XRV_MQ_CAPACITY");
  if (!v || !*v) return count;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  if (*end != '\0' || n == 0 || n >= count) return count;
  return static_cast<uint32_t>(n);
}

extern "C" int xrv_seam_host_name(const char* name, const char* default_host, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = '\0';
  if (!name || !default_host) return -1;
  std::string var = std::string("XRV_HOST_") + name;
  const char* v = std::getenv(var.c_str());
  const char* chosen = (v && *v) ? v : default_host;
  size_t n = std::strlen(chosen);
  if (n >= out_size) return -1;
  std::memcpy(out, chosen, n + 1);
  return 0;
}

extern "C" void xrv_seam_checkpoint(const char* name) {
  xrv_seam_checkpoint_hook hook;
  void* user;
  {
    HostSeam& s = seam();
    std::lock_guard<std::mutex> g(s.lock);
    hook = s.hook;
    user = s.hook_user;
  }
  if (hook) hook(name, user);
}

extern "C" int xrv_seam_is_host(void) { return 1; }

extern "C" int xrv_seam_ipc_name(const char* name, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = '\0';
  if (!name || name[0] != '/') return -1;
  int n = std::snprintf(out, out_size, "/xrv%ld_%s", static_cast<long>(getpid()), name + 1);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

extern "C" void xrv_seam_host_remove_semaphores(long pid) {
  if (pid <= 0) return;
  // As xrv_seam_ipc_name names them; the system keeps each under "sem." in /dev/shm.
  const std::string prefix = "sem.xrv" + std::to_string(pid) + "_";
  std::vector<std::string> names;
  if (DIR* d = opendir("/dev/shm")) {
    while (const dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name + 4);
    }
    closedir(d);
  }
  for (const std::string& n : names) sem_unlink(("/" + n).c_str());
}

extern "C" int xrv_seam_alarm_timers(void) { return 0; }

extern "C" const char* xrv_seam_host_root(void) { return xrv_run_root(); }

extern "C" int xrv_seam_host_set_root(const char* new_root) { return xrv_run_root_set(new_root); }

extern "C" size_t xrv_seam_host_record_count(void) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  return s.records.size();
}

extern "C" int xrv_seam_host_record_get(size_t i, xrv_seam_record* out) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  if (!out || i >= s.records.size()) return -1;
  *out = s.records[i];
  return 0;
}

extern "C" void xrv_seam_host_records_clear(void) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  s.records.clear();
}

extern "C" void xrv_seam_host_records_keep(size_t n) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  s.records_kept = n < kRecordsKept ? n : kRecordsKept;
  while (s.records.size() > s.records_kept) s.records.pop_front();
  // Gives the memory of dropped records back, not only their places.
  if (s.records.empty()) std::deque<xrv_seam_record>().swap(s.records);
}

extern "C" int xrv_seam_host_set_command_result(const char* cmd_prefix, int wait_status) {
  if (!cmd_prefix) return -1;
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  s.rules.push_back(CommandRule{cmd_prefix, wait_status});
  return 0;
}

extern "C" void xrv_seam_host_clear_command_results(void) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  s.rules.clear();
}

extern "C" void xrv_seam_host_set_checkpoint_hook(xrv_seam_checkpoint_hook hook, void* user) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  s.hook = hook;
  s.hook_user = user;
}

namespace {

// Caller holds s.lock.
void arm_nv_fault(HostSeam& s, uint32_t logic_id, int op, int count) {
  for (auto it = s.nv_faults.begin(); it != s.nv_faults.end(); ++it) {
    if (it->logic_id == logic_id && it->op == op) {
      s.nv_faults.erase(it);
      break;
    }
  }
  if (count != 0) s.nv_faults.push_back(NvFault{logic_id, op, count});
}

// Takes in the faults another process armed through the knob file. Caller holds s.lock.
void take_nv_fault_file(HostSeam& s) {
  const std::string file = root() + "/seam/nv_fault";
  const std::string taken = file + ".taken";
  if (rename(file.c_str(), taken.c_str()) != 0) return;
  std::ifstream in(taken);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string op;
    long id = -1, count = 1;
    if (!(words >> op >> id)) continue;
    if (!(words >> count)) count = 1;
    int code = op == "read" ? XRV_SEAM_NV_READ : op == "write" ? XRV_SEAM_NV_WRITE : 0;
    if (code == 0 || id < 0 || id > 0xFFFF) continue;
    arm_nv_fault(s, static_cast<uint32_t>(id), code, static_cast<int>(count));
  }
  unlink(taken.c_str());
}

}  // namespace

extern "C" int xrv_seam_nv_fault(uint32_t logic_id, int op) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  take_nv_fault_file(s);
  for (auto it = s.nv_faults.begin(); it != s.nv_faults.end(); ++it) {
    if (it->logic_id != logic_id || it->op != op) continue;
    if (it->count > 0 && --it->count == 0) s.nv_faults.erase(it);
    return 1;
  }
  return 0;
}

extern "C" int xrv_seam_host_nv_fail(uint32_t logic_id, int op, int count) {
  if (op != XRV_SEAM_NV_READ && op != XRV_SEAM_NV_WRITE) return -1;
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  arm_nv_fault(s, logic_id, op, count);
  return 0;
}

extern "C" void xrv_seam_host_nv_fail_clear(void) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  s.nv_faults.clear();
}

namespace {
// Named faults armed now: the calls that ask (every queue read, say) take the
// seam's lock only while there are some.
std::atomic<size_t> g_named_faults{0};
}  // namespace

extern "C" int xrv_seam_fault(const char* point, const char* what) {
  if (g_named_faults.load() == 0 || !point) return 0;
  const std::string w = what ? what : "";
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto it = s.named_faults.begin(); it != s.named_faults.end(); ++it) {
    if (it->point != point || it->what != w) continue;
    ++s.named_hits[{it->point, it->what}];
    std::vector<uint64_t>& times = s.named_hit_times[{it->point, it->what}];
    if (times.size() < kHitTimesKept) times.push_back(monotonic_us());
    if (it->count > 0 && --it->count == 0) {
      s.named_faults.erase(it);
      g_named_faults.store(s.named_faults.size());
    }
    return 1;
  }
  return 0;
}

extern "C" int xrv_seam_host_fail(const char* point, const char* what, int count) {
  if (!point || !*point) return -1;
  const std::string w = what ? what : "";
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto it = s.named_faults.begin(); it != s.named_faults.end(); ++it) {
    if (it->point == point && it->what == w) {
      s.named_faults.erase(it);
      break;
    }
  }
  if (count != 0) s.named_faults.push_back(NamedFault{point, w, count});
  s.named_hits.erase({point, w});
  s.named_hit_times.erase({point, w});
  g_named_faults.store(s.named_faults.size());
  return 0;
}

extern "C" uint64_t xrv_seam_host_fail_hits(const char* point, const char* what) {
  if (!point) return 0;
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.named_hits.find({point, what ? what : ""});
  return it == s.named_hits.end() ? 0 : it->second;
}

extern "C" size_t xrv_seam_host_fail_times(const char* point, const char* what, uint64_t* out_us, size_t max) {
  if (!point) return 0;
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.named_hit_times.find({point, what ? what : ""});
  if (it == s.named_hit_times.end()) return 0;
  for (size_t i = 0; out_us && i < it->second.size() && i < max; ++i) out_us[i] = it->second[i];
  return it->second.size();
}

extern "C" void xrv_seam_host_fail_clear(void) {
  HostSeam& s = seam();
  std::lock_guard<std::mutex> g(s.lock);
  s.named_faults.clear();
  s.named_hits.clear();
  s.named_hit_times.clear();
  g_named_faults.store(0);
}

namespace {
std::atomic<int> g_oem{0};
}  // namespace

extern "C" void xrv_seam_host_set_oem(int oem) { g_oem.store(oem > 0 ? oem : 0); }

extern "C" int xrv_seam_oem(int default_oem) {
  int chosen = g_oem.load();
  if (chosen > 0) return chosen;
  const char* env = std::getenv("XRV_OEM");
  if (env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end == '\0' && v > 0 && v <= 255) return static_cast<int>(v);
  }
  return default_oem;
}
