// One run of the whole system on this PC: the local platform, the simulated
// module and the daemon, each a process of its own in one run root, driven only
// from outside (the broker and HTTPS services through the platform's control
// interface, the module's console, host AT commands on the module's AT service).
//
// Everything a run starts is stopped when the run goes away, whatever the test
// did; the daemon's and the module's kernel objects go with them. A failed test
// prints the ends of the run's logs; XRV_KEEP_TEST_ROOT keeps the root.
#ifndef E2E_HARNESS_H
#define E2E_HARNESS_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_secrets.h"
#include "xrv_local_platform.h"
#include "xrv_test_support.h"

namespace xrv_e2e {

// Generous limits: the machine is shared, the sanitizers slow every process.
constexpr int kRoadMs = 180000;  // a whole road (power-up to the platform)
constexpr int kStepMs = 60000;   // one step of it
// A peer's start (Node.js or Erlang, with its keys and stores) on a loaded
// machine; the wait ends at once when the peer is ready or has ended.
constexpr int kPeerStartMs = 150000;

// MD5 of text as 32 lowercase hex digits.
std::string md5_hex(const std::string& text);
// The bootstrap key of an IMEI, as the bootstrap service computes it: bytes 4
// to 11 of MD5(prefix + IMEI + suffix), as 16 lowercase hex digits.
std::string bootstrap_key(const std::string& imei);

// Payload protection as the platform applies it to a device with payload
// security: AES-128-GCM under the device's key (32 hex digits) and the
// platform's fixed nonce, sent as base64 of the ciphertext followed by the
// 16-byte tag.
std::string seal_payload(const std::string& key_hex, const std::string& plain);
// Opens wire; false when it is not base64 or its tag does not verify under the key.
bool open_payload(const std::string& key_hex, const std::string& wire, std::string* plain);

// Polls cond until it holds or ms pass; true when it held.
bool wait_until(const std::function<bool()>& cond, int ms, int step_ms = 50);

// The daemon stamps each line of its log with the wall-clock time it wrote it
// (XRV_DIAG_STAMP), in milliseconds since the epoch: the clock of wall_ms().
double wall_ms();
struct StampedLine {
  double at_ms;
  std::string text;
};
// The stamped lines of a log text; lines without a stamp are left out.
std::vector<StampedLine> stamped_lines(const std::string& log);

// A wait the daemon's log announced: from when, until when it said it would
// wait before it acts again, and what.
struct DaemonWait {
  double from_ms;
  double until_ms;
  std::string what;
};
// The waits a stamped daemon log announces, in order, as each ends: each
// back-off step of the platform connection ("retry time:<s>"); each CONNACK
// awaited after a CONNECT was sent, until its answer or the connection's end,
// or the MQTT client's time-out while neither came; each bootstrap answer
// awaited after a request, until the answer or the failure, or the request's
// time-out while neither came; each data call's answer from the modem and each
// connection to the broker up to its CONNECT (TCP and TLS), once they have
// ended; the reconnect after a connection's end and the
// forced bootstrap after a first refusal ("attempt ended ...", the scenario
// daemon's delays); each pause before the data call is dialled again ("data
// call fail, retry count <n>": n of the retry periods the connection manager
// named); each pause before a bootstrap request is made again ("retry <n> in
// <ms> ms").
std::vector<DaemonWait> announced_waits(const std::string& stamped_log);
// How long, between from_ms and to_ms, at least one of the waits lasted.
double waited_ms(const std::vector<DaemonWait>& waits, double from_ms, double to_ms);
// The waits of the list that end after from_ms, one line each.
std::string waits_text(const std::vector<DaemonWait>& waits, double from_ms);

// A child program with its standard input on a pipe and its standard output
// read line by line by a thread of ours.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program. env is the whole environment. Output lines go to
  // on_line (on the reader thread) and to the file out_file, when given. A
  // descriptor hand_on, when given, is the program's descriptor 3.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_file,
             std::function<void(const std::string&)> on_line, int hand_on = -1);
  pid_t pid() const { return pid_; }
  bool alive();
  // Writes one line to the program's standard input.
  bool write_line(const std::string& line);
  // Sends sig, waits for the end up to ms; then SIGKILL. Returns the wait status.
  int stop(int sig, int ms);
  // Waits up to ms for the program to end by itself; true with its wait status.
  bool wait_exit(int ms, int* status);

 private:
  void reap_nonblocking();
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::thread reader_;
};

