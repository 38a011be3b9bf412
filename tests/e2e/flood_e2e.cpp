// Every input at once, with every queue of the daemon made small: host AT
// commands on three connections, platform actions and configuration, EC
// commands and data from the simulated EC, wake-up SMS, a data-call drop and a
// network loss, for a bounded time. With two messages a queue, the queues are
// full again and again, and a thread that waited for room while it held a
// lock, or a ring of threads waiting for room in each other's queues, would
// stop the daemon.
//
// The load is counted where it arrives. The platform's actions go out at QoS
// 0: the broker records each one it hands to a connection and when each
// connection ends, and the daemon's log says which ones it took in. The daemon
// reads a connection in order, so an action not taken in is lost on its way
// only when no later action on its connection was taken in and the connection
// ended after the broker handed it over; any other is the daemon's loss and
// fails the test by its txid. Actions go out as fast as the daemon takes them
// in, with a window of them always on their way, so that the socket thread
// keeps finding the queues behind it full; while the device is away the
// sender waits for it.
//
// How the watch decides that the daemon is stuck. Every tenth of a second it
// samples each thread of the daemon (state, wait channel, system call, CPU
// time, voluntary switches), each of its System V queues (messages waiting,
// last reader) and the unread bytes of its TCP sockets; the drivers tell it
// which inputs wait for their answer. Threads that wait long on purpose (a
// queue reader with nothing to read, a timer thread, the socket thread in its
// select, the EC receive thread on its semaphore) are not faults by
// themselves; what is:
//   1. a thread that stays asleep in one queue post (msgsnd) or one mutex wait
//      (a plain futex wait, not a condition's or a semaphore's);
//   2. work waiting that its reader does not take: a queue that holds messages
//      and gives none to its reader, or a socket whose unread bytes are not
//      read, whatever the reader waits on or spins in;
//   3. a thread that runs without once going to sleep while its CPU time
//      grows (a busy loop);
//   4. an input that waits for the daemon's answer: a host command, an EC
//      command or a wake-up SMS not answered, which also shows a thread stuck
//      where it has no queue of its own (the IPC thread, the EC receive thread).
// Each for longer than kStuckMs, far beyond the longest healthy wait of a loaded
// two-core machine under TSan. The first one fails the test with the thread
// report taken at that moment.
//
// Afterwards: every host AT command got exactly one answer, and from the
// daemon (the module's AT service counts the answers the daemon sent apart
// from the ERROR it makes itself after its time-out), every EC command its
// reply, every SMS its verdict, every action the daemon took in its result or a
// drop line of its own, and every report action (type 6) it took in and
// answered done its report with its cid, once; a share of each input kind
// stated below reached the daemon; and the road through every input kind works
// again (an action, a host command, an EC command, a wake-up SMS), each waited
// for on its own event. The output gives the rates reached.
//
// Enough of each kind: the flood lasts its length, and then goes on until
// every kind of input that is checked one by one (each kind of action, report
// actions answered done, host commands, EC commands, each kind of SMS) has
// reached the daemon kEnough times, so that a daemon that loses one of every
// seven of a kind cannot pass by chance. A kind still short after kMoreMs
// fails the test. (Configuration messages name no txid the daemon logs: they
// are checked by their share only.)
//
// The way back: the daemon stamps its log lines, on the clock of the
// broker's records. After each cut of the device's connection the device's
// next accepted connection must come within what its rules allow: a connection
// that ended is connected again at once (a short reconnect delay), an attempt
// that failed or a connection lost before it held waits its back-off step, a
// CONNECT waits for its CONNACK until the MQTT client's time-out, a first
// refusal forces a bootstrap, and a data call or a bootstrap request that
// failed waits its retry pause, and on the way it waits for the modem's answer
// to its data call, the bootstrap service's and the broker's. The limit follows
// those waits as the device logged them: beside them, kWayBackMs bounds the
// rest, the device's own work and its messages' way through its queues on a
// loaded machine.
//
// XRV_FLOOD_SECONDS sets the flood's length (default 40).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"
#include "xrv_test_support.h"

namespace xrv_e2e {
namespace {

using Clock = std::chrono::steady_clock;

int flood_seconds() {
  const char* v = std::getenv("XRV_FLOOD_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 40;
}

int ms_between(Clock::time_point a, Clock::time_point b) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// Every queue holds this many messages in the flood (XRV_MQ_CAPACITY).
constexpr int kQueueMessages = 2;
// How long any one of the watch's signs may last. The longest seen in healthy
// runs pinned to two cores of a machine loaded far beyond them (a load of 60
// to 80 on eight cores), TSan included, is thirteen seconds (bytes waiting on
// the platform's socket; the output prints each sign's longest); in a CI run on
// two cores whose sanitizer builds were still compiling beside the tests, an
// EC command waited 30.3 s for its reply while every thread went on moving. A
// thread that waits for ever is far beyond it.
constexpr int kStuckMs = 90000;
// How long a driver waits for one answer: beyond the watch's limit, so that
// the watch names a stall first. The module's AT service waits as long for the
// daemon's answer to a host command it forwarded: its own time-out (20 s) is a
// time a loaded machine exceeds (a two-core CI run had the daemon answer one
// after 20 s, its IPC thread behind threads slowed by the disk), and an answer
// after it completes the next command the service forwards, the service's
// answers carrying no reference to their command.
constexpr int kAnswerMs = 2 * kStuckMs;
// Actions on their way to the daemon (sent, reached it, not yet taken in).
constexpr int kWindow = 12;
// How many of each checked kind must reach the daemon: a loss of one in seven
// of a kind is then seen at least once, wherever its count began.
constexpr int kEnough = 10;
// How long the flood may go on past its length for the kinds still short.
constexpr int kMoreMs = 240000;
// What the way back after a cut may take beside the waits the device logged.
constexpr int kWayBackMs = 15000;

// ---- inputs waiting for their answer ----

class Owed {
 public:
  int begin(const std::string& what) {
    std::lock_guard<std::mutex> g(lock_);
    open_[++last_] = Item{what, Clock::now()};
    return last_;
  }
  void end(int id) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = open_.find(id);
    if (it == open_.end()) return;
    const std::string kind = it->second.what.substr(0, it->second.what.find(' '));
    longest_[kind] = std::max(longest_[kind], ms_between(it->second.since, Clock::now()));
    open_.erase(it);
  }
  // The input that has waited longest, and how long (0: none waits).
  int oldest(std::string* what) const {
    std::lock_guard<std::mutex> g(lock_);
    int ms = 0;
    for (const auto& o : open_) {
      int age = ms_between(o.second.since, Clock::now());
      if (age > ms) {
        ms = age;
        *what = o.second.what;
      }
    }
    return ms;
  }
  // The longest wait for an answer by kind (the first word of what).
  std::map<std::string, int> longest() const {
    std::lock_guard<std::mutex> g(lock_);
    return longest_;
  }

 private:
  struct Item {
    std::string what;
    Clock::time_point since;
  };
  mutable std::mutex lock_;
  int last_ = 0;
  std::map<int, Item> open_;
  std::map<std::string, int> longest_;
};

// Ends its item when it goes.
class Answer {
 public:
  Answer(Owed& owed, const std::string& what) : owed_(owed), id_(owed.begin(what)) {}
  ~Answer() { owed_.end(id_); }

 private:
  Owed& owed_;
  int id_;
};

// ---- the daemon's log as it grows ----

class LogFollower {
 public:
  LogFollower(std::string path, size_t from) : path_(std::move(path)), offset_(from) {}

  // Reads the lines added since the last call.
  void poll() {
    std::lock_guard<std::mutex> g(lock_);
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = chunk.rfind('\n');
    if (end == std::string::npos) return;
    offset_ += end + 1;
    std::istringstream lines(chunk.substr(0, end + 1));
    for (std::string l; std::getline(lines, l);) take(l);
  }

  size_t taken_in() const {
    std::lock_guard<std::mutex> g(lock_);
    return taken_in_.size();
  }
  bool was_taken_in(const std::string& txid) const {
    std::lock_guard<std::mutex> g(lock_);
    return taken_in_.count(txid) != 0;
  }
  std::set<std::string> taken_in_txids() const {
    std::lock_guard<std::mutex> g(lock_);
    return taken_in_;
  }
  // SMS the client finished with: wake-up texts, other texts, and the
  // notifications it never got (their post refused).
  void sms_verdicts(size_t* wake, size_t* text, size_t* dropped) const {
    std::lock_guard<std::mutex> g(lock_);
    *wake = wake_verdicts_;
    *text = text_verdicts_;
    *dropped = sms_drops_;
  }
  std::map<int, std::string> queue_names() const {
    std::lock_guard<std::mutex> g(lock_);
    return queue_names_;
  }
  // Posts that found their queue full (and then waited, or were refused).
  size_t full_posts() const {
    std::lock_guard<std::mutex> g(lock_);
    return full_posts_;
  }

