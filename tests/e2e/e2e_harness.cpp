/*
 * Runs one end-to-end scenario: a local platform, a simulated module and the real daemon, all
 * working under one run root. E2eRun starts them in that order, because the daemon's environment
 * carries the platform's ports and the AT port that the module prints when it comes up.
 * ChildProcess owns the module and the client seed with their pipes and a reader thread, while the
 * daemon has its own spawn path and a watcher thread that can start it again after a recorded
 * reboot. Tests take a mark in a log, console or journal, act, and then wait for something past
 * that mark. The time-stamped daemon log also yields the waits the daemon announced, so that a
 * deadline can follow them. At the end the processes are stopped and their files searched for
 * sanitizer reports and leaked secrets.
 */
#include "e2e_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <mbedtls/md5.h>

#include "e2e_daemon_waits.h"
#include "mqtts_client_internal.h"

#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_sealed.h"

#ifndef XRV_SEAM_REBOOT_EXIT_STATUS
// The status with which a daemon ends after a recorded reboot when the seam is
// asked to (XRV_SEAM_REBOOT_EXIT=1); a seam without that knob never uses it.
#define XRV_SEAM_REBOOT_EXIT_STATUS 86
#endif

namespace xrv_e2e {

namespace {

using Clock = std::chrono::steady_clock;

// A file that does not exist reads as an empty string, which callers rely on: the earlier log, for
// one, is absent until a daemon has been started a second time.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Walks back from the end by n newlines and returns what follows the last one found, or the whole
// text if it has fewer. A closing newline uses up one step: with n = 2, "a\nb\nc" gives "b\nc",
// but "a\nb\nc\n" gives "c\n".
std::string tail_lines(const std::string& text, size_t n) {
  size_t pos = text.size();
  for (size_t i = 0; i < n; ++i) {
    // A newline at index 0 leaves pos at 0, and pos - 1 would then wrap round and search from the
    // end again.
    if (pos == 0) return text;
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// closing null is what execve needs to find the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(&s[0]);
  out.push_back(nullptr);
  return out;
}

// Files under the root that keep a secret by design: the NV records of settings
// handed out by the bootstrap and the platform, the certificate and key files,
// and the peers' and the harness's own files. The critical-event store is log
// content and is searched like any log.
bool secret_may_live_in(const std::string& rel) {
  // Must stand before the loop, since this path also begins with the first prefix there and would
  // be exempted.
  if (rel == "/data/ulvex/ulvex_logging_message") return false;
  for (const char* p : {"/data/ulvex/", "/data/quor_mbedtls/", "/etc/", "/platform/", "/e2e/private/"}) {
    if (rel.compare(0, std::strlen(p), p) == 0) return true;
  }
  return false;
}

// Compares whole lines, so an "OK" inside a longer line does not end the reply. host_at passes
// everything received so far each time, so a result code split over two reads is recognised once
// its second half is in.
bool is_final_reply(const std::string& reply) {
  std::istringstream in(reply);
  std::string l;
  while (std::getline(in, l)) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    if (l == "OK" || l == "ERROR" || l.rfind("+CME ERROR", 0) == 0) return true;
  }
  return false;
}

// Raised by each E2eRun built in this process, so that no two of them ask netlink_ports for the
// same index.
uint32_t g_run_counter = 0;

}  // namespace

namespace {
// The platform's wire format keeps one nonce for every payload.
const unsigned char kPayloadNonce[12] = {'D', 'Q', 'N', '-', 'X', 'R', 'V', '-', 'I', 'V', '0', '1'};

// Accepts exactly 32 hex digits, two for each byte: "0a" becomes 10. On false, key may already be
// partly filled and must not be used.
bool key_bytes(const std::string& key_hex, unsigned char key[16]) {
  if (key_hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    // The scan alone would also take a blank or a sign as part of the number, such as " 5" or
    // "+5", so both characters are checked to be hex digits as well.
    if (std::sscanf(key_hex.substr(2 * i, 2).c_str(), "%2x", &v) != 1 || !std::isxdigit(key_hex[2 * i]) ||
        !std::isxdigit(key_hex[2 * i + 1])) {
      return false;
    }
    key[i] = static_cast<unsigned char>(v);
  }
  return true;
}
}  // namespace

// A malformed key gives an empty string, not an error, so a caller that could have a wrong key
// must check for that.
std::string seal_payload(const std::string& key_hex, const std::string& plain) {
  unsigned char key[16];
  if (!key_bytes(key_hex, key)) return std::string();
  return xrv_test::seal_gcm_base64(plain, key, sizeof key, kPayloadNonce);
}

// Counterpart of seal_payload with the same nonce. With a malformed key it returns false and
// leaves plain untouched.
bool open_payload(const std::string& key_hex, const std::string& wire, std::string* plain) {
  unsigned char key[16];
  if (!key_bytes(key_hex, key)) return false;
  return xrv_test::open_gcm_base64(wire, key, sizeof key, kPayloadNonce, plain);
}

std::string md5_hex(const std::string& text) {
  unsigned char d[16];
  mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  std::string out;
  char b[3];
  for (unsigned char c : d) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Takes the middle 16 of the 32 hex digits, positions 8 to 23, and uses them as text, not as
// decoded bytes.
std::string bootstrap_key(const std::string& imei) {
  return md5_hex(XRV_E2E_KEY_PREFIX + imei + XRV_E2E_KEY_SUFFIX).substr(8, 16);
}

// cond is checked before the clock, so it runs at least once even with ms = 0. The call can
// overrun ms by one step and by the time cond itself takes. The steady clock keeps a change of the
// system time from stretching or cutting the wait.
bool wait_until(const std::function<bool()>& cond, int ms, int step_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (cond()) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}

// Uses the system clock, unlike wait_until, because wait_daemon compares this value with the
// stamps in the daemon's log, which a steady clock's reading could not be compared with.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<StampedLine> stamped_lines(const std::string& log) {
  std::vector<StampedLine> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    char* end = nullptr;
    const double at = std::strtod(l.c_str(), &end);
    if (end == l.c_str() || *end != ' ' || at <= 0) continue;
    out.push_back(StampedLine{at, l.substr(static_cast<size_t>(end - l.c_str()) + 1)});
  }
  return out;
}

