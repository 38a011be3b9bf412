// Runs the daemon program quor_framework_pc in a run root, as the run command does:
// its DIAG log goes to <root>/diag.log, and with restarts on, a reboot that the host
// seam records ends the process (status XRV_SEAM_REBOOT_EXIT_STATUS) and the daemon
// is started again in the same root, as after a module reboot.
#ifndef XRV_TEST_DAEMON_H
#define XRV_TEST_DAEMON_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_test_support.h"  // thread_report

namespace xrv_test {

// The built programs.
const char* daemon_program();
const char* module_sim_program();

class DaemonProcess {
 public:
  explicit DaemonProcess(std::string root);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Extra "NAME=value" entries of the daemon's environment (XRV_PORT_AT=..., say).
  void set_env(std::vector<std::string> env) { env_ = std::move(env); }
  // Plays each recorded reboot as a restart in the same root.
  void set_restart_on_reboot(bool on) { restart_on_reboot_ = on; }

  bool start();
  // Kills the daemon (SIGKILL) and waits for it; no restart follows.
  void stop();

  pid_t pid() const { return pid_.load(); }
  // Starts made so far (1 after start, 2 after one restart, ...).
  int starts() const { return starts_.load(); }
  // Whether the current process is alive, and how the last one ended (wait status).
  bool running() const { return running_.load(); }
  int last_status() const { return last_status_.load(); }
  bool wait_exit(int ms);
  bool wait_starts(int n, int ms);

  std::string log_path() const { return root_ + "/diag.log"; }
  std::string log() const;
  size_t log_count(const std::string& needle) const;
  bool wait_log(const std::string& needle, int ms, size_t at_least = 1) const;
  // Names of the threads of the running daemon.
  std::vector<std::string> thread_names() const;
  // thread_report of the running daemon.
  std::string thread_report() const;

 private:
  bool spawn();
  void watch();

  std::string root_;
  std::vector<std::string> env_;
  bool restart_on_reboot_ = false;
  std::atomic<pid_t> pid_{-1};
  std::atomic<int> starts_{0};
  std::atomic<bool> running_{false};
  std::atomic<int> last_status_{0};
  std::atomic<bool> stopping_{false};
  // Held while the watcher decides on a restart and makes it, and while the
  // daemon is killed: a kill never falls between the two and misses the new process.
  std::mutex restart_lock_;
  std::thread watcher_;
};

}  // namespace xrv_test

#endif
