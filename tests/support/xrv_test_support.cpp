#include "xrv_test_support.h"

#include "xrv_pal_sem.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <dirent.h>
#include <ftw.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/msg.h>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace xrv_test {

void make_dirs(const std::string& dir) {
  std::string partial;
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    mkdir(partial.c_str(), 0755);
  }
}

void remove_tree(const std::string& dir) {
  // A thread of the code under test may still write into the tree while it
  // goes (a timer's late wake-lock release, say): what it added is taken on
  // the next pass.
  for (int pass = 0; pass < 5; ++pass) {
    nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return;
    usleep(1000);
  }
}

namespace {

// Roots made in this process, with the process that made them (a forked child
// inherits the list, but the roots stay its parent's); the exit clean-up removes
// those still there (a root kept for the process's whole life by a shared
// fixture, say).
struct MadeRoot {
  pid_t maker;
  std::string path;
};
std::vector<MadeRoot>& process_roots() {
  static auto* roots = new std::vector<MadeRoot>;
  return *roots;
}

// The kernel objects of the system outlive a process: at exit, a test program
// removes the named semaphores it made and the message queues it used, and the
// roots it made, so that runs leave nothing behind.
void remove_process_objects() {
  const pid_t self = getpid();
  remove_objects_of(self);
  if (!std::getenv("XRV_KEEP_TEST_ROOT")) {
    for (const MadeRoot& r : process_roots()) {
      if (r.maker == self) remove_tree(r.path);
    }
  }
}

void register_exit_cleanup() {
  static pid_t registered_for = 0;
  if (registered_for == getpid()) return;
  registered_for = getpid();
  std::atexit(remove_process_objects);
}

}  // namespace

NetlinkPorts netlink_ports_of(pid_t pid, unsigned pair) {
  // Process ids stay below 2^22; the kernel's own ids are process ids and,
  // when one is taken, ids counted down from 0xFFFFF000.
  const uint32_t block = 0x40000000u + (static_cast<uint32_t>(pid) & 0x3FFFFFu) * 16u;
  const uint32_t irq = block + (pair % 8u) * 2u;
  return NetlinkPorts{irq, irq + 1};
}

NetlinkPorts netlink_ports(unsigned pair) { return netlink_ports_of(getpid(), pair); }

NetlinkPorts use_netlink_ports(unsigned pair) {
  const NetlinkPorts p = netlink_ports(pair);
  setenv("XRV_NLPORT_EC_IRQ", std::to_string(p.irq).c_str(), 1);
  setenv("XRV_NLPORT_EC_SIM", std::to_string(p.sim).c_str(), 1);
  return p;
}

void isolate_test_program() {
  use_netlink_ports();
  // Without the privilege the queues stay in the machine's namespace, and the
  // clean-up at exit and after a killed process removes what it can find.
  (void)unshare(CLONE_NEWIPC);
}

void remove_objects_of(pid_t pid) {
  if (pid <= 0) return;
  xrv_seam_host_remove_semaphores(static_cast<long>(pid));
  // Queues of this IPC namespace that the process sent to or received from last.
  std::ifstream msg("/proc/sysvipc/msg");
  std::string line;
  std::getline(msg, line);  // column names
  while (std::getline(msg, line)) {
    std::istringstream in(line);
    long key, id, perms, cbytes, qnum, lspid, lrpid;
    if (!(in >> key >> id >> perms >> cbytes >> qnum >> lspid >> lrpid)) continue;
    if (lspid == pid || lrpid == pid) msgctl(static_cast<int>(id), IPC_RMID, nullptr);
  }
}

void exit_now(int status) {
  std::fflush(nullptr);
  remove_process_objects();
  std::_Exit(status);
}

std::string make_temp_dir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

HeldPort::HeldPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port_ = ntohs(a.sin_port);
  } else {
    close();
  }
}

HeldPort::~HeldPort() { close(); }

bool HeldPort::listen(int backlog) { return fd_ >= 0 && ::listen(fd_, backlog) == 0; }

void HeldPort::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TempRoot::TempRoot() {
  path_ = make_temp_dir("xrv_test");
  if (path_.empty()) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    return;
  }
  xrv_seam_host_set_root(path_.c_str());
  process_roots().push_back(MadeRoot{getpid(), path_});
  register_exit_cleanup();
}