namespace {

// The number that follows key in text, or -1.
long number_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  const char* from = text.c_str() + at + key.size();
  // strtol skips blanks, so a key may end at its colon although a space follows. A key with no
  // number behind it gives -1, the same as a missing key, and callers take anything below zero as
  // absent.
  const long n = std::strtol(from, &end, 10);
  return end == from ? -1 : n;
}

}  // namespace

// Reads the log once, line by line, and collects two kinds of wait. Some are spans that one line
// opens and a later line closes, and others are lines that tell how long the daemon is about to
// pause, whose end may lie in the future. The result is not sorted and its spans may overlap,
// which waited_ms allows for.
std::vector<DaemonWait> announced_waits(const std::string& stamped_log) {
  std::vector<DaemonWait> out;
  // The step last named by a "retry period is" line. Until one has been seen it is 0, and a
  // data-call retry then counts as a wait of no length.
  long data_retry_ms = 0;
  double connack_from = -1;
  double bootstrap_from = -1;
  double dial_from = -1;
  double handshake_from = -1;
  // Adds a span only if one is open, then marks it closed, so a second closing line adds nothing.
  auto end_span = [&](double* from, double at, const char* what) {
    if (*from < 0) return;
    out.push_back(DaemonWait{*from, at, what});
    *from = -1;
  };
  auto end_connack = [&](double at) { end_span(&connack_from, at, "CONNACK awaited"); };
  for (const StampedLine& l : stamped_lines(stamped_log)) {
    const std::string& t = l.text;
    // A new start before any answer overwrites dial_from, so the span runs from the latest start
    // only.
    if (t.find("enter xrv_ulvex_cntmgr_start_establish_connection") != std::string::npos) {
      dial_from = l.at_ms;
    } else if (t.find("[connection_manage]: data call success") != std::string::npos ||
               t.find("[connection_manage]: data call fail") != std::string::npos) {
      end_span(&dial_from, l.at_ms, "data call answer awaited");
    }
    if (t.find("port: ") != std::string::npos && t.find(", ssl enable: ") != std::string::npos) {
      handshake_from = l.at_ms;
    } else if (t.find("send mqtt connect success") != std::string::npos ||
               t.find("Can't send mqtt connect") != std::string::npos ||
               t.find("attempt ended at ") != std::string::npos) {
      end_span(&handshake_from, l.at_ms, "connection and handshake");
    }
    // The closing texts count only while a request is open, so a stray status line makes no wait.
    if (t.find("[bootstrap]: request to ") != std::string::npos) {
      bootstrap_from = l.at_ms;
    } else if (bootstrap_from >= 0 && (t.find("[bootstrap]: status ") != std::string::npos ||
                                       t.find("[bootstrap]: request failed") != std::string::npos)) {
      out.push_back(DaemonWait{bootstrap_from, l.at_ms, "bootstrap answer awaited"});
      bootstrap_from = -1;
    }
    // The same line has just closed the handshake span above and now opens the wait for the
    // CONNACK. One still open from an earlier attempt is closed first, or its start would be lost.
    if (t.find("send mqtt connect success") != std::string::npos) {
      end_connack(l.at_ms);
      connack_from = l.at_ms;
    } else if (t.find("connect result: ") != std::string::npos || t.find("connection ended") != std::string::npos) {
      end_connack(l.at_ms);
    }
    if (t.find("attempt ended at ") != std::string::npos) {
      end_connack(l.at_ms);
      if (t.find(": reconnect at once") != std::string::npos) {
        // The line does not give the length, so it comes from the constant the daemon's main()
        // also sets. Both sides have to keep using the same one.
        out.push_back(DaemonWait{l.at_ms, l.at_ms + kDaemonReconnectMs, "reconnect"});
      } else if (t.find(": forced bootstrap") != std::string::npos) {
        out.push_back(DaemonWait{l.at_ms, l.at_ms + kDaemonRebootstrapMs, "forced bootstrap"});
      }
    }
    // "retry time:" is read only on the retry-counter line, so the same words elsewhere start no
    // wait. The value is in seconds: 5 gives a span of 5000 ms.
    const long backoff_s = t.find("DQN mqtt retry, counter:") != std::string::npos ? number_after(t, "retry time:")
                                                                                   : -1;
    if (backoff_s >= 0) {
      out.push_back(DaemonWait{l.at_ms, l.at_ms + 1000.0 * backoff_s, "back-off " + std::to_string(backoff_s) + " s"});
    }
    const long period = number_after(t, "retry period is ");
    // Taken before the retry count below, so a line that names both uses the new step.
    if (period >= 0) data_retry_ms = period;
    const long retry = number_after(t, "data call fail, retry count ");
    if (retry >= 0) {
      // The pause grows with the count: a step of 200 ms and retry 3 give 600 ms.
      out.push_back(DaemonWait{l.at_ms, l.at_ms + static_cast<double>(retry) * data_retry_ms,
                               "data-call retry " + std::to_string(retry)});
    }
    const size_t bs = t.find("[bootstrap]: retry ");
    // " in " is searched only from the retry text onwards, so that an earlier " in " on the line
    // cannot supply the number.
    const long bs_ms = bs == std::string::npos ? -1 : number_after(t.substr(bs), " in ");
    if (bs_ms >= 0) out.push_back(DaemonWait{l.at_ms, l.at_ms + bs_ms, "bootstrap retry"});
  }
  // A CONNACK or a bootstrap answer still awaited: until its time-out at the latest.
  if (connack_from >= 0) {
    // A dial or a handshake still open at the end of the log adds no span, so only the caller's
    // allowance covers it.
    out.push_back(DaemonWait{connack_from, connack_from + XRV_ULVEX_MQTTS_REQ_TIMEOUT_MS, "CONNACK awaited"});
  }
  if (bootstrap_from >= 0) {
    out.push_back(DaemonWait{bootstrap_from, bootstrap_from + kDaemonBootstrapTotalMs, "bootstrap answer awaited"});
  }
  return out;
}

