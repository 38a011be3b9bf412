// Shared helpers of the tests: a temporary run root per test, and readers for
// what the DIAG channel and the host seam's recorder kept.
#ifndef XRV_TEST_SUPPORT_H
#define XRV_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_diag.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_timer.h"

namespace xrv_test {

// A fresh run root for one test; removed with everything in it afterwards.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // The file that the system's absolute path resolves to under this root.
  std::string at(const std::string& abs_path) const { return path_ + abs_path; }
  // Writes a file under the root, creating its directories.
  void write_file(const std::string& abs_path, const std::string& content) const;
  std::string read_file(const std::string& abs_path) const;
  bool exists(const std::string& abs_path) const;

 private:
  std::string path_;
};

// A test fixture with its own root, an empty DIAG sink and an empty recorder.
class RootedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempRoot root_;
};

std::vector<std::string> diag_lines();
std::vector<xrv_diag_entry> diag_entries();
bool diag_contains(const std::string& needle);

// What the seam recorded: "system", "clock" or "control" entries, in order.
std::vector<std::string> recorded(const std::string& kind);

void make_dirs(const std::string& dir);
void remove_tree(const std::string& dir);
// A fresh folder prefix_XXXXXX in the temporary folder of the run (TMPDIR,
// else /tmp), for the caller to remove; empty when none can be made.
std::string make_temp_dir(const std::string& prefix);