TempRoot::~TempRoot() {
  if (!path_.empty() && !std::getenv("XRV_KEEP_TEST_ROOT")) remove_tree(path_);
}

void TempRoot::write_file(const std::string& abs_path, const std::string& content) const {
  std::string full = at(abs_path);
  make_dirs(full.substr(0, full.rfind('/')));
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempRoot::read_file(const std::string& abs_path) const {
  std::ifstream in(at(abs_path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempRoot::exists(const std::string& abs_path) const {
  struct stat st;
  return stat(at(abs_path).c_str(), &st) == 0;
}

void RootedTest::SetUp() {
  xrv_diag_sink_clear();
  xrv_seam_host_records_clear();
  xrv_seam_host_clear_command_results();
  xrv_seam_host_nv_fail_clear();
  xrv_seam_host_fail_clear();
}

void RootedTest::TearDown() {
  xrv_seam_host_set_checkpoint_hook(nullptr, nullptr);
  xrv_seam_host_clear_command_results();
  xrv_seam_host_nv_fail_clear();
  xrv_seam_host_fail_clear();
}

std::vector<std::string> diag_lines() {
  std::vector<std::string> out;
  size_t n = xrv_diag_sink_count();
  std::vector<char> text(4096);
  for (size_t i = 0; i < n; ++i) {
    if (xrv_diag_sink_get(i, nullptr, text.data(), text.size()) >= 0) out.emplace_back(text.data());
  }
  return out;
}

std::vector<xrv_diag_entry> diag_entries() {
  std::vector<xrv_diag_entry> out;
  size_t n = xrv_diag_sink_count();
  for (size_t i = 0; i < n; ++i) {
    xrv_diag_entry e{};
    if (xrv_diag_sink_get(i, &e, nullptr, 0) >= 0) out.push_back(e);
  }
  return out;
}

bool diag_contains(const std::string& needle) { return xrv_diag_sink_contains(needle.c_str()) == 1; }

std::vector<std::string> recorded(const std::string& kind) {
  std::vector<std::string> out;
  size_t n = xrv_seam_host_record_count();
  for (size_t i = 0; i < n; ++i) {
    xrv_seam_record r{};
    if (xrv_seam_host_record_get(i, &r) == 0 && kind == r.kind) out.emplace_back(r.text);
  }
  return out;
}

namespace {

// The pauses said in lines "<line>, next read in <n> ms" (or "next wait in"), in order.
std::vector<unsigned> said_pauses(const std::string& line) {
  std::vector<unsigned> pauses;
  for (const std::string& l : diag_lines()) {
    size_t at = l.find(line);
    if (at == std::string::npos) continue;
    at += line.size();
    for (const char* next : {", next read in ", ", next wait in "}) {
      if (l.compare(at, std::strlen(next), next) == 0) {
        pauses.push_back(static_cast<unsigned>(std::stoul(l.substr(at + std::strlen(next)))));
      }
    }
  }
  return pauses;
}

}  // namespace

FailedReads fail_reads(const char* point, const std::string& what, const std::string& line, size_t steps,
                       const std::function<void()>& wake, int timeout_ms) {
  FailedReads r;
  EXPECT_EQ(0, xrv_seam_host_fail(point, what.c_str(), -1));
  wake();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (said_pauses(line).size() < steps && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.reads = xrv_seam_host_fail_hits(point, what.c_str());
  r.read_times.resize(xrv_seam_host_fail_times(point, what.c_str(), nullptr, 0));
  r.read_times.resize(xrv_seam_host_fail_times(point, what.c_str(), r.read_times.data(), r.read_times.size()));
  xrv_seam_host_fail(point, what.c_str(), 0);
  r.pauses = said_pauses(line);
  r.lines = r.pauses.size();
  return r;
}

std::string sem_system_name(const std::string& name) {
  char system_name[XRV_PAL_SEM_NAME_BUF];
  std::snprintf(system_name, sizeof system_name, XRV_PAL_SEM_NAME_FORMAT, name.c_str());
  char out[XRV_PAL_SEM_NAME_BUF] = {};
  EXPECT_EQ(0, xrv_seam_ipc_name(system_name, out, sizeof out));
  return out;
}

FailedReads fail_queue_reads(const std::string& queue, const std::string& line, size_t steps,
                             const std::function<void()>& wake, int timeout_ms) {
  return fail_reads(XRV_SEAM_FAULT_MQ_GET, queue, line, steps, wake, timeout_ms);
}

std::string not_backed_off(const FailedReads& r, unsigned first_ms, size_t steps) {
  std::ostringstream why;
  if (r.lines < steps) why << r.lines << " failed reads said, not " << steps << "; ";
  // A read that fails unsaid, or without its pause, is a reader that spins: at
  // most the last read can have failed without its line yet.
  if (r.reads > r.lines + 1) why << r.reads << " failed reads, " << r.lines << " of them said; ";
  unsigned expected = first_ms;
  for (size_t i = 0; i < r.pauses.size(); ++i, expected *= 2) {
    if (r.pauses[i] != expected) {
      why << "pause " << i + 1 << " was " << r.pauses[i] << " ms, not " << expected << " ms; ";
      break;
    }
  }
  // The reads themselves: each failed read comes its pause or more after the
  // one before (the last said pause may not have ended before the reads were
  // made good again).
  if (steps >= 2 && r.read_times.size() < 2) why << r.read_times.size() << " failed reads recorded; ";
  uint64_t pause_us = uint64_t{first_ms} * 1000u;
  for (size_t i = 0; i + 1 < r.read_times.size() && i + 1 < steps; ++i, pause_us *= 2) {
    const uint64_t gap_us = r.read_times[i + 1] - r.read_times[i];
    if (gap_us < pause_us) {
      why << "failed read " << i + 2 << " came " << gap_us / 1000.0 << " ms after the one before, not "
          << pause_us / 1000 << " ms or more; ";
      break;
    }
  }
  return why.str();
}

void expect_backed_off(const FailedReads& r, unsigned first_ms, size_t steps) {
  EXPECT_EQ("", not_backed_off(r, first_ms, steps));
}

std::string case_name(size_t index, const std::string& text) {
  std::string name = std::to_string(index) + "_";
  size_t kept = 0;
  for (char c : text) {
    if (kept == 40) break;
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      name += c;
    } else if (name.back() != '_') {
      name += '_';
    } else {
      continue;
    }
    ++kept;
  }
  if (name.back() == '_') name.pop_back();
  return name;
}

int thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

bool waits_in_queue_post(int tid) {
  // The first field of the task's syscall file is the number of the system call
  // it sleeps in ("running" while it runs).
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return (in >> nr) && nr == SYS_msgsnd;
}

bool task_dirs(pid_t pid, std::vector<std::string>* dirs) {
  if (pid <= 0) return false;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') dirs->push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  return true;
}

namespace {

// The first line of a small /proc file, or "?".
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return "?";
  return line;
}

// The number of a "name:\tvalue" line of a /proc status file; -1 when it has none.
long long status_value(const std::string& status, const std::string& name) {
  size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return -1;
  return std::strtoll(status.c_str() + at + name.size() + 2, nullptr, 10);
}

bool sample_thread(const std::string& dir, ThreadSample* t) {
  const std::string stat = first_line(dir + "/stat");
  size_t close = stat.rfind(')');
  if (stat == "?" || close == std::string::npos) return false;
  t->tid = std::atoi(dir.c_str() + dir.rfind('/') + 1);
  t->name = first_line(dir + "/comm");
  // After the name: state, then 10 fields up to utime and stime (fields 14, 15).
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  std::string skip;
  for (int i = 0; i < 10; ++i) fields >> skip;
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  t->state = state.empty() ? '?' : state[0];
  t->cpu_ticks = utime + stime;
  t->wchan = first_line(dir + "/wchan");
  t->syscall = first_line(dir + "/syscall");
  // Line by line: a thread that ends while its file is read fails the read
  // (ESRCH), which the stream's buffer throws and only the line reader catches.
  std::ifstream in(dir + "/status");
  if (thread_sample_status_opened) thread_sample_status_opened(t->tid);
  std::string status = "\n";
  for (std::string line; std::getline(in, line);) status += line + "\n";
  if (in.bad()) return false;
  t->voluntary_switches = status_value(status, "voluntary_ctxt_switches");
  t->involuntary_switches = status_value(status, "nonvoluntary_ctxt_switches");
  return true;
}

}  // namespace

void (*thread_sample_status_opened)(int tid) = nullptr;

bool thread_samples(pid_t pid, std::vector<ThreadSample>* out) {
  std::vector<std::string> tasks;
  if (!task_dirs(pid, &tasks)) return false;
  for (const std::string& t : tasks) {
    ThreadSample s;
    if (sample_thread(t, &s)) out->push_back(s);
  }
  return true;
}

std::string describe(const ThreadSample& t) {
  std::ostringstream out;
  out << t.tid << " " << t.name << " state " << t.state << " wchan " << t.wchan << " syscall " << t.syscall << " cpu "
      << t.cpu_ticks << " switches " << t.voluntary_switches << "/" << t.involuntary_switches;
  return out.str();
}

std::string thread_report(pid_t child) {
  if (child <= 0) return "no process\n";
  std::vector<std::string> tasks;
  if (!task_dirs(child, &tasks)) return "no /proc/" + std::to_string(child) + "/task\n";
  std::ostringstream out;
  out << "threads of process " << child << " (cpu in clock ticks, switches voluntary/preempted):\n";
  for (const std::string& t : tasks) {
    ThreadSample s;
    if (!sample_thread(t, &s)) continue;
    out << "  " << describe(s) << "\n";
    std::ifstream stack(t + "/stack");
    for (std::string frame; std::getline(stack, frame);) out << "      " << frame << "\n";
  }
  return out.str();
}

bool LockWait::seen() {
  std::vector<ThreadSample> threads;
  thread_samples(getpid(), &threads);
  long long switches = -1;
  for (const ThreadSample& t : threads) {
    if (t.tid == tid_ && t.state == 'S' && t.syscall.rfind(std::to_string(SYS_futex) + " ", 0) == 0)
      switches = t.voluntary_switches;
  }
  const bool stays = switches >= 0 && switches == last_;
  last_ = switches;
  return stays;
}

void ExpiryHold::hook(const char* name, void* user) {
  auto* h = static_cast<ExpiryHold*>(user);
  std::unique_lock<std::mutex> lk(h->m_);
  if (std::string(name) == "timer.expiry_ended") {
    if (h->reached_ && h->held_ == std::this_thread::get_id()) h->held_ended_ = true;
    h->cv_.notify_all();
    return;
  }
  if (name != h->point_ || h->reached_) return;
  h->reached_ = true;
  h->held_ = std::this_thread::get_id();
  h->cv_.notify_all();
  h->cv_.wait(lk, [h] { return h->released_; });
}

bool ExpiryHold::wait_reached(int ms) {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return reached_; });
}

void ExpiryHold::release() {
  std::lock_guard<std::mutex> lk(m_);
  released_ = true;
  cv_.notify_all();
}

bool ExpiryHold::wait_held_ended(int ms) {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return held_ended_; });
}

void ExpiryHold::unhook() {
  release();
  xrv_seam_host_set_checkpoint_hook(nullptr, nullptr);
}

ExpiryHold& hold_expiry(const std::string& point) {
  // Never freed, and still reachable at exit: see the header.
  static auto* holds = new std::deque<ExpiryHold>;
  holds->emplace_back(point);
  xrv_seam_host_set_checkpoint_hook(ExpiryHold::hook, &holds->back());
  return holds->back();
}

void settle_timer(xrv_pal_timer_t* timer) {
  if (!timer) return;
  EXPECT_EQ(0, xrv_pal_timer_settle(timer, 20000)) << "a timer's callback still runs";
}

std::map<int, std::string> open_fds() {
  std::map<int, std::string> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  const int own = dirfd(d);
  while (const dirent* e = readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    char target[512];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    fds[static_cast<int>(fd)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
  }
  closedir(d);
  return fds;
}

std::string fds_left_open(const std::map<int, std::string>& before) {
  std::string left;
  for (const auto& fd : open_fds()) {
    auto was = before.find(fd.first);
    if (was != before.end() && was->second == fd.second) continue;
    left += std::to_string(fd.first) + " -> " + fd.second + "\n";
  }
  return left;
}

}  // namespace xrv_test
