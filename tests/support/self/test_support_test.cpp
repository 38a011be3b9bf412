// The helpers that keep test runs apart from each other and from the machine:
// netlink ids of their own, the IPC namespace of a test program, and the
// clean-up after a process that ended without its own; the samples of a
// process's threads that stall watches and failure reports read; and the check
// that a reader whose reads fail backs off.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "xrv_pal_mq.h"
#include "xrv_pal_sem.h"
#include "xrv_test_support.h"

namespace {

// Names in /dev/shm of the named semaphores of a process.
std::set<std::string> semaphores_of(pid_t pid) {
  std::set<std::string> out;
  const std::string prefix = "sem.xrv" + std::to_string(pid) + "_";
  if (DIR* d = opendir("/dev/shm")) {
    while (struct dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.insert(e->d_name);
    }
    closedir(d);
  }
  return out;
}

bool queue_exists(int id) {
  struct msqid_ds ds;
  return msgctl(id, IPC_STAT, &ds) == 0;
}

bool dir_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A child that made a named semaphore and a queue it sent to, then stops; what
// it made comes back through the pipe: the queue's id.
pid_t child_with_objects(int* queue_id) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    xrv_pal_sem_t* sem = nullptr;
    xrv_pal_mq_t* mq = nullptr;
    const char msg[] = "left";
    int id = -1;
    if (xrv_pal_sem_init(&sem, "left_behind", 1, 0) == 0 && xrv_pal_mq_create(4, 16, "left", &mq) == 0 &&
        xrv_pal_mq_put(mq, msg, sizeof msg, nullptr) == 0) {
      id = mq->queue_id;
    }
    if (write(fds[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(1);
    for (;;) pause();
  }
  close(fds[1]);
  *queue_id = -1;
  if (pid > 0 && read(fds[0], queue_id, sizeof *queue_id) != static_cast<ssize_t>(sizeof *queue_id)) *queue_id = -1;
  close(fds[0]);
  return pid;
}

TEST(NetlinkPorts, EachProcessOwnsIdsNoOtherProcessOrTheKernelUses) {
  // Process ids up to the largest the kernel hands out (2^22 - 1).
  const pid_t pids[] = {1, 2, 300, 32767, 32768, 4194302, 4194303};
  std::set<uint32_t> seen;
  for (pid_t pid : pids) {
    SCOPED_TRACE(pid);
    for (unsigned pair = 0; pair < 8; ++pair) {
      const xrv_test::NetlinkPorts p = xrv_test::netlink_ports_of(pid, pair);
      EXPECT_EQ(p.irq + 1, p.sim);
      // Above every process id (the kernel's first choice for a socket) and
      // far below the ids it counts down from 0xFFFFF000.
      EXPECT_GE(p.irq, 0x400000u);
      EXPECT_LT(p.sim, 0xF0000000u);
      EXPECT_TRUE(seen.insert(p.irq).second) << "taken twice: " << p.irq;
      EXPECT_TRUE(seen.insert(p.sim).second) << "taken twice: " << p.sim;
    }
  }
  // Neighbouring processes: every pair of the one ends below the other's first.
  EXPECT_LT(xrv_test::netlink_ports_of(300, 7).sim, xrv_test::netlink_ports_of(301, 0).irq);
  EXPECT_LT(xrv_test::netlink_ports_of(4194302, 7).sim, xrv_test::netlink_ports_of(4194303, 0).irq);
}

TEST(TestProgram, TakesItsOwnNetlinkIdsAndItsOwnIpcNamespaceAtStart) {
  const xrv_test::NetlinkPorts own = xrv_test::netlink_ports();
  ASSERT_NE(nullptr, std::getenv("XRV_NLPORT_EC_IRQ"));
  ASSERT_NE(nullptr, std::getenv("XRV_NLPORT_EC_SIM"));
  EXPECT_EQ(std::to_string(own.irq), std::getenv("XRV_NLPORT_EC_IRQ"));
  EXPECT_EQ(std::to_string(own.sim), std::getenv("XRV_NLPORT_EC_SIM"));
  EXPECT_EQ(own.sim, xrv_seam_netlink_port("EC_SIM", 0xFFFF0011u));
  if (geteuid() != 0) GTEST_SKIP() << "an IPC namespace of its own needs root";
  char mine[64] = {0}, parents[64] = {0};
  ASSERT_GT(readlink("/proc/self/ns/ipc", mine, sizeof mine - 1), 0);
  const std::string parent = "/proc/" + std::to_string(getppid()) + "/ns/ipc";
  ASSERT_GT(readlink(parent.c_str(), parents, sizeof parents - 1), 0);
  EXPECT_STRNE(parents, mine) << "the program shares the IPC namespace it was started in";
}

TEST(Cleanup, AKilledProcessLeavesNeitherItsSemaphoresNorItsQueues) {
  xrv_test::TempRoot root;
  int queue_id = -1;
  pid_t pid = child_with_objects(&queue_id);
  ASSERT_GT(pid, 0);
  ASSERT_GE(queue_id, 0) << "the child could not make its objects";
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_FALSE(semaphores_of(pid).empty());
  ASSERT_TRUE(queue_exists(queue_id));
  xrv_test::remove_objects_of(pid);
  EXPECT_TRUE(semaphores_of(pid).empty());
  EXPECT_FALSE(queue_exists(queue_id));
}

TEST(Cleanup, AChildEndedAtOnceRemovesItsOwnRootOnlyAndOneEndedByExitToo) {
  xrv_test::TempRoot parent_root;
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "exit_now" : "exit");
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      static xrv_test::TempRoot* own = new xrv_test::TempRoot();
      char path[256] = {0};
      std::snprintf(path, sizeof path, "%s", own->path().c_str());
      if (write(fds[1], path, sizeof path) != static_cast<ssize_t>(sizeof path)) _exit(1);
      if (at_once) xrv_test::exit_now(7);
      std::exit(7);
    }
    close(fds[1]);
    char path[256] = {0};
    ASSERT_EQ(static_cast<ssize_t>(sizeof path), read(fds[0], path, sizeof path));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
    EXPECT_FALSE(dir_exists(path)) << "the child's root stayed: " << path;
    EXPECT_TRUE(dir_exists(parent_root.path())) << "the child removed its parent's root";
  }
}