// A loopback TCP port kept for the test while the object lives: its socket is
// bound to it, so that no other program, and no outgoing connection of this
// machine, takes the number between its choice and its use. Not listening, it
// refuses every connection; listen() turns it into a listener whose socket a
// child program can take over (fd()), and close() then lets the test's copy go.
// port() is 0 when no port could be had.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  bool listen(int backlog);
  void close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The descriptors open in this process now, each with what it refers to (a
// file's path, "socket:[inode]", ...), as /proc/self/fd shows them.
std::map<int, std::string> open_fds();
// The descriptors open now that were not open in before (or refer to something
// else), one "fd -> target" per line; empty when nothing was left open.
std::string fds_left_open(const std::map<int, std::string>& before);

// Netlink port ids of the EC line (the interrupt listener and the simulated EC's
// sender) that no other process on this machine uses: each process owns eight
// pairs, placed by its process id above every id the kernel gives sockets by
// itself. Every test program points XRV_NLPORT_EC_IRQ and XRV_NLPORT_EC_SIM at
// its pair 0 when it starts, so that a simulated module or a daemon it runs
// never meets another run's; a test that needs several pairs takes others.
struct NetlinkPorts {
  uint32_t irq;
  uint32_t sim;
};
NetlinkPorts netlink_ports(unsigned pair = 0);
// The pair of the process pid.
NetlinkPorts netlink_ports_of(pid_t pid, unsigned pair);
// Points XRV_NLPORT_EC_IRQ and XRV_NLPORT_EC_SIM of this process at a pair.
NetlinkPorts use_netlink_ports(unsigned pair = 0);

// What a test program does before its tests run: it takes netlink port pair 0,
// and, where the system allows it (privilege), a System V IPC namespace of its
// own: the message queues that it and the processes it starts make end with
// the last of them, a killed daemon's too, and no other run on the machine
// meets or counts them. Two runs of the tests and a run of the system can so
// share a machine.
void isolate_test_program();

// Removes what a process of the system leaves behind when it ends without its
// own clean-up (killed, or ended at once): its named semaphores, whose names
// carry its id on a PC, and the message queues it used last.
void remove_objects_of(pid_t pid);

// Ends a child process of a test at once, without the clean-up of a normal
// exit (threads of the code under test may still run), after removing the run
// roots, named semaphores and message queues this process made.
[[noreturn]] void exit_now(int status);

// The name of case `index` of a parameterised table, made from a text of the case so
// that it reads well and stays the same from build to build: letters and digits as
// they are, every run of other characters one '_', at most 40 of them, behind the
// case's place in the table (which keeps apart texts that differ only in the rest).
std::string case_name(size_t index, const std::string& text);

// A reader meeting reads (or waits) that fail: every call of the seam's fault
// point for `what` fails from the reader's next read on, until the reader has
// said `steps` failed reads in lines "<line>, next read in <n> ms" (or "next
// wait in"), or timeout_ms has passed; the reads succeed again afterwards.
// wake hands the reader something to take, so that it leaves the read it waits
// in. fail_queue_reads: the reads of the queue named `queue`, failing as on a
// removed queue.
struct FailedReads {
  uint64_t reads = 0;                // reads of the queue that failed
  std::vector<uint64_t> read_times;  // when each was made (the host seam's record), microseconds
  size_t lines = 0;                  // failed reads the reader said, counted after the last of them
  std::vector<unsigned> pauses;      // the pauses it said, in order
};
FailedReads fail_reads(const char* point, const std::string& what, const std::string& line, size_t steps,
                       const std::function<void()>& wake, int timeout_ms = 30000);
FailedReads fail_queue_reads(const std::string& queue, const std::string& line, size_t steps,
                             const std::function<void()>& wake, int timeout_ms = 30000);
// The system name of the platform's semaphore of that name in this process:
// the object a fault of XRV_SEAM_FAULT_SEM_WAIT names.
std::string sem_system_name(const std::string& name);

// What shows that the reader did not back off, empty when it did: at least
// `steps` failed reads, each said once, the pauses said first_ms, then doubling,
// and each failed read made no sooner after the one before than that pause (the
// gaps between the reads the device made, not what it said). expect_backed_off
// checks it in a test.
std::string not_backed_off(const FailedReads& r, unsigned first_ms, size_t steps);
void expect_backed_off(const FailedReads& r, unsigned first_ms, size_t steps);

// Holds the first expiry of a platform timer that reaches a checkpoint, until
// the test lets it go: "timer.expiry_taken" on the expiry's own thread, taken
// from the kernel and its callback not yet begun, "timer.callback_begun" there
// once its callback has begun (a stop or delete no longer drops it), or
// "timer.expiry_reported" on the thread that takes the expiries, before it
// takes the one the kernel reported. Any other checkpoint of the system's own
// holds the first thread that passes it the same way. hold_expiry makes one and
// hooks it to the checkpoints; it lives as long as the program, as an expiry
// thread may pass a checkpoint after the hook is taken away.
class ExpiryHold {
 public:
  explicit ExpiryHold(const std::string& point) : point_(point) {}
  // An expiry is held at the point.
  bool wait_reached(int ms = 3000);
  void release();
  // The held expiry has ended (its callback, if any, returned).
  bool wait_held_ended(int ms = 3000);
  // Takes the hook away; the held expiry, if any, is let go first.
  void unhook();

  static void hook(const char* name, void* user);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const std::string point_;
  bool reached_ = false;
  bool released_ = false;
  bool held_ended_ = false;
  std::thread::id held_;
};
ExpiryHold& hold_expiry(const std::string& point = "timer.expiry_taken");

// Brings a timer to rest (xrv_pal_timer_settle): for a teardown, before it frees
// what the callback reaches (the queue it posts to, say). Fails the test when
// the timer does not settle.
void settle_timer(xrv_pal_timer_t* timer);

// The calling thread's kernel id, and whether the thread of this process with
// that id sleeps in a queue post now (waiting for room in a full queue).
int thread_id();
bool waits_in_queue_post(int tid);

// The /proc directories of the threads of a process; false when it has none.
bool task_dirs(pid_t pid, std::vector<std::string>* dirs);

// One thread of a process as the kernel shows it at one moment. A thread that
// sleeps goes on sleeping in the same wait for as long as its count of
// voluntary switches stays put; one that runs without ever going to sleep
// shows its CPU time grow while that count stays put.
struct ThreadSample {
  int tid = 0;
  std::string name;                    // its comm
  char state = '?';                    // R running or runnable, S sleeping, D in an uninterruptible wait, ...
  std::string wchan;                   // the kernel function it sleeps in ("0" while it runs)
  std::string syscall;                 // the system call it is in: number and arguments, "running" or "-1 ..."
  long long cpu_ticks = 0;             // user and system time, in clock ticks
  long long voluntary_switches = 0;    // times it went to sleep
  long long involuntary_switches = 0;  // times it was preempted
};
// Every thread of a process; false when the process has no /proc entry. A
// thread that ends while it is read is left out.
bool thread_samples(pid_t pid, std::vector<ThreadSample>* out);
// Called, when set, in each thread's sample between the opening of its status
// file and its read: a test ends a thread there to see the sampler meet it.
extern void (*thread_sample_status_opened)(int tid);
// The thread's line of the report below.
std::string describe(const ThreadSample& t);

// Where each thread of a running process is, for a failure message: a line per
// thread with its id, name, scheduler state, the kernel function it sleeps in,
// its system call (number and arguments), its CPU time and switch counts, and
// the kernel stack where the system lets it be read. A start-up that stops
// shows here what it waits for.
std::string thread_report(pid_t pid);

// Whether a thread of this process waits in a lock (a futex) and stays there:
// seen() answers true once two calls in a row (two polls of the caller's) find
// it asleep in a futex with the same count of voluntary switches, so that a
// thread that waits a moment for another lock on its way is not taken for one
// that waits for the lock a test holds.
class LockWait {
 public:
  explicit LockWait(int tid) : tid_(tid) {}
  bool seen();

 private:
  const int tid_;
  long long last_ = -1;
};

}  // namespace xrv_test

#endif