// Gives the time within the window covered by at least one wait, counting overlaps once. For the
// window 0 to 1000, the waits 100-400, 300-600 and 900-1500 add 300, 200 and 100, so 600 ms.
double waited_ms(const std::vector<DaemonWait>& waits, double from_ms, double to_ms) {
  std::vector<std::pair<double, double>> spans;
  for (const DaemonWait& w : waits) {
    const double a = std::max(w.from_ms, from_ms), b = std::min(w.until_ms, to_ms);
    if (b > a) spans.emplace_back(a, b);
  }
  std::sort(spans.begin(), spans.end());
  double total = 0, end = from_ms;
  for (const auto& s : spans) {
    // The spans are sorted by start, so one that ends by here lies wholly inside time already
    // counted. Without this check the sum below could become negative.
    if (s.second <= end) continue;
    total += s.second - std::max(s.first, end);
    end = s.second;
  }
  return total;
}

// Times are relative to from_ms, so a wait that was already running then shows a negative start.
// Waits that had ended by then are left out.
std::string waits_text(const std::vector<DaemonWait>& waits, double from_ms) {
  std::ostringstream o;
  for (const DaemonWait& w : waits) {
    if (w.until_ms <= from_ms) continue;
    o << "  " << w.what << ": from " << static_cast<long>(w.from_ms - from_ms) << " ms to "
      << static_cast<long>(w.until_ms - from_ms) << " ms\n";
  }
  return o.str();
}

// ---- ChildProcess ----

ChildProcess::~ChildProcess() { stop(SIGTERM, 5000); }

// Output and error output share one pipe, which a reader thread splits into lines for out_file and
// on_line. on_line runs on that thread, so whatever it touches needs a lock. A true result means
// only that the fork worked; a program that cannot be executed shows later as exit status 127.
// env_in is the child's whole environment, and nothing is inherited beside it.
bool ChildProcess::start(const std::vector<std::string>& argv_in, const std::vector<std::string>& env_in,
                         const std::string& out_file, std::function<void(const std::string&)> on_line, int hand_on) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps these ends out of other children. A write end left open in one of them
  // would keep the reader from ever seeing the end of output. The copies dup2 makes on 0, 1 and 2
  // do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return false;
  }
  std::vector<std::string> argv = argv_in, env = env_in;
  // Built before the fork, because the process has other threads: one of them may hold the
  // allocator's lock at that moment, and the child could then hang on its first allocation.
  std::vector<char*> av = c_strings(argv), ev = c_strings(env);
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The child ends with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no signal would come any more. The changed
    // parent id reveals that case. The signal is tied to the thread that forked, so that thread
    // has to outlive the child.
    if (getppid() != parent) _exit(126);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    // The copy on 3 stays open across the exec (dup2 onto itself would not clear the flag).
    if (hand_on == 3) fcntl(3, F_SETFD, 0);
    if (hand_on >= 0 && hand_on != 3) dup2(hand_on, 3);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  // The parent must give up the child's ends, or its own copy of the write end would keep read
  // from returning 0 after the child is gone.
  close(in_pipe[0]);
  close(out_pipe[1]);
  pid_ = child;
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  reaped_ = false;
  // The thread works on copies and not on members, so it shares no state with the object except
  // the open descriptor, which stop closes only after the join.
  int fd = out_fd_;
  reader_ = std::thread([fd, out_file, on_line] {
    std::ofstream out;
    if (!out_file.empty()) out.open(out_file, std::ios::app);
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      // Delivers each complete line and keeps the rest for the next read: "a\nb" hands on "a" and
      // holds "b". The flush lets a test read the file while the child is still running.
      for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (out.is_open()) out << line << '\n' << std::flush;
        if (on_line) on_line(line);
      }
    }
    // A last line without a newline, as a crashing child may leave, is still passed on.
    if (!pending.empty()) {
      if (out.is_open()) out << pending << '\n';
      if (on_line) on_line(pending);
    }
  });
  return true;
}

// Once reaped, a process id can be given to another process, so reaped_ stops later calls from
// waiting on or signalling it. pid_ keeps its value, which lets the owner clean up by process id
// afterwards.
void ChildProcess::reap_nonblocking() {
  if (pid_ <= 0 || reaped_) return;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = st;
  }
}