// What the module's AT service counted of the vendor commands since its start:
// forwarded to the daemon, answered by it, answered ERROR by the service itself
// after its time-out (the host reads the same ERROR as a refusal of the
// daemon), and answers of the daemon with no command waiting. -1: not read.
struct HostAnswerCounts {
  long forwarded = -1;
  long answered = -1;
  long unanswered = -1;
  long strays = -1;
};

// Where the platform's journals stood at one moment ("since" of later queries).
struct JournalMarks {
  uint64_t published = 0;
  uint64_t connections = 0;
  uint64_t subscriptions = 0;
  uint64_t http = 0;
  int journal_lines = 0;  // lines of the host seam's journal
};

class E2eRun;

struct RunOptions {
  // Lines added to the module's start state (scenario file sections).
  std::string scenario_extra;
  // Host state at start: "off" (below OS) or "on" (USB configured).
  std::string host_power = "off";
  // JSON members merged into the platform's settings, besides the run's devices
  // and secrets (e.g. "\"esim\":{...}").
  std::string platform_extra_json;
  // JSON members merged into the bootstrap answer's access record (the broker
  // the device is sent to), e.g. "\"port\":8883".
  std::string bootstrap_access_json;
  // Seed the client's start state (feature switch on, activated, short
  // working-mode times) and file logging; false leaves the root bare.
  bool seed = true;
  // The device has payload security: the platform hands out encryptType 1 and
  // a key of the run (the secret "payload key") with the bootstrap answer and
  // accepts the password in its sealed form too.
  bool payload_security = false;
  // More arguments of the client seed tool (e.g. "--reports", "--wm-minutes", "1,5,30,2,1").
  std::vector<std::string> seed_args;
  // Restart the daemon in the same root after each reboot it requests.
  bool restart_on_reboot = true;
  // The service and diagnosis record: the IoT service mode with diagnostics
  // on, as a module in the field (-1 keeps what the client seed wrote: the same
  // for an activated root, no record, that is factory mode, otherwise).
  int service_mode = 2;
  int diagnosis_mode = 1;
  // More "NAME=value" entries of the daemon's environment (XRV_MQ_CAPACITY=2, say).
  std::vector<std::string> daemon_env;
  // Runs once the platform is up, before the module and the daemon start (to
  // script the platform's first answers, say).
  std::function<void(E2eRun&)> before_start;
};

class E2eRun {
 public:
  explicit E2eRun(RunOptions options = RunOptions());
  ~E2eRun();
  E2eRun(const E2eRun&) = delete;
  E2eRun& operator=(const E2eRun&) = delete;

  // Starts the platform, the module and the daemon. Failures are fatal
  // assertions naming the reason; check HasFatalFailure() after.
  void start();
  // Each part on its own, for runs that prepare the root in between.
  void start_platform();
  void start_module();
  void start_daemon();

  const std::string& root() const { return root_.path(); }
  std::string at_root(const std::string& abs) const { return root_.at(abs); }
  xrv::sim::LocalPlatform& platform() { return *platform_; }
  Secrets& secrets() { return secrets_; }
  const std::string& imei() const { return imei_; }
  const std::string& sim_iccid() const { return sim_iccid_; }
  const std::string& eid() const { return eid_; }
  const std::string& euicc_iccid() const { return euicc_iccid_; }
  // The eUICC's provisioning profile, the IoT profile of the run.
  const std::string& iot_iccid() const { return iot_iccid_; }
  const std::string& firmware() const { return firmware_; }
  uint16_t at_port() const { return at_port_; }

  // ---- the daemon ----
  pid_t daemon_pid() const { return daemon_pid_.load(); }
  int daemon_starts() const { return daemon_starts_.load(); }
  bool daemon_running() const { return daemon_running_.load(); }
  // Kills the daemon with SIGKILL (no restart follows) and waits for it.
  void kill_daemon();
  // Starts it again in the same root.
  void restart_daemon();
  // Daemon log text of all starts (the DIAG channel's file).
  std::string daemon_log() const;
  size_t daemon_log_size() const;
  // The daemon's log after byte offset from (empty when there is nothing more).
  std::string daemon_log_from(size_t from) const;
  // Waits until needle appears in the daemon's log after byte offset from.
  bool wait_log(const std::string& needle, int ms, size_t from = 0) const;
  // Polls cond until it holds, or until allowance_ms have passed after the end
  // of the last wait that the daemon's log announced to end after this call
  // began (after the call's start when there is none): a limit that follows
  // what the daemon said it would wait, with allowance_ms for the work in
  // between (the machine's share). True when cond held; waits, when given, gets
  // the announced waits that counted.
  bool wait_daemon(const std::function<bool()>& cond, int allowance_ms, std::string* waits = nullptr) const;
  // Byte offset of the first needle at or after from; npos when absent.
  size_t log_find(const std::string& needle, size_t from = 0) const;

