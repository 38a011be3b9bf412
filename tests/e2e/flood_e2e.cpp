// Every input at once, with every queue of the daemon made small: host AT
// commands from several connections, platform actions and configuration, EC
// commands and data from the simulated EC, wake-up SMS and data-call drops, for
// a bounded time. With two messages a queue, the queues are full most of the
// time, and a thread that waited for room while it held a lock, or a ring of
// threads waiting for room in each other's queues, would stop the daemon.
//
// A watch samples the system call each daemon thread sleeps in: no thread may
// stay in a queue post or a lock wait for more than a few seconds (its failure
// shows the thread report, where each thread waits). Every host AT command gets
// exactly one answer, as the module's AT service counts them; every action the
// daemon received gets its result, unless the log says why it was dropped; and
// after the flood the road works: a new action and a new host command are
// answered.
//
// XRV_FLOOD_SECONDS sets the flood's length (default 40).
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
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
#include "xrv_test_daemon.h"

namespace xrv_e2e {
namespace {

using Clock = std::chrono::steady_clock;

int flood_seconds() {
  const char* v = std::getenv("XRV_FLOOD_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 40;
}

// How long a thread may sleep in one queue post or one lock wait. The longest
// seen in healthy runs, sanitizers included, is about two and a half seconds; a
// thread that waits for ever is far beyond it.
constexpr int kStuckMs = 8000;

// Where each thread of a process sleeps, sampled again and again: a thread that
// stays in one queue post (msgsnd) or one mutex wait (a futex wait that is not a
// condition's or a semaphore's: FUTEX_WAIT, private or not) is stuck.
class ThreadWatch {
 public:
  explicit ThreadWatch(pid_t pid) : pid_(pid) {
    thread_ = std::thread([this] { run(); });
  }
  ~ThreadWatch() { stop(); }
  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The longest stay of any thread in one post or lock wait, and where.
  int longest_ms() const { return longest_ms_.load(); }
  std::string longest_where() const {
    std::lock_guard<std::mutex> g(lock_);
    return longest_where_;
  }
  // The thread report taken when a thread was first seen stuck (empty: never).
  std::string stuck_report() const {
    std::lock_guard<std::mutex> g(lock_);
    return stuck_report_;
  }

 private:
  struct Seen {
    std::string wait;  // "post <args>" or "lock <address>"
    Clock::time_point since;
  };

  static std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  }

  // "post ..." / "lock ..." for a thread in such a wait, else empty.
  static std::string wait_of(const std::string& syscall_line) {
    std::istringstream in(syscall_line);
    long nr = -1;
    std::string addr, op;
    if (!(in >> nr)) return "";
    if (nr == SYS_msgsnd) return "post " + syscall_line;
    if (nr != SYS_futex || !(in >> addr >> op)) return "";
    unsigned long code = std::strtoul(op.c_str(), nullptr, 16) & ~0x180ul;
    return code == 0 ? "lock " + addr : "";
  }

  void run() {
    std::map<std::string, Seen> seen;
    while (!quit_.load()) {
      const auto now = Clock::now();
      std::map<std::string, Seen> next;
      const std::string base = "/proc/" + std::to_string(pid_) + "/task";
      if (DIR* d = opendir(base.c_str())) {
        while (dirent* e = readdir(d)) {
          if (e->d_name[0] == '.') continue;
          const std::string tid = e->d_name;
          const std::string wait = wait_of(read_line(base + "/" + tid + "/syscall"));
          if (wait.empty()) continue;
          auto it = seen.find(tid);
          Seen s{wait, now};
          if (it != seen.end() && it->second.wait == wait) s.since = it->second.since;
          next[tid] = s;
          const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - s.since).count());
          if (ms > longest_ms_.load()) {
            longest_ms_ = ms;
            std::lock_guard<std::mutex> g(lock_);
            longest_where_ = "thread " + tid + " (" + read_line(base + "/" + tid + "/comm") + "): " + wait;
            if (ms > kStuckMs && stuck_report_.empty()) stuck_report_ = xrv_test::thread_report(pid_);
          }
        }
        closedir(d);
      }
      seen.swap(next);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  pid_t pid_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<int> longest_ms_{0};
  mutable std::mutex lock_;
  std::string longest_where_;
  std::string stuck_report_;
};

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

#if XRV_E2E_HAVE_DQN_CODEC

// The transaction ids of the actions the daemon took in, from its log.
std::set<std::string> received_txids(const std::string& log) {
  std::set<std::string> out;
  const std::string key = "action type: ";
  for (size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1)) {
    size_t t = log.find("txid: ", p);
    size_t end = log.find_first_of(",\n", t);
    if (t == std::string::npos || end == std::string::npos) break;
    out.insert(log.substr(t + 6, end - t - 6));
  }
  return out;
}

#endif

TEST(FloodE2e, EveryInputAtOnceWithSmallQueuesStopsNoThreadAndLosesNoAnswer) {
  E2E_REQUIRE_ROAD();
  E2E_REQUIRE(XRV_E2E_HAVE_EC_LINK, "the EC link");
  E2E_REQUIRE(XRV_E2E_HAVE_SMS_RECEPTION, "SMS reception");
#if XRV_E2E_HAVE_DQN_CODEC
  RunOptions options;
  options.daemon_env = {"XRV_MQ_CAPACITY=2"};
  E2eRun run(options);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ThreadWatch watch(run.daemon_pid());
  const pid_t pid = run.daemon_pid();
  const size_t log_from = run.daemon_log_size();
  const uint64_t published_from = run.published_mark();

  const auto until = Clock::now() + std::chrono::seconds(flood_seconds());
  auto flooding = [&] { return Clock::now() < until; };
  std::vector<std::thread> drivers;

  // Host AT commands on three connections at a time, of every manager that
  // answers the host, and two that post to the client and the device manager.
  const char* const host_commands[] = {
      "AT+QXRVLCNT=1",  "AT+QXRVLCNT=2", "AT+QXRVLDEV=2",   "AT+QXRVLBS?",     "AT+QXRVLESIM=0",
      "AT+QXRVLLOG=0",  "AT+QXRVLRECO?", "AT+QXRVLDIAG?",   "AT+QXRVLSPC=4",   "AT+QXRVLPOC=2",
      "AT+QXRVLPOC=6",  "AT+QXRVLDEV=1,8,83", "AT+QXESIMICCID?", "AT+QXRVLEN?"};
  Tally host;
  std::atomic<int> host_unanswered{0};
  for (int c = 0; c < 3; ++c) {
    drivers.emplace_back([&, c] {
      for (size_t i = static_cast<size_t>(c); flooding(); ++i) {
        const char* command = host_commands[i % (sizeof host_commands / sizeof host_commands[0])];
        ++host.sent;
        if (final_result(run.host_at(command, kStepMs)).empty()) {
          ++host_unanswered;
        } else {
          ++host.answered;
        }
      }
    });
  }

  // Platform actions of several kinds, configuration set and read, at a steady
  // pace: data for the EC (type 0), answered at once (22), a report (6), a
  // position (14), one the device does not support (7), and a command that
  // ends the platform's session (a device-manager event through the client).
  std::vector<std::string> action_txids;
  Tally config;
  drivers.emplace_back([&] {
    for (int n = 0; flooding(); ++n) {
      const std::string txid = std::to_string(5000 + n);
      switch (n % 8) {
        case 0:
          xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 0, "f" + txid, "4", "BEEF"));
          break;
        case 1:
          xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 22, "f" + txid));
          break;
        case 2:
          xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 6, "f" + txid, "0"));
          break;
        case 3:
          xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 14, "f" + txid, "0"));
          break;
        case 4:
          xrv::sim::dqn_action(run.platform(), run.imei(),
                               "{\"txid\":\"" + txid + "\",\"type\":22,\"cid\":\"f" + txid + "\",\"cmd_continue\":0}");
          break;
        case 5:
          xrv::sim::dqn_action(run.platform(), run.imei(), action(txid, 7, "f" + txid));
          break;
        case 6:
          ++config.sent;
          xrv::sim::dqn_config_set(run.platform(), run.imei(),
                                   "{\"txid\":\"" + txid + "\",\"gnss\":" + std::to_string(100 + n % 50) + "}");
          continue;
        default:
          ++config.sent;
          xrv::sim::dqn_config_get(run.platform(), run.imei());
          continue;
      }
      action_txids.push_back(txid);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });

  // The simulated EC and the modem, through the module's console (one command
  // at a time): the EC's queries and its data for the platform, SMS (a signed
  // wake-up and a text that is not one), and now and then a data-call drop or
  // the network lost and found again (the device manager tells the client its
  // ready state each time).
  Tally ec;
  Tally sms;
  std::atomic<int> drops{0};
  std::atomic<int> network_losses{0};
  const std::string key = bootstrap_key(run.imei());
  const std::string wake = "{\"code\":\"01\",\"time\":\"20261214\",\"sign\":\"" +
                           md5_hex("code=01&time=20261214&key=" + key) + "\"}";
  drivers.emplace_back([&] {
    const std::string ec_commands[] = {"ec tqe 0x30 0x3050", "ec tqe 0x70 0x7000 0300a1b2c3", "ec tqe 0x30 0x3060",
                                       "ec tqe 0x70 0x7000 02000102"};
    auto last_fault = Clock::now();
    for (size_t i = 0; flooding(); ++i) {
      if (Clock::now() - last_fault > std::chrono::seconds(6)) {
        last_fault = Clock::now();
        if ((drops + network_losses) % 2 == 0) {
          size_t mark = run.console("modem drop 4");
          if (!run.wait_console("modem: ", mark, kStepMs).empty()) ++drops;
        } else {
          size_t mark = run.console("modem reg 2 0 0");
          run.wait_console("modem: ", mark, kStepMs);
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          mark = run.console("modem reg 1 1 0");
          if (!run.wait_console("modem: ", mark, kStepMs).empty()) ++network_losses;
        }
        continue;
      }
      if (i % 5 == 4) {
        ++sms.sent;
        size_t mark = run.console("modem sms text uim " + std::string(i % 10 == 4 ? wake : "not a wake-up text"));
        if (!run.wait_console("modem: ", mark, kStepMs).empty()) ++sms.answered;
        continue;
      }
      ++ec.sent;
      size_t mark = run.console(ec_commands[i % 4]);
      if (!run.wait_console("ec: reply", mark, 5000).empty()) ++ec.answered;
    }
  });
  for (auto& d : drivers) d.join();
  const int flood_end_longest = watch.longest_ms();
  ASSERT_LE(flood_end_longest, kStuckMs) << "a thread stayed " << flood_end_longest << " ms in one wait: "
                                         << watch.longest_where() << "\n"
                                         << watch.stuck_report();

  // The flood is over: the daemon is the same process, no thread was stuck, and
  // the road works again.
  EXPECT_EQ(pid, run.daemon_pid()) << "the daemon restarted during the flood";
  EXPECT_TRUE(run.daemon_running());
  const JournalMarks after = run.marks();
  std::string result22;
  EXPECT_TRUE(wait_until(
      [&] {
        const uint64_t since = run.published_mark();
        xrv::sim::dqn_action(run.platform(), run.imei(), action("4999", 22, "after-flood"));
        return !wait_result(run, since, "4999", 22, 5000).fields_json.empty();
      },
      kRoadMs, 1000))
      << "no action answered after the flood";
  EXPECT_EQ("OK", final_result(run.host_at("AT+QXRVLCNT=1"))) << "no host command answered after the flood";
  watch.stop();
  EXPECT_LE(watch.longest_ms(), kStuckMs) << "a thread stayed " << watch.longest_ms() << " ms in one wait: "
                                          << watch.longest_where() << "\n"
                                          << watch.stuck_report();
  (void)after;

  // Every host command forwarded to the daemon got exactly one answer.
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
  EXPECT_EQ(0, host_unanswered.load()) << "host commands without a final result";

  // Every action the daemon took in was answered, or the log says why not.
  const std::string log = run.daemon_log_from(log_from);
  std::set<std::string> answered_txids;
  for (const auto& m : messages(run, "action/result", published_from)) answered_txids.insert(m.text("txid"));
  const std::set<std::string> received = received_txids(log);
  std::vector<std::string> missing;
  for (const auto& t : action_txids) {
    if (received.count(t) && !answered_txids.count(t)) missing.push_back(t);
  }
  const size_t drop_lines = count_of(log, " not queued, ") + count_of(log, "pub req process failed");
  EXPECT_LE(missing.size(), drop_lines) << "actions taken in and neither answered nor logged as dropped: "
                                        << ::testing::PrintToString(missing);
  // No post was made under a lock (the put says so, and never waits then).
  EXPECT_EQ(0u, count_of(log, "posted with a lock held")) << "posts made with a lock held:\n"
                                                          << lines_with(log, "posted with a lock held");

  std::printf(
      "flood %d s, queues of 2: host commands %d sent, %d answered (%zu forwarded); actions %zu sent, %zu taken in, "
      "%zu unanswered; configuration %d; EC commands %d sent, %d answered; SMS %d; data-call drops %d; network losses "
      "%d; posts refused "
      "(own queue / ring / lock held): %zu / %zu / %zu; longest wait %d ms (during the flood %d ms) at %s\n",
      flood_seconds(), host.sent.load(), host.answered.load(), forwarded, action_txids.size(), received.size(),
      missing.size(), config.sent.load(), ec.sent.load(), ec.answered.load(), sms.sent.load(), drops.load(), network_losses.load(),
      count_of(log, "a post of the queue's own reader"), count_of(log, "the queue's reader waits for this thread"),
      count_of(log, "the poster holds a lock"), watch.longest_ms(), flood_end_longest, watch.longest_where().c_str());
  run.expect_no_secret_leaks();
#endif
}

}  // namespace
}  // namespace xrv_e2e