bool ChildProcess::alive() {
  reap_nonblocking();
  return pid_ > 0 && !reaped_;
}

bool ChildProcess::write_line(const std::string& line) {
  if (in_fd_ < 0) return false;
  std::string l = line + "\n";
  return write(in_fd_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

// status receives the raw wait status, to be read with WIFEXITED and the like, and is left as it
// was if the time runs out.
bool ChildProcess::wait_exit(int ms, int* status) {
  bool ended = wait_until([this] { return !alive(); }, ms, 20);
  if (ended && status) *status = status_;
  return ended;
}

// Sends sig, waits up to ms and then falls back on SIGKILL, so the child has ended and been reaped
// on return. A repeated call sends nothing and returns the stored status, so the destructor may
// follow an explicit stop.
int ChildProcess::stop(int sig, int ms) {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, sig);
    if (!wait_exit(ms, nullptr)) {
      kill(pid_, SIGKILL);
      int st = 0;
      while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      status_ = st;
    }
  }
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
  // Joined before out_fd_ is closed, because the thread still reads from it. The join returns when
  // each holder of the pipe's write end has closed it, which includes processes the child itself
  // started.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  return status_;
}

// ---- E2eRun ----

E2eRun::E2eRun(RunOptions options) : options_(std::move(options)) {
  imei_ = "864508030000017";
  sim_iccid_ = "89860012345678901234";
  euicc_iccid_ = "89049032000000000001";
  // This ICCID and the SIM's begin with 8986, the value listed beside the APN in
  // write_platform_config, while the eUICC's user profile begins with 8904.
  iot_iccid_ = "89860000000000000017";
  eid_ = "89049032004008882600012345678901";
  firmware_ = "SDX12.LE.1.0_R01A02";
  const xrv_test::NetlinkPorts nl = xrv_test::netlink_ports(g_run_counter++);
  nl_irq_ = nl.irq;
  nl_sim_ = nl.sim;
  // The scenario and platform files are later opened here without a check, so the directory has to
  // exist before start.
  xrv_test::make_dirs(root_.path() + "/e2e/private");
}

// The dump comes first, so failures added by the checks at the end appear without one. The daemon
// goes before the module and the platform it talks to. Output is searched only after the processes
// have ended, as they may write to it until then.
E2eRun::~E2eRun() {
  dump_on_failure();
  kill_daemon();
  if (module_) {
    module_->stop(SIGTERM, 5000);
    xrv_test::remove_objects_of(module_->pid());
  }
  if (platform_) platform_->stop();
  expect_no_sanitizer_report();
  // Every run is searched for its secrets, the ones whose test forgot as well,
  // once all that wrote under the root has ended.
  if (!secrets_checked_ && daemon_starts() > 0) expect_no_secret_leaks();
}

// Built under ASan, UBSan or TSan, the daemon and the module write their
// reports to their own output, which the road's steps never read: a report
// there fails the scenario even when the road went on.
void E2eRun::expect_no_sanitizer_report() {
  for (const char* name : {"daemon.out", "module.out"}) {
    const std::string text = read_all(root_.path() + "/e2e/" + name);
    for (const char* mark : {"Sanitizer:", "runtime error:"}) {
      size_t at = text.find(mark);
      if (at == std::string::npos) continue;
      // Goes back to the start of the line that holds the mark, so the report is shown with its
      // heading. At most 6000 characters are shown, and one failure is added per output file.
      size_t from = text.rfind('\n', at);
      from = from == std::string::npos ? 0 : from + 1;
      ADD_FAILURE() << name << " holds a sanitizer report:\n" << text.substr(from, 6000);
      break;
    }
  }
}

void E2eRun::dump_on_failure() {
  if (!::testing::Test::HasFailure()) return;
  std::ostringstream o;
  o << "---- run root " << root_.path() << " ----\n";
  const std::string log = daemon_log();
  // The managers' own steps, which the end of the log rarely still holds when a
  // wait ran out: the client, the device manager, the connection manager, SMS.
  std::istringstream lines(log);
  std::string steps, line;
  while (std::getline(lines, line)) {
    for (const char* tag : {"DQN_VORNAS]", "DEVMGR]", "CONNECT_MGR]", "SMS]"}) {
      if (line.find(tag) != std::string::npos) {
        steps += line + "\n";
        break;
      }
    }
  }
  o << "---- daemon log: the managers' steps (end) ----\n" << tail_lines(steps, 100) << "\n";
  o << "---- daemon log (end) ----\n" << tail_lines(log, 120) << "\n";
  o << "---- module output (end) ----\n" << tail_lines(read_all(root_.path() + "/e2e/module.out"), 60) << "\n";
  if (platform_) o << "---- platform (end) ----\n" << tail_lines(read_all(root_.path() + "/platform/platform.log"), 40);
  std::fprintf(stderr, "%s\n", o.str().c_str());
}