 private:
  void take(const std::string& l) {
    if (size_t p = l.find("action type: "); p != std::string::npos) {
      size_t t = l.find("txid: ", p);
      size_t e = t == std::string::npos ? t : l.find(',', t);
      if (e != std::string::npos) taken_in_.insert(l.substr(t + 6, e - t - 6));
    } else if (l.find("Not on demand mode, do not deal wakeup request.") != std::string::npos) {
      ++wake_verdicts_;
    } else if (l.find("fail to process new sms message") != std::string::npos) {
      ++text_verdicts_;
    } else if (l.find("pc_client queue: message 21 not queued") != std::string::npos) {
      ++sms_drops_;
    } else if (l.find("mq full.") != std::string::npos) {
      ++full_posts_;
    } else if (size_t q = l.find("mq: "); q != std::string::npos && l.find(" created, id: ", q) != std::string::npos) {
      size_t c = l.find(" created, id: ", q);
      queue_names_[std::atoi(l.c_str() + c + 14)] = l.substr(q + 4, c - q - 4);
    }
  }

  const std::string path_;
  mutable std::mutex lock_;
  size_t offset_;
  std::set<std::string> taken_in_;
  size_t wake_verdicts_ = 0, text_verdicts_ = 0, sms_drops_ = 0, full_posts_ = 0;
  std::map<int, std::string> queue_names_;
};

// Reads the log as it grows, on a thread of its own, until it goes.
class Following {
 public:
  explicit Following(LogFollower& log) : log_(log) {
    thread_ = std::thread([this] {
      while (!quit_.load()) {
        log_.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~Following() { stop(); }
  // Stops, with everything written so far read.
  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    log_.poll();
  }

 private:
  LogFollower& log_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// ---- a thread's sleeps, sample to sample ----

// What the watch keeps of a thread between samples: its count of sleeps, its
// CPU time when that count last changed, and since when it has not changed.
struct ThreadTrack {
  long long switches = -1;
  long long cpu_at_sleep = 0;
  Clock::time_point since;
};

// A thread's track after a sample of it (seen: an earlier sample found it). A
// thread seen for the first time, or one whose count of sleeps could not be
// read (-1: its status file gave none), starts its quiet time now: only a
// count that was read and stayed the same tells that a thread has not slept.
ThreadTrack track_thread(const ThreadTrack& before, bool seen, long long switches, long long cpu_ticks,
                         Clock::time_point now) {
  ThreadTrack tr = before;
  if (!seen || switches < 0 || tr.switches != switches) {
    tr.switches = switches;
    tr.cpu_at_sleep = cpu_ticks;
    tr.since = now;
  }
  return tr;
}

// ---- the watch ----

// One System V queue of the daemon's IPC namespace as the kernel shows it. The
// kernel keeps the process of its last reader, not the thread: the watch learns
// each queue's reader from the threads it sees waiting in it.
struct QueueSample {
  int id = 0;
  long messages = 0;
  long read_at = 0;  // when a message was last taken, in seconds
};

std::vector<QueueSample> queue_samples() {
  std::vector<QueueSample> out;
  std::ifstream in("/proc/sysvipc/msg");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long key, perms, cbytes, lspid, lrpid, uid, gid, cuid, cgid, stime;
    QueueSample q;
    if (f >> key >> q.id >> perms >> cbytes >> q.messages >> lspid >> lrpid >> uid >> gid >> cuid >> cgid >> stime >>
        q.read_at) {
      out.push_back(q);
    }
  }
  return out;
}

// "127.0.0.1:40096" or "[::1]:40096" of a /proc/net/tcp(6) address
// ("0100007F:9CA0"): each 32-bit word of the address is printed as a number of
// this machine, its bytes in memory in network order.
std::string tcp_address(const std::string& hex) {
  const size_t colon = hex.find(':');
  if (colon == std::string::npos || (colon != 8 && colon != 32)) return hex;
  const bool v4 = colon == 8;
  unsigned char bytes[16] = {0};
  for (size_t w = 0; w < colon / 8; ++w) {
    const uint32_t word = static_cast<uint32_t>(std::strtoul(hex.substr(w * 8, 8).c_str(), nullptr, 16));
    std::memcpy(bytes + 4 * w, &word, 4);
  }
  char text[INET6_ADDRSTRLEN] = {0};
  if (!inet_ntop(v4 ? AF_INET : AF_INET6, bytes, text, sizeof text)) return hex;
  const std::string port = std::to_string(std::strtol(hex.c_str() + colon + 1, nullptr, 16));
  return v4 ? std::string(text) + ":" + port : "[" + std::string(text) + "]:" + port;
}

struct SocketSample {
  std::string name;  // local and remote address
  int fd = -1;       // the daemon's descriptor of it
  long unread = 0;   // bytes received and not yet read; a FIN not yet read counts as one
  uint16_t remote_port = 0;
  bool peer_closed = false;  // CLOSE_WAIT: the peer has closed, the daemon has not
};

// Calls row(local, remote, st, queues, inode) for each row of the TCP tables
// (IPv4 and IPv6) of the network namespace of process pid.
template <typename Row>
void for_each_tcp_row(pid_t pid, Row row) {
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      // sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      row(local, remote, st, queues, inode);
    }
  }
}

// The TCP sockets of a process, by socket inode.
std::map<std::string, SocketSample> socket_samples(pid_t pid) {
  std::map<std::string, int> own;  // inode: descriptor
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fd_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      char target[64] = {0};
      const std::string link = fd_dir + "/" + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:[", 8) == 0) {
        own[std::string(target + 8, std::strlen(target) - 9)] = std::atoi(e->d_name);
      }
    }
    closedir(d);
  }
  std::map<std::string, SocketSample> out;
  for_each_tcp_row(pid, [&](const std::string& local, const std::string& remote, const std::string& st,
                            const std::string& queues, const std::string& inode) {
    auto fd = own.find(inode);
    if (fd == own.end()) return;
    const size_t colon = remote.find(':');
    out[inode] = SocketSample{
        tcp_address(local) + " to " + tcp_address(remote), fd->second,
        std::strtol(queues.substr(queues.find(':') + 1).c_str(), nullptr, 16),
        static_cast<uint16_t>(colon == std::string::npos ? 0 : std::strtol(remote.c_str() + colon + 1, nullptr, 16)),
        std::strtol(st.c_str(), nullptr, 16) == 8};
  });
  return out;
}

// The processes that listen on a TCP port in the network namespace of process
// pid, as "pid name" each: who is at the far end of a connection to that port.
std::string listeners_of(pid_t pid, uint16_t port) {
  std::set<std::string> inodes;
  for_each_tcp_row(pid, [&](const std::string& local, const std::string&, const std::string& st, const std::string&,
                            const std::string& inode) {
    const size_t colon = local.find(':');
    if (st == "0A" && colon != std::string::npos && std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) {
      inodes.insert("socket:[" + inode + "]");
    }
  });
  std::string out;
  DIR* procs = inodes.empty() ? nullptr : opendir("/proc");
  if (!procs) return out;
  while (dirent* p = readdir(procs)) {
    if (!std::isdigit(static_cast<unsigned char>(p->d_name[0]))) continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    bool listens = false;
    while (dirent* e = readdir(fds)) {
      char target[64] = {0};
      if (readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 && inodes.count(target)) {
        listens = true;
        break;
      }
    }
    closedir(fds);
    if (!listens) continue;
    std::ifstream comm(std::string("/proc/") + p->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    out += (out.empty() ? "" : ", ") + std::string("pid ") + p->d_name + " " + name;
  }
  closedir(procs);
  return out;
}

// The system call of a /proc syscall line and its first argument; false while
// the thread runs or is in none.
bool syscall_of(const std::string& syscall, long* nr, long* first) {
  std::istringstream in(syscall);
  std::string arg;
  if (!(in >> *nr >> arg) || *nr < 0) return false;
  *first = std::strtol(arg.c_str(), nullptr, 16);
  return true;
}

// select and poll where the machine has them besides pselect6 and ppoll.
#ifdef SYS_select
constexpr long SYS_SELECT_NR = SYS_select;
#else
constexpr long SYS_SELECT_NR = -1;
#endif
#ifdef SYS_poll
constexpr long SYS_POLL_NR = SYS_poll;
#else
constexpr long SYS_POLL_NR = -1;
#endif

// The descriptors a thread of process pid reads or waits to read in the system
// call of its /proc syscall line: the first argument of a read, the read set
// of a select and the entries of a poll, these two read from the process's
// memory (the kernel has its own copy while the call waits).
std::vector<int> descriptors_read(pid_t pid, const std::string& syscall) {
  std::istringstream in(syscall);
  long nr = -1;
  std::vector<unsigned long> args;
  if (!(in >> nr)) return {};
  for (std::string a; args.size() < 2 && in >> a;) args.push_back(std::strtoul(a.c_str(), nullptr, 16));
  if (args.size() < 2) return {};
  if (nr == SYS_read || nr == SYS_readv || nr == SYS_recvfrom || nr == SYS_recvmsg) {
    return {static_cast<int>(args[0])};
  }
  const bool select_call = nr == SYS_pselect6 || (SYS_SELECT_NR >= 0 && nr == SYS_SELECT_NR);
  const bool poll_call = nr == SYS_ppoll || (SYS_POLL_NR >= 0 && nr == SYS_POLL_NR);
  if (!select_call && !poll_call) return {};
  constexpr unsigned long kMostDescriptors = 1024;
  const unsigned long count = select_call ? args[0] : args[1];
  const unsigned long where = select_call ? args[1] : args[0];
  if (count == 0 || count > kMostDescriptors || where == 0) return {};
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {};
  std::vector<int> out;
  if (select_call) {
    std::vector<unsigned char> bits((count + 7) / 8);
    if (pread(mem, bits.data(), bits.size(), static_cast<off_t>(where)) == static_cast<ssize_t>(bits.size())) {
      for (unsigned long fd = 0; fd < count; ++fd) {
        if (bits[fd / 8] & (1u << (fd % 8))) out.push_back(static_cast<int>(fd));
      }
    }
  } else {
    std::vector<struct pollfd> fds(count);
    const size_t bytes = count * sizeof(struct pollfd);
    if (pread(mem, fds.data(), bytes, static_cast<off_t>(where)) == static_cast<ssize_t>(bytes)) {
      for (const auto& f : fds) {
        if (f.fd >= 0 && (f.events & POLLIN)) out.push_back(f.fd);
      }
    }
  }
  close(mem);
  return out;
}

// Whether a system call line is a post to a queue or a mutex wait.
bool posting_or_locking(const std::string& syscall) {
  std::istringstream in(syscall);
  long nr = -1;
  std::string addr, op;
  if (!(in >> nr)) return false;
  if (nr == SYS_msgsnd) return true;
  if (nr != SYS_futex || !(in >> addr >> op)) return false;
  // FUTEX_WAIT or FUTEX_LOCK_PI, private or not, on either clock: a mutex; a
  // condition or a semaphore waits with FUTEX_WAIT_BITSET.
  unsigned long code = std::strtoul(op.c_str(), nullptr, 16) & ~0x180ul;
  return code == 0 || code == 6;
}

class StallWatch {
 public:
  // peers names the far end of the daemon's TCP connections by the peer's port, so
  // that a socket seen stuck says whose it is.
  StallWatch(pid_t pid, const Owed& owed, const LogFollower& log, std::map<uint16_t, std::string> peers)
      : pid_(pid), owed_(owed), log_(log), peers_(std::move(peers)) {
    thread_ = std::thread([this] { run(); });
  }
  ~StallWatch() { stop(); }
  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Why the daemon was first seen stuck, with the thread report of that moment
  // (empty: never).
  std::string stuck() const {
    std::lock_guard<std::mutex> g(lock_);
    return stuck_;
  }
  // The longest of each sign seen, and where, one line each.
  std::string longest() const {
    std::lock_guard<std::mutex> g(lock_);
    std::ostringstream out;
    for (const auto& l : longest_) out << "  " << l.first << ": " << l.second.ms << " ms (" << l.second.where << ")\n";
    for (const auto& o : owed_.longest()) out << "  wait for an answer (" << o.first << "): " << o.second << " ms\n";
    return out.str();
  }
  // Whether any sample found one of the daemon's queues full.
  bool saw_a_full_queue() const {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& q : queues_) {
      if (q.second.full_samples > 0) return true;
    }
    return false;
  }
  // For each queue, the share of samples that found it full, in percent.
  std::string full_shares() const {
    std::lock_guard<std::mutex> g(lock_);
    if (!queues_seen_) return "(not seen: the daemon's IPC namespace could not be joined)";
    const auto names = log_.queue_names();
    std::ostringstream out;
    for (const auto& q : queues_) {
      if (q.second.samples == 0) continue;
      auto n = names.find(q.first);
      out << (out.tellp() > 0 ? ", " : "") << (n == names.end() ? "queue " + std::to_string(q.first) : n->second) << " "
          << (100 * q.second.full_samples / q.second.samples) << "%";
    }
    return out.str();
  }

 private:
  struct QueueTrack {
    long messages = 0;
    long read_at = 0;
    Clock::time_point served;
    long samples = 0;
    long full_samples = 0;
  };
  struct SocketTrack {
    long unread = 0;
    Clock::time_point served;
  };
  struct Longest {
    int ms = 0;
    std::string where;
  };

  void note(const std::string& sign, int ms, const std::string& where) {
    Longest& l = longest_[sign];
    if (ms > l.ms) l = Longest{ms, where};
    if (ms > kStuckMs && stuck_.empty()) {
      stuck_ = sign + " for " + std::to_string(ms) + " ms, seen " + std::to_string(ms_between(started_, Clock::now())) +
               " ms after the watch began: " + where + "\n" + xrv_test::thread_report(pid_) + queue_table();
    }
  }

  // Who is at the far end of a socket: a peer the run named, or else the process
  // that listens on its port, looked up once a port while bytes wait on it.
  std::string peer_of(const SocketSample& s) {
    auto named = peers_.find(s.remote_port);
    if (named != peers_.end()) return named->second;
    if (s.unread == 0) return "another peer";
    auto seen = listeners_.find(s.remote_port);
    if (seen == listeners_.end()) {
      const std::string who = listeners_of(pid_, s.remote_port);
      seen = listeners_.emplace(s.remote_port, who.empty() ? "no listener seen" : "listened on by " + who).first;
    }
    return seen->second;
  }

  // The thread last seen taking from a queue, or reading a descriptor, as it
  // is now (where: each thread's description of this sample).
  static std::string reader_text(const std::map<long, int>& readers, long key,
                                 const std::map<int, std::string>& where) {
    auto r = readers.find(key);
    if (r == readers.end()) return "no thread seen reading it";
    auto w = where.find(r->second);
    return "its reader thread " + (w == where.end() ? std::to_string(r->second) + " (ended)" : w->second);
  }

  std::string queue_table() const {
    const auto names = log_.queue_names();
    std::ostringstream out;
    out << "queues (messages waiting, reader thread):";
    for (const auto& q : queue_samples()) {
      auto n = names.find(q.id);
      if (n == names.end()) continue;
      auto r = queue_readers_.find(q.id);
      out << " " << n->second << " " << q.messages << " "
          << (r == queue_readers_.end() ? std::string("unseen") : std::to_string(r->second)) << ";";
    }
    return out.str() + "\n";
  }

  void sample_threads(Clock::time_point now, std::map<int, std::string>* where) {
    std::vector<xrv_test::ThreadSample> all;
    xrv_test::thread_samples(pid_, &all);
    std::map<int, ThreadTrack> next;
    for (const auto& t : all) {
      (*where)[t.tid] = xrv_test::describe(t);
      // Who reads what: a thread waiting in a queue's receive is that queue's
      // reader, one reading a descriptor or waiting for it to be readable that
      // descriptor's.
      long nr = -1, first = -1;
      if (syscall_of(t.syscall, &nr, &first) && nr == SYS_msgrcv) queue_readers_[first] = t.tid;
      for (int fd : descriptors_read(pid_, t.syscall)) fd_readers_[fd] = t.tid;
      const auto before = threads_.find(t.tid);
      const bool seen = before != threads_.end();
      const ThreadTrack tr =
          track_thread(seen ? before->second : ThreadTrack{}, seen, t.voluntary_switches, t.cpu_ticks, now);
      const int quiet = ms_between(tr.since, now);
      // 1. Asleep in one post or one mutex wait all along.
      if (t.state != 'R' && posting_or_locking(t.syscall)) {
        note("a post or a mutex wait", quiet, (*where)[t.tid]);
      }
      // 3. Running without a sleep while the CPU time grows: a second of it at
      // the least, whatever share of a core the machine gives the thread.
      if (t.state == 'R' && t.cpu_ticks - tr.cpu_at_sleep >= sysconf(_SC_CLK_TCK)) {
        note("a run without a sleep", quiet, (*where)[t.tid]);
      }
      next[t.tid] = tr;
    }
    threads_.swap(next);
  }

  void sample_queues(Clock::time_point now, const std::map<int, std::string>& where) {
    const auto names = log_.queue_names();
    for (const auto& q : queue_samples()) {
      auto name = names.find(q.id);
      if (name == names.end()) continue;  // not one of the daemon's
      QueueTrack& tr = queues_[q.id];
      if (tr.samples == 0 || q.messages == 0 || q.messages < tr.messages || q.read_at != tr.read_at) tr.served = now;
      tr.messages = q.messages;
      tr.read_at = q.read_at;
      ++tr.samples;
      if (q.messages >= kQueueMessages) ++tr.full_samples;
      // 2. Messages that nobody takes.
      note("messages waiting untaken", ms_between(tr.served, now),
           name->second + " with " + std::to_string(q.messages) + " messages, " +
               reader_text(queue_readers_, q.id, where));
    }
  }

  void sample_sockets(Clock::time_point now, const std::map<int, std::string>& where) {
    std::map<std::string, SocketTrack> next;
    for (const auto& s : socket_samples(pid_)) {
      SocketTrack tr = sockets_.count(s.first) ? sockets_[s.first] : SocketTrack{0, now};
      if (s.second.unread == 0 || s.second.unread < tr.unread) tr.served = now;
      tr.unread = s.second.unread;
      // 2. Bytes that nobody reads.
      note("unread bytes on a socket", ms_between(tr.served, now),
           "socket " + s.second.name + " (" + peer_of(s.second) + "), " + std::to_string(s.second.unread) + " bytes" +
               (s.second.peer_closed ? ", closed by the peer" : "") + ", " +
               reader_text(fd_readers_, s.second.fd, where));
      next[s.first] = tr;
    }
    sockets_.swap(next);
  }

  void run() {
    // The daemon has an IPC namespace of its own: this thread joins it to see
    // its queues (where it may not, the queues are not watched, and say so).
    const std::string ns = "/proc/" + std::to_string(pid_) + "/ns/ipc";
    const int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    const bool joined = fd >= 0 && setns(fd, CLONE_NEWIPC) == 0;
    if (fd >= 0) close(fd);
    {
      std::lock_guard<std::mutex> g(lock_);
      queues_seen_ = joined;
    }
    while (!quit_.load()) {
      const auto now = Clock::now();
      {
        std::lock_guard<std::mutex> g(lock_);
        std::map<int, std::string> where;
        sample_threads(now, &where);
        sample_queues(now, where);
        sample_sockets(now, where);
        // 4. An input without its answer.
        std::string what;
        const int age = owed_.oldest(&what);
        note("an input without its answer", age, what);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const pid_t pid_;
  const Clock::time_point started_ = Clock::now();
  const Owed& owed_;
  const LogFollower& log_;
  const std::map<uint16_t, std::string> peers_;
  std::map<uint16_t, std::string> listeners_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  mutable std::mutex lock_;
  std::map<int, ThreadTrack> threads_;
  std::map<int, QueueTrack> queues_;
  std::map<std::string, SocketTrack> sockets_;
  std::map<long, int> queue_readers_;  // queue id: thread
  std::map<long, int> fd_readers_;     // descriptor: thread
  std::map<std::string, Longest> longest_;
  std::string stuck_;
  bool queues_seen_ = false;
};

// ---- the drivers ----

// Counts of one kind of input: sent, and answered.
struct Tally {
  std::atomic<int> sent{0};
  std::atomic<int> answered{0};
};

std::string final_result(const std::string& reply) {
  if (reply.find("\r\nOK\r\n") != std::string::npos) return "OK";
  if (reply.find("ERROR") != std::string::npos) return "ERROR";
  return "";
}

// The first lines of text that hold needle, one a line.
std::string lines_with(const std::string& text, const std::string& needle, size_t most = 10) {
  std::istringstream in(text);
  std::string out;
  size_t n = 0;
  for (std::string l; n < most && std::getline(in, l);) {
    if (l.find(needle) == std::string::npos) continue;
    out += l + "\n";
    ++n;
  }
  return out;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

// The daemon's log as lines, with where each drop line stands that ends an
// answer or a report on its way out: the failed sending of a publication, by
// its topic's kind (the MQTT thread sends in the order given: "pub req process
// failed" after the "dispatch_publish" of it), a publish request not queued,
// an EC answer's notice not queued, and a report request that failed.
struct DropLines {
  explicit DropLines(const std::string& log) {
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::string dispatched;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.find("[dispatch_publish:") != std::string::npos && l.find("-topic:") != std::string::npos) {
        const size_t device = l.find("device/");
        const size_t kind = device == std::string::npos ? device : l.find('/', device + 7);
        dispatched = kind == std::string::npos ? "" : l.substr(kind + 1);
        while (!dispatched.empty() && std::isspace(static_cast<unsigned char>(dispatched.back())))
          dispatched.pop_back();
      } else if (l.find("pub req process failed") != std::string::npos && !dispatched.empty()) {
        sends_failed[dispatched].push_back(i);
        dispatched.clear();
      } else if (l.find("mqtts_client queue: message 3 not queued") != std::string::npos) {
        requests_refused.push_back(i);
      } else if (l.find("pc_client queue: message 26 not queued") != std::string::npos) {
        notices_refused.push_back(i);
      } else if (l.find("single report error") != std::string::npos) {
        reports_failed.push_back(i);
      }
    }
  }
  // Whether a line holds needle not followed by a digit.
  static bool has(const std::string& l, const std::string& needle) {
    size_t p = l.find(needle);
    return p != std::string::npos &&
           (p + needle.size() == l.size() || !std::isdigit(static_cast<unsigned char>(l[p + needle.size()])));
  }
  // The first line from `from` on that has needle; the count of lines when none does.
  size_t first_after(size_t from, const std::string& needle) const {
    for (size_t i = from; i < lines.size(); ++i) {
      if (has(lines[i], needle)) return i;
    }
    return lines.size();
  }
  // Takes the first unused drop line after `from`; false when none is left.
  static bool take(std::vector<size_t>& drops, size_t from) {
    auto it = std::upper_bound(drops.begin(), drops.end(), from);
    if (it == drops.end()) return false;
    drops.erase(it);
    return true;
  }
  // What the log shows of an action, one indented line each.
  std::string of_action(const std::string& txid) const {
    std::string out;
    for (const auto& l : lines) {
      if (has(l, "txid: " + txid)) out += "    " + l + "\n";
    }
    return out;
  }

  std::vector<std::string> lines;
  std::map<std::string, std::vector<size_t>> sends_failed;
  std::vector<size_t> requests_refused, notices_refused, reports_failed;
};

// Each action taken in and not answered, matched with a drop of its own in the
// daemon's log: a line that says that its answer was not made or not sent, on
// its way after the action came in, each such line taken by one action only.
// Its answer (the "entering" line of its result) is followed by the failed
// sending of a result, or the answer's request was not queued; a type-0 action
// whose EC answer never reached the client (its notice not queued) has no
// answer line. Returns the actions without one, with what the log shows of them.
std::string unexplained_losses(DropLines drops, const std::vector<std::string>& unanswered) {
  // In the order their answers were made.
  std::vector<std::pair<size_t, std::string>> order;
  for (const auto& t : unanswered) {
    const size_t taken = drops.first_after(0, "txid: " + t + ", cid:");
    const size_t answer = drops.first_after(taken, "entering, txid: " + t);
    order.emplace_back(answer == drops.lines.size() ? taken : answer, t);
  }
  std::sort(order.begin(), order.end());
  std::string out;
  for (const auto& o : order) {
    const bool answer_made = o.first < drops.lines.size() &&
                             DropLines::has(drops.lines[o.first], "entering, txid: " + o.second);
    const bool explained = answer_made ? DropLines::take(drops.sends_failed["action/result"], o.first) ||
                                             DropLines::take(drops.requests_refused, o.first)
                                       : DropLines::take(drops.notices_refused, o.first);
    if (explained) continue;
    out += "  " + o.second + (answer_made ? ", answer made:\n" : ", no answer made:\n") + drops.of_action(o.second);
  }
  return out;
}

// Each report action (type 6) answered done whose report did not come, matched
// with a drop of its own after the action came in: the client's report failed
// ("single report error", its thread makes the reports in the order the
// actions came), or the sending of the basic information failed. Returns the
// actions without one, with what the log shows of them.
std::string unexplained_report_losses(DropLines drops, const std::vector<std::string>& unreported) {
  std::vector<std::pair<size_t, std::string>> order;
  for (const auto& t : unreported) order.emplace_back(drops.first_after(0, "txid: " + t + ", cid:"), t);
  std::sort(order.begin(), order.end());
  std::string out;
  for (const auto& o : order) {
    if (DropLines::take(drops.reports_failed, o.first) || DropLines::take(drops.sends_failed["info"], o.first))
      continue;
    out += "  " + o.second + ":\n" + drops.of_action(o.second);
  }
  return out;
}

// A wake-up SMS signed with the device's bootstrap key; `time` makes each one
// a text of its own.
std::string wake_up_text(const std::string& key, const std::string& time) {
  return "{\"code\":\"01\",\"time\":\"" + time + "\",\"sign\":\"" + md5_hex("code=01&time=" + time + "&key=" + key) +
         "\"}";
}

// One action of the flood's mix, by its kind: data for the EC (type 0),
// answered at once (22), a report (6), a position (14), one that asks for the
// device manager's notice (22 with cmd_continue 0), one the device does not
// support (7).
constexpr int kActionKinds = 6;
const char* const kActionKindNames[kActionKinds] = {
    "actions of data for the EC (type 0)", "actions answered at once (type 22)",       "report actions (type 6)",
    "position actions (type 14)",          "notice actions (type 22, cmd_continue 0)", "unsupported actions (type 7)"};

int flood_type(int kind) {
  constexpr int kTypes[] = {0, 22, 6, 14, 22, 7};
  return kTypes[kind % kActionKinds];
}

std::string flood_action(int kind, const std::string& txid) {
  switch (kind % kActionKinds) {
    case 0:
      return action(txid, 0, "f" + txid, "4", "BEEF");
    case 1:
      return action(txid, 22, "f" + txid);
    case 2:
      return action(txid, 6, "f" + txid, "0");
    case 3:
      return action(txid, 14, "f" + txid, "0");
    case 4:
      return "{\"txid\":\"" + txid + "\",\"type\":22,\"cid\":\"f" + txid + "\",\"cmd_continue\":0}";
    default:
      return action(txid, 7, "f" + txid);
  }
}

// How much of each input kind must reach the daemon, as a share of what was
// sent. Host commands, EC commands and SMS go one at a time, each waited for:
// every one reaches it. The platform's messages go out at QoS 0 as fast as the
// daemon takes them in: those sent while the device is away are gone (the
// sender tries once a second then), and those the broker's record shows lost
// with a connection are not counted as sent; of the rest, at least half reach
// the daemon, far beyond what a device away for most of the flood lets through.
struct Share {
  const char* kind;
  long sent;
  long reached;
  int percent;  // the least share that must reach the daemon
};

std::string shares_text(const std::vector<Share>& shares) {
  std::ostringstream out;
  for (const auto& s : shares) {
    out << "  " << s.kind << ": " << s.reached << " of " << s.sent << " reached the daemon ("
        << (s.sent > 0 ? 100 * s.reached / s.sent : 0) << "%, at least " << s.percent << "% asked)\n";
  }
  return out.str();
}

struct WayBack {
  size_t timed = 0;      // cuts the device came back from
  std::string all;       // one line each
  std::string too_slow;  // the lines of those that took longer than allowed
};

// For each accepted connection of the device that was cut after from_ms: the
// time until the device's next accepted connection (its log's "Connection
// Accepted."), against kWayBackMs beside the time its log says it waited on
// the way (announced_waits: each back-off step and retry pause, the reconnect
// and forced-bootstrap delays, and each answer it awaited from the modem, the
// bootstrap service and the broker). The log is the whole stamped log of the
// run.
WayBack ways_back(const std::map<uint64_t, xrv::sim::MqttConnection>& connections, const std::string& log,
                  double from_ms) {
  WayBack w;
  const std::vector<StampedLine> lines = stamped_lines(log);
  const std::vector<DaemonWait> waits = announced_waits(log);
  for (const auto& c : connections) {
    const xrv::sim::MqttConnection& conn = c.second;
    if (!conn.connect_seen || conn.return_code != 0 || !conn.closed || conn.closed_at_ms < from_ms) continue;
    double back_ms = -1;
    for (const StampedLine& l : lines) {
      if (l.at_ms > conn.closed_at_ms && l.text.find("connect result: Connection Accepted.") != std::string::npos) {
        back_ms = l.at_ms;
        break;
      }
    }
    const std::string cut = "connection " + std::to_string(conn.seq) + " cut at " +
                            std::to_string(static_cast<long>(conn.closed_at_ms - from_ms)) + " ms";
    if (back_ms < 0) {
      w.all += "  " + cut + ": not back\n";
      w.too_slow += "  " + cut + ": not back\n";
      continue;
    }
    std::string waited;
    for (const DaemonWait& d : waits) {
      if (d.until_ms <= conn.closed_at_ms || d.from_ms >= back_ms) continue;
      waited += ", " + d.what + " " + std::to_string(static_cast<long>(d.until_ms - d.from_ms)) + " ms";
    }
    ++w.timed;
    const long took = static_cast<long>(back_ms - conn.closed_at_ms);
    const long waited_for = static_cast<long>(waited_ms(waits, conn.closed_at_ms, back_ms));
    const long allowed = kWayBackMs + waited_for;
    const std::string line = "  " + cut + ": back after " + std::to_string(took) + " ms, allowed " +
                             std::to_string(allowed) + " ms (" + std::to_string(kWayBackMs) + " beside " +
                             std::to_string(waited_for) + " ms of logged waits" + waited + ")\n";
    w.all += line;
    if (took > allowed) w.too_slow += line;
  }
  return w;
}

// A thread counts as quiet only from a sample on whose count of sleeps was read
// and stayed the same: neither a thread just seen nor one whose count the kernel
// did not give has been quiet for the steady clock's whole age.
TEST(FloodWatch, AThreadIsQuietOnlyWhileItsReadCountOfSleepsStays) {
  struct Sample {
    long long switches;
    long long cpu;
    int quiet_ms;         // expected quiet time at this sample
    long long cpu_sleep;  // expected CPU time at its last sleep
  };
  const struct {
    const char* what;
    std::vector<Sample> samples;  // one every 40 s
  } cases[] = {
      {"a count that stays", {{5, 1, 0, 1}, {5, 1, 40000, 1}, {5, 1, 80000, 1}}},
      {"a count that grows", {{5, 1, 0, 1}, {6, 2, 0, 2}, {6, 3, 40000, 2}}},
      {"a count never read", {{-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 300, 0, 300}}},
      {"a count read once, then not", {{5, 1, 0, 1}, {-1, 1, 0, 1}, {5, 1, 0, 1}, {5, 1, 40000, 1}}},
  };
  for (const auto& c : cases) {
    const Clock::time_point first = Clock::now();
    ThreadTrack tr;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      const Clock::time_point now = first + std::chrono::seconds(40 * i);
      tr = track_thread(tr, i > 0, c.samples[i].switches, c.samples[i].cpu, now);
      EXPECT_EQ(c.samples[i].quiet_ms, ms_between(tr.since, now)) << c.what << ", sample " << i;
      EXPECT_EQ(c.samples[i].cpu_sleep, tr.cpu_at_sleep) << c.what << ", sample " << i;
    }
  }
}

TEST(FloodWatch, SocketAddressesReadAsAddresses) {
  // An address as /proc/net/tcp(6) prints it: each 32-bit word as a number of
  // this machine, in hex, then the port.
  auto proc = [](const char* address, int family, const char* port_hex) {
    unsigned char bytes[16] = {0};
    EXPECT_EQ(1, inet_pton(family, address, bytes)) << address;
    std::string out;
    for (int w = 0; w < (family == AF_INET ? 1 : 4); ++w) {
      uint32_t word = 0;
      std::memcpy(&word, bytes + 4 * w, 4);
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", word);
      out += hex;
    }
    return out + ":" + port_hex;
  };
  const struct {
    std::string proc;
    std::string shown;
  } cases[] = {
      {proc("127.0.0.1", AF_INET, "9CA0"), "127.0.0.1:40096"},
      {proc("10.20.30.40", AF_INET, "0050"), "10.20.30.40:80"},
      {proc("::1", AF_INET6, "1F90"), "[::1]:8080"},
      {proc("fd00::a:1", AF_INET6, "01BB"), "[fd00::a:1]:443"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, tcp_address(c.proc)) << c.proc;
}

TEST(FloodE2e, EveryInputAtOnceWithSmallQueuesStopsNoThreadAndLosesNoAnswer) {
  RunOptions options;
  // The log's lines stamped as they are written, for the way back after each cut.
  options.daemon_env = {"XRV_MQ_CAPACITY=" + std::to_string(kQueueMessages)};
  options.scenario_extra = "[at]\nforward_timeout_ms = " + std::to_string(kAnswerMs) + "\n";
  E2eRun run(options);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const pid_t pid = run.daemon_pid();
  const size_t log_from = run.daemon_log_size();
  const uint64_t published_from = run.published_mark();
  const uint64_t connections_from = run.connection_mark();
  uint64_t deliveries_from = 0;
  for (const auto& d : run.platform().deliveries()) deliveries_from = std::max(deliveries_from, d.seq);
  const HostAnswerCounts host_before = run.host_answer_counts();
  ASSERT_GE(host_before.forwarded, 0) << "the module's AT service gave no counts";

  Owed owed;
  LogFollower log(run.root() + "/diag.log", 0);
  log.poll();
  StallWatch watch(pid, owed, log,
                   {{run.at_port(), "the AT service"},
                    {run.platform().mqtts().port, "the broker"},
                    {run.platform().mqtt().port, "the broker"},
                    {run.platform().https().port, "the platform's HTTPS"}});
  Following following(log);

  const auto started = Clock::now();
  // The broker's records count milliseconds since the epoch.
  const double started_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto until = started + std::chrono::seconds(flood_seconds());
  const auto until_most = until + std::chrono::milliseconds(kMoreMs);
  // Whether the kinds of the action driver and of the module's driver have each
  // reached the daemon kEnough times (see kEnough).
  std::atomic<bool> actions_enough{false}, module_inputs_enough{false};
  Tally host;
  // A daemon seen stuck ends the flood: nothing more is learnt from it. Past
  // its length it goes on while a kind is short.
  auto flooding = [&] {
    if (!watch.stuck().empty()) return false;
    const auto now = Clock::now();
    if (now < until) return true;
    const bool enough = actions_enough.load() && module_inputs_enough.load() && host.answered.load() >= kEnough;
    return !enough && now < until_most;
  };
  std::vector<std::thread> drivers;

  // Host AT commands on three connections at a time, of every manager that
  // answers the host, and two that post to the client and the device manager.
  const char* const host_commands[] = {"AT+QXRVLCNT=1",   "AT+QXRVLCNT=2", "AT+QXRVLDEV=2", "AT+QXRVLBS?",
                                       "AT+QXRVLESIM=0",  "AT+QXRVLLOG=0", "AT+QXRVLRECO?", "AT+QXRVLDIAG?",
                                       "AT+QXRVLSPC=4",   "AT+QXRVLPOC=2", "AT+QXRVLPOC=6", "AT+QXRVLDEV=1,8,83",
                                       "AT+QXESIMICCID?", "AT+QXRVLEN?"};
  for (int c = 0; c < 3; ++c) {
    drivers.emplace_back([&, c] {
      for (size_t i = static_cast<size_t>(c); flooding(); ++i) {
        const char* command = host_commands[i % (sizeof host_commands / sizeof host_commands[0])];
        ++host.sent;
        Answer answer(owed, std::string("host command ") + command);
        if (!final_result(run.host_at(command, kAnswerMs)).empty()) ++host.answered;
      }
    });
  }

  // Platform actions as fast as the daemon takes them in, a window of them on
  // their way, and now and then configuration set and read. A send that
  // reached nobody finds the device away: the sender tries again a second
  // later, and what was on its way then is left to the accounting below.
  std::map<std::string, int> sent_type;  // each action sent, by txid: its type
  std::map<std::string, int> sent_kind;  // and its kind in the mix
  std::map<std::string, int> sent_at;    // and when, in ms after the flood began
  std::set<std::string> road_txids;      // the actions after the flood
  int sent_actions = 0, away_sends = 0;
  Tally config;
  // The device's connection now: the sequence number of its open accepted
  // connection at the broker (0: none).
  const uint64_t connections_since = connections_from > 0 ? connections_from - 1 : 0;
  auto connection_now = [&] {
    uint64_t seq = 0;
    for (const auto& c : run.platform().connections(run.imei(), connections_since)) {
      if (c.connect_seen && c.return_code == 0 && !c.closed) seq = std::max(seq, c.seq);
    }
    return seq;
  };
  drivers.emplace_back([&] {
    // The actions that went to the device's present connection, in order: those
    // after the last one it took in are on their way (the daemon reads a
    // connection in order).
    std::vector<std::string> on_connection;
    uint64_t sent_on = connection_now();
    auto looked = Clock::now();
    auto counted = Clock::now();
    // The kinds go in turn, each next one once the one before reached a
    // connection: every kind is handed to the device as often as the others.
    int kind = 0;
    for (int n = 0; flooding();) {
      if (Clock::now() >= until && ms_between(counted, Clock::now()) > 500) {
        counted = Clock::now();
        int taken[kActionKinds] = {0};
        for (const auto& t : log.taken_in_txids()) {
          auto k = sent_kind.find(t);
          if (k != sent_kind.end()) ++taken[k->second];
        }
        bool enough = true;
        for (int k = 0; k < kActionKinds; ++k) enough = enough && taken[k] >= kEnough;
        actions_enough = enough;
      }
      size_t read_up_to = on_connection.size();
      while (read_up_to > 0 && !log.was_taken_in(on_connection[read_up_to - 1])) --read_up_to;
      const size_t on_way = on_connection.size() - read_up_to;
      if (on_way >= static_cast<size_t>(kWindow)) {
        // What went out on a connection that has closed since is not coming.
        if (ms_between(looked, Clock::now()) > 500) {
          looked = Clock::now();
          if (connection_now() != sent_on) on_connection.clear();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (on_way == 0) {
        on_connection.clear();
        sent_on = connection_now();
      }
      const std::string txid = std::to_string(5000 + n);
      if (n % 9 == 8) {
        ++config.sent;
        const auto sent = n % 2 ? xrv::sim::dqn_config_get(run.platform(), run.imei())
                                : xrv::sim::dqn_config_set(run.platform(), run.imei(),
                                                           "{\"txid\":\"" + txid +
                                                               "\",\"gnss\":" + std::to_string(100 + n % 50) + "}");
        config.answered += sent.receivers > 0;
        ++n;
        continue;
      }
      ++sent_actions;
      sent_type[txid] = flood_type(kind);
      sent_kind[txid] = kind;
      sent_at[txid] = ms_between(started, Clock::now());
      const auto sent = xrv::sim::dqn_action(run.platform(), run.imei(), flood_action(kind, txid));
      ++n;
      if (sent.receivers > 0) {
        on_connection.push_back(txid);
        kind = (kind + 1) % kActionKinds;
      } else {
        ++away_sends;
        on_connection.clear();
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
  });

  // The simulated EC and the modem, through the module's console (one command
  // at a time): the EC's queries and its data for the platform, each waited
  // for up to a minute; SMS (a signed wake-up and a text that is not one), each
  // waited for until the client has dealt with it; and a data-call drop at a
  // fifth of the flood and the network lost and found again at a half (the
  // device manager tells the client its ready state each time).
  Tally ec;
  Tally wakes, texts;
  int drops = 0, network_losses = 0;
  const std::string key = bootstrap_key(run.imei());
  drivers.emplace_back([&] {
    const std::string ec_commands[] = {"ec tqe 0x30 0x3050 - 60000", "ec tqe 0x70 0x7000 0300a1b2c3 60000",
                                       "ec tqe 0x30 0x3060 - 60000", "ec tqe 0x70 0x7000 02000102 60000"};
    const auto drop_at = started + std::chrono::seconds(flood_seconds()) / 5;
    const auto loss_at = started + std::chrono::seconds(flood_seconds()) / 2;
    // The faults take no turn of the inputs: every fifth input is an SMS, the
    // first of them a wake-up, then a text and a wake-up in turn.
    for (size_t i = 0; flooding();) {
      if (drops == 0 && Clock::now() > drop_at) {
        size_t mark = run.console("modem drop 4");
        if (!run.wait_console("modem: ", mark, kStepMs).empty()) ++drops;
        continue;
      }
      if (network_losses == 0 && Clock::now() > loss_at) {
        size_t mark = run.console("modem reg 2 0 0");
        run.wait_console("modem: ", mark, kStepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        mark = run.console("modem reg 1 1 0");
        if (!run.wait_console("modem: ", mark, kStepMs).empty()) ++network_losses;
        continue;
      }
      ++i;
      // Past the flood's length a kind still short takes every turn.
      const bool sms_short = wakes.answered.load() < kEnough || texts.answered.load() < kEnough;
      const bool ec_short = ec.answered.load() < kEnough;
      module_inputs_enough = !sms_short && !ec_short;
      bool sms_turn = i % 5 == 0;
      if (Clock::now() >= until && sms_short != ec_short) sms_turn = sms_short;
      if (sms_turn) {
        const bool wake = wakes.sent.load() <= texts.sent.load();
        Tally& kind = wake ? wakes : texts;
        ++kind.sent;
        size_t w0, t0, d0, w, t, d;
        log.sms_verdicts(&w0, &t0, &d0);
        Answer answer(owed, std::string(wake ? "wake-up SMS " : "SMS ") + std::to_string(i));
        const std::string text = wake ? wake_up_text(key, std::to_string(20261214000000 + i)) : "not a wake-up text";
        size_t mark = run.console("modem sms text uim " + text);
        run.wait_console("modem: ", mark, kStepMs);
        // Its verdict, or the drop of its notice.
        wait_until(
            [&] {
              log.sms_verdicts(&w, &t, &d);
              return w + t + d > w0 + t0 + d0;
            },
            kAnswerMs);
        if ((wake ? w > w0 : t > t0) && w + t + d == w0 + t0 + d0 + 1) ++kind.answered;
        continue;
      }
      ++ec.sent;
      Answer answer(owed, "EC command " + ec_commands[i % 4]);
      size_t mark = run.console(ec_commands[i % 4]);
      if (run.wait_console("reply", mark, kAnswerMs).rfind("ec: reply ", 0) == 0) ++ec.answered;
    }
  });
  for (auto& d : drivers) d.join();
  const int flood_ms = ms_between(started, Clock::now());
  ASSERT_TRUE(watch.stuck().empty()) << "the daemon stuck: " << watch.stuck();

  // The flood is over: the daemon is the same process, and the road through
  // every input kind works again. An action goes out while the device's
  // connection takes it, and is waited for until its result comes; only when
  // the connection it was handed to ends first does another go. Answered, it
  // also shows that the daemon has read everything before it on its
  // connection.
  EXPECT_EQ(pid, run.daemon_pid()) << "the daemon restarted during the flood";
  EXPECT_TRUE(run.daemon_running());
  {
    const auto road_until = Clock::now() + std::chrono::milliseconds(kRoadMs);
    auto road_left = [&] { return std::max(0, ms_between(Clock::now(), road_until)); };
    bool answered = false;
    std::string tries;
    for (int k = 0; !answered && road_left() > 0; ++k) {
      const std::string txid = std::to_string(9000 + k);
      const uint64_t since = run.published_mark();
      uint64_t handed_since = deliveries_from;
      for (const auto& d : run.platform().deliveries(run.imei(), deliveries_from)) {
        handed_since = std::max(handed_since, d.seq);
      }
      road_txids.insert(txid);
      sent_type[txid] = 22;
      sent_at[txid] = ms_between(started, Clock::now());
      xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 22, "after-flood"));
      // The connection the broker handed it to (the broker hands a message
      // over before it answers the send).
      uint64_t on = 0;
      for (const auto& d : run.platform().deliveries(run.imei(), handed_since)) {
        if (d.txid == txid) on = d.connection;
      }
      if (on == 0) {
        // The device is away: the broker's record says when it is back.
        tries += " " + txid + " found no connection";
        wait_until([&] { return connection_now() != 0; }, road_left(), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      wait_until(
          [&] {
            for (const auto& m : messages(run, "action/result", since)) answered = answered || m.text("txid") == txid;
            if (answered) return true;
            const auto c = run.platform().connections(run.imei(), on - 1);
            return !c.empty() && c.front().closed;
          },
          road_left(), 200);
      tries += " " + txid + (answered ? " answered" : " handed to connection " + std::to_string(on) + ", unanswered");
    }
    EXPECT_TRUE(answered) << "no action answered after the flood; tried:" << tries;
  }
  {
    Answer answer(owed, "host command after the flood");
    ++host.sent;
    const std::string result = final_result(run.host_at("AT+QXRVLCNT=1"));
    host.answered += !result.empty();
    EXPECT_EQ("OK", result) << "no host command answered after the flood";
  }
  {
    Answer answer(owed, "EC command after the flood");
    size_t mark = run.console("ec tqe 0x30 0x3050 - 60000");
    EXPECT_FALSE(run.wait_console("ec: reply", mark, kAnswerMs).empty()) << "no EC command answered after the flood";
  }
  {
    Answer answer(owed, "wake-up SMS after the flood");
    size_t w0, t0, d0, w, t, d;
    log.sms_verdicts(&w0, &t0, &d0);
    size_t mark = run.console("modem sms text uim " + wake_up_text(key, "20261215000000"));
    run.wait_console("modem: ", mark, kStepMs);
    EXPECT_TRUE(wait_until(
        [&] {
          log.sms_verdicts(&w, &t, &d);
          return w > w0;
        },
        kStepMs))
        << "no wake-up SMS dealt with after the flood";
  }
  watch.stop();
  following.stop();
  EXPECT_TRUE(watch.stuck().empty()) << "the daemon stuck: " << watch.stuck();

  // Every host command forwarded to the daemon got exactly one answer, and
  // from the daemon: the AT service counts an ERROR it makes itself after its
  // time-out apart, whatever its record of each command has let go.
  const size_t mark = run.console("answers");
  ASSERT_FALSE(run.wait_console("with none pending", mark, kStepMs).empty());
  size_t forwarded = 0, unanswered = 0, answered_twice = 0, strays = 0;
  for (const auto& l : run.console_lines(mark)) {
    if (l.rfind("answers: ", 0) != 0) continue;
    if (l.find(" with none pending") != std::string::npos) {
      strays = std::strtoul(l.c_str() + 9, nullptr, 10);
      continue;
    }
    ++forwarded;
    if (l.find("(no answer)") != std::string::npos) ++unanswered;
    if (count_of(l, " {") > 1) ++answered_twice;
  }
  EXPECT_GT(forwarded, 0u);
  EXPECT_EQ(0u, unanswered) << "host commands the daemon never answered";
  EXPECT_EQ(0u, answered_twice) << "host commands answered twice";
  EXPECT_EQ(0u, strays) << "answers with no command waiting";
  EXPECT_EQ(host.sent.load(), host.answered.load()) << "host commands without a final result";
  const HostAnswerCounts host_after = run.host_answer_counts();
  const long host_forwarded = host_after.forwarded - host_before.forwarded;
  const long host_by_daemon = host_after.answered - host_before.answered;
  EXPECT_EQ(host.sent.load(), host_forwarded) << "host commands sent and forwarded to the daemon";
  EXPECT_EQ(0, host_after.unanswered - host_before.unanswered)
      << "host commands the daemon left to the AT service's time-out (answered ERROR by the service)";
  EXPECT_EQ(0, host_after.strays - host_before.strays) << "answers of the daemon with no command waiting";

  // Every EC command got its reply, every SMS its own verdict.
  EXPECT_GT(ec.sent.load(), 0);
  EXPECT_EQ(ec.sent.load(), ec.answered.load()) << "EC commands without a reply";
  EXPECT_GT(wakes.sent.load(), 0);
  EXPECT_EQ(wakes.sent.load(), wakes.answered.load()) << "wake-up SMS without their verdict";
  EXPECT_EQ(texts.sent.load(), texts.answered.load()) << "SMS without their verdict";

  // The actions as the broker handed them to the device's connections, in
  // order, and each connection's end. One not taken in was lost on its way only
  // when its connection ended after it was handed over and no later action on
  // that connection was taken in; any other the daemon lost.
  const std::set<std::string> taken_in = log.taken_in_txids();
  std::map<uint64_t, xrv::sim::MqttConnection> connections;
  for (auto& c : run.platform().connections(run.imei(), connections_since)) connections[c.seq] = c;
  std::map<uint64_t, std::vector<xrv::sim::MqttDelivery>> handed;  // by connection, actions and configuration
  for (auto& d : run.platform().deliveries(run.imei(), deliveries_from)) handed[d.connection].push_back(d);
  auto is_action = [&](const xrv::sim::MqttDelivery& d) { return sent_type.count(d.txid) != 0; };
  auto at_text = [&](double epoch_ms) { return std::to_string(static_cast<long>(epoch_ms - started_ms)) + " ms"; };
  std::set<std::string> handed_actions;
  size_t lost_on_way = 0, flood_lost_on_way = 0, config_lost_on_way = 0, cuts = 0;
  std::string lost, dropped;
  for (const auto& h : handed) {
    const auto c = connections.find(h.first);
    const bool ended = c != connections.end() && c->second.closed;
    cuts += ended;
    const std::string conn = "connection " + std::to_string(h.first) +
                             (ended ? " (ended at " + at_text(c->second.closed_at_ms) + ")" : " (open)");
    // The last action the daemon took in from this connection.
    size_t read_up_to = 0;
    for (size_t i = 0; i < h.second.size(); ++i) {
      if (is_action(h.second[i]) && taken_in.count(h.second[i].txid)) read_up_to = i + 1;
    }
    for (size_t i = 0; i < h.second.size(); ++i) {
      const auto& d = h.second[i];
      const bool lost_here = i >= read_up_to && ended && c->second.closed_at_ms >= d.at_ms;
      if (!is_action(d)) {
        config_lost_on_way += lost_here;
        continue;
      }
      handed_actions.insert(d.txid);
      if (taken_in.count(d.txid)) continue;
      const std::string what = "  " + d.txid + " (type " + std::to_string(sent_type[d.txid]) + ") sent at " +
                               std::to_string(sent_at[d.txid]) + " ms, handed to " + conn + " at " + at_text(d.at_ms);
      if (lost_here) {
        ++lost_on_way;
        flood_lost_on_way += !road_txids.count(d.txid);
        lost += what + "\n";
      } else if (i < read_up_to) {
        dropped += what + "; a later one on it, " + h.second[read_up_to - 1].txid + ", was taken in\n";
      } else {
        dropped += what + (ended ? "; handed over after its connection ended\n" : "; its connection is still open\n");
      }
    }
  }
  EXPECT_TRUE(dropped.empty()) << "actions the daemon did not take in although it could read them:\n"
                               << dropped << "and those lost with their connection:\n"
                               << lost;

  // Every action the daemon took in was answered, or the log says why not. An
  // answer may follow its action later (that of data for the EC waits for
  // the EC): wait while one is still due.
  std::string daemon_log;
  DropLines drop_lines("");
  std::map<std::string, int> result_status;
  std::vector<std::string> missing;
  auto collect_results = [&] {
    daemon_log = run.daemon_log_from(log_from);
    drop_lines = DropLines(daemon_log);
    result_status.clear();
    for (const auto& m : messages(run, "action/result", published_from)) {
      result_status[m.text("txid")] = static_cast<int>(m.number("status"));
    }
    missing.clear();
    for (const auto& t : handed_actions) {
      if (taken_in.count(t) && !result_status.count(t)) missing.push_back(t);
    }
    return unexplained_losses(drop_lines, missing).empty();
  };
  wait_until(collect_results, kStepMs, 500);
  EXPECT_EQ("", unexplained_losses(drop_lines, missing))
      << "actions taken in and neither answered nor dropped with a line of their own";

  // Every report action the daemon took in and answered done got its report,
  // the basic information with the action's cid, once; no other report came
  // with the cid of one of the flood's actions.
  std::map<std::string, int> reports;  // by cid
  std::vector<std::string> unreported;
  std::string reported_twice, strays_reported;
  auto collect_reports = [&] {
    daemon_log = run.daemon_log_from(log_from);
    drop_lines = DropLines(daemon_log);
    reports.clear();
    unreported.clear();
    for (const auto& m : messages(run, "info", published_from)) {
      if (m.has("cid")) ++reports[m.text("cid")];
    }
    for (const auto& t : handed_actions) {
      auto status = result_status.find(t);
      if (sent_type[t] == 6 && status != result_status.end() && status->second == kCommandDone &&
          !reports.count("f" + t)) {
        unreported.push_back(t);
      }
    }
    return unexplained_report_losses(drop_lines, unreported).empty();
  };
  // The reports come after their actions' results: wait for those still due.
  wait_until(collect_reports, kStepMs, 500);
  size_t type6_done = 0;
  for (const auto& t : handed_actions) {
    auto status = result_status.find(t);
    type6_done += sent_type[t] == 6 && status != result_status.end() && status->second == kCommandDone;
  }
  for (const auto& r : reports) {
    if (r.first.size() < 2 || r.first[0] != 'f' || !sent_type.count(r.first.substr(1))) continue;
    const std::string txid = r.first.substr(1);
    if (r.second > 1) reported_twice += " " + r.first;
    if (sent_type[txid] != 6 || !taken_in.count(txid)) strays_reported += " " + r.first;
  }
  EXPECT_GT(type6_done, 0u) << "no report action taken in and answered done";
  EXPECT_EQ("", unexplained_report_losses(drop_lines, unreported))
      << "report actions answered done without their report or a drop line of its own";
  EXPECT_EQ("", reported_twice) << "reports that came twice for one action";
  EXPECT_EQ("", strays_reported) << "reports with the cid of no report action taken in";

  // A share of each input kind reached the daemon (see Share).
  // A configuration message reached the daemon when its MQTT client logged it
  // received (it names the topic between quotes).
  long config_reached = 0;
  for (const std::string kind : {"/config/set'", "/config/get'"}) {
    config_reached += static_cast<long>(
        count_of(lines_with(daemon_log, "received PUBLISH (", SIZE_MAX), "'device/" + run.imei() + kind));
  }
  const std::vector<Share> shares = {
      {"actions", sent_actions - static_cast<long>(flood_lost_on_way),
       static_cast<long>(std::count_if(sent_type.begin(), sent_type.end(),
                                       [&](const std::pair<const std::string, int>& a) {
                                         return !road_txids.count(a.first) && taken_in.count(a.first);
                                       })),
       50},
      // A configuration message counted lost with its connection may have been
      // read just before the end (it names no txid the daemon logs): what
      // reached the daemon counts up to what is left.
      {"configuration messages", config.sent.load() - static_cast<long>(config_lost_on_way),
       std::min<long>(config_reached, config.sent.load() - static_cast<long>(config_lost_on_way)), 50},
      {"host commands", host.sent.load(), host_by_daemon, 100},
      {"EC commands", ec.sent.load(), ec.answered.load(), 100},
      {"wake-up SMS", wakes.sent.load(), wakes.answered.load(), 100},
      {"other SMS", texts.sent.load(), texts.answered.load(), 100},
  };
  for (const auto& s : shares) {
    EXPECT_GT(s.sent, 0) << s.kind << ": none sent";
    EXPECT_GE(100 * s.reached, s.percent * s.sent) << s.kind << ": too little reached the daemon\n"
                                                   << shares_text(shares);
  }

  // Enough of each kind that is checked one by one reached the daemon.
  {
    long taken[kActionKinds] = {0};
    for (const auto& t : taken_in) {
      auto k = sent_kind.find(t);
      if (k != sent_kind.end()) ++taken[k->second];
    }
    std::vector<std::pair<std::string, long>> kinds;
    for (int k = 0; k < kActionKinds; ++k) kinds.emplace_back(kActionKindNames[k], taken[k]);
    kinds.emplace_back("report actions answered done", static_cast<long>(type6_done));
    kinds.emplace_back("host commands", host_by_daemon);
    kinds.emplace_back("EC commands", ec.answered.load());
    kinds.emplace_back("wake-up SMS", wakes.answered.load());
    kinds.emplace_back("other SMS", texts.answered.load());
    std::string short_kinds;
    for (const auto& k : kinds) {
      if (k.second < kEnough) short_kinds += "  " + k.first + ": " + std::to_string(k.second) + "\n";
    }
    EXPECT_EQ("", short_kinds) << "too few of these reached the daemon for the loss of one in seven to show (at least "
                               << kEnough << " each, the flood went on " << kMoreMs / 1000 << " s past its length)";
  }

  // The way back after each cut of the device's connection (see kWayBackMs).
  const WayBack way_back = ways_back(connections, run.daemon_log(), started_ms);
  EXPECT_GT(way_back.timed, 0u) << "no cut of the device's connection in the flood";
  EXPECT_EQ("", way_back.too_slow) << "ways back to the platform longer than the device's rules allow:\n"
                                   << way_back.all;

  // No post was made under a lock (the put says so, and never waits then).
  EXPECT_EQ(0u, count_of(daemon_log, "posted with a lock held")) << "posts made with a lock held:\n"
                                                                 << lines_with(daemon_log, "posted with a lock held");
  // The queues were full: the flood did what it is for (a post found its queue
  // full, or the watch found a queue full; on a slow machine the second may be
  // all there is).
  EXPECT_TRUE(log.full_posts() > 0 || watch.saw_a_full_queue()) << "no queue was ever full";

  const double seconds = flood_ms / 1000.0;
  std::printf(
      "flood %.1f s, queues of %d messages:\n"
      "  actions: %d sent (%d while the device was away), %zu handed to it, %zu taken in (%.1f/s), %zu unanswered, "
      "%zu lost on their way at %zu connection ends; configuration %d sent, %d handed to it, %ld reached the daemon\n"
      "  reports: %zu report actions answered done, %zu reports with their cid\n"
      "  host commands: %d sent, %d answered (%.1f/s), %ld forwarded, %ld answered by the daemon\n"
      "  EC commands: %d sent, %d replied (%.1f/s)\n"
      "  SMS: %d wake-ups and %d other texts sent, %d and %d dealt with (%.2f/s)\n"
      "  faults: %d data-call drops, %d network losses\n"
      "  posts that found their queue full: %zu; refused (own queue / ring / lock held): %zu / %zu / %zu\n"
      "  queues found full: %s\n"
      "  shares that reached the daemon:\n%s"
      "  ways back after the cuts:\n%s"
      "  longest of each sign (limit %d ms):\n%s",
      seconds, kQueueMessages, sent_actions, away_sends, handed_actions.size(), taken_in.size(),
      taken_in.size() / seconds, missing.size(), lost_on_way, cuts, config.sent.load(), config.answered.load(),
      config_reached, type6_done, reports.size(), host.sent.load(), host.answered.load(),
      host.answered.load() / seconds, host_forwarded, host_by_daemon, ec.sent.load(), ec.answered.load(),
      ec.answered.load() / seconds, wakes.sent.load(), texts.sent.load(), wakes.answered.load(), texts.answered.load(),
      (wakes.answered.load() + texts.answered.load()) / seconds, drops, network_losses, log.full_posts(),
      count_of(daemon_log, "a post of the queue's own reader"),
      count_of(daemon_log, "the queue's reader waits for this thread"), count_of(daemon_log, "the poster holds a lock"),
      watch.full_shares().c_str(), shares_text(shares).c_str(), way_back.all.c_str(), kStuckMs,
      watch.longest().c_str());
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
