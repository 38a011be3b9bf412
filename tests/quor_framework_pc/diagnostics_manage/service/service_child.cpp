/*
 * Lets the test program run itself again as a child process that can be killed in the middle of a
 * save or started as after a reboot. spawn_child passes the child's name and settings in
 * environment variables, and main hands that name to run_child instead of running the tests. The
 * child works on the parent's host root, so a later child or the parent can see what a killed one
 * left there.
 */
#include "service_child.h"

#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../diag_fixture.h"
#include "xrv_test_support.h"

extern char** environ;

namespace diag_service {
namespace {

// Global because the hook is a plain function pointer and cannot capture. It must be set before
// the hook can run.
int g_renames_left = 0;

// Kills the process at the given rename of the NV layer.
void kill_at_rename(int nth) {
  g_renames_left = nth;
  xrv_seam_host_set_checkpoint_hook(
      [](const char* name, void*) {
        // Other checkpoints do not count. With nth 2 the first rename passes (2 to 1) and the
        // second kills (1 to 0). SIGKILL cannot be handled, so no clean-up code runs.
        if (std::strcmp(name, "nvm.before_rename") == 0 && --g_renames_left == 0) raise(SIGKILL);
      },
      nullptr);
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Tests the condition before the deadline, so one that already holds succeeds at once.
bool wait_for(bool (*cond)(), int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool level3_idle() {
  RecoveryLock lock;
  return xrv_ulvex_recovery_get_ctx()->OperationThreshold.rows[3].CurrentLevelStatus == LEVEL_STATUS_IDLE;
}

bool rebooted() {
  for (size_t i = 0; i < xrv_seam_host_record_count(); ++i) {
    xrv_seam_record r{};
    if (xrv_seam_host_record_get(i, &r) == 0 && std::strcmp(r.kind, "system") == 0) return true;
  }
  return false;
}

int kill_save() {
  if (xrv_ulvex_logging_nvram_init() != 0 || xrv_ulvex_logging_config_init() != 0 ||
      xrv_ulvex_logging_mempool_init() != 0) {
    return 2;
  }
  const int n = env_int("XRV_DIAG_LINES", 3);
  for (int i = 0; i < n; ++i) {
    xrv_ulvex_logging_save_log_to_mempool(("new " + std::to_string(i) + "\n").c_str());
  }
  // Armed only after start-up, so that renames made while creating records are not counted.
  kill_at_rename(1);
  xrv_ulvex_logging_signal_save_event_process();
  return 3;  // the save came through: the kill did not happen
}

int kill_tables() {
  if (xrv_ulvex_recovery_config_init() != 0 || xrv_ulvex_logging_nvram_init() != 0 ||
      xrv_ulvex_logging_config_init() != 0 || xrv_ulvex_logging_mempool_init() != 0) {
    return 2;
  }
  // By default one rename completes and the process dies before the second, leaving the fault's
  // saves half done.
  kill_at_rename(env_int("XRV_DIAG_KILL_AT", 2));
  xrv_ulvex_recovery_abnormal_recovery_event_process(2200);
  return 3;
}

int restart() {
  xrv_ulvex_diagnostics_set_neighbour_ops(diag_test::recording_ops());
  xrv_ulvex_diagnostics_set_minute_ms(static_cast<uint32_t>(env_int("XRV_DIAG_MINUTE_MS", 60000)));
  if (xrv_ulvex_diagnostics_manage_init() != 0) return 2;
  if (const char* post = std::getenv("XRV_DIAG_POST")) {
    xrv_uvlex_recovery_abnormal_event_recovery(static_cast<uint32_t>(std::atoi(post)));
  }
  const std::string until = std::getenv("XRV_DIAG_UNTIL") ? std::getenv("XRV_DIAG_UNTIL") : "";
  bool (*cond)() = until == "reboot" ? rebooted : level3_idle;
  const int rc = wait_for(cond, 60000) ? 0 : 4;
  // The queue outlives the process otherwise; its handle stays with the
  // logging thread, which still waits on it.
  {
    LoggingLock lock;
    if (xrv_pal_mq_t* queue = xrv_ulvex_logging_get_ctx()->queue) msgctl(queue->queue_id, IPC_RMID, nullptr);
  }
  return rc;
}

}  // namespace

int run_child(const char* what) {
  const std::string w(what);
  if (w == "kill_save") return kill_save();
  if (w == "kill_tables") return kill_tables();
  if (w == "restart") return restart();
  std::fprintf(stderr, "unknown child %s\n", what);
  return 1;
}

// Returns the raw wait status: 9 for a child ended by SIGKILL, 768 (3 << 8) for exit code 3, -1 if
// the fork failed.
int spawn_child(const std::string& what, const std::map<std::string, std::string>& env) {
  // Everything the child needs is made before the fork: after it only exec runs.
  std::vector<std::string> vars = {"XRV_DIAG_CHILD=" + what, std::string("XRV_ROOT=") + xrv_seam_host_root()};
  for (const auto& kv : env) vars.push_back(kv.first + "=" + kv.second);
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XRV_DIAG_", 9) != 0 && std::strncmp(*e, "XRV_ROOT=", 9) != 0) vars.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken only once vars is complete, since growing it could move the strings they
  // point into.
  for (std::string& v : vars) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execve(self, argv, envp.data());
    _exit(127);
  }
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  // A child killed on purpose leaves its semaphores and queues.
  xrv_test::remove_objects_of(pid);
  return status;
}

}  // namespace diag_service

int main(int argc, char** argv) {
  // A child ends at once: "logging_th" still runs.
  if (const char* what = std::getenv("XRV_DIAG_CHILD")) _exit(diag_service::run_child(what));
  xrv_test::isolate_test_program();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