// Called by each start_module, so a restarted module gets the same scenario again.
void E2eRun::write_scenario() {
  std::ostringstream s;
  s << "[identity]\nimei = " << imei_ << "\nmodel = SDX12-LTE\nfirmware = " << firmware_ << "\n"
    << "[radio]\noperating_mode = 0\n"
    << "[network]\nregistration = 1\nps_attach = 1\nroaming = 0\nmcc = 460\nmnc = 1\npcs = 0\nrats = lte\nrssi_lte = -70\n"
    << "[slot0]\ncard = present\nactive = 1\niccid = " << sim_iccid_ << "\nimsi = 460011234567890\n"
    << "[slot1]\ncard = present\niccid = " << euicc_iccid_ << "\napps = 1\n"
    << "[euicc]\neid = " << eid_ << "\nprofiles = 2\n1.iccid = " << euicc_iccid_
    << "\n1.class = 2\n1.state = enabled\n1.name = user\n2.iccid = " << iot_iccid_
    << "\n2.class = 1\n2.state = disabled\n2.name = provisioning\n"
    << "[profiles]\ncount = 1\n1.apn = internet\nattach = 1\n"
    << "[data]\nep_type = 4\nep_id = 1\nmux_id = 1\nconnect_delay_ms = 200\n"
    << "[at]\nport = 0\ncfsn = AB12MQ3456\nusbid = 2C7C,0125\neid = " << eid_ << "\nsar = ok\n"
    << "[host]\n"
    << (options_.host_power == "on" ? "usb = configured\npower = on\n" : "usb = disconnected\npower = off\n")
    << options_.scenario_extra << "\n";
  scenario_file_ = root_.path() + "/e2e/private/module.scenario";
  std::ofstream(scenario_file_) << s.str();
}

// Every credential written here is also entered in secrets_, the list expect_no_secret_leaks
// searches for. One added here without that would go unnoticed in a log.
void E2eRun::write_platform_config() {
  const std::string pw = secrets_.make("MQTT password");
  const std::string logger = secrets_.make("log upload token");
  const std::string locate = secrets_.make("locate token");
  const std::string mno = secrets_.make("eSIM status token");
  const std::string service = secrets_.make("service token");
  const std::string apn_pw = secrets_.make("IoT APN password", 16);
  // The key of the bootstrap request and of the wake-up SMS signature.
  secrets_.add("bootstrap key", bootstrap_key(imei_));
  // A device with payload security sends its password sealed with its key.
  std::string device_payload = ",\"encryptType\":0,\"encryptKey\":\"\"";
  std::string password_json = "\"" + pw + "\"";
  if (options_.payload_security) {
    // Static, so that a second run in the same process draws a different key. The loop below makes
    // the 32 hex digits key_bytes demands, without which seal_payload would return nothing.
    static std::mt19937_64 rng{std::random_device{}()};
    std::string key;
    for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[rng() % 16];
    secrets_.add("payload key", key);
    device_payload = ",\"encryptType\":1,\"encryptKey\":\"" + key + "\"";
    // Both forms are listed, the plain password and the sealed one.
    password_json = "[\"" + pw + "\",\"" + seal_payload(key, pw) + "\"]";
  }
  std::ostringstream j;
  j << "{\"devices\":[{\"imei\":\"" << imei_ << "\",\"username\":\"e2e-device\",\"password\":" << password_json
    << device_payload << "}],"
    << "\"tokens\":{\"logger\":\"ApiKey " << logger << "\",\"locate\":\"ApiKey " << locate << "\",\"mno\":\"" << mno
    << "\"},"
    << "\"bootstrap\":{\"answers\":{\"*\":{\"data\":{\"service\":{\"token\":\"" << service << "\"},"
    << "\"apns\":[{\"apn\":\"iot.local,IPV4V6,PAP,iotuser," << apn_pw << ",3\",\"iccid\":[\"8986\"]}]";
  // Placed while the data object is still open, so the access members become part of the bootstrap
  // answer; the four braces below close data, "*", answers and bootstrap. platform_extra_json goes
  // to the top level instead. Both options are bare JSON members, without outer braces or a
  // leading comma.
  if (!options_.bootstrap_access_json.empty()) j << ",\"access\":{" << options_.bootstrap_access_json << "}";
  j << "}}}}";
  if (!options_.platform_extra_json.empty()) j << "," << options_.platform_extra_json;
  j << "}";
  platform_config_ = root_.path() + "/e2e/private/platform.json";
  std::ofstream(platform_config_) << j.str();
}

// Prepares the stored state before the module and the daemon start. The optional seed program runs
// to its end first, so the records written below come after its own.
void E2eRun::seed_root() {
  if (!options_.seed) return;
#ifdef XRV_E2E_CLIENT_SEED_PATH
  {
    std::vector<std::string> argv = {env_or("XRV_E2E_CLIENT_SEED", XRV_E2E_CLIENT_SEED_PATH), "--root", root()};
    argv.insert(argv.end(), options_.seed_args.begin(), options_.seed_args.end());
    std::vector<std::string> env = {"XRV_ROOT=" + root()};
    ChildProcess seed;
    ASSERT_TRUE(seed.start(argv, env, root() + "/e2e/seed.out", nullptr));
    int status = -1;
    ASSERT_TRUE(seed.wait_exit(kStepMs, &status)) << "the client seed did not end";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(root() + "/e2e/seed.out");
  }
#endif
  // File logging on: every run keeps the daemon's log file under the root.
  ASSERT_EQ(0, xrv_seam_host_set_root(root().c_str()));
  const uint8_t on = 1;
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_FILE_LOGGING, &on, 1));
  // A negative service_mode leaves the record unwritten, and diagnosis_mode then has no effect.
  if (options_.service_mode >= 0) {
    const uint8_t ser[3] = {static_cast<uint8_t>(options_.service_mode), static_cast<uint8_t>(options_.diagnosis_mode),
                            0};
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, ser, sizeof ser));
  }
}