  // ---- the module ----
  // Ends the simulated module (SIGTERM) and starts it again on the same root and
  // AT port, as a restart of the module's services does; the daemon runs on.
  void restart_module();
  // One console line; returns the number of output lines before it, so that
  // wait_console can look only at what followed.
  size_t console(const std::string& line);
  size_t console_mark() const;
  // Waits for an output line holding needle among the lines from mark on;
  // returns it (empty when none came).
  std::string wait_console(const std::string& needle, size_t mark, int ms);
  std::vector<std::string> console_lines(size_t mark) const;
  // A host AT command on the module's AT service, as the notebook sends it: the
  // whole reply up to its final result line.
  std::string host_at(const std::string& command, int ms = kStepMs);
  // The AT service's counts now (its console's "answers count").
  HostAnswerCounts host_answer_counts();

  // ---- the platform ----
  // The connection whose CONNECT named this device, accepted (CONNACK 0).
  bool wait_connected(int ms, uint64_t since = 0);
  std::vector<xrv::sim::MqttPublished> published(const std::string& kind, uint64_t since = 0);
  bool wait_published(const std::string& kind, int ms, uint64_t since = 0, size_t count = 1);
  // Highest sequence number of the broker's journals so far (publications,
  // connections), for "since" queries.
  uint64_t published_mark();
  uint64_t connection_mark();
  JournalMarks marks();
  // The data call's address on rmnet_data0 as the module keeps it; empty while down.
  std::string data_address() const;

  // ---- files under the root ----
  std::string read_file(const std::string& abs) const;
  void write_file(const std::string& abs, const std::string& content) const;
  // What the host seam recorded (its journal under the root).
  std::string seam_journal() const;

  // Checks that no secret of the run shows in any log line or file of the root
  // outside the places that keep it; adds a failure per finding. A run whose
  // daemon started and whose test did not check is checked as it ends.
  void expect_no_secret_leaks();

 private:
  void write_scenario();
  void write_platform_config();
  void seed_root();
  bool spawn_daemon();
  void watch_daemon();
  void dump_on_failure();
  void expect_no_sanitizer_report();

  RunOptions options_;
  xrv_test::TempRoot root_;
  Secrets secrets_;
  bool secrets_checked_ = false;
  std::string imei_;
  std::string sim_iccid_;
  std::string eid_;
  std::string euicc_iccid_;
  std::string iot_iccid_;
  std::string firmware_;
  std::string scenario_file_;
  std::string platform_config_;
  std::unique_ptr<xrv::sim::LocalPlatform> platform_;
  std::unique_ptr<ChildProcess> module_;
  uint16_t at_port_ = 0;
  uint32_t nl_irq_ = 0;
  uint32_t nl_sim_ = 0;

  mutable std::mutex console_lock_;
  std::condition_variable console_cv_;
  std::vector<std::string> console_out_;

  std::vector<std::string> daemon_env_;
  std::atomic<pid_t> daemon_pid_{-1};
  std::atomic<int> daemon_starts_{0};
  std::atomic<bool> daemon_running_{false};
  std::atomic<bool> daemon_stopping_{false};
  std::thread daemon_watcher_;
  std::vector<pid_t> daemon_pids_;
  std::mutex daemon_lock_;
  // Held while the watcher decides on a restart and makes it, and while the
  // daemon is killed: a kill never falls between the two and misses the new process.
  std::mutex restart_lock_;
  // Held while the ended daemon's log moves to the earlier log and while the
  // daemon's log is read: a read sees it whole, before the move or after it.
  mutable std::mutex log_lock_;
};

}  // namespace xrv_e2e

#endif  // E2E_HARNESS_H
