/*
 * Runs the daemon as a child process and follows it from a watcher thread. start() ends an earlier
 * run, spawns the child and starts watch(), which collects each exit, removes the IPC objects left
 * behind and spawns again after a recorded reboot if that is wanted. stop() and the respawn share
 * restart_lock_, so a stop cannot miss a child just started. The wait functions poll the state or
 * the log until a deadline.
 */
#include "xrv_test_daemon.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace xrv_test {

// An empty variable counts as unset, so the built-in path is used.
const char* daemon_program() {
  const char* v = std::getenv("XRV_TEST_DAEMON");
  return v && *v ? v : XRV_TEST_DAEMON_PATH;
}

const char* module_sim_program() {
  const char* v = std::getenv("XRV_TEST_MODULE_SIM");
  return v && *v ? v : XRV_TEST_MODULE_SIM_PATH;
}

DaemonProcess::DaemonProcess(std::string root) : root_(std::move(root)) {}

DaemonProcess::~DaemonProcess() { stop(); }

bool DaemonProcess::spawn() {
  // The child gets only this list, not the test's whole environment.
  std::vector<std::string> env = {"XRV_ROOT=" + root_, "XRV_DIAG_LOG=" + log_path()};
  if (restart_on_reboot_) env.push_back("XRV_SEAM_REBOOT_EXIT=1");
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  for (const auto& e : env_) env.push_back(e);
  // These point into the strings of env, which must not change until execve. They are built before
  // the fork, because the child of a threaded process should not allocate.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const char* prog = daemon_program();
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    char* argv[] = {const_cast<char*>(prog), nullptr};
    execve(prog, argv, envp.data());
    // Reached only when execve fails. spawn() has returned true all the same; the failure shows as
    // exit status 127.
    _exit(127);
  }
  pid_.store(child);
  running_.store(true);
  starts_.fetch_add(1);
  return true;
}

void DaemonProcess::watch() {
  for (;;) {
    pid_t child = pid_.load();
    int status = 0;
    pid_t r;
    do {
      r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    last_status_.store(status);
    running_.store(false);
    // A killed daemon, or one ended by a recorded reboot, leaves its named
    // semaphores and message queues.
    remove_objects_of(child);
    bool rebooted = WIFEXITED(status) && WEXITSTATUS(status) == XRV_SEAM_REBOOT_EXIT_STATUS;
    // Either stop() has set stopping_ before this check and nothing is spawned, or the new child
    // is already in pid_ when stop() gets the lock and kills it.
    std::lock_guard<std::mutex> g(restart_lock_);
    if (stopping_.load() || !restart_on_reboot_ || !rebooted) return;
    if (!spawn()) return;
  }
}

bool DaemonProcess::start() {
  stop();
  stopping_.store(false);
  if (!spawn()) return false;
  watcher_ = std::thread([this] { watch(); });
  return true;
}

void DaemonProcess::stop() {
  {
    std::lock_guard<std::mutex> g(restart_lock_);
    stopping_.store(true);
    pid_t child = pid_.load();
    if (child > 0 && running_.load()) kill(child, SIGKILL);
  }
  // Joined without the lock, since watch() needs it to finish.
  if (watcher_.joinable()) watcher_.join();
  pid_.store(-1);
}

bool DaemonProcess::wait_exit(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (running_.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// starts_ counts the first start too, so n = 2 waits for one restart.
bool DaemonProcess::wait_starts(int n, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (starts_.load() < n || !running_.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string DaemonProcess::log() const {
  std::ifstream in(log_path());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t DaemonProcess::log_count(const std::string& needle) const {
  std::string text = log();
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

bool DaemonProcess::wait_log(const std::string& needle, int ms, size_t at_least) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (log_count(needle) < at_least) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> DaemonProcess::thread_names() const {
  std::vector<std::string> names;
  std::vector<std::string> tasks;
  task_dirs(pid_.load(), &tasks);
  for (const std::string& t : tasks) {
    std::ifstream comm(t + "/comm");
    std::string name;
    // A thread that ended after the listing has no readable name and is left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

std::string DaemonProcess::thread_report() const {
  if (!running_.load()) return "daemon not running\n";
  return xrv_test::thread_report(pid_.load());
}

}  // namespace xrv_test