// A fatal assertion leaves only the function it stands in, so the test's state is checked after
// each step; otherwise the next step would run on a half-built set-up. before_start runs when the
// platform is up but nothing else is, so it can still change the platform or the root.
void E2eRun::start() {
  start_platform();
  if (::testing::Test::HasFatalFailure()) return;
  if (options_.before_start) options_.before_start(*this);
  if (::testing::Test::HasFatalFailure()) return;
  seed_root();
  if (::testing::Test::HasFatalFailure()) return;
  start_module();
  if (::testing::Test::HasFatalFailure()) return;
  start_daemon();
}

void E2eRun::start_platform() {
  write_platform_config();
  xrv::sim::LocalPlatformOptions po;
  po.root = root();
  po.config_file = platform_config_;
  po.start_timeout_ms = kPeerStartMs;
  // The platform reports a failed start by an exception, turned here into a fatal failure that
  // start notices.
  try {
    platform_.reset(new xrv::sim::LocalPlatform(po));
  } catch (const std::exception& e) {
    FAIL() << "the local platform did not start: " << e.what();
  }
}

void E2eRun::start_module() {
  write_scenario();
  // A module started again takes the AT port of before, which the daemon knows.
  std::vector<std::string> argv = {env_or("XRV_E2E_MODULE_SIM", XRV_E2E_MODULE_SIM_PATH),
                                   "--root",
                                   root(),
                                   "--scenario",
                                   scenario_file_,
                                   "--at-port",
                                   std::to_string(at_port_)};
  // Taken before the start, so that after a restart the ready line of the former module is not
  // mistaken for the new one's.
  const size_t mark = console_mark();
  std::vector<std::string> env = {"XRV_ROOT=" + root(), "XRV_NLPORT_EC_IRQ=" + std::to_string(nl_irq_),
                                  "XRV_NLPORT_EC_SIM=" + std::to_string(nl_sim_)};
  // The child gets only what is listed, so the sanitizers' options have to be handed on by name.
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  module_.reset(new ChildProcess);
  // Runs on the reader thread, hence the lock. The notification wakes wait_console, which searches
  // the lines again.
  ASSERT_TRUE(module_->start(argv, env, root() + "/e2e/module.out", [this](const std::string& line) {
    std::lock_guard<std::mutex> g(console_lock_);
    console_out_.push_back(line);
    console_cv_.notify_all();
  })) << "the simulated module did not start";
  // Its first line names the AT service's port.
  std::string ready = wait_console("AT service on 127.0.0.1:", mark, kStepMs);
  ASSERT_FALSE(ready.empty()) << "the simulated module did not come up: " << read_all(root() + "/e2e/module.out");
  size_t colon = ready.find("127.0.0.1:") + std::strlen("127.0.0.1:");
  at_port_ = static_cast<uint16_t>(std::strtoul(ready.c_str() + colon, nullptr, 10));
  ASSERT_NE(0, at_port_) << ready;
}

// Only the module is replaced; the daemon keeps running and sees its AT service go and return on
// the same port.
void E2eRun::restart_module() {
  ASSERT_TRUE(module_) << "no module to restart";
  module_->stop(SIGTERM, 5000);
  xrv_test::remove_objects_of(module_->pid());
  start_module();
}

void E2eRun::start_daemon() {
  // The log's lines are stamped, so that a wait can follow what the daemon
  // announced (wait_daemon).
  daemon_env_ = {"XRV_ROOT=" + root(),
                 "XRV_DIAG_LOG=" + root() + "/diag.log",
                 "XRV_DIAG_STAMP=1",
                 "XRV_PORT_AT=" + std::to_string(at_port_),
                 "XRV_PORT_HTTPS=" + std::to_string(platform_->https().port),
                 "XRV_PORT_NTP=" + std::to_string(platform_->ntp().port),
                 "XRV_HOST_NTP_1=" + platform_->ntp().host,
                 "XRV_HOST_NTP_2=" + platform_->ntp().host,
                 "XRV_NLPORT_EC_IRQ=" + std::to_string(nl_irq_),
                 "XRV_NLPORT_EC_SIM=" + std::to_string(nl_sim_)};
  if (options_.restart_on_reboot) daemon_env_.push_back("XRV_SEAM_REBOOT_EXIT=1");
  // Other variables of the test's own environment reach the daemon only through this option or the
  // short list below, so the data-retry and call-hold settings, for instance, have to be given
  // here.
  for (const std::string& e : options_.daemon_env) daemon_env_.push_back(e);
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS",
                           "XRV_E2E_TIME_UNIT_US", "XRV_E2E_MINUTE_MS", "XRV_E2E_EXC_UNIT_US"}) {
    if (const char* v = std::getenv(keep)) daemon_env_.push_back(std::string(keep) + "=" + v);
  }
  // Cleared before the watcher exists, since a flag left set would make it give up at the first
  // reboot.
  daemon_stopping_.store(false);
  ASSERT_TRUE(spawn_daemon()) << "the daemon did not start";
  daemon_watcher_ = std::thread([this] { watch_daemon(); });
}

