// The helpers that keep test runs apart from each other and from the machine:
// netlink ids of their own, the IPC namespace of a test program, and the
// clean-up after a process that ended without its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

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

}  // namespace