// A thread asleep on a condition keeps its count of voluntary switches and its
// system call; a thread that spins keeps that count too while its CPU time
// grows. Both are found by id and name among the process's threads.
TEST(ThreadSamples, ASleeperKeepsItsWaitAndASpinnerGrowsItsCpuTimeWithoutSleeping) {
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> stop{false};
  std::atomic<int> sleeper_tid{0}, spinner_tid{0};
  std::thread sleeper([&] {
    pthread_setname_np(pthread_self(), "ts-sleeper");
    sleeper_tid = xrv_test::thread_id();
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return release; });
  });
  std::thread spinner([&] {
    pthread_setname_np(pthread_self(), "ts-spinner");
    spinner_tid = xrv_test::thread_id();
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  // Both threads end with the test, also when an assertion ends it early.
  auto finish = [&] {
    stop = true;
    {
      std::lock_guard<std::mutex> g(lock);
      release = true;
    }
    cv.notify_all();
    if (spinner.joinable()) spinner.join();
    if (sleeper.joinable()) sleeper.join();
  };
  struct Finally {
    std::function<void()> f;
    ~Finally() { f(); }
  } finally{finish};
  // A thread not yet started has no id (0) and is found nowhere.
  auto find = [](int tid, xrv_test::ThreadSample* out) {
    if (tid == 0) return false;
    std::vector<xrv_test::ThreadSample> all;
    if (!xrv_test::thread_samples(getpid(), &all)) return false;
    for (const auto& t : all) {
      if (t.tid == tid) *out = t;
    }
    return out->tid == tid;
  };
  xrv_test::ThreadSample sleeper0, spinner0, sleeper1, spinner1;
  // The sleeper has gone to sleep once the kernel shows it in the futex wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until &&
         !(find(sleeper_tid, &sleeper0) && sleeper0.state == 'S' &&
           sleeper0.syscall.rfind(std::to_string(SYS_futex) + " ", 0) == 0 && find(spinner_tid, &spinner0))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ("ts-sleeper", sleeper0.name) << xrv_test::describe(sleeper0);
  ASSERT_EQ("ts-spinner", spinner0.name);
  // A tenth of a second of the spinner's CPU time, however loaded the machine.
  while (std::chrono::steady_clock::now() < until && find(spinner_tid, &spinner1) &&
         spinner1.cpu_ticks < spinner0.cpu_ticks + 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(find(sleeper_tid, &sleeper1));
  finish();
  EXPECT_GE(spinner1.cpu_ticks, spinner0.cpu_ticks + 10) << xrv_test::describe(spinner1);
  EXPECT_EQ(spinner0.voluntary_switches, spinner1.voluntary_switches) << xrv_test::describe(spinner1);
  EXPECT_EQ('S', sleeper1.state);
  EXPECT_EQ(sleeper0.syscall, sleeper1.syscall);
  EXPECT_EQ(sleeper0.voluntary_switches, sleeper1.voluntary_switches);
  EXPECT_LE(sleeper1.cpu_ticks, sleeper0.cpu_ticks + 1);
  EXPECT_GT(sleeper1.voluntary_switches, 0);
}

// A thread that ends while it is sampled (a daemon's worker at the end of a
// run) is left out of the samples: its status file, opened while it lived,
// fails its read once it has gone, and that does not end the test program.
namespace {
struct Ender {
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  int tid = 0;
  std::thread thread;
};
Ender* ender = nullptr;
void end_it_now(int tid) {
  if (!ender || tid != ender->tid || !ender->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(ender->lock);
    ender->release = true;
  }
  ender->cv.notify_all();
  ender->thread.join();
}
}  // namespace

TEST(ThreadSamples, AThreadThatEndsWhileItIsSampledIsLeftOut) {
  Ender e;
  std::atomic<int> tid{0};
  e.thread = std::thread([&] {
    tid = xrv_test::thread_id();
    std::unique_lock<std::mutex> g(e.lock);
    e.cv.wait(g, [&] { return e.release; });
  });
  while (tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  e.tid = tid;
  ender = &e;
  xrv_test::thread_sample_status_opened = end_it_now;
  struct Finally {
    std::function<void()> f;
    ~Finally() { f(); }
  } finally{[&] {
    xrv_test::thread_sample_status_opened = nullptr;
    ender = nullptr;
    {
      std::lock_guard<std::mutex> g(e.lock);
      e.release = true;
    }
    e.cv.notify_all();
    if (e.thread.joinable()) e.thread.join();
  }};
  std::vector<xrv_test::ThreadSample> all;
  ASSERT_TRUE(xrv_test::thread_samples(getpid(), &all));
  // It was ended between the opening of its status file and the read.
  EXPECT_FALSE(e.thread.joinable());
  bool self = false, gone = false;
  for (const auto& t : all) {
    self = self || t.tid == xrv_test::thread_id();
    gone = gone || t.tid == e.tid;
  }
  EXPECT_TRUE(self);
  EXPECT_FALSE(gone) << "the thread that ended while it was sampled is among the samples";
}

// The back-off check reads the gaps between the failed reads the device made:
// a reader that says the right pauses but reads again after 2 ms is caught, one
// that keeps its pauses passes, and so does one whose last pause was cut short
// by the reads serving again.
// A port held for a test is the test's until it lets it go: no other socket
// takes its number, a connection to it is refused until it listens, and a
// program handed its socket serves it.
TEST(HeldPort, NoOtherSocketTakesItsNumberAndItRefusesConnectionsUntilItListens) {
  xrv_test::HeldPort held;
  ASSERT_NE(0, held.port());
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(held.port());
  auto bind_other = [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int rc = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    const int err = errno;
    close(fd);
    return rc == 0 ? 0 : err;
  };
  auto connect_errno = [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    const int err = errno;
    close(fd);
    return rc == 0 ? 0 : err;
  };
  EXPECT_EQ(EADDRINUSE, bind_other()) << "another socket took the held port";
  EXPECT_EQ(ECONNREFUSED, connect_errno());
  ASSERT_TRUE(held.listen(4));
  // A child that takes the listening socket over accepts on it after the test's
  // copy is gone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pollfd in = {held.fd(), POLLIN, 0};
    _exit(poll(&in, 1, 20000) == 1 && accept(held.fd(), nullptr, nullptr) >= 0 ? 0 : 1);
  }
  held.close();
  EXPECT_EQ(-1, held.fd());
  EXPECT_EQ(EADDRINUSE, bind_other()) << "the port was free while the child held it";
  EXPECT_EQ(0, connect_errno());
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not accept";
}

TEST(BackOffCheck, ReadsTheGapsBetweenTheFailedReadsNotOnlyThePausesSaid) {
  xrv_test::FailedReads r;
  r.reads = 4;
  r.lines = 4;
  r.pauses = {100, 200, 400, 800};
  const uint64_t t0 = 1000000;
  struct Case {
    const char* what;
    std::vector<uint64_t> gaps_ms;  // from each failed read to the next
    bool backed_off;
  };
  const Case cases[] = {
      {"kept its pauses", {100, 200, 400}, true},
      {"slept 2 ms each time", {2, 2, 2}, false},
      {"cut the third pause short", {100, 200, 150}, false},
      {"read a little later than asked", {101, 230, 405}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r.read_times = {t0};
    for (uint64_t gap : c.gaps_ms) r.read_times.push_back(r.read_times.back() + gap * 1000);
    const std::string why = xrv_test::not_backed_off(r, 100, 4);
    EXPECT_EQ(c.backed_off, why.empty()) << why;
  }
  // Fewer than two reads recorded: nothing shows the pauses were kept.
  r.read_times = {t0};
  EXPECT_NE("", xrv_test::not_backed_off(r, 100, 4));
}

}  // namespace