// Used for the first start, for a test's restart and by the watcher after a reboot. Each uses the
// daemon_env_ built in start_daemon, so ports and addresses stay the same.
bool E2eRun::spawn_daemon() {
  // The DIAG channel's file starts afresh with each process: what the ended
  // one wrote moves to the run's earlier log first, so that the daemon's log
  // reads as one text over every start. The move is made under log_lock_, as
  // every read is: a read that fell between its two steps would miss the ended
  // daemon's last lines (in neither file yet, or in neither any more).
  {
    std::lock_guard<std::mutex> g(log_lock_);
    const std::string current = root() + "/diag.log";
    const std::string text = read_all(current);
    if (!text.empty()) {
      std::ofstream(root() + "/e2e/diag.earlier.log", std::ios::app) << text;
      std::ofstream(current, std::ios::trunc);
    }
  }
  std::vector<std::string> env = daemon_env_;
  std::vector<char*> ev = c_strings(env);
  std::string prog = env_or("XRV_E2E_DAEMON", XRV_E2E_DAEMON_PATH);
  std::vector<std::string> argv = {prog};
  std::vector<char*> av = c_strings(argv);
  const std::string out = root() + "/e2e/daemon.out";
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    // Queues of its own, which go when it ends however it ends (a root run; a
    // run without the right keeps the machine's and cleans up by process id).
    unshare(CLONE_NEWIPC);
    // Opened for appending, so the output of each daemon process of the run is kept and
    // expect_no_sanitizer_report sees them all.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) dup2(null_fd, 0);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  {
    std::lock_guard<std::mutex> g(daemon_lock_);
    daemon_pids_.push_back(child);
  }
  daemon_pid_.store(child);
  daemon_running_.store(true);
  daemon_starts_.fetch_add(1);
  return true;
}

