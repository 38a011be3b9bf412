// The fuzz targets' supervisor: whatever ends a target, the supervisor itself
// killed included, the run root and the named semaphore the target made are
// removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

extern "C" void xrv_fuzz_remove_at_end(const char* dir);

namespace {

const char kTargetEnv[] = "XRV_FUZZ_GUARD_TARGET";

// The started copy, in the supervised child, before anything of the test
// program runs: it makes a run root and a named semaphore as a target does,
// says so and waits to be killed.
__attribute__((constructor(200))) void act_as_target() {
  const char* dir = std::getenv(kTargetEnv);
  if (!dir || !*dir) return;
  const std::string root = std::string(dir) + "/xrv_root_of_target";
  if (mkdir(root.c_str(), 0700) != 0) _exit(3);
  xrv_fuzz_remove_at_end(root.c_str());
  // Named as the library names its semaphores; made with the system's own call,
  // as nothing of the library is set up yet.
  char name[64];
  if (xrv_seam_ipc_name("/fuzz_guard_left", name, sizeof name) != 0) _exit(4);
  if (sem_open(name, O_CREAT | O_EXCL, 0600, 0) == SEM_FAILED) _exit(5);
  std::printf("ready %ld\n", static_cast<long>(getpid()));
  std::fflush(stdout);
  for (;;) pause();
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The named semaphores of a process, as the library names them.
std::string semaphores_of(long pid) {
  const std::string prefix = "sem.xrv" + std::to_string(pid) + "_";
  std::string found;
  if (DIR* d = opendir("/dev/shm")) {
    while (const dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found += std::string(" ") + e->d_name;
    }
    closedir(d);
  }
  return found;
}

template <class Pred>
bool wait_until(Pred pred, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Target {
  pid_t supervisor = -1;  // the process started
  long fuzzing = -1;      // its supervised child, which made the things
};

// Starts this program as a target that makes its things in dir.
Target start_target(const std::string& dir) {
  Target t;
  int out[2];
  if (pipe(out) != 0) return t;
  t.supervisor = fork();
  if (t.supervisor == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv(kTargetEnv, dir.c_str(), 1);
    execl("/proc/self/exe", "fuzz_guard_target", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[64] = {0};
  if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "ready %ld", &t.fuzzing);
  if (f) std::fclose(f);
  return t;
}

TEST(FuzzGuard, WhateverEndsATargetItsRunRootAndSemaphoresGo) {
  const struct {
    const char* what;
    bool kill_supervisor;  // else the fuzzing child is killed
  } cases[] = {{"the supervisor killed", true}, {"the target killed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = xrv_test::make_temp_dir("guard");
    ASSERT_FALSE(dir.empty());
    const Target t = start_target(dir);
    ASSERT_GT(t.supervisor, 0);
    ASSERT_GT(t.fuzzing, 0) << "the target did not start";
    const std::string root = dir + "/xrv_root_of_target";
    EXPECT_TRUE(exists(root));
    EXPECT_NE("", semaphores_of(t.fuzzing));
    kill(c.kill_supervisor ? t.supervisor : static_cast<pid_t>(t.fuzzing), SIGKILL);
    int status = 0;
    ASSERT_EQ(t.supervisor, waitpid(t.supervisor, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The cleaning may outlast a killed supervisor: it is waited for.
    EXPECT_TRUE(wait_until([&] { return !exists(root); }, 30000)) << root << " left";
    EXPECT_TRUE(wait_until([&] { return semaphores_of(t.fuzzing).empty(); }, 30000))
        << "left:" << semaphores_of(t.fuzzing);
    // Nothing of a failed case stays on the machine.
    xrv_seam_host_remove_semaphores(t.fuzzing);
    xrv_test::remove_tree(dir);
  }
}

}  // namespace