// Waits for the daemon to end and starts it again only if restart_on_reboot is set and the exit
// status is the reboot one. After a crash or another exit the thread ends and the daemon stays
// down.
void E2eRun::watch_daemon() {
  for (;;) {
    pid_t child = daemon_pid_.load();
    int status = 0;
    pid_t r;
    do {
      r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    daemon_running_.store(false);
    xrv_test::remove_objects_of(child);
    bool rebooted = WIFEXITED(status) && WEXITSTATUS(status) == XRV_SEAM_REBOOT_EXIT_STATUS;
    // Held over both the decision and the new start, so kill_daemon cannot fall between them:
    // either it sets the stop flag first and no daemon follows, or it comes later and finds the
    // new process id to kill.
    std::lock_guard<std::mutex> g(restart_lock_);
    if (daemon_stopping_.load() || !options_.restart_on_reboot || !rebooted) return;
    if (!spawn_daemon()) return;
  }
}

void E2eRun::kill_daemon() {
  {
    std::lock_guard<std::mutex> g(restart_lock_);
    daemon_stopping_.store(true);
    pid_t child = daemon_pid_.load();
    if (child > 0 && daemon_running_.load()) kill(child, SIGKILL);
  }
  // Joined outside the lock, because the watcher needs restart_lock_ to reach its return, and
  // holding it here would block both for good.
  if (daemon_watcher_.joinable()) daemon_watcher_.join();
  daemon_pid_.store(-1);
}

// kill_daemon has joined the old watcher, which the assignment below depends on: assigning to a
// thread that is still joinable ends the program.
void E2eRun::restart_daemon() {
  kill_daemon();
  daemon_stopping_.store(false);
  ASSERT_TRUE(spawn_daemon()) << "the daemon did not start again";
  daemon_watcher_ = std::thread([this] { watch_daemon(); });
}

// Joins the ended daemons' text and the current one's. As spawn_daemon only moves text from the
// second file to the end of the first, an offset taken from daemon_log_size still points to the
// same place after a restart.
std::string E2eRun::daemon_log() const {
  std::lock_guard<std::mutex> g(log_lock_);
  std::string text = read_all(root_.path() + "/e2e/diag.earlier.log");
  return text + read_all(root_.path() + "/diag.log");
}

size_t E2eRun::daemon_log_size() const { return daemon_log().size(); }

size_t E2eRun::log_find(const std::string& needle, size_t from) const {
  std::string text = daemon_log();
  if (from > text.size()) return std::string::npos;
  return text.find(needle, from);
}

std::string E2eRun::daemon_log_from(size_t from) const {
  std::string text = daemon_log();
  return from < text.size() ? text.substr(from) : std::string();
}

bool E2eRun::wait_log(const std::string& needle, int ms, size_t from) const {
  return wait_until([&] { return log_find(needle, from) != std::string::npos; }, ms, 50);
}

// The deadline is worked out anew each half second: the latest announced end, or the start if that
// is later, plus the allowance. With an allowance of 5000 ms and a 30 s back-off logged 2000 ms
// after the start, the wait gives up after 37000 ms. waits is filled only when time runs out.
bool E2eRun::wait_daemon(const std::function<bool()>& cond, int allowance_ms, std::string* waits) const {
  const double start = wall_ms();
  for (;;) {
    if (cond()) return true;
    const std::vector<DaemonWait> announced = announced_waits(daemon_log());
    double last_end = start;
    for (const DaemonWait& w : announced) last_end = std::max(last_end, w.until_ms);
    if (wall_ms() > last_end + allowance_ms) {
      // cond may have become true while the log was being read, so it gets a last check before the
      // wait counts as failed.
      const bool held = cond();
      if (waits) *waits = waits_text(announced, start);
      return held;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

size_t E2eRun::console_mark() const {
  std::lock_guard<std::mutex> g(console_lock_);
  return console_out_.size();
}

// The mark is taken before the line is written, so even an instant answer lies past it. Pass it to
// wait_console or console_lines.
size_t E2eRun::console(const std::string& line) {
  size_t mark = console_mark();
  EXPECT_TRUE(module_ && module_->write_line(line)) << "console: " << line;
  return mark;
}

// Returns the first line from mark on that contains needle, or an empty string when the time runs
// out. Lines already there count as well, so an answer that came before this call is not missed.
std::string E2eRun::wait_console(const std::string& needle, size_t mark, int ms) {
  std::unique_lock<std::mutex> g(console_lock_);
  std::string found;
  console_cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
    for (size_t i = mark; i < console_out_.size(); ++i) {
      if (console_out_[i].find(needle) != std::string::npos) {
        found = console_out_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> E2eRun::console_lines(size_t mark) const {
  std::lock_guard<std::mutex> g(console_lock_);
  if (mark >= console_out_.size()) return {};
  return std::vector<std::string>(console_out_.begin() + static_cast<long>(mark), console_out_.end());
}

HostAnswerCounts E2eRun::host_answer_counts() {
  HostAnswerCounts n;
  const size_t mark = console("answers count");
  const std::string l = wait_console(" forwarded, ", mark, kStepMs);
  // All four numbers must be read. A missing or differently worded answer gives a default
  // HostAnswerCounts, not a half-filled one.
  if (std::sscanf(l.c_str(),
                  "answers: %ld forwarded, %ld answered by the system, %ld left to the time-out, %ld with none pending",
                  &n.forwarded, &n.answered, &n.unanswered, &n.strays) != 4) {
    return HostAnswerCounts();
  }
  return n;
}

// Sends one AT command over a fresh connection, as the host would, and returns the reply up to its
// final result code. If the time runs out or the service closes, the part received so far is
// returned, so callers should look for the result code. A failed connection gives a text in
// parentheses.
std::string E2eRun::host_at(const std::string& command, int ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "(no socket)";
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(at_port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "(AT service refuses connections)";
  }
  std::string line = command + "\r\n";
  send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  // One deadline for the whole reply, so data that trickles in does not renew the time.
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!is_final_reply(reply)) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, left) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

bool E2eRun::wait_connected(int ms, uint64_t since) {
  return wait_until(
      [&] {
        for (const auto& c : platform_->connections(imei_, since)) {
          // The broker must have accepted the connection and it must still be open, so one that
          // came and went does not count.
          if (c.connect_seen && c.return_code == 0 && !c.closed) return true;
        }
        return false;
      },
      ms, 200);
}

std::vector<xrv::sim::MqttPublished> E2eRun::published(const std::string& kind, uint64_t since) {
  std::vector<xrv::sim::MqttPublished> out;
  const std::string topic = "device/" + imei_ + "/" + kind;
  for (auto& p : platform_->published(imei_, since)) {
    // The topic has to match exactly, and last-will messages are left out because the broker sends
    // those in the device's place.
    if (p.topic == topic && !p.will) out.push_back(std::move(p));
  }
  return out;
}

bool E2eRun::wait_published(const std::string& kind, int ms, uint64_t since, size_t count) {
  return wait_until([&] { return published(kind, since).size() >= count; }, ms, 200);
}

// The highest sequence number over all devices, or 0 if nothing was published. Pass it as since to
// consider only later messages.
uint64_t E2eRun::published_mark() {
  uint64_t m = 0;
  for (const auto& p : platform_->published()) m = std::max(m, p.seq);
  return m;
}

uint64_t E2eRun::connection_mark() {
  uint64_t m = 0;
  for (const auto& c : platform_->connections()) m = std::max(m, c.seq);
  return m;
}

// Takes the marks one after another, not at one instant, so an event during the call may fall
// before one mark and after another. journal_lines counts newlines, so a line still being written
// is not included.
JournalMarks E2eRun::marks() {
  JournalMarks m;
  m.published = published_mark();
  m.connections = connection_mark();
  for (const auto& s : platform_->subscriptions()) m.subscriptions = std::max(m.subscriptions, s.seq);
  for (const auto& r : platform_->http_requests()) m.http = std::max(m.http, r.seq);
  const std::string j = seam_journal();
  m.journal_lines = static_cast<int>(std::count(j.begin(), j.end(), '\n'));
  return m;
}

std::string E2eRun::data_address() const {
  std::string s = read_file("/run/xrv_iface/rmnet_data0");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.rfind("up ", 0) == 0 ? s.substr(3) : std::string();
}

std::string E2eRun::read_file(const std::string& abs) const { return read_all(root_.at(abs)); }

void E2eRun::write_file(const std::string& abs, const std::string& content) const { root_.write_file(abs, content); }

std::string E2eRun::seam_journal() const { return read_all(root_.at("/seam/journal.log")); }

void E2eRun::expect_no_secret_leaks() {
  // Set first, so that the destructor does not search again even if an assertion below leaves
  // early.
  secrets_checked_ = true;
  // With an empty list the search would find nothing and pass without having tested anything.
  ASSERT_FALSE(secrets_.all().empty());
  // File logging was on: the daemon's own log file is among what is searched.
  if (options_.seed) {
    EXPECT_FALSE(read_file("/ulvex_current_log.txt").empty()) << "file logging did not write the log file";
  }
  std::vector<std::string> found;
  {
    // The daemon's log read whole, not while it moves (a restart on reboot).
    std::lock_guard<std::mutex> g(log_lock_);
    found = secrets_.find_in_tree(root(), secret_may_live_in);
  }
  for (const auto& f : found) ADD_FAILURE() << "secret in a file of the run: " << f;
}

}  // namespace xrv_e2e
